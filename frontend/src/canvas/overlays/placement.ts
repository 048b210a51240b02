// Where canvas handles are drawn: de-overlapping rings, keeping points inside the overlay,
// corner handles pushed outward; and the puppet editing mesh that maps a click to a rest
// position.
import type { Size, Vec } from './geometry';

export const INSIDE_MARGIN = 18;
export const OVERLAP_PX = 38;
export const RING_STEP = 40;
export const CORNER_OFFSET = 36;

const DIRECTIONS: Vec[] = [
  { x: 1, y: 0 },
  { x: 0, y: 1 },
  { x: -1, y: 0 },
  { x: 0, y: -1 },
  { x: Math.SQRT1_2, y: Math.SQRT1_2 },
  { x: -Math.SQRT1_2, y: Math.SQRT1_2 },
  { x: -Math.SQRT1_2, y: -Math.SQRT1_2 },
  { x: Math.SQRT1_2, y: -Math.SQRT1_2 },
];

export function keepInside(p: Vec, area: Size, margin = INSIDE_MARGIN): Vec {
  // Before the overlay has a size there is nothing to keep inside.
  if (!(area.width > 0) || !(area.height > 0)) return p;
  const cx = (lo: number, hi: number, v: number) => (hi < lo ? (lo + hi) / 2 : Math.min(hi, Math.max(lo, v)));
  return { x: cx(margin, area.width - margin, p.x), y: cx(margin, area.height - margin, p.y) };
}

export interface PlaceRequest {
  at: Vec;
  keepInside?: boolean;
  /** A perspective corner: pushed outward from `centre` instead of de-overlapped. */
  corner?: { centre: Vec };
}

/** The drawn positions of the points, in the order given. */
export function placePoints(points: PlaceRequest[], area: Size): Vec[] {
  const placed: Vec[] = [];
  const free = (p: Vec) => placed.every((q) => Math.hypot(p.x - q.x, p.y - q.y) >= OVERLAP_PX);
  const inArea = (p: Vec) => p.x >= 0 && p.y >= 0 && p.x <= area.width && p.y <= area.height;
  for (const req of points) {
    let p = req.at;
    if (req.corner) {
      const d = { x: p.x - req.corner.centre.x, y: p.y - req.corner.centre.y };
      const len = Math.hypot(d.x, d.y) || 1;
      const out = { x: p.x + (d.x / len) * CORNER_OFFSET, y: p.y + (d.y / len) * CORNER_OFFSET };
      p = inArea(out) ? out : { x: p.x - (d.x / len) * CORNER_OFFSET, y: p.y - (d.y / len) * CORNER_OFFSET };
      placed.push(p);
      continue;
    }
    if (req.keepInside) p = keepInside(p, area);
    if (!free(p)) {
      let found: Vec | null = null;
      for (let ring = 1; ring <= 64 && !found; ring++) {
        for (const dir of DIRECTIONS) {
          const c = keepInside({ x: p.x + dir.x * RING_STEP * ring, y: p.y + dir.y * RING_STEP * ring }, area);
          if (free(c)) {
            found = c;
            break;
          }
        }
      }
      if (found) p = found;
    }
    placed.push(p);
  }
  return placed;
}

// ---- the puppet editing mesh --------------------------------------------------------------

export interface MeshTriangle {
  deformed: [Vec, Vec, Vec];
  rest: [Vec, Vec, Vec];
  depthKey: number;
}

const vec = (v: unknown): Vec | null => {
  if (Array.isArray(v) && typeof v[0] === 'number' && typeof v[1] === 'number') return { x: v[0], y: v[1] };
  if (v && typeof v === 'object' && typeof (v as Vec).x === 'number' && typeof (v as Vec).y === 'number') return { x: (v as Vec).x, y: (v as Vec).y };
  return null;
};

const three = (v: unknown): [Vec, Vec, Vec] | null => {
  if (!Array.isArray(v) || v.length !== 3) return null;
  const out = v.map(vec);
  return out.every((p): p is Vec => p !== null && Number.isFinite(p.x) && Number.isFinite(p.y)) ? (out as [Vec, Vec, Vec]) : null;
};

/** Reads the mesh answer; entries that are not triangles are left out. */
export function readMesh(answer: unknown): MeshTriangle[] {
  const list = Array.isArray(answer) ? answer : Array.isArray((answer as { triangles?: unknown })?.triangles) ? (answer as { triangles: unknown[] }).triangles : [];
  const out: MeshTriangle[] = [];
  for (const t of list) {
    const r = t as { deformed?: unknown; rest?: unknown; depthKey?: unknown };
    const deformed = three(r.deformed);
    const rest = three(r.rest);
    if (deformed && rest) out.push({ deformed, rest, depthKey: typeof r.depthKey === 'number' ? r.depthKey : 0 });
  }
  return out;
}

function barycentric(p: Vec, [a, b, c]: [Vec, Vec, Vec]): [number, number, number] | null {
  const d = (b.y - c.y) * (a.x - c.x) + (c.x - b.x) * (a.y - c.y);
  if (Math.abs(d) < 1e-12) return null;
  const u = ((b.y - c.y) * (p.x - c.x) + (c.x - b.x) * (p.y - c.y)) / d;
  const v = ((c.y - a.y) * (p.x - c.x) + (a.x - c.x) * (p.y - c.y)) / d;
  const w = 1 - u - v;
  const eps = -1e-9;
  return u >= eps && v >= eps && w >= eps ? [u, v, w] : null;
}

/**
 * The rest position (fractions) under a canvas-pixel point: the covering deformed triangle
 * with the highest depth key, through barycentric coordinates; null outside the mesh.
 */
export function restPositionAt(mesh: MeshTriangle[], p: Vec, canvas: Size): Vec | null {
  let best: { t: MeshTriangle; w: [number, number, number] } | null = null;
  for (const t of mesh) {
    const w = barycentric(p, t.deformed);
    if (w && (!best || t.depthKey > best.t.depthKey)) best = { t, w };
  }
  if (!best) return null;
  const [u, v, w] = best.w;
  const [a, b, c] = best.t.rest;
  const x = u * a.x + v * b.x + w * c.x;
  const y = u * a.y + v * b.y + w * c.y;
  return { x: x / Math.max(1, canvas.width - 1), y: y / Math.max(1, canvas.height - 1) };
}
