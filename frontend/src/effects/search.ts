// Options of the effects browser's cascading menus, and the filtering and ranking of
// leaves while the user types.
import { dedupeLabels, familiesForContext, flatLeaf, type CatalogueEntry, type Family, type Folder } from './catalogue';
import type { Leaf, SearchAlias } from './catalogueTypes';
import { iconOfFamily, iconOfFolder, iconOfLeaf } from './icons';

export type Tier = 'category' | 'group' | 'leaf';

export interface BrowserOption {
  value: string;
  label: string;
  iconKey: string | null;
  tier: Tier;
  children?: BrowserOption[];
  type?: string;
  subEffectKey?: string;
  parameterPatch?: Record<string, unknown>;
  endpointId?: string;
  commandId?: string;
  description?: string;
  searchAliases?: SearchAlias[];
  categoryId?: string;
  categoryLabel?: string;
  entryLabel?: string;
  collection?: 'favorites' | 'recent';
  disabled?: boolean;
  /** Texts a typed word may match (leaves and folders). */
  searchWords: string[];
}

const joinValue = (parts: (string | undefined)[]) => parts.filter((p) => p !== undefined && p !== '').join('::');

function leafOption(family: Family, folders: Folder[], entry: Leaf, value: string, collection?: 'favorites' | 'recent'): BrowserOption {
  const common = {
    value,
    label: entry.label,
    iconKey: iconOfLeaf(entry.id),
    tier: 'leaf' as const,
    description: entry.description,
    categoryId: family.id,
    categoryLabel: family.label,
    entryLabel: folders.at(-1)?.label ?? entry.label,
    collection,
  };
  if (entry.kind === 'command') {
    return { ...common, commandId: entry.commandId, searchWords: [entry.id, entry.label, entry.commandId, entry.description, ...(entry.keywords ?? [])] };
  }
  return {
    ...common,
    type: entry.type,
    subEffectKey: entry.subEffectKey,
    parameterPatch: entry.parameterPatch,
    endpointId: entry.id,
    searchAliases: entry.searchAliases,
    searchWords: [
      entry.id,
      entry.label,
      entry.type,
      entry.subEffectKey ?? '',
      entry.description ?? '',
      ...entry.keywords,
      ...(entry.searchAliases ?? []).flatMap((a) => [a.label, a.subEffectKey ?? '', ...a.keywords]),
    ],
  };
}

function entryOptions(family: Family, entries: CatalogueEntry[], folders: Folder[], includeSearchOnly: boolean): BrowserOption[] {
  const out: BrowserOption[] = [];
  for (const entry of entries) {
    if (entry.kind === 'sub') {
      const path = [...folders, entry];
      out.push({
        value: joinValue(['sub', family.id, ...path.map((f) => f.id)]),
        label: entry.label,
        iconKey: iconOfFolder(family, path),
        tier: 'group',
        description: folderDescription(entry),
        categoryId: family.id,
        categoryLabel: family.label,
        children: entryOptions(family, entry.items, path, includeSearchOnly),
        searchWords: [family.id, family.label, ...family.keywords, entry.id, entry.label, ...entry.keywords],
      });
      continue;
    }
    if (entry.kind === 'effect' && entry.visibility === 'search' && !includeSearchOnly) continue;
    const kind = entry.kind === 'command' ? 'command' : 'effect';
    out.push(leafOption(family, folders, entry, joinValue([kind, family.id, ...folders.map((f) => f.id), entry.id])));
  }
  return out.filter((o) => o.tier === 'leaf' || (o.children?.length ?? 0) > 0);
}

/** A folder's own description, else one made from its label and keywords. */
export function folderDescription(folder: Folder): string {
  if (folder.description) return folder.description;
  const words = folder.keywords.slice(0, 4);
  return words.length
    ? `${folder.label} collects ${words.join(', ')} tools and related effect modes.`
    : `${folder.label} collects related effect pages and modes.`;
}

export function familyOption(family: Family, includeSearchOnly = false): BrowserOption {
  return {
    value: `category::${family.id}`,
    label: family.label,
    iconKey: iconOfFamily(family),
    tier: 'category',
    description: family.description,
    categoryId: family.id,
    categoryLabel: family.label,
    children: entryOptions(family, family.entries, [], includeSearchOnly),
    searchWords: [family.id, family.label, ...family.keywords],
  };
}

function collection(name: 'favorites' | 'recent', label: string, empty: string, ids: readonly string[], animationMode: boolean): BrowserOption {
  const children: BrowserOption[] = [];
  for (const id of ids) {
    const leaf = flatLeaf(id);
    if (!leaf || (leaf.family.animationOnly && !animationMode)) continue;
    children.push(leafOption(leaf.family, leaf.folders, leaf.entry, `collection::${name}::${id}`, name));
  }
  if (children.length === 0) {
    children.push({ value: `collection::${name}::empty`, label: empty, iconKey: null, tier: 'leaf', disabled: true, searchWords: [] });
  }
  return { value: `collection::${name}`, label, iconKey: name === 'favorites' ? 'interface.star' : 'interface.recent', tier: 'category', children, searchWords: [] };
}

/** The unfiltered menu: the two collections, then the families of the mode. */
export function browserMenu(animationMode: boolean, favorites: readonly string[], recents: readonly string[]): BrowserOption[] {
  return [
    collection('favorites', 'Favorites', 'No favorites', favorites, animationMode),
    collection('recent', 'Recently used', 'No recently used effects', recents, animationMode),
    ...familiesForContext({ animationMode }).map((f) => familyOption(f)),
  ];
}

// ---- filtering and ranking ----

export function normaliseText(text: string): string {
  return text.trim().toLowerCase().replace(/\s+/g, ' ');
}

export function splitWords(text: string): string[] {
  return normaliseText(text)
    .split(/[\s\-_/()&]+/)
    .filter(Boolean);
}

const escape = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

/** Whether a typed word matches a text by the browser's word rule. */
export function wordMatches(word: string, text: string): boolean {
  const t = normaliseText(text);
  if (!word || !t) return false;
  if (t.startsWith(word)) return true;
  if (splitWords(t).some((w) => w.startsWith(word))) return true;
  if (new RegExp(`(^|[^a-z0-9])${escape(word)}($|[^a-z0-9])`).test(t)) return true;
  return word.length <= 4 && t.includes(word);
}

const allMatch = (words: string[], texts: string[]) => words.every((w) => texts.some((t) => wordMatches(w, t)));

export interface SearchResult {
  option: BrowserOption;
  pathLabel: string;
  rank: number;
}

export const MAX_RESULTS = 80;

function leafPaths(options: BrowserOption[], above: BrowserOption[] = []): BrowserOption[][] {
  const out: BrowserOption[][] = [];
  for (const o of options) {
    if (o.tier === 'leaf') out.push([...above, o]);
    else out.push(...leafPaths(o.children ?? [], [...above, o]));
  }
  return out;
}

const searchableCache = new Map<boolean, BrowserOption[][]>();

function searchablePaths(animationMode: boolean): BrowserOption[][] {
  let paths = searchableCache.get(animationMode);
  if (!paths) {
    paths = leafPaths(familiesForContext({ animationMode, includeSearchOnly: true }).map((f) => familyOption(f, true)));
    searchableCache.set(animationMode, paths);
  }
  return paths;
}

export function searchEffects(query: string, animationMode: boolean): SearchResult[] {
  const words = splitWords(query);
  if (words.length === 0) return [];
  const q = normaliseText(query);
  const results: SearchResult[] = [];
  for (const path of searchablePaths(animationMode)) {
    const leaf = path.at(-1)!;
    const haystack = [...path.flatMap((o) => [o.label, o.description ?? '']), ...leaf.searchWords];
    if (!allMatch(words, haystack)) continue;
    const label = normaliseText(leaf.label);
    let rank = 5;
    if (label.startsWith(q)) rank = 0;
    else if (splitWords(label).some((w) => w.startsWith(q))) rank = 1;
    else if (allMatch(words, [leaf.label])) rank = 2;
    else if (allMatch(words, path.map((o) => o.label))) rank = 3;
    else rank = 4;
    results.push({ option: leaf, pathLabel: dedupeLabels(path.map((o) => o.label)).join(' > '), rank });
  }
  // A stable sort keeps menu order within a rank.
  return results.sort((a, b) => a.rank - b.rank).slice(0, MAX_RESULTS);
}
