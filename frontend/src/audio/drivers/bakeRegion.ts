// Bakes an audio-driver region into one "linear" keyframe per frame from the analysis of the
// project audio. The audio area provides the analysis, the clip's placement and the master
// tempo; without an analysis a region keeps the keyframes it has. With a linked base animation
// the driver signal speeds up the linked preset's clock instead of moving the value itself.
import { applyOverflow, cleanPoints, linkedBasePoints, presetDefinition, type GeneratorContext } from '../../timeline/presets';
import type { AnimationProject, Keyframe, PresetInstance } from '../../timeline/types';
import { modeOf, motionOf, sourceOf } from './driverPresets';
import { bakeDriver, mayFallBack, onsetInstead, signalSteps, type AudioAnalysis, type AudioPlacement, type BakeInput, type ManualGrid } from './signals';

export interface DriverAudio {
  analysis: AudioAnalysis | null;
  placement: AudioPlacement;
  /** The audio panel's master tempo when it is manual. */
  manualMasterTempo: ManualGrid | null;
}

/** What the audio area reports of the project audio (null while there is none). */
export const driverAudio: { current: (() => DriverAudio | null) | null } = { current: null };

function regionRange(inst: PresetInstance, ctx: GeneratorContext): { min: number; max: number } | null {
  const r = inst.parameterRange ?? ctx.range;
  return r && typeof r.min === 'number' && typeof r.max === 'number' && r.max > r.min ? { min: r.min, max: r.max } : null;
}

/** Whether the region runs a linked base animation (a numeric preset other than a driver). */
export function hasLinkedBase(inst: Pick<PresetInstance, 'linkedPresetType'>): boolean {
  const def = inst.linkedPresetType ? presetDefinition(inst.linkedPresetType) : undefined;
  return !!def && def.category !== 'audio' && def.valueKind === 'number';
}

/** The linked preset run on a virtual clock that the driver signal of each frame speeds up. */
function linkedKeyframes(inst: PresetInstance, ctx: GeneratorContext, input: BakeInput): { time: number; value: number }[] {
  let steps = signalSteps(input);
  if (mayFallBack(input) && steps.every((s) => s.signal <= 0.0001)) steps = signalSteps(onsetInstead(input));
  const range = inst.parameterRange ?? ctx.range ?? {};
  return linkedBasePoints(inst, input.end - input.start, ctx, (step) => steps[step]?.signal ?? 0).map((p, i) => ({
    time: steps[i]?.time ?? input.start + p.t,
    value: applyOverflow(p.v, inst.overflow, range),
  }));
}

/** The keyframes of a driver region, or null when no analysis is at hand (the region keeps its keyframes). */
export function driverRegionKeyframes(inst: PresetInstance, ctx: GeneratorContext, audio: DriverAudio | null, mint: () => string): Keyframe[] | null {
  if (!audio?.analysis) return null;
  const p = inst.parameters ?? {};
  const source = sourceOf(inst.presetType, p);
  const own = source.feature === 'beat' && source.beatGridMode === 'manual' ? { bpm: source.manualBpm ?? 120, phaseSecs: source.manualPhaseSecs ?? 0 } : null;
  const input: BakeInput = {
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
  };
  const points = hasLinkedBase(inst) ? linkedKeyframes(inst, ctx, input) : bakeDriver(input, modeOf(inst));
  // As every generator's, the frame times lie on the project's frame grid (a region may start
  // between two frames), inside the region, with points that meet there merged.
  const onGrid = cleanPoints(
    points.map((pt) => ({ t: pt.time, v: pt.value, i: 'linear' as const })),
    inst.startTime,
    inst.endTime,
    input.fps ?? 30,
    false,
  );
  return onGrid.map((pt) => ({ id: mint(), timestamp: pt.t, value: pt.v, interpolation: 'linear', presetInstanceId: inst.id }));
}

/** A region without baked keyframes needs a bake. */
export function needsBake(inst: PresetInstance, keyframes: readonly Keyframe[]): boolean {
  return !keyframes.some((k) => k.presetInstanceId === inst.id);
}

/**
 * Whether the project's audio has a live input while an enabled driver region has no baked
 * keyframes: such drivers export at their baseline until a take bakes them.
 */
export function liveDriversNeedBake(project: Pick<AnimationProject, 'tracks' | 'presetInstances'> | null, inputs: readonly { kind: string }[] | undefined): boolean {
  if (!project || !inputs?.some((i) => i.kind === 'live')) return false;
  return project.presetInstances.some(
    (r) => !r.disabled && presetDefinition(r.presetType)?.category === 'audio' && needsBake(r, project.tracks.find((t) => t.id === r.trackId)?.keyframes ?? []),
  );
}
