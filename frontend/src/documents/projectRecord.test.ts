// The record as the editor restores it from a loaded project.
import { describe, expect, it } from 'vitest';
import { freshProjectRecord, normaliseProjectRecord, type QuorvaneProject } from './projectRecord';

const knob = (id: string, targets: unknown[]) => ({ id, label: id, value: 0.5, control: { kind: 'percent' }, targets });
const param = (childEffectId: string, parameterPath: string) => ({ kind: 'param', childEffectId, parameterPath });
const region = (instanceId: string) => ({ kind: 'presetParam', instanceId, paramName: 'amount' });

// A smart preset group holding a reaction-diffusion layer and a blur, with one animated
// kernel parameter (track "t-kernel", region "r-kernel") and one animated blur parameter.
function record(surfaced: unknown[], where: 'group' | 'mask'): QuorvaneProject {
  const rd = { kind: 'effect', id: 'rd', type: 'reaction_diffusion', enabled: true, parameters: {}, order: 0 };
  const blur = { kind: 'effect', id: 'blur', type: 'gaussian_blur', enabled: true, parameters: {}, order: 1 };
  const group = { kind: 'group', id: 'g', name: 'Preset', enabled: true, order: 0, children: [rd, blur], macro: { isMacro: true, surfaced } };
  const items =
    where === 'group'
      ? [group]
      : [{ kind: 'effect', id: 'host', type: 'gaussian_blur', enabled: true, parameters: {}, order: 0, mask: { enabled: true, children: [group] } }];
  const track = (id: string, effectId: string, parameterPath: string) => ({ id, effectId, parameterPath, keyframes: [] });
  const instance = (id: string, trackId: string) => ({ id, name: id, trackId, presetType: 'pulse', startTime: 0, endTime: 1 });
  return {
    ...freshProjectRecord(new Date(0)),
    items,
    animation: {
      enabled: true,
      project: {
        tracks: [track('t-kernel', 'rd', 'kernelScale'), track('t-blur', 'blur', 'sigma')],
        presetInstances: [instance('r-kernel', 't-kernel'), instance('r-blur', 't-blur')],
      },
    },
  };
}

function macroOf(r: QuorvaneProject, where: 'group' | 'mask'): { surfaced?: unknown[] } {
  const top = r.items[0] as { macro?: unknown; mask?: { children: { macro?: unknown }[] } };
  return (where === 'group' ? top.macro : top.mask!.children[0].macro) as { surfaced?: unknown[] };
}

describe('restoring a record: smart preset knobs of dropped reaction-diffusion kernel animation', () => {
  it.each(['group', 'mask'] as const)('lose the targets that name a dropped parameter or region (group %s)', (where) => {
    const surfaced = [
      knob('mixed', [param('rd', 'kernelScale'), param('blur', 'sigma'), region('r-kernel'), region('r-blur')]),
      knob('kernel-only', [param('rd', 'kernelSteps'), region('r-kernel')]),
      knob('feed', [param('rd', 'feed')]),
    ];
    const r = normaliseProjectRecord(record(surfaced, where));
    expect(macroOf(r, where)).toEqual({
      isMacro: true,
      surfaced: [knob('mixed', [param('blur', 'sigma'), region('r-blur')]), knob('feed', [param('rd', 'feed')])],
    });
    const project = r.animation.project as { tracks: { id: string }[]; presetInstances: { id: string }[] };
    expect(project.tracks.map((t) => t.id)).toEqual(['t-blur']);
    expect(project.presetInstances.map((p) => p.id)).toEqual(['r-blur']);
  });

  it('a knob list left empty is removed; a group without such knobs is kept as it was', () => {
    const emptied = normaliseProjectRecord(record([knob('k', [param('rd', 'kernelScale')])], 'group'));
    expect(macroOf(emptied, 'group')).toEqual({ isMacro: true });
    const kept = record([knob('k', [param('blur', 'sigma')])], 'group');
    expect(normaliseProjectRecord(kept).items).toEqual(kept.items);
  });
});

describe('restoring a record: point, shape and region lists stored by index', () => {
  const effect = (id: string, parameters: Record<string, unknown>, type = 'distortion') => ({ kind: 'effect', id, type, enabled: true, parameters, order: 0 });
  const a0 = { kind: 'forward_warp', x: 0.3, y: 0.5, dx: 0.05, dy: 0, radius: 8, strength: 1 };
  const a1 = { kind: 'twirl', x: 0.7, y: 0.5, dx: 0, dy: 0, radius: 20, strength: 2 };
  const p0 = { id: 'pin-1', restX: 0.5, restY: 0.5, x: 0.6, y: 0.4 };
  const p1 = { id: 'pin-2', restX: 0.2, restY: 0.2, x: 0.2, y: 0.2 };
  const s0 = { id: 'shape-1', type: 'rectangle', x: 10, xUnit: '%', y: 10, yUnit: '%' };
  const s1 = { id: 'shape-2', type: 'ellipse', x: 60, xUnit: '%', y: 40, yUnit: '%' };
  const r0 = { id: 'region-0', op: 'add', regionType: 'wand', seedX: 0.5, seedY: 0.5 };
  const r1 = { id: 'region-1', op: 'subtract', regionType: 'polygon', points: [{ x: 0.1, y: 0.1 }, { x: 0.2, y: 0.1 }, { x: 0.2, y: 0.2 }] };
  const restored = (items: unknown[]) => normaliseProjectRecord({ ...freshProjectRecord(new Date(0)), items } as QuorvaneProject).items as { parameters: Record<string, unknown>; children?: { parameters: Record<string, unknown> }[] }[];

  // The renderer reads only a list: the object form failed the render ("invalid type: map,
  // expected a sequence") while the panel listed the points.
  it.each([
    ['liquify anchors', 'liquify', 'anchors', { '1': a1, '0': a0 }, [a0, a1]],
    ['puppet pins, with a key that is no index', 'puppet_warp', 'pins', { '0': p0, x: p1, '10': p1 }, [p0, p1]],
    ['shapes, without an entry that is no object', 'rectangle', 'shapes', { '1': s1, '0': s0, '2': 7 }, [s0, s1], 'shape'],
    ['select regions', 'magic_wand', 'regions', { '1': r1, '0': r0 }, [r0, r1], 'select'],
  ])('%s become the list in index order, at the top and inside a group', (_name, effectType, key, stored, list, type = 'distortion') => {
    const top = restored([effect('e', { effectType, [key]: stored }, type)]);
    expect(top[0]!.parameters[key]).toEqual(list);
    const group = { kind: 'group', id: 'g', name: 'Group', enabled: true, order: 0, children: [effect('inner', { effectType, [key]: stored, boundary: 'wrap' }, type)] };
    const inner = restored([group])[0]!.children![0]!.parameters;
    expect(inner).toEqual({ effectType, [key]: list, boundary: 'wrap' });
  });

  it('keeps lists, and objects under the key of another effect, as they were', () => {
    const items = [effect('l', { effectType: 'liquify', anchors: [a0, a1] }), effect('s', { effectType: 'swirl', anchors: { '0': a0 } }), effect('p', { effectType: 'puppet_warp', pins: [] })];
    expect(restored(items)).toEqual(items);
  });
});
