import { beforeEach, describe, expect, it, vi } from 'vitest';
import '../components/effects/automaticAnimations';
import { editHooks, newEffectParameters, updateEffect } from '../components/effects/layerEdits';
import { addEffectLayer, duplicateSelected, groupSelected, ungroupLayer } from '../layers/actions';
import { rederiveAutomaticRegions } from '../documents/animationRegions';
import { animationForSave } from '../library/presets/model';
import { usePresetStore } from '../library/presets/presetStore';
import { useLayerStackStore, type StackItem } from '../stores/layerStackStore';
import { useProjectStore } from '../stores/projectStore';
import { useAnimationStore } from './animationStore';
import { applyAutomaticAnimation, installAutomaticAnimation, registerAutomaticAnimation, syncClipVisibility } from './automatic';
import { installAnimation } from './install';
import { installLayerAnimation } from './layerAnimation';

vi.mock('../bridge', () => ({ invoke: async () => null, listen: async () => () => {}, capabilities: {} }));

const store = () => useAnimationStore.getState();
const item = (effectType: string): StackItem => ({ id: 'fx', kind: 'effect', type: 'corruption', parameters: { effectType, flow: 0.2, trail: 0.5 } });

installAnimation();
installAutomaticAnimation();
installLayerAnimation();
registerAutomaticAnimation('corruption', 'data_mosh', { label: 'Datamosh drift', channels: [{ parameter: 'flow', presetType: 'cycle', overflow: 'wrap', range: { min: 0, max: 1 } }] });
registerAutomaticAnimation('corruption', 'noise', { label: 'Noise pulse', channels: [{ parameter: 'trail', presetType: 'smooth-jitter', parameters: { amplitude: 8, frequency: 6 }, range: { min: 0, max: 1 } }] });

beforeEach(() => {
  store().resetProjectState();
  store().setPreviewMode('animation');
});

describe('automatic effect animation', () => {
  it('creates one collapsed bundle over the whole project and replaces it on a sub-effect change', () => {
    const bundle = applyAutomaticAnimation(item('data_mosh'))!;
    expect(bundle).toMatch(/^effect-auto-fx-/);
    const [r] = store().project!.presetInstances;
    expect(r).toMatchObject({ source: 'effect-auto', bundleLabel: 'Datamosh drift', startTime: 0, endTime: 3, loop: true, timelineGroupCollapsed: true });
    editHooks.afterItemEdit(item('noise'));
    expect(store().project!.presetInstances.map((o) => o.bundleLabel)).toEqual(['Noise pulse']);
    expect(store().project!.tracks.map((t) => t.parameterPath)).toEqual(['trail']);
  });

  it('takes the ranges of the parameters of an effect added to the stack, and of the sub-effect it switches to', () => {
    useLayerStackStore.setState({ items: [], selectedEffectId: null, selectedEffectIds: [] });
    const screen = addEffectLayer({ type: 'screens', parameters: newEffectParameters('screens', 'crt') })!;
    const values = (path: string) => store().project!.tracks.find((t) => t.effectId === screen.id && t.parameterPath === path)!.keyframes.map((k) => k.value as number);
    // "CRT breathing": a Sine LFO of 10 % of the 0..20 % range on a convergence of 0 peaks at
    // 2 and holds its trough at the range's 0; one of 8 % of the 0..1 range on a bloom of 0.3.
    expect(Math.max(...values('convergence'))).toBeCloseTo(2, 9);
    expect(Math.min(...values('convergence'))).toBe(0);
    expect(Math.max(...values('bloom'))).toBeCloseTo(0.38, 9);
    // "NTSC signal drift" replaces it: 10 % of the 0..1 range on a dot crawl of 0.4.
    updateEffect(screen.id, { parameters: newEffectParameters('screens', 'ntsc') });
    expect(Math.max(...values('dotCrawl'))).toBeCloseTo(0.5, 9);
  });

  it('leaves the original its animation when the sub-effect of its duplicate changes', () => {
    useLayerStackStore.setState({ items: [], selectedEffectId: null, selectedEffectIds: [] });
    const screen = addEffectLayer({ type: 'screens', parameters: newEffectParameters('screens', 'crt') })!;
    duplicateSelected([screen.id]);
    const copy = useLayerStackStore.getState().items.find((i) => i.id !== screen.id)!;
    updateEffect(copy.id, { parameters: newEffectParameters('screens', 'ntsc') });
    const labels = (owner: string) => {
      const p = store().project!;
      const tracks = new Set(p.tracks.filter((t) => t.effectId === owner).map((t) => t.id));
      return [...new Set(p.presetInstances.filter((r) => tracks.has(r.trackId)).map((r) => r.bundleLabel))];
    };
    expect(labels(screen.id)).toEqual(['CRT breathing']);
    expect(labels(copy.id)).toEqual(['NTSC signal drift']);
    expect(store().project!.tracks.some((t) => t.effectId === screen.id && t.parameterPath === 'convergence')).toBe(true);
  });

  describe('of a layer saved in a smart preset', () => {
    const values = (owner: string, path: string) => store().project!.tracks.find((t) => t.effectId === owner && t.parameterPath === path)!.keyframes.map((k) => k.value as number);
    /** A CRT layer with its automatic animation saved as the smart preset "Breathing" and inserted into a fresh project. */
    async function insertBreathing() {
      useLayerStackStore.setState({ items: [], selectedEffectId: null, selectedEffectIds: [] });
      useProjectStore.setState({ currentProject: { name: 'Doc' } } as never);
      const screen = addEffectLayer({ type: 'screens', parameters: newEffectParameters('screens', 'crt') })!;
      const saved = ['convergence', 'bloom'].map((path) => values(screen.id, path));
      const animation = animationForSave(store().project, new Set([screen.id]))!;
      const items = [structuredClone(useLayerStackStore.getState().items.find((i) => i.id === screen.id)!)];
      usePresetStore.setState({ presets: [{ id: 'p', name: 'Breathing', description: '', builtin: false, category: '', tags: [], items, animation, createdAt: 1 }] });
      store().resetProjectState();
      store().setPreviewMode('animation');
      useLayerStackStore.setState({ items: [], selectedEffectId: null, selectedEffectIds: [] });
      expect(await usePresetStore.getState().applyPreset('p')).toBe(true);
      const [group] = useLayerStackStore.getState().items;
      return { group, inserted: group.children![0], saved };
    }

    it('generates the inserted regions in the ranges of the layer\u2019s parameters', async () => {
      const { inserted, saved } = await insertBreathing();
      // As saved: convergence swings 0..2 in its 0..20 % range, never below it.
      expect(['convergence', 'bloom'].map((path) => values(inserted.id, path))).toEqual(saved);
    });

    it('keeps the inserted animation when another parameter of the layer changes', async () => {
      const { group, inserted } = await insertBreathing();
      const regions = () => store().project!.presetInstances.map((r) => [r.id, r.bundleLabel, r.presetType]);
      const before = regions();
      expect(before.map(([, label]) => label)).toEqual(['Breathing', 'Breathing', 'Breathing']);
      updateEffect(inserted.id, { parameters: { ...(inserted.parameters as Record<string, unknown>), intensity: 0.5 } });
      expect(regions()).toEqual(before);
      // The group's knobs still reach the regions.
      const knobs = (group.macro as { surfaced: { targets: { instanceId?: string }[] }[] }).surfaced;
      const live = new Set(store().project!.presetInstances.map((r) => r.id));
      expect(knobs.flatMap((k) => k.targets).every((t) => live.has(t.instanceId!))).toBe(true);
    });
  });

  it('does nothing in still mode', () => {
    store().setPreviewMode('still');
    expect(applyAutomaticAnimation(item('data_mosh'))).toBeNull();
  });

  it('regenerates an untouched region on load but keeps one the user edited', () => {
    applyAutomaticAnimation(item('noise'));
    const p = store().project!;
    const stale = { ...p, tracks: p.tracks.map((t) => ({ ...t, keyframes: t.keyframes.map((k) => ({ ...k, value: 9 })) })) };
    const rederived = rederiveAutomaticRegions(stale as never) as unknown as typeof p;
    expect(rederived.tracks[0].keyframes.map((k) => k.value)).toEqual(p.tracks[0].keyframes.map((k) => k.value));
    const edited = { ...stale, presetInstances: stale.presetInstances.map((r) => ({ ...r, userModified: true })) };
    expect(rederiveAutomaticRegions(edited as never)).toBe(edited);
  });
});

describe('clip visibility', () => {
  it('writes a Clip region on the enabled track that follows the clip until the user edits it', () => {
    const video: StackItem = { id: 'v', kind: 'effect', type: 'image_layer', enabled: true, parameters: {} };
    syncClipVisibility(video, { start: 0.5, length: 1, loops: false });
    const region = () => store().project!.presetInstances[0];
    expect(region()).toMatchObject({ presetType: 'visibility-window', source: 'clip-visibility', startTime: 0.5, endTime: 1.5 });
    expect(store().project!.tracks[0].keyframes.map((k) => [k.timestamp, k.value])).toEqual([[0, false], [0.5, true], [1.5, false]]);
    syncClipVisibility(video, { start: 1, length: 1, loops: true });
    expect(region()).toMatchObject({ startTime: 1, endTime: 3 });
    store().updateRegion(region().id, { startTime: 0.25 });
    syncClipVisibility(video, { start: 2, length: 0.5, loops: false });
    expect(region().startTime).toBe(0.25);
  });
});

describe('animation of layers leaving the stack', () => {
  it('drops the animation of an ungrouped group and keeps its children\u2019s', () => {
    useLayerStackStore.setState({ items: [], selectedEffectId: null, selectedEffectIds: [] });
    const child = addEffectLayer({ type: 'threshold', parameters: newEffectParameters('threshold') })!;
    groupSelected([child.id]);
    const group = useLayerStackStore.getState().items.find((i) => i.kind === 'group')!;
    for (const [owner, path] of [[group.id, 'opacity'], [child.id, 'threshold']]) {
      const track = store().addTrack(owner, path);
      store().addKeyframe(track.id, 0, 0.5);
      store().addKeyframe(track.id, 1, 1);
    }
    ungroupLayer(group.id);
    expect(useLayerStackStore.getState().items.map((i) => i.id)).toEqual([child.id]);
    expect(store().project!.tracks.map((t) => [t.effectId, t.parameterPath])).toEqual([[child.id, 'threshold']]);
  });
});
