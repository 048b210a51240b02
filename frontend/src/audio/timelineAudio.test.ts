import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { AudioMixerInput } from './audioSource';
import { MIX_QUIET_MS, MixRebuilder } from './mixRebuild';
import { MAX_PREPARATIONS, PlaybackSourcePool, type PlaybackDeps } from './playbackSources';
import { JUMP_SEC, RESYNC_MS, TimelineAudioPlayer, type MediaElement } from './timelineAudio';
import { WaveformLoader, waveformPoints } from './waveforms';
import { reportTimelineAudioError } from './install';
import { useErrorBannerStore } from '../stores/errorBannerStore';

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((a, b) => {
    resolve = a;
    reject = b;
  });
  return { promise, resolve, reject };
}

const flush = async () => {
  for (let i = 0; i < 10; i += 1) await Promise.resolve();
};

describe('the mix rebuild', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function rig() {
    const calls: { inputs: unknown; answer: ReturnType<typeof deferred<{ path: string }>> }[] = [];
    let inputs = 0;
    const prepared: string[] = [];
    const r = new MixRebuilder({
      inputs: () => [{ n: ++inputs }],
      prepare: (i) => {
        const answer = deferred<{ path: string }>();
        calls.push({ inputs: i, answer });
        return answer.promise;
      },
      prepared: (p) => prepared.push(p),
      failed: () => {},
    });
    return { r, calls, prepared };
  }

  it('waits for 250 ms without edits, and prepares structural edits at once', () => {
    const { r, calls } = rig();
    r.request(false);
    vi.advanceTimersByTime(MIX_QUIET_MS - 1);
    r.request(false);
    vi.advanceTimersByTime(MIX_QUIET_MS - 1);
    expect(calls).toHaveLength(0);
    vi.advanceTimersByTime(1);
    expect(calls).toHaveLength(1);
    r.request(true);
    expect(calls).toHaveLength(1); // one request at a time
  });

  it('runs one request at a time and drops the answer of a superseded one', async () => {
    const { r, calls, prepared } = rig();
    r.request(true);
    r.request(true);
    r.request(true);
    expect(calls).toHaveLength(1);
    calls[0].answer.resolve({ path: '/old.wav' });
    await flush();
    expect(prepared).toEqual([]);
    expect(calls).toHaveLength(2);
    calls[1].answer.resolve({ path: '/new.wav' });
    await flush();
    expect(prepared).toEqual(['/new.wav']);
    expect(r.busy).toBe(false);
  });
});

describe('playback sources', () => {
  // An authored clip: 4 s of the source, no fades.
  const ENV = { clipStartSec: 0, clipEndSec: 4, fadeStartSec: 0, fadeEndSec: 4, fadeInSec: 0, fadeOutSec: 0 };

  function rig(overrides: Partial<PlaybackDeps> = {}) {
    const log: string[] = [];
    const prepares: ReturnType<typeof deferred<unknown>>[] = [];
    let lease = 0;
    const deps: PlaybackDeps = {
      invoke: (async (command: string, args?: Record<string, unknown>) => {
        log.push(command);
        if (command === 'reserve_timeline_audio_playback_source_lease') return `lease-${++lease}`;
        if (command === 'prepare_timeline_audio_playback_source') {
          const d = deferred<unknown>();
          prepares.push(d);
          const answer = (await d.promise) as Record<string, unknown> | undefined;
          return answer ?? { path: `/prepared/${String(args?.path)}`, leaseId: args?.leaseId };
        }
        if (command === 'release_timeline_audio_playback_source') return true;
        return null;
      }) as PlaybackDeps['invoke'],
      read: async () => ({ ok: true, status: 200, blob: async () => new Blob(['x']) }),
      createUrl: () => `blob:${log.length}`,
      revokeUrl: (url) => log.push(`revoke ${url}`),
      warn: (m) => log.push(`warn ${m}`),
      ...overrides,
    };
    return { pool: new PlaybackSourcePool(deps), log, prepares };
  }

  it('shares identical requests and runs at most 8 preparations at once', async () => {
    const { pool, prepares } = rig();
    const env = { clipStartSec: 0, clipEndSec: 4, fadeStartSec: 0, fadeEndSec: 4, fadeInSec: 0, fadeOutSec: 0 };
    const same = [pool.acquire('/a.wav', env), pool.acquire('/a.wav', { ...env })];
    for (let i = 0; i < 10; i += 1) void pool.acquire(`/f${i}.wav`, env);
    await flush();
    expect(pool.running).toBe(MAX_PREPARATIONS);
    expect(prepares).toHaveLength(MAX_PREPARATIONS);
    prepares[0].resolve(undefined);
    const [a, b] = await Promise.all(same);
    expect(a).toBe(b);
    await flush();
    expect(prepares).toHaveLength(MAX_PREPARATIONS + 1);
  });

  it('stops a preparation that every user let go of while it waited for a slot or ran', async () => {
    const reads: string[] = [];
    const { pool, prepares, log } = rig({ read: async (url) => (reads.push(url), { ok: true, status: 200, blob: async () => new Blob(['x']) }) });
    for (let i = 0; i < MAX_PREPARATIONS; i += 1) void pool.acquire(`/f${i}.wav`, ENV);
    const waiting = pool.acquire('/waits.wav', ENV);
    const running = pool.acquire('/f0.wav', ENV);
    await flush();
    // A clip dragged on: the request still waiting and a running one are let go of.
    pool.release('/waits.wav', ENV);
    pool.release('/f0.wav', ENV);
    pool.release('/f0.wav', ENV);
    prepares[0].resolve(undefined);
    await flush();
    // Neither is prepared or read; the running one gives its lease back, and its slot serves the next request.
    expect(prepares).toHaveLength(MAX_PREPARATIONS);
    expect(reads).toEqual([]);
    await expect(waiting).rejects.toThrow('Audio source changed');
    await expect(running).rejects.toThrow('Audio source changed');
    expect(log.filter((l) => l === 'release_timeline_audio_playback_source')).toHaveLength(1);
    void pool.acquire('/next.wav', ENV);
    await flush();
    expect(prepares).toHaveLength(MAX_PREPARATIONS + 1);
  });

  it.each<[string, Partial<PlaybackDeps>, unknown, string]>([
    ['an empty lease', { invoke: (async () => '') as PlaybackDeps['invoke'] }, undefined, 'Invalid audio playback lease'],
    ['another lease in the answer', {}, { path: '/p.wav', leaseId: 'someone-else' }, 'Invalid audio playback source identity'],
    ['a failed read', { read: async () => ({ ok: false, status: 403, blob: async () => new Blob() }) }, undefined, 'Audio source read failed (403)'],
  ])('refuses %s', async (_, overrides, answer, message) => {
    const { pool, prepares, log } = rig(overrides);
    const got = pool.acquire('/a.wav', ENV);
    await flush();
    prepares[0]?.resolve(answer);
    await expect(got).rejects.toThrow(message);
    await flush();
    if (prepares.length) expect(log).toContain('release_timeline_audio_playback_source');
  });

  it('cancels pending preparations on a source change and revokes the ready ones', async () => {
    const { pool, prepares, log } = rig();
    const ready = pool.acquire('/a.wav', ENV);
    await flush();
    prepares[0].resolve(undefined);
    const source = await ready;
    const pending = pool.acquire('/b.wav', ENV);
    await flush();
    pool.reset();
    prepares[1].resolve(undefined);
    await expect(pending).rejects.toThrow('Audio source changed');
    await flush();
    expect(log).toContain(`revoke ${source.url}`);
    expect(log.filter((l) => l === 'release_timeline_audio_playback_source')).toHaveLength(2);
  });

  describe('a release never retires a source another user still plays', () => {
    it('after a source change, from the user of the source it replaced', async () => {
      const { pool, prepares, log } = rig();
      const first = pool.acquire('/a.wav', ENV);
      await flush();
      prepares[0].resolve(undefined);
      const old = await first;
      pool.reset();
      const next = pool.acquire('/a.wav', ENV);
      await flush();
      prepares[1].resolve(undefined);
      const now = await next;
      pool.release('/a.wav', ENV, old);
      await flush();
      expect(log).not.toContain(`revoke ${now.url}`);
      expect(log.filter((l) => l === 'release_timeline_audio_playback_source')).toHaveLength(1);
    });

    it('from a timeline input whose preparation failed', async () => {
      let reads = 0;
      const { pool, prepares, log } = rig({ read: async () => ({ ok: ++reads > 1, status: 500, blob: async () => new Blob(['x']) }) });
      const player = new TimelineAudioPlayer({ pool, createElement: () => ({ src: '', currentTime: 0, volume: 1, muted: false, paused: true, play() {}, pause() {} }), onError: () => {} });
      // Two clips of one file with the same span share a preparation; the first one failed.
      const a: AudioMixerInput = { id: 'a', kind: 'file', path: '/a.wav', durationSecs: 4, offsetSec: 0, gain: 1, muted: false };
      player.setInputs([a]);
      await flush();
      prepares[0].resolve(undefined);
      await flush();
      player.setInputs([a, { ...a, id: 'b' }]);
      await flush();
      prepares[1].resolve(undefined);
      await flush();
      const playing = player.elements()[0].src;
      player.setInputs([{ ...a, id: 'b' }]);
      await flush();
      expect(log).not.toContain(`revoke ${playing}`);
    });
  });

  it.each<[string, Partial<AudioMixerInput>]>([
    ['its offset lies beyond the end of the file', { offsetSec: 5 }],
    ['its trim leaves no samples', { clipStartSec: 2, clipEndSec: 2 }],
  ])('loads an input whose clip window is empty, as the decoded file without a lease: %s', async (_, timing) => {
    const calls: [string, Record<string, unknown> | undefined][] = [];
    const errors: unknown[] = [];
    // The native side's rule: a raw preparation takes neither an envelope nor a lease.
    const pool = new PlaybackSourcePool({
      invoke: (async (command: string, args?: Record<string, unknown>) => {
        calls.push([command, args]);
        if (command === 'reserve_timeline_audio_playback_source_lease') return 'lease-1';
        if (command === 'release_timeline_audio_playback_source') return true;
        if (args?.envelope === null && args?.leaseId !== null) throw new Error('Raw audio preparation must not reserve an authored lease');
        return { path: '/cache/a.wav', leaseId: null };
      }) as PlaybackDeps['invoke'],
      read: async () => ({ ok: true, status: 200, blob: async () => new Blob(['x']) }),
      createUrl: () => 'blob:raw',
      revokeUrl: () => {},
      warn: (m) => errors.push(m),
    });
    const player = new TimelineAudioPlayer({ pool, createElement: () => ({ src: '', currentTime: 0, volume: 1, muted: false, paused: true, play() {}, pause() {} }), onError: (title, e) => errors.push([title, e]) });
    const input: AudioMixerInput = { id: 'a', kind: 'file', path: '/a.wav', durationSecs: 4, offsetSec: 0, gain: 1, muted: false, ...timing };
    player.setInputs([input]);
    await flush();
    expect(errors).toEqual([]);
    expect(calls).toEqual([['prepare_timeline_audio_playback_source', { path: '/a.wav', envelope: null, leaseId: null }]]);
    expect(player.elements().map((e) => e.src)).toEqual(['blob:raw']);
    player.clear();
    await flush();
    expect(calls).toHaveLength(1); // no lease to give back
  });

  it('warns when a lease is not retired', async () => {
    const log: string[] = [];
    const failing = new PlaybackSourcePool({
      invoke: (async (c: string, args?: Record<string, unknown>) =>
        c === 'reserve_timeline_audio_playback_source_lease' ? 'l1' : c === 'prepare_timeline_audio_playback_source' ? { path: '/p', leaseId: args?.leaseId } : false) as PlaybackDeps['invoke'],
      read: async () => ({ ok: true, status: 200, blob: async () => new Blob() }),
      createUrl: () => 'blob:1',
      revokeUrl: () => {},
      warn: (m) => log.push(`warn ${m}`),
    });
    await failing.acquire('/a.wav', ENV);
    failing.release('/a.wav', ENV);
    await flush();
    expect(log).toContain('warn Audio playback lease was not retired');
  });
});

describe('the timeline audio player', () => {
  class Element implements MediaElement {
    src = '';
    currentTime = 0;
    volume = 1;
    muted = false;
    paused = true;
    sets: number[] = [];
    play() {
      this.paused = false;
    }
    pause() {
      this.paused = true;
    }
  }

  async function rig(input: Partial<AudioMixerInput> = {}) {
    const elements: Element[] = [];
    const player = new TimelineAudioPlayer({
      pool: { acquire: async (path) => ({ url: `blob:${path}`, leaseId: 'l', path }), release: () => {} },
      createElement: () => {
        const el = new Element();
        elements.push(el);
        return el;
      },
      onError: () => {},
    });
    player.setInputs([{ id: 'a', kind: 'file', path: '/a.wav', durationSecs: 20, offsetSec: 2, gain: 0.5, muted: false, ...input }], 0.5);
    await flush();
    return { player, el: elements[0], elements };
  }

  it('keeps one banner entry for a track that refuses to play at every step of the playhead', async () => {
    useErrorBannerStore.setState({ entries: [] });
    class Refusing extends Element {
      play() {
        const error = new Error('The element has no supported sources.');
        error.name = 'NotSupportedError';
        return Promise.reject(error) as unknown as void;
      }
    }
    const player = new TimelineAudioPlayer({
      pool: { acquire: async (path) => ({ url: `blob:${path}`, leaseId: 'l', path }), release: () => {} },
      createElement: () => new Refusing(),
      onError: reportTimelineAudioError,
    });
    player.setInputs([{ id: 'a', kind: 'file', path: '/a.wav', durationSecs: 20, offsetSec: 0, gain: 1, muted: false }], 1);
    await flush();
    for (let step = 0; step < 5; step += 1) {
      player.follow(1 + step / 60, true, 1000 + (step * 1000) / 60);
      await flush();
    }
    expect(useErrorBannerStore.getState().entries.map((e) => [e.title, e.detail])).toEqual([['Could not play audio track', 'The element has no supported sources.']]);
  });

  it('seeks to the source time, and re-synchronises every 750 ms or at a jump over 0.35 s', async () => {
    const { player, el } = await rig();
    expect(el.volume).toBe(0.25);
    player.follow(1, false, 0);
    expect(el.currentTime).toBe(3);
    player.follow(1, true, 100);
    expect(el.paused).toBe(false);
    el.currentTime = 3.2; // the element plays on its own between re-synchronisations
    player.follow(1 + 0.5, true, 600);
    expect(el.currentTime).toBe(3.2);
    player.follow(1 + 0.75, true, 100 + RESYNC_MS);
    expect(el.currentTime).toBe(3.75);
    player.follow(1 + 0.75 + 0.01 + JUMP_SEC + 0.1, true, 100 + RESYNC_MS + 10);
    expect(el.currentTime).toBeCloseTo(4.21, 6);
    player.follow(5, false, 2000);
    expect(el.paused).toBe(true);
  });

  it('follows the timing of the whole mix', async () => {
    const { player, el } = await rig();
    player.setInputs([{ id: 'a', kind: 'file', path: '/a.wav', durationSecs: 20, offsetSec: 2, gain: 0.5, muted: false }], 0.5, { offsetSec: 1, clipEndSec: 3, durationSecs: 20 });
    player.follow(1, true, 0);
    expect([el.paused, el.currentTime]).toEqual([false, 4]);
    player.follow(3.5, true, 10);
    expect(el.paused).toBe(true);
  });

  it('stays silent outside the clip and primes the output once', async () => {
    const { player, el, elements } = await rig({ clipStartSec: 4 });
    player.follow(1, true, 0);
    expect(el.paused).toBe(true);
    player.follow(4.5, true, 10);
    expect(el.paused).toBe(false);
    expect(elements.filter((e) => e.src.startsWith('data:audio/wav'))).toHaveLength(1);
  });
});

describe('waveforms', () => {
  it('draws at most 96 points of a visible span', () => {
    const peaks = Array.from({ length: 1000 }, (_, i) => (i % 2 ? 0.5 : -0.5));
    const wave = { durationSecs: 10, rateHz: 50, peaks };
    expect(waveformPoints(wave, 0, 10)).toHaveLength(96);
    expect(waveformPoints(wave, 2, 3)).toHaveLength(50);
    expect(waveformPoints(wave, 2, 3)[0]).toEqual([-0.5, 0.5]);
  });

  it('aborts pending loads when the source changes', async () => {
    const loads: ReturnType<typeof deferred<{ durationSecs: number; rateHz: number; peaks: number[] }>>[] = [];
    const loader = new WaveformLoader(() => {
      const d = deferred<{ durationSecs: number; rateHz: number; peaks: number[] }>();
      loads.push(d);
      return d.promise;
    });
    const first = loader.get('/a.wav');
    expect(loader.get('/a.wav')).toBe(first);
    loader.abortPending();
    await expect(first).rejects.toThrow('Audio source changed');
    loads[0].resolve({ durationSecs: 1, rateHz: 1, peaks: [0, 0] });
    await flush();
    expect(loader.peek('/a.wav')).toBeNull();
  });
});
