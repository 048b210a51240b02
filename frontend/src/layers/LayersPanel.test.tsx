// @vitest-environment happy-dom
import { Profiler } from 'react';
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, onTestFinished } from 'vitest';
import { getHistoryBinding, setHistoryBinding, useHistoryStore, type HistorySnapshot } from '../history/historyStore';
import { setLogForwarder } from '../shell/logger';
import { usePresetStore } from '../library/presets/presetStore';
import { registerCanvasCommands } from '../canvas/canvasCommands';
import { useDialogStore } from '../stores/dialogStore';
import { useImageStore } from '../stores/imageStore';
import { useLayerStackStore, type StackItem } from '../stores/layerStackStore';
import { useTimelineStore } from '../stores/timelineStore';
import { useConfirmStore } from '../stores/confirmStore';
import { deleteBaseLayer, deleteMaskOf, removeSelected, setEnabledFor } from './actions';
import { LayersPanel } from './LayersPanel';
import { layerHooks, useLayerStatusStore } from './layerStatus';

setLogForwarder(async () => null);

const fx = (id: string, effectType: string, name: string): StackItem => ({
  kind: 'effect',
  id,
  type: 'filter',
  name,
  enabled: true,
  order: 0,
  parameters: { effectType },
});

const names = () => screen.getAllByRole('treeitem').map((r) => r.getAttribute('aria-label'));

beforeEach(() => {
  useLayerStackStore.setState({
    items: [fx('a', 'threshold', 'Threshold'), fx('b', 'gaussian_blur', 'Gaussian Blur')],
    selectedEffectId: null,
    selectedEffectIds: [],
  });
  useHistoryStore.getState().resetHistory();
});
afterEach(cleanup);

describe('layers panel', () => {
  it('shows the empty state without layers', () => {
    useLayerStackStore.setState({ items: [] });
    render(<LayersPanel />);
    expect(screen.getByText('No effects added yet')).toBeTruthy();
    expect(screen.getByText('Click an icon on the left to add an effect')).toBeTruthy();
  });

  it('lists the last item first, selects by click and clears on a second click of the only selection', () => {
    render(<LayersPanel />);
    expect(names()).toEqual(['Gaussian Blur', 'Threshold']);
    const blur = screen.getByRole('treeitem', { name: 'Gaussian Blur' });
    fireEvent.click(blur);
    expect(useLayerStackStore.getState().selectedEffectIds).toEqual(['b']);
    expect(screen.getByRole('button', { name: 'Group selected layer into a folder' })).toBeTruthy();
    fireEvent.click(screen.getByRole('treeitem', { name: 'Threshold' }), { shiftKey: true });
    expect(useLayerStackStore.getState().selectedEffectIds).toEqual(['b', 'a']);
    expect(screen.getByRole('button', { name: 'Group 2 selected layers into a folder' })).toBeTruthy();
    fireEvent.click(blur, { ctrlKey: true });
    expect(useLayerStackStore.getState().selectedEffectIds).toEqual(['a']);
    fireEvent.click(screen.getByRole('treeitem', { name: 'Threshold' }));
    expect(useLayerStackStore.getState().selectedEffectIds).toEqual([]);
  });

  it('hides and shows a layer and removes the selection with Delete, each one undo step', async () => {
    render(<LayersPanel />);
    fireEvent.click(screen.getAllByRole('button', { name: 'Hide layer' })[0]);
    expect(useLayerStackStore.getState().items[1].enabled).toBe(false);
    expect(useHistoryStore.getState().current?.label).toBe('Disabled Gaussian Blur');
    expect(screen.getByRole('button', { name: 'Show layer' })).toBeTruthy();
    const row = screen.getByRole('treeitem', { name: 'Threshold' });
    fireEvent.click(row);
    fireEvent.keyDown(row, { key: 'Delete' });
    expect(useLayerStackStore.getState().items.map((i) => i.id)).toEqual(['b']);
    expect(useHistoryStore.getState().current?.label).toBe('Removed Threshold effect');
  });

  it('shows keyframe badges outside still mode, stale results and work in progress', () => {
    useLayerStackStore.setState({ items: [{ ...fx('s', 'x', 'Smart Select'), type: 'smart_mask' }, fx('a', 'invert', 'Invert')] });
    useLayerStatusStore.setState({ keyframedIds: ['a'], staleIds: ['s'], work: { a: 'rendering' } });
    render(<LayersPanel />);
    expect(screen.queryByRole('img', { name: 'Has keyframes' })).toBeNull();
    act(() => useTimelineStore.getState().setPreviewMode('animation'));
    expect(screen.getByRole('img', { name: 'Has keyframes' })).toBeTruthy();
    expect(screen.getByText('STALE').getAttribute('title')).toBe('Smart Select is out of date — open the mask layer and click Regenerate.');
    expect(screen.getByRole('status', { name: 'Rendering layer' })).toBeTruthy();
    act(() => useTimelineStore.getState().setPreviewMode('still'));
    useLayerStatusStore.setState({ keyframedIds: [], staleIds: [], work: {} });
  });

  it('draws layers as a saved document holds them, without the members it leaves out when unset', () => {
    // No "name", "locked", "mask" or "channelOpacity"; a group without "resolutionSource",
    // "renderLocalOutput", "macro" and its name; a portal pair without names.
    useLayerStackStore.setState({
      items: [
        { kind: 'effect', id: 'img', type: 'image', enabled: true, opacity: 1, blendMode: 'normal', order: 0, parameters: { sourceKind: 'image' } },
        { kind: 'group', id: 'g', enabled: true, opacity: 1, blendMode: 'normal', collapsed: false, selfContained: false, children: [{ kind: 'effect', id: 'b', type: 'filter', enabled: true, order: 1, parameters: { effectType: 'gaussian_blur' } }] },
        { kind: 'portal', id: 'pi', role: 'input', pairId: 'p', colorId: 'sage', enabled: true },
        { kind: 'portal', id: 'po', role: 'output', pairId: 'p', colorId: 'sage', enabled: true, opacity: 1, blendMode: 'normal' },
      ],
    });
    render(<LayersPanel />);
    expect(names()).toEqual(['Portal Output', 'Portal Input', 'Group', 'Gaussian Blur', 'Image']);
    fireEvent.click(screen.getByRole('treeitem', { name: 'Gaussian Blur' }));
    expect(useLayerStackStore.getState().selectedEffectIds).toEqual(['b']);
  });

  it('selects the focused row with Enter as a click does, Shift and Ctrl included, and leaves Enter on its buttons to them', () => {
    useLayerStackStore.setState({ items: [{ ...fx('a', 'threshold', 'Threshold'), mask: { id: 'm', children: [] } }, fx('b', 'gaussian_blur', 'Gaussian Blur')] });
    render(<LayersPanel />);
    const selection = () => useLayerStackStore.getState().selectedEffectIds;
    const blur = screen.getByRole('treeitem', { name: 'Gaussian Blur' });
    const cases: [HTMLElement, Record<string, boolean>, string[]][] = [
      [blur, {}, ['b']],
      [screen.getByRole('treeitem', { name: 'Threshold' }), { shiftKey: true }, ['b', 'a']],
      [blur, { ctrlKey: true }, ['a']],
      [screen.getByRole('treeitem', { name: 'Mask of Threshold' }), {}, ['mask:a']],
    ];
    for (const [row, keys, expected] of cases) {
      row.focus();
      fireEvent.keyDown(row, { key: 'Enter', code: 'Enter', ...keys });
      expect(selection()).toEqual(expected);
    }
    fireEvent.keyDown(within(blur).getByRole('button', { name: 'Hide layer' }), { key: 'Enter', code: 'Enter' });
    expect(selection()).toEqual(['mask:a']);
  });

  it('switches every selected layer with the visibility button of one of them', () => {
    render(<LayersPanel />);
    fireEvent.click(screen.getByRole('treeitem', { name: 'Gaussian Blur' }));
    fireEvent.click(screen.getByRole('treeitem', { name: 'Threshold' }), { ctrlKey: true });
    fireEvent.click(screen.getAllByRole('button', { name: 'Hide layer' })[1]);
    expect(useLayerStackStore.getState().items.map((i) => i.enabled)).toEqual([false, false]);
    expect(useHistoryStore.getState().current?.label).toBe('Disabled 2 layers');
  });

  it('enabling or disabling layers already so records no step and keeps Redo', async () => {
    const earlier = getHistoryBinding();
    setHistoryBinding({
      takeSnapshot: () => ({ items: structuredClone(useLayerStackStore.getState().items) }) as unknown as HistorySnapshot,
      applySnapshot: async (snap) => useLayerStackStore.setState({ items: structuredClone(snap.items) }),
    });
    onTestFinished(() => setHistoryBinding(earlier));
    useHistoryStore.getState().resetHistory();
    setEnabledFor(['a'], false);
    await useHistoryStore.getState().undo();
    expect(useLayerStackStore.getState().items[0].enabled).toBe(true);
    expect(useHistoryStore.getState().canRedo).toBe(true);
    for (const [ids, on] of [[['a'], true], [['a', 'b'], true]] as const) {
      expect(setEnabledFor(ids, on)).toBe(false);
      expect(useHistoryStore.getState().current?.label).toBe('Initial state');
    }
    useLayerStackStore.setState({ items: [{ ...fx('a', 'threshold', 'Threshold'), enabled: false }, fx('b', 'gaussian_blur', 'Gaussian Blur')] });
    expect(setEnabledFor(['a'], false)).toBe(false);
    expect(useHistoryStore.getState().canRedo).toBe(true);
    expect(setEnabledFor(['a', 'b'], false)).toBe(true);
    expect(useHistoryStore.getState().current?.label).toBe('Disabled 2 layers');
  });

  it('groups two effects from the context menu into "Group 1" and offers "Ungroup" for it', async () => {
    render(<LayersPanel />);
    fireEvent.click(screen.getByRole('treeitem', { name: 'Gaussian Blur' }));
    fireEvent.click(screen.getByRole('treeitem', { name: 'Threshold' }), { ctrlKey: true });
    fireEvent.contextMenu(screen.getByRole('treeitem', { name: 'Threshold' }));
    fireEvent.click(await screen.findByText('Group 2 Effects'));
    const [group] = useLayerStackStore.getState().items;
    expect(group).toMatchObject({ kind: 'group', name: 'Group 1' });
    expect(useHistoryStore.getState().current?.label).toBe('Grouped 2 effects');
    expect(screen.getByRole('button', { name: 'Collapse group' })).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Ungroup' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Collapse group' }));
    expect(screen.getByRole('button', { name: 'Expand group' })).toBeTruthy();
    expect(names()).toEqual(['Group 1']);
  });

  it('lists a portal row’s menu in its order: "Mask" after "Paste", "Add Mask" after the duplicate', async () => {
    const portal = (id: string, role: 'input' | 'output', name: string): StackItem => ({ kind: 'portal', id, role, name, pairId: 'p', colorId: 'sage', enabled: true, order: 0 });
    useLayerStackStore.setState({
      items: [{ ...portal('pi', 'input', 'Portal A Input'), mask: { id: 'm', children: [] } }, portal('po', 'output', 'Portal A Output')],
      maskGroupClipboard: { id: 'copied', children: [] },
    });
    onTestFinished(() => useLayerStackStore.setState({ maskGroupClipboard: null }));
    render(<LayersPanel />);
    const menuOf = async (row: string) => {
      fireEvent.contextMenu(screen.getByRole('treeitem', { name: row }));
      const menu = (await screen.findByText('Cut Portal Pair')).closest('.qv-layer-menu') as HTMLElement;
      const labels = within(menu).getAllByRole('menuitem').map((e) => e.textContent);
      fireEvent.keyDown(menu, { key: 'Escape', code: 'Escape' });
      await waitFor(() => expect(screen.queryByText('Cut Portal Pair')).toBeNull());
      return labels;
    };
    const head = ['Cut Portal Pair', 'Copy Portal Pair', 'Paste'];
    const middle = ['Disable', 'Group This Layer', 'Duplicate Portal Pair'];
    expect(await menuOf('Portal A Input')).toEqual([...head, 'Mask', ...middle, 'Delete Portal Pair']);
    expect(await menuOf('Portal A Output')).toEqual([...head, ...middle, 'Add Mask', 'Paste Mask', 'Delete Portal Pair']);
  });
});

describe('quick mask toggle', () => {
  const host = { ...fx('a', 'threshold', 'Threshold'), mask: { id: 'm', children: [fx('m1', 'invert', 'Invert')] } };
  const image = { data: new Uint8ClampedArray(4), width: 1, height: 1 } as ImageData;
  it.each([
    { name: 'nothing selected', selected: null, loaded: true, offered: false },
    { name: 'a layer without a mask', selected: 'b', loaded: true, offered: false },
    { name: 'a layer with a mask', selected: 'a', loaded: true, offered: true },
    { name: 'a mask folder', selected: 'mask:a', loaded: true, offered: true },
    { name: 'a layer with a mask and no image', selected: 'a', loaded: false, offered: false },
  ])('with $name it is offered: $offered', ({ selected, loaded, offered }) => {
    onTestFinished(registerCanvasCommands());
    onTestFinished(() => useImageStore.setState({ originalImageData: null, quickMaskActive: false }));
    useImageStore.setState({ originalImageData: loaded ? image : null, quickMaskActive: false });
    useLayerStackStore.setState({ items: [host, fx('b', 'gaussian_blur', 'Gaussian Blur')], selectedEffectId: selected, selectedEffectIds: selected ? [selected] : [] });
    render(<LayersPanel />);
    const toggle = screen.getByRole('button', { name: 'Quick mask preview' }) as HTMLButtonElement;
    expect(toggle.disabled).toBe(!offered);
    fireEvent.click(toggle);
    expect(useImageStore.getState().quickMaskActive).toBe(offered);
  });
});

describe('removing layers', () => {
  const baseLayer: StackItem = { ...fx('base', 'none', 'Base Image'), type: 'image', locked: true, parameters: { sourceKind: 'image' } };
  it.each([
    ['"Delete"', () => removeSelected(['a'])],
    ['"Delete Layer 0…" once confirmed', () => {
      const done = deleteBaseLayer();
      useConfirmStore.getState().answer('ok');
      return done;
    }],
  ] as [string, () => unknown][])('%s drops the animation of the removed layer', async (_n, remove) => {
    useLayerStackStore.setState({ items: [baseLayer, fx('a', 'threshold', 'Threshold')] });
    const prior = layerHooks.layersRemoved;
    const removed: string[] = [];
    layerHooks.layersRemoved = (ids) => removed.push(...ids);
    try {
      const before = useLayerStackStore.getState().items.map((i) => i.id);
      await remove();
      const after = new Set(useLayerStackStore.getState().items.map((i) => i.id));
      expect(removed).toEqual(before.filter((id) => !after.has(id)));
      expect(removed).toHaveLength(1);
    } finally {
      layerHooks.layersRemoved = prior;
    }
  });

  it('"Delete mask" drops its layers\' animation and hands a selection of its folder to the host', () => {
    const host = { ...fx('a', 'threshold', 'Threshold'), mask: { id: 'm', children: [fx('m1', 'invert', 'Invert')] } };
    useLayerStackStore.setState({ items: [host, fx('b', 'gaussian_blur', 'Gaussian Blur')], selectedEffectIds: ['mask:a', 'm1'], selectedEffectId: 'mask:a' });
    const prior = layerHooks.layersRemoved;
    const removed: string[] = [];
    layerHooks.layersRemoved = (ids) => removed.push(...ids);
    try {
      expect(deleteMaskOf('a')).toBe(true);
      expect(useLayerStackStore.getState().items[0].mask).toBeUndefined();
      expect(removed).toEqual(['m1']);
      expect(useLayerStackStore.getState()).toMatchObject({ selectedEffectIds: ['a'], selectedEffectId: 'a' });
    } finally {
      layerHooks.layersRemoved = prior;
    }
  });
});

describe('saving a smart preset', () => {
  it('"Save as Smart Preset…" opens the builder for the row, whose "Save" goes to the presets store', async () => {
    const requests: { itemIds: string[]; name: string }[] = [];
    usePresetStore.setState({ saveSmartPreset: async (r) => (requests.push(r), { id: 'p', name: r.name }) as never });
    render(<LayersPanel />);
    fireEvent.contextMenu(screen.getByRole('treeitem', { name: 'Threshold' }));
    fireEvent.click(await screen.findByText('Save as Smart Preset…'));
    const name = (await screen.findByLabelText('Preset name')) as HTMLInputElement;
    expect(name.value).toBe('Threshold');
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Save' })));
    // The save reaches the presets store through a module loaded on demand, which can answer
    // after the click's own work: the dialog closes once the store has answered.
    await waitFor(() => expect(useDialogStore.getState().smartPresetBuilderItemIds).toBeNull());
    expect(requests).toMatchObject([{ itemIds: ['a'], name: 'Threshold' }]);
    expect(screen.queryByRole('dialog', { name: 'Save Smart Preset' })).toBeNull();
  });

  it('keeps Delete and Backspace pressed in the "Save Smart Preset" dialog to the dialog', async () => {
    const reached: string[] = [];
    const onWindowKey = (e: KeyboardEvent) => reached.push(e.key);
    window.addEventListener('keydown', onWindowKey);
    try {
      render(<LayersPanel />);
      fireEvent.contextMenu(screen.getByRole('treeitem', { name: 'Threshold' }));
      fireEvent.click(await screen.findByText('Save as Smart Preset…'));
      const dialog = await screen.findByRole('dialog', { name: 'Save Smart Preset' });
      const cancel = within(dialog).getByRole('button', { name: 'Cancel' });
      for (const key of ['Backspace', 'Delete']) fireEvent.keyDown(cancel, { key, code: key });
      expect(names()).toEqual(['Gaussian Blur', 'Threshold']);
      expect(useDialogStore.getState().smartPresetBuilderItemIds).toEqual(['a']);
      expect(reached).toEqual([]);
      expect(useHistoryStore.getState().canUndo).toBe(false);
    } finally {
      window.removeEventListener('keydown', onWindowKey);
      useDialogStore.getState().setSmartPresetBuilderItemIds(null);
    }
  });
});

describe('layers panel redraws', () => {
  const threshold = (value: number, over: Partial<StackItem> = {}): StackItem => ({
    ...fx('a', 'threshold', 'Threshold'),
    parameters: { effectType: 'threshold', threshold: value },
    ...over,
  });
  const blur = fx('b', 'gaussian_blur', 'Gaussian Blur');
  const image = (sourceKind: string): StackItem => ({ kind: 'effect', id: 'i', type: 'image', name: '', enabled: true, parameters: { sourceKind } });
  const cases: { name: string; before: StackItem[]; after: StackItem[]; redraws: boolean }[] = [
    { name: 'a parameter value', before: [threshold(10), blur], after: [threshold(11), blur], redraws: false },
    { name: 'a layer name', before: [threshold(10), blur], after: [threshold(10, { name: 'Cut' }), blur], redraws: true },
    { name: 'a layer hidden', before: [threshold(10), blur], after: [threshold(10, { enabled: false }), blur], redraws: true },
    { name: 'the order', before: [threshold(10), blur], after: [blur, threshold(10)], redraws: true },
    { name: 'a parameter the name shows', before: [image('image'), blur], after: [image('video'), blur], redraws: true },
  ];
  it.each(cases)('across a change of $name redraws: $redraws', ({ before, after, redraws }) => {
    useLayerStackStore.setState({ items: before });
    let commits = 0;
    render(
      <Profiler id="layers" onRender={() => commits++}>
        <LayersPanel />
      </Profiler>,
    );
    const shown = names();
    commits = 0;
    act(() => useLayerStackStore.setState({ items: after }));
    expect(commits > 0).toBe(redraws);
    if (!redraws) expect(names()).toEqual(shown);
  });

  it('keeps the group button true to a selection after parameter-only changes', () => {
    useLayerStackStore.setState({ items: [threshold(10), blur], selectedEffectIds: ['a'], selectedEffectId: 'a' });
    render(<LayersPanel />);
    act(() => useLayerStackStore.setState({ items: [threshold(12), blur] }));
    act(() => useLayerStackStore.setState({ selectedEffectIds: ['a', 'b'], selectedEffectId: 'a' }));
    expect(screen.getByRole('button', { name: 'Group 2 selected layers into a folder' })).toBeTruthy();
    fireEvent.click(screen.getAllByRole('button', { name: 'Hide layer' })[1]);
    expect(useLayerStackStore.getState().items.map((i) => i.enabled)).toEqual([false, false]);
    expect(useLayerStackStore.getState().items[0].parameters).toEqual({ effectType: 'threshold', threshold: 12 });
  });
});

describe('a large stack', () => {
  // 100 folders of four layers: 500 items, whose reads of their ids count the work.
  let reads = 0;
  const stack = () => {
    const items: StackItem[] = Array.from({ length: 100 }, (_, g) => ({
      kind: 'group',
      id: `g${g}`,
      name: `Folder ${g}`,
      enabled: true,
      children: Array.from({ length: 4 }, (_, i) => fx(`e${g}.${i}`, 'threshold', `Layer ${g}.${i}`)),
    }));
    for (const item of [...items, ...items.flatMap((g) => g.children!)]) {
      const id = item.id;
      Object.defineProperty(item, 'id', { get: () => ((reads += 1), id), enumerable: true, configurable: true });
    }
    return items;
  };
  const every = (items: StackItem[]) => items.flatMap((g) => [g.id, ...g.children!.map((c) => c.id)]);

  it('an edit of the stack with every layer selected reads each layer a few times', () => {
    const items = stack();
    act(() => useLayerStackStore.setState({ items, selectedEffectIds: every(items), selectedEffectId: 'g0' }));
    render(<LayersPanel />);
    expect(screen.getByRole('button', { name: 'Group 500 selected layers into a folder' })).toBeTruthy();
    reads = 0;
    act(() => useLayerStackStore.setState({ items: [...items] }));
    expect(reads).toBeLessThan(20 * 500);
  });

  it('hiding one layer reads each layer a few times', () => {
    const items = stack();
    useLayerStackStore.setState({ items });
    reads = 0;
    expect(setEnabledFor(['e57.3'], false)).toBe(true);
    expect(reads).toBeLessThan(20 * 500);
    const hidden = useLayerStackStore.getState().items[57].children![3];
    expect([hidden.id, hidden.enabled]).toEqual(['e57.3', false]);
    expect(setEnabledFor(['e57.3'], false)).toBe(false);
  });
});
