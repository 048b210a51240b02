// @vitest-environment happy-dom
import { act, cleanup, fireEvent, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../bridge', async () => (await import('../../documents/testBridge')).testBridge);
const { useHistoryStore } = await import('../../history/historyStore');
const { useLayerStackStore } = await import('../../stores/layerStackStore');
const { useShapeSelectionStore } = await import('./shapeSelectionStore');
const { useAnimationStore } = await import('../../timeline/animationStore');
const { bindHistoryToLayers, showOverlays } = await import('./overlayTestSupport');
const { installAnimation } = await import('../../timeline/install');
import type { StackItem } from '../../stores/layerStackStore';

const show = (item: StackItem) => showOverlays([item], [item.id]);
const params = () => useLayerStackStore.getState().items[0]!.parameters as Record<string, unknown>;
const rect = (i: number) => ({ id: `s${i}`, kind: 'rectangle', x: 100, y: 100, width: 40, height: 20, xUnit: 'px', yUnit: 'px', widthUnit: 'px', heightUnit: 'px', anchorX: 0.5, anchorY: 0.5, rotation: 0 });
const shapeLayer = (shapes: unknown[]): StackItem => ({ id: 'sh', kind: 'effect', type: 'shape', name: 'Shapes', parameters: { shapes, defaultKind: 'rectangle', defaultColor: '#ff0000' } });
const move = (el: Element, x: number, y: number, extra = {}) => fireEvent.pointerMove(el, { clientX: x, clientY: y, pointerId: 1, ...extra });

beforeEach(() => {
  bindHistoryToLayers();
  useShapeSelectionStore.setState({ selectedByLayer: {} });
});
afterEach(cleanup);

describe('the shape tool', () => {
  it.each([
    ['a drag shorter than 0.005 of the canvas creates nothing', [201, 100], 0],
    ['a longer drag draws one shape in one step', [300, 150], 1],
  ])('%s', (_name, [x, y], count) => {
    show(shapeLayer([]));
    const layer = screen.getByTestId('shape-draw-layer');
    fireEvent.pointerDown(layer, { clientX: 200, clientY: 100, button: 0, pointerId: 1 });
    move(layer, x!, y!);
    fireEvent.pointerUp(layer, { clientX: x, clientY: y, pointerId: 1 });
    expect(params().shapes).toHaveLength(count);
    const h = useHistoryStore.getState();
    expect(h.undoStack).toHaveLength(count);
    if (count) {
      expect(h.current!.label).toBe('Draw shape');
      expect(useShapeSelectionStore.getState().selectedByLayer.sh).toEqual([(params().shapes as { id: string }[])[0]!.id]);
    }
  });

  it('at a half-scale preview draws a shape in full-scale pixels where it was drawn', () => {
    // The 400 x 200 canvas shows a frame rendered at scale 0.5, one screen pixel per full-scale pixel.
    showOverlays([shapeLayer([])], ['sh'], { halfScalePreview: true });
    const layer = screen.getByTestId('shape-draw-layer');
    fireEvent.pointerDown(layer, { clientX: 100, clientY: 50, button: 0, pointerId: 1 });
    move(layer, 300, 150);
    fireEvent.pointerUp(layer, { clientX: 300, clientY: 150, pointerId: 1 });
    expect((params().shapes as Record<string, unknown>[])[0]).toMatchObject({ x: 200, y: 100, width: 200, height: 100, xUnit: 'px', widthUnit: 'px' });
  });

  it('places and moves a shape stored with old canvas fractions where it is drawn', () => {
    // x 0.25, y 0.5, 0.1 x 0.2 of the 400 x 200 canvas: a 40 x 40 box centred at (100, 100).
    show(shapeLayer([{ id: 'old', kind: 'rectangle', x: 0.25, y: 0.5, width: 0.1, height: 0.2 }]));
    act(() => useShapeSelectionStore.getState().select('sh', ['old']));
    const frame = screen.getByTestId('shape-tool').querySelector('[data-role="shape-move"]')!;
    expect(frame.getAttribute('points')).toBe('80,80 120,80 120,120 80,120');
    fireEvent.pointerDown(frame, { clientX: 100, clientY: 100, button: 0, pointerId: 1 });
    move(frame, 110, 90, { ctrlKey: true });
    fireEvent.pointerUp(frame, { pointerId: 1 });
    expect((params().shapes as Record<string, unknown>[])[0]).toMatchObject({ x: 27.5, xUnit: '%', y: 45, yUnit: '%', width: 10, widthUnit: '%', height: 20, heightUnit: '%' });
  });

  it('draws nothing and records nothing on a locked layer', () => {
    show({ ...shapeLayer([]), locked: true });
    const layer = screen.getByTestId('shape-draw-layer');
    fireEvent.pointerDown(layer, { clientX: 100, clientY: 50, button: 0, pointerId: 1 });
    fireEvent.pointerUp(layer, { clientX: 300, clientY: 150, pointerId: 1 });
    expect(params().shapes).toEqual([]);
    expect(useHistoryStore.getState().undoStack).toHaveLength(0);
  });

  it.each([
    ['copies with Alt under the limit', 3, 4],
    ['moves without copying at 256 shapes', 256, 256],
  ])('%s', (_name, n, after) => {
    show(shapeLayer(Array.from({ length: n }, (_, i) => rect(i))));
    act(() => useShapeSelectionStore.getState().select('sh', ['s0']));
    // Shapes past the first are drawn elsewhere so that the press hits s0 only.
    const frame = screen.getByTestId('shape-tool').querySelector('[data-role="shape-move"]')!;
    fireEvent.pointerDown(frame, { clientX: 100, clientY: 100, button: 0, pointerId: 1, altKey: true });
    move(frame, 150, 130, { altKey: true, ctrlKey: true });
    fireEvent.pointerUp(frame, { pointerId: 1 });
    const shapes = params().shapes as { id: string; x: number }[];
    expect(shapes).toHaveLength(after);
    const moved = shapes.filter((s) => s.x === 150);
    expect(moved).toHaveLength(1);
    if (after > n) expect(shapes[0]!.x).toBe(100);
  });

  it('an Alt-click on a shape that does not move copies nothing and records nothing', () => {
    show(shapeLayer([rect(0)]));
    act(() => useShapeSelectionStore.getState().select('sh', ['s0']));
    const before = structuredClone(params());
    const frame = screen.getByTestId('shape-tool').querySelector('[data-role="shape-move"]')!;
    fireEvent.pointerDown(frame, { clientX: 100, clientY: 100, button: 0, pointerId: 1, altKey: true });
    move(frame, 100, 100, { altKey: true });
    fireEvent.pointerUp(frame, { pointerId: 1 });
    expect(params()).toEqual(before);
    expect(useHistoryStore.getState().undoStack).toHaveLength(0);
  });

  it('an Alt copy takes the keyframe tracks of its shape, and later shapes keep theirs', () => {
    const anim = useAnimationStore.getState();
    anim.resetProjectState();
    anim.setPreviewMode('animation');
    const t0 = useAnimationStore.getState().addTrack('sh', 'shapes.0.x');
    useAnimationStore.getState().addKeyframe(t0.id, 0, 100);
    const t1 = useAnimationStore.getState().addTrack('sh', 'shapes.1.x');
    useAnimationStore.getState().addKeyframe(t1.id, 0, 300);
    show(shapeLayer([rect(0), { ...rect(1), x: 300 }]));
    act(() => useShapeSelectionStore.getState().select('sh', ['s0']));
    const frame = screen.getByTestId('shape-tool').querySelector('[data-role="shape-move"]')!;
    fireEvent.pointerDown(frame, { clientX: 100, clientY: 100, button: 0, pointerId: 1, altKey: true });
    move(frame, 150, 130, { altKey: true, ctrlKey: true });
    fireEvent.pointerUp(frame, { pointerId: 1 });
    const tracks = useAnimationStore.getState().project!.tracks.map((t) => [t.parameterPath, t.keyframes[0]!.value]);
    expect(tracks).toEqual(expect.arrayContaining([['shapes.0.x', 100], ['shapes.1.x', 100], ['shapes.2.x', 300]]));
    expect(tracks).toHaveLength(3);
  });

  it('an equal-spacing snap shows the gap while dragging and lands at that gap', () => {
    // s1 spans 80-120 and s2 140-180 on x: a 20 px gap; s0 is dragged to 2 px past that gap after s2.
    show(shapeLayer([{ ...rect(0), x: 300 }, rect(1), { ...rect(2), x: 160 }]));
    act(() => useShapeSelectionStore.getState().select('sh', ['s0']));
    const frame = screen.getByTestId('shape-tool').querySelector('[data-role="shape-move"]')!;
    fireEvent.pointerDown(frame, { clientX: 300, clientY: 100, button: 0, pointerId: 1 });
    move(frame, 222, 100);
    const labels = screen.getByTestId('shape-tool').querySelectorAll('[data-role="guide-gap"]');
    expect([...labels].map((l) => [l.textContent, l.getAttribute('transform')])).toEqual([['20 px', 'translate(190,100)']]);
    fireEvent.pointerUp(frame, { pointerId: 1 });
    expect((params().shapes as { x: number }[])[0]!.x).toBe(220);
    expect(screen.getByTestId('shape-tool').querySelectorAll('[data-role="guide-gap"]')).toHaveLength(0);
  });

  it('a Shift press inside the frame of the selected shape draws a new shape', () => {
    show(shapeLayer([rect(0)]));
    act(() => useShapeSelectionStore.getState().select('sh', ['s0']));
    const frame = screen.getByTestId('shape-tool').querySelector('[data-role="shape-move"]')!;
    fireEvent.pointerDown(frame, { clientX: 100, clientY: 100, button: 0, pointerId: 1, shiftKey: true });
    move(frame, 160, 140, { shiftKey: true });
    fireEvent.pointerUp(frame, { clientX: 160, clientY: 140, pointerId: 1, shiftKey: true });
    const shapes = params().shapes as { x: number }[];
    expect(shapes).toHaveLength(2);
    expect(shapes[0]!.x).toBe(100);
    expect(useHistoryStore.getState().current!.label).toBe('Draw shape');
  });

  it('a layer locked in the middle of a move drops the draft', () => {
    show(shapeLayer([rect(0)]));
    act(() => useShapeSelectionStore.getState().select('sh', ['s0']));
    const frame = () => screen.getByTestId('shape-tool').querySelector('[data-role="shape-move"]')!;
    const before = frame().getAttribute('points');
    fireEvent.pointerDown(frame(), { clientX: 100, clientY: 100, button: 0, pointerId: 1 });
    move(frame(), 160, 120, { ctrlKey: true });
    expect(frame().getAttribute('points')).not.toBe(before);
    const setLocked = (locked: boolean) => act(() => useLayerStackStore.setState({ items: [{ ...useLayerStackStore.getState().items[0]!, locked }] }));
    setLocked(true);
    setLocked(false);
    expect(frame().getAttribute('points')).toBe(before);
    fireEvent.pointerUp(frame(), { pointerId: 1 });
    expect((params().shapes as { x: number }[])[0]!.x).toBe(100);
    expect(useHistoryStore.getState().undoStack).toHaveLength(0);
  });

  it('turns a shape about its anchor point', () => {
    // Anchored at its top-left corner (100, 100): the box spans 100-140 x 100-120 and the
    // rotation grip sits 26 px above the top edge's middle, at (120, 74).
    show(shapeLayer([{ ...rect(0), anchorX: 0, anchorY: 0 }]));
    act(() => useShapeSelectionStore.getState().select('sh', ['s0']));
    const grip = screen.getByTestId('shape-tool').querySelector('[data-role="shape-rotate"]')!;
    expect([grip.getAttribute('cx'), grip.getAttribute('cy')]).toEqual(['120', '74']);
    // A quarter turn about (100, 100): (20, -26) from the anchor becomes (26, 20).
    fireEvent.pointerDown(grip, { clientX: 120, clientY: 74, button: 0, pointerId: 1 });
    move(grip, 126, 120);
    fireEvent.pointerUp(grip, { pointerId: 1 });
    expect((params().shapes as { rotation: number }[])[0]!.rotation).toBeCloseTo(90, 9);
  });

  it.each([
    ['a move', false],
    ['an Alt-drag copy', true],
  ])('Escape in the middle of %s leaves the layer and its keyframe tracks unchanged and records nothing', (_name, altKey) => {
    const anim = useAnimationStore.getState();
    anim.resetProjectState();
    anim.setPreviewMode('animation');
    useAnimationStore.getState().addKeyframe(useAnimationStore.getState().addTrack('sh', 'shapes.0.x').id, 0, 100);
    const tracks = () => useAnimationStore.getState().project!.tracks.map((t) => t.parameterPath);
    show(shapeLayer([rect(0)]));
    useHistoryStore.getState().resetHistory();
    act(() => useShapeSelectionStore.getState().select('sh', ['s0']));
    const before = structuredClone(params());
    const frame = screen.getByTestId('shape-tool').querySelector('[data-role="shape-move"]')!;
    fireEvent.pointerDown(frame, { clientX: 100, clientY: 100, button: 0, pointerId: 1, altKey });
    move(frame, 160, 120, { altKey });
    fireEvent.keyDown(window, { key: 'Escape' });
    fireEvent.pointerUp(frame, { pointerId: 1 });
    expect(params()).toEqual(before);
    expect(useHistoryStore.getState().undoStack).toHaveLength(0);
    expect(useShapeSelectionStore.getState().selectedByLayer.sh).toEqual(['s0']);
    expect(tracks()).toEqual(['shapes.0.x']);
  });
});

// Shape 0's x runs from 200 at 0 s to 300 at 1 s while 100 is stored; shape 1's opacity is animated.
describe('the shape tool with animated shape members', () => {
  beforeEach(() => {
    installAnimation();
    const anim = useAnimationStore.getState();
    anim.resetProjectState();
    anim.setPreviewMode('animation');
    const x = anim.addTrack('sh', 'shapes.0.x');
    anim.addKeyframe(x.id, 0, 200);
    anim.addKeyframe(x.id, 1, 300);
    anim.addKeyframe(anim.addTrack('sh', 'shapes.1.opacity').id, 0, 0.25);
  });
  afterEach(() => {
    useAnimationStore.getState().setPreviewMode('still');
    useAnimationStore.getState().resetProjectState();
  });
  const frame = () => screen.getByTestId('shape-tool').querySelector('[data-role="shape-move"]')!;
  const drag = (from: [number, number], to: [number, number]) => {
    fireEvent.pointerDown(frame(), { clientX: from[0], clientY: from[1], button: 0, pointerId: 1 });
    move(frame(), to[0], to[1], { ctrlKey: true });
    fireEvent.pointerUp(frame(), { pointerId: 1 });
  };

  it('draws the box where the frame at the playhead draws the shape, and follows the playhead', () => {
    show(shapeLayer([rect(0)]));
    act(() => useShapeSelectionStore.getState().select('sh', ['s0']));
    expect(frame().getAttribute('points')).toBe('180,90 220,90 220,110 180,110');
    act(() => useAnimationStore.getState().setCurrentTime(0.5));
    expect(frame().getAttribute('points')).toBe('230,90 270,90 270,110 230,110');
  });

  it('a move that would write the animated x changes and records nothing; a move of another shape writes only its position', () => {
    show(shapeLayer([rect(0), { ...rect(1), x: 300, y: 150 }]));
    useHistoryStore.getState().resetHistory();
    const before = structuredClone(params());
    act(() => useShapeSelectionStore.getState().select('sh', ['s0']));
    drag([200, 100], [240, 120]);
    expect(params()).toEqual(before);
    expect(useHistoryStore.getState().undoStack).toHaveLength(0);
    act(() => useShapeSelectionStore.getState().select('sh', ['s1']));
    drag([300, 150], [320, 160]);
    const shapes = params().shapes as Record<string, unknown>[];
    expect(shapes[0]).toEqual(rect(0));
    expect(shapes[1]).toEqual({ ...rect(1), x: 320, y: 160 });
    expect(useHistoryStore.getState().undoStack).toHaveLength(1);
  });
});

describe('the multi-shape box', () => {
  it('moves the selected shapes together in one step, and Escape drops the drafts', () => {
    const far = { ...rect(1), x: 300, y: 60 };
    show(shapeLayer([rect(0), far, { ...rect(2), x: 40, y: 170 }]));
    act(() => useShapeSelectionStore.getState().select('sh', ['s0', 's1']));
    const box = screen.getByTestId('multi-shape-box').querySelector('[data-role="multi-move"]')!;
    fireEvent.pointerDown(box, { clientX: 100, clientY: 100, button: 0, pointerId: 1 });
    move(box, 110, 105, { ctrlKey: true });
    fireEvent.pointerUp(box, { pointerId: 1 });
    const shapes = params().shapes as { x: number; y: number }[];
    expect(shapes.map((s) => [s.x, s.y])).toEqual([[110, 105], [310, 65], [40, 170]]);
    const h = useHistoryStore.getState();
    expect(h.current!.label).toBe('Transform 2 shapes');
    expect(h.current!.coalesceKey).toMatch(/^gizmo::multi-shape::sh::move::\d+$/);
    const before = structuredClone(params());
    fireEvent.pointerDown(box, { clientX: 110, clientY: 105, button: 0, pointerId: 1 });
    move(box, 150, 105);
    fireEvent.keyDown(window, { key: 'Escape' });
    fireEvent.pointerUp(box, { pointerId: 1 });
    expect(params()).toEqual(before);
  });
});

describe('the warp quad', () => {
  const quad = (): StackItem => ({ id: 'q', kind: 'effect', type: 'pixel_stretch', name: 'Stretch', parameters: {} });

  it.each<[string, StackItem, Record<string, unknown>, string, Record<string, unknown>]>([
    ['a warp quad drag', quad(), { baseEdge: 3 }, '[data-role="quad-move"]', {}],
    ['a shape Alt-drag copy', shapeLayer([rect(0)]), { defaultColor: '#00ff00' }, '[data-role="shape-move"]', { altKey: true }],
  ])('Escape in %s leaves Undo and Redo as they were before it', async (_name, item, edit, grip, mods) => {
    show(item);
    useHistoryStore.getState().resetHistory();
    // One step done and undone: Undo has nothing, Redo has it.
    const edited = { ...params(), ...edit };
    useLayerStackStore.setState({ items: [{ ...useLayerStackStore.getState().items[0]!, parameters: edited }] });
    useHistoryStore.getState().recordHistoryStep('Edited');
    await act(() => useHistoryStore.getState().undo());
    if (item.type === 'shape') act(() => useShapeSelectionStore.getState().select(item.id, ['s0']));
    const el = () => document.querySelector(grip)!;
    fireEvent.pointerDown(el(), { clientX: 100, clientY: 100, button: 0, pointerId: 1, ...mods });
    move(el(), 140, 100, mods);
    fireEvent.keyDown(window, { key: 'Escape' });
    fireEvent.pointerUp(el(), { pointerId: 1 });
    const h = useHistoryStore.getState();
    expect([h.undoStack.length, h.redoStack.length, h.canUndo, h.canRedo]).toEqual([0, 1, false, true]);
  });

  it('a corner drag is one undo step and moves the neighbouring handles', () => {
    show(quad());
    const corner = screen.getByTestId('warp-quad').querySelector('[data-role="quad-corner-0"]')!;
    // Corner 0 sits at (0.35, 0.25) of 400 x 200: (140, 50).
    fireEvent.pointerDown(corner, { clientX: 140, clientY: 50, button: 0, pointerId: 1 });
    move(corner, 120, 50);
    move(corner, 100, 40);
    fireEvent.pointerUp(corner, { pointerId: 1 });
    const p = params() as { corners: { x: number; y: number }[]; edgeHandles: { x: number; y: number }[] };
    expect(p.corners[0]).toEqual({ x: 0.25, y: 0.2 });
    expect(p.edgeHandles[0]!.x).toBeCloseTo(0.35 + 0.1 - 0.1, 12);
    expect(p.edgeHandles[1]!.x).toBeCloseTo(0.35 + 0.2, 12);
    const h = useHistoryStore.getState();
    expect(h.undoStack).toHaveLength(1);
    expect(h.current!.label).toBe('Warp quad corner');
    expect(h.current!.coalesceKey).toMatch(/^pixstretch::q::\d+$/);
  });

  it('a corner drag that ends where it began records no step', () => {
    show({ ...quad(), parameters: { baseEdge: 2, corners: [{ x: 0.35, y: 0.25 }, { x: 0.65, y: 0.25 }, { x: 0.65, y: 0.75 }, { x: 0.35, y: 0.75 }] } });
    useHistoryStore.getState().resetHistory();
    const before = structuredClone(params());
    const corner = screen.getByTestId('warp-quad').querySelector('[data-role="quad-corner-0"]')!;
    fireEvent.pointerDown(corner, { clientX: 140, clientY: 50, button: 0, pointerId: 1 });
    move(corner, 100, 40);
    move(corner, 140, 50);
    fireEvent.pointerUp(corner, { pointerId: 1 });
    expect(params()).toMatchObject({ corners: before.corners });
    const h = useHistoryStore.getState();
    expect([h.undoStack.length, h.canUndo]).toEqual([0, false]);
  });

  it('a corner drag leaves another quad alone when that one takes the selection', () => {
    showOverlays([quad(), { ...quad(), id: 'q2' }], ['q']);
    const corner = () => screen.getByTestId('warp-quad').querySelector('[data-role="quad-corner-0"]')!;
    fireEvent.pointerDown(corner(), { clientX: 140, clientY: 50, button: 0, pointerId: 1 });
    move(corner(), 120, 50);
    act(() => useLayerStackStore.setState({ selectedEffectIds: ['q2'], selectedEffectId: 'q2' }));
    move(corner(), 100, 40);
    fireEvent.pointerUp(corner(), { pointerId: 1 });
    expect(useLayerStackStore.getState().items[1]!.parameters).toEqual({});
  });

  // Corner 0's x runs from 0.25 at 0 s to 0.75 at 1 s while 0.35 is stored.
  describe('with an animated corner', () => {
    beforeEach(() => {
      installAnimation();
      const anim = useAnimationStore.getState();
      anim.resetProjectState();
      anim.setPreviewMode('animation');
      const track = anim.addTrack('q', 'corners.0.x');
      anim.addKeyframe(track.id, 0, 0.25);
      anim.addKeyframe(track.id, 1, 0.75);
    });
    afterEach(() => {
      useAnimationStore.getState().setPreviewMode('still');
      useAnimationStore.getState().resetProjectState();
    });
    const el = (role: string) => screen.getByTestId('warp-quad').querySelector(`[data-role="${role}"]`)!;
    const stored = (): StackItem => ({ ...quad(), parameters: { corners: [{ x: 0.35, y: 0.25 }, { x: 0.65, y: 0.25 }, { x: 0.65, y: 0.75 }, { x: 0.35, y: 0.75 }] } });

    it('stands where the frame at the playhead draws it, and follows the playhead', () => {
      show(stored());
      expect(el('quad-corner-0').getAttribute('x')).toBe('94');
      act(() => useAnimationStore.getState().setCurrentTime(0.5));
      expect(el('quad-corner-0').getAttribute('x')).toBe('194');
    });

    it('a drag that would write the animated corner changes and records nothing; one of another handle writes only that handle', () => {
      show(stored());
      useHistoryStore.getState().resetHistory();
      const before = structuredClone(params());
      const drag = (role: string, from: [number, number], to: [number, number]) => {
        fireEvent.pointerDown(el(role), { clientX: from[0], clientY: from[1], button: 0, pointerId: 1 });
        move(el(role), to[0], to[1]);
        fireEvent.pointerUp(el(role), { pointerId: 1 });
      };
      drag('quad-corner-0', [100, 50], [120, 60]);
      drag('quad-move', [200, 100], [240, 100]);
      expect(params()).toEqual(before);
      expect(useHistoryStore.getState().undoStack).toHaveLength(0);
      // Handle 2 shapes edge 1, from corner 1 (0.65, 0.25) to corner 2 (0.65, 0.75): at y 1/3.
      drag('quad-handle-2', [260, 200 * (0.25 + 0.5 / 3)], [300, 200 * (0.25 + 0.5 / 3)]);
      const p = params() as { corners: { x: number }[]; edgeHandles: { x: number }[] };
      expect(p.corners[0]!.x).toBe(0.35);
      expect(p.edgeHandles[2]!.x).toBeCloseTo(0.75, 12);
      expect(useHistoryStore.getState().undoStack).toHaveLength(1);
    });
  });

  it('the base-edge chip makes the next edge the base, and Escape puts a drag back', () => {
    show(quad());
    fireEvent.click(screen.getByRole('button', { name: 'Base edge' }));
    expect(params().baseEdge).toBe(3);
    const before = structuredClone(params());
    const steps = useHistoryStore.getState().undoStack.length;
    const inside = screen.getByTestId('warp-quad').querySelector('[data-role="quad-move"]')!;
    fireEvent.pointerDown(inside, { clientX: 200, clientY: 100, button: 0, pointerId: 1 });
    move(inside, 240, 100);
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(params()).toEqual(before);
    expect(useHistoryStore.getState().undoStack).toHaveLength(steps);
  });
  it('a corner dragged until the quad folds flat ends its drag: a later pointer move over the quad changes nothing', async () => {
    show(quad());
    useHistoryStore.getState().resetHistory();
    const el = (role: string) => document.querySelector(`[data-role="${role}"]`);
    // Corner 2 at (260, 150); at (80, 100) the folded quad's corner polygon has no area and the quad draws nothing.
    fireEvent.pointerDown(el('quad-corner-2')!, { clientX: 260, clientY: 150, button: 0, pointerId: 1 });
    move(el('quad-corner-2')!, 80, 100);
    expect(el('quad-move')).toBeNull();
    // The release reaches no element of the quad; Undo brings the quad back.
    await act(() => useHistoryStore.getState().undo());
    const before = structuredClone(params());
    move(el('quad-move')!, 220, 120);
    expect(params()).toEqual(before);
  });
});
