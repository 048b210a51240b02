// Recipe presets inside panels: one choice writes a fixed group of values; editing one of
// those values by hand turns the preset into "custom".
import { NAMED_ASPECT_RATIOS } from '../../canvas/dialogs/sizeMath';
import type { Params } from './paths';

const num = (v: unknown, d: number) => (typeof v === 'number' && Number.isFinite(v) ? v : d);

// ---- compression ----------------------------------------------------------------------

const COMPRESSION_KEYS = ['mode', 'quality', 'chromaQuality', 'iterations', 'blockJitter', 'blockSize'] as const;
type Row = [string, number, number, number, number, number];
export const COMPRESSION_PRESETS: Record<string, Row> = {
  pristine: ['jpeg', 95, 95, 1, 0, 8],
  cd_quality: ['jpeg', 70, 70, 1, 0, 8],
  floppy_disk: ['jpeg', 25, 25, 1, 0, 8],
  low_bitrate: ['jpeg', 8, 8, 1, 0, 8],
  extreme: ['repeat', 2, 2, 4, 0, 8],
  phase_glitch: ['block_jitter', 20, 20, 1, 5, 8],
  chroma_drift: ['jpeg_chroma_shift', 40, 5, 1, 0, 8],
};

/** A compression edit: a chosen preset writes its six values, a hand edit of one makes it custom. */
export function compressionRule(next: Params, values: Record<string, unknown>): Params {
  if (next.effectType !== 'compression') return next;
  const preset = values.preset;
  if (typeof preset === 'string') {
    const row = COMPRESSION_PRESETS[preset];
    if (!row) return next;
    const out = { ...next };
    COMPRESSION_KEYS.forEach((k, i) => (out[k] = row[i]));
    return out;
  }
  return COMPRESSION_KEYS.some((k) => k in values) ? { ...next, preset: 'custom' } : next;
}

// ---- FFT EQ ---------------------------------------------------------------------------

export function bandCountOf(p: Params): number {
  return Math.min(24, Math.max(1, Math.round(num(p.bandCount, 10))));
}

function ramp(n: number, a: number, b: number): number[] {
  return Array.from({ length: n }, (_, i) => (n === 1 ? a + 0.5 * (b - a) : a + (i / (n - 1)) * (b - a)));
}

/** The band gains and phase fields of a named FFT EQ preset for n bands (null for custom). */
export function fftEqPresetValues(preset: string, n: number): Params | null {
  const flat = { phaseScramble: 0, phaseLowBand: 1, phaseHighBand: n };
  switch (preset) {
    case 'flat':
      return { bandGains: ramp(n, 1, 1), ...flat };
    case 'bright_sharp':
      return { bandGains: ramp(n, 0.5, 2), ...flat };
    case 'soft_smooth':
      return { bandGains: ramp(n, 1.6, 0.2), ...flat };
    case 'vintage':
      return { bandGains: ramp(n, 1.4, 0.6), ...flat };
    case 'wireframe': {
      const off = Math.round(0.25 * n);
      return { bandGains: Array.from({ length: n }, (_, i) => (i < off ? 0 : 1.5)), ...flat };
    }
    case 'phase_mosh': {
      const low = Math.max(1, Math.round(0.4 * n));
      return { bandGains: ramp(n, 1, 1), phaseScramble: 1, phaseLowBand: low, phaseHighBand: Math.max(low, Math.min(n, Math.round(0.8 * n))) };
    }
    default:
      return null;
  }
}

/** The stored gains as a list of n numbers (an object keyed by index in index order; others read 1). */
export function readBandGains(stored: unknown, n: number): number[] {
  let list: unknown[] = [];
  if (Array.isArray(stored)) list = stored;
  else if (stored && typeof stored === 'object')
    list = Object.entries(stored as Record<string, unknown>)
      .filter(([k]) => /^\d+$/.test(k))
      .sort((a, b) => Number(a[0]) - Number(b[0]))
      .map(([, v]) => v);
  const gains = list.slice(0, n).map((v) => (typeof v === 'number' && Number.isFinite(v) ? v : 1));
  while (gains.length < n) gains.push(1);
  return gains;
}

const FFT_HAND_KEYS = ['bandGains', 'phaseScramble', 'phaseLowBand', 'phaseHighBand', 'phaseSeed'];

export function fftEqRule(next: Params, values: Record<string, unknown>): Params {
  const n = bandCountOf(next);
  if (typeof values.preset === 'string') {
    const v = fftEqPresetValues(values.preset, n);
    return v ? { ...next, ...v } : next;
  }
  const out = { ...next };
  const handEdit = Object.keys(values).some((k) => FFT_HAND_KEYS.some((h) => k === h || k.startsWith(`${h}.`)));
  // A named preset kept through a band count change is drawn over the new count: its gains
  // and phase bands are written for that count, so the band sliders show what is drawn and a
  // later hand edit starts from it.
  const named = typeof next.preset === 'string' ? fftEqPresetValues(next.preset, n) : null;
  if ('bandCount' in values && named && !handEdit) return { ...out, ...named };
  if ('bandCount' in values || Object.keys(values).some((k) => k.startsWith('bandGains'))) out.bandGains = readBandGains(next.bandGains, n);
  // The low band stays within 1..the high band, the high band within the low band..n.
  const band = (v: unknown, d: number) => Math.min(Math.max(1, Math.round(num(v, d))), n);
  if ('phaseLowBand' in values) out.phaseLowBand = Math.min(band(out.phaseLowBand, 1), band(out.phaseHighBand, n));
  if ('phaseHighBand' in values) out.phaseHighBand = Math.max(band(out.phaseHighBand, n), band(out.phaseLowBand, 1));
  if (handEdit) out.preset = 'custom';
  return out;
}

// ---- reaction diffusion ---------------------------------------------------------------

export const GRAY_SCOTT_PRESETS: Record<string, { label: string; feedRate: number; killRate: number }> = {
  spots: { label: 'Spots', feedRate: 0.0367, killRate: 0.0649 },
  stripes: { label: 'Stripes', feedRate: 0.054, killRate: 0.062 },
  labyrinth: { label: 'Labyrinth', feedRate: 0.029, killRate: 0.057 },
  coral: { label: 'Coral', feedRate: 0.042, killRate: 0.059 },
  mitosis: { label: 'Mitosis', feedRate: 0.022, killRate: 0.051 },
  solitons: { label: 'Solitons', feedRate: 0.037, killRate: 0.061 },
  chaos: { label: 'Chaos', feedRate: 0.026, killRate: 0.051 },
};

export const FITZHUGH_NAGUMO_PRESETS: Record<string, { label: string; fnA: number; fnB: number; fnEpsilon: number; fnCurrent: number }> = {
  spiral: { label: 'Spiral', fnA: 0.7, fnB: 0.8, fnEpsilon: 0.025, fnCurrent: 0 },
  target: { label: 'Target', fnA: 0.7, fnB: 0.8, fnEpsilon: 0.03, fnCurrent: 0.5 },
  fibrillation: { label: 'Fibrillation', fnA: 0.7, fnB: 0.4, fnEpsilon: 0.03, fnCurrent: 0.3 },
  pulses: { label: 'Pulses', fnA: 0.7, fnB: 0.8, fnEpsilon: 0.04, fnCurrent: 0.4 },
};

function modelPresets(model: unknown): Record<string, { label: string } & Record<string, number | string>> {
  return model === 'fitzhugh_nagumo' ? FITZHUGH_NAGUMO_PRESETS : GRAY_SCOTT_PRESETS;
}

export function reactionPresetOptions(model: unknown): { value: string; label: string }[] {
  return [...Object.entries(modelPresets(model)).map(([value, p]) => ({ value, label: p.label })), { value: 'custom', label: 'Custom' }];
}

function presetValues(model: unknown, preset: string): Params {
  const row = modelPresets(model)[preset];
  if (!row) return {};
  const { label: _label, ...values } = row;
  return values;
}

export function reactionDiffusionRule(next: Params, values: Record<string, unknown>): Params {
  if (typeof values.model === 'string') {
    const preset = typeof next.preset === 'string' && (next.preset === 'custom' || next.preset in modelPresets(values.model)) ? next.preset : values.model === 'fitzhugh_nagumo' ? 'spiral' : 'spots';
    return { ...next, preset, ...presetValues(values.model, preset) };
  }
  if (typeof values.preset === 'string') return { ...next, ...presetValues(next.model, values.preset) };
  return next;
}

export function reactionRateTooltip(base: string, model: unknown, preset: unknown): string {
  if (typeof preset !== 'string' || preset === 'custom') return base;
  return model === 'fitzhugh_nagumo' ? `${base} Preset is driving the pulse recovery values.` : `${base} Preset is driving Growth Supply and Pattern Decay.`;
}

export interface SeedPoint {
  x: number;
  y: number;
  radius: number;
  polarity: 1 | -1;
}

export const MAX_SEED_POINTS = 16;

// The "Inhibit" switch of a seed point stores the point's polarity: -1 inhibits growth there,
// 1 seeds it.
export const SEED_INHIBIT_SWITCH = { off: 1, on: -1 } as const;

const DEFAULT_SEEDS: [number, number][] = [
  [0.13, 0.19], [0.37, 0.09], [0.67, 0.16], [0.88, 0.1], [0.25, 0.43], [0.57, 0.4], [0.82, 0.37], [0.08, 0.65],
  [0.41, 0.69], [0.71, 0.67], [0.23, 0.88], [0.86, 0.9], [0.03, 0.03], [0.03, 0.96], [0.97, 0.65], [0.53, 0.98],
];

// Members of new layers that the panel rows do not carry.
export const RECIPE_DEFAULTS: Record<string, () => Params> = {
  reaction_diffusion: () => ({ model: 'gray_scott', preset: 'labyrinth', feedRate: 0.029, killRate: 0.057, seedPoints: DEFAULT_SEEDS.map(([x, y]) => ({ x, y, radius: 0.025, polarity: 1 })) }),
  fft_eq: () => ({ preset: 'vintage', bandCount: 10, ...fftEqPresetValues('vintage', 10), gain: 1, phaseSeed: 0, windowFalloff: 0.05, useLogSpacing: true }),
  resolution: () => ({ lockAspect: false, aspectRatioPreset: 'freeform', aspectOrientation: 'landscape', fillMode: 'transparent' }),
  crop: () => ({ lockAspect: false, aspectRatioPreset: 'freeform', aspectOrientation: 'landscape' }),
  // A new outpaint layer places its result as an image; a stored layer without the member
  // still reads as changing the canvas.
  ai_outpaint: () => ({ outputMode: 'image' }),
};

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

/** The stored seed points as the panel reads them: clamped, with defaults, at most 16. */
export function readSeedPoints(stored: unknown): SeedPoint[] {
  if (!Array.isArray(stored)) return [];
  return stored.slice(0, MAX_SEED_POINTS).map((s) => {
    const r = (s && typeof s === 'object' ? s : {}) as Record<string, unknown>;
    return {
      x: clamp(num(r.x, 0.5), 0, 1),
      y: clamp(num(r.y, 0.5), 0, 1),
      radius: clamp(num(r.radius, 0.02), 0.001, 0.5),
      polarity: num(r.polarity, 1) < 0 ? SEED_INHIBIT_SWITCH.on : SEED_INHIBIT_SWITCH.off,
    };
  });
}

/** The list after "Add Seed", or null when it is full. */
export function addSeedPoint(stored: unknown): SeedPoint[] | null {
  const list = readSeedPoints(stored);
  return list.length >= MAX_SEED_POINTS ? null : [...list, { x: 0.5, y: 0.5, radius: 0.04, polarity: 1 }];
}

// ---- Dimension Lens -------------------------------------------------------------------

const LENS_KEYS = ['dimensionRadius', 'dimensionSmoothness', 'dimensionPower', 'dimensionScale', 'dimensionDispersion', 'dimensionSpecular', 'dimensionRim'] as const;
const LENS_PROFILES: Record<string, number[]> = {
  dimension: [0.42, 0.22, 68, 1.18, 0.22, 0.48, 0.38],
  observer: [0.38, 0.24, 68, 1.18, 0.14, 0.5, 0.4],
  spoon: [0.44, 0.28, -72, 0.72, 0.1, 0.55, 0.44],
  liquid_glass: [1, 0.32, 42, 1.02, 0.24, 0.42, 0.34],
};

export function lensMode(p: Params): string {
  return typeof p.dimensionLensMode === 'string' && p.dimensionLensMode in LENS_PROFILES && p.dimensionLensMode !== 'liquid_glass' ? p.dimensionLensMode : 'dimension';
}

/** The seven lens values of a profile (Liquid Glass has its own row). */
export function lensProfileValues(subEffect: string | undefined, mode: string): Params {
  const row = LENS_PROFILES[subEffect === 'liquid_glass' ? 'liquid_glass' : mode] ?? LENS_PROFILES.dimension!;
  return Object.fromEntries(LENS_KEYS.map((k, i) => [k, row[i]]));
}

export function dimensionLensRule(next: Params, values: Record<string, unknown>): Params {
  if (next.effectType !== 'dimension_lens' || typeof values.dimensionLensMode !== 'string') return next;
  const mode = lensMode(next);
  return { ...next, effectType: 'dimension_lens', dimensionLensMode: mode, ...lensProfileValues('dimension_lens', mode), centerX: num(next.centerX, 0.5), centerY: num(next.centerY, 0.5), edgeMode: next.edgeMode ?? 'clamp' };
}

// ---- displacement map sources ---------------------------------------------------------

export const MAP_SOURCE_VALUES: Record<string, Params> = {
  form: { displaceMode: 'curl', procScale: 120, formType: 'contours', liquidity: 4, flowDepth: 1, smoothing: 0, glassRoughness: 0, glassDispersion: 0, glassSpecular: 0, glassFresnel: 0, glassAmbient: 0 },
  fracture: {
    displaceMode: 'gradient', strength: 6, strengthUnit: '%', procScale: 72, procSeed: 0, formRotation: 0, formShift: 0, flow: 0, flowDepth: 0.8, smoothing: 0,
    fractureCrackWidth: 0.08, fractureSpread: 0.75, glassRoughness: 0.05, glassDispersion: 0.18, glassSpecular: 0.35, glassFresnel: 0.25, glassAmbient: 0.68, glassLightAngle: 135,
  },
  drops: {
    displaceMode: 'gradient', strength: 3.5, strengthUnit: '%', procScale: 24, procSeed: 0, dropDensity: 0.55, flow: 0, flowDepth: 0.4, smoothing: 0.12, smoothingUnit: '%',
    glassRoughness: 0.18, glassDispersion: 0.16, glassSpecular: 0.55, glassFresnel: 0.55, glassAmbient: 0.82, glassLightAngle: 315,
  },
};

export function mapSourceRule(next: Params, values: Record<string, unknown>): Params {
  const src = values.mapSource;
  return typeof src === 'string' && MAP_SOURCE_VALUES[src] ? { ...next, ...MAP_SOURCE_VALUES[src] } : next;
}

// ---- aspect ratios (resolution and crop) ----------------------------------------------

const NAMED_RATIOS: Record<string, number> = Object.fromEntries(NAMED_ASPECT_RATIOS.map((r) => [r.value, r.ratio]));

export function aspectPresetOf(p: Params): string {
  if (typeof p.aspectRatioPreset === 'string') return p.aspectRatioPreset;
  return p.lockAspect === true ? 'original' : 'freeform';
}

/** The ratio width ÷ height of a preset (null for freeform or an unknown input). */
export function aspectRatioOf(preset: string, orientation: unknown, input: { width: number; height: number } | null): number | null {
  let r: number | null = null;
  if (preset === 'square') r = 1;
  else if (preset === 'original') r = input && input.width > 0 && input.height > 0 ? input.width / input.height : null;
  else if (NAMED_RATIOS[preset]) r = NAMED_RATIOS[preset]!;
  if (r !== null && NAMED_RATIOS[preset] && orientation === 'portrait') r = 1 / r;
  return r;
}

/** The largest size at ratio r inside W × H. */
export function fitSize(r: number, input: { width: number; height: number }): { width: number; height: number } {
  const { width: W, height: H } = input;
  return r >= W / H ? { width: W, height: Math.max(1, Math.round(W / r)) } : { width: Math.max(1, Math.round(H * r)), height: H };
}

/** The crop rectangle's scale that fits ratio r in the input. */
export function cropScaleFor(r: number, input: { width: number; height: number }): { x: number; y: number } {
  const a = input.width / input.height;
  return r >= a ? { x: 1, y: a / r } : { x: r / a, y: 1 };
}

export function resolutionRule(prev: Params, next: Params, values: Record<string, unknown>, input: { width: number; height: number } | null): Params {
  const out = { ...next };
  if (values.mode === 'fixed' && input && (!(num(out.width, 0) > 0) || !(num(out.height, 0) > 0))) {
    if (!(num(out.width, 0) > 0)) out.width = input.width;
    if (!(num(out.height, 0) > 0)) out.height = input.height;
  }
  const preset = aspectPresetOf(out);
  const r = aspectRatioOf(preset, out.aspectOrientation, input);
  if (typeof values.aspectRatioPreset === 'string') {
    out.lockAspect = false;
    if (r !== null && input) Object.assign(out, fitSize(r, input));
  } else if (typeof values.aspectOrientation === 'string' && values.aspectOrientation !== prev.aspectOrientation && r !== null && input) {
    Object.assign(out, { width: num(prev.width, input.width) > 0 ? num(prev.height, input.height) : input.height, height: num(prev.width, input.width) });
  } else if (typeof values.width === 'number') {
    out.width = Math.max(1, Math.round(values.width));
    if (r !== null) out.height = Math.max(1, Math.round((out.width as number) / r));
  } else if (typeof values.height === 'number') {
    out.height = Math.max(1, Math.round(values.height));
    if (r !== null) out.width = Math.max(1, Math.round((out.height as number) * r));
  }
  return out;
}

/** A crop edit: a preset or orientation fits `transform.scale` to the ratio. */
export function cropRule(next: Params, values: Record<string, unknown>, input: { width: number; height: number } | null): Params {
  const w = values['transform.scale.x'];
  const h = values['transform.scale.y'];
  if (typeof w === 'number' || typeof h === 'number') return linkedCropSize(next, w, h, input);
  if (!('aspectRatioPreset' in values) && !('aspectOrientation' in values)) return next;
  const out: Params = 'aspectRatioPreset' in values ? { ...next, lockAspect: false } : { ...next };
  const r = aspectRatioOf(aspectPresetOf(out), out.aspectOrientation, input);
  if (r === null || !input || !(input.width > 0 && input.height > 0)) return out;
  const t = (out.transform && typeof out.transform === 'object' ? out.transform : {}) as Record<string, unknown>;
  return { ...out, transform: { ...t, scale: cropScaleFor(r, input) } };
}

const clampCrop = (v: number) => Math.min(8, Math.max(0.05, v));

// With a ratio, an edited crop width sets the height to keep it (and the other way round).
function linkedCropSize(next: Params, w: unknown, h: unknown, input: { width: number; height: number } | null): Params {
  const r = aspectRatioOf(aspectPresetOf(next), next.aspectOrientation, input);
  if (r === null || !input || !(input.width > 0 && input.height > 0)) return next;
  const t = (next.transform && typeof next.transform === 'object' ? next.transform : {}) as Record<string, unknown>;
  const scale = (t.scale && typeof t.scale === 'object' ? t.scale : { x: 1, y: 1 }) as { x: number; y: number };
  const k = (r * input.height) / input.width;
  const size = typeof w === 'number' ? { x: clampCrop(w), y: clampCrop(w / k) } : { x: clampCrop((h as number) * k), y: clampCrop(h as number) };
  return { ...next, transform: { ...t, scale: { ...scale, ...size } } };
}
