// @vitest-environment happy-dom
import { act, cleanup, fireEvent, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../bridge', async () => (await import('../../documents/testBridge')).testBridge);
const { handlers, calls } = await import('../../documents/testBridge');
const { useHistoryStore } = await import('../../history/historyStore');
const { useLayerStackStore } = await import('../../stores/layerStackStore');
const { useImageStore } = await import('../../stores/imageStore');
const { useViewModeStore } = await import('../../stores/viewModeStore');
const { bindHistoryToLayers, showOverlays } = await import('./overlayTestSupport');
const { updateSmartSelect } = await import('./SelectionTools');
const { useActivityStore } = await import('../../stores/activityStore');
const animationModule = await import('../../components/effects/animationSource');
import type { StackItem } from '../../stores/layerStackStore';

const show = showOverlays;
const params = () => useLayerStackStore.getState().items[0]!.parameters as Record<string, unknown>;
const select = (effectType: string): StackItem => ({ id: 'sel', kind: 'effect', type: 'select', name: 'Select', parameters: { effectType, tolerance: 20, contiguous: true, regions: [] } });
const down = (el: Element, x: number, y: number, extra = {}) => fireEvent.pointerDown(el, { clientX: x, clientY: y, button: 0, pointerId: 1, ...extra });
const move = (el: Element, x: number, y: number, extra = {}) => fireEvent.pointerMove(el, { clientX: x, clientY: y, pointerId: 1, ...extra });
const up = (el: Element) => fireEvent.pointerUp(el, { pointerId: 1 });

beforeEach(() => {
  bindHistoryToLayers();
  useViewModeStore.setState({ mode: 'off' });
  useImageStore.setState({ quickMaskActive: false });
  handlers.clear();
  calls.length = 0;
});
afterEach(cleanup);

describe('selection tools', () => {
  it('a wand click adds a region with the layer tolerance in one "Select region" step, and undo removes it', async () => {
    show([select('magic_wand')], ['sel']);
    useHistoryStore.getState().resetHistory();
    const tool = screen.getByTestId('select-tool');
    down(tool, 100, 50);
    up(tool);
    expect(params().regions).toEqual([expect.objectContaining({ op: 'add', regionType: 'wand', seedX: 0.25, seedY: 0.25, tolerance: 20, contiguous: true, points: [] })]);
    expect(useHistoryStore.getState().current!.label).toBe('Select region');
    await act(() => useHistoryStore.getState().undo());
    expect(params().regions).toEqual([]);
    expect(screen.queryByLabelText('Selection seed 1')).toBeNull();
  });

  it.each<[string, (seed: Element) => void]>([
    ['a cancelled pointer', (seed) => fireEvent.pointerCancel(seed, { pointerId: 1 })],
    ['the layer losing the selection', () => act(() => useLayerStackStore.setState({ selectedEffectIds: [], selectedEffectId: null }))],
  ])('a seed drag ended by %s closes its modal edit and keeps the move as one step', (_name, end) => {
    const wand = { id: 'r1', op: 'add', regionType: 'wand', points: [], seedX: 0.25, seedY: 0.25, tolerance: 20, contiguous: true };
    show([{ ...select('magic_wand'), parameters: { effectType: 'magic_wand', regions: [wand] } }], ['sel']);
    useHistoryStore.getState().resetHistory();
    const seed = screen.getByLabelText('Selection seed 1');
    down(seed, 100, 50);
    move(seed, 200, 100);
    expect(useHistoryStore.getState().activeModalEditLabel).toBe('Move selection seed');
    end(seed);
    const h = useHistoryStore.getState();
    expect(h.modalEditDepth).toBe(0);
    expect(h.current!.label).toBe('Moved selection seed');
    expect((params().regions as { seedX: number }[])[0]).toMatchObject({ seedX: 0.5, seedY: 0.5 });
  });

  it.each(['seedX', 'seedY'])('a seed whose %s is animated cannot be dragged', (member) => {
    const { animationSource, setAnimationSource } = animationModule;
    const sample = animationSource.sample;
    setAnimationSource({ sample: (_id, path) => ({ animated: path === `regions.0.${member}` }) });
    try {
      const wand = { id: 'r1', op: 'add', regionType: 'wand', points: [], seedX: 0.25, seedY: 0.25, tolerance: 20, contiguous: true };
      show([{ ...select('magic_wand'), parameters: { effectType: 'magic_wand', regions: [wand] } }], ['sel']);
      const seed = screen.getByLabelText('Selection seed 1') as Element as SVGElement;
      expect(seed.style.pointerEvents).toBe('none');
      down(seed, 100, 50);
      move(seed, 200, 100);
      up(seed);
      expect(useHistoryStore.getState().activeModalEditLabel).toBeNull();
      expect((params().regions as Record<string, unknown>[])[0]).toMatchObject({ seedX: 0.25, seedY: 0.25 });
    } finally {
      setAnimationSource({ sample });
    }
  });

  it.each<[string, (tool: Element) => void, Record<string, unknown>]>([
    ['a wand click', (tool) => (down(tool, 100, 50), up(tool)), { seedX: 0.25, seedY: 0.25 }],
    ['a seed drag', () => {
      const seed = screen.getByLabelText('Selection seed 2');
      down(seed, 300, 100);
      move(seed, 200, 150);
      up(seed);
    }, { id: 'r1', seedX: 0.5, seedY: 0.75 }],
  ])('regions stored as an object keyed by indices are all kept, in index order, by %s', (_name, edit, last) => {
    const wand = (id: string, seedX: number) => ({ id, op: 'add', regionType: 'wand', points: [], seedX, seedY: 0.5, tolerance: 20, contiguous: true });
    show([{ ...select('magic_wand'), parameters: { effectType: 'magic_wand', regions: { 1: wand('r1', 0.75), 0: wand('r0', 0.25) } } }], ['sel']);
    edit(screen.getByTestId('select-tool'));
    const regions = params().regions as Record<string, unknown>[];
    expect(regions.slice(0, 1)).toEqual([wand('r0', 0.25)]);
    expect(regions.at(-1)).toMatchObject(last);
    expect(regions).toHaveLength(last.id ? 2 : 3);
  });

  it('a lasso released after two points adds nothing; Alt at its start subtracts even when released without it', () => {
    show([select('lasso')], ['sel']);
    const tool = screen.getByTestId('select-tool');
    down(tool, 10, 10);
    move(tool, 200, 10);
    up(tool);
    expect(params().regions).toEqual([]);
    down(tool, 10, 10, { altKey: true });
    move(tool, 200, 10);
    move(tool, 200, 150);
    up(tool);
    expect(params().regions).toEqual([expect.objectContaining({ op: 'subtract', regionType: 'polygon' })]);
  });

  it('closes a polygonal lasso with a click near its first vertex', () => {
    show([select('polygonal')], ['sel']);
    const tool = screen.getByTestId('select-tool');
    for (const [x, y] of [[20, 20], [200, 20], [200, 150], [28, 26]]) {
      down(tool, x!, y!);
      up(tool);
    }
    const regions = params().regions as { points: unknown[] }[];
    expect(regions).toHaveLength(1);
    expect(regions[0]!.points).toHaveLength(3);
  });

  it.each([
    ['closes a polygonal lasso of three vertices', [[20, 20], [200, 20]], 3],
    ['adds nothing for two vertices', [[20, 20]], 0],
  ])('a double-click %s', (_name, clicks, count) => {
    show([select('polygonal')], ['sel']);
    const tool = screen.getByTestId('select-tool');
    // Both presses of the double-click land on the last vertex.
    for (const [x, y] of [...clicks, [200, 150], [201, 150]]) {
      down(tool, x!, y!);
      up(tool);
    }
    fireEvent.doubleClick(tool, { clientX: 201, clientY: 150 });
    const regions = params().regions as { points: unknown[] }[];
    expect(regions.map((r) => r.points.length)).toEqual(count ? [count] : []);
  });

  it.each<[string, () => void]>([
    ['another select layer takes the selection', () => act(() => useLayerStackStore.setState({ selectedEffectIds: ['b'], selectedEffectId: 'b' }))],
    [
      'the layer switches to the freehand lasso and back',
      () => {
        const set = (effectType: string) => {
          const [a, b] = useLayerStackStore.getState().items;
          useLayerStackStore.setState({ items: [{ ...a!, parameters: { ...(a!.parameters as object), effectType } }, b!] });
        };
        act(() => set('lasso'));
        act(() => set('polygonal'));
      },
    ],
  ])('open polygon vertices are dropped when %s', (_name, change) => {
    show([{ ...select('polygonal'), id: 'a' }, { ...select('polygonal'), id: 'b' }], ['a']);
    const tool = () => screen.getByTestId('select-tool');
    for (const [x, y] of [[20, 20], [200, 20]]) {
      down(tool(), x!, y!);
      up(tool());
    }
    change();
    // One vertex and a double-click on it: too few for a polygon of its own.
    for (const [x, y] of [[200, 150], [201, 150]]) {
      down(tool(), x!, y!);
      up(tool());
    }
    fireEvent.doubleClick(tool(), { clientX: 201, clientY: 150 });
    const regionsOf = (i: number) => (useLayerStackStore.getState().items[i]!.parameters as { regions: unknown[] }).regions;
    expect([regionsOf(0), regionsOf(1)]).toEqual([[], []]);
  });

  it('draws no quick mask without a mask target', async () => {
    useImageStore.setState({ quickMaskActive: true });
    show([select('magic_wand')], ['sel']);
    await new Promise((r) => setTimeout(r, 60));
    expect(screen.queryByTestId('quick-mask')).toBeNull();
    expect(calls.filter((c) => c.name === 'get_layer_mask_bytes')).toEqual([]);
  });

  it('fetches the mask of a masked layer 33 ms after a change', async () => {
    handlers.set('get_layer_mask_bytes', () => new Uint8Array([1, 0, 0, 0, 1, 0, 0, 0, 0]).buffer);
    useImageStore.setState({ quickMaskActive: true });
    show([{ id: 'm', kind: 'effect', type: 'image', name: 'Photo', parameters: {}, mask: { id: 'k', children: [] } }], ['m']);
    expect(screen.getByTestId('quick-mask')).toBeTruthy();
    await new Promise((r) => setTimeout(r, 80));
    expect(calls.filter((c) => c.name === 'get_layer_mask_bytes')).toEqual([{ name: 'get_layer_mask_bytes', args: { layerId: 'm' } }]);
  });

  it.each(['Enter', ' '])('the view-mode chip clears the view mode with %j', (key) => {
    useViewModeStore.setState({ mode: 'solo' });
    show([select('magic_wand')], ['sel']);
    expect(screen.getByRole('status', { name: '' }).textContent).toContain('SOLO');
    fireEvent.keyDown(screen.getByRole('button', { name: 'Clear view mode' }), { key });
    expect(useViewModeStore.getState().mode).toBe('off');
  });

  it('the view-mode chip names the layer as the layers panel does', () => {
    useViewModeStore.setState({ mode: 'solo' });
    // [the layer, the name on the chip]
    const cases: [Record<string, unknown>, string][] = [
      [{ type: 'filter', name: 'Filter', parameters: { effectType: 'gaussian_blur' } }, 'Gaussian Blur'],
      [{ type: 'filter', name: 'Soft edge', parameters: { effectType: 'gaussian_blur' } }, 'Soft edge'],
    ];
    for (const [layer, name] of cases) {
      cleanup();
      show([{ id: 'f', kind: 'effect', ...layer } as never], ['f']);
      expect(screen.getByRole('status', { name: '' }).textContent).toMatch(new RegExp(`SOLO\\s*${name}×$`));
    }
  });

  it.each([
    ['Pin', 'sam', 1],
    ['Auto', 'all', 0],
  ])('a Smart Select layer in %s selection shows its pins on the canvas: %s', (_name, regionMode, shown) => {
    const pins = [{ id: 'p1', op: 'add', x: 0.25, y: 0.5 }];
    show([{ id: 'sm', kind: 'effect', type: 'smart_mask', name: 'Smart Select', parameters: { mode: 'cutout', regionMode, samPrompts: pins } }], ['sm']);
    expect(screen.queryAllByTestId('smart-select')).toHaveLength(shown);
    const rings = document.querySelectorAll('[data-role="sam-pin"]');
    expect(rings).toHaveLength(shown);
    if (shown) expect([rings[0]!.getAttribute('cx'), rings[0]!.getAttribute('cy')]).toEqual(['100', '100']);
  });

  it('a click on the canvas adds no pin to a layer that holds 32 already', async () => {
    const pins = Array.from({ length: 32 }, (_, i) => ({ id: `p${i}`, op: 'add', x: (i + 1) / 40, y: 0.25 }));
    show([{ id: 'sm', kind: 'effect', type: 'smart_mask', name: 'Smart Select', parameters: { mode: 'cutout', regionMode: 'sam', samPrompts: pins } }], ['sm']);
    useActivityStore.setState({ currentActivity: null });
    const overlay = screen.getByTestId('smart-select');
    down(overlay, 200, 150);
    up(overlay);
    expect(useActivityStore.getState().currentActivity).toBeNull();
    expect(overlay.getAttribute('aria-busy')).toBeNull();
    await act(async () => {});
    expect(params().samPrompts).toEqual(pins);
    expect(calls.map((c) => c.name)).not.toContain('smart_mask_sam_predict');
  });

  it('a press on a Smart Select pin that does not move it runs no update', () => {
    const pins = [{ id: 'p1', op: 'add', x: 0.25, y: 0.5 }];
    show([{ id: 'sm', kind: 'effect', type: 'smart_mask', name: 'Smart Select', parameters: { mode: 'cutout', regionMode: 'sam', samPrompts: pins } }], ['sm']);
    useActivityStore.setState({ currentActivity: null });
    const ring = document.querySelector('[data-role="sam-pin"]')!;
    down(ring, 102, 100);
    up(ring);
    expect(useActivityStore.getState().currentActivity).toBeNull();
    expect(screen.getByTestId('smart-select').getAttribute('aria-busy')).toBeNull();
  });

  it('a Smart Select update keeps an edit made while its keys are computed', async () => {
    show([{ id: 'sm', kind: 'effect', type: 'smart_mask', name: 'Smart Select', parameters: { mode: 'cutout', regionMode: 'sam', samPrompts: [] } }], ['sm']);
    const running = updateSmartSelect('sm', [{ id: 'p1', op: 'add', x: 0.5, y: 0.5 }], 'Added Smart Select pin');
    const item = useLayerStackStore.getState().items[0]!;
    useLayerStackStore.setState({ items: [{ ...item, parameters: { ...(item.parameters as object), feather: 5 } }] });
    await running;
    expect(params()).toMatchObject({ feather: 5, samPrompts: [{ id: 'p1', x: 0.5, y: 0.5 }] });
  });

  describe('a Smart Select update whose pins changed while it ran', () => {
    const pin1 = { id: 'p1', op: 'add', x: 0.5, y: 0.5 };
    const pin2 = { id: 'p2', op: 'add', x: 0.25, y: 0.25 };
    const showPins = async () => {
      show([{ id: 'sm', kind: 'effect', type: 'smart_mask', name: 'Smart Select', parameters: { mode: 'cutout', regionMode: 'sam', samPrompts: [] } }], ['sm']);
      const { upstreamHash } = await import('../../ai/renderBelow');
      const { smartSelectKeys } = await import('./selectionTools');
      const { modelIdOf } = await import('../../components/effects/select/selectModel');
      // The image is already prepared, so the run goes straight to its prediction.
      const prepared = (await smartSelectKeys(await upstreamHash('sm'), modelIdOf({ regionMode: 'sam' }), [])).prepared;
      const item = useLayerStackStore.getState().items[0]!;
      useLayerStackStore.setState({ items: [{ ...item, parameters: { ...(item.parameters as object), samPreparedCacheKey: prepared } }] });
      useHistoryStore.getState().resetHistory();
    };
    const patchLayer = (patch: Record<string, unknown>) => {
      const item = useLayerStackStore.getState().items[0]!;
      useLayerStackStore.setState({ items: [{ ...item, parameters: { ...(item.parameters as object), ...patch } }] });
    };
    const matte = { assetId: 'matte-of-p1', width: 8, height: 8, filename: 'm.png', mime: 'image/png', cacheKey: 'k1' };

    it.each([
      ['the pins were cleared', { samPrompts: [] }],
      ['Auto was chosen', { regionMode: 'all' }],
      ['a newer run wrote more pins', { samPrompts: [pin1, pin2] }],
    ])('writes no late matte when %s', async (_name, change) => {
      await showPins();
      let answer!: (v: unknown) => void;
      let asked!: () => void;
      const predicting = new Promise<void>((r) => (asked = r));
      handlers.set('smart_mask_sam_predict', () => (asked(), new Promise((r) => (answer = r))));
      const running = updateSmartSelect('sm', [pin1], 'Added Smart Select pin');
      await predicting;
      expect(params().samPrompts).toEqual([pin1]);
      patchLayer(change);
      answer(matte);
      await running;
      expect(params()).toMatchObject({ ...change, assetId: null });
      // The pins were written before the prediction, so the step is still recorded.
      expect(useHistoryStore.getState().current!.label).toBe('Added Smart Select pin');
    });

    it('stores the matte when only other settings changed', async () => {
      await showPins();
      let answer!: (v: unknown) => void;
      let asked!: () => void;
      const predicting = new Promise<void>((r) => (asked = r));
      handlers.set('smart_mask_sam_predict', () => (asked(), new Promise((r) => (answer = r))));
      const running = updateSmartSelect('sm', [pin1], 'Added Smart Select pin');
      await predicting;
      patchLayer({ feather: 3 });
      answer(matte);
      await running;
      expect(params()).toMatchObject({ feather: 3, samPrompts: [pin1], assetId: 'matte-of-p1', assetWidth: 8, lastCacheKey: 'k1' });
    });

    it('stores the size, file name and type of the matte asset as the native answer describes it', async () => {
      await showPins();
      const meta = { assetId: 'matte-of-p1', filename: 'smart-mask-sam-1.png', mime: 'image/png', width: 320, height: 200, byteLen: 10 };
      handlers.set('smart_mask_sam_predict', () => ({ assetId: 'matte-of-p1', assetMeta: meta, cacheKey: 'k1', modelId: 'efficientsam-ti-v1' }));
      await updateSmartSelect('sm', [pin1], 'Added Smart Select pin');
      expect(params()).toMatchObject({ assetId: 'matte-of-p1', assetWidth: 320, assetHeight: 200, assetFilename: 'smart-mask-sam-1.png', assetMime: 'image/png', lastCacheKey: 'k1' });
    });

    it('writes neither pins nor a step when Auto was chosen before the pins were written', async () => {
      await showPins();
      const running = updateSmartSelect('sm', [pin1], 'Added Smart Select pin');
      patchLayer({ regionMode: 'all' });
      await running;
      expect(params()).toMatchObject({ regionMode: 'all', samPrompts: [] });
      expect(calls.map((c) => c.name)).not.toContain('smart_mask_sam_predict');
      expect(useHistoryStore.getState().current!.label).not.toBe('Added Smart Select pin');
    });
  });

  it('a click on the canvas sets the colour-replace seed', () => {
    show([{ id: 'c', kind: 'effect', type: 'filter', name: 'Replace', parameters: { effectType: 'color_replace', seedX: 0.5, seedY: 0.5, hasSeed: false } }], ['c']);
    down(screen.getByTestId('color-replace-seed'), 300, 50);
    expect(params()).toMatchObject({ seedX: 0.75, seedY: 0.25, hasSeed: true });
  });
});
