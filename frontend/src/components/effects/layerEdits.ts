// The parameter edit operations of the layer stack: every panel edit becomes a new item in
// the layer store, a history step, a dirty project and (through the canvas view's watch of
// the store) a render.
import { useHistoryStore } from '../../history/historyStore';
import { maskOf } from '../../layers/model';
import { displayName } from '../../layers/rows';
import { sceneName } from '../../layers/sceneName';
import { createLogger } from '../../shell/logger';
import { useLayerStackStore, type StackItem } from '../../stores/layerStackStore';
import { useProjectStore } from '../../stores/projectStore';
import { getPanelDefinition } from './panelDefinitions';
import { animationSource } from './animationSource';
import { proceduralRecipe } from './proceduralRecipes';
import { changedLeafPaths, deletePath, getPath, isRecord, sameValue, setPath, type Params } from './paths';
import type { UnitBasis } from './definitionTypes';

const log = createLogger('quorvane::ui::parameters');

export const ASSET_KEYS = ['assetId', 'assetFilename', 'assetWidth', 'assetHeight', 'assetMime'] as const;

export interface EffectPatch {
  parameters?: Params;
  name?: string;
  enabled?: boolean;
  blendMode?: string;
  opacity?: number;
  channelOpacity?: Record<string, number>;
}

// ---- history texts ---------------------------------------------------------------------

export function historyValueText(v: unknown): string {
  if (typeof v === 'number') return Number.isInteger(v) ? String(v) : v.toFixed(2);
  if (typeof v === 'boolean') return v ? 'on' : 'off';
  if (typeof v === 'string') return v;
  return JSON.stringify(v) ?? 'null';
}

// An effect goes by its name, its definition's label or its type; a group or a portal by the
// name the layers panel shows ("Group", "Portal Input", "Portal Output" without one); a 3D
// scene by the name its own edits give it.
export function itemDisplayName(item: StackItem): string {
  if (item.kind === 'group' || item.kind === 'portal') return displayName(item);
  if (item.kind === 'scene3d') return sceneName(item);
  if (typeof item.name === 'string' && item.name) return item.name;
  const def = getPanelDefinition(item.type);
  if (def) return def.label;
  return (item.type ?? 'effect').replace(/_/g, ' ');
}

export function layersText(count: number): string {
  return count === 1 ? '1 layer' : `${count} layers`;
}

export function sortedIds(ids: string[]): string {
  return [...ids].sort().join('|');
}

// The changed parameter keys of a patch against the stored parameters.
export function changedKeys(before: Params | undefined, after: Params | undefined): string[] {
  if (!after) return [];
  const keys = new Set([...Object.keys(before ?? {}), ...Object.keys(after)]);
  return [...keys].filter((k) => !sameValue(before?.[k], after[k]));
}

// The coalescing key of an edit that writes members inside record parameters (a transform's
// position X, a corner's Y): keyed by the written paths, so that each control's edit is a step
// of its own instead of merging with the edits of the record's other members. Nothing when
// every path is a whole parameter (the default key names it).
export function memberEditKey(id: string, paths: string[]): string | undefined {
  if (!paths.some((path) => path.includes('.'))) return undefined;
  return `param::${id}::${[...paths].sort().join('|')}`;
}

export interface LabelAndKey {
  label: string;
  key: string | null;
}

// The default label of an edit; name is the layer name (one item) or "{count} layers".
export function defaultEditLabel(
  name: string,
  id: string,
  patch: EffectPatch,
  changed: { key: string; value: unknown }[],
  multi: { ids: string[] } | null,
): LabelAndKey {
  if (patch.parameters && changed.length === 1) {
    const { key, value } = changed[0]!;
    return {
      label: `Changed ${name}: ${key} to ${historyValueText(value)}`,
      key: multi ? `multi-edit::param::${key}::${sortedIds(multi.ids)}` : `param::${id}::${key}`,
    };
  }
  if (patch.parameters && changed.length > 1) return { label: `Changed ${name} parameters`, key: null };
  if (patch.name !== undefined && !multi) return { label: `Renamed effect to "${patch.name}"`, key: `rename::${id}` };
  if (patch.enabled !== undefined) return { label: `${patch.enabled ? 'Enabled' : 'Disabled'} ${name}`, key: null };
  if (patch.blendMode !== undefined) return { label: `Set ${name} blend mode to ${patch.blendMode}`, key: null };
  if (patch.opacity !== undefined)
    return {
      label: `Changed ${name} opacity to ${historyValueText(patch.opacity)}`,
      key: multi ? `multi-edit::field::opacity::${sortedIds(multi.ids)}` : `param::${id}::opacity`,
    };
  return { label: `Updated ${name}`, key: null };
}

// ---- the tree -------------------------------------------------------------------------

export interface Located {
  item: StackItem;
  ancestors: StackItem[];
}

export function locate(items: StackItem[], id: string, ancestors: StackItem[] = []): Located | null {
  for (const item of items) {
    if (item.id === id) return { item, ancestors };
    const inner =
      locate(item.children ?? [], id, [...ancestors, item]) ??
      locate(item.maskChildren ?? [], id, [...ancestors, item]) ??
      locate(maskOf(item)?.children ?? [], id, [...ancestors, item]);
    if (inner) return inner;
  }
  return null;
}

/** The place of every item (the first item of an id, as locate finds it) from one walk of the
 * stack, for the edits that look up many layers. */
export function locator(items: StackItem[]): (id: string) => Located | null {
  const found = new Map<string, Located>();
  const walk = (list: StackItem[], ancestors: StackItem[]) => {
    for (const item of list) {
      if (!found.has(item.id)) found.set(item.id, { item, ancestors });
      const inner = [item.children, item.maskChildren, maskOf(item)?.children].filter((l): l is StackItem[] => !!l?.length);
      if (!inner.length) continue;
      const below = [...ancestors, item];
      for (const l of inner) walk(l, below);
    }
  };
  walk(items, []);
  return (id) => found.get(id) ?? null;
}

// Locked itself, or inside a locked scene or under a locked ancestor.
export function isEditLocked(at: Located): boolean {
  return at.item.locked === true || at.ancestors.some((a) => a.locked === true);
}

export function replaceItems(items: StackItem[], replace: (item: StackItem) => StackItem | null): StackItem[] {
  let changed = false;
  const out = items.map((item) => {
    const next = replace(item);
    let result = next ?? item;
    if (result.children) {
      const kids = replaceItems(result.children, replace);
      if (kids !== result.children) result = { ...result, children: kids };
    }
    if (result.maskChildren) {
      const kids = replaceItems(result.maskChildren, replace);
      if (kids !== result.maskChildren) result = { ...result, maskChildren: kids };
    }
    // The layers of a layer's mask.
    const mask = maskOf(result);
    if (mask) {
      const kids = replaceItems(mask.children, replace);
      if (kids !== mask.children) result = { ...result, mask: { ...mask, children: kids } };
    }
    if (result !== item) changed = true;
    return result;
  });
  return changed ? out : items;
}

// Hooks the rest of the editor fills: whether a layer may be disabled (the base layer may
// not, Part of the layers panel) and what else follows an edit (automatic animation, video
// clip timing).
export const editHooks: {
  mayDisable: (item: StackItem) => boolean;
  afterItemEdit: (item: StackItem) => StackItem;
} = {
  mayDisable: () => true,
  afterItemEdit: (item) => item,
};

function commit(items: StackItem[], label: string, key: string | null): void {
  useLayerStackStore.getState().setItems(items);
  useProjectStore.getState().markDirty();
  useHistoryStore.getState().recordHistoryStep(label, key);
}

function stripAssetKeys(params: Params): Params {
  const out = { ...params };
  for (const k of ASSET_KEYS) delete out[k];
  return out;
}

function applyPatch(item: StackItem, patch: EffectPatch, mergeParams: boolean): StackItem {
  const { parameters, ...rest } = patch;
  let next: StackItem = { ...item, ...rest };
  if (parameters) {
    const own = isRecord(item.parameters) ? item.parameters : {};
    next.parameters = mergeParams ? { ...own, ...parameters } : parameters;
  }
  next = editHooks.afterItemEdit(next);
  return next;
}

// ---- update operations ----------------------------------------------------------------

export function updateEffect(id: string, patch: EffectPatch, label?: string, coalesceKey?: string): boolean {
  const items = useLayerStackStore.getState().items;
  const at = locate(items, id);
  if (!at || isEditLocked(at)) return false;
  const p: EffectPatch = { ...patch };
  if (p.enabled === false && !editHooks.mayDisable(at.item)) delete p.enabled;
  if (Object.keys(p).length === 0) return false;
  const before = isRecord(at.item.parameters) ? at.item.parameters : {};
  const changed = changedKeys(before, p.parameters).map((key) => ({ key, value: p.parameters![key] }));
  // A patch that leaves the item as it is (a typed "1." after "1", a brush key at its limit, a
  // controller sending its value again) is no edit: an undo step of its own would undo nothing
  // and split a coalesced edit. The item holds what was asked, so the answer is still yes.
  const { parameters: _params, ...fields } = p;
  const record = at.item as unknown as Record<string, unknown>;
  if (changed.length === 0 && Object.entries(fields).every(([k, v]) => sameValue(record[k], v))) return true;
  const next = applyPatch(at.item, p, false);
  const auto = defaultEditLabel(itemDisplayName(at.item), id, p, changed, null);
  commit(
    replaceItems(items, (it) => (it.id === id ? next : null)),
    label ?? auto.label,
    coalesceKey ?? (label ? null : auto.key),
  );
  return true;
}

// The same patch for several effects; each keeps its own parameters beside the patch.
export function updateEffects(ids: string[], patch: EffectPatch, label?: string, coalesceKey?: string): boolean {
  const items = useLayerStackStore.getState().items;
  const targets = ids.map(locator(items)).filter((at): at is Located => !!at && at.item.kind === 'effect' && !isEditLocked(at));
  if (targets.length === 0) return false;
  const { name: _name, ...shared } = patch;
  if (shared.parameters) shared.parameters = stripAssetKeys(shared.parameters);
  if (Object.keys(shared).length === 0 || (shared.parameters && Object.keys(shared).length === 1 && Object.keys(shared.parameters).length === 0))
    return false;
  const chosen = new Map(targets.map((t) => [t.item.id, t.item]));
  const next = replaceItems(items, (it) => {
    if (!chosen.has(it.id)) return null;
    const own: EffectPatch = { ...shared };
    if (own.enabled === false && !editHooks.mayDisable(it)) delete own.enabled;
    return applyPatch(it, own, true);
  });
  const count = targets.length;
  const changed = Object.keys(shared.parameters ?? {}).map((key) => ({ key, value: shared.parameters![key] }));
  const auto = defaultEditLabel(layersText(count), targets[0]!.item.id, shared, changed, { ids: targets.map((t) => t.item.id) });
  commit(next, label ?? auto.label, coalesceKey ?? (label ? null : auto.key));
  return true;
}

// Several effects at once, each with the patch its function gives (alignment, fitting).
export function updateEffectsWithTransforms(
  list: { id: string; transform: (item: StackItem) => EffectPatch }[],
  label?: string,
  coalesceKey?: string,
): boolean {
  const items = useLayerStackStore.getState().items;
  const patches = new Map<string, EffectPatch>();
  const find = locator(items);
  for (const { id, transform } of list) {
    const at = find(id);
    if (!at || at.item.kind !== 'effect' || isEditLocked(at)) continue;
    const { name: _n, ...p } = transform(at.item);
    if (p.parameters) p.parameters = stripAssetKeys(p.parameters);
    if (p.parameters && Object.keys(p.parameters).length === 0) delete p.parameters;
    if (Object.keys(p).length > 0) patches.set(id, p);
  }
  if (patches.size === 0) return false;
  const next = replaceItems(items, (it) => (patches.has(it.id) ? applyPatch(it, patches.get(it.id)!, true) : null));
  const [firstId, first] = [...patches.entries()][0]!;
  const ids = [...patches.keys()];
  const changed = Object.keys(first.parameters ?? {}).map((key) => ({ key, value: first.parameters![key] }));
  const auto = defaultEditLabel(layersText(ids.length), firstId, first, changed, { ids });
  commit(next, label ?? auto.label, coalesceKey ?? (label ? null : auto.key));
  return true;
}

// Writes one value without a history entry (the caller records its own step).
export function updateParameterSilently(id: string, path: string, value: unknown): boolean {
  const items = useLayerStackStore.getState().items;
  const at = locate(items, id);
  if (!at || isEditLocked(at)) return false;
  const params = setPath(isRecord(at.item.parameters) ? at.item.parameters : {}, path, value);
  useLayerStackStore.getState().setItems(replaceItems(items, (it) => (it.id === id ? { ...it, parameters: params } : null)));
  useProjectStore.getState().markDirty();
  return true;
}

export interface CompositeFields {
  blendMode?: string;
  opacity?: number;
  channelOpacity?: Partial<Record<'red' | 'green' | 'blue' | 'alpha', number>>;
}

// The composite fields a layer carries: effects, groups and 3D scenes all of them; a portal's
// output a blend mode and an opacity, its input none, and no portal a channel opacity.
export function hasBlendAndOpacity(item: StackItem): boolean {
  return ['effect', 'group', 'scene3d'].includes(item.kind) || (item.kind === 'portal' && item.role === 'output');
}

export function hasChannelOpacity(item: StackItem): boolean {
  return ['effect', 'group', 'scene3d'].includes(item.kind);
}

// The part of the fields one layer takes; null when it takes none of them.
function compositeFieldsFor(item: StackItem, fields: CompositeFields): CompositeFields | null {
  const out: CompositeFields = {};
  if (hasBlendAndOpacity(item)) {
    if (fields.blendMode !== undefined) out.blendMode = fields.blendMode;
    if (fields.opacity !== undefined) out.opacity = fields.opacity;
  }
  if (fields.channelOpacity && hasChannelOpacity(item)) out.channelOpacity = fields.channelOpacity;
  return Object.keys(out).length > 0 ? out : null;
}

// Whether a layer's compositing already reads as the fields (absent members read as the
// defaults: normal blending, full opacity).
function holdsCompositeFields(item: StackItem, fields: CompositeFields): boolean {
  if (fields.blendMode !== undefined && (typeof item.blendMode === 'string' ? item.blendMode : 'normal') !== fields.blendMode) return false;
  if (fields.opacity !== undefined && (typeof item.opacity === 'number' ? item.opacity : 1) !== fields.opacity) return false;
  const channels = isRecord(item.channelOpacity) ? item.channelOpacity : {};
  return Object.entries(fields.channelOpacity ?? {}).every(([k, v]) => (typeof channels[k] === 'number' ? channels[k] : 1) === v);
}

export function updateLayerCompositeFields(ids: string[], fields: CompositeFields, label?: string): boolean {
  const items = useLayerStackStore.getState().items;
  const own = new Map<string, CompositeFields>();
  const targets: Located[] = [];
  const find = locator(items);
  for (const id of ids) {
    const at = find(id);
    if (!at || isEditLocked(at) || own.has(at.item.id)) continue;
    const taken = compositeFieldsFor(at.item, fields);
    if (!taken) continue;
    own.set(at.item.id, taken);
    targets.push(at);
  }
  if (targets.length === 0) return false;
  // Fields every layer holds already (a reset double-clicked at the default, a value typed
  // again) are no edit: the layers are as asked, with no step of their own.
  if (targets.every((at) => holdsCompositeFields(at.item, own.get(at.item.id)!))) return true;
  const next = replaceItems(items, (it) => {
    const f = own.get(it.id);
    if (!f) return null;
    const out: StackItem = { ...it };
    if (f.blendMode !== undefined) out.blendMode = f.blendMode;
    if (f.opacity !== undefined) out.opacity = f.opacity;
    if (f.channelOpacity) out.channelOpacity = { ...(isRecord(it.channelOpacity) ? it.channelOpacity : {}), ...f.channelOpacity };
    return out;
  });
  const name = targets.length === 1 ? itemDisplayName(targets[0]!.item) : layersText(targets.length);
  const idsText = sortedIds(targets.map((t) => t.item.id));
  let auto: LabelAndKey;
  if (fields.blendMode !== undefined) auto = { label: `Set ${name} blend mode to ${fields.blendMode}`, key: null };
  else if (fields.opacity !== undefined)
    auto = { label: `Changed ${name} opacity to ${historyValueText(fields.opacity)}`, key: `layer-composite::opacity::${idsText}` };
  else auto = { label: `Changed ${name} channel opacity`, key: `layer-composite::channelOpacity::${idsText}` };
  commit(next, label ?? auto.label, label ? null : auto.key);
  return true;
}

// ---- new parameters, loading, defaults --------------------------------------------------

export function subEffectKeyOf(type: string | undefined, params: Params | undefined): string | undefined {
  const def = getPanelDefinition(type);
  const p = params ?? {};
  const derived = def?.subEffectKeyFromParams?.(p);
  if (derived) return derived;
  return typeof p.effectType === 'string' ? p.effectType : undefined;
}

// Defaults, then the sub-effect key and its defaults, then the caller's patch.
export function newEffectParameters(type: string, subEffectKey?: string, patch: Params = {}): Params {
  const def = getPanelDefinition(type);
  const out: Params = def ? def.defaultParameters() : {};
  const sub = subEffectKey ? def?.subEffectDefaults?.[subEffectKey] : undefined;
  if (subEffectKey && sub) {
    if (def?.subEffectDiscriminator !== false) out.effectType = subEffectKey;
    Object.assign(out, structuredClone(sub));
  } else if (subEffectKey && def?.subEffectDiscriminator !== false && def?.subEffectDefaults) out.effectType = subEffectKey;
  // A named procedural recipe brings its formulas and knobs, any other starts from the
  // Interference Fringe ones; the patch still wins.
  if (type === 'generative' && patch.mode === 'procedural') Object.assign(out, proceduralRecipe(patch.preset) ?? proceduralRecipe('interference'));
  return Object.assign(out, patch);
}

function randomBase36(n: number): string {
  let s = '';
  while (s.length < n) s += Math.random().toString(36).slice(2);
  return s.slice(0, n);
}

export function newEffectItem(type: string, subEffectKey: string | undefined, patch: Params, order: number): StackItem {
  const def = getPanelDefinition(type);
  return {
    id: `${type}-${Date.now()}-${randomBase36(9)}`,
    kind: 'effect',
    type,
    name: def?.label ?? type.replace(/_/g, ' '),
    enabled: true,
    order,
    blendMode: 'normal',
    opacity: 1,
    parameters: newEffectParameters(type, subEffectKey, patch),
  };
}

const REACTION_DIFFUSION_DROPPED = ['engine', 'kernelScale', 'kernelScaleUnit', 'kernelGrowth', 'kernelThickness', 'kernelSourcePull', 'kernelSteps'];

// Stored parameters of a loaded effect, completed: defaults and sub-effect defaults first,
// the stored values over them.
export function completeLoadedParameters(type: string | undefined, stored: Params): Params {
  const params: Params = { ...stored };
  if (type === 'reaction_diffusion') for (const k of REACTION_DIFFUSION_DROPPED) delete params[k];
  if (type === 'pixel_stretch') Object.assign(params, pixelStretchFeathers(params));
  const def = getPanelDefinition(type);
  if (!def || !type) return params;
  const sub = subEffectKeyOf(type, params);
  const base = newEffectParameters(type, sub);
  const absent = { ...LOADED_ABSENT_VALUES[type], ...(sub ? LOADED_ABSENT_SUB_VALUES[`${type}.${sub}`] : undefined) };
  for (const [key, value] of Object.entries(absent)) if (!(key in params)) base[key] = value;
  return { ...base, ...params };
}

// Members whose new-layer default differs from the value the renderer reads when the member is
// absent: a stored layer without them keeps rendering as it did.
const LOADED_ABSENT_VALUES: Record<string, Params> = {
  pixel_sort: { quantity: 0, maxLength: 0 },
};

// The same per sub-effect ("{type}.{key}"): a Dimension Lens layer saved without its lens values
// rendered the lens's own values, not those of the profile a new layer starts in.
const LOADED_ABSENT_SUB_VALUES: Record<string, Params> = {
  'distortion.dimension_lens': { dimensionPower: 55, dimensionScale: 1.08, dimensionDispersion: 0.16, dimensionSpecular: 0.24, dimensionRim: 0.18 },
  // A FORM Displacement saved without its map settings displaced by the image itself.
  'distortion.texture_displacement': { mapSource: 'self', displaceMode: 'gradient', formType: 'curl', liquidity: 3 },
};

// Pixel stretch keeps a start and an end feather; older layers have one shared feather.
export function pixelStretchFeathers(p: Params): Params {
  const feather = typeof p.feather === 'number' ? p.feather : 0;
  const unit = typeof p.featherUnit === 'string' ? p.featherUnit : '%';
  return {
    startFeather: p.startFeather ?? feather,
    endFeather: p.endFeather ?? feather,
    startFeatherUnit: p.startFeatherUnit ?? unit,
    endFeatherUnit: p.endFeatherUnit ?? unit,
  };
}

export const defaultsHooks: {
  // Named expression presets of the generative effect's procedural mode.
  generativePreset: (preset: string) => Params | undefined;
} = { generativePreset: proceduralRecipe };

const GENERATIVE_PRESET_PATHS = new Set(['exprR', 'exprG', 'exprB', 'exprA', 'scale', 'phase', 'amount']);

export function defaultOfPath(item: StackItem, path: string): unknown {
  const params = isRecord(item.parameters) ? item.parameters : {};
  if (item.type === 'generative' && subEffectKeyOf(item.type, params) === 'procedural' && GENERATIVE_PRESET_PATHS.has(path)) {
    const preset = typeof params.preset === 'string' ? params.preset : undefined;
    if (preset && preset !== 'custom') {
      const values = defaultsHooks.generativePreset(preset);
      if (values && path in values) return values[path];
    }
  }
  const def = getPanelDefinition(item.type);
  const sub = subEffectKeyOf(item.type, params);
  const subDefaults = sub ? def?.subEffectDefaults?.[sub] : undefined;
  if (subDefaults) {
    const v = getPath(subDefaults, path);
    if (v !== undefined) return structuredClone(v);
  }
  const v = def ? getPath(def.defaultParameters(), path) : undefined;
  return v === undefined ? undefined : structuredClone(v);
}

// ---- resets ---------------------------------------------------------------------------

export interface ResetEntry {
  path: string;
  value: unknown;
}

function resetItem(item: StackItem, entries: ResetEntry[]): StackItem {
  let params = isRecord(item.parameters) ? item.parameters : {};
  for (const e of entries) params = e.value === undefined ? deletePath(params, e.path) : setPath(params, e.path, e.value);
  return { ...item, parameters: params };
}

function logReset(item: StackItem, entries: ResetEntry[]): void {
  const params = isRecord(item.parameters) ? item.parameters : {};
  log.info('parameter reset to default', {
    layerId: item.id,
    paths: entries.map((e) => e.path),
    previous: entries.map((e) => getPath(params, e.path) ?? null),
    defaults: entries.map((e) => e.value ?? null),
  });
}

export function resetParameters(id: string, entries: ResetEntry[], nodeName?: string): boolean {
  const items = useLayerStackStore.getState().items;
  const at = locate(items, id);
  if (!at || isEditLocked(at) || entries.length === 0) return false;
  logReset(at.item, entries);
  const name = nodeName ?? itemDisplayName(at.item);
  const label = entries.length === 1 ? `Reset ${name}: ${entries[0]!.path}` : `Reset ${name} (${entries.length} parameters)`;
  commit(replaceItems(items, (it) => (it.id === id ? resetItem(it, entries) : null)), label, null);
  return true;
}

export function resetParametersBatch(list: { id: string; entries: ResetEntry[] }[]): boolean {
  const items = useLayerStackStore.getState().items;
  const find = locator(items);
  const ok = list.filter((r) => {
    const at = find(r.id);
    return at && !isEditLocked(at) && r.entries.length > 0;
  });
  if (ok.length === 0) return false;
  const byId = new Map(ok.map((r) => [r.id, r.entries]));
  for (const r of ok) logReset(find(r.id)!.item, r.entries);
  commit(
    replaceItems(items, (it) => (byId.has(it.id) ? resetItem(it, byId.get(it.id)!) : null)),
    `Reset parameters on ${ok.length} layers`,
    null,
  );
  return true;
}

// Resets paths to their defaults on one item (the row double-click). A path without a
// default (a member of a list item, a key the definition does not know) keeps its value: a
// reset never removes what the user set. Nothing to reset records nothing.
export function resetPathsToDefault(id: string, paths: string[]): boolean {
  const at = locate(useLayerStackStore.getState().items, id);
  if (!at || isEditLocked(at)) return false;
  const entries = paths
    .map((path) => ({ path, value: defaultOfPath(at.item, path) }))
    .filter((e) => e.value !== undefined);
  return resetParameters(id, entries);
}

// The row double-click of a panel that edits several layers of one type together: each
// selected layer gets its own defaults for the paths, in one step. Layers already at their
// defaults and locked layers are left out; when only one layer changes, it is that layer's reset.
export function resetPathsToDefaultOn(anchorId: string, ids: string[], paths: string[]): boolean {
  if (ids.length <= 1) return resetPathsToDefault(anchorId, paths);
  const items = useLayerStackStore.getState().items;
  const order = [anchorId, ...ids.filter((id) => id !== anchorId)];
  const find = locator(items);
  const list = order.flatMap((id) => {
    const at = find(id);
    if (!at || at.item.kind !== 'effect' || isEditLocked(at)) return [];
    const params = isRecord(at.item.parameters) ? at.item.parameters : {};
    const entries = paths
      .map((path) => ({ path, value: defaultOfPath(at.item, path) }))
      .filter((e) => e.value !== undefined && !sameValue(getPath(params, e.path), e.value));
    return entries.length > 0 ? [{ id, entries }] : [];
  });
  if (list.length <= 1) return resetPathsToDefault(list[0]?.id ?? anchorId, paths);
  return resetParametersBatch(list);
}

// ---- replacing the type ---------------------------------------------------------------

export function replaceEffectType(id: string, type: string, subEffectKey: string | undefined, patch: Params = {}): boolean {
  const items = useLayerStackStore.getState().items;
  const at = locate(items, id);
  if (!at || isEditLocked(at)) return false;
  const def = getPanelDefinition(type);
  const label = def?.label ?? type.replace(/_/g, ' ');
  const next = { ...at.item, type, name: label, parameters: newEffectParameters(type, subEffectKey, patch) };
  commit(replaceItems(items, (it) => (it.id === id ? next : null)), `Switched effect to ${label}`, null);
  return true;
}

// ---- selection modes ------------------------------------------------------------------

export type SelectionMode = 'none' | 'single' | 'multi-same' | 'multi-mixed' | 'multi-scene';

export function selectionMode(items: StackItem[], ids: string[]): SelectionMode {
  const find = locator(items);
  const found = ids.map((id) => find(id)?.item).filter((i): i is StackItem => !!i);
  if (found.length === 0) return 'none';
  if (found.length === 1) return 'single';
  if (found.every((i) => i.kind === 'scene3d')) return 'multi-scene';
  const first = found[0]!;
  if (found.every((i) => i.kind === 'effect' && i.type === first.type)) return 'multi-same';
  return 'multi-mixed';
}

// The panel's update action: one item, or in a selection of one type only the leaves that
// differ from the anchor, written into each layer's own record.
export function applyPanelUpdate(anchorId: string, parameters: Params, label?: string, coalesceKey?: string): boolean {
  const state = useLayerStackStore.getState();
  const ids = state.selectedEffectIds.length > 0 ? state.selectedEffectIds : [anchorId];
  const mode = ids.includes(anchorId) ? selectionMode(state.items, ids) : 'single';
  if (mode === 'multi-mixed') return false;
  if (mode !== 'multi-same') return updateEffect(anchorId, { parameters }, label, coalesceKey);
  const anchor = locate(state.items, anchorId);
  if (!anchor) return false;
  const before = isRecord(anchor.item.parameters) ? anchor.item.parameters : {};
  const leaves = changedLeafPaths(before, parameters);
  const removed = Object.keys(before).filter((k) => !(k in parameters));
  if (leaves.length === 0 && removed.length === 0) return false;
  const targets = ids
    .map(locator(state.items))
    .filter((at): at is Located => !!at && at.item.kind === 'effect' && !isEditLocked(at));
  if (targets.length === 0) return false;
  const values = leaves.map((path) => ({ path, value: getPath(parameters, path) }));
  const chosen = new Set(targets.map((t) => t.item.id));
  // A layer's media (its asset) is its own: a new image chosen in the panel goes to the layer
  // the panel shows, never over the media of the other selected layers.
  const isAssetPath = (path: string) => (ASSET_KEYS as readonly string[]).includes(path.split('.')[0]!);
  const next = replaceItems(state.items, (it) => {
    if (!chosen.has(it.id)) return null;
    const shared = it.id !== anchorId;
    let own = isRecord(it.parameters) ? it.parameters : {};
    for (const { path, value } of values) if (!(shared && isAssetPath(path))) own = setPath(own, path, value);
    for (const k of removed) if (!(shared && isAssetPath(k))) own = deletePath(own, k);
    return editHooks.afterItemEdit({ ...it, parameters: own });
  });
  const idList = targets.map((t) => t.item.id);
  const changed = values.length === 1 && removed.length === 0 ? [{ key: values[0]!.path, value: values[0]!.value }] : [...values.map((v) => ({ key: v.path, value: v.value })), ...removed.map((k) => ({ key: k, value: undefined }))];
  const auto = defaultEditLabel(layersText(idList.length), anchorId, { parameters }, changed, { ids: idList });
  // Several members of one parameter record (a curve point's drag writes the channel's list
  // and the current one) merge like that record's edit would on one layer.
  const tops = new Set([...leaves, ...removed].map((path) => path.split('.')[0]!));
  const [top] = tops;
  const recordKey = changed.length > 1 && tops.size === 1 && top !== undefined ? `multi-edit::param::${top}::${sortedIds(idList)}` : null;
  commit(next, label ?? auto.label, coalesceKey ?? (label ? null : (auto.key ?? recordKey)));
  return true;
}

// ---- unit switch ----------------------------------------------------------------------

export function basisLength(basis: UnitBasis, size: { width: number; height: number }): number {
  switch (basis) {
    case 'width':
      return size.width;
    case 'height':
      return size.height;
    case 'diagonal':
      return Math.hypot(size.width, size.height);
    default:
      return Math.min(size.width, size.height);
  }
}

// The canvas side a percent length refers to in the renderer where it is not the shorter
// side, by effect type (and sub-effect) and parameter.
const LENGTH_BASES: Record<string, UnitBasis> = {
  'data_corruption/byte_stride:strideError': 'width',
  'data_corruption/chroma_crush:chromaShift': 'width',
  'data_corruption/pixelate:blockWidth': 'width',
  'data_corruption/pixelate:blockHeight': 'height',
  'distortion/glass_tiles:tileWidth': 'width',
  'distortion/glass_tiles:tileHeight': 'height',
  'screens:ghostDelay': 'width',
  'screens:chromaDelay': 'width',
  'screens:headSwitchHeight': 'height',
  'screens:bloomRadius': 'diagonal',
  'surface/vignette:radius': 'diagonal',
  'surface/spot_light:radius': 'diagonal',
  'surface/broken_glass:radialJaggedness': 'diagonal',
};

export function lengthBasisOf(item: StackItem, field: string): UnitBasis {
  const sub = subEffectKeyOf(item.type, isRecord(item.parameters) ? item.parameters : undefined);
  return LENGTH_BASES[`${item.type}/${sub}:${field}`] ?? LENGTH_BASES[`${item.type}:${field}`] ?? 'min';
}

export function convertLength(value: number, from: string, to: string, b: number): number {
  if (from === to || !(b > 0) || !Number.isFinite(value)) return value;
  if (from === '%' && to === 'px') return (value * b) / 100;
  if (from === 'px' && to === '%') return (value * 100) / b;
  return value;
}

export function switchUnit(
  ids: string[],
  field: string,
  unit: string,
  canvas: { width: number; height: number } | null,
  // The side the percent refers to; without one, the side the renderer takes for this
  // parameter of each item.
  basis?: UnitBasis,
  // The unit member, when it is not named after the value ("fontSizeUnit" for "fontSizePx").
  unitField = `${field}Unit`,
): boolean {
  const items = useLayerStackStore.getState().items;
  const targets = ids.map(locator(items)).filter((at): at is Located => !!at && !isEditLocked(at));
  if (targets.length === 0) return false;
  const chosen = new Map(targets.map((t) => [t.item.id, t.item]));
  const next = replaceItems(items, (it) => {
    if (!chosen.has(it.id)) return null;
    const b = canvas ? basisLength(basis ?? lengthBasisOf(it, field), canvas) : 0;
    const params = isRecord(it.parameters) ? it.parameters : {};
    // A layer without a stored unit has its definition's default unit ("%" when none).
    const stored = getPath(params, unitField);
    const fallback = defaultOfPath(it, unitField);
    const from = typeof stored === 'string' ? stored : typeof fallback === 'string' ? fallback : '%';
    let out = setPath(params, unitField, unit);
    const value = getPath(params, field);
    if (canvas && typeof value === 'number') {
      const converted = convertLength(value, from, unit, b);
      if (Number.isFinite(converted)) out = setPath(out, field, converted);
      animationSource.convertTrackValues(it.id, field, (v) => convertLength(v, from, unit, b));
    }
    return { ...it, parameters: out };
  });
  const key = `spatial-unit::${field}::${sortedIds(targets.map((t) => t.item.id))}`;
  commit(next, `Changed ${field} unit to ${unit}`, key);
  return true;
}
