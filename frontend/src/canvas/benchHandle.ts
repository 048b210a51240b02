// The seam the canvas benchmark drives: installed only when the page's local storage holds
// "quorvane-canvas-bench" = "1" (the benchmark sets it before the page loads).
import { useLayerStackStore, type StackItem } from '../stores/layerStackStore';
import { useRenderStateStore } from './renderStateStore';

type PaintWaiter = (time: number) => void;
const waiters: PaintWaiter[] = [];

/** Called after every canvas paint; waiters resolve in the paint's animation-frame callback. */
export function notePaintForBench(): void {
  if (waiters.length === 0) return;
  const pending = waiters.splice(0);
  requestAnimationFrame((time) => pending.forEach((w) => w(time)));
}

export function installCanvasBenchHandle(): void {
  try {
    if (typeof localStorage === 'undefined' || localStorage.getItem('quorvane-canvas-bench') !== '1') return;
  } catch {
    return;
  }
  (window as unknown as Record<string, unknown>).__quorvaneCanvasBench = {
    items: () => useLayerStackStore.getState().items,
    setItems: (items: StackItem[]) => useLayerStackStore.getState().setItems(items),
    nextPaint: () => new Promise<number>((resolve) => waiters.push(resolve)),
    setSequentialQuality: (enabled: boolean) => useRenderStateStore.getState().setSequentialQualityEnabled(enabled),
  };
}
