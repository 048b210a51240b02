// Palette extraction from a layer's input: the items before it rendered in full, their
// colours asked of the native side, the answer saved and applied as an extracted palette.
import { invoke } from '../../../bridge';
import { maskOf } from '../../../layers/model';
import { renderFull } from '../../../canvas/renderClient';
import { useRenderStateStore } from '../../../canvas/renderStateStore';
import { errorText } from '../../../shell/commandErrors';
import { notify, reportWarning } from '../../../shell/notify';
import { useImageStore } from '../../../stores/imageStore';
import { useLayerStackStore, type StackItem } from '../../../stores/layerStackStore';
import { useTimelineStore } from '../../../stores/timelineStore';
import { usePalettePresetsStore } from './palettePresetsStore';
import { colorsToStops, extractionCount, type ColorStop } from './stops';

export type ExtractionMethod = 'median_cut' | 'kmeans';

export interface ExtractedPalette {
  value: string;
  stops: ColorStop[];
  paletteCount: number;
}

// The items before the layer in its own container (the stack, a group or a layer's mask);
// null when the layer is gone.
export function inputItemsOf(items: readonly StackItem[], id: string): StackItem[] | null {
  const i = items.findIndex((it) => it.id === id);
  if (i >= 0) return items.slice(0, i);
  for (const it of items) {
    for (const list of [it.children, it.maskChildren, maskOf(it)?.children]) {
      const inner = list ? inputItemsOf(list, id) : null;
      if (inner) return inner;
    }
  }
  return null;
}

const FAILED = "Couldn't extract palette";

// The native extraction reads every pixel of a frame of up to 131,071 pixels and every
// floor(n / 65536)-th pixel of a larger one. Those pixels alone, sent as one row, are read whole
// and give the same palette as the frame, and a photo of many megapixels stays a list of numbers
// the page can build and send (the whole frame of one is longer than a script array may be).
export function extractionPixels(data: Uint8ClampedArray, width: number, height: number): { rgba: number[]; width: number; height: number } {
  const n = width * height;
  const step = Math.max(1, Math.floor(n / 65536));
  if (step === 1) return { rgba: Array.from(data.subarray(0, n * 4)), width, height };
  const count = Math.ceil(n / step);
  const rgba = new Array<number>(count * 4);
  for (let k = 0, i = 0; i < n; k++, i += step) {
    for (let c = 0; c < 4; c++) rgba[k * 4 + c] = data[i * 4 + c]!;
  }
  return { rgba, width: count, height: 1 };
}

export async function extractPaletteFromInput(layerId: string, count: number, method: ExtractionMethod): Promise<ExtractedPalette | null> {
  const input = inputItemsOf(useLayerStackStore.getState().items, layerId);
  if (!input) {
    reportWarning(FAILED, 'This layer is no longer in the stack.');
    return null;
  }
  if (input.length === 0) {
    reportWarning(FAILED, 'This layer has no input layers before it.');
    return null;
  }
  const images = useImageStore.getState();
  const image = images.previewImageData ?? images.imageData ?? images.originalImageData;
  if (!image) {
    reportWarning(FAILED, 'No canvas image is loaded.');
    return null;
  }
  let colors: string[];
  try {
    const timeline = useTimelineStore.getState().timeline as { currentTime?: unknown; currentFrame?: unknown };
    const frame = await renderFull({
      items: input,
      scale: useRenderStateStore.getState().renderScale,
      imageData: image,
      sourceFrame: typeof timeline.currentFrame === 'number' ? timeline.currentFrame : 0,
      timelineTime: typeof timeline.currentTime === 'number' ? timeline.currentTime : 0,
      forAnimation: true,
      // The canvas keeps rendering while the extraction waits for its frame (the layer just
      // added, a slider being moved): a frame of its own is not given up to a newer canvas render.
      requireFreshFrame: true,
      errorReporting: 'caller',
    });
    if (frame.failure !== undefined) throw new Error(frame.failure);
    if (frame.cancelled || !frame.imageData) return null;
    const answer = await invoke<string[]>('extract_palette_from_rgba', {
      ...extractionPixels(frame.imageData.data, frame.imageData.width, frame.imageData.height),
      count: extractionCount(count),
      method,
    });
    colors = Array.isArray(answer) ? answer.filter((c): c is string => typeof c === 'string') : [];
  } catch (err) {
    const text = errorText(err);
    if (text.startsWith('RENDER_CANCELLED:')) return null;
    reportWarning(FAILED, text);
    return null;
  }
  if (colors.length === 0) {
    reportWarning('Palette extraction failed', 'No colours were returned from the layer input.');
    return null;
  }
  const stops = colorsToStops(colors);
  const saved = usePalettePresetsStore.getState().saveExtractedPalette(method === 'kmeans' ? 'Extracted (K-Means)' : 'Extracted', stops);
  notify('success', `Extracted a ${colors.length}-colour palette`);
  return { value: `user:${saved.id}`, stops, paletteCount: colors.length };
}
