import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { AudioMixerInput } from '../audioSource';
import { DEFAULT_BEAT_SETTINGS } from '../audioSource';
import type { LiveAudioFrame } from '../drivers/liveSignal';
import { LiveAudioSession, type LiveEnv } from './liveSession';
import { takeAnalysis } from './takeAnalysis';
import { bandEdges } from '../drivers/driverPresets';
import { rawSignal } from '../drivers/signals';

// The native side as a script: commands take effect when they answer; names in `hold` wait
// until the test answers them, in an order the test picks.
function scriptedNative() {
  const running = new Set<string>();
  const calls: { name: string; args: Record<string, unknown> }[] = [];
  const hold = new Set<string>();
  const held: { name: string; args: Record<string, unknown>; answer: () => void }[] = [];
  const notices: string[] = [];
  const logs: string[] = [];
  let emit: (payload: unknown) => void = () => {};
  let tokens = 0;
  const transport: { timeSecs: number; playing: boolean; seeks?: number } = { timeSecs: 0, playing: false };
  const baked: number[] = [];
  const finishedBeforeBake: boolean[] = [];
  const takes: unknown[] = [];
  const apply = (name: string, args: Record<string, unknown>): unknown => {
    if (name === 'start_live_audio') running.add(String(args.sessionToken));
    if (name === 'stop_live_audio') {
      if (args.sessionToken === null) running.clear();
      else running.delete(String(args.sessionToken));
    }
    if (name === 'prepare_timeline_audio_playback_source') return { path: `/prepared/${String(args.path).split('/').pop()}` };
    if (name === 'get_live_audio_frame') return null;
    if (name === 'finish_live_audio_take_recording') return { path: '/takes/take.wav', filename: '', durationSecs: 1, sampleRate: 44100, startTimelineSec: 2 };
    return true;
  };
  const env: LiveEnv = {
    invoke: <T,>(name: string, args: Record<string, unknown> = {}) => {
      calls.push({ name, args });
      if (!hold.has(name)) return Promise.resolve(apply(name, args) as T);
      return new Promise<T>((resolve) => held.push({ name, args, answer: () => resolve(apply(name, args) as T) }));
    },
    listen: async (_event, handler) => {
      emit = handler;
      return () => {};
    },
    uuid: () => `token-${++tokens}`,
    now: () => Date.now(),
    error: (title, detail) => notices.push(`${title}: ${detail}`),
    warning: (title) => notices.push(title),
    info: (title) => notices.push(title),
    log: (m) => logs.push(m),
    status: () => {},
    transport: () => ({ ...transport }),
    bakeTake: (a) => (baked.push(a.rms.length), finishedBeforeBake.push(calls.some((c) => c.name === 'finish_live_audio_take_recording')), 1),
    useTakeAudio: (t) => void takes.push(t),
  };
  const answer = async (name: string) => {
    const i = held.findIndex((h) => h.name === name);
    expect(i, `${name} is waiting`).toBeGreaterThanOrEqual(0);
    held.splice(i, 1)[0].answer();
    await vi.advanceTimersByTimeAsync(0);
  };
  return { env, running, calls, hold, held, notices, logs, transport, baked, finishedBeforeBake, takes, answer, emit: (p: unknown) => emit(p), named: (n: string) => calls.filter((c) => c.name === n) };
}

const mic: AudioMixerInput = { id: 'mic', kind: 'live', deviceId: 'alsa_input.pipe', deviceName: 'Pipe', offsetSec: 0, gain: 1, muted: false };
const options = { controls: { settings: DEFAULT_BEAT_SETTINGS, category: 'auto' }, tempoGrid: false };
const frame = (tMs: number, extra: Partial<LiveAudioFrame> = {}): LiveAudioFrame => ({ tMs, rms: 0.5, bands: [0, 0, 0, 0, 0, 0, 0, 0], recentOnsets: [], recentBeats: [], analysisTimeSecs: tMs / 1000, ...extra });

describe('the live audio session', () => {
  let n: ReturnType<typeof scriptedNative>;
  let s: LiveAudioSession;
  beforeEach(() => {
    vi.useFakeTimers();
    n = scriptedNative();
    s = new LiveAudioSession(n.env);
  });
  afterEach(() => {
    s.dispose();
    vi.useRealTimers();
  });

  it('shares a running arm with a caller that selects the same device again', async () => {
    n.hold.add('start_live_audio');
    const first = s.arm([mic], options);
    await vi.advanceTimersByTimeAsync(0);
    const again = s.arm([{ ...mic }], options);
    const waiting = s.sessionFor([mic]);
    await n.answer('start_live_audio');
    expect(await first).toBe('token-1');
    expect(await again).toBe('token-1');
    expect(await waiting).toBe('token-1');
    expect(n.named('start_live_audio')).toHaveLength(1);
    expect(n.named('start_live_audio')[0].args).toMatchObject({ inputs: [{ id: 'mic', deviceId: 'alsa_input.pipe', gain: 1, muted: false }], files: [], sessionToken: 'token-1', tempoGridEnabled: false });
    // Levels and the file transport follow the start, with their revisions.
    expect(n.named('set_live_audio_input_levels')[0].args).toEqual({ sessionToken: 'token-1', revision: 1, levels: [{ id: 'mic', gain: 1, muted: false }] });
    expect(n.named('set_live_audio_file_transport')[0].args).toEqual({ sessionToken: 'token-1', revision: 1, timeSecs: 0, playing: false });
    expect(s.status).toBe('monitoring');
  });

  it('sends the newest levels of a mix whose level changed while it armed', async () => {
    n.hold.add('start_live_audio');
    const first = s.arm([mic], options);
    await vi.advanceTimersByTimeAsync(0);
    void s.arm([{ ...mic, gain: 0.5, muted: true }], options);
    await n.answer('start_live_audio');
    expect(await first).toBe('token-1');
    expect(n.named('set_live_audio_input_levels').map((c) => c.args.levels)).toEqual([[{ id: 'mic', gain: 0.5, muted: true }]]);
  });

  it('sends level and mute changes of the file inputs a live mix plays, as of its devices', async () => {
    const song: AudioMixerInput = { id: 'song', kind: 'file', path: '/music/song.wav', durationSecs: 4, offsetSec: 0, gain: 1, muted: false };
    expect(await s.arm([mic, song], options)).toBe('token-1');
    expect(n.named('start_live_audio')[0].args.files).toEqual([expect.objectContaining({ id: 'song', path: '/prepared/song.wav' })]);
    s.setInputs([mic, { ...song, gain: 0.25, muted: true }]);
    expect(n.named('set_live_audio_input_levels').map((c) => [c.args.revision, c.args.levels])).toEqual([
      [1, [{ id: 'mic', gain: 1, muted: false }, { id: 'song', gain: 1, muted: false }]],
      [2, [{ id: 'mic', gain: 1, muted: false }, { id: 'song', gain: 0.25, muted: true }]],
    ]);
  });

  it('gives the session the clip and fades of a placed file in timeline times beside its offset', async () => {
    // The session reads the raw prepared source at timeline time + offset, and clips and fades
    // at timeline times: a clip moved to 1 s (offset -1) plays 1 s to 3 s, fading out to 3 s;
    // one that starts 0.5 s into its source (offset 0.5) plays from 0 s to 1.5 s.
    const cases: [AudioMixerInput, Record<string, number>][] = [
      [
        { id: 'moved', kind: 'file', path: '/music/moved.wav', durationSecs: 2, offsetSec: -1, clipStartSec: 1, fadeOutSec: 0.5, gain: 1, muted: false },
        { offsetSec: -1, clipStartSec: 1, clipEndSec: 3, fadeStartSec: 1, fadeEndSec: 3, fadeInSec: 0, fadeOutSec: 0.5 },
      ],
      [
        { id: 'slipped', kind: 'file', path: '/music/slipped.wav', durationSecs: 2, offsetSec: 0.5, clipStartSec: 0, clipEndSec: 1.5, fadeInSec: 0.25, gain: 1, muted: false },
        { offsetSec: 0.5, clipStartSec: 0, clipEndSec: 1.5, fadeStartSec: 0, fadeEndSec: 1.5, fadeInSec: 0.25, fadeOutSec: 0 },
      ],
    ];
    expect(await s.arm([mic, ...cases.map(([input]) => input)], options)).toBe('token-1');
    const files = n.named('start_live_audio')[0].args.files as Record<string, unknown>[];
    expect(files).toHaveLength(cases.length);
    cases.forEach(([input, timing], i) => expect(files[i]).toMatchObject({ id: input.id, path: `/prepared/${input.id}.wav`, ...timing }));
  });

  it('refuses callers without a live source or after a failed start', async () => {
    await expect(s.sessionFor([])).rejects.toThrow('Live audio capture has no live source');
    expect(await s.arm([{ ...mic, deviceId: undefined }], options)).toBeNull();
    expect(n.notices).toEqual(['No audio input device selected']);
    n.env.invoke = async () => {
      throw 'device busy';
    };
    expect(await s.arm([mic], options)).toBeNull();
    expect(s.status).toBe('error');
    expect(n.notices).toContain('Could not start audio input: device busy');
    await expect(s.sessionFor([mic])).rejects.toThrow('Live audio capture startup failed or was superseded');
  });

  it('drops frames not newer than the last accepted one', async () => {
    await s.arm([mic], options);
    const seen: number[] = [];
    s.subscribe((f) => seen.push(f.tMs));
    // The native side wraps each frame; a bare frame counts the same.
    for (const t of [100, 90, 100, 150]) n.emit({ frame: frame(t) });
    n.emit(frame(120));
    expect(seen).toEqual([100, 150]);
    expect(s.latest?.tMs).toBe(150);
  });

  it('shows an input error once per session', async () => {
    await s.arm([mic], options);
    n.emit({ error: 'device unplugged' });
    n.emit({ error: 'device unplugged' });
    expect(n.notices.filter((m) => m.startsWith('Audio input error'))).toEqual(['Audio input error: device unplugged']);
    expect(s.status).toBe('error');
  });

  it('after the input goes away the last frame stops driving and the loss is not also called a stall', async () => {
    await s.arm([mic], options);
    n.emit({ frame: frame(10, { rms: 0.8 }) });
    expect(s.latest?.rms).toBe(0.8);
    // The watchdog's own fetch finds the capture ended, with its last frame.
    n.env.invoke = async <T,>(name: string) => (name === 'get_live_audio_frame' ? { frame: frame(10, { rms: 0.8 }), error: 'audio input stream error: Entity killed' } : true) as T;
    await vi.advanceTimersByTimeAsync(5000);
    expect(s.status).toBe('error');
    expect(s.latest).toBeNull();
    expect(n.notices).toEqual(['Audio input error: audio input stream error: Entity killed']);
  });

  it('warns once when frames stop for 2 s and clears the stall when a frame comes', async () => {
    await s.arm([mic], options);
    n.emit(frame(10));
    await vi.advanceTimersByTimeAsync(1000);
    expect(n.notices).toEqual([]);
    await vi.advanceTimersByTimeAsync(1000);
    expect(n.named('get_live_audio_frame')).toHaveLength(1);
    expect(n.notices).toEqual(['Audio input stalled']);
    await vi.advanceTimersByTimeAsync(3000);
    expect(n.notices).toEqual(['Audio input stalled']);
    expect(s.stalled).toBe(true);
    n.emit(frame(20));
    expect(s.stalled).toBe(false);
    await vi.advanceTimersByTimeAsync(1000);
    expect(n.notices).toEqual(['Audio input stalled']);
  });

  it('discards a take of one frame and cancels its recording', async () => {
    await s.arm([mic], options);
    expect(s.armTake()).toBe(true);
    n.transport.playing = true;
    n.transport.timeSecs = 2;
    n.emit(frame(10));
    expect(n.named('start_live_audio_take_recording')[0].args).toEqual({ startTimelineSec: 2 });
    await s.finishTake();
    expect(n.logs).toContain('take capture too short — discarded');
    expect(n.named('cancel_live_audio_take_recording')).toHaveLength(1);
    expect(n.named('finish_live_audio_take_recording')).toHaveLength(0);
    expect(n.baked).toEqual([]);
  });

  // The host runs commands as they arrive: an end of the recording must not overtake its start.
  it.each([
    { how: 'finished', frames: 3, end: (s: LiveAudioSession) => s.finishTake(), sent: 'finish_live_audio_take_recording' },
    { how: 'discarded as too short', frames: 1, end: (s: LiveAudioSession) => s.finishTake(), sent: 'cancel_live_audio_take_recording' },
    { how: 'abandoned by an input error', frames: 3, end: async () => n.emit({ error: 'device unplugged' }), sent: 'cancel_live_audio_take_recording' },
    { how: 'abandoned by a disarm', frames: 3, end: async (s: LiveAudioSession) => s.disarm(), sent: 'cancel_live_audio_take_recording' },
  ])('ends a take $how only after its recording start has answered', async ({ frames, end, sent }) => {
    await s.arm([mic], options);
    s.armTake();
    n.hold.add('start_live_audio_take_recording');
    n.transport.playing = true;
    for (let i = 0; i < frames; i += 1) {
      n.transport.timeSecs = 2 + i / 2;
      n.emit(frame(10 * (i + 1)));
    }
    const ending = end(s);
    await vi.advanceTimersByTimeAsync(0);
    expect(n.named(sent)).toHaveLength(0);
    await n.answer('start_live_audio_take_recording');
    await ending;
    await vi.advanceTimersByTimeAsync(0);
    expect(n.calls.map((c) => c.name).filter((name) => name.includes('take_recording'))).toEqual(['start_live_audio_take_recording', sent]);
  });

  it('begins a take once the playhead leaves the time playback started from', async () => {
    await s.arm([mic], options);
    s.armTake();
    // Play is pressed at 1 s; while playback starts up the playhead waits there and the input
    // is heard all the same.
    n.transport.playing = true;
    n.transport.timeSecs = 1;
    s.setFileTransport(1, true);
    n.emit(frame(10));
    n.emit(frame(20));
    expect(s.takeFrames).toBe(0);
    expect(n.named('start_live_audio_take_recording')).toEqual([]);
    for (const [t, ms] of [[1.25, 30], [1.5, 40], [1.75, 50]]) {
      n.transport.timeSecs = t;
      n.emit(frame(ms));
    }
    expect(n.named('start_live_audio_take_recording').map((c) => c.args)).toEqual([{ startTimelineSec: 1.25 }]);
    expect(s.takeFrames).toBe(3);
    await s.finishTake();
    expect(n.baked).toEqual([3]);
  });

  it('a seek forward while a take records ends the take where the playhead was', async () => {
    await s.arm([mic], options);
    s.armTake();
    Object.assign(n.transport, { playing: true, timeSecs: 1, seeks: 4 });
    s.setFileTransport(1, true);
    for (const [t, ms] of [[1.25, 10], [1.5, 20]]) {
      n.transport.timeSecs = t;
      n.emit(frame(ms));
    }
    // The playback restarting at the new time holds the playhead there for a while; the input
    // heard meanwhile belongs to no time the take's WAV could place it at.
    Object.assign(n.transport, { timeSecs: 3, seeks: 5 });
    n.emit(frame(30));
    n.emit(frame(40));
    // The finish goes once the recording's start has answered.
    await vi.advanceTimersByTimeAsync(0);
    expect(n.named('finish_live_audio_take_recording')).toHaveLength(1);
    expect(n.baked).toEqual([2]);
    expect(s.takeArmed).toBe(false);
  });

  it('ends the recording before it bakes a take, and puts its WAV in place with the default name', async () => {
    await s.arm([mic], options);
    s.armTake();
    n.transport.playing = true;
    for (const [t, ms] of [[2, 10], [2.5, 20], [3, 30]]) {
      n.transport.timeSecs = t;
      n.emit(frame(ms));
    }
    await s.finishTake();
    expect(n.baked).toEqual([3]);
    // The recording stops where playback stopped, not after the bake.
    expect(n.finishedBeforeBake).toEqual([true]);
    expect(n.takes).toEqual([expect.objectContaining({ path: '/takes/take.wav', filename: 'Recorded take.wav', startTimelineSec: 2, durationSecs: 1 })]);
    expect(n.notices).toContain('Take baked to 1 driver region');
  });

  it('tells a take whose WAV could not be written apart from a recorded one', async () => {
    const written = () => Promise.resolve({ path: '/takes/take.wav', filename: 'Take.wav', durationSecs: 1, startTimelineSec: 2 });
    const unwritable = () => Promise.reject(new Error("could not create live take WAV '/takes/take.wav': No space left on device"));
    const nothing = () => Promise.resolve(null);
    // Without driver regions the WAV is all a take leaves behind; with them the bake is kept.
    const cases: [string, number, () => Promise<unknown>, string[]][] = [
      ['written, no drivers', 0, written, ['Take recorded']],
      ['unwritable, no drivers', 0, unwritable, ["Take recording failed: could not create live take WAV '/takes/take.wav': No space left on device"]],
      ['unwritable, one driver', 1, unwritable, ['Take baked to 1 driver region']],
      // The host answers null when the recording holds no samples (or never started).
      ['nothing recorded, no drivers', 0, nothing, ['Take recording failed: The live input recorded no audio for this take.']],
      ['nothing recorded, one driver', 1, nothing, ['Take baked to 1 driver region']],
    ];
    for (const [label, regions, finish, notices] of cases) {
      n.notices.length = 0;
      const session = new LiveAudioSession({
        ...n.env,
        bakeTake: () => regions,
        invoke: <T,>(name: string, args?: Record<string, unknown>) => (name === 'finish_live_audio_take_recording' ? (finish() as Promise<T>) : n.env.invoke<T>(name, args)),
      });
      await session.arm([mic], options);
      session.armTake();
      n.transport.playing = true;
      for (const [t, ms] of [[2, 10], [2.5, 20], [3, 30]]) {
        n.transport.timeSecs = t;
        n.emit(frame(ms));
      }
      await session.finishTake();
      expect(n.notices, label).toEqual(notices);
      session.dispose();
    }
  });

  it.each<[string, (session: LiveAudioSession) => unknown]>([
    ['the session stopped (another project opened)', (session) => session.disarm()],
    ['the live input changed', (session) => session.arm([{ ...mic, id: 'other', deviceId: 'alsa_input.other', deviceName: 'Other' }], options)],
  ])('keeps the project audio when a take finishes after %s', async (_name, change) => {
    await s.arm([mic], options);
    s.armTake();
    n.transport.playing = true;
    for (const [t, ms] of [[2, 10], [2.5, 20], [3, 30]]) {
      n.transport.timeSecs = t;
      n.emit(frame(ms));
    }
    n.hold.add('finish_live_audio_take_recording');
    const finishing = s.finishTake();
    await vi.advanceTimersByTimeAsync(0);
    // The bake lands on the project the take was recorded for, before anything changed.
    expect(n.baked).toEqual([3]);
    await change(s);
    await n.answer('finish_live_audio_take_recording');
    await finishing;
    expect(n.takes).toEqual([]);
    expect(n.notices).not.toContain('Take baked to 1 driver region');
    // Nothing refers to the written WAV: it is removed, not left in the takes folder.
    expect(n.named('cancel_live_audio_take_recording').map((c) => c.args)).toEqual([{ path: '/takes/take.wav' }]);
  });

  it.each<[string, boolean | undefined, unknown[]]>([
    ['is put in place as the project audio', true, []],
    ['lands after another project opened', false, [{ path: '/takes/take.wav' }]],
  ])('a take WAV that %s is removed only when nothing uses it', async (_name, used, removed) => {
    const session = new LiveAudioSession({ ...n.env, useTakeAudio: () => used });
    await session.arm([mic], options);
    session.armTake();
    n.transport.playing = true;
    for (const [t, ms] of [[2, 10], [2.5, 20], [3, 30]]) {
      n.transport.timeSecs = t;
      n.emit(frame(ms));
    }
    await session.finishTake();
    expect(n.named('cancel_live_audio_take_recording').map((c) => c.args)).toEqual(removed);
    expect(n.notices.includes('Take baked to 1 driver region')).toBe(used === true);
    session.dispose();
  });

  it('keeps the new session running when a disarm and a re-arm answer out of order', async () => {
    await s.arm([mic], options);
    n.hold.add('stop_live_audio');
    n.hold.add('start_live_audio');
    s.disarm();
    expect(n.named('stop_live_audio').map((c) => c.args)).toEqual([{ sessionToken: 'token-1' }]);
    const rearm = s.arm([{ ...mic, id: 'mic-2' }], options);
    await vi.advanceTimersByTimeAsync(0);
    // The new start waits for the pending stop to answer.
    expect(n.named('start_live_audio')).toHaveLength(1);
    await n.answer('stop_live_audio');
    expect(n.named('start_live_audio')).toHaveLength(2);
    await n.answer('start_live_audio');
    expect(await rearm).toBe('token-2');
    expect([...n.running]).toEqual(['token-2']);
  });

  it('starts a re-arm only after a superseded start and its stop have answered', async () => {
    n.hold.add('start_live_audio');
    n.hold.add('stop_live_audio');
    const first = s.arm([mic], options);
    await vi.advanceTimersByTimeAsync(0);
    s.disarm();
    const second = s.arm([{ ...mic, id: 'mic-2' }], options);
    await vi.advanceTimersByTimeAsync(0);
    expect(n.named('start_live_audio')).toHaveLength(1);
    await n.answer('start_live_audio');
    expect(await first).toBeNull();
    expect(n.named('start_live_audio')).toHaveLength(1);
    await n.answer('stop_live_audio');
    await n.answer('start_live_audio');
    expect(await second).toBe('token-2');
    expect([...n.running]).toEqual(['token-2']);
  });

  it('stops a session whose arm was superseded while it started, by its own token', async () => {
    n.hold.add('start_live_audio');
    const arm = s.arm([mic], options);
    await vi.advanceTimersByTimeAsync(0);
    s.disarm();
    await n.answer('start_live_audio');
    expect(await arm).toBeNull();
    expect(n.logs).toContain('arm superseded after start — session stopped');
    expect(n.named('stop_live_audio').map((c) => c.args)).toEqual([{ sessionToken: 'token-1' }]);
    expect(n.running.size).toBe(0);
  });

  it('answers a false beat-controls reply for the current revision with its notice and sends the grid demand only on change', async () => {
    await s.arm([mic], options);
    n.env.invoke = async (name, args = {}) => {
      n.calls.push({ name, args });
      return (name !== 'set_live_audio_beat_controls') as never;
    };
    await s.setBeatControls({ settings: { ...DEFAULT_BEAT_SETTINGS, bpm: 90 }, category: 'auto' });
    expect(n.notices).toEqual(['The live beat controls could not be applied. Re-select the audio input.']);
    for (const enabled of [false, true, true, false]) await s.setTempoGrid(enabled);
    expect(n.named('set_live_audio_tempo_grid_enabled').map((c) => [c.args.revision, c.args.enabled])).toEqual([[1, true], [2, false]]);
  });
});

describe('the analysis of a take', () => {
  it('resamples at the median frame rate and merges onsets within one step', () => {
    const capture = [0, 0.1, 0.2, 0.3].map((t, i) => ({
      time: 5 + t,
      frame: frame(i * 100, { rms: i / 3, recentOnsets: i === 2 ? [{ ageSecs: 0.05, strength: 0.4 }] : i === 3 ? [{ ageSecs: 0.1, strength: 0.9 }] : [], recentBeats: i === 3 ? [{ index: 4, ageSecs: 0, strength: 1 }] : [] }),
    }));
    const a = takeAnalysis(capture)!;
    expect(a).toMatchObject({ sampleRate: 44100, windowSize: 2048, hopSize: 512 });
    expect(a.rateHz).toBeCloseTo(10);
    expect(a.rms.map((v) => +v.toFixed(3))).toEqual([0, 0.333, 0.667, 1]);
    expect(a.onsets).toEqual([{ time: expect.closeTo(0.2), strength: 0.9 }]);
    expect(a.beats).toEqual([{ time: expect.closeTo(0.3), strength: 1 }]);
    expect(takeAnalysis(capture.slice(0, 1))).toBeNull();
  });

  it('keeps one series per band, so band drivers bake from the band they name', () => {
    // Band 2 and detailed band 20 rise over the take; every other band stays silent.
    const capture = [0, 0.1, 0.2, 0.3].map((t, i) => ({
      time: t,
      frame: frame(i * 100, {
        bands: Array.from({ length: 8 }, (_, b) => (b === 2 ? i / 3 : 0)),
        detailedBands: Array.from({ length: 32 }, (_, b) => (b === 20 ? i / 3 : 0)),
        detailedBandEdgesHz: bandEdges(32),
      }),
    }));
    const a = takeAnalysis(capture)!;
    expect(a.bands).toHaveLength(8);
    expect(a.bands[2]!.map((v) => +v.toFixed(3))).toEqual([0, 0.333, 0.667, 1]);
    expect(a.detailedBands).toHaveLength(32);
    expect(a.detailedBands![20]!.map((v) => +v.toFixed(3))).toEqual([0, 0.333, 0.667, 1]);
    const ctx = { analysis: a, placement: { offsetSec: 0 }, manualGrid: null, hitDecay: 0.3 };
    const envelope = { attackSec: 0, decaySec: 0.15, gain: 1, floor: 0 };
    expect(rawSignal({ kind: 'audio', feature: 'band', band: 2, envelope }, ctx, 0.3)).toBeCloseTo(1);
    const [lo, hi] = [bandEdges(32)[20]!, bandEdges(32)[21]!];
    expect(rawSignal({ kind: 'audio', feature: 'bandRange', bandLowHz: lo, bandHighHz: hi, envelope }, ctx, 0.3)).toBeCloseTo(1);
  });
});
