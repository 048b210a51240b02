import { create } from 'zustand';
import { createJSONStorage, persist } from 'zustand/middleware';

export type ThemeMode = 'system' | 'dark' | 'light';

export interface SettingsState {
  themeMode: ThemeMode;
  accentMode: string;
  legalConsentAcceptedVersion: string | null;
  autoCheckUpdates: boolean;
  aiToolControlEnabled: boolean;
  layerStackOrder: 'topFirst' | 'bottomFirst';
  showLeftPanels: boolean;
  showTimeline: boolean;
  showAudioTracks: boolean;
  canvasFpsCap: number;
  set: (patch: Partial<Omit<SettingsState, 'set'>>) => void;
}

function memoryStorage(): Storage {
  const data = new Map<string, string>();
  return {
    get length() {
      return data.size;
    },
    clear: () => data.clear(),
    getItem: (k) => data.get(k) ?? null,
    key: (i) => [...data.keys()][i] ?? null,
    removeItem: (k) => void data.delete(k),
    setItem: (k, v) => void data.set(k, v),
  };
}

export const useSettingsStore = create<SettingsState>()(
  persist(
    (set) => ({
      themeMode: 'dark',
      accentMode: 'default',
      legalConsentAcceptedVersion: null,
      autoCheckUpdates: true,
      aiToolControlEnabled: false,
      layerStackOrder: 'topFirst',
      showLeftPanels: true,
      showTimeline: true,
      showAudioTracks: false,
      canvasFpsCap: 60,
      set: (patch) => set(patch),
    }),
    {
      name: 'quorvane-settings',
      storage: createJSONStorage(() =>
        typeof localStorage !== 'undefined' ? localStorage : memoryStorage(),
      ),
      partialize: ({ set: _set, ...rest }) => rest,
    },
  ),
);
