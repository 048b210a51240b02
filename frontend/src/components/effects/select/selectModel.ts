// The rules of the Select and Smart Select panels as plain functions: regions and their rows,
// the subject and selection switches, pins, the matte cache key and the generate button.
import { matteKeyText, wandRegion } from '../../../canvas/overlays/selectionTools';
import { parseCodedError } from '../../../shell/commandErrors';
import type { Params } from '../paths';

// ---- Select ----

/** The regions of a select layer; an object keyed by indices is read in index order. */
export function readRegions(value: unknown): Params[] {
  const isRegion = (r: unknown): r is Params => typeof r === 'object' && r !== null && !Array.isArray(r);
  if (Array.isArray(value)) return value.filter(isRegion);
  if (!isRegion(value)) return [];
  return Object.keys(value)
    .filter((k) => /^\d+$/.test(k))
    .sort((a, b) => Number(a) - Number(b))
    .map((k) => value[k])
    .filter(isRegion);
}

const TYPE_WORDS: Record<string, string> = { wand: 'Wand', polygon: 'Polygon', magnetic_polygon: 'Magnetic' };

export function regionTitle(region: Params, index: number): string {
  const type = TYPE_WORDS[String(region.regionType)] ?? 'Wand';
  return `${String(index + 1).padStart(2, '0')} · ${type} · ${region.op === 'subtract' ? '−' : '+'}`;
}

/** A wand region at the centre with the layer's tolerance and contiguity. */
export const panelRegion = (layer: Params): Params => wandRegion({ x: 0.5, y: 0.5 }, layer, false);

/** Clearing this many regions or more asks first. */
export const CLEAR_QUESTION_AT = 10;
export const clearQuestionText = (n: number) => `Discard all ${n} regions on this layer? This can be undone.`;

// ---- Smart Select ----

export const MAX_PINS = 32;
const RESULT_KEYS = ['assetId', 'assetWidth', 'assetHeight', 'assetFilename', 'assetMime'] as const;

export const hasResult = (p: Params) => typeof p.assetId === 'string' && p.assetId.length > 0;

/** The result asset and its cache key removed. */
export function withoutResult(p: Params): Params {
  const out = { ...p };
  for (const k of RESULT_KEYS) delete out[k];
  delete out.lastCacheKey;
  return out;
}

/** The subject shown: the stored polarity flipped while `invert` is on. */
export function shownSubject(p: Params): 'foreground' | 'background' {
  const stored = p.polarity === 'background' ? 'background' : 'foreground';
  if (p.invert !== true) return stored;
  return stored === 'foreground' ? 'background' : 'foreground';
}

export const chooseSubject = (p: Params, subject: string): Params => ({ ...p, polarity: subject, invert: false });

export const selectionModeOf = (p: Params): 'all' | 'sam' => (p.regionMode === 'sam' ? 'sam' : 'all');

/** Switching Auto and Pin clears the regions, the pins, the prepared key and the result. */
export function switchSelection(p: Params, mode: string): Params {
  const out = withoutResult({ ...p, regionMode: mode === 'sam' ? 'sam' : 'all', regions: [], samPrompts: [] });
  delete out.samPreparedCacheKey;
  return out;
}

export function pinsOf(p: Params): Params[] {
  return Array.isArray(p.samPrompts) ? p.samPrompts.filter((x): x is Params => typeof x === 'object' && x !== null) : [];
}

export function addPin(p: Params): Params {
  const pins = pinsOf(p);
  if (pins.length >= MAX_PINS) return p;
  return withoutResult({ ...p, samPrompts: [...pins, { id: `pin-${Date.now()}-${pins.length + 1}`, op: 'add', x: 0.5, y: 0.5 }] });
}

export function removePin(p: Params, index: number): Params {
  return withoutResult({ ...p, samPrompts: pinsOf(p).filter((_, i) => i !== index) });
}

export function movePin(p: Params, index: number, member: 'x' | 'y', value: number): Params {
  const v = Math.min(1, Math.max(0, value));
  return withoutResult({ ...p, samPrompts: pinsOf(p).map((pin, i) => (i === index ? { ...pin, [member]: v } : pin)) });
}

export const pinCoalesceKey = (layerId: string, index: number, member: string) => `smart-select::prompt::${layerId}::${index}::${member}`;

/** The model of the current selection mode. */
export const MATTE_MODEL = 'birefnet-lite-v1';
export const PIN_MODEL = 'efficientsam-ti-v1';
const textOr = (v: unknown, fallback: string) => (typeof v === 'string' && v ? v : fallback);
export const modelIdOf = (p: Params) => (selectionModeOf(p) === 'sam' ? textOr(p.samModelId, PIN_MODEL) : textOr(p.modelId, MATTE_MODEL));

/** The cache key of a matte for the current inputs. */
export const matteCacheKey = (upstreamHash: string, p: Params): string => matteKeyText(upstreamHash, modelIdOf(p), selectionModeOf(p) === 'sam' ? pinsOf(p) : null);

/** A stored result whose key differs from the current inputs. */
export const isStale = (p: Params, currentKey: string | null) => hasResult(p) && currentKey !== null && p.lastCacheKey !== currentKey;

export interface ModelStatus {
  available: boolean;
  modelInstalled: boolean;
  message: string;
}

/** A status answer, or a failed call counted as unavailable with its error as the message. */
export function readStatus(answer: unknown, failure?: string): ModelStatus {
  if (failure !== undefined) return { available: false, modelInstalled: false, message: failure };
  const a = typeof answer === 'object' && answer !== null ? (answer as Record<string, unknown>) : {};
  return { available: a.available === true, modelInstalled: a.modelInstalled === true, message: typeof a.message === 'string' ? a.message : '' };
}

/**
 * The warning of a model that is not available and installed: its message for the user, without
 * the machine-readable code it begins with ("SMART_MASK_MODEL:"), or the general text when it
 * says nothing more.
 */
export function statusWarning(s: ModelStatus | null): string | null {
  if (!s || (s.available && s.modelInstalled)) return null;
  const message = parseCodedError(s.message)?.message ?? s.message.trim();
  return message || 'Smart Select model is unavailable.';
}

export interface GenerateButton {
  label: 'Generate' | 'Regenerate' | 'Prepare';
  disabled: boolean;
  tooltip?: string;
}

export function generateButton(p: Params, s: { hasSource: boolean; running: boolean; status: ModelStatus | null }): GenerateButton {
  const pin = selectionModeOf(p) === 'sam';
  const label = pin ? (pinsOf(p).length === 0 ? 'Prepare' : 'Regenerate') : hasResult(p) ? 'Regenerate' : 'Generate';
  if (!s.hasSource) return { label, disabled: true, tooltip: 'Load an image first.' };
  if (s.running) return { label, disabled: true };
  const warning = statusWarning(s.status);
  if (warning) return { label, disabled: true, tooltip: warning };
  return { label, disabled: false };
}
