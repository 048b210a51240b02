// Bakes an audio-driver region into one "linear" keyframe per frame from the analysis of the
// project audio. The audio area provides the analysis, the clip's placement and the master
// tempo; without an analysis a region keeps the keyframes it has.
import type { Keyframe, PresetInstance } from '../../timeline/types';
import { modeOf, motionOf, sourceOf } from './driverPresets';
import { bakeDriver, type AudioAnalysis, type AudioPlacement, type ManualGrid } from './signals';

export interface DriverAudio {
  analysis: AudioAnalysis | null;
  placement: AudioPlacement;
  /** The audio panel's master tempo when it is manual. */
  manualMasterTempo: ManualGrid | null;
}

/** What the audio area reports of the project audio (null while there is none). */
export const driverAudio: { current: (() => DriverAudio | null) | null } = { current: null };

export interface RegionBakeContext {
  fps: number;
  range?: { min?: number; max?: number };
}

function regionRange(inst: PresetInstance, ctx: RegionBakeContext): { min: number; max: number } | null {
  const r = inst.parameterRange ?? ctx.range;
  return r && typeof r.min === 'number' && typeof r.max === 'number' && r.max > r.min ? { min: r.min, max: r.max } : null;
}

/** The keyframes of a driver region, or null when no analysis is at hand (the region keeps its keyframes). */
export function driverRegionKeyframes(inst: PresetInstance, ctx: RegionBakeContext, audio: DriverAudio | null, mint: () => string): Keyframe[] | null {
  if (!audio?.analysis) return null;
  const p = inst.parameters ?? {};
  const source = sourceOf(inst.presetType, p);
  const own = source.feature === 'beat' && source.beatGridMode === 'manual' ? { bpm: source.manualBpm ?? 120, phaseSecs: source.manualPhaseSecs ?? 0 } : null;
  const points = bakeDriver(
    {
      source,
      ctx: { analysis: audio.analysis, placement: audio.placement, manualGrid: own ?? (source.feature === 'beat' ? audio.manualMasterTempo : null), hitDecay: source.envelope.decaySec },
      start: inst.startTime,
      end: inst.endTime,
      fps: ctx.fps > 0 ? ctx.fps : 30,
      baseline: inst.baselineValue,
      range: regionRange(inst, ctx),
      overflow: inst.overflow,
      amplitudePct: typeof p.amplitude === 'number' ? p.amplitude : 50,
      motion: motionOf(inst as unknown as Record<string, unknown>, p),
    },
    modeOf(inst),
  );
  return points.map((pt) => ({ id: mint(), timestamp: pt.time, value: pt.value, interpolation: 'linear', presetInstanceId: inst.id }));
}

/** A region without baked keyframes needs a bake. */
export function needsBake(inst: PresetInstance, keyframes: readonly Keyframe[]): boolean {
  return !keyframes.some((k) => k.presetInstanceId === inst.id);
}
