// Drag and drop: a drop on the displayed rows mapped back to a position in the stack.
import type { StackItem } from '../stores/layerStackStore';
import {
  ROOT,
  containerList,
  findLayer,
  insertAt,
  isLockedBase,
  isMaskKey,
  locate,
  maskHostId,
  removeIds,
  type ContainerKey,
} from './model';
import type { EditResult } from './operations';
import { displayName, type LayerRow, type StackOrder } from './rows';

export interface DropTarget {
  container: ContainerKey;
  /** Index in the container's list once the moved layer has left it. */
  index: number;
}

function containerOfRow(items: StackItem[], row: LayerRow): ContainerKey | null {
  if (row.kind === 'end') return row.container;
  const id = row.kind === 'mask' ? row.hostId : row.id;
  return locate(items, id)?.container ?? null;
}

/** Where dropping `activeId` on the row `overId` puts it, or null when it cannot go there. */
export function dropTarget(items: StackItem[], rows: LayerRow[], activeId: string, overId: string, order: StackOrder): DropTarget | null {
  const active = locate(items, activeId);
  const overIndex = rows.findIndex((r) => r.id === overId);
  if (!active || active.item.locked === true || overIndex < 0) return null;
  const over = rows[overIndex];
  const container = containerOfRow(items, over);
  if (container === null) return null;
  // Never into itself or its own descendants.
  const hostOfContainer = isMaskKey(container) ? maskHostId(container) : container;
  if (hostOfContainer !== ROOT && (hostOfContainer === activeId || locate(items, hostOfContainer)?.ancestors.includes(activeId))) {
    return null;
  }
  const without = removeIds(items, new Set([activeId]));
  const list = containerList(without, container);
  if (!list) return null;
  let index: number;
  if (over.kind === 'end') {
    index = order === 'bottom-to-top' ? 0 : list.length;
  } else {
    const overItemId = over.kind === 'mask' ? over.hostId : over.id;
    if (overItemId === activeId) return null;
    const at = list.findIndex((i) => i.id === overItemId);
    if (at < 0) return null;
    const activeRow = rows.findIndex((r) => r.id === activeId);
    const movingDown = activeRow >= 0 && activeRow < overIndex;
    // After the row in the list when moving downward; the list runs against the array
    // for "bottom-to-top".
    const afterInArray = order === 'bottom-to-top' ? !movingDown : movingDown;
    index = afterInArray ? at + 1 : at;
  }
  if (container === ROOT && isLockedBase(without) && index < 1) index = 1;
  return { container, index };
}

function whatOf(item: StackItem): string {
  if (item.kind === 'group') return `group "${displayName(item)}"`;
  if (item.kind === 'scene3d') return `scene "${displayName(item)}"`;
  return displayName(item);
}

function whereOf(items: StackItem[], key: ContainerKey): string {
  if (key === ROOT) return 'root';
  const host = findLayer(items, isMaskKey(key) ? maskHostId(key) : key);
  return host ? `"${displayName(host)}"` : 'root';
}

export function moveLayer(items: StackItem[], rows: LayerRow[], activeId: string, overId: string, order: StackOrder): EditResult | null {
  const target = dropTarget(items, rows, activeId, overId, order);
  if (!target) return null;
  const from = locate(items, activeId)!;
  if (from.container === target.container && from.index === target.index) return null;
  const next = insertAt(removeIds(items, new Set([activeId])), target.container, target.index, [from.item]);
  const what = whatOf(from.item);
  let label: string;
  if (isMaskKey(target.container) && from.container !== target.container) {
    label = `Moved ${what} into mask of ${displayName(findLayer(items, maskHostId(target.container))!)}`;
  } else if (from.container === target.container) {
    label = `Reordered ${what} in ${whereOf(items, target.container)}`;
  } else {
    label = `Moved ${what} from ${whereOf(items, from.container)} to ${whereOf(items, target.container)}`;
  }
  return { items: next, label };
}
