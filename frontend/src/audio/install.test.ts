// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { AudioMixerInput, ClipEdit } from './audioSource';

vi.mock('../bridge', async () => (await import('../documents/testBridge')).testBridge);
const { handlers, calls } = await import('../documents/testBridge');
const { useAnimationStore } = await import('../timeline/animationStore');
const { documentParts } = await import('../documents/documentParts');
const runtime = await import('./audioRuntime');
const { installProjectAudio } = await import('./install');

const inputs = () => (useAnimationStore.getState().audioSource as { inputs: AudioMixerInput[] } | null)?.inputs ?? [];
const prepared = () => calls.filter((c) => c.name === 'prepare_timeline_audio_playback_source').map((c) => c.args.path);
const released = () => calls.filter((c) => c.name === 'release_timeline_audio_playback_source').map((c) => c.args.leaseId);
/** The sources the page's timeline audio elements play, by input. */
const playing = () => Object.fromEntries([...document.querySelectorAll<HTMLAudioElement>('#qv-timeline-audio audio')].map((el) => [el.dataset.audioInput, el.src]));

describe('the timeline audio of the page', () => {
  let urls = 0;
  beforeEach(() => {
    handlers.clear();
    handlers.set('probe_audio_source', (a) => ({ filename: String(a.path).split('/').pop(), durationSecs: 4 }));
    handlers.set('prepare_audio_mix', () => ({ path: '/cache/mix.wav' }));
    handlers.set('analyze_audio', () => ({ frameCount: 1, durationSecs: 4, rateHz: 10, rms: [0], bands: [], bandEdgesHz: [], onsets: [], beats: [] }));
    handlers.set('cancel_audio_analysis', () => null);
    let leases = 0;
    handlers.set('reserve_timeline_audio_playback_source_lease', () => `lease-${++leases}`);
    handlers.set('prepare_timeline_audio_playback_source', (a) => ({ path: `/cache/${String(a.leaseId)}.wav`, leaseId: a.leaseId }));
    handlers.set('release_timeline_audio_playback_source', () => true);
    vi.stubGlobal('fetch', async () => ({ ok: true, status: 200, blob: async () => new Blob(['x']) }));
    vi.spyOn(URL, 'createObjectURL').mockImplementation(() => `blob:${++urls}`);
    vi.spyOn(URL, 'revokeObjectURL').mockImplementation(() => {});
    useAnimationStore.getState().createProject('Test', 4, 30);
    installProjectAudio();
  });
  afterEach(() => {
    documentParts().clearAudio();
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
  });

  it.each<[string, ClipEdit, boolean]>([
    // A move keeps the span of the source that plays: nothing is prepared again.
    ['move', { kind: 'move', startSec: 0.5 }, false],
    ['trimStart', { kind: 'trimStart', timeSec: 1 }, true],
    ['trimEnd', { kind: 'trimEnd', timeSec: 3 }, true],
    ['fadeIn', { kind: 'fadeIn', sec: 0.5 }, true],
    ['fadeOut', { kind: 'fadeOut', sec: 0.5 }, true],
  ])('a %s of one clip prepares only that clip’s playback again', async (_, edit, again) => {
    await runtime.attachAudioFile('/music/a.wav');
    await runtime.attachAudioFile('/music/b.wav');
    await vi.waitFor(() => expect(Object.keys(playing())).toHaveLength(2));
    const [a, b] = inputs();
    const before = playing();
    calls.length = 0;
    runtime.editAudioClip(b.id, edit);
    expect(inputs()[1]).not.toEqual(b);
    if (again) await vi.waitFor(() => expect(playing()[b.id] ?? before[b.id]).not.toBe(before[b.id]));
    await vi.waitFor(() => expect(Object.keys(playing())).toHaveLength(2));
    expect(prepared()).toEqual(again ? ['/music/b.wav'] : []);
    expect(released()).toHaveLength(again ? 1 : 0);
    // The other clip keeps its prepared source, its lease and the element that plays it.
    expect(playing()[a.id]).toBe(before[a.id]);
  });
});
