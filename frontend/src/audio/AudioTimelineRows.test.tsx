// @vitest-environment happy-dom
import { act, cleanup, render } from '@testing-library/react';
import { afterEach, expect, it, vi } from 'vitest';
import type { AudioSourceRecord } from './audioSource';

vi.mock('../bridge', async () => (await import('../documents/testBridge')).testBridge);
const { handlers } = await import('../documents/testBridge');
const { useAnimationStore } = await import('../timeline/animationStore');
const { waveforms } = await import('./audioRuntime');
const { AudioTimelineRows } = await import('./AudioTimelineRows');
const { DEFAULT_BEAT_SETTINGS } = await import('./audioSource');
const { useErrorBannerStore } = await import('../stores/errorBannerStore');

afterEach(cleanup);

it('draws the waveform of a clip whose load an edit of the mix aborted', async () => {
  const held: (() => void)[] = [];
  handlers.set('get_audio_waveform', () => new Promise((resolve) => held.push(() => resolve({ durationSecs: 4, rateHz: 10, peaks: Array.from({ length: 80 }, (_, k) => (k % 2 ? 0.5 : -0.5)) }))));
  const source: AudioSourceRecord = {
    kind: 'file', path: '/m/mix.wav', inputs: [{ id: 'a', kind: 'file', path: '/m/long.wav', durationSecs: 4, offsetSec: 0, gain: 1, muted: false }],
    offsetSec: 0, musicCategory: 'auto', beatSettings: DEFAULT_BEAT_SETTINGS, status: 'ready',
  };
  useAnimationStore.getState().createProject('Test', 4, 30);
  useAnimationStore.setState({ isAnimationMode: true, audioSource: source });
  const { container } = render(<AudioTimelineRows />);
  await vi.waitFor(() => expect(held).toHaveLength(1));
  // Another input added while the waveform still loads changes the mix: pending loads are aborted.
  act(() => waveforms.abortPending());
  await vi.waitFor(() => expect(held).toHaveLength(2));
  await act(async () => held.forEach((answer) => answer()));
  expect(Number(container.querySelector('.qv-audio-wave')?.getAttribute('data-points'))).toBeGreaterThan(0);
});

it('shows one error for a waveform that cannot be read, however many clips use the file', async () => {
  useErrorBannerStore.setState({ entries: [] });
  handlers.set('get_audio_waveform', () => Promise.reject('audio file not found: /m/gone.wav'));
  const clip = { kind: 'file' as const, path: '/m/gone.wav', durationSecs: 4, gain: 1, muted: false };
  const source: AudioSourceRecord = {
    kind: 'file', path: '/m/mix.wav', inputs: [{ ...clip, id: 'a', offsetSec: 0 }, { ...clip, id: 'b', offsetSec: 1 }],
    offsetSec: 0, musicCategory: 'auto', beatSettings: DEFAULT_BEAT_SETTINGS, status: 'ready',
  };
  useAnimationStore.getState().createProject('Test', 4, 30);
  useAnimationStore.setState({ isAnimationMode: true, audioSource: source });
  render(<AudioTimelineRows />);
  await vi.waitFor(() => expect(useErrorBannerStore.getState().entries.length).toBeGreaterThan(0));
  cleanup();
  render(<AudioTimelineRows />);
  await act(async () => {
    for (let i = 0; i < 10; i += 1) await Promise.resolve();
  });
  expect(useErrorBannerStore.getState().entries.map((e) => [e.title, e.detail])).toEqual([['Could not load audio waveform', 'audio file not found: /m/gone.wav']]);
});

it('lays out the clip of a file added to a mix that held only live inputs', () => {
  // The lane's width as a browser lays it out (happy-dom lays nothing out).
  const width = Object.getOwnPropertyDescriptor(HTMLElement.prototype, 'clientWidth')!;
  Object.defineProperty(HTMLElement.prototype, 'clientWidth', { configurable: true, get: () => 332 });
  try {
    const live = { id: 'mic', kind: 'live' as const, deviceId: 'Test Input', deviceName: 'Test Input', offsetSec: 0, gain: 1, muted: false };
    const source: AudioSourceRecord = { kind: 'live', inputs: [live], offsetSec: 0, musicCategory: 'auto', beatSettings: DEFAULT_BEAT_SETTINGS, status: 'monitoring' };
    useAnimationStore.getState().createProject('Test', 4, 30);
    useAnimationStore.setState({ isAnimationMode: true, audioSource: source });
    const { container } = render(<AudioTimelineRows />);
    expect(container.querySelector('.qv-audio-clip')).toBeNull();
    const file = { id: 'a', kind: 'file' as const, path: '/m/long.wav', durationSecs: 4, offsetSec: 0, gain: 1, muted: false };
    act(() => useAnimationStore.setState({ audioSource: { ...source, inputs: [live, file], status: 'ready' } }));
    // The clip spans the whole 4 s timeline: the lane less its 16 px margins, not a sliver.
    expect(parseFloat((container.querySelector('.qv-audio-clip') as HTMLElement).style.width)).toBeCloseTo(300, 0);
  } finally {
    Object.defineProperty(HTMLElement.prototype, 'clientWidth', width);
  }
});

it('opens a project whose audio file is missing with its one notice: the waveform and the track of that file add none', async () => {
  const { documentParts } = await import('../documents/documentParts');
  const { installProjectAudio } = await import('./install');
  const { useToastStore } = await import('../stores/toastStore');
  installProjectAudio();
  useErrorBannerStore.setState({ entries: [] });
  useToastStore.setState({ toasts: [] });
  const asked: string[] = [];
  const gone = (command: string, text: string) => () => {
    asked.push(command);
    return Promise.reject(text);
  };
  handlers.set('probe_audio_source', gone('probe_audio_source', 'audio file not found: /m/moved.wav'));
  handlers.set('get_audio_waveform', gone('get_audio_waveform', 'ffprobe failed (exit Some(1)): file:/m/moved.wav: No such file or directory'));
  handlers.set('reserve_timeline_audio_playback_source_lease', () => 'lease-1');
  handlers.set('prepare_timeline_audio_playback_source', gone('prepare_timeline_audio_playback_source', 'audio file not found: /m/moved.wav'));
  handlers.set('release_timeline_audio_playback_source', () => true);
  useAnimationStore.getState().createProject('Test', 4, 30);
  useAnimationStore.setState({ isAnimationMode: true });
  await documentParts().restoreAudio({ kind: 'file', inputs: [{ id: 'a', kind: 'file', path: '/m/moved.wav', durationSecs: 4, offsetSec: 0, gain: 1, muted: false }] }, null);
  render(<AudioTimelineRows />);
  await vi.waitFor(() => expect(asked).toEqual(expect.arrayContaining(['get_audio_waveform', 'prepare_timeline_audio_playback_source'])));
  await act(async () => {
    for (let i = 0; i < 10; i += 1) await Promise.resolve();
  });
  expect(useToastStore.getState().toasts.map((t) => t.message)).toEqual(["Audio source unavailable\n\nThe project's audio file could not be restored. Baked keyframes are preserved."]);
  expect(useErrorBannerStore.getState().entries.map((e) => e.title)).toEqual([]);
  act(() => documentParts().clearAudio());
});
