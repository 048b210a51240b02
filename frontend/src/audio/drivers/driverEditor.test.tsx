// @vitest-environment happy-dom
// The audio driver editor: which controls each driver shows, the Range, Rate and grid Source
// rules, the tempo readouts, and the editor against the real stores: edits as coalesced region
// steps that bake the region anew, tap tempo, the preview's redraw and its dropped stale
// waveform.
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const bridge = vi.hoisted(() => ({ waveform: new Map<string, (v: unknown) => void>() }));
// The page's live-audio session as the preview and the tap see it: its latest frame and subscribers.
const live = vi.hoisted(() => {
  const subscribers = new Set<(frame: unknown) => void>();
  const session = {
    latest: null as unknown,
    subscribe: (fn: (frame: unknown) => void) => {
      subscribers.add(fn);
      return () => subscribers.delete(fn);
    },
  };
  return { session, publish: (frame: unknown) => ((session.latest = frame), subscribers.forEach((fn) => fn(frame))) };
});
vi.mock('../live/install', () => ({ liveAudioSession: () => live.session }));
vi.mock('../../bridge', () => ({
  invoke: (name: string, args: { path?: string }) =>
    name === 'get_audio_waveform' ? new Promise((resolve) => bridge.waveform.set(args.path ?? '', resolve)) : Promise.resolve(null),
  listen: async () => () => {},
  capabilities: {},
}));

import { useHistoryStore } from '../../history/historyStore';
import { setLogForwarder } from '../../shell/logger';
import { useLayerStackStore } from '../../stores/layerStackStore';
import { AnimationInspector } from '../../timeline/AnimationInspector';
import { useAnimationStore } from '../../timeline/animationStore';
import { installAnimation } from '../../timeline/install';
import { useAudioRuntime } from '../audioRuntime';
import { beatSettingsOf, type AudioSourceRecord } from '../audioSource';
import { AudioDriverDialog, addAudioDriver, closeAudioDriverDialog } from './AudioDriverDialog';
import { newDriverFields } from './driverPresets';
import { detectedTempo, editorRows, gridSourceFields, otherTempos, rangeFields, rangeOf, rateFields, rateOf, tempoReadout, type EditorRow } from './driverEditor';
import type { AudioAnalysis } from './signals';

setLogForwarder(async () => null);
installAnimation();

describe('the controls a driver shows', () => {
  const common: EditorRow[] = ['mode', 'startValue', 'overflow'];
  it.each<[string, string, 'direct' | 'motion', Record<string, unknown>, EditorRow[]]>([
    ['a level driver in motion', 'audio-rms', 'motion', {}, [...common, 'direction', 'baseSpeed', 'audioSpeed', 'attack', 'decay', 'floor', 'gain']],
    ['a level driver in direct mode', 'audio-rms', 'direct', {}, [...common, 'amplitude', 'attack', 'decay', 'floor', 'gain']],
    ['a band driver on a coarse band', 'audio-band', 'direct', { useCustomRange: false }, [...common, 'amplitude', 'range', 'band', 'attack', 'decay', 'floor', 'gain']],
    ['a band driver on a Hz range', 'audio-band', 'direct', { useCustomRange: true }, [...common, 'amplitude', 'range', 'lowHz', 'highHz', 'attack', 'decay', 'floor', 'gain']],
    ['beats on the master grid', 'audio-onset', 'motion', { hitSource: 'beat' }, [...common, 'direction', 'baseSpeed', 'hitResponse', 'hitDelta', 'accel', 'decel', 'equalHits', 'hit', 'gridSource', 'bpm', 'tap', 'confidence', 'detection', 'rate', 'decay', 'gain']],
    ['beats on a manual grid', 'audio-onset', 'direct', { hitSource: 'beat', beatGridMode: 'manual' }, [...common, 'amplitude', 'hit', 'gridSource', 'bpm', 'adjust', 'tap', 'confidence', 'detection', 'rate', 'decay', 'gain']],
    ['custom hits', 'audio-onset', 'direct', { hitSource: 'custom' }, [...common, 'amplitude', 'hit', 'drumLowHz', 'drumHighHz', 'decay', 'gain']],
    ['an older region without a hit source, grid off', 'audio-onset', 'direct', { useBeatGrid: false }, [...common, 'amplitude', 'hit', 'decay', 'gain']],
  ])('%s', (_name, type, mode, params, rows) => {
    expect(editorRows(type, mode, params)).toEqual(rows);
  });
});

describe('the choices and readouts', () => {
  it.each<[Record<string, unknown>, string | null]>([
    [{ useCustomRange: false }, null],
    [{ useCustomRange: true, lowHz: 60, highHz: 160 }, 'Bass'],
    [{ useCustomRange: true, lowHz: 8000, highHz: 20000 }, 'Air'],
    [{ useCustomRange: true, lowHz: 61, highHz: 160 }, 'Custom'],
  ])('Range of %j is %s', (params, range) => {
    expect(rangeOf(params)).toBe(range);
  });

  it('a named Range sets its edges; Custom keeps them', () => {
    expect(rangeFields('Presence')).toEqual({ useCustomRange: true, lowHz: 3500, highHz: 8000 });
    expect(rangeFields('Custom')).toEqual({ useCustomRange: true });
  });

  it.each<[string, number, number]>([
    ['1/16', 1, 16],
    ['1/2', 1, 2],
    ['1/1', 1, 1],
    ['2/1', 2, 1],
    ['16/1', 16, 1],
  ])('Rate %s is interval %i over subdivision %i', (label, interval, subdivision) => {
    expect(rateFields(label)).toEqual({ beatInterval: interval, subdivision });
    expect(rateOf({ beatInterval: interval, subdivision })).toBe(label);
  });

  it('a pair the Rate list does not offer shows none', () => {
    expect(rateOf({ beatInterval: 3, subdivision: 2 })).toBeNull();
  });

  const detected = { bpm: 128.456, confidence: 0.8, phaseSecs: 0.123456 };
  it.each<[string, Record<string, unknown>, typeof detected | null, Record<string, unknown>]>([
    ['manual without a BPM takes the detected one', {}, detected, { beatGridMode: 'manual', manualBpm: 128.46, manualPhaseSecs: 0.1235 }],
    ['manual without a BPM or a detection takes 120 and 0', {}, null, { beatGridMode: 'manual', manualBpm: 120, manualPhaseSecs: 0 }],
    ['manual keeps a BPM of its own', { manualBpm: 90, manualPhaseSecs: 0.2 }, detected, { beatGridMode: 'manual' }],
    ['master', { manualBpm: 90 }, detected, { beatGridMode: 'auto' }],
  ])('Source: %s', (_name, params, tempo, fields) => {
    const next = Object.keys(fields).includes('manualBpm') || fields.beatGridMode === 'manual' ? 'manual' : 'auto';
    expect(gridSourceFields(next, params, tempo)).toEqual(fields);
  });

  it.each<[string, Record<string, unknown>, { bpm: number; phaseSecs: number } | null, typeof detected | null, ReturnType<typeof tempoReadout>]>([
    ['its own BPM', { beatGridMode: 'manual', manualBpm: 90 }, { bpm: 100, phaseSecs: 0 }, detected, { detection: 'Manual', bpm: 90, confidence: null }],
    ['a manual master tempo', { beatGridMode: 'auto' }, { bpm: 100, phaseSecs: 0 }, detected, { detection: 'Master', bpm: 100, confidence: null }],
    ['the detected tempo', { beatGridMode: 'auto' }, null, detected, { detection: 'Auto', bpm: 128.456, confidence: 0.8 }],
    ['nothing detected yet', { beatGridMode: 'auto' }, null, null, { detection: 'Acquiring', bpm: null, confidence: null }],
  ])('Detection with %s', (_name, params, master, tempo, readout) => {
    expect(tempoReadout(params, master, tempo)).toEqual(readout);
  });

  it('lists the other tempos the analysis found, most often detected first, without the one in use', () => {
    const candidates = [
      { bpm: 120, confidence: 0.9, support: 1, coverage: 0.7, windows: 7 },
      { bpm: 60, confidence: 0.4, support: 0.5, coverage: 0.1, windows: 1 },
      { bpm: 240, confidence: 0.5, support: 0.5, coverage: 0.2, windows: 2 },
    ];
    const withCandidates = { ...analysis, beatGridDiagnostics: { candidates, windowCount: 10 } } as AudioAnalysis;
    expect(otherTempos(withCandidates, 120.2)).toEqual([{ bpm: 240, coverage: 0.2, windows: 2 }, { bpm: 60, coverage: 0.1, windows: 1 }]);
    expect(otherTempos(analysis, 120)).toEqual([]);
  });

  it('a new driver moves (motion), listens to a Hz range or the beat grid, and has no BPM of its own', () => {
    expect(newDriverFields('audio-band', { useCustomRange: false, band: 0 })).toEqual({ parameters: { useCustomRange: true, band: 0 }, audioDriverMode: 'motion' });
    expect(newDriverFields('audio-onset', { useBeatGrid: false, manualBpm: 120, manualPhaseSecs: 0, decay: 0.3 })).toEqual({ parameters: { useBeatGrid: true, decay: 0.3 }, audioDriverMode: 'motion' });
  });
});

// A 4 s analysis at 30 Hz with a beat every 0.5 s and a louder level in the second half.
const analysis: AudioAnalysis = {
  rateHz: 30,
  durationSecs: 4,
  rms: Array.from({ length: 121 }, (_, i) => (i >= 60 ? 0.8 : 0.1)),
  bands: Array.from({ length: 8 }, (_, b) => Array.from({ length: 121 }, () => b / 8)),
  bandEdgesHz: [],
  onsets: [0.5, 1.5, 2.5].map((time) => ({ time, strength: 1 })),
  beats: [0, 0.5, 1, 1.5, 2, 2.5, 3, 3.5].map((time) => ({ time, strength: 1 })),
  tempo: { bpm: 120, confidence: 0.9, intervalSecs: 0.5, phaseSecs: 0 },
};

function audioRecord(path: string): AudioSourceRecord {
  return { kind: 'file', path, filename: 'click.wav', inputs: [{ id: 'i', kind: 'file', path, filename: 'click.wav', offsetSec: 0, gain: 1, muted: false }], offsetSec: 0, musicCategory: 'auto', beatSettings: beatSettingsOf(null), status: 'ready' };
}

const store = () => useAnimationStore.getState();
const history = () => useHistoryStore.getState();
const region = () => store().project!.presetInstances[0]!;
const baked = () => store().project!.tracks[0]!.keyframes.filter((k) => k.presetInstanceId === region().id).map((k) => k.value);

function typeInto(scope: ReturnType<typeof within>, label: string, text: string) {
  const el = scope.getByLabelText(label);
  fireEvent.pointerDown(el, { pointerId: 1, button: 0, clientX: 1, clientY: 1, pointerType: 'mouse' });
  fireEvent.pointerUp(el, { pointerId: 1, clientX: 1, clientY: 1 });
  fireEvent.change(el, { target: { value: text } });
  fireEvent.keyDown(el, { key: 'Enter' });
}

function choose(scope: ReturnType<typeof within>, label: string, option: string) {
  fireEvent.click(scope.getByRole('combobox', { name: label }));
  fireEvent.click(screen.getByRole('option', { name: option }));
}

describe('the driver editor', () => {
  beforeEach(() => {
    useLayerStackStore.setState({ items: [{ id: 'fx', kind: 'effect', type: 'filter', name: 'T', parameters: { effectType: 'threshold', threshold: 128 } }] });
    store().resetProjectState();
    store().setPreviewMode('animation');
    store().setProjectDuration(4);
    store().setProjectFrameRate(30);
    useAnimationStore.setState({ audioSource: audioRecord('/tmp/click.wav') });
    useAudioRuntime.setState({ analysis, error: null });
    history().clearHistory();
    bridge.waveform.clear();
  });
  afterEach(() => {
    cleanup();
    act(() => closeAudioDriverDialog());
    useAnimationStore.setState({ audioSource: null });
    useAudioRuntime.setState({ analysis: null, error: null });
  });

  it('opens from the animation menu as "Add an audio driver" on a new motion region, and a Mode change is one region step that bakes anew', () => {
    render(<AudioDriverDialog />);
    act(() => addAudioDriver('fx', 'threshold', 'audio-onset'));
    const dialog = within(screen.getByRole('dialog', { name: 'Add an audio driver' }));
    expect(region()).toMatchObject({ presetType: 'audio-onset', audioDriverMode: 'motion', parameters: { useBeatGrid: true, hitSource: 'beat' } });
    expect(dialog.getByRole('img', { name: 'Output · Motion' })).toBeTruthy();
    expect(dialog.getByRole('img', { name: 'Source · click.wav' }).getAttribute('data-markers')).toBe('8');
    expect(dialog.queryByLabelText('Amplitude')).toBeNull();
    const curve = () => dialog.getByRole('img', { name: /^Output/ }).querySelector('.qv-driver-curve')!.getAttribute('d');
    const before = { curve: curve(), keys: baked() };
    const steps = history().undoStack.length;

    choose(dialog, 'Mode', 'Direct');
    expect(region().audioDriverMode).toBe('direct');
    expect(history().current?.label).toBe('Edited preset region Audio Beats');
    expect(history().undoStack.length).toBe(steps + 1);
    expect(baked()).not.toEqual(before.keys);
    expect(curve()).not.toBe(before.curve);
    expect(dialog.getByRole('img', { name: 'Output · Direct' })).toBeTruthy();
    expect(dialog.getByLabelText('Amplitude')).toBeTruthy();
    expect(dialog.queryByRole('combobox', { name: 'Direction' })).toBeNull();
    // Deleting the region closes the dialog.
    fireEvent.click(dialog.getByRole('button', { name: 'Delete preset region' }));
    expect(screen.queryByRole('dialog', { name: 'Add an audio driver' })).toBeNull();
  });

  it('coalesces edits of one field into one step, and a Rate change re-bakes the grid', () => {
    const r = store().applyPreset('fx', 'threshold', 'audio-onset', 128);
    store().updateRegion(r.id, { audioDriverMode: 'direct' });
    store().selectRegions([r.id]);
    render(<AnimationInspector />);
    const editor = within(screen.getByRole('region', { name: 'Audio driver editor' }));
    const steps = history().undoStack.length;
    typeInto(editor, 'Amplitude', '30');
    typeInto(editor, 'Amplitude', '40');
    expect(region().parameters.amplitude).toBe(40);
    expect(history().undoStack.length).toBe(steps + 1);
    const at = (t: number) => Number(store().project!.tracks[0]!.keyframes.find((k) => k.presetInstanceId === region().id && Math.abs(k.timestamp - t) < 1e-6)!.value);
    // 128 + 40 % of 0..255 on each beat; the frame after the half-beat at 0.25 s only decays.
    const peak = 128 + 0.4 * 255;
    expect(at(0.5)).toBeCloseTo(peak, 6);
    expect(at(8 / 30)).toBeCloseTo(128 + 0.4 * 255 * Math.exp(-(8 / 30) / 0.3), 6);
    choose(editor, 'Rate', '1/2');
    expect(region().parameters).toMatchObject({ beatInterval: 1, subdivision: 2 });
    expect(history().undoStack.length).toBe(steps + 2);
    expect(at(0.5)).toBeCloseTo(peak, 6);
    expect(at(8 / 30)).toBeCloseTo(128 + 0.4 * 255 * 0.65 * Math.exp(-(8 / 30 - 0.25) / 0.3), 6);
  });

  it('links a base animation under "Base Motion": the beats speed up a Drift, and a Time Warp of 0 leaves its own pace', () => {
    const r = store().applyPreset('fx', 'threshold', 'audio-onset', 0);
    store().selectRegions([r.id]);
    render(<AnimationInspector />);
    const editor = within(screen.getByRole('region', { name: 'Audio driver editor' }));
    const steps = history().undoStack.length;
    fireEvent.click(editor.getByRole('checkbox', { name: 'Link base animation preset' }));
    expect(region()).toMatchObject({ linkedPresetType: 'drift' });
    expect(history().current?.label).toBe('Edited preset region Audio Beats');
    expect(history().undoStack.length).toBe(steps + 1);
    // A Drift of +100 % over its 2 s runs 127.5 a second of virtual time on 0..255; the beats
    // speed its clock up.
    const at = (t: number) => Number(store().project!.tracks[0]!.keyframes.find((k) => k.presetInstanceId === region().id && Math.abs(k.timestamp - t) < 1e-6)!.value);
    const sped = at(1);
    expect(sped).toBeGreaterThan(127.5 + 1);
    const warp = editor.getByLabelText('Time Warp');
    fireEvent.change(warp, { target: { value: '0' } });
    fireEvent.keyDown(warp, { key: 'Enter' });
    expect(region().linkedPresetTimeWarpAmount).toBe(0);
    expect(at(1)).toBeCloseTo(127.5, 6);
  });

  it('taps three times 0.5 s apart into a manual 120 BPM grid, and Source follows the rules', () => {
    const r = store().applyPreset('fx', 'threshold', 'audio-onset', 128);
    store().selectRegions([r.id]);
    render(<AnimationInspector />);
    const editor = within(screen.getByRole('region', { name: 'Audio driver editor' }));
    expect(editor.getByLabelText('Detection').textContent).toBe('Auto');
    expect(editor.getByLabelText('BPM').textContent).toBe('120 BPM');
    for (const [i, t] of [0.2, 0.7, 1.2].entries()) {
      act(() => useAnimationStore.setState({ timeline: { ...store().timeline, currentTime: t } }));
      fireEvent.click(editor.getByRole('button', { name: i === 0 ? 'Tap' : `Tap (${i})` }));
    }
    expect(region().parameters).toMatchObject({ hitSource: 'beat', useBeatGrid: true, beatGridMode: 'manual', manualBpm: 120, manualPhaseSecs: 0.2 });
    expect(editor.getByRole('button', { name: 'Tap (3)' })).toBeTruthy();
    expect(editor.getByLabelText('Detection').textContent).toBe('Manual');
    expect(editor.getByLabelText('Confidence').textContent).toBe('100%');
    expect(editor.getByLabelText('Adjust')).toBeTruthy();
    choose(editor, 'Source', 'Master');
    expect(region().parameters.beatGridMode).toBe('auto');
    // Back to Manual keeps the tapped BPM.
    choose(editor, 'Source', 'Manual');
    expect(region().parameters).toMatchObject({ beatGridMode: 'manual', manualBpm: 120, manualPhaseSecs: 0.2 });
  });

  it('draws the waveform of the current source only: a load that a source change overtook is dropped', async () => {
    useAnimationStore.setState({ audioSource: audioRecord('/tmp/first.wav') });
    const r = store().applyPreset('fx', 'threshold', 'audio-rms', 128);
    store().selectRegions([r.id]);
    render(<AnimationInspector />);
    const source = () => screen.getByRole('img', { name: /^Source · / });
    const wave = { durationSecs: 4, rateHz: 100, peaks: Array.from({ length: 800 }, (_, i) => (i % 2 ? 0.5 : -0.5)) };
    expect(bridge.waveform.has('/tmp/first.wav')).toBe(true);
    act(() => useAnimationStore.setState({ audioSource: audioRecord('/tmp/second.wav') }));
    await act(async () => bridge.waveform.get('/tmp/first.wav')!(wave));
    expect(source().getAttribute('data-points')).toBe('0');
    await act(async () => bridge.waveform.get('/tmp/second.wav')!(wave));
    expect(Number(source().getAttribute('data-points'))).toBe(96);
    // The level driver draws its signal over the span.
    expect(Number(source().getAttribute('data-signal'))).toBeGreaterThan(0);
  });

  it('shows the band driver’s Range and its Hz fields, and a named range sets both edges', () => {
    const r = store().applyPreset('fx', 'threshold', 'audio-band', 128);
    store().selectRegions([r.id]);
    render(<AnimationInspector />);
    const editor = within(screen.getByRole('region', { name: 'Audio driver editor' }));
    expect(editor.getByRole('combobox', { name: 'Range' }).textContent).toBe('Bass');
    choose(editor, 'Range', 'Mid');
    expect(region().parameters).toMatchObject({ useCustomRange: true, lowHz: 400, highHz: 1200 });
    typeInto(editor, 'Low Hz', '450');
    expect(editor.getByRole('combobox', { name: 'Range' }).textContent).toBe('Custom');
    expect(history().current?.label).toBe('Edited preset region Audio Band');
  });
});

describe('the preview in Live mode', () => {
  afterEach(() => {
    cleanup();
    live.session.latest = null;
    useAnimationStore.setState({ audioSource: null, previewMode: 'still' });
  });

  it('shows the live signal of the driver, afresh after a settings change, and taps at the live analysis time', () => {
    useLayerStackStore.setState({ items: [{ id: 'fx', kind: 'effect', type: 'filter', name: 'T', parameters: { effectType: 'threshold', threshold: 128 } }] });
    store().resetProjectState();
    store().setPreviewMode('animation');
    store().setProjectDuration(4);
    const r = store().applyPreset('fx', 'threshold', 'audio-onset', 128);
    store().selectRegions([r.id]);
    useAnimationStore.setState({
      previewMode: 'realtime',
      audioSource: { kind: 'live', inputs: [{ id: 'mic', kind: 'live', deviceId: 'd', offsetSec: 0, gain: 1, muted: false }], offsetSec: 0, musicCategory: 'auto', beatSettings: beatSettingsOf(null), status: 'monitoring' },
    });
    render(<AnimationInspector />);
    const preview = screen.getByRole('group', { name: 'Audio driver preview' });
    const source = within(preview).getByRole('img', { name: 'Source · Audio input' });
    expect(preview.getAttribute('data-live')).toBe('true');
    const frame = (t: number) => ({ tMs: t * 1000, rms: 0.5, bands: [0.9, 0, 0, 0, 0, 0, 0, 0], recentOnsets: [], recentBeats: [{ index: t * 2, ageSecs: 0, strength: 1 }], tempo: { bpm: 120, confidence: 0.7 }, analysisTimeSecs: t });
    for (const t of [10, 10.25, 10.5]) act(() => live.publish(frame(t)));
    expect(source.getAttribute('data-signal')).toBe('3');
    for (const t of [20, 20.5, 21]) {
      act(() => live.publish(frame(t)));
      fireEvent.click(screen.getByRole('button', { name: /^Tap/ }));
    }
    expect(region().parameters).toMatchObject({ beatGridMode: 'manual', manualBpm: 120, manualPhaseSecs: 0 });
    // The tapped grid is another signal: its history starts afresh.
    expect(source.getAttribute('data-signal')).toBe('0');
    act(() => live.publish(frame(21.5)));
    expect(source.getAttribute('data-signal')).toBe('1');
  });
});

describe('the detected tempo', () => {
  it('comes from the analysis when it found one', () => {
    expect(detectedTempo(analysis)).toEqual({ bpm: 120, confidence: 0.9, phaseSecs: 0 });
    expect(detectedTempo({ ...analysis, tempo: null })).toBeNull();
  });
});
