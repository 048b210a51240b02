// Keyframe sampling, easing and the frame arithmetic of the timeline. The native animation
// renderer samples the same way; tests/fixtures/animation/sampling_cases.json is checked on
// both sides.
import type { AnimationProject, AnimationTrack, KeyframeInterpolation, KeyframeValue } from './types';

export const KEYFRAME_COINCIDENCE = 1e-9;
const BEZIER_TOLERANCE = 1e-6;
const NEWTON_STEPS = 8;
const BISECTION_STEPS = 30;

function bezierCoord(s: number, a: number, b: number): number {
  const u = 1 - s;
  return 3 * u * u * s * a + 3 * u * s * s * b + s * s * s;
}

function bezierSlope(s: number, a: number, b: number): number {
  const u = 1 - s;
  return 3 * u * u * a + 6 * u * s * (b - a) + 3 * s * s * (1 - b);
}

/** The cubic Bezier from (0, 0) to (1, 1) with control points (x1, y1), (x2, y2) at x = p. */
export function solveBezier(p: number, x1: number, y1: number, x2: number, y2: number): number {
  if (p <= 0) return 0;
  if (p >= 1) return 1;
  let s = p;
  for (let i = 0; i < NEWTON_STEPS; i += 1) {
    const err = bezierCoord(s, x1, x2) - p;
    if (Math.abs(err) < BEZIER_TOLERANCE) return bezierCoord(s, y1, y2);
    const slope = bezierSlope(s, x1, x2);
    if (Math.abs(slope) < BEZIER_TOLERANCE) break;
    s -= err / slope;
  }
  let lo = 0;
  let hi = 1;
  s = p;
  for (let i = 0; i < BISECTION_STEPS; i += 1) {
    const x = bezierCoord(s, x1, x2);
    if (Math.abs(x - p) < BEZIER_TOLERANCE) break;
    if (x < p) lo = s;
    else hi = s;
    s = (lo + hi) / 2;
  }
  return bezierCoord(s, y1, y2);
}

export function easeProgress(p: number, kind: KeyframeInterpolation | undefined, bezier?: number[]): number {
  switch (kind) {
    case 'ease-in':
      return p * p;
    case 'ease-out':
      return p * (2 - p);
    case 'ease-in-out':
      return p < 0.5 ? 2 * p * p : -1 + (4 - 2 * p) * p;
    case 'step':
      return 0;
    case 'custom':
      return bezier && bezier.length === 4 ? solveBezier(p, bezier[0], bezier[1], bezier[2], bezier[3]) : p;
    default:
      return p;
  }
}

/** A discrete parameter's value: the nearest multiple of `step`, halves up. */
export function roundToStep(value: number, step: number): number {
  return Math.round(value / step) * step;
}

type Key = AnimationTrack['keyframes'][number];

/**
 * The track's enabled keyframes in time order, each run of keyframes within
 * KEYFRAME_COINCIDENCE of the run's first one standing as the one listed last in the track.
 */
function workingKeys(keys: readonly Key[]): Key[] {
  const enabled: { k: Key; at: number }[] = [];
  let ordered = true;
  for (let i = 0; i < keys.length; i += 1) {
    const k = keys[i];
    if (k.disabled || !Number.isFinite(k.timestamp)) continue;
    const prev = enabled[enabled.length - 1];
    if (prev && !(k.timestamp - prev.k.timestamp > KEYFRAME_COINCIDENCE)) ordered = false;
    enabled.push({ k, at: i });
  }
  // Usually the keyframes ascend with clear gaps: they are their own working list.
  if (ordered) return enabled.map((e) => e.k);
  enabled.sort((a, b) => a.k.timestamp - b.k.timestamp || a.at - b.at);
  const out: Key[] = [];
  for (let i = 0; i < enabled.length; ) {
    const first = enabled[i].k.timestamp;
    let survivor = enabled[i];
    let j = i + 1;
    for (; j < enabled.length && Math.abs(enabled[j].k.timestamp - first) <= KEYFRAME_COINCIDENCE; j += 1) {
      if (enabled[j].at > survivor.at) survivor = enabled[j];
    }
    out.push(survivor.k);
    i = j;
  }
  return out;
}

// Working lists by keyframe list. Track updates replace a track's keyframe list and never
// change one in place, so a list seen before has the same working list: a track sampled at
// many times (a curve, a preview, every frame of playback) is ordered and collapsed once.
const workingByList = new WeakMap<readonly Key[], Key[]>();

function cachedWorkingKeys(keys: readonly Key[]): Key[] {
  let working = workingByList.get(keys);
  if (!working) {
    working = workingKeys(keys);
    workingByList.set(keys, working);
  }
  return working;
}

/**
 * The greatest index whose timestamp is at most `slack` after `t` (timestamp − t ≤ slack; the
 * list ascends), or -1.
 */
function lastUpTo(keys: readonly Key[], t: number, slack: number): number {
  let lo = 0;
  let hi = keys.length;
  while (lo < hi) {
    const mid = (lo + hi) >>> 1;
    if (keys[mid].timestamp - t <= slack) lo = mid + 1;
    else hi = mid;
  }
  return lo - 1;
}

/** The track's value at `t`, or undefined when it has no enabled keyframe. */
export function sampleTrack(track: Pick<AnimationTrack, 'keyframes'>, t: number): KeyframeValue | undefined {
  const keys = cachedWorkingKeys(track.keyframes);
  if (!keys.length) return undefined;
  if (Number.isNaN(t)) return keys[0].value; // a time that is not a number
  // The working list ascends, so the keyframes within KEYFRAME_COINCIDENCE of `t` are a run
  // that ends at the last one no more than that after `t`; the latest of them stands.
  const near = lastUpTo(keys, t, KEYFRAME_COINCIDENCE);
  if (near >= 0 && Math.abs(keys[near].timestamp - t) <= KEYFRAME_COINCIDENCE) return keys[near].value;
  if (t <= keys[0].timestamp) return keys[0].value;
  const last = keys[keys.length - 1];
  if (t >= last.timestamp) return last.value;
  // No keyframe lies at `t`: the segment is the one that starts at the last keyframe before it.
  const k = lastUpTo(keys, t, 0);
  const a = keys[k];
  const b = keys[k + 1];
  if (typeof a.value !== 'number' || typeof b.value !== 'number') return a.value;
  const p = (t - a.timestamp) / (b.timestamp - a.timestamp);
  return a.value + (b.value - a.value) * easeProgress(p, b.interpolation, b.bezier);
}

/**
 * The step the page rounds a parameter's sampled values to when it writes them into the stack:
 * a number, undefined when it writes them as they are, null when it does not decide (the
 * layer is not in the stack, or is no effect): the track's own step stands then.
 */
export type WrittenStepOf = (effectId: string, path: string) => number | undefined | null;

// Makes the look-up for one project handed to the renderer (it may index the stack once).
let writtenSteps: () => WrittenStepOf = () => () => null;

/** Set once the stack is at hand. */
export function setWrittenStepOf(steps: () => WrittenStepOf): void {
  writtenSteps = steps;
}

type NativeTrack = { effectId?: unknown; parameterPath?: unknown; step?: number; keyframes?: { presetInstanceId?: string; disabled?: boolean }[] };

/** The track with the step the page rounds its values to, so that the renderer rounds alike. */
function withWrittenStep<T extends NativeTrack>(t: T, writtenStepOf: WrittenStepOf): T {
  if (!t || typeof t.effectId !== 'string' || typeof t.parameterPath !== 'string') return t;
  const step = writtenStepOf(t.effectId, t.parameterPath);
  if (step === null || step === t.step) return t;
  if (step !== undefined) return { ...t, step };
  if (t.step === undefined) return t;
  const rest = { ...t };
  delete rest.step;
  return rest;
}

/**
 * The project as the native renderer is to sample it: the keyframes of disabled preset regions
 * marked disabled, and each track with the step the page rounds its parameter's values to (a
 * track may carry none, as one an agent, a preset or an older file gave, or another one). A
 * region switched off silences its keyframes, and the renderer reads the keyframes alone, not
 * the regions that own them. Anything that is no animation record with its lists, or needs
 * no change, is answered as it is.
 */
export function projectForRenderer<P>(project: P): P {
  const p = project as Partial<Pick<AnimationProject, 'tracks' | 'presetInstances'>> | null;
  if (!p || typeof p !== 'object' || !Array.isArray(p.tracks) || !Array.isArray(p.presetInstances)) return project;
  const off = new Set(p.presetInstances.filter((r) => r?.disabled === true).map((r) => r.id));
  const silenced = (k: { presetInstanceId?: string; disabled?: boolean }) => k.presetInstanceId !== undefined && off.has(k.presetInstanceId) && k.disabled !== true;
  let changed = false;
  const stepOf = writtenSteps();
  const tracks = p.tracks.map((t) => {
    const quiet = off.size && Array.isArray(t?.keyframes) && t.keyframes.some(silenced) ? { ...t, keyframes: t.keyframes.map((k) => (silenced(k) ? { ...k, disabled: true } : k)) } : t;
    const out = withWrittenStep(quiet, stepOf);
    if (out !== t) changed = true;
    return out;
  });
  return changed ? { ...project, tracks } : project;
}

type Timing = Pick<AnimationProject, 'duration' | 'frameRate'> & { dropLastFrame?: boolean };

/**
 * ceil(product) of a product duration × frameRate, its rounding error forgiven: a duration that
 * ends on a frame boundary (2.2 s at 25 frames a second) can give a product just above the
 * whole number (55.00000000000001), whose bare ceiling would add a frame that starts at the
 * duration itself. Less than a millionth of a frame above a whole number of at least 1 counts
 * as that number, as in frameAt. The native side counts frames the same way.
 */
export function ceilFrameCount(product: number): number {
  const whole = Math.ceil(product);
  return whole >= 2 && whole - product > 1 - 1e-6 ? whole - 1 : whole;
}

/** Frames of the project: ceil(duration × frameRate), one fewer with dropLastFrame. */
export function frameCount(p: Timing): number {
  const count = ceilFrameCount(p.duration * p.frameRate);
  return p.dropLastFrame ? Math.max(1, count - 1) : count;
}

/** The duration that is rendered: frameCount ÷ frameRate with dropLastFrame, else the duration. */
export function effectiveDuration(p: Timing): number {
  return p.dropLastFrame ? frameCount(p) / p.frameRate : p.duration;
}

/**
 * The frame a time falls on. A frame's own time reached by arithmetic (k / rate, or a step of
 * 1 / rate from another frame's time) can land a rounding error below that frame's start,
 * so a time within a millionth of a frame below a start counts as that frame.
 */
export function frameAt(t: number, frameRate: number): number {
  return Math.floor(t * frameRate + 1e-6);
}

/**
 * `t` moved by `frames` frame intervals. A time that lands within a millionth of a frame of a
 * frame's start lands on that start exactly (k ÷ frameRate, the time a typed frame gives):
 * adding 1 ÷ frameRate step by step drifts by rounding errors, and a time a rounding error
 * short of a frame shows the frame before it. A time between frames keeps its offset.
 */
export function stepTime(t: number, frameRate: number, frames: number): number {
  const position = t * frameRate + frames;
  const k = Math.round(position);
  return Math.abs(position - k) < 1e-6 ? k / frameRate : t + frames / frameRate;
}

/** On twos and more, the time of the first frame of the step that holds the frame at `t`. */
export function quantizeTime(t: number, frameRate: number, frameStep: number): number {
  if (frameStep <= 1) return t;
  const f = frameAt(t, frameRate);
  return (f - (f % frameStep)) / frameRate;
}

/** "m:ss.mmm". */
export function formatTime(t: number): string {
  const ms = Math.round(Math.max(0, t) * 1000);
  const minutes = Math.floor(ms / 60000);
  const seconds = Math.floor((ms % 60000) / 1000);
  const millis = ms % 1000;
  return `${String(minutes).padStart(2, '0')}:${String(seconds).padStart(2, '0')}.${String(millis).padStart(3, '0')}`;
}

/**
 * Seconds from "m:ss[.fff]" (two-digit seconds below 60) or plain seconds; null when not a
 * time. "1:5" is refused: it could mean 1:05 or 1:50.
 */
export function parseTimeText(text: string): number | null {
  const s = text.trim();
  const clock = /^(\d+):(\d{2})(?:\.(\d{1,3}))?$/.exec(s);
  if (clock) {
    const sec = Number(clock[2]);
    if (sec >= 60) return null;
    return Number(clock[1]) * 60 + sec + (clock[3] ? Number(`0.${clock[3]}`) : 0);
  }
  if (/^\d+(\.\d+)?$|^\.\d+$/.test(s)) return Number(s);
  return null;
}

/** A frame number from "12" or "f12"; null when not one. */
export function parseFrameText(text: string): number | null {
  const m = /^f?(\d+)$/i.exec(text.trim());
  return m ? Number(m[1]) : null;
}
