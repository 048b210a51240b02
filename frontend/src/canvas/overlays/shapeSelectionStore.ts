import { create } from 'zustand';

// The shapes selected in each shape layer (by layer id), shared by the canvas and the panel.
interface ShapeSelectionState {
  selectedByLayer: Record<string, string[]>;
  select: (layerId: string, ids: string[]) => void;
  toggle: (layerId: string, id: string) => void;
}

export const useShapeSelectionStore = create<ShapeSelectionState>((set, get) => ({
  selectedByLayer: {},
  select: (layerId, ids) => set({ selectedByLayer: { ...get().selectedByLayer, [layerId]: ids } }),
  toggle: (layerId, id) => {
    const now = get().selectedByLayer[layerId] ?? [];
    set({ selectedByLayer: { ...get().selectedByLayer, [layerId]: now.includes(id) ? now.filter((x) => x !== id) : [...now, id] } });
  },
}));
