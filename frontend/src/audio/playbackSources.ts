// Prepared playback sources of the timeline's file inputs: a lease reserved for each, the file
// prepared by the native side with the clip's envelope, read through the asset route into an
// in-memory object URL. An input without an envelope (its clip window is empty) is prepared raw:
// the decoded source itself, with no lease. At most 8 preparations run at once and identical
// requests (same path and envelope) share one; a change of the audio source cancels the pending
// ones, revokes the URLs and retires the leases.
import { invoke } from '../bridge';
import { SOURCE_CHANGED } from './waveforms';

export const MAX_PREPARATIONS = 8;
export const ASSET_ROUTE = '/asset/';

export type Envelope = Record<string, number | null>;

export interface PlaybackSource {
  url: string;
  /** The lease of an authored source; null for a raw one. */
  leaseId: string | null;
  path: string;
}

export interface PlaybackDeps {
  invoke: <T>(command: string, args?: Record<string, unknown>) => Promise<T>;
  read: (url: string) => Promise<{ ok: boolean; status: number; blob: () => Promise<Blob> }>;
  createUrl: (blob: Blob) => string;
  revokeUrl: (url: string) => void;
  /** Reports a lease the native side did not retire. */
  warn: (message: string) => void;
}

const defaultDeps: PlaybackDeps = {
  invoke: (command, args) => invoke(command, args),
  read: (url) => fetch(url),
  createUrl: (blob) => URL.createObjectURL(blob),
  revokeUrl: (url) => URL.revokeObjectURL(url),
  warn: (message) => console.warn(message),
};

/** The asset route's address of a local file. */
export function assetUrl(path: string): string {
  return ASSET_ROUTE + encodeURIComponent(path);
}

const ENVELOPE_KEYS = ['clipStartSec', 'clipEndSec', 'fadeStartSec', 'fadeEndSec', 'fadeInSec', 'fadeOutSec'] as const;

function validEnvelope(e: Envelope | null): boolean {
  if (e === null) return true;
  return ENVELOPE_KEYS.every((k) => {
    const v = e[k];
    if (v === null) return k === 'clipEndSec' || k === 'fadeEndSec';
    return typeof v === 'number' && Number.isFinite(v) && v >= 0;
  });
}

interface Entry {
  promise: Promise<PlaybackSource>;
  source: PlaybackSource | null;
  users: number;
  /** Set once its last user let go while it was still being prepared: it stops where it is. */
  dropped: boolean;
}

export class PlaybackSourcePool {
  private entries = new Map<string, Entry>();
  private generation = 0;
  private active = 0;
  private waiting: (() => void)[] = [];
  private leases = new Set<string>();
  private readonly deps: PlaybackDeps;

  constructor(deps: Partial<PlaybackDeps> = {}) {
    this.deps = { ...defaultDeps, ...deps };
  }

  get running(): number {
    return this.active;
  }

  /** The prepared source of `path` with `envelope`, shared with identical requests. */
  acquire(path: string, envelope: Envelope | null): Promise<PlaybackSource> {
    const key = JSON.stringify([path, envelope && ENVELOPE_KEYS.map((k) => envelope[k])]);
    const known = this.entries.get(key);
    if (known) {
      known.users += 1;
      return known.promise;
    }
    const entry: Entry = { promise: Promise.resolve(null as never), source: null, users: 1, dropped: false };
    const generation = this.generation;
    entry.promise = this.prepare(path, envelope, generation, () => entry.dropped).then((source) => {
      if (generation !== this.generation) {
        this.retire(source);
        throw new Error(SOURCE_CHANGED);
      }
      entry.source = source;
      return source;
    });
    entry.promise.catch(() => {
      if (this.entries.get(key) === entry) this.entries.delete(key);
    });
    this.entries.set(key, entry);
    return entry.promise;
  }

  /**
   * One user of `path` with `envelope` is done with it; the last one retires it. A user that
   * holds its `source` names it: a source the pool already retired (the audio source changed)
   * leaves the one that now serves the same request alone.
   */
  release(path: string, envelope: Envelope | null, source?: PlaybackSource): void {
    const key = JSON.stringify([path, envelope && ENVELOPE_KEYS.map((k) => envelope[k])]);
    const entry = this.entries.get(key);
    if (!entry || (source !== undefined && entry.source !== source) || --entry.users > 0) return;
    this.entries.delete(key);
    // A clip dragged along asks for one envelope after another: the preparations of the ones it
    // left behind stop (or never start) instead of each being made, read and thrown away.
    entry.dropped = true;
    void entry.promise.then((s) => this.retire(s), () => {});
  }

  /** The audio source changed: pending preparations fail, URLs are revoked, leases retired. */
  reset(): void {
    this.generation += 1;
    const entries = [...this.entries.values()];
    this.entries.clear();
    for (const e of entries) if (e.source) this.retire(e.source);
    const waiting = this.waiting;
    this.waiting = [];
    for (const wake of waiting) wake();
  }

  private retire(source: PlaybackSource): void {
    this.deps.revokeUrl(source.url);
    this.releaseLease(source.leaseId);
  }

  private releaseLease(leaseId: string | null): void {
    if (leaseId === null || !this.leases.delete(leaseId)) return;
    void this.deps.invoke<unknown>('release_timeline_audio_playback_source', { leaseId }).then(
      (answer) => {
        if (answer !== true) this.deps.warn('Audio playback lease was not retired');
      },
      () => this.deps.warn('Audio playback lease was not retired'),
    );
  }

  private async slot(generation: number, dropped: () => boolean): Promise<void> {
    if (dropped()) throw new Error(SOURCE_CHANGED);
    while (this.active >= MAX_PREPARATIONS) {
      await new Promise<void>((wake) => this.waiting.push(wake));
      if (generation !== this.generation) throw new Error(SOURCE_CHANGED);
      if (dropped()) {
        // The slot it was woken for goes to the next one waiting.
        if (this.active < MAX_PREPARATIONS) this.waiting.shift()?.();
        throw new Error(SOURCE_CHANGED);
      }
    }
    this.active += 1;
  }

  private free(): void {
    this.active -= 1;
    this.waiting.shift()?.();
  }

  private async prepare(path: string, envelope: Envelope | null, generation: number, dropped: () => boolean): Promise<PlaybackSource> {
    if (typeof path !== 'string' || !path) throw new Error('Invalid audio playback source path');
    if (!validEnvelope(envelope)) throw new Error('Invalid audio playback envelope');
    await this.slot(generation, dropped);
    let leaseId: string | null = null;
    const current = () => {
      if (generation !== this.generation || dropped()) throw new Error(SOURCE_CHANGED);
    };
    try {
      // A raw preparation takes neither an envelope nor a lease.
      if (envelope !== null) {
        const lease = await this.deps.invoke<unknown>('reserve_timeline_audio_playback_source_lease');
        if (typeof lease !== 'string' || !lease) throw new Error('Invalid audio playback lease');
        leaseId = lease;
        this.leases.add(lease);
        current();
      }
      const answer = await this.deps.invoke<{ path?: unknown; leaseId?: unknown }>('prepare_timeline_audio_playback_source', { path, envelope, leaseId });
      if (!answer || answer.leaseId !== leaseId || typeof answer.path !== 'string' || !answer.path) throw new Error('Invalid audio playback source identity');
      current();
      const response = await this.deps.read(assetUrl(answer.path));
      if (!response.ok) throw new Error(`Audio source read failed (${response.status})`);
      const blob = await response.blob();
      current();
      return { url: this.deps.createUrl(blob), leaseId, path: answer.path };
    } catch (error) {
      this.releaseLease(leaseId);
      throw error;
    } finally {
      this.free();
    }
  }
}
