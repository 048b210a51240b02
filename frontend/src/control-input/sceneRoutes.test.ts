// Controllers driving 3D scenes: a node's value goes into its parameters and a scene's settings
// into the scene record, as the scene panel writes them, so the renderer gets the same change.
import { beforeEach, describe, expect, it } from 'vitest';
import { findChanges } from '../canvas/renderClient';
import { prepareStack } from '../canvas/stackSerialize';
import { updateSceneAndNode, updateSceneNode } from '../components/effects/scene3d/sceneEdits';
import { controllableTarget } from '../config/controllableTargets';
import { setHistoryBinding, useHistoryStore, type HistorySnapshot } from '../history/historyStore';
import { useLayerStackStore, type StackItem } from '../stores/layerStackStore';
import { useProjectStore } from '../stores/projectStore';
import { useTimelineStore } from '../stores/timelineStore';
import { useAnimationStore } from '../timeline/animationStore';
import type { ControlBinding } from './bindings';
import { useControlMappingStore } from './mappingStore';
import { orbitCamera, testScene } from '../components/effects/scene3d/testScene';
import { createInputRegion } from './regions';
import { ControlMappingRuntime, parameterNow } from './runtime';
import { ControlInputSession, type SessionDeps } from './session';

const scene = (name = ''): StackItem =>
  testScene(
    [
      orbitCamera(),
      { id: 'plane', kind: 'object', nodeType: 'imagePlane', name: 'Image Plane', enabled: true, parameters: { source: { kind: 'input' }, opacity: 0.3 } },
      { id: 'obj', kind: 'object', nodeType: 'primitiveMesh', name: 'Cube', enabled: true, parameters: { opacity: 1, baseColor: '#102030' } },
    ],
    { name, opacity: 1 },
  );
const masked: StackItem = { id: 'fx', kind: 'effect', type: 'filter', name: 'Blur', enabled: true, opacity: 1, blendMode: 'normal', parameters: {}, mask: { invert: false, children: [] } };
const start = () => [scene(), structuredClone(masked)];

const healthy = { sessionId: 's', running: true, midiPortId: null, oscPort: 9000, queuedEvents: 0, droppedEvents: 0, rejectedPackets: 0, error: null };
const deps: SessionDeps = {
  invoke: async <T,>(command: string) => (command === 'discard_control_input_events' ? 7 : command === 'get_control_input_status' ? null : healthy) as T,
  setTimeout: () => 0,
  clearTimeout: () => {},
};
const items = () => useLayerStackStore.getState().items;
const prepared = (list: StackItem[]) => prepareStack(list, { view: { mode: 'off', anchorEffectId: null }, selectedId: null });

function mapping(effectId: string, parameterPath: string): ControlBinding {
  const t = controllableTarget(items(), effectId, parameterPath, null)!;
  return { id: 'm', enabled: true, target: { kind: 'parameter', effectId, parameterPath }, range: { min: t.min, max: t.max, invert: false, discrete: t.discrete }, osc: { address: '/m' } };
}

async function enabledRuntime(): Promise<ControlMappingRuntime> {
  const session = new ControlInputSession(deps);
  await session.start({ midiPortId: null, oscPort: 9000, hasProject: true });
  const rt = new ControlMappingRuntime(session, () => 0);
  await rt.enable();
  return rt;
}

beforeEach(() => {
  setHistoryBinding({
    takeSnapshot: () => ({ items: structuredClone(useLayerStackStore.getState().items) }) as unknown as HistorySnapshot,
    applySnapshot: async (s) => useLayerStackStore.getState().setItems(structuredClone(s.items)),
  });
  useLayerStackStore.setState({ items: start() });
  useProjectStore.setState({ currentProject: { name: 'p' }, isLoading: false });
  useTimelineStore.setState({ previewMode: 'still' });
  // A case that opens an animation in realtime preview leaves it open for the next one.
  useAnimationStore.getState().resetProjectState();
  useControlMappingStore.setState({ bindings: [] });
  useHistoryStore.getState().clearHistory();
  useHistoryStore.getState().resetHistory();
});

describe('controller values of 3D scenes', () => {
  it.each<[string, string, string, number, () => void]>([
    ['an image-plane opacity', 'plane', 'opacity', 0.75, () => updateSceneNode('S', 'plane', { parameters: { opacity: 0.75 } })],
    ['a camera orbit', 'cam', 'yaw', 0.75, () => updateSceneNode('S', 'cam', { parameters: { yaw: 90 } })],
    ['one channel of a node colour', 'obj', 'baseColor.$red', 1, () => updateSceneNode('S', 'obj', { parameters: { baseColor: '#ff2030' } })],
    ['the ambient light of the scene', 'S', 'environment.ambientIntensity', 0.5, () => updateSceneAndNode('S', { environment: { ambientIntensity: 1 } }, '', {})],
    ['the exposure of the scene', 'S', 'render.exposure', 1, () => updateSceneAndNode('S', { render: { exposure: 5 } }, '', {})],
  ])('%s lands where the scene panel writes it, with the same change for the renderer', async (_name, id, path, value, byHand) => {
    useControlMappingStore.setState({ bindings: [mapping(id, path)] });
    const rt = await enabledRuntime();
    rt.receive([{ sequence: 1, event: { kind: 'osc', address: '/m', value } }]);
    const driven = items();
    expect(rt.error).toBeNull();
    useLayerStackStore.setState({ items: start() });
    byHand();
    expect(driven).toEqual(items());
    expect(findChanges(prepared(start()), prepared(driven))).toEqual(findChanges(prepared(start()), prepared(items())));
    const labels = [...useHistoryStore.getState().undoStack, useHistoryStore.getState().current].map((e) => e?.label);
    expect(labels).toContain('Controller adjustment');
  });

  it('inverts a layer mask on the mask itself', async () => {
    useControlMappingStore.setState({ bindings: [{ ...mapping('fx', 'mask.invert'), range: { min: 0, max: 1, invert: false, discrete: true } }] });
    const rt = await enabledRuntime();
    rt.receive([{ sequence: 1, event: { kind: 'osc', address: '/m', value: 1 } }]);
    expect(items()[1]).toEqual({ ...masked, mask: { invert: true, children: [] } });
  });

  it.each([
    ['an image-plane opacity', 'plane', 'opacity', 0.3],
    ['the ambient light of the scene', 'S', 'environment.ambientIntensity', 0.85],
    ['a layer mask that is inverted', 'fx', 'mask.invert', 1],
  ])('%s is read where it is kept, for pickup and for a new input region', (_name, id, path, current) => {
    if (path === 'mask.invert') useLayerStackStore.setState({ items: [scene(), { ...structuredClone(masked), mask: { invert: true, children: [] } }] });
    expect(parameterNow(mapping(id, path))?.value).toBe(current);
    useAnimationStore.getState().createProject('p', 2, 10);
    useAnimationStore.setState({ previewMode: 'realtime', isAnimationMode: true });
    expect(createInputRegion('midi', id, path).baselineValue).toBe(current);
  });

  it.each([
    ['a scene without a name', scene(), '3D Scene / Exposure'],
    ['a scene showing only a cube', { ...scene(), children: (scene().children ?? []).filter((n) => n.id !== 'plane') }, '3D Model / Exposure'],
    ['a named scene', scene('Stage'), 'Stage / Exposure'],
  ])('labels the settings of %s by its display name', (_name, item, label) => {
    expect(controllableTarget([item as StackItem], 'S', 'render.exposure', null)?.label).toBe(label);
  });
});
