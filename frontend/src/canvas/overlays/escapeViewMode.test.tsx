// @vitest-environment happy-dom
// Escape ends a gesture on the canvas and is then used up: the editor's "Clear View Mode" on the
// same key (dispatched on the window) left Solo off under a cancelled drag.
import { act, cleanup, fireEvent, screen } from '@testing-library/react';
import { afterEach, beforeAll, afterAll, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../bridge', async () => (await import('../../documents/testBridge')).testBridge);
const { useHistoryStore } = await import('../../history/historyStore');
const { useLayerStackStore } = await import('../../stores/layerStackStore');
const { useViewModeStore } = await import('../../stores/viewModeStore');
const { useShapeSelectionStore } = await import('./shapeSelectionStore');
const { setAnimationSource } = await import('../../components/effects/animationSource');
const { handleShortcutKeyDown, registerCommand } = await import('../../shell/commands');
const { bindHistoryToLayers, showOverlays } = await import('./overlayTestSupport');
import type { StackItem } from '../../stores/layerStackStore';

const node = (id: string, kind: string, nodeType: string, extra: Record<string, unknown> = {}) => ({ id, kind, nodeType, enabled: true, order: 0, parameters: {}, ...extra }) as unknown as StackItem;
const scene = (children: StackItem[]): StackItem => ({ id: 'sc', kind: 'scene3d', name: 'Scene', enabled: true, children });
const augment = (): StackItem => ({ id: 'aug', kind: 'effect', type: 'three_d_augment', name: '3D Augment', enabled: true, parameters: { tiltX: 0, tiltY: 0, distance: 1.2, lightAngle: 0, lightElevation: 0 } });
const rect = (i: number, x = 100) => ({ id: `s${i}`, kind: 'rectangle', x, y: 100, width: 40, height: 20, xUnit: 'px', yUnit: 'px', widthUnit: 'px', heightUnit: 'px', anchorX: 0.5, anchorY: 0.5, rotation: 0 });
const shapes = (list: unknown[]): StackItem => ({ id: 'sh', kind: 'effect', type: 'shape', name: 'Shapes', parameters: { shapes: list, defaultKind: 'rectangle', defaultColor: '#ff0000' } });
const select = (effectType: string, regions: unknown[] = []): StackItem => ({ id: 'sel', kind: 'effect', type: 'select', name: 'Select', parameters: { effectType, tolerance: 20, contiguous: true, regions } });
const wand = { id: 'r1', op: 'add', regionType: 'wand', points: [], seedX: 0.25, seedY: 0.25, tolerance: 20, contiguous: true };

const all = () => structuredClone(useLayerStackStore.getState().items);
const press = (el: Element, [x, y]: [number, number], extra = {}) => {
  fireEvent.pointerDown(el, { clientX: x, clientY: y, button: 0, pointerId: 1, ...extra });
  fireEvent.pointerUp(el, { clientX: x, clientY: y, pointerId: 1 });
};
/** Presses on `el` at `from` and moves 40 px to the right, the button still held. */
const dragOn = (el: Element, [x, y]: [number, number]) => {
  fireEvent.pointerDown(el, { clientX: x, clientY: y, button: 0, pointerId: 1 });
  fireEvent.pointerMove(el, { clientX: x + 20, clientY: y + 5, pointerId: 1 });
  fireEvent.pointerMove(el, { clientX: x + 40, clientY: y + 10, pointerId: 1 });
};

let removeClear: () => void = () => {};
beforeAll(() => {
  removeClear = registerCommand({ id: 'view.clearViewMode', label: 'Clear View Mode', shortcut: 'Escape', enabled: () => useViewModeStore.getState().mode !== 'off', handler: () => useViewModeStore.getState().clear() });
  window.addEventListener('keydown', handleShortcutKeyDown);
});
afterAll(() => {
  window.removeEventListener('keydown', handleShortcutKeyDown);
  removeClear();
});
beforeEach(() => {
  bindHistoryToLayers();
  setAnimationSource({ sample: () => ({ animated: false }) });
  useShapeSelectionStore.setState({ selectedByLayer: {} });
});
afterEach(cleanup);

const escape = async () => {
  // On the page, as a key pressed with nothing focused reaches the window.
  fireEvent.keyDown(document.body, { key: 'Escape' });
  await act(async () => {});
};

const objectScene = () => scene([node('cam', 'camera', 'orbitCamera', { parameters: { distance: 3 } }), node('m1', 'object', 'primitiveMesh')]);
const planeScene = () => scene([node('cam', 'camera', 'orbitCamera'), node('pl', 'object', 'imagePlane', { name: 'Image Plane', parameters: { translateX: 0, translateY: 0, translateZ: 0 } })]);

// Each gesture is left running; after Escape the layers are as they were before it.
const GESTURES: { name: string; layer: () => StackItem; start: () => void; after?: () => void }[] = [
  { name: 'a camera orbit', layer: augment, start: () => dragOn(screen.getByRole('application'), [200, 100]) },
  { name: 'an image plane drag', layer: planeScene, start: () => dragOn(screen.getByLabelText('Move Image Plane'), [0, 100]) },
  { name: 'a 3D object drag', layer: objectScene, start: () => dragOn(screen.getByLabelText('Drag 3D object to rotate'), [200, 100]) },
  { name: 'a key light drag', layer: augment, start: () => dragOn(screen.getByRole('slider', { name: 'Key light direction' }), [200, 100]) },
  { name: 'a warp quad drag', layer: () => ({ id: 'q', kind: 'effect', type: 'pixel_stretch', name: 'Stretch', parameters: {} }), start: () => dragOn(screen.getByTestId('warp-quad').querySelector('[data-role="quad-move"]')!, [200, 100]) },
  {
    name: 'a shape move',
    layer: () => shapes([rect(0)]),
    start: () => {
      act(() => useShapeSelectionStore.getState().select('sh', ['s0']));
      dragOn(screen.getByTestId('shape-tool').querySelector('[data-role="shape-move"]')!, [100, 100]);
    },
  },
  {
    name: 'a move of two shapes',
    layer: () => shapes([rect(0), rect(1, 300)]),
    start: () => {
      act(() => useShapeSelectionStore.getState().select('sh', ['s0', 's1']));
      dragOn(screen.getByTestId('multi-shape-box').querySelector('[data-role="multi-move"]')!, [100, 100]);
    },
  },
  {
    name: 'the drawing of a shape',
    layer: () => shapes([]),
    start: () => dragOn(screen.getByTestId('shape-draw-layer'), [200, 100]),
    // Released after Escape: nothing is drawn.
    after: () => fireEvent.pointerUp(screen.getByTestId('shape-draw-layer'), { clientX: 240, clientY: 110, pointerId: 1 }),
  },
  { name: 'a selection seed drag', layer: () => select('magic_wand', [wand]), start: () => dragOn(screen.getByLabelText('Selection seed 1'), [100, 50]) },
  {
    name: 'the open vertices of a polygonal lasso',
    layer: () => select('polygonal'),
    start: () => {
      for (const at of [[20, 20], [200, 20]] as [number, number][]) press(screen.getByTestId('select-tool'), at);
    },
    // The vertices are gone: a new polygon closes at its own first vertex.
    after: () => {
      for (const at of [[200, 150], [20, 150], [20, 100], [205, 152]] as [number, number][]) press(screen.getByTestId('select-tool'), at);
      const regions = (useLayerStackStore.getState().items[0]!.parameters as { regions: { points: unknown[] }[] }).regions;
      expect(regions.map((r) => r.points.length)).toEqual([3]);
    },
  },
];

describe('Escape that ends a gesture on the canvas', () => {
  it.each(GESTURES)('leaves Solo on and puts back the layers: $name', async ({ layer, start, after }) => {
    const item = layer();
    showOverlays([item], [item.id]);
    useHistoryStore.getState().resetHistory();
    useViewModeStore.setState({ mode: 'solo' });
    const before = all();
    start();
    await escape();
    after?.();
    expect(useViewModeStore.getState().mode).toBe('solo');
    const h = useHistoryStore.getState();
    expect(h.modalEditDepth).toBe(0);
    if (item.type !== 'select') {
      expect(all()).toEqual(before);
      expect(h.undoStack).toHaveLength(0);
    }
  });

  // Without a gesture the key stays the editor's: the view mode clears.
  it.each([
    ['a shape layer', () => shapes([rect(0)])],
    ['a polygonal lasso', () => select('polygonal')],
    ['a 3D scene', objectScene],
  ])('clears the view mode when nothing runs on %s', async (_name, layer) => {
    const item = layer();
    showOverlays([item], [item.id]);
    useViewModeStore.setState({ mode: 'solo' });
    await escape();
    expect(useViewModeStore.getState().mode).toBe('off');
  });
});
