// The knobs of the "Save Smart Preset" dialog: candidate parameters of the chosen layers, the
// knob rules and validation, and the knob records that are saved.
import { displayName } from '../../../layers/rows';
import type { StackItem } from '../../../stores/layerStackStore';
import { useTimelineStore } from '../../../stores/timelineStore';
import { animationSource } from '../animationSource';
import { getPanelDefinition } from '../panelDefinitions';
import type { ParameterMetadata } from '../definitionTypes';
import { knobsOf } from './groupEdits';

export interface Candidate {
  layerId: string;
  layerName: string;
  path: string;
  label: string;
  min: number;
  max: number;
  step: number;
  unit?: string;
  value: number;
}

export interface DraftKnob {
  id: string;
  label: string;
  mode: 'direct' | 'multiplier';
  targets: { layerId: string; path: string }[];
}

const AUGMENT_LABELS: Record<string, string> = { tiltX: 'Tilt', tiltY: 'Rotate', panX: 'Pan X', panY: 'Pan Y', panZ: 'Pan Z', roll: 'Roll', distance: 'Distance', fov: 'FOV' };

function splitWords(s: string): string {
  const spaced = s.replace(/([a-z0-9])([A-Z])/g, '$1 $2');
  return spaced.charAt(0).toUpperCase() + spaced.slice(1);
}

export function candidateLabel(type: string | undefined, path: string): string {
  const parts = path.split('.');
  const last = parts.at(-1)!;
  if (type === 'three_d_augment' && AUGMENT_LABELS[last]) return AUGMENT_LABELS[last]!;
  if (type === 'sonification' && parts.length > 1) return `${splitWords(parts[0]!)} ${splitWords(last)}`;
  return splitWords(last);
}

function metadataFor(type: string | undefined, sub: unknown, path: string): ParameterMetadata | undefined {
  const m = getPanelDefinition(type)?.parameterMetadata;
  const table = typeof m === 'function' ? m(typeof sub === 'string' ? sub : undefined) : m;
  return table?.[path];
}

function effectLayers(items: readonly StackItem[], out: StackItem[] = []): StackItem[] {
  for (const it of items) {
    if (it.kind === 'effect') out.push(it);
    if (it.children) effectLayers(it.children, out);
  }
  return out;
}

function drivenPaths(items: readonly StackItem[]): Set<string> {
  const out = new Set<string>();
  const walk = (list: readonly StackItem[]) => {
    for (const it of list) {
      if (it.kind === 'group') for (const k of knobsOf(it)) for (const t of k.targets) if (t.kind === 'param') out.add(`${t.childEffectId}::${t.parameterPath}`);
      if (it.children) walk(it.children);
    }
  };
  walk(items);
  return out;
}

export const candidateKey = (c: { layerId: string; path: string }) => `${c.layerId}::${c.path}`;

/** Whether the project animates the parameter (a track with keyframes or preset regions), whatever the preview mode. */
function animatedInProject(layerId: string, path: string): boolean {
  const project = useTimelineStore.getState().project;
  const track = project?.tracks?.find((t) => t.effectId === layerId && t.parameterPath === path);
  return !!track && (track.keyframes.length > 0 || (project!.presetInstances ?? []).some((r) => r.trackId === track.id));
}

/** Every static numeric parameter with a range of the effect layers inside the chosen items. */
export function findCandidates(chosen: readonly StackItem[]): Candidate[] {
  const driven = drivenPaths(chosen);
  const out: Candidate[] = [];
  for (const layer of effectLayers(chosen)) {
    const params = (layer.parameters ?? {}) as Record<string, unknown>;
    const walk = (obj: Record<string, unknown>, prefix: string) => {
      for (const [key, v] of Object.entries(obj)) {
        if (key.endsWith('Unit')) continue;
        const path = prefix ? `${prefix}.${key}` : key;
        if (v && typeof v === 'object' && !Array.isArray(v)) {
          walk(v as Record<string, unknown>, path);
          continue;
        }
        if (typeof v !== 'number' || !Number.isFinite(v)) continue;
        const meta = metadataFor(layer.type, params.effectType, path);
        if (typeof meta?.min !== 'number' || typeof meta?.max !== 'number') continue;
        if (animatedInProject(layer.id, path) || animationSource.sample(layer.id, path).animated || driven.has(`${layer.id}::${path}`)) continue;
        const unit = obj[`${key}Unit`];
        out.push({
          layerId: layer.id,
          layerName: displayName(layer),
          path,
          label: candidateLabel(layer.type, path),
          min: meta.min,
          max: meta.max,
          step: meta.step ?? 0.01,
          ...(typeof unit === 'string' ? { unit } : {}),
          value: v,
        });
      }
    };
    walk(params, '');
  }
  return out;
}

let knobCounter = 0;
export function newKnobId(): string {
  knobCounter += 1;
  let r = '';
  while (r.length < 6) r += Math.floor(Math.random() * 36).toString(36);
  return `knob-${knobCounter}-${r}`;
}

export function takenKeys(knobs: readonly DraftKnob[], except?: { knob: number; target: number }): Set<string> {
  const s = new Set<string>();
  knobs.forEach((k, i) => k.targets.forEach((t, j) => (except && except.knob === i && except.target === j ? null : s.add(candidateKey(t)))));
  return s;
}

/** Multiplier mode needs a target with a non-zero current value; direct mode one target. */
export function modeAllowed(knob: DraftKnob, mode: DraftKnob['mode'], candidates: readonly Candidate[]): boolean {
  if (mode === 'direct') return knob.targets.length <= 1;
  return knob.targets.some((t) => candidates.find((c) => candidateKey(c) === candidateKey(t))?.value !== 0 && candidates.some((c) => candidateKey(c) === candidateKey(t)));
}

export const LAYER_GONE = 'A selected layer is no longer available. Close this dialog and select the layers again.';

/** The first validation message over the knobs in order, or null. */
export function validateKnobs(knobs: readonly DraftKnob[], candidates: readonly Candidate[]): string | null {
  const byKey = new Map(candidates.map((c) => [candidateKey(c), c]));
  const seen = new Set<string>();
  for (const k of knobs) {
    for (const t of k.targets) if (!byKey.has(candidateKey(t))) return 'A selected parameter is no longer available.';
    for (const t of k.targets) {
      if (seen.has(candidateKey(t))) return 'Each parameter can be assigned to only one knob.';
      seen.add(candidateKey(t));
    }
    if (!k.label.trim()) return 'Give every knob a name.';
    if (k.targets.length === 0) return 'Choose a parameter for every knob.';
    if (k.mode === 'direct' && k.targets.length > 1) return 'Direct knobs can control only one parameter.';
    for (const t of k.targets) {
      const c = byKey.get(candidateKey(t))!;
      if (![c.value, c.min, c.max].every(Number.isFinite) || !(c.min < c.max) || !(c.step > 0)) return 'Choose a parameter with a valid numeric range.';
    }
    if (k.mode === 'multiplier' && k.targets.every((t) => byKey.get(candidateKey(t))!.value === 0)) return 'Multiplier knobs need a non-zero source value.';
  }
  return null;
}

/** The saved knob records: a direct knob spans its range and the current value; a multiplier runs 0..3 about 1. */
export function knobRecords(knobs: readonly DraftKnob[], candidates: readonly Candidate[]) {
  const byKey = new Map(candidates.map((c) => [candidateKey(c), c]));
  return knobs.map((k) => {
    if (k.mode === 'direct') {
      const c = byKey.get(candidateKey(k.targets[0]!))!;
      return {
        id: k.id,
        label: k.label.trim(),
        control: { kind: 'float', min: Math.min(c.min, c.value), max: Math.max(c.max, c.value), step: c.step, ...(c.unit ? { unit: c.unit } : {}) },
        value: c.value,
        targets: [{ kind: 'param' as const, childEffectId: c.layerId, parameterPath: c.path, scale: 1, offset: 0 }],
      };
    }
    return {
      id: k.id,
      label: k.label.trim(),
      control: { kind: 'float', min: 0, max: 3, step: 0.05 },
      value: 1,
      targets: k.targets.map((t) => ({ kind: 'param' as const, childEffectId: t.layerId, parameterPath: t.path, scale: byKey.get(candidateKey(t))!.value, offset: 0 })),
    };
  });
}
