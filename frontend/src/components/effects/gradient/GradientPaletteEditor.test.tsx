// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../../bridge', async () => (await import('../../../documents/testBridge')).testBridge);
const frames: { data: Uint8ClampedArray; width: number; height: number }[] = [];
vi.mock('../../../canvas/renderClient', async (orig) => ({
  ...(await orig<object>()),
  renderFull: async () => ({ imageData: frames[0], cancelled: false }),
}));
const { handlers, calls } = await import('../../../documents/testBridge');
const { useHistoryStore } = await import('../../../history/historyStore');
const { resetPanelTestState } = await import('../panelTesting');
const { useLayerStackStore } = await import('../../../stores/layerStackStore');
const { useImageStore } = await import('../../../stores/imageStore');
const { useToastStore } = await import('../../../stores/toastStore');
const { EffectPanelHost } = await import('../EffectPanelHost');
const { usePalettePresetsStore } = await import('./palettePresetsStore');
const { GradientStops } = await import('./GradientStops');
const { GradientPaletteEditor } = await import('./GradientPaletteEditor');
const { ParameterScopeContext, defaultParameterScope } = await import('../../inputs/parameterScope');
type StackItem = import('../../../stores/layerStackStore').StackItem;

const gradientMap = (parameters: Record<string, unknown>): StackItem => ({
  id: 'G1',
  kind: 'effect',
  type: 'gradient_map',
  name: 'Map',
  enabled: true,
  opacity: 1,
  blendMode: 'normal',
  parameters: { strength: 1, colorSpace: 'rgb', ...parameters },
});
const base: StackItem = { id: 'B', kind: 'effect', type: 'image', name: 'Image', enabled: true, opacity: 1, blendMode: 'normal', parameters: {} };

function show(item: StackItem, before: StackItem[] = []) {
  useLayerStackStore.setState({ items: [...before, item], selectedEffectIds: [item.id], selectedEffectId: item.id });
  return render(<EffectPanelHost />);
}
const params = () => useLayerStackStore.getState().items.find((i) => i.id === 'G1')!.parameters as Record<string, unknown>;
// The gradient map takes up to 16 stops, the other panels 8.
const labels = () => {
  const s = useHistoryStore.getState();
  return [...s.undoStack, s.current].filter((e) => e && e.label !== 'Initial state').map((e) => e!.label);
};
const markers = () => screen.queryAllByRole('button', { name: /^Gradient stop \d+$/ });
// Every step of an extraction here is a resolved promise: one macrotask turn runs them all.
const flushMicrotasks = () => act(() => new Promise<void>((resolve) => setTimeout(resolve, 0)));
const stops = (...ps: number[]) => ps.map((position, i) => ({ position, color: i % 2 ? '#ffffff' : '#000000' }));
// The edits of the stop bar that add, remove or move a stop, each as a person makes it.
const stopMoves = (): [string, () => void][] => [
  ['add', () => fireEvent.click(screen.getByTestId('gradient-bar'), { clientX: 0 })],
  ['remove', () => fireEvent.doubleClick(markers()[1]!)],
  ['drag', () => {
    fireEvent.pointerDown(markers()[1]!, { button: 0, pointerId: 1, clientX: 0 });
    fireEvent.pointerMove(markers()[1]!, { pointerId: 1, clientX: 40 });
    fireEvent.pointerUp(markers()[1]!, { pointerId: 1, clientX: 40 });
  }],
  ['nudge', () => fireEvent.keyDown(document.body, { key: 'ArrowRight' })],
];

beforeEach(() => {
  resetPanelTestState();
  usePalettePresetsStore.setState({ palettes: [], extractedPalettes: [] });
  handlers.clear();
  calls.length = 0;
  frames.length = 0;
});
afterEach(cleanup);

describe('gradient palette editor', () => {
  it('shows black to white for one stored stop and forks edits to custom', () => {
    show(gradientMap({ preset: 'custom', stops: [{ position: 0.4, color: '#ff0000' }] }));
    expect(markers()).toHaveLength(2);
    fireEvent.click(screen.getByTestId('gradient-bar'), { clientX: 0 });
    expect(params().preset).toBe('custom');
    expect((params().stops as unknown[]).length).toBe(3);
    expect(labels()).toEqual(['Added gradient stop']);
  });

  it('adds no ninth stop and removes none of two', () => {
    show({ ...gradientMap({}), type: 'modulation', parameters: { palette: 'custom', stops: stops(0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 1) } });
    expect(markers()).toHaveLength(8);
    fireEvent.click(screen.getByTestId('gradient-bar'), { clientX: 0 });
    expect(labels()).toEqual([]);
    cleanup();
    show(gradientMap({ preset: 'custom', stops: stops(0, 1) }));
    fireEvent.doubleClick(markers()[0]!);
    expect(labels()).toEqual([]);
    expect((params().stops as unknown[]).length).toBe(2);
  });

  it('finds viridis by search and stamps its stops', () => {
    show(gradientMap({ preset: 'duotone', stops: [] }));
    fireEvent.click(screen.getByRole('button', { name: /^Preset: / }));
    fireEvent.change(screen.getByLabelText('Search palettes'), { target: { value: 'viridis' } });
    fireEvent.click(screen.getByText('Viridis'));
    expect(params().preset).toBe('viridis');
    expect((params().stops as unknown[]).length).toBe(9);
    expect(labels()).toEqual(['Picked gradient palette: Viridis']);
  });

  it('closes the picker menu on a press outside it, leaving the palette as it was', () => {
    show(gradientMap({ preset: 'duotone', stops: [] }));
    fireEvent.click(screen.getByRole('button', { name: /^Preset: / }));
    fireEvent.pointerDown(screen.getByLabelText('Search palettes'));
    expect(screen.queryByLabelText('Search palettes')).not.toBeNull();
    fireEvent.pointerDown(document.body);
    expect(screen.queryByLabelText('Search palettes')).toBeNull();
    expect(params().preset).toBe('duotone');
    expect(labels()).toEqual([]);
  });

  it('saves the stops as a palette and applies a saved palette', () => {
    show(gradientMap({ preset: 'custom', stops: stops(0, 1) }));
    fireEvent.click(screen.getByRole('button', { name: 'Save palette' }));
    fireEvent.change(screen.getByPlaceholderText('My palette'), { target: { value: 'Mine' } });
    fireEvent.keyDown(screen.getByPlaceholderText('My palette'), { key: 'Enter' });
    const saved = usePalettePresetsStore.getState().palettes;
    expect(saved.map((p) => p.name)).toEqual(['Mine']);
    fireEvent.click(screen.getByRole('button', { name: /^Preset: / }));
    fireEvent.change(screen.getByLabelText('Search palettes'), { target: { value: 'mine' } });
    fireEvent.click(screen.getByText('Mine'));
    expect(params().preset).toBe(`user:${saved[0]!.id}`);
    expect(labels()).toEqual(['Applied saved palette']);
  });

  it('keeps the keys pressed in the "Save palette" dialog from the editor behind it', () => {
    show(gradientMap({ preset: 'custom', stops: stops(0, 1) }));
    fireEvent.click(screen.getByRole('button', { name: 'Save palette' }));
    const cancel = within(screen.getByRole('dialog', { name: 'Save palette' })).getByRole('button', { name: 'Cancel' });
    // The shortcuts listen on the window: Delete there removed the layer being edited.
    const reached: string[] = [];
    const onKey = (e: KeyboardEvent) => reached.push(e.key);
    window.addEventListener('keydown', onKey);
    try {
      for (const key of ['Delete', 'Backspace', 'ArrowLeft', ' ']) fireEvent.keyDown(cancel, { key });
      fireEvent.keyDown(cancel, { key: 'z', ctrlKey: true });
      expect(reached).toEqual([]);
    } finally {
      window.removeEventListener('keydown', onKey);
    }
  });

  it('extracts at most 32 colours from the input and applies a flat gradient of one answered colour', async () => {
    useImageStore.setState({ originalImageData: { data: new Uint8ClampedArray(4), width: 1, height: 1 } as ImageData });
    frames.push({ data: new Uint8ClampedArray([1, 2, 3, 255]), width: 1, height: 1 });
    handlers.set('extract_palette_from_rgba', () => ['AA5500']);
    const item = gradientMap({ preset: 'custom', stops: stops(0, 1) });
    show(item, [base]);
    // The count of this editor is 6; ask the module directly for the clamp of 40.
    const { extractPaletteFromInput } = await import('./extractPalette');
    await extractPaletteFromInput('G1', 40, 'kmeans');
    const call = calls.find((c) => c.name === 'extract_palette_from_rgba')!;
    expect(call.args).toMatchObject({ rgba: [1, 2, 3, 255], width: 1, height: 1, count: 32, method: 'kmeans' });
    expect(usePalettePresetsStore.getState().extractedPalettes.map((p) => [p.name, p.stops.map((s) => s.color)])).toEqual([
      ['Extracted (K-Means)', ['#aa5500', '#aa5500']],
    ]);
    expect(useToastStore.getState().toasts.at(-1)?.message).toBe('Extracted a 1-colour palette');
  });

  it('keeps edits made to the layer while an extraction runs', async () => {
    useImageStore.setState({ originalImageData: { data: new Uint8ClampedArray(4), width: 1, height: 1 } as ImageData });
    frames.push({ data: new Uint8ClampedArray([1, 2, 3, 255]), width: 1, height: 1 });
    let answer: (colors: string[]) => void = () => {};
    handlers.set('extract_palette_from_rgba', () => new Promise<string[]>((resolve) => (answer = resolve)));
    show(gradientMap({ preset: 'custom', stops: stops(0, 1) }), [base]);
    fireEvent.click(screen.getByRole('button', { name: 'Extract' }));
    await flushMicrotasks();
    expect(calls.some((c) => c.name === 'extract_palette_from_rgba')).toBe(true);
    // Another control of the layer changes while the native side works.
    act(() =>
      useLayerStackStore.setState({
        items: useLayerStackStore.getState().items.map((i) => (i.id === 'G1' ? { ...i, parameters: { ...params(), strength: 0.25 } } : i)),
      }),
    );
    answer(['112233', 'ddeeff']);
    await flushMicrotasks();
    expect(String(params().preset)).toMatch(/^user:ext_/);
    expect(params().strength).toBe(0.25);
    expect((params().stops as { color: string }[]).map((s) => s.color)).toEqual(['#112233', '#ddeeff']);
  });

  it('nudges the selected stop with the arrow keys, but not while a stop is animated', () => {
    const edits: [number[], string][] = [];
    const draw = (animatedPath: string | null) =>
      render(
        <ParameterScopeContext.Provider value={{ ...defaultParameterScope, effectId: 'G1', sample: (p) => ({ animated: p === animatedPath }) }}>
          <GradientStops stops={stops(0, 0.5, 1)} namespace="ns" stopsPath="stops" onChange={(next, label) => edits.push([next.map((s) => s.position), label])} />
        </ParameterScopeContext.Provider>,
      );
    draw(null);
    fireEvent.pointerDown(markers()[1]!, { button: 0, pointerId: 1, clientX: 0 });
    fireEvent.keyDown(document.body, { key: 'ArrowRight' });
    expect(edits).toEqual([[[0, 0.51, 1], 'Nudged gradient stop 2']]);
    cleanup();
    edits.length = 0;
    draw('stops.0.color');
    fireEvent.pointerDown(markers()[1]!, { button: 0, pointerId: 1, clientX: 0 });
    fireEvent.keyDown(document.body, { key: 'ArrowRight', shiftKey: true });
    expect(edits).toEqual([]);
  });

  it('shows the keyframed stop list at the playhead and takes no edit of it', () => {
    const edits: string[] = [];
    render(
      <ParameterScopeContext.Provider value={{ ...defaultParameterScope, effectId: 'G1', sample: (p) => (p === 'stops' ? { animated: true, value: stops(0, 0.25, 1) } : { animated: false }) }}>
        <GradientStops stops={stops(0, 0.5, 1)} allowAlpha allowCurves namespace="ns" stopsPath="stops" onChange={(_, label) => edits.push(label)} />
      </ParameterScopeContext.Provider>,
    );
    expect(markers().map((m) => m.getAttribute('title'))).toEqual(['0.0% — click to select', '25.0% — click to select', '100.0% — click to select']);
    const attempts: [string, () => void][] = [...stopMoves(), ['recolour', () => fireEvent.contextMenu(markers()[1]!)]];
    for (const [what, attempt] of attempts) {
      attempt();
      expect(edits, what).toEqual([]);
    }
    expect(screen.queryByLabelText('Stop 2 colour picker')).toBeNull();
    expect(screen.getByText('Stop 2')).toBeTruthy();
    for (const name of ['Position', 'Opacity', 'Curve']) expect(screen.getByLabelText(name).hasAttribute('disabled'), name).toBe(true);
  });

  it('a new colour of a half-transparent stop keeps its opacity', () => {
    const edits: unknown[] = [];
    render(
      <GradientStops
        stops={[{ position: 0, color: '#000000', alpha: 0.5 }, { position: 1, color: '#ffffff' }]}
        allowAlpha
        namespace="ns"
        stopsPath="stops"
        onChange={(next, label) => edits.push([next[0], label])}
      />,
    );
    fireEvent.contextMenu(markers()[0]!);
    fireEvent.change(screen.getByLabelText('Stop 1 colour picker'), { target: { value: '#ff0000' } });
    expect(edits).toEqual([[{ position: 0, color: '#ff0000', alpha: 0.5 }, 'Recoloured gradient stop 1']]);
  });

  // The bar here has no width: a click on it adds a stop at 0 and a drag moves a stop to 0.
  it.each([
    ['a stop added before it', () => fireEvent.click(screen.getByTestId('gradient-bar'), { clientX: 0 }), 'Stop 4 colour picker'],
    [
      'a drag that takes it past another',
      () => {
        fireEvent.pointerDown(markers()[2]!, { button: 0, pointerId: 1, clientX: 0 });
        fireEvent.pointerMove(markers()[2]!, { pointerId: 1, clientX: 40 });
        fireEvent.pointerUp(markers()[2]!, { pointerId: 1, clientX: 40 });
      },
      'Stop 2 colour picker',
    ],
  ])('keeps the colour control on the stop it was opened for after %s', (_, reorder, picker) => {
    show(gradientMap({ preset: 'custom', stops: [{ position: 0, color: '#000000' }, { position: 0.5, color: '#808080' }, { position: 1, color: '#ffffff' }] }));
    fireEvent.contextMenu(markers()[2]!);
    reorder();
    fireEvent.change(screen.getByLabelText(picker), { target: { value: '#ff0000' } });
    const colours = (params().stops as { color: string }[]).map((s) => s.color);
    // The white stop took the new colour; every other stop kept its own.
    expect(colours.filter((c) => c === '#ff0000')).toHaveLength(1);
    expect(colours).not.toContain('#ffffff');
    expect(colours.filter((c) => c === '#808080')).toHaveLength(1);
  });

  it('closes the stop bar menu on a press outside it, spacing nothing; a press on its item spaces the stops', () => {
    const edits: [number[], string][] = [];
    render(
      <>
        <button type="button">elsewhere</button>
        <GradientStops stops={stops(0, 0.2, 1)} namespace="ns" stopsPath="stops" onChange={(next, label) => edits.push([next.map((s) => s.position), label])} />
      </>,
    );
    const item = () => screen.queryByRole('menuitem', { name: 'Space out stops evenly' });
    fireEvent.contextMenu(screen.getByTestId('gradient-bar'));
    fireEvent.pointerDown(item()!);
    expect(item()).not.toBeNull();
    fireEvent.pointerDown(screen.getByText('elsewhere'));
    expect(item()).toBeNull();
    expect(screen.queryByRole('menu')).toBeNull();
    expect(edits).toEqual([]);
    fireEvent.contextMenu(screen.getByTestId('gradient-bar'));
    fireEvent.pointerDown(item()!);
    fireEvent.click(item()!);
    expect(edits).toEqual([[[0, 0.5, 1], 'Spaced gradient stops evenly']]);
  });

  it('adds, removes and moves no stop while a stop curve is animated', () => {
    const edits: string[] = [];
    render(
      <ParameterScopeContext.Provider value={{ ...defaultParameterScope, effectId: 'G1', sample: (p) => ({ animated: p === 'stops.0.interp' }) }}>
        <GradientStops stops={stops(0, 0.5, 1)} allowCurves namespace="ns" stopsPath="stops" onChange={(_, label) => edits.push(label)} />
      </ParameterScopeContext.Provider>,
    );
    for (const [what, attempt] of stopMoves()) {
      attempt();
      expect(edits, what).toEqual([]);
    }
  });

  // Mirroring moves every stop: a keyframed stop or stop list would be left driving another stop.
  it.each([
    ['no stop animated', null, [[0, 1], 'Inverted gradient']],
    ['a stop colour animated', 'stops.0.color', []],
    ['a stop curve animated', 'stops.0.interp', []],
    ['the stop list animated', 'stops', []],
  ] as const)('inverts the stops by mirroring only while no stop is animated: %s', (_, animatedPath, want) => {
    const changes: [number[], string][] = [];
    render(
      <ParameterScopeContext.Provider value={{ ...defaultParameterScope, effectId: 'G1', sample: (p) => ({ animated: p === animatedPath, value: p === 'stops' ? stops(0, 1) : undefined }) }}>
        <GradientPaletteEditor itemId="G1" value="custom" stops={stops(0, 1)} onChange={(c) => changes.push([c.stops.map((s) => (s.color === '#ffffff' ? 0 : 1)), c.label])} />
      </ParameterScopeContext.Provider>,
    );
    fireEvent.click(screen.getByRole('button', { name: 'Invert gradient' }));
    expect(changes).toEqual(want.length ? [want] : []);
  });

  it("runs the panel's own invert action while a stop is animated", () => {
    const inverted = vi.fn();
    render(
      <ParameterScopeContext.Provider value={{ ...defaultParameterScope, effectId: 'G1', sample: (p) => ({ animated: p === 'stops.0.color' }) }}>
        <GradientPaletteEditor itemId="G1" value="custom" stops={stops(0, 1)} onInvert={inverted} onChange={() => {}} />
      </ParameterScopeContext.Provider>,
    );
    fireEvent.click(screen.getByRole('button', { name: 'Invert gradient' }));
    expect(inverted).toHaveBeenCalledTimes(1);
  });
});
