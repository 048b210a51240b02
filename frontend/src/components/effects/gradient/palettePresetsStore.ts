// Saved and extracted palettes, kept in the page's local storage.
import { create } from 'zustand';
import { persist } from 'zustand/middleware';
import { createLogger } from '../../../shell/logger';
import { readableJSONStorage } from '../../../stores/persistStorage';
import { readStops, type ColorStop } from './stops';

const log = createLogger('quorvane::ui::palette-presets');

export const PALETTE_PRESETS_KEY = 'quorvane-palette-presets';

export interface SavedPalette {
  id: string;
  name: string;
  stops: ColorStop[];
  createdAt: string;
}

function random36(n: number): string {
  let s = '';
  while (s.length < n) s += Math.floor(Math.random() * 36).toString(36);
  return s;
}

export function paletteId(prefix: 'pal' | 'ext', now = Date.now()): string {
  return `${prefix}_${now.toString(36)}_${random36(6)}`;
}

/** The trimmed name ("Palette" when empty), made unique with " 2" ... " 999", then the time. */
export function uniqueName(name: string, taken: readonly string[], now = Date.now()): string {
  const base = name.trim() || 'Palette';
  const used = new Set(taken);
  if (!used.has(base)) return base;
  for (let i = 2; i <= 999; i++) if (!used.has(`${base} ${i}`)) return `${base} ${i}`;
  return `${base} ${now}`;
}

const copyStops = (stops: readonly ColorStop[]) => stops.map((s) => ({ ...s }));

// A stored list read leniently: entries without an id are dropped, a missing name or stop
// list is filled, so one odd entry of an older or edited store breaks no picker.
function readPalettes(value: unknown): SavedPalette[] {
  if (!Array.isArray(value)) return [];
  return value.flatMap((entry): SavedPalette[] => {
    if (!entry || typeof entry !== 'object') return [];
    const r = entry as Record<string, unknown>;
    if (typeof r.id !== 'string' || !r.id) return [];
    return [{ id: r.id, name: typeof r.name === 'string' ? r.name : 'Palette', stops: readStops(r.stops), createdAt: typeof r.createdAt === 'string' ? r.createdAt : '' }];
  });
}

interface PalettePresetsState {
  palettes: SavedPalette[];
  extractedPalettes: SavedPalette[];
  savePalette: (name: string, stops: readonly ColorStop[]) => SavedPalette;
  saveExtractedPalette: (name: string, stops: readonly ColorStop[]) => SavedPalette;
  updatePalette: (id: string, patch: { name?: string; stops?: readonly ColorStop[] }) => void;
  deletePalette: (id: string) => void;
  deleteExtractedPalette: (id: string) => void;
  getPalette: (id: string) => SavedPalette | undefined;
}

export const usePalettePresetsStore = create<PalettePresetsState>()(
  persist(
    (set, get) => {
      const make = (prefix: 'pal' | 'ext', name: string, stops: readonly ColorStop[], list: SavedPalette[]): SavedPalette => {
        const now = Date.now();
        return {
          id: paletteId(prefix, now),
          name: uniqueName(name, list.map((p) => p.name), now),
          stops: copyStops(stops),
          createdAt: new Date(now).toISOString(),
        };
      };
      return {
        palettes: [],
        extractedPalettes: [],
        savePalette: (name, stops) => {
          const p = make('pal', name, stops, get().palettes);
          set({ palettes: [...get().palettes, p] });
          log.info('palette saved', { id: p.id, name: p.name, stops: p.stops.length });
          return p;
        },
        saveExtractedPalette: (name, stops) => {
          const p = make('ext', name, stops, get().extractedPalettes);
          set({ extractedPalettes: [...get().extractedPalettes, p] });
          log.info('extracted palette saved', { id: p.id, name: p.name, stops: p.stops.length });
          return p;
        },
        updatePalette: (id, patch) => {
          const list = get().palettes;
          const found = list.find((p) => p.id === id);
          if (!found) return;
          const others = list.filter((p) => p.id !== id).map((p) => p.name);
          const next: SavedPalette = {
            ...found,
            ...(patch.name !== undefined ? { name: uniqueName(patch.name, others) } : {}),
            ...(patch.stops ? { stops: copyStops(patch.stops) } : {}),
          };
          set({ palettes: list.map((p) => (p.id === id ? next : p)) });
          log.info('palette updated', { id });
        },
        deletePalette: (id) => {
          set({ palettes: get().palettes.filter((p) => p.id !== id) });
          log.info('palette deleted', { id });
        },
        deleteExtractedPalette: (id) => {
          set({ extractedPalettes: get().extractedPalettes.filter((p) => p.id !== id) });
          log.info('extracted palette deleted', { id });
        },
        getPalette: (id) => get().palettes.find((p) => p.id === id) ?? get().extractedPalettes.find((p) => p.id === id),
      };
    },
    {
      name: PALETTE_PRESETS_KEY,
      // A stored entry that is not JSON reads as no saved palettes and counts as read.
      storage: readableJSONStorage(() => localStorage, log, 'stored palettes unreadable — none loaded'),
      partialize: (s) => ({ palettes: s.palettes, extractedPalettes: s.extractedPalettes }),
      merge: (stored, current) => {
        const s = (stored && typeof stored === 'object' ? stored : {}) as Record<string, unknown>;
        const list = (v: unknown, own: SavedPalette[]) => (v === undefined ? own : readPalettes(v));
        return { ...current, palettes: list(s.palettes, current.palettes), extractedPalettes: list(s.extractedPalettes, current.extractedPalettes) };
      },
    },
  ),
);
