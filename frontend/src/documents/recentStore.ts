// Recent projects (kept by the native side) and the built-in examples.
import { create } from 'zustand';
import { invoke } from '../bridge';
import { errorText } from '../shell/commandErrors';
import { createLogger } from '../shell/logger';
import { pictureSource } from './thumbnail';

const log = createLogger('quorvane::ui::recent');

export interface RecentFile {
  path: string;
  name: string;
  thumbnail: string | null;
  lastOpened: number | null;
  width: number;
  height: number;
  kind: string;
}

interface RawRecent {
  path?: string;
  name?: string;
  thumbnail?: string | null;
  last_opened?: number | null;
  width?: number;
  height?: number;
  kind?: string;
}

/** A project's name without a trailing ".qvane" (kept when the name is only that suffix). */
export function displayProjectName(name: string): string {
  return name.length > '.qvane'.length && name.toLowerCase().endsWith('.qvane') ? name.slice(0, -'.qvane'.length) : name;
}

export function recentProjectsFrom(raw: unknown): RecentFile[] {
  if (!Array.isArray(raw)) return [];
  return (raw as RawRecent[])
    .map((e) => ({
      path: String(e.path ?? ''),
      name: displayProjectName(String(e.name ?? '')),
      thumbnail: pictureSource(e.thumbnail),
      lastOpened: typeof e.last_opened === 'number' ? e.last_opened : null,
      width: Number(e.width ?? 0),
      height: Number(e.height ?? 0),
      kind: e.kind ?? 'image',
    }))
    .filter((e) => e.kind === 'project' && e.path !== '');
}

interface RecentState {
  recentFiles: RecentFile[];
  isLoading: boolean;
  loaded: boolean;
  error: string | null;
  load: () => Promise<void>;
  remove: (path: string) => Promise<void>;
  clear: () => Promise<void>;
}

// Raised by every load: only the latest one's answer is shown, so that a list read before a
// removal and answering after a later read does not bring the removed row back.
let loadRequest = 0;

export const useRecentStore = create<RecentState>((set, get) => ({
  recentFiles: [],
  isLoading: false,
  loaded: false,
  error: null,
  load: async () => {
    const request = ++loadRequest;
    const latest = () => request === loadRequest;
    set({ isLoading: true });
    try {
      const raw = await invoke('get_recent_files');
      if (latest()) set({ recentFiles: recentProjectsFrom(raw), error: null });
    } catch (err) {
      log.warn('get_recent_files failed', { error: errorText(err) });
      if (latest()) set({ recentFiles: [], error: errorText(err) });
    } finally {
      if (latest()) set({ isLoading: false, loaded: true });
    }
  },
  remove: async (path) => {
    try {
      await invoke('remove_recent_file', { path });
    } catch (err) {
      log.warn('remove_recent_file failed', { error: errorText(err) });
    }
    await get().load();
  },
  clear: async () => {
    try {
      await invoke('clear_recent_files');
    } catch (err) {
      log.warn('clear_recent_files failed', { error: errorText(err) });
    }
    await get().load();
  },
}));

export interface ExampleProject {
  id: string;
  name: string;
  description: string;
  tags: string[];
  kind: 'still' | 'animation' | 'live';
  thumbnail: string | null;
}

interface ExamplesState {
  examples: ExampleProject[];
  isLoading: boolean;
  error: string | null;
  load: () => Promise<void>;
}

export const useExamplesStore = create<ExamplesState>((set) => ({
  examples: [],
  isLoading: false,
  error: null,
  load: async () => {
    set({ isLoading: true });
    try {
      const raw = await invoke<unknown>('get_example_projects');
      set({ examples: Array.isArray(raw) ? (raw as ExampleProject[]).map((e) => ({ ...e, thumbnail: pictureSource(e?.thumbnail) })) : [], error: null });
    } catch (err) {
      log.warn('get_example_projects failed', { error: errorText(err) });
      set({ examples: [], error: errorText(err) });
    } finally {
      set({ isLoading: false });
    }
  },
}));
