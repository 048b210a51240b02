// Look-ups of keyframes by reference for work over a whole selection: each is built once for a
// project, so that such work grows with the keyframes and the selection, not their product.
import type { AnimationProject, AnimationTrack, Keyframe, KeyframeRef } from './types';

export type FoundKeyframe = { track: AnimationTrack; key: Keyframe };

/**
 * Finds keyframes of the project by track and keyframe id as a search from the start finds
 * them: the first track of the id, and on it the first keyframe of the id. A track's keyframes
 * are indexed on its first look-up.
 */
export function keyframeFinder(project: AnimationProject | null | undefined): (trackId: string, keyframeId: string) => FoundKeyframe | null {
  const tracks = new Map<string, { track: AnimationTrack; keys: Map<string, Keyframe> | null }>();
  for (const track of project?.tracks ?? []) if (!tracks.has(track.id)) tracks.set(track.id, { track, keys: null });
  return (trackId, keyframeId) => {
    const entry = tracks.get(trackId);
    if (!entry) return null;
    if (!entry.keys) {
      entry.keys = new Map();
      for (const k of entry.track.keyframes) if (!entry.keys.has(k.id)) entry.keys.set(k.id, k);
    }
    const key = entry.keys.get(keyframeId);
    return key ? { track: entry.track, key } : null;
  };
}

/** Finds tracks of the project by id as a search from the start finds them: the first of the id. */
export function trackFinder(project: AnimationProject | null | undefined): (trackId: string) => AnimationTrack | undefined {
  const tracks = new Map<string, AnimationTrack>();
  for (const track of project?.tracks ?? []) if (!tracks.has(track.id)) tracks.set(track.id, track);
  return (trackId) => tracks.get(trackId);
}

/** Whether a reference names a keyframe of the project (on any of its tracks of that id). */
export function keyframeRefTest(project: AnimationProject | null | undefined): (ref: KeyframeRef) => boolean {
  let refs: Set<string> | null = null;
  return (ref) => {
    if (!refs) {
      refs = new Set();
      for (const t of project?.tracks ?? []) for (const k of t.keyframes) refs.add(`${t.id}\u0000${k.id}`);
    }
    return refs.has(`${ref.trackId}\u0000${ref.keyframeId}`);
  };
}
