import { describe, expect, it } from 'vitest';
import { anchorAt, coonsPoint, defaultEdgeHandles, withShapeAnchor, DEFAULT_CORNERS, edgeHandlesAllowed, lineEnds, multiScaleFactors, rotateShapes, scaleShapes, moveLineEnd, moveQuadCorner, moveQuadEdge, readQuad, scaleShape, shapeFrame, shapeFromDrawing, smartGuides } from './shapeTools';

const canvas = { width: 400, height: 200 };

describe('drawing a shape', () => {
  it.each([
    ['shorter than 0.005 of the canvas', { from: { x: 0.5, y: 0.5 }, to: { x: 0.503, y: 0.503 } }, null],
    ['a plain drag', { from: { x: 0.1, y: 0.1 }, to: { x: 0.3, y: 0.5 } }, { x: 80, y: 60, width: 80, height: 80 }],
    // Shift: both fractions become the larger one, so on a 2:1 canvas it is twice as wide.
    ['a Shift drag', { from: { x: 0.1, y: 0.1 }, to: { x: 0.2, y: 0.5 }, shift: true }, { x: 120, y: 60, width: 160, height: 80 }],
    ['an Alt drag from the centre', { from: { x: 0.5, y: 0.5 }, to: { x: 0.6, y: 0.6 }, alt: true }, { x: 200, y: 100, width: 80, height: 40 }],
  ])('%s', (_name, drag, want) => {
    const s = shapeFromDrawing({ defaultKind: 'rectangle' }, drag, canvas);
    if (want === null) return expect(s).toBeNull();
    expect(s).toMatchObject({ kind: 'rectangle', xUnit: 'px', widthUnit: 'px', anchorX: 0.5, rotation: 0, starPoints: 5, starInnerRatio: 0.5, strokeWidthUnit: '%' });
    for (const k of ['x', 'y', 'width', 'height'] as const) expect(s![k]).toBeCloseTo(want[k], 9);
    expect(String(s!.id)).toMatch(/^shape-\d+-[0-9a-z]{7}$/);
  });

  it('keeps a line signed and snaps its direction to 45 degrees with Shift', () => {
    const s = shapeFromDrawing({ defaultKind: 'line' }, { from: { x: 0.5, y: 0.5 }, to: { x: 0.4, y: 0.52 }, shift: true }, canvas)!;
    expect(s.width).toBeLessThan(0);
    expect(s.height).toBeCloseTo(0, 9);
    expect(Math.abs(s.width as number)).toBeCloseTo(Math.hypot(40, 4), 9);
  });

  it('shifts the box centre by the anchor and runs a line box along the line', () => {
    const f = shapeFrame({ kind: 'rectangle', x: 100, y: 50, width: 40, height: 20, anchorX: 0, anchorY: 0, rotation: 0 }, canvas);
    expect(f.centre).toEqual({ x: 120, y: 60 });
    const line = shapeFrame({ kind: 'line', x: 100, y: 100, width: 30, height: 40, strokeWidth: 0.2, strokeWidthUnit: 'px' }, canvas);
    expect(line.halfW).toBe(25);
    expect(line.halfH).toBe(0.5);
  });
});

describe('smart guides', () => {
  it("snaps to another shape's edge (4 px) before the canvas centre line (5 px)", () => {
    // The other shape ends at 150; the moving box starts at 154 and its centre is 5 px off 200.
    const r = smartGuides({ minX: 154, maxX: 236, minY: 10, maxY: 30 }, [{ minX: 100, maxX: 150, minY: 10, maxY: 30 }], canvas, 6);
    expect(r.dx).toBe(-4);
    expect(r.guides[0]).toMatchObject({ axis: 'x', at: 150, priority: 1 });
  });

  it.each([
    // two boxes in a row 10 px apart: the spot 10 px after the second is 2 px away, and so is
    // the start of a shape further down
    ['spacing before alignment', { minX: 62, maxX: 82, minY: 0, maxY: 10 }, [{ minX: 0, maxX: 20, minY: 0, maxY: 10 }, { minX: 30, maxX: 50, minY: 0, maxY: 10 }, { minX: 60, maxX: 130, minY: 100, maxY: 110 }], 0],
    ['alignment before canvas', { minX: 2, maxX: 22, minY: 50, maxY: 60 }, [{ minX: 0, maxX: 10, minY: 100, maxY: 110 }], 1],
    ['canvas when nothing else is near', { minX: 3, maxX: 23, minY: 50, maxY: 60 }, [{ minX: 300, maxX: 310, minY: 100, maxY: 110 }], 2],
  ])('a tie goes %s', (_name, moving, others, priority) => {
    const r = smartGuides(moving, others, canvas, 6);
    expect(r.guides.find((g) => g.axis === 'x')?.priority).toBe(priority);
  });

  it('labels a spacing guide with the gap in source pixels', () => {
    const r = smartGuides({ minX: 61, maxX: 81, minY: 0, maxY: 10 }, [{ minX: 0, maxX: 20, minY: 0, maxY: 10 }, { minX: 30, maxX: 50, minY: 0, maxY: 10 }], canvas, 6, 2);
    expect(r.dx).toBe(-1);
    // the label sits in the middle of the labelled gap (50 to 60), level with the box
    expect(r.guides[0]).toMatchObject({ label: '20 px', labelAt: { x: 55, y: 5 } });
  });
});

describe('the warp quad', () => {
  it('moves a corner with its two neighbouring edge handles only', () => {
    const q = readQuad({});
    const moved = moveQuadCorner(q, 1, { x: 0.1, y: 0 });
    const changed = moved.edgeHandles.map((h, k) => (h.x !== q.edgeHandles[k]!.x ? k : -1)).filter((k) => k >= 0);
    // Corner 1 joins edge 0 (its second handle, 1) and edge 1 (its first handle, 2).
    expect(changed).toEqual([1, 2]);
    expect(moved.corners.map((c, i) => c.x !== q.corners[i]!.x)).toEqual([false, true, false, false]);
    expect(moveQuadCorner(q, 0, { x: 0.1, y: 0 }).edgeHandles.map((h, k) => h.x !== q.edgeHandles[k]!.x)).toEqual([true, false, false, false, false, false, false, true]);
  });

  it('moves an edge with its two corners and two handles', () => {
    const q = moveQuadEdge(readQuad({}), 3, { x: -0.1, y: 0 });
    expect(q.corners.map((c, i) => c.x !== DEFAULT_CORNERS[i]!.x)).toEqual([true, false, false, true]);
  });

  it('uses edge 2 as the base when none is stored and takes it modulo 4', () => {
    expect(readQuad({}).baseEdge).toBe(2);
    expect(readQuad({ baseEdge: 5 }).baseEdge).toBe(1);
    expect(readQuad({}).edgeHandles).toEqual(defaultEdgeHandles(DEFAULT_CORNERS));
  });

  it('runs the patch from the base edge to the opposite one', () => {
    const q = readQuad({});
    // Base edge 2 runs from corner 2 (0.65, 0.75) to corner 3 (0.35, 0.75).
    expect(coonsPoint(q, 0, 0).x).toBeCloseTo(0.65, 12);
    expect(coonsPoint(q, 1, 0).x).toBeCloseTo(0.35, 12);
    expect(coonsPoint(q, 0, 1)).toEqual({ x: expect.closeTo(0.65, 12), y: expect.closeTo(0.25, 12) });
    expect(coonsPoint(q, 0.5, 0.5).y).toBeCloseTo(0.5, 12);
  });
});

describe('scaling shapes and moving line ends', () => {
  const rectShape = { kind: 'rectangle', x: 200, y: 100, width: 100, height: 50, anchorX: 0.5, anchorY: 0.5, rotation: 0 };
  it.each([
    // handle, pointer from, to, modifiers, expected x, y, width, height
    ['se', { x: 250, y: 125 }, { x: 350, y: 150 }, {}, [250, 125, 200, 100]],
    ['se', { x: 250, y: 125 }, { x: 350, y: 125 }, { shift: true }, [250, 100, 200, 50]],
    ['se', { x: 250, y: 125 }, { x: 300, y: 150 }, { alt: true }, [200, 100, 200, 100]],
    ['e', { x: 250, y: 100 }, { x: 300, y: 140 }, {}, [225, 100, 150, 50]],
  ] as const)('from %s', (handle, from, to, mods, [x, y, w, h]) => {
    const s = scaleShape(rectShape, handle, from, to, mods, canvas);
    expect([s.x, s.y, s.width, s.height].map((v) => Math.round(Number(v) * 1e6) / 1e6)).toEqual([x, y, w, h]);
  });

  it.each([
    // handle, pointer to, modifiers, where the dragged handle lands
    ['uniform corner to the right edge', 'se', { x: 397, y: 160 }, {}, { x: 400 }],
    ['edge to the centre line', 'e', { x: 203, y: 110 }, {}, { x: 200 }],
    ['free corner to both lines', 'se', { x: 396, y: 197 }, { shift: true }, { x: 400, y: 200 }],
    ['free corner to one line keeps the other coordinate', 'se', { x: 396, y: 137 }, { shift: true }, { x: 400, y: 137 }],
    ['nothing within reach', 'se', { x: 380, y: 130 }, { shift: true }, { x: 380, y: 130 }],
  ] as const)('snaps the dragged handle: %s', (_name, handle, to, mods, lands) => {
    const from = handle === 'se' ? { x: 250, y: 125 } : { x: 250, y: 100 };
    const s = scaleShape(rectShape, handle, from, to, mods, canvas, 6);
    const f = shapeFrame(s, canvas);
    const sign = handle === 'se' ? { x: 1, y: 1 } : { x: 1, y: 0 };
    const point = { x: f.centre.x + sign.x * f.halfW, y: f.centre.y + sign.y * f.halfH };
    for (const [k, v] of Object.entries(lands)) expect(point[k as 'x' | 'y']).toBeCloseTo(v, 9);
  });

  it('moves one end of a line, keeps the other and snaps to the canvas centre line', () => {
    const line = { kind: 'line', x: 100, y: 100, width: 100, height: 0, strokeWidth: 2, strokeWidthUnit: 'px', anchorX: 0.5, anchorY: 0.5, rotation: 0 };
    expect(lineEnds(line, canvas)).toEqual([{ x: 50, y: 100 }, { x: 150, y: 100 }]);
    const moved = moveLineEnd(line, 1, { x: 197, y: 150 }, canvas, 6);
    const [a, b] = lineEnds(moved, canvas);
    expect(a.x).toBeCloseTo(50, 9);
    expect(a.y).toBeCloseTo(100, 9);
    expect(b.x).toBeCloseTo(200, 9);
    expect(b.y).toBeCloseTo(150, 9);
    expect(moveLineEnd(line, 1, { x: 197, y: 150 }, canvas, null).width).toBeCloseTo(147, 9);
  });
});

describe('several shapes', () => {
  const a = { id: 'a', kind: 'rectangle', x: 100, y: 100, width: 40, height: 20, rotation: 0 };
  const b = { id: 'b', kind: 'rectangle', x: 200, y: 100, width: 40, height: 20, rotation: 90 };
  it('turns positions about the centre and adds the angle to each rotation', () => {
    const [ra, rb] = rotateShapes([a, b], { x: 150, y: 100 }, 90, canvas);
    expect([ra!.x, ra!.y, ra!.rotation]).toEqual([150, 50, 90].map((v, i) => (i < 2 ? expect.closeTo(v, 9) : v)));
    expect(rb!.rotation).toBe(180);
  });

  it('scales about the pivot, swapping the sizes of quarter-turned shapes', () => {
    const [sa, sb] = scaleShapes([a, b], { x: 80, y: 90 }, 2, 1, canvas);
    expect([sa!.x, sa!.width, sa!.height]).toEqual([120, 80, 20]);
    expect([sb!.x, sb!.width, sb!.height]).toEqual([320, 40, 40]);
    expect(edgeHandlesAllowed([a, b])).toBe(true);
    expect(edgeHandlesAllowed([a, { ...b, rotation: 45 }])).toBe(false);
  });

  it.each([
    ['unturned', 0, 2, 1, {}],
    ['turned a quarter', 90, 2, 1, {}],
    ['turned 30 degrees', 30, 1, 0.5, {}],
    ['turned back 135 degrees, sized in percent', -135, 1.5, 3, { x: 37.5, xUnit: '%', width: 20, widthUnit: '%', height: 15, heightUnit: '%' }],
  ] as const)('scales a line %s so that its ends follow the box', (_n, rotation, fx, fy, units) => {
    const line = { id: 'l', kind: 'line', x: 150, y: 120, width: 80, height: 30, strokeWidth: 4, strokeWidthUnit: 'px', rotation, ...units };
    const pivot = { x: 60, y: 40 };
    const [scaled] = scaleShapes([line], pivot, fx, fy, canvas);
    const want = lineEnds(line, canvas).map((p) => ({ x: pivot.x + (p.x - pivot.x) * fx, y: pivot.y + (p.y - pivot.y) * fy }));
    const got = lineEnds(scaled!, canvas);
    for (const k of [0, 1]) {
      expect(got[k]!.x).toBeCloseTo(want[k]!.x, 6);
      expect(got[k]!.y).toBeCloseTo(want[k]!.y, 6);
    }
  });

  it.each([
    ['a corner: uniform by distance', 'se', { x: 200, y: 100 }, { x: 300, y: 150 }, {}, true, 1.5, 1.5],
    ['a corner with Shift where edges are allowed: per axis', 'se', { x: 200, y: 100 }, { x: 300, y: 100 }, { shift: true }, true, 1.5, 1],
    ['a corner with Shift where edges are not allowed stays uniform', 'se', { x: 200, y: 100 }, { x: 300, y: 100 }, { shift: true }, false, Math.hypot(300, 100) / Math.hypot(200, 100), Math.hypot(300, 100) / Math.hypot(200, 100)],
    ['an edge: one axis', 'e', { x: 200, y: 50 }, { x: 100, y: 80 }, {}, true, 0.5, 1],
  ] as const)('%s', (_n, handle, from, to, mods, edges, fx, fy) => {
    const f = multiScaleFactors({ minX: 0, minY: 0, maxX: 200, maxY: 100 }, handle, from, to, mods, edges);
    expect(f.fx).toBeCloseTo(fx, 9);
    expect(f.fy).toBeCloseTo(fy, 9);
  });
});

describe('the shape anchor', () => {
  it.each([
    [{ x: 0, y: 0 }, 0],
    [{ x: 1, y: 0.25 }, 30],
    [{ x: 2, y: -1 }, 0],
  ])('moving it to %o (rotation %s) keeps the box where it is', (anchor, rotation) => {
    const s = { kind: 'rectangle', x: 200, y: 100, width: 80, height: 40, anchorX: 0.5, anchorY: 0.5, rotation };
    const moved = withShapeAnchor(s, anchor, canvas);
    const before = shapeFrame(s, canvas);
    const after = shapeFrame(moved, canvas);
    expect(after.centre.x).toBeCloseTo(before.centre.x, 9);
    expect(after.centre.y).toBeCloseTo(before.centre.y, 9);
    expect(moved.anchorX).toBe(Math.min(1, Math.max(0, anchor.x)));
  });

  it('reads the anchor under a point of the box', () => {
    const s = { kind: 'rectangle', x: 200, y: 100, width: 80, height: 40, anchorX: 0.5, anchorY: 0.5, rotation: 0 };
    expect(anchorAt(s, { x: 160, y: 120 }, canvas)).toEqual({ x: 0, y: 1 });
  });
});
