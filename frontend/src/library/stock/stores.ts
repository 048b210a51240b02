// The stock media store (searches of the outside stock library, newest answer wins) and the
// stock model store (the model catalogue, its search and the variants of each model).
import { create } from 'zustand';
import { invoke } from '../../bridge';
import { errorText } from '../../shell/commandErrors';
import { createLogger } from '../../shell/logger';
import {
  DEFAULT_FILTERS,
  DEFAULT_LOADED,
  INVALID_SEARCH_ANSWER,
  MAX_PAGES,
  cutQuery,
  passesLoaded,
  pickResolution,
  sentFilters,
  stockModelsFromAnswer,
  stockSearchFromAnswer,
  type LoadedFilters,
  type ModelVariant,
  type StockFilters,
  type StockItem,
  type StockModel,
} from './model';

const log = createLogger('quorvane::ui::stock');

export interface StockMediaState {
  kind: 'photo' | 'video';
  category: string | null;
  query: string;
  items: StockItem[];
  page: number;
  expiresAt: number;
  hasMore: boolean;
  importing: boolean;
  loading: boolean;
  initialized: boolean;
  error: string | null;
  selectedId: number | null;
  requestId: number;
  filters: StockFilters;
  loadedFilters: LoadedFilters;
  search: (text?: string, kind?: 'photo' | 'video', category?: string | null) => Promise<void>;
  loadMore: () => Promise<void>;
  /** Selects an item; after the results expired it searches again instead. */
  select: (id: number | null) => Promise<boolean>;
  /** Stores both filter sets; searches again (for `text`, the box's text) when the sent filters or the text changed. */
  applyFilters: (filters: StockFilters, loaded: LoadedFilters, text?: string) => Promise<void>;
  expired: () => boolean;
}

/** The selection kept when still loaded and passing, else the first passing item. */
function reselect(items: StockItem[], selected: number | null, loaded: LoadedFilters): number | null {
  const passing = items.filter((i) => passesLoaded(i, loaded));
  if (selected !== null && passing.some((i) => i.id === selected)) return selected;
  return passing[0]?.id ?? null;
}

let lastSent = '';

export const useStockMediaStore = create<StockMediaState>((set, get) => {
  const request = async (page: number) => {
    const s = get();
    const requestId = s.requestId + 1;
    const filters = sentFilters(s.filters, s.kind);
    // An earlier failure is not this request's: it goes while the request runs.
    set({ requestId, loading: true, error: null });
    lastSent = JSON.stringify([s.query, s.kind, s.category, filters]);
    try {
      const answered = await invoke<unknown>('search_stock_media', { query: s.query, kind: s.kind, category: s.category, page, filters });
      if (get().requestId !== requestId) return;
      const answer = stockSearchFromAnswer(answered);
      if (!answer) throw new Error(INVALID_SEARCH_ANSWER);
      const now = get();
      const items =
        page === 1 ? answer.items : [...now.items, ...answer.items.filter((i) => !now.items.some((o) => o.id === i.id))];
      const expiresAt = page === 1 || now.expiresAt === 0 ? answer.expiresAt : Math.min(now.expiresAt, answer.expiresAt);
      set({
        items,
        page,
        expiresAt,
        hasMore: answer.hasMore && page < MAX_PAGES,
        loading: false,
        initialized: true,
        error: null,
        selectedId: reselect(items, now.selectedId, now.loadedFilters),
      });
    } catch (err) {
      if (get().requestId !== requestId) return;
      const error = errorText(err);
      log.error('search_stock_media failed', { error, page });
      set({ loading: false, initialized: true, error });
    }
  };
  return {
    kind: 'photo',
    category: null,
    query: '',
    items: [],
    page: 0,
    expiresAt: 0,
    hasMore: false,
    importing: false,
    loading: false,
    initialized: false,
    error: null,
    selectedId: null,
    requestId: 0,
    filters: { ...DEFAULT_FILTERS },
    loadedFilters: { ...DEFAULT_LOADED },

    search: (text, kind, category) => {
      const s = get();
      set({
        query: cutQuery(text ?? s.query),
        kind: kind ?? s.kind,
        category: category === undefined ? s.category : category,
        items: [],
        selectedId: null,
        hasMore: false,
        page: 0,
      });
      return request(1);
    },
    loadMore: async () => {
      const s = get();
      if (!s.hasMore || s.loading || s.page >= MAX_PAGES) return;
      return request(s.page + 1);
    },
    expired: () => {
      const e = get().expiresAt;
      return e > 0 && Date.now() > e;
    },
    select: async (id) => {
      if (id !== null && get().expired()) {
        await get().search();
        return false;
      }
      set({ selectedId: id });
      return true;
    },
    applyFilters: async (filters, loaded, text) => {
      const s = get();
      const query = text === undefined ? s.query : cutQuery(text);
      set({ filters, loadedFilters: loaded, selectedId: reselect(s.items, s.selectedId, loaded) });
      const sent = JSON.stringify([query, s.kind, s.category, sentFilters(filters, s.kind)]);
      if (sent !== lastSent) await get().search(query);
    },
  };
});

// ---- models ----

export interface ModelDownload {
  requestId: string;
  modelId: string;
  downloaded: number;
  total: number;
}

export interface StockModelState {
  catalog: StockModel[];
  results: StockModel[];
  query: string;
  category: string;
  limit: number;
  selectedId: string | null;
  loading: boolean;
  initialized: boolean;
  error: string | null;
  requestId: number;
  download: ModelDownload | null;
  initialize: () => Promise<void>;
  search: (text: string) => Promise<void>;
  retry: () => Promise<void>;
  setCategory: (category: string) => void;
  select: (id: string | null) => void;
  loadMore: () => void;
}

const variantCache = new Map<string, Promise<ModelVariant[]>>();

/** The variants of a model, fetched once per model (a failed fetch is asked again). */
export function modelVariants(id: string): Promise<ModelVariant[]> {
  let pending = variantCache.get(id);
  if (!pending) {
    pending = invoke<ModelVariant[]>('stock_model_variants', { id }).then((v) => (Array.isArray(v) ? v : []));
    variantCache.set(id, pending);
    pending.catch(() => variantCache.delete(id));
  }
  return pending;
}

export async function defaultResolution(id: string, chosen?: string | null): Promise<string | null> {
  return pickResolution(await modelVariants(id), chosen);
}

export function resetModelCaches(): void {
  variantCache.clear();
}

export const useStockModelStore = create<StockModelState>((set, get) => {
  let lastSearch: string | null = null;
  const loadCatalog = async (requestId: number): Promise<StockModel[] | null> => {
    try {
      const catalog = stockModelsFromAnswer(await invoke<unknown>('list_stock_models'));
      if (get().requestId !== requestId) return null;
      set({ catalog, initialized: true });
      return get().catalog;
    } catch (err) {
      if (get().requestId !== requestId) return null;
      const error = errorText(err);
      log.error('list_stock_models failed', { error });
      set({ error, loading: false, initialized: true });
      return null;
    }
  };
  return {
    catalog: [],
    results: [],
    query: '',
    category: '',
    limit: 48,
    selectedId: null,
    loading: false,
    initialized: false,
    error: null,
    requestId: 0,
    download: null,

    initialize: async () => {
      const s = get();
      if (s.initialized || s.loading) return;
      const requestId = s.requestId + 1;
      set({ requestId, loading: true, error: null });
      const catalog = await loadCatalog(requestId);
      if (catalog) set({ results: catalog, loading: false, error: null });
    },
    search: async (text) => {
      const query = text.trim();
      lastSearch = query;
      const requestId = get().requestId + 1;
      set({ requestId, query, limit: 48, selectedId: null, loading: true, error: null });
      let catalog: StockModel[] | null = get().initialized && get().catalog.length ? get().catalog : await loadCatalog(requestId);
      if (!catalog) return;
      if (!query) {
        set({ results: catalog, loading: false });
        return;
      }
      try {
        const list = stockModelsFromAnswer(await invoke<unknown>('search_stock_models', { query }));
        if (get().requestId !== requestId) return;
        catalog = get().catalog;
        const merged = [...catalog, ...list.filter((m) => !catalog!.some((c) => c.id === m.id))];
        set({ catalog: merged, results: list, loading: false });
      } catch (err) {
        if (get().requestId !== requestId) return;
        const error = errorText(err);
        log.error('search_stock_models failed', { error });
        set({ error, loading: false });
      }
    },
    retry: async () => {
      if (lastSearch !== null) return get().search(lastSearch);
      set({ initialized: false });
      return get().initialize();
    },
    setCategory: (category) => set({ category, selectedId: null, limit: 48 }),
    select: (selectedId) => set({ selectedId }),
    loadMore: () => set({ limit: get().limit + 48 }),
  };
});
