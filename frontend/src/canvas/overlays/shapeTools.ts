// The canvas tools of the shape layer and the pixel-stretch warp quad as plain functions:
// drawing a new shape, hit testing, smart guides for moving shapes, and the warp quad's
// corners, edge handles and Coons-patch preview.
import { clamp, rotateVec, type Size, type Vec } from './geometry';

type Params = Record<string, unknown>;
const num = (v: unknown, d: number) => (typeof v === 'number' && Number.isFinite(v) ? v : d);

export const MIN_DRAW_FRACTION = 0.005;
export const MAX_SHAPES = 256;

/** A drawing drag in canvas fractions; Shift locks, Alt draws from the centre. */
export interface DrawDrag {
  from: Vec;
  to: Vec;
  shift?: boolean;
  alt?: boolean;
}

export interface DraftBox {
  /** Canvas fractions. */
  minX: number;
  minY: number;
  maxX: number;
  maxY: number;
  /** For a line: its two ends. */
  start: Vec;
  end: Vec;
}

/** The box (or the line) a drawing drag describes, in canvas fractions. */
export function drawnBox(kind: string, d: DrawDrag, canvas: Size): DraftBox {
  let dx = d.to.x - d.from.x;
  let dy = d.to.y - d.from.y;
  if (d.shift) {
    if (kind === 'line') {
      // The direction snaps to multiples of 45 degrees (in pixels), the length stays.
      const px = { x: dx * canvas.width, y: dy * canvas.height };
      const len = Math.hypot(px.x, px.y);
      const a = Math.round(Math.atan2(px.y, px.x) / (Math.PI / 4)) * (Math.PI / 4);
      dx = (len * Math.cos(a)) / canvas.width;
      dy = (len * Math.sin(a)) / canvas.height;
    } else {
      const m = Math.max(Math.abs(dx), Math.abs(dy));
      dx = Math.sign(dx || 1) * m;
      dy = Math.sign(dy || 1) * m;
    }
  }
  const start = d.alt ? { x: d.from.x - dx, y: d.from.y - dy } : d.from;
  const end = { x: d.from.x + dx, y: d.from.y + dy };
  return { minX: Math.min(start.x, end.x), minY: Math.min(start.y, end.y), maxX: Math.max(start.x, end.x), maxY: Math.max(start.y, end.y), start, end };
}

function randomBase36(n: number): string {
  let s = '';
  while (s.length < n) s += Math.random().toString(36).slice(2);
  return s.slice(0, n);
}

export const newShapeId = () => `shape-${Date.now()}-${randomBase36(7)}`;

/** The new shape of a drawing, or null when the drag is shorter than 0.005 of the canvas. */
export function shapeFromDrawing(layer: Params, d: DrawDrag, canvas: Size): Params | null {
  if (Math.hypot(d.to.x - d.from.x, d.to.y - d.from.y) < MIN_DRAW_FRACTION) return null;
  const kind = typeof layer.defaultKind === 'string' ? layer.defaultKind : 'rectangle';
  const b = drawnBox(kind, d, canvas);
  const line = kind === 'line';
  return {
    id: newShapeId(),
    kind,
    color: layer.defaultColor ?? '#ffffff',
    opacity: num(layer.defaultOpacity, 1),
    fill: layer.defaultFill ?? true,
    strokeWidth: num(layer.defaultStrokeWidth, 0.1),
    strokeWidthUnit: typeof layer.defaultStrokeWidthUnit === 'string' ? layer.defaultStrokeWidthUnit : '%',
    polygonSides: num(layer.defaultPolygonSides, 5),
    starPoints: 5,
    starInnerRatio: 0.5,
    x: ((b.minX + b.maxX) / 2) * canvas.width,
    y: ((b.minY + b.maxY) / 2) * canvas.height,
    width: line ? (b.end.x - b.start.x) * canvas.width : (b.maxX - b.minX) * canvas.width,
    height: line ? (b.end.y - b.start.y) * canvas.height : (b.maxY - b.minY) * canvas.height,
    xUnit: 'px',
    yUnit: 'px',
    widthUnit: 'px',
    heightUnit: 'px',
    anchorX: 0.5,
    anchorY: 0.5,
    rotation: 0,
  };
}

// ---- shape geometry on screen -------------------------------------------------------------

export interface ShapeFrame {
  centre: Vec;
  halfW: number;
  halfH: number;
  rotation: number;
}

const px = (value: unknown, unit: unknown, basis: number) => (unit === '%' ? (num(value, 0) / 100) * basis : num(value, 0));

/** The rotated box of a shape in canvas pixels. */
export function shapeFrame(s: Params, canvas: Size): ShapeFrame {
  const pos = { x: px(s.x, s.xUnit, canvas.width), y: px(s.y, s.yUnit, canvas.height) };
  const w = px(s.width, s.widthUnit, canvas.width);
  const h = px(s.height, s.heightUnit, canvas.height);
  let halfW: number;
  let halfH: number;
  let rotation = num(s.rotation, 0);
  if (s.kind === 'line') {
    const stroke = s.strokeWidthUnit === '%' ? (num(s.strokeWidth, 0) / 100) * Math.min(canvas.width, canvas.height) : num(s.strokeWidth, 0);
    halfW = Math.hypot(w, h) / 2;
    halfH = Math.max(0.5, stroke / 2);
    rotation += (Math.atan2(h, w) * 180) / Math.PI;
  } else {
    halfW = Math.abs(w) / 2;
    halfH = Math.abs(h) / 2;
  }
  const shift = rotateVec({ x: (num(s.anchorX, 0.5) - 0.5) * 2 * halfW, y: (num(s.anchorY, 0.5) - 0.5) * 2 * halfH }, rotation);
  return { centre: { x: pos.x - shift.x, y: pos.y - shift.y }, halfW, halfH, rotation };
}

export function frameContains(f: ShapeFrame, p: Vec): boolean {
  const l = rotateVec({ x: p.x - f.centre.x, y: p.y - f.centre.y }, -f.rotation);
  return Math.abs(l.x) <= f.halfW && Math.abs(l.y) <= f.halfH;
}

/** The topmost shape (last first) whose rotated box holds the point, or -1. */
export function hitShape(shapes: Params[], p: Vec, canvas: Size): number {
  for (let i = shapes.length - 1; i >= 0; i--) if (frameContains(shapeFrame(shapes[i]!, canvas), p)) return i;
  return -1;
}

export function frameBounds(f: ShapeFrame): { minX: number; minY: number; maxX: number; maxY: number } {
  const corners = [
    { x: -f.halfW, y: -f.halfH },
    { x: f.halfW, y: -f.halfH },
    { x: f.halfW, y: f.halfH },
    { x: -f.halfW, y: f.halfH },
  ].map((c) => {
    const r = rotateVec(c, f.rotation);
    return { x: f.centre.x + r.x, y: f.centre.y + r.y };
  });
  return {
    minX: Math.min(...corners.map((c) => c.x)),
    minY: Math.min(...corners.map((c) => c.y)),
    maxX: Math.max(...corners.map((c) => c.x)),
    maxY: Math.max(...corners.map((c) => c.y)),
  };
}

/** A shape moved by a canvas-pixel delta, in its own units. */
export function movedShape(s: Params, d: Vec, canvas: Size): Params {
  const step = (unit: unknown, basis: number) => (unit === '%' ? 100 / basis : 1);
  return { ...s, x: num(s.x, 0) + d.x * step(s.xUnit, canvas.width), y: num(s.y, 0) + d.y * step(s.yUnit, canvas.height) };
}

// ---- smart guides -------------------------------------------------------------------------

export interface Span {
  lo: number;
  hi: number;
}

export interface SmartGuide {
  axis: 'x' | 'y';
  at: number;
  priority: 0 | 1 | 2;
  /** The gap of a spacing guide, e.g. "12 px". */
  label?: string;
  /** Where a spacing label sits: the middle of the labelled gap on this axis, and the
   *  moving box's middle on the other axis (same pixels as the boxes). */
  labelAt?: Vec;
}

interface Candidate {
  correction: number;
  priority: 0 | 1 | 2;
  at: number;
  label?: string;
  /** The middle of the labelled gap on this axis. */
  gapMid?: number;
}

const overlaps = (a: Span, b: Span) => a.lo < b.hi && b.lo < a.hi;

/**
 * Candidates on one axis for a moving span `m`; `others` are the other shapes' spans on this
 * axis with their spans on the other axis (`cross`), `size` the canvas side, `toSource`
 * turns screen pixels into source pixels for the spacing label.
 */
function axisCandidates(m: Span, mCross: Span, others: { span: Span; cross: Span }[], size: number, toSource: number): Candidate[] {
  const out: Candidate[] = [];
  const len = m.hi - m.lo;
  const row = others.filter((o) => overlaps(o.cross, mCross)).map((o) => o.span).sort((a, b) => a.lo - b.lo);
  for (let i = 0; i + 1 < row.length; i++) {
    const a = row[i]!;
    const b = row[i + 1]!;
    const gap = b.lo - a.hi;
    const free = b.lo - a.hi - len;
    if (free >= 0) {
      const lo = a.hi + free / 2;
      out.push({ correction: lo - m.lo, priority: 0, at: lo + len / 2, label: `${Math.round((free / 2) * toSource)} px`, gapMid: a.hi + free / 4 });
    }
    if (gap >= 0) {
      const label = `${Math.round(gap * toSource)} px`;
      out.push({ correction: b.hi + gap - m.lo, priority: 0, at: b.hi + gap, label, gapMid: b.hi + gap / 2 });
      out.push({ correction: a.lo - gap - len - m.lo, priority: 0, at: a.lo - gap, label, gapMid: a.lo - gap / 2 });
    }
  }
  for (const o of others) {
    const oc = (o.span.lo + o.span.hi) / 2;
    const mc = (m.lo + m.hi) / 2;
    for (const [target, from] of [
      [o.span.lo, m.lo],
      [oc, mc],
      [o.span.hi, m.hi],
      [o.span.hi, m.lo],
      [o.span.lo, m.hi],
    ] as const)
      out.push({ correction: target - from, priority: 1, at: target });
  }
  const mc = (m.lo + m.hi) / 2;
  for (const t of [0, size / 2, size]) for (const f of [m.lo, mc, m.hi]) out.push({ correction: t - f, priority: 2, at: t });
  return out;
}

/**
 * The smart-guide correction of a moving box (screen or canvas pixels alike): per axis the
 * candidate with the smallest correction within `radius` wins; on a tie the lower priority.
 */
export function smartGuides(
  moving: { minX: number; minY: number; maxX: number; maxY: number },
  others: { minX: number; minY: number; maxX: number; maxY: number }[],
  canvas: Size,
  radius: number,
  toSource = 1,
): { dx: number; dy: number; guides: SmartGuide[] } {
  const pick = (axis: 'x' | 'y') => {
    const m = axis === 'x' ? { lo: moving.minX, hi: moving.maxX } : { lo: moving.minY, hi: moving.maxY };
    const mc = axis === 'x' ? { lo: moving.minY, hi: moving.maxY } : { lo: moving.minX, hi: moving.maxX };
    const list = others.map((o) =>
      axis === 'x' ? { span: { lo: o.minX, hi: o.maxX }, cross: { lo: o.minY, hi: o.maxY } } : { span: { lo: o.minY, hi: o.maxY }, cross: { lo: o.minX, hi: o.maxX } },
    );
    let best: Candidate | null = null;
    for (const c of axisCandidates(m, mc, list, axis === 'x' ? canvas.width : canvas.height, toSource)) {
      if (Math.abs(c.correction) > radius + 1e-9) continue;
      const better =
        !best || Math.abs(c.correction) < Math.abs(best.correction) - 1e-9 || (Math.abs(Math.abs(c.correction) - Math.abs(best.correction)) <= 1e-9 && c.priority < best.priority);
      if (better) best = c;
    }
    return best;
  };
  const bx = pick('x');
  const by = pick('y');
  const guides: SmartGuide[] = [];
  // A spacing label sits in its gap, level with the box where the snap leaves it.
  const guide = (axis: 'x' | 'y', c: Candidate): SmartGuide => {
    const g: SmartGuide = { axis, at: c.at, priority: c.priority };
    if (c.label === undefined || c.gapMid === undefined) return g;
    const cross = axis === 'x' ? (moving.minY + moving.maxY) / 2 + (by?.correction ?? 0) : (moving.minX + moving.maxX) / 2 + (bx?.correction ?? 0);
    return { ...g, label: c.label, labelAt: axis === 'x' ? { x: c.gapMid, y: cross } : { x: cross, y: c.gapMid } };
  };
  if (bx) guides.push(guide('x', bx));
  if (by) guides.push(guide('y', by));
  return { dx: bx?.correction ?? 0, dy: by?.correction ?? 0, guides };
}

// ---- the warp quad ------------------------------------------------------------------------

export const DEFAULT_CORNERS: Vec[] = [
  { x: 0.35, y: 0.25 },
  { x: 0.65, y: 0.25 },
  { x: 0.65, y: 0.75 },
  { x: 0.35, y: 0.75 },
];

const point = (v: unknown, d: Vec): Vec => {
  const r = v as { x?: unknown; y?: unknown } | null;
  return { x: num(r?.x, d.x), y: num(r?.y, d.y) };
};

export function defaultEdgeHandles(corners: Vec[]): Vec[] {
  const out: Vec[] = [];
  for (let i = 0; i < 4; i++) {
    const a = corners[i]!;
    const b = corners[(i + 1) % 4]!;
    out.push({ x: a.x + (b.x - a.x) / 3, y: a.y + (b.y - a.y) / 3 }, { x: a.x + ((b.x - a.x) * 2) / 3, y: a.y + ((b.y - a.y) * 2) / 3 });
  }
  return out;
}

export interface WarpQuad {
  corners: Vec[];
  edgeHandles: Vec[];
  baseEdge: number;
  extent: number;
}

export function readQuad(p: Params): WarpQuad {
  const stored = Array.isArray(p.corners) ? p.corners : [];
  const corners = DEFAULT_CORNERS.map((d, i) => point(stored[i], d));
  const defaults = defaultEdgeHandles(corners);
  const handles = Array.isArray(p.edgeHandles) ? p.edgeHandles : [];
  const base = typeof p.baseEdge === 'number' && Number.isFinite(p.baseEdge) ? ((Math.trunc(p.baseEdge) % 4) + 4) % 4 : 2;
  return { corners, edgeHandles: defaults.map((d, i) => point(handles[i], d)), baseEdge: base, extent: clamp(num(p.extent, 1), 0, 1) };
}

const shift = (v: Vec, d: Vec) => ({ x: v.x + d.x, y: v.y + d.y });

/** Corner i moved by `d`: its two neighbouring edge handles move with it. */
export function moveQuadCorner(q: WarpQuad, i: number, d: Vec): WarpQuad {
  const near = new Set([2 * i, 2 * ((i + 3) % 4) + 1]);
  return { ...q, corners: q.corners.map((c, k) => (k === i ? shift(c, d) : c)), edgeHandles: q.edgeHandles.map((h, k) => (near.has(k) ? shift(h, d) : h)) };
}

export function moveQuadHandle(q: WarpQuad, k: number, d: Vec): WarpQuad {
  return { ...q, edgeHandles: q.edgeHandles.map((h, j) => (j === k ? shift(h, d) : h)) };
}

/** Edge i moved: its two corners and its two handles. */
export function moveQuadEdge(q: WarpQuad, i: number, d: Vec): WarpQuad {
  const corners = new Set([i, (i + 1) % 4]);
  const handles = new Set([2 * i, 2 * i + 1]);
  return { ...q, corners: q.corners.map((c, k) => (corners.has(k) ? shift(c, d) : c)), edgeHandles: q.edgeHandles.map((h, k) => (handles.has(k) ? shift(h, d) : h)) };
}

export function moveQuad(q: WarpQuad, d: Vec): WarpQuad {
  return { ...q, corners: q.corners.map((c) => shift(c, d)), edgeHandles: q.edgeHandles.map((h) => shift(h, d)) };
}

export function quadParams(q: WarpQuad): Params {
  return { corners: q.corners.map((c) => ({ ...c })), edgeHandles: q.edgeHandles.map((h) => ({ ...h })), baseEdge: q.baseEdge };
}

export function resetQuadParams(): Params {
  return { corners: DEFAULT_CORNERS.map((c) => ({ ...c })), edgeHandles: defaultEdgeHandles(DEFAULT_CORNERS), baseEdge: 2, twistStops: [] };
}

function bezier(a: Vec, b: Vec, c: Vec, d: Vec, t: number): Vec {
  const u = 1 - t;
  return {
    x: u * u * u * a.x + 3 * u * u * t * b.x + 3 * u * t * t * c.x + t * t * t * d.x,
    y: u * u * u * a.y + 3 * u * u * t * b.y + 3 * u * t * t * c.y + t * t * t * d.y,
  };
}

/** Edge i as a cubic Bézier: corner i, handle 2i, handle 2i+1, corner i+1. */
export function edgePoint(q: WarpQuad, i: number, t: number): Vec {
  return bezier(q.corners[i]!, q.edgeHandles[2 * i]!, q.edgeHandles[2 * i + 1]!, q.corners[(i + 1) % 4]!, t);
}

/**
 * The Coons patch: u runs along the base edge (corner b to corner b+1), v from the base edge
 * to the opposite one.
 */
export function coonsPoint(q: WarpQuad, u: number, v: number): Vec {
  const b = q.baseEdge;
  const e0 = (t: number) => edgePoint(q, b, t);
  // The opposite edge runs from corner b+3 to corner b+2, i.e. edge b+2 backwards.
  const e2 = (t: number) => edgePoint(q, (b + 2) % 4, 1 - t);
  // The sides: from corner b to corner b+3 (edge b+3 backwards) and corner b+1 to b+2 (edge b+1).
  const l = (t: number) => edgePoint(q, (b + 3) % 4, 1 - t);
  const r = (t: number) => edgePoint(q, (b + 1) % 4, t);
  const c0 = q.corners[b]!;
  const c1 = q.corners[(b + 1) % 4]!;
  const c2 = q.corners[(b + 2) % 4]!;
  const c3 = q.corners[(b + 3) % 4]!;
  const lin = (a: Vec, bb: Vec, k: number) => ({ x: a.x + (bb.x - a.x) * k, y: a.y + (bb.y - a.y) * k });
  const sv = lin(e0(u), e2(u), v);
  const su = lin(l(v), r(v), u);
  const bil = lin(lin(c0, c1, u), lin(c3, c2, u), v);
  return { x: sv.x + su.x - bil.x, y: sv.y + su.y - bil.y };
}

export function polygonArea(points: Vec[]): number {
  let a = 0;
  for (let i = 0; i < points.length; i++) {
    const p = points[i]!;
    const q = points[(i + 1) % points.length]!;
    a += p.x * q.y - q.x * p.y;
  }
  return Math.abs(a) / 2;
}

// ---- scaling and line ends ----------------------------------------------------------------

export type ShapeHandle = 'nw' | 'n' | 'ne' | 'e' | 'se' | 's' | 'sw' | 'w';
export const SHAPE_HANDLES: ShapeHandle[] = ['nw', 'n', 'ne', 'e', 'se', 's', 'sw', 'w'];

const handleSign = (h: ShapeHandle | 'c'): Vec => ({ x: h.includes('w') ? -1 : h.includes('e') ? 1 : 0, y: h.includes('n') ? -1 : h.includes('s') ? 1 : 0 });
const OPPOSITE_HANDLE: Record<ShapeHandle, ShapeHandle> = { nw: 'se', n: 's', ne: 'sw', e: 'w', se: 'nw', s: 'n', sw: 'ne', w: 'e' };

/** A handle's place on the shape's rotated box (canvas pixels). */
export function shapeHandlePoint(f: ShapeFrame, h: ShapeHandle | 'c'): Vec {
  const s = handleSign(h);
  const r = rotateVec({ x: s.x * f.halfW, y: s.y * f.halfH }, f.rotation);
  return { x: f.centre.x + r.x, y: f.centre.y + r.y };
}

const unitScale = (unit: unknown, basis: number) => (unit === '%' ? 100 / basis : 1);

/** The position members that put the shape's box centre at `f.centre`. */
function positionFor(s: Params, f: ShapeFrame, canvas: Size): Params {
  const shift = rotateVec({ x: (num(s.anchorX, 0.5) - 0.5) * 2 * f.halfW, y: (num(s.anchorY, 0.5) - 0.5) * 2 * f.halfH }, f.rotation);
  return { x: (f.centre.x + shift.x) * unitScale(s.xUnit, canvas.width), y: (f.centre.y + shift.y) * unitScale(s.yUnit, canvas.height) };
}

function withFrame(s: Params, f: ShapeFrame, canvas: Size): Params {
  const signW = num(s.width, 0) < 0 ? -1 : 1;
  const signH = num(s.height, 0) < 0 ? -1 : 1;
  return {
    ...s,
    ...positionFor(s, f, canvas),
    width: signW * 2 * f.halfW * unitScale(s.widthUnit, canvas.width),
    height: signH * 2 * f.halfH * unitScale(s.heightUnit, canvas.height),
  };
}

/**
 * A shape scaled from a handle: free axes for edges or with Shift, else uniform (the ratio
 * that changed more); the pivot is the opposite handle, or the centre with Alt.
 */
/**
 * A shape scaled from one handle. With `snapRadius` (canvas pixels; null disables) the dragged
 * handle then snaps to the canvas edges and centre lines: a uniform or single-axis scale solves
 * its one ratio for the nearest line, a free corner solves both ratios for the lines it reaches.
 */
export function scaleShape(start: Params, handle: ShapeHandle, from: Vec, to: Vec, mods: { shift?: boolean; alt?: boolean }, canvas: Size, snapRadius: number | null = null): Params {
  const f = shapeFrame(start, canvas);
  const pivot = mods.alt ? f.centre : shapeHandlePoint(f, OPPOSITE_HANDLE[handle]);
  const local = (p: Vec) => rotateVec({ x: p.x - pivot.x, y: p.y - pivot.y }, -f.rotation);
  const a = local(from);
  const b = local(to);
  const sign = handleSign(handle);
  let rx = sign.x !== 0 && Math.abs(a.x) > 1e-9 ? b.x / a.x : 1;
  let ry = sign.y !== 0 && Math.abs(a.y) > 1e-9 ? b.y / a.y : 1;
  const corner = sign.x !== 0 && sign.y !== 0;
  if (corner && !mods.shift) {
    const r = Math.abs(rx - 1) >= Math.abs(ry - 1) ? rx : ry;
    rx = r;
    ry = r;
  }
  rx = Math.max(0.001, Math.abs(rx));
  ry = Math.max(0.001, Math.abs(ry));
  if (snapRadius !== null) [rx, ry] = snapScaledHandle(f, handle, pivot, rx, ry, corner && !mods.shift ? 'uniform' : corner ? 'free' : sign.x !== 0 ? 'x' : 'y', canvas, snapRadius);
  const halfW = f.halfW * rx;
  const halfH = f.halfH * ry;
  // The pivot stays where it is.
  const pivotSign = mods.alt ? { x: 0, y: 0 } : handleSign(OPPOSITE_HANDLE[handle]);
  const off = rotateVec({ x: -pivotSign.x * halfW, y: -pivotSign.y * halfH }, f.rotation);
  return withFrame(start, { centre: { x: pivot.x + off.x, y: pivot.y + off.y }, halfW, halfH, rotation: f.rotation }, canvas);
}

function snapScaledHandle(f: ShapeFrame, handle: ShapeHandle, pivot: Vec, rx: number, ry: number, axes: 'uniform' | 'free' | 'x' | 'y', canvas: Size, radius: number): [number, number] {
  // The handle sits at pivot + R(h.x * rx, h.y * ry), h its start offset in the shape's axes.
  const p0 = shapeHandlePoint(f, handle);
  const h = rotateVec({ x: p0.x - pivot.x, y: p0.y - pivot.y }, -f.rotation);
  const u = rotateVec({ x: h.x, y: 0 }, f.rotation);
  const v = rotateVec({ x: 0, y: h.y }, f.rotation);
  const at = (a: number, b: number): Vec => ({ x: pivot.x + u.x * a + v.x * b, y: pivot.y + u.y * a + v.y * b });
  const now = at(rx, ry);
  const nearest = (value: number, size: number) => {
    let best: number | null = null;
    let bestD = radius;
    for (const t of [0, size / 2, size]) if (Math.abs(t - value) <= bestD) [best, bestD] = [t, Math.abs(t - value)];
    return best === null ? null : { line: best, d: bestD };
  };
  const sx = nearest(now.x, canvas.width);
  const sy = nearest(now.y, canvas.height);
  if (!sx && !sy) return [rx, ry];
  const ok = (r: number) => Number.isFinite(r) && r >= 0.001;
  if (axes === 'free') {
    // Both ratios, the unsnapped coordinate held where the pointer put it.
    const tx = (sx ? sx.line : now.x) - pivot.x;
    const ty = (sy ? sy.line : now.y) - pivot.y;
    const det = u.x * v.y - v.x * u.y;
    if (Math.abs(det) < 1e-9) return [rx, ry];
    const a = (tx * v.y - v.x * ty) / det;
    const b = (u.x * ty - tx * u.y) / det;
    return ok(a) && ok(b) ? [a, b] : [rx, ry];
  }
  // One ratio t moves the handle along d from base.
  const d = axes === 'uniform' ? { x: u.x + v.x, y: u.y + v.y } : axes === 'x' ? u : v;
  const t0 = axes === 'y' ? ry : rx;
  const base = { x: now.x - d.x * t0, y: now.y - d.y * t0 };
  const tries = [
    sx && Math.abs(d.x) > 1e-9 ? { d: sx.d, t: (sx.line - base.x) / d.x } : null,
    sy && Math.abs(d.y) > 1e-9 ? { d: sy.d, t: (sy.line - base.y) / d.y } : null,
  ].filter((c): c is { d: number; t: number } => c !== null && ok(c.t));
  if (!tries.length) return [rx, ry];
  const t = tries.reduce((a, b) => (b.d < a.d ? b : a)).t;
  return axes === 'uniform' ? [t, t] : axes === 'x' ? [t, ry] : [rx, t];
}

/** The two ends of a line shape (canvas pixels), start first. */
export function lineEnds(s: Params, canvas: Size): [Vec, Vec] {
  const f = shapeFrame(s, canvas);
  const r = rotateVec({ x: f.halfW, y: 0 }, f.rotation);
  return [
    { x: f.centre.x - r.x, y: f.centre.y - r.y },
    { x: f.centre.x + r.x, y: f.centre.y + r.y },
  ];
}

/** A line with one end moved to `to` (snapped to the canvas edges and centre lines within `radius`). */
export function moveLineEnd(s: Params, which: 0 | 1, to: Vec, canvas: Size, radius: number | null): Params {
  const snap = (v: number, size: number) => {
    if (radius === null) return v;
    let best = v;
    let bestD = radius;
    for (const t of [0, size / 2, size]) if (Math.abs(t - v) <= bestD) [best, bestD] = [t, Math.abs(t - v)];
    return best;
  };
  const p = { x: snap(to.x, canvas.width), y: snap(to.y, canvas.height) };
  const ends = lineEnds(s, canvas);
  ends[which] = p;
  const d = { x: ends[1].x - ends[0].x, y: ends[1].y - ends[0].y };
  const rotation = num(s.rotation, 0);
  const wh = rotateVec(d, -rotation);
  const next = { ...s, width: wh.x * unitScale(s.widthUnit, canvas.width), height: wh.y * unitScale(s.heightUnit, canvas.height) };
  const f = shapeFrame(next, canvas);
  return { ...next, ...positionFor(next, { ...f, centre: { x: (ends[0].x + ends[1].x) / 2, y: (ends[0].y + ends[1].y) / 2 } }, canvas) };
}

// ---- several shapes -----------------------------------------------------------------------

type Box = { minX: number; minY: number; maxX: number; maxY: number };

export function unionOfShapes(shapes: Params[], canvas: Size): Box {
  const all = shapes.map((s) => frameBounds(shapeFrame(s, canvas)));
  return { minX: Math.min(...all.map((b) => b.minX)), minY: Math.min(...all.map((b) => b.minY)), maxX: Math.max(...all.map((b) => b.maxX)), maxY: Math.max(...all.map((b) => b.maxY)) };
}

/** Edge handles are offered when every shape is a line or turned by a multiple of 90 degrees. */
export function edgeHandlesAllowed(shapes: Params[]): boolean {
  return shapes.every((s) => s.kind === 'line' || Math.abs(num(s.rotation, 0) % 90) < 1e-9);
}

const pxPos = (s: Params, canvas: Size): Vec => ({ x: num(s.x, 0) / unitScale(s.xUnit, canvas.width), y: num(s.y, 0) / unitScale(s.yUnit, canvas.height) });
/** The shape's anchor point in canvas pixels: the pivot it turns about. */
export const shapeAnchorPoint = (s: Params, canvas: Size): Vec => pxPos(s, canvas);
const withPos = (s: Params, p: Vec, canvas: Size): Params => ({ ...s, x: p.x * unitScale(s.xUnit, canvas.width), y: p.y * unitScale(s.yUnit, canvas.height) });

export function rotateShapes(shapes: Params[], centre: Vec, degrees: number, canvas: Size): Params[] {
  return shapes.map((s) => {
    const p = pxPos(s, canvas);
    const r = rotateVec({ x: p.x - centre.x, y: p.y - centre.y }, degrees);
    return { ...withPos(s, { x: centre.x + r.x, y: centre.y + r.y }, canvas), rotation: num(s.rotation, 0) + degrees };
  });
}

/**
 * Positions scale about `pivot` by (fx, fy), and so do the sizes (swapped for shapes turned by
 * 90 degrees). A line's width and height are its direction before its rotation, so the line is
 * turned onto the canvas axes, scaled there and turned back.
 */
export function scaleShapes(shapes: Params[], pivot: Vec, fx: number, fy: number, canvas: Size): Params[] {
  const kx = Math.max(0.001, fx);
  const ky = Math.max(0.001, fy);
  return shapes.map((s) => {
    const p = pxPos(s, canvas);
    const moved = withPos(s, { x: pivot.x + (p.x - pivot.x) * kx, y: pivot.y + (p.y - pivot.y) * ky }, canvas);
    if (s.kind === 'line') {
      const rotation = num(s.rotation, 0);
      const wx = unitScale(s.widthUnit, canvas.width);
      const wy = unitScale(s.heightUnit, canvas.height);
      const v = rotateVec({ x: num(s.width, 0) / wx, y: num(s.height, 0) / wy }, rotation);
      const d = rotateVec({ x: v.x * kx, y: v.y * ky }, -rotation);
      return { ...moved, width: d.x * wx, height: d.y * wy };
    }
    const quarter = Math.abs(Math.round(num(s.rotation, 0) / 90)) % 2 === 1;
    const [sx, sy] = quarter ? [ky, kx] : [kx, ky];
    return { ...moved, width: num(s.width, 0) * sx, height: num(s.height, 0) * sy };
  });
}

/** The scale factors of a drag from a handle of the start bounds. */
export function multiScaleFactors(b: Box, handle: ShapeHandle, from: Vec, to: Vec, mods: { shift?: boolean; alt?: boolean }, edgesAllowed: boolean): { pivot: Vec; fx: number; fy: number } {
  const sign = handleSign(handle);
  const centre = { x: (b.minX + b.maxX) / 2, y: (b.minY + b.maxY) / 2 };
  const pivot = mods.alt
    ? centre
    : { x: sign.x === 0 ? centre.x : sign.x > 0 ? b.minX : b.maxX, y: sign.y === 0 ? centre.y : sign.y > 0 ? b.minY : b.maxY };
  const corner = sign.x !== 0 && sign.y !== 0;
  const ratio = (a: number, c: number, p: number) => (Math.abs(a - p) < 1e-9 ? 1 : (c - p) / (a - p));
  if (corner && !(mods.shift && edgesAllowed)) {
    const d0 = Math.hypot(from.x - pivot.x, from.y - pivot.y);
    const k = d0 < 1e-9 ? 1 : Math.hypot(to.x - pivot.x, to.y - pivot.y) / d0;
    return { pivot, fx: Math.max(0.001, k), fy: Math.max(0.001, k) };
  }
  return {
    pivot,
    fx: sign.x !== 0 ? Math.max(0.001, ratio(from.x, to.x, pivot.x)) : 1,
    fy: sign.y !== 0 ? Math.max(0.001, ratio(from.y, to.y, pivot.y)) : 1,
  };
}

/** The anchor moved to `to` (canvas pixels) within the box, clamped to 0 to 1; the shape stays in place. */
export function withShapeAnchor(s: Params, anchor: Vec, canvas: Size): Params {
  const f = shapeFrame(s, canvas);
  const next = { ...s, anchorX: clamp(anchor.x, 0, 1), anchorY: clamp(anchor.y, 0, 1) };
  return { ...next, ...positionFor(next, f, canvas) };
}

export function anchorAt(s: Params, to: Vec, canvas: Size): Vec {
  const f = shapeFrame(s, canvas);
  const l = rotateVec({ x: to.x - f.centre.x, y: to.y - f.centre.y }, -f.rotation);
  return { x: f.halfW > 0 ? l.x / (2 * f.halfW) + 0.5 : 0.5, y: f.halfH > 0 ? l.y / (2 * f.halfH) + 0.5 : 0.5 };
}
