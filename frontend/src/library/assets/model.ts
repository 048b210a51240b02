// The assets panel's listing: built-in entries matched word by word from the start of a
// word, user assets by substring, then sorted; and the panel's filter store.
import { create } from 'zustand';
import { lastSeparatorOf } from '../../documents/fileKinds';
import { BUNDLED_ASSETS, type BundledAsset } from './catalogue';

export type UserAssetKind = 'image' | 'svg' | 'video' | 'model';

export interface UserAsset {
  id: string;
  title: string;
  filename: string;
  kind: UserAssetKind;
  createdAt: number;
  thumbnailUrl?: string;
}

export type Listed = { source: 'user'; asset: UserAsset; key: string } | { source: 'bundled'; asset: BundledAsset; key: string };

export interface AssetFilters {
  source: '' | 'mine' | 'bundled';
  kind: '' | UserAssetKind;
  sort: 'newest' | 'name';
  query: string;
  category: string;
}

export const KIND_LABELS: Record<UserAssetKind, string> = { image: 'Images', svg: 'SVGs', video: 'Videos', model: '3D models' };

const words = (query: string) => query.toLowerCase().split(/\s+/).filter(Boolean);

function bundledMatches(entry: BundledAsset, query: string[]): boolean {
  const own = [entry.title, entry.id, entry.category, entry.tags].join(' ').toLowerCase().split(/[^\p{L}\p{N}]+/u).filter(Boolean);
  return query.every((q) => own.some((w) => w.startsWith(q)));
}

function bundledKind(entry: BundledAsset): UserAssetKind {
  return entry.format === 'svg' ? 'svg' : 'model';
}

export function listAssets(user: UserAsset[], f: AssetFilters, bundled: BundledAsset[] = BUNDLED_ASSETS): Listed[] {
  const query = words(f.query);
  const out: Listed[] = [];
  if (f.source !== 'mine') {
    for (const entry of bundled) {
      if (f.category && entry.category !== f.category) continue;
      if (f.kind && bundledKind(entry) !== f.kind) continue;
      if (bundledMatches(entry, query)) out.push({ source: 'bundled', asset: entry, key: `bundled:${entry.id}` });
    }
  }
  if (f.source !== 'bundled' && !f.category) {
    for (const asset of user) {
      if (f.kind && asset.kind !== f.kind) continue;
      const text = `${asset.title} ${asset.filename} ${asset.kind}`.toLowerCase();
      if (query.every((q) => text.includes(q))) out.push({ source: 'user', asset, key: `user:${asset.id}` });
    }
  }
  const created = (l: Listed) => (l.source === 'user' ? l.asset.createdAt : 0);
  return f.sort === 'name'
    ? out.sort((a, b) => a.asset.title.localeCompare(b.asset.title))
    : out.sort((a, b) => created(b) - created(a));
}

interface FilterState extends AssetFilters {
  selectedId: string | null;
  setSource: (source: AssetFilters['source']) => void;
  setKind: (kind: AssetFilters['kind']) => void;
  setSort: (sort: AssetFilters['sort']) => void;
  setQuery: (query: string) => void;
  setCategory: (category: string) => void;
  select: (key: string | null) => void;
  reset: () => void;
}

export const useAssetFilterStore = create<FilterState>((set) => ({
  source: '',
  kind: '',
  sort: 'newest',
  query: '',
  category: '',
  selectedId: null,
  setSource: (source) => set({ source, selectedId: null, category: '' }),
  setKind: (kind) => set({ kind, selectedId: null }),
  setSort: (sort) => set({ sort }),
  setQuery: (query) => set({ query, selectedId: null }),
  setCategory: (category) => set({ category, selectedId: null }),
  select: (selectedId) => set({ selectedId }),
  reset: () => set({ source: '', kind: '', sort: 'newest', query: '', category: '', selectedId: null }),
}));

/** The file name of a path (the part after its last separator). */
export function fileNameOf(path: string): string {
  return path.slice(lastSeparatorOf(path) + 1);
}
