// The native live-audio program: the audio-driver regions of a Live run as bindings the native
// render pump evaluates against the live analysis. Built and checked here; every refusal has
// its own text and stops the Live start.
import { linkedCurve, linkedPresetDurationOf, linkedRampDelta, presetDefinition, type GeneratorContext } from '../../timeline/presets';
import { INTERPOLATIONS, isAudioDriverType, type AnimationProject, type AnimationTrack, type PresetInstance } from '../../timeline/types';
import { modeOf, motionOf, sourceOf } from './driverPresets';
import type { AudioSource, MotionOptions } from './signals';

export type LinkedProgram =
  | { kind: 'drift' | 'cycle'; durationSeconds: number; delta: number }
  | { kind: 'curve'; durationSeconds: number; loop: boolean; keyframes: { time: number; value: number; easing: string }[] };

export interface NativeLiveAudioBinding {
  instanceId: string;
  trackId: string;
  targetId: string;
  parameterPath: string;
  startTimeSeconds: number;
  endTimeSeconds: number;
  baselineValue: number;
  /** The parameter's bounds, both or neither: `{}` without a range (the pump reads an object). */
  range: { min?: number; max?: number };
  overflow: string;
  source: AudioSource;
  mode: string;
  amplitudePct: number;
  motion: MotionOptions;
  linked?: { timeWarpAmount: number; program: LinkedProgram };
}

export interface NativeLiveAudioProgram {
  readonly bindings: readonly NativeLiveAudioBinding[];
}

/** A driver region as the builder reads it, with its track and an optional linked base preset. */
export interface DriverRegionInput {
  binding: NativeLiveAudioBinding;
  track: { id: string; effectId: string; parameterPath: string };
  linkedPreset?: { type: string; valueKind: string; category: string; durationSeconds: number; fps: number };
}

export const MAX_BINDINGS = 512;
export const MAX_CURVE_KEYFRAMES = 262144;
const EASINGS = new Set<string>(INTERPOLATIONS);

export const PROGRAM_ERRORS = {
  budget: 'Native live-audio program exceeds the binding budget',
  nonFinite: 'Native live-audio program contains a non-finite number',
  numeric: 'Invalid native live-audio numeric field',
  identity: 'Invalid native live-audio binding identity',
  duplicate: 'Duplicate native live-audio instance',
  region: 'Invalid native live-audio region or mapping',
  source: 'Invalid native live-audio source or motion',
  linkedNumeric: 'Invalid linked native live-audio numeric field',
  linked: 'Invalid linked native live-audio program',
  curve: 'Invalid linked native live-audio curve',
  curveBudget: 'Native live-audio program exceeds the curve budget',
  linkedBudget: 'Linked live preset exceeds the native curve budget',
  track: 'Native live-audio track does not match its target',
  observation: 'Native live-audio observation does not match its authored binding',
} as const;

class Refusal extends Error {}

function refuse(message: string): never {
  throw new Refusal(message);
}

function num(v: unknown, message: string = PROGRAM_ERRORS.numeric): number {
  if (typeof v !== 'number') refuse(message);
  if (!Number.isFinite(v)) refuse(PROGRAM_ERRORS.nonFinite);
  return v;
}

function identity(v: unknown, maxBytes: number): void {
  if (typeof v !== 'string' || v.length === 0 || /\p{Cc}/u.test(v) || new TextEncoder().encode(v).length > maxBytes)
    refuse(PROGRAM_ERRORS.identity);
}

function intIn(v: unknown, lo: number, hi: number): boolean {
  return typeof v === 'number' && Number.isInteger(v) && v >= lo && v <= hi;
}

function checkSource(s: AudioSource): void {
  const e = s.envelope;
  for (const v of [e?.attackSec, e?.decaySec, e?.gain, e?.floor]) num(v);
  for (const v of [s.bandLowHz, s.bandHighHz, s.manualBpm, s.manualPhaseSecs]) if (v !== undefined) num(v);
  const ok =
    s.kind === 'audio' &&
    ['rms', 'band', 'bandRange', 'onset', 'beat', 'drum'].includes(s.feature) &&
    (s.band === undefined || intIn(s.band, 0, 7)) &&
    (s.feature !== 'band' || intIn(s.band, 0, 7)) &&
    (s.drumHitSource === undefined || ['kick', 'snare', 'hihat', 'custom'].includes(s.drumHitSource)) &&
    (s.beatGridMode === undefined || ['auto', 'manual'].includes(s.beatGridMode)) &&
    (s.beatInterval === undefined || intIn(s.beatInterval, 1, 16)) &&
    (s.beatSubdivision === undefined || intIn(s.beatSubdivision, 1, 16));
  if (!ok) refuse(PROGRAM_ERRORS.source);
}

function checkMotion(m: MotionOptions): void {
  for (const v of [m?.baseRatePctPerSec, m?.audioRatePctPerSec, m?.hitDeltaPct, m?.hitAccelSec, m?.hitDecelSec]) num(v);
  if (!['jump', 'smooth'].includes(m.hitResponse) || !['forward', 'reverse'].includes(m.direction) || m.shape !== 'ramp') refuse(PROGRAM_ERRORS.source);
}

function checkLinked(linked: NonNullable<NativeLiveAudioBinding['linked']>): number {
  num(linked.timeWarpAmount, PROGRAM_ERRORS.linkedNumeric);
  const p = linked.program;
  num(p?.durationSeconds, PROGRAM_ERRORS.linkedNumeric);
  if (p.durationSeconds < 0.001) refuse(PROGRAM_ERRORS.linked);
  if (p.kind === 'drift' || p.kind === 'cycle') {
    num(p.delta, PROGRAM_ERRORS.linkedNumeric);
    return 0;
  }
  if (p.kind !== 'curve') refuse(PROGRAM_ERRORS.linked);
  let previous = -Infinity;
  for (const k of p.keyframes) {
    num(k.time, PROGRAM_ERRORS.linkedNumeric);
    num(k.value, PROGRAM_ERRORS.linkedNumeric);
    if (k.time < previous || k.time < 0 || k.time > p.durationSeconds || !EASINGS.has(k.easing)) refuse(PROGRAM_ERRORS.curve);
    previous = k.time;
  }
  return p.keyframes.length;
}

function checkBinding(b: NativeLiveAudioBinding): number {
  identity(b.instanceId, 256);
  identity(b.trackId, 256);
  identity(b.targetId, 256);
  identity(b.parameterPath, 512);
  const start = num(b.startTimeSeconds);
  const end = num(b.endTimeSeconds);
  num(b.baselineValue);
  num(b.amplitudePct);
  if (typeof b.range !== 'object' || b.range === null) refuse(PROGRAM_ERRORS.numeric);
  const { min, max } = b.range;
  if (min !== undefined) num(min);
  if (max !== undefined) num(max);
  checkSource(b.source);
  checkMotion(b.motion);
  if (start < 0 || end < start || !['direct', 'motion'].includes(b.mode) || !['clamp', 'wrap', 'mirror'].includes(b.overflow) || (min !== undefined && max !== undefined && min > max))
    refuse(PROGRAM_ERRORS.region);
  return b.linked ? checkLinked(b.linked) : 0;
}

/** The frozen program of the driver regions, or the refusal text. */
export function buildNativeProgram(regions: DriverRegionInput[]): { program: NativeLiveAudioProgram } | { error: string } {
  try {
    if (regions.length > MAX_BINDINGS) refuse(PROGRAM_ERRORS.budget);
    const seen = new Set<string>();
    let curveKeys = 0;
    for (const r of regions) {
      const lp = r.linkedPreset;
      if (lp) {
        if (lp.category === 'audio' || lp.valueKind !== 'number') refuse(`Invalid linked live preset: ${lp.type}`);
        if (lp.durationSeconds * lp.fps > MAX_CURVE_KEYFRAMES) refuse(PROGRAM_ERRORS.linkedBudget);
      }
      curveKeys += checkBinding(r.binding);
      if (curveKeys > MAX_CURVE_KEYFRAMES) refuse(PROGRAM_ERRORS.curveBudget);
      if (seen.has(r.binding.instanceId)) refuse(PROGRAM_ERRORS.duplicate);
      seen.add(r.binding.instanceId);
      if (r.track.id !== r.binding.trackId || r.track.effectId !== r.binding.targetId || r.track.parameterPath !== r.binding.parameterPath)
        refuse(PROGRAM_ERRORS.track);
    }
    const bindings = Object.freeze(regions.map((r) => Object.freeze(structuredClone(r.binding))));
    return { program: Object.freeze({ bindings }) };
  } catch (e) {
    if (e instanceof Refusal) return { error: e.message };
    throw e;
  }
}

/**
 * A driver region as a binding of the program: the parameter's range overridden by the region's
 * own, and with a linked preset its program (drift and cycle as their change over one linked
 * duration, any other preset as its keyframes over that duration) and the warp.
 */
export function driverRegionInput(region: PresetInstance, track: Pick<AnimationTrack, 'id' | 'effectId' | 'parameterPath'>, ctx: GeneratorContext): DriverRegionInput {
  const p = region.parameters ?? {};
  const r = region.parameterRange ?? ctx.range;
  const binding: NativeLiveAudioBinding = {
    instanceId: region.id,
    trackId: region.trackId,
    targetId: track.effectId,
    parameterPath: track.parameterPath,
    startTimeSeconds: region.startTime,
    endTimeSeconds: region.endTime,
    baselineValue: region.baselineValue,
    range: r && typeof r.min === 'number' && typeof r.max === 'number' ? { min: r.min, max: r.max } : {},
    overflow: region.overflow,
    source: sourceOf(region.presetType, p),
    mode: modeOf(region),
    amplitudePct: typeof p.amplitude === 'number' ? p.amplitude : 50,
    motion: motionOf(region as unknown as Record<string, unknown>, p),
  };
  const input: DriverRegionInput = { binding, track: { id: track.id, effectId: track.effectId, parameterPath: track.parameterPath } };
  const type = region.linkedPresetType;
  if (!type) return input;
  const def = presetDefinition(type);
  const fps = ctx.fps > 0 ? ctx.fps : 30;
  input.linkedPreset = { type, valueKind: def?.valueKind ?? 'unknown', category: def?.category ?? 'unknown', durationSeconds: linkedPresetDurationOf(region, ctx.projectDuration), fps };
  if (def?.category === 'audio' || def?.valueKind !== 'number' || input.linkedPreset.durationSeconds * fps > MAX_CURVE_KEYFRAMES) return input;
  const curve = type === 'drift' || type === 'cycle' ? null : linkedCurve(region, ctx);
  binding.linked = {
    timeWarpAmount: region.linkedPresetTimeWarpAmount ?? 100,
    program: curve
      ? { kind: 'curve', durationSeconds: curve.durationSeconds, loop: curve.loop, keyframes: curve.keyframes.map((k) => ({ time: k.timestamp, value: k.value as number, easing: k.interpolation })) }
      : { kind: type as 'drift' | 'cycle', durationSeconds: input.linkedPreset.durationSeconds, delta: linkedRampDelta(region, ctx) },
  };
  return input;
}

/**
 * The program of a Live run: every enabled driver region whose track's owner is visible in the
 * stack (`visible`), with the parameter's catalogue range from `rangeOf`; a region without its
 * track is left out.
 */
export function projectNativeProgram(
  project: Pick<AnimationProject, 'tracks' | 'presetInstances' | 'frameRate' | 'duration'>,
  visible: (ownerId: string) => boolean,
  rangeOf: (ownerId: string, path: string) => { min?: number; max?: number } | undefined,
): { program: NativeLiveAudioProgram } | { error: string } {
  const inputs: DriverRegionInput[] = [];
  for (const region of project.presetInstances) {
    const track = project.tracks.find((t) => t.id === region.trackId);
    if (!track || region.disabled || !isAudioDriverType(region.presetType) || !visible(track.effectId)) continue;
    inputs.push(driverRegionInput(region, track, { fps: project.frameRate, range: rangeOf(track.effectId, track.parameterPath), projectDuration: project.duration }));
  }
  return buildNativeProgram(inputs);
}

export interface NativeObservation {
  instanceId: string;
  targetId: string;
  parameterPath: string;
  value: number;
}

/** The members of a binding an observation is checked against. */
export type ObservedBinding = Pick<NativeLiveAudioBinding, 'instanceId' | 'targetId' | 'parameterPath'> & {
  range?: { min?: number; max?: number } | null;
};

/**
 * Null when the observation names an authored binding, with its target and path, and a finite
 * value the binding can give (inside its range when it has one: every overflow keeps the value
 * there), else the refusal text.
 */
export function checkObservation(program: { readonly bindings: readonly ObservedBinding[] }, o: NativeObservation): string | null {
  const b = program.bindings.find((x) => x.instanceId === o.instanceId);
  if (!b || b.targetId !== o.targetId || b.parameterPath !== o.parameterPath || typeof o.value !== 'number' || !Number.isFinite(o.value))
    return PROGRAM_ERRORS.observation;
  const r = b.range;
  if (r && typeof r.min === 'number' && typeof r.max === 'number') {
    const slack = 1e-9 * Math.max(1, Math.abs(r.max - r.min));
    if (o.value < r.min - slack || o.value > r.max + slack) return PROGRAM_ERRORS.observation;
  }
  return null;
}
