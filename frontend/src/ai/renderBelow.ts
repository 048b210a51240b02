// The image a layer reads: the layers below it rendered at full scale over the source image,
// encoded as base-64 PNG.
import { renderFull } from '../canvas/renderClient';
import { useImageStore } from '../stores/imageStore';
import { useLayerStackStore, type StackItem } from '../stores/layerStackStore';

export function itemsBelow(id: string): StackItem[] {
  const items = useLayerStackStore.getState().items;
  const index = items.findIndex((i) => i.id === id);
  return index >= 0 ? items.slice(0, index) : items;
}

export interface RenderedSource {
  imageB64: string;
  width: number;
  height: number;
}

/** Fails with "No source image loaded." when there is nothing to render. */
export async function renderBelowPng(layerId: string): Promise<RenderedSource> {
  const source = useImageStore.getState().originalImageData;
  if (!source) throw new Error('No source image loaded.');
  const r = await renderFull({ items: itemsBelow(layerId), scale: 1, imageData: source, errorReporting: 'caller' });
  if (!r.imageData) throw new Error('No source image loaded.');
  const canvas = document.createElement('canvas');
  canvas.width = r.imageData.width;
  canvas.height = r.imageData.height;
  canvas.getContext('2d')!.putImageData(r.imageData, 0, 0);
  const url = canvas.toDataURL('image/png');
  return { imageB64: url.slice(url.indexOf(',') + 1), width: r.imageData.width, height: r.imageData.height };
}
