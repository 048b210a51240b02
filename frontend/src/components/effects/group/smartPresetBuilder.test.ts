import { describe, expect, it } from 'vitest';
import type { StackItem } from '../../../stores/layerStackStore';
import { useTimelineStore } from '../../../stores/timelineStore';
import { candidateLabel, findCandidates, knobRecords, modeAllowed, newKnobId, validateKnobs, type Candidate, type DraftKnob } from './smartPresetBuilder';

const cand = (path: string, value: number, min = 0, max = 1, layerId = 'L'): Candidate => ({ layerId, layerName: 'Blur', path, label: path, min, max, step: 0.01, value });
const knob = (targets: string[], mode: DraftKnob['mode'] = 'direct', label = 'K'): DraftKnob => ({ id: 'k', label, mode, targets: targets.map((path) => ({ layerId: 'L', path })) });

describe('smart preset knobs', () => {
  it.each([
    ['sourceInfluence', undefined, 'Source Influence'],
    ['tiltX', 'three_d_augment', 'Tilt'],
    ['fov', 'three_d_augment', 'FOV'],
    ['lows.gain', 'sonification', 'Lows Gain'],
  ])('labels %s of %s as %s', (path, type, label) => expect(candidateLabel(type, path)).toBe(label));

  it('keeps a knob whose only target is 0 from becoming a multiplier', () => {
    const cs = [cand('a', 0), cand('b', 0.5)];
    expect(modeAllowed(knob(['a']), 'multiplier', cs)).toBe(false);
    expect(modeAllowed(knob(['b']), 'multiplier', cs)).toBe(true);
    expect(modeAllowed(knob(['a', 'b'], 'multiplier'), 'direct', cs)).toBe(false);
  });

  it.each([
    [[knob(['a']), knob(['a'])], 'Each parameter can be assigned to only one knob.'],
    [[knob(['gone'])], 'A selected parameter is no longer available.'],
    [[knob(['a'], 'direct', '  ')], 'Give every knob a name.'],
    [[knob([])], 'Choose a parameter for every knob.'],
    [[knob(['a', 'b'])], 'Direct knobs can control only one parameter.'],
    [[knob(['z'], 'multiplier')], 'Multiplier knobs need a non-zero source value.'],
    [[knob(['bad'])], 'Choose a parameter with a valid numeric range.'],
    [[knob(['a']), knob(['b'], 'multiplier')], null],
  ])('knobs %j validate as %s', (knobs, message) => {
    const cs = [cand('a', 1.4), cand('b', 0.5), cand('z', 0), cand('bad', 0.5, 1, 1)];
    expect(validateKnobs(knobs as DraftKnob[], cs)).toBe(message);
  });

  it('widens a direct knob to its current value and scales multiplier targets by theirs', () => {
    const cs = [cand('a', 1.4), cand('b', 0.5)];
    const [direct, multi] = knobRecords([{ ...knob(['a']), label: ' Amount ' }, knob(['b'], 'multiplier')], cs);
    expect(direct).toMatchObject({ label: 'Amount', control: { kind: 'float', min: 0, max: 1.4 }, value: 1.4, targets: [{ kind: 'param', childEffectId: 'L', parameterPath: 'a', scale: 1, offset: 0 }] });
    expect(multi).toMatchObject({ control: { kind: 'float', min: 0, max: 3, step: 0.05 }, value: 1, targets: [{ scale: 0.5, offset: 0 }] });
    expect(newKnobId()).toMatch(/^knob-\d+-[0-9a-z]{6}$/);
  });

  it('finds ranged numeric parameters of the layers inside groups, leaving out units and driven ones', () => {
    const blur: StackItem = { id: 'B', kind: 'effect', type: 'lut', name: 'T', enabled: true, parameters: { strength: 0.8, strengthUnit: 'px', preset: 'x', customInfo: { size: 33 } } };
    const group: StackItem = { id: 'G', kind: 'group', name: 'G', enabled: true, children: [blur] };
    const found = findCandidates([group]);
    expect(found.map((c) => c.path)).toEqual(['strength']);
    expect(found[0]).toMatchObject({ layerId: 'B', label: 'Strength', min: 0, max: 1, unit: 'px', value: 0.8 });
    const driven: StackItem = { ...group, macro: { surfaced: [{ id: 'k', label: 'K', value: 1, control: { kind: 'float' }, targets: [{ kind: 'param', childEffectId: 'B', parameterPath: 'strength' }] }] } };
    expect(findCandidates([driven])).toEqual([]);
  });

  it.each([
    ['keyframes', [{ id: 'k', timestamp: 0, value: 0.5 }], []],
    ['a preset region', [], [{ id: 'r', trackId: 't' }]],
  ])('leaves out a parameter the project animates by %s, also outside animation mode', (_n, keyframes, presetInstances) => {
    const lut: StackItem = { id: 'B', kind: 'effect', type: 'lut', name: 'T', enabled: true, parameters: { strength: 0.8 } };
    useTimelineStore.setState({ isAnimationMode: false, project: { tracks: [{ id: 't', effectId: 'B', parameterPath: 'strength', keyframes }], presetInstances } as never });
    expect(findCandidates([lut])).toEqual([]);
    useTimelineStore.setState({ project: null });
    expect(findCandidates([lut]).map((c) => c.path)).toEqual(['strength']);
  });
});
