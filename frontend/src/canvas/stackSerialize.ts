// The layer stack as the native renderer receives it: the view mode applied, each item
// serialised per kind, effect parameters cleaned of panel-only keys, and the two hashes
// (items and shape) cached per stack array.
import type { StackItem } from '../stores/layerStackStore';
import type { ViewMode } from '../stores/viewModeStore';

export interface ViewSnapshot {
  mode: ViewMode;
  anchorEffectId: string | null;
}

/** What serialising depends on besides the stack itself. */
export interface SerializeContext {
  view: ViewSnapshot;
  /** The selected layer (select effects preview themselves while selected). */
  selectedId: string | null;
  /** The live capture session of an image layer of source kind "live", or null. */
  captureIdOf?: (layerId: string) => string | null;
  /** Raised whenever a live capture session starts, stops or changes. */
  liveCaptureRevision?: number;
}

type Json = Record<string, unknown>;
const isObject = (v: unknown): v is Json => typeof v === 'object' && v !== null && !Array.isArray(v);

function childrenOf(item: StackItem): StackItem[] {
  return Array.isArray(item.children) ? item.children : [];
}

// ---- View modes -------------------------------------------------------------------------

function pathTo(items: StackItem[], id: string): number[] | null {
  for (let i = 0; i < items.length; i += 1) {
    if (items[i].id === id) return [i];
    if (items[i].kind === 'group') {
      const inner = pathTo(childrenOf(items[i]), id);
      if (inner) return [i, ...inner];
    }
  }
  return null;
}

function withEnabled(item: StackItem, enabled: boolean): StackItem {
  return item.enabled === enabled ? item : { ...item, enabled };
}

function trimLevel(items: StackItem[], path: number[], mode: 'upTo' | 'solo'): StackItem[] {
  const [at, ...rest] = path;
  return items.map((item, i) => {
    if (i === at) {
      const onPath = withEnabled(item, true);
      return rest.length > 0 ? { ...onPath, children: trimLevel(childrenOf(item), rest, mode) } : onPath;
    }
    if (mode === 'solo' || i > at) return withEnabled(item, false);
    return item;
  });
}

export function anchorIdOf(selection: string | null): string | null {
  if (!selection) return null;
  return selection.startsWith('mask:') ? selection.slice(5) : selection;
}

/** The stack with the view mode applied ("upTo" and "solo" around the anchor layer). */
export function applyViewMode(items: StackItem[], view: ViewSnapshot): StackItem[] {
  const anchor = anchorIdOf(view.anchorEffectId);
  if (view.mode === 'off' || !anchor) return items;
  const path = pathTo(items, anchor);
  if (!path) return items;
  // The deepest self-contained group on the way renders on its own, trimmed up to the anchor.
  let list = items;
  let deepest = -1;
  for (let depth = 0; depth < path.length - 1; depth += 1) {
    const item = list[path[depth]];
    if (item.selfContained === true) deepest = depth;
    list = childrenOf(item);
  }
  if (deepest >= 0) {
    let group = items[path[0]];
    for (let depth = 1; depth <= deepest; depth += 1) group = childrenOf(group)[path[depth]];
    return [
      {
        ...group,
        enabled: true,
        order: 0,
        renderLocalOutput: true,
        children: trimLevel(childrenOf(group), path.slice(deepest + 1), 'upTo'),
      },
    ];
  }
  return trimLevel(items, path, view.mode);
}

// ---- Parameter cleaning ------------------------------------------------------------------

const DROPPED: Record<string, string[]> = {
  brush: [
    'defaultSize', 'defaultSizeUnit', 'defaultHardness', 'defaultColor', 'defaultBgColor',
    'defaultOpacity', 'defaultShape', 'defaultMode',
  ],
  ai_edit: [
    'model', 'prompt', 'negativePrompt', 'seed', 'numInferenceSteps', 'guidanceScale',
    'safetyTolerance', 'upscaleScale', 'lastCacheKey', 'costEstimate', 'generationHistory',
  ],
  ai_image: [
    'model', 'videoModel', 'prompt', 'negativePrompt', 'aspectRatio', 'videoAspectRatio',
    'videoDuration', 'videoResolution', 'generateAudio', 'seed', 'numInferenceSteps',
    'guidanceScale', 'safetyTolerance', 'lastCacheKey', 'costEstimate', 'generationHistory',
    'generatedVideoEmbedded', 'videoHasAudio',
  ],
  ai_outpaint: [
    'model', 'prompt', 'sizeMode', 'paddingTop', 'paddingRight', 'paddingBottom', 'paddingLeft',
    'targetWidth', 'targetHeight', 'targetAspectPreset', 'targetAspectOrientation', 'targetAnchor',
    'seed', 'lockAspect', 'lastCacheKey', 'costEstimate', 'generationHistory',
  ],
  smart_mask: [
    'engine', 'lastCacheKey', 'lastUpstreamHash', 'assetWidth', 'assetHeight', 'assetFilename',
    'assetMime',
  ],
};
DROPPED.ai_video = DROPPED.ai_image;

type ReliefProfile = 'generic' | 'organic' | 'terrain' | 'grid' | 'flow' | 'impasto';

interface ReliefRow {
  resolvedMode: string;
  heightSource: string;
  patch: Partial<Record<'depth' | 'smoothness' | 'contrast' | 'roughness' | 'specular', number>>;
  label: string;
}

export const RELIEF_PROFILES: Record<ReliefProfile, ReliefRow> = {
  generic: { resolvedMode: 'relief', heightSource: 'luminance', patch: {}, label: 'generic image relief' },
  organic: {
    resolvedMode: 'relief', heightSource: 'luminance', label: 'organic relief',
    patch: { depth: 0.12, smoothness: 0.58, contrast: 0.45, roughness: 0.5, specular: 0.4 },
  },
  terrain: {
    resolvedMode: 'terrain', heightSource: 'luminance', label: 'terrain relief',
    patch: { depth: 0.15, smoothness: 0.42, contrast: 0.62, roughness: 0.62, specular: 0.3 },
  },
  grid: {
    resolvedMode: 'relief', heightSource: 'luminance', label: 'stepped grid relief',
    patch: { depth: 0.13, smoothness: 0.12, contrast: 0.72, roughness: 0.5, specular: 0.45 },
  },
  flow: {
    resolvedMode: 'relief', heightSource: 'edges', label: 'flow relief',
    patch: { depth: 0.095, smoothness: 0.3, contrast: 0.56, roughness: 0.57, specular: 0.34 },
  },
  impasto: {
    resolvedMode: 'impasto', heightSource: 'luminance', label: 'impasto relief',
    patch: { depth: 0.1, smoothness: 0.24, contrast: 0.68, roughness: 0.42, specular: 0.55 },
  },
};

// The effect's own defaults of the parameters a profile may replace.
const RELIEF_DEFAULTS = { depth: 0.1, smoothness: 0.35, contrast: 0.5, roughness: 0.56, specular: 0.38 };

function paramsOf(item: StackItem | undefined): Json {
  return item && isObject(item.parameters) ? item.parameters : {};
}

export function reliefProfileOf(previous: StackItem | undefined): ReliefProfile {
  if (!previous || previous.kind !== 'effect' || previous.enabled === false) return 'generic';
  const p = paramsOf(previous);
  switch (previous.type) {
    case 'reaction_diffusion':
    case 'reaction_fusion':
      return 'organic';
    case 'anisotropic_kuwahara':
      return 'impasto';
    case 'generative':
      return p.patternType === 'perlin' || p.patternType === 'worley' ? 'terrain' : 'generic';
    case 'texture':
      return p.effectType === 'shape_grid' || p.effectType === 'sixteen_bit_grid' ? 'grid' : 'generic';
    case 'distortion':
      return p.effectType === 'flow_field' ? 'flow' : 'generic';
    default:
      return 'generic';
  }
}

function resolveRelief(params: Json, previous: StackItem | undefined): Json {
  const heightSource = params.heightSource;
  // The renderer reads a missing mode as "auto".
  if (params.mode !== undefined && params.mode !== 'auto') {
    const { autoProfile: _a, autoSourceEffectId: _b, autoSourceLabel: _c, ...rest } = params;
    return {
      ...rest,
      resolvedMode: params.mode,
      resolvedHeightSource: heightSource === 'auto' || heightSource === undefined ? 'luminance' : heightSource,
    };
  }
  const profile = reliefProfileOf(previous);
  const row = RELIEF_PROFILES[profile];
  const out: Json = { ...params };
  for (const [key, value] of Object.entries(row.patch)) {
    const current = out[key];
    if (current === undefined || current === RELIEF_DEFAULTS[key as keyof typeof RELIEF_DEFAULTS]) {
      out[key] = value;
    }
  }
  delete out.autoSourceEffectId;
  delete out.autoSourceLabel;
  out.autoProfile = profile;
  if (profile !== 'generic' && previous) {
    out.autoSourceEffectId = previous.id;
    out.autoSourceLabel = previous.name ?? previous.type ?? '';
  }
  out.resolvedMode = row.resolvedMode;
  out.resolvedHeightSource = heightSource === 'auto' || heightSource === undefined ? row.heightSource : heightSource;
  return out;
}

/** The parameters of an effect as the renderer receives them. */
export function cleanParameters(
  item: StackItem,
  list: StackItem[],
  index: number,
  inMask: boolean,
  ctx: SerializeContext,
): Json {
  const params = paramsOf(item);
  const type = item.type ?? '';
  if (type === 'three_d_augment') return resolveRelief(params, list[index - 1]);
  const dropped = DROPPED[type];
  if (dropped) {
    const out = { ...params };
    for (const key of dropped) delete out[key];
    return out;
  }
  if (type === 'image' && params.sourceKind === 'live') {
    return { ...params, captureId: ctx.captureIdOf?.(item.id) ?? null };
  }
  if (type === 'select' && !inMask && ctx.selectedId === item.id) return { ...params, previewActive: true };
  return params;
}

// ---- Serialising ----------------------------------------------------------------------------

const orNull = (v: unknown) => (v === undefined ? null : v);

function serializeMask(mask: unknown, ctx: SerializeContext): Json | undefined {
  if (!isObject(mask)) return undefined;
  const children = Array.isArray(mask.children) ? (mask.children as StackItem[]) : [];
  const output = isObject(mask.output) ? mask.output : {};
  return {
    id: mask.id,
    children: serializeList(children, ctx, true),
    source: mask.source ?? 'transparent',
    interpretation: mask.interpretation ?? 'luminance',
    output: { ...output, semantic: output.semantic ?? 'opacity' },
    invert: mask.invert === true,
    disabled: mask.disabled === true,
  };
}

function withMask(out: Json, item: StackItem, ctx: SerializeContext): Json {
  const mask = serializeMask(item.mask, ctx);
  if (mask) out.mask = mask;
  return out;
}

function serializeItem(item: StackItem, list: StackItem[], index: number, ctx: SerializeContext, inMask: boolean): Json {
  switch (item.kind) {
    case 'group': {
      const out: Json = {
        kind: 'group',
        id: item.id,
        name: item.name ?? '',
        enabled: item.enabled !== false,
        order: item.order ?? index,
        blendMode: orNull(item.blendMode),
        opacity: orNull(item.opacity),
        channelOpacity: orNull(item.channelOpacity),
        collapsed: item.collapsed === true,
        children: serializeList(childrenOf(item), ctx, inMask),
      };
      withMask(out, item, ctx);
      if (item.selfContained === true) {
        out.selfContained = true;
        if (item.resolutionSource !== undefined && item.resolutionSource !== 'auto') {
          out.resolutionSource = item.resolutionSource;
        }
      }
      if (item.renderLocalOutput === true) out.renderLocalOutput = true;
      return out;
    }
    case 'scene3d':
      return withMask(
        {
          kind: 'scene3d',
          id: item.id,
          name: item.name ?? '',
          enabled: item.enabled !== false,
          order: item.order ?? index,
          blendMode: item.blendMode ?? 'normal',
          opacity: item.opacity ?? 1,
          channelOpacity: orNull(item.channelOpacity),
          collapsed: item.collapsed === true,
          locked: item.locked === true,
          cameraId: item.cameraId ?? '',
          render: isObject(item.render) ? item.render : {},
          environment: isObject(item.environment) ? item.environment : {},
          children: childrenOf(item),
        },
        item,
        ctx,
      );
    case 'portal': {
      const out: Json = {
        kind: 'portal',
        id: item.id,
        role: item.role,
        pairId: item.pairId,
        name: item.name ?? '',
        enabled: item.enabled !== false,
        order: item.order ?? index,
        colorId: item.colorId,
      };
      if (item.role === 'output') {
        out.blendMode = item.blendMode ?? 'normal';
        out.opacity = orNull(item.opacity);
        withMask(out, item, ctx);
      }
      return out;
    }
    default:
      return withMask(
        {
          kind: 'effect',
          id: item.id,
          type: item.type,
          enabled: item.enabled !== false,
          parameters: cleanParameters(item, list, index, inMask, ctx),
          order: item.order ?? index,
          blendMode: item.blendMode ?? 'normal',
          opacity: item.opacity ?? 1,
          channelOpacity: orNull(item.channelOpacity),
        },
        item,
        ctx,
      );
  }
}

function serializeList(items: StackItem[], ctx: SerializeContext, inMask: boolean): Json[] {
  return items.map((item, i) => serializeItem(item, items, i, ctx, inMask));
}

// ---- Hashes -------------------------------------------------------------------------------

const NAMELESS = new Set(['name', 'collapsed', 'locked']);

function stripNames(value: unknown): unknown {
  if (Array.isArray(value)) return value.map(stripNames);
  if (!isObject(value)) return value;
  const out: Json = {};
  for (const [key, v] of Object.entries(value)) {
    if (NAMELESS.has(key)) continue;
    out[key] = key === 'parameters' ? v : stripNames(v);
  }
  return out;
}

function maskShape(mask: unknown): unknown {
  if (!isObject(mask)) return null;
  const output = isObject(mask.output) ? mask.output : {};
  return {
    id: mask.id,
    source: mask.source ?? 'transparent',
    interpretation: mask.interpretation ?? 'luminance',
    semantic: output.semantic ?? 'opacity',
    invert: mask.invert === true,
    disabled: mask.disabled === true,
    children: Array.isArray(mask.children) ? (mask.children as StackItem[]).map(shapeOf) : [],
  };
}

function shapeOf(item: StackItem): unknown {
  const shape: Json = {
    kind: item.kind,
    id: item.id,
    enabled: item.enabled !== false,
    order: item.order ?? null,
    blend: item.blendMode !== undefined && item.blendMode !== null,
    opacity: item.opacity !== undefined && item.opacity !== null,
    channelOpacity: item.channelOpacity !== undefined && item.channelOpacity !== null,
    mask: maskShape(item.mask),
  };
  if (item.kind === 'effect' || item.kind === undefined) shape.type = item.type;
  if (item.kind === 'group') {
    shape.selfContained = item.selfContained === true;
    if (item.selfContained === true) shape.resolutionSource = item.resolutionSource ?? 'auto';
    shape.children = childrenOf(item).map(shapeOf);
  }
  if (item.kind === 'scene3d') {
    shape.cameraId = item.cameraId ?? null;
    shape.render = item.render ?? null;
    shape.environment = item.environment ?? null;
    shape.nodes = childrenOf(item).map((n) => ({
      id: n.id,
      kind: n.kind ?? null,
      nodeType: n.nodeType ?? null,
      enabled: n.enabled !== false,
      order: n.order ?? null,
    }));
  }
  if (item.kind === 'portal') {
    shape.role = item.role;
    shape.pairId = item.pairId;
  }
  return shape;
}

export interface PreparedStack {
  /** The stack as shown: the view mode applied. */
  shown: StackItem[];
  serialized: Json[];
  itemsHash: string;
  shapeHash: string;
}

const cache = new WeakMap<StackItem[], Map<string, PreparedStack>>();

// Raised when a file that a layer reads by its path is read again (a LUT file chosen once
// more): the file may have changed on disk while every parameter stayed as it was, so every
// stack hashes anew and is rendered again.
let filesRevision = 0;
const filesListeners = new Set<() => void>();

export function noteFilesReread(): void {
  filesRevision += 1;
  for (const l of [...filesListeners]) l();
}

/** Calls the listener after every noteFilesReread; answers the unsubscribe. */
export function subscribeFilesReread(listener: () => void): () => void {
  filesListeners.add(listener);
  return () => {
    filesListeners.delete(listener);
  };
}

function contextKey(ctx: SerializeContext, items: StackItem[]): string {
  const selectedIsSelect =
    ctx.selectedId !== null && findById(items, ctx.selectedId)?.type === 'select';
  const salt = ctx.view.mode !== 'off' || selectedIsSelect ? ctx.selectedId : null;
  // The anchor shapes the stack only through a view mode: with none, selecting another layer
  // renders the same frame.
  const anchor = ctx.view.mode !== 'off' ? ctx.view.anchorEffectId : null;
  return JSON.stringify([ctx.view.mode, anchor, salt, ctx.liveCaptureRevision ?? 0, filesRevision]);
}

function findById(items: StackItem[], id: string): StackItem | null {
  for (const item of items) {
    if (item.id === id) return item;
    const inner = findById(childrenOf(item), id);
    if (inner) return inner;
  }
  return null;
}

/** The serialised stack and both hashes, cached per stack array and context. */
export function prepareStack(items: StackItem[], ctx: SerializeContext): PreparedStack {
  const key = contextKey(ctx, items);
  let perArray = cache.get(items);
  const hit = perArray?.get(key);
  if (hit) return hit;
  const shown = applyViewMode(items, ctx.view);
  const serialized = serializeList(shown, ctx, false);
  const prepared: PreparedStack = {
    shown,
    serialized,
    itemsHash: `${key}|${JSON.stringify(stripNames(serialized))}`,
    shapeHash: JSON.stringify(shown.map(shapeOf)),
  };
  if (!perArray) cache.set(items, (perArray = new Map()));
  perArray.set(key, prepared);
  return prepared;
}
