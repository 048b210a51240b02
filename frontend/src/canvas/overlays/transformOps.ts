// The transform box's drag operations as pure functions of the start transform and the
// pointer (all in canvas pixels): move, rotate, scale from a handle, anchor moves, and the
// composite box of several layers.
import {
  anchorPlaced,
  anchorRest,
  boundsOf,
  boxCorners,
  clamp,
  cloneTransform,
  drawnScale,
  guidesMet,
  insideCanvas,
  keepInsideByBisection,
  normalise180,
  placePoint,
  rotateBy,
  rotateVec,
  SCALE_RANGE,
  shiftInside,
  snapOffset,
  snapParameters,
  snapValue,
  sweptDegrees,
  TRANSLATE_RANGE,
  translationFrame,
  unionBounds,
  type Bounds,
  type Box,
  type Guide,
  type Size,
  type TransformRecord,
  type Vec,
} from './geometry';

export type HandleKind = 'nw' | 'n' | 'ne' | 'e' | 'se' | 's' | 'sw' | 'w';
export const HANDLE_KINDS: HandleKind[] = ['nw', 'n', 'ne', 'e', 'se', 's', 'sw', 'w'];
export const isCorner = (h: HandleKind) => h.length === 2;

export interface BoxContext {
  box: Box;
  canvas: Size;
  /** The snapping radius in canvas pixels (6 screen pixels). */
  radius: number;
  lockAspect?: boolean;
  keepInside?: boolean;
}

export interface Modifiers {
  shift?: boolean;
  alt?: boolean;
  /** Ctrl or Cmd: no edge snapping. */
  noSnap?: boolean;
}

export interface OpResult {
  transform: TransformRecord;
  guides: Guide[];
}

/** A position member held within the transform's range, as every drag of a layer keeps it. */
export const clampTranslate = (v: number) => clamp(v, TRANSLATE_RANGE[0], TRANSLATE_RANGE[1]);
const clampScale = (v: number) => clamp(v, SCALE_RANGE[0], SCALE_RANGE[1]);

export function transformBounds(ctx: BoxContext, t: TransformRecord): Bounds {
  return boundsOf(boxCorners(ctx.box, t, ctx.canvas));
}

/** A handle's point of the content box (canvas pixels, before the transform). */
export function handleRestPoint(box: Box, canvas: Size, h: HandleKind | 'c'): Vec {
  const fx = h.includes('w') ? box.minX : h.includes('e') ? box.maxX : (box.minX + box.maxX) / 2;
  const fy = h.includes('n') ? box.minY : h.includes('s') ? box.maxY : (box.minY + box.maxY) / 2;
  return { x: fx * canvas.width, y: fy * canvas.height };
}

const OPPOSITE: Record<HandleKind, HandleKind> = { nw: 'se', n: 's', ne: 'sw', e: 'w', se: 'nw', s: 'n', sw: 'ne', w: 'e' };

/** `t` moved by (dx, dy) canvas pixels. */
function translated(t: TransformRecord, dx: number, dy: number, box: Box, canvas: Size): TransformRecord {
  const f = translationFrame(box, canvas);
  const out = cloneTransform(t);
  out.translate = { x: clampTranslate(t.translate.x + dx / f.width), y: clampTranslate(t.translate.y + dy / f.height) };
  return out;
}

export function moveTransform(ctx: BoxContext, start: TransformRecord, delta: Vec, mods: Modifiers): OpResult {
  let t = translated(start, delta.x, delta.y, ctx.box, ctx.canvas);
  if (mods.shift) {
    // The anchor's canvas position snaps to 0, 0.5 or 1 of the canvas.
    const a = anchorPlaced(ctx.box, t, ctx.canvas);
    const sx = snapValue(a.x, [0, ctx.canvas.width / 2, ctx.canvas.width], ctx.radius);
    const sy = snapValue(a.y, [0, ctx.canvas.height / 2, ctx.canvas.height], ctx.radius);
    t = translated(t, sx - a.x, sy - a.y, ctx.box, ctx.canvas);
  }
  let guides: Guide[] = [];
  if (!mods.noSnap) {
    const s = snapOffset(transformBounds(ctx, t), ctx.canvas, ctx.radius);
    t = translated(t, s.dx, s.dy, ctx.box, ctx.canvas);
    guides = s.guides;
  }
  if (ctx.keepInside) {
    const shift = shiftInside(transformBounds(ctx, t), ctx.canvas);
    if (shift.x !== 0 || shift.y !== 0) t = translated(t, shift.x, shift.y, ctx.box, ctx.canvas);
  }
  return { transform: t, guides };
}

export function rotateTransform(ctx: BoxContext, start: TransformRecord, from: Vec, to: Vec, mods: Modifiers): OpResult {
  const centre = anchorPlaced(ctx.box, start, ctx.canvas);
  let t = cloneTransform(start);
  t.rotate = rotateBy(start.rotate, sweptDegrees(centre, from, to), mods.shift === true);
  if (ctx.keepInside) t = keepInsideByBisection(start, t, (x) => transformBounds(ctx, x), ctx.canvas);
  return { transform: t, guides: [] };
}

/** The transform whose scale is `scale`, moved so that the content point `pivotRest` stays put. */
export function withScaleAboutPivot(ctx: BoxContext, start: TransformRecord, scale: Vec, pivotRest: Vec): TransformRecord {
  const pivotWorld = placePoint(ctx.box, start, ctx.canvas, pivotRest);
  const a = anchorRest(ctx.box, start, ctx.canvas);
  const t = cloneTransform(start);
  t.scale = scale;
  const k = drawnScale(ctx.box, t);
  const local = rotateVec({ x: (pivotRest.x - a.x) * k.x, y: (pivotRest.y - a.y) * k.y }, start.rotate);
  const placed = { x: pivotWorld.x - local.x, y: pivotWorld.y - local.y };
  const f = translationFrame(ctx.box, ctx.canvas);
  t.translate = {
    x: clampTranslate((placed.x - a.x) / f.width + 0.5),
    y: clampTranslate((placed.y - a.y) / f.height + 0.5),
  };
  return t;
}

export interface ScaleResult extends OpResult {
  /** The dominant ratio, of the axis that changed more (text corners turn it into a font size). */
  ratio: number;
}

export function scaleTransform(
  ctx: BoxContext,
  start: TransformRecord,
  handle: HandleKind,
  from: Vec,
  to: Vec,
  mods: Modifiers,
): ScaleResult {
  const corner = isCorner(handle);
  const free = !corner || mods.shift === true;
  const pivotRest = mods.alt ? handleRestPoint(ctx.box, ctx.canvas, 'c') : handleRestPoint(ctx.box, ctx.canvas, OPPOSITE[handle]);
  const a = anchorRest(ctx.box, start, ctx.canvas);
  const placed = anchorPlaced(ctx.box, start, ctx.canvas);
  const toLocal = (p: Vec) => rotateVec({ x: p.x - placed.x, y: p.y - placed.y }, -start.rotate);
  const k0 = drawnScale(ctx.box, start);
  const pivotLocal = { x: (pivotRest.x - a.x) * k0.x, y: (pivotRest.y - a.y) * k0.y };
  const v0 = toLocal(from);
  const v1 = toLocal(to);
  const ratioOf = (axis: 'x' | 'y') => {
    const d0 = v0[axis] - pivotLocal[axis];
    return Math.abs(d0) < 1e-9 ? 1 : (v1[axis] - pivotLocal[axis]) / d0;
  };
  const usesX = handle.includes('e') || handle.includes('w');
  const usesY = handle.includes('n') || handle.includes('s');
  let rx = usesX ? ratioOf('x') : 1;
  let ry = usesY ? ratioOf('y') : 1;
  if (!free) {
    const r = Math.abs(rx - 1) >= Math.abs(ry - 1) ? rx : ry;
    rx = r;
    ry = r;
  }
  const handleRest = handleRestPoint(ctx.box, ctx.canvas, handle);
  // The free parameters: one ratio for uniform drags and edges, two for free corners.
  const toScale = (p: number[]): Vec => {
    if (!free) return { x: clampScale(start.scale.x * p[0]), y: clampScale(start.scale.y * p[0]) };
    if (corner) return { x: clampScale(start.scale.x * p[0]), y: clampScale(start.scale.y * p[1]) };
    return usesX ? { x: clampScale(start.scale.x * p[0]), y: start.scale.y } : { x: start.scale.x, y: clampScale(start.scale.y * p[0]) };
  };
  const params = !free ? [rx] : corner ? [rx, ry] : [usesX ? rx : ry];
  const apply = (p: number[]) => {
    const t = withScaleAboutPivot(ctx, start, toScale(p), pivotRest);
    return { transform: t, bounds: transformBounds(ctx, t), handle: placePoint(ctx.box, t, ctx.canvas, handleRest) };
  };
  let chosen = params;
  let guides: Guide[] = [];
  if (!mods.noSnap) {
    const s = snapParameters(params, (p) => apply(p), ctx.canvas, ctx.radius);
    chosen = s.params;
    guides = s.guides;
  }
  let t = apply(chosen).transform;
  if (ctx.keepInside) t = keepInsideByBisection(start, t, (x) => transformBounds(ctx, x), ctx.canvas);
  // The ratio of the axis that changed more (a free corner has one per axis).
  const ratio = Math.abs(chosen.reduce((a, b) => (Math.abs(b - 1) > Math.abs(a - 1) ? b : a)));
  return { transform: t, guides, ratio };
}

/**
 * A text corner drag: the font grows by `factor` in place of the scale (the transform keeps
 * scale 1). The text block grows about its keyword anchor point, which sits at the canvas
 * centre before the transform, so the translation is corrected for that growth: the drag's
 * pivot (the opposite corner, or the centre with Alt) stays where it was.
 */
export function fontCornerTransform(ctx: BoxContext, start: TransformRecord, handle: HandleKind, factor: number, mods: Modifiers): TransformRecord {
  const pivot: HandleKind | 'c' = mods.alt ? 'c' : OPPOSITE[handle];
  const target = placePoint(ctx.box, start, ctx.canvas, handleRestPoint(ctx.box, ctx.canvas, pivot));
  const grow = (v: number) => 0.5 + (v - 0.5) * factor;
  const box: Box = { minX: grow(ctx.box.minX), minY: grow(ctx.box.minY), maxX: grow(ctx.box.maxX), maxY: grow(ctx.box.maxY) };
  const t = cloneTransform(start);
  t.scale = { x: 1, y: 1 };
  const placed = placePoint(box, t, ctx.canvas, handleRestPoint(box, ctx.canvas, pivot));
  const f = translationFrame(box, ctx.canvas);
  t.translate = {
    x: clampTranslate(start.translate.x + (target.x - placed.x) / f.width),
    y: clampTranslate(start.translate.y + (target.y - placed.y) / f.height),
  };
  return t;
}

const ANCHOR_STOPS = [0, 1 / 3, 1 / 2, 2 / 3, 1];

export function moveAnchor(ctx: BoxContext, start: TransformRecord, delta: Vec, mods: Modifiers, screenScale: number): OpResult {
  const local = rotateVec(delta, -start.rotate);
  const wPx = (ctx.box.maxX - ctx.box.minX) * ctx.canvas.width;
  const hPx = (ctx.box.maxY - ctx.box.minY) * ctx.canvas.height;
  const k = drawnScale(ctx.box, start);
  if (wPx <= 0 || hPx <= 0 || k.x === 0 || k.y === 0) return { transform: start, guides: [] };
  let ax = start.anchor.x + local.x / k.x / wPx;
  let ay = start.anchor.y + local.y / k.y / hPx;
  if (mods.shift) {
    ax = snapValue(ax, ANCHOR_STOPS, 6 / (wPx * Math.abs(start.scale.x) * screenScale));
    ay = snapValue(ay, ANCHOR_STOPS, 6 / (hPx * Math.abs(start.scale.y) * screenScale));
  }
  return { transform: withAnchor(ctx, start, { x: clamp(ax, 0, 1), y: clamp(ay, 0, 1) }), guides: [] };
}

/** The same content with another anchor: the translation is corrected to keep it in place. */
export function withAnchor(ctx: BoxContext, start: TransformRecord, anchor: Vec): TransformRecord {
  const a0 = anchorRest(ctx.box, start, ctx.canvas);
  const next = cloneTransform(start);
  next.anchor = anchor;
  const a1 = anchorRest(ctx.box, next, ctx.canvas);
  const d = { x: a1.x - a0.x, y: a1.y - a0.y };
  const k = drawnScale(ctx.box, start);
  const r = rotateVec({ x: d.x * k.x, y: d.y * k.y }, start.rotate);
  const f = translationFrame(ctx.box, ctx.canvas);
  next.translate = {
    x: start.translate.x + (r.x - d.x) / f.width,
    y: start.translate.y + (r.y - d.y) / f.height,
  };
  return next;
}

// ---- composite box ------------------------------------------------------------------------

export interface CompositeMember {
  box: Box;
  start: TransformRecord;
  /** A crop box: it stays inside the canvas. */
  keepInside?: boolean;
}

/**
 * The members' transforms of `apply(1)`, the whole change, unless it takes a member that stays
 * inside the canvas out of it: then the largest part `apply(k)` (k found by bisection in 16
 * steps) that keeps every such member inside within half a pixel; the start when one is
 * outside already.
 */
function keepMembersInside(members: CompositeMember[], canvas: Size, apply: (k: number) => TransformRecord[]): TransformRecord[] {
  const full = apply(1);
  if (!members.some((m) => m.keepInside)) return full;
  const fits = (ts: TransformRecord[]) => members.every((m, i) => !m.keepInside || insideCanvas(boundsOf(boxCorners(m.box, ts[i]!, canvas)), canvas, 0.5));
  if (fits(full)) return full;
  if (!fits(members.map((m) => m.start))) return members.map((m) => cloneTransform(m.start));
  let lo = 0;
  let hi = 1;
  for (let i = 0; i < 16; i++) {
    const mid = (lo + hi) / 2;
    if (fits(apply(mid))) lo = mid;
    else hi = mid;
  }
  return apply(lo);
}

export function compositeBounds(members: CompositeMember[], canvas: Size, pick: (m: CompositeMember) => TransformRecord = (m) => m.start): Bounds {
  return unionBounds(members.map((m) => boundsOf(boxCorners(m.box, pick(m), canvas))));
}

export function compositeMove(members: CompositeMember[], canvas: Size, radius: number, delta: Vec, mods: Modifiers): { transforms: TransformRecord[]; guides: Guide[] } {
  const b = compositeBounds(members, canvas);
  let d = delta;
  let guides: Guide[] = [];
  if (!mods.noSnap) {
    const moved = { minX: b.minX + d.x, maxX: b.maxX + d.x, minY: b.minY + d.y, maxY: b.maxY + d.y };
    const s = snapOffset(moved, canvas, radius);
    d = { x: d.x + s.dx, y: d.y + s.dy };
    guides = s.guides;
  }
  // A crop box among them stops the move at the canvas edge (the others move with it).
  const kept = members.filter((m) => m.keepInside).map((m) => boundsOf(boxCorners(m.box, m.start, canvas)));
  if (kept.length > 0) {
    const limit = (v: number, lo: number, hi: number) => (lo <= hi ? clamp(v, lo, hi) : (lo + hi) / 2);
    const inside = {
      x: limit(d.x, Math.max(...kept.map((k) => -k.minX)), Math.min(...kept.map((k) => canvas.width - k.maxX))),
      y: limit(d.y, Math.max(...kept.map((k) => -k.minY)), Math.min(...kept.map((k) => canvas.height - k.maxY))),
    };
    if (inside.x !== d.x || inside.y !== d.y) {
      d = inside;
      guides = guidesMet({ minX: b.minX + d.x, maxX: b.maxX + d.x, minY: b.minY + d.y, maxY: b.maxY + d.y }, canvas);
    }
  }
  return { transforms: members.map((m) => translated(m.start, d.x, d.y, m.box, canvas)), guides };
}

function placeAnchorAt(m: CompositeMember, t: TransformRecord, canvas: Size, at: Vec): TransformRecord {
  const a = anchorRest(m.box, t, canvas);
  const f = translationFrame(m.box, canvas);
  const out = cloneTransform(t);
  out.translate = { x: clampTranslate((at.x - a.x) / f.width + 0.5), y: clampTranslate((at.y - a.y) / f.height + 0.5) };
  return out;
}

export function compositeRotate(members: CompositeMember[], canvas: Size, from: Vec, to: Vec, mods: Modifiers): TransformRecord[] {
  const b = compositeBounds(members, canvas);
  const pivot = { x: (b.minX + b.maxX) / 2, y: (b.minY + b.maxY) / 2 };
  let sweep = sweptDegrees(pivot, from, to);
  if (mods.shift) sweep = Math.round(sweep / 15) * 15;
  const turned = (angle: number) =>
    members.map((m) => {
      const p = anchorPlaced(m.box, m.start, canvas);
      const r = rotateVec({ x: p.x - pivot.x, y: p.y - pivot.y }, angle);
      const t = cloneTransform(m.start);
      t.rotate = normalise180(m.start.rotate + angle);
      return placeAnchorAt(m, t, canvas, { x: pivot.x + r.x, y: pivot.y + r.y });
    });
  return keepMembersInside(members, canvas, (k) => turned(sweep * k));
}

export function compositeHandlePoint(b: Bounds, h: HandleKind | 'c'): Vec {
  const x = h.includes('w') ? b.minX : h.includes('e') ? b.maxX : (b.minX + b.maxX) / 2;
  const y = h.includes('n') ? b.minY : h.includes('s') ? b.maxY : (b.minY + b.maxY) / 2;
  return { x, y };
}

export function compositeScale(
  members: CompositeMember[],
  canvas: Size,
  radius: number,
  handle: HandleKind,
  from: Vec,
  to: Vec,
  mods: Modifiers,
): { transforms: TransformRecord[]; guides: Guide[] } {
  const b = compositeBounds(members, canvas);
  const origin = compositeHandlePoint(b, mods.alt ? 'c' : OPPOSITE[handle]);
  const d0 = Math.hypot(from.x - origin.x, from.y - origin.y);
  let k = d0 < 1e-9 ? 1 : Math.hypot(to.x - origin.x, to.y - origin.y) / d0;
  // Every layer's scale stays within its range, the factor within 0.01 to 50.
  let lo = 0.01;
  let hi = 50;
  for (const m of members) {
    for (const s of [Math.abs(m.start.scale.x), Math.abs(m.start.scale.y)]) {
      if (s <= 0) continue;
      lo = Math.max(lo, SCALE_RANGE[0] / s);
      hi = Math.min(hi, SCALE_RANGE[1] / s);
    }
  }
  const limit = (v: number) => clamp(v, lo, Math.max(lo, hi));
  k = limit(k);
  const apply = (f: number) =>
    members.map((m) => {
      const p = anchorPlaced(m.box, m.start, canvas);
      const t = cloneTransform(m.start);
      t.scale = { x: m.start.scale.x * f, y: m.start.scale.y * f };
      return placeAnchorAt(m, t, canvas, { x: origin.x + (p.x - origin.x) * f, y: origin.y + (p.y - origin.y) * f });
    });
  let guides: Guide[] = [];
  if (!mods.noSnap) {
    const handleAt = compositeHandlePoint(b, handle);
    const s = snapParameters(
      [k],
      ([f]) => {
        const ts = apply(limit(f));
        return {
          bounds: unionBounds(members.map((m, i) => boundsOf(boxCorners(m.box, ts[i], canvas)))),
          handle: { x: origin.x + (handleAt.x - origin.x) * f, y: origin.y + (handleAt.y - origin.y) * f },
        };
      },
      canvas,
      radius,
    );
    k = limit(s.params[0]);
    guides = s.guides;
  }
  const whole = apply(k);
  const transforms = keepMembersInside(members, canvas, (part) => (part === 1 ? whole : apply(1 + (k - 1) * part)));
  // Held back by a crop box: the guides are those the scaled box still meets.
  if (transforms !== whole) guides = guidesMet(unionBounds(members.map((m, i) => boundsOf(boxCorners(m.box, transforms[i]!, canvas)))), canvas);
  return { transforms, guides };
}
