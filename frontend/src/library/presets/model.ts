// Effect presets as the page keeps them, and the pure rules of saving, applying and
// inserting them: the media rule, the wrapping group, id and knob remapping, and the
// mapping of a preset's animation onto the project timeline.
import { getEffectDefinition } from '../../effects/definitions';
import { allItems, cloneWithNewIds, maskOf, newId } from '../../layers/model';
import type { StackItem } from '../../stores/layerStackStore';
import { generateRegionKeyframes, type GeneratorContext } from '../../timeline/presets';
import { randomBase36, type AnimationProject, type AnimationTrack, type Keyframe, type PresetInstance } from '../../timeline/types';

export interface PresetAnimation {
  duration: number;
  sourceDuration?: number;
  tracks: AnimationTrack[];
  presetInstances?: PresetInstance[];
}

export interface EffectPreset {
  id: string;
  name: string;
  description: string;
  builtin: boolean;
  category: string;
  tags: string[];
  items: StackItem[];
  animation?: PresetAnimation;
  demoImage?: string;
  createdAt: number;
}

export type KnobTarget =
  | { kind: 'param'; childEffectId: string; parameterPath: string; scale?: number; offset?: number }
  | { kind: 'presetParam'; instanceId: string; paramName: string; scale?: number; offset?: number };

export interface Knob {
  id: string;
  label: string;
  value: number | boolean;
  control: { kind: string; min?: number; max?: number; step?: number; unit?: string };
  targets: KnobTarget[];
}

export interface Macro {
  isMacro: boolean;
  provenance?: { presetId?: string; presetName?: string; builtin?: boolean };
  surfaced?: Knob[];
}

export const MEDIA_REFUSED =
  'Presets cannot include media or external resources. Save this composition as a project, or select effects without media.';

// ---- facts of a preset ----

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

const ITEM_KINDS = new Set(['effect', 'group', 'portal', 'scene3d']);

/**
 * Whether a preset's `items` are layers the page can show and apply: an array of objects with
 * an id and a known `kind` (an effect also with its `type`), whose group children and mask
 * children are such arrays too. A preset file of another program, or one damaged by hand, may
 * hold anything there.
 */
export function wellFormedItems(items: unknown): items is StackItem[] {
  if (!Array.isArray(items)) return false;
  return items.every((item) => {
    if (!isRecord(item) || typeof item.id !== 'string' || typeof item.kind !== 'string' || !ITEM_KINDS.has(item.kind)) return false;
    if (item.kind === 'effect' && typeof item.type !== 'string') return false;
    if (item.kind === 'group' && item.children !== undefined && !wellFormedItems(item.children)) return false;
    const mask = item.mask;
    if (isRecord(mask) && mask.children !== undefined && !wellFormedItems(mask.children)) return false;
    return true;
  });
}

const listOfRecords = (v: unknown): boolean => Array.isArray(v) && v.every(isRecord);

/**
 * Whether a preset's animation, when it has one, is an object with a list of tracks, each
 * with its list of keyframes, and with a list of regions when it has any.
 */
function wellFormedAnimation(animation: unknown): boolean {
  if (animation === undefined || animation === null) return true;
  if (!isRecord(animation) || !listOfRecords(animation.tracks)) return false;
  if (!(animation.tracks as Record<string, unknown>[]).every((t) => listOfRecords(t.keyframes))) return false;
  return animation.presetInstances === undefined || animation.presetInstances === null || listOfRecords(animation.presetInstances);
}

const isText = (v: unknown) => typeof v === 'string';
const isSwitch = (v: unknown) => typeof v === 'boolean';

/**
 * The members that a layer of each kind cannot do without in the project that receives it:
 * without one, the project could no longer be saved. (Ids and orders are given anew when a
 * preset is applied.)
 */
const LAYER_MEMBERS: Record<string, [string, (v: unknown) => boolean][]> = {
  effect: [['enabled', isSwitch], ['parameters', isRecord]],
  group: [['name', isText], ['enabled', isSwitch], ['children', Array.isArray]],
  portal: [['role', isText], ['pairId', isText], ['name', isText], ['enabled', isSwitch], ['colorId', isText]],
  scene3d: [['name', isText], ['cameraId', isText]],
};

/** Whether every layer, at any depth, has the members of its kind. */
function completeLayers(items: StackItem[]): boolean {
  return allItems(items).every((i) => (LAYER_MEMBERS[i.kind] ?? []).every(([key, fits]) => fits(i[key])));
}

/**
 * The first effect type, at any depth, that this editor has no effect for (a preset of a newer
 * build, or one made by hand), or null when it knows them all: such a layer could only fail to
 * render.
 */
export function unknownEffectType(items: StackItem[]): string | null {
  for (const item of allItems(items)) {
    if (item.kind === 'effect' && !getEffectDefinition(String(item.type))) return String(item.type);
  }
  return null;
}

/** Whether the page can show and apply the preset of a file as it stands. */
export function readableFromFile(preset: EffectPreset): boolean {
  return (
    wellFormedItems(preset.items) &&
    completeLayers(preset.items) &&
    unknownEffectType(preset.items) === null &&
    wellFormedAnimation(preset.animation)
  );
}

/**
 * The preset as the page keeps it: items that are not well-formed layers count as none (the
 * preset stays listed, so that it can be deleted) and such an animation as absent.
 */
export function readablePreset(preset: EffectPreset): EffectPreset {
  if (wellFormedItems(preset.items) && wellFormedAnimation(preset.animation)) return preset;
  const { animation, ...rest } = preset;
  return {
    ...rest,
    items: wellFormedItems(preset.items) ? preset.items : [],
    ...(animation !== undefined && wellFormedAnimation(animation) ? { animation } : {}),
  };
}

const macroOf = (item: StackItem): Macro | null => (item.kind === 'group' && item.macro ? (item.macro as Macro) : null);

/** Every item at any depth (group children and mask layers). */
const everyItem = (items: StackItem[]) => allItems(items);

export function isSmartPreset(preset: Pick<EffectPreset, 'animation' | 'items'>): boolean {
  return Boolean(preset.animation) || everyItem(preset.items ?? []).some((i) => macroOf(i) !== null);
}

export function hasAnimationTracks(preset: Pick<EffectPreset, 'animation'>): boolean {
  return (preset.animation?.tracks?.length ?? 0) > 0;
}

/**
 * The ids that animation tracks of these items may name: every item at any depth and the
 * nodes of their 3D scenes (a scene node's parameters are animated under the node's id).
 */
export function animatedIds(items: StackItem[]): string[] {
  const ids: string[] = [];
  for (const item of everyItem(items)) {
    ids.push(item.id);
    if (item.kind !== 'scene3d') continue;
    for (const node of (item.children ?? []) as { id?: unknown }[]) if (typeof node?.id === 'string') ids.push(node.id);
  }
  return ids;
}

/** Non-group items at any depth (a group counts its children, not itself). */
export function layerCount(items: StackItem[]): number {
  return everyItem(items).filter((i) => i.kind !== 'group').length;
}

const nonEmpty = (v: unknown) => typeof v === 'string' && v !== '';
const ASSET_FIELDS = ['heightField', 'depthField', 'casterField', 'regionField'];
const MAP_KEYS = ['baseColorMapAssetId', 'normalMapAssetId', 'ormMapAssetId', 'emissiveMapAssetId'];

function paramsReferenceMedia(params: Record<string, unknown>): boolean {
  if (nonEmpty(params.assetId) || nonEmpty(params.videoId) || nonEmpty(params.videoPath)) return true;
  const history = params.generationHistory;
  if (Array.isArray(history) && history.some((h) => nonEmpty((h as { assetId?: unknown } | null)?.assetId))) return true;
  for (const key of ASSET_FIELDS) {
    const source = (params[key] as { source?: { kind?: unknown; assetId?: unknown } } | undefined)?.source;
    if (source?.kind === 'asset' && nonEmpty(source.assetId)) return true;
  }
  return false;
}

function nodeReferencesMedia(node: Record<string, unknown>): boolean {
  if (paramsReferenceMedia(node)) return true;
  const params = node.parameters as Record<string, unknown> | undefined;
  if (params && paramsReferenceMedia(params)) return true;
  const holders = [node, params ?? {}];
  for (const h of holders) {
    if (MAP_KEYS.some((k) => nonEmpty(h[k]))) return true;
    const related = h.relatedAssetIds;
    if (Array.isArray(related) && related.some(nonEmpty)) return true;
  }
  return false;
}

/** Whether the last member of a parameter path names a file ("customPath", "parameters.videoPath"). */
function namesFile(parameterPath: unknown): boolean {
  if (typeof parameterPath !== 'string') return false;
  const last = parameterPath.slice(parameterPath.lastIndexOf('.') + 1);
  return last === 'path' || last === 'Path' || (last.length > 4 && last.endsWith('Path') && last !== 'parameterPath');
}

/** Whether an animation's keyframes give a file member a file: an outside resource as well. */
export function animationBreaksMediaRule(animation: unknown): boolean {
  if (!isRecord(animation) || !Array.isArray(animation.tracks)) return false;
  return animation.tracks.some(
    (t) => isRecord(t) && namesFile(t.parameterPath) && Array.isArray(t.keyframes) && t.keyframes.some((k) => isRecord(k) && nonEmpty(k.value)),
  );
}

/** Whether any item refers to media or another outside resource. */
export function breaksMediaRule(items: StackItem[]): boolean {
  for (const item of everyItem(items)) {
    const params = (item.parameters ?? {}) as Record<string, unknown>;
    if (item.kind === 'effect') {
      if (paramsReferenceMedia(params)) return true;
      const type = String(params.effectType ?? item.type ?? '');
      if ((item.type === 'lut' || type === 'lut') && nonEmpty(params.customPath)) return true;
      if ((item.type === 'image' || type === 'image') && params.sourceKind === 'live') return true;
    }
    if (item.kind === 'scene3d') {
      const scene = { ...item, ...params } as Record<string, unknown>;
      const env = scene.environment as { assetId?: unknown; environmentAssetId?: unknown } | undefined;
      if (nonEmpty(scene.environmentAssetId) || nonEmpty(env?.assetId) || nonEmpty(env?.environmentAssetId)) return true;
      const nodes = [
        ...((scene.children as unknown[]) ?? []),
        ...((scene.nodes as unknown[]) ?? []),
        ...((params.nodes as unknown[]) ?? []),
        ...((params.children as unknown[]) ?? []),
      ];
      if (nodes.some((n) => n && typeof n === 'object' && nodeReferencesMedia(n as Record<string, unknown>))) return true;
    }
  }
  return false;
}

// ---- ids ----

export function presetRandom(): string {
  return randomBase36(7);
}

export function wrapperId(prefix: 'macro' | 'preset'): string {
  return `${prefix}-${Date.now()}-${presetRandom()}`;
}

function groupShell(id: string, name: string, macro: Macro, children: StackItem[], collapsed: boolean): StackItem {
  return {
    kind: 'group',
    id,
    name,
    enabled: true,
    order: 0,
    blendMode: 'normal',
    opacity: 1,
    collapsed,
    children,
    macro,
  };
}

/** The knobs kept when saving: parameter targets only; a knob left without targets goes. */
export function keepParameterTargets(items: StackItem[]): StackItem[] {
  const copy = structuredClone(items);
  for (const item of everyItem(copy)) {
    const macro = macroOf(item);
    if (!macro?.surfaced) continue;
    macro.surfaced = macro.surfaced
      .map((k) => ({ ...k, targets: (k.targets ?? []).filter((t) => t.kind === 'param') }))
      .filter((k) => k.targets.length > 0);
  }
  return copy;
}

/** The items of a plain preset as one collapsed group named after it (a deep copy). */
export function wrapForApply(items: StackItem[], name: string): StackItem {
  const copy = structuredClone(items);
  if (copy.length === 1) {
    const only = copy[0];
    if (only.kind === 'group') {
      const knobs = macroOf(only)?.surfaced;
      return { ...only, name, collapsed: true, macro: { isMacro: true, provenance: { presetName: name }, ...(knobs ? { surfaced: knobs } : {}) } };
    }
    return groupShell(wrapperId('macro'), name, { isMacro: true, provenance: { presetName: name } }, [only], true);
  }
  return groupShell(wrapperId('preset'), name, { isMacro: true, provenance: { presetName: name } }, copy, true);
}

/** The saved form of a smart preset's selection: one macro group keeping the given knobs. */
export function smartSaveGroup(selected: StackItem[], name: string, knobs: Knob[] | undefined): StackItem {
  const copy = structuredClone(selected);
  const macro: Macro = { isMacro: true, provenance: { presetName: name }, ...(knobs?.length ? { surfaced: knobs } : {}) };
  if (copy.length === 1 && copy[0].kind === 'group') return { ...copy[0], name, macro };
  if (copy.length === 1) return groupShell(wrapperId('macro'), name, macro, copy, false);
  return groupShell(wrapperId('macro'), name, macro, copy, false);
}

/**
 * Portals of the copies get new pair ids, shared by the copies of one pair, so that they pair
 * with each other and never with the portals the preset was saved from (or another insertion).
 */
function renewPortalPairs(items: StackItem[]): StackItem[] {
  const pairs = new Map<string, string>();
  for (const node of allItems(items)) {
    if (node.kind !== 'portal' || typeof node.pairId !== 'string') continue;
    if (!pairs.has(node.pairId)) pairs.set(node.pairId, newId('portal-pair'));
    node.pairId = pairs.get(node.pairId);
  }
  return items;
}

/** Fresh ids for the items and their subtrees (portal pairs too); `ids` receives old id to new id. */
export function renewIds(items: StackItem[], ids: Map<string, string>, mint?: (node: StackItem) => string): StackItem[] {
  if (!mint) return renewPortalPairs(items.map((i) => cloneWithNewIds(i, ids)));
  const copy = renewPortalPairs(structuredClone(items));
  const walk = (list: StackItem[]) => {
    for (const node of list) {
      const id = mint(node);
      ids.set(node.id, id);
      node.id = id;
      if (node.kind === 'group' && node.children) walk(node.children);
      const mask = maskOf(node);
      if (mask) {
        mask.id = mint(node);
        walk(mask.children);
      }
    }
  };
  walk(copy);
  return copy;
}

// ---- animation of a smart preset ----

const regionsOf = (anim: PresetAnimation) => anim.presetInstances ?? [];

/** The latest keyframe or region end of an animation. */
export function animationEnd(tracks: AnimationTrack[], regions: PresetInstance[]): number {
  let end = 0;
  for (const t of tracks) for (const k of t.keyframes) end = Math.max(end, k.timestamp);
  for (const r of regions) end = Math.max(end, r.endTime);
  return end;
}

/** The length of a preset's animation: its `duration`, or (without one) its latest keyframe or region end. */
export function loopLength(anim: PresetAnimation): number {
  return anim.duration > 0 ? anim.duration : animationEnd(anim.tracks ?? [], regionsOf(anim));
}

/** The project's tracks of the given layers with their regions, shifted to start at 0. */
export function animationForSave(project: AnimationProject | null, layerIds: ReadonlySet<string>): PresetAnimation | undefined {
  if (!project) return undefined;
  const tracks = structuredClone(project.tracks.filter((t) => layerIds.has(t.effectId)));
  if (!tracks.length) return undefined;
  const trackIds = new Set(tracks.map((t) => t.id));
  const regions = structuredClone(project.presetInstances.filter((r) => trackIds.has(r.trackId)));
  let start = Infinity;
  for (const t of tracks) for (const k of t.keyframes) start = Math.min(start, k.timestamp);
  for (const r of regions) start = Math.min(start, r.startTime);
  if (!Number.isFinite(start)) start = 0;
  for (const t of tracks) for (const k of t.keyframes) k.timestamp -= start;
  for (const r of regions) {
    r.startTime -= start;
    r.endTime -= start;
  }
  return { duration: animationEnd(tracks, regions), sourceDuration: project.duration, tracks, presetInstances: regions };
}

export interface MappedAnimation {
  tracks: AnimationTrack[];
  regions: PresetInstance[];
  /** Preset region id to inserted region id. */
  regionIds: Map<string, string>;
  dropped: number;
}

export interface MapOptions {
  /** The timeline's current time. */
  anchor: number;
  /** The project duration. */
  duration: number;
  /** A new id of the kind ("track", "keyframe", "preset") with its count. */
  mint?: (kind: 'track' | 'keyframe' | 'preset', n: number) => string;
}

const defaultMint = (kind: string, n: number) => `${kind}-sp-${n}-${presetRandom()}`;

/**
 * Maps a preset's animation onto inserted layers: tracks of layers not among `layerIds`
 * are dropped and counted; keyframes of a track without regions are scaled to the project,
 * those of a track with regions shifted to the anchor with their regions.
 */
export function mapAnimation(anim: PresetAnimation, layerIds: ReadonlyMap<string, string>, options: MapOptions): MappedAnimation {
  const mint = options.mint ?? defaultMint;
  const D = options.duration;
  const S = loopLength(anim);
  const counts = { track: 0, keyframe: 0, preset: 0 };
  const next = (kind: 'track' | 'keyframe' | 'preset') => mint(kind, counts[kind]++);
  const clamp = (t: number) => Math.min(D, Math.max(0, t));
  const tracks: AnimationTrack[] = [];
  const regions: PresetInstance[] = [];
  const regionIds = new Map<string, string>();
  let dropped = 0;
  for (const track of anim.tracks) {
    const effectId = layerIds.get(track.effectId);
    if (!effectId) {
      dropped += 1;
      continue;
    }
    const trackId = next('track');
    const own = regionsOf(anim).filter((r) => r.trackId === track.id);
    for (const r of own) {
      const id = next('preset');
      regionIds.set(r.id, id);
      const startTime = clamp(r.startTime + options.anchor);
      const endTime = Math.max(startTime, clamp(r.endTime + options.anchor));
      regions.push({ ...structuredClone(r), id, trackId, startTime, endTime });
    }
    const time = own.length
      ? (t: number) => clamp(t + options.anchor)
      : (t: number) => (S > 0 ? clamp((t / S) * D) : 0);
    const keyframes: Keyframe[] = track.keyframes.map((k) => {
      const { presetInstanceId, ...rest } = structuredClone(k);
      const linked = presetInstanceId ? regionIds.get(presetInstanceId) : undefined;
      return { ...rest, id: next('keyframe'), timestamp: time(k.timestamp), ...(linked ? { presetInstanceId: linked } : {}) };
    });
    tracks.push({ ...structuredClone(track), id: trackId, effectId, keyframes });
  }
  return { tracks, regions, regionIds, dropped };
}

/** Regions stretched over [0, duration] with keyframes generated anew by their presets. */
export function stretchRegions(
  tracks: AnimationTrack[],
  regions: PresetInstance[],
  ids: ReadonlySet<string>,
  duration: number,
  ctx: (track: AnimationTrack) => GeneratorContext,
  mintKey: () => string,
): { tracks: AnimationTrack[]; regions: PresetInstance[] } {
  const nextRegions = regions.map((r) => (ids.has(r.id) ? { ...r, startTime: 0, endTime: duration } : r));
  const nextTracks = tracks.map((t) => {
    const mine = nextRegions.filter((r) => r.trackId === t.id && ids.has(r.id));
    if (!mine.length) return t;
    const regenerated = new Set(mine.map((r) => r.id));
    const kept = t.keyframes.filter((k) => !k.presetInstanceId || !regenerated.has(k.presetInstanceId));
    const fresh = mine.flatMap((r) => generateRegionKeyframes(r, ctx(t), mintKey));
    return { ...t, keyframes: [...kept, ...fresh].sort((a, b) => a.timestamp - b.timestamp) };
  });
  return { tracks: nextTracks, regions: nextRegions };
}

// ---- knobs ----

/**
 * Knobs with their targets moved to new layer and region ids; dead targets and knobs go, and
 * so do entries without a list of targets (the knobs of some built-in presets name a layer
 * and a path of their own, which drive nothing here).
 */
export function remapKnobs(knobs: Knob[], layerIds: ReadonlyMap<string, string>, regionIds: ReadonlyMap<string, string> | null): Knob[] {
  return knobs
    .filter((k) => Array.isArray(k?.targets))
    .map((k) => ({
      ...k,
      targets: k.targets.flatMap((t): KnobTarget[] => {
        if (t.kind === 'param') {
          const id = layerIds.get(t.childEffectId);
          return id ? [{ ...t, childEffectId: id }] : [];
        }
        if (!regionIds) return [t];
        const id = regionIds.get(t.instanceId);
        return id ? [{ ...t, instanceId: id }] : [];
      }),
    }))
    .filter((k) => k.targets.length > 0);
}

const numeric = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

/** The automatic "Strength", "Speed" and "Seed" knobs for the given regions. */
export function automaticKnobs(regions: PresetInstance[]): Knob[] {
  const target = (param: string, offsetFromValue: boolean) =>
    regions
      .filter((r) => numeric(r.parameters?.[param]))
      .map((r): KnobTarget => {
        const v = r.parameters[param] as number;
        return offsetFromValue
          ? { kind: 'presetParam', instanceId: r.id, paramName: param, scale: 1, offset: v }
          : { kind: 'presetParam', instanceId: r.id, paramName: param, scale: v, offset: 0 };
      });
  const knobs: Knob[] = [
    { id: 'strength', label: 'Strength', value: 1, control: { kind: 'float', min: -3, max: 3, step: 0.05 }, targets: target('amplitude', false) },
    { id: 'speed', label: 'Speed', value: 1, control: { kind: 'float', min: 0.25, max: 4, step: 0.05 }, targets: target('frequency', false) },
    { id: 'seed', label: 'Seed', value: 0, control: { kind: 'integer', min: 0, max: 50, step: 1 }, targets: target('seed', true) },
  ];
  return knobs.filter((k) => k.targets.length > 0);
}

/** The region ids that a group's knobs drive. */
export function knobRegionIds(group: StackItem): Set<string> {
  const ids = new Set<string>();
  for (const knob of macroOf(group)?.surfaced ?? []) for (const t of knob.targets ?? []) if (t.kind === 'presetParam') ids.add(t.instanceId);
  return ids;
}

export function macroGroups(items: StackItem[]): StackItem[] {
  return items.filter((i) => macroOf(i) !== null);
}

export { macroOf };

// ---- filtering the grid ----

export type PresetSource = 'all' | 'library' | 'mine';
export const ALL_LOOKS = 'All looks';

export function inSource(p: EffectPreset, source: PresetSource): boolean {
  return source === 'all' || (source === 'library' ? p.builtin : !p.builtin);
}

/** Non-empty categories of the source's presets, in order of first appearance. */
export function categoriesOf(presets: EffectPreset[], source: PresetSource): string[] {
  const seen: string[] = [];
  for (const p of presets) if (inSource(p, source) && p.category && !seen.includes(p.category)) seen.push(p.category);
  return seen;
}

export function filterPresets(presets: EffectPreset[], source: PresetSource, category: string, search: string): EffectPreset[] {
  const q = search.trim().toLowerCase();
  return presets.filter((p) => {
    if (!inSource(p, source)) return false;
    if (category !== ALL_LOOKS && p.category !== category) return false;
    if (!q) return true;
    return [p.name, p.description, p.category, ...(p.tags ?? [])].join(' ').toLowerCase().includes(q);
  });
}

/** Year-month-day with two-digit month and day, or "—" (also for a time no date can hold). */
export function createdDate(ms: number | undefined): string {
  if (!ms || !Number.isFinite(ms)) return '—';
  const d = new Date(ms);
  if (Number.isNaN(d.getTime())) return '—';
  const two = (n: number) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;
}

export function countText(n: number, one: string, many: string): string {
  return `${n} ${n === 1 ? one : many}`;
}
