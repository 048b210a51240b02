// Tree helpers over the layer stack: containers (the stack, a group's children, a layer's
// mask), lookups with the parent of each item, immutable edits and record ids.
import type { StackItem } from '../stores/layerStackStore';

export interface MaskGroup {
  id: string;
  children: StackItem[];
  source?: 'image' | 'transparent';
  interpretation?: 'luminance' | 'alpha';
  output?: { semantic: string; [k: string]: unknown };
  invert?: boolean;
  disabled?: boolean;
  [member: string]: unknown;
}

/** A list of items: "root", a group id, or "mask:{host id}" for a layer's mask. */
export type ContainerKey = string;
export const ROOT: ContainerKey = 'root';
export const maskKey = (hostId: string): ContainerKey => `mask:${hostId}`;
export const isMaskKey = (key: string) => key.startsWith('mask:');
export const maskHostId = (key: string) => key.slice('mask:'.length);

export function maskOf(item: StackItem | null | undefined): MaskGroup | null {
  const m = item?.mask;
  return m && typeof m === 'object' && Array.isArray((m as MaskGroup).children) ? (m as MaskGroup) : null;
}

export interface Located {
  item: StackItem;
  container: ContainerKey;
  index: number;
  /** Ids of the groups and mask hosts above the item, outermost first. */
  ancestors: string[];
}

export function locate(items: StackItem[], id: string): Located | null {
  const walk = (list: StackItem[], container: ContainerKey, ancestors: string[]): Located | null => {
    for (let index = 0; index < list.length; index++) {
      const item = list[index];
      if (item.id === id) return { item, container, index, ancestors };
      const below = [...ancestors, item.id];
      if (item.kind === 'group' && item.children) {
        const hit = walk(item.children, item.id, below);
        if (hit) return hit;
      }
      const mask = maskOf(item);
      if (mask) {
        const hit = walk(mask.children, maskKey(item.id), below);
        if (hit) return hit;
      }
    }
    return null;
  };
  return walk(items, ROOT, []);
}

export function findLayer(items: StackItem[], id: string | null | undefined): StackItem | null {
  return id ? (locate(items, id)?.item ?? null) : null;
}

/** Every layer by id in one walk of the stack: the first item of an id, as findLayer finds it. */
export function layersById(items: StackItem[]): Map<string, StackItem> {
  const byId = new Map<string, StackItem>();
  for (const item of allItems(items)) if (!byId.has(item.id)) byId.set(item.id, item);
  return byId;
}

export function containerList(items: StackItem[], key: ContainerKey): StackItem[] | null {
  if (key === ROOT) return items;
  if (isMaskKey(key)) return maskOf(findLayer(items, maskHostId(key)))?.children ?? null;
  const group = findLayer(items, key);
  return group?.kind === 'group' ? (group.children ?? []) : null;
}

/** Replaces one container's list, copying the path above it. */
export function withContainer(items: StackItem[], key: ContainerKey, update: (list: StackItem[]) => StackItem[]): StackItem[] {
  if (key === ROOT) return update(items);
  const hostId = isMaskKey(key) ? maskHostId(key) : key;
  return mapItem(items, hostId, (host) => {
    if (isMaskKey(key)) {
      const mask = maskOf(host);
      return mask ? { ...host, mask: { ...mask, children: update(mask.children) } } : host;
    }
    return { ...host, children: update(host.children ?? []) };
  });
}

/** Replaces the item with this id wherever it is (the first of the id), copying the path above it. */
export function mapItem(items: StackItem[], id: string, update: (item: StackItem) => StackItem): StackItem[] {
  return mapItems(items, new Map([[id, update]]));
}

/** The item with its group's children and its mask's layers passed through `walk`, copied
 * only where a list changed. */
function withInnerLists(item: StackItem, walk: (list: StackItem[]) => StackItem[]): StackItem {
  let next = item;
  if (item.kind === 'group' && item.children) {
    const children = walk(item.children);
    if (children !== item.children) next = { ...next, children };
  }
  const mask = maskOf(item);
  if (mask) {
    const children = walk(mask.children);
    if (children !== mask.children) next = { ...next, mask: { ...mask, children } };
  }
  return next;
}

/**
 * Replaces each item whose id `updates` names (the first item of an id, as mapItem finds it)
 * in one walk, copying the paths above them. A replaced item's own layers (a group's children,
 * its mask's layers) are looked at in its replacement, so an edit of a layer and one of a
 * layer inside it both hold.
 */
export function mapItems(items: StackItem[], updates: ReadonlyMap<string, (item: StackItem) => StackItem>): StackItem[] {
  const done = new Set<string>();
  const walk = (list: StackItem[]): StackItem[] => {
    let out: StackItem[] | null = null;
    list.forEach((item, index) => {
      const update = done.has(item.id) ? undefined : updates.get(item.id);
      if (update) done.add(item.id);
      const next = withInnerLists(update ? update(item) : item, walk);
      if (next !== item) (out ??= [...list])[index] = next;
    });
    return out ?? list;
  };
  return walk(items);
}

/**
 * Puts the given items right after the item of each id (the first item of an id, as locate
 * finds it) in one walk, copying the paths above them.
 */
export function insertAfterEach(items: StackItem[], added: ReadonlyMap<string, StackItem[]>): StackItem[] {
  const done = new Set<string>();
  const walk = (list: StackItem[]): StackItem[] => {
    let changed = false;
    const out: StackItem[] = [];
    for (const item of list) {
      const after = done.has(item.id) ? undefined : added.get(item.id);
      if (after) done.add(item.id);
      const next = withInnerLists(item, walk);
      out.push(next);
      if (after) out.push(...after);
      if (next !== item || after) changed = true;
    }
    return changed ? out : list;
  };
  return walk(items);
}

/** Removes every item whose id is in `ids` (with its subtree). */
export function removeIds(items: StackItem[], ids: ReadonlySet<string>): StackItem[] {
  const walk = (list: StackItem[]): StackItem[] =>
    list
      .filter((item) => !ids.has(item.id))
      .map((item) => {
        let next = item;
        if (item.kind === 'group' && item.children) next = { ...next, children: walk(item.children) };
        const mask = maskOf(item);
        if (mask) next = { ...next, mask: { ...mask, children: walk(mask.children) } };
        return next;
      });
  return walk(items);
}

export function insertAt(items: StackItem[], key: ContainerKey, index: number, added: StackItem[]): StackItem[] {
  return withContainer(items, key, (list) => {
    const at = Math.max(0, Math.min(index, list.length));
    return [...list.slice(0, at), ...added, ...list.slice(at)];
  });
}

/** Every item in stack order (depth first: a group's children and a mask's layers follow it). */
export function allItems(items: StackItem[]): StackItem[] {
  const out: StackItem[] = [];
  const walk = (list: StackItem[]) => {
    for (const item of list) {
      out.push(item);
      if (item.kind === 'group' && item.children) walk(item.children);
      const mask = maskOf(item);
      if (mask) walk(mask.children);
    }
  };
  walk(items);
  return out;
}

export function isDescendant(items: StackItem[], ancestorId: string, id: string): boolean {
  return locate(items, id)?.ancestors.includes(ancestorId) ?? false;
}

export function nextOrder(items: StackItem[]): number {
  let max = -1;
  for (const item of allItems(items)) if (typeof item.order === 'number' && item.order > max) max = item.order;
  return max + 1;
}

/** "{prefix}-{milliseconds}-{9 random base-36 characters}". */
export function newId(prefix: string): string {
  let random = '';
  while (random.length < 9) random += Math.random().toString(36).slice(2);
  return `${prefix}-${Date.now()}-${random.slice(0, 9)}`;
}

function idPrefix(item: StackItem): string {
  if (item.kind === 'group') return 'group';
  if (item.kind === 'portal') return 'portal';
  if (item.kind === 'scene3d') return 'scene3d';
  return 'effect';
}

/**
 * A 3D scene's nodes with new ids (named by their node type, as new nodes are), and the scene's
 * references between them (its camera, an object's material, a relief's object and field)
 * moved to the new ids: node ids name keyframes and are unique in the document.
 */
function renewSceneNodes(scene: StackItem, ids: Map<string, string>): void {
  const nodes = (scene.children ?? []) as StackItem[];
  const own = new Map<string, string>();
  for (const node of nodes) {
    const id = newId(typeof node.nodeType === 'string' && node.nodeType ? node.nodeType : 'node');
    own.set(node.id, id);
    ids.set(node.id, id);
    node.id = id;
  }
  const record = scene as unknown as Record<string, unknown>;
  if (typeof record.cameraId === 'string' && own.has(record.cameraId)) record.cameraId = own.get(record.cameraId);
  for (const node of nodes) {
    const p = node.parameters;
    if (!p || typeof p !== 'object') continue;
    for (const [k, v] of Object.entries(p)) if (typeof v === 'string' && own.has(v)) (p as Record<string, unknown>)[k] = own.get(v);
  }
}

/** A deep copy with new ids for the item, its children and its mask and mask layers. */
export function cloneWithNewIds(item: StackItem, ids: Map<string, string> = new Map()): StackItem {
  const copy: StackItem = structuredClone(item);
  const renew = (node: StackItem) => {
    const id = newId(idPrefix(node));
    ids.set(node.id, id);
    node.id = id;
    if (node.kind === 'group' && node.children) node.children.forEach(renew);
    if (node.kind === 'scene3d') renewSceneNodes(node, ids);
    const mask = maskOf(node);
    if (mask) {
      mask.id = newId('mask');
      mask.children.forEach(renew);
    }
  };
  renew(copy);
  return copy;
}

export const isLockedBase = (items: StackItem[]) => items[0]?.kind === 'effect' && items[0].locked === true;

/**
 * Sets every item's `order` to its index in its list (group children and mask layers by
 * their own lists). The renderer stacks each list by `order`, so a layer placed between two
 * others must carry an order between theirs; items already in place are kept as they are.
 */
export function renumberOrders(items: StackItem[]): StackItem[] {
  let changed = false;
  const walk = (list: StackItem[]): StackItem[] =>
    list.map((item, index) => {
      let next = item;
      if (item.kind === 'group' && item.children) {
        const children = walk(item.children);
        if (children.some((c, i) => c !== item.children![i])) next = { ...next, children };
      }
      const mask = maskOf(item);
      if (mask) {
        const children = walk(mask.children);
        if (children.some((c, i) => c !== mask.children[i])) next = { ...next, mask: { ...mask, children } };
      }
      if (next.order !== index) next = { ...next, order: index };
      if (next !== item) changed = true;
      return next;
    });
  const out = walk(items);
  return changed ? out : items;
}
