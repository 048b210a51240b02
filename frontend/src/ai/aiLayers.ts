// The rules of the AI layers as plain functions: the operation inputs a panel sends, the
// generation history, the stale key of edits and outpaints, and the outpaint geometry.
import type { AiOperation } from '../account/aiCredits';
import { aspectRatioOf } from '../components/effects/recipes';
import type { ModelCapabilities } from './aiModels';
import { presetFor } from './aiModels';

type Params = Record<string, unknown>;

export const HISTORY_LIMIT = 20;

export type AiLayerKind = 'image' | 'video' | 'edit' | 'upscale' | 'outpaint';

export function operationOf(kind: AiLayerKind): AiOperation {
  return ({ image: 'image_generate', video: 'video_generate', edit: 'image_edit', upscale: 'image_upscale', outpaint: 'image_outpaint' } as const)[kind];
}

/** The kind of an AI layer from its type and parameters. */
export function layerKindOf(type: string, p: Params): AiLayerKind {
  if (type === 'ai_edit') return p.effectType === 'upscale' ? 'upscale' : 'edit';
  if (type === 'ai_outpaint') return 'outpaint';
  if (type === 'ai_video' || p.outputKind === 'video') return 'video';
  return 'image';
}

const str = (v: unknown) => (typeof v === 'string' ? v : '');
const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : undefined);
const modelKey = (kind: AiLayerKind) => (kind === 'video' ? 'videoModel' : 'model');

export const storedModel = (kind: AiLayerKind, p: Params) => str(p[modelKey(kind)]) || null;
export const modelPatch = (kind: AiLayerKind, modelId: string): Params => ({ [modelKey(kind)]: modelId });

/** The defaults a chosen model stores on the layer. */
export function modelDefaults(kind: AiLayerKind, caps: ModelCapabilities): Params {
  const out: Params = {};
  const d = (v: { default?: unknown } | null) => (v && v.default !== undefined && v.default !== null ? v.default : undefined);
  const put = (k: string, v: unknown) => v !== undefined && (out[k] = v);
  if (kind === 'video') {
    put('videoAspectRatio', d(caps.aspectRatio));
    put('videoDuration', d(caps.duration));
    put('videoResolution', d(caps.resolution));
    return out;
  }
  if (kind === 'image') put('aspectRatio', d(caps.aspectRatio));
  if (kind === 'upscale') put('upscaleScale', d(caps.scale));
  put('numInferenceSteps', d(caps.numInferenceSteps));
  put('guidanceScale', d(caps.guidanceScale));
  put('safetyTolerance', d(caps.safetyTolerance));
  return out;
}

/** The seed sent: the stored one when the model takes seeds and it is above 0. */
export function seedInput(caps: ModelCapabilities, p: Params): Params {
  const seed = num(p.seed);
  return caps.seed && seed !== undefined && seed > 0 ? { seed } : {};
}

function tuning(caps: ModelCapabilities, p: Params): Params {
  const out: Params = {};
  for (const k of ['numInferenceSteps', 'guidanceScale', 'safetyTolerance'] as const) {
    const c = caps[k];
    if (!c) continue;
    const v = num(p[k]) ?? c.default;
    if (v !== undefined) out[k] = v;
  }
  return out;
}

const negative = (caps: ModelCapabilities, p: Params): Params => (caps.negativePrompt && str(p.negativePrompt).trim() ? { negativePrompt: str(p.negativePrompt).trim() } : {});

/** The operation inputs of a run; throws "AI_CREDITS_INVALID_QUOTE_INPUT" for a size the model lacks. */
export function runInputs(kind: AiLayerKind, caps: ModelCapabilities, p: Params, paddings?: Paddings): Params {
  const prompt = str(p.prompt).trim();
  if (kind === 'image') {
    const preset = presetFor(caps, str(p.aspectRatio) || null);
    if (!preset) throw new Error('AI_CREDITS_INVALID_QUOTE_INPUT');
    return {
      prompt,
      width: preset.width,
      height: preset.height,
      numImages: 1,
      ...(caps.aspectRatio ? { aspectRatio: preset.value } : {}),
      ...seedInput(caps, p),
      ...negative(caps, p),
      ...tuning(caps, p),
    };
  }
  if (kind === 'video') {
    // A stored choice may be a text or a number, as the model lists its values.
    const chosen = (v: unknown) => (typeof v === 'string' ? v !== '' : num(v) !== undefined);
    const pick = (stored: unknown, c: { default: unknown } | null) => (c ? (chosen(stored) ? stored : c.default) : undefined);
    const out: Params = { prompt, ...seedInput(caps, p) };
    for (const [k, v] of [
      ['duration', pick(p.videoDuration, caps.duration)],
      ['aspectRatio', pick(p.videoAspectRatio, caps.aspectRatio)],
      ['resolution', pick(p.videoResolution, caps.resolution)],
    ] as const)
      if (v !== undefined && v !== null) out[k] = v;
    if (caps.generateAudio) out.generateAudio = p.generateAudio !== false;
    return out;
  }
  if (kind === 'edit') return { prompt, ...seedInput(caps, p), ...negative(caps, p), ...tuning(caps, p) };
  if (kind === 'upscale') {
    const scale = num(p.upscaleScale) ?? num(caps.scale?.default);
    return { prompt: caps.prompt.maxLength > 0 ? prompt : '', ...(caps.scale && scale !== undefined ? { scale } : {}), ...seedInput(caps, p) };
  }
  const pad = paddings ?? paddingsOf(p);
  return { prompt, paddingTop: pad.top, paddingRight: pad.right, paddingBottom: pad.bottom, paddingLeft: pad.left, ...seedInput(caps, p) };
}

// ---- history ----

export interface HistoryEntry {
  assetId: string;
  assetWidth: number;
  assetHeight: number;
  assetFilename: string;
  assetMime: string;
  seed: number | null;
  prompt: string;
  model: string;
  timestamp: number;
  costEstimate: number;
  creditsCharged: number;
  [member: string]: unknown;
}

export function historyOf(p: Params): HistoryEntry[] {
  return Array.isArray(p.generationHistory) ? p.generationHistory.filter((e): e is HistoryEntry => typeof e === 'object' && e !== null && typeof (e as Params).assetId === 'string') : [];
}

/** The history with the new entry first, at most 20 entries, its prompt cut to 200 characters
 * (whole ones: a cut inside a character outside the BMP left half of it, which no JSON reader of
 * the host takes, so that the project could no longer be saved). */
export function pushHistory(p: Params, entry: HistoryEntry): HistoryEntry[] {
  return [{ ...entry, prompt: Array.from(entry.prompt).slice(0, 200).join('') }, ...historyOf(p)].slice(0, HISTORY_LIMIT);
}

/** The layer without one history entry; an empty history is removed. */
export function withoutHistoryEntry(p: Params, index: number): Params {
  const rest = historyOf(p).filter((_, i) => i !== index);
  const out = { ...p };
  if (rest.length) out.generationHistory = rest;
  else delete out.generationHistory;
  return out;
}

/** The entry made the layer's result. */
export function restoreEntry(p: Params, e: HistoryEntry): Params {
  const out: Params = { ...p, assetId: e.assetId, assetWidth: e.assetWidth, assetHeight: e.assetHeight, assetFilename: e.assetFilename, assetMime: e.assetMime, seed: e.seed ?? undefined };
  for (const k of ['outpaintSourceWidth', 'outpaintSourceHeight', 'outpaintOffsetX', 'outpaintOffsetY'] as const) if (e[k] !== undefined) out[k] = e[k];
  // An outpaint entry places its source where its own run found it (absent: the layer decides).
  if (e.outpaintSourceWidth !== undefined) for (const k of ['outpaintCanvasOffsetX', 'outpaintCanvasOffsetY'] as const) out[k] = e[k];
  return out;
}

/** The model's name in a card: the part of its id after the first colon (empty for an entry
 * stored without one). */
export const modelName = (id: unknown) => (typeof id !== 'string' ? '' : id.includes(':') ? id.slice(id.indexOf(':') + 1) : id);

// ---- stale key ----

/** The inputs that shape an edit or outpaint result, with the identity of what it reads. */
export function staleKey(kind: AiLayerKind, upstreamHash: string, p: Params): string {
  const key: Params = {
    upstreamHash,
    model: str(p.model),
    prompt: str(p.prompt).trim(),
    negativePrompt: str(p.negativePrompt).trim() || null,
    seed: num(p.seed) ?? null,
    steps: num(p.numInferenceSteps) ?? null,
    guidance: num(p.guidanceScale) ?? null,
    safety: num(p.safetyTolerance) ?? null,
    upscaleScale: kind === 'upscale' ? (num(p.upscaleScale) ?? null) : null,
  };
  if (kind === 'outpaint') {
    const pad = paddingsOf(p);
    Object.assign(key, {
      paddings: [pad.top, pad.right, pad.bottom, pad.left],
      sizeMode: sizeModeOf(p),
      target: [num(p.targetWidth) ?? null, num(p.targetHeight) ?? null],
      aspect: [str(p.targetAspectPreset) || null, str(p.targetAspectOrientation) || null],
      anchor: str(p.targetAnchor) || 'cc',
    });
  }
  return JSON.stringify(key);
}

export const isStaleResult = (p: Params, currentKey: string | null) => typeof p.assetId === 'string' && typeof p.lastCacheKey === 'string' && currentKey !== null && p.lastCacheKey !== currentKey;

// ---- outpaint ----

export type SizeMode = 'padding' | 'resolution' | 'aspect';
export const sizeModeOf = (p: Params): SizeMode => (p.sizeMode === 'resolution' || p.sizeMode === 'aspect' ? p.sizeMode : 'padding');
export const outputModeOf = (p: Params) => (p.outputMode === 'image' ? 'image' : 'canvas');

export interface Paddings {
  top: number;
  right: number;
  bottom: number;
  left: number;
}

const padValue = (v: unknown) => Math.min(2, Math.max(0, num(v) ?? 0.25));
export const paddingsOf = (p: Params): Paddings => ({ top: padValue(p.paddingTop), right: padValue(p.paddingRight), bottom: padValue(p.paddingBottom), left: padValue(p.paddingLeft) });

export interface Size {
  width: number;
  height: number;
}

/** The grown size a target asks for: never smaller than the source on an axis. */
export function targetSize(p: Params, source: Size): Size {
  if (sizeModeOf(p) === 'resolution') return { width: Math.max(source.width, num(p.targetWidth) ?? source.width), height: Math.max(source.height, num(p.targetHeight) ?? source.height) };
  const r = aspectRatioOf(str(p.targetAspectPreset) || '16:9', str(p.targetAspectOrientation) || 'landscape', source);
  const s = source.width / source.height;
  if (r === null || r === s) return { ...source };
  return r > s ? { width: Math.round(source.height * r), height: source.height } : { width: source.width, height: Math.round(source.width / r) };
}

/** The paddings of a target: the extra pixels split by the anchor, as fractions of the source. */
export function paddingsFromTarget(p: Params, source: Size): Paddings {
  const t = targetSize(p, source);
  const anchor = str(p.targetAnchor) || 'cc';
  const split = (extra: number, at: string, start: string, end: string) => (at === start ? [0, extra] : at === end ? [extra, 0] : [extra / 2, extra / 2]);
  const [top, bottom] = split(t.height - source.height, anchor[0] ?? 'c', 't', 'b');
  const [left, right] = split(t.width - source.width, anchor[1] ?? 'c', 'l', 'r');
  return { top: top! / source.height, right: right! / source.width, bottom: bottom! / source.height, left: left! / source.width };
}

/** The paddings a run sends. */
export const runPaddings = (p: Params, source: Size): Paddings => (sizeModeOf(p) === 'padding' ? paddingsOf(p) : paddingsFromTarget(p, source));

export const NO_PADDING_TEXT = (mode: SizeMode) => (mode === 'padding' ? 'Set padding > 0 on at least one side.' : 'Set a target larger than the source on at least one axis.');

export interface OutpaintGeometry {
  width: number;
  height: number;
  offsetX: number;
  offsetY: number;
}

export function outpaintGeometry(source: Size, pad: Paddings): OutpaintGeometry {
  return {
    width: Math.max(source.width, Math.round(source.width * (1 + pad.left + pad.right))),
    height: Math.max(source.height, Math.round(source.height * (1 + pad.top + pad.bottom))),
    offsetX: Math.round(source.width * pad.left),
    offsetY: Math.round(source.height * pad.top),
  };
}

export const ANCHORS: [string, string][] = [
  ['tl', 'Top left'],
  ['tc', 'Top'],
  ['tr', 'Top right'],
  ['cl', 'Left'],
  ['cc', 'Center'],
  ['cr', 'Right'],
  ['bl', 'Bottom left'],
  ['bc', 'Bottom'],
  ['br', 'Bottom right'],
];

// ---- reset ----

const KEPT_ON_RESET = [
  'effectType',
  'outputKind',
  'model',
  'videoModel',
  'prompt',
  'negativePrompt',
  'aspectRatio',
  'videoAspectRatio',
  'videoDuration',
  'videoResolution',
  'generateAudio',
  'numInferenceSteps',
  'guidanceScale',
  'safetyTolerance',
  'upscaleScale',
  'seed',
  'assetId',
  'assetWidth',
  'assetHeight',
  'assetFilename',
  'assetMime',
  'lastCacheKey',
  'sourceKind',
  'videoId',
  'videoPath',
  'videoFilename',
  'videoMetadata',
  'videoHasAudio',
  'mediaFps',
  'frameCount',
  'generatedVideoEmbedded',
  'outpaintSourceWidth',
  'outpaintSourceHeight',
  'outpaintOffsetX',
  'outpaintOffsetY',
  'outpaintCanvasOffsetX',
  'outpaintCanvasOffsetY',
  'generationHistory',
];

/** An AI layer's reset: the defaults, keeping the prompt, model, options, seed and result. */
export function aiResetParameters(defaults: Params, current: Params): Params {
  const out = { ...defaults };
  for (const k of KEPT_ON_RESET) if (current[k] !== undefined) out[k] = current[k];
  return out;
}
