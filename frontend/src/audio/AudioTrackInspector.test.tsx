// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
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
    onLatestCleared: () => () => {},
  }),
}));
const { useDialogStore } = await import('../stores/dialogStore');
const { useAnimationStore } = await import('../timeline/animationStore');
const { AudioTrackInspector } = await import('./AudioTrackInspector');
const { useAudioRuntime, useLiveCaptureStatus } = await import('./audioRuntime');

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

describe('a mix of a file and a live input', () => {
  const mixed = (status: AudioSourceRecord['status']): AudioSourceRecord => ({
    kind: 'live', path: '/m/mix.wav',
    inputs: [
      { id: 'a', kind: 'file', path: '/m/a.wav', durationSecs: 30, offsetSec: 0, gain: 1, muted: false },
      { id: 'mic', kind: 'live', deviceId: 'mic', deviceName: 'Mic', offsetSec: 0, gain: 1, muted: false },
    ],
    offsetSec: 0, musicCategory: 'auto', beatSettings: DEFAULT_BEAT_SETTINGS, status,
  });
  afterEach(() => useLiveCaptureStatus.setState({ status: 'idle' }));

  it.each<[AudioSourceRecord['status'], 'idle' | 'monitoring' | 'error', boolean, string, string]>([
    ['ready', 'monitoring', false, 'Monitoring', 'Acquiring'],
    ['ready', 'monitoring', true, 'Monitoring', 'Locked'],
    ['ready', 'idle', false, 'Ready', 'Idle'],
    ['analyzing', 'monitoring', false, 'Analyzing', 'Analyzing'],
    ['ready', 'error', false, 'Error', 'Analysis failed'],
    ['missing', 'monitoring', false, 'Missing', 'Missing source'],
  ])('with its file %s and the capture %s (beat locked: %s) reads "%s", Detection "%s"', (file, capture, locked, status, detection) => {
    live.latest = { tMs: 1, rms: 0, bands: [], recentOnsets: [], recentBeats: [], analysisTimeSecs: 1, tempo: { bpm: 128, confidence: 0.8, locked } };
    useLiveCaptureStatus.setState({ status: capture });
    useAnimationStore.setState({ audioSource: mixed(file) });
    useDialogStore.setState({ audioPanelOpen: true });
    render(<AudioTrackInspector />);
    expect(screen.getByLabelText('Audio status').textContent).toBe(status);
    expect(screen.getByLabelText('Detection').textContent).toBe(detection);
    // While the capture runs, the tempo read is the live input's.
    if (status === 'Monitoring') expect(screen.getByLabelText('Detected tempo').textContent).toBe('128 BPM');
  });
});

describe('the tempo readouts', () => {
  const micInput = { id: 'mic', kind: 'live', deviceId: 'mic', deviceName: 'Mic', offsetSec: 0, gain: 1, muted: false } as const;
  const analysed = (tempo?: { bpm: number; confidence: number }) => ({
    frameCount: 1, durationSecs: 3, rateHz: 10, rms: [0], bands: [], bandEdgesHz: [], onsets: [], beats: [],
    ...(tempo ? { tempo: { ...tempo, intervalSecs: 60 / tempo.bpm, phaseSecs: 0.1 } } : {}),
  });
  const liveFrame = (bpm: number) => ({ tMs: 1, rms: 0, bands: [], recentOnsets: [], recentBeats: [], analysisTimeSecs: 1, tempo: { bpm, confidence: 0.6, locked: bpm > 0 } });
  afterEach(() => {
    useAudioRuntime.setState({ analysis: null, error: null });
    useLiveCaptureStatus.setState({ status: 'idle' });
    live.latest = null;
  });

  it.each<[string, Partial<AudioSourceRecord>, ReturnType<typeof analysed> | null, unknown, [string, string, string]]>([
    // A steady tone: analysed, with no beats and so no tempo.
    ['a file without a tempo', { kind: 'file' }, analysed(), null, ['—', '—', 'No stable beat']],
    ['a file with a tempo', { kind: 'file' }, analysed({ bpm: 127.96, confidence: 0.9 }), null, ['128 BPM', '90%', 'Detected']],
    ['a manual tempo over a file without one', { kind: 'file', beatSettings: { ...DEFAULT_BEAT_SETTINGS, tempoMode: 'manual', bpm: 90 } }, analysed(), null, ['90 BPM', '—', 'Manual']],
    ['a monitored live input with a tempo', { kind: 'live', inputs: [micInput], status: 'monitoring' }, null, liveFrame(140), ['140 BPM', '60%', 'Locked']],
    ['a monitored live input before its tempo', { kind: 'live', inputs: [micInput], status: 'monitoring' }, null, liveFrame(0), ['—', '—', 'Acquiring']],
    ['a live input not being captured', { kind: 'live', inputs: [micInput], status: 'idle' }, null, liveFrame(140), ['—', '—', 'Idle']],
  ])('%s', (_, record, analysis, frame, [tempo, confidence, detection]) => {
    useAudioRuntime.setState({ analysis: analysis as never, error: null });
    live.latest = frame;
    if (record.kind === 'live') useLiveCaptureStatus.setState({ status: 'monitoring' });
    useAnimationStore.setState({
      audioSource: { kind: 'file', path: '/m/mix.wav', inputs: [{ id: 'a', kind: 'file', path: '/m/a.wav', durationSecs: 30, offsetSec: 0, gain: 1, muted: false }], offsetSec: 0, musicCategory: 'auto', beatSettings: DEFAULT_BEAT_SETTINGS, status: 'ready', ...record },
    });
    useDialogStore.setState({ audioPanelOpen: true });
    render(<AudioTrackInspector />);
    expect([screen.getByLabelText('Detected tempo').textContent, screen.getByLabelText('Confidence').textContent, screen.getByLabelText('Detection').textContent]).toEqual([tempo, confidence, detection]);
  });
});

describe('switching the master tempo to Manual', () => {
  // Beats of the analysed file at 0.7 s, 1.2 s, 1.7 s … (120 BPM).
  const analysis = { frameCount: 1, durationSecs: 30, rateHz: 10, rms: [0], bands: [], bandEdgesHz: [], onsets: [], beats: [], tempo: { bpm: 120, confidence: 0.9, intervalSecs: 0.5, phaseSecs: 0.7 } };
  const beat = () => (useAnimationStore.getState().audioSource as AudioSourceRecord).beatSettings;
  afterEach(() => useAudioRuntime.setState({ analysis: null, error: null }));

  it.each<[string, () => void, number, number]>([
    ['Tempo → Manual', () => fireEvent.change(screen.getByLabelText('Tempo'), { target: { value: 'manual' } }), 120, 0.2],
    ['Half tempo', () => fireEvent.click(screen.getByText('Half tempo')), 60, 0.7],
    ['Double tempo', () => fireEvent.click(screen.getByText('Double tempo')), 240, 0.2],
  ])('%s keeps the detected beat', (_, act_, bpm, phase) => {
    useAudioRuntime.setState({ analysis: analysis as never, error: null });
    useAnimationStore.setState({
      audioSource: {
        kind: 'file', path: '/m/mix.wav', inputs: [{ id: 'a', kind: 'file', path: '/m/a.wav', durationSecs: 30, offsetSec: 0, gain: 1, muted: false }],
        offsetSec: 0, musicCategory: 'auto', beatSettings: DEFAULT_BEAT_SETTINGS, status: 'ready',
      },
    });
    useDialogStore.setState({ audioPanelOpen: true });
    render(<AudioTrackInspector />);
    act_();
    expect(beat()).toMatchObject({ tempoMode: 'manual', bpm });
    expect(beat().phaseSecs).toBeCloseTo(phase, 6);
  });
});

describe('the typed numbers of the beat analysis', () => {
  const manual = (): AudioSourceRecord => ({
    kind: 'file', path: '/m/mix.wav', inputs: [{ id: 'a', kind: 'file', path: '/m/a.wav', durationSecs: 30, offsetSec: 0, gain: 1, muted: false }],
    offsetSec: 0, musicCategory: 'auto', beatSettings: { ...DEFAULT_BEAT_SETTINGS, tempoMode: 'manual', bpm: 90 }, status: 'ready',
  });
  const beat = () => (useAnimationStore.getState().audioSource as AudioSourceRecord).beatSettings;
  // Typing a number key by key: each keystroke is a change of the field's text.
  const type = (field: HTMLElement, text: string) => {
    for (let n = 1; n <= text.length; n += 1) fireEvent.change(field, { target: { value: text.slice(0, n) } });
  };

  it.each<[string, string, number, keyof AudioSourceRecord['beatSettings']]>([
    ['BPM', '128', 128, 'bpm'],
    ['Hold through silence', '2.5', 2.5, 'holdSecs'],
    ['Confirm tempo change', '1.25', 1.25, 'changeConfirmSecs'],
  ])('%s takes the whole number typed, once the field is left', (label, text, expected, key) => {
    useAnimationStore.setState({ audioSource: manual() });
    useDialogStore.setState({ audioPanelOpen: true });
    render(<AudioTrackInspector />);
    const field = screen.getByLabelText(label) as HTMLInputElement;
    const before = beat()[key];
    type(field, text);
    // A first digit is no tempo of its own: nothing is clamped while typing.
    expect(field.value).toBe(text);
    expect(beat()[key]).toBe(before);
    fireEvent.blur(field);
    expect(beat()[key]).toBe(expected);
  });

  it('puts back the BPM when the field is left blank or the value is clamped', () => {
    useAnimationStore.setState({ audioSource: manual() });
    useDialogStore.setState({ audioPanelOpen: true });
    render(<AudioTrackInspector />);
    const field = screen.getByLabelText('BPM') as HTMLInputElement;
    fireEvent.change(field, { target: { value: '' } });
    fireEvent.blur(field);
    expect(beat().bpm).toBe(90);
    expect(field.value).toBe('90');
    fireEvent.change(field, { target: { value: '900' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(beat().bpm).toBe(300);
    expect(field.value).toBe('300');
  });
});

it('lists the input devices of the latest opening of "Add input", whichever listing answers last', async () => {
  const { handlers } = await import('../documents/testBridge');
  const held: ((list: unknown) => void)[] = [];
  handlers.set('list_audio_input_devices', () => new Promise((resolve) => held.push(resolve)));
  useAnimationStore.setState({ audioSource: null });
  useDialogStore.setState({ audioPanelOpen: true });
  render(<AudioTrackInspector />);
  const add = screen.getByRole('button', { name: 'Add audio input' });
  fireEvent.click(add);
  fireEvent.click(add);
  fireEvent.click(add);
  await vi.waitFor(() => expect(held).toHaveLength(2));
  // The second listing answers first; the first, made before the device was unplugged, later.
  await act(async () => held[1]([{ id: 'usb', name: 'USB Mic', isDefault: true }]));
  await act(async () => held[0]([{ id: 'gone', name: 'Unplugged Mic' }]));
  expect(screen.getByRole('menuitem', { name: 'USB Mic — default' })).toBeTruthy();
  expect(screen.queryByText('Unplugged Mic')).toBeNull();
  handlers.delete('list_audio_input_devices');
});
