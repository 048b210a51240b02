// Which parameters external drivers (keyframes, MIDI, OSC, automation) may move, within
// which range and under which label, and the value conversion for a driven value.
import type { StackItem } from '../stores/layerStackStore';
import { walkItems } from '../documents/mediaLayers';
import { activeUnit } from '../components/inputs/units';
import { isBlendModePath } from '../components/inputs/parameterScope';
import { readAnchors } from '../components/effects/warp/pointLists';
import { SEED_INHIBIT_SWITCH } from '../components/effects/recipes';
import { maskOf } from '../layers/model';
import { displayName } from '../layers/rows';
import { sceneName } from '../layers/sceneName';
import { getPanelDefinition } from '../components/effects/panelDefinitions';
import type { ParameterMetadata } from '../components/effects/definitionTypes';
import { controlFacts, displayScaleOf, isSceneNode, subEffectOf } from './controlCatalogue';
import type { CatalogueRecord } from './controlCatalogueTypes';

export interface ParameterTarget {
  target: { kind: 'parameter'; effectId: string; parameterPath: string; valueOptions?: unknown[] };
  label: string;
  min: number;
  max: number;
  discrete: boolean;
  valueKind: 'number' | 'boolean' | 'option';
  options?: unknown[];
  color?: { path: string; channel: 0 | 1 | 2 | 3 };
  // A switch whose row stores other values than false and true: the stored value for each.
  switchValues?: { off: number; on: number };
  revision: string;
}

// Switches that store numbers, by panel and path: the value their row writes for off and on.
const NUMBER_SWITCHES: Record<string, { off: number; on: number }> = {
  'ReactionDiffusionPanel seedPoints.*.polarity': SEED_INHIBIT_SWITCH,
};

// What the targets ask of the animation project: whether a path is already driven.
export interface AnimationProjectView {
  isDriven: (itemId: string, path: string) => boolean;
  isPathAnimated?: (itemId: string, path: string) => boolean;
}

/**
 * Whether a knob of a smart-preset group anywhere in the stack writes this parameter: the knob
 * owns it, so an external driver would fight the knob.
 */
export function surfacedByGroupMacro(stack: StackItem[], itemId: string, path: string): boolean {
  for (const it of walkItems(stack)) {
    if (it.kind !== 'group') continue;
    const surfaced = (it.macro as { surfaced?: unknown } | undefined)?.surfaced;
    if (!Array.isArray(surfaced)) continue;
    for (const knob of surfaced as { targets?: unknown }[]) {
      if (!Array.isArray(knob?.targets)) continue;
      for (const t of knob.targets as { kind?: unknown; childEffectId?: unknown; parameterPath?: unknown }[]) {
        if (t?.kind === 'param' && t.childEffectId === itemId && t.parameterPath === path) return true;
      }
    }
  }
  return false;
}

const LAYER_FIELD_PATH = /^(?:enabled|opacity|mask\.invert|channelOpacity\.(?:red|green|blue|alpha))$/;

export const targetHooks: {
  surfacedByGroupMacro: (stack: StackItem[], itemId: string, path: string) => boolean;
  animatableWithoutFacts: (item: StackItem, path: string) => boolean;
} = {
  surfacedByGroupMacro,
  animatableWithoutFacts: () => false,
};

interface Found {
  item: StackItem;
  lockedAbove: boolean;
}

// The layers of an item's mask lie under it: they are found, and its lock holds them.
function find(items: StackItem[], id: string, locked = false): Found | null {
  for (const it of items) {
    if (it.id === id) return { item: it, lockedAbove: locked };
    const below = locked || it.locked === true;
    const inner = find(it.children ?? [], id, below) ?? find(it.maskChildren ?? [], id, below) ?? find(maskOf(it)?.children ?? [], id, below);
    if (inner) return inner;
  }
  return null;
}

function getAt(obj: unknown, path: string): unknown {
  let cur = obj;
  for (const seg of path.split('.')) {
    if (cur === null || typeof cur !== 'object') return undefined;
    cur = (cur as Record<string, unknown>)[seg];
  }
  return cur;
}

const CHANNELS = ['red', 'green', 'blue', 'alpha'] as const;
const CHANNEL_LABELS = ['Red', 'Green', 'Blue', 'Alpha'];
/** The channels of a colour parameter with their labels, in order. */
export const COLOR_CHANNELS = CHANNELS.map((c, i) => [c, CHANNEL_LABELS[i]!] as const);

// The label of a parameter without one of its own, made from its path: words split before
// capitals, list indices counted from 1.
export function labelFromPath(item: Pick<StackItem, 'type'>, path: string): string {
  const special: Record<string, string> = { tiltX: 'Tilt', tiltY: 'Rotate', panX: 'Pan X', panY: 'Pan Y', panZ: 'Pan Z', roll: 'Roll', distance: 'Distance', fov: 'FOV' };
  const word = (seg: string) => {
    if (/^\d+$/.test(seg)) return String(Number(seg) + 1);
    if (item.type === 'three_d_augment' && special[seg]) return special[seg]!;
    const spaced = seg.replace(/([a-z0-9])([A-Z])/g, '$1 $2');
    return spaced.charAt(0).toUpperCase() + spaced.slice(1);
  };
  const segs = path.split('.');
  if (segs.some((s) => /^\d+$/.test(s))) return segs.map(word).join(' / ');
  const last = word(segs[segs.length - 1]!);
  return item.type === 'sonification' && segs.length > 1 ? `${word(segs[0]!)} ${last}` : last;
}

// Layers go by the name the layers panel shows for them (an unnamed umbrella layer by its
// sub-effect's label, else its definition's); a 3D scene by the name its edits give it; a
// scene node by its own name.
function layerName(item: StackItem): string {
  if (item.kind === 'effect' || item.kind === 'group' || item.kind === 'portal') return displayName(item);
  if (typeof item.name === 'string' && item.name) return item.name;
  if (item.kind === 'scene3d') return sceneName(item);
  return String(item.type ?? item.kind).replace(/_/g, ' ');
}

function revisionOf(item: StackItem, facts: CatalogueRecord | null, valueKind: string, min: number, max: number, discrete: boolean, options: unknown[] | undefined, unit: unknown): string {
  const p = (item.parameters ?? {}) as Record<string, unknown>;
  return JSON.stringify([item.kind, item.type ?? item.nodeType ?? '', facts?.control ?? '', p.effectType ?? '', valueKind, min, max, discrete, options ?? null, unit ?? null]);
}

// The record a path of the item leads into: a 3D scene keeps its render and environment
// settings and its camera choice in its own record, every other item in its parameters.
function valuesOf(item: StackItem): Record<string, unknown> {
  if (item.kind === 'scene3d') return { render: item.render, environment: item.environment, cameraId: item.cameraId };
  return (item.parameters ?? {}) as Record<string, unknown>;
}

const LIQUIFY_MEMBERS = new Set(['x', 'y', 'radius', 'strength']);
const PUPPET_MEMBERS = new Set(['x', 'y', 'rotationDeg', 'depth']);

function distortionMemberAllowed(item: StackItem, path: string): boolean {
  const m = /^(anchors|pins)\.(\d+)\.(\w+)$/.exec(path);
  if (!m) return !/^(anchors|pins)\./.test(path);
  const index = Number(m[2]);
  if (index > 31) return false;
  const p = (item.parameters ?? {}) as Record<string, unknown>;
  if (m[1] === 'anchors') {
    if (LIQUIFY_MEMBERS.has(m[3]!)) return true;
    // The displacement belongs to forward-warp anchors, read as the panel reads the list.
    const anchor = readAnchors(p.anchors)[index];
    return (m[3] === 'dx' || m[3] === 'dy') && anchor?.kind === 'forward_warp';
  }
  return PUPPET_MEMBERS.has(m[3]!);
}

function finiteRange(min: unknown, max: unknown, discrete: boolean): min is number {
  return (
    typeof min === 'number' && typeof max === 'number' && Number.isFinite(min) && Number.isFinite(max) && min < max &&
    (!discrete || (Number.isInteger(min) && Number.isInteger(max)))
  );
}

export function controllableTarget(
  stack: StackItem[],
  itemId: string,
  path: string,
  animation: AnimationProjectView | null,
  valueOptions?: unknown[],
): ParameterTarget | null {
  const found = find(stack, itemId);
  if (!found || found.item.locked === true || found.lockedAbove) return null;
  const item = found.item;
  if (animation?.isDriven(itemId, path)) return null;
  // A knob writes the item's parameters, never its layer fields of the same name.
  const layerField = !isSceneNode(item) && LAYER_FIELD_PATH.test(path);
  if (!layerField && targetHooks.surfacedByGroupMacro(stack, itemId, path)) return null;
  const p = valuesOf(item);
  if (isBlendModePath(path, getAt(p, path))) return null;
  if (item.type === 'distortion' && !distortionMemberAllowed(item, path)) return null;
  const name = layerName(item);
  const make = (label: string, min: number, max: number, discrete: boolean, valueKind: ParameterTarget['valueKind'], facts: CatalogueRecord | null, extra: Partial<ParameterTarget> = {}): ParameterTarget | null => {
    if (!finiteRange(min, max, discrete)) return null;
    return {
      target: { kind: 'parameter', effectId: itemId, parameterPath: path, ...(valueOptions ? { valueOptions } : {}) },
      label: `${name} / ${label}`,
      min,
      max,
      discrete,
      valueKind,
      revision: revisionOf(item, facts, valueKind, min, max, discrete, extra.options, facts?.unitParameterPath ? getAt(p, unitPathOf(facts, path)) : undefined),
      ...extra,
    };
  };

  // Layer fields; a 3D scene node has none (its paths are those of its parameters).
  if (!isSceneNode(item)) {
    if (path === 'enabled') return make('Visibility', 0, 1, true, 'boolean', null);
    if (path === 'opacity') return make('Opacity', 0, 1, false, 'number', null);
    if (path === 'mask.invert') return item.mask ? make('Mask Invert', 0, 1, true, 'boolean', null) : null;
    const ch = /^channelOpacity\.(red|green|blue|alpha)$/.exec(path);
    if (ch) {
      // A portal composites nothing of its own; every other layer, a 3D scene too, has channel
      // opacity.
      if (item.kind === 'portal') return null;
      const c = CHANNELS.indexOf(ch[1] as (typeof CHANNELS)[number]);
      return make(`${CHANNEL_LABELS[c]} channel opacity`, 0, 1, false, 'number', null);
    }
  }

  // Colour channels.
  const cc = /^(.*)\.\$(red|green|blue|alpha)$/.exec(path);
  if (cc) {
    const colorPath = cc[1]!;
    const facts = controlFacts(item, colorPath);
    if (!facts || facts.control !== 'ColorInput') return null;
    const channel = CHANNELS.indexOf(cc[2] as (typeof CHANNELS)[number]) as 0 | 1 | 2 | 3;
    const stored = getAt(p, colorPath);
    if (channel === 3 && (!facts.allowAlpha || (Array.isArray(stored) && stored.length === 3))) return null;
    const label = `${facts.label ?? labelFromPath(item, colorPath)} / ${CHANNEL_LABELS[channel]}`;
    return channel === 3
      ? make(label, 0, 1, false, 'number', facts, { color: { path: colorPath, channel } })
      : make(label, 0, 255, true, 'number', facts, { color: { path: colorPath, channel } });
  }

  const facts = controlFacts(item, path);
  const value = getAt(p, path);
  if (facts) {
    if (!facts.keyframe) return null;
  } else if (typeof value !== 'number' || /\.\d+(\.|$)/.test(path) || !targetHooks.animatableWithoutFacts(item, path)) return null;
  if (valueOptions && facts && !['SelectInput', 'Scene3DLibraryPicker', 'GradientPaletteEditor', 'PalettePicker', 'SwitchInput'].includes(facts.control)) return null;
  const label = facts?.label ?? labelFromPath(item, path);

  if (typeof value === 'boolean' || (facts?.control === 'SwitchInput' && !valueOptions)) {
    const stored = facts ? NUMBER_SWITCHES[`${facts.panel} ${facts.path}`] : undefined;
    return make(label, 0, 1, true, 'boolean', facts, stored ? { switchValues: { ...stored } } : {});
  }
  if (valueOptions || facts?.control === 'SelectInput') {
    const recordValues = (facts?.options ?? []).filter((o) => !o.disabled).map((o) => o.value);
    const options = valueOptions ?? recordValues;
    if (options.length === 0 || !options.some((o) => o === value)) return null;
    if (facts?.options && !options.every((o) => facts.options!.some((r) => r.value === o))) return null;
    return make(label, 0, options.length - 1, true, 'option', facts, { options });
  }
  if (typeof value !== 'number') return null;
  if (facts?.units && facts.units.length > 0 && animation?.isPathAnimated?.(itemId, unitPathOf(facts, path))) return null;
  const range = storedNumberRange(item, path, facts);
  return range ? make(label, range.min, range.max, range.discrete, 'number', facts) : null;
}

/**
 * The path of a length parameter's unit member. A record of list members names the unit with
 * the same "*" as its own path ("shapes.*.x" keeps its unit in "shapes.*.xUnit"): each "*"
 * stands for the member the path points at, so shapes.2.x has its unit in shapes.2.xUnit.
 */
export function unitPathOf(facts: Pick<CatalogueRecord, 'path' | 'unitParameterPath'>, path: string): string {
  const unitPath = facts.unitParameterPath ?? `${path}Unit`;
  if (!unitPath.includes('*')) return unitPath;
  const segs = path.split('.');
  const members = facts.path.split('.').flatMap((s, i) => (s === '*' && segs[i] !== undefined ? [segs[i]!] : []));
  let k = 0;
  return unitPath
    .split('.')
    .map((s) => (s === '*' && k < members.length ? members[k++]! : s))
    .join('.');
}

// The range of a number parameter in the units its layer stores it in: a length in its
// current unit, a percent control as a fraction, a scaled slider divided by its display scale;
// without a range in the catalogue, the one the effect definition gives the parameter.
export function storedNumberRange(item: StackItem, path: string, facts: CatalogueRecord | null): { min: number; max: number; discrete: boolean } | null {
  if (facts?.units && facts.units.length > 0) {
    const p = (item.parameters ?? {}) as Record<string, unknown>;
    const unit = getAt(p, unitPathOf(facts, path)) ?? facts.unitDefault ?? facts.units[0]!.value;
    if (unit !== '%' && !facts.units.some((u) => u.value === unit)) return null;
    const u = activeUnit(facts.units, unit);
    return { min: u.min, max: u.max, discrete: Boolean(u.discrete ?? facts.discrete) };
  }
  if (facts && typeof facts.min === 'number' && typeof facts.max === 'number') {
    const scale = displayScaleOf(facts);
    return { min: facts.min / scale, max: facts.max / scale, discrete: Boolean(facts.discrete) };
  }
  const meta = parameterMetadataOf(item, path);
  if (meta?.unitRanges) {
    const unit = getAt(item.parameters ?? {}, `${path}Unit`) ?? '%';
    const r = typeof unit === 'string' && Object.hasOwn(meta.unitRanges, unit) ? meta.unitRanges[unit]! : null;
    return r ? { min: r.min, max: r.max, discrete: Boolean(meta.discrete) } : null;
  }
  if (meta && typeof meta.min === 'number' && typeof meta.max === 'number') return { min: meta.min, max: meta.max, discrete: Boolean(meta.discrete) };
  return null;
}

// The effect definition's metadata of a parameter (a key may hold "*" for any segment).
export function parameterMetadataOf(item: StackItem, path: string): ParameterMetadata | undefined {
  if (item.kind !== 'effect') return undefined;
  const m = getPanelDefinition(item.type)?.parameterMetadata;
  const table = typeof m === 'function' ? m(subEffectOf(item)) : m;
  if (!table) return undefined;
  if (Object.hasOwn(table, path)) return table[path];
  const segs = path.split('.');
  const key = Object.keys(table).find((k) => {
    const ks = k.split('.');
    return k.includes('*') && ks.length === segs.length && ks.every((s, i) => s === '*' || s === segs[i]);
  });
  return key === undefined ? undefined : table[key];
}

// A driven value (0..1 for booleans, an index for options) as the parameter's value.
export function drivenToValue(t: ParameterTarget, driven: number): unknown {
  if (t.valueKind === 'boolean') {
    const on = driven >= 0.5;
    return t.switchValues ? (on ? t.switchValues.on : t.switchValues.off) : on;
  }
  if (t.valueKind === 'option') {
    const opts = t.options ?? [];
    const i = Math.max(0, Math.min(opts.length - 1, Math.round(driven)));
    return opts[i];
  }
  return driven;
}

export function valueToDriven(t: ParameterTarget, value: unknown): number {
  if (t.valueKind === 'boolean') {
    if (!t.switchValues) return value ? 1 : 0;
    // A stored number counts as the nearer of the two.
    const { off, on } = t.switchValues;
    return typeof value === 'number' && Math.abs(value - on) < Math.abs(value - off) ? 1 : 0;
  }
  if (t.valueKind === 'option') return Math.max(0, (t.options ?? []).indexOf(value));
  return typeof value === 'number' ? value : 0;
}

const LAYER_FIELDS = ['enabled', 'opacity', 'mask.invert', 'channelOpacity.red', 'channelOpacity.green', 'channelOpacity.blue', 'channelOpacity.alpha'];

function leafPaths(obj: unknown, prefix = ''): string[] {
  if (obj === null || typeof obj !== 'object') return prefix ? [prefix] : [];
  const out: string[] = [];
  for (const [k, v] of Object.entries(obj as Record<string, unknown>)) {
    const path = prefix ? `${prefix}.${k}` : k;
    if (v !== null && typeof v === 'object') out.push(...leafPaths(v, path));
    else out.push(path);
  }
  return out;
}

export function allTargets(stack: StackItem[], animation: AnimationProjectView | null, previewMode: string): ParameterTarget[] {
  if (previewMode === 'animation') return [];
  const out: ParameterTarget[] = [];
  const visit = (items: StackItem[]) => {
    for (const item of items) {
      const paths = new Set<string>(leafPaths(valuesOf(item)));
      if (!isSceneNode(item)) for (const f of LAYER_FIELDS) paths.add(f);
      for (const path of [...paths]) {
        // A colour stored as a number list reaches the walk as its members.
        const member = /^(.*)\.\d+$/.exec(path);
        for (const colorPath of member ? [path, member[1]!] : [path]) {
          const facts = controlFacts(item, colorPath);
          if (facts?.control === 'ColorInput') for (const c of CHANNELS) paths.add(`${colorPath}.$${c}`);
        }
      }
      for (const path of paths) {
        const t = controllableTarget(stack, item.id, path, animation);
        if (t) out.push(t);
      }
      visit(item.children ?? []);
      visit(maskOf(item)?.children ?? []);
    }
  };
  visit(stack);
  return out;
}
