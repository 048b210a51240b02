// The layer store's structural actions: each applies one operation to the store, sets the
// selection and records one undo step with the operation's label.
import { invoke } from '../bridge';
import { ASSET_KEYS, newEffectParameters } from '../components/effects/layerEdits';
import { mediaResetParameters } from '../components/effects/media/mediaReset';
import { resetSceneParameters } from '../components/effects/scene3d/sceneDefaults';
import { sameValue } from '../components/effects/paths';
import { subEffectKeyOfLayer, subEffectParameters } from '../effects/catalogue';
import { recordHistoryStep } from '../history/historyStore';
import { reportError } from '../shell/notify';
import { useConfirmStore } from '../stores/confirmStore';
import { useLayerStackStore, type StackItem } from '../stores/layerStackStore';
import { useSettingsStore } from '../stores/settingsStore';
import { allItems, findLayer, isMaskKey, layersById, mapItems, maskHostId, maskOf, renumberOrders, type MaskGroup } from './model';
import { layerHooks } from './layerStatus';
import { moveLayer } from './move';
import * as ops from './operations';
import { displayName, type LayerRow, type StackOrder } from './rows';

export function stackOrder(): StackOrder {
  return useSettingsStore.getState().layerStackOrder === 'top-to-bottom' ? 'top-to-bottom' : 'bottom-to-top';
}

export function setSelection(ids: string[], primary: string | null = ids.at(-1) ?? null): void {
  useLayerStackStore.setState({ selectedEffectIds: ids, selectedEffectId: ids.length ? (primary ?? ids[0]) : null });
}

/** Applies an operation's answer: the stack (each list's render order renumbered to its
 * array order), the selection, one history step. */
export function applyEdit(result: ops.EditResult | null): boolean {
  if (!result) return false;
  useLayerStackStore.setState({ items: renumberOrders(result.items) });
  if (result.selection) setSelection(result.selection);
  if (result.copies?.size) layerHooks.copyAnimation(result.copies, result.pasted ?? null);
  recordHistoryStep(result.label);
  return true;
}

const state = () => useLayerStackStore.getState();
const selection = () => state().selectedEffectIds;

export function addEffectLayer(effect: ops.NewEffect): StackItem | null {
  const s = state();
  const result = ops.addEffect(s.items, s.selectedEffectId, stackOrder(), effect);
  const added = result?.selection?.[0] ? findLayer(result.items, result.selection[0]) : null;
  if (added) layerHooks.effectAdded(added);
  applyEdit(result);
  const id = result.selection![0];
  useLayerStackStore.setState({ lastUserAddedEffectId: id });
  return findLayer(result.items, id);
}

/** The ids that own animation tracks in the stack: every item's, and those of 3D scenes' nodes. */
function animationOwnerIds(items: StackItem[]): string[] {
  return allItems(items).flatMap((i) => [i.id, ...(i.kind === 'scene3d' ? (i.children ?? []).map((n) => n.id) : [])]);
}

/** Applies a removal: the animation of every layer that left the stack goes with it. */
function applyRemoval(result: ops.EditResult | null): boolean {
  if (result) {
    const kept = new Set(animationOwnerIds(result.items));
    layerHooks.layersRemoved(animationOwnerIds(state().items).filter((id) => !kept.has(id)));
  }
  return applyEdit(result);
}

export const removeSelected = (ids: readonly string[] = selection()) => applyRemoval(ops.removeLayers(state().items, ids));
export const duplicateSelected = (ids: readonly string[] = selection()) => applyEdit(ops.duplicateLayers(state().items, ids));
export function setEnabledFor(ids: readonly string[], enabled: boolean): boolean {
  const before = state().items;
  const result = ops.setEnabled(before, ids, enabled);
  // Layers that are already so are no edit: a step of its own would undo nothing and drop Redo.
  const on = (i: StackItem | null | undefined) => i?.enabled !== false;
  if (result) {
    // Each layer's state after the edit, looked up in one walk of the new stack.
    const after = layersById(result.items);
    if (allItems(before).every((i) => on(i) === on(i.id ? after.get(i.id) : null))) return false;
  }
  return applyEdit(result);
}
export const groupSelected = (ids: readonly string[] = selection()) => applyEdit(ops.groupLayers(state().items, ids));
// The group leaves the stack (its children stay): its own animation goes with it.
export const ungroupLayer = (id: string) => applyRemoval(ops.ungroup(state().items, id));
export const addPortalSplit = () => applyEdit(ops.addPortalPair(state().items, state().selectedEffectId));
export const makeBase = (id: string) => applyEdit(ops.makeBaseLayer(state().items, id));
export const setLockedFor = (id: string, locked: boolean) => applyEdit(ops.setLocked(state().items, id, locked));
export const setSelfContained = (id: string, v: boolean) => applyEdit(ops.setSelfContained(state().items, id, v));

export function moveRow(rows: LayerRow[], activeId: string, overId: string): boolean {
  return applyEdit(moveLayer(state().items, rows, activeId, overId, stackOrder()));
}

/** Group collapse is view state: it changes the stack but records no step. */
export function toggleGroupCollapsed(id: string): void {
  useLayerStackStore.setState({ items: ops.toggleCollapsed(state().items, id) });
}

export function toggleMaskFolder(hostId: string): void {
  const ids = state().maskCollapsedItemIds;
  useLayerStackStore.setState({ maskCollapsedItemIds: ids.includes(hostId) ? ids.filter((i) => i !== hostId) : [...ids, hostId] });
}

// ---- masks ----

export const addMaskTo = (hostId: string) => applyEdit(ops.addMask(state().items, hostId));
export const deleteMaskOf = (hostId: string) => applyRemoval(ops.deleteMask(state().items, hostId, selection()));
export const setMaskInterpretation = (hostId: string, v: 'alpha' | 'luminance') => applyEdit(ops.setMaskInterpretation(state().items, hostId, v));
export const setMaskSource = (hostId: string, v: 'image' | 'transparent') => applyEdit(ops.setMaskSource(state().items, hostId, v));
export const setMaskInvert = (hostId: string, v: boolean) => applyEdit(ops.setMaskInvert(state().items, hostId, v));
export const setMaskDisabled = (hostId: string, v: boolean) => applyEdit(ops.setMaskDisabled(state().items, hostId, v));
export const convertMask = (hostId: string) => applyEdit(ops.convertMaskToLayer(state().items, hostId));

export function copyMaskOf(hostId: string): void {
  const mask = maskOf(findLayer(state().items, hostId));
  if (mask) useLayerStackStore.setState({ maskGroupClipboard: structuredClone(mask) });
}

function pasteCopiedMaskTo(hostId: string): boolean {
  const copied = state().maskGroupClipboard as MaskGroup | null;
  return copied ? applyEdit(ops.pasteMask(state().items, hostId, copied)) : false;
}

/**
 * "Paste Mask" of the copied mask onto a layer. Like the copied layers, a mask copied in another
 * document may hold layers whose media this one no longer holds; such a paste is refused with
 * an error naming the media, and nothing is pasted.
 */
export async function pasteMaskTo(hostId: string): Promise<boolean> {
  const copied = state().maskGroupClipboard as MaskGroup | null;
  if (!copied) return false;
  if (!(await mediaStillHeld(copied.children ?? [], "Couldn't paste mask", 'The copied mask needs', 'paste-mask-missing-media'))) return false;
  // Copied anew while the host answered: check that copy instead.
  if (state().maskGroupClipboard !== copied) return pasteMaskTo(hostId);
  return pasteCopiedMaskTo(hostId);
}

// ---- clipboard ----

export function hasLayerSelection(): boolean {
  return selection().some((id) => !isMaskKey(id) && findLayer(state().items, id));
}

export function copySelected(): boolean {
  const copied = ops.layersToCopy(state().items, selection());
  if (copied.length === 0) return false;
  useLayerStackStore.setState({ layerClipboard: copied });
  return true;
}

export function cutSelected(): boolean {
  return copySelected() && removeSelected();
}

export function pasteCopied(): boolean {
  const s = state();
  return applyEdit(ops.pasteLayers(s.items, s.selectedEffectIds, s.layerClipboard));
}

/** Whether the native side still holds this medium: the asset in its asset store, the video
 * among its loaded sources. A failed look-up counts as missing. */
async function mediumAvailable(medium: ops.LayerMedium): Promise<boolean> {
  try {
    if (medium.kind === 'asset') return (await invoke('get_asset_meta', { assetId: medium.id })) != null;
    await invoke('get_video_working_path', { videoId: medium.id });
    return true;
  } catch {
    return false;
  }
}

/** Whether the native side still holds every medium these copied layers take; when it does
 * not, the paste is refused in the error banner, naming the missing media. */
async function mediaStillHeld(layers: readonly StackItem[], title: string, needs: string, dedupKey: string): Promise<boolean> {
  const media = ops.mediaOfLayers(layers);
  const available = await Promise.all(media.map(mediumAvailable));
  const missing = media.filter((_, i) => !available[i]);
  if (missing.length === 0) return true;
  const names = missing.map((m) => `"${m.name}"`).join(', ');
  reportError(title, `${needs} media that this project no longer holds: ${names}. Nothing was pasted.`, undefined, {
    remediation: 'Add the file to this project again (Choose file… or drop it on the canvas), then set up the layer.',
    dedupKey,
    target: 'quorvane::ui::layers',
  });
  return false;
}

/**
 * "Paste" of the copied layers. Closing or replacing the document empties the asset store and
 * drops the video sources, while the clipboard keeps only their ids: layers copied from another
 * document may need media this one no longer holds. Such a paste would add layers that do not
 * render and that no save can embed, so it is refused with an error naming the media, and
 * nothing is pasted.
 */
export async function pasteCopiedLayers(): Promise<boolean> {
  const copied = state().layerClipboard;
  if (copied.length === 0) return false;
  if (!(await mediaStillHeld(copied, "Couldn't paste layers", 'The copied layers need', 'paste-layers-missing-media'))) return false;
  // Copied anew while the host answered: check that copy instead.
  if (state().layerClipboard !== copied) return pasteCopiedLayers();
  return pasteCopied();
}

// ---- the base layer ----

/** Asks before removing the locked base layer, then removes it even though it is locked. */
export async function deleteBaseLayer(): Promise<boolean> {
  const base = state().items[0];
  if (!base || base.locked !== true) return false;
  const video = (base.parameters as Record<string, unknown> | undefined)?.sourceKind === 'video';
  const answer = await useConfirmStore.getState().ask({
    title: video ? 'Delete base video?' : 'Delete base image?',
    content: `Removing ${displayName(base)} leaves an empty canvas. This can't be undone if you save afterwards.`,
    okText: 'Delete',
    cancelText: 'Cancel',
    okDanger: true,
  });
  if (answer !== 'ok') return false;
  return applyRemoval(ops.removeLayers(state().items, [base.id], { force: true }));
}

/** The Delete and Backspace keys and "edit.delete": the selected layers, mask folders aside. */
export function deleteSelection(): boolean {
  return removeSelected(selection().filter((id) => !isMaskKey(id)));
}

export { maskHostId };

// ---- reset ----

/**
 * Default parameters for the layer's current sub-effect; its media stays (a media layer keeps
 * its image, video or capture with the clip's timing, as the panel's reset does).
 */
function resetParameters(item: StackItem): Record<string, unknown> {
  const params = (item.parameters as Record<string, unknown> | undefined) ?? {};
  const key = subEffectKeyOfLayer(item);
  const out = newEffectParameters(item.type!, key, subEffectParameters(item.type!, key));
  if (item.type === 'image') return mediaResetParameters(params, out);
  for (const k of ASSET_KEYS) if (k in params) out[k] = params[k];
  return out;
}

/** The layer as "Reset" leaves it: an effect's parameters, or a 3D scene's settings and nodes, at their defaults. */
function resetItem(item: StackItem): StackItem {
  return item.kind === 'scene3d' ? resetSceneParameters(item) : { ...item, parameters: resetParameters(item) };
}

/**
 * "Reset": these layers (effects and 3D scenes, also those inside a group) to their defaults. Locked
 * layers stay as they are, except the base layer, whose own menu offers "Reset".
 */
export function resetLayers(ids: readonly string[]): boolean {
  const items = state().items;
  const base = items[0]?.locked === true ? items[0] : null;
  const targets = new Set<StackItem>();
  const byId = layersById(items);
  for (const id of ids) {
    const layer = byId.get(id);
    if (!layer) continue;
    if (layer.kind === 'group') {
      for (const it of allItems(layer.children ?? [])) if ((it.kind === 'scene3d' || (it.kind === 'effect' && it.type)) && !it.locked) targets.add(it);
    } else if ((layer.kind === 'scene3d' || (layer.kind === 'effect' && layer.type)) && (!layer.locked || layer === base)) targets.add(layer);
  }
  if (targets.size === 0) return false;
  const reset = new Map([...targets].map((t) => [t, resetItem(t)] as const));
  // Layers at their defaults already: no edit, and no step that would undo nothing and drop Redo.
  if ([...reset].every(([t, after]) => sameValue(t, after))) return false;
  const next = mapItems(items, new Map([...reset].map(([t, after]) => [t.id, () => after])));
  const [first] = targets;
  const what = [...targets].every((t) => t.kind === 'effect') ? 'effects' : 'layers';
  return applyEdit({ items: next, label: targets.size === 1 ? `Reset ${displayName(first)}` : `Reset ${targets.size} ${what}` });
}
