// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, expect, it, vi } from 'vitest';
import { DEFAULT_BEAT_SETTINGS, type AudioSourceRecord } from './audioSource';

vi.mock('../bridge', async () => (await import('../documents/testBridge')).testBridge);
// The live session as the panel reads it: the latest frame, and its subscribers.
const live = vi.hoisted(() => ({ latest: null as unknown, listeners: new Set<(frame: unknown) => void>() }));
vi.mock('./live/install', () => ({
  liveAudioSession: () => ({
    get latest() {
      return live.latest;
    },
    subscribe: (fn: (frame: unknown) => void) => (live.listeners.add(fn), () => live.listeners.delete(fn)),
  }),
}));
const { useDialogStore } = await import('../stores/dialogStore');
const { useAnimationStore } = await import('../timeline/animationStore');
const { AudioTrackInspector } = await import('./AudioTrackInspector');

afterEach(cleanup);

it('taps the master tempo at the playhead’s time in the project audio', () => {
  // The mix starts 0.2 s into its audio: taps at the playhead's 10.1, 10.6 and 11.1 s are the
  // audio times 10.3, 10.8 and 11.3 s, a 120 BPM beat at phase 0.3 s.
  const source: AudioSourceRecord = {
    kind: 'file', path: '/m/mix.wav', inputs: [{ id: 'a', kind: 'file', path: '/m/a.wav', durationSecs: 30, offsetSec: 0, gain: 1, muted: false }],
    offsetSec: 0.2, musicCategory: 'auto', beatSettings: DEFAULT_BEAT_SETTINGS, status: 'ready',
  };
  useAnimationStore.setState({ audioSource: source });
  useDialogStore.setState({ audioPanelOpen: true });
  render(<AudioTrackInspector />);
  for (const t of [10.1, 10.6, 11.1]) {
    useAnimationStore.setState((s) => ({ timeline: { ...s.timeline, currentTime: t } }));
    fireEvent.click(screen.getByTitle(/^Tap at least three times/));
  }
  const beat = (useAnimationStore.getState().audioSource as AudioSourceRecord).beatSettings;
  expect(beat).toMatchObject({ tempoMode: 'manual', bpm: 120 });
  expect(beat.phaseSecs).toBeCloseTo(0.3, 6);
});

it('shows the tempo of the monitored live input, and "Locked" once its beat locks', () => {
  const source: AudioSourceRecord = {
    kind: 'live', inputs: [{ id: 'mic', kind: 'live', deviceId: 'mic', deviceName: 'Mic', offsetSec: 0, gain: 1, muted: false }],
    offsetSec: 0, musicCategory: 'auto', beatSettings: DEFAULT_BEAT_SETTINGS, status: 'monitoring',
  };
  const frame = (bpm: number, locked: boolean) => ({ tMs: 1, rms: 0, bands: [], recentOnsets: [], recentBeats: [], analysisTimeSecs: 1, tempo: { bpm, confidence: 0.8, locked } });
  live.latest = frame(127.96, false);
  useAnimationStore.setState({ audioSource: source });
  useDialogStore.setState({ audioPanelOpen: true });
  render(<AudioTrackInspector />);
  expect(screen.getByLabelText('Detection').textContent).toBe('Acquiring');
  expect(screen.getByLabelText('Detected tempo').textContent).toBe('128 BPM');
  act(() => {
    live.latest = frame(128, true);
    for (const fn of live.listeners) fn(live.latest);
  });
  expect(screen.getByLabelText('Detection').textContent).toBe('Locked');
  expect(screen.getByLabelText('Confidence').textContent).toBe('80%');
});
