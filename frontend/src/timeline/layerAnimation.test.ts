import { describe, expect, it, vi } from 'vitest';
import { copiedAnimationOf, installLayerAnimation, usePasteAnimationStore, withDuplicatedAnimation, withPastedAnimation } from './layerAnimation';
import type { AnimationProject } from './types';
import { copyMaskOf, copySelected, duplicateSelected, pasteCopied, pasteMaskTo } from '../layers/actions';
import { duplicateLayers } from '../layers/operations';
import { useLayerStackStore, type StackItem } from '../stores/layerStackStore';
import { useAnimationStore } from './animationStore';
import { installAnimation } from './install';
import { limitOffset } from './geometry';
import { generateRegionKeyframes } from './presets';
import { useHistoryStore } from '../history/historyStore';

vi.mock('../bridge', () => ({ invoke: async () => null, listen: async () => () => {}, capabilities: {} }));

const project = (duration: number, tracks: AnimationProject['tracks'] = [], presetInstances: AnimationProject['presetInstances'] = []): AnimationProject => ({
  id: 'p', name: 'P', duration, frameRate: 30, frameStep: 1, tracks, presetInstances, createdAt: '', updatedAt: '',
});
const key = (id: string, timestamp: number, presetInstanceId?: string) => ({ id, timestamp, value: timestamp, interpolation: 'linear' as const, ...(presetInstanceId ? { presetInstanceId } : {}) });

describe('animation of pasted layers', () => {
  const source = project(10, [
    { id: 'a', effectId: 'L1', parameterPath: 'x', keyframes: [key('k1', 2), key('k2', 6)] },
    { id: 'b', effectId: 'L2', parameterPath: 'y', keyframes: [key('k3', 4, 'r')] },
    { id: 'c', effectId: 'other', parameterPath: 'z', keyframes: [key('k4', 1)] },
  ], [{ id: 'r', trackId: 'b', presetType: 'pulse', parameters: {}, startTime: 3, endTime: 5, baselineValue: 0, overflow: 'clamp', loop: false }]);

  it('normalises the copy to start at 0 and last as long as it runs', () => {
    const copied = copiedAnimationOf(source, new Set(['L1', 'L2']))!;
    expect(copied.sourceDuration).toBe(4);
    expect(copied.tracks.map((t) => t.keyframes.map((k) => k.timestamp))).toEqual([[0, 4], [2]]);
    expect(copied.regions[0]).toMatchObject({ startTime: 1, endTime: 3 });
  });

  it('remaps to the new layers, drops the rest, shifts by the anchor and fits only tracks without regions', () => {
    const copied = copiedAnimationOf(source, new Set(['L1', 'L2']))!;
    const { project: out, dropped } = withPastedAnimation(project(2), copied, new Map([['L1', 'N1']]), 0.5, 'fit');
    expect(dropped).toBe(1);
    expect(out.tracks).toHaveLength(1);
    expect(out.tracks[0]).toMatchObject({ effectId: 'N1', parameterPath: 'x' });
    expect(out.tracks[0].keyframes.map((k) => k.timestamp)).toEqual([0.5, 2]);
    expect(out.tracks[0].id).not.toBe('a');
    const kept = withPastedAnimation(project(2), copied, new Map([['L1', 'N1'], ['L2', 'N2']]), 0, 'keep').project;
    const region = kept.presetInstances[0];
    expect(region).toMatchObject({ startTime: 1, endTime: 2 });
    expect(kept.tracks[1].keyframes[0].presetInstanceId).toBe(region.id);
  });

  it.each([
    ['past the end', 2, { startTime: 1.95, endTime: 2 }],
    ['across the end', 0.5, { startTime: 0.5, endTime: 2 }],
  ])('clamps a region pasted %s as a span and writes its keyframes afresh over it', (_, anchor, span) => {
    const copied = copiedAnimationOf(source, new Set(['L2']))!;
    const out = withPastedAnimation(project(2), copied, new Map([['L2', 'N2']]), anchor, 'keep').project;
    const region = out.presetInstances[0];
    expect(region.startTime).toBeCloseTo(span.startTime, 9);
    expect(region.endTime).toBeCloseTo(span.endTime, 9);
    const want = generateRegionKeyframes(region, { fps: 30, projectDuration: 2 }, () => '').map((k) => [k.timestamp, k.value]);
    expect(want.length).toBeGreaterThan(1);
    expect(out.tracks[0].keyframes.map((k) => [k.timestamp, k.value])).toEqual(want);
    expect(out.tracks[0].keyframes.every((k) => k.presetInstanceId === region.id)).toBe(true);
  });
});

describe('animation of duplicated layers', () => {
  it('gives the copy its original\u2019s times, whatever other layers\u2019 regions start at', () => {
    // Layer L1 animates from 2 s; another layer has a region from 0 s.
    const p = project(10, [
      { id: 'a', effectId: 'L1', parameterPath: 'x', keyframes: [key('k1', 2), key('k2', 6)] },
      { id: 'c', effectId: 'other', parameterPath: 'z', keyframes: [key('k4', 1, 'r')] },
    ], [{ id: 'r', trackId: 'c', presetType: 'pulse', parameters: {}, startTime: 0, endTime: 2, baselineValue: 0, overflow: 'clamp', loop: false }]);
    const out = withDuplicatedAnimation(p, new Map([['L1', 'C1']]))!;
    expect(out.tracks.find((t) => t.effectId === 'C1')!.keyframes.map((k) => k.timestamp)).toEqual([2, 6]);
    expect(withDuplicatedAnimation(p, new Map([['none', 'C2']]))).toBeNull();
  });

  it('keeps the times of keyframes and regions beyond the project end', () => {
    // A project shortened to 2 s keeps the animation after its end; so does the copy.
    const p = project(2, [
      { id: 'a', effectId: 'L1', parameterPath: 'x', keyframes: [key('k1', 1), key('k2', 3)] },
      { id: 'b', effectId: 'L1', parameterPath: 'y', keyframes: [key('k3', 2.5, 'r'), key('k4', 3.5, 'r')] },
    ], [{ id: 'r', trackId: 'b', presetType: 'pulse', parameters: {}, startTime: 2.5, endTime: 3.5, baselineValue: 0, overflow: 'clamp', loop: false }]);
    const out = withDuplicatedAnimation(p, new Map([['L1', 'C1']]))!;
    const copy = out.tracks.filter((t) => t.effectId === 'C1');
    expect(copy.map((t) => t.keyframes.map((k) => k.timestamp))).toEqual([[1, 3], [2.5, 3.5]]);
    const region = out.presetInstances.find((r) => r.trackId === copy[1].id)!;
    expect(region).toMatchObject({ startTime: 2.5, endTime: 3.5 });
    expect(region.id).not.toBe('r');
    expect(copy[1].keyframes.map((k) => k.presetInstanceId)).toEqual([region.id, region.id]);
  });

  it('gives a duplicated 3D scene keyframes of its own camera, and leaves the original its own', () => {
    const scene = { kind: 'scene3d', id: 'S', cameraId: 'cam', children: [{ id: 'cam', kind: 'camera', nodeType: 'orbitCamera', parameters: { yaw: 0 } }] } as unknown as StackItem;
    const p = project(10, [{ id: 'a', effectId: 'cam', parameterPath: 'yaw', keyframes: [key('k1', 1), key('k2', 3)] }]);
    const dup = duplicateLayers([scene], ['S'])!;
    const copyCamera = dup.items[1]!.children![0]!.id;
    expect(copyCamera).not.toBe('cam');
    const out = withDuplicatedAnimation(p, dup.copies!)!;
    expect(out.tracks.map((t) => [t.effectId, t.parameterPath, t.keyframes.map((k) => k.timestamp)])).toEqual([
      ['cam', 'yaw', [1, 3]],
      [copyCamera, 'yaw', [1, 3]],
    ]);
  });
});

describe('preset groups of copied layers', () => {
  // Two regions of one automatic animation on L1, both in the group "g".
  const grouped = project(10, [
    { id: 'a', effectId: 'L1', parameterPath: 'x', keyframes: [key('k1', 0, 'r1')] },
    { id: 'b', effectId: 'L1', parameterPath: 'y', keyframes: [key('k2', 0, 'r2')] },
  ], ['r1', 'r2'].map((id, i) => ({ id, trackId: ['a', 'b'][i], presetType: 'pulse', parameters: {}, startTime: 0, endTime: 10, baselineValue: 0, overflow: 'clamp' as const, loop: false, source: 'effect-auto' as const, bundleId: 'g', bundleLabel: 'Glow', timelineGroupId: 'g' })));
  const ways: [string, (p: AnimationProject) => AnimationProject][] = [
    ['duplicated', (p) => withDuplicatedAnimation(p, new Map([['L1', 'C1']]))!],
    ['pasted', (p) => withPastedAnimation(p, copiedAnimationOf(p, new Set(['L1']))!, new Map([['L1', 'C1']]), 0, 'keep').project],
  ];
  it.each(ways)('puts the regions of %s layers in a group of their own, kept together', (_way, copy) => {
    const out = copy(grouped);
    const copyTracks = new Set(out.tracks.filter((t) => t.effectId === 'C1').map((t) => t.id));
    const copied = out.presetInstances.filter((r) => copyTracks.has(r.trackId));
    expect(copied).toHaveLength(2);
    expect(copied[0].bundleId).not.toBe('g');
    expect(copied.map((r) => [r.bundleId, r.timelineGroupId, r.bundleLabel])).toEqual([0, 1].map(() => [copied[0].bundleId, copied[0].bundleId, 'Glow']));
    expect(out.presetInstances.filter((r) => r.bundleId === 'g').map((r) => r.id)).toEqual(['r1', 'r2']);
  });
});

describe('the layer store\u2019s duplicate and paste of a layer on the clipboard', () => {
  installAnimation();
  installLayerAnimation();
  // L1 animates from 2 s to 6 s in a 10 s project, with the playhead at 0; it is copied first.
  function copiedLayer() {
    useAnimationStore.getState().resetProjectState();
    useAnimationStore.getState().createProject();
    const p = useAnimationStore.getState().project!;
    useAnimationStore.setState({ project: { ...p, duration: 10, tracks: [{ id: 'a', effectId: 'L1', parameterPath: 'x', keyframes: [key('k1', 2), key('k2', 6)] }] } });
    const layer: StackItem = { id: 'L1', kind: 'effect', type: 'blur', name: 'Blur', enabled: true, order: 0, parameters: { x: 0 } };
    useLayerStackStore.setState({ items: [layer], selectedEffectId: 'L1', selectedEffectIds: ['L1'] });
    expect(copySelected()).toBe(true);
  }
  const copyTimes = () => {
    const copy = useLayerStackStore.getState().items.find((i) => i.id !== 'L1')!;
    return useAnimationStore.getState().project!.tracks.filter((t) => t.effectId === copy.id).map((t) => t.keyframes.map((k) => k.timestamp));
  };
  const cases: [string, () => boolean, boolean, number[][]][] = [
    // A duplicate keeps its original's times and asks nothing, the clipboard notwithstanding.
    ['duplicate', () => duplicateSelected(), false, [[2, 6]]],
    // A paste brings the copied animation, which asks how a 4 s animation fits a 10 s project.
    ['paste', () => pasteCopied(), true, []],
  ];
  it.each(cases)('%s', (_what, act, asks, times) => {
    copiedLayer();
    expect(act()).toBe(true);
    const question = usePasteAnimationStore.getState().question;
    expect(question !== null).toBe(asks);
    expect(copyTimes()).toEqual(times);
    question?.resolve('cancel');
  });

  it('pastes the animation the layer had when copied, not keyframes added to it since', () => {
    copiedLayer();
    const p = useAnimationStore.getState().project!;
    // Copied again without animation, then keyframed.
    useAnimationStore.setState({ project: { ...p, tracks: [] } });
    expect(copySelected()).toBe(true);
    useAnimationStore.setState({ project: p });
    expect(pasteCopied()).toBe(true);
    expect(usePasteAnimationStore.getState().question).toBeNull();
    expect(copyTimes()).toEqual([]);
  });
});

describe('the animation of a copied mask', () => {
  installAnimation();
  installLayerAnimation();

  it('goes with the pasted mask to its new layers, as the mask had it when copied', async () => {
    // Layer A's mask holds M1, animated from 2 s to 6 s in a 10 s project; B has no mask.
    useAnimationStore.getState().resetProjectState();
    useAnimationStore.getState().createProject();
    const p = useAnimationStore.getState().project!;
    const animated = { ...p, duration: 10, tracks: [{ id: 'a', effectId: 'M1', parameterPath: 'x', keyframes: [key('k1', 2), key('k2', 6)] }] };
    useAnimationStore.setState({ project: animated });
    const maskLayer: StackItem = { id: 'M1', kind: 'effect', type: 'blur', name: 'Blur', enabled: true, order: 0, parameters: { x: 0 } };
    const a = { id: 'A', kind: 'effect', type: 'blur', name: 'A', enabled: true, order: 1, parameters: {}, mask: { id: 'mask-a', children: [maskLayer] } } as StackItem;
    const b: StackItem = { id: 'B', kind: 'effect', type: 'blur', name: 'B', enabled: true, order: 2, parameters: {} };
    useLayerStackStore.setState({ items: [a, b], selectedEffectId: null, selectedEffectIds: [], maskGroupClipboard: null });
    copyMaskOf('A');
    // Keyframed further after the copy: the paste brings the copied animation only.
    useAnimationStore.setState({ project: { ...animated, tracks: [...animated.tracks, { id: 'later', effectId: 'M1', parameterPath: 'y', keyframes: [key('k3', 5)] }] } });

    const animationPasted = new Promise<void>((resolve) => {
      const stop = useHistoryStore.subscribe((s) => {
        if (s.current?.label === 'Pasted animation') (stop(), resolve());
      });
    });
    expect(await pasteMaskTo('B')).toBe(true);
    // The copied 4 s of animation ask how they fit the 10 s project, as pasted layers do.
    const question = usePasteAnimationStore.getState().question;
    expect(question).toMatchObject({ copiedDuration: 4, projectDuration: 10 });
    question!.resolve('fit');
    await animationPasted;
    const pasted = (useLayerStackStore.getState().items[1].mask as { children: StackItem[] }).children[0];
    expect(pasted.id).not.toBe('M1');
    const tracks = useAnimationStore.getState().project!.tracks;
    expect(tracks.filter((t) => t.effectId === pasted.id).map((t) => [t.parameterPath, t.keyframes.map((k) => k.timestamp)])).toEqual([['x', [0, 10]]]);
    expect(tracks.filter((t) => t.effectId === 'M1').map((t) => t.id)).toEqual(['a', 'later']);
  });
});

describe('times of more keyframes than a call takes arguments', () => {
  // 200,000 times: given as the arguments of one call, they overflow the call stack.
  const N = 200_000;
  const many = () => Array.from({ length: N }, (_, i) => key(`k${i}`, 1 + i / 50_000));
  it.each<[string, () => unknown, unknown]>([
    ['the span of a copied layer\u2019s animation', () => copiedAnimationOf(project(10, [{ id: 'a', effectId: 'L1', parameterPath: 'x', keyframes: many() }]), new Set(['L1']))!.sourceDuration, (N - 1) / 50_000],
    ['the offset a drag of them is held to', () => limitOffset(-5, many().map((k) => k.timestamp), 10), -1],
    [
      'their times fitted to the timeline',
      () => {
        const s = useAnimationStore.getState();
        s.resetProjectState();
        s.createProject('Fit', 10, 30);
        const track = s.addTrack('L1', 'x');
        const keys = many();
        s.addKeyframes(track.id, keys);
        s.fitToTimeline(keys.map((k) => ({ trackId: track.id, keyframeId: k.id })), []);
        const fitted = useAnimationStore.getState().project!.tracks[0].keyframes;
        return [fitted[0].timestamp, fitted.at(-1)!.timestamp];
      },
      [0, 10],
    ],
  ])('%s', (_what, run, expected) => {
    expect(run()).toEqual(expected);
  });
});
