import { create } from 'zustand';

// The layer tree as the page keeps it; the members beyond these belong to the layer
// and render Parts of the page.
export interface StackItem {
  id: string;
  kind: 'effect' | 'group' | 'portal' | 'scene3d';
  type?: string;
  name?: string;
  children?: StackItem[];
  maskChildren?: StackItem[];
  [member: string]: unknown;
}

interface LayerStackState {
  items: StackItem[];
  selectedEffectId: string | null;
  selectedEffectIds: string[];
  /** The effect the user added last (the effects browser's recently-used rule). */
  lastUserAddedEffectId: string | null;
  /** Hosts whose mask folder rows are collapsed in the layers panel. */
  maskCollapsedItemIds: string[];
  /** The mask "Copy Mask" took, for "Paste Mask". */
  maskGroupClipboard: Record<string, unknown> | null;
  /** The layers "edit.copy" or "edit.cut" took, for "edit.paste". */
  layerClipboard: StackItem[];
  setItems: (items: StackItem[]) => void;
  select: (ids: string[]) => void;
}

export const useLayerStackStore = create<LayerStackState>((set) => ({
  items: [],
  selectedEffectId: null,
  selectedEffectIds: [],
  lastUserAddedEffectId: null,
  maskCollapsedItemIds: [],
  maskGroupClipboard: null,
  layerClipboard: [],
  setItems: (items) => set({ items }),
  select: (ids) => set({ selectedEffectIds: ids, selectedEffectId: ids[0] ?? null }),
}));

/** Every item by id: the first item of an id, as findItem finds it, in one walk of the stack. */
export function itemsById(items: StackItem[]): Map<string, StackItem> {
  const found = new Map<string, StackItem>();
  const walk = (list: StackItem[] | undefined) => {
    for (const item of list ?? []) {
      if (!found.has(item.id)) found.set(item.id, item);
      walk(item.children);
      walk(item.maskChildren);
      walk((item.mask as { children?: StackItem[] } | undefined)?.children);
    }
  };
  walk(items);
  return found;
}

export function findItem(items: StackItem[], id: string | null): StackItem | null {
  if (!id) return null;
  for (const item of items) {
    if (item.id === id) return item;
    const mask = item.mask as { children?: StackItem[] } | undefined;
    const inner =
      findItem(item.children ?? [], id) ?? findItem(item.maskChildren ?? [], id) ?? findItem(mask?.children ?? [], id);
    if (inner) return inner;
  }
  return null;
}
