// Shared set-up of the overlay component tests: a 400 x 200 canvas shown at 1:1 at the
// overlay's origin, the given layers and selection, and a history over the layer store.
import { render } from '@testing-library/react';
import { setHistoryBinding, useHistoryStore } from '../../history/historyStore';
import { useImageStore } from '../../stores/imageStore';
import { useLayerStackStore, type StackItem } from '../../stores/layerStackStore';
import { useCanvasUiStore } from '../canvasUiStore';
import { CanvasOverlayHost } from './CanvasOverlayHost';

/**
 * With `halfScalePreview` the frame on show was rendered at preview scale 0.5 (200 x 100) and is
 * displayed at the same 400 x 200 on screen, one screen pixel per full-scale pixel.
 */
export function showOverlays(items: StackItem[], selected: string[], o: { halfScalePreview?: boolean } = {}) {
  const preview = o.halfScalePreview ? { previewOutputDimensions: { width: 200, height: 100 }, previewScale: 0.5 } : { previewOutputDimensions: null };
  useImageStore.setState({ originalDimensions: { width: 400, height: 200 }, ...preview, zoom: 1, panX: 0, panY: 0 });
  useCanvasUiStore.setState({ displayedSize: { width: 400, height: 200 } });
  useLayerStackStore.setState({ items, selectedEffectIds: selected, selectedEffectId: selected[0] ?? null });
  return render(<CanvasOverlayHost />);
}

export function bindHistoryToLayers(): void {
  setHistoryBinding({
    takeSnapshot: () => ({ items: structuredClone(useLayerStackStore.getState().items) }) as never,
    applySnapshot: async (s) => useLayerStackStore.getState().setItems(structuredClone(s.items)),
  });
  useHistoryStore.getState().resetHistory();
}
