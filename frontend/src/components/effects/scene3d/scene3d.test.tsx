// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../../bridge', async () => (await import('../../../documents/testBridge')).testBridge);
import { useLayerStackStore, type StackItem } from '../../../stores/layerStackStore';
import { useImageStore } from '../../../stores/imageStore';
import { useProjectStore } from '../../../stores/projectStore';
import { useSettingsStore } from '../../../stores/settingsStore';
import { EffectPanelHost } from '../EffectPanelHost';
import { historyLabels, resetPanelTestState } from '../panelTesting';
import { setHistoryBinding, useHistoryStore } from '../../../history/historyStore';
import { addImagePlaneScene, addObjectScene } from './addScene';
import { applyLightingPreset, previewSceneNodeParameters, sceneName, sceneWarnings, updateSceneNode } from './sceneEdits';
import { LIGHTING_PRESETS, materialControls, materialPreset } from './scenePresets';

const scene = (extra: Record<string, unknown> = {}): StackItem =>
  ({
    id: 'S',
    kind: 'scene3d',
    name: '',
    enabled: true,
    cameraId: 'cam',
    environment: { ambientIntensity: 0.85, ambientColor: '#ffffff' },
    render: { exposure: 0, tonemap: 'aces' },
    children: [
      { id: 'cam', kind: 'camera', nodeType: 'orbitCamera', name: 'Camera', enabled: true, parameters: { yaw: 0, pitch: 6, distance: 2.25, fov: 45 } },
      { id: 'key', kind: 'light', nodeType: 'directionalLight', name: 'Key Light', enabled: true, parameters: { yaw: -25, pitch: 45, intensity: 0.18, color: '#ffffff' } },
      { id: 'obj', kind: 'object', nodeType: 'primitiveMesh', name: 'Cube', enabled: true, parameters: { materialPreset: 'custom' } },
    ],
    ...extra,
  }) as unknown as StackItem;
const nodes = () => useLayerStackStore.getState().items[0]!.children as unknown as { id: string; parameters: Record<string, unknown> }[];
const steps = historyLabels;
function show(item: StackItem) {
  useLayerStackStore.setState({ items: [item], selectedEffectIds: [item.id], selectedEffectId: item.id });
  return render(<EffectPanelHost />);
}
const open = (title: string) => fireEvent.click(screen.getByRole('button', { name: `${title} expand` }));

beforeEach(() => {
  resetPanelTestState();
  // The sections opened or closed are remembered in the settings; each case starts at their defaults.
  useSettingsStore.setState({ collapsedSections: {} });
});
afterEach(cleanup);

describe('3D scene presets', () => {
  it('renames a scene from the panel header as a scene edit, the renames of one scene making one step', () => {
    show(scene());
    for (const name of ['Stage', 'Stage 2']) {
      fireEvent.doubleClick(screen.getByTitle('Double-click to rename'));
      fireEvent.change(screen.getByLabelText('Layer name'), { target: { value: name } });
      fireEvent.keyDown(screen.getByLabelText('Layer name'), { key: 'Enter' });
    }
    expect(useLayerStackStore.getState().items[0]!.name).toBe('Stage 2');
    expect(steps()).toEqual(['Renamed scene to "Stage 2"']);
  });

  it.each([
    ['clear_glass', true, false],
    ['crystal_glass', true, false],
    ['gold', false, true],
    ['oak', false, false],
  ])('%s shows transmission %s and anisotropy %s', (preset, transmission, anisotropy) => {
    const c = materialControls(preset);
    expect(c.includes('transmission') && c.includes('ior') && c.includes('dispersion')).toBe(transmission);
    expect(c.includes('anisotropy')).toBe(anisotropy);
  });

  it.each([
    ['Camera', 'Changed Camera: yaw to 5'],
    [undefined, 'Changed node: yaw to 5'],
  ])('a one-value edit of a node named %s is labelled %s', (name, label) => {
    const s = scene();
    (s.children![0] as { name?: string }).name = name;
    useLayerStackStore.setState({ items: [s] });
    updateSceneNode('S', 'cam', { parameters: { yaw: 5 } });
    expect(steps()).toEqual([label]);
  });

  it('keeps the telling material rows', () => {
    expect(materialPreset('mirror_chrome')).toMatchObject({ baseColor: '#f3f6f8', roughness: 0.018, metallic: 1, specular: 1, environmentStrength: 2.2 });
    expect(materialPreset('crystal_glass')).toMatchObject({ ior: 1.76, dispersion: 0.32 });
    expect(materialControls('custom')).toHaveLength(17);
  });

  it('warns about a disabled camera', () => {
    const s = scene({ children: [...(scene().children as unknown[]), { id: 'cam2', kind: 'camera', nodeType: 'orbitCamera', enabled: true, parameters: {} }] });
    (s.children as unknown as { enabled: boolean }[])[0]!.enabled = false;
    expect(sceneWarnings(s)).toEqual(['The selected camera is unavailable. quorvane is using the first enabled Camera.']);
    show(s);
    expect(screen.getByText('The selected camera is unavailable. quorvane is using the first enabled Camera.')).toBeTruthy();
  });

  // As the renderer does: the first enabled camera by order, not the first stored.
  it('shows the rows of the camera the scene falls back to', () => {
    const cam = (id: string, order: number) => ({ id, kind: 'camera', nodeType: 'orbitCamera', name: id, enabled: true, order, parameters: {} });
    const s = scene({ cameraId: 'gone', children: [cam('late', 4), cam('first', 1), ...(scene().children as unknown[]).slice(1)] });
    show(s);
    open('Camera');
    try {
      expect(document.querySelector('[data-parameter-path="first.yaw"]')).not.toBeNull();
      expect(document.querySelector('[data-parameter-path="late.yaw"]')).toBeNull();
    } finally {
      fireEvent.click(screen.getByRole('button', { name: 'Camera collapse' }));
    }
  });
});

describe('3D scene panel', () => {
  const shownPreset = () => screen.getByRole('combobox', { name: 'Preset' }).textContent;

  it.each([
    ['the lights of Neon (colour in capitals)', 'Neon', { yaw: -58, pitch: 22, intensity: 0.75, color: '#FF4FD8' }, { ambientIntensity: 0.7, ambientColor: '#42d9ff' }],
    ['Flat Gallery with its white light and ambient left unset', 'Flat Gallery', { yaw: -18, pitch: 58, intensity: 0.32 }, { ambientIntensity: 0.9 }],
    ['Neon with the key light turned', 'Custom', { yaw: -57, pitch: 22, intensity: 0.75, color: '#ff4fd8' }, { ambientIntensity: 0.7, ambientColor: '#42d9ff' }],
    ['Neon with another ambient colour', 'Custom', { yaw: -58, pitch: 22, intensity: 0.75, color: '#ff4fd8' }, { ambientIntensity: 0.7, ambientColor: '#ffffff' }],
  ])('the lighting "Preset" shows %s as %s', (_, shown, key, ambient) => {
    const s = scene({ environment: ambient });
    (s.children![1] as unknown as { parameters: object }).parameters = key;
    show(s);
    open('Lighting');
    try {
      expect(shownPreset()).toBe(shown);
    } finally {
      fireEvent.click(screen.getByRole('button', { name: 'Lighting collapse' }));
    }
  });

  it('the lighting "Preset" follows a preset applied and the edit that leaves it', () => {
    show(scene());
    open('Lighting');
    try {
      expect(shownPreset()).toBe('Custom');
      fireEvent.click(screen.getByRole('combobox', { name: 'Preset' }));
      fireEvent.click(screen.getByRole('option', { name: 'Hard Sun' }));
      expect(shownPreset()).toBe('Hard Sun');
      act(() => void updateSceneNode('S', 'key', { parameters: { intensity: 0.5 } }));
      expect(shownPreset()).toBe('Custom');
    } finally {
      fireEvent.click(screen.getByRole('button', { name: 'Lighting collapse' }));
    }
  });

  it.each([
    ['an image-plane scene', false, () => addImagePlaneScene()],
    ['a 3D text scene', true, () => addObjectScene('textMesh')],
  ])('the Render section of %s shows "Anti Aliasing" and "Output": %s', (_, shown, add) => {
    useLayerStackStore.setState({ items: [], selectedEffectIds: [], selectedEffectId: null });
    show(add());
    open('Render');
    try {
      for (const path of ['render.msaaSamples', 'render.outputPass']) expect(document.querySelector(`[data-parameter-path="${path}"]`) !== null).toBe(shown);
      expect(document.querySelector('[data-parameter-path="render.exposure"]')).not.toBeNull();
    } finally {
      fireEvent.click(screen.getByRole('button', { name: 'Render collapse' }));
    }
  });

  it('sets distance 1.72 and field of view 68 for the "Wide" view', () => {
    show(scene());
    open('Camera');
    fireEvent.click(screen.getByRole('combobox', { name: 'View' }));
    fireEvent.click(screen.getByRole('option', { name: 'Wide' }));
    expect(nodes()[0]!.parameters).toMatchObject({ distance: 1.72, fov: 68, yaw: -32, pitch: 14, cameraPreset: 'wide' });
  });

  it('applies "Neon" to the key light and the ambient in one step', async () => {
    useLayerStackStore.setState({ items: [scene()] });
    applyLightingPreset(useLayerStackStore.getState().items[0]!, LIGHTING_PRESETS.find((l) => l.id === 'neon')!);
    const s = useLayerStackStore.getState().items[0]!;
    expect((s.environment as Record<string, unknown>).ambientColor).toBe('#42d9ff');
    expect(nodes()[1]!.parameters).toMatchObject({ yaw: -58, pitch: 22, intensity: 0.75, color: '#ff4fd8' });
    expect(steps()).toEqual(['Applied Neon lighting preset']);
  });

  // The key light is the one the scene is lit with: the first enabled directional light by
  // order. A disabled light or one later in order is left alone by the preset and the rows.
  it.each([
    ['a disabled light stored first', [{ id: 'off', enabled: false, order: 1 }, { id: 'on', enabled: true, order: 2 }]],
    ['lights stored out of order', [{ id: 'late', enabled: true, order: 5 }, { id: 'on', enabled: true, order: 1 }]],
  ])('applies a lighting preset and shows the rows of the key light with %s', (_, lights) => {
    const s = scene();
    const key = s.children![1] as unknown as Record<string, unknown>;
    s.children!.splice(1, 1, ...(lights.map((l) => ({ ...key, ...l, parameters: { ...(key.parameters as object) } })) as unknown as StackItem[]));
    useLayerStackStore.setState({ items: [s] });
    applyLightingPreset(s, LIGHTING_PRESETS.find((l) => l.id === 'neon')!);
    const lit = (id: string) => nodes().find((n) => n.id === id)!.parameters;
    expect(lit('on')).toMatchObject({ yaw: -58, intensity: 0.75 });
    expect(lit(lights[0]!.id)).toMatchObject({ yaw: -25, intensity: 0.18 });
    cleanup();
    show(useLayerStackStore.getState().items[0]!);
    open('Lighting');
    try {
      expect(document.querySelector('[data-parameter-path="on.intensity"]')).not.toBeNull();
      expect(document.querySelector(`[data-parameter-path="${lights[0]!.id}.intensity"]`)).toBeNull();
    } finally {
      fireEvent.click(screen.getByRole('button', { name: 'Lighting collapse' }));
    }
  });

  // The "Preset" select reads the preset the lights match: choosing it again changes nothing.
  it('records no step for an edit that changes nothing: a preset applied again, a Reset View at the defaults', () => {
    show(scene());
    if (screen.queryByRole('button', { name: 'Lighting expand' })) open('Lighting');
    for (let i = 0; i < 2; i++) {
      fireEvent.click(screen.getByRole('combobox', { name: 'Preset' }));
      fireEvent.click(screen.getByRole('option', { name: 'Neon' }));
    }
    if (screen.queryByRole('button', { name: 'Camera expand' })) open('Camera');
    fireEvent.click(screen.getByRole('button', { name: 'Reset View' }));
    fireEvent.click(screen.getByRole('button', { name: 'Reset View' }));
    // The section states outlive the panel: Lighting goes back to collapsed for the next tests.
    fireEvent.click(screen.getByRole('button', { name: 'Lighting collapse' }));
    updateSceneNode('S', 'key', { parameters: { intensity: 0.75 } });
    expect(steps()).toEqual(['Applied Neon lighting preset', 'Updated Camera']);
    expect(useProjectStore.getState().isDirty).toBe(true);
    // Nothing changed at all: the project stays as saved.
    useProjectStore.setState({ isDirty: false });
    applyLightingPreset(useLayerStackStore.getState().items[0]!, LIGHTING_PRESETS.find((l) => l.id === 'neon')!);
    expect(useProjectStore.getState().isDirty).toBe(false);
  });

  it('shows transmission controls for glass and anisotropy without transmission for gold', () => {
    show(scene());
    open('Material');
    fireEvent.click(screen.getByRole('combobox', { name: 'Preset' }));
    fireEvent.click(screen.getByRole('option', { name: 'Clear Glass' }));
    const controls = () => screen.getByTestId('material-controls');
    expect(controls().querySelector('[data-parameter-path="obj.transmission"]')).not.toBeNull();
    fireEvent.click(screen.getByRole('combobox', { name: 'Preset' }));
    fireEvent.click(screen.getByRole('option', { name: 'Gold' }));
    expect(controls().querySelector('[data-parameter-path="obj.transmission"]')).toBeNull();
    expect(controls().querySelector('[data-parameter-path="obj.anisotropy"]')).not.toBeNull();
    // The surface normal row is "Normal"; "Normal Strength" is the normal map's.
    expect(controls().querySelector('[data-parameter-path="obj.normalStrength"] .qv-param-label')?.textContent).toBe('Normal');
  });

  // The renderer takes an object's material values from its linked material node first: the
  // object's Material rows write both, in one step, so that the picture follows them.
  const linked = () => {
    const kids = useLayerStackStore.getState().items[0]!.children as unknown as { nodeType: string; parameters: Record<string, unknown> }[];
    return { material: kids.find((n) => n.nodeType === 'pbrMaterial')!.parameters, object: kids.find((n) => n.nodeType === 'primitiveMesh')!.parameters };
  };
  it.each([
    ['the Gold preset', () => {
      fireEvent.click(screen.getByRole('combobox', { name: 'Preset' }));
      fireEvent.click(screen.getByRole('option', { name: 'Gold' }));
    }, { materialPreset: 'gold', ...materialPreset('gold') }, 'Applied Gold material'],
    ['Metallic', () => typeInto(numberField('Metallic'), '1'), { metallic: 1 }, 'Changed 3D Model: metallic to 1'],
  ])("%s of a new model scene's object reaches its material node, and one undo takes it back", async (_what, edit, values, label) => {
    useLayerStackStore.setState({ items: [], selectedEffectIds: [], selectedEffectId: null });
    addObjectScene('primitiveMesh');
    resetPanelTestState();
    setHistoryBinding({
      takeSnapshot: () => ({ items: structuredClone(useLayerStackStore.getState().items) }) as never,
      applySnapshot: async (snap) => useLayerStackStore.getState().setItems(structuredClone((snap as unknown as { items: StackItem[] }).items)),
    });
    useHistoryStore.getState().resetHistory();
    const before = structuredClone(linked());
    render(<EffectPanelHost />);
    open('Material');
    edit();
    expect(linked().object).toMatchObject(values);
    expect(linked().material).toMatchObject(values);
    expect(steps()).toEqual([label]);
    await useHistoryStore.getState().undo();
    expect(linked()).toEqual(before);
  });

  // Typed values stop at the rows' bounds: Size 0.05..4, text size up to 8192 px typed.
  const typeInto = (field: HTMLElement, value: string) => {
    fireEvent.pointerDown(field, { pointerId: 1, button: 0, clientX: 1, clientY: 1, pointerType: 'mouse' });
    fireEvent.pointerUp(field, { pointerId: 1, clientX: 1, clientY: 1 });
    fireEvent.change(field, { target: { value } });
  };
  const numberField = (label: string) => screen.getAllByLabelText(label).find((e) => e.tagName === 'INPUT' && (e as HTMLInputElement).type !== 'range')!;

  // The camera rows also write `cameraPreset: 'custom'`; only the values that change count.
  it.each([
    ['custom', 'Changed Camera: yaw to 5'],
    ['wide', 'Updated Camera'],
  ])('an Orbit edit of a camera on view %s is labelled %s', (view, label) => {
    const s = scene();
    (s.children![0] as unknown as { parameters: Record<string, unknown> }).parameters.cameraPreset = view;
    show(s);
    if (screen.queryByRole('button', { name: 'Camera expand' })) open('Camera');
    typeInto(numberField('Orbit'), '5');
    expect(nodes()[0]!.parameters).toMatchObject({ yaw: 5, cameraPreset: 'custom' });
    expect(steps()).toEqual([label]);
  });

  it('"Reset View" after an Orbit edit is a step of its own', () => {
    const s = scene();
    // The camera at its defaults: the reset changes the orbit alone.
    const viewDefaults = { yaw: 0, pitch: 6, roll: 0, distance: 2.25, fov: 45, targetX: 0, targetY: 0, targetZ: 0, near: 0.01, far: 100, cameraPreset: 'custom' };
    (s.children![0] as unknown as { parameters: Record<string, unknown> }).parameters = viewDefaults;
    show(s);
    if (screen.queryByRole('button', { name: 'Camera expand' })) open('Camera');
    typeInto(numberField('Orbit'), '40');
    fireEvent.click(screen.getByRole('button', { name: 'Reset View' }));
    expect(nodes()[0]!.parameters).toEqual(viewDefaults);
    expect(steps()).toEqual(['Changed Camera: yaw to 40', 'Changed Camera: yaw to 0']);
  });

  it.each([
    ['9', 4],
    ['0.01', 0.05],
    ['2.5', 2.5],
  ])('object Size typed %s stores %s', (typed, stored) => {
    show(scene());
    typeInto(numberField('Size'), typed);
    expect(nodes()[2]!.parameters.scale).toBe(stored);
  });

  it('3D text size: typed up to 8192 px, and px to % converts on the canvas', () => {
    useImageStore.setState({ originalDimensions: { width: 1000, height: 500 }, previewOutputDimensions: null });
    const text = { id: 'obj', kind: 'object', nodeType: 'textMesh', name: 'Text', enabled: true, parameters: { text: 'quorvane', fontSizePx: 64 } };
    show(scene({ children: [...(scene().children as unknown[]).slice(0, 2), text] }));
    open('Typography');
    typeInto(numberField('Size'), '1500');
    expect(nodes()[2]!.parameters.fontSizePx).toBe(1500);
    typeInto(numberField('Size'), '9000');
    expect(nodes()[2]!.parameters.fontSizePx).toBe(8192);
    typeInto(numberField('Size'), '64');
    fireEvent.change(screen.getByRole('combobox', { name: 'Size unit' }), { target: { value: '%' } });
    expect(nodes()[2]!.parameters).toMatchObject({ fontSizePx: 12.8, fontSizeUnit: '%' });
    expect(steps().at(-1)).toBe('Changed fontSizePx unit to %');
  });

  it('previews gizmo drags without a history step', () => {
    useLayerStackStore.setState({ items: [scene()] });
    previewSceneNodeParameters('S', 'cam', { yaw: 40 });
    expect(nodes()[0]!.parameters).toMatchObject({ yaw: 40, distance: 2.25 });
    expect(steps()).toEqual([]);
  });
});

describe('adding 3D scenes', () => {
  it('adds a model scene with its camera, lit key light, material, field and relief, selected', () => {
    useLayerStackStore.setState({ items: [], selectedEffectIds: [], selectedEffectId: null });
    const s = addObjectScene('primitiveMesh');
    const kids = s.children as unknown as { kind: string; nodeType: string; name: string; id: string; parameters: Record<string, unknown> }[];
    expect(kids.map((n) => [n.kind, n.nodeType, n.name])).toEqual([
      ['camera', 'orbitCamera', 'Camera'],
      ['light', 'directionalLight', 'Key Light'],
      ['material', 'pbrMaterial', 'Material'],
      ['object', 'primitiveMesh', '3D Model'],
      ['field', 'imageField', 'Image Field'],
      ['operator', 'flowWarp', 'Field Relief'],
    ]);
    expect(kids[0]!.parameters).toMatchObject({ distance: 2.25, pitch: 6 });
    expect(kids[1]!.parameters.intensity).toBe(0.18);
    expect(kids[3]!.parameters).toMatchObject({ primitive: 'cube', roughness: 0.58, specular: 0.4, materialId: kids[2]!.id });
    expect(kids[5]!.parameters).toMatchObject({ target: kids[3]!.id, fieldId: kids[4]!.id });
    expect((s.environment as Record<string, unknown>).groundShadowEnabled).toBe(true);
    expect(useLayerStackStore.getState().selectedEffectIds).toEqual([s.id]);
    expect(steps()).toEqual(['Added 3D Model']);
    expect(sceneWarnings(s)).toEqual([]);
  });

  it('adds an image-plane scene with an unlit key light, no tonemap and full ambient', () => {
    useLayerStackStore.setState({ items: [], selectedEffectIds: [], selectedEffectId: null });
    const s = addImagePlaneScene();
    expect(sceneName(s)).toBe('3D Scene');
    expect(s.render).toMatchObject({ tonemap: 'none' });
    expect(s.environment).toMatchObject({ ambientIntensity: 1, groundShadowEnabled: false });
    expect(((s.children as unknown as { parameters: Record<string, unknown> }[])[1]!.parameters).intensity).toBe(0);
    expect(steps()).toEqual(['Added 3D Scene']);
  });
});
