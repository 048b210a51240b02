// @vitest-environment happy-dom
// Free Transform's corner and skew handles against the renderer's own map of the layer: the
// handles stand where the picture's corners (and the skew handle's quarter point) are drawn,
// and a drag puts that point of the picture under the pointer.
import { cleanup, fireEvent, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../bridge', async () => (await import('../../documents/testBridge')).testBridge);
const { handlers } = await import('../../documents/testBridge');
const { useLayerStackStore } = await import('../../stores/layerStackStore');
const { useViewModeStore } = await import('../../stores/viewModeStore');
const { bindHistoryToLayers, showOverlays } = await import('./overlayTestSupport');
const { handleFraction } = await import('./CanvasHandles');
const { handlesFor } = await import('./handleRegistry');
import type { StackItem } from '../../stores/layerStackStore';

type Params = Record<string, unknown>;
type M3 = number[];

// The overlay tests' canvas: 400 x 200, shown 1:1 at the overlay's origin.
const W = 400;
const H = 200;

// ---- the renderer's map, written out from the translate effect -----------------------------
// Source pixels to canvas pixels: P . T . shift(anchor) . R . K . S . shift(-anchor), with S the
// scale (negated on a flipped axis), K the shear [1, tan skewX; tan skewY, 1], R the rotation,
// T the move by (translate - 0.5) x size and P the unit square pulled onto the four corners,
// in pixels.

const mul = (a: M3, b: M3): M3 => [0, 1, 2].flatMap((i) => [0, 1, 2].map((j) => a[i * 3]! * b[j]! + a[i * 3 + 1]! * b[3 + j]! + a[i * 3 + 2]! * b[6 + j]!));
const shift = (x: number, y: number): M3 => [1, 0, x, 0, 1, y, 0, 0, 1];
const rad = (deg: number) => (deg * Math.PI) / 180;

function perspective(p: Params): M3 {
  const v = (k: string, d: number) => (typeof p[k] === 'number' ? (p[k] as number) : d);
  const [tlx, tly, trx, try_, blx, bly, brx, bry] = [
    v('perspectiveTlX', 0), v('perspectiveTlY', 0), v('perspectiveTrX', 1), v('perspectiveTrY', 0),
    v('perspectiveBlX', 0), v('perspectiveBlY', 1), v('perspectiveBrX', 1), v('perspectiveBrY', 1),
  ];
  const dx3 = tlx - trx + brx - blx;
  const dy3 = tly - try_ + bry - bly;
  const den = (bly - bry) * (trx - brx) - (try_ - bry) * (blx - brx);
  const g = ((bly - bry) * dx3 - (blx - brx) * dy3) / den;
  const h = ((trx - brx) * dy3 - (try_ - bry) * dx3) / den;
  return [trx - tlx + g * trx, blx - tlx + h * blx, tlx, try_ - tly + g * try_, bly - tly + h * bly, tly, g, h, 1];
}

function rendered(p: Params): M3 {
  const t = (p.transform ?? {}) as { translate?: { x: number; y: number }; rotate?: number; scale?: { x: number; y: number }; anchor?: { x: number; y: number } };
  const tr = t.translate ?? { x: 0.5, y: 0.5 };
  const sc = t.scale ?? { x: 1, y: 1 };
  const an = t.anchor ?? { x: 0.5, y: 0.5 };
  const [px, py] = [an.x * W, an.y * H];
  const S = [sc.x * (p.flipHorizontal ? -1 : 1), 0, 0, 0, sc.y * (p.flipVertical ? -1 : 1), 0, 0, 0, 1];
  const K = [1, Math.tan(rad(Number(p.skewX ?? 0))), 0, Math.tan(rad(Number(p.skewY ?? 0))), 1, 0, 0, 0, 1];
  const [c, s] = [Math.cos(rad(t.rotate ?? 0)), Math.sin(rad(t.rotate ?? 0))];
  const R = [c, -s, 0, s, c, 0, 0, 0, 1];
  const P = mul(mul([W, 0, 0, 0, H, 0, 0, 0, 1], perspective(p)), [1 / W, 0, 0, 0, 1 / H, 0, 0, 0, 1]);
  const T = shift((tr.x - 0.5) * W, (tr.y - 0.5) * H);
  return mul(P, mul(T, mul(shift(px, py), mul(R, mul(K, mul(S, shift(-px, -py)))))));
}

/** Where the renderer draws a point of the layer given as a fraction of its box (canvas fractions). */
function drawnAt(p: Params, f: { x: number; y: number }) {
  const m = rendered(p);
  const [x, y] = [f.x * W, f.y * H];
  const w = m[6]! * x + m[7]! * y + m[8]!;
  return { x: (m[0]! * x + m[1]! * y + m[2]!) / w / W, y: (m[3]! * x + m[4]! * y + m[5]!) / w / H };
}

const px = (f: { x: number; y: number }) => ({ x: f.x * W, y: f.y * H });
const CORNERS = { TL: { x: 0, y: 0 }, TR: { x: 1, y: 0 }, BL: { x: 0, y: 1 }, BR: { x: 1, y: 1 } } as const;
// The skew handle's point of the layer: the quarter point of the box opposite the anchor.
const quarterPoint = (p: Params) => {
  const a = ((p.transform as { anchor?: { x: number; y: number } } | undefined)?.anchor ?? { x: 0.5, y: 0.5 }) as { x: number; y: number };
  return { x: a.x <= 0.5 ? 0.75 : 0.25, y: a.y >= 0.5 ? 0.25 : 0.75 };
};

const transform = (o: { translate?: [number, number]; rotate?: number; scale?: [number, number]; anchor?: [number, number] }) => ({
  transform: {
    translate: { x: o.translate?.[0] ?? 0.5, y: o.translate?.[1] ?? 0.5 },
    rotate: o.rotate ?? 0,
    scale: { x: o.scale?.[0] ?? 1, y: o.scale?.[1] ?? 1 },
    anchor: { x: o.anchor?.[0] ?? 0.5, y: o.anchor?.[1] ?? 0.5 },
  },
});

const CASES: [string, Params][] = [
  ['skew on x', { skewX: 20 }],
  ['skew on y', { skewY: -30 }],
  ['skew on both axes, turned, scaled unevenly, moved, anchor off centre', { skewX: 20, skewY: 10, ...transform({ translate: [0.55, 0.45], rotate: 30, scale: [0.8, 0.5], anchor: [0.3, 0.6] }) }],
  ['skew with a horizontal flip about an anchor off centre', { skewX: 25, flipHorizontal: true, ...transform({ anchor: [0.25, 0.5], scale: [0.7, 0.7] }) }],
  ['skew with both flips, turned, scaled unevenly', { skewY: 15, flipHorizontal: true, flipVertical: true, ...transform({ rotate: -45, scale: [1.2, 0.7] }) }],
  [
    'skew with pulled perspective corners, turned and scaled',
    { skewX: 15, skewY: -8, perspectiveTlX: 0.1, perspectiveTlY: 0.05, perspectiveTrX: 1, perspectiveTrY: 0.1, perspectiveBrX: 0.9, perspectiveBrY: 0.95, ...transform({ rotate: 10, scale: [0.7, 0.6] }) },
  ],
  ['perspective corners with a vertical flip and skew', { skewX: -12, flipVertical: true, perspectiveBlX: 0.1, perspectiveBlY: 0.9, ...transform({ scale: [0.6, 0.8], anchor: [0.6, 0.4] }) }],
];

const freeTransform = (parameters: Params): StackItem => ({ id: 'ft', kind: 'effect', type: 'translate', name: 'Move', enabled: true, order: 0, parameters });
const items = () => useLayerStackStore.getState().items;
const paramsOf = (id: string) => items().find((i) => i.id === id)!.parameters as Params;

beforeEach(() => {
  bindHistoryToLayers();
  useViewModeStore.setState({ mode: 'off' });
  handlers.clear();
});
afterEach(cleanup);

describe('Free Transform corners of a layer skewed by 20 degrees on x', () => {
  it('lean with the picture by tan 20 x 100 px at the top and bottom edges', () => {
    // x += tan 20 x (y - 100) about the centred anchor (200, 100) of the 400 x 200 canvas, by hand.
    const lean = 36.397023;
    const want = { TL: [-lean, 0], TR: [400 - lean, 0], BL: [lean, 200], BR: [400 + lean, 200] } as const;
    const item = freeTransform({ skewX: 20 });
    useLayerStackStore.setState({ items: [item], selectedEffectIds: ['ft'], selectedEffectId: 'ft' });
    for (const [label, [x, y]] of Object.entries(want)) {
      expect(px(drawnAt({ skewX: 20 }, CORNERS[label as keyof typeof CORNERS]))).toEqual({ x: expect.closeTo(x, 5), y: expect.closeTo(y, 5) });
      const at = handleFraction(item, handlesFor(item)!.points.find((h) => h.label === label)!, { width: W, height: H });
      expect({ label, ...px(at) }).toEqual({ label, x: expect.closeTo(x, 5), y: expect.closeTo(y, 5) });
    }
  });
});

describe('Free Transform handles stand where the picture is drawn', () => {
  it.each(CASES)('%s', (_name, params) => {
    const item = freeTransform(params);
    useLayerStackStore.setState({ items: [item], selectedEffectIds: ['ft'], selectedEffectId: 'ft' });
    const points = handlesFor(item)!.points;
    for (const [label, corner] of Object.entries(CORNERS)) {
      const at = handleFraction(item, points.find((h) => h.label === label)!, { width: W, height: H });
      const want = drawnAt(params, corner);
      expect({ label, x: at.x * W, y: at.y * H }).toEqual({ label, x: expect.closeTo(want.x * W, 6), y: expect.closeTo(want.y * H, 6) });
    }
    const skew = handleFraction(item, points.find((h) => h.key === 'skew')!, { width: W, height: H });
    const want = drawnAt(params, quarterPoint(params));
    expect(skew.x * W).toBeCloseTo(want.x * W, 6);
    expect(skew.y * H).toBeCloseTo(want.y * H, 6);
  });
});

function dragBy(el: Element, by: { x: number; y: number }) {
  const [x, y] = [Number(el.getAttribute('cx')), Number(el.getAttribute('cy'))];
  fireEvent.pointerDown(el, { clientX: x, clientY: y, button: 0, pointerId: 1 });
  fireEvent.pointerMove(el, { clientX: x + by.x / 2, clientY: y + by.y / 2, pointerId: 1 });
  fireEvent.pointerMove(el, { clientX: x + by.x, clientY: y + by.y, pointerId: 1 });
  fireEvent.pointerUp(el, { pointerId: 1 });
}

const expectAt = (got: { x: number; y: number }, want: { x: number; y: number }) => {
  expect(got.x).toBeCloseTo(want.x, 6);
  expect(got.y).toBeCloseTo(want.y, 6);
};

describe('dragging a Free Transform handle puts that point of the picture under the pointer', () => {
  const by = { x: 14, y: -9 };

  it.each(CASES.flatMap(([name, params]) => (['TL', 'BR'] as const).map((label) => [name, label, params] as const)))('%s: corner %s', (_name, label, params) => {
    showOverlays([freeTransform(params)], ['ft']);
    const before = Object.fromEntries(Object.entries(CORNERS).map(([k, c]) => [k, px(drawnAt(params, c))]));
    dragBy(screen.getByLabelText(label), by);
    const after = paramsOf('ft');
    for (const [k, c] of Object.entries(CORNERS)) {
      const moved = k === label ? { x: before[k]!.x + by.x, y: before[k]!.y + by.y } : before[k]!;
      expectAt(px(drawnAt(after, c)), moved);
    }
  });

  // (Unscaled, unflipped and flat, the cases before these are those of the handle registry's own test.)
  it.each(CASES.slice(2))('%s: the skew handle', (_name, params) => {
    showOverlays([freeTransform(params)], ['ft']);
    const q = quarterPoint(params);
    const before = px(drawnAt(params, q));
    dragBy(screen.getByLabelText('Skew'), by);
    expectAt(px(drawnAt(paramsOf('ft'), q)), { x: before.x + by.x, y: before.y + by.y });
  });
});
