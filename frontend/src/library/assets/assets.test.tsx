// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../bridge', async () => (await import('../testing/bridge')).bridgeModule);

import { configureAnalytics, resetAnalyticsClientForTests } from '../../analytics/analyticsClient';
import { setLogForwarder } from '../../shell/logger';
import { calls, handlers, resetBridge } from '../testing/bridge';
import { useDialogStore } from '../../stores/dialogStore';
import { useImageStore } from '../../stores/imageStore';
import { useLayerStackStore } from '../../stores/layerStackStore';
import { addPrimitiveScene } from '../../components/effects/scene3d/addScene';
import { resetLibraryPreviewsForTests } from '../../components/effects/scene3d/libraryPreviews';
import { addBundledAsset, addUserAsset, type ReplaceTarget } from './add';
import { useHistoryStore } from '../../history/historyStore';
import { installHistoryBinding } from '../../documents/historyBinding';
import { useAnimationStore } from '../../timeline/animationStore';
import { BundledAssetsPanel as AssetsPanel } from './BundledAssetsPanel';
import { listAssets, useAssetFilterStore, type AssetFilters, type UserAsset } from './model';
import { useUserAssetStore } from './store';
import { useStockMediaStore } from '../stock/stores';

setLogForwarder(async () => null);

const user = (id: string, title: string, createdAt = 1): UserAsset => ({ id, title, filename: `${title}.png`, kind: 'image', createdAt });
const filters = (over: Partial<AssetFilters>): AssetFilters => ({ source: '', kind: '', sort: 'newest', query: '', category: '', ...over });
const titles = (over: Partial<AssetFilters>, assets: UserAsset[] = []) => listAssets(assets, filters(over)).map((l) => l.asset.title);

beforeEach(() => {
  resetBridge();
  useUserAssetStore.setState({ assets: [], initialized: true, loading: false, busy: false, error: null, failedOperation: null });
  useAssetFilterStore.getState().reset();
  useImageStore.setState({ originalImageData: { width: 4, height: 4 } as ImageData });
  useLayerStackStore.setState({ items: [] });
  useDialogStore.setState({ bundledAssetTarget: null, bundledAssetsPanelOpen: true });
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

describe('asset listing', () => {
  it.each([
    ['gear tooth', ['Eight Tooth Gear', 'Twelve Tooth Gear']],
    ['tooth gear', ['Eight Tooth Gear', 'Twelve Tooth Gear']],
    ['ear', []],
    ['quorvane 3d', ['quorvane · 3D']],
  ])('"%s" finds %j among the built-in entries', (query, expected) => {
    expect(titles({ query, source: 'bundled' })).toEqual(expected);
  });

  it('matches user assets by substring and hides them under a category', () => {
    const mine = [user('u1', 'Sunset ear')];
    expect(titles({ query: 'ear', source: 'mine' }, mine)).toEqual(['Sunset ear']);
    expect(titles({ category: 'Brand' }, mine)).toEqual(['quorvane · SVG', 'quorvane · 3D', 'kx · SVG', 'kx · 3D']);
  });

  it('sorts user assets newest first ahead of the built-in entries, or all by name', () => {
    const mine = [user('a', 'Zebra', 5), user('b', 'Apple', 9)];
    expect(titles({}, mine).slice(0, 3)).toEqual(['Apple', 'Zebra', 'Cube']);
    expect(titles({ sort: 'name', kind: 'image' }, mine)).toEqual(['Apple', 'Zebra']);
    expect(listAssets([], filters({})).length).toBe(44);
  });
});

describe('user asset store', () => {
  it('keeps the files that imported, names the failed one and retries only it', async () => {
    useUserAssetStore.setState({ assets: [user('old', 'Old')] });
    let fail = true;
    handlers.set('add_user_asset', ({ path }) => {
      const name = String(path).split('/').pop()!;
      if (name === 'b.png' && fail) throw 'unsupported image';
      return user(name, name, 2);
    });
    await useUserAssetStore.getState().add(['/x/a.png', '/x/b.png', 'C:\\x\\c.png']);
    const s = useUserAssetStore.getState();
    expect(s.assets.map((a) => a.id)).toEqual(['C:\\x\\c.png', 'a.png', 'old']);
    expect(s.error).toBe('b.png: unsupported image');
    expect(s.failedOperation).toEqual({ kind: 'add', paths: ['/x/b.png'] });
    fail = false;
    calls.length = 0;
    await useUserAssetStore.getState().retry();
    expect(calls.map((c) => c.args.path)).toEqual(['/x/b.png']);
    expect(useUserAssetStore.getState()).toMatchObject({ error: null, failedOperation: null });
  });
  it('names a failed Linux file whose name holds a backslash whole', async () => {
    handlers.set('add_user_asset', () => {
      throw 'unsupported image';
    });
    await useUserAssetStore.getState().add(['/x/AC\\DC.png']);
    expect(useUserAssetStore.getState().error).toBe('AC\\DC.png: unsupported image');
  });
  it.each([
    ['its folder was deleted outside the editor', 'No such file or directory', ['kept'], null],
    ['the library cannot be searched', 'Permission denied', ['kept', 'gone'], 'Permission denied'],
  ])('a removal that fails because %s', async (_case, answer, left, error) => {
    useUserAssetStore.setState({ assets: [user('kept', 'Kept'), user('gone', 'Gone')] });
    handlers.set('remove_user_asset', () => {
      throw answer;
    });
    await useUserAssetStore.getState().remove('gone');
    const s = useUserAssetStore.getState();
    expect(s.assets.map((a) => a.id)).toEqual(left);
    expect(s.error).toBe(error);
    expect(s.failedOperation).toEqual(error ? { kind: 'remove', id: 'gone' } : null);
  });
});

describe('adding built-in assets', () => {
  it.each([
    ['quorvane-svg3d', 0.035],
    ['kx-svg3d', 0.18],
  ])('gives the 3D logo %s the depth %s', async (id, depth) => {
    handlers.set('import_svg_asset_bytes', ({ filename }) => ({ assetId: `asset-${filename}`, filename }));
    await addBundledAsset(id);
    const scene = useLayerStackStore.getState().items[0];
    const mesh = (scene.children ?? []).find((n) => n.nodeType === 'svgMesh')!;
    expect(mesh.parameters).toMatchObject({ depth, normalStrength: 0, grainStrength: 0 });
  });

  it('adds the flat logo as an image layer from its SVG bytes', async () => {
    handlers.set('import_asset_bytes', ({ filename, bytes }) => ({ assetId: 'asset-1', filename, mime: 'image/svg+xml', byteLen: (bytes as number[]).length, width: 3523, height: 653 }));
    await addBundledAsset('quorvane-svg');
    const [layer] = useLayerStackStore.getState().items;
    expect(layer).toMatchObject({ type: 'image', parameters: { assetId: 'asset-1', assetFilename: 'quorvane.svg', assetWidth: 3523 } });
    const text = new TextDecoder().decode(new Uint8Array(calls[0].args.bytes as number[]));
    expect(text).toContain('viewBox="0 0 3523 653"');
  });

  it('lands a shape as a full 3D model scene at the end of the top level', async () => {
    useLayerStackStore.setState({ items: [{ kind: 'effect', id: 'a', type: 'invert', enabled: true }, { kind: 'effect', id: 'b', type: 'blur', enabled: true }], selectedEffectId: 'a', selectedEffectIds: ['a'] });
    await addBundledAsset('gear_8');
    const items = useLayerStackStore.getState().items;
    expect(items.map((i) => i.kind)).toEqual(['effect', 'effect', 'scene3d']);
    const nodes = (items[2].children ?? []) as unknown as { nodeType: string; parameters: Record<string, unknown> }[];
    expect(nodes.map((n) => n.nodeType)).toEqual(['orbitCamera', 'directionalLight', 'pbrMaterial', 'primitiveMesh', 'imageField', 'flowWarp']);
    expect(nodes[3].parameters).toMatchObject({ primitive: 'gear_8', roughness: 0.58 });
    expect(useLayerStackStore.getState().selectedEffectIds).toEqual([items[2].id]);
  });

  it('replaces a scene object with a 3D logo, keeping where the object was', async () => {
    handlers.set('import_svg_asset_bytes', ({ filename }) => ({ assetId: 'logo-1', filename }));
    const scene = addPrimitiveScene('cube', 'root', { translateX: 0.3, rotationY: 20 });
    const node = (scene.children as unknown as { id: string; nodeType: string }[]).find((n) => n.nodeType === 'primitiveMesh')!;
    await addBundledAsset('kx-svg3d', { sceneId: scene.id, nodeId: node.id });
    const replaced = (useLayerStackStore.getState().items[0].children as unknown as { id: string; nodeType: string; name: string; parameters: Record<string, unknown> }[]).find((n) => n.id === node.id)!;
    expect(replaced).toMatchObject({ nodeType: 'svgMesh', name: 'kx · 3D', parameters: { assetId: 'logo-1', assetFilename: 'kx.svg', depth: 0.18, translateX: 0.3, rotationY: 20 } });
    expect(replaced.parameters.primitive).toBeUndefined();
  });

  it.each([
    ['an unknown id', 'nope', null, 'Unknown bundled asset.'],
    ['a flat SVG for a model', 'kx-svg', { sceneId: 's', nodeId: 'n' }, 'Choose a 3D asset to replace a model.'],
    ['a removed model', 'cube', { sceneId: 's', nodeId: 'n' }, 'The model was removed. Choose a model again.'],
  ] as [string, string, ReplaceTarget | null, string][])('refuses %s', async (_, id, target, text) => {
    await expect(addBundledAsset(id, target)).rejects.toThrow(text);
  });
});

describe('assets panel', () => {
  it('disables "Replace model" for a flat SVG and for user assets while a replace target is set', () => {
    useDialogStore.setState({ bundledAssetTarget: { sceneId: 's', nodeId: 'n' } });
    useUserAssetStore.setState({ assets: [user('u1', 'Photo')] });
    render(<AssetsPanel />);
    const replace = () => screen.getByRole('button', { name: 'Replace model' }) as HTMLButtonElement;
    for (const [title, disabled] of [
      ['kx · SVG', true],
      ['Photo', true],
      ['kx · 3D', false],
      ['Cube', false],
    ] as const) {
      fireEvent.click(screen.getByRole('listitem', { name: title }));
      expect([title, replace().disabled]).toEqual([title, disabled]);
      fireEvent.click(screen.getByRole('listitem', { name: title }));
    }
  });

  it('adds again once the panel opened from a 3D scene’s model picker has closed, however it closed', () => {
    function Dock() {
      return useDialogStore((d) => d.bundledAssetsPanelOpen) ? <AssetsPanel /> : null;
    }
    const d = useDialogStore.getState;
    const target = { sceneId: 's', nodeId: 'n' };
    const actionFor = (title: string) => {
      act(() => useAssetFilterStore.getState().select(null));
      fireEvent.click(screen.getByRole('listitem', { name: title }));
      return screen.getByRole('button', { name: /^(Add to project|Replace model)$/ }).textContent;
    };
    useDialogStore.setState({ bundledAssetsPanelOpen: false });
    render(<Dock />);
    for (const [how, close] of [
      ['its close button', () => fireEvent.click(screen.getByRole('button', { name: 'Close assets' }))],
      ['the rail', () => act(() => d().toggleLibrary('bundledAssetsPanelOpen'))],
      ['opening the stock media panel', () => act(() => d().toggleLibrary('stockMediaPanelOpen'))],
    ] as const) {
      act(() => d().openLibrary('bundledAssetsPanelOpen', target));
      expect([how, actionFor('Cube')]).toEqual([how, 'Replace model']);
      close();
      // The rail's "Assets" opens the panel again.
      act(() => d().toggleLibrary('bundledAssetsPanelOpen'));
      expect([how, actionFor('Cube'), d().bundledAssetTarget]).toEqual([how, 'Add to project', null]);
      act(() => d().closeLibrary('bundledAssetsPanelOpen'));
    }
  });

  it('expands a user asset into a dialog titled with the asset, and a shape into the 3D model preview', () => {
    useUserAssetStore.setState({ assets: [user('u1', 'Photo')] });
    render(<AssetsPanel />);
    fireEvent.click(screen.getByRole('listitem', { name: 'Photo' }));
    fireEvent.click(screen.getByRole('button', { name: 'Expand preview' }));
    expect(screen.getByRole('dialog', { name: 'Photo preview' })).toBeTruthy();
    fireEvent.click(screen.getByRole('listitem', { name: 'Cube' }));
    expect(screen.getByRole('button', { name: 'Open 3D model preview' })).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Expand preview' })).toBeNull();
  });

  it('takes no drop on the canvas while a stock import runs, and takes one afterwards', async () => {
    const canvas = document.createElement('div');
    canvas.setAttribute('data-tour-id', 'canvas');
    document.body.appendChild(canvas);
    const at = vi.spyOn(document, 'elementFromPoint').mockReturnValue(canvas);
    useStockMediaStore.setState({ importing: true });
    render(<AssetsPanel />);
    const drop = () => {
      const card = screen.getByRole('listitem', { name: 'Cube' });
      fireEvent.pointerDown(card, { button: 0, clientX: 10, clientY: 10 });
      fireEvent.pointerMove(card, { clientX: 40, clientY: 40 });
      act(() => {
        window.dispatchEvent(new PointerEvent('pointerup', { clientX: 40, clientY: 40 }));
      });
    };
    drop();
    expect(useLayerStackStore.getState().items).toHaveLength(0);
    act(() => useStockMediaStore.setState({ importing: false }));
    drop();
    await waitFor(() => expect(useLayerStackStore.getState().items).toHaveLength(1));
    at.mockRestore();
    canvas.remove();
  });

  it.each([' ', 'Enter'])('selects a focused card with %j and keeps the key from the editor behind it (Space started the timeline)', (key) => {
    render(<AssetsPanel />);
    const reached: string[] = [];
    const listener = (e: KeyboardEvent) => reached.push(e.key);
    window.addEventListener('keydown', listener);
    try {
      fireEvent.keyDown(screen.getByRole('listitem', { name: 'Cube' }), { key, code: key === ' ' ? 'Space' : key });
    } finally {
      window.removeEventListener('keydown', listener);
    }
    expect(useAssetFilterStore.getState().selectedId).toBe('bundled:cube');
    expect(reached).toEqual([]);
  });

  it('shows built-in shapes and 3D logos as rendered 3D library previews, with "Retry preview" in the details', async () => {
    // Without a visibility observer every lazy frame shows at once.
    vi.stubGlobal('IntersectionObserver', undefined);
    resetLibraryPreviewsForTests();
    let logoFails = true;
    handlers.set('generate_scene3d_library_preview', ({ kind, id }) => {
      if (kind === 'logo' && logoFails) throw 'render failed';
      return `data:image/png;base64,${kind}-${id}`;
    });
    useAssetFilterStore.getState().setSource('bundled');
    render(<AssetsPanel />);
    const card = (name: string) => screen.getByRole('listitem', { name });
    await waitFor(() => expect(within(card('Cube')).getByRole('img', { name: 'Cube' }).getAttribute('src')).toBe('data:image/png;base64,shape-cube'));
    const asked = () => calls.filter((c) => c.name === 'generate_scene3d_library_preview').map((c) => `${c.args.kind}:${c.args.id}`);
    expect(asked()).toContain('logo:quorvane');
    expect(asked().some((k) => k.startsWith('logo:') && k !== 'logo:quorvane')).toBe(true);
    await waitFor(() => expect(within(card('quorvane · 3D')).getByText('Preview unavailable')).toBeTruthy());
    // A card offers no retry of its own; the details do, and ask the native side again.
    expect(within(card('quorvane · 3D')).queryByRole('button', { name: 'Retry preview' })).toBeNull();
    fireEvent.click(card('quorvane · 3D'));
    const drawer = screen.getByRole('dialog', { name: 'Library preview' });
    await waitFor(() => within(drawer).getByRole('button', { name: 'Retry preview' }));
    logoFails = false;
    fireEvent.click(within(drawer).getByRole('button', { name: 'Retry preview' }));
    await waitFor(() => expect(within(drawer).getByRole('img', { name: 'quorvane · 3D' }).getAttribute('src')).toBe('data:image/png;base64,logo-quorvane'));
  });

  it('opens again without the details drawer of the card chosen before it closed', () => {
    const first = render(<AssetsPanel />);
    fireEvent.click(screen.getByRole('listitem', { name: 'Cube' }));
    expect(screen.getByRole('dialog', { name: 'Library preview' })).toBeTruthy();
    // Another library panel takes the column: this one goes without its close button.
    first.unmount();
    render(<AssetsPanel />);
    expect(screen.queryByRole('dialog', { name: 'Library preview' })).toBeNull();
    expect(screen.getByRole('listitem', { name: 'Cube' }).getAttribute('aria-selected')).toBe('false');
  });

  it('opens no file dialog while an import runs, so no chosen file is dropped unread', async () => {
    let finish: () => void = () => {};
    handlers.set('plugin:dialog|open', () => ['/photos/a.png']);
    handlers.set('add_user_asset', ({ path }) => new Promise((resolve) => (finish = () => resolve(user('a', String(path))))));
    render(<AssetsPanel />);
    const importButton = screen.getByRole('button', { name: 'Import assets…' });
    fireEvent.click(importButton);
    await waitFor(() => expect(useUserAssetStore.getState().busy).toBe(true));
    expect(importButton.getAttribute('aria-busy')).toBe('true');
    fireEvent.click(importButton);
    await act(async () => {
      await new Promise((r) => setTimeout(r, 0));
    });
    expect(calls.filter((c) => c.name === 'plugin:dialog|open')).toHaveLength(1);
    await act(async () => finish());
    await waitFor(() => expect(useUserAssetStore.getState().busy).toBe(false));
    fireEvent.click(importButton);
    await waitFor(() => expect(calls.filter((c) => c.name === 'plugin:dialog|open')).toHaveLength(2));
  });

  it('finds the two gears by typing "gear tooth"', () => {
    render(<AssetsPanel />);
    fireEvent.change(screen.getByRole('textbox', { name: 'Search assets' }), { target: { value: 'gear tooth' } });
    expect(screen.getAllByRole('listitem').map((c) => c.getAttribute('aria-label'))).toEqual(['Eight Tooth Gear', 'Twelve Tooth Gear']);
    expect(screen.getByText('2 assets')).toBeTruthy();
  });
});

describe('usage events of adding a user asset', () => {
  it.each([
    ['without a project', () => useImageStore.setState({ originalImageData: null }), 'Open a project to add an asset.'],
    ['when the library cannot prepare it', () => handlers.set('prepare_user_asset', () => { throw new Error('gone'); }), 'gone'],
  ])('records operation_failed for media_import %s', async (_name, arrange, message) => {
    handlers.set('product_analytics_begin_control', () => 'control-1');
    handlers.set('product_analytics_configure', () => ({ enabled: true, excluded: false, configurationToken: '7' }));
    resetAnalyticsClientForTests();
    await configureAnalytics({ enabled: true, consentRevision: '0f8c2a4e-1b2c-4d3e-9f00-aabbccddeeff', accountId: null });
    arrange();
    await expect(addUserAsset(user('u1', 'Photo'))).rejects.toThrow(message);
    const events = calls.filter((c) => c.name === 'product_analytics_track').map((c) => c.args.event);
    expect(events).toEqual([{ event_type: 'operation_failed', properties: { operation: 'media_import', error_code: 'decode' } }]);
  });
});

describe('a user video added from the library', () => {
  it('brings its Clip region inside the step of the add, so undo and redo keep them together', async () => {
    installHistoryBinding();
    useAnimationStore.getState().resetProjectState();
    useHistoryStore.getState().resetHistory('Opened');
    handlers.set('prepare_user_asset', () => ({ kind: 'video', path: '/v/clip.mp4' }));
    handlers.set('import_video_layer', () => ({ videoId: 'v1', meta: { avgFrameRate: 10, nbFrames: 20, displayWidth: 16, displayHeight: 9 } }));
    await addUserAsset({ id: 'u1', title: 'Clip', filename: 'clip.mp4', kind: 'video', createdAt: 1 });
    const regions = () => useAnimationStore.getState().project?.presetInstances ?? [];
    expect(regions()).toMatchObject([{ source: 'clip-visibility', startTime: 0, endTime: 2 }]);
    expect(useHistoryStore.getState().current?.label).toBe('Added clip.mp4');
    await useHistoryStore.getState().undo();
    expect(useLayerStackStore.getState().items).toHaveLength(0);
    await useHistoryStore.getState().redo();
    expect(regions()).toMatchObject([{ source: 'clip-visibility' }]);
  });
});
