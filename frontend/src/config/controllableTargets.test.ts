import { describe, expect, it } from 'vitest';
import type { StackItem } from '../stores/layerStackStore';
import { allTargets, controllableTarget } from './controllableTargets';
import { newEffectParameters } from '../components/effects/layerEdits';
import { installControlInput } from '../control-input/install';

const glassTilesLayer = (bevelColor: unknown): StackItem => ({ id: 'G', kind: 'effect', type: 'distortion', name: 'Tiles', parameters: { effectType: 'glass_tiles', bevelColor } });

describe('colour channel targets of a stack', () => {
  it.each([
    ['#ffffffff', ['$red', '$green', '$blue', '$alpha']],
    [[255, 255, 255, 255], ['$red', '$green', '$blue', '$alpha']],
    [[255, 255, 255], ['$red', '$green', '$blue']],
  ])('a colour stored as %j offers the channels %j', (stored, channels) => {
    const paths = allTargets([glassTilesLayer(stored)], null, 'still')
      .map((t) => t.target.parameterPath)
      .filter((p) => p.startsWith('bevelColor'));
    expect(paths.sort()).toEqual(channels.map((c) => `bevelColor.${c}`).sort());
    const red = allTargets([glassTilesLayer(stored)], null, 'still').find((t) => t.target.parameterPath === 'bevelColor.$red');
    expect(red).toMatchObject({ min: 0, max: 255, color: { path: 'bevelColor', channel: 0 } });
  });
});

describe('lengths of list members in their own units', () => {
  // One shape whose members were switched to the other unit than their rows start in: each
  // member keeps its unit beside it in the shape.
  const shapes: StackItem = {
    id: 'S',
    kind: 'effect',
    type: 'shape',
    name: 'Shapes',
    parameters: { shapes: [{ id: 'a', kind: 'rectangle', x: 50, xUnit: '%', y: 90, yUnit: 'px', width: 20, widthUnit: '%', feather: 12, featherUnit: 'px' }] },
  };
  it.each([
    ['shapes.0.x', '%', 0, 100],
    ['shapes.0.y', 'px', 0, 1000],
    ['shapes.0.width', '%', 0, 100],
    ['shapes.0.feather', 'px', 1, 256],
  ])('%s in %s is driven over that unit\'s range', (path, unit, min, max) => {
    const t = controllableTarget([shapes], 'S', path, null);
    expect(t).toMatchObject({ min, max, valueKind: 'number' });
    expect(JSON.parse(t!.revision)).toContain(unit);
  });
});

describe('targets of parameters without a control row', () => {
  installControlInput();
  const layerOf = (type: string, sub: string | undefined, patch: Record<string, unknown> = {}): StackItem => ({
    id: 'R',
    kind: 'effect',
    type,
    name: 'Layer',
    parameters: { ...newEffectParameters(type, sub), ...patch },
  });

  it('a new RGB shift layer offers its six channel offsets over the canvas range', () => {
    const offsets = ['redOffsetX', 'redOffsetY', 'greenOffsetX', 'greenOffsetY', 'blueOffsetX', 'blueOffsetY'];
    const paths = allTargets([layerOf('data_corruption', 'rgb_shift')], null, 'still').map((t) => t.target.parameterPath);
    expect(paths).toEqual(expect.arrayContaining(offsets));
    expect(controllableTarget([layerOf('data_corruption', 'rgb_shift')], 'R', 'greenOffsetY', null)).toMatchObject({ label: 'Layer / Green Offset Y', min: -50, max: 50, discrete: false, valueKind: 'number' });
    expect(controllableTarget([layerOf('data_corruption', 'rgb_shift', { blueOffsetXUnit: 'px' })], 'R', 'blueOffsetX', null)).toMatchObject({ min: -256, max: 256 });
  });

  it.each([
    ['an umbrella sub-effect default', layerOf('texture', 'pixelate'), 'blockWidth', true],
    ['a particle system parameter', layerOf('particle', 'field'), 'spread', true],
    ['an offset stored as text', layerOf('data_corruption', 'rgb_shift', { redOffsetX: '4' }), 'redOffsetX', false],
    ['an offset under another data corruption sub-effect', layerOf('data_corruption', 'pixelate', { redOffsetX: 4 }), 'redOffsetX', false],
    ['a data corruption number off its sub-effect list', layerOf('data_corruption', 'pixelate'), 'centerX', false],
    ['a scatter parameter on a particle system', layerOf('particle', 'field', { scatterAmount: 8 }), 'scatterAmount', false],
    ['an umbrella number outside the sub-effect defaults', layerOf('distortion', 'liquify'), 'centerX', false],
    ['a number without metadata', layerOf('texture', 'pixelate', { unknownAmount: 3 }), 'unknownAmount', false],
    ['a hidden row of an effect without sub-effects', layerOf('ai_image', undefined), 'videoPositionSec', false],
  ])('%s', (_name, item, path, offered) => {
    expect(controllableTarget([item], 'R', path, null) !== null).toBe(offered);
  });
});

describe('parameters that a group knob drives', () => {
  installControlInput();
  const shift = (id: string): StackItem => ({ id, kind: 'effect', type: 'data_corruption', name: id, parameters: { ...newEffectParameters('data_corruption', 'rgb_shift'), opacity: 0.5 } });
  const knob = (targets: unknown[]) => ({ id: 'knob-1', label: 'Amount', value: 1, control: { kind: 'float' }, targets });
  const group = (id: string, children: StackItem[], targets: unknown[]): StackItem => ({ id, kind: 'group', name: id, children, macro: { isMacro: true, surfaced: [knob(targets)] } });
  const stack = (): StackItem[] => [
    group('outer', [shift('A'), group('inner', [shift('B')], [{ kind: 'param', childEffectId: 'B', parameterPath: 'redOffsetX', scale: 2, offset: 0 }])], [
      { kind: 'param', childEffectId: 'A', parameterPath: 'greenOffsetY', scale: 1, offset: 0 },
      { kind: 'param', childEffectId: 'A', parameterPath: 'opacity', scale: 1, offset: 0 },
      { kind: 'presetParam', instanceId: 'A', paramName: 'blueOffsetX' },
    ]),
    shift('C'),
  ];

  it('offers none of the parameters a knob writes and everything beside them', () => {
    const cases: [string, string, string, boolean][] = [
      ['a knob target of the outer group', 'A', 'greenOffsetY', false],
      ['a knob target of a nested group', 'B', 'redOffsetX', false],
      ['another parameter of a driven layer', 'A', 'redOffsetX', true],
      ['the same path on a layer no knob drives', 'C', 'greenOffsetY', true],
      ['a path only a preset-region target names', 'A', 'blueOffsetX', true],
      ['the layer opacity beside a knob on a parameter of that name', 'A', 'opacity', true],
    ];
    const offered = cases.map(([name, id, path]) => [name, controllableTarget(stack(), id, path, null) !== null]);
    expect(offered).toEqual(cases.map(([name, , , want]) => [name, want]));
  });

  it('leaves driven parameters out of the targets of the stack', () => {
    const keys = allTargets(stack(), null, 'still').map((t) => `${t.target.effectId}::${t.target.parameterPath}`);
    expect(keys).toEqual(expect.arrayContaining(['A::redOffsetX', 'C::greenOffsetY', 'C::redOffsetX', 'A::opacity']));
    expect(keys).not.toContain('A::greenOffsetY');
    expect(keys).not.toContain('B::redOffsetX');
  });
});

describe('layers inside a mask', () => {
  installControlInput();
  const shift = (id: string): StackItem => ({ id, kind: 'effect', type: 'data_corruption', name: id, parameters: newEffectParameters('data_corruption', 'rgb_shift') });
  const mask = (children: StackItem[]) => ({ id: 'mask-1', children, interpretation: 'luminance', output: { semantic: 'opacity' }, invert: false, disabled: false });
  const host = (id: string, children: StackItem[], locked = false): StackItem => ({ ...shift(id), ...(locked ? { locked: true } : {}), mask: mask(children) });
  // A layer of a mask, a layer of a mask of a layer inside a group, and one under a locked host.
  const stack = (): StackItem[] => [host('base', [shift('under-lock')], true), host('H', [shift('M')]), { id: 'g', kind: 'group', name: 'g', children: [host('GH', [shift('GM')])] }];

  it('offers the parameters of mask layers unless a locked layer holds the mask', () => {
    const cases: [string, string, boolean][] = [
      ['a layer of a mask', 'M', true],
      ['a layer of the mask of a layer in a group', 'GM', true],
      ['a layer of the mask of a locked layer', 'under-lock', false],
    ];
    const offered = cases.map(([name, id]) => [name, ['greenOffsetY', 'opacity'].map((path) => controllableTarget(stack(), id, path, null) !== null)]);
    expect(offered).toEqual(cases.map(([name, , want]) => [name, [want, want]]));
  });

  it('lists the targets of mask layers among the targets of the stack', () => {
    const keys = allTargets(stack(), null, 'still').map((t) => `${t.target.effectId}::${t.target.parameterPath}`);
    expect(keys).toEqual(expect.arrayContaining(['M::greenOffsetY', 'M::opacity', 'GM::redOffsetX', 'H::mask.invert']));
    expect(keys.some((k) => k.startsWith('under-lock::'))).toBe(false);
  });
});
