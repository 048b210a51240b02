// The gradient preview evaluator: loop modes, per-stop curves and OKLab, HSL or RGB blending.
import { sortStops, stopRgba, type ColorStop, type Rgba } from './stops';

export type LoopMode = 'none' | 'repeat' | 'mirror';
export type BlendSpace = 'oklab' | 'hsl' | 'rgb';

export interface PreviewSettings {
  smoothing?: number;
  colorSpace?: BlendSpace | string;
  loopMode?: LoopMode | string;
  cycles?: number;
  offset?: number;
}

export function loopT(t: number, mode: string | undefined, cycles = 1, offset = 0): number {
  if (mode === 'repeat') {
    const u = t * Math.max(1, cycles) + offset;
    return u - Math.floor(u);
  }
  if (mode === 'mirror') {
    const u0 = t * Math.max(1, cycles) + offset;
    const u = ((u0 % 2) + 2) % 2;
    return u <= 1 ? u : 2 - u;
  }
  return t + offset;
}

export function curveValue(curve: string | undefined, f: number, smoothing = 1): number {
  switch (curve) {
    case 'linear':
      return f;
    case 'smooth':
      return f * f * (3 - 2 * f);
    case 'step':
      return f >= 1 ? 1 : 0;
    case 'ease_in':
      return f * f;
    case 'ease_out':
      return f * (2 - f);
    default: {
      const g = Math.min(1, Math.max(0, smoothing));
      const h = (1 - g) / 2;
      if (f <= h) return 0;
      if (f >= 1 - h) return 1;
      return (f - h) / g;
    }
  }
}

// ---- colour spaces ---------------------------------------------------------------------

const decode = (c: number) => (c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4);
const encode = (c: number) => (c <= 0.0031308 ? c * 12.92 : 1.055 * Math.max(0, c) ** (1 / 2.4) - 0.055);

export function srgbToOklab(c: { r: number; g: number; b: number }): [number, number, number] {
  const r = decode(c.r);
  const g = decode(c.g);
  const b = decode(c.b);
  const l = Math.cbrt(0.4122214708 * r + 0.5363325363 * g + 0.0514459929 * b);
  const m = Math.cbrt(0.2119034982 * r + 0.6806995451 * g + 0.1073969566 * b);
  const s = Math.cbrt(0.0883024619 * r + 0.2817188376 * g + 0.6299787005 * b);
  return [
    0.2104542553 * l + 0.793617785 * m - 0.0040720468 * s,
    1.9779984951 * l - 2.428592205 * m + 0.4505937099 * s,
    0.0259040371 * l + 0.7827717662 * m - 0.808675766 * s,
  ];
}

export function oklabToSrgb([L, A, B]: [number, number, number]): { r: number; g: number; b: number } {
  const l = (L + 0.3963377774 * A + 0.2158037573 * B) ** 3;
  const m = (L - 0.1055613458 * A - 0.0638541728 * B) ** 3;
  const s = (L - 0.0894841775 * A - 1.291485548 * B) ** 3;
  const clamp = (v: number) => Math.min(1, Math.max(0, v));
  return {
    r: clamp(encode(4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s)),
    g: clamp(encode(-1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s)),
    b: clamp(encode(-0.0041960863 * l - 0.7034186147 * m + 1.707614701 * s)),
  };
}

function rgbToHsl({ r, g, b }: { r: number; g: number; b: number }): [number, number, number] {
  const max = Math.max(r, g, b);
  const min = Math.min(r, g, b);
  const l = (max + min) / 2;
  const d = max - min;
  if (d === 0) return [0, 0, l];
  const s = d / (1 - Math.abs(2 * l - 1));
  let h = max === r ? ((g - b) / d) % 6 : max === g ? (b - r) / d + 2 : (r - g) / d + 4;
  h *= 60;
  return [h < 0 ? h + 360 : h, s, l];
}

function hslToRgb([h, s, l]: [number, number, number]): { r: number; g: number; b: number } {
  const c = (1 - Math.abs(2 * l - 1)) * s;
  const hp = (((h % 360) + 360) % 360) / 60;
  const x = c * (1 - Math.abs((hp % 2) - 1));
  const [r1, g1, b1] = hp < 1 ? [c, x, 0] : hp < 2 ? [x, c, 0] : hp < 3 ? [0, c, x] : hp < 4 ? [0, x, c] : hp < 5 ? [x, 0, c] : [c, 0, x];
  const m = l - c / 2;
  return { r: r1 + m, g: g1 + m, b: b1 + m };
}

export function mixColors(a: Rgba, b: Rgba, f: number, space: string | undefined): Rgba {
  const alpha = a.a + (b.a - a.a) * f;
  if (space === 'oklab') {
    const la = srgbToOklab(a);
    const lb = srgbToOklab(b);
    return { ...oklabToSrgb([0, 1, 2].map((i) => la[i]! + (lb[i]! - la[i]!) * f) as [number, number, number]), a: alpha };
  }
  if (space === 'hsl') {
    const ha = rgbToHsl(a);
    const hb = rgbToHsl(b);
    let dh = hb[0] - ha[0];
    if (dh > 180) dh -= 360;
    if (dh < -180) dh += 360;
    return { ...hslToRgb([ha[0] + dh * f, ha[1] + (hb[1] - ha[1]) * f, ha[2] + (hb[2] - ha[2]) * f]), a: alpha };
  }
  return { r: a.r + (b.r - a.r) * f, g: a.g + (b.g - a.g) * f, b: a.b + (b.b - a.b) * f, a: alpha };
}

export function sampleGradient(stops: readonly ColorStop[], t0: number, settings: PreviewSettings = {}): Rgba {
  const sorted = sortStops(stops);
  if (sorted.length === 0) return { r: 0, g: 0, b: 0, a: 1 };
  const t = loopT(t0, settings.loopMode, settings.cycles, settings.offset);
  const first = sorted[0]!;
  const last = sorted[sorted.length - 1]!;
  if (t <= first.position) return stopRgba(first);
  if (t >= last.position) return stopRgba(last);
  let s = 0;
  while (s < sorted.length - 2 && t > sorted[s + 1]!.position) s++;
  const a = sorted[s]!;
  const b = sorted[s + 1]!;
  const f = Math.min(1, Math.max(0, (t - a.position) / Math.max(1e-6, b.position - a.position)));
  return mixColors(stopRgba(a), stopRgba(b), curveValue(a.interp, f, settings.smoothing ?? 1), settings.colorSpace);
}

export function sampleGradientArray(stops: readonly ColorStop[], n = 256, settings: PreviewSettings = {}): Rgba[] {
  return Array.from({ length: n }, (_, i) => sampleGradient(stops, n === 1 ? 0 : i / (n - 1), settings));
}

const css = (c: Rgba) => `rgba(${Math.round(c.r * 255)}, ${Math.round(c.g * 255)}, ${Math.round(c.b * 255)}, ${Math.round(c.a * 1000) / 1000})`;

// A CSS gradient of 48 samples; hard-edged bands for discrete palettes.
export function gradientCss(stops: readonly ColorStop[], settings: PreviewSettings = {}, samples = 48): string {
  const cols = sampleGradientArray(stops, samples, settings);
  return `linear-gradient(to right, ${cols.map((c, i) => `${css(c)} ${((i / (samples - 1)) * 100).toFixed(2)}%`).join(', ')})`;
}

export function bandsCss(colors: readonly string[]): string {
  const n = colors.length;
  const parts = colors.map((c, i) => `#${c.replace(/^#/, '')} ${((i / n) * 100).toFixed(2)}% ${(((i + 1) / n) * 100).toFixed(2)}%`);
  return `linear-gradient(to right, ${parts.join(', ')})`;
}
