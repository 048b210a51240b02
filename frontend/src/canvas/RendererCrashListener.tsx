import { useNativeEvent } from '../shell/listeners';
import { handleRendererCrash, type CrashPayload } from './rendererCrash';

/** Renderer crash reports from the native side. */
export function RendererCrashListener() {
  useNativeEvent<CrashPayload>('quorvane:renderer-crashed', ({ payload }) => handleRendererCrash(payload ?? {}));
  return null;
}
