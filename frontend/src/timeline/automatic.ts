// Automatic effect animation and clip visibility: regions the editor creates for the user.
// The per-effect entries come from the effect catalogue data and are registered here.
import { editHooks } from '../components/effects/layerEdits';
import { subEffectOf } from '../config/controlCatalogue';
import { withoutHistory } from '../history/historyStore';
import { layerHooks } from '../layers/layerStatus';
import { useSettingsStore } from '../stores/settingsStore';
import type { StackItem } from '../stores/layerStackStore';
import { regionHooks, useAnimationStore } from './animationStore';
import { parameterValue } from './parameterActions';
import { sameKeyframes, type RegionKeyframe } from '../documents/animationRegions';
import { walkItems } from '../documents/mediaLayers';
import { clampSpan, defaultParameters, generateRegionKeyframes, presetDefinition } from './presets';
import type { AnimationProject, Overflow, PresetInstance } from './types';
import { mintId, randomBase36 } from './types';

export interface AutomaticChannel {
  parameter: string;
  presetType: string;
  parameters?: Record<string, unknown>;
  overflow?: Overflow;
  loop?: boolean;
  baseline?: number;
  range?: { min: number; max: number };
}

export interface AutomaticAnimation {
  label: string;
  channels: AutomaticChannel[];
  collapsed?: boolean;
}

const entries = new Map<string, AutomaticAnimation>();

/** Registers the automatic animation of an effect type, or of one of its sub-effects. */
export function registerAutomaticAnimation(type: string, subEffect: string | null, entry: AutomaticAnimation): void {
  entries.set(subEffect ? `${type}/${subEffect}` : type, entry);
}

export function automaticAnimationFor(item: StackItem): AutomaticAnimation | undefined {
  const type = String(item.type ?? '');
  const p = (item.parameters ?? {}) as Record<string, unknown>;
  const sub = subEffectOf(item) ?? (typeof p.effectType === 'string' ? p.effectType : undefined);
  return (sub ? entries.get(`${type}/${sub}`) : undefined) ?? entries.get(type);
}

function untouchedBundle(itemId: string): PresetInstance[] | null {
  const p = useAnimationStore.getState().project;
  if (!p) return null;
  const regions = automaticRegionsOf(p).get(itemId) ?? [];
  return regions.length && regions.every((r) => !r.userModified) ? regions : null;
}

// Each project's automatic regions by the layer whose tracks hold them, found once per project:
// an edit of many layers looks each one up.
const automaticRegions = new WeakMap<AnimationProject, Map<string, PresetInstance[]>>();

function automaticRegionsOf(p: AnimationProject): Map<string, PresetInstance[]> {
  let byLayer = automaticRegions.get(p);
  if (byLayer) return byLayer;
  const layersOfTrack = new Map<string, Set<string>>();
  for (const t of p.tracks) {
    const layers = layersOfTrack.get(t.id);
    if (layers) layers.add(t.effectId);
    else layersOfTrack.set(t.id, new Set([t.effectId]));
  }
  byLayer = new Map();
  for (const r of p.presetInstances) {
    if (r.source !== 'effect-auto') continue;
    for (const layer of layersOfTrack.get(r.trackId) ?? []) {
      const list = byLayer.get(layer);
      if (list) list.push(r);
      else byLayer.set(layer, [r]);
    }
  }
  automaticRegions.set(p, byLayer);
  return byLayer;
}

/** The region a channel of an automatic animation creates for the item, or null when its baseline is unknown. */
function channelRegion(item: StackItem, c: AutomaticChannel, entry: AutomaticAnimation, duration: number, bundleId: string): Omit<PresetInstance, 'id' | 'trackId'> | null {
  const current = parameterValue(item, c.parameter);
  const baseline = c.baseline ?? (typeof current === 'number' && Number.isFinite(current) ? current : undefined);
  const def = presetDefinition(c.presetType);
  if (baseline === undefined || !def) return null;
  return {
    presetType: c.presetType,
    parameters: { ...defaultParameters(c.presetType), ...(c.parameters ?? {}) },
    ...clampSpan(0, duration, duration),
    baselineValue: baseline,
    ...(c.range ? { parameterRange: c.range } : {}),
    overflow: c.overflow ?? def.defaultOverflow,
    loop: c.loop ?? true,
    source: 'effect-auto',
    bundleId,
    bundleLabel: entry.label,
    timelineGroupId: bundleId,
    timelineGroupLabel: entry.label,
    timelineGroupCollapsed: entry.collapsed ?? true,
  };
}

const bundleIdFor = (item: StackItem) => `effect-auto-${item.id}-${randomBase36(9)}`;

/**
 * The layers whose automatic animation is being seeded, by id, as the edit leaves them: the
 * seeding runs before the edit is committed (the step recorded then holds the regions), while
 * the stack holds the layer as it was or not at all, and the ranges and steps of the layer's
 * parameters are read from these.
 */
export const seedingItems = new Map<string, StackItem>();

/** Creates the item's automatic animation (one bundle); answers the bundle id, or null. */
export function applyAutomaticAnimation(item: StackItem): string | null {
  const s = useAnimationStore.getState();
  const entry = automaticAnimationFor(item);
  if (!entry || !s.isAnimationMode || !s.project || !useSettingsStore.getState().autoAnimateEffects) return null;
  const bundleId = bundleIdFor(item);
  let made = 0;
  seedingItems.set(item.id, item);
  try {
    for (const c of entry.channels) {
      const region = channelRegion(item, c, entry, s.project.duration, bundleId);
      if (!region) continue;
      const track = useAnimationStore.getState().addTrack(item.id, c.parameter, regionHooks.stepOf(item.id, c.parameter), region.baselineValue);
      useAnimationStore.getState().addRegion({ ...region, trackId: track.id });
      made += 1;
    }
  } finally {
    seedingItems.delete(item.id);
  }
  return made ? bundleId : null;
}

/**
 * A loaded project with its plain tracks adopted into automatic bundles: every effect whose
 * automatic animation would write exactly the keyframes its plain tracks hold (times within
 * 0.000001 s, same interpolation and value) gets that animation's regions over them, one
 * bundle per effect. A track that carries any region, or a channel that does not match,
 * leaves the effect as it was.
 */
export function adoptAutomaticTracks(project: AnimationProject, items: StackItem[]): AnimationProject {
  let next = project;
  for (const item of walkItems(items)) {
    const entry = automaticAnimationFor(item);
    if (!entry) continue;
    const bundleId = bundleIdFor(item);
    const adopted = new Map<string, PresetInstance>();
    for (const c of entry.channels) {
      const fields = channelRegion(item, c, entry, next.duration, bundleId);
      if (!fields) continue;
      const track = next.tracks.find((t) => t.effectId === item.id && t.parameterPath === c.parameter);
      const plain = track !== undefined && track.keyframes.length > 0 && track.keyframes.every((k) => !k.presetInstanceId && !k.disabled) && !next.presetInstances.some((r) => r.trackId === track.id);
      const region: PresetInstance | null = plain ? { ...fields, id: mintId('preset'), trackId: track.id } : null;
      const wanted = region ? generateRegionKeyframes(region, { fps: next.frameRate, range: regionHooks.rangeOf(item.id, c.parameter), projectDuration: next.duration }, () => '') : [];
      if (!track || !region || !sameKeyframes(track.keyframes as RegionKeyframe[], wanted as RegionKeyframe[])) {
        adopted.clear();
        break;
      }
      adopted.set(track.id, region);
    }
    if (!adopted.size) continue;
    next = {
      ...next,
      tracks: next.tracks.map((t) => {
        const region = adopted.get(t.id);
        return region ? { ...t, keyframes: t.keyframes.map((k) => ({ ...k, presetInstanceId: region.id })) } : t;
      }),
      presetInstances: [...next.presetInstances, ...adopted.values()],
    };
  }
  return next;
}

/** Whether `label` names an automatic animation of the effect type (of any of its sub-effects). */
function isAutomaticLabel(type: string, label: string | undefined): boolean {
  for (const [key, entry] of entries) {
    if ((key === type || key.startsWith(`${type}/`)) && entry.label === label) return true;
  }
  return false;
}

function canSeed(): boolean {
  const s = useAnimationStore.getState();
  return s.isAnimationMode && s.project !== null && useSettingsStore.getState().autoAnimateEffects;
}

/**
 * Whether every channel that starts from its parameter's value still starts from the value the
 * item stores (a channel with a fixed baseline, or whose parameter holds no number, always does).
 */
function startsFromStoredValues(item: StackItem, entry: AutomaticAnimation, regions: PresetInstance[]): boolean {
  const p = useAnimationStore.getState().project;
  if (!p) return true;
  return entry.channels.every((c) => {
    if (c.baseline !== undefined) return true;
    const value = parameterValue(item, c.parameter);
    const track = p.tracks.find((t) => t.effectId === item.id && t.parameterPath === c.parameter);
    const region = track ? regions.find((r) => r.trackId === track.id) : undefined;
    return !region || typeof value !== 'number' || !Number.isFinite(value) || Math.abs(region.baselineValue - value) <= 1e-9;
  });
}

/**
 * After an edit: a sub-effect change replaces an untouched automatic bundle, and so does an edit
 * that writes a new value into a parameter the bundle starts from (a recipe, a preset or a
 * reset): the animation then runs around the value chosen, not the one it was seeded with.
 */
function followSubEffect(item: StackItem): StackItem {
  const bundle = untouchedBundle(item.id);
  if (!bundle) return item;
  const entry = automaticAnimationFor(item);
  if (entry && bundle[0].bundleLabel === entry.label) {
    // Outside animation mode (or with automatic animation switched off) the bundle could not
    // be seeded again: it stays as it is.
    if (startsFromStoredValues(item, entry, bundle) || !canSeed()) return item;
  }
  // Only the animation of another sub-effect is replaced: regions that came in under another
  // label (a smart preset's bundle, named after the preset) are the animation the user chose.
  else if (!isAutomaticLabel(String(item.type ?? ''), bundle[0].bundleLabel)) return item;
  // Part of the edit's own history step.
  withoutHistory(() => useAnimationStore.getState().deleteBundle(bundle[0].bundleId!));
  applyAutomaticAnimation(item);
  return item;
}

/**
 * The "Clip" region of a video layer whose visibility follows its clip: on the "enabled"
 * track, from the clip's start for its trimmed length (to the end when the clip loops, or to
 * `clipEndTime`), recorded without a history step. A region the user edited stays.
 */
export function syncClipVisibility(item: StackItem, clip: { start: number; length: number; loops: boolean; endTime?: number }): void {
  withoutHistory(() => writeClipRegion(item, clip));
}

/** The span of a clip's "Clip" region on a timeline of `duration` seconds. */
export function clipRegionSpan(clip: { start: number; length: number; loops: boolean; endTime?: number }, duration: number): { startTime: number; endTime: number } {
  const end = clip.endTime ?? (clip.loops ? duration : clip.start + clip.length);
  return clampSpan(clip.start, end, duration);
}

function writeClipRegion(item: StackItem, clip: { start: number; length: number; loops: boolean; endTime?: number }): void {
  const s = useAnimationStore.getState();
  if (!s.isAnimationMode) s.setPreviewMode('animation');
  const p = useAnimationStore.getState().project!;
  const track = p.tracks.find((t) => t.effectId === item.id && t.parameterPath === 'enabled');
  const existing = track ? p.presetInstances.find((r) => r.trackId === track.id && r.source === 'clip-visibility') : undefined;
  if (existing?.userModified) return;
  const span = clipRegionSpan(clip, p.duration);
  if (existing) {
    if (Math.abs(existing.startTime - span.startTime) < 1e-9 && Math.abs(existing.endTime - span.endTime) < 1e-9) return;
    useAnimationStore.getState().deleteRegions([existing.id]);
  }
  const t = useAnimationStore.getState().addTrack(item.id, 'enabled', undefined, true);
  useAnimationStore.getState().addRegion({
    trackId: t.id,
    presetType: 'visibility-window',
    parameters: {},
    ...span,
    baselineValue: 1,
    parameterRange: { min: 0, max: 1 },
    overflow: 'clamp',
    loop: false,
    source: 'clip-visibility',
  });
}

/** Switching "Link visibility to clip" off keeps the region as the user's. */
export function releaseClipVisibility(itemId: string): void {
  const p = useAnimationStore.getState().project;
  const track = p?.tracks.find((t) => t.effectId === itemId && t.parameterPath === 'enabled');
  const region = track ? p!.presetInstances.find((r) => r.trackId === track.id && r.source === 'clip-visibility') : undefined;
  if (p && region) useAnimationStore.setState({ project: { ...p, presetInstances: p.presetInstances.map((r) => (r.id === region.id ? { ...r, userModified: true } : r)) } });
}

export function installAutomaticAnimation(): void {
  layerHooks.effectAdded = (item) => {
    applyAutomaticAnimation(item);
  };
  layerHooks.layersRemoved = (ids) => useAnimationStore.getState().removeAnimationForEffects([...ids]);
  const prior = editHooks.afterItemEdit;
  editHooks.afterItemEdit = (item) => followSubEffect(prior(item));
}
