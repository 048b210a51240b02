// The client of the native control-input session: one session at a time, polled every 100 ms
// (every 17 ms while mappings are active), with generations that mark input boundaries.
import { invoke as bridgeInvoke } from '../bridge';
import { currentDocumentEpoch, isDocumentReplacing } from '../documents/documentReplacement';
import type { ControlInputStatus, SequencedEvent } from './events';

export const POLL_IDLE_MS = 100;
export const POLL_ACTIVE_MS = 17;
export const MONITOR_KEPT = 100;

export const SESSION_ERRORS = {
  noProject: 'Open a project before monitoring input',
  noSource: 'Choose a MIDI input or enable OSC input',
  badPort: 'OSC port must be between 1 and 65535',
  stale: 'Stale control input generation',
  unhealthy: 'Enable input before applying mappings or learning a control',
  badGeneration: 'Invalid control input generation',
  changed: 'Control input changed while establishing the input boundary',
  badPorts: 'Invalid MIDI device response',
} as const;

export interface StartConfig {
  midiPortId: string | null;
  oscPort: number | null;
  hasProject: boolean;
}

export interface SessionDeps {
  invoke: <T>(command: string, args?: Record<string, unknown>) => Promise<T>;
  setTimeout: (fn: () => void, ms: number) => unknown;
  clearTimeout: (handle: unknown) => void;
  /** Milliseconds of a monotonic clock (the polls keep their cadence from start to start). */
  now?: () => number;
}

interface PollAnswer {
  sessionId: string;
  generation: number;
  status: ControlInputStatus;
  events: SequencedEvent[];
}

export type SessionPhase = 'idle' | 'starting' | 'running' | 'stopped';

export interface SessionSnapshot {
  phase: SessionPhase;
  status: ControlInputStatus | null;
  error: string | null;
  events: SequencedEvent[];
}

const browserDeps: SessionDeps = {
  invoke: (command, args) => bridgeInvoke(command, args),
  setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimeout: (h) => globalThis.clearTimeout(h as ReturnType<typeof setTimeout>),
  now: () => performance.now(),
};

/** The status of no session, as the native side answers it once a session is stopped. */
export const IDLE_STATUS: ControlInputStatus = { sessionId: null, running: false, midiPortId: null, oscPort: null, queuedEvents: 0, droppedEvents: 0, rejectedPackets: 0, error: null };

export function isHealthy(status: ControlInputStatus | null): boolean {
  return !!status && status.running && !status.error && status.droppedEvents === 0;
}

/** Why a start is refused before it runs, or null. */
function startRefusal(config: StartConfig): string | null {
  if (!config.hasProject) return SESSION_ERRORS.noProject;
  if (!config.midiPortId && config.oscPort === null) return SESSION_ERRORS.noSource;
  const port = config.oscPort;
  if (port !== null && (!Number.isInteger(port) || port < 1 || port > 65535)) return SESSION_ERRORS.badPort;
  return null;
}

export class ControlInputSession {
  phase: SessionPhase = 'idle';
  status: ControlInputStatus | null = null;
  error: string | null = null;
  events: SequencedEvent[] = [];
  generation: number | null = null;
  private lastSequence = -1;
  private token = 0;
  private timer: unknown = null;
  private pollStartedAt: number | null = null;
  // Raised when an input boundary starts and when it is set: a poll that overlapped one may
  // answer the generation before it, and its events lie before the boundary; one the native
  // side took after the boundary answers the boundary's generation, and its events are new.
  private boundaryEpoch = 0;
  private discarding = 0;
  // The native side raises the generation by one for each boundary: the generation of the
  // session before its first boundary and the number of boundaries asked for since give the
  // generation of the newest one, before its own answer comes.
  private baseGeneration: number | null = null;
  private boundariesAsked = 0;
  // The document the session was started for: the editor ends the session when that document
  // is closed or another takes its place.
  private documentEpoch = 0;
  private listeners = new Set<() => void>();
  /** Receives the new events of each poll while the session is healthy. */
  onEvents: (events: SequencedEvent[]) => void = () => {};
  /** Whether mappings are active (polls every 17 ms then). */
  activeMappings: () => boolean = () => false;
  /** Called when the session ends (stopped by the user, refused or failed). */
  onStopped: (error: string | null) => void = () => {};

  constructor(private readonly deps: SessionDeps = browserDeps) {}

  get sessionId(): string | null {
    return this.status?.sessionId ?? null;
  }

  get healthy(): boolean {
    return this.phase === 'running' && isHealthy(this.status);
  }

  subscribe(fn: () => void): () => void {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  }

  private changed(): void {
    for (const fn of this.listeners) fn();
  }

  async listMidiPorts(): Promise<{ id: string; name: string }[]> {
    const ports = await this.deps.invoke<unknown>('list_control_midi_ports');
    if (!Array.isArray(ports)) throw new Error(SESSION_ERRORS.badPorts);
    return ports.filter((p): p is { id: string; name: string } => typeof p?.id === 'string' && typeof p?.name === 'string');
  }

  /** Starts a session; resolves with its status once it runs. */
  async start(config: StartConfig): Promise<ControlInputStatus> {
    const refusal = startRefusal(config);
    if (refusal) {
      // Without a session the connection shows why this attempt was refused, not the failure
      // of an earlier one (a port that was in use when the user has since typed another).
      if (this.phase !== 'running' && this.phase !== 'starting' && this.error !== refusal) {
        this.error = refusal;
        this.changed();
      }
      throw new Error(refusal);
    }
    const token = ++this.token;
    this.halt();
    this.phase = 'starting';
    this.error = null;
    this.changed();
    try {
      // A session that stopped by itself (an overflow, a lost device) is still held on the
      // native side until it is stopped, and holds off every new start until then. One that is
      // gone meanwhile needs no stop.
      const before = await this.deps.invoke<ControlInputStatus>('get_control_input_status');
      if (before?.sessionId) await this.deps.invoke('stop_control_input', { sessionId: before.sessionId }).catch(() => {});
      const status = await this.deps.invoke<ControlInputStatus>('start_control_input', {
        config: { ...(config.midiPortId ? { midiPortId: config.midiPortId } : {}), ...(config.oscPort !== null ? { oscPort: config.oscPort } : {}) },
      });
      if (token !== this.token) {
        if (status?.sessionId) await this.deps.invoke('stop_control_input', { sessionId: status.sessionId }).catch(() => {});
        throw new Error(SESSION_ERRORS.changed);
      }
      this.status = status;
      this.documentEpoch = currentDocumentEpoch();
      this.generation = null;
      this.baseGeneration = null;
      this.boundariesAsked = 0;
      // A new session numbers its events from 1 again; the monitor shows only what this
      // connection received.
      this.events = [];
      this.lastSequence = -1;
      this.pollStartedAt = null;
      this.phase = 'running';
      this.changed();
      this.schedule();
      return status;
    } catch (e) {
      if (token === this.token) this.fail(e instanceof Error ? e.message : String(e));
      throw e;
    }
  }

  /** Stops the session (by the user or on a failure). */
  async stop(): Promise<void> {
    this.token += 1;
    const id = this.sessionId;
    this.halt();
    this.phase = 'stopped';
    // The stopped session is gone on the native side: its last polled status no longer holds.
    this.status = { ...IDLE_STATUS };
    this.changed();
    if (id) await this.deps.invoke('stop_control_input', { sessionId: id }).catch(() => {});
    this.onStopped(null);
  }

  clearMonitor(): void {
    this.events = [];
    this.changed();
  }

  private halt(): void {
    if (this.timer !== null) this.deps.clearTimeout(this.timer);
    this.timer = null;
  }

  private fail(message: string): void {
    const id = this.sessionId;
    this.halt();
    this.token += 1;
    this.phase = 'stopped';
    this.error = message;
    this.changed();
    if (id) void this.deps.invoke('stop_control_input', { sessionId: id }).catch(() => {});
    this.onStopped(message);
  }

  private schedule(): void {
    this.halt();
    // The interval runs from the start of one poll to the start of the next: the round trip
    // of a poll is part of it, not added to it.
    const interval = this.activeMappings() ? POLL_ACTIVE_MS : POLL_IDLE_MS;
    const spent = this.pollStartedAt !== null && this.deps.now ? this.deps.now() - this.pollStartedAt : 0;
    this.timer = this.deps.setTimeout(() => void this.pollOnce(), Math.max(0, Math.min(interval, interval - spent)));
  }

  /** One poll; the loop schedules the next. */
  async pollOnce(): Promise<void> {
    const id = this.sessionId;
    if (this.phase !== 'running' || !id) return;
    const token = this.token;
    this.timer = null;
    this.pollStartedAt = this.deps.now?.() ?? null;
    const epoch = this.boundaryEpoch;
    let answer: PollAnswer;
    try {
      answer = await this.deps.invoke<PollAnswer>('poll_control_input', { sessionId: id });
    } catch (e) {
      if (token !== this.token) return;
      // The editor ended the session with its document (closed, or another opened or created):
      // the session is over, and no input failed.
      if (isDocumentReplacing() || currentDocumentEpoch() !== this.documentEpoch) await this.stop();
      else this.fail(e instanceof Error ? e.message : String(e));
      return;
    }
    if (token !== this.token) return;
    // The native queue gave these events up: only a poll answering a generation before the
    // newest boundary asked for is dropped. While a boundary is unanswered, a poll the native
    // side took after it already answers its generation, and its events are new.
    const overlapped = this.discarding > 0 || epoch !== this.boundaryEpoch;
    const expected = this.discarding > 0 ? this.newestBoundary() : this.generation;
    if (overlapped && (expected === null || answer.generation < expected)) {
      this.schedule();
      return;
    }
    if (expected !== null && answer.generation !== expected) {
      this.fail(SESSION_ERRORS.stale);
      return;
    }
    this.generation = answer.generation;
    if (this.baseGeneration === null && this.boundariesAsked === 0) this.baseGeneration = answer.generation;
    const statusChanged = JSON.stringify(this.status) !== JSON.stringify(answer.status);
    this.status = answer.status;
    const fresh = (answer.events ?? []).filter((e) => e.sequence > this.lastSequence);
    if (fresh.length) {
      this.lastSequence = fresh[fresh.length - 1]!.sequence;
      this.events = [...this.events, ...fresh].slice(-MONITOR_KEPT);
    }
    // Views follow only real changes: a quiet poll every 17 ms re-renders nothing.
    if (fresh.length || statusChanged) this.changed();
    if (answer.status?.error || !answer.status?.running) {
      this.fail(answer.status?.error ?? 'Control input stopped');
      return;
    }
    if (fresh.length && isHealthy(answer.status)) {
      // A refused batch ends the session with its message rather than leaving it running unpolled.
      try {
        this.onEvents(fresh);
      } catch (e) {
        this.fail(e instanceof Error ? e.message : String(e));
        return;
      }
    }
    this.schedule();
  }

  /** Drops pending events on the native side and moves to the new generation (an input boundary). */
  async discard(): Promise<number> {
    const id = this.sessionId;
    if (!this.healthy || !id) throw new Error(SESSION_ERRORS.unhealthy);
    const token = this.token;
    const before = this.generation;
    this.boundaryEpoch += 1;
    this.discarding += 1;
    this.boundariesAsked += 1;
    let next: unknown;
    try {
      next = await this.deps.invoke<unknown>('discard_control_input_events', { sessionId: id });
    } catch (e) {
      // A refused boundary did not raise the generation.
      if (token === this.token) this.boundariesAsked -= 1;
      throw e;
    } finally {
      this.discarding -= 1;
      this.boundaryEpoch += 1;
    }
    if (token !== this.token || this.sessionId !== id) throw new Error(SESSION_ERRORS.changed);
    if (typeof next !== 'number' || !Number.isInteger(next) || (before !== null && next <= before)) throw new Error(SESSION_ERRORS.badGeneration);
    // A poll taken after this boundary may have set its generation already, or a later one.
    this.generation = Math.max(this.generation ?? next, next);
    if (this.baseGeneration === null && this.discarding === 0) this.baseGeneration = this.generation - this.boundariesAsked;
    return next;
  }

  /** The generation of the newest boundary asked for, once the session's first one is known. */
  private newestBoundary(): number | null {
    return this.baseGeneration === null ? null : this.baseGeneration + this.boundariesAsked;
  }
}
