import { create } from 'zustand';

// Transient canvas view state that other features switch: colour sampling from the canvas,
// the stock-media drop overlay, and a recent file being opened.
export interface CanvasUiState {
  /** While set, a press on the canvas samples the frame pixel under the pointer. */
  colorSampler: ((rgba: [number, number, number, number]) => void) | null;
  stockMediaDragActive: boolean;
  loadingMedia: boolean;
  /** The canvas element's displayed size in CSS pixels, for overlays. */
  displayedSize: { width: number; height: number } | null;
  set: (patch: Partial<Omit<CanvasUiState, 'set'>>) => void;
}

export const useCanvasUiStore = create<CanvasUiState>((set) => ({
  colorSampler: null,
  stockMediaDragActive: false,
  loadingMedia: false,
  displayedSize: null,
  set: (patch) => set(patch),
}));
