import { describe, expect, it } from 'vitest';
import type { SampledValues } from '../../timeline/applyValues';
import type { AnimationProject, PresetInstance } from '../../timeline/types';
import type { LiveAudioFrame } from '../drivers/liveSignal';
import { LiveDriverEvaluator } from './liveDrivers';
import { applyLiveDriverValues } from './liveLaneDrivers';

const region = (fields: Partial<PresetInstance>): PresetInstance => ({
  id: 'r', trackId: 't', presetType: 'audio-onset', parameters: { amplitude: 50, hitSource: 'beat' }, startTime: 0, endTime: 2, baselineValue: 0, parameterRange: { min: 0, max: 100 }, overflow: 'clamp', loop: false, ...fields,
});
const beatFrame: LiveAudioFrame = { tMs: 1000, rms: 0, bands: [0, 0, 0, 0, 0, 0, 0, 0], recentOnsets: [], recentBeats: [{ index: 0, ageSecs: 0, strength: 1 }], analysisTimeSecs: 1 };
const quietFrame: LiveAudioFrame = { ...beatFrame, recentBeats: [] };

describe('audio drivers in the Live lane', () => {
  it.each([
    // A beat of strength 1 at amplitude 50 % of 0..100 replaces the sampled 7 with 50.
    ['a region under the playhead', region({}), beatFrame, 7, 50],
    ['a region that ended', region({ endTime: 0.5 }), beatFrame, 7, 7],
    ['a disabled region', region({ disabled: true }), beatFrame, 7, 7],
    ['a region whose track is gone', region({ trackId: 'other' }), beatFrame, 7, 7],
    ['no live frame yet', region({}), null, 7, 7],
    // Motion at 10 %/s starts from the sampled value; the first step is 1/30 s.
    ['motion from the sampled value', region({ presetType: 'audio-rms', parameters: {}, audioDriverMode: 'motion', motionAudioRate: 0 }), quietFrame, 20, 20 + 10 / 30],
    // A linked drift of 100 % over 4 s starting at 0.5 s: the playhead at 1 s reads 0.5 s of it.
    ['a linked preset from the playhead', region({ presetType: 'audio-rms', parameters: {}, startTime: 0.5, linkedPresetType: 'drift', linkedPresetDuration: 4 }), quietFrame, 7, 12.5],
  ])('%s', (_name, r, frame, sampled, expected) => {
    const project = { frameRate: 30, duration: 2, tracks: [{ id: 't', effectId: 'fx', parameterPath: 'level', keyframes: [] }], presetInstances: [r] } as unknown as AnimationProject;
    const values: SampledValues = new Map([['fx', new Map([['level', sampled]])]]);
    const evaluator = new LiveDriverEvaluator();
    applyLiveDriverValues(values, project, 1, 0, (bindings, now) => (frame ? evaluator.evaluate(bindings, frame, now, null) : null));
    expect(values.get('fx')?.get('level')).toBeCloseTo(expected, 6);
  });
});
