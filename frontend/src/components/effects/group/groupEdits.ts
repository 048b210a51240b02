// Edits of groups, their smart preset knobs, mask groups and portals, each one history step.
import { recordHistoryStep } from '../../../history/historyStore';
import { errorText } from '../../../shell/commandErrors';
import { createLogger } from '../../../shell/logger';
import { displayName } from '../../../layers/rows';
import { useLayerStackStore, type StackItem } from '../../../stores/layerStackStore';
import { useProjectStore } from '../../../stores/projectStore';
import { useAnimationStore } from '../../../timeline/animationStore';
import { historyValueText, locate, isEditLocked, replaceItems } from '../layerEdits';
import { getPath, sameValue, setPath, type Params } from '../paths';

const log = createLogger('quorvane::ui::presets');

export interface KnobTarget {
  kind: 'param' | 'presetParam';
  childEffectId?: string;
  parameterPath?: string;
  instanceId?: string;
  paramName?: string;
  scale?: number;
  offset?: number;
}

export interface Knob {
  id: string;
  label: string;
  value: number | boolean;
  control: { kind: string; min?: number; max?: number; step?: number; unit?: string };
  targets: KnobTarget[];
}

export function knobsOf(group: StackItem): Knob[] {
  const macro = group.macro as { surfaced?: unknown } | undefined;
  return Array.isArray(macro?.surfaced) ? (macro!.surfaced as Knob[]) : [];
}

const q = (group: StackItem) => `"${displayName(group) || 'group'}"`;

export interface GroupPatch {
  name?: string;
  enabled?: boolean;
  blendMode?: string;
  opacity?: number;
  selfContained?: boolean;
  resolutionSource?: string;
}

const SOURCE_WORDS: Record<string, string> = { canvas: 'canvas', media: 'first media layer', auto: 'automatic' };

export function groupEditLabel(group: StackItem, patch: GroupPatch): { label: string; key: string | null } {
  const keys = Object.keys(patch);
  if (keys.length === 1) {
    if (patch.name !== undefined) return { label: `Renamed group to "${patch.name}"`, key: `group-field::${group.id}::name` };
    if (patch.enabled !== undefined) return { label: `${patch.enabled ? 'Enabled' : 'Disabled'} group ${q(group)}`, key: null };
    if (patch.blendMode !== undefined) return { label: `Set group ${q(group)} blend to ${patch.blendMode}`, key: null };
    if (patch.opacity !== undefined) return { label: `Changed group ${q(group)} opacity to ${historyValueText(patch.opacity)}`, key: `group-field::${group.id}::opacity` };
    if (patch.selfContained !== undefined) return { label: `Made group ${q(group)} ${patch.selfContained ? 'self-contained' : 'pass-through'}`, key: null };
    if (patch.resolutionSource !== undefined)
      return { label: `Set group ${q(group)} resolution source to ${SOURCE_WORDS[patch.resolutionSource] ?? patch.resolutionSource}`, key: null };
  }
  return { label: `Updated group ${q(group)}`, key: null };
}

function commit(items: StackItem[], label: string, key: string | null): void {
  useLayerStackStore.getState().setItems(items);
  useProjectStore.getState().markDirty();
  recordHistoryStep(label, key);
}

function editable(id: string): StackItem | null {
  const at = locate(useLayerStackStore.getState().items, id);
  return at && !isEditLocked(at) ? at.item : null;
}

export function updateGroup(id: string, patch: GroupPatch): boolean {
  const group = editable(id);
  if (!group || group.kind !== 'group') return false;
  const changed = Object.fromEntries(Object.entries(patch).filter(([k, v]) => (group as Record<string, unknown>)[k] !== v));
  if (Object.keys(changed).length === 0) return false;
  const { label, key } = groupEditLabel(group, changed);
  commit(replaceItems(useLayerStackStore.getState().items, (it) => (it.id === id ? { ...it, ...changed } : null)), label, key);
  return true;
}

/**
 * The footer's reset: normal blending at full opacity, one step labelled as a group edit of
 * both fields; nothing when the group has them already.
 */
export function resetGroup(id: string): boolean {
  const group = editable(id);
  if (!group || group.kind !== 'group') return false;
  const reset: GroupPatch = { blendMode: 'normal', opacity: 1 };
  if ((group.blendMode ?? 'normal') === reset.blendMode && (group.opacity ?? 1) === reset.opacity) return false;
  const { label, key } = groupEditLabel(group, reset);
  commit(replaceItems(useLayerStackStore.getState().items, (it) => (it.id === id ? { ...it, ...reset } : null)), label, key);
  return true;
}

/** The value a target receives for knob value v (true 1, false 0). */
export function targetValue(t: KnobTarget, v: number | boolean): number {
  const n = typeof v === 'boolean' ? (v ? 1 : 0) : v;
  return n * (t.scale ?? 1) + (t.offset ?? 0);
}

/**
 * Writes one parameter of a preset region (the region's keyframes follow) without a step of its
 * own: the knob's "Adjusted {label}" step holds it.
 */
function writeRegionParameter(instanceId: string, paramName: string, value: number): void {
  const anim = useAnimationStore.getState();
  const region = anim.project?.presetInstances?.find((r) => r.id === instanceId);
  if (!region) return;
  try {
    anim.updateRegion(instanceId, { parameters: { ...region.parameters, [paramName]: value } }, { label: '' });
  } catch (err) {
    log.warn('knob target region not written', { instanceId, paramName, error: errorText(err) });
  }
}

// Hook for knobs that drive preset-region parameters (kept by the animation store).
export const knobHooks: { writePresetParam: (instanceId: string, paramName: string, value: number) => void } = {
  writePresetParam: writeRegionParameter,
};

/** Stores the knob's value and writes each target, all as one step "Adjusted {label}". */
export function applyKnob(groupId: string, knobId: string, value: number | boolean): boolean {
  const group = editable(groupId);
  if (!group || group.kind !== 'group') return false;
  const knob = knobsOf(group).find((k) => k.id === knobId);
  if (!knob) return false;
  const params = new Map<string, Record<string, number>>();
  const regionWrites: { instanceId: string; paramName: string; value: number }[] = [];
  for (const t of knob.targets) {
    if (t.kind === 'param' && t.childEffectId && t.parameterPath) {
      const m = params.get(t.childEffectId) ?? {};
      m[t.parameterPath] = targetValue(t, value);
      params.set(t.childEffectId, m);
    } else if (t.kind === 'presetParam' && t.instanceId && t.paramName) regionWrites.push({ instanceId: t.instanceId, paramName: t.paramName, value: targetValue(t, value) });
  }
  // The value the knob and every target hold already (the knob's field clicked and left, a
  // release where the drag began) is no edit: nothing is written and no step recorded.
  const current = useLayerStackStore.getState().items;
  const regions = useAnimationStore.getState().project?.presetInstances ?? [];
  const held =
    sameValue(knob.value, value) &&
    [...params].every(([id, writes]) => {
      const child = locate(current, id)?.item;
      return !child || Object.entries(writes).every(([path, v]) => sameValue(getPath((child.parameters ?? {}) as Params, path), v));
    }) &&
    regionWrites.every((w) => {
      const region = regions.find((r) => r.id === w.instanceId);
      return !region || sameValue(region.parameters?.[w.paramName], w.value);
    });
  if (held) return true;
  for (const w of regionWrites) knobHooks.writePresetParam(w.instanceId, w.paramName, w.value);
  const items = replaceItems(useLayerStackStore.getState().items, (it) => {
    if (it.id === groupId) {
      const macro = (it.macro ?? {}) as Params;
      return { ...it, macro: { ...macro, surfaced: knobsOf(it).map((k) => (k.id === knobId ? { ...k, value } : k)) } };
    }
    const writes = params.get(it.id);
    if (!writes) return null;
    let p = (it.parameters ?? {}) as Params;
    for (const [path, v] of Object.entries(writes)) p = setPath(p, path, v);
    return { ...it, parameters: p };
  });
  commit(items, `Adjusted ${knob.label}`, `macro-${groupId}-${knobId}`);
  return true;
}

// ---- mask groups -------------------------------------------------------------------------

export interface MaskFields {
  source?: 'transparent' | 'image';
  interpretation?: 'luminance' | 'alpha';
  invert?: boolean;
  disabled?: boolean;
}

export const MASK_DEFAULTS: Required<MaskFields> = { source: 'transparent', interpretation: 'luminance', invert: false, disabled: false };

export function maskFieldsOf(mask: Record<string, unknown> | undefined): Required<MaskFields> {
  const m = mask ?? {};
  return {
    source: m.source === 'image' ? 'image' : 'transparent',
    interpretation: m.interpretation === 'alpha' ? 'alpha' : 'luminance',
    invert: m.invert === true,
    disabled: m.disabled === true,
  };
}

/** The label of the fields that differ; null when nothing does. */
export function maskEditLabel(before: Required<MaskFields>, patch: MaskFields): { label: string; changed: MaskFields } | null {
  const changed = Object.fromEntries(Object.entries(patch).filter(([k, v]) => before[k as keyof MaskFields] !== v)) as MaskFields;
  const keys = Object.keys(changed);
  if (keys.length === 0) return null;
  if (keys.length > 1) return { label: 'Reset mask settings', changed };
  if (changed.source) return { label: `Mask source → ${changed.source === 'image' ? 'Image' : 'Transparent'}`, changed };
  if (changed.interpretation) return { label: `Mask interpretation → ${changed.interpretation === 'alpha' ? 'Alpha' : 'Luminance'}`, changed };
  if (changed.invert !== undefined) return { label: changed.invert ? 'Inverted mask' : 'Un-inverted mask', changed };
  if (changed.disabled !== undefined) return { label: changed.disabled ? 'Disabled mask' : 'Enabled mask', changed };
  return { label: 'Updated mask settings', changed };
}

export function updateMask(hostId: string, patch: MaskFields): boolean {
  const host = editable(hostId);
  const mask = host?.mask as Record<string, unknown> | undefined;
  if (!host || !mask) return false;
  const edit = maskEditLabel(maskFieldsOf(mask), patch);
  if (!edit) return false;
  commit(replaceItems(useLayerStackStore.getState().items, (it) => (it.id === hostId ? { ...it, mask: { ...mask, ...edit.changed } } : null)), edit.label, null);
  return true;
}
