import { create } from 'zustand';
import type { StackItem } from '../../stores/layerStackStore';
import { readShapes } from './gizmoDefinitions';

// The shapes selected in each shape layer (by layer id), shared by the canvas and the panel.
interface ShapeSelectionState {
  selectedByLayer: Record<string, string[]>;
  select: (layerId: string, ids: string[]) => void;
  toggle: (layerId: string, id: string) => void;
  /** Keeps only shapes that still exist in the shape layers of `items`; a layer left with none, or gone, loses its entry. */
  pruneTo: (items: StackItem[]) => void;
}

/** The shape ids of every shape layer in the tree (group children and mask layers included), by layer id. */
function shapeIdsByLayer(items: StackItem[], into = new Map<string, Set<string>>()): Map<string, Set<string>> {
  for (const item of items) {
    if (item.kind === 'effect' && item.type === 'shape') {
      // The list as stored: an array, or an object of indexed entries.
      const shapes = readShapes((item.parameters as { shapes?: unknown } | undefined)?.shapes);
      into.set(item.id, new Set(shapes.map((s) => String(s.id))));
    }
    if (item.children) shapeIdsByLayer(item.children, into);
    if (item.maskChildren) shapeIdsByLayer(item.maskChildren, into);
    const mask = item.mask as { children?: unknown } | null | undefined;
    if (Array.isArray(mask?.children)) shapeIdsByLayer(mask.children as StackItem[], into);
  }
  return into;
}

export const useShapeSelectionStore = create<ShapeSelectionState>((set, get) => ({
  selectedByLayer: {},
  select: (layerId, ids) => set({ selectedByLayer: { ...get().selectedByLayer, [layerId]: ids } }),
  toggle: (layerId, id) => {
    const now = get().selectedByLayer[layerId] ?? [];
    set({ selectedByLayer: { ...get().selectedByLayer, [layerId]: now.includes(id) ? now.filter((x) => x !== id) : [...now, id] } });
  },
  pruneTo: (items) => {
    const current = get().selectedByLayer;
    const layers = Object.keys(current);
    if (layers.length === 0) return;
    const existing = shapeIdsByLayer(items);
    const next: Record<string, string[]> = {};
    let changed = false;
    for (const layerId of layers) {
      const ids = existing.get(layerId);
      const kept = ids ? current[layerId]!.filter((id) => ids.has(id)) : [];
      if (kept.length === 0 || kept.length !== current[layerId]!.length) changed = true;
      if (kept.length > 0) next[layerId] = kept;
    }
    if (changed) set({ selectedByLayer: next });
  },
}));
