// The page's side of the native live render pump: the pump renders the timeline on its own
// paced thread; this module prepares a run, arms it, takes one event per rendered frame,
// presents or observes each frame, settles every presentation back to the pump, streams
// parameter edits and audio values into the running run, and stops and finalises it.
//
// How to use it
// -------------
//   import { isLiveRenderPumpAvailable, startLiveRenderPump } from './liveRenderPump';
//
//   if (!isLiveRenderPumpAvailable(capabilities)) { /* take the frame-by-frame loop */ }
//   const start = await startLiveRenderPump({
//     project,                    // the AnimationProject with the run's frame rate
//     effects,                    // the serialised layer stack
//     scale, startTimeSeconds, targetFps,
//     nativePresentOwner,         // getNativeOwner() when the native presenter owns the canvas
//     liveAudioProgram,           // native transport: the driver program (or null)
//     audioOverrideSource,        // shared-buffer transport: resolve(time) -> Map<target, Map<path, number>>
//     onBeforeArm: ({ runId, transport }) => stillWanted(),   // must answer a boolean at once
//     onPresented: (frame) => movePlayhead(frame.timelineTimeSeconds),
//     onParkFinalFrame: ({ frame, imageData }) => keepAsStill(imageData),
//     onStopped: (result) => playbackEnded(result),
//     onFailure: (failure) => showNotice(failure.detail),
//     resolveContinuationTimeSeconds: () => resumeTime,      // or undefined
//     resolveNativeAudioCaptureSessionToken: () => token,    // native runs with driver bindings
//     presentationGate: (frame, image) => true,              // shared buffers: false drops a frame
//   });
//   if (!start.started) { /* start.stage, start.reason ("ineligible"/"unavailable"), start.detail */ }
//   else {
//     start.session.updateParameters([{ id: effectId, parameters }]);  // while it plays
//     const result = await start.session.stop();            // { parkFinalFrame: true } by default
//   }
//
// The start never leaves a prepared run behind. Every failure while running ends the run: the
// stop sequence runs, onFailure is called once and onStopped once (a start that fails answers
// its failure instead and calls neither; onPresented is called from the arm request on).
// stop() is idempotent (a second call answers the first call's promise). All callbacks are
// called synchronously and must not return promises. The transport is chosen by the host's capability flags, never by
// the platform: "nativePresent" needs `capabilities.nativePresenter` and a native owner,
// "windowsSharedBuffer" needs `capabilities.sharedBuffers` and a registered shared-frame
// reader (registerLiveSharedFrameReader); with neither the start is refused at preflight
// with "Live render pump is unavailable on this platform" before any command is sent.
import { capabilities as hostCapabilities } from '../../bridge';
import type { NativeOwner } from '../../canvas/nativeOwnership';
import type { AnimationProject } from '../types';
import { runStart } from './liveRenderPumpRun';

export type LiveRenderPumpTransport = 'nativePresent' | 'windowsSharedBuffer';
export type LivePresentationContract = 'nativeProducerUiObserver' | 'acknowledgedFrameSlots';
export type LiveColorSpace = 'srgb' | 'display-p3';

export interface LiveRenderPumpCapabilities {
  sharedBuffers: boolean;
  nativePresenter: boolean;
}

export interface LiveAudioValue {
  instanceId: string;
  targetId: string;
  parameterPath: string;
  value: number;
}

/** One rendered frame of a run, as the "live-render-pump-frame" event carries it. */
export interface LiveRenderPumpFrameReport {
  runId: number;
  sequence: number;
  cadenceSlot: number;
  generation: number | null;
  slot: number | null;
  width: number;
  height: number;
  colorSpace: LiveColorSpace;
  renderStartedUnixMs: number;
  renderMs: number;
  latenessMs: number;
  skippedDeadlines: number;
  timelineTimeSeconds: number;
  authoredTimeSeconds: number;
  unwrappedTimelineTimeSeconds: number;
  authoredOrdinal: number;
  unwrappedAuthoredOrdinal: number;
  totalFrameCount: number;
  timelineDurationSeconds: number;
  nativePresented: boolean;
  realtimeOutputCandidate?: string | null;
  realtimeOutputResolved?: boolean;
  liveAudioValues?: LiveAudioValue[] | null;
}

export const LIVE_PUMP_COUNTERS = [
  'renderedFrames',
  'presentedFrames',
  'droppedPresentations',
  'skippedDeadlines',
  'staleOutputs',
  'gpuResidentFrames',
  'cpuMaterializedFrames',
  'tailReadbacks',
  'seedUploads',
  'editorNativeGpuSubmissions',
  'editorNativeByteSubmissions',
  'editorSharedBufferWrites',
  'outputReadbacks',
  'temporalPreviousCaptures',
  'temporalHistoryRingCopies',
  'temporalHistoryRingCopyBytes',
] as const;
export type LiveRenderPumpCounter = (typeof LIVE_PUMP_COUNTERS)[number];

export type LiveRenderPumpPhase = 'prepared' | 'running' | 'stopped';
export type LiveRenderPumpStopReason =
  | 'requested'
  | 'superseded'
  | 'completed'
  | 'startupFailed'
  | 'renderFailed'
  | 'presentFailed';

export type LiveRenderPumpStatus = {
  runId: number;
  presentationContract: LivePresentationContract;
  phase: LiveRenderPumpPhase;
  stopReason: LiveRenderPumpStopReason | null;
} & Record<LiveRenderPumpCounter, number>;

export interface LiveRenderPumpStopResult {
  runId: number;
  status: LiveRenderPumpStatus;
  terminalFrame: LiveRenderPumpFrameReport | null;
  error?: string | null;
}

export type LiveRenderPumpFailureKind = 'backend' | 'presentation' | 'acknowledgement' | 'callback';

export interface LiveRenderPumpFailure {
  runId: number;
  kind: LiveRenderPumpFailureKind;
  detail: string;
  cause?: unknown;
  frame?: LiveRenderPumpFrameReport;
}

/** The members of a binding the pump client checks; the driver program's bindings carry more. */
export interface NativeLiveAudioBinding {
  instanceId: string;
  trackId?: string;
  targetId: string;
  parameterPath: string;
  startTimeSeconds: number;
  endTimeSeconds: number;
}

export interface NativeLiveAudioProgram {
  readonly bindings: readonly NativeLiveAudioBinding[];
}

/** Resolves the live audio values of the driver bindings at a timeline time. */
export interface LiveAudioOverrideSource {
  resolve(timeSeconds: number): Map<string, Map<string, number>>;
  /** Called once when the run stops. */
  unsubscribe?: () => void;
}

export interface LiveParameterChange {
  id: string;
  parameters: Record<string, unknown>;
}

export interface LiveRenderPumpStartOptions {
  project: AnimationProject;
  effects: unknown[];
  scale: number;
  startTimeSeconds: number;
  targetFps: number;
  nativePresentOwner?: NativeOwner | null;
  liveAudioProgram?: NativeLiveAudioProgram | null;
  audioOverrideSource?: LiveAudioOverrideSource | null;
  /** Host capabilities; the bridge's own flags when left out. */
  capabilities?: LiveRenderPumpCapabilities;
  /** A gate before arm; false means the caller no longer wants the run. */
  onBeforeArm?: (run: { runId: number; transport: LiveRenderPumpTransport }) => boolean;
  /** Shared-buffer transport: whether a read frame should be shown (false drops it). */
  presentationGate?: (frame: LiveRenderPumpFrameReport, image: ImageData) => boolean;
  onPresented?: (frame: LiveRenderPumpFrameReport) => void;
  onParkFinalFrame?: (parked: { frame: LiveRenderPumpFrameReport; imageData: ImageData | null }) => void;
  onStopped?: (result: LiveRenderPumpStopResult) => void;
  onFailure?: (failure: LiveRenderPumpFailure) => void;
  resolveContinuationTimeSeconds?: () => number | null | undefined;
  resolveNativeAudioCaptureSessionToken?: () => string | null | undefined;
}

export type LiveRenderPumpStartStage = 'preflight' | 'prepare' | 'arm';

export interface LiveRenderPumpTiming {
  renderMs: number;
  latenessMs: number;
  storeMs: number;
  intervalMs: number;
  skippedDeadlines: number;
}

export interface LiveRenderPumpSession {
  readonly runId: number;
  readonly transport: LiveRenderPumpTransport;
  /** Queues parameter edits; the latest parameters of each effect win. */
  updateParameters(changes: LiveParameterChange[]): void;
  /** Stops the run; a second call answers the first call's promise. */
  stop(options?: { parkFinalFrame?: boolean }): Promise<LiveRenderPumpStopResult>;
  /** The merged run status so far. */
  status(): LiveRenderPumpStatus;
  /** Presentations per second over the last 1000 ms (0 when none for 500 ms). */
  presentedFrameRate(now?: number): number;
  /** The timing of the newest presented frame. */
  lastTiming(): LiveRenderPumpTiming | null;
}

export type LiveRenderPumpStartResult =
  | { started: true; session: LiveRenderPumpSession }
  | { started: false; stage: LiveRenderPumpStartStage; reason: 'ineligible' | 'unavailable'; detail: string };

// ---- Shared-frame transport (the canvas presentation layer registers its reader) ---------------

export type SharedSlotRead =
  | { kind: 'frame'; image: ImageData }
  /** The pump overwrote the slot before it could be presented. */
  | { kind: 'overwritten' }
  | { kind: 'failed'; reason: string };

export interface LiveSharedFrameReader {
  /** The page's document generation sent with prepare. */
  documentGeneration(): string;
  /** Initialises the transport again; answers whether it is ready. */
  reinitialize(options: { forceHostRefresh: boolean }): Promise<boolean>;
  /** Reads the slot synchronously. */
  readSlot(token: { generation: number; slot: number; width: number; height: number; colorSpace: LiveColorSpace }): SharedSlotRead;
  /** An owned copy of the slot that stays valid after the slot is reused; null when gone. */
  copySlot(token: { generation: number; slot: number; width: number; height: number; colorSpace: LiveColorSpace }): ImageData | null;
}

/** Whether this host offers either transport of the pump. */
export function isLiveRenderPumpAvailable(capabilities: LiveRenderPumpCapabilities = hostCapabilities): boolean {
  return capabilities.nativePresenter === true || capabilities.sharedBuffers === true;
}

/** Starts a run: preflight, prepare, the arm gate and arm; answers the running session. */
export function startLiveRenderPump(options: LiveRenderPumpStartOptions): Promise<LiveRenderPumpStartResult> {
  return runStart(options, options.capabilities ?? hostCapabilities);
}

export { mergeLiveRenderPumpStatus, waitForNativeLiveStopBarrier } from './liveRenderPumpRun';
export { liveSharedFrameReader, registerLiveSharedFrameReader } from './liveRenderPumpSharedFrames';
