// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { useHistoryStore } from '../../../history/historyStore';
import { useConfirmStore } from '../../../stores/confirmStore';
import { useImageStore } from '../../../stores/imageStore';
import { useLayerStackStore, type StackItem } from '../../../stores/layerStackStore';
import { useAnimationStore } from '../../../timeline/animationStore';
import { EffectPanelHost } from '../EffectPanelHost';
import { resetPanelTestState } from '../panelTesting';
import { newEffectParameters, updateEffect } from '../layerEdits';
import { shapeFrame } from '../../../canvas/overlays/shapeTools';
import { moveAnchor, newShape, readStoredShapes, shapeCentre, shapeTitle } from './shapeModel';

const dims = { width: 1000, height: 500 };
const layer = (shapes: unknown): StackItem => ({ id: 'S', kind: 'effect', type: 'shape', name: 'Shapes', enabled: true, opacity: 1, blendMode: 'normal', parameters: { ...newEffectParameters('shape'), shapes } });
const many = (n: number) => Array.from({ length: n }, (_, i) => newShape({}, `shape-${i}`, dims));
const params = () => useLayerStackStore.getState().items[0]!.parameters as Record<string, unknown>;
const label = () => useHistoryStore.getState().current?.label;
function show(item: StackItem) {
  useLayerStackStore.setState({ items: [item], selectedEffectIds: [item.id], selectedEffectId: item.id });
  return render(<EffectPanelHost />);
}

beforeEach(() => {
  resetPanelTestState();
  useImageStore.setState({ originalDimensions: dims });
});
afterEach(cleanup);

describe('shape defaults', () => {
  it('shows a pixel stroke width with the one decimal of the thickness units', () => {
    show({ ...layer([]), parameters: { ...newEffectParameters('shape'), defaultStrokeWidth: 2.5, defaultStrokeWidthUnit: 'px' } });
    expect((screen.getByLabelText('Stroke Width') as HTMLInputElement).value).toBe('2.5');
  });
});

describe('stored shapes', () => {
  it('reads objects keyed by index in index order, old fractions as percent and missing anchors as the centre', () => {
    const read = readStoredShapes({ '10': { id: 'c' }, '2': { id: 'b' }, '0': { id: 'a', x: 0.25, y: 10, yUnit: 'px' } });
    expect(read.map((s) => s.id)).toEqual(['a', 'b', 'c']);
    expect(read[0]).toMatchObject({ x: 25, xUnit: '%', y: 10, yUnit: 'px', anchorX: 0.5, anchorY: 0.5 });
    expect(shapeTitle(2, 'star')).toBe('03 · Star');
  });

  it('keeps a rotated rectangle in place when its anchor moves from the centre to a corner', () => {
    const s = { ...newShape({}, 'r', dims), rotation: 30, x: 50, xUnit: '%', width: 300 };
    const moved = moveAnchor(s, 0, 0, dims);
    const a = shapeCentre(s, dims);
    const b = shapeCentre(moved, dims);
    expect(b.x).toBeCloseTo(a.x, 2);
    expect(b.y).toBeCloseTo(a.y, 2);
    expect(moved.x).not.toBeCloseTo(50, 1);
    expect(moved.y).not.toBeCloseTo(250, 1);
    expect(moved.xUnit).toBe('%');
  });

  it('keeps a line in place when its anchor moves, as the canvas box and the renderer place it', () => {
    const line = { ...newShape({}, 'l', dims), kind: 'line', width: 300, height: 200, strokeWidth: 12, strokeWidthUnit: 'px' };
    const cases: [number, number, Record<string, unknown>][] = [
      [0.5, 1, line],
      [0, 0, line],
      [1, 0.25, { ...line, rotation: 40 }],
      [0.2, 0.9, { ...line, width: -250, x: 40, xUnit: '%' }],
    ];
    for (const [ax, ay, s] of cases) {
      const before = shapeFrame(s, dims);
      const after = shapeFrame(moveAnchor(s, ax, ay, dims), dims);
      expect(after.centre.x).toBeCloseTo(before.centre.x, 2);
      expect(after.centre.y).toBeCloseTo(before.centre.y, 2);
      expect(after.rotation).toBeCloseTo(before.rotation, 6);
    }
  });
});

describe('shape panel', () => {
  it('shows a unit-less x of 0.25 as X = 25 %', () => {
    show(layer([{ id: 'a', kind: 'rectangle', x: 0.25, y: 0.5, width: 0.1, height: 0.1 }]));
    fireEvent.click(screen.getByRole('button', { name: '01 · Rectangle' }));
    const row = document.querySelector('[data-parameter-path="shapes.0.x"]')!;
    expect((row.querySelector('input.qv-number-field') as HTMLInputElement).value).toMatch(/^25(\.0)?%?$/);
    expect((row.querySelector('select') as HTMLSelectElement).value).toBe('%');
  });

  it('lists an open row\'s members in order, Kind first', () => {
    show(layer(many(1)));
    fireEvent.click(screen.getByRole('button', { name: '01 · Rectangle' }));
    const paths = [...document.querySelectorAll('.qv-shape-row [data-parameter-path]')].map((e) => e.getAttribute('data-parameter-path')!.replace('shapes.0.', ''));
    const order = ['kind', 'x', 'y', 'width', 'height', 'rotation', 'color', 'fill', 'opacity', 'feather', 'strokeWidth'];
    expect(paths.filter((q) => order.includes(q))).toEqual(order);
  });

  it('adds up to 256 shapes and duplicates none at 256', () => {
    show(layer(many(255)));
    fireEvent.click(screen.getByRole('button', { name: 'Add Shape' }));
    expect(label()).toBe('Add shape');
    expect((params().shapes as unknown[]).length).toBe(256);
    expect((screen.getByRole('button', { name: 'Add Shape' }) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getAllByRole('button', { name: 'Duplicate shape' }).every((b) => (b as HTMLButtonElement).disabled)).toBe(true);
  }, 30_000);

  it('a duplicated shape takes the keyframe tracks of the original', () => {
    const anim = useAnimationStore.getState();
    anim.resetProjectState();
    anim.setPreviewMode('animation');
    const t0 = useAnimationStore.getState().addTrack('S', 'shapes.0.x');
    useAnimationStore.getState().addKeyframe(t0.id, 0, 10);
    const t1 = useAnimationStore.getState().addTrack('S', 'shapes.1.x');
    useAnimationStore.getState().addKeyframe(t1.id, 0, 70);
    show(layer(many(2)));
    fireEvent.click(screen.getAllByRole('button', { name: 'Duplicate shape' })[0]!);
    expect(label()).toBe('Duplicate shape');
    const tracks = useAnimationStore.getState().project!.tracks.map((t) => [t.parameterPath, t.keyframes[0]!.value]);
    expect(tracks).toEqual(expect.arrayContaining([['shapes.0.x', 10], ['shapes.1.x', 10], ['shapes.2.x', 70]]));
  });

  it('a removed or reordered shape keeps its keyframe tracks', () => {
    const anim = useAnimationStore.getState();
    anim.resetProjectState();
    anim.setPreviewMode('animation');
    for (const [i, v] of [[0, 10], [1, 40], [2, 70]] as const) useAnimationStore.getState().addKeyframe(useAnimationStore.getState().addTrack('S', `shapes.${i}.x`).id, 0, v);
    const tracks = () => Object.fromEntries(useAnimationStore.getState().project!.tracks.map((t) => [t.parameterPath, t.keyframes[0]!.value]));
    show(layer(many(3)));
    const depth = useHistoryStore.getState().undoStack.length;
    fireEvent.click(screen.getAllByRole('button', { name: 'Remove shape' })[0]!);
    expect(label()).toBe('Remove shape');
    expect(useHistoryStore.getState().undoStack.length).toBe(depth + 1);
    expect(tracks()).toEqual({ 'shapes.0.x': 40, 'shapes.1.x': 70 });
    fireEvent.click(screen.getAllByRole('button', { name: 'Send backward' })[1]!);
    expect(label()).toBe('Reorder shape');
    expect((params().shapes as { id: string }[]).map((s) => s.id)).toEqual(['shape-2', 'shape-1']);
    expect(tracks()).toEqual({ 'shapes.0.x': 70, 'shapes.1.x': 40 });
  });

  it('clearing the shapes drops their keyframe tracks and keeps the layer\'s other tracks', async () => {
    const anim = useAnimationStore.getState();
    anim.resetProjectState();
    anim.setPreviewMode('animation');
    for (const path of ['shapes.0.x', 'shapes.1.opacity', 'shapesOpacity']) useAnimationStore.getState().addKeyframe(useAnimationStore.getState().addTrack('S', path).id, 0, 0.5);
    show(layer(many(2)));
    fireEvent.click(screen.getByRole('button', { name: 'Clear all shapes' }));
    await act(async () => {});
    expect(label()).toBe('Clear shapes');
    expect(useAnimationStore.getState().project!.tracks.map((t) => t.parameterPath)).toEqual(['shapesOpacity']);
  });

  it('clears nine shapes at once and asks before clearing ten', async () => {
    show(layer(many(9)));
    fireEvent.click(screen.getByRole('button', { name: 'Clear all shapes' }));
    await act(async () => {});
    expect(params().shapes).toEqual([]);
    cleanup();
    show(layer(many(10)));
    fireEvent.click(screen.getByRole('button', { name: 'Clear all shapes' }));
    await act(async () => {});
    expect(useConfirmStore.getState().props).toMatchObject({ title: 'Clear all shapes?', content: 'Discard all 10 shapes on this layer? This can be undone.', okText: 'Clear' });
    expect((params().shapes as unknown[]).length).toBe(10);
    await act(async () => useConfirmStore.getState().answer('ok'));
    expect(params().shapes).toEqual([]);
    expect(label()).toBe('Clear shapes');
  });

  it.each([
    ['with the panel still open', false],
    ['after the selection moved to another layer', true],
  ])('keeps an edit made while the clear question is open, %s', async (_name, moveAway) => {
    show(layer(many(10)));
    fireEvent.click(screen.getByRole('button', { name: 'Clear all shapes' }));
    await act(async () => {});
    // An automation request (or any other writer) changes the layer while the user decides.
    act(() => void updateEffect('S', { parameters: { ...params(), antiAlias: false } }, 'Toggle anti-alias'));
    if (moveAway) act(() => useLayerStackStore.setState({ items: [...useLayerStackStore.getState().items, { ...layer([]), id: 'T' }], selectedEffectIds: ['T'], selectedEffectId: 'T' }));
    await act(async () => useConfirmStore.getState().answer('ok'));
    expect(params()).toMatchObject({ shapes: [], antiAlias: false });
    expect(label()).toBe('Clear shapes');
  });
});
