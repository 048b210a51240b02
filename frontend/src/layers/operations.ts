// The structural operations of the layer stack as pure functions: each takes the stack and
// the selection and answers the new stack, the new selection and the undo label, or null
// when nothing changes.
import type { StackItem } from '../stores/layerStackStore';
import { getEffectDefinition } from '../effects/definitions';
import {
  ROOT,
  allItems,
  cloneWithNewIds,
  containerList,
  findLayer,
  insertAfterEach,
  insertAt,
  isLockedBase,
  isMaskKey,
  layersById,
  locate,
  mapItem,
  mapItems,
  maskHostId,
  maskKey,
  maskOf,
  newId,
  nextOrder,
  removeIds,
  withContainer,
  type ContainerKey,
  type MaskGroup,
} from './model';
import { displayName, type StackOrder } from './rows';
import { fileNameOf } from '../documents/fileKinds';

export interface EditResult {
  items: StackItem[];
  selection?: string[];
  label: string;
  /** Original layer id to copy id, for duplicates and pastes. */
  copies?: Map<string, string>;
  /** The copies are pasted from the layer clipboard or the mask clipboard (not duplicates of
   * layers in the stack). */
  pasted?: 'layers' | 'mask';
}

const quoted = (name: string) => `"${name}"`;

/**
 * A copy with new ids whose smart preset knobs drive the copies of the layers they drove
 * inside it, not the originals; `ids` also receives the copy's ids.
 */
function copyWithNewIds(item: StackItem, ids: Map<string, string>): StackItem {
  const own = new Map<string, string>();
  const copy = cloneWithNewIds(item, own);
  for (const [from, to] of own) ids.set(from, to);
  for (const node of allItems([copy])) {
    const surfaced = (node.macro as { surfaced?: unknown } | undefined)?.surfaced;
    if (node.kind !== 'group' || !Array.isArray(surfaced)) continue;
    for (const knob of surfaced as { targets?: unknown }[]) {
      if (!Array.isArray(knob?.targets)) continue;
      for (const target of knob.targets as { kind?: unknown; childEffectId?: unknown }[]) {
        const copied = target?.kind === 'param' && typeof target.childEffectId === 'string' ? own.get(target.childEffectId) : undefined;
        if (copied) target.childEffectId = copied;
      }
    }
  }
  return copy;
}

/**
 * Copies of these layers with new ids and the next render orders. Portals copied together
 * pair with each other under a new pair id, never with the originals: two pairs sharing an
 * id would read each other's image and be removed together.
 */
function freshCopies(items: StackItem[], originals: readonly StackItem[], ids: Map<string, string>): StackItem[] {
  const pairIds = new Map<string, string>();
  let order = nextOrder(items);
  return originals.map((original) => {
    const copy = copyWithNewIds(original, ids);
    for (const node of allItems([copy])) {
      node.order = order++;
      if (node.kind === 'portal' && typeof node.pairId === 'string') {
        if (!pairIds.has(node.pairId)) pairIds.set(node.pairId, newId('portal-pair'));
        node.pairId = pairIds.get(node.pairId);
      }
    }
    return copy;
  });
}

const layerIds = (selection: readonly string[]) => selection.filter((id) => !isMaskKey(id));

/** Selected layers that exist, in stack order, without those inside another selected one. */
export function selectedInStackOrder(items: StackItem[], selection: readonly string[]): StackItem[] {
  const wanted = new Set(layerIds(selection));
  const picked: StackItem[] = [];
  // One walk in stack order: a picked group or mask host takes its layers with it, so the
  // walk does not go below it.
  const walk = (list: StackItem[]) => {
    for (const item of list) {
      if (wanted.has(item.id)) {
        picked.push(item);
        continue;
      }
      if (item.kind === 'group' && item.children) walk(item.children);
      const mask = maskOf(item);
      if (mask) walk(mask.children);
    }
  };
  walk(items);
  return picked;
}

// ---- add ----

export interface NewEffect {
  type: string;
  parameters: Record<string, unknown>;
  name?: string;
}

export function makeEffect(items: StackItem[], effect: NewEffect): StackItem {
  return {
    kind: 'effect',
    id: newId('effect'),
    type: effect.type,
    name: effect.name ?? getEffectDefinition(effect.type)?.label ?? effect.type,
    enabled: true,
    order: nextOrder(items),
    blendMode: 'normal',
    opacity: 1,
    parameters: effect.parameters,
  };
}

/** Where a new layer goes for this selection. */
export function insertionPoint(items: StackItem[], selectedId: string | null, order: StackOrder): { container: ContainerKey; index: number } {
  if (selectedId && isMaskKey(selectedId)) {
    const list = containerList(items, selectedId);
    if (list) return { container: selectedId, index: order === 'bottom-to-top' ? list.length : 0 };
  }
  const at = selectedId ? locate(items, selectedId) : null;
  if (at) return { container: at.container, index: at.index + 1 };
  return { container: ROOT, index: items.length };
}

export function addEffect(items: StackItem[], selectedId: string | null, order: StackOrder, effect: NewEffect): EditResult {
  const layer = makeEffect(items, effect);
  const { container, index } = insertionPoint(items, selectedId, order);
  return { items: insertAt(items, container, index, [layer]), selection: [layer.id], label: `Added ${layer.name} effect` };
}

// ---- remove ----

/**
 * Adds the partners of the chosen portals to `ids`; with `nested`, also those of the portals
 * inside chosen groups and masks (the portals that leave the stack with them), and in turn
 * those of the portals inside a partner's mask, until no half of a pair is left out.
 */
function portalPartners(items: StackItem[], ids: Set<string>, { nested = false } = {}): void {
  const all = allItems(items);
  for (let before = -1; before !== ids.size; ) {
    before = ids.size;
    const chosen = all.filter((i) => ids.has(i.id));
    const portals = nested ? allItems(chosen) : chosen;
    const pairs = new Set(portals.filter((i) => i.kind === 'portal').map((i) => i.pairId));
    for (const other of all) if (other.kind === 'portal' && pairs.has(other.pairId)) ids.add(other.id);
  }
}

function pairName(portal: StackItem): string {
  const name = typeof portal.name === 'string' ? portal.name.replace(/ (Input|Output)$/, '') : '';
  return name || 'portal';
}

export function removeLayers(items: StackItem[], selection: readonly string[], opts: { force?: boolean } = {}): EditResult | null {
  const chosen = selectedInStackOrder(items, selection).filter((i) => opts.force || i.locked !== true);
  if (chosen.length === 0) return null;
  const ids = new Set(chosen.map((i) => i.id));
  portalPartners(items, ids, { nested: true });
  const next = removeIds(items, ids);
  const left = layersById(next);
  const remaining = selection.filter((id) => left.has(isMaskKey(id) ? maskHostId(id) : id));
  let label: string;
  const first = chosen[0];
  const inMask = chosen.every((i) => isMaskKey(locate(items, i.id)!.container));
  if (chosen.length === 1 && inMask) label = 'Removed mask layer';
  else if (chosen.length === 1 && first.kind === 'portal') label = `Removed ${pairName(first)} pair`;
  else if (layerIds(selection).length === 1) label = `Removed ${displayName(first)} effect`;
  else label = chosen.length === 1 ? 'Removed effect' : `Removed ${chosen.length} effects`;
  return { items: next, selection: remaining, label };
}

// ---- duplicate ----

export function duplicateLayers(items: StackItem[], selection: readonly string[]): EditResult | null {
  const chosen = selectedInStackOrder(items, selection);
  if (chosen.length === 0) return null;
  const ids = new Set(chosen.filter((i) => !i.locked).map((i) => i.id));
  // Copies pair only with copies: the partners of the portals copied, those inside a copied
  // group or mask included, are copied too, or the copy of an output would show nothing.
  portalPartners(items, ids, { nested: true });
  // A partner inside another chosen layer is copied with that layer, not once more. A locked
  // partner is copied too (as a removal takes it too): without it the copy would be half a pair.
  const originals = selectedInStackOrder(items, [...ids]);
  if (originals.length === 0) return null;
  const idMap = new Map<string, string>();
  const made = freshCopies(items, originals, idMap);
  // Each copy right after its original. Layers that repeat an id (a damaged record) all have
  // their copies put after the first of them, the latest copy first.
  const after = new Map<string, StackItem[]>();
  originals.forEach((original, i) => after.set(original.id, [made[i], ...(after.get(original.id) ?? [])]));
  const next = insertAfterEach(items, after);
  const copies = made.map((copy) => copy.id);
  // A selected group names the step, not a partner copied with it.
  const group = chosen.find((i) => i.kind === 'group' && !i.locked);
  const first = group && chosen.length === 1 ? group : originals[0];
  let label: string;
  if (layerIds(selection).length === 1 && first.kind === 'group') label = `Duplicated group ${quoted(displayName(first))}`;
  else if (layerIds(selection).length === 1) label = `Duplicated ${displayName(first)} effect`;
  else label = originals.length === 1 ? 'Duplicated effect' : `Duplicated ${originals.length} effects`;
  return { items: next, selection: copies, label, copies: idMap };
}

// ---- enable ----

export function setEnabled(items: StackItem[], ids: readonly string[], enabled: boolean): EditResult | null {
  // Every selected layer takes the state, a selected layer inside a selected group too: the
  // one whose button was clicked may be such a layer.
  const wanted = new Set(layerIds(ids));
  const targets = allItems(items).filter((i) => wanted.has(i.id) && (enabled || i.locked !== true));
  if (targets.length === 0) return null;
  const next = mapItems(items, new Map(targets.map((t) => [t.id, (i: StackItem) => ({ ...i, enabled })])));
  const verb = enabled ? 'Enabled' : 'Disabled';
  const one = targets[0];
  const label =
    targets.length > 1
      ? `${verb} ${targets.length} layers`
      : one.kind === 'group'
        ? `${verb} group ${quoted(displayName(one))}`
        : `${verb} ${displayName(one)}`;
  return { items: next, label };
}

// ---- group and ungroup ----

export function makeGroup(items: StackItem[], children: StackItem[]): StackItem {
  const groups = allItems(items).filter((i) => i.kind === 'group').length;
  return {
    kind: 'group',
    id: newId('group'),
    name: `Group ${groups + 1}`,
    enabled: true,
    order: nextOrder(items),
    blendMode: 'normal',
    opacity: 1,
    collapsed: false,
    selfContained: false,
    resolutionSource: 'auto',
    children,
  };
}

export function groupLayers(items: StackItem[], selection: readonly string[]): EditResult | null {
  const chosen = selectedInStackOrder(items, selection).filter((i) => i.locked !== true);
  if (chosen.length === 0) return null;
  const first = locate(items, chosen[0].id)!;
  const ids = new Set(chosen.map((i) => i.id));
  // The first layer's place once the grouped layers have left their lists.
  const siblings = containerList(items, first.container) ?? [];
  const index = siblings.slice(0, first.index).filter((s) => !ids.has(s.id)).length;
  const group = makeGroup(items, chosen);
  const next = insertAt(removeIds(items, ids), first.container, index, [group]);
  const n = chosen.length;
  return { items: next, selection: [group.id], label: n === 1 ? 'Grouped 1 effect' : `Grouped ${n} effects` };
}

export function ungroup(items: StackItem[], groupId: string): EditResult | null {
  const at = locate(items, groupId);
  if (!at || at.item.kind !== 'group') return null;
  const children = at.item.children ?? [];
  let next = withContainer(items, at.container, (list) => [...list.slice(0, at.index), ...children, ...list.slice(at.index + 1)]);
  // The group's mask goes with the group: as when a mask is deleted, the partners of the
  // portals inside it leave too, so that no half of a pair stays behind.
  const mask = maskOf(at.item);
  if (mask) {
    const gone = new Set(mask.children.map((c) => c.id));
    portalPartners(items, gone, { nested: true });
    next = removeIds(next, gone);
  }
  const left = layersById(next);
  const selection = children.map((c) => c.id).filter((id) => left.has(id));
  return { items: next, selection, label: `Ungrouped ${quoted(displayName(at.item))}` };
}

// ---- portals ----

export const PORTAL_COLORS: { id: string; hex: string }[] = [
  { id: 'sage', hex: '#7BA482' },
  { id: 'slate', hex: '#6B8AA5' },
  { id: 'amber', hex: '#DBAD6E' },
  { id: 'lavender', hex: '#9B7FB8' },
  { id: 'moss', hex: '#8A9664' },
  { id: 'clay', hex: '#B77F63' },
  { id: 'storm', hex: '#7D8E9E' },
  { id: 'ochre', hex: '#C9A35E' },
  { id: 'eucalyptus', hex: '#8FAE91' },
  { id: 'terracotta', hex: '#C28A64' },
  { id: 'olive', hex: '#A39A6B' },
  { id: 'mauve', hex: '#A9848D' },
];

export function addPortalPair(items: StackItem[], selectedId: string | null): EditResult {
  const pairs = new Set(allItems(items).filter((i) => i.kind === 'portal').map((i) => i.pairId)).size;
  const letter = pairs < 26 ? String.fromCharCode(65 + pairs) : String(pairs + 1);
  const pairId = newId('portal-pair');
  const colorId = PORTAL_COLORS[pairs % PORTAL_COLORS.length].id;
  let order = nextOrder(items);
  const input: StackItem = { kind: 'portal', id: newId('portal'), role: 'input', pairId, colorId, name: `Portal ${letter} Input`, enabled: true, order: order++ };
  const output: StackItem = {
    kind: 'portal',
    id: newId('portal'),
    role: 'output',
    pairId,
    colorId,
    name: `Portal ${letter} Output`,
    enabled: true,
    order,
    blendMode: 'normal',
    opacity: 1,
  };
  // Never inside a mask: a selection in a mask places the pair after the mask's host.
  let anchor = selectedId && isMaskKey(selectedId) ? maskHostId(selectedId) : selectedId;
  let at = anchor ? locate(items, anchor) : null;
  while (at && isMaskKey(at.container)) {
    anchor = maskHostId(at.container);
    at = locate(items, anchor);
  }
  const container = at?.container ?? ROOT;
  const index = at ? at.index + 1 : items.length;
  return { items: insertAt(items, container, index, [input, output]), selection: [output.id], label: 'Added portal split' };
}

// ---- masks ----

export function newMask(): MaskGroup {
  return { id: newId('mask'), children: [], interpretation: 'luminance', output: { semantic: 'opacity' }, invert: false, disabled: false };
}

function editMask(items: StackItem[], hostId: string, label: string, update: (m: MaskGroup) => MaskGroup | undefined): EditResult | null {
  const host = findLayer(items, hostId);
  const mask = maskOf(host);
  if (!host || !mask) return null;
  return { items: mapItem(items, hostId, (h) => ({ ...h, mask: update(mask) })), label };
}

export function addMask(items: StackItem[], hostId: string): EditResult | null {
  const host = findLayer(items, hostId);
  if (!host || maskOf(host)) return null;
  return { items: mapItem(items, hostId, (h) => ({ ...h, mask: newMask() })), selection: [maskKey(hostId)], label: 'Added mask' };
}

/**
 * Detaches the mask, and the partners of its portals with it; a selection of its folder passes
 * to the host, one of its layers goes.
 */
export function deleteMask(items: StackItem[], hostId: string, selection: readonly string[] = []): EditResult | null {
  const mask = maskOf(findLayer(items, hostId));
  const detached = editMask(items, hostId, 'Removed mask', () => undefined);
  if (!mask || !detached) return null;
  const partners = new Set(mask.children.map((c) => c.id));
  portalPartners(items, partners, { nested: true });
  const result = { ...detached, items: removeIds(detached.items, partners) };
  const left = layersById(result.items);
  const seen = new Set<string>();
  const kept = selection
    .map((id) => (id === maskKey(hostId) ? hostId : id))
    .filter((id) => !seen.has(id) && seen.add(id) && left.has(id));
  return kept.length === selection.length && kept.every((id, i) => id === selection[i]) ? result : { ...result, selection: kept };
}

// A mask's settings as they read when absent.
const MASK_SETTING_DEFAULTS = { source: 'transparent', interpretation: 'luminance', invert: false, disabled: false } as const;

/** One setting of a mask; nothing (and no undo step) when it has that value already. */
function setMaskSetting<K extends keyof typeof MASK_SETTING_DEFAULTS>(items: StackItem[], hostId: string, key: K, value: MaskGroup[K], label: string): EditResult | null {
  const mask = maskOf(findLayer(items, hostId));
  if (mask && (mask[key] ?? MASK_SETTING_DEFAULTS[key]) === value) return null;
  return editMask(items, hostId, label, (m) => ({ ...m, [key]: value }));
}

export const setMaskInterpretation = (items: StackItem[], hostId: string, v: 'alpha' | 'luminance') =>
  setMaskSetting(items, hostId, 'interpretation', v, `Mask interpretation → ${v === 'alpha' ? 'Alpha' : 'Luminance'}`);

export const setMaskSource = (items: StackItem[], hostId: string, v: 'image' | 'transparent') =>
  setMaskSetting(items, hostId, 'source', v, `Mask source → ${v === 'image' ? 'Image' : 'Transparent'}`);

export const setMaskInvert = (items: StackItem[], hostId: string, invert: boolean) =>
  setMaskSetting(items, hostId, 'invert', invert, invert ? 'Inverted mask' : 'Un-inverted mask');

export const setMaskDisabled = (items: StackItem[], hostId: string, disabled: boolean) =>
  setMaskSetting(items, hostId, 'disabled', disabled, disabled ? 'Disabled mask' : 'Enabled mask');

export function pasteMask(items: StackItem[], hostId: string, copied: MaskGroup): EditResult | null {
  const host = findLayer(items, hostId);
  if (!host || maskOf(host)) return null;
  // A portal of the mask whose partner is outside it is not pasted: the copy would be half a
  // pair, showing nothing.
  const halves = new Map<unknown, number>();
  const portals = allItems(copied.children).filter((i) => i.kind === 'portal');
  for (const p of portals) halves.set(p.pairId, (halves.get(p.pairId) ?? 0) + 1);
  const lone = new Set(portals.filter((p) => halves.get(p.pairId) !== 2).map((p) => p.id));
  const idMap = new Map<string, string>();
  const children = freshCopies(items, lone.size ? removeIds(copied.children, lone) : copied.children, idMap);
  const mask: MaskGroup = { ...structuredClone(copied), id: newId('mask'), children };
  return { items: mapItem(items, hostId, (h) => ({ ...h, mask })), label: 'Pasted mask', copies: idMap, pasted: 'mask' };
}

export function convertMaskToLayer(items: StackItem[], hostId: string): EditResult | null {
  const at = locate(items, hostId);
  const mask = maskOf(at?.item);
  if (!at || !mask) return null;
  const group: StackItem = { ...makeGroup(items, mask.children), name: `${displayName(at.item)} — was mask`, selfContained: true };
  const host: StackItem = { ...at.item };
  delete host.mask;
  let next = mapItem(items, hostId, () => host);
  // Nothing goes before the locked base layer: its mask's layers go right above it.
  const index = at.container === ROOT && at.index === 0 && isLockedBase(items) ? 1 : at.index;
  next = insertAt(next, at.container, index, [group]);
  return { items: next, selection: [group.id], label: 'Converted mask to layer' };
}

// ---- base layer ----

export function firstImageLayerIndex(items: StackItem[]): number {
  return items.findIndex((i) => i.kind === 'effect' && i.type === 'image');
}

/** Whether "Make base layer" applies: the first image layer of the stack, unlocked, while the
 * stack has no base layer. */
export function canMakeBase(items: StackItem[], id: string): boolean {
  const index = items.findIndex((i) => i.id === id);
  return index >= 0 && index === firstImageLayerIndex(items) && items[index].locked !== true && !isLockedBase(items);
}

export function makeBaseLayer(items: StackItem[], id: string): EditResult | null {
  const index = items.findIndex((i) => i.id === id);
  if (!canMakeBase(items, id)) return null;
  const video = (items[index].parameters as Record<string, unknown> | undefined)?.sourceKind === 'video';
  const base: StackItem = { ...items[index], enabled: true, locked: true, name: video ? 'Base Video' : 'Base Image' };
  const next = [base, ...items.filter((_, i) => i !== index)];
  return { items: next, label: video ? 'Made base video' : 'Made base image' };
}

export function setLocked(items: StackItem[], id: string, locked: boolean): EditResult | null {
  const item = findLayer(items, id);
  if (!item || Boolean(item.locked) === locked) return null;
  const label = `${locked ? 'Locked' : 'Unlocked'} ${displayName(item)}`;
  return { items: mapItem(items, id, (i) => ({ ...i, locked })), label };
}

// ---- group flags ----

export function setSelfContained(items: StackItem[], groupId: string, selfContained: boolean): EditResult | null {
  const group = findLayer(items, groupId);
  if (group?.kind !== 'group') return null;
  return {
    items: mapItem(items, groupId, (g) => ({ ...g, selfContained })),
    label: `Made group ${quoted(displayName(group))} ${selfContained ? 'self-contained' : 'pass-through'}`,
  };
}

export function toggleCollapsed(items: StackItem[], groupId: string): StackItem[] {
  return mapItem(items, groupId, (g) => ({ ...g, collapsed: !g.collapsed }));
}

// ---- paste ----

/** Copies of the layers after the last selected one (at the end without a selection). */
export function pasteLayers(items: StackItem[], selection: readonly string[], copied: readonly StackItem[]): EditResult | null {
  if (copied.length === 0) return null;
  const idMap = new Map<string, string>();
  const copies = freshCopies(items, copied, idMap);
  for (const copy of copies) delete copy.locked;
  const selected = selectedInStackOrder(items, selection);
  const last = selected.at(-1);
  const at = last ? locate(items, last.id) : null;
  const next = at ? insertAt(items, at.container, at.index + 1, copies) : insertAt(items, ROOT, items.length, copies);
  const n = copies.length;
  return {
    items: next,
    selection: copies.map((c) => c.id),
    label: n === 1 ? `Pasted ${displayName(copies[0])}` : `Pasted ${n} layers`,
    copies: idMap,
    pasted: 'layers',
  };
}

/** A medium that layers take from the document: an asset of its asset store or a loaded video. */
export interface LayerMedium {
  kind: 'asset' | 'video';
  id: string;
  /** The file name the layer shows for it, else the id. */
  name: string;
}

const named = (value: unknown): string => (typeof value === 'string' ? value : '');

/** The media these layers (their groups' and masks' layers included) take from the document:
 * the asset ids that saving embeds ("assetId", "environmentAssetId", names ending in
 * "MapAssetId" or, for lists, "AssetIds") and the video sources of video layers. */
export function mediaOfLayers(layers: readonly StackItem[]): LayerMedium[] {
  const found = new Map<string, LayerMedium>();
  const add = (kind: LayerMedium['kind'], id: string, name: string) => {
    if (!found.has(`${kind}:${id}`)) found.set(`${kind}:${id}`, { kind, id, name: name || id });
  };
  const walk = (value: unknown): void => {
    if (Array.isArray(value)) return value.forEach(walk);
    if (!value || typeof value !== 'object') return;
    const o = value as Record<string, unknown>;
    for (const [key, v] of Object.entries(o)) {
      if ((key === 'assetId' || key === 'environmentAssetId' || key.endsWith('MapAssetId')) && typeof v === 'string' && v) {
        add('asset', v, key === 'assetId' ? named(o.assetFilename) : key === 'environmentAssetId' ? named(o.environmentAssetFilename) : '');
      } else if (key.endsWith('AssetIds') && Array.isArray(v)) {
        for (const id of v) if (typeof id === 'string' && id) add('asset', id, '');
      }
      walk(v);
    }
    if (o.sourceKind === 'video' && typeof o.videoId === 'string' && o.videoId) {
      add('video', o.videoId, named(o.videoFilename) || fileNameOf(named(o.videoPath)));
    }
  };
  for (const item of allItems([...layers])) {
    const { children: _children, mask: _mask, ...own } = item;
    walk(own);
  }
  return [...found.values()];
}

/** The layers a copy takes: the selection in stack order, a portal (also one inside a chosen
 * group or mask) with its partner, as a cut removes them. */
export function layersToCopy(items: StackItem[], selection: readonly string[]): StackItem[] {
  const ids = new Set(selectedInStackOrder(items, selection).map((i) => i.id));
  portalPartners(items, ids, { nested: true });
  return selectedInStackOrder(items, [...ids]).map((i) => structuredClone(i));
}

export { isLockedBase };
