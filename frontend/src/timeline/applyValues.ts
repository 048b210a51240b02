// The layer stack at a moment of the timeline: every track sampled and its value written into
// a copy of the stack (the stack itself is never changed).
import { isBlendModePath } from '../components/inputs/parameterScope';
import { controlFacts, subEffectOf } from '../config/controlCatalogue';
import { isNativeIntegerMember } from '../config/nativeDefaults';
import type { StackItem } from '../stores/layerStackStore';
import { roundToStep, sampleTrack } from './sampling';
import type { AnimationTrack, KeyframeValue, PresetInstance } from './types';
import { isChannelPath, isSafePath, withPathValue } from './valuePaths';

type Rec = Record<string, unknown>;
const CHANNEL_KEYS = ['red', 'green', 'blue', 'alpha'] as const;

/** Sampled values by owner id, then path (channel paths last within an owner). */
export type SampledValues = Map<string, Map<string, KeyframeValue>>;

function activeTracks(tracks: AnimationTrack[], regions: PresetInstance[] | undefined): AnimationTrack[] {
  const off = new Set((regions ?? []).filter((r) => r.disabled).map((r) => r.id));
  if (!off.size) return tracks;
  return tracks.map((t) => ({ ...t, keyframes: t.keyframes.filter((k) => !k.presetInstanceId || !off.has(k.presetInstanceId)) }));
}

export function sampleAll(tracks: AnimationTrack[], t: number, regions?: PresetInstance[]): SampledValues {
  const out: SampledValues = new Map();
  for (const track of activeTracks(tracks, regions)) {
    const v = sampleTrack(track, t);
    if (v === undefined) continue;
    let entry = out.get(track.effectId);
    if (!entry) out.set(track.effectId, (entry = new Map()));
    entry.set(track.parameterPath, v);
  }
  return out;
}

// The discrete parameters of 3D scene nodes (rounded to whole numbers).
const SCENE_NODE_DISCRETE = new Set(['edgeSegments']);

/**
 * The step of a discrete parameter: its control's step (1 when it gives none), else 1 for a
 * member of an effect that the native reader takes as a whole number only (a layer's asset
 * size, a seed); undefined for a continuous parameter. Tracks carry it, and the sampled values
 * written into an effect are rounded to it, so that a blend between two keyframes renders.
 */
export function discreteStepOf(item: StackItem, path: string): number | undefined {
  const facts = controlFacts(item, path);
  if (facts?.discrete) return typeof facts.step === 'number' && facts.step > 0 ? facts.step : 1;
  if (item.kind === 'effect' && typeof item.type === 'string' && isNativeIntegerMember(item.type, subEffectOf(item), path)) return 1;
  return undefined;
}

function roundDiscrete(item: StackItem, path: string, value: unknown): unknown {
  if (typeof value !== 'number' || item.kind !== 'effect') return value;
  const step = discreteStepOf(item, path);
  return step ? roundToStep(value, step) : value;
}

// A 3D scene node keeps its values in its parameters: every path of a node is written there
// (its "enabled" and "opacity" too), where the panel and the native renderer keep them.
function applyToNode(node: StackItem, path: string, value: unknown): StackItem {
  if (path === 'mask.invert') return node;
  const v = typeof value === 'number' && SCENE_NODE_DISCRETE.has(path.split('.').pop() ?? '') ? Math.round(value) : value;
  const params = (typeof node.parameters === 'object' && node.parameters !== null ? node.parameters : {}) as Rec;
  return { ...node, parameters: withPathValue(params, path, v) };
}

function applyOne(item: StackItem, path: string, value: unknown): StackItem {
  if (path === 'enabled') {
    if (typeof value !== 'boolean' || (item.locked === true && !value)) return item;
    return { ...item, enabled: value };
  }
  if (path === 'opacity') {
    if (typeof value !== 'number' || !Number.isFinite(value)) return item;
    return { ...item, opacity: value > 1 ? value / 100 : value };
  }
  if (path === 'mask.invert') {
    if (typeof value !== 'boolean' || typeof item.mask !== 'object' || item.mask === null) return item;
    return { ...item, mask: { ...(item.mask as Rec), invert: value } };
  }
  const channel = /^channelOpacity\.(red|green|blue|alpha)$/.exec(path);
  if (channel) {
    if (item.kind === 'portal' || typeof value !== 'number' || !Number.isFinite(value)) return item;
    const prior = (typeof item.channelOpacity === 'object' && item.channelOpacity !== null ? item.channelOpacity : {}) as Rec;
    const next: Rec = {};
    for (const k of CHANNEL_KEYS) next[k] = typeof prior[k] === 'number' ? prior[k] : 1;
    next[channel[1]] = Math.min(1, Math.max(0, value));
    return { ...item, channelOpacity: next };
  }
  if (item.kind === 'effect') {
    const params = (typeof item.parameters === 'object' && item.parameters !== null ? item.parameters : {}) as Rec;
    return { ...item, parameters: withPathValue(params, path, roundDiscrete(item, path, value)) };
  }
  return withPathValue(item as Rec, path, value) as StackItem;
}

function applyEntry(item: StackItem, entry: Map<string, KeyframeValue>, sceneNode: boolean): StackItem {
  const apply = sceneNode ? applyToNode : applyOne;
  let out = item;
  const paths = [...entry.keys()].filter((p) => isSafePath(p) && !isBlendModePath(p, entry.get(p)));
  for (const p of paths) if (!isChannelPath(p)) out = apply(out, p, entry.get(p));
  for (const p of paths) if (isChannelPath(p)) out = apply(out, p, entry.get(p));
  return out;
}

/** `sceneNodes`: the items are the nodes of a 3D scene. */
function applyList(items: StackItem[], values: SampledValues, sceneNodes = false): StackItem[] {
  let changed = false;
  const next = items.map((item) => {
    let out = item;
    const entry = values.get(item.id);
    if (entry) out = applyEntry(out, entry, sceneNodes);
    if (sceneNodes) {
      if (out !== item) changed = true;
      return out;
    }
    for (const key of ['children', 'maskChildren'] as const) {
      const list = out[key];
      if (Array.isArray(list)) {
        const inner = applyList(list, values, key === 'children' && out.kind === 'scene3d');
        if (inner !== list) out = { ...out, [key]: inner };
      }
    }
    const mask = out.mask as { children?: StackItem[] } | undefined;
    if (mask && Array.isArray(mask.children)) {
      const inner = applyList(mask.children, values);
      if (inner !== mask.children) out = { ...out, mask: { ...mask, children: inner } };
    }
    if (out !== item) changed = true;
    return out;
  });
  return changed ? next : items;
}

/** The stack with the sampled values written in (the same array when nothing applies). */
export function applySampledValues(items: StackItem[], values: SampledValues): StackItem[] {
  return values.size ? applyList(items, values) : items;
}

export function stackAtTime(items: StackItem[], tracks: AnimationTrack[], t: number, regions?: PresetInstance[]): StackItem[] {
  return applySampledValues(items, sampleAll(tracks, t, regions));
}
