// The page's commands to the native presenter: the frame push coalescer, the clear queue,
// the serialised enable queue and the shared health request.
import { invoke } from '../bridge';
import { errorText } from '../shell/commandErrors';
import { createLogger } from '../shell/logger';
import { RENDER_HEADER_BYTES } from './frameHeader';
import { frameColorSpace } from './framePresenter';
import {
  getNativeOwner,
  getProducerOwner,
  nativeFrameCapIntervalMs,
  ownerMatches,
  ownersEqual,
  parkedGenerationOf,
  raiseNativeEpoch,
  type NativeOwner,
} from './nativeOwnership';

const log = createLogger('quorvane::ui::native-present');

export const SESSION_HEADER = 'x-quorvane-native-present-session';
export const NONCE_HEADER = 'x-quorvane-native-present-handoff-nonce';
export const CLEAR_TIMEOUT_MS = 7000;

const isPositiveSafe = (v: unknown): v is number => Number.isSafeInteger(v) && (v as number) > 0;

// ---- Payloads -----------------------------------------------------------------------------------

/** The frame's bytes when they are exactly the body of a render answer (18-byte header). */
export function renderPayloadOf(frame: ImageData): Uint8Array | null {
  const data = frame.data;
  const expected = frame.width * frame.height * 4;
  if (data.byteOffset !== RENDER_HEADER_BYTES || data.buffer.byteLength !== RENDER_HEADER_BYTES + expected) return null;
  const view = new DataView(data.buffer);
  if (view.getUint32(0, true) !== frame.width || view.getUint32(4, true) !== frame.height) return null;
  return new Uint8Array(data.buffer);
}

/**
 * A 9-byte-header frame payload; an existing buffer of that form is reused when it matches.
 * The colour byte is the frame's own colour space, which the page's ImageData label may not
 * hold.
 */
export function framePayloadOf(frame: ImageData): Uint8Array {
  const data = frame.data;
  const colorByte = frameColorSpace(frame) === 'srgb' ? 0 : 1;
  const expected = frame.width * frame.height * 4;
  if (data.byteOffset === 9 && data.buffer.byteLength === 9 + expected) {
    const view = new DataView(data.buffer);
    if (view.getUint32(0, true) === frame.width && view.getUint32(4, true) === frame.height && view.getUint8(8) === colorByte) {
      return new Uint8Array(data.buffer);
    }
  }
  const bytes = new Uint8Array(9 + expected);
  const view = new DataView(bytes.buffer);
  view.setUint32(0, frame.width, true);
  view.setUint32(4, frame.height, true);
  view.setUint8(8, colorByte);
  bytes.set(data, 9);
  return bytes;
}

export async function sendNativeFrameBytes(command: string, bytes: Uint8Array, session: number, nonce: number): Promise<void> {
  if (!isPositiveSafe(session)) throw new Error('native present requires a positive safe session');
  if (!isPositiveSafe(nonce)) throw new Error('native present requires a positive safe handoff nonce');
  await invoke(command, bytes, { headers: { [SESSION_HEADER]: String(session), [NONCE_HEADER]: String(nonce) } });
}

// ---- Coalescer ---------------------------------------------------------------------------------------

interface Push {
  frame: ImageData;
  session: number;
  nonce: number;
  parked: number | null;
}

export interface PushTimings {
  buildAndSendMs: number;
}

// ---- Viewport before frames -------------------------------------------------------------------------
// The presenter refuses an editor frame of a hand-off whose viewport it does not hold yet,
// and the first frame of a hand-off would then be lost until the next render. So once the
// canvas takes a hand-off nonce, its frames wait until the first viewport of that hand-off
// has been answered (a failed viewport also lets them go: failures are ignored).

interface ViewportGate {
  session: number;
  nonce: number;
  answered: boolean;
  done: Promise<void>;
  open: () => void;
}

let viewportGate: ViewportGate | null = null;

/** The canvas took hand-off `nonce` of `session`: its frames wait for its first viewport. */
export function expectNativeViewport(session: number, nonce: number): void {
  if (!isPositiveSafe(session) || !isPositiveSafe(nonce)) return;
  if (viewportGate && viewportGate.session === session && viewportGate.nonce === nonce) return;
  let open!: () => void;
  const done = new Promise<void>((resolve) => (open = resolve));
  const gate: ViewportGate = { session, nonce, answered: false, done, open };
  gate.open = () => {
    gate.answered = true;
    open();
  };
  viewportGate = gate;
}

/** A viewport of `session` and `nonce` was sent; `answer` settles when the editor answered. */
export function noteNativeViewportSent(session: number, nonce: number, answer: Promise<unknown>): void {
  const gate = viewportGate;
  if (!gate || gate.answered || gate.session !== session || gate.nonce !== nonce) return;
  const settle = () => gate.open();
  answer.then(settle, settle);
}

/** Settles once a frame of this hand-off may go. */
function viewportAnswered(session: number, nonce: number): Promise<void> | null {
  const gate = viewportGate;
  if (!gate || gate.answered || gate.session !== session || gate.nonce !== nonce) return null;
  return gate.done;
}

const COALESCER_KEY = '__quorvaneNativePresentCoalescer';
const COALESCER_VERSION = 3;

class FrameCoalescer {
  readonly version = COALESCER_VERSION;
  private inFlight = false;
  private pending: Push | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private lastStart = -Infinity;
  private clears = 0;
  onTimings: ((t: PushTimings) => void) | null = null;

  push(push: Push): void {
    if (this.inFlight || this.timer !== null) {
      this.pending = push;
      return;
    }
    this.startOrWait(push);
  }

  private startOrWait(push: Push): void {
    const interval = nativeFrameCapIntervalMs();
    const wait = interval > 0 ? this.lastStart + interval - performance.now() : 0;
    if (wait > 0) {
      this.pending = push;
      this.timer = setTimeout(() => {
        this.timer = null;
        const next = this.pending;
        this.pending = null;
        if (next) this.startOrWait(next);
      }, wait);
      return;
    }
    void this.send(push);
  }

  private async send(push: Push): Promise<void> {
    this.inFlight = true;
    const viewport = viewportAnswered(push.session, push.nonce);
    if (viewport) {
      const clears = this.clears;
      await viewport;
      // Cleared meanwhile: this push is dropped (a push made after the clear goes next).
      if (clears !== this.clears) return this.finish();
      // The newest frame of the hand-off goes first.
      if (this.pending) {
        push = this.pending;
        this.pending = null;
      }
    }
    this.lastStart = performance.now();
    const started = this.lastStart;
    try {
      const owner = getNativeOwner();
      let presented = false;
      if (push.parked !== null && ownerMatches(push.session, push.nonce, owner)) {
        presented =
          (await invoke<boolean>('present_pending_frame', {
            generation: push.parked,
            lane: 1,
            expectedSession: push.session,
            expectedHandoffNonce: push.nonce,
          })) === true;
      }
      if (!presented) {
        const render = renderPayloadOf(push.frame);
        if (render) await sendNativeFrameBytes('native_present_render_payload', render, push.session, push.nonce);
        else await sendNativeFrameBytes('native_present_frame', framePayloadOf(push.frame), push.session, push.nonce);
      }
      this.onTimings?.({ buildAndSendMs: performance.now() - started });
    } catch (error) {
      log.warn('native frame push failed', { error: errorText(error) });
    } finally {
      this.finish();
    }
  }

  private finish(): void {
    this.inFlight = false;
    const next = this.pending;
    this.pending = null;
    if (next && this.timer === null) this.startOrWait(next);
  }

  clear(): void {
    this.clears += 1;
    this.pending = null;
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }
}

function coalescer(): FrameCoalescer {
  const g = globalThis as unknown as Record<string, unknown>;
  const existing = g[COALESCER_KEY] as { version?: unknown; clear?: () => void } | undefined;
  if (existing instanceof FrameCoalescer && existing.version === COALESCER_VERSION) return existing;
  // An older or foreign coalescer is cleared and replaced.
  try {
    existing?.clear?.();
  } catch {
    // nothing to keep from it
  }
  const fresh = new FrameCoalescer();
  g[COALESCER_KEY] = fresh;
  return fresh;
}

export function pushNativeFrame(frame: ImageData, session: number, nonce: number): void {
  if (!isPositiveSafe(session) || !isPositiveSafe(nonce)) return;
  coalescer().push({ frame, session, nonce, parked: parkedGenerationOf(frame) });
}

export function clearNativeCoalescer(): void {
  coalescer().clear();
}

export function onNativePushTimings(listener: ((t: PushTimings) => void) | null): void {
  coalescer().onTimings = listener;
}

// ---- Clear queue ------------------------------------------------------------------------------------

let clearChain: Promise<unknown> = Promise.resolve();

function withTimeout<T>(promise: Promise<T>, ms: number, message: string): Promise<T> {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(message)), ms);
    promise.then(
      (v) => {
        clearTimeout(timer);
        resolve(v);
      },
      (e) => {
        clearTimeout(timer);
        reject(e);
      },
    );
  });
}

/** Clears the presenter's pending frame for an owner; answers whether it was cleared. */
export function clearPendingNativeFrame(
  owner: NativeOwner,
  options: { drainBeforeClear?: boolean; producer?: boolean } = {},
): Promise<boolean> {
  const current = () => (options.producer ? getProducerOwner() : getNativeOwner());
  const run = async () => {
    if (!ownersEqual(current(), owner)) return false;
    const answer = await withTimeout(
      invoke<unknown>('clear_pending_native_frame', {
        expectedSession: owner.session,
        expectedEpoch: owner.epoch,
        expectedHandoffNonce: owner.handoffNonce,
        drainBeforeClear: options.drainBeforeClear ?? false,
      }),
      CLEAR_TIMEOUT_MS,
      'Timed out waiting for the native presentation queue to clear',
    );
    if (answer === null) return false;
    const a = answer as { cleared?: unknown; epoch?: unknown };
    if (
      typeof answer !== 'object' ||
      typeof a.cleared !== 'boolean' ||
      !Number.isSafeInteger(a.epoch) ||
      (a.epoch as number) < 0
    ) {
      throw new Error('Native presentation clear returned an invalid result');
    }
    raiseNativeEpoch(owner, a.epoch);
    const after = current();
    return a.cleared && after !== null && ownerMatches(owner.session, owner.handoffNonce, after);
  };
  const result = clearChain.then(run, run);
  clearChain = result.catch(() => undefined);
  return result;
}

// ---- Enable queue and health ------------------------------------------------------------------------

export interface NativePresentState {
  initialized: boolean;
  session: number;
  epoch: number;
  [member: string]: unknown;
}

let enableChain: Promise<unknown> = Promise.resolve();
let lastEnable: { enabled: boolean; promise: Promise<NativePresentState>; settled: boolean } | null = null;

export function setNativePresentEnabled(enabled: boolean): Promise<NativePresentState> {
  if (lastEnable && !lastEnable.settled && lastEnable.enabled === enabled) return lastEnable.promise;
  const run = () => invoke<NativePresentState>('set_native_present_enabled', { enabled });
  const promise = enableChain.then(run, run).catch((error: unknown) => {
    log.warn('native present lifecycle transition failed', { enabled, error: errorText(error) });
    throw error;
  });
  const entry = { enabled, promise, settled: false };
  lastEnable = entry;
  enableChain = promise.then(
    () => (entry.settled = true),
    () => (entry.settled = true),
  );
  return promise;
}

export interface NativePresentHealth {
  healthy: boolean;
  initialized: boolean;
  session: number;
  epoch: number;
  handoffNonce: number;
  revealed: boolean;
  presentSequence: number;
  layerBusy: boolean;
  admission: { state: 'known' | 'busy'; owner: NativeOwner | null };
}

let healthRequest: Promise<NativePresentHealth> | null = null;
const healthSettleListeners = new Set<() => void>();

/** One health request shared by every caller until it settles. */
export function getNativePresentHealth(): Promise<NativePresentHealth> {
  if (healthRequest) return healthRequest;
  const request = invoke<NativePresentHealth>('get_native_present_health');
  healthRequest = request;
  const settle = () => {
    if (healthRequest === request) healthRequest = null;
    for (const l of [...healthSettleListeners]) l();
  };
  request.then(settle, settle);
  return request;
}

export function onHealthSettled(listener: () => void): () => void {
  healthSettleListeners.add(listener);
  return () => healthSettleListeners.delete(listener);
}

export function resetNativeCommandsForTests(): void {
  clearNativeCoalescer();
  viewportGate = null;
  delete (globalThis as unknown as Record<string, unknown>)[COALESCER_KEY];
  clearChain = Promise.resolve();
  enableChain = Promise.resolve();
  lastEnable = null;
  healthRequest = null;
  healthSettleListeners.clear();
}
