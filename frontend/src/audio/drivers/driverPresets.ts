// The parameters of the three audio driver presets, and the driver's source, motion and mode
// read from a region's parameters and fields.
import type { PresetParameter } from '../../timeline/presets';
import { DEFAULT_MOTION, type AudioSource, type MotionOptions } from './signals';

const common = (withEnvelope: boolean, decayDefault = 0.15): PresetParameter[] => [
  {
    key: 'amplitude', label: 'Amplitude', defaultValue: 50, min: -100, max: 100, typedMin: -500, typedMax: 500,
    tooltip: 'How far full-scale audio drives the value from the baseline, as a percentage of the parameter range. Negative values push down.',
  },
  { key: 'gain', label: 'Gain', defaultValue: 100, min: 0, max: 400, advanced: true },
  ...(withEnvelope
    ? [
        { key: 'attack', label: 'Attack (s)', defaultValue: 0.02, min: 0, max: 0.5, advanced: true },
        { key: 'decay', label: 'Decay (s)', defaultValue: decayDefault, min: 0.01, max: 2, advanced: true },
        { key: 'floor', label: 'Floor', defaultValue: 0, min: 0, max: 100, advanced: true },
      ]
    : []),
];

export const AUDIO_LEVEL_PARAMETERS: PresetParameter[] = common(true);

export const AUDIO_BAND_PARAMETERS: PresetParameter[] = [
  ...common(true),
  { key: 'band', label: 'Band', defaultValue: 0, min: 0, max: 7, step: 1, tooltip: 'Frequency band, low (0) to high (7).' },
  { key: 'useCustomRange', label: 'Custom Hz', defaultValue: false, kind: 'boolean' },
  { key: 'lowHz', label: 'Low Hz', defaultValue: 60, min: 20, max: 20000, typedMax: 22050 },
  { key: 'highHz', label: 'High Hz', defaultValue: 160, min: 20, max: 20000, typedMax: 22050 },
];

export const HIT_SOURCES: { value: string; label: string; tooltip: string }[] = [
  { value: 'beat', label: 'Beat Grid', tooltip: 'Uses the detected or manually tapped BPM grid.' },
  { value: 'onset', label: 'All Transients', tooltip: 'Uses every detected broadband transient.' },
  { value: 'kick', label: 'Kick', tooltip: 'Uses low-frequency dominant transients.' },
  { value: 'snare', label: 'Snare / Clap', tooltip: 'Uses mid/high broadband transients with low-end rejection.' },
  { value: 'hihat', label: 'Hi-Hat', tooltip: 'Uses high-frequency dominant transients.' },
  { value: 'custom', label: 'Custom', tooltip: 'Uses broadband transients gated by the selected Hz range.' },
];

export const AUDIO_BEATS_PARAMETERS: PresetParameter[] = [
  ...common(false),
  { key: 'hitSource', label: 'Hit', defaultValue: 'beat', kind: 'select', options: HIT_SOURCES.map((h) => h.value) },
  { key: 'fixedHitStrength', label: 'Equal hits', defaultValue: false, kind: 'boolean', advanced: true },
  { key: 'useBeatGrid', label: 'Beat grid', defaultValue: false, kind: 'boolean' },
  { key: 'beatGridMode', label: 'Source', defaultValue: 'auto', kind: 'select', options: ['auto', 'manual'] },
  { key: 'manualBpm', label: 'BPM', defaultValue: 120, min: 40, max: 240, typedMin: 1, typedMax: 400, step: 0.1 },
  { key: 'manualPhaseSecs', label: 'Phase', defaultValue: 0, min: 0, max: 4, typedMax: 3600 },
  { key: 'beatInterval', label: 'Interval', defaultValue: 1, min: 1, max: 16, step: 1 },
  { key: 'subdivision', label: 'Subdivision', defaultValue: 1, min: 1, max: 16, step: 1 },
  { key: 'drumLowHz', label: 'Low Hz', defaultValue: 60, min: 20, max: 20000, typedMax: 22050 },
  { key: 'drumHighHz', label: 'High Hz', defaultValue: 160, min: 20, max: 20000, typedMax: 22050 },
  { key: 'decay', label: 'Decay (s)', defaultValue: 0.3, min: 0.05, max: 2, tooltip: 'How long each detected beat rings before falling back.' },
];

/** Parameters a newly applied driver gets over the catalogue defaults. */
export const NEW_DRIVER_PARAMETERS: Record<string, Record<string, unknown>> = {
  'audio-band': { useCustomRange: true },
  'audio-onset': { useBeatGrid: true },
};

/**
 * The fields of a newly applied driver region: the catalogue defaults with the new-driver
 * switches, in motion mode. A Beats driver has no BPM of its own until the user gives it one
 * (its grid Source then takes the detected tempo).
 */
export function newDriverFields(type: string, defaults: Record<string, unknown>): { parameters: Record<string, unknown>; audioDriverMode: 'motion' } {
  const { manualBpm: _bpm, manualPhaseSecs: _phase, ...rest } = defaults;
  const parameters = type === 'audio-onset' ? rest : defaults;
  return { parameters: { ...parameters, ...(NEW_DRIVER_PARAMETERS[type] ?? {}) }, audioDriverMode: 'motion' };
}

export const NAMED_RANGES: { label: string; low: number; high: number; tooltip: string }[] = [
  { label: 'Sub', low: 20, high: 60, tooltip: 'Deep sub-bass and kick fundamentals.' },
  { label: 'Bass', low: 60, high: 160, tooltip: 'Bass body, kick weight, and low synth movement.' },
  { label: 'Low-Mid', low: 160, high: 400, tooltip: 'Warmth, body, and low harmonic movement.' },
  { label: 'Mid', low: 400, high: 1200, tooltip: 'Core melodic and vocal energy.' },
  { label: 'Upper-Mid', low: 1200, high: 3500, tooltip: 'Attack, bite, and forward transient detail.' },
  { label: 'Presence', low: 3500, high: 8000, tooltip: 'Clarity, consonants, hats, and sharp texture.' },
  { label: 'Air', low: 8000, high: 20000, tooltip: 'High shimmer, hiss, and airy detail.' },
];

/** The named range a Hz span is, or "Custom". */
export function rangeName(low: number, high: number): string {
  return NAMED_RANGES.find((r) => r.low === low && r.high === high)?.label ?? 'Custom';
}

export const RATES: { label: string; interval: number; subdivision: number }[] = [
  ...[16, 12, 8, 6, 4, 3, 2].map((s) => ({ label: `1/${s}`, interval: 1, subdivision: s })),
  ...[1, 2, 3, 4, 6, 8, 12, 16].map((i) => ({ label: `${i}/1`, interval: i, subdivision: 1 })),
];

/** Band edges spaced logarithmically from 20 Hz to 22050 Hz (the upper edge pinned). */
export function bandEdges(count: number): number[] {
  const lo = Math.log(20);
  const hi = Math.log(22050);
  return Array.from({ length: count + 1 }, (_, i) => (i === count ? 22050 : Math.exp(lo + ((hi - lo) * i) / count)));
}

type Params = Record<string, unknown>;

function n(p: Params, key: string, fallback: number): number {
  const v = p[key];
  return typeof v === 'number' && Number.isFinite(v) ? v : fallback;
}

/** The source record of a driver region from its preset type and parameters. */
export function sourceOf(type: string, p: Params): AudioSource {
  const gain = n(p, 'gain', 100) / 100;
  if (type === 'audio-onset') {
    const envelope = { attackSec: 0, decaySec: n(p, 'decay', 0.3), gain, floor: 0 };
    const hit = typeof p.hitSource === 'string' ? p.hitSource : p.useBeatGrid === true ? 'beat' : 'onset';
    if (hit === 'beat')
      return {
        kind: 'audio', feature: 'beat', envelope,
        beatInterval: n(p, 'beatInterval', 1), beatSubdivision: n(p, 'subdivision', 1),
        beatGridMode: p.beatGridMode === 'manual' ? 'manual' : 'auto', manualBpm: n(p, 'manualBpm', 120), manualPhaseSecs: n(p, 'manualPhaseSecs', 0),
      };
    if (hit === 'onset') return { kind: 'audio', feature: 'onset', envelope };
    const low = n(p, 'drumLowHz', 60);
    const high = n(p, 'drumHighHz', 160);
    return { kind: 'audio', feature: 'drum', drumHitSource: hit as AudioSource['drumHitSource'], bandLowHz: Math.min(low, high), bandHighHz: Math.max(low, high), envelope };
  }
  const envelope = { attackSec: n(p, 'attack', 0.02), decaySec: n(p, 'decay', 0.15), gain, floor: n(p, 'floor', 0) / 100 };
  if (type === 'audio-band') {
    if (p.useCustomRange === true) {
      const low = n(p, 'lowHz', 60);
      const high = n(p, 'highHz', 160);
      return { kind: 'audio', feature: 'bandRange', bandLowHz: Math.min(low, high), bandHighHz: Math.max(low, high), envelope };
    }
    return { kind: 'audio', feature: 'band', band: Math.round(n(p, 'band', 0)), envelope };
  }
  return { kind: 'audio', feature: 'rms', envelope };
}

/** The motion settings stored on a region. */
export function motionOf(region: Params, p: Params = {}): MotionOptions {
  const d = DEFAULT_MOTION;
  return {
    baseRatePctPerSec: n(region, 'motionBaseRate', d.baseRatePctPerSec),
    audioRatePctPerSec: n(region, 'motionAudioRate', d.audioRatePctPerSec),
    hitDeltaPct: n(region, 'motionHitDelta', d.hitDeltaPct),
    hitResponse: region.motionHitResponse === 'smooth' ? 'smooth' : 'jump',
    hitAccelSec: Math.max(0.001, n(region, 'motionHitAccelSec', d.hitAccelSec)),
    hitDecelSec: Math.max(0.001, n(region, 'motionHitDecelSec', d.hitDecelSec)),
    direction: region.motionDirection === 'reverse' ? 'reverse' : 'forward',
    shape: 'ramp',
    fixedHitStrength: p.fixedHitStrength === true,
  };
}

/** The region's mode: a region without the field is motion when it has a linked preset, else direct. */
export function modeOf(region: { audioDriverMode?: unknown; linkedPresetType?: unknown }): 'direct' | 'motion' {
  if (region.audioDriverMode === 'direct' || region.audioDriverMode === 'motion') return region.audioDriverMode;
  return region.linkedPresetType ? 'motion' : 'direct';
}

export const AUDIO_DRIVER_TYPES = ['audio-rms', 'audio-band', 'audio-onset'] as const;

export function isAudioDriver(type: unknown): boolean {
  return typeof type === 'string' && (AUDIO_DRIVER_TYPES as readonly string[]).includes(type);
}
