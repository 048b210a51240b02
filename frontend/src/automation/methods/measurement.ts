// Measurement methods: the native-presentation override, the UI performance probe (animation
// frames, a 50 ms timer, long tasks) and the window-mode probe. A UI probe and a window-mode
// change exclude each other.
import { invoke } from '../../bridge';
import { useNativePresentDiagnostics } from '../../canvas/nativePresent';
import { stopActions } from '../ownership';
import type { Params, RequestContext } from '../requests';
import { statusAnswer } from './inspection';
import { windowState, type MethodGroup } from './shared';
import { refreshNativeWindowFacts } from '../windowFacts';

stopActions.restoreNativePresent = () => useNativePresentDiagnostics.getState().setOverride(null);

type Activity = 'a UI performance probe' | 'a window mode change';
let running: Activity | null = null;

function begin(activity: Activity): void {
  if (running === activity && activity === 'a UI performance probe') throw new Error('A UI performance probe is already running');
  if (running) throw new Error(`Cannot start ${activity} while ${running} is running`);
  running = activity;
}

function windowActive(): boolean {
  return document.visibilityState === 'visible' && document.hasFocus();
}

/** Count, mean, the 50th and 95th percentile (the ⌈n·p⌉-th smallest) and the maximum. */
export function statistics(values: number[]) {
  const sorted = [...values].sort((a, b) => a - b);
  const n = sorted.length;
  const rank = (p: number) => (n === 0 ? 0 : sorted[Math.max(0, Math.ceil(n * p) - 1)]!);
  return {
    count: n,
    mean: n === 0 ? 0 : sorted.reduce((a, b) => a + b, 0) / n,
    p50: rank(0.5),
    p95: rank(0.95),
    max: n === 0 ? 0 : sorted[n - 1]!,
  };
}

const over = (values: number[], limits: number[]) => Object.fromEntries(limits.map((l) => [String(l), values.filter((v) => v > l).length]));

async function uiPerfProbe(p: Params) {
  if (p.durationMs !== undefined && (typeof p.durationMs !== 'number' || !Number.isFinite(p.durationMs))) throw new Error('durationMs must be a number');
  const durationMs = typeof p.durationMs === 'number' ? p.durationMs : 5000;
  if (durationMs < 1000 || durationMs > 15000) throw new Error('durationMs must be between 1000 and 15000');
  if (!windowActive()) return { ok: false, needsUserActivation: true, reason: 'window-not-active' };
  begin('a UI performance probe');
  const frameGaps: number[] = [];
  const lateness: number[] = [];
  const longTasks: number[] = [];
  let skipped = 0;
  let invalid: string | null = null;
  const onHidden = () => (invalid = document.visibilityState === 'hidden' ? 'hidden' : invalid);
  const onBlur = () => (invalid = 'blur');
  const onLeave = () => (invalid = 'pagehide');
  document.addEventListener('visibilitychange', onHidden);
  window.addEventListener('blur', onBlur);
  window.addEventListener('pagehide', onLeave);
  let observer: PerformanceObserver | null = null;
  try {
    observer = new PerformanceObserver((list) => list.getEntries().forEach((e) => longTasks.push(e.duration)));
    observer.observe({ type: 'longtask', buffered: false });
  } catch {
    observer = null;
  }
  const start = performance.now();
  try {
    // The probe ends when its duration has passed, seen by either loop: a hidden window gets
    // no animation frames, and its timer still ends the probe.
    await new Promise<void>((resolve) => {
      let done = false;
      const finish = () => {
        if (done) return;
        done = true;
        resolve();
      };
      let last = start;
      const frame = (t: number) => {
        if (done) return;
        frameGaps.push(t - last);
        last = t;
        if (performance.now() - start < durationMs) requestAnimationFrame(frame);
        else finish();
      };
      requestAnimationFrame(frame);
      let due = start + 50;
      const tick = () => {
        if (done) return;
        const now = performance.now();
        const late = now - due;
        lateness.push(Math.max(0, late));
        if (late > 50) skipped += Math.floor(late / 50);
        due += 50 * (1 + Math.max(0, Math.floor(late / 50)));
        if (now - start < durationMs) setTimeout(tick, Math.max(0, due - performance.now()));
        else finish();
      };
      setTimeout(tick, 50);
    });
  } finally {
    observer?.disconnect();
    document.removeEventListener('visibilitychange', onHidden);
    window.removeEventListener('blur', onBlur);
    window.removeEventListener('pagehide', onLeave);
    running = null;
  }
  return {
    ok: invalid === null,
    valid: invalid === null,
    invalidReason: invalid,
    durationMs,
    frames: { ...statistics(frameGaps), over: over(frameGaps, [20, 33.333, 50]) },
    timer: { ...statistics(lateness), over: over(lateness, [5, 10, 20]), skippedDeadlines: skipped },
    longTasks: statistics(longTasks),
  };
}

const WINDOW_MODES = new Set(['windowed', 'maximized', 'fullscreen']);

async function windowProbeMode(p: Params, ctx: RequestContext) {
  const mode = p.mode;
  if (typeof mode !== 'string' || !WINDOW_MODES.has(mode)) throw new Error('mode must be windowed, maximized, or fullscreen');
  if (!Number.isSafeInteger(ctx.expiresAtUnixMs) || ctx.expiresAtUnixMs <= Date.now())
    throw new Error('set_window_probe_mode requires an unexpired automation request deadline');
  begin('a window mode change');
  try {
    if (ctx.expiresAtUnixMs <= Date.now()) throw new Error('Window probe request expired before frontend handling');
    const before = windowState();
    if (!windowActive()) return { ok: false, requestedMode: mode, modeSettled: false, needsUserActivation: true, transitionAttempted: false, restoredPreviousMode: false, restorationMode: null, error: null, before, after: before };
    if (ctx.expiresAtUnixMs <= Date.now()) throw new Error('Window probe request expired before native handling');
    const answer = await invoke<Record<string, unknown>>('set_dev_window_probe_mode', { mode, expiresAtUnixMs: ctx.expiresAtUnixMs });
    const previous = answer?.previousNative as { mode?: unknown } | undefined;
    // The window's state after the change, not the one of its last event.
    await refreshNativeWindowFacts();
    return {
      ok: answer?.ok === true,
      requestedMode: mode,
      modeSettled: answer?.modeSettled === true,
      needsUserActivation: answer?.needsUserActivation === true,
      transitionAttempted: answer?.transitionAttempted === true,
      restoredPreviousMode: answer?.restoredPreviousMode === true,
      restorationMode: previous?.mode ?? null,
      error: answer?.error ?? null,
      before,
      after: windowState(),
    };
  } finally {
    running = null;
  }
}

function nativePresentOverride(p: Params) {
  const enabled = p.enabled;
  if (enabled !== true && enabled !== false && enabled !== null) throw new Error('enabled must be true, false, or null');
  useNativePresentDiagnostics.getState().setOverride(enabled);
  return statusAnswer();
}

export const measurementMethods: MethodGroup = {
  run_ui_perf_probe: uiPerfProbe,
  set_window_probe_mode: windowProbeMode,
  set_native_present_override: nativePresentOverride,
};
