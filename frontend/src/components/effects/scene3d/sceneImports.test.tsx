// @vitest-environment happy-dom
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../../bridge', async () => (await import('../../../documents/testBridge')).testBridge);

import { calls, handlers } from '../../../documents/testBridge';
import { maskKey } from '../../../layers/model';
import { useErrorBannerStore } from '../../../stores/errorBannerStore';
import { useLayerStackStore, type StackItem } from '../../../stores/layerStackStore';
import { EffectPanelHost } from '../EffectPanelHost';
import { historyLabels, resetPanelTestState } from '../panelTesting';
import { addImagePlaneScene, addImportedModelScene, addPrimitiveScene, addTextScene, sceneDefaultOf } from './addScene';
import { resetLibraryPreviewsForTests } from './libraryPreviews';
import { pickerGroups } from './Scene3DLibraryPicker';
import { addSceneFromFile, importEnvironment, importModelInto, importSvgInto } from './sceneImports';
import * as sceneEditsModule from './sceneEdits';
import { sceneWarnings, updateSceneNode } from './sceneEdits';
import { TEXT3D_FONTS } from './scenePresets';

type Node = { id: string; kind: string; nodeType: string; name: string; parameters: Record<string, unknown> };
const sceneNow = () => useLayerStackStore.getState().items.find((i) => i.kind === 'scene3d')!;
const object = () => (sceneNow().children as unknown as Node[]).find((n) => n.kind === 'object')!;
const lastError = () => useErrorBannerStore.getState().entries.at(-1)?.title ?? '';

function freshScene(patch: Record<string, unknown> = {}): StackItem {
  useLayerStackStore.setState({ items: [], selectedEffectIds: [], selectedEffectId: null });
  const s = addPrimitiveScene('cube', 'selection', patch);
  resetPanelTestState();
  return s;
}

beforeEach(() => {
  resetPanelTestState();
  resetLibraryPreviewsForTests();
  handlers.clear();
  calls.length = 0;
  useErrorBannerStore.setState({ entries: [] });
  handlers.set('plugin:dialog|open', () => '/files/chosen');
});
afterEach(cleanup);

describe('importing files into a 3D scene', () => {
  it('turns the object into an imported mesh that keeps its placement and material', async () => {
    const s = freshScene({ translateX: 0.4, rotationY: 30, materialPreset: 'gold', metallic: 1 });
    handlers.set('import_model_asset_path', () => ({
      assetId: 'm1',
      filename: 'robot.glb',
      mime: 'model/gltf-binary',
      byteLen: 10,
      relatedAssetIds: ['t1'],
      modelMaterials: [{ index: 0, name: 'Body' }],
      modelAnimations: [{ index: 2, name: 'Walk', duration: 1.5 }],
    }));
    expect(await importModelInto(s.id, object().id)).toBe(true);
    expect(calls.find((c) => c.name === 'plugin:dialog|open')!.args).toMatchObject({ options: { filters: [{ name: '3D Models', extensions: ['glb', 'gltf', 'obj'] }] } });
    expect(calls.find((c) => c.name === 'import_model_asset_path')!.args).toEqual({ path: '/files/chosen' });
    expect(object()).toMatchObject({ nodeType: 'importedMesh', name: '3D Model' });
    expect(object().parameters).toMatchObject({ assetId: 'm1', assetFilename: 'robot.glb', relatedAssetIds: ['t1'], animationClip: 2, animationTime: 0, translateX: 0.4, rotationY: 30, materialPreset: 'gold', metallic: 1, materialMode: 'source' });
    expect(object().parameters.primitive).toBeUndefined();
    expect(historyLabels()).toEqual(['Imported robot.glb']);
  });

  it('makes an SVG mesh from an imported SVG, "Imported SVG" without a file name', async () => {
    const s = freshScene();
    handlers.set('import_svg_asset_path', () => ({ assetId: 's1' }));
    await importSvgInto(s.id, object().id);
    expect(object()).toMatchObject({ nodeType: 'svgMesh', parameters: { assetId: 's1', depth: 0.18, bevelSegments: 6 } });
    expect(historyLabels()).toEqual(['Imported SVG']);
  });

  it('stores a custom HDR as the environment', async () => {
    const s = freshScene();
    handlers.set('import_environment_asset_path', () => ({ assetId: 'h1', filename: 'loft.hdr' }));
    await importEnvironment(s.id);
    expect(sceneNow().environment).toMatchObject({ lightingSource: 'environment', environmentPreset: 'custom', environmentAssetId: 'h1', environmentAssetFilename: 'loft.hdr' });
  });

  it.each([
    ['model', importModelInto, 'import_model_asset_path', "Couldn't import 3D model: bad header"],
    ['SVG', importSvgInto, 'import_svg_asset_path', "Couldn't import SVG: bad header"],
    ['HDR', (id: string) => importEnvironment(id), 'import_environment_asset_path', "Couldn't import HDR environment: bad header"],
  ] as const)('leaves the scene unchanged when the %s import fails', async (_, run, command, text) => {
    const s = freshScene();
    handlers.set(command, () => {
      throw 'bad header';
    });
    const before = structuredClone(sceneNow());
    expect(await run(s.id, object().id)).toBe(false);
    expect(sceneNow()).toEqual(before);
    expect(lastError()).toBe(text);
    expect(historyLabels()).toEqual([]);
  });

  it('does nothing when the dialog is cancelled', async () => {
    const s = freshScene();
    handlers.set('plugin:dialog|open', () => null);
    expect(await importModelInto(s.id, object().id)).toBe(false);
    expect(calls.map((c) => c.name)).toEqual(['plugin:dialog|open']);
  });
});

describe('new scenes around a picked file', () => {
  beforeEach(() => useLayerStackStore.setState({ items: [], selectedEffectIds: [], selectedEffectId: null }));

  it.each([
    ['model', 'import_model_asset_path', { assetId: 'm1', filename: 'robot.glb' }, 'importedMesh', 'robot.glb', 'Added 3D Model'],
    ['svg', 'import_svg_asset_path', { assetId: 's1', filename: 'logo.svg' }, 'svgMesh', '3D SVG', 'Added 3D SVG'],
  ] as const)('adds a %s scene', async (kind, command, answer, nodeType, name, label) => {
    handlers.set(command, () => answer);
    expect(await addSceneFromFile(kind)).toBe(true);
    expect(object()).toMatchObject({ nodeType, name, parameters: { assetId: answer.assetId, assetFilename: answer.filename } });
    expect(historyLabels()).toEqual([label]);
  });

  it.each([
    ['a cancelled picker adds nothing', () => handlers.set('plugin:dialog|open', () => null), ''],
    [
      'a picker that cannot open says so',
      () =>
        handlers.set('plugin:dialog|open', () => {
          throw 'no portal';
        }),
      "Couldn't open file picker: no portal",
    ],
    [
      'a failed import says so',
      () =>
        handlers.set('import_model_asset_path', () => {
          throw 'Invalid GLB header';
        }),
      "Couldn't import 3D model: Invalid GLB header",
    ],
  ] as const)('%s', async (_name, arrange, text) => {
    arrange();
    expect(await addSceneFromFile('model')).toBe(false);
    expect(useLayerStackStore.getState().items).toEqual([]);
    expect(lastError()).toBe(text);
  });
});

describe('3D scene panel rows', () => {
  const show = () => {
    const s = sceneNow();
    useLayerStackStore.setState({ selectedEffectIds: [s.id], selectedEffectId: s.id });
    return render(<EffectPanelHost />);
  };
  const open = (title: string) => fireEvent.click(screen.getByRole('button', { name: `${title} expand` }));

  it.each([
    ['3D Model', 'Changed 3D Model: linked scale to 2'],
    ['', 'Changed node: linked scale to 2'],
  ])('links scale X and Y while the aspect lock is on (object named "%s")', (name, label) => {
    freshScene({ lockAspect: true });
    const s = sceneNow();
    useLayerStackStore.setState({ items: [{ ...s, children: (s.children as unknown as Node[]).map((n) => (n.kind === 'object' ? { ...n, name } : n)) as unknown as StackItem[] }] });
    show();
    if (screen.queryByRole('button', { name: 'Stretch expand' })) open('Stretch');
    const x = screen.getByRole('textbox', { name: 'Scale X' });
    fireEvent.pointerDown(x, { pointerId: 1, button: 0, clientX: 1, clientY: 1, pointerType: 'mouse' });
    fireEvent.pointerUp(x, { pointerId: 1, clientX: 1, clientY: 1 });
    fireEvent.change(x, { target: { value: '2' } });
    expect(object().parameters).toMatchObject({ scaleX: 2, scaleY: 2 });
    expect(historyLabels()).toEqual([label]);
  });

  it('changes the primitive through the shape picker', () => {
    freshScene();
    handlers.set('generate_scene3d_library_preview', () => 'AAAA');
    show();
    fireEvent.click(screen.getByRole('combobox', { name: 'Shape' }));
    fireEvent.change(screen.getByRole('searchbox', { name: 'Search Shape' }), { target: { value: 'gear' } });
    expect(screen.getAllByRole('option').map((o) => o.getAttribute('aria-label'))).toEqual(['Eight Tooth Gear', 'Twelve Tooth Gear']);
    fireEvent.click(screen.getByRole('option', { name: 'Twelve Tooth Gear' }));
    expect(object().parameters.primitive).toBe('gear_12');
    expect(historyLabels()).toEqual(['Changed 3D Model: primitive to gear_12']);
  });

  it('shows "Ground Y" only for a manual ground height', () => {
    freshScene();
    show();
    open('Shadows');
    expect(screen.getByRole('combobox', { name: 'Height' })).toBeTruthy();
    expect(screen.queryByRole('textbox', { name: 'Ground Y' })).toBeNull();
    fireEvent.click(screen.getByRole('combobox', { name: 'Height' }));
    fireEvent.click(screen.getByRole('option', { name: 'Manual' }));
    expect(sceneNow().environment).toMatchObject({ groundHeightMode: 'manual' });
    expect(screen.getByRole('textbox', { name: 'Ground Y' })).toBeTruthy();
  });
});

describe('several scenes at once', () => {
  it('changes two scenes in one step labelled with their count', () => {
    useLayerStackStore.setState({ items: [], selectedEffectIds: [], selectedEffectId: null });
    const a = addPrimitiveScene('cube', 'root');
    const b = addPrimitiveScene('sphere', 'root');
    resetPanelTestState();
    const { updateScenes } = sceneEditsModule;
    expect(updateScenes([{ sceneId: a.id, fields: { opacity: 0.5 } }, { sceneId: b.id, fields: { opacity: 0.25 } }, { sceneId: 'gone', fields: { opacity: 0 } }])).toBe(true);
    expect(useLayerStackStore.getState().items.map((i) => i.opacity)).toEqual([0.5, 0.25]);
    expect(historyLabels()).toEqual(['Updated 2 3D layers']);
  });
});

describe('SVG objects', () => {
  it('show the raster preview of their artwork', async () => {
    const s = freshScene();
    handlers.set('import_svg_asset_path', () => ({ assetId: 's1', filename: 'mark.svg' }));
    handlers.set('get_svg_asset_preview', () => 'iVBORw0KGgo=');
    await importSvgInto(s.id, object().id);
    useLayerStackStore.setState({ selectedEffectIds: [s.id], selectedEffectId: s.id });
    render(<EffectPanelHost />);
    const img = (await screen.findByRole('img', { name: 'SVG artwork' })) as HTMLImageElement;
    expect(img.src).toBe('data:image/png;base64,iVBORw0KGgo=');
    expect(calls.find((c) => c.name === 'get_svg_asset_preview')!.args).toEqual({ assetId: 's1', maxDim: 256 });
  });
});

describe('resets to the scene defaults', () => {
  const nodeId = (s: StackItem, type: string) => (s.children as unknown as Node[]).find((n) => n.nodeType === type)!.id;
  it.each([
    ['object', 'orbitCamera', 'distance', 2.25, 'Reset Camera: distance'],
    ['plane', 'orbitCamera', 'distance', 1.20710678, 'Reset Camera: distance'],
    ['plane', 'directionalLight', 'intensity', 0, 'Reset Key Light: intensity'],
    ['object', 'directionalLight', 'intensity', 0.18, 'Reset Key Light: intensity'],
    ['object', 'primitiveMesh', 'roughness', 0.58, 'Reset 3D Model: roughness'],
    ['object', 'pbrMaterial', 'specular', 0.4, 'Reset Material: specular'],
    ['object', 'environment', 'groundShadowEnabled', true, 'Reset 3D Model: environment.groundShadowEnabled'],
    ['plane', 'environment', 'ambientIntensity', 1, 'Reset 3D Scene: environment.ambientIntensity'],
    ['plane', 'render', 'tonemap', 'none', 'Reset 3D Scene: render.tonemap'],
  ] as const)('in a %s scene: %s %s back to %s', (made, type, key, value, label) => {
    useLayerStackStore.setState({ items: [], selectedEffectIds: [], selectedEffectId: null });
    const s = made === 'object' ? addPrimitiveScene() : addImagePlaneScene();
    const path = type === 'environment' || type === 'render' ? `${type}.${key}` : `${nodeId(s, type)}.${key}`;
    useLayerStackStore.setState({ items: [{ ...s, environment: { ...(s.environment as object), ambientIntensity: 0.3, groundShadowEnabled: false }, render: { ...(s.render as object), tonemap: 'aces' }, children: (s.children as unknown as Node[]).map((n) => ({ ...n, parameters: { ...n.parameters, [key]: 7 } })) as unknown as StackItem[] }] });
    resetPanelTestState();
    expect(sceneEditsModule.resetScenePaths(s.id, [path], sceneDefaultOf)).toBe(true);
    const now = sceneNow();
    const got = type === 'environment' || type === 'render' ? (now[type] as Record<string, unknown>)[key] : (now.children as unknown as Node[]).find((n) => n.nodeType === type)!.parameters[key];
    expect(got).toBe(value);
    expect(historyLabels()).toEqual([label]);
  });

  // Every number of the scene moved, a switch flipped, a key added and a few choices changed:
  // the footer's "Reset" brings back the scene as it was made, keeping its shape, model and links.
  const bent = (s: StackItem): StackItem => {
    const bend = (p: Record<string, unknown>) =>
      Object.fromEntries([...Object.entries(p).map(([k, v]) => [k, typeof v === 'number' ? v + 1 : typeof v === 'boolean' ? !v : v]), ['extra', 1]]);
    return {
      ...s,
      render: { ...bend(s.render as Record<string, unknown>), outputPass: 'depth' },
      environment: { ...bend(s.environment as Record<string, unknown>), background: 'solid', environmentPreset: 'neon_city' },
      children: (s.children as unknown as Node[]).map((n) => ({ ...n, parameters: { ...bend(n.parameters), ...(n.nodeType === 'importedMesh' ? { materialMode: 'override_all' } : {}) } })) as unknown as StackItem[],
    };
  };
  it.each([
    ['an image-plane scene', () => addImagePlaneScene(), 'Reset 3D Scene'],
    ['a sphere', () => addPrimitiveScene('sphere'), 'Reset 3D Model'],
    ['an imported model', () => addImportedModelScene({ assetId: 'm1', filename: 'robot.glb', modelMaterials: [{ index: 0 }], modelAnimations: [{ index: 2, name: 'Walk' }] }), 'Reset robot.glb'],
  ])('the footer "Reset" of %s restores the scene as it was made, in one step', (_, add, label) => {
    useLayerStackStore.setState({ items: [], selectedEffectIds: [], selectedEffectId: null });
    const made = structuredClone(add());
    useLayerStackStore.setState({ items: [bent(made)], selectedEffectIds: [made.id], selectedEffectId: made.id });
    resetPanelTestState();
    render(<EffectPanelHost />);
    fireEvent.click(screen.getByRole('button', { name: 'Reset' }));
    expect(sceneNow()).toEqual(made);
    expect(historyLabels()).toEqual([label]);
  });

  it('resets the corresponding node of every selected scene in one step', () => {
    useLayerStackStore.setState({ items: [], selectedEffectIds: [], selectedEffectId: null });
    const a = addPrimitiveScene('cube', 'root');
    const b = addImagePlaneScene();
    const bent = (s: StackItem) => ({ ...s, children: (s.children as unknown as Node[]).map((n) => (n.nodeType === 'orbitCamera' ? { ...n, parameters: { ...n.parameters, distance: 9 } } : n)) as unknown as StackItem[] });
    useLayerStackStore.setState({ items: useLayerStackStore.getState().items.map((s) => bent(s)) });
    resetPanelTestState();
    expect(sceneEditsModule.resetScenePaths(a.id, [`${nodeId(a, 'orbitCamera')}.distance`], sceneDefaultOf, [a.id, b.id])).toBe(true);
    const distances = useLayerStackStore.getState().items.map((s) => (s.children as unknown as Node[]).find((n) => n.nodeType === 'orbitCamera')!.parameters.distance);
    expect(distances).toEqual([2.25, 1.20710678]);
    expect(historyLabels()).toEqual(['Reset parameters on 2 layers']);
  });

  it('resets a row of the panel by double-clicking it', () => {
    freshScene();
    const cam = nodeId(sceneNow(), 'orbitCamera');
    updateSceneNode(sceneNow().id, cam, { parameters: { fov: 90 } });
    resetPanelTestState();
    const s = sceneNow();
    useLayerStackStore.setState({ selectedEffectIds: [s.id], selectedEffectId: s.id });
    render(<EffectPanelHost />);
    fireEvent.click(screen.getByRole('button', { name: 'Camera expand' }));
    fireEvent.doubleClick(document.querySelector(`[data-parameter-path="${cam}.fov"]`)!);
    expect((sceneNow().children as unknown as Node[])[0]!.parameters.fov).toBe(45);
    expect(historyLabels()).toEqual(['Reset Camera: fov']);
  });
});

describe('3D text', () => {
  // A 3D text scene's panel with its Family list open, the system offering `families`.
  async function openFamilies(families: string[]) {
    const { resetFontFamiliesForTests } = await import('../text/fontFamilies');
    resetFontFamiliesForTests();
    handlers.set('list_system_fonts', () => ({ families }));
    useLayerStackStore.setState({ items: [], selectedEffectIds: [], selectedEffectId: null });
    addTextScene();
    resetPanelTestState();
    render(<EffectPanelHost />);
    fireEvent.click(screen.getByRole('combobox', { name: 'Family' }));
    await screen.findByRole('option', { name: 'DejaVu Sans' });
  }

  it('offers the installed families with the object\'s own first, and hides "Phase" without a scroll', async () => {
    await openFamilies(['DejaVu Sans', 'Liberation Serif']);
    expect(screen.getAllByRole('option').map((o) => o.textContent)).toEqual(['Arial', 'DejaVu Sans', 'Liberation...', ...TEXT3D_FONTS]);
    fireEvent.click(screen.getByRole('option', { name: 'DejaVu Sans' }));
    expect(object()).toMatchObject({ nodeType: 'textMesh', parameters: { fontFamily: 'DejaVu Sans', text: 'quorvane' } });
    fireEvent.click(screen.getByRole('button', { name: 'Motion expand' }));
    expect(screen.queryByRole('textbox', { name: 'Phase' })).toBeNull();
    fireEvent.click(screen.getByRole('combobox', { name: 'Scroll' }));
    fireEvent.click(screen.getByRole('option', { name: 'Horizontal' }));
    expect(screen.getByRole('textbox', { name: 'Phase' })).toBeTruthy();
    expect(historyLabels()).toEqual(['Changed 3D Text: fontFamily to DejaVu Sans', 'Changed 3D Text: scrollAxis to horizontal']);
  });

  it('offers the fixed 3D type families after the installed ones, each once, and takes one', async () => {
    await openFamilies(['Arial', 'bebas neue', 'DejaVu Sans']);
    expect(screen.getAllByRole('option').map((o) => o.textContent)).toEqual(['Arial', 'bebas neue', 'DejaVu Sans', ...TEXT3D_FONTS.filter((f) => f !== 'Bebas Neue')]);
    fireEvent.click(screen.getByRole('option', { name: 'Press Start 2P' }));
    expect(object()).toMatchObject({ nodeType: 'textMesh', parameters: { fontFamily: 'Press Start 2P' } });
    expect(historyLabels()).toEqual(['Changed 3D Text: fontFamily to Press Start 2P']);
  });
});

describe('library picker groups', () => {
  const groups = [{ label: 'Studio', options: [{ value: 'dark_studio', label: 'Dark Studio' }] }];
  it.each([
    ['a known value', 'dark_studio', '', ['Studio']],
    ['an unknown value', 'old_preset', '', ['Studio', 'Other']],
    ['a search by group name', 'dark_studio', 'studio', ['Studio']],
    ['a search matching nothing', 'dark_studio', 'zzz', []],
  ])('lists %s', (_, value, query, labels) => {
    expect(pickerGroups(groups, value, query).map((g) => g.label)).toEqual(labels);
  });
});

describe('scene warnings per node', () => {
  const withNode = (node: Record<string, unknown>) =>
    ({
      kind: 'scene3d',
      id: 'S',
      cameraId: 'cam',
      children: [{ id: 'cam', kind: 'camera', nodeType: 'orbitCamera', enabled: true, parameters: {} }, { id: 'n', enabled: true, ...node }],
    }) as unknown as StackItem;
  it.each([
    ['an image plane on another source', { kind: 'object', nodeType: 'imagePlane', parameters: { source: { kind: 'layer', id: 'x' } } }, 'This image source is unavailable here, so the object uses the current layer input.'],
    ['an imported mesh without asset', { kind: 'object', nodeType: 'importedMesh', parameters: { assetId: '' } }, 'Pick a GLB, GLTF, or OBJ file before this imported mesh renders.'],
  ])('warns about %s', (_, node, text) => {
    expect(sceneWarnings(withNode(node))).toEqual([text]);
  });
  it('warns about an unsupported node kind and keeps it', () => {
    const s = withNode({ kind: 'object', nodeType: 'primitiveMesh', parameters: {} });
    (s.children as unknown[]).push({ id: 'p', kind: 'particles', nodeType: 'emitter', enabled: true });
    expect(sceneWarnings(s)).toEqual(['This scene contains an unsupported Particles. It stays stored in the layer, but does not appear in the render.']);
  });
});

describe('placing new scenes', () => {
  it('puts a scene after the host of a selected mask layer, never inside the mask', () => {
    const masked = { kind: 'mask', id: 'm1', enabled: true } as unknown as StackItem;
    const host = { kind: 'effect', id: 'h', type: 'blur', enabled: true, mask: { enabled: true, children: [masked] } } as unknown as StackItem;
    useLayerStackStore.setState({ items: [host, { kind: 'effect', id: 'z', type: 'invert', enabled: true } as StackItem], selectedEffectId: 'm1', selectedEffectIds: ['m1'] });
    const s = addPrimitiveScene();
    expect(useLayerStackStore.getState().items.map((i) => i.id)).toEqual(['h', s.id, 'z']);
    useLayerStackStore.setState({ selectedEffectId: maskKey('h') });
    const t = addPrimitiveScene();
    expect(useLayerStackStore.getState().items.map((i) => i.id)).toEqual(['h', t.id, s.id, 'z']);
  });
});
