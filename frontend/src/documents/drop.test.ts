import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const calls: string[] = [];
let drained: string[] = [];
vi.mock('../bridge', () => ({
  invoke: async (name: string) => {
    calls.push(name);
    if (name === 'drain_pending_document_opens') {
      const out = drained;
      drained = [];
      return out;
    }
    if (name === 'import_presets_from_file') return { imported: 2 };
    throw `Command ${name} is not available in this build`;
  },
  listen: async () => () => {},
  capabilities: { sharedBuffers: false, nativePresenter: false },
}));

const { dropFeedbackFor, drainDocumentOpens, handleDrop } = await import('./drop');
const { useToastStore } = await import('../stores/toastStore');
const { useProjectStore } = await import('../stores/projectStore');
const { setLogForwarder } = await import('../shell/logger');
setLogForwarder(async () => null);

beforeEach(() => {
  calls.length = 0;
  useToastStore.setState({ toasts: [] });
  // Each case starts with no project open; a case that opens one leaves it behind.
  useProjectStore.setState({ currentProject: null, projectPath: null, isDirty: false, isExample: false });
  vi.spyOn(console, 'info').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

// A case that fails before its own restore leaves its command fake in place for the next one.
afterEach(() => {
  vi.restoreAllMocks();
});

describe('drop feedback', () => {
  it.each([
    [['/a.txt'], false, null],
    [['/l.CUBE'], false, { phase: 'blocked', label: 'Open a project to add LUTs or 3D models' }],
    [['/l.cube', '/m.glb'], false, { phase: 'blocked', label: 'Open a project to add LUTs or 3D models' }],
    [['/l.cube'], true, { phase: 'ready', label: 'Drop to import' }],
    [['/p.qvane'], true, { phase: 'ready', label: 'Drop to open project' }],
    [['/a.png', '/b.png'], true, { phase: 'ready', label: 'Drop to import' }],
    [['/a.png'], false, { phase: 'ready', label: 'Drop to create a project' }],
    [['/noext', '/a.'], false, null],
  ])('%o with a source open %s shows %o', (paths, open, expected) => {
    expect(dropFeedbackFor(paths as string[], open as boolean)).toEqual(expected);
  });

  it('a lookup table alone on the start screen imports nothing', async () => {
    await handleDrop(['/l.cube']);
    expect(calls).toEqual([]);
  });
});

describe('documents opened from outside', () => {
  it('a preset file is imported and nothing else opens', async () => {
    drained = ['/looks.qpres'];
    await drainDocumentOpens();
    expect(calls).toEqual(['drain_pending_document_opens', 'import_presets_from_file']);
    expect(useToastStore.getState().toasts.map((t) => t.message)).toEqual(['2 presets imported']);
  });

  it('an unknown extension shows the unsupported warning', async () => {
    drained = ['/notes.txt'];
    await drainDocumentOpens();
    expect(calls).toEqual(['drain_pending_document_opens']);
    expect(useToastStore.getState().toasts.map((t) => t.message)).toEqual(['Unsupported quorvane document']);
  });
});

describe('drops onto an open document', () => {
  it('two images become two image layers in drop order', async () => {
    const { useImageStore } = await import('../stores/imageStore');
    const { useLayerStackStore } = await import('../stores/layerStackStore');
    const bridge = await import('../bridge');
    const spy = vi.spyOn(bridge, 'invoke').mockImplementation(async (name: string, args?: unknown) => {
      calls.push(name);
      const path = (args as { path: string }).path;
      return { assetId: `asset-${path}`, filename: path.slice(1), width: 4, height: 4, mime: 'image/png' };
    });
    useImageStore.getState().setOriginalImage({ width: 4, height: 4, data: new Uint8ClampedArray(64) } as ImageData, '/base.png');
    useLayerStackStore.setState({ items: [], selectedEffectId: null, selectedEffectIds: [] });
    await handleDrop(['/one.png', '/two.png']);
    const names = useLayerStackStore
      .getState()
      .items.map((i) => (i.parameters as { assetFilename: string }).assetFilename);
    expect(names).toEqual(['one.png', 'two.png']);
    spy.mockRestore();
    useImageStore.getState().clearImage();
  });

  it('a dropped 3D model becomes a 3D scene layer with the imported mesh', async () => {
    const { useImageStore } = await import('../stores/imageStore');
    const { useLayerStackStore } = await import('../stores/layerStackStore');
    const bridge = await import('../bridge');
    const spy = vi.spyOn(bridge, 'invoke').mockImplementation(async (name: string) => {
      calls.push(name);
      return { assetId: 'model-1', filename: 'robot.glb', mime: 'model/gltf-binary', relatedAssetIds: [], modelMaterials: [], modelAnimations: [] };
    });
    useImageStore.getState().setOriginalImage({ width: 4, height: 4, data: new Uint8ClampedArray(64) } as ImageData, '/base.png');
    useLayerStackStore.setState({ items: [], selectedEffectId: null, selectedEffectIds: [] });
    await handleDrop(['/m/robot.glb']);
    const items = useLayerStackStore.getState().items;
    // The model is read by the model import alone, and the clean document is marked changed.
    expect(calls).toEqual(['import_model_asset_path', 'mark_project_dirty']);
    expect(items).toHaveLength(1);
    expect(items[0]).toMatchObject({ kind: 'scene3d', name: 'robot.glb' });
    expect(JSON.stringify(items[0])).toContain('"assetId":"model-1"');
    spy.mockRestore();
    useImageStore.getState().clearImage();
  });

  it('images still importing when their document is closed are not added to the document open then', async () => {
    const { useImageStore } = await import('../stores/imageStore');
    const { useLayerStackStore } = await import('../stores/layerStackStore');
    const { useProjectStore } = await import('../stores/projectStore');
    const { closeProject } = await import('./projectActions');
    const bridge = await import('../bridge');
    let finish: () => void = () => {};
    const spy = vi.spyOn(bridge, 'invoke').mockImplementation(async (name: string, args?: unknown) => {
      calls.push(name);
      if (name !== 'import_asset_path') return null;
      const path = (args as { path: string }).path;
      if (path === '/one.png') await new Promise<void>((resolve) => (finish = resolve));
      return { assetId: `asset-${path}`, filename: path.slice(1), width: 4, height: 4, mime: 'image/png' };
    });
    try {
      useImageStore.getState().setOriginalImage({ width: 4, height: 4, data: new Uint8ClampedArray(64) } as ImageData, '/base.png');
      useLayerStackStore.setState({ items: [], selectedEffectId: null, selectedEffectIds: [] });
      useProjectStore.setState({ currentProject: { name: 'Mine' }, projectPath: '/p/mine.qvane', isDirty: false });
      const dropped = handleDrop(['/one.png', '/two.png']);
      await vi.waitFor(() => expect(calls).toContain('import_asset_path'));
      // The user closes the document and another one is open when the import answers.
      expect(await closeProject()).toBe(true);
      useImageStore.getState().setOriginalImage({ width: 4, height: 4, data: new Uint8ClampedArray(64) } as ImageData, '/other.png');
      useProjectStore.setState({ currentProject: { name: 'Other' }, projectPath: '/p/other.qvane', isDirty: false });
      finish();
      await dropped;
      expect(useLayerStackStore.getState().items).toEqual([]);
      expect(useProjectStore.getState().isDirty).toBe(false);
      // The second file was dropped onto the closed document too: it is not imported into the other one.
      expect(calls.filter((c) => c === 'import_asset_path' || c === 'load_and_store_image')).toEqual(['import_asset_path']);
    } finally {
      spy.mockRestore();
      useImageStore.getState().clearImage();
    }
  });

  it('a project dropped onto a changed document asks first, then opens it', async () => {
    const { useProjectStore } = await import('../stores/projectStore');
    const { useConfirmStore } = await import('../stores/confirmStore');
    await import('./projectActions');
    useProjectStore.setState({ currentProject: { name: 'Mine' }, isDirty: true, projectPath: '/p/mine.qvane' });
    const dropped = handleDrop(['/p/other.qvane']);
    await vi.waitFor(() => expect(useConfirmStore.getState().open).toBe(true));
    expect(String(useConfirmStore.getState().props?.content)).toBe(
      'You have unsaved changes in "Mine". Save them before switching?',
    );
    expect(calls).not.toContain('load_project');
    useConfirmStore.getState().answer('extra');
    await dropped;
    expect(calls).toContain('load_project');
  });
});

describe('a drop whose file is read while the person replaces the document', () => {
  /** A command answer of pixels with the 9-byte plain header. */
  const plainFrame = (width: number, height: number) => {
    const bytes = new Uint8Array(9 + width * height * 4);
    new DataView(bytes.buffer).setUint32(0, width, true);
    new DataView(bytes.buffer).setUint32(4, height, true);
    return bytes.buffer;
  };
  const nextRecord = () => ({
    version: '1.0.0',
    id: 'project-next',
    name: 'Next',
    media: { primary: { type: 'image', referenceType: 'filepath', filename: 'blank-canvas', dimensions: { width: 2, height: 1 } } },
    canvas: {},
    items: [{ id: 'next-layer', kind: 'effect', type: 'invert', name: 'Next', opacity: 1, parameters: {} }],
    animation: { enabled: false, previewMode: 'still', project: null },
  });

  // Each way the person replaces or closes the clean document, held at one of its commands
  // (before the editor is cleared), and the layers it leaves.
  const replacements: [string, string, () => Promise<unknown>, string[]][] = [
    ['opening a project', 'load_project', async () => (await import('../stores/projectStore')).useProjectStore.getState().loadProject('/p/next.qvane'), ['Next']],
    ['closing the project', 'close_current_project', async () => (await import('./projectActions')).closeProject(), []],
    ['opening an image', 'clear_image_state', async () => (await import('./openMedia')).openImageAsDocument('/in/next.png'), ['Base Image']],
  ];

  it.each(replacements)('adds none of its files when the first answers while the person is %s', async (_what, command, replace, stack) => {
    const { useImageStore } = await import('../stores/imageStore');
    const { useLayerStackStore } = await import('../stores/layerStackStore');
    const { useProjectStore } = await import('../stores/projectStore');
    const bridge = await import('../bridge');
    const held = () => {
      let release: () => void = () => {};
      let markAsked: () => void = () => {};
      const asked = new Promise<void>((resolve) => (markAsked = resolve));
      const released = new Promise<void>((resolve) => (release = resolve));
      return { asked, release, wait: () => (markAsked(), released) };
    };
    const importing = held();
    const replacing = held();
    const imported: string[] = [];
    const asset = (path: string) => ({ assetId: `asset-${path}`, filename: path.split('/').pop(), width: 2, height: 1, mime: 'image/png' });
    const spy = vi.spyOn(bridge, 'invoke').mockImplementation(async (name: string, args?: unknown) => {
      calls.push(name);
      const path = (args as { path?: string } | undefined)?.path ?? '';
      if (name === command && (command !== 'clear_image_state' || calls.filter((c) => c === command).length === 1)) await replacing.wait();
      if (name === 'import_asset_path' && path.startsWith('/drop/')) {
        imported.push(path);
        if (path === '/drop/one.png') await importing.wait();
      }
      if (name === 'load_project') return nextRecord();
      if (name === 'load_image') return plainFrame(2, 1);
      if (name === 'import_asset_path') return asset(path);
      return null;
    });
    let replaced: Promise<unknown> = Promise.resolve();
    try {
      useImageStore.getState().setOriginalImage({ width: 2, height: 1, data: new Uint8ClampedArray(8) } as ImageData, '/base.png');
      useLayerStackStore.setState({ items: [], selectedEffectId: null, selectedEffectIds: [] });
      useProjectStore.setState({ currentProject: { name: 'Mine' }, projectPath: '/p/mine.qvane', isDirty: false, isExample: false });
      const dropped = handleDrop(['/drop/one.png', '/drop/two.png']);
      await importing.asked;
      replaced = replace();
      await replacing.asked;
      importing.release();
      await dropped;
      // Nothing lands on the document that goes, and the rest of the drop is not read for the next one.
      expect(useLayerStackStore.getState().items).toEqual([]);
      expect(imported).toEqual(['/drop/one.png']);
      replacing.release();
      await replaced;
      expect(useLayerStackStore.getState().items.map((i) => i.name)).toEqual(stack);
    } finally {
      importing.release();
      replacing.release();
      await replaced.catch(() => {});
      spy.mockRestore();
      useImageStore.getState().clearImage();
      useProjectStore.setState({ currentProject: null, projectPath: null, isDirty: false });
    }
  });
});
