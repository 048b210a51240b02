// The animation that travels with copied, pasted and duplicated layers.
import { create } from 'zustand';
import { documentParts } from '../documents/documentParts';
import { parametersOf, walkItems } from '../documents/mediaLayers';
import { layerHooks } from '../layers/layerStatus';
import { useHistoryStore } from '../history/historyStore';
import { useLayerStackStore, type StackItem } from '../stores/layerStackStore';
import { useAnimationStore, withRegionRegenerated } from './animationStore';
import { clampSpan } from './presets';
import type { AnimationProject, AnimationTrack, Keyframe, PresetInstance } from './types';
import { mintId } from './types';
import { timeBounds } from './geometry';

export interface CopiedAnimation {
  sourceDuration: number;
  tracks: AnimationTrack[];
  regions: PresetInstance[];
}

export type PasteTiming = 'resize' | 'fit' | 'keep';

function idsOf(items: readonly StackItem[], out = new Set<string>()): Set<string> {
  for (const it of items) {
    out.add(it.id);
    idsOf(it.children ?? [], out);
    idsOf(it.maskChildren ?? [], out);
    const mask = it.mask as { children?: StackItem[] } | undefined;
    idsOf(mask?.children ?? [], out);
  }
  return out;
}

/** The animation of the given layers, shifted so it starts at 0 and as long as it runs. */
export function copiedAnimationOf(project: AnimationProject, layerIds: Set<string>): CopiedAnimation | null {
  const tracks = project.tracks.filter((t) => layerIds.has(t.effectId));
  if (!tracks.length) return null;
  const trackIds = new Set(tracks.map((t) => t.id));
  const regions = project.presetInstances.filter((r) => trackIds.has(r.trackId));
  const times = [...tracks.flatMap((t) => t.keyframes.map((k) => k.timestamp)), ...regions.flatMap((r) => [r.startTime, r.endTime])];
  const { lo: start, hi: end } = timeBounds(times);
  return {
    sourceDuration: end - start,
    tracks: structuredClone(tracks).map((t) => ({ ...t, keyframes: t.keyframes.map((k) => ({ ...k, timestamp: k.timestamp - start })) })),
    regions: structuredClone(regions).map((r) => ({ ...r, startTime: r.startTime - start, endTime: r.endTime - start })),
  };
}

/**
 * Fresh bundle and timeline group ids for copied regions: regions grouped together stay
 * together, apart from their originals, so that an edit of the copy's group (deleting it,
 * replacing its automatic animation, collapsing it) leaves the original's alone.
 */
function freshGroups(): (r: PresetInstance) => Partial<PresetInstance> {
  const ids = new Map<string, string>();
  const fresh = (id: string) => {
    let next = ids.get(id);
    if (next === undefined) ids.set(id, (next = mintId('bundle')));
    return next;
  };
  return (r) => ({ ...(r.bundleId ? { bundleId: fresh(r.bundleId) } : {}), ...(r.timelineGroupId ? { timelineGroupId: fresh(r.timelineGroupId) } : {}) });
}

/**
 * The project with `tracks` and their `regions` added for the layers of `idMap` (tracks of
 * layers not in it are dropped and counted), under fresh ids and fresh region groups, each
 * keyframe's time through `keyTime` (told whether its track has regions) and each region's
 * span through `regionSpan`. The tracks and regions are the caller's own copies; `regionIds`
 * answers the new id of each copied region.
 */
function withAddedAnimation(
  project: AnimationProject,
  copiedTracks: AnimationTrack[],
  copiedRegions: PresetInstance[],
  idMap: ReadonlyMap<string, string>,
  keyTime: (t: number, trackHasRegion: boolean) => number,
  regionSpan: (r: PresetInstance) => { startTime: number; endTime: number },
): { project: AnimationProject; dropped: number; regionIds: ReadonlyMap<string, string> } {
  const trackIds = new Map<string, string>();
  const regionIds = new Map<string, string>();
  let dropped = 0;
  const tracks: AnimationTrack[] = [];
  for (const t of copiedTracks) {
    const owner = idMap.get(t.effectId);
    if (!owner) {
      dropped += 1;
      continue;
    }
    const id = mintId('track');
    trackIds.set(t.id, id);
    const hasRegion = copiedRegions.some((r) => r.trackId === t.id);
    for (const r of copiedRegions) if (r.trackId === t.id) regionIds.set(r.id, mintId('preset'));
    tracks.push({
      ...t,
      id,
      effectId: owner,
      keyframes: t.keyframes
        .map((k) => ({
          ...k,
          id: mintId('keyframe'),
          timestamp: keyTime(k.timestamp, hasRegion),
          ...(k.presetInstanceId ? { presetInstanceId: regionIds.get(k.presetInstanceId) ?? k.presetInstanceId } : {}),
        }))
        .sort((a, b) => a.timestamp - b.timestamp),
    });
  }
  const groups = freshGroups();
  const regions = copiedRegions
    .filter((r) => trackIds.has(r.trackId))
    .map((r) => ({ ...r, ...groups(r), id: regionIds.get(r.id)!, trackId: trackIds.get(r.trackId)!, ...regionSpan(r) }));
  return { project: { ...project, tracks: [...project.tracks, ...tracks], presetInstances: [...project.presetInstances, ...regions] }, dropped, regionIds };
}

/**
 * The project with the copied animation added for the pasted layers: tracks remapped to the
 * new layer ids (tracks of layers not pasted are dropped and counted), fresh ids, times
 * shifted by the anchor and clamped; with "fit" the keyframes of tracks without regions are
 * scaled from the copied duration to the project's. A region is clamped as a span (never
 * shorter than any region may be); one that the clamp changed writes its keyframes afresh over
 * its new span, instead of keeping its shifted keyframes piled on the clamped end.
 */
export function withPastedAnimation(project: AnimationProject, copied: CopiedAnimation, idMap: ReadonlyMap<string, string>, anchor: number, timing: PasteTiming): { project: AnimationProject; dropped: number } {
  const D = project.duration;
  const scale = timing === 'fit' && copied.sourceDuration > 0 ? D / copied.sourceDuration : 1;
  const clamp = (t: number) => Math.min(D, Math.max(0, t));
  const clamped = new Set<string>();
  const added = withAddedAnimation(
    project,
    copied.tracks,
    copied.regions,
    idMap,
    (t, hasRegion) => clamp(anchor + (hasRegion ? t : t * scale)),
    (r) => {
      const span = clampSpan(anchor + r.startTime, anchor + r.endTime, D);
      if (Math.abs(span.startTime - anchor - r.startTime) > 1e-9 || Math.abs(span.endTime - anchor - r.endTime) > 1e-9) clamped.add(r.id);
      return span;
    },
  );
  let next = added.project;
  for (const id of clamped) {
    const region = next.presetInstances.find((r) => r.id === added.regionIds.get(id));
    if (region) next = withRegionRegenerated(next, region);
  }
  return { project: next, dropped: added.dropped };
}

// ---- The "Paste animation" question -----------------------------------------------------------

export interface PasteQuestion {
  copiedDuration: number;
  projectDuration: number;
  baseVideo: boolean;
  resolve: (answer: PasteTiming | 'cancel') => void;
}

export const usePasteAnimationStore = create<{ question: PasteQuestion | null }>(() => ({ question: null }));

function ask(copiedDuration: number, projectDuration: number, baseVideo: boolean): Promise<PasteTiming | 'cancel'> {
  return new Promise((resolve) => {
    usePasteAnimationStore.setState({
      question: {
        copiedDuration,
        projectDuration,
        baseVideo,
        resolve: (a) => {
          usePasteAnimationStore.setState({ question: null });
          resolve(a);
        },
      },
    });
  });
}

/** True when the document's base video sets the project length (a layer still shows it). */
function baseVideoFixesLength(): boolean {
  const video = documentParts().getVideoSource();
  if (!video) return false;
  for (const item of walkItems(useLayerStackStore.getState().items)) {
    const p = parametersOf(item);
    if (p.sourceKind === 'video' && (p.videoPath === video.path || item.locked === true)) return true;
  }
  return false;
}

/** The animation copied with the layer clipboard or the mask clipboard, and the ids it was
 * copied from. */
interface Copied {
  animation: CopiedAnimation | null;
  ids: Set<string>;
}
const copiedWith: Record<'layers' | 'mask', Copied> = {
  layers: { animation: null, ids: new Set() },
  mask: { animation: null, ids: new Set() },
};

function copyAnimationOf(layers: readonly StackItem[]): Copied {
  const p = useAnimationStore.getState().project;
  const ids = idsOf(layers);
  return { ids, animation: p && layers.length ? copiedAnimationOf(p, ids) : null };
}

/**
 * How animation copied from a timeline of `copiedDuration` seconds is pasted here: "keep" when
 * the lengths agree, else the user's answer to the "Paste animation" question (the project is
 * resized first when told). Null when the user cancelled or the project or layers changed
 * while the question was open.
 */
export async function pasteTiming(copiedDuration: number): Promise<PasteTiming | null> {
  const p0 = useAnimationStore.getState().project;
  if (!p0 || !(copiedDuration > 0) || Math.abs(copiedDuration - p0.duration) <= 1e-9) return 'keep';
  const items = useLayerStackStore.getState().items;
  const baseVideo = baseVideoFixesLength();
  const answer = await ask(copiedDuration, p0.duration, baseVideo);
  if (answer === 'cancel' || useAnimationStore.getState().project?.id !== p0.id || useLayerStackStore.getState().items !== items) return null;
  if (answer === 'resize' && baseVideo) return null;
  if (answer === 'resize') useAnimationStore.getState().setProjectDuration(copiedDuration);
  return answer;
}

async function pasteAnimation(copied: CopiedAnimation, idMap: ReadonlyMap<string, string>): Promise<void> {
  const s = useAnimationStore.getState();
  if (!s.project) s.createProject();
  const timing = await pasteTiming(copied.sourceDuration);
  if (!timing) return;
  const p = useAnimationStore.getState().project!;
  const { project } = withPastedAnimation(p, copied, idMap, useAnimationStore.getState().timeline.currentTime, timing);
  useAnimationStore.setState({ project: { ...project, updatedAt: new Date().toISOString() } });
  useAnimationStore.getState().onCacheInvalidate?.();
  useHistoryStore.getState().recordHistoryStep('Pasted animation', null);
}

/**
 * Pastes the copied keyframes onto the track `trackFor` answers (it may create the track): those
 * copied from one parameter, each at its own copied time, asking first how their times fit when
 * they were copied on a timeline of another length: "Fit to Timeline" scales them to this
 * project. Answers the first pasted keyframe, or null.
 */
export async function pasteCopiedKeyframe(trackFor: () => string, value?: unknown): Promise<Keyframe | null> {
  const entry = useAnimationStore.getState().keyframeClipboard;
  const before = useAnimationStore.getState().project;
  if (!entry || !before) return null;
  const timing = await pasteTiming(entry.sourceDuration);
  if (!timing || useAnimationStore.getState().keyframeClipboard !== entry) return null;
  const trackId = trackFor();
  const s = useAnimationStore.getState();
  const fitted = (t: number) => (timing === 'fit' ? (t * before.duration) / entry.sourceDuration : t);
  const entries = s.clipboardEntriesFor(trackId).map((e) => ({ ...e, keyframe: { ...e.keyframe, timestamp: fitted(e.keyframe.timestamp) } }));
  return s.pasteKeyframesToTrack(trackId, value, entries)[0] ?? null;
}

export function installLayerAnimation(): void {
  useLayerStackStore.subscribe((s, prior) => {
    if (s.layerClipboard !== prior.layerClipboard) copiedWith.layers = copyAnimationOf(s.layerClipboard);
    if (s.maskGroupClipboard !== prior.maskGroupClipboard) {
      const children = (s.maskGroupClipboard as { children?: StackItem[] } | null)?.children;
      copiedWith.mask = copyAnimationOf(children ?? []);
    }
  });
  layerHooks.copyAnimation = (copies, pasted) => {
    // Pasted layers (a pasted mask's too) bring the animation they had when copied, and no
    // other; a duplicate of a layer that is also on a clipboard keeps its original's times.
    if (pasted) {
      const { animation, ids } = copiedWith[pasted];
      if (animation && [...copies.keys()].some((id) => ids.has(id))) void pasteAnimation(animation, copies);
      return;
    }
    const p = useAnimationStore.getState().project;
    const project = p && withDuplicatedAnimation(p, copies);
    if (project) useAnimationStore.setState({ project });
  };
}

/**
 * The project with the animation of duplicated layers given to their copies in place, by
 * original id to copy id; null when the originals have no animation. The copies keep their
 * originals' times exactly, those beyond the project's end too.
 */
export function withDuplicatedAnimation(p: AnimationProject, copies: ReadonlyMap<string, string>): AnimationProject | null {
  const tracks = p.tracks.filter((t) => copies.has(t.effectId));
  if (!tracks.length) return null;
  const trackIds = new Set(tracks.map((t) => t.id));
  const regions = p.presetInstances.filter((r) => trackIds.has(r.trackId));
  const same = (t: number) => t;
  const sameSpan = (r: PresetInstance) => ({ startTime: r.startTime, endTime: r.endTime });
  return withAddedAnimation(p, structuredClone(tracks), structuredClone(regions), copies, same, sameSpan).project;
}
