// Repeatable measurements of the live path: the render benchmark lifecycle (configure, playback,
// prepare, begin, finish), the live-versus-export correctness probe, the live-audio epochs and
// the playback telemetry switch. One lifecycle step runs at a time.
import { invoke } from '../../bridge';
import { modeOf } from '../../audio/drivers/driverPresets';
import { decodePlainFrame } from '../../canvas/frameHeader';
import { closeCandidateFailureEpoch, openCandidateFailureEpoch } from '../../canvas/outputCandidates';
import { renderFull } from '../../canvas/renderClient';
import { currentSerializeContext } from '../../canvas/renderClient';
import { prepareStack } from '../../canvas/stackSerialize';
import { useNativePresentDiagnostics } from '../../canvas/nativePresent';
import { useRenderStateStore } from '../../canvas/renderStateStore';
import { canvasOutput } from '../../output/canvasOutput';
import { errorText } from '../../shell/commandErrors';
import { useImageStore } from '../../stores/imageStore';
import { useLayerStackStore } from '../../stores/layerStackStore';
import { useSettingsStore } from '../../stores/settingsStore';
import { useTimelineStore } from '../../stores/timelineStore';
import { sampledStack } from '../../timeline/frameRenderer';
import { isLiveRenderPumpAvailable } from '../../timeline/playback/liveRenderPump';
import { ceilFrameCount } from '../../timeline/sampling';
import { isAudioDriverType } from '../../timeline/types';
import { markOwner } from '../ownership';
import { addClientStopStep, CONTROL_STOPPED, type Params, type RequestContext } from '../requests';
import { renderMetrics, statusAnswer } from './inspection';
import { sha256Hex } from './rendering';
import { isPlainObject, playbackPerf, requiredBoolean, type MethodGroup } from './shared';

// ---- waiting ----------------------------------------------------------------------------

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/** Polls `ready` every `stepMs` until it holds or `timeoutMs` passed; answers whether it held. */
async function waitUntil(ready: () => boolean | Promise<boolean>, timeoutMs: number, stepMs = 50): Promise<boolean> {
  const end = Date.now() + timeoutMs;
  for (;;) {
    if (await ready()) return true;
    if (Date.now() >= end) return false;
    await sleep(stepMs);
  }
}

/** Nothing renders: no automatic render, nothing queued and no render request in flight. */
const renderSettled = () => {
  const metrics = renderMetrics();
  return !metrics.isRendering && metrics.queueLength === 0;
};

// ---- playback sessions and telemetry ----------------------------------------------------

/** Raised each time playback starts: a measurement names the session it ran in. */
let playbackSession = 0;
useTimelineStore.subscribe((s, p) => {
  if (s.timeline.isPlaying && !p.timeline.isPlaying) playbackSession += 1;
});

const isPlaying = () => useTimelineStore.getState().timeline.isPlaying;
const isLive = () => useTimelineStore.getState().previewMode === 'realtime';

/** Switches playback telemetry and the native presenter's performance capture. */
async function setPerfCapture(enabled: boolean): Promise<string | null> {
  playbackPerf.enabled = enabled;
  try {
    await invoke('configure_native_present_diagnostics', { enabled, reset: enabled });
    return null;
  } catch (error) {
    // A host without a native presenter still measures the page's side.
    return errorText(error);
  }
}

async function setPlaybackPerfEnabled(p: Params) {
  const enabled = p.enabled;
  if (enabled !== true && enabled !== false && enabled !== null) throw new Error('enabled must be true, false, or null');
  const nativeError = await setPerfCapture(enabled === true);
  return { enabled: playbackPerf.enabled, nativePresentCapture: nativeError === null ? { available: true } : { available: false, error: nativeError } };
}

async function nativeDiagnostics(): Promise<unknown> {
  try {
    return await invoke('get_native_present_diagnostics');
  } catch (error) {
    return { available: false, error: errorText(error) };
  }
}

// ---- the measurement lifecycle ------------------------------------------------------------

type Phase = 'configuring' | 'preparing' | 'prepared' | 'beginning' | 'running' | 'finishing';

interface Measurement {
  phase: Phase | null;
  /** The client whose request set the measurement going; its stop ends the measurement. */
  clientId: string | null;
  /** Raised when a measurement is ended from outside, so that a step still in flight leaves it ended. */
  generation: number;
  outputSessionId: number | null;
  playbackSessionId: number | null;
  liveRenderPumpRunId: number | null;
  nativePresentMeasurementKey: unknown;
  focusVisibility: { type: string; atUnixMs: number; visibilityState: string; hasFocus: boolean }[];
  stopRecording: (() => void) | null;
}

const measurement: Measurement = {
  phase: null,
  clientId: null,
  generation: 0,
  outputSessionId: null,
  playbackSessionId: null,
  liveRenderPumpRunId: null,
  nativePresentMeasurementKey: null,
  focusVisibility: [],
  stopRecording: null,
};

const IN_FLIGHT: Phase[] = ['configuring', 'preparing', 'beginning', 'running', 'finishing'];

/** Runs one lifecycle step for a client; a second step while one is in flight (or a measurement runs) is refused. */
async function step<T>(phase: Phase, clientId: string, run: (ended: () => boolean) => Promise<T>, settled: (ok: boolean) => Phase | null): Promise<T> {
  const was = measurement.phase;
  if (was && IN_FLIGHT.includes(was)) throw new Error(`a render benchmark measurement is already ${was}`);
  measurement.phase = phase;
  measurement.clientId = clientId;
  const generation = measurement.generation;
  const ended = () => measurement.generation !== generation;
  try {
    const result = await run(ended);
    if (!ended()) measurement.phase = settled(true);
    return result;
  } catch (error) {
    if (!ended()) measurement.phase = settled(false) ?? (was === 'prepared' ? null : was);
    throw error;
  } finally {
    // What the step opened after its measurement was ended is closed again.
    if (ended()) releaseRecording();
  }
}

/** Stops the focus and visibility recording and closes the Canvas Output failure count. */
function releaseRecording(): void {
  closeCandidateFailureEpoch();
  measurement.stopRecording?.();
  measurement.stopRecording = null;
}

/**
 * Ends the render benchmark measurement that `clientId` set going (any client's when none is
 * named): the client went away, so nothing will finish it. Playback and the presentation
 * override are handed back by the client's other stop steps.
 */
export function endMeasurementOf(clientId?: string): void {
  if (measurement.phase === null || (clientId !== undefined && measurement.clientId !== clientId)) return;
  measurement.generation += 1;
  releaseRecording();
  Object.assign(measurement, { phase: null, clientId: null, outputSessionId: null, playbackSessionId: null, liveRenderPumpRunId: null, nativePresentMeasurementKey: null, focusVisibility: [] });
}

addClientStopStep('render benchmark measurement', endMeasurementOf);

const MAX_FOCUS_EVENTS = 64;

function recordFocusVisibility(): () => void {
  measurement.focusVisibility = [];
  const note = (type: string) => () => {
    if (measurement.focusVisibility.length >= MAX_FOCUS_EVENTS) return;
    measurement.focusVisibility.push({ type, atUnixMs: Date.now(), visibilityState: document.visibilityState, hasFocus: document.hasFocus() });
  };
  const onFocus = note('focus');
  const onBlur = note('blur');
  const onVisibility = note('visibilitychange');
  window.addEventListener('focus', onFocus);
  window.addEventListener('blur', onBlur);
  document.addEventListener('visibilitychange', onVisibility);
  return () => {
    window.removeEventListener('focus', onFocus);
    window.removeEventListener('blur', onBlur);
    document.removeEventListener('visibilitychange', onVisibility);
  };
}

/** A session number of a Canvas Output answer (`session`, or `nextSession` of a reset), or null. */
function sessionOf(answer: unknown, key: 'session' | 'nextSession' = 'session'): number | null {
  return isPlainObject(answer) && typeof answer[key] === 'number' ? answer[key] : null;
}

/** Phases of a pump run that renders nothing: not armed yet, or ended. */
const IDLE_PUMP_PHASES = new Set<unknown>(['prepared', 'stopped']);

/** The live render pump's latest run (the pump keeps naming a run after it stopped), or null. */
async function pumpRun(): Promise<{ runId: number; running: boolean } | null> {
  const status = await invoke<Record<string, unknown> | null>('get_live_render_pump_status').catch(() => null);
  if (!isPlainObject(status) || typeof status.runId !== 'number') return null;
  return { runId: status.runId, running: !IDLE_PUMP_PHASES.has(status.phase) };
}

async function pumpRunId(): Promise<number | null> {
  return (await pumpRun())?.runId ?? null;
}

/** The presenter's session, epoch and hand-off nonce, or null on a host without a presenter. */
async function presenterKey(): Promise<unknown> {
  const health = await invoke<Record<string, unknown> | null>('get_native_present_health').catch(() => null);
  if (!isPlainObject(health) || health.initialized !== true) return null;
  return { session: health.session ?? null, epoch: health.epoch ?? null, handoffNonce: health.handoffNonce ?? null };
}

function canvasSize(): { width: number; height: number } | null {
  return useImageStore.getState().originalDimensions;
}

async function bringToFront(): Promise<boolean> {
  const focused = async () => {
    const state = await invoke<Record<string, unknown> | null>('get_automation_main_window_focus_state').catch(() => null);
    return isPlainObject(state) && state.nativeFocused === true;
  };
  const end = Date.now() + 5000;
  let lastAttempt = 0;
  while (Date.now() < end) {
    if (await focused()) return true;
    const now = Date.now();
    // No new attempt in the last two seconds: the window manager may still be acting on one.
    if (now - lastAttempt >= 250 && end - now > 2000) {
      lastAttempt = now;
      await invoke('focus_automation_main_window').catch(() => {});
    }
    await sleep(50);
  }
  return focused();
}

export const RENDER_BENCHMARK_SIZE = { width: 3840, height: 2160 };

async function configureRenderBenchmark(p: Params, ctx: RequestContext) {
  const t = useTimelineStore.getState();
  if (!t.project) throw new Error('render benchmark needs an animation project');
  const size = canvasSize();
  if (!size || size.width !== RENDER_BENCHMARK_SIZE.width || size.height !== RENDER_BENCHMARK_SIZE.height)
    throw new Error(`render benchmark needs a loaded 3840x2160 canvas; got ${size ? `${size.width}x${size.height}` : 'no canvas'}`);
  if (t.project.frameRate !== 60 || (t.project.frameStep ?? 1) !== 1 || t.project.dropLastFrame !== true)
    throw new Error('render benchmark needs 60 fps, frameStep 1, and dropLastFrame enabled');
  const outputEnabled = requiredBoolean(p, 'outputEnabled');
  const resetTimeline = p.resetTimeline === true;
  const nativePresent = p.nativePresent;
  return step(
    'configuring',
    ctx.clientId,
    async () => {
      const build = (await invoke<Record<string, unknown> | null>('get_render_benchmark_build_info')) ?? {};
      useRenderStateStore.getState().setAutoRenderEnabled(false);
      await invoke('wait_for_automation_gpu_precompile');
      const timeline = useTimelineStore.getState();
      if (timeline.previewMode !== 'realtime') timeline.setPreviewMode('realtime');
      useTimelineStore.getState().setLoop(true);
      if (resetTimeline) useTimelineStore.getState().setCurrentTime(0);
      useRenderStateStore.getState().setRenderScale(1);
      useSettingsStore.getState().set({ canvasFpsCap: 60, realtimePlaybackBehavior: 'every_frame', previewFrameCacheEnabled: false });
      await setPerfCapture(true);
      const presentGiven = nativePresent === true || nativePresent === false || nativePresent === null;
      if (presentGiven) useNativePresentDiagnostics.getState().setOverride(nativePresent);
      if (outputEnabled) {
        await canvasOutput.setEnabled(true);
        if (canvasOutput.getStatus() !== 'open') throw new Error('Canvas Output did not open');
        if (!(await invoke<boolean>('get_realtime_output_enabled'))) throw new Error('Canvas Output opened but its render policy is not active');
      } else if (canvasOutput.getStatus() !== 'closed') {
        // A measurement without the output runs with the window closed.
        await canvasOutput.setEnabled(false);
      }
      await waitUntil(renderSettled, 30_000);
      const focused = await bringToFront();
      // A cleared override hands the presentation back to the user's preference.
      const wanted = presentGiven ? (nativePresent ?? useSettingsStore.getState().nativePresent) : null;
      const presentMatched = wanted === null || (await waitUntil(async () => ((await presenterKey()) !== null) === wanted, 5000));
      return {
        ...(await statusAnswer()),
        benchmark: {
          build: build.debugAssertions === false ? 'release' : 'development',
          ...build,
          outputEnabled,
          resetTimeline,
          focused,
          nativePresentMatched: presentMatched,
        },
      };
    },
    () => null,
  );
}

/** How long playback may take to start or stop before the one retry. */
const PLAYBACK_SWITCH_MS = 30_000;
/** The least time the retry gets when the request's deadline is near. */
const PLAYBACK_RETRY_MS = 10_000;
/** Time kept back from a request's deadline for the status reading and the reply. */
const REPLY_MARGIN_MS = 3000;

async function setRenderBenchmarkPlayback(p: Params, ctx: RequestContext) {
  const playing = requiredBoolean(p, 'playing');
  const t = useTimelineStore.getState();
  if (!t.project || !isLive()) throw new Error('render benchmark playback needs a Live project');
  // Both attempts end before the request does, so the caller gets this method's answer and not
  // the bridge's time-out while playback is still being switched.
  const start = Date.now();
  const end = Math.min(start + PLAYBACK_SWITCH_MS + PLAYBACK_RETRY_MS, ctx.expiresAtUnixMs - REPLY_MARGIN_MS);
  const firstEnd = Math.min(start + PLAYBACK_SWITCH_MS, end - PLAYBACK_RETRY_MS);
  const took = () => isPlaying() === playing;
  const apply = () => (playing ? useTimelineStore.getState().play() : useTimelineStore.getState().pause());
  if (!took()) apply();
  if (!(await waitUntil(took, Math.max(0, firstEnd - Date.now())))) {
    // Once more from a stopped transport.
    useTimelineStore.getState().pause();
    if (playing) apply();
    if (!(await waitUntil(took, Math.max(0, end - Date.now())))) throw new Error(`render benchmark playback did not ${playing ? 'start' : 'stop'} in time`);
  }
  return statusAnswer();
}

async function prepareRenderBenchmark(_p: Params, ctx: RequestContext) {
  if (!isLive() || !isPlaying()) throw new Error('prepare_render_benchmark requires active Live playback');
  return step(
    'preparing',
    ctx.clientId,
    async () => {
      useTimelineStore.getState().pause();
      await waitUntil(() => !isPlaying() && renderSettled(), 30_000);
      // The flush answers the session it drained; the reset begins the measured one after it.
      const flushed = await invoke<unknown>('flush_realtime_output_presentation_metrics');
      const reset = await invoke<unknown>('get_realtime_output_presentation_metrics', { reset: true });
      const before = sessionOf(flushed);
      const session = sessionOf(reset, 'nextSession');
      if (session === null || before === null || session <= before) throw new Error('Canvas Output did not synchronize the measurement session');
      measurement.outputSessionId = session;
      return { outputSessionId: session, preparedAtUnixMs: Date.now() };
    },
    (ok) => (ok ? 'prepared' : null),
  );
}

async function beginRenderBenchmark(_p: Params, ctx: RequestContext) {
  if (measurement.phase !== 'prepared') throw new Error('begin_render_benchmark requires prepare_render_benchmark first');
  measurement.phase = null;
  return step(
    'beginning',
    ctx.clientId,
    async (ended) => {
      measurement.stopRecording?.();
      measurement.stopRecording = recordFocusVisibility();
      await invoke('configure_native_present_diagnostics', { enabled: playbackPerf.enabled, reset: true }).catch(() => {});
      openCandidateFailureEpoch();
      const before = playbackSession;
      const priorRun = await pumpRunId();
      // A client that went meanwhile gets no measured playback.
      if (ended()) throw new Error(CONTROL_STOPPED);
      const deadline = Date.now() + 5000;
      useTimelineStore.getState().play();
      // The measured playback is the client's: its stop pauses it.
      markOwner('playback', ctx.clientId);
      if (!(await waitUntil(() => playbackSession !== before && isPlaying(), 5000))) {
        closeCandidateFailureEpoch();
        throw new Error('Live playback did not start a new session');
      }
      // Playback registers its pump run after it started; until then the pump still names the
      // run that ended with the warm-up. The measured run is the new one, once it runs.
      if (isLiveRenderPumpAvailable())
        await waitUntil(async () => {
          const run = await pumpRun();
          return run !== null && run.running && run.runId !== priorRun;
        }, Math.max(0, deadline - Date.now()));
      measurement.playbackSessionId = playbackSession;
      measurement.liveRenderPumpRunId = await pumpRunId();
      measurement.nativePresentMeasurementKey = await presenterKey();
      return {
        playbackSessionId: measurement.playbackSessionId,
        outputSessionId: measurement.outputSessionId,
        liveRenderPumpRunId: measurement.liveRenderPumpRunId,
        nativePresentMeasurementKey: measurement.nativePresentMeasurementKey,
        startedAtUnixMs: Date.now(),
      };
    },
    (ok) => (ok ? 'running' : null),
  );
}

async function finishRenderBenchmark(p: Params) {
  if (measurement.phase !== 'running' || p.playbackSessionId !== measurement.playbackSessionId)
    throw new Error('finish_render_benchmark does not match the active session');
  measurement.phase = 'finishing';
  try {
    const liveRenderPump = await invoke<unknown>('get_live_render_pump_status').catch(() => null);
    useTimelineStore.getState().pause();
    await waitUntil(() => !isPlaying() && renderSettled(), 30_000);
    const drained = await invoke<Record<string, unknown> | null>('flush_realtime_output_presentation_metrics').catch(() => null);
    const realtimeOutput = await invoke<unknown>('get_realtime_output_presentation_metrics', { reset: false }).catch(() => null);
    const failures = closeCandidateFailureEpoch();
    const session = sessionOf(drained) ?? sessionOf(realtimeOutput);
    const key = await presenterKey();
    const faults: string[] = [];
    if (playbackSession !== measurement.playbackSessionId) faults.push('the playback session changed');
    if ((await pumpRunId()) !== measurement.liveRenderPumpRunId && measurement.liveRenderPumpRunId !== null) faults.push('the live render pump run changed');
    if (JSON.stringify(key) !== JSON.stringify(measurement.nativePresentMeasurementKey)) faults.push('the native presenter changed');
    if (isPlainObject(drained) && drained.drained === false) faults.push('Canvas Output did not drain');
    if (failures.invokeRejections > 0 || failures.acceptedCandidateMisses > 0) faults.push('a Canvas Output candidate failed');
    if (faults.length) throw new Error(`finish_render_benchmark: ${faults.join('; ')}`);
    return {
      playback: { sessionId: measurement.playbackSessionId, telemetryEnabled: playbackPerf.enabled },
      liveRenderPump,
      nativePresentMeasurementKey: measurement.nativePresentMeasurementKey,
      nativePresentDiagnostics: await nativeDiagnostics(),
      realtimeOutput,
      expectedOutputSessionId: measurement.outputSessionId,
      outputSessionMatched: session === measurement.outputSessionId,
      focusVisibility: structuredClone(measurement.focusVisibility),
      finishedAtUnixMs: Date.now(),
    };
  } finally {
    measurement.stopRecording?.();
    measurement.stopRecording = null;
    measurement.phase = null;
  }
}

// ---- correctness of the live path against the export path --------------------------------

const MAX_U32 = 4294967295;

interface Marker {
  x: number;
  y: number;
  cellWidth: number;
  cellHeight: number;
}

function markerOf(value: unknown, width: number, height: number): Marker {
  const m = isPlainObject(value) ? value : {};
  const whole = (v: unknown, min: number) => typeof v === 'number' && Number.isSafeInteger(v) && v >= min;
  const fixed = m.kind === 'binary-luma-v1' && m.bits === 16 && m.low === 16 && m.high === 235 && m.bitOrder === 'lsb-first';
  if (!fixed || !whole(m.x, 0) || !whole(m.y, 0) || !whole(m.cellWidth, 1) || !whole(m.cellHeight, 1))
    throw new Error('marker must be a binary-luma-v1 marker with 16 bits, low 16, high 235 and lsb-first order');
  const marker = { x: m.x as number, y: m.y as number, cellWidth: m.cellWidth as number, cellHeight: m.cellHeight as number };
  if (marker.x + 16 * marker.cellWidth > width || marker.y + marker.cellHeight > height) throw new Error('marker cells must lie inside the canvas');
  return marker;
}

/** The frame number a marker encodes: each bit from its cell centre, least significant first. */
export function readMarker(pixels: Uint8Array | Uint8ClampedArray, width: number, marker: Marker): number {
  let value = 0;
  for (let bit = 0; bit < 16; bit++) {
    const cx = marker.x + bit * marker.cellWidth + Math.floor(marker.cellWidth / 2);
    const cy = marker.y + Math.floor(marker.cellHeight / 2);
    const at = (cy * width + cx) * 4;
    if (pixels[at + 3] !== 255) throw new Error(`marker bit ${bit} is not opaque`);
    const mean = (pixels[at]! + pixels[at + 1]! + pixels[at + 2]!) / 3;
    if (mean > 96 && mean < 160) throw new Error(`marker bit ${bit} is ambiguous`);
    if (mean > 128) value |= 1 << bit;
  }
  return value;
}

/** The first differing byte and the number of differing bytes (a length difference counts). */
export function compareBytes(a: Uint8Array | Uint8ClampedArray, b: Uint8Array | Uint8ClampedArray) {
  let first: number | null = null;
  let count = Math.abs(a.length - b.length);
  const n = Math.min(a.length, b.length);
  for (let i = 0; i < n; i++) {
    if (a[i] !== b[i]) {
      if (first === null) first = i;
      count += 1;
    }
  }
  if (first === null && a.length !== b.length) first = n;
  return { exactMatch: count === 0, firstMismatchByte: first, mismatchBytes: count };
}

async function probeCorrectness(p: Params) {
  const t = useTimelineStore.getState();
  const project = t.project;
  if (!project) throw new Error('render correctness probe needs an animation project');
  if (isPlaying()) throw new Error('render correctness probe requires paused playback');
  if (canvasOutput.getStatus() !== 'closed') throw new Error('render correctness probe requires Canvas Output closed');
  const frameNumber = p.frameNumber;
  if (typeof frameNumber !== 'number' || !Number.isInteger(frameNumber) || frameNumber < 0 || frameNumber > MAX_U32)
    throw new Error('frameNumber must be a non-negative u32 integer');
  const lastFrame = Math.max(0, ceilFrameCount(project.duration * project.frameRate) - 1);
  if (frameNumber > lastFrame) throw new Error(`frameNumber must be <= ${lastFrame}`);
  if (p.scale !== undefined && p.scale !== 1) throw new Error('render correctness probe requires scale 1');
  const image = useImageStore.getState().originalImageData;
  if (!image) throw new Error('render correctness probe needs an active canvas');
  const marker = p.marker === undefined ? null : markerOf(p.marker, image.width, image.height);

  await invoke('clear_effect_cache');
  const time = frameNumber / project.frameRate;
  const items = useLayerStackStore.getState().items;
  const probeId = `render-correctness-${crypto.randomUUID()}`;
  const live = await renderFull({
    items: sampledStack(items, time),
    scale: 1,
    imageData: image,
    timelineTime: time,
    forAnimation: true,
    requireFreshFrame: true,
    benchmarkProbeId: probeId,
    errorReporting: 'caller',
  });
  if (!live.imageData) throw new Error('render correctness probe: the live render returned no inline image');
  const pathDiagnostics = await invoke<unknown>('take_render_path_diagnostics', { probeId });
  const serialized = prepareStack(items, currentSerializeContext()).serialized;
  const answer = await invoke<ArrayBuffer>('render_animation_preview_frame', { project, frameNumber, items: serialized, previewScale: 1 });
  const exported = decodePlainFrame(answer);
  const livePixels = live.imageData.data;
  const compared = compareBytes(livePixels, exported.pixels);
  return {
    frameNumber,
    width: live.imageData.width,
    height: live.imageData.height,
    exportWidth: exported.width,
    exportHeight: exported.height,
    liveSha256: await sha256Hex(livePixels),
    exportSha256: await sha256Hex(exported.pixels),
    ...compared,
    pathDiagnostics,
    ...(marker
      ? {
          marker: {
            liveFrameNumber: readMarker(livePixels, live.imageData.width, marker),
            exportFrameNumber: readMarker(exported.pixels, exported.width, marker),
          },
        }
      : {}),
  };
}

// ---- live-audio epochs --------------------------------------------------------------------

const CONDITIONS = new Set(['A0', 'B0', 'B1']);

interface AudioEpoch {
  condition: string;
  playbackSessionId: number;
  deviceId: unknown;
  runId: number | null;
  duration: number;
}

const liveAudio = { captureArmed: false, epoch: null as AudioEpoch | null };

async function liveAudioReady(): Promise<Record<string, unknown>> {
  if (!isLive() || !isPlaying() || (await pumpRun())?.running !== true) throw new Error('live audio benchmark requires an already-running Live render pump');
  const source = useTimelineStore.getState().audioSource as { kind?: unknown } | null | undefined;
  const snapshot = await invoke<Record<string, unknown> | null>('get_live_audio_performance_snapshot');
  if (source?.kind !== 'live' || !isPlainObject(snapshot) || snapshot.active !== true) throw new Error('live audio benchmark requires an attached live source');
  if (snapshot.tempoGridEnabled === true || snapshot.monitorPlaybackEnabled === true || snapshot.takeRecordingActive === true)
    throw new Error('live audio benchmark requires tempo grid, Listen, and take recording off');
  return snapshot;
}

/** The audio drivers of the timeline: B1 needs exactly one, a direct RMS binding over the whole timeline. */
function audioDrivers() {
  const project = useTimelineStore.getState().project;
  return (project?.presetInstances ?? []).filter((r) => isAudioDriverType(r.presetType) && r.disabled !== true);
}

function hasOneWholeRmsDriver(): boolean {
  const project = useTimelineStore.getState().project;
  const drivers = audioDrivers();
  const only = drivers[0];
  return drivers.length === 1 && !!project && !!only && only.presetType === 'audio-rms' && modeOf(only) === 'direct' && only.startTime === 0 && only.endTime >= project.duration;
}

async function setLiveAudioCapture(p: Params) {
  const armed = requiredBoolean(p, 'armed');
  await liveAudioReady();
  liveAudio.captureArmed = armed;
  return { armed };
}

async function beginLiveAudioEpoch(p: Params) {
  const condition = p.condition;
  if (typeof condition !== 'string' || !CONDITIONS.has(condition)) throw new Error('condition must be A0, B0, or B1');
  const snapshot = await liveAudioReady();
  const capture = condition !== 'A0';
  if (liveAudio.captureArmed !== capture) throw new Error(`condition ${condition} needs capture ${capture ? 'armed' : 'disarmed'}`);
  const drivers = audioDrivers().length;
  if (condition !== 'B1' && drivers !== 0) throw new Error(`condition ${condition} needs no audio overrides`);
  if (condition === 'B1' && !hasOneWholeRmsDriver()) throw new Error('condition B1 needs exactly one direct RMS binding over the whole timeline');
  const configured = await invoke<unknown>('configure_live_audio_performance', { enabled: capture });
  liveAudio.epoch = {
    condition,
    playbackSessionId: playbackSession,
    deviceId: snapshot.deviceId ?? null,
    runId: await pumpRunId(),
    duration: useTimelineStore.getState().project!.duration,
  };
  return { condition, playbackSessionId: playbackSession, liveRenderPumpRunId: liveAudio.epoch.runId, performance: configured, startedAtUnixMs: Date.now() };
}

async function finishLiveAudioEpoch(p: Params) {
  const epoch = liveAudio.epoch;
  if (!epoch || p.playbackSessionId !== epoch.playbackSessionId) throw new Error('finish_live_audio_benchmark_epoch does not match the active epoch');
  liveAudio.epoch = null;
  const snapshot = await liveAudioReady();
  const faults: string[] = [];
  if ((snapshot.deviceId ?? null) !== epoch.deviceId) faults.push('the audio device changed');
  if ((await pumpRunId()) !== epoch.runId) faults.push('the live render pump run changed');
  if (useTimelineStore.getState().project?.duration !== epoch.duration) faults.push('the timeline duration changed');
  if (playbackSession !== epoch.playbackSessionId) faults.push('the playback session changed');
  const capture = epoch.condition !== 'A0';
  if ((snapshot.performanceEnabled === true) !== capture) faults.push(`the capture counters do not match condition ${epoch.condition}`);
  await invoke('configure_live_audio_performance', { enabled: false }).catch(() => {});
  if (faults.length) throw new Error(`finish_live_audio_benchmark_epoch: ${faults.join('; ')}`);
  return {
    condition: epoch.condition,
    playbackSessionId: epoch.playbackSessionId,
    liveRenderPumpRunId: epoch.runId,
    performance: snapshot,
    liveRenderPump: await invoke<unknown>('get_live_render_pump_status').catch(() => null),
    finishedAtUnixMs: Date.now(),
  };
}

export function resetBenchmarkForTests(): void {
  measurement.stopRecording?.();
  Object.assign(measurement, { phase: null, clientId: null, outputSessionId: null, playbackSessionId: null, liveRenderPumpRunId: null, nativePresentMeasurementKey: null, focusVisibility: [], stopRecording: null });
  liveAudio.captureArmed = false;
  liveAudio.epoch = null;
  playbackPerf.enabled = false;
}

export const benchmarkMethods: MethodGroup = {
  configure_render_benchmark: configureRenderBenchmark,
  probe_render_benchmark_correctness: probeCorrectness,
  set_render_benchmark_playback: setRenderBenchmarkPlayback,
  prepare_render_benchmark: prepareRenderBenchmark,
  begin_render_benchmark: beginRenderBenchmark,
  finish_render_benchmark: finishRenderBenchmark,
  set_live_audio_benchmark_capture: setLiveAudioCapture,
  begin_live_audio_benchmark_epoch: beginLiveAudioEpoch,
  finish_live_audio_benchmark_epoch: finishLiveAudioEpoch,
  set_playback_perf_enabled: setPlaybackPerfEnabled,
};
