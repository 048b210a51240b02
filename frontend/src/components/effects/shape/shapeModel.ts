// Shapes of a shape layer as the panel reads, creates and edits them.
import { rotateVec } from '../../../canvas/overlays/geometry';
import { shapeFrame } from '../../../canvas/overlays/shapeTools';
import { readIndexedList } from '../warp/pointLists';
import type { Params } from '../paths';

export const MAX_SHAPE_COUNT = 256;
export const CLEAR_ASK_FROM = 10;

export const SHAPE_KINDS = ['rectangle', 'ellipse', 'line', 'triangle', 'star', 'polygon'].map((k) => ({ value: k, label: k.charAt(0).toUpperCase() + k.slice(1) }));

export const SHAPE_DEFAULTS: Params = {
  shapes: [],
  antiAlias: true,
  defaultKind: 'rectangle',
  defaultColor: '#ffffff',
  defaultOpacity: 1,
  defaultFill: true,
  defaultStrokeWidth: 0.1,
  defaultStrokeWidthUnit: '%',
  defaultPolygonSides: 5,
};

const isRec = (v: unknown): v is Params => typeof v === 'object' && v !== null && !Array.isArray(v);
const POSITIONAL = ['x', 'y', 'width', 'height'] as const;

/**
 * A shape whose position or size is stored without its unit (an old canvas fraction, as the
 * renderer reads it) with that value as fraction x 100 in "%"; a shape that needs no change is
 * returned as it is.
 */
export function withPercentExtents(s: Params): Params {
  let out: Params | null = null;
  for (const m of POSITIONAL) {
    const unit = `${m}Unit`;
    if (typeof s[m] === 'number' && typeof s[unit] !== 'string') {
      out ??= { ...s };
      out[m] = Math.round((s[m] as number) * 100 * 1e6) / 1e6;
      out[unit] = '%';
    }
  }
  return out ?? s;
}

/** Stored shapes as a list: objects keyed by indices in index order, anchors 0.5 when missing, unit-less old fractions as percent. */
export function readStoredShapes(value: unknown): Params[] {
  return readIndexedList(value)
    .filter(isRec)
    .map((s) => {
      const out: Params = { ...withPercentExtents(s) };
      if (typeof out.anchorX !== 'number') out.anchorX = 0.5;
      if (typeof out.anchorY !== 'number') out.anchorY = 0.5;
      return out;
    });
}

export function shapeTitle(index: number, kind: unknown): string {
  const k = typeof kind === 'string' && kind ? kind : 'rectangle';
  return `${String(index + 1).padStart(2, '0')} · ${k.charAt(0).toUpperCase()}${k.slice(1)}`;
}

export function shapesCountText(n: number): string {
  if (n === 0) return 'No shapes yet. Click "Add Shape" or drag on the canvas.';
  return n === 1 ? '1 shape' : `${n} shapes`;
}

export interface Dimensions {
  width: number;
  height: number;
}

export function newShape(p0: Params, id: string, source: Dimensions | null): Params {
  const p = { ...SHAPE_DEFAULTS, ...p0 };
  const dims = source ?? { width: 1000, height: 1000 };
  return {
    id,
    kind: p.defaultKind,
    x: dims.width / 2,
    xUnit: 'px',
    y: dims.height / 2,
    yUnit: 'px',
    width: 200,
    widthUnit: 'px',
    height: 200,
    heightUnit: 'px',
    anchorX: 0.5,
    anchorY: 0.5,
    rotation: 0,
    color: p.defaultColor,
    opacity: p.defaultOpacity,
    fill: p.defaultFill,
    feather: 0,
    featherUnit: '%',
    strokeWidth: p.defaultStrokeWidth,
    strokeWidthUnit: p.defaultStrokeWidthUnit,
    polygonSides: p.defaultPolygonSides,
    starPoints: 5,
    starInnerRatio: 0.5,
  };
}

const basisOf = (member: string, dims: Dimensions) => (member === 'x' || member === 'width' ? dims.width : dims.height);

export function toPx(shape: Params, member: (typeof POSITIONAL)[number], dims: Dimensions): number {
  const v = typeof shape[member] === 'number' ? (shape[member] as number) : 0;
  return shape[`${member}Unit`] === '%' ? (v / 100) * basisOf(member, dims) : v;
}

function fromPx(px: number, unit: unknown, member: string, dims: Dimensions): number {
  return unit === '%' ? Math.round((px / basisOf(member, dims)) * 100 * 1e4) / 1e4 : Math.round(px * 1e4) / 1e4;
}

/** A unit switch of X, Y, Width or Height converts the value against the canvas side. */
export function switchShapeUnit(shape: Params, member: (typeof POSITIONAL)[number], unit: 'px' | '%', dims: Dimensions): Params {
  if (shape[`${member}Unit`] === unit) return shape;
  return { ...shape, [member]: fromPx(toPx(shape, member, dims), unit, member, dims), [`${member}Unit`]: unit };
}

/**
 * A new anchor that leaves the shape where it is: the position moves to the new anchor's
 * place on the shape's box (for a line, the box along the line with the stroke's height).
 */
export function moveAnchor(shape: Params, ax: number, ay: number, dims: Dimensions): Params {
  const nx = Math.min(1, Math.max(0, ax));
  const ny = Math.min(1, Math.max(0, ay));
  const f = shapeFrame(shape, dims);
  const shift = rotateVec({ x: (nx - 0.5) * 2 * f.halfW, y: (ny - 0.5) * 2 * f.halfH }, f.rotation);
  return { ...shape, anchorX: nx, anchorY: ny, x: fromPx(f.centre.x + shift.x, shape.xUnit, 'x', dims), y: fromPx(f.centre.y + shift.y, shape.yUnit, 'y', dims) };
}

/** The box centre in canvas pixels (where the shape sits). */
export function shapeCentre(shape: Params, dims: Dimensions): { x: number; y: number } {
  return shapeFrame(shape, dims).centre;
}
