// The panel members of every effect definition (defaults, sub-effect defaults, parameter
// metadata), taken from the control catalogue's rows so that a panel, its record and the
// defaults of a new layer agree.
import { EFFECT_DEFINITIONS, getEffectDefinition } from '../../effects/definitions';
import { displayScaleOf, panelRecords, panelsOfType, subEffectKeyFromParameters } from '../../config/controlCatalogue';
import type { CatalogueRecord } from '../../config/controlCatalogueTypes';
import { nativeDefaultOf, nativeRecord, nativeValueAt } from '../../config/nativeDefaults';
import type { PanelDefinition, ParameterMetadata } from './definitionTypes';
import { setPath, type Params } from './paths';
import { neutralSections } from './correction/sections';
import { BRUSH_DEFAULTS } from './brush/brushModel';
import { SHAPE_DEFAULTS } from './shape/shapeModel';
import { particleSubEffectDefaults } from './particle/particleDefaults';
import { lensProfileValues, RECIPE_DEFAULTS } from './recipes';

const SUB_VARS = /(?:subType|device|patternType|method|effect\.parameters\.effectType)\s*===\s*"([^"]*)"/g;

function subKeysOf(r: CatalogueRecord): string[] {
  return r.contexts.flatMap((c) => [...c.matchAll(SUB_VARS)].map((m) => m[1]!));
}

const TYPE_VARS = /\bEffectType\.([A-Z0-9_]+)/g;

// A row of a panel shared by several effect types that names other types only.
function namesOtherTypes(r: CatalogueRecord, type: string): boolean {
  const named = r.contexts.flatMap((c) => [...c.matchAll(TYPE_VARS)].map((m) => m[1]!.toLowerCase()));
  return named.length > 0 && !named.includes(type);
}

function storedDefault(r: CatalogueRecord): unknown {
  return r.defaultValue;
}

/**
 * A row shared by sub-effects (or effect types) whose native records fill in different values
 * carries no single default: each sub-effect, or the type itself, takes its own record's value,
 * so that the panel shows and resets to what renders.
 */
function nativeDefaultsBySub(type: string, subKeys: string[] | undefined, r: CatalogueRecord): [string | null, unknown][] {
  if (r.defaultValue !== undefined || r.path === 'effectType' || !nativeDefaultOf(r).conflict) return [];
  const scalar = (record: Record<string, unknown> | undefined) => {
    const v = record ? nativeValueAt(record, r.path) : undefined;
    return v === null || typeof v === 'object' ? undefined : v;
  };
  if (!subKeys?.length) return [[null, scalar(nativeRecord(type, undefined))]];
  return subKeys.map((k) => [k, scalar(nativeRecord(type, k))]);
}

function metadataOf(r: CatalogueRecord): ParameterMetadata | null {
  if (r.units?.length) {
    const u = r.units.find((e) => e.value === (r.unitDefault ?? '%')) ?? r.units[0]!;
    return { min: u.min, max: u.max, step: u.step, precision: u.precision };
  }
  if (typeof r.min !== 'number' || typeof r.max !== 'number') return null;
  const scale = displayScaleOf(r);
  return {
    min: r.min / scale,
    max: r.max / scale,
    ...(r.step !== undefined ? { step: r.step / scale } : {}),
    ...(r.discrete ? { discrete: true } : {}),
  };
}

const IDENTITY_TRANSFORM = { translate: { x: 0.5, y: 0.5 }, rotate: 0, scale: { x: 1, y: 1 }, anchor: { x: 0.5, y: 0.5 } };
// A generated result is placed like media, keeping its own aspect ratio.
const AI_PLACEMENT = { transform: IDENTITY_TRANSFORM, lockAspect: true };

// Per-type members that the rows do not carry.
const EXTRA_DEFAULTS: Record<string, Params> = {
  pixel_stretch: {
    corners: [
      { x: 0.35, y: 0.25 },
      { x: 0.65, y: 0.25 },
      { x: 0.65, y: 0.75 },
      { x: 0.35, y: 0.75 },
    ],
    edgeHandles: edgeHandlesOf([
      [0.35, 0.25, 0.65, 0.25],
      [0.65, 0.25, 0.65, 0.75],
      [0.65, 0.75, 0.35, 0.75],
      [0.35, 0.75, 0.35, 0.25],
    ]),
    baseEdge: 2,
    extent: 1,
    feather: 0,
    featherUnit: '%',
    startFeather: 0,
    endFeather: 0,
    startFeatherUnit: '%',
    endFeatherUnit: '%',
  },
  // A media layer starts placed whole at the canvas centre; the renderer takes a transform
  // only with all of its members.
  image: { transform: IDENTITY_TRANSFORM, lockAspect: false },
  lut: { customPath: null, customInfo: null },
  image_correction: neutralSections(),
  brush: BRUSH_DEFAULTS,
  shape: SHAPE_DEFAULTS,
  text: {
    text: 'quorvane',
    fontFamily: 'Arial',
    fontSizePx: 64,
    fontSizeUnit: 'px',
    weight: 400,
    italic: false,
    color: '#FFFFFF',
    tracking: 0,
    lineHeight: 1.2,
    letterCase: 'none',
    underline: false,
    strikethrough: false,
    baselineShift: 0,
    typewriter: 1,
    scrollAxis: 'none',
    scrollPhase: 0,
    anchor: 'center',
    textAlign: 'left',
    transform: IDENTITY_TRANSFORM,
    lockAspect: false,
  },
  ai_image: AI_PLACEMENT,
  ai_video: AI_PLACEMENT,
  // A new relief starts with the generic auto profile resolved, as the renderer receives it
  // while no effect above it picks another profile.
  three_d_augment: { autoProfile: 'generic', resolvedMode: 'relief', resolvedHeightSource: 'luminance' },
  ai_outpaint: AI_PLACEMENT,
  // The record's empty texts read as ascending order, brightness trigger and threshold runs.
  // Its absent quantity and maximum length read as 0, which sorts no interval and closes every
  // interval after one pixel, so a new layer sorts every interval up to a fifth of the path.
  pixel_sort: {
    pathMode: 'linear',
    sortBy: 'brightness',
    wavelength: 2,
    wavelengthUnit: '%',
    thresholdLower: 25,
    thresholdUpper: 75,
    target: 'all',
    order: 'ascending',
    trigger: 'brightness',
    intervalMode: 'threshold',
    quantity: 100,
    maxLength: 20,
  },
};

// Per sub-effect members that the rows do not carry.
const EXTRA_SUB_DEFAULTS: Record<string, () => Record<string, Params>> = {
  particle: particleSubEffectDefaults,
  // The pattern generators' own values for the settings a layer leaves out: a new layer stores
  // them, so that its panel shows what the generator draws (and a loaded layer without them
  // keeps drawing as it did).
  generative: () => ({
    perlin: { octaves: 4, lacunarity: 2, persistence: 0.5, flow: 0, flowDepth: 0 },
    plasma: { octaves: 3, lacunarity: 2, persistence: 0.5, colorPhase: 200, colorSpread: 180, saturation: 0.85, lightness: 0.55 },
    worley: { cellSize: 6, cellSizeUnit: '%', worleyMode: 'f1', jitter: 1 },
    voronoi: { cellSize: 8, cellSizeUnit: '%', jitter: 1, saturation: 1, lightnessFloor: 0.15 },
    checker: { tileSize: 3.2, tileSizeUnit: '%', colorB: '#FFFFFF', angle: 0 },
    whiteNoise: { brightnessMin: 0, brightnessMax: 1 },
  }),
  distortion: () => ({
    // A new Dimension Lens starts in its first profile with that profile's values, as its "Mode"
    // select shows it and its Reset gives it.
    dimension_lens: { dimensionLensMode: 'dimension', ...lensProfileValues('dimension_lens', 'dimension') },
    // A new FORM Displacement displaces by the built-in FORM field: its contours, curled.
    texture_displacement: { mapSource: 'form', displaceMode: 'curl', formType: 'contours', liquidity: 4 },
  }),
  // RGB shift has no rows (its channel offsets are edited on the canvas): a new layer stores the
  // offsets and units as the renderer reads them when absent, so that they can be animated.
  data_corruption: () => ({ rgb_shift: structuredClone(nativeRecord('data_corruption', 'rgb_shift') ?? {}) }),
  // A live layer has no asset of its own; until its first frame it stands for a 1280 x 720
  // capture (the size the canvas box of the layer takes) from the default camera.
  image: () => ({
    live: {
      sourceKind: 'live',
      assetId: null,
      assetFilename: '',
      assetWidth: 1280,
      assetHeight: 720,
      assetMime: '',
      videoId: null,
      captureKind: 'camera',
      captureDeviceId: '',
      captureResolution: '1280x720',
      captureFps: 30,
    },
  }),
};

// Per-type metadata of parameters that the rows do not carry. RGB shift's channel offsets are
// moved on the canvas within -50..50 percent of the canvas side or -256..256 pixels.
const RGB_SHIFT_OFFSET: ParameterMetadata = { unitRanges: { '%': { min: -50, max: 50 }, px: { min: -256, max: 256 } } };
const EXTRA_METADATA: Record<string, Record<string, ParameterMetadata>> = {
  data_corruption: Object.fromEntries(['red', 'green', 'blue'].flatMap((c) => ['X', 'Y'].map((a) => [`${c}Offset${a}`, RGB_SHIFT_OFFSET]))),
};

function edgeHandlesOf(edges: [number, number, number, number][]): { x: number; y: number }[] {
  const out: { x: number; y: number }[] = [];
  for (const [x0, y0, x1, y1] of edges)
    for (const t of [1 / 3, 2 / 3]) out.push({ x: Math.round((x0 + (x1 - x0) * t) * 1e4) / 1e4, y: Math.round((y0 + (y1 - y0) * t) * 1e4) / 1e4 });
  return out;
}

const SUB_PANELS = new Set(['ColorReplaceControls', 'LiquifyControls', 'PuppetWarpControls', 'RefractionControls', 'PixelateControls', 'DitherControls']);
const SUB_PANEL_KEY: Record<string, string> = {
  ColorReplaceControls: 'color_replace',
  LiquifyControls: 'liquify',
  PuppetWarpControls: 'puppet_warp',
  RefractionControls: 'refraction',
  PixelateControls: 'pixelate',
  DitherControls: 'dither',
};

// Umbrellas whose sub-effect key is not stored as `effectType`.
const KEY_FROM_PARAMS: Record<string, (p: Params) => string | undefined> = {
  generative: (p) => subEffectKeyFromParameters('generative', p),
  image: (p) => subEffectKeyFromParameters('image', p),
};

function build(type: string, label: string, subKeys: string[] | undefined): PanelDefinition {
  let base: Params = {};
  const subs: Record<string, Params> = {};
  const meta: Record<string, ParameterMetadata> = {};
  const put = (key: string | null, path: string, value: unknown) => {
    if (value === undefined || path.includes('*')) return;
    if (key === null) base = setPath(base, path, value);
    else subs[key] = setPath(subs[key] ?? {}, path, value);
  };
  for (const panel of panelsOfType(type)) {
    const fixedKey = SUB_PANELS.has(panel) ? SUB_PANEL_KEY[panel]! : null;
    for (const r of panelRecords(panel)) {
      if (namesOtherTypes(r, type)) continue;
      const keys = fixedKey ? [fixedKey] : subKeysOf(r);
      const m = metadataOf(r);
      if (m && !r.path.includes('*')) meta[r.path] ??= m;
      const targets = keys.length > 0 ? keys : [null];
      if (keys.length === 0) for (const [k, v] of nativeDefaultsBySub(type, subKeys, r)) put(k, r.path, v);
      for (const k of targets) {
        put(k, r.path, storedDefault(r));
        if (r.units?.length) put(k, r.unitParameterPath ?? `${r.path}Unit`, r.unitDefault ?? '%');
      }
    }
  }
  for (const [path, m] of Object.entries(EXTRA_METADATA[type] ?? {})) meta[path] ??= m;
  const keyFromParams = KEY_FROM_PARAMS[type];
  if (subKeys?.length && !keyFromParams) base = { effectType: subKeys[0], ...base };
  if (type.startsWith('temporal_')) base.usesTemporalFrames = true;
  base = { ...base, ...(EXTRA_DEFAULTS[type] ?? {}), ...(RECIPE_DEFAULTS[type]?.() ?? {}) };
  const frozen = JSON.stringify(base);
  const def: PanelDefinition = {
    type,
    label,
    defaultParameters: () => JSON.parse(frozen) as Params,
    parameterMetadata: meta,
  };
  if (keyFromParams) {
    def.subEffectDiscriminator = false;
    def.subEffectKeyFromParams = keyFromParams;
  }
  for (const [k, v] of Object.entries(EXTRA_SUB_DEFAULTS[type]?.() ?? {})) subs[k] = { ...(subs[k] ?? {}), ...v };
  if (Object.keys(subs).length > 0 || subKeys?.length) {
    for (const k of subKeys ?? []) subs[k] ??= {};
    def.subEffectDefaults = subs;
  }
  return def;
}

const DEFINITIONS = new Map<string, PanelDefinition>();
for (const d of EFFECT_DEFINITIONS) {
  if (d.aliasOfType || DEFINITIONS.has(d.type)) continue;
  DEFINITIONS.set(d.type, build(d.type, d.label, d.subEffects?.map((o) => o.value)));
}

export function getPanelDefinition(type: string | undefined): PanelDefinition | undefined {
  if (!type) return undefined;
  const found = DEFINITIONS.get(type);
  if (found) return found;
  const d = getEffectDefinition(type);
  return d ? build(d.type, d.label, d.subEffects?.map((o) => o.value)) : undefined;
}

export function panelDefinitionTypes(): string[] {
  return [...DEFINITIONS.keys()];
}
