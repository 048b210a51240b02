// The project timeline of the editor: the animation record, the playhead and preview mode,
// the viewport, the keyframe selection and the clipboards. Every timeline, keyframe and
// preset-region edit goes through here; playback, rendering and the document read it.
import { create } from 'zustand';
import { driverAudio } from '../audio/drivers/bakeRegion';
import { isBlendModePath } from '../components/inputs/parameterScope';
import { useHistoryStore } from '../history/historyStore';
import { createLogger } from '../shell/logger';
import { useProjectStore } from '../stores/projectStore';
import { clampSpan, defaultParameters, generateRegionKeyframes, presetDefinition, regionLabel, type GeneratorContext } from './presets';
import { newDriverFields } from '../audio/drivers/driverPresets';
import type {
  AnimationProject,
  AnimationTrack,
  Keyframe,
  KeyframeInterpolation,
  KeyframeRef,
  KeyframeValue,
  PresetInstance,
  PreviewMode,
} from './types';
import { isAudioDriverType, isExternalInputType, mintId, randomBase36 } from './types';
import { KEYFRAME_COINCIDENCE, stepTime } from './sampling';
import { keyframeFinder, keyframeRefTest, trackFinder } from './keyframeLookup';
import { timeBounds } from './geometry';
import { relatedPaths } from './valuePaths';

const log = createLogger('quorvane::ui::timeline');

export const BLEND_REFUSED = 'Blend modes cannot be animated.';
export const OVERLAP_REFUSED = 'Continuous external inputs cannot overlap another external or audio input on this parameter.';
export const EXTERNAL_APPLY_REFUSED = 'Use MIDI input authoring or OSC input authoring to assign an external input region.';
export const EXTERNAL_REGENERATE_REFUSED = 'External inputs are continuous and cannot be moved, resized, baked or replaced as an animation preset.';
export const EXTERNAL_CONVERT_REFUSED = 'External input is live and cannot be converted to baked keyframes.';
export const EXTERNAL_MOVE_REFUSED = 'External inputs are continuous and cannot be moved or resized.';
export const EXTERNAL_LIMIT_REFUSED = 'A project supports at most 256 external input regions.';
export const MAX_EXTERNAL_REGIONS = 256;
export const CLIP_REFUSED = 'The Clip preset only animates layer visibility.';
const TIME_EPSILON = 0.000001;

export interface KeyframeClipboardEntry {
  sourceDuration: number;
  sourceTrackId: string;
  sourceEffectId: string;
  sourceParameterPath: string;
  sourceSceneNode?: { kind: string; nodeType?: string };
  keyframe: Pick<Keyframe, 'timestamp' | 'value' | 'interpolation' | 'name' | 'bezier' | 'disabled'>;
}

export interface RegionClipboard {
  sourceDuration: number;
  regions: { region: PresetInstance; parameterPath: string; effectId: string }[];
}

export interface TimelineState {
  currentTime: number;
  isPlaying: boolean;
  loop: boolean;
}

/** How regions find their parameter's range and the project's frame grid. */
export const regionHooks: {
  rangeOf: (effectId: string, path: string) => { min?: number; max?: number } | undefined;
  stepOf: (effectId: string, path: string) => number | undefined;
  /**
   * The fields a copied external input region takes on the track it is pasted to (its span,
   * baseline and range there); throws the refusal when it cannot be pasted there.
   */
  pastedInput: (region: PresetInstance, track: AnimationTrack) => Partial<PresetInstance>;
  /** The parameter's current value on its layer (undefined when unknown). */
  valueOf: (effectId: string, path: string) => unknown;
  /**
   * The span that the "Clip" region on `track` takes on a timeline of `duration` seconds, from
   * the timing of the video clip on the track's layer; null when the layer shows no clip.
   */
  clipSpan: (track: AnimationTrack, duration: number) => { startTime: number; endTime: number } | null;
} = {
  rangeOf: () => undefined,
  stepOf: () => undefined,
  pastedInput: () => ({}),
  valueOf: () => undefined,
  clipSpan: () => null,
};

/**
 * The fields a region copied from another parameter takes where it is pasted: it starts from
 * that parameter's current value, as a region applied there does, and on a parameter of
 * another path it leaves behind the values it held of its own (its range, a fade's ends).
 */
function pastedRegionFields(region: PresetInstance, from: { effectId: string; parameterPath: string }, to: AnimationTrack): Partial<PresetInstance> {
  if (from.effectId === to.effectId && from.parameterPath === to.parameterPath) return {};
  const v = regionHooks.valueOf(to.effectId, to.parameterPath);
  const baseline = typeof v === 'boolean' ? (v ? 1 : 0) : typeof v === 'number' ? v : Number.NaN;
  const fields: Partial<PresetInstance> = Number.isFinite(baseline) ? { baselineValue: baseline } : {};
  if (from.parameterPath === to.parameterPath || region.presetType === 'visibility-window') return fields;
  const { startValue: _start, endValue: _end, ...parameters } = region.parameters ?? {};
  return { ...fields, parameterRange: undefined, parameters };
}

export interface AnimationStoreState {
  previewMode: PreviewMode;
  isAnimationMode: boolean;
  project: AnimationProject | null;
  timeline: TimelineState;
  timelineSeekRevision: number;
  timelineViewport: { zoom: number; scrollSec: number };
  renderProgress: { currentFrame: number; totalFrames: number; percentage: number; status: string };
  isCachedPlaybackActive: boolean;
  onCacheInvalidate: (() => void) | null;
  draggingKeyframeTimestamp: number | null;
  selectedTimelineKeyframe: KeyframeRef | null;
  selectedTimelineKeyframes: KeyframeRef[];
  selectedTimelinePresetInstance: string | null;
  selectedTimelinePresetInstances: string[];
  selectedTimelineAudioInputId: string | null;
  timelineTrackReveal: { projectId: string; trackId: string; requestId: number; contextMenuAt?: { x: number; y: number } } | null;
  keyframeClipboard: KeyframeClipboardEntry | null;
  keyframeClipboardEntries: KeyframeClipboardEntry[];
  regionClipboard: RegionClipboard | null;
  videoSource: { mediaFps: number; frameCount: number; trimIn: number; trimOut: number; includeAudio?: boolean; probe?: unknown } | null;
  audioSource: unknown;

  createProject: (name?: string, duration?: number, frameRate?: number) => AnimationProject;
  resetProjectState: () => void;
  setPreviewMode: (mode: PreviewMode) => void;
  setProjectDuration: (seconds: number) => void;
  setProjectFrameRate: (fps: number) => void;
  setProjectFrameStep: (n: number) => void;
  setProjectDropLastFrame: (on: boolean) => void;
  setVideoTrim: (trimIn: number, trimOut: number) => void;
  addTrack: (effectId: string, path: string, step?: number, value?: unknown) => AnimationTrack;
  removeTrack: (trackId: string) => void;
  getTrack: (effectId: string, path: string) => AnimationTrack | undefined;
  convertTrackValues: (effectId: string, path: string, convert: (v: number) => number) => void;
  addKeyframe: (trackId: string, time: number, value: unknown, interpolation?: KeyframeInterpolation, presetInstanceId?: string) => Keyframe | null;
  addKeyframes: (trackId: string, list: Keyframe[], options?: { invalidateCache?: boolean }) => void;
  updateKeyframe: (trackId: string, keyframeId: string, fields: Partial<Keyframe>) => void;
  updateKeyframes: (
    list: { trackId: string; keyframeId: string; fields: Partial<Keyframe> }[],
    /** `coalesceKey`: null records a step of its own; absent, edits of the same keyframes and fields merge. */
    options?: { historyLabel?: string; coalesceKey?: string | null; invalidateCache?: boolean },
  ) => void;
  removeKeyframe: (trackId: string, keyframeId: string) => void;
  removeKeyframes: (refs: KeyframeRef[], label?: string) => void;
  moveKeyframe: (trackId: string, keyframeId: string, time: number) => void;
  duplicateKeyframe: (trackId: string, keyframeId: string, time?: number) => Keyframe | null;
  copyKeyframes: (refs: KeyframeRef[]) => void;
  cutKeyframe: (trackId: string, keyframeId: string) => void;
  /** `path`: the parameter the value is pasted on, which picks the copied keyframes it takes. */
  canPasteKeyframeValue: (value: unknown, path?: string) => boolean;
  canPasteKeyframeToTrack: (trackId: string, value?: unknown) => boolean;
  pasteKeyframeToTrack: (trackId: string, value?: unknown, entry?: KeyframeClipboardEntry) => Keyframe | null;
  /**
   * The copied keyframes a paste puts on a track: those copied from one parameter (the track
   * itself, else one of the same parameter path, else the first copied), in copy order.
   */
  clipboardEntriesFor: (trackId?: string, path?: string) => KeyframeClipboardEntry[];
  /**
   * Pastes copied keyframes onto one track, each at its own copied time (absent `entries`, the
   * clipboard's for the track); selects them. Answers the pasted keyframes.
   */
  pasteKeyframesToTrack: (trackId: string, value?: unknown, entries?: KeyframeClipboardEntry[]) => Keyframe[];
  /**
   * Ends the regions of their tracks that the given manual keyframes fall in at the keyframes'
   * times (as an added keyframe does); the step merges with `coalesceKey`'s.
   */
  truncateRegionsAtKeyframes: (refs: KeyframeRef[], historyLabel: string, coalesceKey: string | null) => void;
  duplicateIndexedParameterAnimation: (effectId: string, collectionPath: string, index: number) => void;
  /** Drops the tracks of a removed collection element and moves those of later elements down by one index. */
  removeIndexedParameterAnimation: (effectId: string, collectionPath: string, index: number) => void;
  /** Exchanges the tracks of two collection elements that swapped places. */
  swapIndexedParameterAnimation: (effectId: string, collectionPath: string, a: number, b: number) => void;
  removeAnimationForEffects: (ids: string[]) => void;
  setTimelineGroupCollapsed: (group: string, collapsed: boolean) => void;
  setPresetBundleCollapsed: (bundleId: string, collapsed: boolean) => void;
  setCurrentTime: (t: number) => void;
  setPlaybackClockTime: (t: number) => void;
  play: () => void;
  pause: () => void;
  stop: () => void;
  togglePlayPause: () => void;
  setLoop: (on: boolean) => void;
  nextFrame: () => void;
  previousFrame: () => void;
  setRenderProgress: (p: Partial<AnimationStoreState['renderProgress']>) => void;
  resetRenderProgress: () => void;
  selectKeyframes: (refs: KeyframeRef[]) => void;
  selectRegions: (ids: string[]) => void;
  clearSelection: () => void;
  setViewport: (v: Partial<{ zoom: number; scrollSec: number }>) => void;
  revealTrack: (trackId: string, contextMenuAt?: { x: number; y: number }) => void;
  fitToTimeline: (refs: KeyframeRef[], regionIds: string[]) => void;
  setKeyframesDisabled: (refs: KeyframeRef[], disabled: boolean) => void;

  applyPreset: (effectId: string, path: string, presetType: string, currentValue: unknown) => PresetInstance;
  updateRegion: (id: string, fields: Partial<PresetInstance>, options?: { label?: string; coalesceKey?: string }) => void;
  /**
   * Bakes every audio-driver region anew from the project audio (no history step of its own).
   * A bake is no edit of a region: each keeps its own span (one running past the project end
   * too) and its flags.
   */
  bakeAudioDrivers: () => void;
  /** `fields` may be a function of each region, for an edit that keeps the region's own other values. */
  updateRegions: (
    ids: string[],
    change: { startOffset?: number; endOffset?: number; duration?: number; fields?: Partial<PresetInstance> | ((r: PresetInstance) => Partial<PresetInstance>); field?: string },
  ) => void;
  /** `gesture` tells one drag from the next: the moves of one drag make one step. */
  moveRegion: (id: string, startTime: number, endTime: number, gesture?: number) => void;
  renameRegion: (id: string, name: string) => void;
  setRegionsDisabled: (ids: string[], disabled: boolean) => void;
  deleteRegions: (ids: string[]) => void;
  convertRegionsToManual: (ids: string[]) => void;
  deleteBundle: (bundleId: string) => void;
  detachBundle: (bundleId: string) => void;
  copyRegions: (ids: string[]) => void;
  pasteRegion: (trackId: string) => void;
  addRegion: (region: Omit<PresetInstance, 'id'> & { id?: string }, options?: { history?: string | null }) => PresetInstance;
  setManualKeyframesDisabled: (trackId: string, disabled: boolean) => void;
  deleteTrackAnimation: (trackId: string) => void;
}

const DEFAULT_TIMELINE: TimelineState = { currentTime: 0, isPlaying: false, loop: true };

/** The coalescing key of the moves of a region's span: those of one drag (`gesture`) make one step. */
export const regionDragKey = (id: string, gesture?: number) => `preset-instance::${id}::span${gesture === undefined ? '' : `::${gesture}`}`;

function nowIso(): string {
  return new Date().toISOString();
}

/** A new project record without tracks or regions (the one Video and Live mode start with). */
export function emptyAnimationProject(name = 'Untitled Animation', duration = 3, frameRate = 60): AnimationProject {
  const at = nowIso();
  return {
    id: mintId('project'),
    name,
    duration: Number.isFinite(duration) && duration > 0 ? duration : 3,
    frameRate: Number.isFinite(frameRate) && frameRate > 0 ? frameRate : 60,
    frameStep: 1,
    tracks: [],
    presetInstances: [],
    createdAt: at,
    updatedAt: at,
  };
}

export function lastSegment(path: string): string {
  return path.slice(path.lastIndexOf('.') + 1);
}

/**
 * Whether times asked for keyframes of one track more than a coincidence apart end up within one
 * once held inside the project.
 */
function heldTogether(asked: { trackId: string; fields: Partial<Keyframe> }[], held: { trackId: string; fields: Partial<Keyframe> }[]): boolean {
  const byTrack = new Map<string, [number, number][]>();
  asked.forEach((e, i) => {
    const t = held[i].fields.timestamp;
    if (typeof e.fields.timestamp !== 'number' || typeof t !== 'number') return;
    const times = byTrack.get(e.trackId);
    if (times) times.push([e.fields.timestamp, t]);
    else byTrack.set(e.trackId, [[e.fields.timestamp, t]]);
  });
  for (const times of byTrack.values()) {
    times.sort((a, b) => a[0] - b[0]);
    for (let i = 1; i < times.length; i += 1) {
      if (times[i][0] - times[i - 1][0] > KEYFRAME_COINCIDENCE && Math.abs(times[i][1] - times[i - 1][1]) <= KEYFRAME_COINCIDENCE) return true;
    }
  }
  return false;
}

/** Each id's places in a list (more than one where a damaged record repeats an id). */
function placesById(list: readonly { id: string }[]): Map<string, number[]> {
  const places = new Map<string, number[]>();
  list.forEach((item, i) => {
    const at = places.get(item.id);
    if (at) at.push(i);
    else places.set(item.id, [i]);
  });
  return places;
}

function sortKeys(keys: Keyframe[]): Keyframe[] {
  return [...keys].sort((a, b) => a.timestamp - b.timestamp);
}

/**
 * The track's keyframes with those of one region written afresh. Of keyframes at one instant
 * the one listed last counts, so a new keyframe at an instant where the region had one takes
 * the old one's place among the others there: a manual keyframe that stood after the region's
 * (one that ended the region there) still counts. Elsewhere new keyframes come after those
 * already at their instant, as keyframes added to a track do.
 */
function withRegionKeys(keys: Keyframe[], regionId: string, generated: Keyframe[]): Keyframe[] {
  const rank = new Map<Keyframe, number>();
  const oldAt = new Map<number, number[]>();
  keys.forEach((k, i) => {
    if (k.presetInstanceId !== regionId) rank.set(k, i);
    else oldAt.set(k.timestamp, [...(oldAt.get(k.timestamp) ?? []), i]);
  });
  const others = keys.filter((k) => k.presetInstanceId !== regionId);
  const placed = generated.map((k, j) => {
    const slot = oldAt.get(k.timestamp)?.shift();
    rank.set(k, slot ?? keys.length + j);
    return k;
  });
  return [...others, ...placed].sort((a, b) => a.timestamp - b.timestamp || rank.get(a)! - rank.get(b)!);
}

let playTimer: ReturnType<typeof setInterval> | null = null;

/** What plays the timeline once the playback controller is installed, instead of the store's own timer. */
export const playbackDriver: { current: { play: () => void; pause: () => void } | null } = { current: null };

function stopTimer(): void {
  if (playTimer !== null) clearInterval(playTimer);
  playTimer = null;
  playbackDriver.current?.pause();
}

/** True when two values have the same shape: primitive types, array lengths and keys. */
export function sameShape(a: unknown, b: unknown): boolean {
  if (Array.isArray(a) || Array.isArray(b)) {
    return Array.isArray(a) && Array.isArray(b) && a.length === b.length && a.every((v, i) => sameShape(v, b[i]));
  }
  if (a !== null && b !== null && typeof a === 'object' && typeof b === 'object') {
    const ka = Object.keys(a).sort();
    const kb = Object.keys(b).sort();
    return ka.length === kb.length && ka.every((k, i) => k === kb[i] && sameShape((a as Record<string, unknown>)[k], (b as Record<string, unknown>)[k]));
  }
  return typeof a === typeof b && a !== null && b !== null;
}

/** True when merging `fields` into the keyframe changes it (a time by more than TIME_EPSILON). */
function changesKeyframe(k: Keyframe, fields: Partial<Keyframe>): boolean {
  return Object.entries(fields).some(([name, v]) => {
    const had = (k as unknown as Record<string, unknown>)[name];
    if (name === 'timestamp' && typeof v === 'number') return !(Math.abs(v - k.timestamp) <= TIME_EPSILON);
    if (v === had) return false;
    return !(v !== null && had !== null && typeof v === 'object' && typeof had === 'object' && JSON.stringify(v) === JSON.stringify(had));
  });
}

function isFiniteValue(v: unknown): boolean {
  if (typeof v === 'number') return Number.isFinite(v);
  if (Array.isArray(v)) return v.every(isFiniteValue);
  if (v !== null && typeof v === 'object') return Object.values(v).every(isFiniteValue);
  return typeof v === 'boolean' || typeof v === 'string';
}

/** The element index of a parameter path inside a collection ("shapes.2.x" in "shapes" is 2), or null. */
function collectionIndexOf(collectionPath: string, path: string): number | null {
  const prefix = `${collectionPath}.`;
  if (!path.startsWith(prefix)) return null;
  const seg = path.slice(prefix.length).split('.')[0]!;
  return /^\d+$/.test(seg) ? Number(seg) : null;
}

/** The same parameter path with the collection element's index replaced. */
function withCollectionIndex(collectionPath: string, path: string, index: number): string {
  const rest = path.slice(collectionPath.length + 1).split('.').slice(1);
  return [collectionPath, String(index), ...rest].join('.');
}

function record(label: string | null | undefined, key?: string | null): void {
  if (!label) return;
  useHistoryStore.getState().recordHistoryStep(label, key ?? null);
}

function plural(n: number, one: string, many: string): string {
  return n === 1 ? one : many.replace('{n}', String(n));
}

const ctxFor = (p: AnimationProject, track: AnimationTrack): GeneratorContext => ({
  fps: p.frameRate,
  range: regionHooks.rangeOf(track.effectId, track.parameterPath),
  projectDuration: p.duration,
});

type TimelineSelection = Pick<AnimationStoreState, 'selectedTimelineKeyframes' | 'selectedTimelineKeyframe' | 'selectedTimelinePresetInstances' | 'selectedTimelinePresetInstance'>;

/**
 * The part of timeline selection `s` that `project` still holds: keyframes and preset regions
 * an edit, an undo or a redo took away leave it, so that the inspector and the Edit commands act
 * on what the timeline shows. The focused keyframe or region stays when it is left, else the
 * first left is focused.
 */
export function timelineSelectionIn(project: AnimationProject | null, s: TimelineSelection): TimelineSelection {
  const exists = keyframeRefTest(project);
  const keys = s.selectedTimelineKeyframes.filter(exists);
  const regionIds = new Set(project?.presetInstances.map((r) => r.id));
  const regions = s.selectedTimelinePresetInstances.filter((id) => regionIds.has(id));
  return {
    selectedTimelineKeyframes: keys,
    selectedTimelineKeyframe: s.selectedTimelineKeyframe && exists(s.selectedTimelineKeyframe) ? s.selectedTimelineKeyframe : (keys[0] ?? null),
    selectedTimelinePresetInstances: regions,
    selectedTimelinePresetInstance: s.selectedTimelinePresetInstance !== null && regions.includes(s.selectedTimelinePresetInstance) ? s.selectedTimelinePresetInstance : (regions[0] ?? null),
  };
}

/** The project with the region's keyframes written afresh. */
export function withRegionRegenerated(p: AnimationProject, region: PresetInstance, fallbackTrack?: { effectId: string; parameterPath: string; step?: number }): AnimationProject {
  let track = p.tracks.find((t) => t.id === region.trackId);
  let tracks = p.tracks;
  if (!track) {
    if (!fallbackTrack) return p;
    track = { id: region.trackId, effectId: fallbackTrack.effectId, parameterPath: fallbackTrack.parameterPath, keyframes: [], ...(fallbackTrack.step ? { step: fallbackTrack.step } : {}) };
    tracks = [...tracks, track];
  }
  // An audio driver bakes from the analysis of the project audio; while none is at hand (the
  // audio removed, missing or still being analysed) it keeps the baked keyframes inside its span.
  const kept =
    isAudioDriverType(region.presetType) && !driverAudio.current?.()?.analysis
      ? track.keyframes.filter((k) => k.presetInstanceId === region.id && k.timestamp >= region.startTime - 1e-9 && k.timestamp <= region.endTime + 1e-9)
      : null;
  const generated = kept ?? (isExternalInputType(region.presetType) ? [] : generateRegionKeyframes(region, ctxFor(p, track), () => mintId('keyframe')));
  const keys = withRegionKeys(track.keyframes, region.id, generated);
  return { ...p, tracks: tracks.map((t) => (t.id === region.trackId ? { ...t, keyframes: keys } : t)) };
}

/**
 * The record (a project, or any record with a list of tracks) with the step of a discrete
 * parameter on each of its tracks that carries none: one an agent, a preset or an older file
 * gave, or one saved before drivers, control mappings and agents gave their tracks a step. The
 * panels, the stack and the renderer then round the parameter's values alike. The same record
 * when no track needed one. `stepOf` looks the parameters up (by default on the layers in the
 * stack or being seeded).
 */
export function withParameterSteps<P>(record: P, stepOf: (effectId: string, path: string) => number | undefined = regionHooks.stepOf): P {
  const tracks = (record as { tracks?: unknown } | null)?.tracks;
  if (!Array.isArray(tracks)) return record;
  let stepped = false;
  const out = (tracks as (AnimationTrack | null)[]).map((t) => {
    if (!t || typeof t !== 'object' || (typeof t.step === 'number' && t.step > 0)) return t;
    const step = stepOf(t.effectId, t.parameterPath);
    if (!step) return t;
    stepped = true;
    return { ...t, step };
  });
  return stepped ? { ...record, tracks: out } : record;
}

/**
 * The project's regions and tracks copied once for a run of region edits and edited in place,
 * each id found by its places in them, so that the run costs what its regions cost. `put` does
 * what replacing the region of its id and then `withRegionRegenerated` do; `dropOwn` first drops
 * the keyframes the region's track holds of it.
 */
function regionBatch(p: AnimationProject) {
  const presetInstances = [...p.presetInstances];
  const tracks = [...p.tracks];
  const regionPlaces = placesById(presetInstances);
  const trackPlaces = placesById(tracks);
  const project: AnimationProject = { ...p, presetInstances, tracks };
  return {
    project,
    region: (id: string): PresetInstance | undefined => {
      const at = regionPlaces.get(id);
      return at ? presetInstances[at[0]] : undefined;
    },
    put: (region: PresetInstance, dropOwn = false): void => {
      for (const i of regionPlaces.get(region.id) ?? []) presetInstances[i] = region;
      const onTrack = trackPlaces.get(region.trackId);
      if (!onTrack) return;
      if (dropOwn) for (const i of onTrack) tracks[i] = { ...tracks[i], keyframes: tracks[i].keyframes.filter((k) => k.presetInstanceId !== region.id) };
      const [track] = withRegionRegenerated({ ...project, tracks: [tracks[onTrack[0]]] }, region).tracks;
      for (const i of onTrack) tracks[i] = { ...tracks[i], keyframes: track.keyframes };
    },
  };
}

/** The project with every audio-driver region baked anew over its own span, switched-off ones too. */
function withAudioDriversRebaked(p: AnimationProject): AnimationProject {
  let next = p;
  for (const r of p.presetInstances) if (isAudioDriverType(r.presetType)) next = withRegionRegenerated(next, r);
  return next;
}

export const useAnimationStore = create<AnimationStoreState>((set, get) => {
  /** The project with its lists present (a record read from a file may lack them). */
  const current = (): AnimationProject | null => {
    const p = get().project;
    if (!p || (Array.isArray(p.tracks) && Array.isArray(p.presetInstances) && p.frameStep >= 1)) return p;
    return { ...p, tracks: Array.isArray(p.tracks) ? p.tracks : [], presetInstances: Array.isArray(p.presetInstances) ? p.presetInstances : [], frameStep: p.frameStep >= 1 ? p.frameStep : 1 };
  };
  /** Writes the project, marks the document dirty and invalidates cached frames. */
  const commit = (project: AnimationProject, label?: string | null, key?: string | null, options: { invalidate?: boolean; extra?: Partial<AnimationStoreState> } = {}) => {
    set({ project: { ...project, updatedAt: nowIso() }, ...(options.extra ?? {}) });
    useProjectStore.getState().markDirty();
    if (options.invalidate !== false) get().onCacheInvalidate?.();
    record(label, key);
  };

  const withTracks = (p: AnimationProject, tracks: AnimationTrack[]): AnimationProject => {
    // Tracks without keyframes and without regions are dropped.
    const regionTracks = new Set(p.presetInstances.map((r) => r.trackId));
    return { ...p, tracks: tracks.filter((t) => t.keyframes.length > 0 || regionTracks.has(t.id)) };
  };

  const mapTrack = (p: AnimationProject, trackId: string, fn: (t: AnimationTrack) => AnimationTrack): AnimationProject => ({
    ...p,
    tracks: p.tracks.map((t) => (t.id === trackId ? fn(t) : t)),
  });

  /** The project with the regions that own the given keyframes marked as edited by the user. */
  const touchOwners = (p: AnimationProject, keys: Keyframe[]): AnimationProject => {
    const owners = new Set(keys.map((k) => k.presetInstanceId).filter((id): id is string => !!id));
    if (!owners.size) return p;
    return { ...p, presetInstances: p.presetInstances.map((r) => (owners.has(r.id) ? { ...r, userModified: true } : r)) };
  };

  /** A keyframe time from an edit: inside [0, duration], or null when it is no finite number. */
  const keyTime = (p: AnimationProject, t: unknown): number | null => {
    if (typeof t !== 'number' || !Number.isFinite(t)) {
      log.warn('refusing keyframe time', { time: String(t) });
      return null;
    }
    return Math.min(Math.max(0, t), p.duration);
  };

  /** The fields with their time kept inside the project; null when the time is no finite number. */
  const keyFields = (p: AnimationProject, fields: Partial<Keyframe>): Partial<Keyframe> | null => {
    if (!('timestamp' in fields)) return fields;
    const t = keyTime(p, fields.timestamp);
    return t === null ? null : { ...fields, timestamp: t };
  };

  const findKey = (trackId: string, keyframeId: string) => {
    const track = current()?.tracks.find((t) => t.id === trackId);
    const key = track?.keyframes.find((k) => k.id === keyframeId);
    return track && key ? { track, key } : null;
  };

  const trimSelection = (p: AnimationProject): Partial<AnimationStoreState> => timelineSelectionIn(p, get());

  /**
   * Moves the tracks of a collection's elements to the indices `to` gives (null drops a track
   * with its regions), so that the animation stays with its element when elements are removed
   * or reordered. Records no step: the edit of the collection itself does.
   */
  const reindexCollection = (effectId: string, collectionPath: string, to: (index: number) => number | null) => {
    const p = current();
    if (!p) return;
    const gone = new Set<string>();
    let changed = false;
    const tracks = p.tracks.flatMap((t) => {
      const i = t.effectId === effectId ? collectionIndexOf(collectionPath, t.parameterPath) : null;
      if (i === null) return [t];
      const j = to(i);
      if (j === null) {
        gone.add(t.id);
        return [];
      }
      if (j === i) return [t];
      changed = true;
      return [{ ...t, parameterPath: withCollectionIndex(collectionPath, t.parameterPath, j) }];
    });
    if (!gone.size && !changed) return;
    const next = { ...p, tracks, presetInstances: p.presetInstances.filter((r) => !gone.has(r.trackId)) };
    commit(next, null, null, { extra: trimSelection(next) });
  };

  /**
   * A timeline made longer carries the "Clip" regions that follow their video clips to where
   * the clips now end: a looping clip to the new end, a clip cut short by the old end to its own
   * end. A shorter timeline leaves them as they are (what lies past the end is not shown), and
   * so do regions the user took over.
   */
  const followClips = (p: AnimationProject, before: number): AnimationProject => {
    if (!(p.duration > before)) return p;
    let next = p;
    for (const r of p.presetInstances) {
      if (r.source !== 'clip-visibility' || r.userModified) continue;
      const track = next.tracks.find((t) => t.id === r.trackId);
      const span = track ? regionHooks.clipSpan(track, p.duration) : null;
      if (!span || (Math.abs(span.startTime - r.startTime) < 1e-9 && Math.abs(span.endTime - r.endTime) < 1e-9)) continue;
      const moved = { ...r, ...span };
      next = withRegionRegenerated({ ...next, presetInstances: next.presetInstances.map((o) => (o.id === r.id ? moved : o)) }, moved);
    }
    return next;
  };

  const overlaps = (p: AnimationProject, region: PresetInstance): boolean => {
    const external = isExternalInputType(region.presetType);
    const audio = isAudioDriverType(region.presetType);
    if (!external && !audio) return false;
    const trackOf = trackFinder(p);
    const track = trackOf(region.trackId);
    if (!track) return false;
    return p.presetInstances.some((o) => {
      if (o.id === region.id) return false;
      const ot = trackOf(o.trackId);
      if (!ot || ot.effectId !== track.effectId || !relatedPaths(ot.parameterPath, track.parameterPath)) return false;
      const oExternal = isExternalInputType(o.presetType);
      const oAudio = isAudioDriverType(o.presetType);
      if (!(external ? oExternal || oAudio : oExternal)) return false;
      return o.startTime < region.endTime && region.startTime < o.endTime;
    });
  };

  /** The region with merged fields re-clamped and checked, its keyframes regenerated. */
  const editRegions = (edits: { id: string; fields: Partial<PresetInstance> }[], label: string, key: string | null) => {
    const p = current();
    if (!p) return;
    const batch = regionBatch(p);
    const next = batch.project;
    let edited = false;
    for (const { id, fields } of edits) {
      const prior = batch.region(id);
      if (!prior) continue;
      if (isExternalInputType(prior.presetType)) {
        if (fields.startTime !== undefined || fields.endTime !== undefined) throw new Error(EXTERNAL_MOVE_REFUSED);
        throw new Error(EXTERNAL_REGENERATE_REFUSED);
      }
      const merged: PresetInstance = { ...prior, ...fields };
      Object.assign(merged, clampSpan(merged.startTime, merged.endTime, next.duration));
      if (merged.source) merged.userModified = true;
      if (overlaps(next, merged)) throw new Error(OVERLAP_REFUSED);
      // A region replaced by an audio driver has no bake yet: the keyframes its preset wrote are
      // none of the driver's, which bakes them afresh (or, without an analysis, needs a bake).
      batch.put(merged, isAudioDriverType(merged.presetType) && !isAudioDriverType(prior.presetType));
      edited = true;
    }
    if (!edited) return;
    commit(next, label, key);
  };

  const truncateRegionsAt = (p: AnimationProject, trackId: string, t: number): AnimationProject => {
    let next = p;
    for (const r of p.presetInstances) {
      if (r.trackId !== trackId || isExternalInputType(r.presetType) || !(r.startTime < t && t < r.endTime)) continue;
      log.info('preset region truncated by manual keyframe', { regionId: r.id, time: t });
      const cut = { ...r, endTime: t, ...(r.source ? { userModified: true } : {}) };
      next = { ...next, presetInstances: next.presetInstances.map((o) => (o.id === r.id ? cut : o)) };
      next = withRegionRegenerated(next, cut);
    }
    return next;
  };

  const removeRegionsFrom = (p: AnimationProject, ids: Set<string>, keepKeys: boolean): AnimationProject => {
    // Kept keyframes of a region that was switched off stay off: converting changes what the
    // keyframes are, not what plays.
    const off = new Set(p.presetInstances.filter((r) => ids.has(r.id) && r.disabled).map((r) => r.id));
    const manual = ({ presetInstanceId: owner, ...rest }: Keyframe): Keyframe => (owner && off.has(owner) ? { ...rest, disabled: true } : rest);
    const tracks = p.tracks.map((t) => ({
      ...t,
      keyframes: keepKeys
        ? t.keyframes.map((k) => (k.presetInstanceId && ids.has(k.presetInstanceId) ? manual(k) : k))
        : t.keyframes.filter((k) => !k.presetInstanceId || !ids.has(k.presetInstanceId)),
    }));
    const q = { ...p, presetInstances: p.presetInstances.filter((r) => !ids.has(r.id)) };
    return withTracks(q, tracks);
  };

  /** Removes a bundle's regions, keeping their keyframes as manual ones when `keepKeys`. */
  const dropBundle = (bundleId: string, keepKeys: boolean) => {
    const p = current();
    if (!p) return;
    const ids = new Set(p.presetInstances.filter((r) => r.bundleId === bundleId && (!keepKeys || !isExternalInputType(r.presetType))).map((r) => r.id));
    if (!ids.size) return;
    const next = removeRegionsFrom(p, ids, keepKeys);
    commit(next, keepKeys ? 'Converted preset group to manual keyframes' : 'Deleted preset region group', null, { extra: trimSelection(next) });
  };

  return {
    previewMode: 'still',
    isAnimationMode: false,
    project: null,
    timeline: { ...DEFAULT_TIMELINE },
    timelineSeekRevision: 0,
    timelineViewport: { zoom: 1, scrollSec: 0 },
    renderProgress: { currentFrame: 0, totalFrames: 0, percentage: 0, status: 'idle' },
    isCachedPlaybackActive: false,
    onCacheInvalidate: null,
    draggingKeyframeTimestamp: null,
    selectedTimelineKeyframe: null,
    selectedTimelineKeyframes: [],
    selectedTimelinePresetInstance: null,
    selectedTimelinePresetInstances: [],
    selectedTimelineAudioInputId: null,
    timelineTrackReveal: null,
    keyframeClipboard: null,
    keyframeClipboardEntries: [],
    regionClipboard: null,
    videoSource: null,
    audioSource: null,

    createProject: (name = 'Untitled Animation', duration = 3, frameRate = 60) => {
      const project = emptyAnimationProject(name, duration, frameRate);
      stopTimer();
      set({
        project,
        timeline: { ...DEFAULT_TIMELINE },
        timelineViewport: { zoom: 1, scrollSec: 0 },
        selectedTimelineKeyframe: null,
        selectedTimelineKeyframes: [],
        selectedTimelinePresetInstance: null,
        selectedTimelinePresetInstances: [],
        selectedTimelineAudioInputId: null,
      });
      return project;
    },

    resetProjectState: () => {
      stopTimer();
      set({
        previewMode: 'still',
        isAnimationMode: false,
        project: null,
        timeline: { ...DEFAULT_TIMELINE },
        timelineViewport: { zoom: 1, scrollSec: 0 },
        selectedTimelineKeyframe: null,
        selectedTimelineKeyframes: [],
        selectedTimelinePresetInstance: null,
        selectedTimelinePresetInstances: [],
        selectedTimelineAudioInputId: null,
        keyframeClipboard: null,
        keyframeClipboardEntries: [],
        regionClipboard: null,
        renderProgress: { currentFrame: 0, totalFrames: 0, percentage: 0, status: 'idle' },
      });
    },

    setPreviewMode: (mode) => {
      const prior = get().previewMode;
      if (mode !== 'still' && !get().project) get().createProject();
      if (mode === 'still') get().pause();
      set({ previewMode: mode, isAnimationMode: mode !== 'still' });
      if (prior !== mode && (mode === 'still' || mode === 'realtime')) get().onCacheInvalidate?.();
    },

    setProjectDuration: (seconds) => {
      const p = current();
      // The same length again changes nothing and is no step to undo.
      if (!p || !Number.isFinite(seconds) || seconds <= 0 || seconds === p.duration) return;
      const t = get().timeline;
      const v = get().timelineViewport;
      const visible = seconds / v.zoom;
      commit(followClips({ ...p, duration: seconds }, p.duration), `Set animation duration to ${seconds}s`, 'anim-meta::duration', {
        extra: {
          timeline: { ...t, currentTime: Math.min(t.currentTime, seconds) },
          timelineViewport: { ...v, scrollSec: Math.min(Math.max(0, v.scrollSec), Math.max(0, seconds - visible)) },
        },
      });
    },

    setProjectFrameRate: (fps) => {
      const p = current();
      if (!p) return;
      if (!Number.isFinite(fps) || fps <= 0) {
        log.warn('refusing frame rate', { fps });
        return;
      }
      if (fps === p.frameRate) return;
      // Audio drivers hold one keyframe a frame: with an analysis at hand they bake again at the
      // new rate, in the same step (switched-off ones too, for when they are switched on).
      const atRate: AnimationProject = { ...p, frameRate: fps };
      const next = driverAudio.current?.()?.analysis ? withAudioDriversRebaked(atRate) : atRate;
      commit(next, `Set frame rate to ${fps}fps`, 'anim-meta::frameRate');
    },

    setProjectFrameStep: (n) => {
      const p = current();
      if (!p) return;
      if (!Number.isInteger(n) || n < 1) {
        log.warn('refusing frame step', { step: n });
        return;
      }
      if (n === p.frameStep) return;
      commit({ ...p, frameStep: n }, `Set frame step to ${n}`, 'anim-meta::frameStep');
    },

    setProjectDropLastFrame: (on) => {
      const p = current();
      if (!p || Boolean(p.dropLastFrame) === on) return;
      commit({ ...p, dropLastFrame: on }, on ? 'Enabled Drop last frame' : 'Disabled Drop last frame', 'anim-meta::dropLastFrame');
    },

    setVideoTrim: (trimIn, trimOut) => {
      const p = current();
      const v = get().videoSource;
      if (!p || !v || !(v.mediaFps > 0)) return;
      const tin = Math.min(Math.max(0, Math.floor(trimIn)), v.frameCount - 1);
      const tout = Math.min(Math.max(tin + 1, Math.floor(trimOut)), v.frameCount);
      const duration = (tout - tin) / v.mediaFps;
      const t = get().timeline;
      commit({ ...p, duration }, null, null, {
        extra: { videoSource: { ...v, trimIn: tin, trimOut: tout }, timeline: { ...t, currentTime: Math.min(t.currentTime, duration) } },
      });
    },

    addTrack: (effectId, path, step, value) => {
      const p = current();
      if (!p) throw new Error('No animation project');
      if (isBlendModePath(path, value)) throw new Error(BLEND_REFUSED);
      const existing = p.tracks.find((t) => t.effectId === effectId && t.parameterPath === path);
      if (existing) return existing;
      // A discrete parameter's track carries its step whoever makes it (an agent, a driver, a
      // control mapping), so that every sampler rounds its blends alike.
      const stepped = step ?? regionHooks.stepOf(effectId, path);
      const track: AnimationTrack = { id: mintId('track'), effectId, parameterPath: path, keyframes: [], ...(stepped ? { step: stepped } : {}) };
      set({ project: { ...p, tracks: [...p.tracks, track] } });
      return track;
    },

    removeTrack: (trackId) => {
      const p = current();
      if (!p || !p.tracks.some((t) => t.id === trackId)) return;
      const next = { ...p, tracks: p.tracks.filter((t) => t.id !== trackId), presetInstances: p.presetInstances.filter((r) => r.trackId !== trackId) };
      commit(next, null, null, { extra: trimSelection(next) });
    },

    getTrack: (effectId, path) => current()?.tracks.find((t) => t.effectId === effectId && t.parameterPath === path),

    convertTrackValues: (effectId, path, convert) => {
      const p = current();
      const track = get().getTrack(effectId, path);
      if (!p || !track) return;
      const next = mapTrack(p, track.id, (t) => ({ ...t, keyframes: t.keyframes.map((k) => (typeof k.value === 'number' ? { ...k, value: convert(k.value) } : k)) }));
      // The regions of the track hold values of the parameter too (the start value, a range of
      // their own, a fade's ends): they take the new unit with its keyframes, so that a region
      // written afresh later starts where its keyframes do.
      const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? convert(v) : v);
      const presetInstances = next.presetInstances.map((r) => {
        if (r.trackId !== track.id) return r;
        const out: PresetInstance = { ...r, baselineValue: num(r.baselineValue) as number };
        const range = r.parameterRange;
        if (range && Number.isFinite(range.min) && Number.isFinite(range.max)) {
          const [a, b] = [convert(range.min), convert(range.max)];
          out.parameterRange = a <= b ? { min: a, max: b } : { min: b, max: a };
        }
        if ('startValue' in r.parameters || 'endValue' in r.parameters) {
          out.parameters = { ...r.parameters, ...('startValue' in r.parameters ? { startValue: num(r.parameters.startValue) } : {}), ...('endValue' in r.parameters ? { endValue: num(r.parameters.endValue) } : {}) };
        }
        return out;
      });
      commit({ ...next, presetInstances }, null);
    },

    addKeyframe: (trackId, time, value, interpolation = 'linear', presetInstanceId) => {
      const p = current();
      const track = p?.tracks.find((t) => t.id === trackId);
      if (!p || !track) return null;
      if (!isFiniteValue(value) || !Number.isFinite(time)) {
        log.warn('refusing to add keyframe with non-finite value', { trackId, time });
        return null;
      }
      const key: Keyframe = {
        id: mintId('keyframe'),
        timestamp: Math.min(Math.max(0, time), p.duration),
        value: structuredClone(value) as KeyframeValue,
        interpolation,
        ...(interpolation === 'custom' ? { bezier: [0.42, 0, 0.58, 1] as [number, number, number, number] } : {}),
        ...(presetInstanceId ? { presetInstanceId } : {}),
      };
      // A region the manual keyframe falls in ends there first: the keyframe then comes after
      // the region's last one at that time and holds from there on.
      const cut = presetInstanceId ? p : truncateRegionsAt(p, trackId, key.timestamp);
      const next = mapTrack(cut, trackId, (t) => ({ ...t, keyframes: sortKeys([...t.keyframes, key]) }));
      commit(next, `Added keyframe on ${lastSegment(track.parameterPath)}`, null);
      return key;
    },

    addKeyframes: (trackId, list, options = {}) => {
      const p = current();
      if (!p || !p.tracks.some((t) => t.id === trackId)) return;
      const ok = list.filter((k) => {
        const fine = isFiniteValue(k.value) && Number.isFinite(k.timestamp);
        if (!fine) log.warn('refusing to add keyframe with non-finite value', { trackId, time: k.timestamp });
        return fine;
      });
      commit(mapTrack(p, trackId, (t) => ({ ...t, keyframes: sortKeys([...t.keyframes, ...ok]) })), null, null, { invalidate: options.invalidateCache !== false });
    },

    updateKeyframe: (trackId, keyframeId, asked) => {
      const p = current();
      const found = findKey(trackId, keyframeId);
      if (!p || !found) return;
      if ('value' in asked && !isFiniteValue(asked.value)) {
        log.warn('refusing to add keyframe with non-finite value', { trackId, keyframeId });
        return;
      }
      const fields = keyFields(p, asked);
      // Fields the keyframe already has make no step of their own.
      if (!fields || !changesKeyframe(found.key, fields)) return;
      let next = mapTrack(p, trackId, (t) => ({ ...t, keyframes: sortKeys(t.keyframes.map((k) => (k.id === keyframeId ? { ...k, ...fields } : k))) }));
      const owner = found.key.presetInstanceId;
      if (owner) next = { ...next, presetInstances: next.presetInstances.map((r) => (r.id === owner ? { ...r, userModified: true } : r)) };
      const names = Object.keys(fields).sort();
      commit(next, `Edited keyframe ${names.join(', ')}`, `kf-field::${trackId}::${keyframeId}::${names.join(',')}`);
    },

    updateKeyframes: (asked, options = {}) => {
      const p = current();
      if (!p) return;
      const find = keyframeFinder(p);
      // Only keyframes that exist are edited: a list that names none changes nothing.
      const named = asked.filter((e) => find(e.trackId, e.keyframeId));
      if (!named.length) return;
      if (named.some((e) => 'value' in e.fields && !isFiniteValue(e.fields.value))) {
        log.warn('refusing to add keyframe with non-finite value', { count: named.length });
        return;
      }
      const list: typeof named = [];
      for (const e of named) {
        // A keyframe past a shortened end that is given the time it has stays where it is: only a
        // new time is held inside the project.
        const kept = 'timestamp' in e.fields && e.fields.timestamp === find(e.trackId, e.keyframeId)!.key.timestamp;
        const fields = kept ? e.fields : keyFields(p, e.fields);
        if (!fields) return;
        list.push({ ...e, fields });
      }
      // Keyframes of one track that were asked for apart stay apart: a list that would hold two of
      // them together at an end of the project, the earlier hidden by the later, is refused.
      if (heldTogether(named, list)) {
        log.warn('refusing to hold keyframes together at an end of the project', { count: named.length });
        return;
      }
      // A list that leaves every keyframe as it is (a drag that has not moved sideways, values
      // typed again) is no edit and no step.
      if (!list.some((e) => changesKeyframe(find(e.trackId, e.keyframeId)!.key, e.fields))) return;
      const byTrack = new Map<string, Map<string, Partial<Keyframe>>>();
      for (const e of list) {
        if (!byTrack.has(e.trackId)) byTrack.set(e.trackId, new Map());
        byTrack.get(e.trackId)!.set(e.keyframeId, e.fields);
      }
      const owners = new Set<string>();
      const tracks = p.tracks.map((t) => {
        const edits = byTrack.get(t.id);
        if (!edits) return t;
        return {
          ...t,
          keyframes: sortKeys(
            t.keyframes.map((k) => {
              const f = edits.get(k.id);
              if (!f) return k;
              if (k.presetInstanceId) owners.add(k.presetInstanceId);
              return { ...k, ...f };
            }),
          ),
        };
      });
      const next = { ...p, tracks, presetInstances: p.presetInstances.map((r) => (owners.has(r.id) ? { ...r, userModified: true } : r)) };
      const pairs = list.map((e) => `${e.trackId}:${e.keyframeId}`).sort().join(',');
      const fields = [...new Set(list.flatMap((e) => Object.keys(e.fields)))].sort().join(',');
      const key = options.coalesceKey === undefined ? `keyframes::${pairs}::${fields}` : options.coalesceKey;
      commit(next, options.historyLabel ?? `Edited ${list.length} keyframes`, key, {
        invalidate: options.invalidateCache !== false,
      });
    },

    removeKeyframe: (trackId, keyframeId) => {
      const p = current();
      const found = findKey(trackId, keyframeId);
      if (!p || !found) return;
      const q = touchOwners(p, [found.key]);
      const next = withTracks(q, q.tracks.map((t) => (t.id === trackId ? { ...t, keyframes: t.keyframes.filter((k) => k.id !== keyframeId) } : t)));
      commit(next, `Removed keyframe from ${lastSegment(found.track.parameterPath)}`, null, { extra: trimSelection(next) });
    },

    removeKeyframes: (refs, label) => {
      const p = current();
      if (!p) return;
      const find = keyframeFinder(p);
      const drop = new Set(refs.filter((r) => find(r.trackId, r.keyframeId)).map((r) => `${r.trackId}\u0000${r.keyframeId}`));
      if (!drop.size) return;
      const q = touchOwners(p, p.tracks.flatMap((t) => t.keyframes.filter((k) => drop.has(`${t.id}\u0000${k.id}`))));
      const next = withTracks(q, q.tracks.map((t) => ({ ...t, keyframes: t.keyframes.filter((k) => !drop.has(`${t.id}\u0000${k.id}`)) })));
      commit(next, label ?? plural(drop.size, 'Removed keyframe', 'Removed {n} keyframes'), null, { extra: trimSelection(next) });
    },

    moveKeyframe: (trackId, keyframeId, time) => {
      const p = current();
      const found = findKey(trackId, keyframeId);
      if (!p || !found) return;
      const t = keyTime(p, time);
      if (t === null || Math.abs(t - found.key.timestamp) <= TIME_EPSILON) return;
      const next = mapTrack(touchOwners(p, [found.key]), trackId, (tr) => ({ ...tr, keyframes: sortKeys(tr.keyframes.map((k) => (k.id === keyframeId ? { ...k, timestamp: t } : k))) }));
      commit(next, 'Moved keyframe', `kf-move::${trackId}::${keyframeId}`);
    },

    duplicateKeyframe: (trackId, keyframeId, time) => {
      const p = current();
      const found = findKey(trackId, keyframeId);
      if (!p || !found) return null;
      const at = keyTime(p, time ?? found.key.timestamp);
      if (at === null) return null;
      const { presetInstanceId: _owner, ...rest } = found.key;
      const copy: Keyframe = { ...structuredClone(rest), id: mintId('keyframe'), timestamp: at };
      // The copy is a manual keyframe: a region it falls in ends there, as for an added one.
      const cut = copy.disabled ? p : truncateRegionsAt(p, trackId, at);
      const next = mapTrack(cut, trackId, (t) => ({ ...t, keyframes: sortKeys([...t.keyframes, copy]) }));
      const ref = { trackId, keyframeId: copy.id };
      commit(next, `Duplicated keyframe on ${lastSegment(found.track.parameterPath)}`, null, {
        extra: { selectedTimelineKeyframe: ref, selectedTimelineKeyframes: [ref], selectedTimelinePresetInstance: null, selectedTimelinePresetInstances: [] },
      });
      return copy;
    },

    copyKeyframes: (refs) => {
      const p = current();
      if (!p) return;
      const find = keyframeFinder(p);
      const seen = new Set<string>();
      const entries: KeyframeClipboardEntry[] = [];
      for (const r of refs) {
        const f = find(r.trackId, r.keyframeId);
        const id = `${r.trackId}\u0000${r.keyframeId}`;
        if (!f || seen.has(id)) continue;
        seen.add(id);
        const k = f.key;
        entries.push({
          sourceDuration: p.duration,
          sourceTrackId: f.track.id,
          sourceEffectId: f.track.effectId,
          sourceParameterPath: f.track.parameterPath,
          keyframe: {
            timestamp: k.timestamp,
            value: structuredClone(k.value),
            interpolation: k.interpolation,
            ...(k.name !== undefined ? { name: k.name } : {}),
            ...(k.bezier ? { bezier: [...k.bezier] as [number, number, number, number] } : {}),
            ...(k.disabled ? { disabled: true } : {}),
          },
        });
      }
      if (!entries.length) return;
      set({ keyframeClipboard: entries[0], keyframeClipboardEntries: entries, regionClipboard: null });
      clipboardHooks.clearLayerClipboard();
    },

    cutKeyframe: (trackId, keyframeId) => {
      get().copyKeyframes([{ trackId, keyframeId }]);
      get().removeKeyframe(trackId, keyframeId);
    },

    canPasteKeyframeValue: (value, path) => {
      const entry = get().clipboardEntriesFor(undefined, path)[0];
      return Boolean(entry) && sameShape(entry.keyframe.value, value);
    },

    canPasteKeyframeToTrack: (trackId, value) => {
      const entry = get().clipboardEntriesFor(trackId)[0];
      const track = current()?.tracks.find((t) => t.id === trackId);
      if (!entry || !track) return false;
      const enabled = track.keyframes.filter((k) => !k.disabled);
      if (!enabled.length) return entry.sourceParameterPath === track.parameterPath && (value === undefined || sameShape(entry.keyframe.value, value));
      return sameShape(entry.keyframe.value, value ?? enabled[0].value);
    },

    clipboardEntriesFor: (trackId, path) => {
      const entries = get().keyframeClipboardEntries.length ? get().keyframeClipboardEntries : get().keyframeClipboard ? [get().keyframeClipboard!] : [];
      if (!entries.length) return [];
      const target = trackId ? current()?.tracks.find((t) => t.id === trackId) : undefined;
      const wanted = target?.parameterPath ?? path;
      const from =
        entries.find((e) => trackId !== undefined && e.sourceTrackId === trackId) ??
        entries.find((e) => wanted !== undefined && e.sourceParameterPath === wanted) ??
        entries[0];
      return entries.filter((e) => e.sourceTrackId === from.sourceTrackId);
    },

    pasteKeyframeToTrack: (trackId, value, entry) => {
      const source = entry ?? get().keyframeClipboard;
      if (!source) return null;
      if (!entry && !get().canPasteKeyframeToTrack(trackId, value)) return null;
      return get().pasteKeyframesToTrack(trackId, value, [source])[0] ?? null;
    },

    pasteKeyframesToTrack: (trackId, value, given) => {
      const p = current();
      const track = p?.tracks.find((t) => t.id === trackId);
      if (!p || !track) return [];
      if (!given && !get().canPasteKeyframeToTrack(trackId, value)) return [];
      const sources = given ?? get().clipboardEntriesFor(trackId);
      const keys: Keyframe[] = [];
      for (const source of sources) {
        const k = source.keyframe;
        const key: Keyframe = {
          id: mintId('keyframe'),
          timestamp: Math.min(Math.max(0, k.timestamp), p.duration),
          value: structuredClone(k.value),
          interpolation: k.interpolation,
          ...(k.name !== undefined ? { name: k.name } : {}),
          ...(k.bezier ? { bezier: [...k.bezier] as [number, number, number, number] } : {}),
          ...(k.disabled ? { disabled: true } : {}),
        };
        if (!isFiniteValue(key.value) || !Number.isFinite(key.timestamp)) {
          log.warn('refusing to add keyframe with non-finite value', { trackId });
          continue;
        }
        keys.push(key);
      }
      if (!keys.length) return [];
      // Pasted keyframes are manual ones: a region of the track that one falls in ends there, as
      // for an added keyframe (the earliest of them where several fall in one region).
      let cut = p;
      for (const key of keys) if (!key.disabled) cut = truncateRegionsAt(cut, trackId, key.timestamp);
      const next = mapTrack(cut, trackId, (t) => ({ ...t, keyframes: sortKeys([...t.keyframes, ...keys]) }));
      const refs = keys.map((k) => ({ trackId, keyframeId: k.id }));
      const segment = lastSegment(track.parameterPath);
      commit(next, keys.length === 1 ? `Pasted keyframe on ${segment}` : `Pasted ${keys.length} keyframes on ${segment}`, null, {
        extra: { selectedTimelineKeyframe: refs[0], selectedTimelineKeyframes: refs, selectedTimelinePresetInstance: null, selectedTimelinePresetInstances: [] },
      });
      return keys;
    },

    truncateRegionsAtKeyframes: (refs, historyLabel, coalesceKey) => {
      const p = current();
      if (!p) return;
      const find = keyframeFinder(p);
      let next = p;
      for (const r of refs) {
        const key = find(r.trackId, r.keyframeId)?.key;
        if (key && !key.presetInstanceId && !key.disabled) next = truncateRegionsAt(next, r.trackId, key.timestamp);
      }
      if (next !== p) commit(next, historyLabel, coalesceKey);
    },

    duplicateIndexedParameterAnimation: (effectId, collectionPath, index) => {
      const p = current();
      if (!p) return;
      let counter = 0;
      const fresh = (prefix: string) => `${prefix}-${(counter += 1)}-${randomBase36(7)}`;
      const indexOfPath = (path: string) => collectionIndexOf(collectionPath, path);
      const withIndex = (path: string, i: number) => withCollectionIndex(collectionPath, path, i);
      const shifted = p.tracks.map((t) => {
        const i = t.effectId === effectId ? indexOfPath(t.parameterPath) : null;
        return i !== null && i > index ? { ...t, parameterPath: withIndex(t.parameterPath, i + 1) } : t;
      });
      const sources = p.tracks.filter((t) => t.effectId === effectId && indexOfPath(t.parameterPath) === index);
      const newTracks: AnimationTrack[] = [];
      const newRegions: PresetInstance[] = [];
      const bundleIds = new Map<string, string>();
      for (const t of sources) {
        const trackId = fresh('track-shape-duplicate');
        const regionIds = new Map<string, string>();
        for (const r of p.presetInstances.filter((r) => r.trackId === t.id)) {
          const id = fresh('preset-shape-duplicate');
          regionIds.set(r.id, id);
          let bundleId = r.bundleId;
          if (bundleId) {
            if (!bundleIds.has(bundleId)) bundleIds.set(bundleId, fresh('bundle-shape-duplicate'));
            bundleId = bundleIds.get(bundleId);
          }
          newRegions.push({ ...structuredClone(r), id, trackId, ...(bundleId ? { bundleId } : {}) });
        }
        newTracks.push({
          ...t,
          id: trackId,
          parameterPath: withIndex(t.parameterPath, index + 1),
          keyframes: t.keyframes.map((k) => ({
            ...structuredClone(k),
            id: fresh('keyframe-shape-duplicate'),
            ...(k.presetInstanceId ? { presetInstanceId: regionIds.get(k.presetInstanceId) ?? k.presetInstanceId } : {}),
          })),
        });
      }
      commit({ ...p, tracks: [...shifted, ...newTracks], presetInstances: [...p.presetInstances, ...newRegions] }, null);
    },

    removeIndexedParameterAnimation: (effectId, collectionPath, index) => {
      reindexCollection(effectId, collectionPath, (i) => (i === index ? null : i > index ? i - 1 : i));
    },

    swapIndexedParameterAnimation: (effectId, collectionPath, a, b) => {
      if (a !== b) reindexCollection(effectId, collectionPath, (i) => (i === a ? b : i === b ? a : i));
    },

    removeAnimationForEffects: (ids) => {
      const p = current();
      if (!p) return;
      const drop = new Set(ids);
      const gone = new Set(p.tracks.filter((t) => drop.has(t.effectId)).map((t) => t.id));
      if (!gone.size) return;
      const next = { ...p, tracks: p.tracks.filter((t) => !gone.has(t.id)), presetInstances: p.presetInstances.filter((r) => !gone.has(r.trackId)) };
      commit(next, null, null, { extra: trimSelection(next) });
    },

    setTimelineGroupCollapsed: (group, collapsed) => {
      const p = current();
      if (!p) return;
      const list = new Set(p.timelineCollapsedGroups ?? []);
      if (collapsed) list.add(group);
      else list.delete(group);
      commit({ ...p, timelineCollapsedGroups: [...list] }, null, null, { invalidate: false });
    },

    setPresetBundleCollapsed: (bundleId, collapsed) => {
      const p = current();
      if (!p) return;
      commit({ ...p, presetInstances: p.presetInstances.map((r) => (r.bundleId === bundleId ? { ...r, timelineGroupCollapsed: collapsed } : r)) }, null, null, { invalidate: false });
    },

    setCurrentTime: (t) => {
      const p = current();
      const d = p?.duration ?? 0;
      const v = Number.isFinite(t) ? Math.min(Math.max(0, t), d) : 0;
      set((s) => ({ timeline: { ...s.timeline, currentTime: v }, timelineSeekRevision: s.timelineSeekRevision + 1 }));
    },

    setPlaybackClockTime: (t) => {
      const d = get().project?.duration ?? 0;
      const v = Number.isFinite(t) ? Math.min(Math.max(0, t), d) : 0;
      set((s) => ({ timeline: { ...s.timeline, currentTime: v } }));
    },

    play: () => {
      const p = current();
      if (!p || get().timeline.isPlaying) return;
      set((s) => ({ timeline: { ...s.timeline, isPlaying: true } }));
      if (playbackDriver.current) {
        playbackDriver.current.play();
        return;
      }
      stopTimer();
      playTimer = setInterval(() => {
        const s = get();
        const proj = s.project;
        if (!proj || !s.timeline.isPlaying) return stopTimer();
        let t = s.timeline.currentTime + 1 / proj.frameRate;
        if (t >= proj.duration - 1e-9) {
          if (s.timeline.loop) t = 0;
          else {
            s.setPlaybackClockTime(proj.duration);
            s.pause();
            return;
          }
        }
        s.setPlaybackClockTime(t);
      }, 1000 / p.frameRate);
    },

    pause: () => {
      stopTimer();
      if (get().timeline.isPlaying) set((s) => ({ timeline: { ...s.timeline, isPlaying: false } }));
    },

    stop: () => {
      get().pause();
      get().setCurrentTime(0);
    },

    togglePlayPause: () => (get().timeline.isPlaying ? get().pause() : get().play()),

    setLoop: (on) => set((s) => ({ timeline: { ...s.timeline, loop: on } })),

    nextFrame: () => {
      const p = current();
      if (p) get().setCurrentTime(stepTime(get().timeline.currentTime, p.frameRate, 1));
    },

    previousFrame: () => {
      const p = current();
      if (p) get().setCurrentTime(stepTime(get().timeline.currentTime, p.frameRate, -1));
    },

    setRenderProgress: (progress) => set((s) => ({ renderProgress: { ...s.renderProgress, ...progress } })),
    resetRenderProgress: () => set({ renderProgress: { currentFrame: 0, totalFrames: 0, percentage: 0, status: 'idle' } }),

    selectKeyframes: (refs) =>
      set({
        selectedTimelineKeyframes: refs,
        selectedTimelineKeyframe: refs[0] ?? null,
        selectedTimelinePresetInstance: null,
        selectedTimelinePresetInstances: [],
        selectedTimelineAudioInputId: null,
      }),

    selectRegions: (ids) =>
      set({
        selectedTimelinePresetInstances: ids,
        selectedTimelinePresetInstance: ids[0] ?? null,
        selectedTimelineKeyframe: null,
        selectedTimelineKeyframes: [],
        selectedTimelineAudioInputId: null,
      }),

    clearSelection: () =>
      set({
        selectedTimelineKeyframe: null,
        selectedTimelineKeyframes: [],
        selectedTimelinePresetInstance: null,
        selectedTimelinePresetInstances: [],
        selectedTimelineAudioInputId: null,
      }),

    setViewport: (v) => {
      const d = get().project?.duration ?? 0;
      const cur = get().timelineViewport;
      const zoom = Math.min(128, Math.max(1, v.zoom ?? cur.zoom));
      const visible = d / zoom;
      const scrollSec = Math.min(Math.max(0, v.scrollSec ?? cur.scrollSec), Math.max(0, d - visible));
      set({ timelineViewport: { zoom, scrollSec } });
    },

    revealTrack: (trackId, contextMenuAt) => {
      const p = current();
      if (!p) return;
      const prior = get().timelineTrackReveal?.requestId ?? 0;
      set({ timelineTrackReveal: { projectId: p.id, trackId, requestId: prior + 1, ...(contextMenuAt ? { contextMenuAt } : {}) } });
    },

    fitToTimeline: (refs, regionIds) => {
      const p = current();
      if (!p) return;
      const wanted = new Set(regionIds);
      const regions = p.presetInstances.filter((r) => wanted.has(r.id) && !isExternalInputType(r.presetType));
      const find = keyframeFinder(p);
      const keys = refs.map((r) => find(r.trackId, r.keyframeId)).filter((f): f is NonNullable<typeof f> => f !== null);
      const times = [...keys.map((k) => k.key.timestamp), ...regions.flatMap((r) => [r.startTime, r.endTime])];
      if (!times.length) return;
      const { lo, hi } = timeBounds(times);
      const map = (t: number) => (hi - lo > 0 ? ((t - lo) / (hi - lo)) * p.duration : 0);
      const moved = new Map(keys.map((k) => [`${k.track.id}\u0000${k.key.id}`, map(k.key.timestamp)]));
      // The keyframes of a fitted region go with it until it is written afresh, so that its new
      // ones take their places among the keyframes moved with them (a baked audio driver, which
      // keeps the keyframes left inside its span while no analysis is at hand, stays as it is).
      const carried = new Set(regions.filter((r) => !isAudioDriverType(r.presetType)).map((r) => r.id));
      const timeOf = (t: AnimationTrack, k: Keyframe) => moved.get(`${t.id}\u0000${k.id}`) ?? (k.presetInstanceId && carried.has(k.presetInstanceId) ? map(k.timestamp) : undefined);
      // Regions whose keyframes are moved count as edited by the user, as with any other move.
      const touched = touchOwners(p, keys.map((k) => k.key));
      const batch = regionBatch({
        ...touched,
        tracks: p.tracks.map((t) => ({
          ...t,
          keyframes: sortKeys(
            t.keyframes.map((k) => {
              const at = timeOf(t, k);
              return at === undefined ? k : { ...k, timestamp: at };
            }),
          ),
        })),
      });
      for (const r of regions) batch.put({ ...r, ...clampSpan(map(r.startTime), map(r.endTime), p.duration), userModified: true });
      commit(batch.project, 'Fit to Timeline', null);
    },

    setKeyframesDisabled: (refs, disabled) => {
      const find = keyframeFinder(current());
      const list = refs.filter((r) => find(r.trackId, r.keyframeId)).map((r) => ({ ...r, fields: { disabled } as Partial<Keyframe> }));
      if (!list.length) return;
      const n = list.length;
      get().updateKeyframes(list, { historyLabel: disabled ? `Disabled ${n} keyframes` : `Enabled ${n} keyframes`, coalesceKey: null });
    },

    addRegion: (region, options = {}) => {
      const p = current();
      if (!p) throw new Error('No animation project');
      if (isExternalInputType(region.presetType) && p.presetInstances.filter((r) => isExternalInputType(r.presetType)).length >= MAX_EXTERNAL_REGIONS) {
        throw new Error(EXTERNAL_LIMIT_REFUSED);
      }
      const inst: PresetInstance = { ...region, id: region.id ?? mintId('preset'), ...clampSpan(region.startTime, region.endTime, p.duration) };
      if (overlaps(p, inst)) throw new Error(OVERLAP_REFUSED);
      const next = withRegionRegenerated({ ...p, presetInstances: [...p.presetInstances, inst] }, inst);
      commit(next, options.history ?? null, null);
      return inst;
    },

    applyPreset: (effectId, path, presetType, currentValue) => {
      const p = current();
      if (!p) throw new Error('No animation project');
      if (isExternalInputType(presetType)) throw new Error(EXTERNAL_APPLY_REFUSED);
      const def = presetDefinition(presetType);
      if (!def) throw new Error(`Unknown animation preset ${presetType}`);
      if (presetType === 'visibility-window' && path !== 'enabled') {
        log.warn('visibility window preset rejected for non-visibility track', { effectId, path });
        throw new Error(CLIP_REFUSED);
      }
      if (def.valueKind === 'number' && typeof currentValue !== 'number') throw new Error(`${def.label} animates numeric parameters only.`);
      const hadTrack = p.tracks.some((t) => t.effectId === effectId && t.parameterPath === path);
      const track = get().addTrack(effectId, path, regionHooks.stepOf(effectId, path), currentValue);
      let inst: PresetInstance;
      try {
        const baseline = typeof currentValue === 'boolean' ? (currentValue ? 1 : 0) : Number(currentValue);
        if (!Number.isFinite(baseline)) {
          log.warn('refusing to add keyframe with non-finite value', { effectId, path });
          throw new Error('The parameter value is not a finite number.');
        }
        inst = get().addRegion(
          {
            trackId: track.id,
            presetType,
            parameters: defaultParameters(presetType),
            ...(def.category === 'audio' ? newDriverFields(presetType, defaultParameters(presetType)) : {}),
            startTime: 0,
            endTime: get().project!.duration,
            baselineValue: baseline,
            overflow: def.defaultOverflow,
            loop: false,
            ...(presetType === 'visibility-window' ? { parameterRange: { min: 0, max: 1 } } : {}),
          },
          { history: `Applied animation preset ${def.label}` },
        );
      } catch (error) {
        // A refused apply leaves no empty track behind that it made for itself.
        const now = current();
        if (!hadTrack && now) set({ project: { ...now, tracks: now.tracks.filter((t) => t.id !== track.id) } });
        throw error;
      }
      get().selectRegions([inst.id]);
      return inst;
    },

    updateRegion: (id, fields, options = {}) => {
      const r = current()?.presetInstances.find((o) => o.id === id);
      if (!r) return;
      const field = Object.keys(fields).sort().join(',');
      editRegions([{ id, fields }], options.label ?? `Edited preset region ${regionLabel(r)}`, options.coalesceKey ?? `preset-instance::${id}::${field}`);
    },

    bakeAudioDrivers: () => {
      const p = current();
      if (!p) return;
      const next = withAudioDriversRebaked(p);
      if (next !== p) commit(next);
    },

    updateRegions: (ids, change) => {
      const p = current();
      if (!p) return;
      const wanted = new Set(ids);
      const regions = p.presetInstances.filter((r) => wanted.has(r.id));
      if (!regions.length) return;
      if (regions.length > 1 && regions.some((r) => isExternalInputType(r.presetType))) throw new Error('Edit external input regions individually.');
      const edits = regions.map((r) => {
        const fields: Partial<PresetInstance> = { ...(typeof change.fields === 'function' ? change.fields(r) : (change.fields ?? {})) };
        if (change.startOffset !== undefined) {
          fields.startTime = r.startTime + change.startOffset;
          fields.endTime = Math.min(p.duration, r.endTime + change.startOffset);
        }
        if (change.endOffset !== undefined) fields.endTime = Math.min(p.duration, r.endTime + change.endOffset);
        if (change.duration !== undefined) fields.endTime = Math.min(p.duration, r.startTime + change.duration);
        return { id: r.id, fields };
      });
      const field = change.field ?? Object.keys(edits[0].fields).sort().join(',');
      const label = regions.length === 1 ? `Edited preset region ${regionLabel(regions[0])}` : `Edited ${regions.length} preset regions`;
      const key = regions.length === 1 ? `preset-instance::${regions[0].id}::${field}` : `preset-instances::${regions.map((r) => r.id).sort().join(',')}::${field}`;
      editRegions(edits, label, key);
    },

    moveRegion: (id, startTime, endTime, gesture) => {
      const r = current()?.presetInstances.find((o) => o.id === id);
      if (!r) return;
      if (isExternalInputType(r.presetType)) throw new Error(EXTERNAL_MOVE_REFUSED);
      editRegions([{ id, fields: { startTime, endTime } }], `Edited preset region ${regionLabel(r)}`, regionDragKey(id, gesture));
    },

    renameRegion: (id, name) => {
      const p = current();
      const r = p?.presetInstances.find((o) => o.id === id);
      if (!p || !r) return;
      const trimmed = name.trim();
      const changed: PresetInstance = { ...r };
      if (trimmed) changed.name = trimmed;
      else delete changed.name;
      commit({ ...p, presetInstances: p.presetInstances.map((o) => (o.id === id ? changed : o)) }, 'Renamed preset', `preset-instance::${id}::name`, { invalidate: false });
    },

    setRegionsDisabled: (ids, disabled) => {
      const p = current();
      if (!p) return;
      const wanted = new Set(ids);
      const hit = new Set(p.presetInstances.filter((r) => wanted.has(r.id)).map((r) => r.id));
      if (!hit.size) return;
      const next = { ...p, presetInstances: p.presetInstances.map((r) => (hit.has(r.id) ? { ...r, disabled: disabled || undefined } : r)) };
      const n = hit.size;
      commit(next, n === 1 ? (disabled ? 'Disabled animation' : 'Enabled animation') : disabled ? `Disabled ${n} animations` : `Enabled ${n} animations`, null);
    },

    deleteRegions: (ids) => {
      const p = current();
      if (!p) return;
      const wanted = new Set(ids);
      const hit = new Set(p.presetInstances.filter((r) => wanted.has(r.id)).map((r) => r.id));
      if (!hit.size) return;
      const next = removeRegionsFrom(p, hit, false);
      commit(next, plural(hit.size, 'Deleted preset region', 'Deleted {n} preset regions'), null, { extra: trimSelection(next) });
    },

    convertRegionsToManual: (ids) => {
      const p = current();
      if (!p) return;
      const wanted = new Set(ids);
      const regions = p.presetInstances.filter((r) => wanted.has(r.id));
      if (!regions.length) return;
      if (regions.some((r) => isExternalInputType(r.presetType))) throw new Error(EXTERNAL_CONVERT_REFUSED);
      const next = removeRegionsFrom(p, new Set(regions.map((r) => r.id)), true);
      commit(next, plural(regions.length, 'Converted preset region to manual keyframes', 'Converted {n} preset regions to manual keyframes'), null, { extra: trimSelection(next) });
    },

    deleteBundle: (bundleId) => dropBundle(bundleId, false),

    detachBundle: (bundleId) => dropBundle(bundleId, true),

    copyRegions: (ids) => {
      const p = current();
      if (!p) return;
      const wanted = new Set(ids);
      const trackOf = trackFinder(p);
      const regions = p.presetInstances
        .filter((r) => wanted.has(r.id))
        .map((r) => {
          const t = trackOf(r.trackId);
          return { region: structuredClone(r), parameterPath: t?.parameterPath ?? '', effectId: t?.effectId ?? '' };
        });
      if (!regions.length) return;
      set({ regionClipboard: { sourceDuration: p.duration, regions }, keyframeClipboard: null, keyframeClipboardEntries: [] });
      clipboardHooks.clearLayerClipboard();
    },

    pasteRegion: (trackId) => {
      const p = current();
      const clip = get().regionClipboard?.regions[0];
      if (!p || !clip || !p.tracks.some((t) => t.id === trackId)) return;
      const { id: _id, bundleId: _b, bundleLabel: _bl, source: _s, userModified: _u, ...rest } = clip.region;
      const external = isExternalInputType(rest.presetType);
      // The Clip window writes visibility and the other presets numbers, pasted as applied.
      const def = presetDefinition(rest.presetType);
      const visibility = p.tracks.find((t) => t.id === trackId)!.parameterPath === 'enabled';
      if (def?.valueKind === 'boolean' && !visibility) throw new Error(CLIP_REFUSED);
      if (def?.valueKind === 'number' && visibility) throw new Error(`${def.label} animates numeric parameters only.`);
      const target = p.tracks.find((t) => t.id === trackId)!;
      const fields = external ? regionHooks.pastedInput(clip.region, target) : pastedRegionFields(clip.region, clip, target);
      const inst = get().addRegion({ ...structuredClone(rest), ...fields, trackId }, { history: external ? 'Pasted input region' : `Pasted preset region ${regionLabel(clip.region)}` });
      get().selectRegions([inst.id]);
    },

    setManualKeyframesDisabled: (trackId, disabled) => {
      const track = current()?.tracks.find((t) => t.id === trackId);
      if (!track) return;
      const list = track.keyframes.filter((k) => !k.presetInstanceId).map((k) => ({ trackId, keyframeId: k.id, fields: { disabled } as Partial<Keyframe> }));
      if (!list.length) return;
      get().updateKeyframes(list, { historyLabel: disabled ? 'Disabled manual keyframes' : 'Enabled manual keyframes', coalesceKey: null });
    },

    deleteTrackAnimation: (trackId) => {
      const p = current();
      const track = p?.tracks.find((t) => t.id === trackId);
      if (!p || !track) return;
      const next = { ...p, tracks: p.tracks.filter((t) => t.id !== trackId), presetInstances: p.presetInstances.filter((r) => r.trackId !== trackId) };
      commit(withTracks(next, next.tracks), `Deleted keyframes for ${track.parameterPath}`, null, { extra: trimSelection(next) });
    },
  };
});

/** What the other clipboards ask of this one (the layer clipboard lives with the layers). */
export const clipboardHooks: { clearLayerClipboard: () => void } = {
  clearLayerClipboard: () => {},
};

export function useSelectedKeyframes(): KeyframeRef[] {
  return useAnimationStore((s) => s.selectedTimelineKeyframes);
}
