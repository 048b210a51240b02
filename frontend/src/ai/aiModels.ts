// The AI models as the generation panels read them: capabilities, the price estimate of one
// output, the availability message and the model choices of an operation.
import type { AiCatalog, AiModel, AiOperation } from '../account/aiCredits';
import type { AiWallet } from '../account/creditsStore';

export interface PromptCapability {
  required: boolean;
  minLength: number;
  maxLength: number;
}

export interface ValuesCapability {
  values: (string | number)[];
  default: string | number | null;
  style?: string;
}

export interface RangeCapability {
  min?: number;
  max?: number;
  default?: number;
  step?: number;
}

export interface DimensionPreset {
  value: string;
  label: string;
  width: number;
  height: number;
}

export interface ModelCapabilities {
  prompt: PromptCapability;
  negativePrompt: boolean;
  seed: boolean;
  generateAudio: boolean;
  aspectRatio: ValuesCapability | null;
  duration: ValuesCapability | null;
  resolution: ValuesCapability | null;
  scale: ValuesCapability | null;
  numInferenceSteps: RangeCapability | null;
  guidanceScale: RangeCapability | null;
  safetyTolerance: RangeCapability | null;
  presets: DimensionPreset[];
}

const obj = (v: unknown): Record<string, unknown> => (typeof v === 'object' && v !== null && !Array.isArray(v) ? (v as Record<string, unknown>) : {});
const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

function values(v: unknown): ValuesCapability | null {
  const o = obj(v);
  if (!Array.isArray(o.values)) return null;
  const list = o.values.filter((x): x is string | number => typeof x === 'string' || finite(x));
  if (list.length === 0) return null;
  const d = typeof o.default === 'string' || finite(o.default) ? o.default : null;
  return { values: list, default: d, ...(typeof o.style === 'string' ? { style: o.style } : {}) };
}

// `true` or a record (its members optional) states the capability; anything else does not.
function range(v: unknown): RangeCapability | null {
  if (v === true) return {};
  if (typeof v !== 'object' || v === null || Array.isArray(v)) return null;
  const o = v as Record<string, unknown>;
  const out: RangeCapability = {};
  for (const k of ['min', 'max', 'default', 'step'] as const) if (finite(o[k])) out[k] = o[k] as number;
  return out;
}

/** The capabilities of a model, with everything it does not state turned off. */
export function capabilitiesOf(model: AiModel | null | undefined): ModelCapabilities {
  const c = obj(model?.capabilities);
  const p = obj(c.prompt);
  const presets = (Array.isArray(obj(model?.dimensions).presets) ? (obj(model?.dimensions).presets as unknown[]) : []).flatMap((raw) => {
    const r = obj(raw);
    return typeof r.value === 'string' && finite(r.width) && finite(r.height) && r.width > 0 && r.height > 0
      ? [{ value: r.value, label: typeof r.label === 'string' ? r.label : r.value, width: r.width, height: r.height }]
      : [];
  });
  const scale = values(c.scale);
  return {
    prompt: { required: p.required === true, minLength: finite(p.minLength) ? p.minLength : 0, maxLength: finite(p.maxLength) ? p.maxLength : c.prompt === false ? 0 : 4000 },
    negativePrompt: c.negativePrompt === true,
    seed: c.seed === true,
    generateAudio: c.generateAudio === true,
    aspectRatio: values(c.aspectRatio),
    duration: values(c.duration),
    resolution: values(c.resolution),
    scale: scale && { ...scale, values: scale.values.filter((s) => finite(s) && s >= 1 && s <= 64) },
    numInferenceSteps: range(c.numInferenceSteps),
    guidanceScale: range(c.guidanceScale),
    safetyTolerance: range(c.safetyTolerance),
    presets,
  };
}

/** The dimension preset of an aspect ratio: the model's default ratio when none is chosen, the
 * first preset when the model takes no ratio; null when none matches or the ratio is not listed. */
export function presetFor(caps: ModelCapabilities, ratio: string | null | undefined): DimensionPreset | null {
  if (!caps.aspectRatio) return caps.presets[0] ?? null;
  const chosen = ratio || (caps.aspectRatio.default === null ? null : String(caps.aspectRatio.default));
  if (!chosen || !caps.aspectRatio.values.map(String).includes(chosen)) return null;
  return caps.presets.find((p) => p.value === chosen) ?? null;
}

export interface EstimateInput {
  width?: number;
  height?: number;
  duration?: string | number | null;
  resolution?: string | number | null;
  generateAudio?: boolean | null;
}

/** The credits of one output; null when the model is unsupported, unpriced or the input has no price. */
export function estimateCredits(model: AiModel | null | undefined, input: EstimateInput): number | null {
  if (!model || !model.supported || !model.creditPricing) return null;
  const pricing = model.creditPricing;
  const credits = (v: unknown) => (finite(v) ? v : null);
  if (pricing.kind === 'fixed') return credits(pricing.credits);
  if (pricing.kind === 'output_pixels') {
    const { width, height } = input;
    if (!finite(width) || !finite(height) || width <= 0 || height <= 0) return null;
    const tiers = Array.isArray(pricing.tiers) ? pricing.tiers.map(obj) : [];
    const tier = tiers.find((t) => finite(t.maxPixels) && t.maxPixels >= width * height);
    return tier ? credits(tier.credits) : null;
  }
  const caps = capabilitiesOf(model);
  // A choice the model has no option for (one left by another model) prices as no choice.
  const duration = caps.duration ? (input.duration ?? caps.duration.default ?? null) : null;
  const resolution = caps.resolution ? (input.resolution ?? caps.resolution.default ?? null) : null;
  const audio = caps.generateAudio ? (input.generateAudio ?? true) : false;
  const options = Array.isArray(pricing.options) ? pricing.options.map(obj) : [];
  const hit = options.find(
    (o) =>
      String(o.duration ?? null) === String(duration) &&
      String(o.resolution ?? null) === String(resolution) &&
      (o.generateAudio === true) === audio,
  );
  return hit ? credits(hit.credits) : null;
}

export const SIGN_IN_MESSAGE = 'Sign in to use quorvane AI.';
export const MODEL_UNAVAILABLE = 'This model is unavailable.';

export interface AvailabilityInput {
  accountId: string | null;
  catalog: AiCatalog | null;
  loading: boolean;
  wallet: AiWallet | null;
}

/** Null when the model can be used, else the message that says why not. */
export function availabilityMessage(s: AvailabilityInput, operation: AiOperation, modelId: string | null | undefined): string | null {
  if (!s.accountId) return SIGN_IN_MESSAGE;
  if (!s.catalog) return s.loading ? 'Loading AI model availability.' : 'Refresh AI credits in Settings to load model availability.';
  if (s.wallet?.suspendedReason) return 'AI credits are suspended. Open AI credits in Settings for account details.';
  const model = s.catalog.models.find((m) => m.modelId === modelId && m.operation === operation);
  if (!model) return 'Refresh AI credits in Settings to update model availability.';
  if (!model.supported) return MODEL_UNAVAILABLE;
  if (!s.catalog.available) return 'quorvane AI is unavailable.';
  if (!model.available) return MODEL_UNAVAILABLE;
  return null;
}

export interface ModelChoice {
  value: string;
  label: string;
  description: string;
  disabled: boolean;
  tooltip?: string;
}

/** The models of an operation by display order; a stored model the catalogue lacks comes first. */
export function modelChoices(catalog: AiCatalog | null, operation: AiOperation, stored: string | null | undefined): ModelChoice[] {
  const models = (catalog?.models ?? []).filter((m) => m.operation === operation).sort((a, b) => a.displayOrder - b.displayOrder);
  const out: ModelChoice[] = models.map((m) => ({
    value: m.modelId,
    label: m.label,
    description: m.description ?? '',
    disabled: !m.supported,
    ...(m.supported ? {} : { tooltip: MODEL_UNAVAILABLE }),
  }));
  if (stored && catalog && !models.some((m) => m.modelId === stored))
    out.unshift({ value: stored, label: 'Unavailable model', description: 'Choose another model to generate.', disabled: true, tooltip: 'Choose another model to generate.' });
  return out;
}

/** The model a panel uses: the stored one, else the catalogue's default of the operation. */
export function modelOf(catalog: AiCatalog | null, operation: AiOperation, stored: string | null | undefined): AiModel | null {
  const id = stored || catalog?.defaults[operation] || null;
  return catalog?.models.find((m) => m.modelId === id && m.operation === operation) ?? null;
}
