// The layer list as a drop zone for library items: its rendered rows measured into the
// drop-position rule, and the indicator line of a position.
import { stackOrder } from '../../layers/actions';
import { isLockedBase } from '../../layers/model';
import { flattenRows } from '../../layers/rows';
import { useLayerStackStore } from '../../stores/layerStackStore';
import { dropPosition, type DropRow, type DropTarget } from './dropPosition';

const listElement = () => document.querySelector('[role="tree"][aria-label="Layers"]');

export interface ListDrop {
  target: DropTarget;
  indicator: { top: number; left: number; width: number };
}

/** The drop position in the layer list under a point, or null outside it. */
export function layerListDropAt(x: number, y: number): ListDrop | null {
  const tree = listElement();
  if (!tree) return null;
  const box = tree.getBoundingClientRect();
  if (x < box.left || x > box.right || y < box.top || y > box.bottom) return null;
  const s = useLayerStackStore.getState();
  const order = stackOrder();
  const byId = new Map(flattenRows(s.items, order, s.maskCollapsedItemIds).map((r) => [r.id, r]));
  const rows: (DropRow & { el: Element })[] = [];
  for (const el of tree.querySelectorAll<HTMLElement>('[data-row-id]')) {
    const row = byId.get(el.dataset.rowId ?? '');
    if (!row || row.kind === 'end') continue;
    const b = el.getBoundingClientRect();
    const base = { id: row.id, parentId: row.parentId, top: b.top, height: b.height, el };
    if (row.kind === 'mask') rows.push({ ...base, container: 'mask', containerId: row.id });
    else
      rows.push({
        ...base,
        ...(row.item.kind === 'group' ? { container: 'group' as const, containerId: row.id } : {}),
        locked: row.item.locked === true,
      });
  }
  rows.sort((a, b) => a.top - b.top);
  const last = rows.at(-1);
  if (last) last.subtreeBottom = last.top + last.height;
  const target = dropPosition(rows, y, order, { ids: s.items.map((i) => i.id), lockedBaseId: isLockedBase(s.items) ? s.items[0].id : null });
  if (!target) return null;
  // The indicator: above or below the sibling's row on screen, or under the folder's row.
  const rowOf = (id: string | null) => rows.find((r) => r.id === id);
  let top = last ? last.top + last.height : box.top;
  let left = box.left;
  const sibling = rowOf(target.siblingId);
  const folder = rowOf(target.parentId && target.siblingId === null ? target.parentId : null);
  if (folder) {
    top = folder.top + folder.height;
    left = folder.el.getBoundingClientRect().left + 16;
  } else if (sibling) {
    const above = (target.side === 'before') === (order === 'top-to-bottom');
    top = above ? sibling.top : sibling.top + sibling.height;
    left = sibling.el.getBoundingClientRect().left;
  }
  return { target, indicator: { top, left, width: box.right - left } };
}
