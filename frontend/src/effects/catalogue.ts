// Services over the effect catalogue: the families offered in a mode, the flattened leaves
// (built once), endpoint resolution, stored-id validation, the reverse lookup of a layer's
// endpoint, icon keys and the native effects-menu tree.
import { FAMILIES } from './catalogueData';
import type { CatalogueEntry, CommandEntry, EffectEndpoint, Family, Folder, Leaf } from './catalogueTypes';

export interface CatalogueContext {
  animationMode: boolean;
  /** Hidden endpoints count as entries (never listed in menus). */
  includeHidden?: boolean;
  /** Search-only endpoints count as entries (search results only). */
  includeSearchOnly?: boolean;
}

/** Trim, lower case, "&" as a space, other runs of non-alphanumerics as "_", no edge "_". */
export function normaliseKey(text: string): string {
  return text
    .trim()
    .toLowerCase()
    .replace(/&/g, ' ')
    .replace(/[^a-z0-9]+/g, '_')
    .replace(/^_+|_+$/g, '');
}

function entryCounts(entry: CatalogueEntry, ctx: CatalogueContext): boolean {
  if (entry.kind === 'command') return true;
  if (entry.kind === 'effect') {
    if (entry.visibility === 'hidden') return Boolean(ctx.includeHidden);
    if (entry.visibility === 'search') return Boolean(ctx.includeSearchOnly);
    return true;
  }
  if (entry.visibility === 'hidden' && !ctx.includeHidden) return false;
  if (entry.visibility === 'search' && !ctx.includeSearchOnly) return false;
  if (entry.animationOnly && !ctx.animationMode) return false;
  return true;
}

function pruneEntries(entries: CatalogueEntry[], ctx: CatalogueContext): CatalogueEntry[] {
  const out: CatalogueEntry[] = [];
  for (const entry of entries) {
    if (!entryCounts(entry, ctx)) continue;
    if (entry.kind === 'sub') {
      const items = pruneEntries(entry.items, ctx);
      if (items.length > 0) out.push({ ...entry, items });
    } else {
      out.push(entry);
    }
  }
  return out;
}

const familiesCache = new Map<string, Family[]>();

/** The families offered in this context, each with at least one entry that counts. */
export function familiesForContext(ctx: CatalogueContext): Family[] {
  const key = `${ctx.animationMode}|${Boolean(ctx.includeHidden)}|${Boolean(ctx.includeSearchOnly)}`;
  const cached = familiesCache.get(key);
  if (cached) return cached;
  const families: Family[] = [];
  for (const family of FAMILIES) {
    if (family.animationOnly && !ctx.animationMode) continue;
    const entries = pruneEntries(family.entries, ctx);
    if (entries.length > 0) families.push({ ...family, entries });
  }
  familiesCache.set(key, families);
  return families;
}

export interface FlatLeaf {
  entry: Leaf;
  family: Family;
  folders: Folder[];
  folder: Folder | null;
  /** The nearest folder, or the family, with a `panelMode`. */
  modeOwner: Folder | Family | null;
  pathLabels: string[];
}

/** Every leaf of the given families; a duplicate leaf id stops with an error. */
export function flattenCatalogue(families: Family[]): FlatLeaf[] {
  const out: FlatLeaf[] = [];
  const seen = new Set<string>();
  const walk = (family: Family, entries: CatalogueEntry[], folders: Folder[]) => {
    for (const entry of entries) {
      if (entry.kind === 'sub') {
        walk(family, entry.items, [...folders, entry]);
        continue;
      }
      if (seen.has(entry.id)) throw new Error(`Duplicate effect endpoint id '${entry.id}'`);
      seen.add(entry.id);
      let modeOwner: Folder | Family | null = family.panelMode ? family : null;
      for (const f of folders) if (f.panelMode) modeOwner = f;
      out.push({
        entry,
        family,
        folders,
        folder: folders.at(-1) ?? null,
        modeOwner,
        pathLabels: [family.label, ...folders.map((f) => f.label), entry.label],
      });
    }
  };
  for (const family of families) walk(family, family.entries, []);
  return out;
}

/** All leaves, hidden and search-only ones included, animation mode assumed. */
export const FLAT_LEAVES: FlatLeaf[] = flattenCatalogue(
  familiesForContext({ animationMode: true, includeHidden: true, includeSearchOnly: true }),
);

const leafById = new Map(FLAT_LEAVES.map((l) => [l.entry.id, l]));

export function flatLeaf(id: string): FlatLeaf | undefined {
  return leafById.get(id);
}

export function endpointById(id: string): EffectEndpoint | undefined {
  const entry = leafById.get(id)?.entry;
  return entry?.kind === 'effect' ? entry : undefined;
}

export interface ResolvedEndpoint {
  endpointId: string;
  type: string;
  subEffectKey?: string;
  parameterPatch: Record<string, unknown>;
  parameterMatch: Record<string, unknown>;
}

export function resolveEndpoint(id: string): ResolvedEndpoint | null {
  const e = endpointById(id);
  if (!e) return null;
  return {
    endpointId: e.id,
    type: e.type,
    subEffectKey: e.subEffectKey,
    parameterPatch: e.parameterPatch,
    parameterMatch: e.parameterMatch ?? e.parameterPatch,
  };
}

/** Resolves, and its family and folders are offered in animation mode and not hidden. */
export function isValidStoredEndpointId(id: unknown): id is string {
  if (typeof id !== 'string') return false;
  const leaf = leafById.get(id);
  if (!leaf || leaf.entry.kind !== 'effect' || leaf.entry.visibility === 'hidden') return false;
  return leaf.folders.every((f) => f.visibility !== 'hidden');
}

/** Drops invalid ids and duplicates, in order, optionally cut to `max`. */
export function cleanEndpointIds(ids: unknown, max?: number): string[] {
  if (!Array.isArray(ids)) return [];
  const out: string[] = [];
  for (const id of ids) {
    if (!isValidStoredEndpointId(id) || out.includes(id)) continue;
    out.push(id);
    if (max !== undefined && out.length >= max) break;
  }
  return out;
}

// ---- reverse lookup ----

export interface LayerLike {
  kind?: string;
  type?: string;
  parameters?: Record<string, unknown>;
  [member: string]: unknown;
}

/** The parameter that holds the sub-effect key of an umbrella type. */
export function subEffectParameters(type: string, key: string | undefined): Record<string, unknown> {
  if (!key) return {};
  if (type === 'image') return { sourceKind: key };
  if (type === 'generative') return key === 'procedural' ? { mode: 'procedural' } : { patternType: key };
  return { effectType: key };
}

export function subEffectKeyOfLayer(layer: LayerLike): string | undefined {
  const p = layer.parameters ?? {};
  const str = (v: unknown) => (typeof v === 'string' ? v : undefined);
  if (layer.type === 'surface' && p.effectType === 'motion_trails' && p.usesTemporalFrames === true) {
    return 'temporal_motion_trails';
  }
  if (layer.type === 'image') return str(p.sourceKind) ?? 'image';
  if (layer.type === 'generative') return p.mode === 'procedural' ? 'procedural' : str(p.patternType);
  return str(p.effectType);
}

const byTypeKey = new Map<string, EffectEndpoint[]>();
const byType = new Map<string, EffectEndpoint[]>();
function indexUnder(map: Map<string, EffectEndpoint[]>, key: string, e: EffectEndpoint) {
  const list = map.get(key) ?? [];
  if (!list.includes(e)) list.push(e);
  map.set(key, list);
}
for (const leaf of FLAT_LEAVES) {
  const e = leaf.entry;
  if (e.kind !== 'effect') continue;
  indexUnder(byType, e.type, e);
  indexUnder(byTypeKey, `${e.type}\u0000${e.subEffectKey ?? ''}`, e);
  for (const m of e.modeItems ?? []) indexUnder(byTypeKey, `${m.type}\u0000${m.subEffectKey ?? ''}`, e);
}

export function reverseLookup(layer: LayerLike): EffectEndpoint | null {
  if (!layer.type) return null;
  const key = subEffectKeyOfLayer(layer);
  const candidates = byTypeKey.get(`${layer.type}\u0000${key ?? ''}`) ?? byType.get(layer.type) ?? [];
  const params = layer.parameters ?? {};
  const hit = candidates.find((e) =>
    Object.entries(e.parameterMatch ?? e.parameterPatch).every(([k, v]) => params[k] === v),
  );
  return hit ?? candidates[0] ?? null;
}

// ---- icon keys ----

export const ICON_PREFIX: Record<string, string> = {
  primitive: 'primitive',
  genai: 'genai',
  layer: 'layer',
  image_adjustment: 'image_adjustments',
  transform: 'transform',
  select_mask: 'select_mask',
  texture_pattern: 'texture_pattern',
  optics: 'optics',
  distortion: 'distortion',
  material: 'material',
  glitch: 'glitch',
  particle: 'particle',
  temporal: 'temporal',
};

export function familyIconKey(family: Family, has: (key: string) => boolean): string | null {
  const prefix = ICON_PREFIX[family.id] ?? family.id;
  const keys = [family.iconKey, `${prefix}.${normaliseKey(family.label)}`, `${prefix}.${family.id}`];
  return keys.find((k): k is string => Boolean(k) && has(k!)) ?? null;
}

/** A folder's or leaf's own icon key, else `inherited` (its parent's icon). */
export function entryIconKey(
  familyId: string,
  entry: Folder | Leaf,
  inherited: string | null,
  has: (key: string) => boolean,
): string | null {
  const prefix = ICON_PREFIX[familyId] ?? familyId;
  const keys: (string | undefined)[] = [entry.iconKey];
  if (entry.kind === 'sub') {
    keys.push(`${prefix}.${normaliseKey(entry.id)}`);
  } else {
    const xs = [normaliseKey(entry.id), normaliseKey(entry.label)];
    if (entry.kind === 'effect') {
      for (const v of Object.values(entry.parameterMatch ?? entry.parameterPatch)) {
        if (typeof v === 'string') xs.push(normaliseKey(v));
      }
      if (entry.subEffectKey) xs.push(normaliseKey(entry.subEffectKey));
    }
    for (const x of xs) keys.push(`${prefix}.${x}_mode`, `${prefix}.${x}_leaf`, `${prefix}.${x}`);
  }
  keys.push(`${prefix}.${normaliseKey(entry.label)}`);
  return keys.find((k): k is string => Boolean(k) && has(k!)) ?? inherited;
}

// ---- effects menu tree ----

export interface MenuEndpointNode {
  id: string;
  label: string;
  effectType: string;
  endpointId: string;
  subEffectKey?: string;
  parameterPatch: Record<string, unknown>;
  menuPath: string[];
}
export interface MenuCommandNode {
  id: string;
  label: string;
  commandId: string;
  menuPath: string[];
}
export interface MenuFolderNode {
  id: string;
  label: string;
  children: MenuNode[];
}
export type MenuNode = MenuFolderNode | MenuEndpointNode | MenuCommandNode;

/** Labels joined for menus and result paths, a label equal to the one before it dropped. */
export function dedupeLabels(labels: string[]): string[] {
  return labels.filter((l, i) => i === 0 || l !== labels[i - 1]);
}

function menuChildren(family: Family, entries: CatalogueEntry[], idParts: string[], labels: string[]): MenuNode[] {
  return entries.map((entry): MenuNode => {
    if (entry.kind === 'sub') {
      const parts = [...idParts, entry.id];
      return {
        id: parts.join('.'),
        label: entry.label,
        children: menuChildren(family, entry.items, parts, [...labels, entry.label]),
      };
    }
    const menuPath = dedupeLabels([...labels, entry.label]);
    if (entry.kind === 'command') return commandNode(entry, menuPath);
    return {
      id: [...idParts, entry.id].filter(Boolean).join('.'),
      label: entry.label,
      effectType: entry.type,
      endpointId: entry.id,
      subEffectKey: entry.subEffectKey,
      parameterPatch: entry.parameterPatch,
      menuPath,
    };
  });
}

function commandNode(entry: CommandEntry, menuPath: string[]): MenuCommandNode {
  return { id: entry.commandId, label: entry.label, commandId: entry.commandId, menuPath };
}

export function buildEffectsMenuTree(animationMode: boolean): MenuFolderNode[] {
  return familiesForContext({ animationMode }).map((family) => {
    const parts = ['fx', 'taxonomy', family.id];
    return {
      id: parts.join('.'),
      label: family.label,
      children: menuChildren(family, family.entries, parts, ['Effects', family.label]),
    };
  });
}

export function menuLeaves(nodes: MenuNode[]): (MenuEndpointNode | MenuCommandNode)[] {
  const out: (MenuEndpointNode | MenuCommandNode)[] = [];
  for (const n of nodes) {
    if ('children' in n) out.push(...menuLeaves(n.children));
    else out.push(n);
  }
  return out;
}

export type { CatalogueEntry, CommandEntry, EffectEndpoint, Family, Folder, Leaf };
