// The video clip behind a "Clip" visibility region: the region follows the clip's timing, and
// dragging the region in the timeline moves or trims the clip itself.
import { useHistoryStore, withoutHistory } from '../history/historyStore';
import { mapItems } from '../documents/mediaLayers';
import { useProjectStore } from '../stores/projectStore';
import { findItem, useLayerStackStore, type StackItem } from '../stores/layerStackStore';
import { editHooks } from '../components/effects/layerEdits';
import { regionHooks, useAnimationStore } from './animationStore';
import { clipRegionSpan, releaseClipVisibility, syncClipVisibility } from './automatic';
import { mediaHooks } from '../components/effects/media/mediaHooks';
import { layerHooks } from '../layers/layerStatus';
import type { AnimationProject } from './types';

export interface ClipFacts {
  fps: number;
  count: number;
  trimIn: number;
  trimOut: number;
  start: number;
  loops: boolean;
  endTime?: number;
}

const num = (v: unknown): number | undefined => (typeof v === 'number' && Number.isFinite(v) ? v : undefined);

function paramsOf(item: StackItem): Record<string, unknown> {
  return item.parameters && typeof item.parameters === 'object' ? (item.parameters as Record<string, unknown>) : {};
}

/** The clip of a video layer (frame rate, frame count, trims, timeline start), or null. */
export function clipFacts(item: StackItem): ClipFacts | null {
  const p = paramsOf(item);
  if (p.sourceKind !== 'video') return null;
  const meta = (p.videoMetadata ?? {}) as Record<string, unknown>;
  const fps = num(p.mediaFps) || num(meta.avgFrameRate) || 0;
  const count = Math.max(1, num(p.frameCount) || num(meta.nbFrames) || 1);
  const trimIn = Math.min(Math.max(0, Math.round(num(p.trimInFrame) ?? 0)), count - 1);
  const trimOut = Math.min(count, Math.max(trimIn + 1, Math.round(num(p.trimOutFrame) ?? count)));
  const endTime = num(p.clipEndTime);
  return { fps, count, trimIn, trimOut, start: Math.max(0, num(p.timelineStartSec) ?? 0), loops: p.videoLoop === true, ...(endTime !== undefined ? { endTime } : {}) };
}

/** The clip's span on the timeline as its visibility region takes it. */
function clipSpan(c: ClipFacts): { start: number; length: number; loops: boolean; endTime?: number } {
  return { start: c.start, length: c.fps > 0 ? (c.trimOut - c.trimIn) / c.fps : 0, loops: c.loops, ...(c.endTime !== undefined ? { endTime: c.endTime } : {}) };
}

/** The video layer whose clip a region follows: a "clip-visibility" region on its "enabled" track. */
export function linkedClipLayer(project: AnimationProject, regionId: string): StackItem | null {
  const region = project.presetInstances.find((r) => r.id === regionId);
  if (!region || region.source !== 'clip-visibility' || region.userModified) return null;
  const track = project.tracks.find((t) => t.id === region.trackId);
  if (!track || track.parameterPath !== 'enabled') return null;
  const item = findItem(useLayerStackStore.getState().items, track.effectId);
  return item && clipFacts(item) ? item : null;
}

/** Refreshes the visibility region of a video layer that has one (no history step). */
export function followClip(item: StackItem): void {
  const p = useAnimationStore.getState().project;
  const c = clipFacts(item);
  if (!p || !c) return;
  const track = p.tracks.find((t) => t.effectId === item.id && t.parameterPath === 'enabled');
  const region = track && p.presetInstances.find((r) => r.trackId === track.id && r.source === 'clip-visibility');
  if (region && !region.userModified) withoutHistory(() => syncClipVisibility(item, clipSpan(c)));
}

export type ClipEdge = 'move' | 'start' | 'end';

/** The clip's timing fields after dragging its region's `edge` by `dt` seconds. */
export function draggedClip(c: ClipFacts, edge: ClipEdge, dt: number, duration: number, frameRate: number): Record<string, number> {
  const frame = frameRate > 0 ? 1 / frameRate : 0;
  // Not moved sideways, a clip the project was shortened under keeps its start and end time.
  if (edge === 'move') return { timelineStartSec: dt === 0 ? c.start : Math.min(Math.max(0, c.start + dt), Math.max(0, duration - frame)) };
  if (edge === 'start') {
    if (c.fps <= 0) return {};
    // Trims whole frames off the clip's start and shifts it by as much, never before 0 s.
    const frames = Math.max(Math.round(dt * c.fps), Math.ceil(-c.start * c.fps - 1e-9));
    const trimIn = Math.min(Math.max(0, c.trimIn + frames), c.trimOut - 1);
    return { trimInFrame: trimIn, timelineStartSec: Math.max(0, c.start + (trimIn - c.trimIn) / c.fps) };
  }
  if (c.loops) {
    const end = c.endTime ?? duration;
    return { clipEndTime: dt === 0 ? end : Math.min(Math.max(end + dt, c.start + frame), duration) };
  }
  if (c.fps <= 0) return {};
  return { trimOutFrame: Math.min(Math.max(c.trimIn + 1, c.trimOut + Math.round(dt * c.fps)), c.count) };
}

/** The coalescing key of the step of one drag of a Clip region (`dragKey` tells the drags apart). */
export const linkedClipStepKey = (dragKey: string) => `linked-video-clip::${dragKey}`;

/**
 * Moves or trims the clip of `origin` (the layer as the drag found it) for a region drag of
 * `dt` seconds at `edge`; the region follows. Each drag is one history step.
 */
export function editLinkedVideoClip(origin: StackItem, edge: ClipEdge, dt: number, dragKey: string): void {
  const p = useAnimationStore.getState().project;
  const c = clipFacts(origin);
  if (!p || !c) return;
  const fields = draggedClip(c, edge, dt, p.duration, p.frameRate);
  const live = findItem(useLayerStackStore.getState().items, origin.id);
  if (!live) return;
  const before = paramsOf(live);
  if (Object.entries(fields).every(([k, v]) => before[k] === v)) return;
  const next: StackItem = { ...live, parameters: { ...before, ...fields } };
  useLayerStackStore.setState({ items: mapItems(useLayerStackStore.getState().items, (it) => (it.id === origin.id ? next : it)) });
  followClip(next);
  useProjectStore.getState().markDirty();
  useHistoryStore.getState().recordHistoryStep('Edited linked video clip', linkedClipStepKey(dragKey));
}

/** The "Clip" region on a layer's "enabled" track, if it has one. */
function clipRegionOf(project: AnimationProject | null, layerId: string) {
  const track = project?.tracks.find((t) => t.effectId === layerId && t.parameterPath === 'enabled');
  return track ? project!.presetInstances.find((r) => r.trackId === track.id && r.source === 'clip-visibility') : undefined;
}

/** Whether the layer's visibility follows its clip: its "Clip" region exists and is not the user's. */
export function isClipVisibilityLinked(layerId: string): boolean {
  const region = clipRegionOf(useAnimationStore.getState().project, layerId);
  return !!region && !region.userModified;
}

/**
 * Links a video layer's visibility to its clip (creating or refreshing the "Clip" region, also
 * over one the user had taken over) or unlinks it: the region stays as the user's while the
 * layer shows a video and goes when the layer no longer does. No history step of its own:
 * called before the edit's step is recorded (with the parameters the edit leaves), the step
 * holds the region.
 */
export function setClipVisibilityLink(layerId: string, linked: boolean, params?: Record<string, unknown>): void {
  const found = findItem(useLayerStackStore.getState().items, layerId);
  // A layer about to be added is not in the stack yet: its parameters stand for it.
  const item = found ? (params ? { ...found, parameters: params } : found) : params ? ({ id: layerId, kind: 'effect', type: 'image', parameters: params } as StackItem) : undefined;
  const clip = item ? clipFacts(item) : null;
  const region = clipRegionOf(useAnimationStore.getState().project, layerId);
  if (linked) {
    if (!item || !clip) return;
    if (region?.userModified) withoutHistory(() => useAnimationStore.getState().deleteRegions([region.id]));
    syncClipVisibility(item, clipSpan(clip));
    return;
  }
  if (!region) return;
  if (clip) releaseClipVisibility(layerId);
  else withoutHistory(() => useAnimationStore.getState().deleteRegions([region.id]));
}

/** Edits of a video layer's timing fields carry its visibility region along. */
export function installLinkedClips(): void {
  mediaHooks.setClipVisibility = setClipVisibilityLink;
  // A longer timeline carries the Clip regions along to where their clips end on it.
  regionHooks.clipSpan = (track, duration) => {
    const item = track.parameterPath === 'enabled' ? findItem(useLayerStackStore.getState().items, track.effectId) : null;
    const c = item ? clipFacts(item) : null;
    return c ? clipRegionSpan(clipSpan(c), duration) : null;
  };
  // A video layer added with its visibility linked (dropped, from the library) gets its region
  // before the step of the add is recorded.
  const added = layerHooks.effectAdded;
  layerHooks.effectAdded = (item) => {
    added(item);
    const p = paramsOf(item);
    if (p.clipVisibilityLinked === true && clipFacts(item)) syncClipVisibility(item, clipSpan(clipFacts(item)!));
  };
  mediaHooks.isClipVisibilityLinked = (layerId) => isClipVisibilityLinked(layerId);
  const prior = editHooks.afterItemEdit;
  editHooks.afterItemEdit = (item) => {
    const next = prior(item);
    followClip(next);
    return next;
  };
}
