import { describe, expect, it } from 'vitest';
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
});
