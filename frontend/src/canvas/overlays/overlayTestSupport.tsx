// Shared set-up of the overlay component tests: a 400 x 200 canvas shown at 1:1 at the
// overlay's origin, the given layers and selection, and a history over the layer store.
import { render } from '@testing-library/react';
import { setHistoryBinding, useHistoryStore } from '../../history/historyStore';
import { useImageStore } from '../../stores/imageStore';
import { useLayerStackStore, type StackItem } from '../../stores/layerStackStore';
import { useCanvasUiStore } from '../canvasUiStore';
import { CanvasOverlayHost } from './CanvasOverlayHost';

export function showOverlays(items: StackItem[], selected: string[]) {
  useImageStore.setState({ originalDimensions: { width: 400, height: 200 }, previewOutputDimensions: null, zoom: 1, panX: 0, panY: 0 });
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
