// Checks of what the native live render pump answers and emits: frame reports, run statuses,
// stop results and next-frame notices; the merge of two statuses of one run; the live
// canvas run token.
import { liveFrameSink } from '../../canvas/canvasControls';
import {
  LIVE_PUMP_COUNTERS,
  type LiveAudioValue,
  type LivePresentationContract,
  type LiveRenderPumpFrameReport,
  type LiveRenderPumpPhase,
  type LiveRenderPumpStatus,
  type LiveRenderPumpStopReason,
  type LiveRenderPumpStopResult,
} from './liveRenderPump';

export const INVALID_FRAME = 'Live render pump emitted an invalid frame';
export const INVALID_RENDER_START = 'Live render pump emitted an invalid render-start timestamp';
export const MAX_LIVE_AUDIO_VALUES = 512;

type Rec = Record<string, unknown>;

export const isRecord = (v: unknown): v is Rec => typeof v === 'object' && v !== null && !Array.isArray(v);
export const positiveInt = (v: unknown): v is number => Number.isSafeInteger(v) && (v as number) > 0;
export const nonNegativeInt = (v: unknown): v is number => Number.isSafeInteger(v) && (v as number) >= 0;
const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const nonNegative = (v: unknown): v is number => finite(v) && v >= 0;
const optionalToken = (v: unknown) => v === undefined || v === null || nonNegativeInt(v);
/**
 * A run counter: the pump counts in unsigned 64 bits and sends JSON numbers, so a large count
 * arrives rounded to a double above 2^53; it is still a whole non-negative number.
 */
const counter = (v: unknown): v is number => typeof v === 'number' && Number.isInteger(v) && v >= 0;

/** A checked frame report, or the message of the first failed check. */
export function checkFrameReport(value: unknown): { frame: LiveRenderPumpFrameReport } | { error: string } {
  if (!isRecord(value)) return { error: INVALID_FRAME };
  const v = value;
  const ok =
    positiveInt(v.runId) &&
    nonNegativeInt(v.sequence) &&
    nonNegativeInt(v.cadenceSlot) &&
    optionalToken(v.generation) &&
    optionalToken(v.slot) &&
    positiveInt(v.width) &&
    positiveInt(v.height) &&
    (v.colorSpace === 'srgb' || v.colorSpace === 'display-p3') &&
    nonNegative(v.renderMs) &&
    finite(v.latenessMs) &&
    nonNegativeInt(v.skippedDeadlines) &&
    nonNegative(v.timelineTimeSeconds) &&
    nonNegative(v.authoredTimeSeconds) &&
    nonNegative(v.unwrappedTimelineTimeSeconds) &&
    positiveInt(v.totalFrameCount) &&
    nonNegativeInt(v.authoredOrdinal) &&
    (v.authoredOrdinal as number) < (v.totalFrameCount as number) &&
    nonNegativeInt(v.unwrappedAuthoredOrdinal) &&
    finite(v.timelineDurationSeconds) &&
    (v.timelineDurationSeconds as number) > 0 &&
    typeof v.nativePresented === 'boolean' &&
    (v.realtimeOutputCandidate === undefined ||
      v.realtimeOutputCandidate === null ||
      (typeof v.realtimeOutputCandidate === 'string' && v.realtimeOutputCandidate.length > 0)) &&
    (v.realtimeOutputResolved === undefined || typeof v.realtimeOutputResolved === 'boolean');
  if (!ok) return { error: INVALID_FRAME };
  let liveAudioValues: LiveAudioValue[] | null | undefined = v.liveAudioValues as undefined | null;
  if (v.liveAudioValues !== undefined && v.liveAudioValues !== null) {
    const list = v.liveAudioValues;
    if (!Array.isArray(list) || list.length > MAX_LIVE_AUDIO_VALUES) return { error: INVALID_FRAME };
    liveAudioValues = [];
    for (const entry of list) {
      if (
        !isRecord(entry) ||
        typeof entry.instanceId !== 'string' ||
        typeof entry.targetId !== 'string' ||
        typeof entry.parameterPath !== 'string' ||
        !finite(entry.value)
      ) {
        return { error: INVALID_FRAME };
      }
      liveAudioValues.push({
        instanceId: entry.instanceId,
        targetId: entry.targetId,
        parameterPath: entry.parameterPath,
        value: entry.value,
      });
    }
  }
  if (!finite(v.renderStartedUnixMs) || v.renderStartedUnixMs <= 0) return { error: INVALID_RENDER_START };
  const frame = { ...(v as unknown as LiveRenderPumpFrameReport) };
  frame.generation = (v.generation as number | undefined) ?? null;
  frame.slot = (v.slot as number | undefined) ?? null;
  if (liveAudioValues !== undefined) frame.liveAudioValues = liveAudioValues;
  return { frame };
}

const PHASES: LiveRenderPumpPhase[] = ['prepared', 'running', 'stopped'];
const REASONS: LiveRenderPumpStopReason[] = ['requested', 'superseded', 'completed', 'startupFailed', 'renderFailed', 'presentFailed'];
const CONTRACTS: LivePresentationContract[] = ['nativeProducerUiObserver', 'acknowledgedFrameSlots'];
const FAILURE_REASONS: LiveRenderPumpStopReason[] = ['startupFailed', 'renderFailed', 'presentFailed'];

export function checkStatus(value: unknown): LiveRenderPumpStatus | null {
  if (!isRecord(value)) return null;
  if (!positiveInt(value.runId)) return null;
  if (!CONTRACTS.includes(value.presentationContract as LivePresentationContract)) return null;
  if (!PHASES.includes(value.phase as LiveRenderPumpPhase)) return null;
  const reason = value.stopReason ?? null;
  if (reason !== null && !REASONS.includes(reason as LiveRenderPumpStopReason)) return null;
  const status: Rec = {
    runId: value.runId,
    presentationContract: value.presentationContract,
    phase: value.phase,
    stopReason: reason,
  };
  // The pump sends its counters in a record of their own.
  const counters = value.counters;
  if (!isRecord(counters)) return null;
  for (const key of LIVE_PUMP_COUNTERS) {
    if (!counter(counters[key])) return null;
    status[key] = counters[key];
  }
  return status as unknown as LiveRenderPumpStatus;
}

export function emptyStatus(runId: number, presentationContract: LivePresentationContract): LiveRenderPumpStatus {
  const status: Rec = { runId, presentationContract, phase: 'prepared', stopReason: null };
  for (const key of LIVE_PUMP_COUNTERS) status[key] = 0;
  return status as unknown as LiveRenderPumpStatus;
}

function mergeReason(a: LiveRenderPumpStopReason | null, b: LiveRenderPumpStopReason | null): LiveRenderPumpStopReason | null {
  if (a === 'superseded' || b === 'superseded') return 'superseded';
  if (a !== null && FAILURE_REASONS.includes(a)) return a;
  if (b !== null && FAILURE_REASONS.includes(b)) return b;
  return b ?? a;
}

/** Two statuses of one run as one: "stopped" wins, "superseded" over any reason, then a failure, the larger counters. */
export function mergeLiveRenderPumpStatus(a: LiveRenderPumpStatus, b: LiveRenderPumpStatus): LiveRenderPumpStatus {
  if (a.runId !== b.runId) throw new Error('Live render pump statuses of different runs cannot be merged');
  const phase = PHASES[Math.max(PHASES.indexOf(a.phase), PHASES.indexOf(b.phase))];
  const merged: Rec = {
    runId: a.runId,
    presentationContract: b.presentationContract,
    phase,
    stopReason: mergeReason(a.stopReason, b.stopReason),
  };
  for (const key of LIVE_PUMP_COUNTERS) merged[key] = Math.max(a[key], b[key]);
  return merged as unknown as LiveRenderPumpStatus;
}

/** A terminal frame as sent: null when there is none, else the checked frame or the failed check's message. */
export function checkTerminalFrameReport(
  value: unknown,
  runId: number,
): { frame: LiveRenderPumpFrameReport | null } | { error: string } {
  if (value === undefined || value === null) return { frame: null };
  const checked = checkFrameReport(value);
  if ('error' in checked) return checked;
  return checked.frame.runId === runId ? checked : { error: INVALID_FRAME };
}

/** A stop result of the run (the stopped event's payload), or null when it is not one. */
export function checkStopResult(value: unknown, runId: number): LiveRenderPumpStopResult | null {
  if (!isRecord(value) || value.runId !== runId) return null;
  const status = checkStatus(value.status);
  if (!status || status.runId !== runId) return null;
  const terminal = checkTerminalFrameReport(value.terminalFrame, runId);
  if (!('frame' in terminal)) return null;
  const terminalFrame = terminal.frame;
  if (value.error !== undefined && value.error !== null && typeof value.error !== 'string') return null;
  const result: LiveRenderPumpStopResult = { runId, status, terminalFrame };
  if (typeof value.error === 'string') result.error = value.error;
  return result;
}

/**
 * The answer of `stop_live_render_pump` for the run, or null when its status is not one of the
 * run: the pump answers the run's status members inline, followed by "terminalFrame", which is
 * handed back as sent (`checkTerminalFrameReport`): a terminal frame that fails its checks is a
 * failure of that frame, not of the status.
 */
export function checkStopResponse(value: unknown, runId: number): { status: LiveRenderPumpStatus; terminalFrame: unknown } | null {
  const status = checkStatus(value);
  if (!status || status.runId !== runId) return null;
  return { status, terminalFrame: (value as Rec).terminalFrame };
}

// ---- The live canvas run token ---------------------------------------------------------------

export type LiveCanvasPresent = 'presented' | 'rejected' | 'stale-run' | 'superseded' | 'sink-unavailable';

let highestClaimed = 0;
let canvasOwner: number | null = null;

function checkToken(runId: number): void {
  if (!positiveInt(runId)) throw new Error('live canvas run token must be a positive safe integer');
}

/** Claims the canvas for a run; only a run id above every earlier claim may. */
export function claimLiveCanvas(runId: number): void {
  checkToken(runId);
  if (runId <= highestClaimed) throw new Error('Live canvas ownership was superseded');
  highestClaimed = runId;
  canvasOwner = runId;
}

export function releaseLiveCanvas(runId: number): void {
  if (canvasOwner === runId) canvasOwner = null;
}

/** Paints a run's frame through the canvas view's live frame sink, synchronously. */
export function presentToLiveCanvas(runId: number, image: ImageData): LiveCanvasPresent {
  checkToken(runId);
  if (runId < highestClaimed) return 'superseded';
  if (canvasOwner !== runId) return 'stale-run';
  const sink = liveFrameSink();
  if (!sink) return 'sink-unavailable';
  const answer: unknown = sink.presentFrame(image);
  if (typeof answer !== 'boolean') throw new Error('live canvas frame sink must present synchronously');
  return answer ? 'presented' : 'rejected';
}

export function resetLiveCanvasTokenForTests(): void {
  highestClaimed = 0;
  canvasOwner = null;
}
