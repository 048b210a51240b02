// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../../bridge', async () => (await import('../../../account/testBridge')).bridgeModule);
const { callsOf, handlers, resetBridge } = await import('../../../account/testBridge');
const model = await import('./selectModel');
const { SelectPanel } = await import('./SelectPanel');
const { SmartSelectPanel, generateSmartSelect, cancelSmartSelect, smartSelectIo, useSmartSelectRuns } = await import('./SmartSelectPanel');
const { useLayerStackStore } = await import('../../../stores/layerStackStore');
const { useImageStore } = await import('../../../stores/imageStore');
const { useConfirmStore } = await import('../../../stores/confirmStore');
const { useErrorBannerStore } = await import('../../../stores/errorBannerStore');
const { resetPanelTestState } = await import('../panelTesting');
type Params = Record<string, unknown>;

const RESULT = { assetId: 'a1', assetWidth: 640, assetHeight: 480, assetFilename: 'm.png', assetMime: 'image/png', lastCacheKey: 'k' };
const SMART: Params = { engine: 'onnx', mode: 'cutout', modelId: 'birefnet-lite-v1', samModelId: 'efficientsam-ti-v1', polarity: 'foreground', regionMode: 'all', threshold: 0.5, softness: 0.1, featherPx: 1, cleanupRadiusPx: 0, invert: false };

// The panel over parameters it keeps itself, as the host would after each update.
function Harness({ Panel, type, start, seen }: { Panel: typeof SelectPanel; type: string; start: Params; seen: (p: Params, label?: string) => void }) {
  const [p, setP] = useState(start);
  return (
    <Panel
      itemId="L1"
      type={type}
      parameters={p}
      readOnly={false}
      onUpdate={(next, label) => {
        seen(next, label);
        setP(next);
      }}
      onUnitChange={() => {}}
    />
  );
}
const show = (Panel: typeof SelectPanel, type: string, start: Params) => {
  const seen = vi.fn<(p: Params, label?: string) => void>();
  render(<Harness Panel={Panel} type={type} start={start} seen={seen} />);
  return seen;
};
const last = (seen: ReturnType<typeof vi.fn>) => seen.mock.calls.at(-1) as [Params, string | undefined];

beforeEach(() => {
  resetBridge();
  resetPanelTestState();
  for (const level of ['log', 'info', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => {});
  useConfirmStore.setState({ open: false, props: null, pending: null, queue: [] });
  useErrorBannerStore.setState({ entries: [] });
  handlers.set('smart_mask_status', () => ({ available: true, modelInstalled: true, modelId: 'birefnet-lite-v1', providers: ['cpu'], message: '' }));
  handlers.set('smart_mask_sam_status', () => ({ available: true, modelInstalled: true, modelId: 'efficientsam-ti-v1', providers: ['cpu'], message: '' }));
  useImageStore.setState({ originalImageData: { width: 4, height: 4 } as ImageData, imagePath: '/tmp/in.png' });
});
afterEach(cleanup);

describe('select regions', () => {
  it('removing a region moves the keyframe tracks of later regions down with them', async () => {
    const { useAnimationStore } = await import('../../../timeline/animationStore');
    const anim = useAnimationStore.getState();
    anim.resetProjectState();
    anim.setPreviewMode('animation');
    for (const [i, v] of [[0, 0.2], [1, 0.4], [2, 0.6]] as const) useAnimationStore.getState().addKeyframe(useAnimationStore.getState().addTrack('L1', `regions.${i}.seedX`).id, 0, v);
    const regions = [0.2, 0.4, 0.6].map((seedX, i) => ({ id: `r${i}`, regionType: 'wand', op: 'add', seedX, seedY: 0.5 }));
    const seen = show(SelectPanel, 'select', { subEffect: 'magic_wand', regions });
    fireEvent.click(screen.getAllByRole('button', { name: 'Remove region' })[0]!);
    expect((last(seen)[0].regions as { id: string }[]).map((r) => r.id)).toEqual(['r1', 'r2']);
    expect(Object.fromEntries(useAnimationStore.getState().project!.tracks.map((t) => [t.parameterPath, t.keyframes[0]!.value]))).toEqual({ 'regions.0.seedX': 0.4, 'regions.1.seedX': 0.6 });
  });

  // A press on a pad sets both axes (happy-dom lays the pad out empty: the press lands at its centre).
  it.each([
    ['a wand region', SelectPanel, 'select', { effectType: 'magic_wand', regions: [{ id: 'r0', regionType: 'wand', op: 'add', seedX: 0.2, seedY: 0.8 }] }, 'Seed', (p: Params) => (p.regions as Params[])[0], { seedX: 0.5, seedY: 0.5 }],
    ['a Smart Select pin', SmartSelectPanel, 'smart_mask', { ...SMART, regionMode: 'sam', samPrompts: [{ id: 'p1', op: 'add', x: 0.2, y: 0.8 }] }, 'Position', (p: Params) => (p.samPrompts as Params[])[0], { x: 0.5, y: 0.5 }],
  ])('moves %s on both axes from its pad', async (_n, Panel, type, start, pad, point, expected) => {
    const { useSettingsStore } = await import('../../../stores/settingsStore');
    useSettingsStore.setState({ showParameterSliders: true });
    const seen = show(Panel as typeof SelectPanel, type, start);
    await act(async () => {});
    fireEvent.pointerDown(screen.getByRole('slider', { name: pad }), { pointerId: 1, clientX: 5, clientY: 5 });
    expect(point(last(seen)[0])).toMatchObject(expected);
  });

  it('shows the animated value of a region row and offers its keyframes', async () => {
    const { useAnimationStore } = await import('../../../timeline/animationStore');
    const { installAnimation } = await import('../../../timeline/install');
    const { EffectPanelHost } = await import('../EffectPanelHost');
    installAnimation();
    const anim = useAnimationStore.getState();
    anim.resetProjectState();
    anim.setPreviewMode('animation');
    anim.setProjectDuration(2);
    anim.setCurrentTime(1);
    const track = useAnimationStore.getState().addTrack('L1', 'regions.0.tolerance');
    useAnimationStore.getState().addKeyframe(track.id, 0, 0, 'linear');
    useAnimationStore.getState().addKeyframe(track.id, 2, 100, 'linear');
    const layer = { id: 'L1', kind: 'effect', type: 'select', name: 'Select', enabled: true, parameters: { effectType: 'lasso', regions: [{ id: 'r0', regionType: 'wand', op: 'add', seedX: 0.5, seedY: 0.5, tolerance: 32 }] } };
    useLayerStackStore.setState({ items: [layer as never], selectedEffectIds: ['L1'], selectedEffectId: 'L1' });
    const { container } = render(<EffectPanelHost />);
    const row = container.querySelector('[data-parameter-path="regions.0.tolerance"]');
    expect(Number.parseFloat(row?.querySelector<HTMLInputElement>('input.qv-number-field')?.value ?? '')).toBe(50);
    for (const path of ['regions.0.seedX', 'regions.0.seedY', 'regions.0.contiguous'])
      expect(screen.getByRole('button', { name: `Parameter functions for ${path}` })).toBeTruthy();
    useAnimationStore.getState().resetProjectState();
  });

  it('makes an undo step of each region edit and of each removal', async () => {
    const { EffectPanelHost } = await import('../EffectPanelHost');
    const { useHistoryStore } = await import('../../../history/historyStore');
    const regions = ['r0', 'r1'].map((id) => ({ id, regionType: 'wand', op: 'add', seedX: 0.5, seedY: 0.5 }));
    const layer = { id: 'L1', kind: 'effect', type: 'select', name: 'Select', enabled: true, parameters: { effectType: 'lasso', regions } };
    useLayerStackStore.setState({ items: [layer as never], selectedEffectIds: ['L1'], selectedEffectId: 'L1' });
    render(<EffectPanelHost />);
    const choose = (name: string, option: string) => {
      fireEvent.click(screen.getAllByRole('combobox', { name })[0]!);
      fireEvent.click(screen.getByRole('option', { name: option }));
    };
    choose('Type', 'Polygon');
    choose('Operation', 'Subtract');
    fireEvent.click(screen.getAllByRole('button', { name: 'Remove region' })[1]!);
    fireEvent.click(screen.getAllByRole('button', { name: 'Remove region' })[0]!);
    const h = useHistoryStore.getState();
    // The steps after the initial state, each the regions it leaves.
    const states = [...h.undoStack.slice(1), h.current].map((e) => (e!.snapshot as unknown as { items: { parameters: { regions: Params[] } }[] }).items[0]?.parameters.regions);
    expect(states.map((list) => list?.map((r) => `${r.id} ${r.regionType} ${r.op}`).join(', '))).toEqual(['r0 polygon add, r1 wand add', 'r0 polygon subtract, r1 wand add', 'r0 polygon subtract', '']);
  });

  it('reads regions stored as an object keyed by indices in index order', () => {
    expect(model.readRegions({ 10: { id: 'c' }, 2: { id: 'b' }, 0: { id: 'a' }, x: { id: 'no' } }).map((r) => r.id)).toEqual(['a', 'b', 'c']);
    expect(model.readRegions('nonsense')).toEqual([]);
  });

  it.each([
    [{ regionType: 'wand', op: 'add' }, 0, '01 · Wand · +'],
    [{ regionType: 'polygon', op: 'subtract' }, 9, '10 · Polygon · −'],
    [{ regionType: 'magnetic_polygon', op: 'add' }, 2, '03 · Magnetic · +'],
  ])('titles %j at %i as %s', (region, index, title) => {
    expect(model.regionTitle(region, index)).toBe(title);
  });

  it('adds a centred wand region with the layer tolerance', () => {
    const seen = show(SelectPanel, 'select', { effectType: 'magic_wand', tolerance: 40, contiguous: false, regions: [] });
    expect(screen.getByText('Draw on canvas to add a region.')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Add Region' }));
    const [p, label] = last(seen);
    expect(label).toBe('Add region');
    expect((p.regions as Params[])[0]).toMatchObject({ op: 'add', regionType: 'wand', points: [], seedX: 0.5, seedY: 0.5, tolerance: 40, contiguous: false });
    expect(String((p.regions as Params[])[0]!.id)).toMatch(/^region-\d+-[0-9a-z]{9}$/);
    expect(screen.getByText('01 · Wand · +')).toBeTruthy();
  });

  it('edits a wand region\'s tolerance in whole levels, as the layer\'s own', () => {
    const seen = show(SelectPanel, 'select', { effectType: 'magic_wand', tolerance: 32, regions: [{ id: 'r0', regionType: 'wand', op: 'add', tolerance: 32 }] });
    const field = (path: string) => document.querySelector(`[data-parameter-path="${path}"]`)!.querySelector<HTMLInputElement>('input.qv-number-field')!;
    expect([field('tolerance').value, field('regions.0.tolerance').value]).toEqual(['32', '32']);
    const input = field('regions.0.tolerance');
    fireEvent.keyDown(input, { key: 'Enter' });
    fireEvent.change(input, { target: { value: '40.6' } });
    expect((last(seen)[0].regions as Params[])[0]!.tolerance).toBe(41);
  });

  it.each([
    [9, false],
    [10, true],
  ])('clears %i regions asking first: %s', async (n, asks) => {
    const regions = Array.from({ length: n }, (_, i) => ({ id: `r${i}`, regionType: 'wand', op: 'add' }));
    const seen = show(SelectPanel, 'select', { effectType: 'magic_wand', regions });
    fireEvent.click(screen.getByRole('button', { name: 'Clear all regions' }));
    await act(async () => {});
    expect(useConfirmStore.getState().open).toBe(asks);
    if (asks) {
      expect(useConfirmStore.getState().props).toMatchObject({ title: 'Clear all regions?', content: `Discard all ${n} regions on this layer? This can be undone.` });
      await act(async () => useConfirmStore.getState().answer('ok'));
    }
    expect(last(seen)).toEqual([expect.objectContaining({ regions: [] }), 'Clear regions']);
  });
});

describe('clearing many regions', () => {
  it('keeps an edit made while the question is open', async () => {
    const regions = Array.from({ length: 10 }, (_, i) => ({ id: `r${i}`, regionType: 'wand', op: 'add' }));
    const seen = show(SelectPanel, 'select', { effectType: 'magic_wand', invert: false, regions });
    fireEvent.click(screen.getByRole('button', { name: 'Clear all regions' }));
    await act(async () => {});
    expect(useConfirmStore.getState().open).toBe(true);
    fireEvent.click(screen.getByRole('switch', { name: 'Invert' }));
    expect(last(seen)[0].invert).toBe(true);
    await act(async () => useConfirmStore.getState().answer('ok'));
    expect(last(seen)).toEqual([expect.objectContaining({ regions: [], invert: true }), 'Clear regions']);
  });
});

describe('clearing regions with keyframe tracks', () => {
  // A region's tracks are keyed by its index: left behind, they would drive the region drawn
  // next at that index.
  it.each([
    [3, false],
    [10, true],
  ])('drops the tracks of all %i regions in the clearing step (asked: %s)', async (n, asks) => {
    const { setHistoryBinding, useHistoryStore } = await import('../../../history/historyStore');
    const { useAnimationStore } = await import('../../../timeline/animationStore');
    const { EffectPanelHost } = await import('../EffectPanelHost');
    const { historyLabels } = await import('../panelTesting');
    const anim = useAnimationStore.getState();
    anim.resetProjectState();
    anim.setPreviewMode('animation');
    for (const i of [0, 2]) useAnimationStore.getState().addKeyframe(useAnimationStore.getState().addTrack('S', `regions.${i}.seedX`).id, 0, 0.1 * (i + 1));
    useAnimationStore.getState().addKeyframe(useAnimationStore.getState().addTrack('S', 'feather').id, 0, 4);
    const paths = () => useAnimationStore.getState().project!.tracks.map((t) => t.parameterPath).sort();
    const regions = Array.from({ length: n }, (_, i) => ({ id: `r${i}`, regionType: 'wand', op: 'add', seedX: 0.5, seedY: 0.5 }));
    useLayerStackStore.setState({ items: [{ id: 'S', kind: 'effect', type: 'select', name: 'Select', enabled: true, opacity: 1, blendMode: 'normal', parameters: { effectType: 'magic_wand', regions } }], selectedEffectIds: ['S'], selectedEffectId: 'S' } as never);
    render(<EffectPanelHost />);
    setHistoryBinding({
      takeSnapshot: () => structuredClone({ items: useLayerStackStore.getState().items, project: useAnimationStore.getState().project }) as never,
      applySnapshot: async (snap) => {
        const { items, project } = structuredClone(snap as never as { items: never; project: never });
        useLayerStackStore.getState().setItems(items);
        useAnimationStore.setState({ project });
      },
    });
    useHistoryStore.getState().resetHistory();
    fireEvent.click(screen.getByRole('button', { name: 'Clear all regions' }));
    await act(async () => {});
    if (asks) {
      expect(paths()).toEqual(['feather', 'regions.0.seedX', 'regions.2.seedX']);
      await act(async () => useConfirmStore.getState().answer('ok'));
    }
    expect(historyLabels()).toEqual(['Clear regions']);
    expect(paths()).toEqual(['feather']);
    await act(() => useHistoryStore.getState().undo());
    expect(paths()).toEqual(['feather', 'regions.0.seedX', 'regions.2.seedX']);
    expect((useLayerStackStore.getState().items[0]!.parameters as Params).regions as unknown[]).toHaveLength(n);
  });
});

describe('smart select rules', () => {
  it('flips the shown subject while invert is on and clears invert on a choice', () => {
    expect(model.shownSubject({ polarity: 'foreground', invert: true })).toBe('background');
    expect(model.chooseSubject({ polarity: 'foreground', invert: true }, 'background')).toMatchObject({ polarity: 'background', invert: false });
  });

  it('keys a pin matte by the pins rounded to 6 decimals', () => {
    const key = JSON.parse(model.matteCacheKey('h', { regionMode: 'sam', samModelId: 'sam', samPrompts: [{ id: 'p', x: 0.12345678, y: 1 }] }));
    expect(key).toEqual({ upstreamHash: 'h', modelId: 'sam', selectionMode: 'sam', prompts: [{ op: 'add', x: 0.123457, y: 1 }] });
    expect(JSON.parse(model.matteCacheKey('h', SMART))).toEqual({ upstreamHash: 'h', modelId: 'birefnet-lite-v1' });
    expect([model.modelIdOf({}), model.modelIdOf({ regionMode: 'sam' })]).toEqual(['birefnet-lite-v1', 'efficientsam-ti-v1']);
  });

  it('drops the matte and its cache key when switching Auto to Pin', async () => {
    const seen = show(SmartSelectPanel, 'smart_mask', { ...SMART, ...RESULT, samPreparedCacheKey: 'prep', regions: [{ id: 'r' }] });
    expect(await screen.findByText('640×480')).toBeTruthy();
    fireEvent.click(screen.getByRole('combobox', { name: /Selection/ }));
    fireEvent.click(await screen.findByRole('option', { name: 'Pin' }));
    const [p] = last(seen);
    expect(p).toMatchObject({ regionMode: 'sam', regions: [], samPrompts: [] });
    for (const k of ['assetId', 'lastCacheKey', 'samPreparedCacheKey']) expect(p).not.toHaveProperty(k);
    expect(screen.getByRole('button', { name: 'Prepare' })).toBeTruthy();
  });

  it('clears the result when a pin moves and offers Regenerate', () => {
    const pinned = { ...SMART, regionMode: 'sam', samPrompts: [{ id: 'p1', op: 'add', x: 0.5, y: 0.5 }], ...RESULT };
    const moved = model.movePin(pinned, 0, 'x', 0.7);
    expect(moved).not.toHaveProperty('assetId');
    expect(model.isStale(moved, 'other')).toBe(false);
    expect(model.generateButton(moved, { hasSource: true, running: false, status: null }).label).toBe('Regenerate');
    expect(model.pinCoalesceKey('L1', 0, 'x')).toBe('smart-select::prompt::L1::0::x');
  });

  // The machine-readable code a message begins with is for the code, not for the user.
  it.each([
    ['a failed status call', () => Promise.reject(new Error('SMART_MASK_UNAVAILABLE: no runtime')), 'no runtime'],
    [
      'a status answer without the model',
      () => ({ available: false, modelInstalled: false, modelId: 'birefnet-lite-v1', providers: ['cpu'], message: 'SMART_MASK_MODEL:Smart Mask manifest missing from models/birefnet' }),
      'Smart Mask manifest missing from models/birefnet',
    ],
    ['a status answer that says only its code', () => ({ available: false, modelInstalled: false, message: 'SMART_MASK_MODEL:' }), 'Smart Select model is unavailable.'],
  ])('%s counts as unavailable and disables Generate with its text', async (_name, answer, text) => {
    handlers.set('smart_mask_status', answer);
    show(SmartSelectPanel, 'smart_mask', SMART);
    expect(await screen.findByRole('alert')).toHaveProperty('textContent', text);
    const generate = screen.getByRole('button', { name: 'Generate' });
    expect(generate).toHaveProperty('disabled', true);
    expect(generate.getAttribute('title')).toBe(text);
  });

  it.each([
    [{ ...SMART }, { hasSource: false }, { label: 'Generate', disabled: true, tooltip: 'Load an image first.' }],
    [{ ...SMART, ...RESULT }, {}, { label: 'Regenerate', disabled: false }],
    [{ ...SMART, regionMode: 'sam' }, { running: true }, { label: 'Prepare', disabled: true }],
    [{ ...SMART }, { status: { available: true, modelInstalled: false, message: '' } }, { label: 'Generate', disabled: true, tooltip: 'Smart Select model is unavailable.' }],
  ])('button of %j with %j', (p, over, expected) => {
    expect(model.generateButton(p, { hasSource: true, running: false, status: null, ...over })).toEqual(expected);
  });
});

describe('smart select generation', () => {
  const layerWith = (parameters: Params) =>
    useLayerStackStore.setState({ items: [{ id: 'L1', kind: 'effect', type: 'smart_mask', name: 'Smart Select', enabled: true, opacity: 1, blendMode: 'normal', parameters }], selectedEffectIds: ['L1'] } as never);
  const stored = () => (useLayerStackStore.getState().items[0] as unknown as { parameters: Params }).parameters;
  beforeEach(() => {
    smartSelectIo.renderBelowPng = async () => 'PNG64';
  });

  it('stores the generated matte with its answered key', async () => {
    layerWith(SMART);
    handlers.set('smart_mask_generate', () => ({ assetId: 'm1', assetMeta: { width: 8, height: 6, filename: 'matte.png', mime: 'image/png' }, cacheKey: 'answered' }));
    await generateSmartSelect('L1');
    const request = callsOf('smart_mask_generate')[0]!.args.request as Params;
    expect(request).toMatchObject({ modelId: 'birefnet-lite-v1', imageB64: 'PNG64' });
    expect(typeof request.requestId).toBe('number');
    expect(stored()).toMatchObject({ assetId: 'm1', assetWidth: 8, assetHeight: 6, assetFilename: 'matte.png', lastCacheKey: 'answered' });
  });

  // The user changes the selection while the model works: the answer is of a selection that is
  // gone and must not come back onto the layer the change cleared.
  it.each([
    ['Auto switched to Pin', SMART, 'smart_mask_generate', (p: Params) => model.switchSelection(p, 'sam')],
    ['Pin cleared', { ...SMART, regionMode: 'sam', samPrompts: [{ id: 'p1', op: 'add', x: 0.25, y: 0.5 }] }, 'smart_mask_sam_predict', (p: Params) => model.withoutResult({ ...p, samPrompts: [] })],
    ['Pin moved', { ...SMART, regionMode: 'sam', samPrompts: [{ id: 'p1', op: 'add', x: 0.25, y: 0.5 }] }, 'smart_mask_sam_predict', (p: Params) => model.movePin(p, 0, 'x', 0.75)],
  ] as const)('applies no answer that arrives after the selection changed (%s)', async (_name, start, command, change) => {
    const { updateEffect } = await import('../layerEdits');
    layerWith(start);
    handlers.set('smart_mask_sam_prepare', () => ({ ok: true }));
    let answer: (v: unknown) => void = () => {};
    handlers.set(command, () => new Promise((resolve) => (answer = resolve)));
    const running = generateSmartSelect('L1');
    await vi.waitFor(() => expect(callsOf(command)).toHaveLength(1));
    updateEffect('L1', { parameters: change(stored()) });
    const changed = stored();
    answer({ assetId: 'm-old', assetMeta: { width: 8, height: 6, filename: 'matte.png', mime: 'image/png' }, cacheKey: 'answered' });
    await running;
    // A preparation of the same image and Pin model still holds for the pins there are now.
    const { samPreparedCacheKey, ...rest } = stored();
    expect(rest).toEqual(changed);
    expect(typeof samPreparedCacheKey).toBe(command === 'smart_mask_sam_predict' ? 'string' : 'undefined');
    expect(stored()).not.toHaveProperty('assetId');
    expect(useSmartSelectRuns.getState().running.L1).toBeUndefined();
  });

  // The matte is a step of its own: undo takes it away, redo brings it back (it used to be
  // written beside the history, so the redo of the edit before it came back without it).
  it.each([
    ['Auto', SMART, () => handlers.set('smart_mask_generate', () => ({ assetId: 'm1', assetMeta: { width: 8, height: 6, filename: 'matte.png', mime: 'image/png' }, cacheKey: 'answered' }))],
    [
      'Pin',
      { ...SMART, regionMode: 'sam', samPrompts: [{ id: 'p1', op: 'add', x: 0.25, y: 0.5 }] },
      () => {
        handlers.set('smart_mask_sam_prepare', () => ({ ok: true }));
        handlers.set('smart_mask_sam_predict', () => ({ assetId: 'm1', assetMeta: { width: 8, height: 6, filename: 'matte.png', mime: 'image/png' }, cacheKey: 'answered' }));
      },
    ],
  ] as const)('makes the generated matte one undo step (%s)', async (_name, start, answers) => {
    const { setHistoryBinding, useHistoryStore } = await import('../../../history/historyStore');
    setHistoryBinding({
      takeSnapshot: () => ({ items: structuredClone(useLayerStackStore.getState().items) }) as never,
      applySnapshot: async (s) => useLayerStackStore.getState().setItems(structuredClone(s.items)),
    });
    layerWith(start);
    useHistoryStore.getState().resetHistory();
    const { updateEffect } = await import('../layerEdits');
    updateEffect('L1', { parameters: { ...stored(), threshold: 0.7 } });
    const edited = structuredClone(stored());
    answers();
    await generateSmartSelect('L1');
    const generated = structuredClone(stored());
    expect(generated).toMatchObject({ assetId: 'm1' });
    expect(useHistoryStore.getState().current?.label).toBe('Generated smart selection');
    await useHistoryStore.getState().undo();
    expect(stored()).toEqual(edited);
    await useHistoryStore.getState().redo();
    expect(stored()).toEqual(generated);
  });

  it('shows no error for a cancelled generation and other failures with their text', async () => {
    layerWith(SMART);
    handlers.set('smart_mask_generate', () => new Promise((_, reject) => handlers.set('cancel_smart_mask_request', () => (reject(new Error('SMART_MASK_CANCELLED: cancelled')), true))));
    const running = generateSmartSelect('L1');
    await vi.waitFor(() => expect(useSmartSelectRuns.getState().running.L1).toBeDefined());
    await vi.waitFor(() => expect(callsOf('smart_mask_generate')).toHaveLength(1));
    cancelSmartSelect('L1');
    await running;
    expect(callsOf('cancel_smart_mask_request')[0]!.args).toEqual({ requestId: (callsOf('smart_mask_generate')[0]!.args.request as Params).requestId });
    expect(useErrorBannerStore.getState().entries).toHaveLength(0);
    expect(useSmartSelectRuns.getState().running.L1).toBeUndefined();
    handlers.set('smart_mask_generate', () => Promise.reject(new Error('model crashed')));
    await generateSmartSelect('L1');
    expect(useErrorBannerStore.getState().entries.map((e) => e.title)).toEqual(['Smart Select failed: model crashed']);
  });

  // A Cancel the host cannot act on (the request is not registered there yet, so it answers
  // false): pressed while the layers below are rendered, or while the call is on its way. The
  // run must still stop: no later call is sent, the answer is not written, no error shows.
  const PIN = { ...SMART, regionMode: 'sam', samPrompts: [{ id: 'p1', op: 'add', x: 0.25, y: 0.5 }] };
  it.each([
    ['Auto, while rendering', SMART, 'render', 'smart_mask_generate'],
    ['Auto, call on its way', SMART, 'smart_mask_generate', 'smart_mask_generate'],
    ['Pin, while rendering', PIN, 'render', 'smart_mask_sam_prepare'],
    ['Pin, preparation on its way', PIN, 'smart_mask_sam_prepare', 'smart_mask_sam_predict'],
    ['Pin, prediction on its way', PIN, 'smart_mask_sam_predict', 'smart_mask_sam_predict'],
  ] as const)('stops a run whose Cancel the host did not know (%s)', async (_name, start, held, unsent) => {
    layerWith(start);
    const before = structuredClone(stored());
    let release: () => void = () => {};
    const gate = new Promise<void>((resolve) => (release = resolve));
    const matte = { assetId: 'm1', assetMeta: { width: 8, height: 6, filename: 'matte.png', mime: 'image/png' }, cacheKey: 'answered' };
    const answers: Record<string, unknown> = { smart_mask_generate: matte, smart_mask_sam_prepare: { cacheKey: 'p' }, smart_mask_sam_predict: matte };
    for (const name of Object.keys(answers)) {
      handlers.set(name, async () => {
        if (held === name) await gate;
        return answers[name];
      });
    }
    handlers.set('cancel_smart_mask_request', () => false);
    if (held === 'render') {
      smartSelectIo.renderBelowPng = async () => {
        await gate;
        return 'PNG64';
      };
    }
    const running = generateSmartSelect('L1');
    if (held === 'render') await vi.waitFor(() => expect(useSmartSelectRuns.getState().running.L1).toBeDefined());
    else await vi.waitFor(() => expect(callsOf(held)).toHaveLength(1));
    cancelSmartSelect('L1');
    release();
    await running;
    expect(callsOf('cancel_smart_mask_request')).toHaveLength(1);
    expect(callsOf(unsent)).toHaveLength(held === unsent ? 1 : 0);
    expect(stored()).toEqual(before);
    expect(useErrorBannerStore.getState().entries).toHaveLength(0);
    expect(useSmartSelectRuns.getState().running.L1).toBeUndefined();
    // The next run is not taken for cancelled.
    smartSelectIo.renderBelowPng = async () => 'PNG64';
    await generateSmartSelect('L1');
    expect(stored()).toMatchObject({ assetId: 'm1' });
  });
});
