// @vitest-environment happy-dom
// Animating 3D scene nodes from the scene panel: a node's rows own their keyframes under the
// node's id and the key of its parameters, the path the timeline samples and applies.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../../bridge', async () => (await import('../../../documents/testBridge')).testBridge);
import { useLayerStackStore, type StackItem } from '../../../stores/layerStackStore';
import { useImageStore } from '../../../stores/imageStore';
import { useAnimationStore } from '../../../timeline/animationStore';
import { sampledStack } from '../../../timeline/frameRenderer';
import { installAnimation } from '../../../timeline/install';
import { ParameterMenuHost } from '../../../timeline/ParameterMenu';
import { EffectPanelHost } from '../EffectPanelHost';
import { resetAnimatedPanelState } from '../animatedPanelTesting';
import { keyLight, orbitCamera, testScene } from './testScene';
import { animationSource, setAnimationSource } from '../animationSource';
import { updateSceneNode } from './sceneEdits';

type Node = { id: string; parameters: Record<string, unknown> };

const scene = (object: Record<string, unknown> = { id: 'obj', kind: 'object', nodeType: 'primitiveMesh', name: 'Cube', enabled: true, parameters: { materialPreset: 'custom', opacity: 1 } }): StackItem =>
  testScene([orbitCamera(), keyLight(), object], { name: '' });

installAnimation();
const store = () => useAnimationStore.getState();
const items = () => useLayerStackStore.getState().items;
const nodeOf = (list: StackItem[], id: string) => (list[0]!.children as unknown as Node[]).find((n) => n.id === id)!;
const open = (title: string) => fireEvent.click(screen.getByRole('button', { name: `${title} expand` }));
const field = (label: string) => screen.getAllByLabelText(label).find((e) => e.tagName === 'INPUT' && (e as HTMLInputElement).type !== 'range') as HTMLInputElement;

function show(item: StackItem) {
  useLayerStackStore.setState({ items: [item], selectedEffectIds: [item.id], selectedEffectId: item.id });
  return render(
    <>
      <EffectPanelHost />
      <ParameterMenuHost />
    </>,
  );
}

beforeEach(() => resetAnimatedPanelState());
afterEach(cleanup);

describe('animating scene nodes from the panel', () => {
  it.each([
    ['Camera', 'cam', 'yaw', 'Orbit', 0, 40],
    ['Image Plane', 'plane', 'opacity', 'Opacity', 1, 0.25],
  ])('a keyframe on the %s row belongs to the node and animates its parameter', (section, id, key, _label, stored, later) => {
    const plane = { id: 'plane', kind: 'object', nodeType: 'imagePlane', name: 'Image Plane', enabled: true, parameters: { source: { kind: 'input' }, opacity: 1 } };
    show(scene(plane));
    open(section);
    fireEvent.click(screen.getByRole('button', { name: `Parameter functions for ${id}.${key}` }));
    fireEvent.click(screen.getByRole('menuitem', { name: 'Add keyframe at playhead' }));
    const tracks = store().project!.tracks;
    expect(tracks.map((t) => [t.effectId, t.parameterPath, t.keyframes.map((k) => k.value)])).toEqual([[id, key, [stored]]]);
    store().addKeyframe(tracks[0]!.id, 2, later, 'linear');
    const at = sampledStack(items(), 2);
    updateSceneNode('S', id, { parameters: { [key]: later } });
    expect(at).toEqual(items());
    expect(nodeOf(at, id).parameters[key]).toBe(later);
  });

  it("shows a node track's value at the playhead in the node's row", () => {
    const track = store().addTrack('cam', 'yaw');
    store().addKeyframe(track.id, 0, 0, 'linear');
    store().addKeyframe(track.id, 2, 90, 'linear');
    show(scene());
    open('Camera');
    expect(Number(field('Orbit').value)).toBe(0);
    act(() => store().setPlaybackClockTime(1));
    expect(Number(field('Orbit').value)).toBeCloseTo(45, 6);
  });

  it("marks a node's row by the MIDI mapping of the node's own parameter", () => {
    const prior = animationSource.hasMidiBinding;
    setAnimationSource({ hasMidiBinding: (itemId, path) => itemId === 'cam' && path === 'yaw' });
    try {
      store().setPreviewMode('still');
      show(scene());
      open('Camera');
      const button = (path: string) => screen.queryByRole('button', { name: `Parameter functions for ${path}` });
      expect(button('cam.yaw')!.className).toContain('qv-accent');
      expect(button('cam.distance')!.className).not.toContain('qv-accent');
    } finally {
      setAnimationSource({ hasMidiBinding: prior });
    }
  });

  it.each([
    ['Camera', 'cam.distance'],
    ['Lighting', 'key.intensity'],
    ['Lighting', 'environment.ambientIntensity'],
    ['Shape', 'obj.edgeSegments'],
  ])("offers the %s row's %s to external inputs outside animation modes", (section, path) => {
    store().setPreviewMode('still');
    show(scene({ id: 'obj', kind: 'object', nodeType: 'primitiveMesh', name: 'Cube', enabled: true, parameters: { primitive: 'cube', edgeSegments: 4 } }));
    if (section !== 'Shape') open(section);
    expect(screen.getByRole('button', { name: `Parameter functions for ${path}` })).toBeTruthy();
  });

  it("gives a whole-number node parameter's track its step", () => {
    show(scene({ id: 'obj', kind: 'object', nodeType: 'primitiveMesh', name: 'Cube', enabled: true, parameters: { primitive: 'cube', edgeSegments: 4 } }));
    fireEvent.click(screen.getByRole('button', { name: 'Parameter functions for obj.edgeSegments' }));
    fireEvent.click(screen.getByRole('menuitem', { name: 'Add keyframe at playhead' }));
    expect(store().project!.tracks.map((t) => [t.effectId, t.parameterPath, t.step])).toEqual([['obj', 'edgeSegments', 1]]);
  });

  it("converts the node's size keyframes when the size unit changes", () => {
    useImageStore.setState({ originalDimensions: { width: 1000, height: 500 }, previewOutputDimensions: null });
    const track = store().addTrack('obj', 'fontSizePx');
    store().addKeyframe(track.id, 0, 100, 'linear');
    store().setPreviewMode('still');
    show(scene({ id: 'obj', kind: 'object', nodeType: 'textMesh', name: 'Text', enabled: true, parameters: { text: 'quorvane', fontSizePx: 64 } }));
    open('Typography');
    fireEvent.change(screen.getByRole('combobox', { name: 'Size unit' }), { target: { value: '%' } });
    expect(store().project!.tracks.find((t) => t.id === track.id)!.keyframes[0]!.value).toBe(20);
  });
});
