// Sampled values of 3D scene nodes: a node keeps its values in its parameters, so an animated
// value reaches the render as the same value set by hand does.
import { describe, expect, it } from 'vitest';
import { findChanges } from '../canvas/renderClient';
import { prepareStack as prepareIn } from '../canvas/stackSerialize';
import type { StackItem } from '../stores/layerStackStore';
import { testScene } from '../components/effects/scene3d/testScene';
import { stackAtTime } from './applyValues';
import { useAnimationStore } from './animationStore';
import { installAnimation } from './install';
import { useLayerStackStore } from '../stores/layerStackStore';
import { roundToStep, sampleTrack, projectForRenderer } from './sampling';
import type { AnimationTrack, KeyframeValue } from './types';

type Node = { id: string; kind: string; nodeType: string; name: string; enabled: boolean; parameters: Record<string, unknown> };

const track = (effectId: string, parameterPath: string, value: KeyframeValue): AnimationTrack => ({
  id: `t-${effectId}-${parameterPath}`,
  effectId,
  parameterPath,
  keyframes: [{ id: `k-${parameterPath}`, timestamp: 0, value, interpolation: 'linear' }],
});

const scene = (): StackItem =>
  testScene(
    [
      { id: 'cam', kind: 'camera', nodeType: 'orbitCamera', name: 'Camera', enabled: true, parameters: { yaw: 0, distance: 2.25 } },
      { id: 'obj', kind: 'object', nodeType: 'primitiveMesh', name: 'Cube', enabled: true, parameters: { opacity: 1, edgeSegments: 4, baseColor: '#102030' } },
    ],
    { name: 'Scene', opacity: 1 },
  );


const prepareStack = (items: StackItem[]) => prepareIn(items, { view: { mode: 'off', anchorEffectId: null }, selectedId: null });

/** The scene with `parameters` merged into one node by hand, as the panel does. */
const byHand = (id: string, parameters: Record<string, unknown>): StackItem[] => {
  const s = scene();
  const children = (s.children as unknown as Node[]).map((n) => (n.id === id ? { ...n, parameters: { ...n.parameters, ...parameters } } : n));
  return [{ ...s, children: children as unknown as StackItem[] }];
};

describe('sampled values of 3D scene nodes', () => {
  it.each([
    ['a camera orbit', 'cam', 'yaw', 30, { yaw: 30 }],
    ['an object opacity, not the layer opacity', 'obj', 'opacity', 0.4, { opacity: 0.4 }],
    ['an object opacity above 1, as it is', 'obj', 'opacity', 40, { opacity: 40 }],
    ['the discrete edge segments, rounded', 'obj', 'edgeSegments', 6.6, { edgeSegments: 7 }],
    ['one channel of a colour', 'obj', 'baseColor.$red', 255, { baseColor: '#ff2030' }],
    ['the node switch, among its parameters', 'obj', 'enabled', false, { enabled: false }],
  ] as const)('%s lands in the node parameters as set by hand', (_name, id, path, value, hand) => {
    const items = [scene()];
    const out = stackAtTime(items, [track(id, path, value)], 0);
    expect(out).toEqual(byHand(id, hand));
    expect(items).toEqual([scene()]);
  });

  it('keeps the scene paths on the scene record', () => {
    const out = stackAtTime([scene()], [track('S', 'environment.ambientIntensity', 1.5), track('S', 'render.exposure', 2), track('S', 'opacity', 50)], 0);
    expect(out[0]).toMatchObject({ opacity: 0.5, environment: { ambientIntensity: 1.5 }, render: { exposure: 2 } });
  });

  it('renders and updates an animated node value as the same hand edit', () => {
    const before = prepareStack([scene()]);
    const animated = prepareStack(stackAtTime([scene()], [track('cam', 'yaw', 30)], 0));
    const edited = prepareStack(byHand('cam', { yaw: 30 }));
    expect(animated.serialized).toEqual(edited.serialized);
    expect(animated.itemsHash).toBe(edited.itemsHash);
    expect(findChanges(before, animated)).toEqual([{ layerId: 'cam', params: { yaw: 30, distance: 2.25 } }]);
  });
});

// An image layer, and a linear track between two values, for the integer-member cases.
const image = (): StackItem => ({
  id: 'img',
  kind: 'effect',
  type: 'image',
  name: 'Image',
  parameters: { assetId: 'a', assetWidth: 640, assetHeight: 101, sourceKind: 'image', transform: { translate: { x: 0.5, y: 0.5 }, rotate: 0, scale: { x: 1, y: 1 }, anchor: { x: 0.5, y: 0.5 } } },
});
const between = (effectId: string, parameterPath: string, a: number, b: number, step?: number): AnimationTrack => ({
  id: `t-${effectId}-${parameterPath}`,
  effectId,
  parameterPath,
  keyframes: [
    { id: 'k0', timestamp: 0, value: a, interpolation: 'linear' },
    { id: 'k1', timestamp: 1, value: b, interpolation: 'linear' },
  ],
  ...(step !== undefined ? { step } : {}),
});
const valueAt = (parameters: unknown, path: string) => path.split('.').reduce<unknown>((o, k) => (o as Record<string, unknown>)[k], parameters);

// Members that the native reader takes as whole numbers only ("expected u32" for 150.5) get
// whole numbers between two keyframes; floating-point members keep their blend.
describe('sampled values of integer members', () => {
  installAnimation();
  it('give integer members whole numbers between two keyframes, and floating-point members their blend', () => {
    const cases = [
      ['assetHeight', 101, 200, 151, 1],
      ['assetWidth', 640, 321, 481, 1],
      ['transform.scale.x', 1, 2, 1.5, undefined],
      ['transform.rotate', 0, 45, 22.5, undefined],
    ] as const;
    for (const [path, a, b, mid, step] of cases) {
      const out = stackAtTime([image()], [between('img', path, a, b)], 0.5);
      const value = valueAt(out[0]!.parameters, path);
      expect(value, path).toBe(mid);
      // The track made for the parameter (over automation, a driver, a mapping) carries the
      // step, so that the native sampler of the export and the playback cache rounds alike.
      useLayerStackStore.setState({ items: [image()] });
      useAnimationStore.setState({ project: null });
      useAnimationStore.getState().createProject('A', 2, 30);
      expect(useAnimationStore.getState().addTrack('img', path).step, path).toBe(step);
    }
  });
});

// The renderer of an export and of the playback cache rounds a track's blends by the step the
// track carries; the stack the page shows rounds an effect's discrete parameters by their
// control's step. The project the renderer is given carries the page's step on every track.
describe('steps of the tracks the renderer is given', () => {
  installAnimation();
  // The renderer's value: the blend, on the track's step when it carries one.
  const rendered = (t: AnimationTrack, at: number) => {
    const v = sampleTrack(t, at) as number;
    return t.step ? roundToStep(v, t.step) : v;
  };
  const project = (tracks: AnimationTrack[]) => ({ id: 'p', name: 'A', duration: 2, frameRate: 30, frameStep: 1, tracks, presetInstances: [], createdAt: '', updatedAt: '' });

  it.each([
    ['an integer member without a step (an agent, a preset, an older file)', between('img', 'assetHeight', 101, 200), 151, 1],
    ['an integer member with another step', between('img', 'assetHeight', 101, 200, 0.5), 151, 1],
    ['a continuous member with a step', between('img', 'transform.rotate', 0, 45, 1), 22.5, undefined],
  ] as const)('%s renders as the page shows it', (_name, track, shown, step) => {
    useLayerStackStore.setState({ items: [image()] });
    const out = stackAtTime([image()], [track], 0.5);
    const value = valueAt(out[0]!.parameters, track.parameterPath);
    expect(value).toBe(shown);
    const sent = projectForRenderer(project([track])).tracks[0]!;
    expect(sent.step).toBe(step);
    expect(rendered(sent, 0.5)).toBe(shown);
    expect(sent.keyframes).toEqual(track.keyframes);
  });
});
