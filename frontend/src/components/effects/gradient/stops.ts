// Colour stops and the pure edits of the stop bar.

export type StopCurve = 'auto' | 'linear' | 'smooth' | 'step' | 'ease_in' | 'ease_out';

export interface ColorStop {
  position: number;
  color: string;
  alpha?: number;
  interp?: StopCurve;
}

export const DEFAULT_MAX_STOPS = 8;

const clamp01 = (v: number) => Math.min(1, Math.max(0, v));

export function sortStops(stops: readonly ColorStop[]): ColorStop[] {
  return [...stops].sort((a, b) => a.position - b.position);
}

export function blackToWhite(): ColorStop[] {
  return [
    { position: 0, color: '#000000' },
    { position: 1, color: '#ffffff' },
  ];
}

// Stored stops read leniently: entries with a numeric position and a colour text.
export function readStops(value: unknown): ColorStop[] {
  if (!Array.isArray(value)) return [];
  const out: ColorStop[] = [];
  for (const s of value) {
    if (!s || typeof s !== 'object') continue;
    const r = s as Record<string, unknown>;
    if (typeof r.position !== 'number' || !Number.isFinite(r.position) || typeof r.color !== 'string') continue;
    const stop: ColorStop = { position: r.position, color: r.color };
    if (typeof r.alpha === 'number') stop.alpha = r.alpha;
    if (typeof r.interp === 'string') stop.interp = r.interp as StopCurve;
    out.push(stop);
  }
  return out;
}

// ---- colours -------------------------------------------------------------------------

export interface Rgba {
  r: number;
  g: number;
  b: number;
  a: number;
}

// "#rgb", "#rrggbb" or "#rrggbbaa" (with or without "#") as 0..1 channels; black when unreadable.
export function parseHex(text: string): Rgba {
  let h = text.trim().replace(/^#/, '');
  if (h.length === 3 || h.length === 4) h = [...h].map((c) => c + c).join('');
  if (!/^[0-9a-fA-F]{6}([0-9a-fA-F]{2})?$/.test(h)) return { r: 0, g: 0, b: 0, a: 1 };
  const n = (i: number) => parseInt(h.slice(i, i + 2), 16) / 255;
  return { r: n(0), g: n(2), b: n(4), a: h.length === 8 ? n(6) : 1 };
}

const byte = (v: number) => Math.round(clamp01(v) * 255).toString(16).padStart(2, '0');

export function toHex(c: { r: number; g: number; b: number }): string {
  return `#${byte(c.r)}${byte(c.g)}${byte(c.b)}`;
}

// The stop's colour with its opacity: `alpha` when present, else the colour's own alpha.
export function stopRgba(s: ColorStop): Rgba {
  const c = parseHex(s.color);
  return typeof s.alpha === 'number' ? { ...c, a: clamp01(s.alpha) } : c;
}

// ---- edits ---------------------------------------------------------------------------

/** The stops with one added at position, coloured between its neighbours; null at the maximum. */
export function addStopAt(stops: readonly ColorStop[], position: number, maxStops: number, withAlpha: boolean): ColorStop[] | null {
  if (stops.length >= maxStops) return null;
  const sorted = sortStops(stops);
  const p = clamp01(position);
  let color = '#000000';
  let alpha = 1;
  if (sorted.length > 0) {
    // The new stop goes after every stop at or before its position: its neighbours are the
    // last of those and the first stop beyond it (the one stop there is at either end).
    const after = sorted.findIndex((s) => s.position > p);
    const b = sorted[after < 0 ? sorted.length - 1 : after]!;
    const a = after === 0 ? b : sorted[after < 0 ? sorted.length - 1 : after - 1]!;
    const span = b.position - a.position;
    const f = span > 1e-9 ? clamp01((p - a.position) / span) : 0;
    const ca = stopRgba(a);
    const cb = stopRgba(b);
    color = toHex({ r: ca.r + (cb.r - ca.r) * f, g: ca.g + (cb.g - ca.g) * f, b: ca.b + (cb.b - ca.b) * f });
    alpha = ca.a + (cb.a - ca.a) * f;
  }
  const added: ColorStop = { position: p, color };
  if (withAlpha) added.alpha = Math.round(alpha * 1000) / 1000;
  return sortStops([...sorted, added]);
}

/** The stops without the one at index; null when only 2 remain. */
export function removeStop(stops: readonly ColorStop[], index: number): ColorStop[] | null {
  if (stops.length <= 2 || index < 0 || index >= stops.length) return null;
  return stops.filter((_, i) => i !== index);
}

export function moveStop(stops: readonly ColorStop[], index: number, position: number): ColorStop[] {
  return stops.map((s, i) => (i === index ? { ...s, position: clamp01(position) } : s));
}

/**
 * The anchor of an Alt-drag: the stop farthest from the dragged one in the drag direction
 * (a stop at the far end the drag moves towards is the dragged stop itself when none lies
 * beyond it); the dragged stop when the drag has no direction.
 */
export function spreadAnchor(stops: readonly ColorStop[], dragged: number, direction: number): number {
  const s = stops[dragged]!.position;
  let best = dragged;
  let bestDist = 0;
  stops.forEach((o, i) => {
    // The anchor stays put while the dragged stop moves away from or towards it: it lies
    // opposite the drag direction.
    const d = (s - o.position) * Math.sign(direction);
    if (d > bestDist) {
      best = i;
      bestDist = d;
    }
  });
  return best;
}

/**
 * Positions after an Alt-drag of stop `dragged` from its start position to x: every stop p
 * becomes a + (p - a) * (x - a) / (s - a) about the anchor a, clamped; when the dragged
 * stop is the anchor, all shift by x - s.
 */
export function scaleStops(start: readonly ColorStop[], dragged: number, anchor: number, x: number): ColorStop[] {
  const s = start[dragged]!.position;
  const a = start[anchor]!.position;
  if (anchor === dragged || Math.abs(s - a) < 1e-9) return start.map((st) => ({ ...st, position: clamp01(st.position + (x - s)) }));
  const k = (x - a) / (s - a);
  return start.map((st) => ({ ...st, position: clamp01(a + (st.position - a) * k) }));
}

export function spaceEvenly(stops: readonly ColorStop[]): ColorStop[] {
  const sorted = sortStops(stops);
  const n = sorted.length;
  return sorted.map((s, i) => ({ ...s, position: n === 1 ? 0 : i / (n - 1) }));
}

export function invertStops(stops: readonly ColorStop[]): ColorStop[] {
  return sortStops(stops.map((s) => ({ ...s, position: 1 - s.position })));
}

// Extracted colours as stops: none gives black and white, one a flat two-stop gradient.
export function colorsToStops(colors: readonly string[]): ColorStop[] {
  const norm = colors.map((c) => `#${c.trim().replace(/^#/, '').toLowerCase()}`);
  if (norm.length === 0) return blackToWhite().map((s) => ({ ...s, alpha: 1 }));
  if (norm.length === 1) return [0, 1].map((position) => ({ position, color: norm[0]!, alpha: 1 }));
  return norm.map((color, i) => ({ position: i / (norm.length - 1), color, alpha: 1 }));
}

export function extractionCount(count: number): number {
  const n = Math.round(Number.isFinite(count) ? count : 6);
  return Math.min(32, Math.max(2, n));
}

// ---- coalescing keys ------------------------------------------------------------------

export type StopMember = 'color' | 'alpha' | 'pos' | 'scale';

export function stopKey(namespace: string, member: StopMember, index: number): string {
  return `${namespace}::${member}::${index}`;
}

export function defaultNamespace(itemId: string): string {
  return `gradient-palette::${itemId}`;
}
