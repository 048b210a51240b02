import { describe, expect, it } from 'vitest';
import type { StackItem } from '../../stores/layerStackStore';
import { anchorPlaced, boundsOf, boxCorners, DEFAULT_TRANSFORM, rotateBy, snapOffset, WHOLE_CANVAS, type TransformRecord } from './geometry';
import { currentTextMeasurement, fittedBox, gizmoDefinition } from './gizmoDefinitions';
import { compositeBounds, compositeMove, compositeRotate, compositeScale, moveAnchor, moveTransform, rotateTransform, scaleTransform, transformBounds, withAnchor, type BoxContext } from './transformOps';

const canvas = { width: 400, height: 200 };
const t0 = (patch: Partial<TransformRecord> = {}): TransformRecord => ({ ...structuredClone(DEFAULT_TRANSFORM), ...patch });
// A box half the canvas wide and high, centred: 100..300 x 50..150 in pixels.
const half = { minX: 0.25, minY: 0.25, maxX: 0.75, maxY: 0.75 };
const ctx = (extra: Partial<BoxContext> = {}): BoxContext => ({ box: half, canvas, radius: 6, ...extra });

describe('rotation', () => {
  it.each([
    [22, true, 15],
    [23, true, 30],
    [22, false, 22],
    [-8, true, -15],
    [400, false, 360],
  ])('a sweep of %s degrees (Shift %s) from 0 gives %s', (sweep, shift, want) => {
    expect(rotateBy(0, sweep, shift)).toBe(want);
  });

  it('rotates about the anchor by the swept angle', () => {
    // The anchor sits at the canvas centre (200, 100); a quarter turn of the pointer.
    const r = rotateTransform(ctx(), t0(), { x: 300, y: 100 }, { x: 200, y: 200 }, {});
    expect(r.transform.rotate).toBeCloseTo(90, 9);
    const r2 = rotateTransform(ctx(), t0(), { x: 300, y: 100 }, { x: 300 + 100 * Math.cos(0.384), y: 100 + 100 * Math.sin(0.384) }, { shift: true });
    expect(r2.transform.rotate).toBe(15);
  });
});

describe('edge snapping of a move', () => {
  it.each([
    // delta x, Ctrl held, expected left edge in pixels
    [-96, false, 0], // left edge comes to 4 px: snaps to 0
    [-94, false, 0], // 6 px: still within the radius
    [-93, false, 7], // 7 px: no snap
    [-96, true, 4], // Ctrl prevents it
  ])('moving by %s (Ctrl %s) puts the left edge at %s', (dx, noSnap, left) => {
    const r = moveTransform(ctx(), t0(), { x: dx, y: 0.3 }, { noSnap });
    const b = transformBounds(ctx(), r.transform);
    expect(b.minX).toBeCloseTo(left, 9);
    if (!noSnap && left === 0) expect(r.guides).toContainEqual({ axis: 'x', at: 0, kind: 'edge' });
  });

  it('snaps the centre to the midline', () => {
    const s = snapOffset({ minX: 103, maxX: 303, minY: 20, maxY: 40 }, canvas, 6);
    expect(s.dx).toBe(-3);
    expect(s.guides[0]).toEqual({ axis: 'x', at: 200, kind: 'midline' });
  });
});

describe('scaling from a handle', () => {
  it('a corner drag scales uniformly about the opposite corner', () => {
    // se corner at (300, 150); pull it to (400, 200): twice as large about nw (100, 50).
    const r = scaleTransform(ctx(), t0(), 'se', { x: 300, y: 150 }, { x: 500, y: 175 }, { noSnap: true });
    expect(r.transform.scale.x).toBeCloseTo(2, 9);
    expect(r.transform.scale.y).toBeCloseTo(2, 9);
    const b = transformBounds(ctx(), r.transform);
    expect(b.minX).toBeCloseTo(100, 9);
    expect(b.minY).toBeCloseTo(50, 9);
  });

  it('with Alt the corner scales about the centre', () => {
    const r = scaleTransform(ctx(), t0(), 'se', { x: 300, y: 150 }, { x: 400, y: 150 }, { alt: true, noSnap: true });
    expect(r.transform.scale).toEqual({ x: 2, y: 2 });
    const b = transformBounds(ctx(), r.transform);
    expect((b.minX + b.maxX) / 2).toBeCloseTo(200, 9);
    expect((b.minY + b.maxY) / 2).toBeCloseTo(100, 9);
  });

  it('with Shift the two axes scale independently', () => {
    const r = scaleTransform(ctx(), t0(), 'se', { x: 300, y: 150 }, { x: 500, y: 150 }, { shift: true, noSnap: true });
    expect(r.transform.scale.x).toBeCloseTo(2, 9);
    expect(r.transform.scale.y).toBeCloseTo(1, 9);
  });

  it('an edge handle changes one axis only and scales stay within 0.05 to 8', () => {
    const r = scaleTransform(ctx(), t0(), 'e', { x: 300, y: 100 }, { x: 100.5, y: 40 }, { noSnap: true });
    expect(r.transform.scale).toEqual({ x: 0.05, y: 1 });
  });

  it('snaps the dragged edge onto the canvas edge within the radius', () => {
    const r = scaleTransform(ctx(), t0(), 'e', { x: 300, y: 100 }, { x: 396, y: 100 }, {});
    expect(transformBounds(ctx(), r.transform).maxX).toBeCloseTo(400, 6);
    expect(r.guides.some((g) => g.axis === 'x' && g.at === 400)).toBe(true);
  });
});

describe('a crop box stays inside the canvas', () => {
  const crop = ctx({ box: WHOLE_CANVAS, keepInside: true });
  it.each([
    ['a move', () => moveTransform(crop, t0({ scale: { x: 0.5, y: 0.5 } }), { x: 500, y: -300 }, {}).transform],
    ['a scale', () => scaleTransform(crop, t0({ scale: { x: 0.5, y: 0.5 } }), 'se', { x: 300, y: 150 }, { x: 700, y: 400 }, { noSnap: true }).transform],
    ['a rotation', () => rotateTransform(crop, t0({ scale: { x: 0.9, y: 0.9 } }), { x: 400, y: 100 }, { x: 200, y: 200 }, {}).transform],
  ])('after %s', (_name, run) => {
    const b = boundsOf(boxCorners(WHOLE_CANVAS, run(), canvas));
    expect(b.minX).toBeGreaterThanOrEqual(-0.5);
    expect(b.minY).toBeGreaterThanOrEqual(-0.5);
    expect(b.maxX).toBeLessThanOrEqual(400.5);
    expect(b.maxY).toBeLessThanOrEqual(200.5);
  });
});

describe('anchor moves keep the content in place', () => {
  it.each([
    [{ x: 40, y: -20 }, 0],
    [{ x: 40, y: -20 }, 30],
  ])('moving the anchor by %o with rotation %s', (delta, rotate) => {
    const start = t0({ rotate, scale: { x: 1.5, y: 0.5 } });
    const before = boxCorners(half, start, canvas);
    const r = moveAnchor(ctx(), start, delta, {}, 1);
    expect(r.transform.anchor).not.toEqual(start.anchor);
    boxCorners(half, r.transform, canvas).forEach((p, i) => {
      expect(p.x).toBeCloseTo(before[i]!.x, 9);
      expect(p.y).toBeCloseTo(before[i]!.y, 9);
    });
    const back = withAnchor(ctx(), r.transform, { x: 0.5, y: 0.5 });
    expect(back.translate.x).toBeCloseTo(start.translate.x, 9);
  });
});

describe('the composite box', () => {
  const a = { box: fittedBox(100, 100, canvas), start: t0({ translate: { x: 0.2, y: 0.5 }, scale: { x: 0.5, y: 0.5 } }) };
  const b = { box: fittedBox(100, 100, canvas), start: t0({ translate: { x: 0.7, y: 0.5 }, scale: { x: 0.5, y: 0.5 } }) };

  it('moves every layer by the same snapped delta', () => {
    const r = compositeMove([a, b], canvas, 6, { x: -73, y: 0 }, {});
    const dx = r.transforms.map((t, i) => t.translate.x - [a, b][i]!.start.translate.x);
    expect(dx[0]).toBeCloseTo(dx[1]!, 12);
  });

  it('rotates positions about the combined centre', () => {
    const box = compositeBounds([a, b], canvas);
    const c = { x: (box.minX + box.maxX) / 2, y: (box.minY + box.maxY) / 2 };
    const [ra, rb] = compositeRotate([a, b], canvas, { x: c.x + 100, y: c.y }, { x: c.x, y: c.y + 100 }, {});
    expect(ra!.rotate).toBeCloseTo(90, 9);
    expect(rb!.rotate).toBeCloseTo(90, 9);
    // The two layers now stand one above the other on the pivot's vertical.
    expect(ra!.translate.x).toBeCloseTo(rb!.translate.x, 9);
    expect(ra!.translate.y).toBeLessThan(rb!.translate.y);
  });

  // A crop box at half size (100..300 x 50..150) selected with an image on its left.
  const crop = { box: WHOLE_CANVAS, start: t0({ scale: { x: 0.5, y: 0.5 } }), keepInside: true };
  it.each([
    ['a move past the right edge', () => compositeMove([a, crop], canvas, 6, { x: 500, y: -300 }, {}).transforms],
    ['a scale past the corner', () => compositeScale([a, crop], canvas, 6, 'se', { x: 300, y: 150 }, { x: 700, y: 400 }, { noSnap: true }).transforms],
    ['a quarter turn', () => compositeRotate([a, crop], canvas, { x: 400, y: 100 }, { x: 200, y: 300 }, {})],
  ])('keeps a crop box inside the canvas after %s, and the others change with it', (_name, run) => {
    const [ta, tc] = run();
    const b = boundsOf(boxCorners(WHOLE_CANVAS, tc!, canvas));
    expect(b.minX).toBeGreaterThanOrEqual(-0.5);
    expect(b.minY).toBeGreaterThanOrEqual(-0.5);
    expect(b.maxX).toBeLessThanOrEqual(400.5);
    expect(b.maxY).toBeLessThanOrEqual(200.5);
    // Both layers took the same part of the change.
    expect(ta!.rotate).toBeCloseTo(tc!.rotate, 9);
    expect(ta!.scale.x / a.start.scale.x).toBeCloseTo(tc!.scale.x / crop.start.scale.x, 9);
  });

  it('moves the others as far as the crop box goes', () => {
    const [ta, tc] = compositeMove([a, crop], canvas, 6, { x: 500, y: -300 }, {}).transforms;
    // The crop box stops at the top right corner: 100 px right and 50 px up.
    expect((tc!.translate.x - 0.5) * 400).toBeCloseTo(100, 9);
    expect((tc!.translate.y - 0.5) * 200).toBeCloseTo(-50, 9);
    expect((ta!.translate.x - a.start.translate.x) * 400).toBeCloseTo(100, 9);
    expect((ta!.translate.y - a.start.translate.y) * 200).toBeCloseTo(-50, 9);
  });

  it('limits the factor so that every scale stays within range', () => {
    const big = { ...a, start: t0({ scale: { x: 6, y: 6 } }) };
    const r = compositeScale([big, b], canvas, 6, 'se', { x: 300, y: 150 }, { x: 3000, y: 1500 }, { noSnap: true });
    expect(r.transforms[0]!.scale.x).toBeCloseTo(8, 9);
  });
});

describe('a Free Transform with flips', () => {
  // Where the renderer puts a content point: mirrored and scaled about the anchor, rotated,
  // then moved by the translation.
  const rendered = (t: TransformRecord, fx: number, fy: number, p: { x: number; y: number }) => {
    const a = { x: t.anchor.x * canvas.width, y: t.anchor.y * canvas.height };
    const sx = (p.x - a.x) * t.scale.x * fx;
    const sy = (p.y - a.y) * t.scale.y * fy;
    const r = (t.rotate * Math.PI) / 180;
    return {
      x: a.x + (t.translate.x - 0.5) * canvas.width + sx * Math.cos(r) - sy * Math.sin(r),
      y: a.y + (t.translate.y - 0.5) * canvas.height + sx * Math.sin(r) + sy * Math.cos(r),
    };
  };
  const freeTransform = (flipHorizontal: boolean, flipVertical: boolean, transform: TransformRecord) => ({
    id: 'ft',
    kind: 'effect',
    type: 'translate',
    parameters: { flipHorizontal, flipVertical, transform },
  }) as unknown as StackItem;
  const ctxOf = (item: StackItem): BoxContext => ({ box: gizmoDefinition(item, canvas)!.box, canvas, radius: 6 });
  const cornersOfCanvas = [
    { x: 0, y: 0 },
    { x: canvas.width, y: 0 },
    { x: canvas.width, y: canvas.height },
    { x: 0, y: canvas.height },
  ];

  it.each([
    [true, false, t0({ anchor: { x: 0, y: 0 } })],
    [false, true, t0({ anchor: { x: 0.25, y: 1 }, rotate: 30 })],
    [true, true, t0({ anchor: { x: 1, y: 0.2 }, scale: { x: 0.5, y: 2 }, translate: { x: 0.6, y: 0.4 }, rotate: -70 })],
  ])('draws the box where the content is drawn (flip h %s, v %s)', (fh, fv, t) => {
    const c = ctxOf(freeTransform(fh, fv, t));
    const drawn = boxCorners(c.box, t, canvas);
    cornersOfCanvas.forEach((p, i) => {
      const want = rendered(t, fh ? -1 : 1, fv ? -1 : 1, p);
      expect(drawn[i]!.x).toBeCloseTo(want.x, 9);
      expect(drawn[i]!.y).toBeCloseTo(want.y, 9);
    });
  });

  it('scales a mirrored box about the drawn opposite edge and keeps the stored scale positive', () => {
    // Mirrored about the left canvas edge: the content spans -400..0, its "w" edge drawn at
    // x = 0 and its "e" edge at x = -400. Pulling "w" out by 100 px scales about "e".
    const t = t0({ anchor: { x: 0, y: 0.5 } });
    const c = ctxOf(freeTransform(true, false, t));
    const r = scaleTransform(c, t, 'w', { x: 0, y: 100 }, { x: 100, y: 100 }, { noSnap: true });
    expect(r.transform.scale.x).toBeCloseTo(1.25, 9);
    expect(rendered(r.transform, -1, 1, { x: 0, y: 100 }).x).toBeCloseTo(100, 9);
    expect(rendered(r.transform, -1, 1, { x: 400, y: 100 }).x).toBeCloseTo(-400, 9);
  });

  it('moves the anchor of a mirrored box under the pointer without moving the content', () => {
    const t = t0({ rotate: 20 });
    const c = ctxOf(freeTransform(true, false, t));
    // The anchor sits at the centre (200, 100); drag it 100 px to the right.
    const r = moveAnchor(c, t, { x: 100, y: 0 }, {}, 1);
    expect(anchorPlaced(c.box, r.transform, canvas).x).toBeCloseTo(300, 9);
    expect(anchorPlaced(c.box, r.transform, canvas).y).toBeCloseTo(100, 9);
    for (const p of cornersOfCanvas) {
      const before = rendered(t, -1, 1, p);
      const after = rendered(r.transform, -1, 1, p);
      expect(after.x).toBeCloseTo(before.x, 9);
      expect(after.y).toBeCloseTo(before.y, 9);
    }
  });
});

describe('the measured block of a text layer', () => {
  // Fingerprints as the renderer writes them in its text-bounds event.
  const fp = (text: string, size: string, tracking = '0.0000', weight = '400') =>
    [text, 'DejaVu Sans', size, 'px', tracking, 'false', weight, '1.2000', 'none', 'left', 'false', 'false', '0.0000'].join('\t');
  const params = (patch: Record<string, unknown> = {}) => ({ text: 'Hello', fontFamily: 'DejaVu Sans', fontSizePx: 64, ...patch });
  const block = (paramsFingerprint?: string) => ({ widthNorm: 0.4, heightNorm: 0.1, paramsFingerprint });

  it.each([
    ['the parameters it was measured with', params(), fp('Hello', '64.0000'), { w: 0.4, h: 0.1 }],
    ['only a larger font size', params({ fontSizePx: 96 }), fp('Hello', '64.0000'), { w: 0.6, h: 0.15 }],
    ['only a smaller font size, in a text with a tab', params({ text: 'a\tb', fontSizePx: 32 }), fp('a\tb', '64.0000'), { w: 0.2, h: 0.05 }],
    ['other text', params({ text: 'Hi' }), fp('Hello', '64.0000'), null],
    ['another font size and tracking', params({ fontSizePx: 96, tracking: 2 }), fp('Hello', '64.0000'), null],
    ['a tracking on an exact half of the fourth decimal', params({ tracking: 0.03125 }), fp('Hello', '64.0000', '0.0312'), { w: 0.4, h: 0.1 }],
    ['a weight with a fraction', params({ weight: 400.5 }), fp('Hello', '64.0000', '0.0000', '401'), { w: 0.4, h: 0.1 }],
    ['a text without members, at the record defaults', {}, ['', '', '64.0000', 'px', '0.0000', 'false', '400', '1.2000', 'none', 'left', 'false', 'false', '0.0000'].join('\t'), { w: 0.4, h: 0.1 }],
  ])('%s', (_, p, fingerprint, want) => {
    const m = currentTextMeasurement(p, block(fingerprint));
    if (want === null) {
      expect(m).toBeNull();
    } else {
      expect(m!.widthNorm).toBeCloseTo(want.w, 9);
      expect(m!.heightNorm).toBeCloseTo(want.h, 9);
    }
  });

  it('is the measurement of the picture on show when that is what the renderer measured', () => {
    expect(currentTextMeasurement(params({ text: 'Stored' }), block(fp('Hello', '64.0000')), params())).toEqual(block(fp('Hello', '64.0000')));
  });

  it('goes back to an earlier measurement when the parameters return to it (a render from the effect cache measures nothing)', () => {
    const serif = (w: number) => ({ widthNorm: w, heightNorm: 0.1, paramsFingerprint: fp('Hello', '64.0000').replace('DejaVu Sans', 'DejaVu Serif') });
    const latest = { widthNorm: 0.5, heightNorm: 0.2, paramsFingerprint: fp('Hello', '64.0000').replace('DejaVu Sans', 'DejaVu Serif') };
    const earlier = [block(fp('Hello', '32.0000')), block(fp('Hello', '64.0000'))];
    expect(currentTextMeasurement(params(), latest, undefined, earlier)).toEqual(block(fp('Hello', '64.0000')));
    // An exact earlier measurement wins over rescaling the latest; without one the latest is rescaled.
    expect(currentTextMeasurement(params({ fontFamily: 'DejaVu Serif', fontSizePx: 32 }), serif(0.5), undefined, [serif(0.3)])!.widthNorm).toBeCloseTo(0.25, 9);
    expect(currentTextMeasurement(params({ fontSizePx: 32 }), latest, undefined, earlier)).toEqual(block(fp('Hello', '32.0000')));
    expect(currentTextMeasurement(params({ text: 'Other' }), latest, undefined, earlier)).toBeNull();
  });

  it('takes a measurement without a fingerprint as it is, and the estimate without a measurement', () => {
    expect(currentTextMeasurement(params(), { widthNorm: 0.3, heightNorm: 0.2 })).toEqual({ widthNorm: 0.3, heightNorm: 0.2 });
    const text: StackItem = { id: 't', kind: 'effect', type: 'text', enabled: true, parameters: params({ text: 'Hi' }) } as StackItem;
    const stale = currentTextMeasurement(params({ text: 'Hi' }), block(fp('Hello', '64.0000')));
    // Two letters of 64 px: 2 x 0.55 x 64 wide on the 400 px canvas.
    expect(gizmoDefinition(text, canvas, stale)!.box.maxX - gizmoDefinition(text, canvas, stale)!.box.minX).toBeCloseTo((2 * 0.55 * 64) / 400, 9);
  });
});
