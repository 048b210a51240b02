// What streams into a running live render pump run: continuous parameter edits (the latest
// parameters per effect, one request per frame interval in flight) and, with the
// shared-buffer transport, the audio overrides of the driver bindings.
import { invoke } from '../../bridge';
import { errorText } from '../../shell/commandErrors';
import type { LiveAudioOverrideSource, LiveParameterChange } from './liveRenderPump';

export const MAX_PARAMETER_BATCH = 512;
export const MAX_AUDIO_OVERRIDES = 512;
const MAX_TARGET_BYTES = 256;
const MAX_PATH_BYTES = 512;

/** A failure of a stream, with the text the run stops with. */
export class StreamFailure extends Error {
  constructor(
    message: string,
    readonly kind: 'backend' | 'callback',
    readonly cause?: unknown,
  ) {
    super(message);
  }
}

type Fail = (failure: StreamFailure) => void;

export class ParameterStream {
  private pending = new Map<string, Record<string, unknown>>();
  private revision = 0;
  private inFlight = false;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private lastSentAt = Number.NEGATIVE_INFINITY;
  private closed = false;

  constructor(
    private readonly runId: number,
    private readonly intervalMs: number,
    private readonly fail: Fail,
  ) {}

  update(changes: LiveParameterChange[]): void {
    if (this.closed) return;
    for (const change of changes) {
      this.pending.delete(change.id);
      this.pending.set(change.id, change.parameters);
    }
    this.schedule();
  }

  close(): void {
    this.closed = true;
    this.pending.clear();
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  private schedule(): void {
    if (this.closed || this.inFlight || this.timer !== null || this.pending.size === 0) return;
    const delay = Math.max(0, this.lastSentAt + this.intervalMs - Date.now());
    this.timer = setTimeout(() => {
      this.timer = null;
      void this.send();
    }, delay);
  }

  private async send(): Promise<void> {
    if (this.closed || this.pending.size === 0) return;
    const stop = (inner: string, cause?: unknown) => {
      this.close();
      this.fail(new StreamFailure(`Could not update Live parameters: ${inner}`, 'backend', cause));
    };
    if (this.pending.size > MAX_PARAMETER_BATCH) {
      stop('Continuous parameter batch exceeds 512 effects');
      return;
    }
    const changes = [...this.pending].map(([id, parameters]) => ({ id, parameters }));
    this.pending.clear();
    this.revision += 1;
    this.inFlight = true;
    this.lastSentAt = Date.now();
    let answer: unknown;
    try {
      answer = await invoke('update_live_render_pump_parameters', { runId: this.runId, revision: this.revision, changes });
    } catch (error) {
      this.inFlight = false;
      if (!this.closed) stop(errorText(error), error);
      return;
    }
    this.inFlight = false;
    if (this.closed) return;
    if (answer !== true) {
      stop('Live renderer rejected continuous parameters');
      return;
    }
    this.schedule();
  }
}

export interface AudioOverride {
  targetId: string;
  parameterPath: string;
  value: number;
}

const encoder = new TextEncoder();
// eslint-disable-next-line no-control-regex
const CONTROL = /[\u0000-\u001f\u007f-\u009f]/;

/** A non-empty text without control characters of at most maxBytes in UTF-8. */
export function isIdentity(text: unknown, maxBytes: number): text is string {
  return typeof text === 'string' && text.length > 0 && !CONTROL.test(text) && encoder.encode(text).length <= maxBytes;
}

function checkIdentity(text: unknown, maxBytes: number, what: string): string {
  if (!isIdentity(text, maxBytes)) {
    throw new StreamFailure(`Live render pump ${what} is invalid`, 'callback');
  }
  return text;
}

const byCodeUnits = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);

/** The source's answer as a sorted flat list, checked. */
export function flattenAudioOverrides(resolved: unknown): AudioOverride[] {
  if (!(resolved instanceof Map)) throw new StreamFailure('Live render pump audio source must return a Map', 'callback');
  const list: AudioOverride[] = [];
  for (const [targetId, paths] of resolved) {
    if (!(paths instanceof Map)) throw new StreamFailure('Live render pump audio source must return nested Maps', 'callback');
    const target = checkIdentity(targetId, MAX_TARGET_BYTES, 'audio override target id');
    for (const [path, value] of paths) {
      const parameterPath = checkIdentity(path, MAX_PATH_BYTES, 'audio override parameter path');
      if (typeof value !== 'number' || !Number.isFinite(value)) {
        throw new StreamFailure('Live render pump audio overrides must contain finite numbers', 'callback');
      }
      list.push({ targetId: target, parameterPath, value: value === 0 ? 0 : value });
      if (list.length > MAX_AUDIO_OVERRIDES) throw new StreamFailure('Live render pump audio override limit exceeded', 'callback');
    }
  }
  list.sort((a, b) => byCodeUnits(a.targetId, b.targetId) || byCodeUnits(a.parameterPath, b.parameterPath));
  return list;
}

const sameList = (a: AudioOverride[] | null, b: AudioOverride[]) =>
  a !== null &&
  a.length === b.length &&
  a.every((e, i) => e.targetId === b[i].targetId && e.parameterPath === b[i].parameterPath && Object.is(e.value, b[i].value));

export class AudioOverrideStream {
  private revision = 0;
  private inFlight = false;
  private pending: AudioOverride[] | null = null;
  /** The newest list evaluated, and the newest list sent (the pump holds it once answered). */
  private lastQueued: AudioOverride[] | null = null;
  private lastSent: AudioOverride[] | null = null;
  // Frame slots of one interval each, counted from the first evaluation: at most one
  // evaluation a slot.
  private firstEvaluatedAt: number | null = null;
  private lastSlot = -1;
  private closed = false;

  constructor(
    private readonly runId: number,
    private readonly source: LiveAudioOverrideSource,
    private readonly intervalMs: number,
    private readonly fail: Fail,
  ) {}

  /** Evaluates the source for the next frame time, at most once per frame interval. */
  afterFrame(nextTimeSeconds: number): void {
    if (this.closed) return;
    const now = Date.now();
    // A frame belongs to the nearest slot: one that comes a little early (the clock counts whole
    // milliseconds, frames come with some jitter) still gets its own evaluation.
    const slot = this.firstEvaluatedAt === null ? 0 : Math.round((now - this.firstEvaluatedAt) / this.intervalMs);
    if (slot <= this.lastSlot) return;
    this.firstEvaluatedAt ??= now;
    this.lastSlot = slot;
    let resolved: unknown;
    try {
      resolved = this.source.resolve(nextTimeSeconds);
    } catch (error) {
      this.stop(new StreamFailure('Could not resolve Live render pump audio overrides', 'callback', error));
      return;
    }
    let list: AudioOverride[];
    try {
      list = flattenAudioOverrides(resolved);
    } catch (error) {
      this.stop(error instanceof StreamFailure ? error : new StreamFailure(errorText(error), 'callback', error));
      return;
    }
    if (sameList(this.lastQueued, list)) return;
    this.lastQueued = list;
    // A list that comes back to the one in flight replaces the pending one with nothing: the
    // pump gets that list already.
    if (this.inFlight) this.pending = sameList(this.lastSent, list) ? null : list;
    else void this.send(list);
  }

  /** Closes the stream and unsubscribes the source; answers the unsubscription's failure. */
  close(): unknown {
    if (this.closed) return null;
    this.closed = true;
    this.pending = null;
    try {
      this.source.unsubscribe?.();
      return null;
    } catch (error) {
      return error ?? new Error('unsubscribe failed');
    }
  }

  private stop(failure: StreamFailure): void {
    this.close();
    this.fail(failure);
  }

  private async send(overrides: AudioOverride[]): Promise<void> {
    this.lastSent = overrides;
    this.revision += 1;
    this.inFlight = true;
    let answer: unknown;
    try {
      answer = await invoke('update_live_render_pump_audio_overrides', { runId: this.runId, revision: this.revision, overrides });
    } catch (error) {
      this.inFlight = false;
      if (!this.closed) this.stop(new StreamFailure('Could not update Live render pump audio overrides', 'backend', error));
      return;
    }
    this.inFlight = false;
    if (this.closed) return;
    if (answer !== true) {
      this.stop(new StreamFailure('Live render pump rejected its audio overrides', 'backend'));
      return;
    }
    const next = this.pending;
    this.pending = null;
    if (next) void this.send(next);
  }
}
