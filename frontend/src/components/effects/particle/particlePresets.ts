// The presets of the particle effect: which sub-effect and preset a layer is in, what a
// preset choice writes (its motion values, and its look only where the user left the look
// untouched), and the values unset controls show.
import type { Params } from '../paths';
import { CYMATIC_PATTERNS, EMITTER_PATTERNS, FIELD_PRESETS, STIPPLE_PATTERNS, type ParticlePreset } from './particleData';
import { stippleLook } from './particleLooks';

const OLD_FIELD_NAMES = new Set(['sand', 'quantum', 'flow', 'embers', 'dust', 'magnetic_filings', 'faraday_liquid']);
const OLD_EMITTER_NAMES = new Set(['weather', 'trails']);
export const WEATHER_PATTERNS = ['rain', 'snow', 'ash', 'pollen', 'confetti', 'bubbles'];
export const TRAIL_PATTERNS = ['comet', 'neon_ribbons', 'spark_streaks', 'orbit_trails'];

const str = (v: unknown) => (typeof v === 'string' ? v : undefined);

/** The sub-effect key, with the old stored names of fields and emitters. */
export function particleSubEffect(p: Params): string {
  const t = str(p.effectType) ?? 'scatter';
  if (OLD_FIELD_NAMES.has(t)) return 'field';
  if (OLD_EMITTER_NAMES.has(t)) return 'emitters';
  return t;
}

export const fieldPresetOf = (p: Params) => (OLD_FIELD_NAMES.has(str(p.effectType) ?? '') ? (p.effectType as string) : (str(p.fieldPreset) ?? 'sand'));
export const cymaticPatternOf = (p: Params) => str(p.cymaticPattern) ?? 'chladni_plate';
export const stipplePatternOf = (p: Params) => str(p.stipplePattern) ?? 'water_map';
export function emitterPatternOf(p: Params): string {
  if (p.effectType === 'weather') return str(p.weatherPattern) ?? 'rain';
  if (p.effectType === 'trails') return str(p.trailPattern) ?? 'comet';
  return str(p.emitterPattern) ?? 'rain';
}

const LOOK_KEYS = ['density', 'particleSize', 'particleSizeUnit', 'opacity', 'sourceInfluence', 'colorMode', 'gradientSource', 'palette', 'blendStyle', 'spread'] as const;

/** Absent, numbers within 0.000001, or identical. */
export function looksEqual(stored: unknown, preset: unknown): boolean {
  if (stored === undefined) return true;
  if (typeof stored === 'number' && typeof preset === 'number') return Math.abs(stored - preset) <= 1e-6;
  return stored === preset;
}

const sameStops = (stored: unknown, preset: unknown) => stored === undefined || JSON.stringify(stored) === JSON.stringify(preset ?? []);

const TRAIL_FAMILY_LOOK: Params = { density: 0.44, particleSize: 0.46, particleSizeUnit: '%', opacity: 0.86, sourceInfluence: 0.08, colorMode: 'gradient', gradientSource: 'particle_id', palette: 'neonNight', blendStyle: 'screen', spread: 0.5 };

function familyLook(pattern: string): Params {
  return TRAIL_PATTERNS.includes(pattern) ? TRAIL_FAMILY_LOOK : EMITTER_PATTERNS.rain!.look;
}

function preset(table: Record<string, ParticlePreset>, key: string, fallback: string): ParticlePreset {
  return table[key] ?? table[fallback]!;
}

/** The patch of a field preset choice. */
export function fieldPresetPatch(p: Params, next: string): Params {
  const a = preset(FIELD_PRESETS, fieldPresetOf(p), 'sand');
  const b = preset(FIELD_PRESETS, next, 'sand');
  const patch: Params = { effectType: 'field', fieldPreset: next, ...b.values };
  for (const k of LOOK_KEYS) if (looksEqual(p[k], a.look[k])) patch[k] = b.look[k];
  if (sameStops(p.stops, a.look.stops) && looksEqual(p.palette, a.look.palette)) patch.stops = structuredClone(b.look.stops ?? []);
  else {
    delete patch.palette;
    delete patch.colorMode;
    delete patch.gradientSource;
  }
  if (next === 'faraday_liquid' && p.gradientSource !== 'source_luma' && p.gradientSource !== 'field') patch.gradientSource = b.look.gradientSource;
  return patch;
}

export function cymaticPatternPatch(next: string): Params {
  return { cymaticPattern: next, ...preset(CYMATIC_PATTERNS, next, 'chladni_plate').values };
}

export function stipplePatternPatch(p: Params, next: string): Params {
  const a = stippleLook(stipplePatternOf(p));
  const b = stippleLook(next);
  const patch: Params = { effectType: 'stipple_fields', stipplePattern: next, ...preset(STIPPLE_PATTERNS, next, 'water_map').values };
  for (const k of ['density', 'opacity', 'sourceInfluence', 'blendStyle', 'spread']) if (looksEqual(p[k], a[k])) patch[k] = b[k];
  if (looksEqual(p.particleSize, a.particleSize) && looksEqual(p.particleSizeUnit, a.particleSizeUnit)) Object.assign(patch, { particleSize: b.particleSize, particleSizeUnit: b.particleSizeUnit });
  if (sameStops(p.stops, a.stops) && ['colorMode', 'gradientSource', 'palette'].every((k) => looksEqual(p[k], a[k])))
    Object.assign(patch, { colorMode: b.colorMode, gradientSource: b.gradientSource, palette: b.palette, stops: structuredClone(b.stops) });
  return patch;
}

export function emitterPatternPatch(p: Params, next: string): Params {
  const old = emitterPatternOf(p);
  const a = preset(EMITTER_PATTERNS, old, 'rain');
  const b = preset(EMITTER_PATTERNS, next, 'rain');
  const family = familyLook(old);
  const patch: Params = { effectType: 'emitters', emitterPattern: next, ...b.values };
  for (const k of LOOK_KEYS) if (looksEqual(p[k], a.look[k]) || looksEqual(p[k], family[k])) patch[k] = b.look[k];
  return patch;
}

export interface PresetChoice {
  patch: Params;
  label: string;
}

/** A preset select's choice as a patch with its history label, or null for another edit. */
export function particlePresetChoice(p: Params, values: Record<string, unknown>): PresetChoice | null {
  const pick = (key: string) => (typeof values[key] === 'string' ? (values[key] as string) : null);
  let v: string | null;
  if ((v = pick('fieldPreset')) && FIELD_PRESETS[v]) return { patch: fieldPresetPatch(p, v), label: `Picked ${FIELD_PRESETS[v]!.label}` };
  if ((v = pick('cymaticPattern')) && CYMATIC_PATTERNS[v]) return { patch: cymaticPatternPatch(v), label: `Picked ${CYMATIC_PATTERNS[v]!.label}` };
  if ((v = pick('stipplePattern')) && STIPPLE_PATTERNS[v]) return { patch: stipplePatternPatch(p, v), label: `Picked ${STIPPLE_PATTERNS[v]!.label}` };
  if ((v = pick('emitterPattern')) && EMITTER_PATTERNS[v]) return { patch: emitterPatternPatch(p, v), label: `Picked ${EMITTER_PATTERNS[v]!.label}` };
  return null;
}

const MOTION_FALLBACK: Params = { gravity: 0.6, glow: 0.25, depth: 0.35, speed: 0.45, turbulence: 0.35, coherence: 0.55, angle: 90, emission: 0.6, life: 0.7, trailLength: 0.5 };
const LOOK_FALLBACK: Params = { density: 0.55, particleSize: 0.6, opacity: 0.85, sourceInfluence: 0.75, colorMode: 'source', palette: 'custom', gradientSource: 'source_luma' };
const CYMATIC_FALLBACK: Params = { frequency: 4, waveMix: 0.5, nodeSharpness: 0.7, settling: 0.7, drive: 0.45, looseGrains: 0.32 };
const STIPPLE_FALLBACK: Params = { frequency: 4.2, drive: 0.64, waveMix: 0.72, velocitySize: 0.28, fieldSource: 'procedural' };

const PRESET_IN_FORCE: Record<string, (p: Params) => string> = {
  fieldPreset: fieldPresetOf,
  cymaticPattern: cymaticPatternOf,
  stipplePattern: stipplePatternOf,
  emitterPattern: emitterPatternOf,
};

/** The value an unset control shows (the panel writes nothing until it is edited). */
export function particleShownValue(p: Params, key: string): unknown {
  const sub = particleSubEffect(p);
  if (key in PRESET_IN_FORCE && (p[key] === undefined || (key === 'fieldPreset' && sub === 'field') || (key === 'emitterPattern' && sub === 'emitters'))) return PRESET_IN_FORCE[key]!(p);
  if (p[key] !== undefined) return p[key];
  const field = sub === 'field' ? preset(FIELD_PRESETS, fieldPresetOf(p), 'sand') : null;
  const emitter = sub === 'emitters' ? preset(EMITTER_PATTERNS, emitterPatternOf(p), 'rain') : null;
  const cymatic = sub === 'cymatic_sand' ? CYMATIC_PATTERNS[cymaticPatternOf(p)] : undefined;
  const stipple = sub === 'stipple_fields' ? STIPPLE_PATTERNS[stipplePatternOf(p)] : undefined;
  if (key in LOOK_FALLBACK) {
    const look = field?.look ?? emitter?.look ?? (sub === 'cymatic_sand' ? CYMATIC_PATTERNS.chladni_plate!.look : sub === 'stipple_fields' ? stippleLook(stipplePatternOf(p)) : undefined);
    return look?.[key] ?? LOOK_FALLBACK[key];
  }
  if (sub === 'cymatic_sand' && key in CYMATIC_FALLBACK && key !== 'looseGrains') return cymatic?.values[key] ?? CYMATIC_FALLBACK[key];
  if (key === 'looseGrains') return CYMATIC_FALLBACK.looseGrains;
  if (sub === 'stipple_fields' && key in STIPPLE_FALLBACK) return stipple?.values[key] ?? STIPPLE_FALLBACK[key];
  if (key in MOTION_FALLBACK) {
    if (sub === 'cymatic_sand' && key === 'turbulence') return CYMATIC_PATTERNS.chladni_plate!.turbulence;
    return (field ?? emitter)?.values[key] ?? MOTION_FALLBACK[key];
  }
  return undefined;
}

/** The parameters after the footer's "Reset". */
export function particleResetParameters(p: Params, build: (sub: string) => Params): Params {
  const sub = particleSubEffect(p);
  if (sub === 'field') {
    const name = fieldPresetOf(p);
    return { ...build('field'), effectType: 'field', fieldPreset: name, ...preset(FIELD_PRESETS, name, 'sand').values };
  }
  if (sub === 'emitters') {
    const name = emitterPatternOf(p);
    return { ...build('emitters'), effectType: 'emitters', emitterPattern: name, ...preset(EMITTER_PATTERNS, name, 'rain').values };
  }
  return build(sub);
}

/** The condition names the particle rows use. */
export function particleConditionNames(p: Params): Record<string, unknown> {
  const sub = particleSubEffect(p);
  return {
    subType: sub,
    fieldPreset: sub === 'field' ? fieldPresetOf(p) : p.fieldPreset,
    isFieldMode: sub !== 'scatter',
    isConsolidatedFieldMode: sub === 'field',
    isEmitterMode: sub === 'emitters',
    isStippleMode: sub === 'stipple_fields',
  };
}


const GRADIENT_ROWS = new Set(['palette', 'stops', 'gradientSource', 'colorSpace', 'gradientOffset', 'gradientCycles', 'gradientLoopMode']);
const STIPPLE_ONLY = new Set(['frequency', 'drive', 'waveMix', 'fieldSource', 'velocitySize']);
const CENTER_FIELD = new Set(['quantum', 'flow', 'magnetic_filings', 'faraday_liquid']);
const CENTER_STIPPLE = new Set(['water_map', 'topographic_noise', 'radial_interference', 'branching_filaments']);

/** The shape a field layer draws: the stored one unless "auto" or absent, then the preset's. */
export function effectiveShape(p: Params): string {
  const s = str(p.particleShape);
  return s && s !== 'auto' ? s : (FIELD_PRESETS[fieldPresetOf(p)]?.particleShape ?? 'grain');
}

/**
 * Whether a row without a sub-effect condition of its own shows for this layer (the panel
 * lays out per sub-effect and preset).
 */
export function particleRowShown(p: Params, path: string): boolean {
  const sub = particleSubEffect(p);
  const fieldName = sub === 'field' ? fieldPresetOf(p) : '';
  const emitter = sub === 'emitters' ? emitterPatternOf(p) : '';
  const weather = WEATHER_PATTERNS.includes(emitter);
  const trail = TRAIL_PATTERNS.includes(emitter);
  const shape = sub === 'field' ? effectiveShape(p) : '';
  if (GRADIENT_ROWS.has(path)) return particleShownValue(p, 'colorMode') === 'gradient';
  if (STIPPLE_ONLY.has(path)) return sub === 'stipple_fields';
  switch (path) {
    case 'particleShape':
      return sub === 'field' && fieldName !== 'faraday_liquid';
    case 'emission':
      return sub === 'emitters';
    case 'life':
      return sub === 'emitters' && emitter !== 'neon_ribbons' && emitter !== 'orbit_trails';
    case 'gravity':
      return (sub === 'field' && (fieldName === 'sand' || fieldName === 'embers')) || weather || emitter === 'spark_streaks';
    case 'glow':
      return (sub === 'field' && (['orb', 'spark', 'streak'].includes(shape) || fieldName === 'magnetic_filings' || fieldName === 'faraday_liquid')) || trail;
    case 'depth':
      return (sub === 'field' && (shape === 'soft_disc' || shape === 'mote' || fieldName !== 'magnetic_filings')) || weather;
    case 'centerX':
    case 'centerY':
      return (
        (sub === 'field' && CENTER_FIELD.has(fieldName)) ||
        sub === 'cymatic_sand' ||
        (sub === 'stipple_fields' && CENTER_STIPPLE.has(stipplePatternOf(p)) && particleShownValue(p, 'fieldSource') !== 'source_luma') ||
        trail
      );
    case 'quality':
      return fieldName !== 'faraday_liquid';
    case 'speed':
    case 'coherence':
    case 'angle':
      return sub !== 'cymatic_sand';
    case 'trailLength':
      return trail || emitter === 'rain' || emitter === 'confetti';
    case 'looseGrains':
      return sub === 'cymatic_sand';
    case 'reassembly':
      return sub !== 'emitters';
    default:
      return true;
  }
}
