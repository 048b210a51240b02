// The page's client of the metered AI service: the request wrapper over `ai_credit_request`,
// the service's paths, the messages of its "AI_CREDITS_" codes, the checks of the addresses
// it hands over and of its model catalogue. The generation panels use these too.
import { invoke } from '../bridge';
import { errorText } from '../shell/commandErrors';
import { signedInAccountId } from './authStore';
import { BILLING_PORTAL_HOSTS, isHttpsOn, MAKER_SITE_HOSTS, parseUrl } from './site';

export const AI_CREDITS_AUTH_REQUIRED = 'AI_CREDITS_AUTH_REQUIRED';
export const AI_CREDITS_ACCOUNT_CHANGED = 'AI_CREDITS_ACCOUNT_CHANGED';
export const AI_CREDITS_CONTEXT_CHANGED = 'AI_CREDITS_CONTEXT_CHANGED';
export const AI_CREDITS_AI_CONSENT_REQUIRED = 'AI_CREDITS_AI_CONSENT_REQUIRED';
export const AI_CREDITS_INVALID_CATALOG = 'AI_CREDITS_INVALID_CATALOG';
export const AI_CREDITS_UNSAFE_CHECKOUT_URL = 'AI_CREDITS_UNSAFE_CHECKOUT_URL';
/** The native client's refusal of a method and path it does not send (an id of a shape its
 * paths never carry). */
export const AI_CREDITS_REQUEST_NOT_ALLOWED = 'AI_CREDITS_REQUEST_NOT_ALLOWED';
export const AI_CATALOG_TTL_MS = 60_000;

export type AiMethod = 'GET' | 'POST';

const id = (value: string) => encodeURIComponent(value);

/** The service's paths; ids are URL-encoded. */
export const aiPaths = {
  wallet: '/v1/ai/wallet',
  catalog: '/v1/ai/catalog',
  jobs: '/v1/ai/jobs',
  quotes: '/v1/ai/quotes',
  consent: '/v1/ai/consent',
  offers: '/v1/ai/billing/offers',
  portal: '/v1/ai/billing/portal',
  checkouts: '/v1/ai/billing/checkouts',
  checkout: (checkoutId: string) => `/v1/ai/billing/checkouts/${id(checkoutId)}`,
  job: (jobId: string) => `/v1/ai/jobs/${id(jobId)}`,
  cancelJob: (jobId: string) => `/v1/ai/jobs/${id(jobId)}/cancel`,
} as const;

/** Set by the AI terms consent: called when a request of the signed-in account is refused
 * for missing AI consent. */
export const aiRequestHooks = {
  consentRequired: (accountId: string): void => {
    void accountId;
  },
};

/** True when `err` is exactly the coded text `code`. */
export function isAiError(err: unknown, code: string): boolean {
  return errorText(err).trim().toUpperCase() === code;
}

/** One call of the service for the signed-in account (or the given one); fails with
 * "AI_CREDITS_AUTH_REQUIRED" before calling when nobody is signed in, whatever account the
 * caller names. */
export async function aiCreditRequest<T = unknown>(
  method: AiMethod,
  path: string,
  body: unknown = null,
  accountId: string | null = signedInAccountId(),
): Promise<T> {
  if (!accountId || signedInAccountId() === null) throw new Error(AI_CREDITS_AUTH_REQUIRED);
  try {
    return await invoke<T>('ai_credit_request', { method, path, body, expectedAccountId: accountId });
  } catch (err) {
    if (isAiError(err, AI_CREDITS_AI_CONSENT_REQUIRED) && accountId === signedInAccountId()) {
      aiRequestHooks.consentRequired(accountId);
    }
    throw err;
  }
}

// ---- messages of the service's codes ----

type Matcher = { exact: string[] } | { words: RegExp };

const rows: [Matcher, string][] = [
  [
    { exact: ['SERVICE_UNAVAILABLE', 'INTERNAL_SERVER_ERROR', 'INVALID_CATALOG', 'CATALOG_UNAVAILABLE'] },
    'quorvane AI is temporarily unavailable. Try again later.',
  ],
  [{ exact: ['AI_CONSENT_REQUIRED'] }, 'Review the current AI terms and confirm your eligibility, then try your action again.'],
  [{ exact: ['RATE_LIMITED', 'AI_RATE_LIMITED'] }, 'Too many AI requests. Wait a moment before trying again.'],
  [{ words: /INPUT_ASSET_NOT_FOUND/ }, 'The source image is no longer available. Generate again from the intended layer.'],
  [{ words: /ASSET_EXPIRED/ }, 'This AI result has expired and can no longer be imported.'],
  [{ words: /ASSET_NOT_FOUND/ }, 'This AI result is no longer available to import. Refresh AI activity.'],
  [{ words: /JOB_NOT_FOUND/ }, 'This AI job is no longer available. Refresh AI activity.'],
  [{ words: /NOT_FOUND/ }, 'The requested AI item is no longer available. Refresh AI activity.'],
  [{ words: /CONTEXT_CHANGED/ }, 'The project or layer changed. Generate again from the intended layer.'],
  [{ words: /ACCOUNT_CHANGED/ }, 'Your account changed. Refresh AI activity before continuing.'],
  [{ words: /WALLET_SUSPENDED/ }, 'AI spending is paused while a billing adjustment is resolved. Contact support about your AI credits.'],
  [{ words: /AUTH_REQUIRED|AUTH_FAILED|AI_AUTH_REQUIRED/ }, 'Sign in or refresh your account in Settings to use quorvane AI.'],
  [{ words: /INSUFFICIENT|BALANCE|QUOTA/ }, 'Not enough AI credits. Open Settings → Generative AI to add credits.'],
  [{ words: /EXPIRED.*QUOTE|QUOTE.*EXPIRED/ }, 'Pricing expired. Click Generate again to use the latest price.'],
  [{ words: /PRICE_CHANGED|CREDIT_CAP_EXCEEDED/ }, 'Credit cost changed. Review the updated estimate and click Generate again.'],
  [{ words: /ESTIMATE_UNAVAILABLE/ }, 'Credit cost is unavailable. Refresh AI credits in Settings and try again.'],
  [
    { words: /SOURCE.*LARGE|SOURCE.*DIMENSIONS|UNSUPPORTED_DIMENSIONS/ },
    'This input exceeds the model limits. Use a PNG up to 2048 × 2048 and 20 MB, or reduce the output size.',
  ],
  [{ exact: ['INVALID_QUOTE_INPUT'] }, 'This model does not support the prompt or settings. Adjust them and try again.'],
  [{ words: /UNSUPPORTED_MODEL|UNSUPPORTED.*SETTING/ }, 'Choose a model and settings available with quorvane AI.'],
  [{ words: /CHECKOUT_UNAVAILABLE|BILLING_ACCOUNT_REQUIRED/ }, 'AI purchases are not available for this account yet.'],
  [{ words: /UNAVAILABLE|NOT_CONFIGURED|DISABLED/ }, 'quorvane AI is currently unavailable. Your prompt and settings have been kept.'],
  [{ words: /NETWORK|FETCH|TIMEDOUT/ }, 'Could not reach quorvane AI. Check AI activity before submitting another generation.'],
  [{ words: /CANCELLED/ }, 'The AI job was cancelled.'],
  [{ words: /OUTCOME_UNKNOWN|SUBMISSION_UNKNOWN/ }, 'The job outcome is still being checked. Open AI activity before generating again.'],
];

export const AI_CREDITS_FALLBACK_MESSAGE = 'quorvane AI could not complete this request. Refresh AI activity for its current status.';

/** The user's message for a failure of the service: exact rows compare the whole upper-cased
 * text, the others look for their words anywhere; the first match wins. */
export function aiCreditsErrorMessage(err: unknown): string {
  const text = errorText(err).trim().toUpperCase();
  for (const [matcher, message] of rows) {
    const hit = 'exact' in matcher ? matcher.exact.some((code) => text === `AI_CREDITS_${code}`) : matcher.words.test(text);
    if (hit) return message;
  }
  return AI_CREDITS_FALLBACK_MESSAGE;
}

/** A failure as a tab shows it: a coded text by the table, a sentence as it stands. */
export function aiFailureText(err: unknown): string {
  const text = errorText(err).trim();
  return /^[A-Z][A-Z0-9_]*(:|$)/.test(text) ? aiCreditsErrorMessage(text) : text;
}

/** The end of a "Could not refresh …." text. */
export function refreshErrorSuffix(err: unknown): string {
  const text = errorText(err).toUpperCase();
  if (/AUTH_REQUIRED|AUTH_FAILED|AI_AUTH_REQUIRED|ACCOUNT_CHANGED|WALLET_SUSPENDED|RATE_LIMITED/.test(text)) {
    return ` ${aiCreditsErrorMessage(err)}`;
  }
  if (/NETWORK|FETCH|TIMEDOUT/.test(text)) return ' Check your connection and select Refresh to try again.';
  return ' Select Refresh to try again.';
}

// ---- addresses handed over by the service ----

/** A checkout page: https on the maker's web site, without user name, password or port. */
export function checkCheckoutUrl(text: unknown): string {
  const url = typeof text === 'string' ? parseUrl(text) : null;
  if (!url || !isHttpsOn(url, MAKER_SITE_HOSTS)) throw new Error(AI_CREDITS_UNSAFE_CHECKOUT_URL);
  return text as string;
}

/** The billing portal: https on the provider's customer-portal hosts, without user name or password. */
export function checkPortalUrl(text: unknown): string {
  const url = typeof text === 'string' ? parseUrl(text) : null;
  if (!url || !isHttpsOn(url, BILLING_PORTAL_HOSTS, { allowPort: true })) throw new Error(AI_CREDITS_UNSAFE_CHECKOUT_URL);
  return text as string;
}

// ---- the model catalogue ----

export const AI_OPERATIONS = ['image_generate', 'image_edit', 'image_upscale', 'image_outpaint', 'video_generate'] as const;
export type AiOperation = (typeof AI_OPERATIONS)[number];

export interface AiCreditPricing {
  kind: 'fixed' | 'output_pixels' | 'video';
  [member: string]: unknown;
}

export interface AiModel {
  modelId: string;
  operation: AiOperation;
  label: string;
  description: string;
  displayOrder: number;
  supported: boolean;
  available: boolean;
  maxImages?: number;
  creditPricing: AiCreditPricing | null;
  capabilities?: unknown;
  dimensions?: unknown;
  [member: string]: unknown;
}

export interface AiCatalog {
  schemaVersion: 1;
  catalogVersion: string;
  pricingVersion: string;
  available: boolean;
  defaults: Partial<Record<AiOperation, string | null>>;
  models: AiModel[];
}

const MAX_MODELS = 100;
const MAX_PRICING_ROWS = 512;
const MAX_VERSION_LENGTH = 128;

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const isVersion = (v: unknown) => typeof v === 'string' && v.length > 0 && v.length <= MAX_VERSION_LENGTH;
const isOperation = (v: unknown): v is AiOperation => AI_OPERATIONS.includes(v as AiOperation);
const rowsWithin = (v: unknown) => Array.isArray(v) && v.length >= 1 && v.length <= MAX_PRICING_ROWS;

function pricingValid(p: unknown): boolean {
  if (p === null) return true;
  if (!isObject(p)) return false;
  if (p.kind === 'fixed') return true;
  if (p.kind === 'output_pixels') return rowsWithin(p.tiers);
  if (p.kind === 'video') return rowsWithin(p.options);
  return false;
}

function modelValid(m: unknown): m is AiModel {
  return (
    isObject(m) &&
    typeof m.modelId === 'string' &&
    m.modelId.length > 0 &&
    isOperation(m.operation) &&
    typeof m.label === 'string' &&
    (m.description === undefined || typeof m.description === 'string') &&
    typeof m.displayOrder === 'number' &&
    Number.isFinite(m.displayOrder) &&
    typeof m.supported === 'boolean' &&
    typeof m.available === 'boolean' &&
    (m.maxImages === undefined || (Number.isInteger(m.maxImages) && (m.maxImages as number) >= 1)) &&
    pricingValid(m.creditPricing ?? null)
  );
}

/** The catalogue as answered, checked as a whole; any fault refuses all of it with
 * "AI_CREDITS_INVALID_CATALOG". */
export function validateAiCatalog(value: unknown): AiCatalog {
  const bad = () => new Error(AI_CREDITS_INVALID_CATALOG);
  const c = isObject(value) && !('schemaVersion' in value) && isObject(value.catalog) ? value.catalog : value;
  if (!isObject(c) || c.schemaVersion !== 1 || !isVersion(c.catalogVersion) || !isVersion(c.pricingVersion)) throw bad();
  if (typeof c.available !== 'boolean' || !Array.isArray(c.models) || c.models.length > MAX_MODELS) throw bad();
  const byId = new Map<string, AiModel>();
  for (const m of c.models) {
    if (!modelValid(m) || byId.has(m.modelId)) throw bad();
    byId.set(m.modelId, m);
  }
  if (!isObject(c.defaults)) throw bad();
  const defaults: Partial<Record<AiOperation, string | null>> = {};
  for (const [operation, modelId] of Object.entries(c.defaults)) {
    if (!isOperation(operation)) throw bad();
    if (modelId === null) {
      defaults[operation] = null;
      continue;
    }
    const model = typeof modelId === 'string' ? byId.get(modelId) : undefined;
    if (!model || model.operation !== operation || !model.supported || !model.available) throw bad();
    defaults[operation] = modelId as string;
  }
  return {
    schemaVersion: 1,
    catalogVersion: c.catalogVersion as string,
    pricingVersion: c.pricingVersion as string,
    available: c.available,
    defaults,
    models: c.models as AiModel[],
  };
}
