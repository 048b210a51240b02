import { beforeEach, describe, expect, it } from 'vitest';
import { setHistoryBinding, useHistoryStore, type HistorySnapshot } from '../../history/historyStore';
import { clearLogRing, recentLogRecords } from '../../shell/logger';
import { useLayerStackStore, type StackItem } from '../../stores/layerStackStore';
import {
  applyPanelUpdate,
  completeLoadedParameters,
  defaultEditLabel,
  historyValueText,
  newEffectParameters,
  resetPathsToDefault,
  switchUnit,
  updateEffect,
  updateLayerCompositeFields,
} from './layerEdits';
import { setAnimationSource } from './animationSource';
import { getPanelDefinition } from './panelDefinitions';

function effect(id: string, parameters: Record<string, unknown>, extra: Partial<StackItem> = {}): StackItem {
  return { id, kind: 'effect', type: 'filter', name: `Blur ${id}`, enabled: true, opacity: 1, blendMode: 'normal', parameters, ...extra };
}

function items(): StackItem[] {
  return useLayerStackStore.getState().items;
}

function params(id: string): Record<string, unknown> {
  return items().find((i) => i.id === id)!.parameters as Record<string, unknown>;
}

beforeEach(() => {
  setHistoryBinding({
    takeSnapshot: () => ({ items: structuredClone(items()) }) as unknown as HistorySnapshot,
    applySnapshot: async (s) => useLayerStackStore.getState().setItems(structuredClone(s.items)),
  });
  useLayerStackStore.setState({ items: [], selectedEffectId: null, selectedEffectIds: [] });
  useHistoryStore.getState().clearHistory();
  useHistoryStore.getState().resetHistory();
  clearLogRing();
});

describe('default history labels', () => {
  it.each([
    ['an integer', { parameters: { sigma: 3 } }, [{ key: 'sigma', value: 3 }], null, 'Changed Blur: sigma to 3', 'param::a::sigma'],
    ['a fraction', { parameters: { sigma: 2.5 } }, [{ key: 'sigma', value: 2.5 }], null, 'Changed Blur: sigma to 2.50', 'param::a::sigma'],
    ['a boolean', { parameters: { invert: true } }, [{ key: 'invert', value: true }], null, 'Changed Blur: invert to on', 'param::a::invert'],
    ['a text', { parameters: { mode: 'solid' } }, [{ key: 'mode', value: 'solid' }], null, 'Changed Blur: mode to solid', 'param::a::mode'],
    ['a record', { parameters: { levels: { gamma: 1 } } }, [{ key: 'levels', value: { gamma: 1 } }], null, 'Changed Blur: levels to {"gamma":1}', 'param::a::levels'],
    ['several keys', { parameters: { a: 1, b: 2 } }, [{ key: 'a', value: 1 }, { key: 'b', value: 2 }], null, 'Changed Blur parameters', null],
    ['a rename', { name: 'Soft' }, [], null, 'Renamed effect to "Soft"', 'rename::a'],
    ['enabling', { enabled: true }, [], null, 'Enabled Blur', null],
    ['disabling', { enabled: false }, [], null, 'Disabled Blur', null],
    ['a blend mode', { blendMode: 'screen' }, [], null, 'Set Blur blend mode to screen', null],
    ['opacity', { opacity: 0.5 }, [], null, 'Changed Blur opacity to 0.50', 'param::a::opacity'],
    ['three layers, one key', { parameters: { sigma: 4 } }, [{ key: 'sigma', value: 4 }], { ids: ['c', 'a', 'b'] }, 'Changed Blur: sigma to 4', 'multi-edit::param::sigma::a|b|c'],
    ['three layers, opacity', { opacity: 1 }, [], { ids: ['b', 'a'] }, 'Changed Blur opacity to 1', 'multi-edit::field::opacity::a|b'],
    ['nothing recognised', {}, [], null, 'Updated Blur', null],
  ] as const)('%s', (_n, patch, changed, multi, label, key) => {
    const out = defaultEditLabel('Blur', 'a', patch as never, changed as never, multi as never);
    expect(out).toEqual({ label, key });
  });

  it.each([
    [3, '3'],
    [0.125, '0.13'],
    [false, 'off'],
    ['x', 'x'],
    [[1, 2], '[1,2]'],
  ])('value %j reads %s', (v, text) => {
    expect(historyValueText(v)).toBe(text);
  });

  it.each([
    ['a nameless group', { id: 'g', kind: 'group', name: '', opacity: 1, blendMode: 'normal', children: [] }, { blendMode: 'screen' }, 'Set Group blend mode to screen'],
    ['a group named by spaces', { id: 'g', kind: 'group', name: '  ', opacity: 1, blendMode: 'normal', children: [] }, { opacity: 0.25 }, 'Changed Group opacity to 0.25'],
    ['a nameless portal output', { id: 'g', kind: 'portal', role: 'output', name: '', opacity: 1, blendMode: 'normal' }, { opacity: 0.5 }, 'Changed Portal Output opacity to 0.50'],
    ['a nameless effect', { id: 'g', kind: 'effect', type: 'pixel_sort', name: '', opacity: 1, blendMode: 'normal', parameters: {} }, { blendMode: 'screen' }, 'Set Pixel Sorting blend mode to screen'],
    ['a named 3D scene', { id: 'g', kind: 'scene3d', name: 'Hero', opacity: 1, blendMode: 'normal', children: [] }, { blendMode: 'screen' }, 'Set Hero blend mode to screen'],
    ['a nameless scene of text objects', { id: 'g', kind: 'scene3d', name: '', opacity: 1, blendMode: 'normal', children: [{ id: 'o', kind: 'object', nodeType: 'textMesh' }] }, { opacity: 0.5 }, 'Changed 3D Text opacity to 0.50'],
    ['a nameless image-plane scene', { id: 'g', kind: 'scene3d', opacity: 1, blendMode: 'normal', children: [{ id: 'o', kind: 'object', nodeType: 'imagePlane' }] }, { channelOpacity: { red: 0.5 } }, 'Changed 3D Scene channel opacity'],
  ] as const)('names %s in a compositing edit', (_n, item, fields, label) => {
    useLayerStackStore.getState().setItems([item as StackItem]);
    updateLayerCompositeFields(['g'], fields);
    expect(useHistoryStore.getState().current?.label).toBe(label);
  });

  it('names "{count} layers" for several layers', () => {
    useLayerStackStore.getState().setItems([effect('a', {}), effect('b', {})]);
    updateLayerCompositeFields(['a', 'b'], { opacity: 0.25 });
    expect(useHistoryStore.getState().current?.label).toBe('Changed 2 layers opacity to 0.25');
    expect(useHistoryStore.getState().current?.coalesceKey).toBe('layer-composite::opacity::a|b');
  });
});

describe('edits and history', () => {
  it('a slider drag is one undo step however many values were delivered', async () => {
    useLayerStackStore.getState().setItems([effect('a', { effectType: 'threshold', threshold: 128 })]);
    useHistoryStore.getState().resetHistory();
    for (let v = 129; v < 160; v++) updateEffect('a', { parameters: { ...params('a'), threshold: v } });
    expect(useHistoryStore.getState().undoStack.length).toBe(1);
    await useHistoryStore.getState().undo();
    expect(params('a').threshold).toBe(128);
  });

  it('an edit that changes nothing records no step and keeps a typed value one undo step', async () => {
    useLayerStackStore.getState().setItems([effect('a', { effectType: 'threshold', threshold: 128 })]);
    useHistoryStore.getState().resetHistory();
    // Typing "1.5": the field delivers 1, then 1 again for "1.", then 1.5.
    for (const v of [1, 1, 1.5]) updateEffect('a', { parameters: { ...params('a'), threshold: v } });
    expect(useHistoryStore.getState().undoStack.length).toBe(1);
    // A key at its limit or a layer field set to what it holds: the layer is as asked (callers
    // such as a controller mapping read a no as a lost target), with no step.
    expect(updateEffect('a', { parameters: { ...params('a') } }, 'Brush opacity')).toBe(true);
    expect(updateEffect('a', { enabled: true, blendMode: 'normal' })).toBe(true);
    expect(useHistoryStore.getState().undoStack.length).toBe(1);
    await useHistoryStore.getState().undo();
    expect(params('a').threshold).toBe(128);
  });

  // Compositing the layers hold already: the footer's resets double-clicked at the default, a
  // portal output's reset, a value typed again, over a layer that stores none of the fields.
  it.each<[string, StackItem[], string[], Parameters<typeof updateLayerCompositeFields>[1], string | undefined]>([
    ['an opacity reset at full opacity', [effect('a', {})], ['a'], { opacity: 1 }, 'Reset layer opacity'],
    ['a channel reset at full channel opacity', [effect('a', {}, { channelOpacity: { red: 1 } })], ['a'], { channelOpacity: { red: 1 } }, 'Reset Red channel opacity'],
    ['a portal output reset at the defaults', [{ id: 'p', kind: 'portal', role: 'output', name: 'Out' }], ['p'], { blendMode: 'normal', opacity: 1 }, 'Reset Out'],
    ['the same opacity on two layers', [effect('a', {}, { opacity: 0.5 }), effect('b', {}, { opacity: 0.5 })], ['a', 'b'], { opacity: 0.5 }, undefined],
  ])('%s records no step', (_n, stack, ids, fields, label) => {
    useLayerStackStore.getState().setItems(stack);
    useHistoryStore.getState().resetHistory();
    expect(updateLayerCompositeFields(ids, fields, label)).toBe(true);
    expect(items()).toEqual(stack);
    expect(useHistoryStore.getState().undoStack).toHaveLength(0);
  });

  it('a multi-same edit changes that leaf on all three layers and keeps their own values', () => {
    useLayerStackStore.getState().setItems([
      effect('a', { sigma: 1, levels: { gamma: 1, black: 0 }, own: 'a' }),
      effect('b', { sigma: 2, levels: { black: 10, gamma: 1 }, own: 'b' }),
      effect('c', { sigma: 3, levels: { gamma: 2, black: 20 }, own: 'c' }),
    ]);
    useLayerStackStore.getState().select(['a', 'b', 'c']);
    applyPanelUpdate('a', { ...params('a'), sigma: 5 });
    expect(useHistoryStore.getState().current?.label).toBe('Changed 3 layers: sigma to 5');
    expect(items().map((i) => (i.parameters as Record<string, unknown>).own)).toEqual(['a', 'b', 'c']);
    expect(items().map((i) => (i.parameters as Record<string, unknown>).sigma)).toEqual([5, 5, 5]);
    applyPanelUpdate('a', { ...params('a'), levels: { black: 0, gamma: 1.2 } });
    expect(items().map((i) => (i.parameters as Record<string, unknown>).levels)).toEqual([
      { gamma: 1.2, black: 0 },
      { black: 10, gamma: 1.2 },
      { gamma: 1.2, black: 20 },
    ]);
  });

  it('a drag that moves several members of one record on a multi-same selection is one undo step', async () => {
    const curves = (y: number) => ({ channel: 'rgb', pointsRgb: [{ x: 0, y: 0 }, { x: 128, y }, { x: 255, y: 255 }], points: [{ x: 0, y: 0 }, { x: 128, y }, { x: 255, y: 255 }] });
    useLayerStackStore.getState().setItems([effect('a', { curves: curves(128), own: 'a' }), effect('b', { curves: curves(128), own: 'b' })]);
    useLayerStackStore.getState().select(['a', 'b']);
    useHistoryStore.getState().resetHistory();
    // Each pointer move of a curve point writes the channel's list and the current list.
    for (let y = 130; y < 160; y += 2) applyPanelUpdate('a', { ...params('a'), curves: curves(y) });
    expect(items().map((i) => (i.parameters as { curves: unknown }).curves)).toEqual([curves(158), curves(158)]);
    expect(useHistoryStore.getState().undoStack.length).toBe(1);
    expect(useHistoryStore.getState().current?.coalesceKey).toBe('multi-edit::param::curves::a|b');
    await useHistoryStore.getState().undo();
    expect(items().map((i) => (i.parameters as { curves: unknown }).curves)).toEqual([curves(128), curves(128)]);
    // Members of two records at once stay a step of their own.
    applyPanelUpdate('a', { ...params('a'), curves: curves(140), own: 'x' });
    expect(useHistoryStore.getState().current?.coalesceKey).toBeNull();
  });

  it('a new image chosen on a multi-same selection goes to the shown layer only; the others keep their media', () => {
    const media = (id: string, w: number) => ({ assetId: `asset-${id}`, assetFilename: `${id}.png`, assetWidth: w, assetHeight: 10, assetMime: 'image/png', fit: 'contain' });
    useLayerStackStore.getState().setItems([effect('a', media('a', 10), { type: 'image' }), effect('b', media('b', 20), { type: 'image' })]);
    useLayerStackStore.getState().select(['a', 'b']);
    applyPanelUpdate('a', { ...params('a'), ...media('new', 30), fit: 'cover' });
    expect(params('a')).toEqual({ ...media('new', 30), fit: 'cover' });
    expect(params('b')).toEqual({ ...media('b', 20), fit: 'cover' });
  });

  it('an edit whose nested record only changed key order does nothing', () => {
    useLayerStackStore.getState().setItems([effect('a', { levels: { gamma: 1, black: 0 } }), effect('b', { levels: { gamma: 2, black: 0 } })]);
    useLayerStackStore.getState().select(['a', 'b']);
    expect(applyPanelUpdate('a', { levels: { black: 0, gamma: 1 } })).toBe(false);
  });

  it('a mixed selection edits nothing', () => {
    useLayerStackStore.getState().setItems([effect('a', { sigma: 1 }), effect('b', { x: 1 }, { type: 'glow' })]);
    useLayerStackStore.getState().select(['a', 'b']);
    expect(applyPanelUpdate('a', { sigma: 9 })).toBe(false);
    expect(params('a').sigma).toBe(1);
  });

  it("edits a layer of a layer's mask in place, and not while its host is locked", async () => {
    const masked = (locked: boolean) =>
      effect('host', { sigma: 1 }, { locked, mask: { id: 'mask-host', children: [effect('m', { effectType: 'threshold', threshold: 128 })] } });
    const maskLayer = () => (items()[0]!.mask as { children: StackItem[] }).children[0]!;
    useLayerStackStore.getState().setItems([masked(false)]);
    useHistoryStore.getState().resetHistory();
    expect(updateEffect('m', { parameters: { effectType: 'threshold', threshold: 200 } })).toBe(true);
    expect(maskLayer().parameters).toEqual({ effectType: 'threshold', threshold: 200 });
    expect((items()[0]!.mask as { id: string }).id).toBe('mask-host');
    await useHistoryStore.getState().undo();
    expect(maskLayer().parameters).toEqual({ effectType: 'threshold', threshold: 128 });
    useLayerStackStore.getState().setItems([masked(true)]);
    expect(updateEffect('m', { parameters: { effectType: 'threshold', threshold: 7 } })).toBe(false);
    expect(maskLayer().parameters).toEqual({ effectType: 'threshold', threshold: 128 });
  });

  it('a double-click reset on a locked layer changes nothing and records nothing', () => {
    useLayerStackStore.getState().setItems([effect('a', { effectType: 'gaussian_blur', sigma: 9 }, { locked: true })]);
    const before = useHistoryStore.getState().current;
    expect(resetPathsToDefault('a', ['sigma'])).toBe(false);
    expect(params('a').sigma).toBe(9);
    expect(useHistoryStore.getState().current).toBe(before);
  });

  it('a reset writes the default, its label and the log line', () => {
    useLayerStackStore.getState().setItems([effect('a', { effectType: 'gaussian_blur', sigma: 9 })]);
    resetPathsToDefault('a', ['sigma']);
    expect(params('a').sigma).toBe(2);
    expect(useHistoryStore.getState().current?.label).toBe('Reset Blur a: sigma');
    const line = recentLogRecords().find((r) => r.message === 'parameter reset to default');
    expect(line?.target).toBe('quorvane::ui::parameters');
    expect(line?.fields).toMatchObject({ paths: ['sigma'], previous: [9], defaults: [2] });
  });

  const anchor = { kind: 'twirl', x: 0.2, y: 0.3, dx: 0, dy: 0, radius: 12, strength: 3 };
  const liquify = (extra: Record<string, unknown>) => effect('w', { effectType: 'liquify', anchors: [{ ...anchor }], ...extra }, { type: 'distortion', name: 'Warp' });

  it.each([['a member of a list item', ['anchors.0.strength']]])('a reset of %s without a default keeps the values and records nothing', (_n, paths) => {
    useLayerStackStore.getState().setItems([liquify({ radiusUnit: 'px' })]);
    const before = useHistoryStore.getState().current;
    expect(resetPathsToDefault('w', paths)).toBe(false);
    expect(params('w')).toEqual({ effectType: 'liquify', anchors: [anchor], radiusUnit: 'px' });
    expect(useHistoryStore.getState().current).toBe(before);
  });

  it('a reset of an anchor radius row puts the layer radius unit back to percent', () => {
    useLayerStackStore.getState().setItems([liquify({ radiusUnit: 'px' })]);
    expect(resetPathsToDefault('w', ['anchors.0.radius', 'radiusUnit'])).toBe(true);
    expect(params('w')).toEqual({ effectType: 'liquify', anchors: [anchor], radiusUnit: '%' });
    expect(newEffectParameters('distortion', 'liquify').radiusUnit).toBe('%');
  });

  it('a reset of several paths writes the defaults it has and keeps the rest', () => {
    useLayerStackStore.getState().setItems([liquify({ boundary: 'wrap' })]);
    expect(resetPathsToDefault('w', ['boundary', 'anchors.0.strength'])).toBe(true);
    expect(params('w')).toEqual({ effectType: 'liquify', anchors: [anchor], boundary: 'clamp' });
    expect(useHistoryStore.getState().current?.label).toBe('Reset Warp: boundary');
  });
});

describe('new and loaded parameters', () => {
  it('a sub-effect key comes before the sub-effect defaults and the patch comes last', () => {
    const p = newEffectParameters('filter', 'gaussian_blur', { sigma: 7 });
    const keys = Object.keys(p);
    expect(p.effectType).toBe('gaussian_blur');
    expect(p.sigma).toBe(7);
    expect(keys.indexOf('effectType')).toBeLessThan(keys.indexOf('sigma'));
    expect(newEffectParameters('filter', 'threshold').threshold).toBe(128);
    expect(getPanelDefinition('filter')!.defaultParameters().effectType).toBe('blur');
  });

  it.each([
    ['reaction_diffusion', { engine: 'x', kernelScale: 2, kernelScaleUnit: 'px', kernelGrowth: 1, kernelThickness: 1, kernelSourcePull: 1, kernelSteps: 3, keep: 1 }, { keep: 1 }, ['engine', 'kernelScale', 'kernelScaleUnit', 'kernelGrowth', 'kernelThickness', 'kernelSourcePull', 'kernelSteps']],
    ['pixel_stretch', { feather: 4, featherUnit: 'px' }, { startFeather: 4, endFeather: 4, startFeatherUnit: 'px', endFeatherUnit: 'px' }, []],
    ['pixel_stretch', { endFeather: 1 }, { startFeather: 0, endFeather: 1, startFeatherUnit: '%', endFeatherUnit: '%' }, []],
  ])('loading %s %j', (type, stored, expected, gone) => {
    const p = completeLoadedParameters(type, stored);
    expect(p).toMatchObject(expected);
    for (const k of gone) expect(p).not.toHaveProperty(k);
  });

  it('stored values win over defaults and missing keys get theirs', () => {
    const p = completeLoadedParameters('filter', { effectType: 'sharpen', amount: 80 });
    expect(p.amount).toBe(80);
    expect(p.blurRadius).toBe(0.3);
    expect(p.blurRadiusUnit).toBe('%');
  });
});

describe('unit switch', () => {
  it('a 10 % radius switched to px on 1920 x 1080 stores 108 and converts its keyframes', () => {
    const converted: number[] = [];
    setAnimationSource({ convertTrackValues: (_id, _path, f) => converted.push(f(5)) });
    useLayerStackStore.getState().setItems([effect('a', { blurRadius: 10, blurRadiusUnit: '%' }), effect('b', { blurRadius: 216, blurRadiusUnit: 'px' })]);
    switchUnit(['a'], 'blurRadius', 'px', { width: 1920, height: 1080 });
    expect(params('a')).toMatchObject({ blurRadius: 108, blurRadiusUnit: 'px' });
    expect(converted).toEqual([54]);
    expect(useHistoryStore.getState().current).toMatchObject({ label: 'Changed blurRadius unit to px', coalesceKey: 'spatial-unit::blurRadius::a' });
    switchUnit(['b'], 'blurRadius', '%', { width: 1920, height: 1080 });
    expect(params('b').blurRadius).toBe(20);
    setAnimationSource({ convertTrackValues: () => {} });
  });

  // Lengths the renderer measures against the width, the height or the diagonal keep their
  // size in pixels across the switch, keyframes included.
  it.each([
    ['a pixelate block width (the width)', 'data_corruption', { effectType: 'pixelate', blockWidth: 10 }, 'blockWidth', 1920, 1080, 192],
    ['a pixelate block height (the height)', 'data_corruption', { effectType: 'pixelate', blockHeight: 10 }, 'blockHeight', 1080, 1920, 192],
    ['a glass tile width (the width)', 'distortion', { effectType: 'glass_tiles', tileWidth: 10 }, 'tileWidth', 1920, 1080, 192],
    ['a glass tile height (the height)', 'distortion', { effectType: 'glass_tiles', tileHeight: 10 }, 'tileHeight', 1080, 1920, 192],
    ['a glass tile bevel (the shorter side)', 'distortion', { effectType: 'glass_tiles', bevelWidth: 10 }, 'bevelWidth', 1920, 1080, 108],
    ['a byte stride error (the width)', 'data_corruption', { effectType: 'byte_stride', strideError: 10 }, 'strideError', 1920, 1080, 192],
    ['a VHS head-switch band (the height)', 'screens', { device: 'vhs', headSwitchHeight: 10 }, 'headSwitchHeight', 1080, 1920, 192],
    ['a CRT bloom radius (the diagonal)', 'screens', { device: 'crt', bloomRadius: 10 }, 'bloomRadius', 1920, 1080, Math.hypot(1920, 1080) / 10],
    ['a vignette radius (the diagonal)', 'surface', { effectType: 'vignette', radius: 10 }, 'radius', 1920, 1080, Math.hypot(1920, 1080) / 10],
    ['a halation radius (the shorter side)', 'surface', { effectType: 'halation', radius: 10 }, 'radius', 1920, 1080, 108],
  ])('%s keeps its pixels when switched to px', (_n, type, parameters, field, width, height, px) => {
    const converted: number[] = [];
    setAnimationSource({ convertTrackValues: (_id, _path, f) => converted.push(f(10)) });
    useLayerStackStore.getState().setItems([effect('a', parameters, { type })]);
    switchUnit(['a'], field, 'px', { width, height });
    expect(params('a')[field]).toBeCloseTo(px, 6);
    expect(params('a')[`${field}Unit`]).toBe('px');
    expect(converted[0]).toBeCloseTo(px, 6);
    setAnimationSource({ convertTrackValues: () => {} });
  });
});
