// One AI generation run: account, consent and model checks, the source upload, the quote, the
// wallet checks, the job submission and its polling, and the import of the first result. The
// registry keeps one run per account, project and layer.
import { invoke } from '../bridge';
import { aiCreditRequest, aiCreditsErrorMessage, aiPaths, type AiOperation } from '../account/aiCredits';
import { cancelAiConsent, ensureAiConsent } from '../account/aiConsent';
import { signedInAccountId } from '../account/authStore';
import { readWallet, useAiCreditsStore } from '../account/creditsStore';
import { installDocumentParts } from '../documents/documentParts';
import { errorText } from '../shell/commandErrors';
import { createLogger } from '../shell/logger';
import { capabilitiesOf } from './aiModels';

const log = createLogger('quorvane::ui::ai-run');

export const RUN_CANCELLED = 'GENAI_CANCELLED:Request cancelled';
export const POLL_INTERVAL_MS = 2000;
export const POLL_LIMIT_MS = 15 * 60 * 1000;
export const RESULT_READY_NOTICE = 'Your AI result is ready in Settings → Generative AI → Activity.';
export const jobKeyStorageName = (quoteId: string) => `quorvane-ai-job:${quoteId}`;

/** A run's failure; `jobFinished` tells that the service finished the job all the same. */
export class AiRunError extends Error {
  constructor(
    message: string,
    readonly jobFinished = false,
  ) {
    super(message);
  }
}

// ---- the registry ----

export interface RunKey {
  accountId: string;
  projectId: string;
  effectId: string;
}

let nextRunId = 1;
const runs = new Map<number, RunKey>();
const cancelAsked = new Set<number>();
const listeners = new Set<() => void>();

const sameKey = (a: RunKey, b: RunKey) => a.accountId === b.accountId && a.projectId === b.projectId && a.effectId === b.effectId;
const tell = () => {
  for (const l of [...listeners]) l();
};

/** Registers a run; null while the same account, project and layer already has one. */
export function beginRun(key: RunKey): number | null {
  for (const k of runs.values()) if (sameKey(k, key)) return null;
  const id = nextRunId++;
  runs.set(id, { ...key });
  tell();
  return id;
}

export function endRun(runId: number): void {
  if (!runs.delete(runId)) return;
  cancelAsked.delete(runId);
  tell();
}

export function runOf(key: RunKey): number | null {
  for (const [id, k] of runs) if (sameKey(k, key)) return id;
  return null;
}

/** Listens to runs starting and ending; answers the unsubscribe. */
export function onRunsChange(listener: () => void): () => void {
  listeners.add(listener);
  return () => void listeners.delete(listener);
}

// ---- live runs and cancellation ----

interface LiveRun {
  accountId: string;
  jobId: string | null;
  cancelRequested: boolean;
  waitingForConsent: boolean;
  current: () => boolean;
}

const live = new Map<number, LiveRun>();

function cancelJob(run: LiveRun): void {
  if (!run.jobId) return;
  aiCreditRequest('POST', aiPaths.cancelJob(run.jobId), null, run.accountId).catch((err) => log.warn('AI job cancel failed', { error: errorText(err) }));
}

/** Cancels a run: closes a waiting consent dialog and asks the service to cancel its job. */
export function cancelRun(runId: number): void {
  if (!runs.has(runId)) return;
  cancelAsked.add(runId);
  const run = live.get(runId);
  if (!run) return;
  run.cancelRequested = true;
  if (run.waitingForConsent) cancelAiConsent();
  cancelJob(run);
}

export function cancelAllRuns(): void {
  for (const id of [...runs.keys()]) cancelRun(id);
}

// A project that closes takes its runs along: their jobs are cancelled, not left running and
// charging credits for results that nothing would apply.
installDocumentParts({ clearAiActivity: cancelAllRuns });

// ---- the run ----

export interface RunRequest {
  runId: number;
  accountId: string;
  operation: AiOperation;
  modelId: string;
  inputs: Record<string, unknown>;
  maxCredits: number;
  /** The panel's check: same project, account and layer of the same type. */
  contextCurrent: () => boolean;
  /** Base-64 PNG of the source image, for the image-based operations. */
  sourceImageB64?: string;
}

export interface RunResult {
  assetId: string;
  width: number;
  height: number;
  filename: string;
  mime: string;
  /** The imported video's facts (video runs). */
  video?: Record<string, unknown>;
  seed: number | null;
  creditsCharged: number;
}

/** Time of the run; tests replace it. */
export const runClock = {
  now: () => Date.now(),
  sleep: (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms)),
};

const obj = (v: unknown): Record<string, unknown> => (typeof v === 'object' && v !== null && !Array.isArray(v) ? (v as Record<string, unknown>) : {});
const num = (v: unknown, fallback = 0) => (typeof v === 'number' && Number.isFinite(v) ? v : fallback);

function requestKeyOf(quoteId: string): string {
  const name = jobKeyStorageName(quoteId);
  let key: string | null = null;
  try {
    key = localStorage.getItem(name);
  } catch {
    key = null;
  }
  if (!key) {
    key = crypto.randomUUID();
    try {
      localStorage.setItem(name, key);
    } catch (err) {
      log.warn('AI job key not kept', { error: errorText(err) });
    }
  }
  return key;
}

/** The largest seed a run draws. */
export const MAX_DRAWN_SEED = 2147483647;

/** A random seed in 1..2147483647. */
export function randomSeed(): number {
  const r = crypto.getRandomValues(new Uint32Array(1))[0]!;
  return (r % MAX_DRAWN_SEED) + 1;
}

/** Runs one generation in order; every awaited step re-checks the context. */
export async function runGeneration(req: RunRequest): Promise<RunResult> {
  const { runId, accountId } = req;
  if (!Number.isInteger(req.maxCredits) || req.maxCredits < 1 || req.maxCredits > 1_000_000) throw new AiRunError('AI_CREDITS_ESTIMATE_UNAVAILABLE');
  const run: LiveRun = { accountId, jobId: null, cancelRequested: cancelAsked.has(runId), waitingForConsent: false, current: req.contextCurrent };
  if (run.cancelRequested) throw new AiRunError(RUN_CANCELLED);
  live.set(runId, run);
  let jobFinished = false;
  const check = () => {
    if (run.cancelRequested || cancelAsked.has(runId)) throw new AiRunError(RUN_CANCELLED, jobFinished);
    if (!run.current()) throw new AiRunError('AI_CREDITS_CONTEXT_CHANGED', jobFinished);
    if (signedInAccountId() !== accountId) throw new AiRunError('AI_CREDITS_ACCOUNT_CHANGED', jobFinished);
  };
  try {
    check();
    run.waitingForConsent = true;
    try {
      await ensureAiConsent(accountId);
    } finally {
      run.waitingForConsent = false;
    }
    check();
    const catalog = await useAiCreditsStore.getState().refreshCatalog(accountId, true);
    check();
    if (!catalog) throw new AiRunError('AI_CREDITS_CATALOG_UNAVAILABLE');
    const model = catalog.models.find((m) => m.modelId === req.modelId && m.operation === req.operation);
    if (!model || !model.supported || !model.available) throw new AiRunError('AI_CREDITS_UNSUPPORTED_MODEL');
    const inputs: Record<string, unknown> = { ...req.inputs, operation: req.operation, modelId: req.modelId };
    if (capabilitiesOf(model).seed && !(typeof inputs.seed === 'number' && inputs.seed > 0)) inputs.seed = randomSeed();
    if (req.sourceImageB64 !== undefined) {
      const upload = obj(await invoke('ai_credit_upload_source', { imageB64: req.sourceImageB64, expectedAccountId: accountId }));
      check();
      if (typeof upload.inputAssetId !== 'string') throw new AiRunError('AI_CREDITS_INVALID_RESULT');
      inputs.inputAssetId = upload.inputAssetId;
    }
    const quote = obj(await aiCreditRequest('POST', aiPaths.quotes, inputs, accountId));
    check();
    const wallet = readWallet(await aiCreditRequest('GET', aiPaths.wallet, null, accountId));
    check();
    const credits = num(quote.credits, Number.NaN);
    if (typeof quote.quoteId !== 'string' || !Number.isFinite(credits)) throw new AiRunError('AI_CREDITS_INVALID_QUOTE');
    if (wallet.suspendedReason) throw new AiRunError('AI_CREDITS_WALLET_SUSPENDED');
    if (wallet.availableCredits < credits) throw new AiRunError('AI_CREDITS_INSUFFICIENT_CREDITS');
    if (credits > req.maxCredits) throw new AiRunError('AI_CREDITS_PRICE_CHANGED');
    if (num(quote.expiresAt, Number.POSITIVE_INFINITY) * 1000 <= runClock.now()) throw new AiRunError('AI_CREDITS_QUOTE_EXPIRED');
    const body = { quoteId: quote.quoteId, requestKey: requestKeyOf(quote.quoteId), maxCredits: req.maxCredits };
    let job = obj(await aiCreditRequest('POST', aiPaths.jobs, body, accountId));
    job = obj(job.job ?? job);
    if (typeof job.jobId === 'string') run.jobId = job.jobId;
    jobFinished = job.status === 'succeeded';
    void useAiCreditsStore.getState().refresh(accountId);
    if (run.cancelRequested || cancelAsked.has(runId)) {
      run.cancelRequested = true;
      cancelJob(run);
    }
    check();
    if (!run.jobId) throw new AiRunError('AI_CREDITS_INVALID_RESULT');
    const started = runClock.now();
    while (job.status !== 'succeeded' && job.status !== 'failed' && job.status !== 'cancelled') {
      if (runClock.now() - started >= POLL_LIMIT_MS) throw new AiRunError('AI_CREDITS_OUTCOME_UNKNOWN');
      await runClock.sleep(POLL_INTERVAL_MS);
      check();
      const answer = obj(await aiCreditRequest('GET', aiPaths.job(run.jobId), null, accountId));
      job = obj(answer.job ?? answer);
      jobFinished = job.status === 'succeeded';
      check();
    }
    if (job.status === 'cancelled') throw new AiRunError(RUN_CANCELLED);
    if (job.status === 'failed') throw new AiRunError(`AI_CREDITS_${typeof job.errorCode === 'string' && job.errorCode ? job.errorCode : 'FAILED'}`);
    const first = obj(Array.isArray(job.assets) ? job.assets[0] : undefined);
    if (typeof first.assetId !== 'string') throw new AiRunError('AI_CREDITS_INVALID_RESULT', true);
    const seed = typeof obj(quote.input).seed === 'number' ? (obj(quote.input).seed as number) : typeof inputs.seed === 'number' ? inputs.seed : null;
    const creditsCharged = num(job.chargedCredits);
    if (req.operation === 'video_generate') {
      const v = obj(await invoke('ai_credit_import_video', { assetId: first.assetId, expectedAccountId: accountId }));
      check();
      return { assetId: String(v.videoId ?? first.assetId), width: num(v.width), height: num(v.height), filename: String(v.filename ?? ''), mime: String(v.mime ?? ''), video: v, seed, creditsCharged };
    }
    const a = obj(await invoke('ai_credit_import_asset', { assetId: first.assetId, expectedAccountId: accountId }));
    check();
    return { assetId: String(a.assetId ?? first.assetId), width: num(a.width), height: num(a.height), filename: String(a.filename ?? ''), mime: String(a.mime ?? ''), seed, creditsCharged };
  } catch (err) {
    if (!(err instanceof AiRunError)) log.warn('AI run failed', { error: errorText(err) });
    throw err;
  } finally {
    live.delete(runId);
    if (signedInAccountId() === accountId) void useAiCreditsStore.getState().refresh(accountId);
  }
}

// ---- how a failure is shown ----

export const UNEXPECTED_ADVICE = 'An unexpected error occurred. Please try again.';
export const CANCELLED_ADVICE = 'Request cancelled. Click Generate to try again.';

export const isCancellation = (err: unknown) => errorText(err).startsWith('GENAI_CANCELLED:');

/** An error text fit to show: embedded image data elided, at most 600 characters (whole ones,
 * so that the text stays well formed for the log). */
export function shownErrorText(err: unknown): string {
  const text = errorText(err).replace(/data:image\/[a-z0-9.+-]+;base64,[A-Za-z0-9+/=]+/gi, '[image data elided]');
  return text.length > 600 ? Array.from(text).slice(0, 600).join('') : text;
}

export interface RunErrorView {
  title: string;
  message: string;
  advice?: string;
}

/** The notice of a failed run; null for a cancellation. */
export function runErrorView(err: unknown, panelTitle: string): RunErrorView | null {
  if (isCancellation(err)) return null;
  const text = errorText(err).trim();
  if (text.startsWith('AI_CREDITS_')) return { title: 'quorvane AI', message: aiCreditsErrorMessage(text) };
  return { title: panelTitle, message: shownErrorText(err), advice: UNEXPECTED_ADVICE };
}

/** True when a run ended for a context that no longer holds, or was cancelled while its result
 * was imported, although its job finished: the result waits in the activity list. */
export const resultWaitsInActivity = (err: unknown) =>
  err instanceof AiRunError && err.jobFinished && (err.message === 'AI_CREDITS_CONTEXT_CHANGED' || err.message === RUN_CANCELLED);
