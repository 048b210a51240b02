// The control catalogue at run time: the index by panel and path, the panels of an effect
// type, the control facts of a parameter, and which parameters external drivers
// (keyframes, MIDI, OSC, automation) may move and within which range.
import type { StackItem } from '../stores/layerStackStore';
import { PANEL_ROWS } from './controlCatalogueData';
import type { CatalogueRecord, CatalogueRow } from './controlCatalogueTypes';
import { scene3dSurfaceFacts } from './scene3dControlSurface';

/** The label of an option known only by its value: words split at "_" and before capitals,
 * each with an upper-case first letter (floyd_steinberg reads Floyd Steinberg). */
export function optionLabelFromValue(value: string): string {
  return value
    .split('_')
    .flatMap((w) => w.replace(/([a-z0-9])([A-Z])/g, '$1 $2').split(' '))
    .filter(Boolean)
    .map((w) => w.charAt(0).toUpperCase() + w.slice(1))
    .join(' ');
}

// Rows that list a select's options by value only show each under a label made from it.
function withOptionLabels(row: CatalogueRow): CatalogueRow {
  if (!row.options?.some((o) => typeof o.value === 'string' && o.label === o.value)) return row;
  return { ...row, options: row.options.map((o) => (typeof o.value === 'string' && o.label === o.value ? { ...o, label: optionLabelFromValue(o.value) } : o)) };
}

export const CATALOGUE: CatalogueRecord[] = PANEL_ROWS.flatMap((p) =>
  p.rows.map(({ told: _told, ...row }) => ({ ...withOptionLabels(row), sourceFile: p.sourceFile, panel: p.name })),
);

const INDEX = new Map<string, Map<string, CatalogueRecord[]>>();
for (const r of CATALOGUE) {
  let byPath = INDEX.get(r.panel);
  if (!byPath) INDEX.set(r.panel, (byPath = new Map()));
  const list = byPath.get(r.path);
  if (list) list.push(r);
  else byPath.set(r.path, [r]);
}

/** How many shown units make one stored unit: a percent control shows 100 for a stored 1. */
export function displayScaleOf(r: Pick<CatalogueRecord, 'control' | 'displayScale'>): number {
  return r.control === 'PercentInput' ? 100 : (r.displayScale ?? 1);
}

export function panelRecords(panel: string): CatalogueRecord[] {
  return [...(INDEX.get(panel)?.values() ?? [])].flat().sort((a, b) => a.line - b.line);
}

export function recordsAt(panel: string, path: string): CatalogueRecord[] {
  return INDEX.get(panel)?.get(path) ?? [];
}

export const TYPE_PANELS: [string[], string[]][] = [
  [['image'], ['VideoLayerControls', 'LiveVideoControls']],
  [['ai_image', 'ai_video'], ['AiImagePanel', 'VideoLayerControls']],
  [['ai_edit'], ['AiEditPanel']],
  [['ai_outpaint'], ['AiOutpaintPanel']],
  [['text'], ['TextPanel']],
  [['shape'], ['ShapePanel']],
  [['brush'], ['BrushPanel']],
  [['filter'], ['FilterPanel', 'ColorReplaceControls']],
  [['texture'], ['TexturePanel', 'DitherControls', 'PixelateControls']],
  [['generative'], ['GenerativePanel']],
  [['data_corruption'], ['DataCorruptionPanel', 'PixelateControls']],
  [['surface'], ['SurfacePanel']],
  [['distortion'], ['DistortionPanel', 'LiquifyControls', 'PuppetWarpControls', 'RefractionControls']],
  [['screens'], ['ScreensPanel']],
  [['particle'], ['ParticlePanel']],
  [['pixel_sort'], ['PixelSortPanel']],
  [['pixel_stretch'], ['PixelStretchPanel']],
  [['slit_scan'], ['SlitScanPanel']],
  [['sonification'], ['SonificationPanel']],
  [['modulation'], ['ModulationPanel']],
  [['fft_eq'], ['FftEqPanel']],
  [['reaction_diffusion'], ['ReactionDiffusionPanel']],
  [['reaction_fusion'], ['ReactionFusionPanel']],
  [['morphogenesis'], ['MorphogenesisPanel']],
  [['anisotropic_kuwahara'], ['AnisotropicKuwaharaPanel']],
  [['image_correction'], ['sections']],
  [['gradient_map'], ['GradientMapPanel']],
  [['lut'], ['LutPanel']],
  [['layer_style'], ['LayerStylePanel']],
  [['glow'], ['GlowPanel']],
  [['matte'], ['MattePanel']],
  [['free_transform', 'translate'], ['TranslatePanel']],
  [['crop'], ['CropPanel']],
  [['resolution'], ['ResolutionPanel']],
  [['three_d_augment'], ['ThreeDAugmentPanel']],
  [['select'], ['SelectPanel']],
  [['smart_mask'], ['SmartMaskPanel']],
  [['temporal_motion_trails'], ['TemporalMotionTrailsPanel']],
  [['temporal_data_mosh'], ['TemporalDataMoshPanel']],
];

const SUB_EFFECT_PANELS: Record<string, string> = {
  'filter+color_replace': 'ColorReplaceControls',
  'distortion+liquify': 'LiquifyControls',
  'distortion+puppet_warp': 'PuppetWarpControls',
  'distortion+refraction': 'RefractionControls',
  'data_corruption+pixelate': 'PixelateControls',
  'texture+dither': 'DitherControls',
};
const SUB_PANEL_NAMES = new Set(Object.values(SUB_EFFECT_PANELS));

export function panelsOfType(type: string | undefined): string[] {
  if (!type) return [];
  for (const [types, panels] of TYPE_PANELS) if (types.includes(type)) return panels;
  return type.startsWith('temporal_') ? ['TemporalEffectsPanel'] : [];
}

// The candidate panels for a type and sub-effect: the sub-effect's own controls panel alone,
// else the type's panels without the six sub-effect panels.
export function candidatePanels(type: string | undefined, subEffect: string | undefined): string[] {
  const own = subEffect ? SUB_EFFECT_PANELS[`${type}+${subEffect}`] : undefined;
  if (own) return [own];
  return panelsOfType(type).filter((p) => !SUB_PANEL_NAMES.has(p));
}

// ---- control facts --------------------------------------------------------------------

function params(item: StackItem): Record<string, unknown> {
  return (item.parameters && typeof item.parameters === 'object' ? item.parameters : {}) as Record<string, unknown>;
}

// The sub-effect key of an umbrella layer: `effectType`, except for the generative effect
// (procedural mode or its pattern type) and media layers (their source kind).
export function subEffectKeyFromParameters(type: string | undefined, p: Record<string, unknown>): string | undefined {
  const str = (v: unknown) => (typeof v === 'string' ? v : undefined);
  if (type === 'generative') return p.mode === 'procedural' ? 'procedural' : str(p.patternType);
  if (type === 'image') return str(p.sourceKind);
  return str(p.effectType);
}

export function subEffectOf(item: StackItem): string | undefined {
  return subEffectKeyFromParameters(item.type, params(item));
}

const SUB_NAMES = String.raw`(?:subType|device|patternType|effect\.parameters\.effectType)`;
const SUB_COMPARE = new RegExp(String.raw`${SUB_NAMES}\s*===\s*"([^"]*)"`, 'g');
const PARAM_COMPARE = /(?:parameters\.)?\b(method|noiseType|preset)\s*(===|!==)\s*"([^"]*)"/g;

function contradicts(r: CatalogueRecord, item: StackItem, sub: string | undefined): boolean {
  if (r.modeConstraints && (!sub || !r.modeConstraints.includes(sub))) return true;
  const p = params(item);
  for (const c of r.contexts) {
    const alternatives = / or |\|\|/.test(c);
    if (!alternatives) {
      for (const m of c.matchAll(PARAM_COMPARE)) {
        const v = p[m[1]!];
        if (typeof v !== 'string') continue;
        if ((m[2] === '===' && v !== m[3]) || (m[2] === '!==' && v === m[3])) return true;
      }
    }
    const typeName = /^EffectType\.([A-Z0-9_]+)$/.exec(c.trim()) ?? /\bEffectType\.([A-Z0-9_]+)/.exec(c);
    if (typeName && typeName[1]!.toLowerCase() !== item.type) return true;
    const quoted = /^"([^"]*)"$/.exec(c.trim());
    if (quoted && quoted[1] !== sub) return true;
    const texts = [...c.matchAll(SUB_COMPARE)].map((m) => m[1]);
    if (texts.length > 0 && (!sub || !texts.includes(sub))) return true;
  }
  return false;
}

/** Whether a record's conditions name the sub-effect (subType, device, patternType or effectType). */
export function namesSubEffect(r: CatalogueRecord, sub: string | undefined): boolean {
  return Boolean(sub) && r.contexts.some((c) => [...c.matchAll(SUB_COMPARE)].some((m) => m[1] === sub));
}

function rank(r: CatalogueRecord, sub: string | undefined): number {
  if (namesSubEffect(r, sub)) return 2;
  if (sub && r.modeConstraints?.includes(sub)) return 1;
  return 0;
}

function segmentsMatch(pattern: string, path: string): boolean {
  const a = pattern.split('.');
  const b = path.split('.');
  return a.length === b.length && a.every((s, i) => s === '*' || s === b[i]);
}

const AGREE: (keyof CatalogueRecord)[] = ['control', 'keyframe', 'allowAlpha', 'options', 'min', 'max', 'inputMin', 'inputMax', 'step', 'units', 'suffix', 'displayScale'];

// Hooks later features fill: the AI model's guidance capability and a video clip's facts.
export const catalogueHooks: {
  guidance: (item: StackItem) => { min: number; max: number; step?: number; defaultValue?: number } | null;
  videoClip: (item: StackItem) => { isVideo: boolean; durationSec?: number; frameCount?: number; timeMode?: string } | null;
} = {
  guidance: () => null,
  videoClip: () => null,
};

const factsCache = new Map<string, CatalogueRecord | null>();

export function clearControlFactsCache(): void {
  factsCache.clear();
}

function resolveFromPanels(item: StackItem, path: string, panels?: string[]): CatalogueRecord | null {
  const sub = subEffectOf(item);
  const found: CatalogueRecord[] = [];
  for (const panel of panels ?? candidatePanels(item.type, sub)) {
    let recs = recordsAt(panel, path);
    if (recs.length === 0) recs = panelRecords(panel).filter((r) => r.path.includes('*') && segmentsMatch(r.path, path));
    found.push(...recs);
  }
  const kept = found.filter((r) => !contradicts(r, item, sub));
  if (kept.length === 0) return null;
  const top = Math.max(...kept.map((r) => rank(r, sub)));
  return agreedRecord(kept.filter((r) => rank(r, sub) === top));
}

// One answer from records of equal rank: the first, when they agree on every fact but the
// tooltip and the default (which are then left out); none otherwise.
export function agreedRecord(best: CatalogueRecord[]): CatalogueRecord | null {
  const first = best[0];
  if (!first) return null;
  for (const r of best.slice(1))
    for (const k of AGREE) if (JSON.stringify(r[k]) !== JSON.stringify(first[k])) return null;
  const answer: CatalogueRecord = { ...first };
  if (best.some((r) => r.tooltip !== first.tooltip)) delete answer.tooltip;
  if (best.some((r) => JSON.stringify(r.defaultValue) !== JSON.stringify(first.defaultValue))) delete answer.defaultValue;
  return answer;
}

const TRANSFORM_PANEL = 'TransformInputs';

const LAYER_KINDS = new Set(['effect', 'group', 'portal', 'scene3d']);

/** Whether the item is a node of a 3D scene (a camera, light, object, material, field or operator). */
export function isSceneNode(item: Pick<StackItem, 'kind'>): boolean {
  return !LAYER_KINDS.has(item.kind);
}

const SCENE_PANEL = 'Scene3DPanel';
// The paths a scene keeps in its own record; every other path of the panel is a node's.
const SCENE_MEMBER_PATH = /^(?:(?:render|environment)\.|cameraId$)/;

type Indexed = { index?: unknown; name?: unknown };
const listOf = (v: unknown): Indexed[] => (Array.isArray(v) ? v.filter((e): e is Indexed => typeof e === 'object' && e !== null) : []);
const indexOf = (e: Indexed, i: number) => (typeof e.index === 'number' ? e.index : i);

// The options of a select whose choices are the entries of a list: value = index, label = name.
function indexedOptions(list: Indexed[], fallback: string) {
  return list.map((e, i) => ({ value: indexOf(e, i), label: typeof e.name === 'string' && e.name ? e.name : `${fallback} ${i + 1}` }));
}

// The control facts of a 3D scene's or a scene node's parameter: the camera, light and ambient
// sliders of the control surface, else the scene panel's records, with the choices and the
// clip range that the scene's own content gives.
function sceneFacts(item: StackItem, path: string): CatalogueRecord | null {
  const node = isSceneNode(item);
  const kind: string = item.kind;
  const surfaceKind = !node ? 'scene' : kind === 'camera' && item.nodeType === 'orbitCamera' ? 'camera' : kind === 'light' ? 'light' : null;
  const surface = surfaceKind ? scene3dSurfaceFacts(surfaceKind, path) : undefined;
  if (surface) return surface;
  if (SCENE_MEMBER_PATH.test(path) === node) return null;
  const key = [node ? 'scene3d-node' : 'scene3d', path].join('\u0000');
  let base = factsCache.get(key);
  if (base === undefined) {
    base = resolveFromPanels(item, path, [SCENE_PANEL]);
    factsCache.set(key, base);
  }
  if (!base) return null;
  const p = params(item);
  if (node && path === 'animationClip') return { ...base, options: indexedOptions(listOf(p.modelAnimations), 'Clip') };
  if (node && path === 'materialSlot') return { ...base, options: indexedOptions(listOf(p.modelMaterials), 'Slot') };
  if (node && path === 'animationTime') {
    const clipIndex = typeof p.animationClip === 'number' ? p.animationClip : 0;
    const clip = listOf(p.modelAnimations).find((e, i) => indexOf(e, i) === clipIndex) as { duration?: unknown } | undefined;
    const duration = clip?.duration;
    return typeof duration === 'number' && Number.isFinite(duration) && duration > 0 ? { ...base, min: 0, max: duration } : null;
  }
  if (!node && path === 'cameraId') {
    const cameras = (item.children ?? []).filter((n) => (n.kind as string) === 'camera' && n.enabled !== false);
    return { ...base, options: cameras.map((n) => ({ value: n.id, label: typeof n.name === 'string' && n.name ? n.name : n.id })) };
  }
  return base;
}

export function controlFacts(item: StackItem, path: string): CatalogueRecord | null {
  if (item.kind === 'scene3d' || isSceneNode(item)) return sceneFacts(item, path);
  const p = params(item);
  if (path === 'lockAspect' || path.startsWith('transform.')) {
    if (path === 'lockAspect' && typeof p.lockAspect !== 'boolean') return null;
    return recordsAt(TRANSFORM_PANEL, path)[0] ?? null;
  }
  if (path === 'guidanceScale' && (item.type === 'ai_image' || item.type === 'ai_edit')) {
    const g = catalogueHooks.guidance(item);
    const base = resolveFromPanels(item, path);
    if (!g || !base) return null;
    return { ...base, min: g.min, max: g.max, ...(g.step !== undefined ? { step: g.step } : {}), ...(g.defaultValue !== undefined ? { defaultValue: g.defaultValue } : {}) };
  }
  const stop = /^(.*)\.(\d+)\.(position|alpha)$/.exec(path);
  if (stop) {
    const stopsFacts = controlFacts(item, stop[1]!);
    if (stopsFacts && stopsFacts.control === 'GradientStops' && stopsFacts.keyframe && (stop[3] === 'position' || stopsFacts.allowAlpha))
      return { ...stopsFacts, path, control: 'SliderInput', label: stop[3] === 'position' ? 'Stop position' : 'Stop opacity', min: 0, max: 1, discrete: false };
  }
  const key = [item.type, subEffectOf(item), p.method, p.noiseType, p.preset, path].map((v) => String(v ?? '')).join('\u0000');
  let answer = factsCache.get(key);
  if (answer === undefined) {
    answer = resolveFromPanels(item, path);
    factsCache.set(key, answer);
  }
  if (answer && answer.panel === 'VideoLayerControls') {
    const clip = catalogueHooks.videoClip(item);
    if (path === 'videoPositionSec' && clip?.timeMode !== 'position') return null;
    const out: CatalogueRecord = { ...answer, keyframe: Boolean(clip?.isVideo) && answer.keyframe };
    delete out.units;
    if (clip?.durationSec !== undefined && /Sec$/.test(path)) Object.assign(out, { min: 0, max: clip.durationSec });
    if (clip?.frameCount !== undefined && /Frame$/.test(path)) Object.assign(out, { min: 0, max: clip.frameCount });
    return out;
  }
  return answer;
}

export function sceneControlFacts(nodeKind: 'camera' | 'light' | 'scene', path: string): CatalogueRecord | undefined {
  return scene3dSurfaceFacts(nodeKind, path);
}
