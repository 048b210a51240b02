import { create } from 'zustand';

export type PreviewMode = 'still' | 'animation' | 'realtime';

interface TimelineState {
  previewMode: PreviewMode;
  isAnimationMode: boolean;
  project: unknown;
  timeline: { isPlaying: boolean };
  setPreviewMode: (mode: PreviewMode) => void;
}

export const useTimelineStore = create<TimelineState>((set) => ({
  previewMode: 'still',
  isAnimationMode: false,
  project: null,
  timeline: { isPlaying: false },
  setPreviewMode: (mode) => set({ previewMode: mode, isAnimationMode: mode === 'animation' }),
}));
