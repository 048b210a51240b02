// The seam the still export benchmark drives: installed only when the page's local storage
// holds "quorvane-still-bench" = "1" (the benchmark sets it before the page loads). With the
// canvas's automatic rendering switched off, a changed parameter is first rendered by the
// export itself, never by the canvas before it.
import { useRenderStateStore } from '../canvas/renderStateStore';
import { useLayerStackStore, type StackItem } from '../stores/layerStackStore';

export function installStillBenchHandle(): void {
  try {
    if (typeof localStorage === 'undefined' || localStorage.getItem('quorvane-still-bench') !== '1') return;
  } catch {
    return;
  }
  (window as unknown as Record<string, unknown>).__quorvaneStillBench = {
    items: () => useLayerStackStore.getState().items,
    setItems: (items: StackItem[]) => useLayerStackStore.getState().setItems(items),
    setAutoRender: (enabled: boolean) => useRenderStateStore.getState().setAutoRenderEnabled(enabled),
  };
}
