// Time and pixels in the timeline view, and snapping of dragged keyframes and regions.
import type { AnimationProject } from './types';

export const GUTTER = 16;
export const SNAP_PX = 6;
export const DRAG_START_MS = 120;
export const DRAG_START_PX = 3;

export interface View {
  start: number;
  visible: number;
  width: number;
}

export function viewOf(duration: number, zoom: number, scrollSec: number, width: number): View {
  const visible = duration / Math.min(128, Math.max(1, zoom));
  return { start: Math.min(Math.max(0, scrollSec), Math.max(0, duration - visible)), visible, width };
}

export function timeToX(t: number, v: View): number {
  return GUTTER + ((t - v.start) / (v.visible || 1)) * Math.max(1, v.width - 2 * GUTTER);
}

export function xToTime(x: number, v: View, duration: number): number {
  const t = v.start + ((x - GUTTER) / Math.max(1, v.width - 2 * GUTTER)) * v.visible;
  return Math.min(Math.max(0, t), duration);
}

/** True once a press has moved far and long enough to be a drag. */
export function dragStarted(elapsedMs: number, dx: number, dy: number): boolean {
  return elapsedMs >= DRAG_START_MS && Math.hypot(dx, dy) >= DRAG_START_PX;
}

/**
 * The candidate time snapped to the nearest enabled manual keyframe of another track or the
 * nearest region edge, within 6 px; the closer wins, a tie going to the keyframe.
 */
export function snapTime(
  t: number,
  project: AnimationProject,
  v: View,
  options: { trackId: string; excluded?: Set<string> },
): number {
  const radius = (SNAP_PX / Math.max(1, v.width - 2 * GUTTER)) * v.visible;
  let bestKey: number | null = null;
  for (const track of project.tracks) {
    if (track.id === options.trackId) continue;
    for (const k of track.keyframes) {
      if (k.disabled || k.presetInstanceId || options.excluded?.has(k.id)) continue;
      if (Math.abs(k.timestamp - t) <= radius && (bestKey === null || Math.abs(k.timestamp - t) < Math.abs(bestKey - t))) bestKey = k.timestamp;
    }
  }
  let bestEdge: number | null = null;
  for (const r of project.presetInstances) {
    for (const e of [r.startTime, r.endTime]) {
      if (Math.abs(e - t) <= radius && (bestEdge === null || Math.abs(e - t) < Math.abs(bestEdge - t))) bestEdge = e;
    }
  }
  if (bestKey !== null && (bestEdge === null || Math.abs(bestKey - t) <= Math.abs(bestEdge - t))) return bestKey;
  return bestEdge ?? t;
}

/** A dragged region keeps its length; its closer edge snaps, inside [0, D − length]. */
export function snapRegion(start: number, length: number, project: AnimationProject, v: View, regionId: string): number {
  const others = { ...project, presetInstances: project.presetInstances.filter((r) => r.id !== regionId) };
  const s = snapTime(start, others, v, { trackId: '' });
  const e = snapTime(start + length, others, v, { trackId: '' });
  const moved = Math.abs(s - start) <= Math.abs(e - (start + length)) || e === start + length ? (s !== start ? s : e - length) : e - length;
  return Math.min(Math.max(0, moved), Math.max(0, project.duration - length));
}

/**
 * The least and the greatest of the times, as Math.min and Math.max give them, in one pass: the
 * times of a long track or selection given as call arguments would overflow the call stack.
 */
export function timeBounds(times: readonly number[]): { lo: number; hi: number } {
  let lo = Infinity;
  let hi = -Infinity;
  for (const t of times) {
    lo = Math.min(lo, t);
    hi = Math.max(hi, t);
  }
  return { lo, hi };
}

/**
 * The common offset of a dragged selection, limited so no keyframe leaves [0, duration]. A
 * keyframe already past the end (the project was shortened) may come back but not go further:
 * it holds the selection from moving later, and does not push the rest earlier.
 */
export function limitOffset(offset: number, times: number[], duration: number): number {
  const { lo, hi } = timeBounds(times);
  return Math.min(Math.max(offset, -lo), Math.max(0, duration - hi));
}
