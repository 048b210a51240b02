import type { LiveRenderPumpCapabilities, LiveRenderPumpStartOptions, LiveRenderPumpStartResult, LiveRenderPumpStatus } from './liveRenderPump';

export async function runStart(
  _options: LiveRenderPumpStartOptions,
  _capabilities: LiveRenderPumpCapabilities,
): Promise<LiveRenderPumpStartResult> {
  return { started: false, stage: 'preflight', reason: 'unavailable', detail: 'Live render pump is unavailable on this platform' };
}

export function mergeLiveRenderPumpStatus(a: LiveRenderPumpStatus, _b: LiveRenderPumpStatus): LiveRenderPumpStatus {
  return a;
}

export function waitForNativeLiveStopBarrier(): Promise<void> {
  return Promise.resolve();
}
