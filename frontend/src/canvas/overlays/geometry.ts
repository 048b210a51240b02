// Plain geometry of the canvas overlays: the view mapping between canvas pixels and the
// overlay's screen pixels, transform records and their boxes, rotation, scaling with a
// pivot, edge snapping and keeping a box inside the canvas.

export interface Vec {
  x: number;
  y: number;
}

export interface Size {
  width: number;
  height: number;
}

/** Canvas pixels to overlay pixels: screen = origin + px x scale. */
export interface ViewMap {
  originX: number;
  originY: number;
  scale: number;
}

export const toScreen = (v: ViewMap, p: Vec): Vec => ({ x: v.originX + p.x * v.scale, y: v.originY + p.y * v.scale });
export const toCanvas = (v: ViewMap, p: Vec): Vec => ({ x: (p.x - v.originX) / v.scale, y: (p.y - v.originY) / v.scale });

export const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
const finite = (v: unknown, d: number) => (typeof v === 'number' && Number.isFinite(v) ? v : d);
const rec = (v: unknown): Record<string, unknown> => (v && typeof v === 'object' ? (v as Record<string, unknown>) : {});

export interface TransformRecord {
  translate: Vec;
  rotate: number;
  scale: Vec;
  anchor: Vec;
}

export const DEFAULT_TRANSFORM: TransformRecord = {
  translate: { x: 0.5, y: 0.5 },
  rotate: 0,
  scale: { x: 1, y: 1 },
  anchor: { x: 0.5, y: 0.5 },
};

export const TRANSLATE_RANGE = [-2, 3] as const;
export const ROTATE_RANGE = [-360, 360] as const;
export const SCALE_RANGE = [0.05, 8] as const;

export function readTransform(value: unknown): TransformRecord {
  const r = rec(value);
  const t = rec(r.translate);
  const s = rec(r.scale);
  const a = rec(r.anchor);
  return {
    translate: { x: finite(t.x, 0.5), y: finite(t.y, 0.5) },
    rotate: finite(r.rotate, 0),
    scale: { x: finite(s.x, 1), y: finite(s.y, 1) },
    anchor: { x: finite(a.x, 0.5), y: finite(a.y, 0.5) },
  };
}

export function cloneTransform(t: TransformRecord): TransformRecord {
  return { translate: { ...t.translate }, rotate: t.rotate, scale: { ...t.scale }, anchor: { ...t.anchor } };
}

/** A box as canvas fractions. */
export interface Box {
  minX: number;
  minY: number;
  maxX: number;
  maxY: number;
  /** The fraction of the canvas that one unit of translation spans (a Free Transform of a
   *  smaller preceding composition moves in that composition's size); 1, 1 when absent. */
  translateScale?: Vec;
  /** -1 on an axis the layer mirrors about its anchor (Free Transform flips); 1, 1 when absent. */
  flip?: Vec;
  /** The point of the box (fractions of it) the layer turns and scales about when that is not
   *  the transform's anchor: a text layer turns about its keyword anchor. */
  pivot?: Vec;
}

/** The scale the content is drawn with: the record's scale with the box's flips. */
export function drawnScale(box: Box, t: TransformRecord): Vec {
  return { x: t.scale.x * (box.flip?.x ?? 1), y: t.scale.y * (box.flip?.y ?? 1) };
}

/** The size (canvas pixels) in which a box's translation is measured. */
export function translationFrame(box: Box, canvas: Size): Size {
  return { width: canvas.width * (box.translateScale?.x ?? 1), height: canvas.height * (box.translateScale?.y ?? 1) };
}

export const WHOLE_CANVAS: Box = { minX: 0, minY: 0, maxX: 1, maxY: 1 };

export function rotateVec(v: Vec, degrees: number): Vec {
  const r = (degrees * Math.PI) / 180;
  const c = Math.cos(r);
  const s = Math.sin(r);
  return { x: v.x * c - v.y * s, y: v.x * s + v.y * c };
}

/** The anchor point of the content box before the transform, in canvas pixels. */
export function anchorRest(box: Box, t: TransformRecord, canvas: Size): Vec {
  const pivot = box.pivot ?? t.anchor;
  return {
    x: (box.minX + pivot.x * (box.maxX - box.minX)) * canvas.width,
    y: (box.minY + pivot.y * (box.maxY - box.minY)) * canvas.height,
  };
}

/** The anchor's place after the transform, in canvas pixels. */
export function anchorPlaced(box: Box, t: TransformRecord, canvas: Size): Vec {
  const a = anchorRest(box, t, canvas);
  const f = translationFrame(box, canvas);
  return { x: a.x + (t.translate.x - 0.5) * f.width, y: a.y + (t.translate.y - 0.5) * f.height };
}

/** A point of the content box (canvas pixels) after scale, rotation and translation. */
export function placePoint(box: Box, t: TransformRecord, canvas: Size, p: Vec): Vec {
  const a = anchorRest(box, t, canvas);
  const placed = anchorPlaced(box, t, canvas);
  const k = drawnScale(box, t);
  const r = rotateVec({ x: (p.x - a.x) * k.x, y: (p.y - a.y) * k.y }, t.rotate);
  return { x: placed.x + r.x, y: placed.y + r.y };
}

/** The transformed corners (canvas pixels): nw, ne, se, sw. */
export function boxCorners(box: Box, t: TransformRecord, canvas: Size): Vec[] {
  const w = canvas.width;
  const h = canvas.height;
  return [
    { x: box.minX * w, y: box.minY * h },
    { x: box.maxX * w, y: box.minY * h },
    { x: box.maxX * w, y: box.maxY * h },
    { x: box.minX * w, y: box.maxY * h },
  ].map((p) => placePoint(box, t, canvas, p));
}

export interface Bounds {
  minX: number;
  minY: number;
  maxX: number;
  maxY: number;
}

export function boundsOf(points: Vec[]): Bounds {
  const b = { minX: Infinity, minY: Infinity, maxX: -Infinity, maxY: -Infinity };
  for (const p of points) {
    b.minX = Math.min(b.minX, p.x);
    b.minY = Math.min(b.minY, p.y);
    b.maxX = Math.max(b.maxX, p.x);
    b.maxY = Math.max(b.maxY, p.y);
  }
  return b;
}

export function unionBounds(list: Bounds[]): Bounds {
  return boundsOf(list.flatMap((b) => [{ x: b.minX, y: b.minY }, { x: b.maxX, y: b.maxY }]));
}

export const boundsFinite = (b: Bounds) => [b.minX, b.minY, b.maxX, b.maxY].every(Number.isFinite);

// ---- rotation ---------------------------------------------------------------------------

export function sweptDegrees(centre: Vec, from: Vec, to: Vec): number {
  const a0 = Math.atan2(from.y - centre.y, from.x - centre.x);
  const a1 = Math.atan2(to.y - centre.y, to.x - centre.x);
  let d = ((a1 - a0) * 180) / Math.PI;
  while (d > 180) d -= 360;
  while (d < -180) d += 360;
  return d;
}

/** Start rotation plus the sweep; Shift rounds to multiples of 15 degrees. */
export function rotateBy(start: number, sweep: number, shift: boolean): number {
  let r = start + sweep;
  if (shift) r = Math.round(r / 15) * 15;
  return clamp(r, ROTATE_RANGE[0], ROTATE_RANGE[1]);
}

export function normalise180(deg: number): number {
  let d = deg % 360;
  if (d > 180) d -= 360;
  if (d <= -180) d += 360;
  return d;
}

// ---- snapping ---------------------------------------------------------------------------

export type GuideKind = 'edge' | 'midline';

export interface Guide {
  axis: 'x' | 'y';
  at: number;
  kind: GuideKind;
}

export const SNAP_RADIUS_PX = 6;

function axisTargets(size: number): { at: number; kind: GuideKind }[] {
  return [
    { at: 0, kind: 'edge' },
    { at: size, kind: 'edge' },
    { at: size / 2, kind: 'midline' },
  ];
}

/**
 * Edge snapping of a box (canvas pixels) against the canvas edges and centre lines: per
 * axis the nearest of min, centre and max within `radius` canvas pixels wins.
 */
export function snapOffset(b: Bounds, canvas: Size, radius: number): { dx: number; dy: number; guides: Guide[] } {
  const guides: Guide[] = [];
  const one = (axis: 'x' | 'y', lo: number, hi: number, size: number) => {
    let best: { d: number; g: Guide } | null = null;
    for (const f of [lo, (lo + hi) / 2, hi]) {
      for (const t of axisTargets(size)) {
        const d = t.at - f;
        if (Math.abs(d) <= radius && (!best || Math.abs(d) < Math.abs(best.d))) best = { d, g: { axis, at: t.at, kind: t.kind } };
      }
    }
    if (best) guides.push(best.g);
    return best?.d ?? 0;
  };
  const dx = one('x', b.minX, b.maxX, canvas.width);
  const dy = one('y', b.minY, b.maxY, canvas.height);
  return { dx, dy, guides };
}

/** The guides a box meets exactly (within `eps` canvas pixels, by default a millionth of the canvas's longer side). */
export function guidesMet(b: Bounds, canvas: Size, eps = 1e-6 * Math.max(canvas.width, canvas.height)): Guide[] {
  const out: Guide[] = [];
  const one = (axis: 'x' | 'y', lo: number, hi: number, size: number) => {
    for (const t of axisTargets(size)) {
      if ([lo, (lo + hi) / 2, hi].some((f) => Math.abs(f - t.at) <= eps)) {
        out.push({ axis, at: t.at, kind: t.kind });
        break;
      }
    }
  };
  one('x', b.minX, b.maxX, canvas.width);
  one('y', b.minY, b.maxY, canvas.height);
  return out;
}

/**
 * Snapping of a scale drag: `apply` maps the free parameters (one or two) to the box and the
 * dragged handle's position. The change of each box feature per unit of a parameter is
 * measured with steps of 0.001; the candidate that aligns the most guides, then the one that
 * moves the handle least (at most `radius`), wins.
 */
export function snapParameters(
  params: number[],
  apply: (p: number[]) => { bounds: Bounds; handle: Vec },
  canvas: Size,
  radius: number,
): { params: number[]; guides: Guide[] } {
  const base = apply(params);
  const features = (b: Bounds) => ({ x: [b.minX, (b.minX + b.maxX) / 2, b.maxX], y: [b.minY, (b.minY + b.maxY) / 2, b.maxY] });
  const f0 = features(base.bounds);
  const step = 0.001;
  const derivs = params.map((_, i) => {
    const p = [...params];
    p[i] += step;
    const f = features(apply(p).bounds);
    return { x: f.x.map((v, k) => (v - f0.x[k]) / step), y: f.y.map((v, k) => (v - f0.y[k]) / step) };
  });
  // Single-parameter moves that bring one feature onto one guide.
  const singles: number[][] = [];
  for (let i = 0; i < params.length; i++) {
    for (const axis of ['x', 'y'] as const) {
      const size = axis === 'x' ? canvas.width : canvas.height;
      f0[axis].forEach((v, k) => {
        const d = derivs[i][axis][k];
        if (Math.abs(d) < 1e-9) return;
        for (const t of axisTargets(size)) {
          if (Math.abs(t.at - v) > radius) continue;
          const p = [...params];
          p[i] += (t.at - v) / d;
          singles.push(p);
        }
      });
    }
  }
  const candidates: number[][] = [...singles];
  if (params.length === 2) {
    for (const a of singles) for (const b of singles) if (a[0] !== params[0] && b[1] !== params[1]) candidates.push([a[0], b[1]]);
  }
  let best: { params: number[]; count: number; move: number; guides: Guide[] } | null = null;
  for (const c of candidates) {
    if (!c.every(Number.isFinite)) continue;
    const r = apply(c);
    const move = Math.hypot(r.handle.x - base.handle.x, r.handle.y - base.handle.y);
    if (move > radius + 1e-9) continue;
    const met = guidesMet(r.bounds, canvas);
    if (met.length === 0) continue;
    if (!best || met.length > best.count || (met.length === best.count && move < best.move)) best = { params: c, count: met.length, move, guides: met };
  }
  return best ? { params: best.params, guides: best.guides } : { params, guides: [] };
}

/** Snaps `v` to the nearest of `targets` within `radius`. */
export function snapValue(v: number, targets: number[], radius: number): number {
  let best = v;
  let bestD = radius;
  for (const t of targets) {
    const d = Math.abs(t - v);
    if (d <= bestD) {
      best = t;
      bestD = d;
    }
  }
  return best;
}

// ---- keeping inside -----------------------------------------------------------------------

/** Whether a box (canvas pixels) lies inside the canvas within `tol` pixels. */
export const insideCanvas = (b: Bounds, canvas: Size, tol: number) =>
  b.minX >= -tol && b.minY >= -tol && b.maxX <= canvas.width + tol && b.maxY <= canvas.height + tol;

/** A move shifted back inside the canvas (centred on an axis where the box is larger). */
export function shiftInside(b: Bounds, canvas: Size): Vec {
  const one = (lo: number, hi: number, size: number) => {
    if (hi - lo > size) return size / 2 - (lo + hi) / 2;
    if (lo < 0) return -lo;
    if (hi > size) return size - hi;
    return 0;
  };
  return { x: one(b.minX, b.maxX, canvas.width), y: one(b.minY, b.maxY, canvas.height) };
}

export function blendTransforms(a: TransformRecord, b: TransformRecord, k: number): TransformRecord {
  const mix = (x: number, y: number) => x + (y - x) * k;
  return {
    translate: { x: mix(a.translate.x, b.translate.x), y: mix(a.translate.y, b.translate.y) },
    rotate: mix(a.rotate, b.rotate),
    scale: { x: mix(a.scale.x, b.scale.x), y: mix(a.scale.y, b.scale.y) },
    anchor: { x: mix(a.anchor.x, b.anchor.x), y: mix(a.anchor.y, b.anchor.y) },
  };
}

/**
 * The candidate transform blended back towards the start by bisection (16 steps) until its
 * box lies inside the canvas within half a pixel.
 */
export function keepInsideByBisection(
  start: TransformRecord,
  candidate: TransformRecord,
  boundsOfTransform: (t: TransformRecord) => Bounds,
  canvas: Size,
): TransformRecord {
  if (insideCanvas(boundsOfTransform(candidate), canvas, 0.5)) return candidate;
  if (!insideCanvas(boundsOfTransform(start), canvas, 0.5)) return start;
  let lo = 0;
  let hi = 1;
  for (let i = 0; i < 16; i++) {
    const mid = (lo + hi) / 2;
    if (insideCanvas(boundsOfTransform(blendTransforms(start, candidate, mid)), canvas, 0.5)) lo = mid;
    else hi = mid;
  }
  return blendTransforms(start, candidate, lo);
}
