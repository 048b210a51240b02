// The mode switcher at the top of an umbrella panel: the entries of the layer's catalogue
// folder (also across effect types) and the endpoint's mode items, and what choosing one does.
import { flatLeaf, reverseLookup, subEffectKeyOfLayer, subEffectParameters } from '../../../effects/catalogue';
import type { CatalogueEntry, EffectEndpoint } from '../../../effects/catalogueTypes';
import { getEffectDefinition } from '../../../effects/definitions';
import { recordHistoryStep, withoutHistory } from '../../../history/historyStore';
import { useLayerStackStore, type StackItem } from '../../../stores/layerStackStore';
import { useAnimationStore } from '../../../timeline/animationStore';
import { applyAutomaticAnimation } from '../../../timeline/automatic';
import { isEditLocked, locate, newEffectParameters, replaceEffectType } from '../layerEdits';
import { dropRemovedElementTracks } from '../listTracks';
import { isRecord, type Params } from '../paths';

export interface SwitcherOption {
  value: string;
  label: string;
  type: string;
  endpointId?: string;
  subEffectKey?: string;
  parameterPatch?: Params;
  parameterMatch?: Params;
}

export interface SwitcherLevel {
  title: string;
  label: string;
  value: string;
  options: SwitcherOption[];
}

export type SwitcherMerge = (current: Params, next: Params) => Params;

function endpointOption(e: EffectEndpoint): SwitcherOption {
  const hasPatch = Object.keys(e.parameterPatch).length > 0;
  return {
    value: hasPatch ? e.id : (e.subEffectKey ?? e.type),
    label: e.label,
    type: e.type,
    endpointId: e.id,
    subEffectKey: e.subEffectKey,
    parameterPatch: e.parameterPatch,
    ...(e.parameterMatch ? { parameterMatch: e.parameterMatch } : {}),
  };
}

// The folder's endpoints through nested folders, without hidden and search-only entries.
function folderEndpoints(entries: CatalogueEntry[]): EffectEndpoint[] {
  const out: EffectEndpoint[] = [];
  for (const e of entries) {
    if (e.kind !== 'command' && e.visibility) continue;
    if (e.kind === 'sub') out.push(...folderEndpoints(e.items));
    else if (e.kind === 'effect') out.push(e);
  }
  return out;
}

function modeItemLabel(type: string, key: string | undefined): string {
  const def = getEffectDefinition(type);
  return (key ? def?.subEffects?.find((o) => o.value === key)?.label : undefined) ?? def?.label ?? key ?? type;
}

/** The options a panel passes when the layer has no catalogue placement. */
export function definitionOptions(type: string): SwitcherOption[] {
  return (getEffectDefinition(type)?.subEffects ?? []).map((o) => ({ value: o.value, label: o.label, type, subEffectKey: o.value }));
}

function levelValue(options: SwitcherOption[], type: string | undefined, key: string | undefined, params: Params): string {
  const same = options.filter((o) => o.type === type && (o.subEffectKey ?? undefined) === key);
  const matched = same.find((o) => Object.entries(o.parameterMatch ?? o.parameterPatch ?? {}).every(([k, v]) => params[k] === v));
  return (matched ?? same[0] ?? options[0])?.value ?? '';
}

export function switcherLevels(layer: StackItem, fallback: SwitcherOption[] = []): SwitcherLevel[] {
  const params: Params = isRecord(layer.parameters) ? layer.parameters : {};
  const key = subEffectKeyOfLayer(layer);
  const endpoint = reverseLookup(layer);
  const leaf = endpoint ? flatLeaf(endpoint.id) : undefined;
  if (endpoint && leaf) {
    const levels: SwitcherLevel[] = [];
    const folder = [...leaf.folders].reverse().find((f) => f.panelMode === 'modes');
    const entries = folder ? folderEndpoints(folder.items) : [];
    if (folder && entries.length > 1) {
      const options = entries.map(endpointOption);
      levels.push({ title: folder.label, label: 'Effect', value: levelValue(options, layer.type, key, params), options });
    }
    const items = endpoint.modeItems ?? [];
    if (items.length > 1) {
      const options = items.map((m) => ({ value: m.subEffectKey ?? m.type, label: modeItemLabel(m.type, m.subEffectKey), type: m.type, subEffectKey: m.subEffectKey }));
      levels.push({ title: endpoint.label, label: 'Mode', value: levelValue(options, layer.type, key, params), options });
    }
    return levels;
  }
  if (fallback.length > 1) {
    const sub = typeof params.effectType === 'string' ? params.effectType : (key ?? '');
    return [{ title: 'Effect Type', label: 'Effect', value: fallback.some((o) => o.value === sub) ? sub : fallback[0]!.value, options: fallback }];
  }
  return [];
}

/** The parameters a new effect of the option starts with. */
export function optionParameters(o: SwitcherOption): Params {
  const patch = o.endpointId ? { ...subEffectParameters(o.type, o.subEffectKey), ...(o.parameterPatch ?? {}) } : {};
  return newEffectParameters(o.type, o.subEffectKey, patch);
}

export interface SwitchActions {
  // The panel's update action (one parameter edit of the layer).
  update: (parameters: Params, label?: string) => void;
}

/**
 * Moves the layer to the chosen option: another effect type replaces the effect (name,
 * animation and automatic animation follow); the same type rewrites all its parameters.
 * Answers whether anything changed.
 */
export function chooseSwitcherOption(layerId: string, levels: SwitcherLevel[], value: string, actions: SwitchActions, merge?: SwitcherMerge): boolean {
  const option = levels.flatMap((l) => l.options).find((o) => o.value === value);
  const at = locate(useLayerStackStore.getState().items, layerId);
  if (!option || !at || isEditLocked(at)) return false;
  const layer = at.item;
  const current: Params = isRecord(layer.parameters) ? layer.parameters : {};
  if (option.type !== layer.type) {
    const patch = option.endpointId ? { ...subEffectParameters(option.type, option.subEffectKey), ...(option.parameterPatch ?? {}) } : {};
    // The switch, the removal of the old animation and the new type's automatic animation
    // make one history step. The animation is seeded on the switched layer, so that its
    // tracks take the ranges and steps of the new type's parameters.
    let switched: StackItem | undefined;
    withoutHistory(() => {
      if (!replaceEffectType(layer.id, option.type, option.subEffectKey, patch)) return;
      switched = locate(useLayerStackStore.getState().items, layer.id)?.item;
      useAnimationStore.getState().removeAnimationForEffects([layer.id]);
      if (switched) applyAutomaticAnimation(switched);
    });
    if (!switched) return false;
    recordHistoryStep(`Switched effect to ${switched.name ?? option.type}`, null);
    return true;
  }
  let next = optionParameters(option);
  if (merge) next = merge(current, next);
  // The elements the new parameters leave out take their tracks along, in the update's step.
  dropRemovedElementTracks(layer.id, current, next);
  actions.update(next);
  return true;
}
