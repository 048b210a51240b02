import { beforeEach, describe, expect, it, vi } from 'vitest';
import { OVERLAP_REFUSED, regionHooks, useAnimationStore } from './animationStore';
import { clampSpan, generateRegionKeyframes, presetDefinition, defaultParameters, type GeneratorContext } from './presets';
import { sampleTrack } from './sampling';
import type { PresetInstance } from './types';

vi.mock('../bridge', () => ({ invoke: async () => null, listen: async () => () => {}, capabilities: {} }));

let n = 0;
const mint = () => `k${(n += 1)}`;

function region(presetType: string, fields: Partial<PresetInstance> = {}): PresetInstance {
  return {
    id: 'r',
    trackId: 't',
    presetType,
    parameters: { ...defaultParameters(presetType), ...(fields.parameters ?? {}) },
    startTime: 0,
    endTime: 2,
    baselineValue: 0.5,
    overflow: presetDefinition(presetType)?.defaultOverflow ?? 'clamp',
    loop: false,
    ...fields,
    ...(fields.parameters ? { parameters: { ...defaultParameters(presetType), ...fields.parameters } } : {}),
  };
}

const unit: GeneratorContext = { fps: 60, range: { min: 0, max: 1 } };

describe('generators', () => {
  it('a wrapping drift of +250 % writes its wrap points and ends at the range start', () => {
    const D = 3;
    const keys = generateRegionKeyframes(region('drift', { endTime: D, overflow: 'wrap', parameters: { delta: 250 } }), unit, mint);
    // Each crossing of the top edge: the top value a seam before, the bottom value at it.
    const bottoms = keys.filter((k) => k.value === 0).map((k) => k.timestamp);
    expect(bottoms.map((t) => t.toFixed(6))).toEqual([D / 5, (3 * D) / 5, D].map((t) => t.toFixed(6)));
    expect(keys.filter((k) => k.value === 1).map((k) => k.timestamp.toFixed(3))).toEqual([D / 5, (3 * D) / 5, D].map((t) => t.toFixed(3)));
    expect(keys[keys.length - 1]).toMatchObject({ timestamp: D, value: 0 });
    expect(keys[0]).toMatchObject({ timestamp: 0, value: 0.5 });
  });

  it('a Cycle at 0.05 Hz over 20 s traverses the range once', () => {
    const keys = generateRegionKeyframes(region('cycle', { endTime: 20, parameters: { rateMode: 'hz', frequency: 0.05 } }), unit, mint);
    const wraps = keys.filter((k) => k.interpolation === 'step');
    expect(wraps).toHaveLength(1);
    expect(wraps[0].timestamp).toBeCloseTo(10, 3);
    expect(keys[keys.length - 1].value).toBeCloseTo(0.5);
  });

  it.each([
    // cycles, [time, value] samples over 1.3 s at 25 fps (32.5 frames) from the bottom edge: the
    // last wrap falls on the region's end, between two frames; a falling turn wraps at once.
    [1, [[0.65, 0.5], [1.28, 0.985]]],
    [2, [[0.975, 0.5], [1.28, 0.97]]],
    [-1, [[0.01, 0.99], [0.65, 0.5], [1.28, 0.015]]],
    [-2, [[0.325, 0.5], [0.975, 0.5], [1.28, 0.03]]],
  ] as const)('a wrapping Cycle of %d turns from the bottom edge runs the whole range in every turn, up to an end between frames', (cycles, samples) => {
    const D = 1.3;
    const keys = generateRegionKeyframes(region('cycle', { endTime: D, baselineValue: 0, parameters: { cycles } }), { fps: 25, range: { min: 0, max: 1 } }, mint);
    const track = { keyframes: keys };
    for (const [t, v] of samples) expect(sampleTrack(track, t)).toBeCloseTo(v, 1);
    expect(keys[keys.length - 1]).toMatchObject({ timestamp: D, value: 0 });
  });

  it.each([
    // preset, parameters, [time, value] samples: the value turns back at each edge it meets.
    ['drift', { delta: 100 }, [[0.5, 0.75], [1, 1], [1.5, 0.75], [2, 0.5]]],
    ['drift', { delta: -250 }, [[0.4, 0], [1.2, 1], [1.6, 0.5], [2, 0]]],
    ['cycle', { cycles: -2 }, [[0.5, 0], [1, 0.5], [1.5, 1], [2, 0.5]]],
  ] as const)('a mirrored %s %j runs to the range edges and back', (preset, parameters, samples) => {
    const keys = generateRegionKeyframes(region(preset, { endTime: 2, overflow: 'mirror', parameters }), { fps: 10, range: { min: 0, max: 1 } }, mint);
    const track = { keyframes: keys };
    for (const [t, v] of samples) expect(sampleTrack(track, t)).toBeCloseTo(v);
    expect(keys.every((k) => k.interpolation === 'linear')).toBe(true);
  });

  it('jitter regenerates identically', () => {
    const a = generateRegionKeyframes(region('jitter'), unit, mint).map((k) => [k.timestamp, k.value]);
    const b = generateRegionKeyframes(region('jitter'), unit, mint).map((k) => [k.timestamp, k.value]);
    expect(a).toEqual(b);
    expect(new Set(a.map((p) => p[1])).size).toBeGreaterThan(3);
  });

  it('a square LFO switches at the duty times', () => {
    const keys = generateRegionKeyframes(region('lfo-square', { endTime: 2, parameters: { cycles: 2, duty: 25, amplitude: 20 } }), { fps: 100, range: { min: 0, max: 1 } }, mint);
    const track = { keyframes: keys };
    expect(keys.map((k) => k.timestamp)).toEqual(expect.arrayContaining([0.25, 1, 1.25]));
    expect(sampleTrack(track, 0.1)).toBeCloseTo(0.7);
    expect(sampleTrack(track, 0.5)).toBeCloseTo(0.3);
    expect(sampleTrack(track, 1.1)).toBeCloseTo(0.7);
  });

  it.each([
    ['rising', false, 1, 0],
    ['falling', true, 0, 1],
  ])('a %s sawtooth LFO reaches its peak one frame before every wrap, the one at the region end too', (_name, falling, peak, wrapped) => {
    const fps = 30;
    const keys = generateRegionKeyframes(region('lfo-sawtooth', { endTime: 2, parameters: { cycles: 2, amplitude: 50, falling } }), { fps, range: { min: 0, max: 1 } }, mint);
    const track = { keyframes: keys };
    for (const wrap of [1, 2]) {
      expect(sampleTrack(track, wrap - 1 / fps)).toBeCloseTo(peak);
      expect(sampleTrack(track, wrap)).toBeCloseTo(wrapped);
    }
    expect(keys[keys.length - 1]).toMatchObject({ timestamp: 2, interpolation: 'step' });
  });

  it('a linked base animation advances faster under a full signal', () => {
    const linked = (amplitude: number, warp: number) =>
      generateRegionKeyframes(
        region('lfo-sine', { endTime: 1, baselineValue: 0, linkedPresetType: 'drift', linkedPresetDuration: 4, linkedPresetTimeWarpAmount: warp, parameters: { amplitude, cycles: 1 } }),
        { fps: 30, range: { min: 0, max: 100 } },
        mint,
      );
    const slow = linked(50, 0);
    const fast = linked(50, 400);
    expect(fast[fast.length - 1].value as number).toBeGreaterThan((slow[slow.length - 1].value as number) * 2);
  });

  it('the span rule widens short regions and pulls late ones back', () => {
    expect(clampSpan(1, 1.01, 3)).toEqual({ startTime: 1, endTime: 1.05 });
    expect(clampSpan(4, 5, 3)).toEqual({ startTime: 2.95, endTime: 3 });
    expect(clampSpan(0, 1, 0)).toEqual({ startTime: 0, endTime: 0 });
  });
});

describe('preset regions in the store', () => {
  const store = () => useAnimationStore.getState();
  beforeEach(() => {
    store().resetProjectState();
    store().createProject('Test', 2, 30);
    regionHooks.rangeOf = () => ({ min: 0, max: 255 });
  });

  it('refuses Clip on a number and numeric presets on a boolean', () => {
    expect(() => store().applyPreset('fx', 'amount', 'visibility-window', 3)).toThrow();
    expect(() => store().applyPreset('fx', 'enabled', 'shimmy', true)).toThrow();
    const clip = store().applyPreset('fx', 'enabled', 'visibility-window', true);
    const keys = store().project!.tracks[0].keyframes;
    expect(keys.map((k) => k.value)).toEqual([true, false]);
    expect(clip.presetType).toBe('visibility-window');
  });

  it('a refused apply leaves no empty track behind, and keeps a track that was there', () => {
    // An audio driver on a child path of a MIDI input's parameter overlaps it.
    const parent = store().addTrack('fx', 'position');
    store().addRegion({ ...region('midi-input'), id: undefined, trackId: parent.id });
    expect(() => store().applyPreset('fx', 'position.x', 'audio-rms', 0.5)).toThrow(OVERLAP_REFUSED);
    expect(() => store().applyPreset('fx', 'amount', 'drift', Number.NaN)).toThrow('The parameter value is not a finite number.');
    expect(store().project!.tracks.map((t) => t.parameterPath)).toEqual(['position']);
    const own = store().addTrack('fx', 'amount');
    expect(() => store().applyPreset('fx', 'amount', 'drift', Number.NaN)).toThrow();
    expect(store().project!.tracks.map((t) => t.id)).toEqual([parent.id, own.id]);
  });

  it('regenerates after an edit and converts to manual keyframes', () => {
    const inst = store().applyPreset('fx', 'threshold', 'lfo-sine', 128);
    const before = store().project!.tracks[0].keyframes.length;
    store().updateRegion(inst.id, { parameters: { ...inst.parameters, cycles: 6 } });
    const after = store().project!.tracks[0].keyframes;
    expect(after.length).toBeGreaterThan(before);
    expect(after.every((k) => k.presetInstanceId === inst.id)).toBe(true);
    store().convertRegionsToManual([inst.id]);
    const manual = store().project!.tracks[0].keyframes;
    expect(manual).toHaveLength(after.length);
    expect(manual.some((k) => k.presetInstanceId)).toBe(false);
    expect(store().project!.presetInstances).toHaveLength(0);
  });

  it('a manual keyframe inside a region ends the region there', () => {
    const inst = store().applyPreset('fx', 'threshold', 'drift', 100);
    store().addKeyframe(store().project!.tracks[0].id, 1, 50);
    const r = store().project!.presetInstances.find((o) => o.id === inst.id)!;
    expect(r.endTime).toBe(1);
    expect(store().project!.tracks[0].keyframes.filter((k) => k.presetInstanceId).every((k) => k.timestamp <= 1)).toBe(true);
  });

  it('an edited automatic region is marked as the user\u2019s', () => {
    const inst = store().addRegion({ ...region('pulse', { endTime: 2 }), trackId: store().addTrack('fx', 'a').id, source: 'effect-auto' });
    store().updateRegion(inst.id, { parameters: { amplitude: 20 } });
    expect(store().project!.presetInstances[0].userModified).toBe(true);
  });

  it('external inputs may not overlap an audio driver on the same parameter', () => {
    const t = store().addTrack('fx', 'a');
    store().addRegion({ ...region('audio-rms'), id: undefined, trackId: t.id });
    expect(() => store().addRegion({ ...region('midi-input'), id: undefined, trackId: t.id })).toThrow(OVERLAP_REFUSED);
  });
});
