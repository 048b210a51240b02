// Reading an animation record from a project document or another outside source: every
// member is checked, unusable tracks and keyframes are dropped, and defaults fill the gaps.
import { createLogger } from '../shell/logger';
import { INTERPOLATIONS, mintId, type AnimationProject, type AnimationTrack, type Keyframe, type PresetInstance } from './types';

const log = createLogger('quorvane::ui::timeline');

type Rec = Record<string, unknown>;
const isRec = (v: unknown): v is Rec => typeof v === 'object' && v !== null && !Array.isArray(v);
const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

function finiteValue(v: unknown): boolean {
  if (typeof v === 'number') return Number.isFinite(v);
  if (Array.isArray(v)) return v.every(finiteValue);
  if (isRec(v)) return Object.values(v).every(finiteValue);
  return typeof v === 'boolean' || typeof v === 'string';
}

function readKeyframe(raw: unknown): Keyframe | null {
  if (!isRec(raw) || !finite(raw.timestamp) || raw.value === undefined || raw.value === null || !finiteValue(raw.value)) return null;
  const interpolation = INTERPOLATIONS.includes(raw.interpolation as never) ? (raw.interpolation as Keyframe['interpolation']) : 'linear';
  const k: Keyframe = { id: typeof raw.id === 'string' && raw.id ? raw.id : mintId('keyframe'), timestamp: raw.timestamp, value: raw.value as Keyframe['value'], interpolation };
  if (Array.isArray(raw.bezier) && raw.bezier.length === 4 && raw.bezier.every(finite)) k.bezier = raw.bezier as Keyframe['bezier'];
  if (typeof raw.name === 'string') k.name = raw.name;
  if (typeof raw.presetInstanceId === 'string') k.presetInstanceId = raw.presetInstanceId;
  if (raw.disabled === true) k.disabled = true;
  return k;
}

function readTrack(raw: unknown): AnimationTrack | null {
  if (!isRec(raw) || typeof raw.effectId !== 'string' || typeof raw.parameterPath !== 'string' || !raw.parameterPath) return null;
  const keys = (Array.isArray(raw.keyframes) ? raw.keyframes : []).map(readKeyframe).filter((k): k is Keyframe => k !== null);
  const t: AnimationTrack = {
    id: typeof raw.id === 'string' && raw.id ? raw.id : mintId('track'),
    effectId: raw.effectId,
    parameterPath: raw.parameterPath,
    keyframes: keys.sort((a, b) => a.timestamp - b.timestamp),
  };
  if (finite(raw.step) && raw.step > 0) t.step = raw.step;
  return t;
}

function readRegion(raw: unknown): PresetInstance | null {
  if (!isRec(raw) || typeof raw.id !== 'string' || typeof raw.trackId !== 'string' || typeof raw.presetType !== 'string') return null;
  if (!finite(raw.startTime) || !finite(raw.endTime)) return null;
  const overflow = raw.overflow === 'wrap' || raw.overflow === 'mirror' ? raw.overflow : 'clamp';
  return {
    ...(raw as unknown as PresetInstance),
    parameters: isRec(raw.parameters) ? raw.parameters : {},
    baselineValue: finite(raw.baselineValue) ? raw.baselineValue : 0,
    overflow,
    loop: raw.loop === true,
  };
}

/** The animation record of a document, or null when it holds none. */
export function readAnimationProject(raw: unknown): AnimationProject | null {
  if (!isRec(raw)) return null;
  const at = new Date().toISOString();
  const tracks = (Array.isArray(raw.tracks) ? raw.tracks : []).map(readTrack).filter((t): t is AnimationTrack => t !== null);
  const dropped = (Array.isArray(raw.tracks) ? raw.tracks.length : 0) - tracks.length;
  if (dropped > 0) log.warn('dropped unreadable animation tracks', { count: dropped });
  const frameStep = Number.isInteger(raw.frameStep) && (raw.frameStep as number) >= 1 ? (raw.frameStep as number) : 1;
  const p: AnimationProject = {
    id: typeof raw.id === 'string' && raw.id ? raw.id : mintId('project'),
    name: typeof raw.name === 'string' ? raw.name : 'Untitled Animation',
    duration: finite(raw.duration) && raw.duration > 0 ? raw.duration : 3,
    frameRate: finite(raw.frameRate) && raw.frameRate > 0 ? raw.frameRate : 60,
    frameStep,
    tracks,
    presetInstances: (Array.isArray(raw.presetInstances) ? raw.presetInstances : []).map(readRegion).filter((r): r is PresetInstance => r !== null),
    createdAt: typeof raw.createdAt === 'string' ? raw.createdAt : at,
    updatedAt: typeof raw.updatedAt === 'string' ? raw.updatedAt : at,
  };
  if (raw.dropLastFrame === true) p.dropLastFrame = true;
  if (Array.isArray(raw.timelineCollapsedGroups)) p.timelineCollapsedGroups = raw.timelineCollapsedGroups.filter((g): g is string => typeof g === 'string');
  return p;
}

/**
 * An animation record as the project document holds it, with the members that the document
 * leaves out when empty or default put back ("presetInstances", a region's "overflow" and
 * "loop", a track's "keyframes"); every other member stays as it was read.
 */
export function withOmittedMembers(raw: unknown): AnimationProject | null {
  if (!isRec(raw)) return null;
  const tracks = (Array.isArray(raw.tracks) ? raw.tracks : []).map((t) => (isRec(t) && !Array.isArray(t.keyframes) ? { ...t, keyframes: [] } : t));
  const presetInstances = (Array.isArray(raw.presetInstances) ? raw.presetInstances : []).map((r) =>
    isRec(r) && (r.overflow === undefined || r.loop === undefined) ? { ...r, overflow: r.overflow ?? 'clamp', loop: r.loop ?? false } : r,
  );
  const frameStep = Number.isInteger(raw.frameStep) && (raw.frameStep as number) >= 1 ? raw.frameStep : 1;
  return { ...raw, tracks, presetInstances, frameStep } as unknown as AnimationProject;
}
