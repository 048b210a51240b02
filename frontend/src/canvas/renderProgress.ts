// Render progress events into the render-status store: a value of 1 or more outside an
// effect completes the render; otherwise the effect's own value (else the render's) as a
// percentage below 100.
import { useActivityStore, type RenderProgressPayload } from '../stores/activityStore';

export function applyRenderProgress(payload: RenderProgressPayload | null | undefined): void {
  if (!payload) return;
  const store = useActivityStore.getState();
  const inEffect = payload.effectIndex !== undefined && payload.effectIndex !== null;
  const value = typeof payload.value === 'number' ? payload.value : 0;
  if (value >= 1 && !inEffect) {
    // The end of an older render says nothing of the newer one shown.
    if (typeof payload.generation === 'number' && payload.generation < store.progressGeneration) return;
    store.markRenderCompleted();
    return;
  }
  const fraction = typeof payload.effectValue === 'number' ? payload.effectValue : value;
  store.setRenderProgress(
    Math.min(99, Math.round(fraction * 100)),
    payload.generation ?? 0,
    payload.effectIndex ?? null,
    payload.effectTotal ?? null,
    payload.effectName ?? null,
  );
}
