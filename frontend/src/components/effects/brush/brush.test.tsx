// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { useHistoryStore } from '../../../history/historyStore';
import { useLayerStackStore, type StackItem } from '../../../stores/layerStackStore';
import { EffectPanelHost } from '../EffectPanelHost';
import { historyLabels, resetPanelTestState } from '../panelTesting';
import { newEffectParameters } from '../layerEdits';
import { BrushPaintOverlay } from './BrushPaintOverlay';
import { quickMenuPosition } from './BrushQuickMenu';
import { brushKeyAction, brushRadius, coverage, dabAt, dabsAlong, presetOf, strokesText, type Dab } from './brushModel';

const brush = (parameters: Record<string, unknown>): StackItem => ({ id: 'P', kind: 'effect', type: 'brush', name: 'Paint', enabled: true, opacity: 1, blendMode: 'normal', parameters });
const params = () => useLayerStackStore.getState().items[0]!.parameters as Record<string, unknown>;
const steps = historyLabels;
function select(item: StackItem) {
  useLayerStackStore.setState({ items: [item], selectedEffectIds: [item.id], selectedEffectId: item.id });
}

beforeEach(() => {
  resetPanelTestState();
});
afterEach(cleanup);

describe('brush model', () => {
  it.each([
    // distance, hardness, coverage
    [0, 0.5, 1],
    [5, 0.5, 1],
    [7.5, 0.5, 0.5],
    [10, 0.5, 0],
    [12, 0.5, 0],
    [2.5, 0, 1 - (6 * 0.25 ** 5 - 15 * 0.25 ** 4 + 10 * 0.25 ** 3)],
    [9.999, 1, 1],
  ])('coverage at %f with hardness %f is %f (radius 10)', (d, h, want) => expect(coverage(d, 10, h)).toBeCloseTo(want, 9));

  it.each([
    [{}, '0', { defaultOpacity: 1 }],
    [{}, '5', { defaultOpacity: 0.5 }],
    [{ defaultSize: 50, defaultSizeUnit: '%' }, ']', { defaultSize: 50 }],
    [{ defaultSize: 500, defaultSizeUnit: 'px' }, ']', { defaultSize: 500 }],
    // Typed beyond the slider's range: "]" keeps it, "[" brings it into the range.
    [{ defaultSize: 1000, defaultSizeUnit: 'px' }, ']', { defaultSize: 1000 }],
    [{ defaultSize: 1000, defaultSizeUnit: 'px' }, '[', { defaultSize: 500 }],
    [{ defaultSize: 0.2, defaultSizeUnit: '%' }, '[', { defaultSize: 0.2 }],
    [{ defaultSize: 8, defaultSizeUnit: '%' }, '[', { defaultSize: 7.5 }],
    [{ defaultHardness: 0.95 }, '}', { defaultHardness: 1 }],
    [{ defaultColor: '#ff0000', defaultBgColor: '#00ff00' }, 'x', { defaultColor: '#00ff00', defaultBgColor: '#ff0000' }],
    [{ defaultColor: '#ff0000' }, 'd', { defaultColor: '#ffffff', defaultBgColor: '#000000' }],
  ])('%j with key %s gives %j', (p, key, patch) => expect(brushKeyAction(p, key, false, 'P')?.patch).toEqual(patch));

  it('spaces dabs at a quarter radius, at least one per segment, and sizes the radius by the shorter side', () => {
    const img = { width: 100, height: 50 };
    expect(dabsAlong({ x: 0, y: 0.5 }, { x: 0.2, y: 0.5 }, 8, img)).toHaveLength(10);
    expect(dabsAlong({ x: 0, y: 0 }, { x: 0.001, y: 0 }, 8, img)).toHaveLength(1);
    expect(brushRadius(10, '%', img, 1)).toBeCloseTo(0.1);
    expect(brushRadius(10, 'px', img, 0.5)).toBeCloseTo(5 / 50);
    expect(brushRadius(0.1, 'px', img, 1)).toBeCloseTo(0.5 / 50);
    expect(strokesText(1)).toBe('1 stroke');
    expect(strokesText(12345)).toBe('12,345 strokes');
  });

  // A pointer beyond the image paints nothing there: no dab is pushed onto the edge, and the
  // path gets one where it crosses the edge.
  it.each([
    ['leaving the top', { x: 0.5, y: 0.5 }, { x: 0.5, y: -0.5 }, 25, { x: 0.5, y: 0 }],
    ['entering from the left', { x: -0.5, y: 0.5 }, { x: 0.5, y: 0.5 }, 26, { x: 0.5, y: 0.5 }],
    ['along the top, beyond it', { x: 0.2, y: -0.3 }, { x: 0.8, y: -0.3 }, 0, null],
    ['across a corner, beyond it', { x: -0.5, y: 0.4 }, { x: 0.4, y: -0.5 }, 0, null],
    ['across the image', { x: -0.5, y: 0.5 }, { x: 1.5, y: 0.5 }, 51, { x: 1, y: 0.5 }],
  ])('places dabs only where the path lies on the image: %s', (_, from, to, count, last) => {
    const dabs = dabsAlong(from, to, 8, { width: 100, height: 100 });
    expect(dabs).toHaveLength(count);
    expect(dabs.at(-1) ?? null).toEqual(last);
    for (const d of dabs) {
      // On the segment from `from` to `to`, not moved onto it from beyond the edge.
      const cross = (to.x - from.x) * (d.y - from.y) - (to.y - from.y) * (d.x - from.x);
      expect(Math.abs(cross)).toBeLessThan(1e-9);
    }
    expect(new Set(dabs.map((d) => `${d.x},${d.y}`)).size).toBe(dabs.length);
  });
});

describe('brush panel', () => {
  it('shows "Custom" once a preset value is edited, and clearing nothing records nothing', () => {
    select(brush(newEffectParameters('brush')));
    render(<EffectPanelHost />);
    fireEvent.click(screen.getByRole('combobox', { name: 'Preset' }));
    fireEvent.click(screen.getByRole('option', { name: 'Hard Mask' }));
    expect(presetOf(params())).toBe('hard-mask');
    expect(screen.getByRole('combobox', { name: 'Preset' }).textContent).toContain('Hard Mask');
    fireEvent.click(screen.getByRole('combobox', { name: 'Shape' }));
    fireEvent.click(screen.getByRole('option', { name: 'Square' }));
    expect(screen.getByRole('combobox', { name: 'Preset' }).textContent).toContain('Custom');
    expect((screen.getByRole('button', { name: 'Clear all strokes' }) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByText('No strokes yet.')).toBeTruthy();
  });
});

describe('brush painting', () => {
  const canvas = { width: 200, height: 100 };
  const view = { originX: 0, originY: 0, scale: 1 };
  const strokes = () => params().strokes as Dab[];

  it('paints a stroke as one modal edit ending in one "Brush stroke" step', async () => {
    select(brush({ ...newEffectParameters('brush'), defaultSize: 4 }));
    render(<BrushPaintOverlay canvas={canvas} view={view} />);
    const overlay = screen.getByTestId('brush-overlay');
    fireEvent.pointerDown(overlay, { button: 0, pointerId: 1, clientX: 20, clientY: 50 });
    expect(useHistoryStore.getState().modalEditDepth).toBe(1);
    fireEvent.pointerMove(overlay, { pointerId: 1, clientX: 60, clientY: 50 });
    fireEvent.pointerMove(overlay, { pointerId: 1, clientX: 100, clientY: 50 });
    await act(async () => new Promise<void>((r) => requestAnimationFrame(() => r())));
    expect(strokes().length).toBeGreaterThan(1);
    expect(steps()).toEqual([]);
    fireEvent.pointerUp(overlay, { pointerId: 1, clientX: 100, clientY: 50 });
    expect(useHistoryStore.getState().modalEditDepth).toBe(0);
    expect(steps()).toEqual(['Brush stroke']);
    const ids = new Set(strokes().map((d) => d.strokeId));
    expect(ids.size).toBe(1);
    expect(strokes().at(-1)).toMatchObject({ x: 0.5, y: 0.5 });
  });

  it('ends a stroke whose layer is deselected mid-drag, keeping its dabs as one step', () => {
    select(brush({ ...newEffectParameters('brush'), defaultSize: 4 }));
    render(<BrushPaintOverlay canvas={canvas} view={view} />);
    const overlay = screen.getByTestId('brush-overlay');
    fireEvent.pointerDown(overlay, { button: 0, pointerId: 1, clientX: 20, clientY: 50 });
    fireEvent.pointerMove(overlay, { pointerId: 1, clientX: 60, clientY: 50 });
    act(() => useLayerStackStore.getState().select([]));
    expect(useHistoryStore.getState().modalEditDepth).toBe(0);
    expect(strokes().length).toBeGreaterThan(1);
    expect(steps()).toEqual(['Brush stroke']);
  });

  it('ends a stroke whose layer is locked mid-drag without a step of its own', () => {
    select(brush(newEffectParameters('brush')));
    render(<BrushPaintOverlay canvas={canvas} view={view} />);
    fireEvent.pointerDown(screen.getByTestId('brush-overlay'), { button: 0, pointerId: 1, clientX: 20, clientY: 50 });
    act(() => useLayerStackStore.setState({ items: [{ ...useLayerStackStore.getState().items[0]!, locked: true }] }));
    expect(useHistoryStore.getState().modalEditDepth).toBe(0);
    expect(steps()).toEqual([]);
  });

  it('a brush key that changes nothing records no step: the last step is still the stroke', () => {
    select(brush({ ...newEffectParameters('brush'), defaultSize: 50, defaultOpacity: 1 }));
    render(<BrushPaintOverlay canvas={canvas} view={view} />);
    const overlay = screen.getByTestId('brush-overlay');
    fireEvent.pointerDown(overlay, { button: 0, pointerId: 1, clientX: 20, clientY: 50 });
    fireEvent.pointerUp(overlay, { pointerId: 1, clientX: 20, clientY: 50 });
    // Opacity already 100 %, size at the top of its range, colours already white on black.
    for (const key of ['0', '0', ']', 'd']) fireEvent.keyDown(window, { key });
    expect(steps()).toEqual(['Brush stroke']);
    fireEvent.keyDown(window, { key: '5' });
    expect(steps()).toEqual(['Brush stroke', 'Brush opacity']);
  });

  // A step of the key's own, taken mid-stroke, would hold the dabs painted so far: one undo
  // would then take back only the rest of the stroke.
  it.each([
    [']', { defaultSize: 4.5 }, { size: 4.5 }],
    ['5', { defaultOpacity: 0.5 }, { opacity: 0.5 }],
    ['x', { defaultColor: '#000000', defaultBgColor: '#ffffff' }, { color: '#000000' }],
  ])('a brush key %s pressed mid-stroke changes the dabs after it, and the stroke stays one step', (key, patch, dab) => {
    select(brush({ ...newEffectParameters('brush'), defaultSize: 4 }));
    render(<BrushPaintOverlay canvas={canvas} view={view} />);
    const overlay = screen.getByTestId('brush-overlay');
    fireEvent.pointerDown(overlay, { button: 0, pointerId: 1, clientX: 20, clientY: 50 });
    fireEvent.pointerMove(overlay, { pointerId: 1, clientX: 60, clientY: 50 });
    fireEvent.keyDown(window, { key });
    fireEvent.pointerMove(overlay, { pointerId: 1, clientX: 100, clientY: 50 });
    fireEvent.pointerUp(overlay, { pointerId: 1, clientX: 100, clientY: 50 });
    expect(steps()).toEqual(['Brush stroke']);
    expect(params()).toMatchObject(patch);
    expect(strokes()[0]).not.toMatchObject(dab);
    expect(strokes().at(-1)).toMatchObject(dab);
  });

  it('a brush key pressed during a press that paints nothing still makes its own step', () => {
    select(brush({ ...newEffectParameters('brush'), strokes: [] }));
    render(<BrushPaintOverlay canvas={canvas} view={view} />);
    const overlay = screen.getByTestId('brush-overlay');
    fireEvent.pointerDown(overlay, { button: 0, pointerId: 1, clientX: 230, clientY: 50 });
    fireEvent.keyDown(window, { key: '5' });
    fireEvent.pointerUp(overlay, { pointerId: 1, clientX: 230, clientY: 50 });
    expect(strokes()).toEqual([]);
    expect(params().defaultOpacity).toBe(0.5);
    expect(steps()).toEqual(['Brush opacity']);
  });

  it('two strokes in a row make two undo steps', () => {
    select(brush(newEffectParameters('brush')));
    render(<BrushPaintOverlay canvas={canvas} view={view} />);
    const overlay = screen.getByTestId('brush-overlay');
    for (const [id, x] of [[1, 20], [2, 120]]) {
      fireEvent.pointerDown(overlay, { button: 0, pointerId: id, clientX: x, clientY: 50 });
      fireEvent.pointerUp(overlay, { pointerId: id, clientX: x, clientY: 50 });
    }
    expect(steps()).toEqual(['Brush stroke', 'Brush stroke']);
  });

  it('Shift-click draws a line from the last dab, or a single dab on an empty layer', () => {
    const last = dabAt(newEffectParameters('brush'), 'stroke-1-aaaaaaa', { x: 0.1, y: 0.5 });
    select(brush({ ...newEffectParameters('brush'), defaultSize: 4, strokes: [last] }));
    render(<BrushPaintOverlay canvas={canvas} view={view} />);
    const overlay = screen.getByTestId('brush-overlay');
    fireEvent.pointerDown(overlay, { button: 0, pointerId: 1, shiftKey: true, clientX: 100, clientY: 50 });
    fireEvent.pointerUp(overlay, { pointerId: 1, clientX: 100, clientY: 50 });
    const line = strokes().slice(1);
    expect(line.length).toBeGreaterThan(5);
    expect(line.every((d) => Math.abs(d.y - 0.5) < 1e-9)).toBe(true);
    expect(line.at(-1)!.x).toBeCloseTo(0.5);
    cleanup();
    select(brush({ ...newEffectParameters('brush'), strokes: [] }));
    render(<BrushPaintOverlay canvas={canvas} view={view} />);
    fireEvent.pointerDown(screen.getByTestId('brush-overlay'), { button: 0, pointerId: 2, shiftKey: true, clientX: 100, clientY: 50 });
    fireEvent.pointerUp(screen.getByTestId('brush-overlay'), { pointerId: 2 });
    expect(strokes()).toHaveLength(1);
  });

  it('paints nothing where the pointer is beyond the image: pressed above it, in, and out past the right edge', () => {
    select(brush({ ...newEffectParameters('brush'), defaultSize: 4, strokes: [] }));
    render(<BrushPaintOverlay canvas={canvas} view={view} />);
    const overlay = screen.getByTestId('brush-overlay');
    fireEvent.pointerDown(overlay, { button: 0, pointerId: 1, clientX: 100, clientY: -30 });
    fireEvent.pointerMove(overlay, { pointerId: 1, clientX: 100, clientY: 50 });
    fireEvent.pointerMove(overlay, { pointerId: 1, clientX: 260, clientY: 50 });
    fireEvent.pointerMove(overlay, { pointerId: 1, clientX: 260, clientY: 10 });
    fireEvent.pointerUp(overlay, { pointerId: 1, clientX: 260, clientY: 10 });
    const dabs = strokes();
    expect(dabs.length).toBeGreaterThan(5);
    // Down the column x = 0.5 from the top edge, then along the row y = 0.5 up to the right edge.
    expect(dabs.every((d) => (Math.abs(d.x - 0.5) < 1e-9 && d.y <= 0.5) || (Math.abs(d.y - 0.5) < 1e-9 && d.x >= 0.5))).toBe(true);
    expect(dabs[0]).toMatchObject({ x: 0.5, y: 0 });
    expect(dabs.at(-1)).toMatchObject({ x: 1, y: 0.5 });
    cleanup();
    // A click beyond the image leaves no dab on its edge, and no step.
    select(brush({ ...newEffectParameters('brush'), strokes: [] }));
    render(<BrushPaintOverlay canvas={canvas} view={view} />);
    const before = steps();
    fireEvent.pointerDown(screen.getByTestId('brush-overlay'), { button: 0, pointerId: 2, clientX: 230, clientY: 50 });
    fireEvent.pointerUp(screen.getByTestId('brush-overlay'), { pointerId: 2, clientX: 230, clientY: 50 });
    expect(strokes()).toEqual([]);
    expect(steps()).toEqual(before);
  });
});

describe('brush quick controls', () => {
  it.each([
    [100, 100, { left: 100, top: 100 }],
    [990, 790, { left: 732, top: 452 }],
    [-5, 2, { left: 8, top: 8 }],
  ])('a menu opened at %i, %i sits at %j', (x, y, want) => expect(quickMenuPosition(x, y, { width: 260, height: 340 }, { width: 1000, height: 800 })).toEqual(want));

  it('opens on right-click, swaps colours with its own step, and closes on Escape', () => {
    select(brush({ ...newEffectParameters('brush'), defaultColor: '#ff0000', defaultBgColor: '#0000ff' }));
    render(<BrushPaintOverlay canvas={{ width: 200, height: 100 }} view={{ originX: 0, originY: 0, scale: 1 }} />);
    fireEvent.contextMenu(screen.getByTestId('brush-overlay'), { clientX: 50, clientY: 50 });
    const menu = screen.getByRole('menu', { name: 'Brush quick controls' });
    expect(menu.textContent).toContain('Color');
    fireEvent.click(screen.getByRole('button', { name: 'Swap colors (X)' }));
    expect(params()).toMatchObject({ defaultColor: '#0000ff', defaultBgColor: '#ff0000' });
    expect(steps()).toEqual(['Brush color swap']);
    fireEvent.keyDown(document.body, { key: 'Escape' });
    expect(screen.queryByRole('menu', { name: 'Brush quick controls' })).toBeNull();
  });

  it('closes when another brush layer becomes the one painted on', () => {
    const other = { ...brush(newEffectParameters('brush')), id: 'Q' };
    useLayerStackStore.setState({ items: [brush(newEffectParameters('brush')), other], selectedEffectIds: ['P'], selectedEffectId: 'P' });
    render(<BrushPaintOverlay canvas={{ width: 200, height: 100 }} view={{ originX: 0, originY: 0, scale: 1 }} />);
    fireEvent.contextMenu(screen.getByTestId('brush-overlay'), { clientX: 50, clientY: 50 });
    expect(screen.getByRole('menu', { name: 'Brush quick controls' })).toBeTruthy();
    act(() => useLayerStackStore.getState().select(['Q']));
    expect(screen.queryByRole('menu', { name: 'Brush quick controls' })).toBeNull();
  });
});
