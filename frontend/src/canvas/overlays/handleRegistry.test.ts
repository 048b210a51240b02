import { describe, expect, it } from 'vitest';
import type { StackItem } from '../../stores/layerStackStore';
import { anchorArrowPatch, anchorArrowTip, bandEdges, fromUnit, handlesFor, newPinId, ribbonWidthPatch, ribbonWidthPx, toUnit } from './handleRegistry';
import { placePoints, readMesh, restPositionAt } from './placement';
import { readAnchors, readPins } from '../../components/effects/warp/pointLists';

const canvas = { width: 400, height: 200 };
const layer = (type: string, parameters: Record<string, unknown>): StackItem => ({ id: 'l', kind: 'effect', type, parameters });

describe('the registry', () => {
  it.each([
    ['filter', { effectType: 'zoom_blur' }, ['Zoom Center']],
    ['distortion', { effectType: 'liquid_glass' }, ['Lens Center']],
    ['distortion', { effectType: 'directional_stretch', stretchMode: 'linear' }, null],
    ['distortion', { effectType: 'directional_stretch', stretchMode: 'radial' }, ['Stretch Center']],
    ['generative', { mode: 'generative', patternType: 'gradient' }, ['Start', 'End']],
    ['generative', { mode: 'generative', patternType: 'gradient', gradientMode: 'conic' }, ['Center', 'Angle']],
    ['generative', { patternType: 'gradient', gradientMode: 'radial' }, ['Center', 'Edge']],
    ['generative', { mode: 'procedural', patternType: 'gradient' }, null],
    ['surface', { effectType: 'lens_flare' }, ['Flare Anchor', 'Optical Center']],
    ['data_corruption', { effectType: 'rgb_shift' }, ['Red Offset', 'Green Offset', 'Blue Offset']],
    ['pixel_sort', { pathMode: 'spline' }, ['Start', 'Control 1', 'Control 2', 'End']],
    ['translate', { transform: { scale: { x: 1, y: 1 } } }, ['TL', 'TR', 'BL', 'BR', 'Skew']],
    ['particle', { effectType: 'emitters', emitterPattern: 'comet' }, ['Field Center']],
    ['particle', { effectType: 'emitters', emitterPattern: 'rain' }, null],
    ['particle', { effectType: 'trails' }, ['Field Center']],
    ['particle', { effectType: 'field', fieldPreset: 'flow' }, ['Field Center']],
    ['particle', { effectType: 'stipple_fields', stipplePattern: 'water_map' }, ['Field Center']],
    ['particle', { effectType: 'stipple_fields', stipplePattern: 'water_map', fieldSource: 'source_luma' }, null],
    ['particle', { effectType: 'scatter', scatterMode: 'gravity' }, ['Scatter Center']],
    ['filter', { effectType: 'gaussian_blur', regionField: { source: { kind: 'procedural', shape: { kind: 'ellipse', center_x: 0.3, center_y: 0.4 } } } }, ['Effect Area Center', 'Effect Area Radii']],
  ])('%s %o shows %o', (type, params, labels) => {
    const set = handlesFor(layer(type, params));
    expect(set ? set.points.map((p) => p.label) : null).toEqual(labels);
  });

  it.each([
    ['normalized', 0.25, 0.25],
    ['percent', 0.25, 25],
    ['centered_offset', 0.25, -0.25],
  ] as const)('unit %s maps the fraction %s to %s and back', (unit, f, v) => {
    expect(toUnit(f, unit)).toBeCloseTo(v, 12);
    expect(fromUnit(v, unit)).toBeCloseTo(f, 12);
  });

  it('writes a centre dragged past the canvas as the clamped edge value', () => {
    const centre = handlesFor(layer('filter', { effectType: 'zoom_blur', centerX: 0.5, centerY: 0.5 }))!.points[0]!;
    expect(centre.write({}, { x: 1.7, y: -0.3 }, canvas)).toEqual({ centerX: 1, centerY: 0 });
  });

  it.each([
    // unit parameter, pointer x fraction, written value
    [undefined, 0.3 + 40 / 400, 10], // 1 percent of the canvas width per unit
    [undefined, 0.9, 50], // clamped to 50
    ['px', 0.3 + 40 / 400, 40], // 1 pixel per unit
    ['px', 1.5, 256], // clamped to 256
    ['px', -1, -256],
  ])('an rgb_shift axis with unit %s at %s writes %s', (unit, fx, want) => {
    const red = handlesFor(layer('data_corruption', { effectType: 'rgb_shift' }))!.points[0]!;
    const params = { redOffsetXUnit: unit };
    const patch = red.write(params, { x: fx, y: 0.5 }, canvas);
    expect(patch.redOffsetX).toBeCloseTo(want, 9);
    expect(red.read({ ...params, redOffsetX: 40 }, canvas).x).toBeCloseTo(0.3 + (unit === 'px' ? 40 : 160) / 400, 12);
  });

  it.each([
    // The base sits at (0.75, 0.25), 50 px above and 100 px right of the centred anchor ...
    [{ x: 0.5, y: 0.5 }, 30, -20],
    // ... or at (0.25, 0.75), below and left of an anchor at (0.75, 0.25).
    [{ x: 0.75, y: 0.25 }, -40, 10],
  ])('keeps the skew handle on the point the renderer shears it to (anchor %o, skew %d, %d)', (anchor, skewX, skewY) => {
    const params = { skewX, skewY, transform: { scale: { x: 1, y: 1 }, anchor } };
    const skew = handlesFor(layer('translate', params))!.points.find((p) => p.key === 'skew')!;
    const base = { x: anchor.x <= 0.5 ? 0.75 : 0.25, y: anchor.y >= 0.5 ? 0.25 : 0.75 };
    // The renderer's shear about the anchor: x += tan(skewX) y, y += tan(skewY) x (pixels, y down).
    const tan = (deg: number) => Math.tan((deg * Math.PI) / 180);
    const sheared = {
      x: base.x + (tan(skewX) * (base.y - anchor.y) * canvas.height) / canvas.width,
      y: base.y + (tan(skewY) * (base.x - anchor.x) * canvas.width) / canvas.height,
    };
    const at = skew.read(params, canvas);
    expect(at.x).toBeCloseTo(sheared.x, 9);
    expect(at.y).toBeCloseTo(sheared.y, 9);
    const back = skew.write(params, sheared, canvas);
    expect(back.skewX).toBeCloseTo(skewX, 9);
    expect(back.skewY).toBeCloseTo(skewY, 9);
  });

  it('clamps the skew to -89 to 89 degrees', () => {
    const skew = handlesFor(layer('translate', {}))!.points.find((p) => p.key === 'skew')!;
    // Far right of the base, which sits above the anchor: the layer's top leans right.
    expect(skew.write({}, { x: 100, y: 0.25 }, canvas).skewX).toBe(-89);
    expect(skew.write({}, { x: -100, y: 0.25 }, canvas).skewX).toBe(89);
  });

  // The data mask's offset is in cells; a cell is the scale in percent of the shorter side
  // under "%" or "percent" (1.6 % when the layer stores none) and in pixels under any other unit.
  it.each([
    [{}, 3.2],
    [{ dataMaskScale: 10, dataMaskScaleUnit: '%' }, 20],
    [{ dataMaskScale: 10, dataMaskScaleUnit: 'percent' }, 20],
    [{ dataMaskScale: 10, dataMaskScaleUnit: 'px' }, 10],
    [{ dataMaskScale: 10, dataMaskScaleUnit: 'pixels' }, 10],
    [{ dataMaskScale: 0.5, dataMaskScaleUnit: 'px' }, 2],
  ])('a data mask with %o places its offset handle one cell of %s px from the centre', (scale, cellPx) => {
    const params = { effectType: 'data_mask', dataMaskOffsetX: 1, ...scale };
    const point = handlesFor(layer('texture', params))!.points[0]!;
    const at = point.read(params, canvas);
    expect(at.x).toBeCloseTo(0.5 + cellPx / canvas.width, 9);
    expect(at.y).toBeCloseTo(0.5, 9);
    expect(point.write(params, { x: 0.5 + cellPx / canvas.width, y: 0.5 }, canvas).dataMaskOffsetX).toBeCloseTo(1, 9);
  });

  it('numbers new pins from count + 1, skipping used ids', () => {
    expect(newPinId([])).toBe('pin-1');
    expect(newPinId([{ id: 'pin-2' }, { id: 'pin-3' }])).toBe('pin-4');
    expect(newPinId([{ id: 'pin-2' }])).toBe('pin-3');
    expect(newPinId([{ id: 'a' }, { id: 'pin-3' }])).toBe('pin-4');
  });
});

describe('placement', () => {
  const area = { width: 300, height: 200 };
  it('draws two points at one position 40 px apart', () => {
    const [a, b] = placePoints([{ at: { x: 100, y: 100 } }, { at: { x: 100, y: 100 } }], area);
    expect(a).toEqual({ x: 100, y: 100 });
    expect(b).toEqual({ x: 140, y: 100 });
  });

  it('takes the next direction when a ring spot is taken or outside, and keeps points 18 px inside', () => {
    const pts = placePoints([{ at: { x: 290, y: 100 } }, { at: { x: 290, y: 100 } }, { at: { x: 290, y: 100 } }], area);
    expect(pts[0]).toEqual({ x: 290, y: 100 });
    // Right is pushed back inside onto the first point, so it goes down (kept 18 px inside).
    expect(pts[1]).toEqual({ x: 282, y: 140 });
    expect(pts[2]).toEqual({ x: 250, y: 100 });
    expect(placePoints([{ at: { x: 5, y: -40 }, keepInside: true }], area)[0]).toEqual({ x: 18, y: 18 });
  });

  it('pushes corner handles 36 px outward, reversed where that leaves the overlay', () => {
    const [a, b] = placePoints(
      [
        { at: { x: 100, y: 100 }, corner: { centre: { x: 150, y: 100 } } },
        { at: { x: 290, y: 100 }, corner: { centre: { x: 150, y: 100 } } },
      ],
      area,
    );
    expect(a).toEqual({ x: 64, y: 100 });
    expect(b).toEqual({ x: 254, y: 100 });
  });
});

describe('the puppet mesh', () => {
  // One triangle whose deformed copy is shifted 100 px right of its rest position.
  const mesh = readMesh([
    { deformed: [[100, 0], [200, 0], [100, 100]], rest: [[0, 0], [100, 0], [0, 100]], depthKey: 1 },
    { deformed: [[100, 0], [200, 0], [100, 100]], rest: [[10, 10], [110, 10], [10, 110]], depthKey: 5 },
    { deformed: 'broken', rest: [] },
  ]);
  const c = { width: 401, height: 201 };

  it('maps a covered point through the deepest triangle to its rest position', () => {
    expect(mesh).toHaveLength(2);
    const r = restPositionAt(mesh, { x: 120, y: 20 }, c)!;
    expect(r.x).toBeCloseTo(30 / 400, 12);
    expect(r.y).toBeCloseTo(30 / 200, 12);
  });

  it('answers nothing outside the mesh', () => {
    expect(restPositionAt(mesh, { x: 50, y: 20 }, c)).toBeNull();
    expect(restPositionAt([], { x: 120, y: 20 }, c)).toBeNull();
  });
});

describe('the path ribbon', () => {
  const ribbon = handlesFor(layer('pixel_sort', { pathMode: 'spline' }))!.ribbon!;
  it.each([
    // screen distance, display scale, unit, written width
    [20, 2, 'px', 20],
    [1, 1, 'px', 4],
    [5000, 1, 'px', 2000],
    [20, 1, '%', 20],
  ])('a pointer %s px from the curve at scale %s (%s) writes %s', (d, scale, unit, want) => {
    expect(ribbonWidthPatch(ribbon, { pathWidthUnit: unit }, d, scale, canvas).pathWidth).toBeCloseTo(want, 9);
  });

  it('reads the width in pixels, 24 px by default', () => {
    expect(ribbonWidthPx(ribbon, {}, canvas)).toBe(24);
    expect(ribbonWidthPx(ribbon, { pathWidth: 10, pathWidthUnit: '%' }, canvas)).toBe(20);
  });

  it('has its edges half the width off the curve on both sides', () => {
    const bend = [{ x: 0, y: 0 }, { x: 10, y: 0 }, { x: 10, y: 10 }];
    const [a, b] = bandEdges(bend, 5);
    const h = 5 * Math.SQRT1_2;
    const near = (got: { x: number; y: number }[], want: number[][]) => got.forEach((p, i) => expect([p.x - want[i]![0]!, p.y - want[i]![1]!].map((d) => Math.abs(d) < 1e-9)).toEqual([true, true]));
    near(a, [[0, 5], [10 - h, h], [5, 10]]);
    near(b, [[0, -5], [10 + h, -h], [15, 10]]);
  });
});

describe('liquify anchor arrows', () => {
  const square = { width: 100, height: 100 };
  // On a 240 x 160 canvas a forward warp pushes by (dx, dy) x 160 px.
  const wide = { width: 240, height: 160 };
  it.each([
    [{ kind: 'forward_warp', dx: 0.1, dy: -0.05 }, square, { x: 0.1, y: -0.05 }, { x: 0.2, y: 0.1 }, { dx: 0.2, dy: 0.1 }],
    [{ kind: 'twirl', strength: -2 }, square, { x: -0.3, y: 0 }, { x: -0.15, y: 0.2 }, { strength: -1 }],
    [{ kind: 'pucker', strength: -2 }, square, { x: 0.3, y: 0 }, { x: -0.15, y: 0 }, { strength: 1 }],
    [{ kind: 'forward_warp', dx: 0.15, dy: 0.1 }, wide, { x: 0.1, y: 0.1 }, { x: 0.05, y: 0.075 }, { dx: 0.075, dy: 0.075 }],
    [{ kind: 'forward_warp', dx: 0.1, dy: 0.15 }, { width: 100, height: 200 }, { x: 0.1, y: 0.075 }, { x: -0.2, y: 0.05 }, { dx: -0.2, dy: 0.1 }],
  ])('%o on %o points at %o and a tip at %o writes %o', (entry, canvas, tip, drag, patch) => {
    const t = anchorArrowTip(entry, canvas);
    expect(t.x).toBeCloseTo(tip.x, 12);
    expect(t.y).toBeCloseTo(tip.y, 12);
    const w = anchorArrowPatch(entry, drag, canvas);
    for (const [k, v] of Object.entries(patch)) expect(w[k] as number).toBeCloseTo(v, 12);
  });
});

describe('list entries stored in the array form', () => {
  // The renderer reads an entry as the array of its members in their declared order; members
  // past the end take their defaults.
  it.each([
    {
      what: 'liquify anchors',
      type: 'distortion',
      params: { effectType: 'liquify', anchors: [['twirl', 0.2, 0.3, 0, 0, 12, -0.5], ['bloat', 0.7, 0.6], { kind: 'pucker', x: 0.1, y: 0.9 }] },
      moved: { kind: 'twirl', x: 0.4, y: 0.5, dx: 0, dy: 0, radius: 12, strength: -0.5 },
    },
    {
      what: 'puppet pins',
      type: 'distortion',
      params: { effectType: 'puppet_warp', pins: [['p1', 0.2, 0.3, 0.2, 0.3, 15, 'auto', 2, true], ['p2', 0.7, 0.6, 0.7, 0.6], { id: 'p3', x: 0.1, y: 0.9 }] },
      moved: { id: 'p1', restX: 0.2, restY: 0.3, x: 0.4, y: 0.5, rotationDeg: 15, rotationMode: 'auto', depth: 2, fixed: false },
    },
    {
      what: 'reaction-diffusion seeds',
      type: 'reaction_diffusion',
      params: { seedPoints: [[0.2, 0.3, 0.1, -1], [0.7, 0.6], { x: 0.1, y: 0.9 }] },
      moved: { x: 0.4, y: 0.5, radius: 0.1, polarity: -1 },
    },
  ])('$what show where they are on the canvas, and a move keeps every other member', ({ type, params, moved }) => {
    const list = handlesFor(layer(type, params))!.list!;
    const entries = list.entries(params);
    expect(entries.map((e) => list.position(e, params))).toEqual([{ x: 0.2, y: 0.3 }, { x: 0.7, y: 0.6 }, { x: 0.1, y: 0.9 }]);
    expect(list.move(entries[0]!, { x: 0.4, y: 0.5 })).toEqual(moved);
  });

  it('are read in the liquify and puppet panels with their own members', () => {
    expect(readAnchors([['twirl', 0.2, 0.3, 0, 0, 12, -0.5], ['bloat', 0.7, 0.6], { kind: 'pucker', x: 0.1, y: 0.9 }]).map((a) => [a.kind, a.x, a.y, a.radius, a.strength])).toEqual([
      ['twirl', 0.2, 0.3, 12, -0.5],
      ['bloat', 0.7, 0.6, 8, 1],
      ['pucker', 0.1, 0.9, 8, 1],
    ]);
    expect(readPins([['p1', 0.2, 0.3, 0.25, 0.35, 15, 'auto', 2, true]])).toEqual([{ id: 'p1', restX: 0.2, restY: 0.3, x: 0.25, y: 0.35, rotationDeg: 15, rotationMode: 'auto', depth: 2, fixed: true }]);
  });
});
