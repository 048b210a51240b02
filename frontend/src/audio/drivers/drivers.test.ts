import { afterEach, describe, expect, it, vi } from 'vitest';
import { useHistoryStore } from '../../history/historyStore';
import { useAnimationStore } from '../../timeline/animationStore';
import { linkedSampler } from '../../timeline/presets';
import type { PresetInstance } from '../../timeline/types';
import { buildNativeProgram, checkObservation, driverRegionInput, projectNativeProgram, PROGRAM_ERRORS, type DriverRegionInput, type NativeLiveAudioBinding } from './nativeProgram';
import { DEFAULT_MOTION, bakeDriver, hitsBetween, rawSignal, shapeSignal, smoothFraction, type AudioAnalysis, type AudioSource, type ManualGrid, type SignalContext } from './signals';
import { TapTempo } from './tapTempo';
import { sourceOf } from './driverPresets';
import { driverAudio, driverRegionKeyframes, liveDriversNeedBake, needsBake } from './bakeRegion';
import { liveSignal, type LiveAudioFrame } from './liveSignal';

vi.mock('../../bridge', () => ({ invoke: async () => null, listen: async () => () => {}, capabilities: {} }));

const analysis = (over: Partial<AudioAnalysis> = {}): AudioAnalysis => ({
  rateHz: 10, durationSecs: 10, rms: [], bands: [], bandEdgesHz: [], onsets: [], beats: [], ...over,
});
const ctx = (over: Partial<SignalContext> = {}): SignalContext => ({ analysis: analysis(), placement: { offsetSec: 0 }, manualGrid: null, hitDecay: 0.3, ...over });
const env = { attackSec: 0, decaySec: 0.3, gain: 1, floor: 0 };

describe('driver signals', () => {
  it.each([
    [0.5, 0],
    [0.75, 0.5],
    [1, 1],
  ])('floor 50 %% and gain 100 %% map %f to %f', (x, y) => {
    expect(shapeSignal(x, 1, 0.5)).toBeCloseTo(y, 9);
  });

  it('a kick rings out with its decay', () => {
    const c = ctx({ analysis: analysis({ drumHits: { kick: [{ time: 1, strength: 0.8 }] } }) });
    const kick: AudioSource = { kind: 'audio', feature: 'drum', drumHitSource: 'kick', envelope: env };
    expect(rawSignal(kick, c, 1)).toBeCloseTo(0.8, 9);
    expect(rawSignal(kick, c, 1.3)).toBeCloseTo(0.8 * Math.exp(-1), 6);
    expect(rawSignal(kick, c, 1.3)).toBeCloseTo(0.29, 2);
    expect(rawSignal(kick, c, 0.9)).toBe(0);
  });

  it.each([
    ['2/1', 2, 1, [0, 1, 2, 3], [1, 1, 1, 1]],
    ['1/2', 1, 2, [0, 0.25, 0.5, 0.75], [1, 0.65, 1, 0.65]],
  ])('rate %s on a 120 BPM manual grid', (_label, beatInterval, beatSubdivision, times, strengths) => {
    const beat: AudioSource = { kind: 'audio', feature: 'beat', beatInterval, beatSubdivision, beatGridMode: 'manual', envelope: env };
    const hits = hitsBetween(beat, ctx({ manualGrid: { bpm: 120, phaseSecs: 0 } }), 0, times[times.length - 1]! + 0.01);
    expect(hits.map((h) => h.time)).toEqual(times.map((t) => expect.closeTo(t, 9)));
    expect(hits.map((h) => h.strength)).toEqual(strengths);
  });

  it('signals are 0 outside the clip and without analysis', () => {
    const rms: AudioSource = { kind: 'audio', feature: 'rms', envelope: env };
    const c = ctx({ analysis: analysis({ rms: Array(100).fill(0.5) }), placement: { offsetSec: 0, clipStartSec: 1, clipEndSec: 2 } });
    expect([0.5, 1.5, 2.5].map((t) => rawSignal(rms, c, t))).toEqual([0, 0.5, 0]);
    expect(rawSignal(rms, ctx({ analysis: null }), 1)).toBe(0);
  });

  // A file of 0.5 s whose series ends loud: the file's last level does not hold on after it
  // ends, nor does a manual beat grid go on ticking over the silence that follows.
  it.each<[string, AudioSource]>([
    ['level', { kind: 'audio', feature: 'rms', envelope: env }],
    ['band', { kind: 'audio', feature: 'band', band: 0, envelope: env }],
    ['manual beat grid', { kind: 'audio', feature: 'beat', beatGridMode: 'manual', envelope: env }],
  ])('the %s signal is 0 after the end of the file', (_name, source) => {
    const short = analysis({ durationSecs: 0.5, rms: Array(5).fill(1), bands: [Array(5).fill(1)], bandEdgesHz: [20, 22050] });
    for (const offsetSec of [0, 0.25]) {
      const c = ctx({ analysis: short, placement: { offsetSec }, manualGrid: { bpm: 120, phaseSecs: 0 } });
      const end = 0.5 - offsetSec;
      expect(rawSignal(source, c, end - 0.05)).toBeGreaterThan(0.1);
      expect([end + 0.05, end + 1, end + 3].map((t) => rawSignal(source, c, t))).toEqual([0, 0, 0]);
      if (source.feature === 'beat') expect(hitsBetween(source, c, 0, 4).map((h) => h.time)).toEqual(end < 0.5 ? [0.25] : [0, 0.5]);
    }
  });

  it('the smooth hit curve runs from 0 to 1 over accel plus decel', () => {
    expect([0, 0.08, 0.26, 1].map((t) => smoothFraction(t, 0.08, 0.18))).toEqual([0, expect.closeTo(0.08 / 0.26, 9), 1, 1]);
  });
});

describe('baking', () => {
  const base = { start: 0, end: 4, fps: 30, baseline: 20, range: { min: 0, max: 100 }, overflow: 'clamp' as const, amplitudePct: 50, motion: DEFAULT_MOTION };

  it('motion at 10 %/s over 4 s without audio moves the value by 40 % of the span', () => {
    const points = bakeDriver({ ...base, source: sourceOf('audio-rms', {}), ctx: ctx({ analysis: null }) }, 'motion');
    expect(points).toHaveLength(121);
    expect(points[points.length - 1]!.value).toBeCloseTo(60, 6);
    expect(points.every((p, i) => i === 0 || p.value >= points[i - 1]!.value)).toBe(true);
  });

  it('direct mode maps the level onto the span from the baseline, through the overflow', () => {
    const c = ctx({ analysis: analysis({ rms: Array(100).fill(1) }) });
    const points = bakeDriver({ ...base, amplitudePct: 200, source: { kind: 'audio', feature: 'rms', envelope: env }, ctx: c }, 'direct');
    expect(points[10]!.value).toBe(100);
    const wrapped = bakeDriver({ ...base, amplitudePct: 90, overflow: 'wrap', source: { kind: 'audio', feature: 'rms', envelope: env }, ctx: c }, 'direct');
    expect(wrapped[10]!.value).toBeCloseTo(10, 9);
  });

  // Beats every 0.5 s from 0 to 4 s, the last one on the region's end: nine hits of 10 % each,
  // on the analysed beat list as on a manual 120 BPM grid.
  it.each<[string, ManualGrid | null]>([
    ['the analysed grid', null],
    ['a manual grid', { bpm: 120, phaseSecs: 0 }],
  ])('a beat on the end of a motion region counts on %s', (_name, manualGrid) => {
    const beats = Array.from({ length: 9 }, (_, i) => ({ time: i * 0.5, strength: 1 }));
    const c = ctx({ analysis: analysis({ rateHz: 44100 / 512, beats }), manualGrid });
    const source = sourceOf('audio-onset', { hitSource: 'beat' });
    const points = bakeDriver({ ...base, baseline: 0, motion: { ...DEFAULT_MOTION, baseRatePctPerSec: 0 }, source, ctx: c }, 'motion');
    expect(points[points.length - 1]!.value).toBeCloseTo(90, 9);
  });

  it('a beat driver on the analysed grid that stays flat falls back to all transients', () => {
    const c = ctx({ analysis: analysis({ onsets: [{ time: 1, strength: 1 }] }) });
    const points = bakeDriver({ ...base, source: sourceOf('audio-onset', { useBeatGrid: true }), ctx: c }, 'direct');
    expect(points[30]!.value).toBeCloseTo(70, 6);
  });
});

describe('tap tempo', () => {
  it('three taps 0.5 s apart give 120 BPM and a fourth 3 s later starts a new series', () => {
    const taps = new TapTempo();
    expect(taps.tap(10)).toBeNull();
    expect(taps.tap(10.5)).toBeNull();
    expect(taps.tap(11)).toMatchObject({ bpm: 120, phaseSecs: 0, confidence: 1 });
    expect(taps.tap(14)).toBeNull();
    expect(taps.count).toBe(1);
  });
});

describe('native live-audio program', () => {
  const binding = (i: number): NativeLiveAudioBinding => ({
    instanceId: `r${i}`, trackId: `t${i}`, targetId: 'fx', parameterPath: 'threshold', startTimeSeconds: 0, endTimeSeconds: 4,
    baselineValue: 0.5, range: { min: 0, max: 1 }, overflow: 'clamp', source: sourceOf('audio-rms', {}), mode: 'motion', amplitudePct: 50, motion: DEFAULT_MOTION,
  });
  const region = (i: number, over: Partial<NativeLiveAudioBinding> = {}, extra: Partial<DriverRegionInput> = {}): DriverRegionInput => {
    const b = { ...binding(i), ...over };
    return { binding: b, track: { id: b.trackId, effectId: b.targetId, parameterPath: b.parameterPath }, ...extra };
  };
  const curve = (keyframes: { time: number; value: number; easing: string }[]) => ({ timeWarpAmount: 100, program: { kind: 'curve' as const, durationSeconds: 2, loop: false, keyframes } });

  it.each<[string, DriverRegionInput[], string]>([
    ['513 regions', Array.from({ length: 513 }, (_, i) => region(i)), PROGRAM_ERRORS.budget],
    ['a NaN baseline', [region(0, { baselineValue: NaN })], PROGRAM_ERRORS.nonFinite],
    ['a text amplitude', [region(0, { amplitudePct: '5' as unknown as number })], PROGRAM_ERRORS.numeric],
    ['a control character in the path', [region(0, { parameterPath: 'a\u0001' })], PROGRAM_ERRORS.identity],
    ['a C1 control character in the track id', [region(0, { trackId: 't\u0085' })], PROGRAM_ERRORS.identity],
    ['an id over 256 bytes', [region(0, { instanceId: 'é'.repeat(129) })], PROGRAM_ERRORS.identity],
    ['a repeated instance', [region(0), region(0, { trackId: 'x' }, { track: { id: 'x', effectId: 'fx', parameterPath: 'threshold' } })], PROGRAM_ERRORS.duplicate],
    ['end before start', [region(0, { startTimeSeconds: 2, endTimeSeconds: 1 })], PROGRAM_ERRORS.region],
    ['an unknown overflow', [region(0, { overflow: 'bounce' })], PROGRAM_ERRORS.region],
    ['band 8', [region(0, { source: { ...sourceOf('audio-band', {}), band: 8 } })], PROGRAM_ERRORS.source],
    ['a shape other than ramp', [region(0, { motion: { ...DEFAULT_MOTION, shape: 'sine' as 'ramp' } })], PROGRAM_ERRORS.source],
    ['a text warp', [region(0, { linked: { timeWarpAmount: 'x' as unknown as number, program: { kind: 'drift', durationSeconds: 1, delta: 1 } } })], PROGRAM_ERRORS.linkedNumeric],
    ['a tiny linked duration', [region(0, { linked: { timeWarpAmount: 100, program: { kind: 'drift', durationSeconds: 0.0001, delta: 1 } } })], PROGRAM_ERRORS.linked],
    ['curve keys out of order', [region(0, { linked: curve([{ time: 1, value: 0, easing: 'linear' }, { time: 0.5, value: 0, easing: 'linear' }]) })], PROGRAM_ERRORS.curve],
    ['an unknown easing', [region(0, { linked: curve([{ time: 1, value: 0, easing: 'bouncy' }]) })], PROGRAM_ERRORS.curve],
    ['a linked audio driver', [region(0, {}, { linkedPreset: { type: 'audio-rms', valueKind: 'number', category: 'audio', durationSeconds: 1, fps: 30 } })], 'Invalid linked live preset: audio-rms'],
    ['a long linked preset', [region(0, {}, { linkedPreset: { type: 'drift', valueKind: 'number', category: 'shape', durationSeconds: 10000, fps: 30 } })], PROGRAM_ERRORS.linkedBudget],
    ['a track of another layer', [region(0, {}, { track: { id: 't0', effectId: 'other', parameterPath: 'threshold' } })], PROGRAM_ERRORS.track],
  ])('refuses %s', (_name, regions, message) => {
    expect(buildNativeProgram(regions)).toEqual({ error: message });
  });

  it('builds a frozen program and checks observations', () => {
    const beat = region(1, { source: sourceOf('audio-onset', { hitSource: 'beat' }) });
    const built = buildNativeProgram([region(0), beat]);
    if (!('program' in built)) throw new Error(built.error);
    expect(Object.isFrozen(built.program.bindings)).toBe(true);
    expect(checkObservation(built.program, { instanceId: 'r0', targetId: 'fx', parameterPath: 'threshold', value: 0.7 })).toBeNull();
    expect(checkObservation(built.program, { instanceId: 'r0', targetId: 'fx', parameterPath: 'other', value: 0.7 })).toBe(PROGRAM_ERRORS.observation);
  });
});

describe('native bindings of driver regions', () => {
  const track = { id: 't', effectId: 'fx', parameterPath: 'threshold' };
  const ctx = { fps: 30, range: { min: 0, max: 200 }, projectDuration: 10 };
  const driver = (fields: Partial<PresetInstance>): PresetInstance => ({
    id: 'r', trackId: 't', presetType: 'audio-rms', parameters: {}, startTime: 1, endTime: 5, baselineValue: 20, parameterRange: { min: 0, max: 100 }, overflow: 'clamp', loop: false, ...fields,
  });
  const programOf = (r: PresetInstance) => {
    const built = buildNativeProgram([driverRegionInput(r, track, ctx)]);
    if (!('program' in built)) throw new Error(built.error);
    return built.program.bindings[0]!;
  };

  it.each<[string, Partial<PresetInstance>, unknown]>([
    // The region's range wins over the catalogue's; a drift of 50 % is a change of 50 over 4 s.
    ['a linked drift', { linkedPresetType: 'drift', linkedPresetParameters: { delta: 50 }, linkedPresetDuration: 4, linkedPresetTimeWarpAmount: 250 }, { timeWarpAmount: 250, program: { kind: 'drift', durationSeconds: 4, delta: 50 } }],
    // A cycle of 3 cycles over the catalogue's 0..200 (no region range) goes 600 over one duration.
    ['a linked cycle', { parameterRange: undefined, linkedPresetType: 'cycle', linkedPresetParameters: { cycles: 3 }, linkedPresetDuration: 2 }, { timeWarpAmount: 100, program: { kind: 'cycle', durationSeconds: 2, delta: 600 } }],
    ['no linked preset', {}, undefined],
  ])('%s', (_name, fields, linked) => {
    const b = programOf(driver(fields));
    expect(b.linked).toEqual(linked);
    expect([b.instanceId, b.trackId, b.targetId, b.parameterPath, b.startTimeSeconds, b.endTimeSeconds, b.baselineValue]).toEqual(['r', 't', 'fx', 'threshold', 1, 5, 20]);
  });

  // The pump reads `range` as an object of optional bounds and refuses null for it.
  it.each<[string, { min?: number; max?: number } | undefined]>([
    ['no range', undefined],
    ['a lower bound only', { min: 0 }],
  ])('sends a parameter with %s as an empty range', (_name, range) => {
    const built = buildNativeProgram([driverRegionInput(driver({ parameterRange: undefined }), track, { ...ctx, range })]);
    if (!('program' in built)) throw new Error(built.error);
    expect(JSON.parse(JSON.stringify(built.program.bindings[0])).range).toEqual({});
  });

  it('sends any other linked preset as its own looping curve, which samples as the page does', () => {
    const r = driver({ linkedPresetType: 'pulse', linkedPresetDuration: 1 });
    const program = programOf(r).linked!.program;
    if (program.kind !== 'curve') throw new Error(program.kind);
    expect([program.durationSeconds, program.loop, program.keyframes.length > 2]).toEqual([1, true, true]);
    expect(program.keyframes.every((k) => k.time >= 0 && k.time <= 1)).toBe(true);
    const page = linkedSampler(r, ctx);
    for (const k of program.keyframes) expect(page(k.time)).toBeCloseTo(k.value, 9);
  });

  it('takes the enabled driver regions of visible owners into the program of a Live run', () => {
    const tracks = [track, { id: 'u', effectId: 'hidden', parameterPath: 'threshold' }];
    const regions = [driver({ id: 'a' }), driver({ id: 'off', disabled: true }), driver({ id: 'h', trackId: 'u' }), driver({ id: 'shape', presetType: 'drift' }), driver({ id: 'lost', trackId: 'gone' })];
    const project = { tracks, presetInstances: regions, frameRate: 30, duration: 10 } as never;
    const built = projectNativeProgram(project, (id) => id !== 'hidden', () => undefined);
    if (!('program' in built)) throw new Error(built.error);
    expect(built.program.bindings.map((b) => b.instanceId)).toEqual(['a']);
    const many = { ...(project as object), presetInstances: Array.from({ length: 513 }, (_, i) => driver({ id: `r${i}` })) } as never;
    expect(projectNativeProgram(many, () => true, () => undefined)).toEqual({ error: PROGRAM_ERRORS.budget });
  });

  it.each([
    ['an audio driver', { linkedPresetType: 'audio-band' }, 'Invalid linked live preset: audio-band'],
    ['a boolean preset', { linkedPresetType: 'visibility-window' }, 'Invalid linked live preset: visibility-window'],
    ['an unknown preset', { linkedPresetType: 'nope' }, 'Invalid linked live preset: nope'],
    ['a linked preset too long for the curve budget', { linkedPresetType: 'pulse', linkedPresetDuration: 9000 }, PROGRAM_ERRORS.linkedBudget],
    ['a region of another track', { trackId: 'other' }, PROGRAM_ERRORS.track],
  ])('refuses %s', (_name, fields, message) => {
    expect(buildNativeProgram([driverRegionInput(driver(fields as Partial<PresetInstance>), track, ctx)])).toEqual({ error: message });
  });
});

describe('driver regions', () => {
  const inst = {
    id: 'r1', trackId: 't1', presetType: 'audio-onset', parameters: { hitSource: 'onset', amplitude: 50 }, startTime: 0, endTime: 2,
    baselineValue: 0, parameterRange: { min: 0, max: 100 }, overflow: 'clamp' as const, loop: false, audioDriverMode: 'direct',
  };
  const audio = { analysis: analysis({ onsets: [{ time: 1, strength: 1 }] }), placement: { offsetSec: 0 }, manualMasterTempo: null };

  it('bakes one linear keyframe a frame, and keeps the keyframes it has without an analysis', () => {
    let n = 0;
    const keys = driverRegionKeyframes(inst, { fps: 30 }, audio, () => `k${(n += 1)}`)!;
    expect(keys).toHaveLength(61);
    expect(keys[30]).toMatchObject({ timestamp: 1, value: 50, interpolation: 'linear', presetInstanceId: 'r1' });
    expect(driverRegionKeyframes(inst, { fps: 30 }, { ...audio, analysis: null }, () => 'k')).toBeNull();
    expect([needsBake(inst, []), needsBake(inst, keys)]).toEqual([true, false]);
  });

  it.each([
    ['level', { ...inst, presetType: 'audio-rms', parameters: { amplitude: 50 } }],
    ['beats in motion mode', { ...inst, audioDriverMode: 'motion' }],
    ['linked drift', { ...inst, presetType: 'audio-rms', parameters: { amplitude: 50 }, linkedPresetType: 'drift' }],
  ])('a %s region that starts between two frames bakes onto the frame grid', (_name, region) => {
    const between = { ...region, startTime: 0.51, endTime: 1.51 };
    const keys = driverRegionKeyframes(between, { fps: 30 }, audio, () => 'k')!;
    const times = keys.map((k) => k.timestamp);
    // The region's own start, then one keyframe a frame up to the last frame inside it.
    expect(times[0]).toBe(0.51);
    expect(times.slice(1).map((t) => Math.round(t * 30))).toEqual(Array.from({ length: 30 }, (_, i) => 16 + i));
    for (const t of times.slice(1)) expect(Math.abs(t * 30 - Math.round(t * 30))).toBeLessThan(1e-9);
  });

  const baked = { id: 'k', timestamp: 0, value: 0, interpolation: 'linear' as const, presetInstanceId: 'r1' };
  it.each<[string, Record<string, unknown>, { kind: string }[], boolean]>([
    ['a driver without keyframes and a live input', {}, [{ kind: 'live' }], true],
    ['a baked driver and a live input', { keyframes: [baked] }, [{ kind: 'live' }], false],
    ['a driver without keyframes and only a file input', {}, [{ kind: 'file' }], false],
    ['a disabled driver without keyframes', { disabled: true }, [{ kind: 'live' }, { kind: 'file' }], false],
    ['a modulator without keyframes', { presetType: 'lfo-sine' }, [{ kind: 'live' }], false],
  ])('needs a bake before export: %s', (_name, over, inputs, expected) => {
    const { keyframes = [], ...fields } = over as { keyframes?: (typeof baked)[] };
    const project = { tracks: [{ id: 't1', effectId: 'fx', parameterPath: 'threshold', keyframes }], presetInstances: [{ ...inst, ...fields }] };
    expect(liveDriversNeedBake(project as never, inputs)).toBe(expected);
  });
});

describe('drivers with a linked base animation', () => {
  // A Level driver at 20 fps over 2 s on 0–100 that runs a Drift of +50 % over 2 s (25 a
  // second of virtual time) or a Pulse of 50 over 1 s on its virtual clock.
  const level = (rms: number, fields: Record<string, unknown>) =>
    driverRegionKeyframes(
      {
        id: 'r2', trackId: 't1', presetType: 'audio-rms', parameters: { attack: 0, decay: 0.15, amplitude: 50 }, startTime: 0, endTime: 2, baselineValue: 0,
        parameterRange: { min: 0, max: 100 }, overflow: 'clamp', loop: false, linkedPresetType: 'drift', linkedPresetParameters: { delta: 50 }, linkedPresetDuration: 2, ...fields,
      },
      { fps: 20 },
      { analysis: analysis({ rateHz: 20, rms: Array(60).fill(rms) }), placement: { offsetSec: 0 }, manualMasterTempo: null },
      () => 'k',
    )!.map((k) => [k.timestamp, Number(k.value)] as const);

  it.each<[string, number, Record<string, unknown>, [number, number][]]>([
    ['silence runs the drift at its own pace', 0, {}, [[1, 25], [2, 50]]],
    ['a full signal at 100 % warp doubles its pace', 1, {}, [[1, 50], [2, 100]]],
    ['half a signal at 100 % warp', 0.5, {}, [[2, 75]]],
    ['a warp of 0 ignores the signal', 1, { linkedPresetTimeWarpAmount: 0 }, [[2, 50]]],
    ['a full signal at 400 % warp, clamped to the range', 1, { linkedPresetTimeWarpAmount: 400 }, [[0.2, 25], [2, 100]]],
    ['motion settings do not move the value themselves', 0, { audioDriverMode: 'motion', motionBaseRate: 30 }, [[2, 50]]],
    ['a looping Pulse sampled at the virtual time modulo its duration', 1, { linkedPresetType: 'pulse', linkedPresetParameters: { amplitude: 50 }, linkedPresetDuration: 1 }, [[0.25, 50], [0.5, 0], [0.75, 50]]],
  ])('%s', (_name, rms, fields, expected) => {
    const keys = level(rms, fields);
    expect(keys).toHaveLength(41);
    for (const [t, v] of expected) expect(keys.find(([time]) => Math.abs(time - t) < 1e-9)?.[1]).toBeCloseTo(v, 6);
  });

  it('a beat driver on an analysed grid without beats runs the clock on all transients', () => {
    const region = {
      id: 'r3', trackId: 't1', presetType: 'audio-onset', parameters: { hitSource: 'beat', useBeatGrid: true, decay: 0.3 }, startTime: 0, endTime: 2, baselineValue: 0,
      parameterRange: { min: 0, max: 100 }, overflow: 'clamp' as const, loop: false, linkedPresetType: 'drift', linkedPresetParameters: { delta: 50 }, linkedPresetDuration: 2,
    };
    const bake = (onsets: { time: number; strength: number }[]) =>
      driverRegionKeyframes(region, { fps: 20 }, { analysis: analysis({ rateHz: 20, onsets }), placement: { offsetSec: 0 }, manualMasterTempo: null }, () => 'k')!.at(-1)!.value as number;
    expect(bake([])).toBeCloseTo(50, 6);
    expect(bake([{ time: 0.5, strength: 1 }])).toBeGreaterThan(50 + 25 * 0.2);
  });
});

describe('live frame signals', () => {
  const frame: LiveAudioFrame = {
    tMs: 0, rms: 0.4, bands: [0.1, 0.9, 0, 0, 0, 0, 0, 0.3], recentOnsets: [{ ageSecs: 0.3, strength: 1, kick: 0.8 }],
    recentBeats: [{ index: 3, ageSecs: 0.1, strength: 1 }], tempo: { bpm: 120, confidence: 1 }, analysisTimeSecs: 10.2,
  };
  const src = (over: Partial<AudioSource>): AudioSource => ({ kind: 'audio', feature: 'rms', envelope: env, ...over });

  it.each<[string, AudioSource, ManualGrid | null, number]>([
    ['the level', src({}), null, 0.4],
    ['a band clamped to the last', src({ feature: 'band', band: 12 }), null, 0.3],
    ['a kick with its decay', src({ feature: 'drum', drumHitSource: 'kick' }), null, 0.8 * Math.exp(-1)],
    ['the 1/2 grid between analysed beats', src({ feature: 'beat', beatSubdivision: 2 }), null, Math.exp(-0.1 / 0.3)],
    ['a manual 120 BPM grid', src({ feature: 'beat' }), { bpm: 120, phaseSecs: 0 }, Math.exp(-0.2 / 0.3)],
  ])('%s', (_name, source, grid, expected) => {
    expect(liveSignal(source, frame, 0.3, grid)).toBeCloseTo(expected, 9);
  });
});

describe('baking on a frame-rate change', () => {
  const store = () => useAnimationStore.getState();
  const spacing = (id: string) => {
    const keys = store().project!.tracks.flatMap((t) => t.keyframes).filter((k) => k.presetInstanceId === id);
    return keys[1]!.timestamp - keys[0]!.timestamp;
  };
  afterEach(() => {
    driverAudio.current = null;
  });

  it('bakes a driver again at the new rate within the frame-rate step; without an analysis it keeps its keyframes', () => {
    store().resetProjectState();
    useHistoryStore.getState().clearHistory();
    store().createProject('Test', 1, 30);
    driverAudio.current = () => ({ analysis: analysis({ durationSecs: 1, rms: Array.from({ length: 10 }, (_, i) => i / 10) }), placement: { offsetSec: 0 }, manualMasterTempo: null });
    const region = store().applyPreset('fx', 'amount', 'audio-rms', 50);
    expect(spacing(region.id)).toBeCloseTo(1 / 30, 9);
    const steps = useHistoryStore.getState().undoStack.length;
    store().setProjectFrameRate(60);
    expect(spacing(region.id)).toBeCloseTo(1 / 60, 9);
    expect(useHistoryStore.getState().undoStack.length).toBe(steps + 1);
    expect(useHistoryStore.getState().current?.label).toBe('Set frame rate to 60fps');
    driverAudio.current = null;
    store().setProjectFrameRate(24);
    expect(spacing(region.id)).toBeCloseTo(1 / 60, 9);
  });
});

describe('driver regions edited while no analysis is at hand', () => {
  const store = () => useAnimationStore.getState();
  const baked = (id: string) => store().project!.tracks.flatMap((t) => t.keyframes).filter((k) => k.presetInstanceId === id).map((k) => [k.timestamp, k.value]);
  afterEach(() => {
    driverAudio.current = null;
  });

  // A Level driver baked over 0–1 s at 10 fps from a rising level; then the audio goes (removed,
  // missing or still analysing) and the region is edited.
  it.each<[string, (id: string) => void, number]>([
    ['a new amplitude keeps every keyframe', (id) => store().updateRegion(id, { parameters: { ...store().project!.presetInstances[0]!.parameters, amplitude: 80 } }), 1],
    ['a new mode keeps every keyframe', (id) => store().updateRegion(id, { audioDriverMode: 'motion' }), 1],
    ['a shorter region keeps those inside it', (id) => store().updateRegion(id, { endTime: 0.5 }), 0.5],
    ['a manual keyframe inside cuts the region and keeps those before it', () => store().addKeyframe(store().project!.tracks[0]!.id, 0.3, 1), 0.3],
  ])('%s', (_name, edit, end) => {
    store().resetProjectState();
    useHistoryStore.getState().clearHistory();
    store().createProject('Test', 1, 10);
    driverAudio.current = () => ({ analysis: analysis({ durationSecs: 1, rms: Array.from({ length: 10 }, (_, i) => i / 10) }), placement: { offsetSec: 0 }, manualMasterTempo: null });
    const region = store().applyPreset('fx', 'amount', 'audio-rms', 0.5);
    store().updateRegion(region.id, { audioDriverMode: 'direct' });
    const before = baked(region.id);
    expect(before).toHaveLength(11);
    driverAudio.current = null;
    edit(region.id);
    expect(baked(region.id)).toEqual(before.filter(([t]) => (t as number) <= end + 1e-9));
  });
});
