// Animation presets: the generators that write a region's keyframes, with their catalogue of
// parameters, defaults, limits and tooltips.
import { driverAudio, driverRegionKeyframes } from '../audio/drivers/bakeRegion';
import { AUDIO_BAND_PARAMETERS, AUDIO_BEATS_PARAMETERS, AUDIO_LEVEL_PARAMETERS } from '../audio/drivers/driverPresets';
import { sampleTrack } from './sampling';
import type { Keyframe, KeyframeInterpolation, Overflow, PresetInstance } from './types';

export type PresetCategory = 'shape' | 'modulator' | 'audio';

export interface PresetParameter {
  key: string;
  label: string;
  defaultValue: number | boolean | string;
  min?: number;
  max?: number;
  typedMin?: number;
  typedMax?: number;
  step?: number;
  advanced?: boolean;
  hidden?: boolean;
  tooltip?: string;
  kind?: 'number' | 'boolean' | 'select';
  options?: string[];
}

export interface PresetDefinition {
  id: string;
  label: string;
  category: PresetCategory;
  defaultDuration: number;
  loops: boolean;
  defaultOverflow: Overflow;
  valueKind: 'number' | 'boolean';
  tooltip?: string;
  parameters: PresetParameter[];
}

const AMPLITUDE_TIP = 'How far the value swings, as a percentage of the parameter range.';
const SAMPLES_TIP = 'How many random samples per second. 4–8 is a sensible glitch cadence; higher values get noisy fast.';
const PHASE_TIP = 'Where in the cycle the region begins, in degrees. 90° starts a sine at its peak; a full 360° turn returns to phase 0.';

const amp = (def: number, label = 'Amplitude'): PresetParameter => ({ key: 'amplitude', label, defaultValue: def, min: 0, max: 100, typedMax: 500, tooltip: AMPLITUDE_TIP });

const lfoParams = (): PresetParameter[] => [
  { key: 'rateMode', label: 'Rate mode', defaultValue: 'cycles', hidden: true, kind: 'select', options: ['cycles', 'hz'] },
  { key: 'cycles', label: 'Rate', defaultValue: 2, min: 1, max: 20 },
  { key: 'frequency', label: 'Rate', defaultValue: 1, min: 0, max: 20, typedMax: 200, step: 0.0001 },
  { key: 'amplitude', label: 'Height', defaultValue: 50, min: -100, max: 100, typedMin: -500, typedMax: 500, tooltip: AMPLITUDE_TIP },
  { key: 'phase', label: 'Phase', defaultValue: 0, min: 0, max: 360, advanced: true, tooltip: PHASE_TIP },
];

export const PRESETS: PresetDefinition[] = [
  {
    id: 'shimmy', label: 'Shimmy / Wiggle', category: 'shape', defaultDuration: 1, loops: true, defaultOverflow: 'clamp', valueKind: 'number',
    tooltip: 'Fast oscillation around the current value — camera shake, vibration, glitch tremor.',
    parameters: [
      amp(10),
      { key: 'cycles', label: 'Cycles', defaultValue: 8, min: 2, max: 20, tooltip: 'Number of full back-and-forth oscillations across the duration.' },
      { key: 'invert', label: 'Start with trough', defaultValue: false, kind: 'boolean', advanced: true, tooltip: 'Off — first inflection is a peak above the current value. On — first inflection is a trough below.' },
    ],
  },
  {
    id: 'pulse', label: 'Pulse', category: 'shape', defaultDuration: 1, loops: true, defaultOverflow: 'clamp', valueKind: 'number',
    tooltip: 'Rises to a peak and returns — single bump with ease-in-out.', parameters: [amp(50, 'Peak amplitude')],
  },
  { id: 'fade-in', label: 'Fade in', category: 'shape', defaultDuration: 1, loops: false, defaultOverflow: 'clamp', valueKind: 'number', tooltip: 'Ramp from the parameter minimum (or 0) up to the current value.', parameters: [] },
  { id: 'fade-out', label: 'Fade out', category: 'shape', defaultDuration: 1, loops: false, defaultOverflow: 'clamp', valueKind: 'number', tooltip: 'Ramp from the current value down to the parameter minimum (or 0).', parameters: [] },
  { id: 'visibility-window', label: 'Clip', category: 'shape', defaultDuration: 2, loops: false, defaultOverflow: 'clamp', valueKind: 'boolean', tooltip: 'Turns the layer off by default and on only inside the clip region.', parameters: [] },
  {
    id: 'drift', label: 'Drift', category: 'shape', defaultDuration: 2, loops: false, defaultOverflow: 'clamp', valueKind: 'number',
    tooltip: 'Slow linear change from the current value to a target value.',
    parameters: [{ key: 'delta', label: 'Delta', defaultValue: 100, min: -100, max: 100, typedMin: -2000, typedMax: 2000, tooltip: 'Signed change applied to the current value, as a percentage of the parameter range. With Overflow set to Wrap, large values like 600 % generate repeated range loops.' }],
  },
  {
    id: 'cycle', label: 'Cycle', category: 'modulator', defaultDuration: 2, loops: true, defaultOverflow: 'wrap', valueKind: 'number',
    tooltip: 'Continuous full-range ramp that repeats by region cycles or Hz. Starts from the current value and wraps through the parameter range.',
    parameters: [
      { key: 'rateMode', label: 'Rate mode', defaultValue: 'cycles', hidden: true, kind: 'select', options: ['cycles', 'hz'] },
      { key: 'cycles', label: 'Rate', defaultValue: 1, min: -20, max: 20 },
      { key: 'frequency', label: 'Rate', defaultValue: 1, min: -20, max: 20, typedMin: -200, typedMax: 200, step: 0.0001 },
    ],
  },
  {
    id: 'bounce', label: 'Bounce', category: 'shape', defaultDuration: 1.5, loops: true, defaultOverflow: 'clamp', valueKind: 'number',
    tooltip: 'Damped oscillation — large at first, settling toward the current value.',
    parameters: [
      amp(50, 'Starting amplitude'),
      { key: 'damping', label: 'Damping', defaultValue: 0.5, min: 0.1, max: 0.95, step: 0.05, advanced: true, tooltip: 'Higher values settle faster (0.1 barely decays, 0.9 is a quick stop).' },
      { key: 'cycles', label: 'Cycles', defaultValue: 3, min: 2, max: 8 },
    ],
  },
  {
    id: 'jitter', label: 'Jitter', category: 'shape', defaultDuration: 1, loops: true, defaultOverflow: 'clamp', valueKind: 'number',
    tooltip: 'Random noise around the current value — held between samples (digital glitch).',
    parameters: [amp(15), { key: 'frequency', label: 'Samples / sec', defaultValue: 6, min: 2, max: 30, advanced: true, tooltip: SAMPLES_TIP }],
  },
  {
    id: 'smooth-jitter', label: 'Smooth Jitter', category: 'shape', defaultDuration: 1, loops: true, defaultOverflow: 'clamp', valueKind: 'number',
    tooltip: 'Random deviation around the current value with ease-in-out tweens between samples — organic micro-vibration, hand-held camera shake.',
    parameters: [amp(12), { key: 'frequency', label: 'Samples / sec', defaultValue: 4, min: 1, max: 30, advanced: true, tooltip: SAMPLES_TIP }],
  },
  {
    id: 'handheld', label: 'Handheld', category: 'shape', defaultDuration: 3, loops: true, defaultOverflow: 'clamp', valueKind: 'number',
    parameters: [
      amp(20, 'Amount'),
      { key: 'frequency', label: 'Speed', defaultValue: 1, min: 0.1, max: 8, step: 0.05, advanced: true },
      { key: 'seed', label: 'Seed', defaultValue: 0, min: 0, max: 999, advanced: true, tooltip: 'Reshuffles the random pattern. Set a different seed per axis / corner so they decorrelate.' },
    ],
  },
  { id: 'lfo-sine', label: 'Sine LFO', category: 'modulator', defaultDuration: 2, loops: true, defaultOverflow: 'clamp', valueKind: 'number', parameters: lfoParams() },
  { id: 'lfo-triangle', label: 'Triangle LFO', category: 'modulator', defaultDuration: 2, loops: true, defaultOverflow: 'clamp', valueKind: 'number', parameters: lfoParams() },
  {
    id: 'lfo-sawtooth', label: 'Sawtooth LFO', category: 'modulator', defaultDuration: 2, loops: true, defaultOverflow: 'clamp', valueKind: 'number',
    parameters: [...lfoParams(), { key: 'falling', label: 'Falling', defaultValue: false, kind: 'boolean', advanced: true }],
  },
  {
    id: 'lfo-square', label: 'Square / Pulse LFO', category: 'modulator', defaultDuration: 2, loops: true, defaultOverflow: 'clamp', valueKind: 'number',
    parameters: [...lfoParams(), { key: 'duty', label: 'Duty', defaultValue: 50, min: 5, max: 95, advanced: true, tooltip: 'Fraction of each cycle spent HIGH. 50 % is a true square; lower values are short pulses.' }],
  },
  { id: 'audio-rms', label: 'Audio Level', category: 'audio', defaultDuration: 4, loops: false, defaultOverflow: 'clamp', valueKind: 'number', parameters: AUDIO_LEVEL_PARAMETERS },
  { id: 'audio-band', label: 'Audio Band', category: 'audio', defaultDuration: 4, loops: false, defaultOverflow: 'clamp', valueKind: 'number', parameters: AUDIO_BAND_PARAMETERS },
  { id: 'audio-onset', label: 'Audio Beats', category: 'audio', defaultDuration: 4, loops: false, defaultOverflow: 'clamp', valueKind: 'number', parameters: AUDIO_BEATS_PARAMETERS },
];

const BY_ID = new Map(PRESETS.map((p) => [p.id, p]));

export function presetDefinition(id: string): PresetDefinition | undefined {
  return BY_ID.get(id);
}

const EXTERNAL_INPUT_LABELS: Record<string, string> = { 'midi-input': 'MIDI input', 'osc-input': 'OSC input' };

/** A region's name in menus, history and on its bar: its own name, else its preset's label. */
export function regionLabel(r: Pick<PresetInstance, 'name' | 'presetType'>): string {
  return r.name ?? presetDefinition(r.presetType)?.label ?? EXTERNAL_INPUT_LABELS[r.presetType] ?? r.presetType;
}

export function defaultParameters(id: string): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const p of presetDefinition(id)?.parameters ?? []) out[p.key] = p.defaultValue;
  return out;
}

export function isModulator(id: string): boolean {
  return presetDefinition(id)?.category === 'modulator';
}

// ---- Span, range, overflow -----------------------------------------------------------------

export const MIN_SPAN = 0.05;

/** The region span rule: at least min(0.05 s, D), inside [0, D]. */
export function clampSpan(start: number, end: number, duration: number): { startTime: number; endTime: number } {
  if (!(duration > 0)) return { startTime: 0, endTime: 0 };
  const m = Math.min(MIN_SPAN, duration);
  const s = Number.isFinite(start) ? Math.min(Math.max(0, start), duration - m) : 0;
  const e = Number.isFinite(end) ? Math.min(Math.max(s + m, end), duration) : s + m;
  return { startTime: s, endTime: e };
}

export interface GeneratorContext {
  /** Frames per second of the project (the grid of generated times). */
  fps: number;
  /** The parameter's own range from the catalogue, when known. */
  range?: { min?: number; max?: number };
  /** The project duration (bounds the linked preset's duration). */
  projectDuration?: number;
}

interface Range {
  min?: number;
  max?: number;
}

function rangeOf(inst: PresetInstance, ctx: GeneratorContext): Range {
  return inst.parameterRange ?? ctx.range ?? {};
}

function bounded(r: Range): r is { min: number; max: number } {
  return typeof r.min === 'number' && typeof r.max === 'number' && Number.isFinite(r.min) && Number.isFinite(r.max) && r.max > r.min;
}

/** An amount in percent of the range as a value difference. */
export function percentOfRange(percent: number, r: Range, current: number): number {
  const span = bounded(r) ? r.max - r.min : Math.abs(current) > 0.0001 ? Math.abs(current) : 1;
  return (percent / 100) * span;
}

export function applyOverflow(v: number, overflow: Overflow, r: Range): number {
  if (!bounded(r) || overflow === 'clamp') {
    let out = v;
    if (typeof r.min === 'number') out = Math.max(r.min, out);
    if (typeof r.max === 'number') out = Math.min(r.max, out);
    return out;
  }
  const w = r.max - r.min;
  if (overflow === 'wrap') return r.min + (((v - r.min) % w) + w) % w;
  const period = 2 * w;
  const m = (((v - r.min) % period) + period) % period;
  return r.min + (m <= w ? m : period - m);
}

// ---- Generated points ----------------------------------------------------------------------

export interface Point {
  t: number;
  v: number;
  i: KeyframeInterpolation;
  /** A wrap seam point: kept at its time instead of being rounded to the frame grid. */
  exact?: boolean;
}

function num(p: Record<string, unknown>, key: string, fallback: number): number {
  const v = p[key];
  return typeof v === 'number' && Number.isFinite(v) ? v : fallback;
}

function lcg(seed: number): () => number {
  let d = seed >>> 0;
  return () => {
    d = (Math.imul(d, 1664525) + 1013904223) >>> 0;
    return (d / 4294967295) * 2 - 1;
  };
}

function hash3(a: number, b: number, c: number): number {
  let h = Math.imul(a ^ 0x9e3779b9, 0x85ebca6b) ^ Math.imul(b + 0x632be5ab, 0xc2b2ae35) ^ Math.imul(c ^ 0x27d4eb2f, 0x165667b1);
  h ^= h >>> 15;
  h = Math.imul(h, 0x2c1b3c6d);
  h ^= h >>> 12;
  h = Math.imul(h, 0x297a2d39);
  h ^= h >>> 15;
  return ((h >>> 0) / 4294967295) * 2 - 1;
}

const smootherstep = (t: number) => t * t * t * (t * (t * 6 - 15) + 10);

function valueNoise(x: number, seed: number, octave: number, period: number | null): number {
  const i0 = Math.floor(x);
  const f = x - i0;
  const wrap = (i: number) => (period ? ((i % period) + period) % period : i);
  const a = hash3(seed, octave, wrap(i0));
  const b = hash3(seed, octave, wrap(i0 + 1));
  return a + (b - a) * smootherstep(f);
}

function handheldNoise(x: number, seed: number, period: number | null): number {
  let sum = 0;
  let weights = 0;
  for (let o = 0; o < 2; o += 1) {
    const w = 1 / 2 ** o;
    sum += w * valueNoise(x * 2 ** o, seed, o, period ? period * 2 ** o : null);
    weights += w;
  }
  return sum / weights;
}

/** Oscillator cycle count over D seconds. */
export function oscillatorCycles(p: Record<string, unknown>, D: number, def: { cycles: number }): number {
  return p.rateMode === 'hz' ? Math.max(0, num(p, 'frequency', 1)) * D : Math.max(1, Math.round(num(p, 'cycles', def.cycles)));
}

function wave(type: string, pos: number, p: Record<string, unknown>): number {
  const f = pos - Math.floor(pos);
  switch (type) {
    case 'lfo-triangle':
      return 4 * Math.abs(f - Math.floor(f + 0.75) + 0.25) - 1;
    case 'lfo-sawtooth':
      return (p.falling === true ? -1 : 1) * (2 * f - 1);
    case 'lfo-square':
      return f < num(p, 'duty', 50) / 100 ? 1 : -1;
    default:
      return Math.sin(2 * Math.PI * pos);
  }
}

const MAX_CROSSINGS = 4000;

/** A linear ramp from `base` by `delta`, with the wrap points written explicitly. */
function rampPoints(base: number, delta: number, D: number, fps: number, overflow: Overflow, r: Range): Point[] {
  if (overflow === 'mirror' && bounded(r) && delta !== 0) return mirroredRampPoints(base, delta, D, r);
  if (overflow !== 'wrap' || !bounded(r)) {
    return [
      { t: 0, v: applyOverflow(base, overflow, r), i: 'linear' },
      { t: D, v: applyOverflow(base + delta, overflow, r), i: 'linear' },
    ];
  }
  const start = { t: 0, v: applyOverflow(base, 'wrap', r), i: 'linear' as const };
  const endV = applyOverflow(base + delta, 'wrap', r);
  const end = { t: D, v: endV, i: 'linear' as const };
  const met = delta === 0 ? null : edgesMet(base, delta, r)?.map((m) => m.edge);
  if (!met) return [start, end];
  // A falling ramp that starts on an edge wraps to the top at once: the edge at the start value
  // is a crossing of its own (else the first turn would stay at the bottom).
  const edges = delta < 0 && Math.abs(start.v - r.min) <= 1e-12 ? [base, ...met] : met;
  if (edges.length === 0) return [start, end];
  const rr = Math.max(D, 0.000001) / (edges.length + 1);
  const s = fps > 0 ? 1 / (fps * 1000) : Infinity;
  const seam = Math.max(0.0000001, Math.min(rr / 1000, s));
  const pts: Point[] = [start];
  for (const e of edges) {
    const raw = ((e - base) / delta) * D;
    // On the frame grid, yet never past the region's end: a last crossing rounded beyond an end
    // that lies between two frames would be clamped onto the end with its seam point and lost.
    const tc = Math.min(D, fps > 0 ? Math.round(raw * fps) / fps : raw);
    if (delta > 0) {
      pts.push({ t: Math.max(0, tc - seam), v: r.max, i: 'linear', exact: true });
      pts.push({ t: tc, v: r.min, i: 'step', exact: true });
    } else {
      pts.push({ t: tc, v: r.min, i: 'linear', exact: true });
      pts.push({ t: Math.min(D, tc + seam), v: r.max, i: 'step', exact: true });
    }
  }
  pts.push(end);
  return pts;
}

/**
 * A mirrored linear ramp: the value runs to each edge of the range it reaches and turns back
 * there, so every edge crossing is a turning point of its own (without them the two ends alone
 * would join the reflected start and end values in a straight line).
 */
function mirroredRampPoints(base: number, delta: number, D: number, r: { min: number; max: number }): Point[] {
  const start = { t: 0, v: applyOverflow(base, 'mirror', r), i: 'linear' as const };
  const end = { t: D, v: applyOverflow(base + delta, 'mirror', r), i: 'linear' as const };
  const met = edgesMet(base, delta, r);
  if (!met) return [start, end];
  const turns = met.map(({ edge, j }): Point => ({ t: ((edge - base) / delta) * D, v: ((j % 2) + 2) % 2 === 0 ? r.min : r.max, i: 'linear' }));
  return [start, ...turns, end];
}

/**
 * The range edges min + j × (max − min) that a linear ramp from `base` by `delta` (not 0) meets
 * after its start, the one at its end included, in the order it meets them; null when there are
 * more than MAX_CROSSINGS.
 */
function edgesMet(base: number, delta: number, r: { min: number; max: number }): { edge: number; j: number }[] | null {
  const w = r.max - r.min;
  const lo = Math.min(base, base + delta);
  const hi = Math.max(base, base + delta);
  const met: { edge: number; j: number }[] = [];
  for (let j = Math.ceil((lo - r.min) / w); r.min + j * w <= hi + 1e-12; j += 1) {
    const edge = r.min + j * w;
    if (Math.abs(edge - base) <= 1e-12) continue;
    if (met.length === MAX_CROSSINGS) return null;
    met.push({ edge, j });
  }
  return delta < 0 ? met.reverse() : met;
}

function oscillatorPoints(type: string, inst: PresetInstance, D: number, amplitudeOf: (a: number) => number): Point[] {
  const p = inst.parameters;
  const k = oscillatorCycles(p, D, { cycles: 2 });
  const phi = ((((num(p, 'phase', 0) % 360) + 360) % 360)) / 360;
  const A = amplitudeOf(num(p, 'amplitude', 50));
  const base = inst.baselineValue;
  const at = (pos: number) => base + A * wave(type, pos, p);
  if (type === 'lfo-square') {
    const duty = num(p, 'duty', 50) / 100;
    const pts: Point[] = [{ t: 0, v: at(phi), i: 'step' }];
    if (k > 1e-9) {
      const times: number[] = [];
      const cMax = Math.ceil(k + phi) + 1;
      for (let c = Math.floor(phi) - 1; c <= cMax; c += 1) {
        for (const edge of [c, c + duty]) {
          const t = ((edge - phi) / k) * D;
          if (t > 0 && t < D) times.push(t);
        }
      }
      times.sort((a, b) => a - b);
      // Each transition takes the value half a frame later.
      for (const t of times) pts.push({ t, v: NaN, i: 'step' });
    }
    pts.push({ t: D, v: NaN, i: 'step' });
    return pts;
  }
  if (type === 'lfo-sawtooth') {
    const n = k <= 1e-9 ? 1 : Math.max(2, Math.ceil(16 * k));
    const pts: Point[] = [];
    for (let s = 0; s <= n; s += 1) pts.push({ t: (s / n) * D, v: at(phi + (s / n) * k), i: 'linear' });
    return pts;
  }
  const n = k <= 1e-9 ? 1 : Math.max(2, Math.ceil(16 * k));
  const pts: Point[] = [];
  for (let s = 0; s <= n; s += 1) pts.push({ t: (s / n) * D, v: at(phi + (s / n) * k), i: 'linear' });
  return pts;
}

/**
 * The values a fade runs between: its startValue and endValue, else (fade in) from the range
 * minimum (or 0) up to the baseline, or (fade out) from the baseline down to the range minimum.
 */
export function fadeEnds(inst: Pick<PresetInstance, 'presetType' | 'parameters' | 'baselineValue' | 'parameterRange'>, range?: { min?: number; max?: number }): { start: number; end: number } {
  const p = inst.parameters;
  const r = inst.parameterRange ?? range ?? {};
  const floor = typeof r.min === 'number' ? r.min : 0;
  const fadeIn = inst.presetType === 'fade-in';
  return { start: num(p, 'startValue', fadeIn ? floor : inst.baselineValue), end: num(p, 'endValue', fadeIn ? inst.baselineValue : floor) };
}

/** The points of a preset over [0, D] (times relative to the region start). */
export function presetPoints(inst: PresetInstance, D: number, ctx: GeneratorContext): Point[] {
  const p = inst.parameters;
  const r = rangeOf(inst, ctx);
  const base = inst.baselineValue;
  const amt = (percent: number) => percentOfRange(percent, r, base);
  const fps = ctx.fps;
  switch (inst.presetType) {
    case 'shimmy': {
      const n = Math.max(2, Math.floor(num(p, 'cycles', 8)));
      const A = amt(num(p, 'amplitude', 10));
      const sign0 = p.invert === true ? -1 : 1;
      const pts: Point[] = [{ t: 0, v: base, i: 'ease-in-out' }];
      for (let k = 0; k < 2 * n; k += 1) pts.push({ t: ((k + 0.5) * D) / (2 * n), v: base + (k % 2 === 0 ? sign0 : -sign0) * A, i: 'ease-in-out' });
      pts.push({ t: D, v: base, i: 'ease-in-out' });
      return pts;
    }
    case 'bounce': {
      const n = Math.max(2, Math.floor(num(p, 'cycles', 3)));
      const A = amt(num(p, 'amplitude', 50));
      const damping = Math.min(0.95, Math.max(0.05, num(p, 'damping', 0.5)));
      const pts: Point[] = [{ t: 0, v: base, i: 'ease-in-out' }];
      for (let k = 0; k < 2 * n; k += 1) pts.push({ t: ((k + 0.5) * D) / (2 * n), v: base + (k % 2 === 0 ? 1 : -1) * A * (1 - damping) ** k, i: 'ease-in-out' });
      pts.push({ t: D, v: base, i: 'ease-in-out' });
      return pts;
    }
    case 'pulse':
      return [
        { t: 0, v: base, i: 'ease-in-out' },
        { t: D / 2, v: base + amt(num(p, 'amplitude', 50)), i: 'ease-in-out' },
        { t: D, v: base, i: 'ease-in-out' },
      ];
    case 'fade-in':
    case 'fade-out': {
      const ends = fadeEnds(inst, ctx.range);
      const i = inst.presetType === 'fade-in' ? 'ease-out' : 'ease-in';
      return [
        { t: 0, v: ends.start, i },
        { t: D, v: ends.end, i },
      ];
    }
    case 'drift':
      return rampPoints(base, amt(num(p, 'delta', 100)), D, fps, inst.overflow, r);
    case 'cycle': {
      const span = bounded(r) ? r.max - r.min : amt(100);
      const turns = p.rateMode === 'hz' ? num(p, 'frequency', 1) * D : num(p, 'cycles', 1);
      return rampPoints(base, turns * span, D, fps, inst.overflow, r);
    }
    case 'jitter':
    case 'smooth-jitter': {
      const smooth = inst.presetType === 'smooth-jitter';
      const next = lcg(smooth ? 3528531795 : 2654435761);
      const A = amt(num(p, 'amplitude', smooth ? 12 : 15));
      const i: KeyframeInterpolation = smooth ? 'ease-in-out' : 'step';
      const c = Math.max(2, Math.floor(D * Math.max(1, Math.floor(num(p, 'frequency', smooth ? 4 : 6)))));
      const pts: Point[] = [{ t: 0, v: base, i }];
      for (let k = 1; k < c; k += 1) pts.push({ t: (k / c) * D, v: base + next() * A, i });
      pts.push({ t: D, v: base, i });
      return pts;
    }
    case 'handheld': {
      const speed = num(p, 'frequency', 1);
      const seed = Math.floor(Math.abs(num(p, 'seed', 0)));
      const m = Math.min(14, Math.max(6, 8 * speed));
      const h = Math.max(2, Math.ceil(D * m));
      const A = amt(num(p, 'amplitude', 20));
      const looped = inst.loop;
      const period = Math.max(1, Math.round(D * speed));
      const pts: Point[] = [];
      for (let g = 0; g <= h; g += 1) {
        const x = looped ? (g / h) * period : (g / h) * D * speed;
        pts.push({ t: (g / h) * D, v: base + A * handheldNoise(x, seed, looped ? period : null), i: 'linear' });
      }
      return pts;
    }
    case 'lfo-sine':
    case 'lfo-triangle':
    case 'lfo-sawtooth':
    case 'lfo-square':
      return squareValues(inst, oscillatorPoints(inst.presetType, inst, D, amt), D, fps, amt);
    default:
      return [];
  }
}

// The square wave's step points take the value half a frame after their time; the sawtooth's
// wraps get a peak point one frame before and a step point at the wrap.
function squareValues(inst: PresetInstance, pts: Point[], D: number, fps: number, amt: (a: number) => number): Point[] {
  const p = inst.parameters;
  const type = inst.presetType;
  const k = oscillatorCycles(p, D, { cycles: 2 });
  const phi = ((((num(p, 'phase', 0) % 360) + 360) % 360)) / 360;
  const A = amt(num(p, 'amplitude', 50));
  const at = (t: number) => inst.baselineValue + A * wave(type, phi + (D > 0 ? (t / D) * k : 0), p);
  if (type === 'lfo-square') {
    const half = fps > 0 ? 0.5 / fps : 0;
    return pts.map((pt) => ({ ...pt, v: at(Math.min(D, pt.t + half)) }));
  }
  if (type !== 'lfo-sawtooth' || k <= 1e-9) return pts;
  const frame = fps > 0 ? 1 / fps : D / 1000;
  const out: Point[] = [];
  const wraps: number[] = [];
  // A wrap that falls on the region's end counts too: the last tooth rises to its peak like
  // the others instead of sloping down to the wrapped value over the last samples.
  for (let c = Math.ceil(phi); c <= phi + k + 1e-9; c += 1) {
    const t = Math.min(D, ((c - phi) / k) * D);
    if (t > 0) wraps.push(t);
  }
  const peak = inst.baselineValue + A * (p.falling === true ? -1 : 1);
  for (const pt of pts) if (!wraps.some((w) => Math.abs(w - pt.t) < frame)) out.push(pt);
  for (const w of wraps) {
    out.push({ t: Math.max(0, w - frame), v: peak, i: 'linear' });
    out.push({ t: w, v: at(w), i: 'step' });
  }
  return out.sort((a, b) => a.t - b.t);
}

/** Rounds to the frame grid, drops non-finite points, clamps, sorts and merges close points. */
export function cleanPoints(pts: Point[], start: number, end: number, fps: number, loopValue: boolean): Point[] {
  const rounded = pts
    .filter((p) => Number.isFinite(p.t) && Number.isFinite(p.v))
    .map((p) => ({ ...p, t: Math.min(end, Math.max(start, fps > 0 && !p.exact ? Math.round(p.t * fps) / fps : p.t)) }))
    .sort((a, b) => a.t - b.t);
  const out: Point[] = [];
  for (const p of rounded) {
    const last = out[out.length - 1];
    if (last && Math.abs(p.t - last.t) <= 1e-9) out[out.length - 1] = { ...p, t: last.t };
    else out.push(p);
  }
  if (loopValue && out.length > 1) out[out.length - 1] = { ...out[out.length - 1], v: out[0].v };
  return out;
}

// ---- Linked base animation -----------------------------------------------------------------

/** The linked preset with its parameters over the defaults, and its duration. */
function linkedPreset(inst: PresetInstance, ctx: GeneratorContext): { type: string; params: Record<string, unknown>; linkedD: number; r: Range } {
  const type = inst.linkedPresetType ?? 'drift';
  return { type, params: { ...defaultParameters(type), ...(inst.linkedPresetParameters ?? {}) }, linkedD: linkedPresetDurationOf(inst, ctx.projectDuration), r: rangeOf(inst, ctx) };
}

/** A linked drift's or cycle's value change over one linked duration. */
export function linkedRampDelta(inst: PresetInstance, ctx: GeneratorContext): number {
  const { type, params, linkedD, r } = linkedPreset(inst, ctx);
  const span = bounded(r) ? r.max - r.min : percentOfRange(100, r, inst.baselineValue);
  return type === 'drift' ? percentOfRange(num(params, 'delta', 100), r, inst.baselineValue) : (params.rateMode === 'hz' ? num(params, 'frequency', 1) * linkedD : num(params, 'cycles', 1)) * span;
}

/** Any other linked preset as its own keyframes over [0, linked duration], and whether it loops. */
export function linkedCurve(inst: PresetInstance, ctx: GeneratorContext): { durationSeconds: number; loop: boolean; keyframes: Keyframe[] } {
  const { type, params, linkedD } = linkedPreset(inst, ctx);
  const pts = presetPoints({ ...inst, presetType: type, parameters: params, linkedPresetType: undefined }, linkedD, ctx);
  const keyframes = pts.map((p, i) => ({ id: String(i), timestamp: Math.min(linkedD, Math.max(0, p.t)), value: p.v, interpolation: p.i }) as Keyframe);
  return { durationSeconds: linkedD, loop: presetDefinition(type)?.loops ?? false, keyframes };
}

/**
 * The linked preset's value at a virtual time v (seconds from the region start): drift and cycle
 * move by their delta over the linked duration, other presets sample their own keyframes over
 * that duration (looped or held). The keyframes are generated once per sampler.
 */
export function linkedSampler(inst: PresetInstance, ctx: GeneratorContext): (v: number) => number {
  const { type, linkedD, r } = linkedPreset(inst, ctx);
  if (type === 'drift' || type === 'cycle') {
    const delta = linkedRampDelta(inst, ctx);
    return (v) => applyOverflow(inst.baselineValue + (delta * v) / linkedD, inst.overflow, r);
  }
  const curve = linkedCurve(inst, ctx);
  const track = { keyframes: curve.keyframes };
  return (v) => {
    const value = sampleTrack(track, curve.loop ? ((v % linkedD) + linkedD) % linkedD : Math.min(v, linkedD));
    return typeof value === 'number' ? value : inst.baselineValue;
  };
}

/** The linked preset's duration: its own, else the preset's default (at most the project's), at least 0.05 s. */
export function linkedPresetDurationOf(inst: Pick<PresetInstance, 'linkedPresetType' | 'linkedPresetDuration'>, projectDuration?: number): number {
  const maxD = projectDuration && projectDuration > 0 ? projectDuration : Infinity;
  return Math.max(0.05, inst.linkedPresetDuration ?? Math.min(presetDefinition(inst.linkedPresetType ?? 'drift')?.defaultDuration ?? 2, maxD));
}

/**
 * The linked base animation over a region of D seconds (relative times): one linear point per
 * frame step with the linked preset's value at the virtual time, which then advances by one
 * frame sped up by the signal g (0..1) of that step times the time warp. `signal(step, t)` is
 * asked once per step, in order, so a stateful signal (an envelope follower) may advance in it.
 */
export function linkedBasePoints(inst: PresetInstance, D: number, ctx: GeneratorContext, signal: (step: number, t: number) => number): Point[] {
  const fps = ctx.fps > 0 ? ctx.fps : 30;
  const n = Math.max(1, Math.round(D * fps));
  const valueAt = linkedSampler(inst, ctx);
  const warp = Math.min(400, Math.max(0, inst.linkedPresetTimeWarpAmount ?? 100));
  let v = 0;
  const pts: Point[] = [];
  for (let s = 0; s <= n; s += 1) {
    const t = (s / n) * D;
    const g = Math.min(1, Math.max(0, signal(s, t)));
    pts.push({ t, v: valueAt(v), i: 'linear' });
    v += (1 / fps) * (1 + (g * warp) / 100);
  }
  return pts;
}

/** A modulator's linked base animation: its wave w drives the clock as (w + 1) / 2. */
function linkedPoints(inst: PresetInstance, D: number, ctx: GeneratorContext): Point[] {
  const p = inst.parameters;
  const k = oscillatorCycles(p, D, { cycles: 2 });
  const phi = ((((num(p, 'phase', 0) % 360) + 360) % 360)) / 360;
  return linkedBasePoints(inst, D, ctx, (_s, t) => (wave(inst.presetType, phi + (D > 0 ? (t / D) * k : 0), p) + 1) / 2);
}

/** The keyframes a region writes (absolute times, with the region's id). */
export function generateRegionKeyframes(inst: PresetInstance, ctx: GeneratorContext, mint: () => string): Keyframe[] {
  const def = presetDefinition(inst.presetType);
  if (!def) return [];
  if (def.category === 'audio') return driverRegionKeyframes(inst, ctx, driverAudio.current?.() ?? null, mint) ?? [];
  const D = Math.max(0, inst.endTime - inst.startTime);
  if (inst.presetType === 'visibility-window') {
    const pts: { t: number; v: boolean }[] = [];
    if (inst.startTime > 0) pts.push({ t: 0, v: false });
    pts.push({ t: inst.startTime, v: true }, { t: inst.endTime, v: false });
    return pts.map((p) => ({ id: mint(), timestamp: p.t, value: p.v, interpolation: 'step', presetInstanceId: inst.id }));
  }
  const raw = def.category === 'modulator' && inst.linkedPresetType ? linkedPoints(inst, D, ctx) : presetPoints(inst, D, ctx);
  const r = rangeOf(inst, ctx);
  const wrapsItself = (inst.presetType === 'drift' || inst.presetType === 'cycle') && inst.overflow === 'wrap' && bounded(r);
  const shifted = raw.map((p) => ({ ...p, t: p.t + inst.startTime, v: wrapsItself ? p.v : applyOverflow(p.v, inst.overflow, r) }));
  const cleaned = cleanPoints(shifted, inst.startTime, inst.endTime, ctx.fps, inst.loop && def.loops);
  return cleaned.map((p) => ({ id: mint(), timestamp: p.t, value: p.v, interpolation: p.i, presetInstanceId: inst.id }));
}
