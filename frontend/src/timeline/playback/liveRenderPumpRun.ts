// One run of the native live render pump from the page: the start (preflight, prepare, the
// arm gate and arm), the frames while it runs (checks, presentation or observation,
// settlements in sequence order), the stopped event and the stop sequence.
import { beginLiveObservations, endLiveObservations, observeLiveAudio } from '../../audio/drivers/liveObservations';
import { invoke, listen, type NativeEvent, type Unlisten } from '../../bridge';
import { getNativeOwner, getProducerOwner, ownerMatches, ownersEqual, type NativeOwner } from '../../canvas/nativeOwnership';
import { clearPendingNativeFrame } from '../../canvas/nativePresentCommands';
import { errorText } from '../../shell/commandErrors';
import { createLogger } from '../../shell/logger';
import type {
  LiveColorSpace,
  LiveParameterChange,
  LiveRenderPumpCapabilities,
  LiveRenderPumpFailure,
  LiveRenderPumpFailureKind,
  LiveRenderPumpFrameReport,
  LiveRenderPumpSession,
  LiveRenderPumpStartOptions,
  LiveRenderPumpStartResult,
  LiveRenderPumpStatus,
  LiveRenderPumpStopResult,
  LiveRenderPumpTiming,
  LiveRenderPumpTransport,
  LiveSharedFrameReader,
  NativeLiveAudioProgram,
} from './liveRenderPump';
import {
  INVALID_FRAME,
  checkFrameReport,
  checkStatus,
  checkStopResponse,
  checkStopResult,
  checkTerminalFrameReport,
  claimLiveCanvas,
  emptyStatus,
  isRecord,
  mergeLiveRenderPumpStatus,
  positiveInt,
  presentToLiveCanvas,
  releaseLiveCanvas,
} from './liveRenderPumpChecks';
import { projectForRenderer } from '../sampling';
import { liveSharedFrameReader } from './liveRenderPumpSharedFrames';
import { AudioOverrideStream, ParameterStream, StreamFailure, isIdentity } from './liveRenderPumpStreams';

export { mergeLiveRenderPumpStatus };

const log = createLogger('quorvane::ui::live-pump');

export const FRAME_EVENT = 'live-render-pump-frame';
export const STOPPED_EVENT = 'live-render-pump-stopped';
export const ARM_TIMEOUT_MS = 120_000;
export const STOP_ATTEMPTS = 3;
export const STEP_TIMEOUT_MS = 5000;
const RATE_WINDOW_MS = 1000;
const RATE_STALE_MS = 500;
const MAX_PROGRAM_BINDINGS = 512;

// ---- Small helpers ---------------------------------------------------------------------------

type Timed<T> = { value: T } | { timedOut: true } | { error: unknown };

/** The promise raced against a timer. */
function within<T>(promise: Promise<T>, ms: number): Promise<Timed<T>> {
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve({ timedOut: true }), ms);
    promise.then(
      (value) => {
        clearTimeout(timer);
        resolve({ value });
      },
      (error: unknown) => {
        clearTimeout(timer);
        resolve({ error });
      },
    );
  });
}

const isThenable = (v: unknown): boolean =>
  (typeof v === 'object' || typeof v === 'function') && v !== null && typeof (v as { then?: unknown }).then === 'function';

class RunFailure extends Error {
  constructor(
    message: string,
    readonly kind: LiveRenderPumpFailureKind = 'backend',
    readonly cause?: unknown,
    readonly frame?: LiveRenderPumpFrameReport,
  ) {
    super(message);
  }
}

type StartFailure = Extract<LiveRenderPumpStartResult, { started: false }>;
const refuse = (stage: StartFailure['stage'], reason: StartFailure['reason'], detail: string): StartFailure => ({
  started: false,
  stage,
  reason,
  detail,
});

// ---- The process-wide barrier between a native stop and the next native start ----------------

const nativeStops = new Set<Promise<unknown>>();

/** Resolves once no native run is stopping. */
export async function waitForNativeLiveStopBarrier(): Promise<void> {
  while (nativeStops.size > 0) await Promise.allSettled([...nativeStops]);
}

// ---- The live-audio program ------------------------------------------------------------------

const identity = isIdentity;

/** The program's shape as the pump reads it; answers the refusal text or null. */
export function checkLiveAudioProgram(program: NativeLiveAudioProgram): string | null {
  if (!isRecord(program) || !Array.isArray(program.bindings)) return 'Invalid native live-audio numeric field';
  if (program.bindings.length > MAX_PROGRAM_BINDINGS) return 'Native live-audio program exceeds the binding budget';
  const seen = new Set<string>();
  for (const b of program.bindings) {
    if (!isRecord(b)) return 'Invalid native live-audio binding identity';
    if (!identity(b.instanceId, 256) || !identity(b.targetId, 256) || !identity(b.parameterPath, 512)) {
      return 'Invalid native live-audio binding identity';
    }
    if (typeof b.startTimeSeconds !== 'number' || typeof b.endTimeSeconds !== 'number') {
      return 'Invalid native live-audio numeric field';
    }
    if (!Number.isFinite(b.startTimeSeconds) || !Number.isFinite(b.endTimeSeconds)) {
      return 'Native live-audio program contains a non-finite number';
    }
    if (seen.has(b.instanceId)) return 'Duplicate native live-audio instance';
    seen.add(b.instanceId);
  }
  return null;
}

// ---- Start -----------------------------------------------------------------------------------

function chooseTransport(
  options: LiveRenderPumpStartOptions,
  capabilities: LiveRenderPumpCapabilities,
): LiveRenderPumpTransport | null {
  if (options.nativePresentOwner && capabilities.nativePresenter === true) return 'nativePresent';
  if (capabilities.sharedBuffers === true && liveSharedFrameReader()) return 'windowsSharedBuffer';
  return null;
}

const hasBindings = (program: NativeLiveAudioProgram | null | undefined) =>
  !!program && Array.isArray(program.bindings) && program.bindings.length > 0;

export async function runStart(
  options: LiveRenderPumpStartOptions,
  capabilities: LiveRenderPumpCapabilities,
): Promise<LiveRenderPumpStartResult> {
  // 1. Preflight.
  const { startTimeSeconds, targetFps, scale } = options;
  const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
  if (!finite(startTimeSeconds) || startTimeSeconds < 0 || !finite(targetFps) || targetFps <= 0 || !finite(scale) || scale <= 0) {
    return refuse('preflight', 'ineligible', 'invalid Live render pump timing or scale');
  }
  const transport = chooseTransport(options, capabilities);
  if (!transport) return refuse('preflight', 'unavailable', 'Live render pump is unavailable on this platform');
  const owner = transport === 'nativePresent' ? { ...options.nativePresentOwner! } : null;
  const program = transport === 'nativePresent' ? (options.liveAudioProgram ?? null) : null;
  if (owner) {
    if (options.audioOverrideSource) {
      return refuse('preflight', 'ineligible', 'NativePresent live audio requires an immutable driver program instead of numeric overrides');
    }
    if (program) {
      const refusal = checkLiveAudioProgram(program);
      if (refusal) return refuse('preflight', 'ineligible', refusal);
    }
    await waitForNativeLiveStopBarrier();
    if (!ownersEqual(owner, getNativeOwner())) {
      return refuse('preflight', 'unavailable', 'native producer ownership is unavailable or stale');
    }
  }
  const reader = transport === 'windowsSharedBuffer' ? liveSharedFrameReader() : null;

  // 2. Subscribe to both events; events arriving before the run id is known wait.
  const early: { event: string; payload: unknown }[] = [];
  let target: LiveRun | null = null;
  const deliver = (event: string) => (e: NativeEvent<unknown>) => {
    if (target) target.onEvent(event, e.payload);
    else early.push({ event, payload: e.payload });
  };
  const unlisteners: Unlisten[] = [];
  try {
    unlisteners.push(await listen<unknown>(FRAME_EVENT, deliver(FRAME_EVENT)));
    unlisteners.push(await listen<unknown>(STOPPED_EVENT, deliver(STOPPED_EVENT)));
  } catch (error) {
    removeListeners(unlisteners);
    return refuse('prepare', 'unavailable', errorText(error));
  }

  // 3. Prepare, with one re-initialisation of the shared-frame transport.
  const request = (): Record<string, unknown> => {
    const r: Record<string, unknown> = {
      project: projectForRenderer(options.project),
      effects: options.effects,
      scale,
      startTimeSeconds,
      targetFps,
      temporalPreroll: !options.audioOverrideSource && !hasBindings(options.liveAudioProgram),
    };
    if (owner) {
      if (program) r.liveAudioProgram = program;
      r.nativePresentSession = owner.session;
      r.nativePresentEpoch = owner.epoch;
      r.nativePresentHandoffNonce = owner.handoffNonce;
    } else {
      r.windowsSharedFrameDocumentGeneration = reader!.documentGeneration();
    }
    return r;
  };
  const prepareFail = (reason: StartFailure['reason'], detail: string) => {
    removeListeners(unlisteners);
    return refuse('prepare', reason, detail);
  };
  let answer: unknown;
  for (let attempt = 0; ; attempt += 1) {
    try {
      answer = await invoke('prepare_live_render_pump', { request: request() });
    } catch (error) {
      return prepareFail('unavailable', errorText(error));
    }
    if (!isRecord(answer) || typeof answer.prepared !== 'boolean') {
      return prepareFail('unavailable', 'Live render pump returned an invalid prepare response');
    }
    if (reader && attempt === 0 && answer.prepared === false && answer.reason === 'transportNotReady') {
      let ready = false;
      try {
        ready = (await reader.reinitialize({ forceHostRefresh: true })) === true;
      } catch (error) {
        log.warn('shared-frame transport re-initialisation failed', { error: errorText(error) });
      }
      if (!ready) return prepareFail('unavailable', 'Windows shared-frame transport is unavailable');
      continue;
    }
    break;
  }
  const prepared = answer as Record<string, unknown>;
  if (prepared.prepared !== true) {
    const reason = typeof prepared.reason === 'string' ? prepared.reason : 'unavailable';
    return prepareFail(reason.startsWith('ineligible') ? 'ineligible' : 'unavailable', reason);
  }
  if (!positiveInt(prepared.runId)) return prepareFail('unavailable', 'Live render pump returned an invalid prepared run');
  const runId = prepared.runId;
  const run = new LiveRun(runId, transport, owner, options, reader, unlisteners);
  target = run;
  if (prepared.transport !== 'nativePresent' && prepared.transport !== 'windowsSharedBuffer') {
    await run.abandon();
    return refuse('prepare', 'unavailable', 'Live render pump returned an invalid prepared transport');
  }
  for (const e of early.splice(0)) run.onEvent(e.event, e.payload);

  // 4. to 6. Checks, the canvas token, the arm gate and arm; every failure stops the run, a
  // throw of the caller's resolvers too.
  let failure: string | null;
  try {
    failure = await run.arm(prepared.transport);
  } catch (error) {
    failure = errorText(error);
  }
  if (failure) {
    await run.abandon();
    return refuse('arm', 'unavailable', failure);
  }
  return { started: true, session: run.session() };
}

function removeListeners(unlisteners: Unlisten[]): unknown {
  let failure: unknown = null;
  for (const unlisten of unlisteners.splice(0)) {
    try {
      unlisten();
    } catch (error) {
      failure = error;
    }
  }
  return failure;
}

// ---- A run -----------------------------------------------------------------------------------

type Disposition = 'presented' | 'dropped';
type SlotToken = { generation: number; slot: number; width: number; height: number; colorSpace: LiveColorSpace };

class LiveRun {
  private status: LiveRenderPumpStatus;
  private running = false; // the session was handed out
  private armSent = false;
  private lastSequence = -1;
  private lastQueued = 0;
  private lastSettled = 0;
  private queued = 0;
  private chain: Promise<void> = Promise.resolve();
  private settleWaiters: (() => void)[] = [];
  private lastPresented: { frame: LiveRenderPumpFrameReport; token: SlotToken | null } | null = null;
  private presentTimes: number[] = [];
  private lastPresentedAt: number | null = null;
  private timing: LiveRenderPumpTiming | null = null;
  private stopping: Promise<LiveRenderPumpStopResult> | null = null;
  private stoppedEvent: LiveRenderPumpStopResult | null = null;
  private stoppedEventSeen = false;
  /** The stop answer's terminal frame failed its checks: it is never settled. */
  private terminalRejected = false;
  /**
   * The sequence of a native run's terminal frame first seen in its stop record: the pump may
   * have kept it back behind the frame before when its worker ended, and then awaits no
   * acknowledgement of it (its settlement is answered null).
   */
  private nativeTerminalSequence: number | null = null;
  private failed = false;
  private firstFailure: RunFailure | null = null;
  private interrupt: ((message: string) => void) | null = null;
  private callbacksOn = false; // onFailure and onStopped: once the session is handed out
  private abandoned = false;
  private readonly params: ParameterStream;
  private readonly audio: AudioOverrideStream | null;
  private readonly intervalMs: number;
  private readonly bindings: Map<string, { targetId: string; parameterPath: string; start: number; end: number }> | null;

  constructor(
    readonly runId: number,
    readonly transport: LiveRenderPumpTransport,
    private readonly owner: NativeOwner | null,
    private readonly options: LiveRenderPumpStartOptions,
    private readonly reader: LiveSharedFrameReader | null,
    private readonly unlisteners: Unlisten[],
  ) {
    this.status = emptyStatus(runId, transport === 'nativePresent' ? 'nativeProducerUiObserver' : 'acknowledgedFrameSlots');
    this.intervalMs = 1000 / options.targetFps;
    const onStreamFailure = (f: StreamFailure) => this.fail(new RunFailure(f.message, f.kind, f.cause));
    this.params = new ParameterStream(runId, this.intervalMs, onStreamFailure);
    this.audio =
      transport === 'windowsSharedBuffer' && options.audioOverrideSource
        ? new AudioOverrideStream(runId, options.audioOverrideSource, this.intervalMs, onStreamFailure)
        : null;
    const program = transport === 'nativePresent' ? options.liveAudioProgram : null;
    this.bindings = hasBindings(program)
      ? new Map(
          program!.bindings.map((b) => [
            b.instanceId,
            { targetId: b.targetId, parameterPath: b.parameterPath, start: b.startTimeSeconds, end: b.endTimeSeconds },
          ]),
        )
      : null;
    // The driver previews show what the run observes for their bindings.
    if (this.bindings) beginLiveObservations(runId, program!);
  }

  session(): LiveRenderPumpSession {
    return {
      runId: this.runId,
      transport: this.transport,
      updateParameters: (changes: LiveParameterChange[]) => this.params.update(changes),
      stop: (options?: { parkFinalFrame?: boolean }) => this.stop(options?.parkFinalFrame ?? true),
      status: () => ({ ...this.status }),
      presentedFrameRate: (now?: number) => this.presentedFrameRate(now ?? performance.now()),
      lastTiming: () => (this.timing ? { ...this.timing } : null),
    };
  }

  // ---- Start steps 4 to 7 ----

  /** Answers the failure text, or null once the run is running. */
  async arm(answeredTransport: LiveRenderPumpTransport): Promise<string | null> {
    if (answeredTransport !== this.transport) return `Live render pump selected unexpected ${answeredTransport} transport`;
    if (this.owner && !ownersEqual(this.owner, getNativeOwner())) return 'native producer ownership changed during preparation';
    try {
      claimLiveCanvas(this.runId);
    } catch (error) {
      return errorText(error);
    }
    const aborted = this.aborted();
    if (aborted) return aborted;
    if (this.options.onBeforeArm) {
      let pass: unknown;
      try {
        pass = this.options.onBeforeArm({ runId: this.runId, transport: this.transport });
      } catch (error) {
        return errorText(error);
      }
      if (typeof pass !== 'boolean') return 'Live render pump arm gate must return a boolean';
      if (!pass) return 'Live render pump caller was superseded';
    }
    if (this.owner && !ownersEqual(this.owner, getNativeOwner())) return 'Live render pump ownership changed during its arm gate';
    const args: Record<string, unknown> = { runId: this.runId };
    const continuation = this.options.resolveContinuationTimeSeconds?.();
    if (continuation !== undefined && continuation !== null) {
      if (typeof continuation !== 'number' || !Number.isFinite(continuation) || continuation < 0 || continuation >= this.options.project.duration) {
        return 'Live render pump continuation must be within the project duration';
      }
      args.continuationTimeSeconds = continuation;
    }
    if (this.bindings) {
      const token = this.options.resolveNativeAudioCaptureSessionToken?.();
      if (typeof token !== 'string' || token.length === 0) return 'Native live-audio capture is not armed';
      args.captureSessionToken = token;
    }
    const abortedBeforeArm = this.aborted();
    if (abortedBeforeArm) return abortedBeforeArm;
    const interrupted = new Promise<string>((resolve) => {
      this.interrupt = resolve;
    });
    this.armSent = true;
    const answer = await Promise.race([within(invoke('arm_live_render_pump', args), ARM_TIMEOUT_MS), interrupted]);
    this.interrupt = null;
    if (typeof answer === 'string') return answer;
    if ('timedOut' in answer) return 'Timed out waiting for the Live render pump to arm';
    if ('error' in answer) return errorText(answer.error);
    if (answer.value !== true) return 'Live render pump could not be armed';
    const abortedAfterArm = this.aborted();
    if (abortedAfterArm) return abortedAfterArm;
    this.status = mergeLiveRenderPumpStatus(this.status, { ...this.status, phase: 'running' });
    this.running = true;
    this.callbacksOn = true;
    return null;
  }

  /** Why the start cannot go on: the run failed or was stopped. */
  private aborted(): string | null {
    if (this.failed) return this.firstFailure!.message;
    if (this.stopping) return 'Live render pump stopped while its arm request was pending';
    return null;
  }

  /** Stops a run whose start failed, without the caller's callbacks. */
  async abandon(): Promise<void> {
    this.abandoned = true;
    this.callbacksOn = false;
    await this.stop(false);
  }

  // ---- Events ----

  onEvent(event: string, payload: unknown): void {
    if (event === FRAME_EVENT) this.onFrame(payload);
    else if (event === STOPPED_EVENT) this.onStoppedEvent(payload);
  }

  /** Takes a frame of the run; false when it failed its checks (it is then never settled). */
  private onFrame(payload: unknown): boolean {
    if (!isRecord(payload) || payload.runId !== this.runId || this.finished) return true;
    const checked = checkFrameReport(payload);
    if ('error' in checked) {
      this.fail(new RunFailure(checked.error, 'presentation'));
      return false;
    }
    const frame = checked.frame;
    if (frame.sequence <= this.lastSequence) return true;
    const invalid = this.nativeFrameProblem(frame) ?? this.observationProblem(frame);
    if (invalid) {
      this.fail(new RunFailure(invalid, 'presentation', undefined, frame));
      return false;
    }
    this.lastSequence = frame.sequence;
    let disposition: Disposition = 'dropped';
    let token: SlotToken | null = null;
    if (this.armSent && !this.failed) {
      try {
        const shown = this.transport === 'nativePresent' ? this.observeNative(frame) : this.presentShared(frame);
        disposition = shown.disposition;
        token = shown.token;
      } catch (error) {
        const failure = error instanceof RunFailure ? error : new RunFailure(errorText(error), 'presentation', error, frame);
        this.fail(failure);
        disposition = 'dropped';
      }
    }
    this.queueSettlement(frame, disposition, token);
    return true;
  }

  private nativeFrameProblem(frame: LiveRenderPumpFrameReport): string | null {
    if (this.transport !== 'nativePresent') return null;
    if (frame.realtimeOutputCandidate) return INVALID_FRAME;
    if (!this.bindings) return null;
    const values = frame.liveAudioValues;
    if (!values) return INVALID_FRAME;
    const seen = new Set<string>();
    for (const v of values) {
      const b = this.bindings.get(v.instanceId);
      if (!b || seen.has(v.instanceId) || b.targetId !== v.targetId || b.parameterPath !== v.parameterPath) return INVALID_FRAME;
      if (frame.timelineTimeSeconds < b.start || frame.timelineTimeSeconds > b.end) return INVALID_FRAME;
      seen.add(v.instanceId);
    }
    return null;
  }

  /** The frame's live-audio values checked against the authored bindings and kept for the previews. */
  private observationProblem(frame: LiveRenderPumpFrameReport): string | null {
    if (!this.bindings || !frame.liveAudioValues || this.failed) return null;
    return observeLiveAudio(this.runId, frame.timelineTimeSeconds, frame.liveAudioValues);
  }

  private observeNative(frame: LiveRenderPumpFrameReport): { disposition: Disposition; token: null } {
    if (!frame.nativePresented) return { disposition: 'dropped', token: null };
    if (!this.owner || !ownerMatches(this.owner.session, this.owner.handoffNonce, getProducerOwner())) {
      throw new RunFailure('Native presentation did not accept the Live frame', 'presentation', undefined, frame);
    }
    return { disposition: 'presented', token: null };
  }

  private presentShared(frame: LiveRenderPumpFrameReport): { disposition: Disposition; token: SlotToken | null } {
    const fail = (message: string, cause?: unknown) => new RunFailure(message, 'presentation', cause, frame);
    if (frame.generation === null || frame.slot === null) throw fail('Windows Live frame did not include a shared-frame token');
    const token: SlotToken = {
      generation: frame.generation,
      slot: frame.slot,
      width: frame.width,
      height: frame.height,
      colorSpace: frame.colorSpace,
    };
    const reader = this.reader;
    if (!reader || liveSharedFrameReader() !== reader) {
      throw fail('Windows shared-frame transport failed: the shared-frame reader is gone');
    }
    let read;
    try {
      read = reader.readSlot(token);
    } catch (error) {
      throw fail(`Windows shared-frame transport failed: ${errorText(error)}`, error);
    }
    if (read.kind === 'overwritten') return { disposition: 'dropped', token: null };
    if (read.kind === 'failed') throw fail(`Windows shared-frame transport failed: ${read.reason}`);
    const gate = this.options.presentationGate;
    if (gate) {
      let pass: unknown;
      try {
        pass = gate(frame, read.image);
      } catch (error) {
        throw fail('Live render pump presentation gate failed', error);
      }
      if (isThenable(pass)) throw fail('Live render pump presentation gate must be synchronous');
      if (pass === false) return { disposition: 'dropped', token: null };
    }
    const shown = presentToLiveCanvas(this.runId, read.image);
    if (shown === 'presented') return { disposition: 'presented', token };
    if (shown === 'sink-unavailable') throw fail('Live canvas frame sink is unavailable');
    if (shown === 'rejected') throw fail('Live canvas frame sink rejected the frame');
    throw fail('Live canvas ownership was superseded');
  }

  // ---- Settlements, in sequence order, one at a time ----

  private queueSettlement(frame: LiveRenderPumpFrameReport, disposition: Disposition, token: SlotToken | null): void {
    this.queued += 1;
    this.lastQueued = frame.sequence;
    const settled = () => {
      this.queued -= 1;
      this.lastSettled = Math.max(this.lastSettled, frame.sequence);
      for (const waiter of this.settleWaiters.splice(0)) waiter();
    };
    this.chain = this.chain.then(() => this.settle(frame, disposition, token)).then(settled, settled);
  }

  private async settle(frame: LiveRenderPumpFrameReport, disposition: Disposition, token: SlotToken | null): Promise<void> {
    const args: Record<string, unknown> = { runId: this.runId, sequence: frame.sequence, disposition };
    if (frame.realtimeOutputCandidate) args.realtimeOutputCandidate = frame.realtimeOutputCandidate;
    let answer: unknown;
    try {
      answer = await invoke('settle_live_render_pump_presentation', args);
    } catch (error) {
      this.fail(new RunFailure('Could not settle a Live render pump presentation', 'acknowledgement', error, frame));
      return;
    }
    if (answer === null && frame.sequence === this.nativeTerminalSequence) {
      // Shown natively, never handed out: nothing to acknowledge, only to record.
      if (disposition === 'presented') this.notePresented(frame, token);
      return;
    }
    const status = isRecord(answer) ? checkStatus(answer.status) : null;
    if (
      !isRecord(answer) ||
      !status ||
      status.runId !== this.runId ||
      answer.settledSequence !== frame.sequence ||
      answer.disposition !== disposition
    ) {
      this.fail(new RunFailure('Live render pump rejected a presentation settlement', 'acknowledgement', answer, frame));
      return;
    }
    this.status = mergeLiveRenderPumpStatus(this.status, status);
    if (disposition === 'presented') this.notePresented(frame, token);
    this.audio?.afterFrame(this.nextFrameTime(frame));
    if (this.transport === 'nativePresent' && answer.nextFrame !== undefined && answer.nextFrame !== null) {
      const next = checkFrameReport(answer.nextFrame);
      if (
        'error' in next ||
        next.frame.runId !== this.runId ||
        next.frame.sequence <= frame.sequence ||
        next.frame.sequence > this.status.renderedFrames ||
        !next.frame.nativePresented ||
        next.frame.realtimeOutputCandidate
      ) {
        this.fail(new RunFailure('Live render pump returned an invalid next native notice', 'acknowledgement', answer.nextFrame, frame));
        return;
      }
      this.onFrame(answer.nextFrame);
    }
  }

  private notePresented(frame: LiveRenderPumpFrameReport, token: SlotToken | null): void {
    this.lastPresented = { frame, token };
    this.recordPresentation(frame);
    if (!this.failed) this.callPresented(frame);
  }

  private nextFrameTime(frame: LiveRenderPumpFrameReport): number {
    const t = frame.timelineTimeSeconds + 1 / this.options.targetFps;
    const d = frame.timelineDurationSeconds;
    return t >= d ? t % d : t;
  }

  private callPresented(frame: LiveRenderPumpFrameReport): void {
    // Frames shown while the arm request is pending are reported too.
    if (!this.armSent || this.abandoned || this.finished || !this.options.onPresented) return;
    let answer: unknown;
    try {
      answer = this.options.onPresented(frame);
    } catch (error) {
      this.fail(new RunFailure('Live render pump presented callback failed', 'callback', error, frame));
      return;
    }
    if (isThenable(answer)) this.fail(new RunFailure('Live render pump callbacks must be synchronous', 'callback', undefined, frame));
  }

  private recordPresentation(frame: LiveRenderPumpFrameReport): void {
    const now = performance.now();
    this.presentTimes.push(now);
    while (this.presentTimes.length > 0 && now - this.presentTimes[0] > RATE_WINDOW_MS) this.presentTimes.shift();
    this.timing = {
      renderMs: frame.renderMs,
      latenessMs: frame.latenessMs,
      storeMs: Math.max(0, Date.now() - frame.renderStartedUnixMs - frame.renderMs),
      intervalMs: this.lastPresentedAt === null ? 0 : now - this.lastPresentedAt,
      skippedDeadlines: frame.skippedDeadlines,
    };
    this.lastPresentedAt = now;
  }

  private presentedFrameRate(now: number): number {
    const times = this.presentTimes.filter((t) => now - t <= RATE_WINDOW_MS);
    if (times.length < 2 || now - times[times.length - 1] > RATE_STALE_MS) return 0;
    const span = times[times.length - 1] - times[0];
    return span > 0 ? ((times.length - 1) * 1000) / span : 0;
  }

  private waitSettled(condition: () => boolean, ms: number): Promise<boolean> {
    return new Promise((resolve) => {
      const check = () => {
        if (condition()) {
          clearTimeout(timer);
          resolve(true);
        } else this.settleWaiters.push(check);
      };
      const timer = setTimeout(() => {
        this.settleWaiters = this.settleWaiters.filter((w) => w !== check);
        resolve(false);
      }, ms);
      check();
    });
  }

  // ---- The stopped event ----

  private onStoppedEvent(payload: unknown): void {
    if (!isRecord(payload) || payload.runId !== this.runId || this.stoppedEventSeen) return;
    this.stoppedEventSeen = true;
    const result = checkStopResult(payload, this.runId);
    if (!result) {
      this.fail(new RunFailure('Live render pump emitted an invalid stopped event', 'backend', payload));
      return;
    }
    this.stoppedEvent = result;
    this.status = mergeLiveRenderPumpStatus(this.status, result.status);
    if (this.stopping) return;
    const reason = result.status.stopReason;
    let failure: RunFailure | null = null;
    if (reason === 'startupFailed') failure = new RunFailure('Live render pump startup failed', 'backend', result.error);
    else if (reason === 'renderFailed') failure = new RunFailure('Live render pump render failed', 'backend', result.error);
    else if (reason === 'presentFailed') failure = new RunFailure('Live render pump presentation failed', 'presentation', result.error);
    else if (result.error) failure = new RunFailure(result.error, 'backend');
    if (failure) this.fail(failure);
    else {
      this.interrupt?.('Live render pump stopped while its arm request was pending');
      void this.stop(true);
    }
  }

  // ---- Failures ----

  private fail(failure: RunFailure): void {
    if (this.failed) return;
    this.failed = true;
    this.firstFailure = failure;
    log.warn(failure.message, { runId: this.runId, kind: failure.kind, cause: failure.cause === undefined ? undefined : errorText(failure.cause) });
    this.interrupt?.(failure.message);
    if (this.callbacksOn && this.options.onFailure) {
      const record: LiveRenderPumpFailure = { runId: this.runId, kind: failure.kind, detail: failure.message };
      if (failure.cause !== undefined) record.cause = failure.cause;
      if (failure.frame) record.frame = failure.frame;
      try {
        this.options.onFailure(record);
      } catch (error) {
        log.warn('Live render pump failure callback failed', { error: errorText(error) });
      }
    }
    if (this.running || this.armSent) void this.stop(true);
  }

  // ---- Stop ----

  private finished = false;

  stop(parkFinalFrame: boolean): Promise<LiveRenderPumpStopResult> {
    if (!this.stopping) {
      this.stopping = this.stopSequence(parkFinalFrame);
      if (this.transport === 'nativePresent') {
        const barrier = this.stopping;
        nativeStops.add(barrier);
        const done = () => void nativeStops.delete(barrier);
        barrier.then(done, done);
      }
    }
    return this.stopping;
  }

  private async stopSequence(parkFinalFrame: boolean): Promise<LiveRenderPumpStopResult> {
    // Let the caller's stop return its promise before any step runs.
    await Promise.resolve();
    this.interrupt?.('Live render pump stopped while its arm request was pending');
    // 1. The streams.
    this.params.close();
    const unsubscribed = this.audio?.close();
    if (unsubscribed) this.fail(new RunFailure('Could not unsubscribe the Live render pump audio source', 'callback', unsubscribed));

    // 2. The backend.
    let result = this.stoppedEvent;
    if (!result && this.stoppedEventSeen) {
      this.fail(new RunFailure('Live render pump stopped without an exact terminal status', 'backend'));
    } else if (!result) {
      result = await this.stopBackend();
    }
    let terminalFrame: LiveRenderPumpFrameReport | null = null;
    if (result) {
      this.status = mergeLiveRenderPumpStatus(this.status, result.status);
      terminalFrame = result.terminalFrame;
      const n = this.status.renderedFrames;
      if (terminalFrame && terminalFrame.sequence !== n) {
        this.fail(new RunFailure('Live render pump returned an invalid stop status', 'backend', result));
        terminalFrame = null;
      }
      // 3. A clean stop waits for its terminal frame; one that failed its checks is never
      // settled, so there is nothing to wait for.
      const reason = this.status.stopReason;
      if ((reason === 'requested' || reason === 'completed' || reason === null) && n > 0 && !this.terminalRejected) {
        if (!terminalFrame && this.transport === 'nativePresent') {
          this.fail(new RunFailure('Native Live render pump stop is missing its terminal snapshot', 'backend', result));
        } else if (terminalFrame && terminalFrame.sequence > this.lastSequence && !this.takeTerminalFrame(terminalFrame)) {
          terminalFrame = null;
        } else {
          const reached = await this.waitSettled(() => this.lastSettled >= n, STEP_TIMEOUT_MS);
          if (!reached) {
            this.fail(
              new RunFailure(`Timed out waiting for terminal Live frame ${n}; last queued presentation settlement was ${this.lastQueued}`, 'acknowledgement'),
            );
          }
        }
      }
    }

    // 4. Every queued settlement, then the native frame queue.
    const drained = await this.waitSettled(() => this.queued === 0, STEP_TIMEOUT_MS);
    if (!drained) this.fail(new RunFailure('Timed out waiting for Live render pump presentation settlements', 'acknowledgement'));
    if (this.owner) {
      try {
        await clearPendingNativeFrame(this.owner, { producer: true });
      } catch (error) {
        this.fail(new RunFailure('Could not clear the native Live render pump frame queue', 'presentation', error));
      }
    }

    // 5. Finalisation.
    await this.finalize();

    // 6. The final frame, the canvas token, the listeners and the stopped callback.
    this.finished = true;
    endLiveObservations(this.runId);
    if (parkFinalFrame && this.callbacksOn) this.parkFinalFrame();
    releaseLiveCanvas(this.runId);
    const unlistenFailure = removeListeners(this.unlisteners);
    if (unlistenFailure) this.fail(new RunFailure('Could not unregister Live render pump listeners', 'backend', unlistenFailure));
    this.status = mergeLiveRenderPumpStatus(this.status, { ...this.status, phase: 'stopped' });
    const stopped: LiveRenderPumpStopResult = { runId: this.runId, status: { ...this.status }, terminalFrame };
    const error = result?.error ?? this.firstFailure?.message;
    if (error) stopped.error = error;
    if (this.callbacksOn && this.options.onStopped) {
      let answer: unknown;
      try {
        answer = this.options.onStopped(stopped);
      } catch (e) {
        this.fail(new RunFailure('Live render pump stopped callback failed', 'callback', e));
      }
      if (isThenable(answer)) this.fail(new RunFailure('Live render pump callbacks must be synchronous', 'callback'));
    }
    this.callbacksOn = false;
    return stopped;
  }

  /** A terminal frame the run has not seen yet, taken as if it had arrived as an event. */
  private takeTerminalFrame(frame: LiveRenderPumpFrameReport): boolean {
    if (this.transport === 'nativePresent') this.nativeTerminalSequence = frame.sequence;
    return this.onFrame(frame);
  }

  private async stopBackend(): Promise<LiveRenderPumpStopResult | null> {
    let message = 'Could not confirm the Live render pump stopped';
    let cause: unknown;
    let timedOut = false;
    for (let attempt = 0; attempt < STOP_ATTEMPTS; attempt += 1) {
      const answer = await within(invoke('stop_live_render_pump', { runId: this.runId }), STEP_TIMEOUT_MS);
      if ('value' in answer) {
        // Null: the run is no longer the pump's current run, so a newer run was registered and
        // superseded it; asking again would answer null again.
        if (answer.value === null) {
          log.info('Live render pump run was superseded before its stop', { runId: this.runId });
          return { runId: this.runId, status: { ...this.status, phase: 'stopped', stopReason: 'superseded' }, terminalFrame: null };
        }
        const response = checkStopResponse(answer.value, this.runId);
        if (response) return this.stopResult(response.status, response.terminalFrame);
        message = 'Live render pump returned an invalid stop status';
        cause = answer.value;
      } else if ('timedOut' in answer) {
        message = 'Timed out waiting for the Live render pump backend to stop';
        timedOut = true;
      } else {
        message = 'Could not confirm the Live render pump stopped';
        cause = answer.error;
      }
    }
    if (timedOut) {
      invoke('stop_live_render_pump', { runId: this.runId }).catch((error: unknown) =>
        log.warn('Late Live render pump stop retry failed', { runId: this.runId, error: errorText(error) }),
      );
    }
    this.fail(new RunFailure(message, 'backend', cause));
    return null;
  }

  /** The stop answer as a result; a terminal frame that fails its checks is a presentation failure. */
  private stopResult(status: LiveRenderPumpStatus, sent: unknown): LiveRenderPumpStopResult {
    const terminal = checkTerminalFrameReport(sent, this.runId);
    if ('frame' in terminal) return { runId: this.runId, status, terminalFrame: terminal.frame };
    this.terminalRejected = true;
    this.fail(new RunFailure(terminal.error, 'presentation', sent));
    return { runId: this.runId, status, terminalFrame: null };
  }

  private async finalize(): Promise<void> {
    let message = '';
    let cause: unknown;
    let timedOut = false;
    for (let attempt = 0; attempt < STOP_ATTEMPTS; attempt += 1) {
      const answer = await within(invoke('finalize_live_render_pump_presentation', { runId: this.runId }), STEP_TIMEOUT_MS);
      if ('value' in answer) {
        if (answer.value === true) return;
        message = 'Live render pump rejected terminal presentation settlement';
      } else if ('timedOut' in answer) {
        message = 'Timed out finalizing the Live render pump presentation transport';
        timedOut = true;
      } else {
        message = 'Could not finalize the Live render pump presentation transport';
        cause = answer.error;
      }
    }
    if (timedOut) {
      invoke('finalize_live_render_pump_presentation', { runId: this.runId }).then(
        (late) => {
          if (late !== true) log.warn('Late Live render pump presentation finalization was rejected', { runId: this.runId });
        },
        (error: unknown) => log.warn('Late Live render pump presentation finalization failed', { runId: this.runId, error: errorText(error) }),
      );
    }
    this.fail(new RunFailure(message, 'acknowledgement', cause));
  }

  private parkFinalFrame(): void {
    const park = this.options.onParkFinalFrame;
    const last = this.lastPresented;
    if (!park || !last) return;
    let imageData: ImageData | null = null;
    try {
      if (this.transport === 'windowsSharedBuffer') {
        if (!last.token) throw new Error('Final Windows frame did not include a shared-frame token');
        imageData = this.reader?.copySlot(last.token) ?? null;
        if (!imageData) throw new Error('Could not retain an owned final Windows frame');
      }
      const answer: unknown = park({ frame: last.frame, imageData });
      if (isThenable(answer)) throw new Error('live canvas final-frame parking must be synchronous');
    } catch (error) {
      this.fail(new RunFailure(`Could not park the final Live render pump frame: ${errorText(error)}`, 'callback', error));
    }
  }
}
