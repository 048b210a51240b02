// Where a library item dropped on the layer list goes, and the re-check when it is used.
import { findLayer, isLockedBase, locate, ROOT } from '../../layers/model';
import type { StackOrder } from '../../layers/rows';
import type { StackItem } from '../../stores/layerStackStore';

export interface DropRow {
  id: string;
  /** null for the top level, a group id, or "mask:" + host id. */
  parentId: string | null;
  top: number;
  height: number;
  /** A group row or a mask folder row can take the drop into itself. */
  container?: 'group' | 'mask';
  /** For container rows: the id the drop goes into (the group id or "mask:" + host id). */
  containerId?: string;
  locked?: boolean;
  /** The bottom of the row with its shown subtree. */
  subtreeBottom?: number;
}

export interface DropTarget {
  parentId: string | null;
  siblingId: string | null;
  side: 'before' | 'after';
}

export const FOLDER_GONE = 'The destination folder was removed. Drop the media again.';
export const SIBLING_GONE = 'The destination layer moved or was removed. Drop the media again.';

/**
 * The drop position for a pointer at `y` over rows in screen order; null outside the list.
 * `topLevel` lists the top-level ids in stack order (bottom first) with the locked base.
 */
export function dropPosition(
  rows: DropRow[],
  y: number,
  order: StackOrder,
  topLevel: { ids: string[]; lockedBaseId: string | null },
  inside = true,
): DropTarget | null {
  if (!inside) return null;
  const last = rows.at(-1);
  const bottom = last ? (last.subtreeBottom ?? last.top + last.height) : 0;
  if (!last || y > bottom + 4) {
    if (order === 'bottom-to-top') {
      if (topLevel.lockedBaseId) return { parentId: null, siblingId: topLevel.lockedBaseId, side: 'after' };
      return { parentId: null, siblingId: topLevel.ids[0] ?? null, side: 'before' };
    }
    return { parentId: null, siblingId: topLevel.ids.at(-1) ?? null, side: 'after' };
  }
  let row = rows[0];
  let best = Infinity;
  for (const r of rows) {
    const d = y < r.top ? r.top - y : y > r.top + r.height ? y - (r.top + r.height) : 0;
    if (d < best) {
      best = d;
      row = r;
    }
  }
  const f = row.height > 0 ? (y - row.top) / row.height : 0.5;
  if (row.container && row.containerId && (row.container === 'mask' || (f > 0.25 && f < 0.75))) {
    return { parentId: row.containerId, siblingId: null, side: order === 'bottom-to-top' ? 'before' : 'after' };
  }
  if (row.locked) return { parentId: row.parentId, siblingId: row.id, side: 'after' };
  const upper = f < 0.5;
  const side = upper === (order === 'top-to-bottom') ? 'before' : 'after';
  return { parentId: row.parentId, siblingId: row.id, side };
}

/** The container key and index a checked drop target inserts at, or the refusal text. */
export function resolveDrop(items: StackItem[], target: DropTarget): { container: string; index: number } | string {
  const container = target.parentId ?? ROOT;
  let list: StackItem[];
  if (target.parentId === null) list = items;
  else if (target.parentId.startsWith('mask:')) {
    const host = findLayer(items, target.parentId.slice(5));
    const mask = host?.mask as { children?: StackItem[] } | undefined;
    if (!mask?.children) return FOLDER_GONE;
    list = mask.children;
  } else {
    const group = findLayer(items, target.parentId);
    if (!group || group.kind !== 'group') return FOLDER_GONE;
    list = group.children ?? [];
  }
  let index: number;
  if (target.siblingId === null) index = target.side === 'before' ? 0 : list.length;
  else {
    const at = list.findIndex((i) => i.id === target.siblingId);
    if (at < 0 || !locate(items, target.siblingId)) return SIBLING_GONE;
    index = target.side === 'before' ? at : at + 1;
  }
  // Nothing goes below a locked base layer at the top level.
  if (target.parentId === null && isLockedBase(items) && index === 0) index = 1;
  return { container, index };
}
