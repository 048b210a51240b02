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
  setItems: (items: StackItem[]) => void;
  select: (ids: string[]) => void;
}

export const useLayerStackStore = create<LayerStackState>((set) => ({
  items: [],
  selectedEffectId: null,
  selectedEffectIds: [],
  setItems: (items) => set({ items }),
  select: (ids) => set({ selectedEffectIds: ids, selectedEffectId: ids[0] ?? null }),
}));

export function findItem(items: StackItem[], id: string | null): StackItem | null {
  if (!id) return null;
  for (const item of items) {
    if (item.id === id) return item;
    const inner = findItem(item.children ?? [], id) ?? findItem(item.maskChildren ?? [], id);
    if (inner) return inner;
  }
  return null;
}
