import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { StackItem } from '../../stores/layerStackStore';
import { useAnimationStore } from '../../timeline/animationStore';
import { applyAutomaticAnimation, automaticAnimationFor, installAutomaticAnimation } from '../../timeline/automatic';
import { installAnimation } from '../../timeline/install';
import { useSettingsStore } from '../../stores/settingsStore';
import { useHistoryStore } from '../../history/historyStore';
import { useLayerStackStore } from '../../stores/layerStackStore';
import { AUTO_ANIMATIONS } from './automaticAnimations';
import { newEffectParameters, updateEffect } from './layerEdits';
import { emitterPatternPatch } from './particle/particlePresets';
import { compressionRule } from './recipes';
import { chooseSwitcherOption } from './switcher/modeSwitcher';

vi.mock('../../bridge', () => ({ invoke: async () => null, listen: async () => () => {}, capabilities: {} }));

const store = () => useAnimationStore.getState();
const layer = (type: string, parameters: Record<string, unknown>): StackItem => ({ id: 'fx', kind: 'effect', type, enabled: true, parameters });

installAnimation();
installAutomaticAnimation();

beforeEach(() => {
  store().resetProjectState();
  store().setPreviewMode('animation');
  useSettingsStore.setState({ autoAnimateEffects: true });
});

describe('automatic animations of the definitions', () => {
  it.each([
    ['particle', { effectType: 'sand' }, 'Field loop'],
    ['particle', { effectType: 'weather' }, 'Emitter loop'],
    ['particle', { effectType: 'scatter' }, 'Scatter reassembly'],
    ['screens', { effectType: 'vhs' }, 'VHS tape motion'],
    ['reaction_diffusion', {}, 'Reaction growth'],
    ['modulation', {}, 'Frequency sweep'],
    ['surface', { effectType: 'film_grain' }, 'Film grain seed cycle'],
    ['filter', { effectType: 'box_blur' }, undefined],
  ])('%s %j animates as %s', (type, params, label) => {
    expect(automaticAnimationFor(layer(type, params))?.label).toBe(label);
  });

  it('every entry is collapsed by default', () => {
    const entries = Object.values(AUTO_ANIMATIONS).flatMap((a) => [a.default, ...Object.values(a.subEffects ?? {})]).filter((e) => e !== undefined);
    expect(entries.length).toBe(18);
    expect(entries.every((e) => e!.defaultCollapsed)).toBe(true);
  });

  // A channel is seeded from the parameter's stored value: a new layer must store every
  // parameter its animation drives.
  it.each(
    Object.entries(AUTO_ANIMATIONS).flatMap(([type, a]) => [
      ...(a.default ? [[type, undefined, a.default] as const] : []),
      ...Object.entries(a.subEffects ?? {}).map(([key, e]) => [type, key, e] as const),
    ]),
  )('a new %s %s layer gets a track for every channel', (type, key, entry) => {
    expect(applyAutomaticAnimation(layer(type, newEffectParameters(type, key)))).not.toBeNull();
    expect(store().project!.tracks.map((t) => t.parameterPath)).toEqual(entry.channels.map((c) => c.parameterPath));
  });

  // RGB shift has no control rows: its offsets swing over the range the canvas handles give
  // them, in the unit each offset is stored in.
  it.each([
    ['%', 8],
    ['px', 40.96],
  ])('the RGB orbit on offsets stored in %s swings them by %d', (unit, peak) => {
    const params = { ...newEffectParameters('data_corruption', 'rgb_shift'), redOffsetXUnit: unit, greenOffsetYUnit: unit, blueOffsetXUnit: unit };
    expect(applyAutomaticAnimation(layer('data_corruption', params))).not.toBeNull();
    const p = store().project!;
    for (const path of ['redOffsetX', 'greenOffsetY', 'blueOffsetX']) {
      const values = p.tracks.find((t) => t.parameterPath === path)!.keyframes.map((k) => k.value as number);
      const swing = Math.max(...values.map(Math.abs));
      expect(swing).toBeGreaterThan(peak * 0.95);
      expect(swing).toBeLessThanOrEqual(peak + 1e-9);
    }
  });

  it('a VHS layer in animation mode gets one collapsed bundle of ten tracks, the fixed baselines first', () => {
    const vhs = layer('screens', newEffectParameters('screens', 'vhs'));
    expect(applyAutomaticAnimation(vhs)).not.toBeNull();
    const p = store().project!;
    expect(p.tracks.map((t) => t.parameterPath)).toEqual(['tapePhase', 'dropoutPhase', 'trackingError', 'wobble', 'headSwitching', 'tapeNoise', 'dropouts', 'chromaDelay', 'signalNoise', 'generationLoss']);
    expect(new Set(p.presetInstances.map((r) => r.bundleLabel))).toEqual(new Set(['VHS tape motion']));
    expect(p.presetInstances.every((r) => r.timelineGroupCollapsed === true && r.loop === true)).toBe(true);
    const baseline = (path: string) => p.presetInstances.find((r) => r.trackId === p.tracks.find((t) => t.parameterPath === path)!.id)!.baselineValue;
    expect([baseline('dropouts'), baseline('chromaDelay'), baseline('signalNoise'), baseline('generationLoss')]).toEqual([0.18, 1.4, 0.16, 0.48]);
  });

  it('a switch to another effect type seeds the new animation with the ranges of the new parameters, in the switch step', () => {
    const keyframes = (id: string) => {
      const p = store().project!;
      return p.tracks.filter((t) => t.effectId === id).map((t) => [t.parameterPath, t.step, t.keyframes.map((k) => k.value)]);
    };
    // The same animation seeded on a VHS layer that is already in the stack.
    const ref: StackItem = { ...layer('screens', newEffectParameters('screens', 'vhs')), id: 'ref' };
    const old: StackItem = { ...layer('filter', newEffectParameters('filter', 'box_blur')), name: 'Filter' };
    useLayerStackStore.setState({ items: [ref, old] });
    applyAutomaticAnimation(ref);
    useHistoryStore.getState().resetHistory();
    const levels = [{ title: 'Effects', label: 'Effect', value: 'box_blur', options: [{ value: 'vhs', label: 'VHS', type: 'screens', subEffectKey: 'vhs' }] }];
    expect(chooseSwitcherOption('fx', levels, 'vhs', { update: () => {} })).toBe(true);
    expect(keyframes('fx')).toEqual(keyframes('ref'));
    expect(useHistoryStore.getState().current!.label).toBe('Switched effect to Screens');
    expect(useHistoryStore.getState().undoStack).toHaveLength(1);
  });
  it('a switch within one effect type drops the tracks of the list elements the new parameters leave out', () => {
    const liquify = layer('distortion', { ...newEffectParameters('distortion', 'liquify'), anchors: [{ x: 0.2, y: 0.2 }, { x: 0.8, y: 0.8 }] });
    useLayerStackStore.setState({ items: [liquify] });
    for (const path of ['anchors.0.x', 'anchors.1.radius', 'strength']) store().addKeyframe(store().addTrack('fx', path).id, 0, 0.5);
    const levels = [{ title: 'Warp', label: 'Warp', value: 'liquify', options: [{ value: 'puppet', label: 'Puppet Warp', type: 'distortion', subEffectKey: 'puppet_warp' }] }];
    let written: Record<string, unknown> | null = null;
    expect(chooseSwitcherOption('fx', levels, 'puppet', { update: (next) => void (written = next) })).toBe(true);
    expect(written).not.toBeNull();
    expect(store().project!.tracks.map((t) => t.parameterPath)).toEqual(['strength']);
  });

  // A recipe, a preset or a reset writes new values into parameters an untouched bundle starts
  // from: seeded before, the animation kept running around the old values, so in Video mode the
  // choice showed no effect on the picture.
  describe('an untouched bundle and a new stored value', () => {
    const baselines = (id = 'fx') => {
      const p = store().project!;
      const tracks = p.tracks.filter((t) => t.effectId === id);
      return Object.fromEntries(p.presetInstances.flatMap((r) => tracks.filter((t) => t.id === r.trackId).map((t) => [t.parameterPath, r.baselineValue])));
    };
    const regionIds = () => store().project!.presetInstances.map((r) => r.id);
    const params = () => useLayerStackStore.getState().items[0]!.parameters as Record<string, unknown>;
    const edit = (patch: (p: Record<string, unknown>) => Record<string, unknown>) => updateEffect('fx', { parameters: patch(params()) }, 'Edit');
    const compression = () => layer('data_corruption', newEffectParameters('data_corruption', 'compression'));
    const pick = (preset: string) => (p: Record<string, unknown>) => compressionRule({ ...p, preset }, { preset });
    type Row = [string, () => StackItem, Record<string, unknown>, (p: Record<string, unknown>) => Record<string, unknown>, Record<string, number>];
    // Each row: first an edit the bundle does not start from (an undriven parameter, or one with
    // a fixed start value), which keeps the regions; then the edit the animation follows.
    it.each<Row>([
      ['Compression "Extreme"', compression, { blockSize: 16 }, pick('extreme'), { quality: 2, blockJitter: 0 }],
      ['Compression "Phase Glitch"', compression, { chromaQuality: 30 }, pick('phase_glitch'), { quality: 20, blockJitter: 5 }],
      ['the emitter pattern "Snow"', () => layer('particle', newEffectParameters('particle', 'emitters')), { density: 0.9 }, (p) => ({ ...p, ...emitterPatternPatch(p, 'snow') }), { phase: 0, emission: 0.42, trailLength: 0.18 }],
      ['a VHS tape noise', () => layer('screens', newEffectParameters('screens', 'vhs')), { dropouts: 0.5 }, (p) => ({ ...p, tapeNoise: 0.4 }), { tapeNoise: 0.4, dropouts: 0.18 }],
    ])('%s', (_n, make, kept, follow, expected) => {
      const item = make();
      useLayerStackStore.setState({ items: [item] });
      applyAutomaticAnimation(item);
      const before = regionIds();
      useHistoryStore.getState().resetHistory();
      edit((p) => ({ ...p, ...kept }));
      expect(regionIds()).toEqual(before);
      edit(follow);
      expect(baselines()).toMatchObject(expected);
      expect(regionIds().some((id) => before.includes(id))).toBe(false);
      expect(new Set(store().project!.presetInstances.map((r) => r.bundleLabel)).size).toBe(1);
      // The new regions come with the edit, in its own step.
      expect(useHistoryStore.getState().undoStack).toHaveLength(2);
    });

    it('a bundle the user edited stays, and so does every bundle outside animation mode', () => {
      const mine: StackItem = { ...compression(), id: 'mine' };
      const fx = compression();
      useLayerStackStore.setState({ items: [mine, fx] });
      applyAutomaticAnimation(mine);
      applyAutomaticAnimation(fx);
      const p = store().project!;
      const ownTracks = new Set(p.tracks.filter((t) => t.effectId === 'mine').map((t) => t.id));
      useAnimationStore.setState({ project: { ...p, presetInstances: p.presetInstances.map((r) => (ownTracks.has(r.trackId) ? { ...r, userModified: true } : r)) } });
      store().setPreviewMode('still');
      const quality = (id: string, v: number) => updateEffect(id, { parameters: { ...(useLayerStackStore.getState().items.find((i) => i.id === id)!.parameters as Record<string, unknown>), quality: v } });
      quality('fx', 40);
      expect(baselines('fx').quality).toBe(70);
      store().setPreviewMode('animation');
      quality('mine', 30);
      quality('fx', 50);
      expect([baselines('mine').quality, baselines('fx').quality]).toEqual([70, 50]);
    });
  });
});
