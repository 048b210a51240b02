import { readFileSync } from 'node:fs';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../bridge', async () => (await import('./fakeBridge')).fakeBridge);
const frame = () => ({ width: 2, height: 1, data: new Uint8ClampedArray([1, 2, 3, 255, 4, 5, 6, 255]) });
const renders: Record<string, unknown>[] = [];
vi.mock('../export/stillExport', async (original) => ({
  ...(await original<typeof import('../export/stillExport')>()),
  renderStillFrame: async () => ({ pixels: frame().data, width: 2, height: 1, colorSpace: 'srgb', generation: 5, renderTimeMs: 1 }),
}));
vi.mock('../canvas/renderClient', async (original) => ({
  ...(await original<typeof import('../canvas/renderClient')>()),
  renderFull: async (options: Record<string, unknown>) => {
    renders.push(options);
    return { imageData: frame(), colorSpace: 'srgb', outputDimensions: { width: 2, height: 1 }, scale: 1, renderTime: 1, generation: 7, nativeDeferred: false, nativePresented: false };
  },
}));

const { handlers, calls, callNames, resetFakeBridge } = await import('./fakeBridge');
const { setLogForwarder } = await import('../shell/logger');
const { dispatchMethod, pageMethods } = await import('./methods');
const { TOOL_CATALOGUE, BRIDGE_METHODS } = await import('./toolCatalogue');
const { useLayerStackStore } = await import('../stores/layerStackStore');
const { useImageStore } = await import('../stores/imageStore');
const { useTimelineStore } = await import('../stores/timelineStore');
const { useHistoryStore } = await import('../history/historyStore');
const { useProjectStore: useDocumentProjectStore } = await import('../stores/projectStore');

setLogForwarder(async () => null);

const ctx = { requestId: 'req-1', clientId: 'client-a', expiresAtUnixMs: Date.now() + 60_000 };
const call = (method: string, params: Record<string, unknown> = {}) => dispatchMethod(method, { ...params, _requestId: ctx.requestId }, ctx);

/** Each call fails with its text and leaves the layer stack as it was. */
async function expectRefusedUnchanged(cases: [string, Record<string, unknown>, string][]): Promise<void> {
  const before = useLayerStackStore.getState().items;
  for (const [method, params, error] of cases) {
    await expect(call(method, params), `${method} ${JSON.stringify(params)}`).rejects.toThrow(error);
    expect(useLayerStackStore.getState().items, method).toBe(before);
  }
}

async function addEffect(endpointId: string): Promise<string> {
  const answer = (await call('add_effect', { endpointId })) as { added: { id: string }[] };
  return answer.added[0]!.id;
}

beforeEach(() => {
  resetFakeBridge();
  renders.length = 0;
  useLayerStackStore.setState({ items: [], selectedEffectIds: [], selectedEffectId: null });
  useImageStore.setState({ originalImageData: frame() as unknown as ImageData, originalDimensions: { width: 2, height: 1 } });
  useTimelineStore.setState({ project: null });
  // Every test starts from a document without unsaved changes (the guard would ask the user).
  useDocumentProjectStore.setState({ isDirty: false });
  handlers.set('resolve_automation_export_path', (a) => `/save/${String(a.basename)}.${String(a.extension)}`);
});

describe('automation methods', () => {
  it('refuses bad effect parameters with the path and changes nothing', async () => {
    const text = await addEffect('text');
    const shape = await addEffect('shape');
    const invert = await addEffect('filter.invert');
    const cases: [string, Record<string, unknown>, string][] = [
      [text, { transform: { bogus: 1 } }, 'Unknown parameter transform.bogus; read effect details first'],
      [text, JSON.parse('{"__proto__": {"x": 1}}'), 'Unknown parameter __proto__; read effect details first'],
      [invert, { constructor: 1 }, 'Unknown parameter constructor; read effect details first'],
      [text, { fontSizeUnit: 'em' }, 'Unknown unit for fontSizeUnit'],
      [shape, { shapes: new Array(2049).fill(0) }, 'Too many values for shapes'],
      [invert, { depth: 'deep' }, 'Invalid type for depth'],
      [invert, { depth: null }, 'depth cannot be null'],
      [invert, { effectType: 'nope' }, 'Unknown option for effectType'],
      ['missing', { depth: 1 }, 'Effect "missing" was not found'],
    ];
    const before = useLayerStackStore.getState().items;
    const steps = useHistoryStore.getState().undoStack.length;
    for (const [id, parameters, error] of cases) await expect(call('update_effect_params', { id, parameters }), error).rejects.toThrow(error);
    expect(useLayerStackStore.getState().items).toBe(before);
    expect(useHistoryStore.getState().undoStack.length).toBe(steps);

    const updated = (await call('update_effect_params', { id: invert, parameters: { depth: 0.25 } })) as { item: { parameters: Record<string, unknown> } };
    expect(updated.item.parameters).toEqual(expect.objectContaining({ depth: 0.25, centerX: 0.5 }));
  });

  it('keeps a length when its unit is switched: the value and its keyframes are converted, a value given with the unit is taken as given', async () => {
    // Lengths in percent are measured by the canvas's shorter side here: 3 % of 200 px is 6 px.
    useImageStore.setState({ originalDimensions: { width: 400, height: 200 }, previewOutputDimensions: null });
    const cases: [string, string, string, Record<string, unknown>, number, number][] = [
      ['the unit alone', 'filter.motion_blur', 'distance', { distanceUnit: 'px' }, 6, 10],
      ['the unit with a new value', 'filter.motion_blur', 'distance', { distanceUnit: 'px', distance: 20 }, 20, 10],
      ['the same unit again', 'filter.motion_blur', 'distance', { distanceUnit: '%' }, 3, 5],
      ["a text's size, whose unit is not named after it", 'text', 'fontSizePx', { fontSizeUnit: '%' }, 32, 2.5],
    ];
    for (const [name, endpointId, field, parameters, value, keyframe] of cases) {
      useTimelineStore.getState().createProject('A', 4, 30);
      const id = await addEffect(endpointId);
      const { trackId } = (await call('set_keyframe', { effectId: id, parameterPath: field, time: 1, value: 5 })) as { trackId: string };
      const { item } = (await call('update_effect_params', { id, parameters })) as { item: { parameters: Record<string, unknown> } };
      const keys = useTimelineStore.getState().project?.tracks.find((t) => t.id === trackId)?.keyframes.map((k) => k.value);
      expect([item.parameters[field], keys], name).toEqual([value, [keyframe]]);
    }
    // Back to percent, in one step.
    const id = await addEffect('filter.motion_blur');
    await call('update_effect_params', { id, parameters: { distanceUnit: 'px' } });
    const steps = useHistoryStore.getState().undoStack.length;
    const back = (await call('update_effect_params', { id, parameters: { distanceUnit: '%' } })) as { item: { parameters: Record<string, unknown> } };
    expect([back.item.parameters.distance, back.item.parameters.distanceUnit]).toEqual([3, '%']);
    expect(useHistoryStore.getState().undoStack.length).toBe(steps + 1);
  });

  it('adds an effect by type and sub-effect key as its browser entry adds it, refusing a key the type does not have', async () => {
    const cases: [string, Record<string, unknown>, string][] = [
      ['a pattern of the generative type', { type: 'generative', subEffectKey: 'perlin' }, 'generative.perlin'],
      ['a filter of the filter type', { type: 'filter', subEffectKey: 'sobel' }, 'filter.sobel'],
    ];
    for (const [name, params, endpointId] of cases) {
      const byType = (await call('add_effect', params)) as { added: { type: string; parameters: Record<string, unknown> }[] };
      const byEntry = (await call('add_effect', { endpointId })) as { added: { type: string; parameters: Record<string, unknown> }[] };
      expect(byType.added[0]!.type, name).toBe(byEntry.added[0]!.type);
      expect(byType.added[0]!.parameters, name).toEqual(byEntry.added[0]!.parameters);
    }
    const procedural = (await call('add_effect', { type: 'generative', subEffectKey: 'procedural' })) as { added: { parameters: Record<string, unknown> }[] };
    expect(procedural.added[0]!.parameters.mode).toBe('procedural');

    const refused: [Record<string, unknown>, string][] = [
      [{ type: 'filter', subEffectKey: 'bogus' }, 'Unknown option for effectType'],
      [{ type: 'generative', subEffectKey: 'bogus' }, 'Unknown option for patternType'],
      [{ type: 'image', subEffectKey: 'bogus' }, 'Unknown option for sourceKind'],
    ];
    const before = useLayerStackStore.getState().items;
    for (const [params, error] of refused) await expect(call('add_effect', params), JSON.stringify(params)).rejects.toThrow(error);
    expect(useLayerStackStore.getState().items).toBe(before);
  });

  it('reads a percent control as the fraction its parameter stores, in the check and in the schema', async () => {
    const id = await addEffect('oil_painter');
    const details = (await call('get_effect_details', { endpointId: 'oil_painter' })) as { defaultParameters: Record<string, unknown>; parameterSchema: { properties: Record<string, Record<string, unknown>> } };
    expect(details.defaultParameters.impastoDepth).toBe(0.3);
    expect(details.parameterSchema.properties.impastoDepth).toEqual(expect.objectContaining({ type: 'number', minimum: 0, maximum: 1, 'x-step': 0.01 }));
    const cases: [number, string | null][] = [
      [50, 'Value outside the supported range for impastoDepth'],
      [1.5, 'Value outside the supported range for impastoDepth'],
      [-0.1, 'Value outside the supported range for impastoDepth'],
      [1, null],
      [0.45, null],
    ];
    for (const [value, error] of cases) {
      const update = call('update_effect_params', { id, parameters: { impastoDepth: value } });
      if (error) await expect(update, String(value)).rejects.toThrow(error);
      else expect(((await update) as { item: { parameters: Record<string, unknown> } }).item.parameters.impastoDepth, String(value)).toBe(value);
    }
  });

  it('fails a library removal or edit that the store declines instead of answering it as done', async () => {
    const { usePresetStore } = await import('../library/presets/presetStore');
    const { usePalettePresetsStore } = await import('../components/effects/gradient/palettePresetsStore');
    const preset = (id: string, builtin: boolean) => ({ id, name: id, description: '', builtin, category: 'AI', tags: [], items: [], createdAt: 0 });
    const palette = (id: string) => ({ id, name: id, stops: [], createdAt: '' });
    const reset = () => {
      usePresetStore.setState({ initialized: true, error: null, presets: [preset('mine', false), preset('stock', true)] });
      usePalettePresetsStore.setState({ palettes: [palette('pal-1')], extractedPalettes: [palette('ext-1')] });
    };
    const cases: [string, Record<string, unknown>, string][] = [
      ['a preset the store does not hold', { source: 'presets', action: 'remove', id: 'gone' }, 'Preset gone not found.'],
      ['a built-in preset', { source: 'presets', action: 'remove', id: 'stock' }, 'Built-in presets cannot be edited. Duplicate the preset first.'],
      ['a palette that does not exist', { source: 'palettes', action: 'remove', id: 'gone' }, 'Palette is unavailable'],
      ['an extracted palette, which only its own list holds', { source: 'palettes', action: 'update', id: 'ext-1', updates: { name: 'Dusk' } }, 'Palette is unavailable'],
    ];
    for (const [name, params, error] of cases) {
      reset();
      await expect(call('edit_creative_library', params), name).rejects.toThrow(error);
      expect(usePresetStore.getState().presets.map((x) => x.id), name).toEqual(['mine', 'stock']);
      expect(usePalettePresetsStore.getState().extractedPalettes.map((x) => x.name), name).toEqual(['ext-1']);
    }
    expect(callNames()).not.toContain('delete_preset');

    reset();
    const removed = (await call('edit_creative_library', { source: 'presets', action: 'remove', id: 'mine' })) as { presets: { id: string }[] };
    expect(removed.presets.map((x) => x.id)).toEqual(['stock']);
    await call('edit_creative_library', { source: 'palettes', action: 'remove', id: 'ext-1' });
    expect(usePalettePresetsStore.getState().extractedPalettes).toEqual([]);
    usePresetStore.setState({ initialized: false, presets: [] });
    usePalettePresetsStore.setState({ palettes: [] });
  });

  it('adds stock media only from results whose addresses are still valid, searching again when they expired', async () => {
    const { useStockMediaStore } = await import('../library/stock/stores');
    const item = { id: 7, kind: 'photo' as const, title: 'Dunes', width: 2, height: 1, duration: null, thumbnailUrl: '', previewUrl: '', downloadUrl: 'https://cdn.example/dunes.jpg', creator: '', creatorUrl: '', sourceUrl: '' };
    handlers.set('search_stock_media', () => ({ items: [{ ...item, downloadUrl: 'https://cdn.example/dunes-fresh.jpg' }], page: 1, expiresAt: 0, hasMore: false }));
    handlers.set('download_stock_media', () => {
      throw new Error('download refused');
    });
    const cases: [string, number, string, string[]][] = [
      ['expired results', 1, 'Browse stock media before choosing its id', ['search_stock_media']],
      ['results still valid', 0, 'download refused', ['download_stock_media']],
    ];
    try {
      for (const [name, expiresAt, error, commands] of cases) {
        calls.length = 0;
        useStockMediaStore.setState({ items: [item], expiresAt, query: 'dunes', selectedId: null });
        await expect(call('apply_creative_asset', { source: 'stock', id: 7 }), name).rejects.toThrow(error);
        expect(callNames().filter((c) => c.includes('stock_media')), name).toEqual(commands);
      }
      // The search again brings fresh addresses; choosing the item then downloads from them.
      useStockMediaStore.setState({ items: [item], expiresAt: 1 });
      await expect(call('apply_creative_asset', { source: 'stock', id: 7 })).rejects.toThrow('Browse stock media before choosing its id');
      calls.length = 0;
      await expect(call('apply_creative_asset', { source: 'stock', id: 7 })).rejects.toThrow('download refused');
      expect(calls.find((c) => c.name === 'download_stock_media')?.args.url).toBe('https://cdn.example/dunes-fresh.jpg');
    } finally {
      useStockMediaStore.setState({ items: [], expiresAt: 0, query: '', selectedId: null });
    }
  });

  it('moves only layers: a node inside a 3D scene is refused and the stack stays as it was', async () => {
    const camera = { id: 'cam', kind: 'camera', nodeType: 'orbitCamera', parameters: { yaw: 0 } };
    const scene = { id: 'scene', kind: 'scene3d' as const, children: [camera as never] };
    const fx = { id: 'fx', kind: 'effect' as const, type: 'invert', parameters: { depth: 0.5 } };
    useLayerStackStore.setState({ items: [fx, scene] });
    const before = useLayerStackStore.getState().items;
    await expect(call('reorder_layers', { id: 'cam', targetIndex: 0 })).rejects.toThrow('LAYER_NOT_FOUND: cam');
    expect(useLayerStackStore.getState().items).toBe(before);

    const moved = (await call('reorder_layers', { id: 'scene', targetIndex: 0 })) as { items: { id: string; children?: { id: string }[] }[] };
    expect(moved.items.map((i) => i.id)).toEqual(['scene', 'fx']);
    expect(moved.items[0]!.children?.map((c) => c.id)).toEqual(['cam']);
  });

  it('refuses to move a layer into a group that lies inside it, through its own mask or the mask of a child', async () => {
    const fx = (id: string) => ({ id, kind: 'effect' as const, type: 'invert', parameters: { depth: 0.5 } });
    const mask = (children: unknown[]) => ({ id: 'mask-1', children, interpretation: 'luminance', output: { semantic: 'opacity' }, invert: false, disabled: false });
    useLayerStackStore.setState({
      items: [
        { ...fx('host'), mask: mask([{ id: 'in-mask', kind: 'group', children: [fx('a')] }]) },
        { id: 'outer', kind: 'group', mask: mask([{ id: 'in-own-mask', kind: 'group', children: [] }]), children: [{ ...fx('child'), mask: mask([{ id: 'in-child-mask', kind: 'group', children: [] }]) }] },
      ] as never,
    });
    await expectRefusedUnchanged([
      ['reorder_layers', { id: 'host', targetParentId: 'in-mask', targetIndex: 0 }, 'A group cannot move into itself'],
      ['reorder_layers', { id: 'outer', targetParentId: 'in-own-mask', targetIndex: 0 }, 'A group cannot move into itself'],
      ['reorder_layers', { id: 'outer', targetParentId: 'in-child-mask', targetIndex: 0 }, 'A group cannot move into itself'],
    ]);
    // A layer of the mask may still leave it for a group elsewhere.
    const moved = (await call('reorder_layers', { id: 'a', targetParentId: 'outer', targetIndex: 0 })) as { items: { id: string; children?: { id: string }[] }[] };
    expect(moved.items.map((i) => i.id)).toEqual(['host', 'outer']);
    expect(moved.items[1]!.children?.map((c) => c.id)).toEqual(['a', 'child']);
  });

  it('keeps the locked base layer first and a locked layer in place, and masks only layers', async () => {
    const camera = { id: 'cam', kind: 'camera', nodeType: 'orbitCamera', parameters: { yaw: 0 } };
    useLayerStackStore.setState({
      items: [
        { id: 'base', kind: 'effect', type: 'image', locked: true, parameters: {} },
        { id: 'fx', kind: 'effect', type: 'invert', parameters: { depth: 0.5 } },
        { id: 'pinned', kind: 'effect', type: 'invert', locked: true, parameters: { depth: 0.5 } },
        { id: 'scene', kind: 'scene3d', children: [camera as never] },
      ],
    });
    const refused: [string, Record<string, unknown>, string][] = [
      ['reorder_layers', { id: 'base', targetIndex: 2 }, 'Effect "base" is locked'],
      ['reorder_layers', { id: 'pinned', targetIndex: 1 }, 'Effect "pinned" is locked'],
      ['edit_mask', { id: 'cam', action: 'attach' }, 'LAYER_NOT_FOUND: cam'],
    ];
    await expectRefusedUnchanged(refused);
    const ids = () => useLayerStackStore.getState().items.map((i) => i.id);
    const moves: [string, number, string[]][] = [
      ['scene', 0, ['base', 'scene', 'fx', 'pinned']],
      ['fx', -3, ['base', 'fx', 'scene', 'pinned']],
      ['fx', 9, ['base', 'scene', 'pinned', 'fx']],
    ];
    for (const [id, targetIndex, order] of moves) {
      await call('reorder_layers', { id, targetIndex });
      expect(ids(), `${id} to ${targetIndex}`).toEqual(order);
    }
  });

  it('renames and changes no locked layer, nor one inside a locked group', async () => {
    const light = { id: 'sun', kind: 'light', parameters: { intensity: 1 } };
    useLayerStackStore.setState({
      items: [
        { id: 'pinned', kind: 'effect', type: 'invert', locked: true, parameters: { depth: 0.5 } },
        { id: 'lg', kind: 'group', locked: true, children: [{ id: 'inner', kind: 'effect', type: 'invert', parameters: { depth: 0.5 } }] },
        { id: 'stage', kind: 'scene3d', locked: true, render: { exposure: 0 }, children: [light as never] },
      ],
    });
    const cases: [string, Record<string, unknown>, string][] = [
      ['rename_layer', { id: 'pinned', name: 'New' }, 'Effect "pinned" is locked'],
      ['rename_layer', { id: 'lg', name: 'New' }, 'Effect "lg" is locked'],
      ['rename_layer', { id: 'inner', name: 'New' }, 'Effect "inner" is locked'],
      ['update_scene3d', { id: 'stage', updates: { render: { exposure: 2 } } }, 'Effect "stage" is locked'],
      ['update_scene3d_node', { sceneId: 'stage', nodeId: 'sun', updates: { parameters: { intensity: 3 } } }, 'Effect "stage" is locked'],
    ];
    const steps = useHistoryStore.getState().undoStack.length;
    await expectRefusedUnchanged(cases);
    expect(useHistoryStore.getState().undoStack.length).toBe(steps);
  });

  it('refuses layer edits that would leave a locked layer, a portal or a 3D scene node out, or that name an unknown blend mode, and changes nothing', async () => {
    const inner = { id: 'inner', kind: 'effect' as const, type: 'invert', parameters: { depth: 0.5 } };
    const camera = { id: 'cam', kind: 'camera', nodeType: 'orbitCamera', parameters: { yaw: 0 } };
    useLayerStackStore.setState({
      items: [
        { id: 'base', kind: 'effect', type: 'image', locked: true, parameters: {} },
        { id: 'fx', kind: 'effect', type: 'invert', opacity: 1, parameters: { depth: 0.5 } },
        { id: 'locked-group', kind: 'group', locked: true, children: [inner] },
        { id: 'pin', kind: 'portal', role: 'input', pairId: 'p1' },
        { id: 'pout', kind: 'portal', role: 'output', pairId: 'p1', blendMode: 'normal', opacity: 1 },
        { id: 'scene', kind: 'scene3d', opacity: 1, children: [camera as never] },
      ],
    });
    const cases: [string, Record<string, unknown>, string][] = [
      ['update_layer_composite', { id: 'base', opacity: 0.5 }, 'Effect "base" is locked'],
      ['update_layer_composite', { ids: ['fx', 'inner'], opacity: 0.5 }, 'Effect "inner" is locked'],
      ['update_layer_composite', { ids: ['fx', 'pin'], blendMode: 'multiply' }, "Change this layer's compositing in the editor"],
      ['update_layer_composite', { id: 'cam', opacity: 0.5 }, 'LAYER_NOT_FOUND: cam'],
      ['update_layer_composite', { id: 'gone', opacity: 0.5 }, 'LAYER_NOT_FOUND: gone'],
      ['update_layer_composite', { id: 'fx', blendMode: 'color-dodge' }, 'Unknown blend mode "color-dodge"'],
      ['update_layer_composite', { id: 'fx', opacity: 0.5, blendMode: '' }, 'Unknown blend mode ""'],
      ['remove_layers', { ids: ['fx', 'base'] }, 'Effect "base" is locked'],
      ['remove_layers', { ids: ['cam'] }, 'LAYER_NOT_FOUND: cam'],
      ['duplicate_layers', { ids: ['fx', 'locked-group'] }, 'Effect "locked-group" is locked'],
      ['duplicate_layers', { ids: ['cam'] }, 'LAYER_NOT_FOUND: cam'],
      ['group_layers', { ids: ['fx', 'base'] }, 'Effect "base" is locked'],
      ['group_layers', { ids: ['scene', 'cam'] }, 'LAYER_NOT_FOUND: cam'],
    ];
    const steps = useHistoryStore.getState().undoStack.length;
    await expectRefusedUnchanged(cases);
    expect(useHistoryStore.getState().undoStack.length).toBe(steps);

    const composited = (await call('update_layer_composite', { ids: ['fx', 'scene'], opacity: 2 })) as { items: { id: string; opacity?: number }[] };
    expect(composited.items.filter((i) => i.id === 'fx' || i.id === 'scene').map((i) => i.opacity)).toEqual([1, 1]);
    // A portal's output composites like any layer.
    const portal = (await call('update_layer_composite', { id: 'pout', opacity: 0.4, blendMode: 'screen' })) as { items: { id: string }[] };
    expect(portal.items.find((i) => i.id === 'pout')).toMatchObject({ opacity: 0.4, blendMode: 'screen' });
    expect(useHistoryStore.getState().current?.label).toBe('AI updated layer compositing');
    expect(((await call('remove_layers', { ids: ['fx'] })) as { selectedEffectIds: string[] }).selectedEffectIds).toEqual([]);
    expect(useLayerStackStore.getState().items.map((i) => i.id)).toEqual(['base', 'locked-group', 'pin', 'pout', 'scene']);
  });

  it('answers a selected mask layer among the selected layers', async () => {
    const maskLayer = { id: 'mfx', kind: 'effect' as const, type: 'invert', parameters: { depth: 0.5 } };
    const host = { id: 'host', kind: 'effect' as const, type: 'invert', parameters: { depth: 0.5 }, mask: { id: 'm1', children: [maskLayer] } };
    useLayerStackStore.setState({ items: [host] });
    await call('set_selection', { ids: ['host', 'mfx'] });
    const selected = (await call('get_selected_layers')) as { selectedEffectIds: string[]; items: { id: string }[] };
    expect([selected.selectedEffectIds, selected.items.map((i) => i.id)]).toEqual([['host', 'mfx'], ['host', 'mfx']]);
  });

  it("lists a 3D scene's render and environment settings as its parameters, with their controls", async () => {
    const scene = { id: 'scene', kind: 'scene3d', render: { tonemap: 'aces', shadows: { enabled: true } }, environment: { ambientIntensity: 0.8 }, children: [] };
    useLayerStackStore.setState({ items: [scene as never] });
    const answer = (await call('get_parameter_details', { id: 'scene' })) as { node: { id: string }; parameters: { path: string; value: unknown; control: { label?: string } | null }[] };
    expect(answer.node.id).toBe('scene');
    expect(answer.parameters.map((p) => [p.path, p.value, p.control?.label ?? null])).toEqual([
      ['render.tonemap', 'aces', null],
      ['render.shadows.enabled', true, null],
      ['environment.ambientIntensity', 0.8, 'Ambient Intensity'],
    ]);
  });

  it('records each client edit as its own step under its label, the default one when the label is empty', async () => {
    const id = await addEffect('filter.invert');
    const scene = { id: 'scene', kind: 'scene3d' as const, children: [{ id: 'cam', kind: 'camera', parameters: { yaw: 0 } } as never] };
    useLayerStackStore.setState({ items: [...useLayerStackStore.getState().items, scene] });
    const cases: [string, () => Promise<unknown>, string][] = [
      ['effect parameters, labelled', () => call('update_effect_params', { id, parameters: { depth: 0.2 }, label: 'Softer' }), 'Softer'],
      ['effect parameters, empty label', () => call('update_effect_params', { id, parameters: { depth: 0.3 }, label: '' }), 'AI updated effect parameters'],
      ['effect parameters, empty label again', () => call('update_effect_params', { id, parameters: { depth: 0.4 }, label: '' }), 'AI updated effect parameters'],
      ['scene node, empty label', () => call('update_scene3d_node', { sceneId: 'scene', nodeId: 'cam', updates: { parameters: { yaw: 5 } }, label: '' }), 'AI updated 3D scene node'],
    ];
    for (const [name, run, label] of cases) {
      const steps = useHistoryStore.getState().undoStack.length;
      await run();
      expect(useHistoryStore.getState().current?.label, name).toBe(label);
      expect(useHistoryStore.getState().undoStack.length, name).toBe(steps + 1);
    }
  });

  it('fails with the texts of its rows', async () => {
    useLayerStackStore.setState({ items: [{ id: 'fx', kind: 'effect', type: 'invert', parameters: { blendMode: 'normal', depth: 0.5 } }] });
    useTimelineStore.getState().createProject('A', 4, 30);
    const cases: [string, Record<string, unknown>, string][] = [
      ['nope', {}, 'Unknown quorvane automation method "nope"'],
      ['set_keyframe', { effectId: 'fx', parameterPath: 'parameters.blendMode', value: 'multiply', time: 1 }, 'Blend modes cannot be animated.'],
      ['set_keyframe', { effectId: 'fx', parameterPath: 'depth', value: 'x', time: 1 }, 'Keyframe value must match a scalar parameter'],
      ['set_keyframe', { effectId: 'fx', parameterPath: 'depth', value: 1, time: 5 }, 'Keyframe time exceeds timeline duration'],
      ['set_keyframe', { effectId: 'fx', parameterPath: 'depth.__proto__', value: 1, time: 1 }, 'Unknown parameter path'],
      ['add_effect', {}, 'add_effect requires endpointId or a valid EffectType'],
      ['add_effect', { endpointId: 'filter.nothing' }, 'Unknown effect endpoint "filter.nothing"'],
      ['update_layer_composite', { id: 'fx' }, 'update_layer_composite needs opacity or blendMode'],
      ['edit_mask', { id: 'fx', action: 'settings', settings: { invert: true } }, 'Attach a mask first'],
      ['create_scene3d', { kind: 'shape', shape: 'blob' }, 'Unknown 3D shape'],
      ['apply_driver', { effectId: 'fx', parameterPath: 'depth', presetType: 'nope', startTime: 0, endTime: 1 }, 'Unknown animation preset'],
      ['apply_driver', { effectId: 'fx', parameterPath: 'depth', presetType: 'lfo-sine', startTime: 0, endTime: 9 }, 'Invalid driver region'],
      ['apply_driver', { effectId: 'fx', parameterPath: 'depth', presetType: 'lfo-sine', startTime: 0, endTime: 1, parameters: { cycles: 99 } }, 'Invalid preset parameter cycles'],
      ['remove_driver', { id: 'nope' }, 'Unknown driver'],
      ['run_ui_perf_probe', { durationMs: 'long' }, 'durationMs must be a number'],
      ['run_ui_perf_probe', { durationMs: 999 }, 'durationMs must be between 1000 and 15000'],
      ['set_window_probe_mode', { mode: 'tiny' }, 'mode must be windowed, maximized, or fullscreen'],
      ['set_native_present_override', { enabled: 'yes' }, 'enabled must be true, false, or null'],
      ['import_creative_asset', { kind: 'font', path: '/in/a.ttf' }, 'Unknown creative asset kind'],
      ['run_smart_mask', { action: 'paint', request: {} }, 'Unknown Smart Select action'],
      ['edit_control_mapping', { action: 'add', binding: { target: { effectId: 'gone', parameterPath: 'depth' } } }, 'Control mapping parameter is unavailable'],
      ['edit_control_mapping', { action: 'swap' }, 'Unknown control mapping action'],
      ['update_scene3d', { id: 'fx', updates: {} }, '3D scene "fx" was not found'],
      ['remove_layers', { ids: 'fx' }, 'ids must be a non-empty string array'],
      ['create_preset', { name: 'Look', source: 'stack' }, 'create_preset needs selected layers or a non-empty stack'],
      ['create_preset', { name: 'Look', source: 'pile' }, 'Unknown preset source "pile"'],
      ['update_creative_document', { updates: { items: [{ id: 'a', kind: 'effect' }, { id: 'g', kind: 'group', children: [{ id: 'a', kind: 'effect' }] }] } }, 'Duplicate or empty creative node id: a'],
      ['update_creative_document', { updates: { name: '   ' } }, 'Choose a composition name (1–256 characters)'],
    ];
    for (const [method, params, error] of cases) {
      if (method === 'create_preset') useLayerStackStore.setState({ items: [], selectedEffectIds: [] });
      await expect(call(method, params), method).rejects.toThrow(error);
    }
    useLayerStackStore.setState({ items: [{ id: 'fx', kind: 'effect', type: 'invert', parameters: { depth: 0.5 } }] });
    const set = (await call('set_keyframe', { effectId: 'fx', parameterPath: 'parameters.depth', value: 0.75, time: 2 })) as { keyframe: { timestamp: number; value: number } };
    expect(set.keyframe).toEqual(expect.objectContaining({ timestamp: 2, value: 0.75, interpolation: 'linear' }));
    const driver = (await call('apply_driver', { effectId: 'fx', parameterPath: 'depth', presetType: 'lfo-sine', startTime: 1, endTime: 3, parameters: { cycles: 4 } })) as { instance: Record<string, unknown> };
    const moved = (await call('update_driver', { id: driver.instance.id, updates: { endTime: 2 } })) as { instance: Record<string, unknown> };
    expect(moved.instance).toEqual(expect.objectContaining({ startTime: 1, endTime: 2 }));
    await expect(call('update_driver', { id: driver.instance.id, updates: { startTime: 3 } })).rejects.toThrow('Invalid driver region');
    const linkedCases: [Record<string, unknown>, string][] = [
      [{ linkedPresetType: 'audio-rms' }, 'Linked motion requires a non-audio animation preset'],
      [{ linkedPresetType: 'nope' }, 'Linked motion requires a non-audio animation preset'],
      [{ linkedPresetType: 'lfo-sine', linkedPresetParameters: { cycles: 99 } }, 'Invalid preset parameter cycles'],
    ];
    const region = () => useTimelineStore.getState().project?.presetInstances.find((r) => r.id === driver.instance.id);
    const kept = structuredClone(region());
    for (const [updates, error] of linkedCases) await expect(call('update_driver', { id: driver.instance.id, updates }), error).rejects.toThrow(error);
    expect(region()).toEqual(kept);
    expect(driver.instance).toEqual(expect.objectContaining({ presetType: 'lfo-sine', startTime: 1, endTime: 3, baselineValue: 0.5, parameters: expect.objectContaining({ cycles: 4 }) }));
  });

  it('reads percentiles as the ceil(n p)-th smallest value', async () => {
    const { statistics } = await import('./methods/measurement');
    expect(statistics([5, 1, 3, 2, 4])).toEqual({ count: 5, mean: 3, p50: 3, p95: 5, max: 5 });
    expect(statistics([])).toEqual({ count: 0, mean: 0, p50: 0, p95: 0, max: 0 });
  });

  it('writes a still as PNG when asked for an unknown format, through the permitted path', async () => {
    const answer = (await call('export_still_image', { format: 'gif', quality: 500 })) as Record<string, unknown>;
    const written = calls.find((c) => c.name === 'export_image')!.args;
    expect(calls.find((c) => c.name === 'resolve_automation_export_path')?.args).toEqual({ requestId: 'req-1', path: null, basename: 'still', extension: 'png' });
    expect([written.format, written.quality, written.path]).toEqual(['png', 100, '/save/still.png']);
    expect(answer).toEqual(expect.objectContaining({ path: '/save/still.png', format: 'png', width: 2, height: 1, scale: 1 }));
    expect(answer.pixelSha256).toMatch(/^[0-9a-f]{64}$/);
  });

  it('exports an animation with the audio choice it was asked for, refusing one the export does not offer', async () => {
    const { documentParts } = await import('../documents/documentParts');
    useTimelineStore.getState().createProject('A', 4, 30);
    const song = { kind: 'file', path: '/mix.wav', filename: 'song.wav', durationSecs: 10, inputs: [], offsetSec: 0, musicCategory: 'auto', beatSettings: {}, status: 'ready' };
    const video = (hasAudio: boolean) => ({ videoId: 'v', path: '/clip.mp4', filename: 'clip.mp4', width: 2, height: 1, frameRate: 30, frameCount: 120, duration: 4, hasAudio, trimIn: 0, trimOut: 120 });
    const unavailable = 'Requested export audio is unavailable';
    const cases: [string, Record<string, unknown>, { song: boolean; video: boolean | null }, string | null | Error][] = [
      ['project audio without one', { audioChoice: 'project' }, { song: false, video: null }, new Error(unavailable)],
      ['video audio of a silent video', { audioChoice: 'video' }, { song: false, video: false }, new Error(unavailable)],
      ['an unknown choice', { audioChoice: 'music' }, { song: true, video: null }, new Error(unavailable)],
      ['audio in a GIF', { format: 'gif', audioChoice: 'project' }, { song: true, video: null }, new Error(unavailable)],
      ['the usual choice: project audio', {}, { song: true, video: true }, '/mix.wav'],
      ['the usual choice: video audio', {}, { song: false, video: true }, '/clip.mp4'],
      ['video audio asked beside project audio', { audioChoice: 'video' }, { song: true, video: true }, '/clip.mp4'],
      ['no audio asked', { audioChoice: 'none' }, { song: true, video: true }, null],
      ['a GIF', { format: 'gif' }, { song: true, video: true }, null],
    ];
    try {
      for (const [name, params, sources, expected] of cases) {
        calls.length = 0;
        useTimelineStore.setState({ audioSource: sources.song ? (song as never) : null });
        documentParts().setVideoSource(sources.video === null ? null : video(sources.video));
        if (expected instanceof Error) {
          await expect(call('export_animation_file', params), name).rejects.toThrow(expected.message);
          expect(calls.some((c) => c.name === 'export_animation'), name).toBe(false);
          continue;
        }
        await call('export_animation_file', params);
        const config = calls.find((c) => c.name === 'export_animation')!.args.config as { audio?: { sourcePath: string; outputDurationSecs: number } };
        expect(config.audio?.sourcePath ?? null, name).toBe(expected);
        if (expected) expect(config.audio?.outputDurationSecs, name).toBe(4);
      }
    } finally {
      useTimelineStore.setState({ audioSource: null });
      documentParts().setVideoSource(null);
    }
  });

  it('refuses to start playback while the frame cache fills, without seeking', async () => {
    const { useActivityStore } = await import('../stores/activityStore');
    const { CACHE_ACTIVITY } = await import('../timeline/playback/playbackController');
    const timeline = useTimelineStore.getState();
    timeline.createProject('A', 4, 30);
    timeline.setPreviewMode('animation');
    const fills: [string, () => () => void][] = [
      ['the caching activity', () => {
        useActivityStore.getState().setActivity(CACHE_ACTIVITY);
        return () => useActivityStore.getState().clearActivity();
      }],
      ['caching progress', () => {
        useTimelineStore.getState().setRenderProgress({ status: 'caching', currentFrame: 3, totalFrames: 120 });
        return () => useTimelineStore.getState().resetRenderProgress();
      }],
    ];
    try {
      for (const [name, fill] of fills) {
        const done = fill();
        try {
          await expect(call('set_playback', { playing: true, time: 1 }), name).rejects.toThrow('BUSY: Wait for frame caching to finish');
          expect(useTimelineStore.getState().timeline, name).toEqual(expect.objectContaining({ isPlaying: false, currentTime: 0 }));
        } finally {
          done();
        }
      }
      expect(await call('set_playback', { playing: true, time: 1 })).toEqual({ playing: true, time: 1 });
    } finally {
      useTimelineStore.getState().pause();
      useTimelineStore.getState().setPreviewMode('still');
    }
  });

  it('names a new group in the same history step, so that undo and redo keep the name', async () => {
    const a = await addEffect('filter.invert');
    const b = await addEffect('filter.invert');
    const grouped = (await call('group_layers', { ids: [a, b], name: 'Look' })) as { items: { id: string; name?: string }[] };
    const groupId = grouped.items[0]!.id;
    const group = () => useLayerStackStore.getState().items.find((i) => i.id === groupId);
    expect(group()?.name).toBe('Look');
    await call('undo');
    expect(group()).toBeUndefined();
    await call('redo');
    expect(group()?.name).toBe('Look');
  });

  it('saves the stack as a preset without its base image, with or without its animation', async () => {
    const base = { id: 'base', kind: 'effect' as const, type: 'image', locked: true, name: 'Base Image', parameters: { sourceKind: 'image', assetId: 'asset-photo' } };
    const fx = { id: 'fx', kind: 'effect' as const, type: 'invert', parameters: { depth: 0.5 } };
    const saved: Record<string, unknown>[] = [];
    handlers.set('save_preset', (a) => {
      const preset = { ...(a.preset as Record<string, unknown>), id: `p${saved.length}` };
      saved.push(preset);
      return preset;
    });
    const cases: [string, Record<string, unknown>][] = [
      ['plain', { name: 'Look', source: 'stack' }],
      ['animated', { name: 'Look', source: 'stack', includeAnimation: true }],
    ];
    useLayerStackStore.setState({ items: [base, fx], selectedEffectIds: [] });
    await call('set_timeline', { duration: 2 });
    await call('set_keyframe', { effectId: 'fx', parameterPath: 'depth', value: 0.75, time: 1 });
    for (const [name, params] of cases) {
      const answer = (await call('create_preset', params)) as { preset: { items: unknown[]; animation?: { tracks: unknown[] } } };
      const ids = JSON.stringify(answer.preset.items);
      expect(ids, name).toContain('"fx"');
      expect(ids, name).not.toContain('asset-photo');
      expect(answer.preset.animation?.tracks.length ?? 0, name).toBe(name === 'animated' ? 1 : 0);
    }
    // A stack of its base image alone holds nothing to save, animated or not.
    for (const [name, params] of cases) {
      useLayerStackStore.setState({ items: [base], selectedEffectIds: [] });
      await expect(call('create_preset', params), name).rejects.toThrow('No effects to save.');
    }
    expect(saved).toHaveLength(2);
  });

  it('starts a new project without the animation of the old one', async () => {
    const { useProjectStore } = await import('../stores/projectStore');
    const created: string[] = [];
    const previous = useProjectStore.getState().createProject;
    useProjectStore.setState({ createProject: async (name?: string) => void created.push(name ?? '') });
    const frame = new Uint8Array(9 + 2 * 1 * 4);
    new DataView(frame.buffer).setUint32(0, 2, true);
    new DataView(frame.buffer).setUint32(4, 1, true);
    handlers.set('create_blank_project', () => frame.buffer);
    const fx = await addEffect('filter.invert');
    const timeline = useTimelineStore.getState();
    timeline.createProject('Old', 4, 30);
    timeline.setPreviewMode('animation');
    timeline.addTrack(fx, 'depth', undefined, 0.5);
    // The old document was saved meanwhile: nothing for the unsaved-changes question.
    useDocumentProjectStore.setState({ isDirty: false });
    try {
      expect(await call('new_project', { width: 2, height: 1, name: 'Fresh' })).toEqual({ created: true });
      expect(created).toEqual(['Fresh']);
      expect(useLayerStackStore.getState().items).toEqual([]);
      expect(useTimelineStore.getState()).toEqual(expect.objectContaining({ project: null, previewMode: 'still', isAnimationMode: false }));
      expect(calls.find((c) => c.name === 'create_blank_project')?.args).toEqual({ width: 2, height: 1, colorSpace: 'srgb', fillColor: null });
    } finally {
      useProjectStore.setState({ createProject: previous });
    }
  });

  it('answers the warnings of a project load with their titles and details', async () => {
    const { useProjectStore } = await import('../stores/projectStore');
    const { reportWarning } = await import('../shell/notify');
    const previous = useProjectStore.getState().loadProject;
    useProjectStore.setState({
      loadProject: async () => {
        reportWarning('Font replaced', 'Inter is not installed; a system font is used');
        reportWarning('Preview only');
        return true;
      },
    });
    try {
      const answer = (await call('load_project', { path: '/in/a.qvane' })) as { warnings: unknown[] };
      expect(answer.warnings).toEqual([
        { title: 'Font replaced', detail: 'Inter is not installed; a system font is used' },
        { title: 'Preview only', detail: '' },
      ]);
    } finally {
      useProjectStore.setState({ loadProject: previous });
    }
  });

  it('lists the missing media sources in the project snapshot', async () => {
    const { useRelinkStore } = await import('../documents/relinkStore');
    const missing = { id: 'm1', path: '/gone/clip.mp4', filename: 'clip.mp4', kind: 'video', owners: ['layer-1'], error: 'The source file is unavailable.', videoIds: ['v1'], lutIds: [], audioIds: [], archiveOwned: false };
    useRelinkStore.setState({ sources: [missing as never] });
    try {
      const snapshot = (await call('get_project_snapshot')) as { missingMediaSources: unknown[] };
      expect(snapshot.missingMediaSources).toEqual([{ id: 'm1', path: '/gone/clip.mp4', filename: 'clip.mp4', kind: 'video', owners: ['layer-1'], archiveOwned: false }]);
    } finally {
      useRelinkStore.setState({ sources: [] });
    }
  });

  it('captures the last instant for a frame number past the end', async () => {
    useTimelineStore.getState().createProject('A', 4, 30);
    const answer = (await call('capture_animation_frame', { frameNumber: 1e9, updatePreview: false })) as Record<string, unknown>;
    expect(renders.at(-1)?.timelineTime).toBe(4);
    expect(answer).toEqual(expect.objectContaining({ timeSeconds: 4, frameNumber: 120, path: '/save/animation-frame.png' }));
  });

  it('captures a frame as the canvas and the export show it: on threes, the first frame of its step', async () => {
    const blur = await addEffect('filter.gaussian_blur');
    const track = { id: 't', effectId: blur, parameterPath: 'sigma', keyframes: [
      { id: 'k0', timestamp: 0, value: 0, interpolation: 'linear' },
      { id: 'k1', timestamp: 1, value: 10, interpolation: 'linear' },
    ] };
    // [frame step, frame asked for, time rendered, sigma rendered]
    const cases: [number, number, number, number][] = [
      [3, 5, 0.3, 3],
      [3, 6, 0.6, 6],
      [2, 7, 0.6, 6],
      [1, 5, 0.5, 5],
    ];
    for (const [step, frameNumber, time, sigma] of cases) {
      useTimelineStore.getState().createProject('A', 1, 10);
      useTimelineStore.setState((s) => ({ project: { ...s.project!, frameStep: step, tracks: [track as never] } }));
      const answer = (await call('capture_animation_frame', { frameNumber, updatePreview: false })) as Record<string, unknown>;
      const rendered = renders.at(-1)!;
      expect(rendered.timelineTime, `step ${step}, frame ${frameNumber}`).toBeCloseTo(time, 12);
      const item = (rendered.items as { id: string; parameters: { sigma: number } }[]).find((i) => i.id === blur)!;
      expect(item.parameters.sigma, `step ${step}, frame ${frameNumber}`).toBeCloseTo(sigma, 9);
      expect(answer).toEqual(expect.objectContaining({ timeSeconds: frameNumber / 10, frameNumber }));
    }
  });

  it('answers the frame number it was asked for (123 / 30 x 30 is a rounding error below 123)', async () => {
    useTimelineStore.getState().createProject('A', 10, 30);
    const answer = (await call('capture_animation_frame', { frameNumber: 123, updatePreview: false })) as Record<string, unknown>;
    expect(answer).toEqual(expect.objectContaining({ timeSeconds: 123 / 30, frameNumber: 123 }));
  });

  it('resets the history to its own label when a client opens an image or a video, and to the file name when the user does', async () => {
    const { openImageAsDocument, openVideoAsDocument } = await import('../documents/openMedia');
    const plain = new Uint8Array(9 + 2 * 1 * 4);
    new DataView(plain.buffer).setUint32(0, 2, true);
    new DataView(plain.buffer).setUint32(4, 1, true);
    handlers.set('load_image', () => plain.buffer);
    handlers.set('decode_video_frame', () => plain.buffer);
    handlers.set('import_asset_path', () => ({ assetId: 'a1', width: 2, height: 1, filename: 'a.png', mime: 'image/png' }));
    handlers.set('import_video_source', () => ({ videoId: 'v1', meta: { avgFrameRate: 30, nbFrames: 60 } }));
    const cases: [string, () => Promise<unknown>, string][] = [
      ['load_image', () => call('load_image', { path: '/in/a.png' }), 'Opened image'],
      ['import_media of a video', () => call('import_media', { kind: 'video', path: '/in/clip.mp4' }), 'Opened video'],
      ["the user's image open", () => openImageAsDocument('/in/a.png', { skipGuard: true }), 'Loaded image a.png'],
      ["the user's video open", () => openVideoAsDocument('/in/clip.mp4', { skipGuard: true }), 'Loaded video clip.mp4'],
    ];
    for (const [name, open, label] of cases) {
      useHistoryStore.getState().resetHistory('Earlier work');
      await open();
      expect(useHistoryStore.getState().current?.label, name).toBe(label);
      expect(useHistoryStore.getState().undoStack, name).toEqual([]);
    }
    useTimelineStore.setState({ project: null });
    useTimelineStore.getState().setPreviewMode('still');
  });

  it('asks the bridge to validate a document before replacing it', async () => {
    // The composition name is kept by the open project.
    const { useProjectStore } = await import('../stores/projectStore');
    useProjectStore.setState({ currentProject: { name: 'Draft' } });
    try {
      const doc = (await call('update_creative_document', { updates: { name: 'Shot', items: [{ id: 'a', kind: 'effect', type: 'invert', parameters: {} }] } })) as { items: { id: string }[] };
      expect(calls.find((c) => c.name === 'validate_mcp_creative_document')?.args.document).toEqual(expect.objectContaining({ name: 'Shot' }));
      expect(doc.items.map((i) => i.id)).toEqual(['a']);
    } finally {
      useProjectStore.setState({ currentProject: null });
    }
  });
});

// The page answers every method of the native tool catalogue; the groups not built yet are
// listed here, and the test names any other method that is missing.
const NOT_YET_BUILT = new Set<string>([]);

describe('method table', () => {
  const native = (JSON.parse(readFileSync(new URL('../../../src/mcp/catalogue.json', import.meta.url), 'utf8')) as { method: string; scope: string; background?: boolean }[]);

  it("keeps the page's copy of the catalogue equal to the native one", () => {
    expect(TOOL_CATALOGUE.map((t) => [t.method, t.scope, t.background])).toEqual(native.map((t) => [t.method, t.scope, t.background === true]));
  });

  it('answers every method of the catalogue except those the bridge answers', () => {
    const answered = new Set([...pageMethods(), 'get_job', 'cancel_job']);
    const expected = native.map((t) => t.method).filter((m) => !BRIDGE_METHODS.includes(m));
    const missing = expected.filter((m) => !answered.has(m) && !NOT_YET_BUILT.has(m));
    expect(missing, `methods missing from the page's table: ${missing.join(', ')}`).toEqual([]);
    expect([...answered].filter((m) => !expected.includes(m))).toEqual([]);
    expect([...NOT_YET_BUILT].filter((m) => answered.has(m)), 'built methods still listed as not yet built').toEqual([]);
  });
});

describe('status and editor state', () => {
  afterEach(() => vi.unstubAllGlobals());

  it("answer the native window's facts from their last read, the monitor and the native focus, asking nothing of the window", async () => {
    const { followNativeWindowFacts, refreshNativeWindowFacts, resetNativeWindowFactsForTests } = await import('./windowFacts');
    const native: Record<string, unknown> = {
      is_fullscreen: false,
      is_maximized: false,
      is_focused: true,
      scale_factor: 2,
      inner_size: { width: 1600, height: 1200 },
      outer_size: { width: 1620, height: 1260 },
      outer_position: { x: 40, y: 30 },
    };
    for (const command of Object.keys(native)) handlers.set(`plugin:window|${command}`, (a) => (a.label === 'main' ? native[command] : null));
    handlers.set('get_automation_main_window_focus_state', () => ({ nativeFocused: true, frameworkFocused: false }));
    const rect = { x: 10, y: 20, width: 300, height: 200 };
    const querySelector = (selector: string) => (selector === '.qv-canvas-area' ? { getBoundingClientRect: () => ({ ...rect, top: 20, left: 10 }) } : null);
    vi.stubGlobal('document', { fullscreenElement: null, visibilityState: 'visible', hasFocus: () => true, querySelector });
    vi.stubGlobal('window', { innerWidth: 800, innerHeight: 600, devicePixelRatio: 2, screen: { availLeft: 0, availTop: 25, availWidth: 1920, availHeight: 1055 } });
    const windowOf = async () => ((await call('status')) as { window: Record<string, unknown> }).window;
    resetNativeWindowFactsForTests();
    expect(await windowOf()).toEqual(expect.objectContaining({ mode: 'windowed', label: 'main', isFullscreen: null, isMaximized: null, isFocused: null, scaleFactor: null, innerSize: null }));

    const listeners = new Map<string, () => void>();
    const stop = followNativeWindowFacts({ addEventListener: (e: string, l: () => void) => listeners.set(e, l), removeEventListener: (e: string) => listeners.delete(e) } as never);
    await refreshNativeWindowFacts();
    calls.length = 0;
    expect(await windowOf()).toEqual({
      mode: 'windowed',
      label: 'main',
      isFullscreen: false,
      isMaximized: false,
      isFocused: true,
      scaleFactor: 2,
      innerSize: { width: 1600, height: 1200 },
      outerSize: { width: 1620, height: 1260 },
      outerPosition: { x: 40, y: 30 },
      innerWidth: 800,
      innerHeight: 600,
      devicePixelRatio: 2,
      visibilityState: 'visible',
      hasFocus: true,
      monitor: { name: null, scaleFactor: 2, workArea: { x: 0, y: 50, width: 3840, height: 2110 } },
      surfaces: { editor: null, canvasArea: rect, canvas: null, timeline: null, timelineCanvas: null, keyframeEditor: null },
      nativeFocus: { nativeFocused: true, frameworkFocused: false },
    });
    expect(callNames().sort()).toEqual(['get_automation_main_window_focus_state', 'get_native_present_diagnostics']);

    // Each window event reads the facts again.
    const events: [string, Record<string, unknown>, Record<string, unknown>][] = [
      ['resize', { is_maximized: true }, { mode: 'maximized', isMaximized: true }],
      ['resize', { is_fullscreen: true, outer_position: { x: 0, y: 0 } }, { mode: 'fullscreen', isFullscreen: true, outerPosition: { x: 0, y: 0 } }],
      ['blur', { is_focused: false }, { isFocused: false }],
      ['resize', { is_fullscreen: false, is_maximized: false, scale_factor: 'big', inner_size: { width: 'wide' } }, { mode: 'windowed', scaleFactor: null, innerSize: null }],
    ];
    for (const [event, changed, expected] of events) {
      Object.assign(native, changed);
      listeners.get(event)!();
      await refreshNativeWindowFacts();
      expect(await windowOf(), `${event} ${JSON.stringify(changed)}`).toEqual(expect.objectContaining(expected));
    }
    handlers.set('get_automation_main_window_focus_state', () => {
      throw new Error('main window is unavailable');
    });
    expect((await windowOf()).nativeFocus).toEqual({ available: false, error: 'main window is unavailable' });
    stop();
    expect([...listeners.keys()]).toEqual([]);
    resetNativeWindowFactsForTests();
  });

  it("ask a status request's native readings beside its liveness check and answer them only once every check passed", async () => {
    const requests = await import('./requests');
    const { resetRevisionForTests } = await import('./revision');
    const { runMethod, startMethodReadings } = await import('./methods');
    vi.stubGlobal('document', { fullscreenElement: null, visibilityState: 'visible', hasFocus: () => true, querySelector: () => null });
    vi.stubGlobal('window', { innerWidth: 800, innerHeight: 600, devicePixelRatio: 1 });
    const later = Date.now() + 60_000;
    const asked = ['begin_automation_request', 'get_automation_main_window_focus_state', 'get_native_present_diagnostics'];
    // What the request carries, whether the bridge still waits for it, what the page asks before
    // the bridge answers that, and the reply's error.
    const cases: [string, Record<string, unknown>, number, boolean, string[], string | null][] = [
      ['a live request', {}, later, true, asked, null],
      ['a request the bridge dropped', {}, later, false, asked, 'CONTROL_STOPPED: Request cancelled'],
      ['another revision expected', { expectedRevision: 3 }, later, true, asked, 'REVISION_CONFLICT: Expected 3, current 0; read the project again'],
      ['a passed deadline', {}, Date.now() - 1, true, [], 'REQUEST_EXPIRED: No action was started'],
    ];
    resetRevisionForTests();
    requests.resetRequestsForTests();
    requests.setMethodDispatcher(runMethod, startMethodReadings);
    for (const [name, params, expiresAtUnixMs, live, before, error] of cases) {
      resetFakeBridge();
      let answerBegin = () => {};
      handlers.set('begin_automation_request', () => new Promise((resolve, reject) => (answerBegin = () => (live ? resolve(null) : reject('CONTROL_STOPPED: Request cancelled')))));
      handlers.set('get_automation_main_window_focus_state', () => ({ nativeFocused: true, frameworkFocused: false }));
      let readingsAsked = () => {};
      const bothAsked = new Promise<void>((resolve) => (readingsAsked = resolve));
      handlers.set('get_native_present_diagnostics', () => {
        readingsAsked();
        return { nativePresentActive: false };
      });
      const handled = requests.enqueueRequest({ requestId: `req-${name}`, clientId: 'client-a', method: 'status', params, expiresAtUnixMs });
      // The readings travel while the bridge has not answered yet whether the request is live.
      if (before.length > 0) await bothAsked;
      expect(callNames(), name).toEqual(before);
      answerBegin();
      await handled;
      expect(callNames(), name).toEqual([...before, 'automation_control_reply']);
      const reply = calls.at(-1)!.args as { result: Record<string, unknown> | null; error: string | null };
      expect(reply.error, name).toBe(error);
      if (error !== null) expect(reply.result, name).toBeNull();
      else
        expect(reply.result, name).toEqual(
          expect.objectContaining({
            ok: true,
            revision: 0,
            window: expect.objectContaining({ nativeFocus: { nativeFocused: true, frameworkFocused: false } }),
            nativePresentDiagnostics: { nativePresentActive: false },
          }),
        );
    }
    requests.resetRequestsForTests();
  });

  it('answer whether Live playback would run on the live render pump', async () => {
    const { fakeBridge } = await import('./fakeBridge');
    const host = fakeBridge.capabilities;
    vi.stubGlobal('document', { fullscreenElement: null, visibilityState: 'visible', hasFocus: () => true, querySelector: () => null });
    vi.stubGlobal('window', { innerWidth: 800, innerHeight: 600, devicePixelRatio: 1 });
    const cases: [string, { mode: 'still' | 'animation' | 'realtime'; project: boolean; nativePresenter: boolean; sharedBuffers: boolean }, boolean][] = [
      ['Live with the native presenter', { mode: 'realtime', project: true, nativePresenter: true, sharedBuffers: false }, true],
      ['Live with shared buffers', { mode: 'realtime', project: true, nativePresenter: false, sharedBuffers: true }, true],
      ['Live without a pump transport', { mode: 'realtime', project: true, nativePresenter: false, sharedBuffers: false }, false],
      ['Video mode', { mode: 'animation', project: true, nativePresenter: true, sharedBuffers: true }, false],
      ['Live without a project', { mode: 'realtime', project: false, nativePresenter: true, sharedBuffers: true }, false],
    ];
    try {
      for (const [name, c, eligible] of cases) {
        Object.assign(host, { nativePresenter: c.nativePresenter, sharedBuffers: c.sharedBuffers });
        useTimelineStore.setState({ project: null });
        if (c.project) useTimelineStore.getState().createProject('A', 4, 30);
        useTimelineStore.setState({ previewMode: c.mode });
        expect(((await call('status')) as Record<string, unknown>).movingLiveLaneEligible, name).toBe(eligible);
      }
    } finally {
      Object.assign(host, { nativePresenter: false, sharedBuffers: false });
      useTimelineStore.setState({ previewMode: 'still', project: null });
    }
  });

  it('answer the live output rate, the Canvas Output window, the native diagnostics and the preview seen', async () => {
    const { activateNativeOwner, resetNativeOwnershipForTests } = await import('../canvas/nativeOwnership');
    useTimelineStore.getState().createProject('A', 4, 60);
    const { useSettingsStore } = await import('../stores/settingsStore');
    useSettingsStore.getState().set({ canvasFpsCap: 30 });
    useImageStore.setState({ previewImageData: frame() as unknown as ImageData });
    handlers.set('get_native_present_diagnostics', () => ({ nativePresentActive: false, activeSession: null }));
    vi.stubGlobal('document', { fullscreenElement: null, visibilityState: 'visible', hasFocus: () => true, querySelector: () => null });
    vi.stubGlobal('window', { innerWidth: 800, innerHeight: 600, devicePixelRatio: 1 });
    const status = (await call('status')) as Record<string, unknown>;
    expect(status).toEqual(
      expect.objectContaining({
        liveOutputTargetFps: 30,
        measuredCanvasFps: 0,
        realtimeOutput: { status: 'closed', active: false },
        nativePresentDiagnostics: { nativePresentActive: false, activeSession: null },
      }),
    );
    handlers.set('get_native_present_diagnostics', () => {
      throw new Error('no presenter');
    });
    expect(((await call('status')) as Record<string, unknown>).nativePresentDiagnostics).toEqual({ available: false, error: 'no presenter' });

    const shown = (await call('get_editor_state')) as { preview: Record<string, unknown> };
    expect(shown.preview).toEqual(expect.objectContaining({ nativePresentActive: false, pixelSha256: expect.stringMatching(/^[0-9a-f]{64}$/), pixelIdentityAvailable: true }));
    try {
      activateNativeOwner(5, 1, 2);
      const native = (await call('get_editor_state')) as { preview: Record<string, unknown> };
      // The preview is not what is seen: it has no pixel identity.
      expect(native.preview).toEqual(expect.objectContaining({ nativePresentActive: true, pixelSha256: null, pixelIdentityAvailable: false }));
    } finally {
      resetNativeOwnershipForTests();
    }
  });
});
