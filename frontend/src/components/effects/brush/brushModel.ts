// The brush of a brush layer: presets, dab placement along the pointer path, the preview
// coverage and the keyboard rules.
import type { Params } from '../paths';

export interface Dab {
  strokeId: string;
  x: number;
  y: number;
  size: number;
  sizeUnit: string;
  hardness: number;
  color: string;
  opacity: number;
  angle: number;
  shape: 'round' | 'square';
  mode: string;
}

export interface BrushPreset {
  id: string;
  label: string;
  values: Params;
}

const preset = (id: string, label: string, size: number, hardness: number, opacity: number, shape: string, mode: string): BrushPreset => ({
  id,
  label,
  values: {
    defaultSize: size,
    defaultSizeUnit: '%',
    defaultHardness: hardness,
    defaultOpacity: opacity,
    defaultShape: shape,
    defaultMode: mode,
    defaultColor: '#ffffff',
    defaultBgColor: '#000000',
  },
});

export const BRUSH_PRESETS: BrushPreset[] = [
  preset('soft-paint', 'Soft Paint', 8, 0.35, 0.65, 'round', 'normal'),
  preset('hard-mask', 'Hard Mask', 4, 1, 1, 'round', 'normal'),
  preset('eraser', 'Eraser', 6, 0.85, 1, 'round', 'erase'),
  preset('block-stamp', 'Block Stamp', 5, 1, 0.85, 'square', 'normal'),
  preset('dodge', 'Dodge', 7, 0.25, 0.4, 'round', 'dodge'),
  preset('burn', 'Burn', 7, 0.25, 0.4, 'round', 'burn'),
];

export const BRUSH_DEFAULTS: Params = {
  strokes: [],
  defaultSize: 8,
  defaultSizeUnit: '%',
  defaultHardness: 0.7,
  defaultColor: '#ffffff',
  defaultBgColor: '#000000',
  defaultOpacity: 1,
  defaultShape: 'round',
  defaultMode: 'normal',
};

const same = (a: unknown, b: unknown) => (typeof a === 'number' && typeof b === 'number' ? Math.abs(a - b) <= 1e-6 : a === b);

/** The first preset whose eight brush values equal the layer's, else "custom". */
export function presetOf(p: Params): string {
  const withDefaults = { ...BRUSH_DEFAULTS, ...p };
  return BRUSH_PRESETS.find((pr) => Object.entries(pr.values).every(([k, v]) => same(withDefaults[k], v)))?.id ?? 'custom';
}

export function strokesText(count: number): string {
  if (count === 0) return 'No strokes yet.';
  return `${count.toLocaleString('en-US')} ${count === 1 ? 'stroke' : 'strokes'}`;
}

export function backgroundOf(p: Params): string {
  if (typeof p.defaultBgColor === 'string' && p.defaultBgColor) return p.defaultBgColor;
  const fg = typeof p.defaultColor === 'string' ? p.defaultColor.toLowerCase().slice(0, 7) : '#ffffff';
  return fg === '#000000' ? '#ffffff' : '#000000';
}

export function newStrokeId(now = Date.now()): string {
  let r = '';
  while (r.length < 7) r += Math.floor(Math.random() * 36).toString(36);
  return `stroke-${now}-${r}`;
}

/** The brush radius as a fraction of the shorter side of the displayed image. */
export function brushRadius(size: number, unit: string, image: { width: number; height: number }, renderScale: number): number {
  const s = Math.max(1, Math.min(image.width, image.height));
  const px = unit === 'px' ? size * renderScale : (size / 100) * s;
  return Math.max(0.5, px) / s;
}

export interface Point {
  x: number;
  y: number;
}

/** Whether a point (image fractions) lies on the image. */
export const onImage = (p: Point) => p.x >= 0 && p.x <= 1 && p.y >= 0 && p.y <= 1;

// The part [t0, t1] of the segment from `from` to `to` that lies on the image, or null.
function spanOnImage(from: Point, to: Point): [number, number] | null {
  let t0 = 0;
  let t1 = 1;
  for (const [p, d] of [
    [from.x, to.x - from.x],
    [from.y, to.y - from.y],
  ] as const) {
    if (d === 0) {
      if (p < 0 || p > 1) return null;
      continue;
    }
    const a = -p / d;
    const b = (1 - p) / d;
    t0 = Math.max(t0, Math.min(a, b));
    t1 = Math.min(t1, Math.max(a, b));
  }
  return t0 <= t1 ? [t0, t1] : null;
}

/**
 * Dab centres (image fractions) along the segment after `from` up to `to`: evenly spaced at
 * max(0.5 px, a quarter of the radius), at least one per segment on the image. Only the part
 * of the segment on the image gets dabs, with one where the path enters or leaves it: a pointer
 * beyond the edge paints nothing there.
 */
export function dabsAlong(from: Point, to: Point, radiusPx: number, image: { width: number; height: number }): Point[] {
  const span = spanOnImage(from, to);
  if (!span) return [];
  const [t0, t1] = span;
  const dx = (to.x - from.x) * image.width;
  const dy = (to.y - from.y) * image.height;
  const len = Math.hypot(dx, dy);
  const spacing = Math.max(0.5, radiusPx / 4);
  const n = Math.max(1, Math.floor(len / spacing));
  const at = (f: number) => ({ x: clamp01(from.x + (to.x - from.x) * f), y: clamp01(from.y + (to.y - from.y) * f) });
  const out: Point[] = [];
  if (t0 > 0) out.push(at(t0));
  for (let i = 1; i <= n; i++) {
    const f = i / n;
    if (f > t0 && (f < t1 || t1 === 1)) out.push(at(f));
  }
  if (t1 < 1 && t1 > t0) out.push(at(t1));
  return out;
}

const clamp01 = (v: number) => Math.min(1, Math.max(0, v));

export const MIN_MOVE = 0.0005;

/** Shift locks to the horizontal or vertical through the start, whichever the movement favours. */
export function shiftLocked(start: Point, p: Point): Point {
  if (Math.hypot(p.x - start.x, p.y - start.y) < MIN_MOVE) return start;
  return Math.abs(p.x - start.x) >= Math.abs(p.y - start.y) ? { x: p.x, y: start.y } : { x: start.x, y: p.y };
}

/** Preview coverage at distance d from the centre of a dab of radius r and hardness h. */
export function coverage(d: number, radius: number, hardness: number): number {
  const t = radius > 0 ? d / radius : 1;
  if (t <= hardness) return 1;
  if (t >= 1) return 0;
  const u = (t - hardness) / (1 - hardness);
  return 1 - (6 * u ** 5 - 15 * u ** 4 + 10 * u ** 3);
}

export interface KeyAction {
  patch: Params;
  label: string;
  key: string | null;
}

const SIZE_RANGE: Record<string, [number, number, number]> = { '%': [0.5, 50, 0.5], px: [1, 500, 1] };

/** The edit a key makes on the brush, or null (typing and modifier combinations are the caller's to skip). */
export function brushKeyAction(p0: Params, key: string, shift: boolean, layerId: string): KeyAction | null {
  const p = { ...BRUSH_DEFAULTS, ...p0 };
  const unit = p.defaultSizeUnit === 'px' ? 'px' : '%';
  const [lo, hi, step] = SIZE_RANGE[unit]!;
  const size = Number(p.defaultSize);
  const hard = Number(p.defaultHardness);
  const hardness = (d: number) => ({
    patch: { defaultHardness: Math.min(1, Math.max(0, Math.round((hard + d) * 10) / 10)) },
    label: 'Brush hardness',
    key: `brush::hardness::${layerId}`,
  });
  if (key === '}' || (shift && key === ']')) return hardness(0.1);
  if (key === '{' || (shift && key === '[')) return hardness(-0.1);
  if (key === ']' || key === '[') {
    const up = key === ']';
    const stepped = Math.min(hi, Math.max(lo, Math.round((size + (up ? step : -step)) * 1000) / 1000));
    // A size typed beyond the range (px up to 4000) is not pulled back across it by the key
    // that moves the other way: "]" never shrinks the brush, "[" never grows it.
    const next = up ? Math.max(size, stepped) : Math.min(size, stepped);
    return { patch: { defaultSize: next }, label: 'Brush size', key: `brush::size::${layerId}` };
  }
  if (/^[0-9]$/.test(key)) return { patch: { defaultOpacity: key === '0' ? 1 : Number(key) / 10 }, label: 'Brush opacity', key: null };
  if (key === 'x' || key === 'X') return { patch: { defaultColor: backgroundOf(p), defaultBgColor: p.defaultColor }, label: 'Brush color swap', key: null };
  if (key === 'd' || key === 'D') return { patch: { defaultColor: '#ffffff', defaultBgColor: '#000000' }, label: 'Brush color reset', key: null };
  return null;
}

/** The dab of the current brush at a point. */
export function dabAt(p0: Params, strokeId: string, at: Point): Dab {
  const p = { ...BRUSH_DEFAULTS, ...p0 };
  return {
    strokeId,
    x: clamp01(at.x),
    y: clamp01(at.y),
    size: Number(p.defaultSize),
    sizeUnit: p.defaultSizeUnit === 'px' ? 'px' : '%',
    hardness: Number(p.defaultHardness),
    color: String(p.defaultColor),
    opacity: Number(p.defaultOpacity),
    angle: 0,
    shape: p.defaultShape === 'square' ? 'square' : 'round',
    mode: String(p.defaultMode),
  };
}
