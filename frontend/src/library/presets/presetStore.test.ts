import { readFileSync } from 'node:fs';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../bridge', async () => (await import('../testing/bridge')).bridgeModule);

import { useHistoryStore } from '../../history/historyStore';
import { allItems } from '../../layers/model';
import { removeLayers } from '../../layers/operations';
import { setLogForwarder } from '../../shell/logger';
import { calls, handlers, resetBridge } from '../testing/bridge';
import { useImageStore } from '../../stores/imageStore';
import { useLayerStackStore, type StackItem } from '../../stores/layerStackStore';
import { useProjectStore } from '../../stores/projectStore';
import { useAnimationStore } from '../../timeline/animationStore';
import type { PresetInstance } from '../../timeline/types';
import { MEDIA_REFUSED, mapAnimation, readablePreset, type EffectPreset, type Knob } from './model';
import { fitSmartPresetToTimeline, usePresetStore } from './presetStore';
import { playbackBusy, resetPreviewCaches, thumbnailPreview } from './previews';

setLogForwarder(async () => null);

const fx = (id: string, extra: Record<string, unknown> = {}): StackItem => ({
  kind: 'effect',
  id,
  type: 'filter',
  name: id,
  enabled: true,
  order: 0,
  parameters: { effectType: 'invert' },
  ...extra,
});
const base = fx('base', { type: 'image', locked: true, parameters: { sourceKind: 'file' } });
const preset = (over: Partial<EffectPreset>): EffectPreset => ({
  id: 'p1',
  name: 'Look',
  description: '',
  builtin: false,
  category: '',
  tags: [],
  items: [fx('a')],
  createdAt: 1,
  ...over,
});
const lastLabel = () => useHistoryStore.getState().current?.label;

beforeEach(() => {
  resetBridge();
  handlers.set('save_preset', (a) => ({ ...(a.preset as EffectPreset), id: 'new-1', createdAt: 5 }));
  useLayerStackStore.setState({ items: [], selectedEffectIds: [], selectedEffectId: null });
  useProjectStore.setState({ currentProject: { name: 'Doc' } });
  useAnimationStore.getState().resetProjectState();
  usePresetStore.setState({ presets: [], error: null, loading: false, initialized: true });
  useHistoryStore.getState().resetHistory();
  resetPreviewCaches();
});
afterEach(() => useAnimationStore.getState().resetProjectState());

describe('saving', () => {
  it('refuses a stack that holds only the locked base image', async () => {
    useLayerStackStore.setState({ items: [base] });
    expect(await usePresetStore.getState().saveCurrentStack({ name: 'Mono' })).toBeNull();
    expect(usePresetStore.getState().error).toBe('No effects to save.');
    expect(calls.some((c) => c.name === 'save_preset')).toBe(false);
  });

  it.each([
    ['an image layer with an asset', fx('m', { type: 'image', parameters: { assetId: 'asset-1' } })],
    ['a height field from an asset', fx('m', { parameters: { heightField: { source: { kind: 'asset', assetId: 'x' } } } })],
    ['a live image layer', fx('m', { type: 'image', parameters: { sourceKind: 'live' } })],
    ['a LUT with a custom file', fx('m', { type: 'lut', parameters: { customPath: '/x.cube' } })],
    ['a media layer inside a group', { kind: 'group', id: 'g', children: [fx('m', { parameters: { videoPath: '/v.mp4' } })] } as StackItem],
    ['a 3D scene lit by an environment asset', { kind: 'scene3d', id: 's', environment: { lightingSource: 'environment', environmentAssetId: 'hdr-1' }, children: [] } as StackItem],
  ])('refuses to save or apply %s', async (_, item) => {
    useLayerStackStore.setState({ items: [base, item] });
    expect(await usePresetStore.getState().saveCurrentStack({ name: 'M' })).toBeNull();
    expect(usePresetStore.getState().error).toBe(MEDIA_REFUSED);
    usePresetStore.setState({ presets: [preset({ items: [item] })], error: null });
    expect(await usePresetStore.getState().applyPreset('p1')).toBe(false);
    expect(usePresetStore.getState().error).toBe(MEDIA_REFUSED);
    expect(calls.some((c) => c.name === 'save_preset')).toBe(false);
  });

  // Keyframes that give a file member a file are an outside resource as the member's own value is.
  const lutTrack = (parameterPath: string, values: unknown[]) => ({
    duration: 1,
    tracks: [{ id: 't', effectId: 'l', parameterPath, keyframes: values.map((value, i) => ({ id: `k${i}`, timestamp: i, value, interpolation: 'linear' })) }],
  });
  const lut = fx('l', { type: 'lut', parameters: { preset: 'custom', customPath: '' } });
  it.each([
    ['a LUT file keyframed by its member', lutTrack('customPath', ['/x.cube']), false],
    ['a video file keyframed by its full path', lutTrack('parameters.videoPath', ['', '/v.mp4']), false],
    ['empty file keyframes', lutTrack('customPath', ['', null]), true],
    ['keyframes of a member that names no file', lutTrack('parameters.title', ['/x.cube']), true],
  ])('applies a stored preset whose animation holds %s only without outside files', async (_, animation, applies) => {
    useLayerStackStore.setState({ items: [base] });
    usePresetStore.setState({ presets: [preset({ items: [{ kind: 'group', id: 'g', children: [lut], macro: { isMacro: true } }], animation: animation as never })] });
    expect(await usePresetStore.getState().applyPreset('p1')).toBe(applies);
    expect(usePresetStore.getState().error).toBe(applies ? null : MEDIA_REFUSED);
    if (!applies) expect(useLayerStackStore.getState().items).toEqual([base]);
  });

  it('sends the stack without the base, knobs keeping only parameter targets', async () => {
    const knobs: Knob[] = [
      { id: 'k1', label: 'A', value: 1, control: { kind: 'float' }, targets: [{ kind: 'param', childEffectId: 'a', parameterPath: 'x' }, { kind: 'presetParam', instanceId: 'r', paramName: 'amplitude' }] },
      { id: 'k2', label: 'B', value: 1, control: { kind: 'float' }, targets: [{ kind: 'presetParam', instanceId: 'r', paramName: 'seed' }] },
    ];
    const group: StackItem = { kind: 'group', id: 'g', children: [fx('a')], macro: { isMacro: true, surfaced: knobs } };
    useLayerStackStore.setState({ items: [base, group] });
    const saved = await usePresetStore.getState().saveCurrentStack({ name: '  Mono ' });
    expect(saved?.id).toBe('new-1');
    const sent = calls.find((c) => c.name === 'save_preset')!.args.preset as EffectPreset;
    expect(sent).toMatchObject({ id: '', name: 'Mono', tags: [], createdAt: 0 });
    expect(sent.items.map((i) => i.id)).toEqual(['g']);
    const kept = (sent.items[0].macro as { surfaced: Knob[] }).surfaced;
    expect(kept.map((k) => [k.id, k.targets.length])).toEqual([['k1', 1]]);
    expect(usePresetStore.getState().presets.map((p) => p.id)).toEqual(['new-1']);
  });

  it('keeps a locked first layer that is not the base image', async () => {
    useLayerStackStore.setState({ items: [fx('pinned', { locked: true }), fx('a')] });
    await usePresetStore.getState().saveCurrentStack({ name: 'Pinned' });
    const sent = calls.find((c) => c.name === 'save_preset')!.args.preset as EffectPreset;
    expect(sent.items.map((i) => i.id)).toEqual(['pinned', 'a']);
  });

  it('refuses a blank name and missing selected layers', async () => {
    useLayerStackStore.setState({ items: [base, fx('a')] });
    await usePresetStore.getState().saveItem(['a'], { name: '   ' });
    expect(usePresetStore.getState().error).toBe('Enter a preset name.');
    await usePresetStore.getState().saveItem(['a', 'gone'], { name: 'X' });
    expect(usePresetStore.getState().error).toBe('No matching items found for one or more selected layers.');
  });
});

describe('editing', () => {
  it('refuses to edit a built-in preset and leaves deleting it alone', async () => {
    usePresetStore.setState({ presets: [preset({ builtin: true })] });
    expect(await usePresetStore.getState().updatePreset('p1', { name: 'X' })).toBeNull();
    expect(usePresetStore.getState().error).toBe('Built-in presets cannot be edited. Duplicate the preset first.');
    expect(await usePresetStore.getState().deletePreset('p1')).toBe(false);
    expect(calls.filter((c) => c.name === 'update_preset' || c.name === 'delete_preset')).toEqual([]);
  });

  it('keeps the catalogue and the error when a deletion fails', async () => {
    handlers.set('delete_preset', () => {
      throw 'disk full';
    });
    usePresetStore.setState({ presets: [preset({})] });
    expect(await usePresetStore.getState().deletePreset('p1')).toBe(false);
    expect(usePresetStore.getState().error).toBe('disk full');
    expect(usePresetStore.getState().presets).toHaveLength(1);
  });

  it('duplicates with " (Copy)" and reports a missing preset', async () => {
    usePresetStore.setState({ presets: [preset({ builtin: true, demoImage: 'tide', tags: ['a'] })] });
    const copy = await usePresetStore.getState().duplicatePreset('p1');
    expect(copy).toMatchObject({ name: 'Look (Copy)', builtin: false, demoImage: 'tide', tags: ['a'] });
    await usePresetStore.getState().duplicatePreset('nope');
    expect(usePresetStore.getState().error).toBe('Preset nope not found.');
  });
});

describe('preset files with layers the page cannot read', () => {
  // What other programs' files or damaged ones put where the layers belong.
  const unreadableItems: [string, unknown][] = [
    ['an object', { kind: 'effect' }],
    ['null entries', [null, 1, 'x']],
    ['an entry without a kind', [{ id: 'a' }]],
    ['an entry of an unknown kind', [{ id: 'a', kind: 'layer' }]],
    ['an effect without a type', [{ id: 'a', kind: 'effect' }]],
    ['an entry without an id', [{ kind: 'group', children: [] }]],
    ['a group whose children are not layers', [{ kind: 'group', id: 'g', children: [null] }]],
    ['a mask whose children are not layers', [{ kind: 'effect', id: 'e', type: 'filter', mask: { children: 'x' } }]],
  ];
  // Layers that a project could no longer save once the preset was applied.
  const group = (extra: Record<string, unknown>) => ({ kind: 'group', id: 'g', name: 'G', enabled: true, children: [fx('a')], ...extra });
  const incompleteLayers: [string, unknown][] = [
    ['an effect without its enabled switch', [{ id: 'a', kind: 'effect', type: 'filter', parameters: { effectType: 'invert' } }]],
    ['an effect whose parameters are no object', [fx('a', { parameters: null })]],
    ['a grouped effect without parameters', [group({ children: [{ id: 'a', kind: 'effect', type: 'filter', enabled: true }] })]],
    ['a mask layer without its enabled switch', [fx('e', { mask: { children: [{ id: 'm', kind: 'effect', type: 'filter', parameters: {} }] } })]],
    ['a group without children', [group({ children: undefined })]],
    ['a group without a name', [fx('a'), group({ name: undefined })]],
    ['a portal without its colour', [{ kind: 'portal', id: 'p', role: 'input', pairId: 'x', name: 'P', enabled: true }]],
    ['a 3D scene without its camera', [{ kind: 'scene3d', id: 's', name: 'S', enabled: true, children: [] }]],
  ];
  // Effects this editor has no renderer for: applied, they could only fail to render.
  const unknownEffects: [string, unknown][] = [
    ['an effect of an unknown type', [fx('a', { type: 'no-such-effect' })]],
    ['a grouped effect of an unknown type', [group({ children: [fx('a', { type: 'no-such-effect' })] })]],
    ['a mask layer of an unknown type', [fx('e', { mask: { children: [fx('m', { type: 'no-such-effect' })] } })]],
  ];

  it.each([...unreadableItems, ...incompleteLayers, ...unknownEffects])('refuses a file whose preset holds %s and takes back what was stored', async (_, items) => {
    const stored = [preset({ id: 'n1', name: 'Good' }), preset({ id: 'n2', name: 'Odd', items: items as StackItem[] })];
    handlers.set('import_presets_from_file', () => stored);
    expect(await usePresetStore.getState().importFromFile('/tmp/odd.qpres')).toEqual([]);
    expect(usePresetStore.getState().presets).toEqual([]);
    expect(usePresetStore.getState().error).toBe('Failed to import /tmp/odd.qpres: the preset "Odd" holds layers or an animation this editor cannot read. Nothing was imported.');
    expect(calls.filter((c) => c.name === 'delete_preset').map((c) => c.args.id)).toEqual(['n1', 'n2']);
  });

  it.each(unreadableItems)('lists a stored preset holding %s without layers, so it can be deleted', async (_, items) => {
    handlers.set('get_presets', () => [preset({ items: items as StackItem[], animation: 'x' as never })]);
    await usePresetStore.getState().loadPresets();
    const [listed] = usePresetStore.getState().presets;
    expect(listed.items).toEqual([]);
    expect(listed.animation).toBeUndefined();
    expect(await usePresetStore.getState().applyPreset('p1')).toBe(false);
    expect(usePresetStore.getState().error).toBe('This preset has no layers to apply.');
    expect(await usePresetStore.getState().deletePreset('p1')).toBe(true);
  });

  it.each(unknownEffects)('refuses to apply a stored preset holding %s and leaves the stack as it was', async (_, items) => {
    useLayerStackStore.setState({ items: [base] });
    handlers.set('get_presets', () => [preset({ items: items as StackItem[] })]);
    await usePresetStore.getState().loadPresets();
    expect(await usePresetStore.getState().applyPreset('p1')).toBe(false);
    expect(usePresetStore.getState().error).toBe('This preset uses an effect this editor does not have ("no-such-effect"), so it cannot be applied.');
    expect(useLayerStackStore.getState().items).toEqual([base]);
    expect(await usePresetStore.getState().deletePreset('p1')).toBe(true);
  });

  // Animations that inserting the preset cannot map onto the timeline.
  const track = (extra: Record<string, unknown>) => ({ id: 't', effectId: 'a', parameterPath: 'parameters.x', ...extra });
  const unreadableAnimations: [string, unknown][] = [
    ['no list of tracks', { duration: 2, tracks: 'x' }],
    ['a track without keyframes', { duration: 2, tracks: [track({})] }],
    ['a track whose keyframes are no list', { duration: 2, tracks: [track({ keyframes: 'x' })] }],
    ['a null keyframe', { duration: 2, tracks: [track({ keyframes: [null] })] }],
    ['regions that are no list', { duration: 2, tracks: [track({ keyframes: [] })], presetInstances: 'x' }],
    ['a null region', { duration: 2, tracks: [track({ keyframes: [] })], presetInstances: [null] }],
  ];
  const smartItems = (): StackItem[] => [{ kind: 'group', id: 'g', children: [fx('a')], macro: { isMacro: true } }];

  it.each(unreadableAnimations)('refuses a file whose preset animation has %s', async (_, animation) => {
    handlers.set('import_presets_from_file', () => [preset({ id: 'n1', name: 'Odd', items: smartItems(), animation: animation as never })]);
    expect(await usePresetStore.getState().importFromFile('/tmp/odd.qpres')).toEqual([]);
    expect(usePresetStore.getState().error).toMatch(/^Failed to import \/tmp\/odd\.qpres: the preset "Odd" /);
    expect(calls.filter((c) => c.name === 'delete_preset').map((c) => c.args.id)).toEqual(['n1']);
  });

  it.each(unreadableAnimations)('applies a stored preset whose animation has %s without it', async (_, animation) => {
    handlers.set('get_presets', () => [preset({ items: smartItems(), animation: animation as never })]);
    await usePresetStore.getState().loadPresets();
    expect(usePresetStore.getState().presets[0].animation).toBeUndefined();
    expect(await usePresetStore.getState().applyPreset('p1')).toBe(true);
    expect(useLayerStackStore.getState().items).toHaveLength(1);
  });

  it('imports a file of layer presets as it is', async () => {
    handlers.set('import_presets_from_file', () => [preset({ id: 'n1', items: [fx('a', { mask: { children: [fx('m')] } })] })]);
    expect(await usePresetStore.getState().importFromFile('/tmp/good.qpres')).toHaveLength(1);
    expect(usePresetStore.getState().error).toBeNull();
    expect(calls.some((c) => c.name === 'delete_preset')).toBe(false);
  });
});

describe('applying', () => {
  it('wraps a plain three-layer preset in one collapsed group named after it', async () => {
    useLayerStackStore.setState({ items: [base] });
    usePresetStore.setState({ presets: [preset({ name: 'X', items: [fx('a'), fx('b'), fx('c')] })] });
    expect(await usePresetStore.getState().applyPreset('p1')).toBe(true);
    const items = useLayerStackStore.getState().items;
    expect(items).toHaveLength(2);
    const group = items[1];
    expect(group).toMatchObject({ kind: 'group', name: 'X', collapsed: true, macro: { isMacro: true, provenance: { presetName: 'X' } } });
    expect(group.id).toMatch(/^preset-\d+-[0-9a-z]{7}$/);
    expect(group.children!.map((c) => c.id).some((id) => ['a', 'b', 'c'].includes(id))).toBe(false);
    expect(useLayerStackStore.getState().selectedEffectIds).toEqual([group.id]);
    expect(lastLabel()).toBe('Applied preset "X" (3 layers)');
  });

  it.each([
    ['no such preset', [], 'nope', 'Preset nope not found.'],
    ['no layers', [preset({ items: [] })], 'p1', 'This preset has no layers to apply.'],
  ])('refuses %s', async (_, presets, id, text) => {
    usePresetStore.setState({ presets: presets as EffectPreset[] });
    expect(await usePresetStore.getState().applyPreset(id as string)).toBe(false);
    expect(usePresetStore.getState().error).toBe(text);
  });

  it('refuses without an open project or image', async () => {
    useProjectStore.setState({ currentProject: null });
    useImageStore.setState({ originalImageData: null });
    usePresetStore.setState({ presets: [preset({})] });
    expect(await usePresetStore.getState().applyPreset('p1')).toBe(false);
    expect(usePresetStore.getState().error).toBe('Open or create a project before applying presets.');
  });

  it('inserts an animated smart preset into a new, lengthened timeline with automatic knobs', async () => {
    const region = (id: string, parameters: Record<string, unknown>): PresetInstance => ({
      id,
      trackId: `t-${id}`,
      presetType: 'jitter',
      parameters,
      startTime: 0,
      endTime: 2,
      baselineValue: 0.5,
      overflow: 'clamp',
      loop: true,
    });
    const regions = [region('r1', { amplitude: 20, frequency: 2 }), region('r2', { seed: 7 })];
    const smart = preset({
      name: 'Wobble',
      items: [{ kind: 'group', id: 'g', children: [fx('a'), fx('b')], macro: { isMacro: true } }],
      animation: {
        duration: 8,
        tracks: [
          { id: 't-r1', effectId: 'a', parameterPath: 'parameters.x', keyframes: [{ id: 'k', timestamp: 0, value: 0.5, interpolation: 'linear', presetInstanceId: 'r1' }] },
          { id: 't-r2', effectId: 'b', parameterPath: 'parameters.y', keyframes: [] },
          { id: 't-x', effectId: 'missing', parameterPath: 'parameters.z', keyframes: [{ id: 'k2', timestamp: 1, value: 1, interpolation: 'linear' }] },
        ],
        presetInstances: regions,
      },
    });
    usePresetStore.setState({ presets: [smart] });
    expect(useAnimationStore.getState().project).toBeNull();
    expect(await usePresetStore.getState().applyPreset('p1')).toBe(true);
    const project = useAnimationStore.getState().project!;
    expect(project.duration).toBe(8);
    expect(project.tracks).toHaveLength(2);
    expect(project.presetInstances.map((r) => [r.startTime, r.endTime, r.bundleLabel])).toEqual([
      [0, 8, 'Wobble'],
      [0, 8, 'Wobble'],
    ]);
    expect(new Set(project.presetInstances.map((r) => r.bundleId)).size).toBe(1);
    const generated = project.tracks[0].keyframes;
    expect(generated.length).toBeGreaterThan(2);
    expect(generated.every((k) => k.presetInstanceId === project.presetInstances[0].id)).toBe(true);
    const group = useLayerStackStore.getState().items[0];
    const knobs = (group.macro as { surfaced: Knob[] }).surfaced;
    expect(knobs.map((k) => k.label)).toEqual(['Strength', 'Speed', 'Seed']);
    const [r1, r2] = project.presetInstances;
    expect(knobs[0].targets).toEqual([{ kind: 'presetParam', instanceId: r1.id, paramName: 'amplitude', scale: 20, offset: 0 }]);
    expect(knobs[2].targets).toEqual([{ kind: 'presetParam', instanceId: r2.id, paramName: 'seed', scale: 1, offset: 7 }]);
    expect(group.macro).toMatchObject({ provenance: { presetId: 'p1', presetName: 'Wobble', builtin: false } });
    expect(lastLabel()).toBe('Inserted smart preset "Wobble"');

    // Fitting after a region was shortened stretches it back over the project.
    useAnimationStore.setState({ project: { ...project, presetInstances: project.presetInstances.map((r) => ({ ...r, endTime: 3 })) } });
    expect(fitSmartPresetToTimeline(group.id)).toBe(true);
    expect(useAnimationStore.getState().project!.presetInstances.map((r) => r.endTime)).toEqual([8, 8]);
    expect(lastLabel()).toBe('Fit smart preset to timeline');
  });
});

describe('portals of an applied preset', () => {
  const portal = (id: string, role: string): StackItem => ({ kind: 'portal', id, role, pairId: 'pair-a', name: `Portal A ${role}`, enabled: true, order: 0 });
  const pair = () => [portal('in', 'input'), fx('a'), portal('out', 'output')];
  const looks: [string, () => StackItem[]][] = [
    ['a plain preset', pair],
    ['a smart preset', () => [{ kind: 'group', id: 'g', children: pair(), macro: { isMacro: true } }]],
  ];

  it.each(looks)('pair with each other, not with the portals of the stack, in %s applied twice', async (_, items) => {
    useLayerStackStore.setState({ items: pair() });
    usePresetStore.setState({ presets: [preset({ items: items() })] });
    expect(await usePresetStore.getState().applyPreset('p1')).toBe(true);
    expect(await usePresetStore.getState().applyPreset('p1')).toBe(true);
    const stack = useLayerStackStore.getState().items;
    const pairs = allItems(stack)
      .filter((i) => i.kind === 'portal')
      .map((i) => i.pairId);
    expect(pairs).toHaveLength(6);
    expect(pairs.slice(0, 2)).toEqual(['pair-a', 'pair-a']);
    expect(pairs[2]).toBe(pairs[3]);
    expect(pairs[4]).toBe(pairs[5]);
    expect(new Set(pairs).size).toBe(3);
    // Removing the stack's own pair leaves the applied ones in place.
    const left = removeLayers(stack, ['in'], { force: true })!.items;
    expect(allItems(left).filter((i) => i.kind === 'portal')).toHaveLength(4);
  });
});

describe('the built-in catalogues', () => {
  const catalogue = (n: number) =>
    (JSON.parse(readFileSync(new URL(`../../../../src/commands/presets/catalogs/builtin-presets-${n}.json`, import.meta.url), 'utf8')) as { presets: EffectPreset[] }).presets.map(
      (p) => ({ ...p, builtin: true }),
    );
  const builtins = [...catalogue(1), ...catalogue(2)];

  it.each(builtins.map((p) => [p.name, p] as const))('applies "%s" as one collapsed group', async (_, p) => {
    expect(readablePreset(p)).toBe(p);
    usePresetStore.setState({ presets: [p] });
    expect(await usePresetStore.getState().applyPreset(p.id)).toBe(true);
    expect(usePresetStore.getState().error).toBeNull();
    const items = useLayerStackStore.getState().items;
    expect(items).toHaveLength(1);
    expect(items[0]).toMatchObject({ kind: 'group', name: p.name, collapsed: true });
    for (const knob of (items[0].macro as { surfaced?: Knob[] } | undefined)?.surfaced ?? []) expect(Array.isArray(knob.targets)).toBe(true);
    if (p.animation?.tracks?.length) expect(useAnimationStore.getState().project?.tracks.length).toBeGreaterThan(0);
  });
});

describe('knobs of a macro group inside an inserted preset', () => {
  it('drive the inserted layers, not the layers the preset was saved from', async () => {
    const knob: Knob = { id: 'k', label: 'Amount', value: 1, control: { kind: 'float' }, targets: [{ kind: 'param', childEffectId: 'a', parameterPath: 'x' }] };
    const inner: StackItem = { kind: 'group', id: 'g', children: [fx('a')], macro: { isMacro: true, surfaced: [knob] } };
    useLayerStackStore.setState({ items: [base, fx('a')] });
    usePresetStore.setState({ presets: [preset({ name: 'Pair', items: [inner, fx('b')] })] });
    expect(await usePresetStore.getState().applyPreset('p1')).toBe(true);
    const wrapper = useLayerStackStore.getState().items[2];
    const group = wrapper.children!.find((c) => c.kind === 'group')!;
    const child = group.children![0];
    expect(child.id).not.toBe('a');
    expect((group.macro as { surfaced: Knob[] }).surfaced[0].targets).toEqual([{ kind: 'param', childEffectId: child.id, parameterPath: 'x' }]);
  });
});

describe('smart presets of 3D scenes', () => {
  it('keep the animation of scene nodes when saved and when inserted', async () => {
    const scene = { kind: 'scene3d', id: 'S', cameraId: 'cam', children: [{ id: 'cam', kind: 'camera', nodeType: 'orbitCamera', parameters: { yaw: 0 } }] } as unknown as StackItem;
    useLayerStackStore.setState({ items: [base, scene] });
    const anim = useAnimationStore.getState();
    anim.createProject();
    const track = useAnimationStore.getState().addTrack('cam', 'yaw');
    useAnimationStore.getState().addKeyframe(track.id, 1, 0, 'linear');
    useAnimationStore.getState().addKeyframe(track.id, 2, 90, 'linear');
    const saved = await usePresetStore.getState().saveSmartPreset({ itemIds: ['S'], name: 'Orbit' });
    const sent = calls.find((c) => c.name === 'save_preset')!.args.preset as EffectPreset;
    expect(sent.animation?.tracks.map((t) => [t.effectId, t.parameterPath, t.keyframes.map((k) => k.timestamp)])).toEqual([['cam', 'yaw', [0, 1]]]);

    useAnimationStore.getState().resetProjectState();
    useLayerStackStore.setState({ items: [base] });
    expect(await usePresetStore.getState().applyPreset(saved!.id)).toBe(true);
    // The inserted scene's camera has an id of its own, and the track drives it.
    const inserted = useLayerStackStore.getState().items.flatMap((i) => [i, ...(i.children ?? [])]).find((i) => i.kind === 'scene3d')!;
    const camera = (inserted.children ?? [])[0]!;
    expect(camera.id).not.toBe('cam');
    expect((inserted as unknown as { cameraId: string }).cameraId).toBe(camera.id);
    expect(useAnimationStore.getState().project!.tracks.map((t) => [t.effectId, t.parameterPath])).toEqual([[camera.id, 'yaw']]);
  });
});

describe('mapping a preset animation', () => {
  const anim = {
    duration: 2,
    tracks: [
      { id: 'plain', effectId: 'a', parameterPath: 'p', keyframes: [0, 1, 2, 3].map((t) => ({ id: `k${t}`, timestamp: t, value: t, interpolation: 'linear' as const })) },
      { id: 'held', effectId: 'a', parameterPath: 'q', keyframes: [{ id: 'h', timestamp: 1, value: 1, interpolation: 'linear' as const, presetInstanceId: 'r' }] },
    ],
    presetInstances: [{ id: 'r', trackId: 'held', presetType: 'pulse', parameters: {}, startTime: 0.5, endTime: 4, baselineValue: 0, overflow: 'clamp' as const, loop: false }],
  };
  it.each([
    // [anchor, duration, plain times, held times, region span]
    [0, 10, [0, 5, 10, 10], [1], [0.5, 4]],
    [3, 5, [0, 2.5, 5, 5], [4], [3.5, 5]],
  ])('at anchor %s over %s s', (anchor, duration, plain, held, span) => {
    const out = mapAnimation(anim, new Map([['a', 'A']]), { anchor, duration });
    expect(out.tracks[0].keyframes.map((k) => k.timestamp)).toEqual(plain);
    expect(out.tracks[1].keyframes.map((k) => k.timestamp)).toEqual(held);
    expect([out.regions[0].startTime, out.regions[0].endTime]).toEqual(span);
    expect(out.tracks[1].keyframes[0].presetInstanceId).toBe(out.regions[0].id);
    expect(out.tracks.map((t) => t.id)).toEqual([expect.stringMatching(/^track-sp-0-[0-9a-z]{7}$/), expect.stringMatching(/^track-sp-1-/)]);
  });
  it('drops and counts tracks of layers that were not inserted', () => {
    const out = mapAnimation(anim, new Map(), { anchor: 0, duration: 5 });
    expect([out.tracks.length, out.dropped]).toEqual([0, 2]);
  });
});

describe('thumbnail queue', () => {
  it('waits while the timeline plays and starts when it stops', async () => {
    handlers.set('generate_preset_preview', (a) => `data:image/png;base64,${a.presetId}`);
    useAnimationStore.setState({ timeline: { ...useAnimationStore.getState().timeline, isPlaying: true } });
    expect(playbackBusy()).toBe(true);
    const pending = thumbnailPreview('u1');
    await new Promise((r) => setTimeout(r, 0));
    expect(calls.some((c) => c.name === 'generate_preset_preview')).toBe(false);
    useAnimationStore.setState({ timeline: { ...useAnimationStore.getState().timeline, isPlaying: false } });
    expect(await pending).toBe('data:image/png;base64,u1');
    expect(calls.filter((c) => c.name === 'generate_preset_preview').map((c) => c.args)).toEqual([{ presetId: 'u1', force: false, thumbnail: true }]);
  });
});

describe('thumbnail queue after a card went away', () => {
  it('renders the thumbnail for a card that shows again while the cancelled request still waits its turn', async () => {
    handlers.set('generate_preset_preview', (a) => `data:image/png;base64,${a.presetId}`);
    useAnimationStore.setState({ timeline: { ...useAnimationStore.getState().timeline, isPlaying: true } });
    const first = thumbnailPreview('u1');
    const gone = new AbortController();
    const left = thumbnailPreview('u2', gone.signal);
    left.catch(() => undefined);
    gone.abort();
    const back = thumbnailPreview('u2', new AbortController().signal);
    useAnimationStore.setState({ timeline: { ...useAnimationStore.getState().timeline, isPlaying: false } });
    expect(await first).toBe('data:image/png;base64,u1');
    await expect(left).rejects.toBeInstanceOf(Error);
    expect(await back).toBe('data:image/png;base64,u2');
  });

  it('keeps a finished thumbnail cached after its card went away', async () => {
    handlers.set('generate_preset_preview', (a) => `data:image/png;base64,${a.presetId}`);
    const card = new AbortController();
    expect(await thumbnailPreview('u3', card.signal)).toBe('data:image/png;base64,u3');
    card.abort();
    expect(await thumbnailPreview('u3')).toBe('data:image/png;base64,u3');
    expect(calls.filter((c) => c.name === 'generate_preset_preview')).toHaveLength(1);
  });
});

describe('loading the catalogue while the page changes it', () => {
  const builtin = preset({ id: 'b1', name: 'Lib', builtin: true });
  // The native side as it is: each catalogue answer is what was stored when it was asked for,
  // but it arrives only when the test lets it.
  let stored: EffectPreset[];
  let answers: (() => void)[];
  const settle = () => new Promise((r) => setTimeout(r, 0));
  const answerUntil = async (load: Promise<void>) => {
    let done = false;
    void load.then(() => (done = true));
    while (!done) {
      await settle();
      answers.shift()?.();
      await settle();
    }
  };
  beforeEach(() => {
    stored = [builtin, preset({ id: 'u1', name: 'Old' })];
    answers = [];
    handlers.set('get_presets', () => {
      const snapshot = structuredClone(stored);
      return new Promise((resolve) => answers.push(() => resolve(snapshot)));
    });
    handlers.set('save_preset', (a) => {
      const saved = { ...(a.preset as EffectPreset), id: 'new-1', createdAt: 5 };
      stored = [...stored, saved];
      return saved;
    });
    handlers.set('import_presets_from_file', () => {
      const list = [preset({ id: 'imp-1', name: 'Imported' })];
      stored = [...stored, ...list];
      return list;
    });
    useLayerStackStore.setState({ items: [fx('a')] });
    usePresetStore.setState({ presets: [], initialized: false, loading: false });
  });

  it.each([
    ['a save', () => usePresetStore.getState().saveCurrentStack({ name: 'Mine' }), 'Mine'],
    ['an import', () => usePresetStore.getState().importFromFile('/tmp/looks.qpres'), 'Imported'],
  ])('keeps %s that finished while the first load ran', async (_what, change, name) => {
    const load = usePresetStore.getState().loadPresets();
    await settle();
    // The catalogue was read before the change landed; its answer comes after the change's.
    await change();
    await answerUntil(load);
    expect(usePresetStore.getState().presets.map((p) => p.name)).toEqual(['Lib', 'Old', name]);
    expect(usePresetStore.getState()).toMatchObject({ loading: false, initialized: true, error: null });
  });

  it('lets a second caller wait for the load in flight, with one catalogue read', async () => {
    const first = usePresetStore.getState().loadPresets();
    let seen: string[] | null = null;
    const second = usePresetStore.getState().loadPresets().then(() => (seen = usePresetStore.getState().presets.map((p) => p.id)));
    await answerUntil(first);
    await second;
    expect(seen).toEqual(['b1', 'u1']);
    expect(calls.filter((c) => c.name === 'get_presets')).toHaveLength(1);
  });
});
