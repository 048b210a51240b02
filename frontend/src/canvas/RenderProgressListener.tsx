import { useNativeEvent } from '../shell/listeners';
import type { RenderProgressPayload } from '../stores/activityStore';
import { applyRenderProgress } from './renderProgress';

/** Render progress events of the native renderer. */
export function RenderProgressListener() {
  useNativeEvent<RenderProgressPayload>('quorvane:render-progress', ({ payload }) => applyRenderProgress(payload));
  return null;
}
