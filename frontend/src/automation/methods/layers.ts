// Layer methods: adding and editing effects, compositing, selection, grouping, removal,
// renaming, portals and presets, each through the same layer actions a user's clicks use.
import { invoke } from '../../bridge';
import { BLEND_MODES } from '../../components/effects/EffectPanelFooter';
import { getPanelDefinition } from '../../components/effects/panelDefinitions';
import {
  basisLength,
  convertLength,
  hasBlendAndOpacity,
  isEditLocked,
  lengthBasisOf,
  locate,
  updateEffect,
  updateLayerCompositeFields,
} from '../../components/effects/layerEdits';
import { newEffectParameters } from '../../effects/addEndpoint';
import { resolveEndpoint, subEffectParameters } from '../../effects/catalogue';
import { recordHistoryStep } from '../../history/historyStore';
import * as actions from '../../layers/actions';
import { findLayer as layerAt, insertAt, isDescendant, isLockedBase, mapItem, maskKey, maskOf, removeIds, renumberOrders, ROOT } from '../../layers/model';
import * as ops from '../../layers/operations';
import { newEffectParameters as typeParameters } from '../../components/effects/layerEdits';
import { startsWithBaseImage, TEXTS as PRESET_TEXTS, usePresetStore } from '../../library/presets/presetStore';
import { fullScaleCanvasSize } from '../../stores/canvasSize';
import { useImageStore } from '../../stores/imageStore';
import { useLayerStackStore, type StackItem } from '../../stores/layerStackStore';
import { useTimelineStore } from '../../stores/timelineStore';
import type { Params } from '../requests';
import { projectSnapshot, selectedLayers } from './inspection';
import { inSameDocument } from './documents';
import {
  checkParameters,
  checkedStoreCall,
  deepMerge,
  findLayer,
  isPlainObject,
  keepAlive,
  optionalText,
  requiredIds,
  requiredText,
  subEffectValues,
  type MethodGroup,
} from './shared';

const layers = () => useLayerStackStore.getState();
const selectionAnswer = () => ({ selectedEffectIds: [...layers().selectedEffectIds] });

function givenParameters(p: Params): Params {
  return isPlainObject(p.parameters) ? p.parameters : {};
}

/**
 * The defaults of an effect type and, for an umbrella type, of its sub-effect: the key is held
 * in the parameter that chooses the variant, as an endpoint of that sub-effect holds it. A key
 * that is not one of the type's sub-effects fails as an unknown option of that parameter.
 */
function typeDefaults(type: string, subEffectKey: string | undefined): Params {
  const variants = subEffectValues(type);
  if (!subEffectKey || variants.length === 0) return typeParameters(type, subEffectKey);
  const chooser = subEffectParameters(type, subEffectKey);
  if (!variants.includes(subEffectKey)) throw new Error(`Unknown option for ${Object.keys(chooser)[0] ?? 'effectType'}`);
  return typeParameters(type, subEffectKey, chooser);
}

function addEffect(p: Params) {
  const given = givenParameters(p);
  let type: string;
  let parameters: Params;
  if (typeof p.endpointId === 'string' && p.endpointId.length > 0) {
    const resolved = resolveEndpoint(p.endpointId);
    if (!resolved) throw new Error(`Unknown effect endpoint "${p.endpointId}"`);
    const defaults = newEffectParameters(resolved);
    checkParameters(resolved.type, given, defaults);
    type = resolved.type;
    parameters = deepMerge(defaults, given);
  } else if (typeof p.type === 'string' && getPanelDefinition(p.type)) {
    type = p.type;
    const defaults = typeDefaults(type, optionalText(p, 'subEffectKey'));
    checkParameters(type, given, defaults);
    parameters = deepMerge(defaults, given);
  } else {
    throw new Error('add_effect requires endpointId or a valid EffectType');
  }
  const added = actions.addEffectLayer({ type, parameters });
  if (!added) throw new Error('add_effect could not add the effect');
  return { ...selectionAnswer(), added: [structuredClone(added)] };
}

const lockedText = (id: string) => `Effect "${id}" is locked`;
const NO_COMPOSITING = "Change this layer's compositing in the editor";

/** Unit members that are not named after their length, with the length each one holds the unit of. */
const UNIT_OF: Record<string, string> = { fontSizeUnit: 'fontSizePx' };

/**
 * The lengths whose unit a patch switches ("radiusUnit" from "%" to "px"), with the conversion of
 * each from the stored unit to the new one against the canvas side the renderer measures that
 * length by, as the panels' unit switch converts it. Without a canvas size nothing is converted.
 */
function unitSwitches(item: StackItem, current: Params, given: Params): { field: string; convert: (v: number) => number }[] {
  const canvas = fullScaleCanvasSize(useImageStore.getState());
  if (!canvas) return [];
  const out: { field: string; convert: (v: number) => number }[] = [];
  for (const [key, unit] of Object.entries(given)) {
    const from = current[key];
    if (!key.endsWith('Unit') || typeof from !== 'string' || typeof unit !== 'string' || from === unit) continue;
    const field = Object.hasOwn(UNIT_OF, key) ? UNIT_OF[key]! : key.slice(0, -'Unit'.length);
    const b = basisLength(lengthBasisOf(item, field), canvas);
    out.push({ field, convert: (v) => convertLength(v, from, unit, b) });
  }
  return out;
}

function updateEffectParams(p: Params) {
  const id = typeof p.id === 'string' ? p.id : '';
  const item = findLayer(id);
  if (!item || item.kind !== 'effect') throw new Error(`Effect "${id}" was not found`);
  if (!isPlainObject(p.parameters)) throw new Error('parameters must be an object');
  const current = isPlainObject(item.parameters) ? item.parameters : {};
  checkParameters(String(item.type), p.parameters, current);
  requireUnlocked(id);
  const merged = deepMerge(current, p.parameters);
  // A switched unit keeps the length: the stored value (unless the patch gives the new one) and
  // the keyframes of its track are converted, in the same step as the patch.
  for (const { field, convert } of unitSwitches({ ...item, parameters: merged }, current, p.parameters)) {
    const value = current[field];
    if (!Object.hasOwn(p.parameters, field) && typeof value === 'number' && Number.isFinite(convert(value))) merged[field] = convert(value);
    useTimelineStore.getState().convertTrackValues(id, field, convert);
  }
  // An empty label names no step: the default one stands in, so the step is never coalesced.
  if (!updateEffect(id, { parameters: merged }, optionalText(p, 'label') || 'AI updated effect parameters', undefined))
    throw new Error(lockedText(id));
  return { item: structuredClone(findLayer(id)) };
}

function targetIds(p: Params): string[] {
  if (Array.isArray(p.ids)) return requiredIds(p, 'ids');
  return [requiredText(p, 'id')];
}

// The renderer draws a name it does not know as "normal": such a call would answer as done
// while the canvas shows no change.
function checkBlendMode(value: unknown): void {
  if (!BLEND_MODES.some((mode) => mode.value === value)) throw new Error(`Unknown blend mode ${JSON.stringify(value)}`);
}

function updateLayerComposite(p: Params) {
  const ids = targetIds(p);
  const hasOpacity = typeof p.opacity === 'number' && Number.isFinite(p.opacity);
  const hasBlend = typeof p.blendMode === 'string';
  if (!hasOpacity && !hasBlend) throw new Error('update_layer_composite needs opacity or blendMode');
  if (hasBlend) checkBlendMode(p.blendMode);
  // Every target is checked first: the compositing edit leaves out locked layers and those
  // without compositing of their own (a portal's input), and a call that would leave one out
  // fails instead of answering as done.
  const items = layers().items;
  for (const id of ids) {
    // As for the structural edits, a node inside a 3D scene is no layer.
    if (!layerAt(items, id)) throw new Error(`LAYER_NOT_FOUND: ${id}`);
    const at = locate(items, id);
    if (at && isEditLocked(at)) throw new Error(lockedText(id));
    if (!at || !hasBlendAndOpacity(at.item)) throw new Error(NO_COMPOSITING);
  }
  updateLayerCompositeFields(
    ids,
    {
      ...(hasOpacity ? { opacity: Math.min(1, Math.max(0, p.opacity as number)) } : {}),
      ...(hasBlend ? { blendMode: p.blendMode as string } : {}),
    },
    'AI updated layer compositing',
  );
  return projectSnapshot();
}

function setSelection(p: Params) {
  const ids = Array.isArray(p.ids) ? p.ids.filter((x): x is string => typeof x === 'string') : [];
  for (const id of ids) if (!findLayer(id)) throw new Error(`LAYER_NOT_FOUND: ${id}`);
  actions.setSelection(ids, ids[0] ?? null);
  return selectionAnswer();
}

/**
 * Every id must name a layer that the structural edits move: a node inside a 3D scene is no
 * layer, and a locked layer is left out by them, so either fails before anything changes.
 */
function requireMovable(ids: string[]): void {
  const items = layers().items;
  for (const id of ids) {
    const item = layerAt(items, id);
    if (!item) throw new Error(`LAYER_NOT_FOUND: ${id}`);
    if (item.locked === true) throw new Error(lockedText(id));
  }
}

/** A locked layer, or one inside a locked group, takes no edit, as in the editor's panels. */
function requireUnlocked(id: string): void {
  const at = locate(layers().items, id);
  if (at && isEditLocked(at)) throw new Error(lockedText(id));
}

function renameLayer(p: Params) {
  const id = requiredText(p, 'id');
  const name = requiredText(p, 'name');
  const item = findLayer(id);
  if (!item) throw new Error(`LAYER_NOT_FOUND: ${id}`);
  if (item.kind !== 'effect' && item.kind !== 'group') throw new Error('Rename this layer in the editor');
  requireUnlocked(id);
  useLayerStackStore.setState({ items: mapItem(layers().items, id, (it) => ({ ...it, name })) });
  recordHistoryStep(`Renamed ${item.name ?? id} to ${name}`);
  return { id, name };
}

function reorderLayers(p: Params) {
  const id = requiredText(p, 'id');
  // Only a layer moves: a node inside a 3D scene is no layer, and would be left in its scene as well.
  const item = layerAt(layers().items, id);
  if (!item) throw new Error(`LAYER_NOT_FOUND: ${id}`);
  // A locked layer stays where it is, as a drag leaves it.
  if (item.locked === true) throw new Error(lockedText(id));
  const parent = typeof p.targetParentId === 'string' && p.targetParentId ? p.targetParentId : null;
  if (parent && findLayer(parent)?.kind !== 'group') throw new Error('Layer is not a group');
  if (typeof p.targetIndex !== 'number' || !Number.isFinite(p.targetIndex)) throw new Error('targetIndex must be a number');
  // Nor into a group that lies inside it, in a mask as well: the layer would leave the stack
  // together with the group it was to go into.
  if (parent && (parent === id || isDescendant(layers().items, id, parent))) throw new Error('A group cannot move into itself');
  const without = removeIds(layers().items, new Set([id]));
  let index = Math.max(0, Math.floor(p.targetIndex));
  // Nothing goes under the locked base layer: it stays the first of the top level.
  if (!parent && isLockedBase(without) && index < 1) index = 1;
  const moved = insertAt(without, parent ?? ROOT, index, [item]);
  useLayerStackStore.setState({ items: renumberOrders(moved) });
  recordHistoryStep(`Moved ${item.name ?? id}`);
  return projectSnapshot();
}

const NO_LAYERS = 'create_preset needs selected layers or a non-empty stack';

async function createPreset(p: Params) {
  const name = requiredText(p, 'name');
  const source = p.source === undefined ? 'selection' : p.source;
  if (source !== 'selection' && source !== 'stack') throw new Error(`Unknown preset source "${String(source)}"`);
  const fields = {
    name,
    description: optionalText(p, 'description') ?? '',
    category: optionalText(p, 'category') ?? 'AI',
    tags: Array.isArray(p.tags) ? p.tags.filter((t): t is string => typeof t === 'string') : ['ai'],
  };
  const ids = source === 'selection' ? [...layers().selectedEffectIds] : layers().items.map((i) => i.id);
  if (ids.length === 0) throw new Error(NO_LAYERS);
  const store = usePresetStore;
  store.setState({ error: null });
  if (p.includeAnimation === true) {
    const knobs = Array.isArray(p.surfaced) ? (p.surfaced as never[]) : undefined;
    // The stack is saved as a stack save takes it: without its base image, which is the
    // document's picture and no part of the look.
    const itemIds = source === 'stack' && startsWithBaseImage(layers().items) ? ids.slice(1) : ids;
    if (itemIds.length === 0) throw new Error(PRESET_TEXTS.noEffects);
    const saved = await checkedStoreCall(
      () => store.getState().saveSmartPreset({ ...fields, itemIds, knobs }),
      () => store.getState().error,
      'Unable to save animated preset',
      (r) => r === null,
    );
    return { preset: saved };
  }
  const saved = await checkedStoreCall(
    () => (source === 'stack' ? store.getState().saveCurrentStack(fields) : store.getState().saveItem(ids, fields)),
    () => store.getState().error,
    'Unable to save preset',
    (r) => r === null,
  );
  return { preset: saved };
}

async function applyPreset(p: Params, ctx: Parameters<MethodGroup[string]>[1]) {
  const id = requiredText(p, 'id');
  const store = usePresetStore;
  store.setState({ error: null });
  // The preset goes into the document open when the call came: one opened meanwhile gets nothing.
  await inSameDocument(async () => {
    if (!store.getState().initialized) await checkedStoreCall(() => store.getState().loadPresets(), () => store.getState().error);
    await keepAlive(ctx);
  });
  await checkedStoreCall(() => store.getState().applyPreset(id), () => store.getState().error, 'Unable to apply preset', (ok) => !ok);
  return projectSnapshot();
}

const MASK_SETTINGS = ['invert', 'disabled', 'source', 'interpretation'] as const;

function editMask(p: Params) {
  const id = requiredText(p, 'id');
  // Only a layer takes a mask: a node inside a 3D scene is no layer, and the mask edits would pass it by.
  const host = layerAt(layers().items, id);
  if (!host) throw new Error(`LAYER_NOT_FOUND: ${id}`);
  const action = p.action;
  if (action === 'attach') {
    if (!maskOf(host)) actions.addMaskTo(id);
  } else if (action === 'remove') {
    if (maskOf(host)) actions.deleteMaskOf(id);
  } else if (action === 'settings' || action === 'add_effect' || action === 'add') {
    const mask = maskOf(host);
    if (!mask) throw new Error('Attach a mask first');
    if (action === 'settings') {
      const given = isPlainObject(p.settings) ? p.settings : {};
      const patch = Object.fromEntries(MASK_SETTINGS.filter((k) => given[k] !== undefined).map((k) => [k, given[k]]));
      useLayerStackStore.setState({ items: mapItem(layers().items, id, (h) => ({ ...h, mask: { ...mask, ...patch } })) });
      recordHistoryStep('AI updated mask settings');
    } else {
      const resolved = typeof p.endpointId === 'string' ? resolveEndpoint(p.endpointId) : null;
      if (!resolved) throw new Error('Unknown mask effect');
      const result = ops.addEffect(layers().items, maskKey(id), actions.stackOrder(), { type: resolved.type, parameters: newEffectParameters(resolved) });
      actions.applyEdit(result);
    }
  } else {
    throw new Error('Unknown mask action');
  }
  return { item: structuredClone(findLayer(id)) };
}

function sceneOf(id: unknown) {
  const scene = typeof id === 'string' ? findLayer(id) : null;
  if (!scene || scene.kind !== 'scene3d') throw new Error(`3D scene "${String(id ?? '')}" was not found`);
  requireUnlocked(scene.id);
  return scene;
}

const CHANGED_DURING_CHECK = 'REVISION_CONFLICT: The composition changed during validation';

/**
 * Checks a 3D scene as an update leaves it with the editor's check of a proposed document: a
 * member of the wrong type (an opacity given as text) would make every render of the stack
 * fail. The stack must not have changed while the check ran.
 */
async function checkScene(next: StackItem): Promise<void> {
  const before = layers().items;
  await invoke('validate_mcp_creative_document', { document: { items: [next], animation: null, controlBindings: [], name: 'Scene' } });
  if (layers().items !== before) throw new Error(CHANGED_DURING_CHECK);
}

async function updateScene3d(p: Params) {
  const scene = sceneOf(p.id);
  const updates = isPlainObject(p.updates) ? p.updates : {};
  const { id: _id, kind: _kind, children: _children, ...rest } = updates;
  if ('blendMode' in rest) checkBlendMode(rest.blendMode);
  const next = { ...scene, ...structuredClone(rest) };
  for (const key of ['render', 'environment'] as const)
    if (isPlainObject(updates[key])) next[key] = { ...(isPlainObject(scene[key]) ? scene[key] : {}), ...structuredClone(updates[key]) };
  await checkScene(next);
  useLayerStackStore.setState({ items: mapItem(layers().items, scene.id, () => next) });
  recordHistoryStep('AI updated 3D scene');
  return { item: structuredClone(findLayer(scene.id)) };
}

async function updateScene3dNode(p: Params) {
  const scene = sceneOf(p.sceneId);
  const nodeId = typeof p.nodeId === 'string' ? p.nodeId : '';
  const nodes = (scene.children ?? []) as Params[];
  const node = nodes.find((n) => n.id === nodeId);
  if (!node) throw new Error(`3D scene node "${nodeId}" was not found`);
  const updates = isPlainObject(p.updates) ? p.updates : {};
  const { id: _id, ...rest } = updates;
  const merged = deepMerge(node, rest);
  const children = nodes.map((n) => (n.id === nodeId ? merged : n));
  await checkScene({ ...scene, children: children as never });
  useLayerStackStore.setState({ items: mapItem(layers().items, scene.id, (s) => ({ ...s, children: children as never })) });
  recordHistoryStep(optionalText(p, 'label') || 'AI updated 3D scene node');
  return { item: structuredClone(merged) };
}

export const layerMethods: MethodGroup = {
  edit_mask: editMask,
  update_scene3d: updateScene3d,
  update_scene3d_node: updateScene3dNode,
  add_effect: addEffect,
  update_effect_params: updateEffectParams,
  update_layer_composite: updateLayerComposite,
  set_selection: setSelection,
  group_layers: (p) => {
    const ids = requiredIds(p, 'ids');
    requireMovable(ids);
    const result = ops.groupLayers(layers().items, ids);
    if (!result) throw new Error('These layers cannot be grouped');
    // The name is part of the grouping step, so that undo and redo keep it.
    const name = optionalText(p, 'name');
    const group = result.selection?.[0];
    if (name && group) result.items = mapItem(result.items, group, (it) => ({ ...it, name }));
    actions.applyEdit(result);
    return selectedLayers();
  },
  ungroup_layers: (p) => {
    const id = requiredText(p, 'id');
    if (findLayer(id)?.kind !== 'group') throw new Error('Layer is not a group');
    actions.ungroupLayer(id);
    return { ungrouped: id };
  },
  reorder_layers: reorderLayers,
  remove_layers: (p) => {
    const ids = requiredIds(p, 'ids');
    requireMovable(ids);
    actions.removeSelected(ids);
    return selectionAnswer();
  },
  duplicate_layers: (p) => {
    const ids = requiredIds(p, 'ids');
    requireMovable(ids);
    actions.duplicateSelected(ids);
    return selectionAnswer();
  },
  rename_layer: renameLayer,
  add_portal_pair: () => {
    actions.addPortalSplit();
    return { selectedIds: [...layers().selectedEffectIds] };
  },
  apply_preset: applyPreset,
  create_preset: createPreset,
};

