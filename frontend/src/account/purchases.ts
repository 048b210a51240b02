// The actions of the "Generative AI" tab: buying credits (with the purchase record that keeps
// one request id per account and offer, so a retry never buys twice), the billing portal,
// importing a finished result into the open project, and cancelling a job. Each answers the
// status line to show, or fails with a coded text or a sentence.
import { invoke } from '../bridge';
import { errorText } from '../shell/commandErrors';
import { addEffectLayer } from '../layers/actions';
import { imageLayer, parametersOf, videoLayer, type AssetMeta } from '../documents/mediaLayers';
import { currentProjectIdentity, isSameProject } from '../stores/projectStore';
import {
  AI_CREDITS_ACCOUNT_CHANGED,
  AI_CREDITS_CONTEXT_CHANGED,
  AI_CREDITS_REQUEST_NOT_ALLOWED,
  aiCreditRequest,
  aiPaths,
  checkCheckoutUrl,
  checkPortalUrl,
  isAiError,
} from './aiCredits';
import { ensureAiConsent } from './aiConsent';
import { signedInAccountId } from './authStore';
import { useAiCreditsStore, type AiJob, type AiOffer } from './creditsStore';
import { openInBrowser } from './site';

export interface PurchaseRecord {
  requestId: string;
  checkoutId?: string;
}

export const PAYMENT_PENDING = 'Complete payment in your browser. Credits appear once payment is confirmed.';
export const PAYMENT_CHECKING = 'Payment is being checked. Select this purchase to check again.';
export const PAYMENT_CONFIRMED = 'Payment confirmed.';
export const CHECKOUT_FAILED = 'Checkout failed. Select this purchase to start again.';
export const CHECKOUT_CANCELED = 'Checkout canceled. Select this purchase to start again.';

export const purchaseRecordKey = (accountId: string, offerId: string) => `quorvane-ai-checkout:${accountId}:${offerId}`;

export function readPurchaseRecord(accountId: string, offerId: string): PurchaseRecord | null {
  try {
    const raw = JSON.parse(localStorage.getItem(purchaseRecordKey(accountId, offerId)) ?? 'null') as unknown;
    if (typeof raw !== 'object' || raw === null) return null;
    const r = raw as Record<string, unknown>;
    if (typeof r.requestId !== 'string' || !r.requestId) return null;
    return typeof r.checkoutId === 'string' && r.checkoutId ? { requestId: r.requestId, checkoutId: r.checkoutId } : { requestId: r.requestId };
  } catch {
    return null;
  }
}

function writePurchaseRecord(accountId: string, offerId: string, record: PurchaseRecord): void {
  localStorage.setItem(purchaseRecordKey(accountId, offerId), JSON.stringify(record));
}

/** Whether the tab that started an action is still the one open, for the same account. */
export interface ActionContext {
  accountId: string;
  tabCurrent: () => boolean;
}

function checkContext(ctx: ActionContext): void {
  if (!ctx.tabCurrent()) throw new Error(AI_CREDITS_CONTEXT_CHANGED);
  if (signedInAccountId() !== ctx.accountId) throw new Error(AI_CREDITS_ACCOUNT_CHANGED);
}

// The status line of a settled checkout (the record is gone then), or null while it is open.
function settled(ctx: ActionContext, offerId: string, status: unknown): string | null {
  const done = status === 'completed' || status === 'fulfilled';
  const failed = status === 'failed';
  const canceled = status === 'canceled' || status === 'cancelled';
  if (!done && !failed && !canceled) return null;
  localStorage.removeItem(purchaseRecordKey(ctx.accountId, offerId));
  if (done) {
    void useAiCreditsStore.getState().refreshAfterChange(ctx.accountId);
    return PAYMENT_CONFIRMED;
  }
  return failed ? CHECKOUT_FAILED : CHECKOUT_CANCELED;
}

const statusOf = (answer: unknown) => (typeof answer === 'object' && answer !== null ? (answer as Record<string, unknown>).status : undefined);

/** Buys an offer, or resumes the purchase started earlier for it. */
export async function buyCredits(ctx: ActionContext, offer: Pick<AiOffer, 'id'>): Promise<string> {
  let record = readPurchaseRecord(ctx.accountId, offer.id) ?? { requestId: crypto.randomUUID() };
  writePurchaseRecord(ctx.accountId, offer.id, record);
  if (record.checkoutId) {
    let known: unknown = null;
    try {
      known = await aiCreditRequest('GET', aiPaths.checkout(record.checkoutId), null, ctx.accountId);
    } catch (err) {
      // A checkout the service no longer knows, or one whose id the client refuses to send, can
      // never settle: the purchase goes on with a new checkout under the same request id, which
      // the service never turns into a second purchase.
      if (!errorText(err).toUpperCase().includes('NOT_FOUND') && !isAiError(err, AI_CREDITS_REQUEST_NOT_ALLOWED)) throw err;
      record = { requestId: record.requestId };
      writePurchaseRecord(ctx.accountId, offer.id, record);
    }
    const line = settled(ctx, offer.id, statusOf(known));
    if (line) return line;
  }
  await ensureAiConsent(ctx.accountId);
  checkContext(ctx);
  const answer = (await aiCreditRequest('POST', aiPaths.checkouts, { offerId: offer.id, requestId: record.requestId }, ctx.accountId)) as Record<
    string,
    unknown
  > | null;
  const line = settled(ctx, offer.id, statusOf(answer));
  if (line) return line;
  const checkoutId = answer && typeof answer.checkoutId === 'string' ? answer.checkoutId : undefined;
  if (checkoutId) writePurchaseRecord(ctx.accountId, offer.id, { ...record, checkoutId });
  const url = answer?.url;
  if (url === undefined || url === null || url === '') return PAYMENT_CHECKING;
  await openInBrowser(checkCheckoutUrl(url));
  return PAYMENT_PENDING;
}

/** Opens the billing provider's portal for the account's subscription. */
export async function openBillingPortal(ctx: ActionContext): Promise<string | null> {
  const answer = (await aiCreditRequest('POST', aiPaths.portal, null, ctx.accountId)) as Record<string, unknown> | null;
  await openInBrowser(checkPortalUrl(answer?.url));
  return null;
}

export const IMPORT_NEEDS_PROJECT = 'Open a project to import this result.';
export const IMPORT_PROJECT_CHANGED = 'The project changed. Import this result again.';
export const IMPORT_DONE = 'AI result imported.';

interface VideoImportAnswer {
  videoId: string;
  metadata?: Record<string, unknown>;
  videoPath: string;
  filename: string;
  mime: string;
  width?: number;
  height?: number;
  fps?: number;
  frameCount?: number;
}

/** Brings a finished job's first result into the open project as a layer. */
export async function importJobResult(ctx: ActionContext, job: Pick<AiJob, 'assets'>): Promise<string> {
  const before = currentProjectIdentity();
  if (!before) throw new Error(IMPORT_NEEDS_PROJECT);
  const asset = job.assets[0];
  if (!asset) throw new Error('AI_CREDITS_ASSET_NOT_FOUND');
  const args = { assetId: asset.assetId, expectedAccountId: ctx.accountId };
  const unchanged = () => {
    if (!isSameProject(before, currentProjectIdentity())) throw new Error(IMPORT_PROJECT_CHANGED);
  };
  if (asset.mimeType === 'video/mp4') {
    const video = await invoke<VideoImportAnswer>('ai_credit_import_video', args);
    unchanged();
    const facts = { avgFrameRate: video.fps, nbFrames: video.frameCount, displayWidth: video.width, displayHeight: video.height };
    const meta = { ...video.metadata, ...Object.fromEntries(Object.entries(facts).filter(([, v]) => typeof v === 'number')) };
    const layer = videoLayer({ videoId: video.videoId, meta }, video.videoPath, video.filename, { mime: video.mime });
    addEffectLayer({ type: 'image', name: layer.name, parameters: { ...parametersOf(layer), generatedVideoEmbedded: true } });
  } else {
    const meta = await invoke<AssetMeta>('ai_credit_import_asset', args);
    unchanged();
    const layer = imageLayer(meta);
    addEffectLayer({ type: 'image', name: layer.name, parameters: parametersOf(layer) });
  }
  return IMPORT_DONE;
}

export const CANCEL_REQUESTED = 'Cancellation requested. A job already generating may still finish and use credits.';

export async function cancelJob(ctx: ActionContext, job: Pick<AiJob, 'jobId'>): Promise<string> {
  await aiCreditRequest('POST', aiPaths.cancelJob(job.jobId), null, ctx.accountId);
  await useAiCreditsStore.getState().refresh(ctx.accountId);
  return CANCEL_REQUESTED;
}
