import { create } from 'zustand';

export type ViewMode = 'off' | 'solo' | 'upTo';

interface ViewModeState {
  mode: ViewMode;
  toggle: (mode: Exclude<ViewMode, 'off'>) => void;
  clear: () => void;
}

export const useViewModeStore = create<ViewModeState>((set, get) => ({
  mode: 'off',
  toggle: (mode) => set({ mode: get().mode === mode ? 'off' : mode }),
  clear: () => set({ mode: 'off' }),
}));
