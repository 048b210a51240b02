// The keyframe tracks of list elements (liquify anchors, puppet pins, select regions, shapes):
// an element's tracks are keyed by its index ("pins.3.x", "shapes.2.color"), so an edit that
// takes elements away takes their tracks with it, or they would drive the element that comes
// next at that index.
import { useAnimationStore } from '../../timeline/animationStore';
import type { Params } from './paths';

// The lists whose elements carry their keyframe tracks by index ("pins.3.x", "shapes.2.color").
const INDEXED_LISTS = ['anchors', 'pins', 'regions', 'shapes'] as const;

/**
 * The elements an edit removes from each indexed list: the indices from the length the list
 * keeps up to its length before. A list left as long as it was removes none.
 */
export function removedListElements(before: Params, after: Params): { list: string; from: number; to: number }[] {
  const length = (v: unknown) => (Array.isArray(v) ? v.length : 0);
  return INDEXED_LISTS.map((list) => ({ list, from: length(after[list]), to: length(before[list]) })).filter((r) => r.from < r.to);
}

/** Whether a parameter path belongs to one of the removed elements. */
export function inRemovedElement(removed: ReturnType<typeof removedListElements>, path: string): boolean {
  return removed.some(({ list, from, to }) => {
    const m = path.startsWith(`${list}.`) ? /^(\d+)(\.|$)/.exec(path.slice(list.length + 1)) : null;
    return m !== null && Number(m[1]) >= from && Number(m[1]) < to;
  });
}

/**
 * Removes the tracks of layer `itemId` that belong to the list elements going from `before`
 * to `after` removes, without a history step of its own: the caller's edit records one step
 * with both.
 */
export function dropRemovedElementTracks(itemId: string, before: Params, after: Params): void {
  dropTracksOf(itemId, removedListElements(before, after));
}

/** Removes the tracks of every element of layer `itemId`'s `list`, as for a list emptied. */
export function dropAllElementTracks(itemId: string, list: string): void {
  dropTracksOf(itemId, [{ list, from: 0, to: Infinity }]);
}

function dropTracksOf(itemId: string, removed: ReturnType<typeof removedListElements>): void {
  if (!removed.length) return;
  const s = useAnimationStore.getState();
  for (const t of s.project?.tracks ?? []) if (t.effectId === itemId && inRemovedElement(removed, t.parameterPath)) s.removeTrack(t.id);
}
