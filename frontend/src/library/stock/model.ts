// Stock media and stock models as the page keeps them, and the pure rules of searching,
// filtering, crediting and the addresses of their web sites.

export interface StockItem {
  id: number;
  kind: 'photo' | 'video';
  title: string;
  width: number;
  height: number;
  duration: number | null;
  thumbnailUrl: string;
  previewUrl: string;
  downloadUrl: string;
  creator: string;
  creatorUrl: string;
  sourceUrl: string;
}

export interface StockFilters {
  order: 'popular' | 'latest';
  editorsChoice: boolean;
  minWidth: number;
  minHeight: number;
  orientation: 'all' | 'horizontal' | 'vertical';
  color: string;
  videoType: 'all' | 'film' | 'animation';
}

export type AspectRatio = 'all' | 'horizontal' | 'vertical' | '1:1' | '16:9' | '9:16' | '4:3' | '3:4' | '3:2' | '2:3';

export interface LoadedFilters {
  aspectRatio: AspectRatio;
  minDuration: number | null;
  maxDuration: number | null;
}

export interface StockModel {
  id: string;
  title: string;
  category: string;
  thumbnailUrl: string;
  description: string;
  creator: string;
  polycount: number | null;
}

/** A member of the library's answer as text: a text as it is, anything else the empty text. */
const textOf = (v: unknown): string => (typeof v === 'string' ? v : '');

/**
 * A catalogue entry as the native side answers it: `title`, `category`, `description` and
 * `polycount` are the library's own values, copied unchanged, so any JSON may arrive. Texts
 * stay as they are, a category given as a list of names is joined by "/", and anything else
 * becomes the empty text (the id for a missing title) or null.
 */
export function stockModelFromEntry(raw: unknown): StockModel | null {
  if (!raw || typeof raw !== 'object') return null;
  const r = raw as Record<string, unknown>;
  if (typeof r.id !== 'string' || !r.id) return null;
  const category = Array.isArray(r.category) ? r.category.filter((c) => typeof c === 'string' && c).join('/') : textOf(r.category);
  return {
    id: r.id,
    title: textOf(r.title) || r.id,
    category,
    thumbnailUrl: textOf(r.thumbnailUrl),
    description: textOf(r.description),
    creator: textOf(r.creator),
    polycount: typeof r.polycount === 'number' && Number.isFinite(r.polycount) ? r.polycount : null,
  };
}

export function stockModelsFromAnswer(answer: unknown): StockModel[] {
  if (!Array.isArray(answer)) return [];
  return answer.map(stockModelFromEntry).filter((m): m is StockModel => m !== null);
}

/** What a search answer that is no object with a list of items is reported as. */
export const INVALID_SEARCH_ANSWER = 'Stock media returned an invalid response.';

/**
 * A search result as the stock library's answer holds it: the native side passes the
 * library's JSON on unchanged, so any value may arrive. An entry without a positive whole id
 * or a known kind is left out; a text that is no text becomes the empty text, a size that is
 * no finite number 0, and a duration that is none null.
 */
export function stockItemFromEntry(raw: unknown): StockItem | null {
  if (!raw || typeof raw !== 'object') return null;
  const r = raw as Record<string, unknown>;
  if (typeof r.id !== 'number' || !Number.isSafeInteger(r.id) || r.id <= 0) return null;
  if (r.kind !== 'photo' && r.kind !== 'video') return null;
  const size = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) && v > 0 ? v : 0);
  return {
    id: r.id,
    kind: r.kind,
    title: textOf(r.title),
    width: size(r.width),
    height: size(r.height),
    duration: typeof r.duration === 'number' && Number.isFinite(r.duration) && r.duration >= 0 ? r.duration : null,
    thumbnailUrl: textOf(r.thumbnailUrl),
    previewUrl: textOf(r.previewUrl),
    downloadUrl: textOf(r.downloadUrl),
    creator: textOf(r.creator),
    creatorUrl: textOf(r.creatorUrl),
    sourceUrl: textOf(r.sourceUrl),
  };
}

/** The readable part of a search answer, or null when it holds no list of items. */
export function stockSearchFromAnswer(answer: unknown): { items: StockItem[]; expiresAt: number; hasMore: boolean } | null {
  if (!answer || typeof answer !== 'object') return null;
  const a = answer as Record<string, unknown>;
  if (!Array.isArray(a.items)) return null;
  return {
    items: a.items.map(stockItemFromEntry).filter((i): i is StockItem => i !== null),
    expiresAt: typeof a.expiresAt === 'number' && Number.isFinite(a.expiresAt) && a.expiresAt > 0 ? a.expiresAt : 0,
    hasMore: a.hasMore === true,
  };
}

export interface ModelVariant {
  resolution: string;
  bytes: number;
}

export const DEFAULT_FILTERS: StockFilters = { order: 'popular', editorsChoice: false, minWidth: 0, minHeight: 0, orientation: 'all', color: '', videoType: 'all' };
export const DEFAULT_LOADED: LoadedFilters = { aspectRatio: 'all', minDuration: null, maxDuration: null };

export const STOCK_COLORS = ['grayscale', 'transparent', 'red', 'orange', 'yellow', 'green', 'turquoise', 'blue', 'lilac', 'pink', 'white', 'gray', 'black', 'brown'];
export const STOCK_CATEGORIES = [
  'backgrounds', 'fashion', 'nature', 'science', 'education', 'feelings', 'health', 'people', 'religion', 'places',
  'animals', 'industry', 'computer', 'food', 'sports', 'transportation', 'travel', 'buildings', 'business', 'music',
];
export const capitalised = (s: string) => s.charAt(0).toUpperCase() + s.slice(1);

export const MAX_QUERY = 100;
export const MAX_PAGES = 21;

export const STOCK_SITE = 'https://pixabay.com/';
export const STOCK_LICENSE = 'https://pixabay.com/service/license-summary/';
export const MODEL_SITE = 'https://polyhaven.com/models';

/** The trimmed text, cut to its first 100 characters (code points: a pair is never split). */
export function cutQuery(text: string): string {
  const trimmed = text.trim();
  const chars = Array.from(trimmed);
  return chars.length <= MAX_QUERY ? trimmed : chars.slice(0, MAX_QUERY).join('');
}

/** The filters sent to the search: only the members that are set. */
export function sentFilters(f: StockFilters, kind: 'photo' | 'video'): Partial<StockFilters> {
  const out: Partial<StockFilters> = {};
  if (f.order === 'latest') out.order = 'latest';
  if (f.editorsChoice) out.editorsChoice = true;
  if (f.minWidth > 0) out.minWidth = f.minWidth;
  if (f.minHeight > 0) out.minHeight = f.minHeight;
  if (kind === 'photo') {
    if (f.orientation !== 'all') out.orientation = f.orientation;
    if (f.color) out.color = f.color;
  } else if (f.videoType !== 'all') out.videoType = f.videoType;
  return out;
}

export function passesLoaded(item: StockItem, f: LoadedFilters): boolean {
  if (f.aspectRatio !== 'all') {
    if (!(item.width > 0 && item.height > 0)) return false;
    if (f.aspectRatio === 'horizontal') {
      if (!(item.width > item.height)) return false;
    } else if (f.aspectRatio === 'vertical') {
      if (!(item.width < item.height)) return false;
    } else {
      const [w, h] = f.aspectRatio.split(':').map(Number);
      if (Math.abs(item.width / item.height / (w / h) - 1) > 0.01) return false;
    }
  }
  if (item.kind === 'video' && (f.minDuration !== null || f.maxDuration !== null)) {
    const d = item.duration;
    if (d === null || !Number.isFinite(d)) return false;
    if (f.minDuration !== null && d < f.minDuration) return false;
    if (f.maxDuration !== null && d > f.maxDuration) return false;
  }
  return true;
}

/** The number shown after "Filters". */
export function filterCount(f: StockFilters, loaded: LoadedFilters, kind: 'photo' | 'video'): number {
  let n = Object.keys(sentFilters(f, kind)).length + (loaded.aspectRatio !== 'all' ? 1 : 0);
  if (kind === 'video') n += (loaded.minDuration !== null ? 1 : 0) + (loaded.maxDuration !== null ? 1 : 0);
  return n;
}

// ---- credits and site addresses ----

export interface StockCredit {
  provider: 'pixabay' | 'polyhaven';
  id: number | string;
  creator: string;
  creatorUrl?: string;
  sourceUrl: string;
  license?: string;
}

function siteAddress(value: unknown, host: string): boolean {
  if (typeof value !== 'string') return false;
  try {
    const u = new URL(value);
    return u.protocol === 'https:' && (u.hostname === host || u.hostname === `www.${host}`) && !u.username && !u.password && !u.port;
  } catch {
    return false;
  }
}

/** Whether an address opens a page of the stock library's site. */
export const isStockSiteAddress = (v: unknown) => siteAddress(v, 'pixabay.com');

export function stockCredit(item: StockItem): StockCredit {
  return { provider: 'pixabay', id: item.id, creator: item.creator, creatorUrl: item.creatorUrl, sourceUrl: item.sourceUrl };
}

/** Whether a stored stock credit may be kept (and its links opened). */
export function acceptedStockCredit(c: unknown): c is StockCredit {
  if (!c || typeof c !== 'object') return false;
  const r = c as Record<string, unknown>;
  return (
    r.provider === 'pixabay' &&
    Number.isSafeInteger(r.id) &&
    (r.id as number) > 0 &&
    typeof r.creator === 'string' &&
    isStockSiteAddress(r.creatorUrl) &&
    isStockSiteAddress(r.sourceUrl)
  );
}

/** The model's page: "/a/" and the id as one encoded path segment. */
export function modelPageUrl(id: string): string {
  return `https://polyhaven.com/a/${encodeURIComponent(id)}`;
}

export function modelCredit(model: StockModel): StockCredit {
  return { provider: 'polyhaven', id: model.id, creator: model.creator, sourceUrl: modelPageUrl(model.id), license: 'CC0' };
}

// ---- models ----

/** The resolution kept or chosen: the kept one when offered, else "2k" when offered, else the first. */
export function pickResolution(variants: ModelVariant[], kept?: string | null): string | null {
  if (kept && variants.some((v) => v.resolution === kept)) return kept;
  if (variants.some((v) => v.resolution === '2k')) return '2k';
  return variants[0]?.resolution ?? null;
}

export function variantLabel(v: ModelVariant): string {
  return `${v.resolution.toUpperCase()} · ${(v.bytes / 1024 / 1024).toFixed(1)} MB`;
}

export const inCategory = (m: StockModel, category: string) => !category || m.category === category || m.category.startsWith(`${category}/`);

export interface CategoryNode {
  value: string;
  label: string;
  disabled: boolean;
  children: CategoryNode[];
}

/** The category tree of the catalogue, each node counting the current results under it. */
export function categoryTree(catalog: StockModel[], results: StockModel[]): CategoryNode[] {
  const paths = new Set<string>();
  for (const m of catalog) {
    const parts = m.category.split('/').filter(Boolean);
    for (let i = 1; i <= parts.length; i++) paths.add(parts.slice(0, i).join('/'));
  }
  const build = (parent: string | null): CategoryNode[] =>
    [...paths]
      .filter((p) => (parent === null ? !p.includes('/') : p.startsWith(`${parent}/`) && !p.slice(parent.length + 1).includes('/')))
      .sort()
      .map((value) => {
        const n = results.filter((r) => inCategory(r, value)).length;
        return { value, label: `${value.split('/').pop()} (${n})`, disabled: n === 0, children: build(value) };
      });
  return build(null);
}
