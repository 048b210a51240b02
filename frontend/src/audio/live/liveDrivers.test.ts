import { describe, expect, it } from 'vitest';
import { linkedBasePoints } from '../../timeline/presets';
import type { PresetInstance } from '../../timeline/types';
import type { LiveAudioFrame } from '../drivers/liveSignal';
import { LiveDriverEvaluator } from './liveDrivers';

const region = (fields: Partial<PresetInstance>): PresetInstance => ({
  id: 'r', trackId: 't', presetType: 'audio-rms', parameters: {}, startTime: 0, endTime: 10, baselineValue: 0, parameterRange: { min: 0, max: 100 }, overflow: 'clamp', loop: false, ...fields,
});
const frame = (t: number, extra: Partial<LiveAudioFrame> = {}): LiveAudioFrame => ({ tMs: t * 1000, rms: 0, bands: [0, 0, 0, 0, 0, 0, 0, 0], recentOnsets: [], recentBeats: [], analysisTimeSecs: t, ...extra });

/** Runs one binding over frames 100 ms apart and answers the values. */
function run(r: PresetInstance, frames: LiveAudioFrame[], bakedValue = 0): number[] {
  const e = new LiveDriverEvaluator();
  return frames.map((f, i) => e.evaluate([{ region: r, targetId: 'fx', parameterPath: 'p', bakedValue }], f, i * 100, null)[0].value);
}

describe('live driver evaluation', () => {
  it.each([
    // Direct: a beat hit of strength 1 at amplitude 50 % of 0..100 gives 50 at once.
    ['direct hit', region({ presetType: 'audio-onset', parameters: { amplitude: 50, hitSource: 'beat' } }), [frame(0, { recentBeats: [{ index: 0, ageSecs: 0, strength: 1 }] })], 0, [50]],
    // Motion without audio at 10 %/s: the first step is 1/30 s, then 0.1 s each, from the baked value.
    ['motion base rate', region({ audioDriverMode: 'motion', motionAudioRate: 0 }), [0, 0.1, 0.2].map((t) => frame(t)), 20, [20 + 10 / 30, 21 + 1 / 3, 22 + 1 / 3]],
    // A beat seen in three frames moves a jump-motion region by its 10 % delta once.
    ['hit once', region({ presetType: 'audio-onset', parameters: { hitSource: 'beat' }, audioDriverMode: 'motion', motionBaseRate: 0 }), [0, 0.1, 0.2].map((t) => frame(t, { recentBeats: [{ index: 3, ageSecs: t, strength: 1 }] })), 0, [10, 10, 10]],
  ])('%s', (_name, r, frames, baked, expected) => {
    const values = run(r as PresetInstance, frames as LiveAudioFrame[], baked as number);
    (expected as number[]).forEach((v, i) => expect(values[i]).toBeCloseTo(v, 6));
  });

  describe('motion hits', () => {
    const motion = (parameters: Record<string, unknown>) => region({ presetType: 'audio-onset', parameters, audioDriverMode: 'motion', motionBaseRate: 0 });
    const onset = (t: number, o: { strength: number; kick?: number; hihat?: number }) => frame(t, { recentOnsets: [{ ageSecs: 0, ...o }] });
    const beats = (t: number, indices: number[]) => frame(t, { recentBeats: indices.map((index) => ({ index, ageSecs: 0, strength: 1 })) });
    it.each([
      // A Level driver moves with its level only: an onset is no hit of its own.
      ['no hits for a level', region({ audioDriverMode: 'motion', motionBaseRate: 0 }), [onset(0, { strength: 1 })], [0]],
      // A kick driver moves only for kick hits, by the kick strength: a hi-hat does nothing, a kick of 0.8 moves 8.
      ['kick hits only', motion({ hitSource: 'kick' }), [onset(0, { strength: 1, kick: 0, hihat: 1 }), onset(0.1, { strength: 1, kick: 0.8 })], [0, 8]],
      // Rate 2/1 counts every other beat of the grid.
      ['every other beat', motion({ hitSource: 'beat', beatInterval: 2 }), [beats(0, [1]), beats(0.1, [1, 2]), beats(0.2, [2, 3])], [0, 10, 10]],
      // A manual 120 BPM grid fires every 0.5 s of analysis time, with no detected beats; the
      // points before the region's first step are not new.
      ['manual grid', motion({ hitSource: 'beat', beatGridMode: 'manual', manualBpm: 120, manualPhaseSecs: 0 }), [2, 2.1, 2.4, 2.5, 2.6].map((t) => frame(t)), [10, 10, 10, 20, 20]],
    ])('%s', (_name, r, frames, expected) => {
      const values = run(r, frames);
      expected.forEach((v, i) => expect(values[i]).toBeCloseTo(v, 6));
    });
  });

  it('maps onto the catalogue range of a region without a range of its own', () => {
    // A full beat at amplitude 80 % from 50 on 0..100 reaches 130 and is clamped to 100.
    const r = region({ presetType: 'audio-onset', parameters: { amplitude: 80, hitSource: 'beat' }, baselineValue: 50, parameterRange: undefined });
    const beat = frame(0, { recentBeats: [{ index: 0, ageSecs: 0, strength: 1 }] });
    const ctx = { fps: 30, range: { min: 0, max: 100 }, projectDuration: 10 };
    const value = new LiveDriverEvaluator().evaluate([{ region: r, targetId: 'fx', parameterPath: 'p', bakedValue: 50, ctx }], beat, 0, null)[0].value;
    expect(value).toBe(100);
  });

  it('starts the follower again when the envelope changes', () => {
    const e = new LiveDriverEvaluator();
    const loud = frame(0, { rms: 1 });
    const r = region({ parameters: { amplitude: 100, attack: 0.5 } });
    const bind = (reg: PresetInstance) => [{ region: reg, targetId: 'fx', parameterPath: 'p', bakedValue: 0 }];
    const first = e.evaluate(bind(r), loud, 0, null)[0].value;
    const second = e.evaluate(bind(r), loud, 100, null)[0].value;
    expect(second).toBeGreaterThan(first);
    const changed = e.evaluate(bind(region({ parameters: { amplitude: 100, attack: 0.4 } })), loud, 200, null)[0].value;
    expect(changed).toBeLessThan(second);
  });

  describe('with a linked base animation', () => {
    // A drift of 100 % over 4 s on 0..100 reads 25 per virtual second; frames 100 ms apart.
    const linked = (fields: Partial<PresetInstance>) => region({ linkedPresetType: 'drift', linkedPresetDuration: 4, parameters: { attack: 0 }, ...fields });
    const runLinked = (r: PresetInstance, frames: LiveAudioFrame[], elapsed: number[]) => {
      const e = new LiveDriverEvaluator();
      return frames.map((f, i) => e.evaluate([{ region: r, targetId: 'fx', parameterPath: 'p', bakedValue: 0, elapsedSecs: elapsed[i] }], f, i * 100, null)[0].value);
    };
    it.each([
      // Silence runs the clock at base speed from the playhead's place; motion settings are ignored.
      ['silence, motion mode', linked({ audioDriverMode: 'motion', motionBaseRate: 50 }), 0, [1, 1.1, 1.2], [25, 27.5, 30]],
      // A full signal with the default warp of 100 % doubles the speed, 300 % quadruples it.
      ['full signal, warp 100 %', linked({}), 1, [1, 1.1, 1.2], [25, 30, 35]],
      ['full signal, warp 300 %', linked({ linkedPresetTimeWarpAmount: 300 }), 1, [1, 1.1, 1.2], [25, 35, 45]],
      // The playhead moving back starts the clock again there.
      ['playhead moved back', linked({}), 1, [1, 1.1, 0.5], [25, 30, 12.5]],
      // A linked pulse of amplitude 300 % is held in the range as the bake holds it.
      ['held in the range', linked({ linkedPresetType: 'pulse', linkedPresetParameters: { amplitude: 300 }, linkedPresetDuration: 1, baselineValue: 90 }), 0, [0, 0.5], [90, 100]],
    ])('%s', (_name, r, rms, elapsed, expected) => {
      const frames = elapsed.map((_, i) => frame(i / 10, { rms: rms as number }));
      const values = runLinked(r as PresetInstance, frames, elapsed as number[]);
      (expected as number[]).forEach((v, i) => expect(values[i]).toBeCloseTo(v, 6));
    });

    it('gives the baked values of a looping linked preset at frame pace', () => {
      const r = region({ linkedPresetType: 'pulse', linkedPresetDuration: 1, linkedPresetTimeWarpAmount: 50, parameters: { attack: 0 }, endTime: 2 });
      const ctx = { fps: 30, projectDuration: 2 };
      const baked = linkedBasePoints(r, 2, ctx, () => 1).map((p) => p.v);
      const e = new LiveDriverEvaluator();
      const live = baked.map((_, k) => e.evaluate([{ region: r, targetId: 'fx', parameterPath: 'p', bakedValue: 0, elapsedSecs: k === 0 ? 0 : k / 30, ctx }], frame(k / 30, { rms: 1 }), (k * 1000) / 30, null)[0].value);
      expect(new Set(baked.map((v) => v.toFixed(3))).size).toBeGreaterThan(4);
      live.forEach((v, k) => expect(v).toBeCloseTo(baked[k], 6));
    });
  });
});
