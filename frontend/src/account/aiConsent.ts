// The AI terms consent of the signed-in account: the maker's backend holds it; before the
// first metered action the page checks it and, when it is missing or outdated, shows the
// "Before using quorvane AI" dialog. One pending check per account and sign-in epoch.
import { create } from 'zustand';
import { errorText } from '../shell/commandErrors';
import { createLogger } from '../shell/logger';
import {
  AI_CREDITS_ACCOUNT_CHANGED,
  AI_CREDITS_AI_CONSENT_REQUIRED,
  aiCreditRequest,
  aiPaths,
  aiRequestHooks,
  isAiError,
} from './aiCredits';
import { onAccountChange, signedInAccountId, signInEpoch } from './authStore';
import { isHttpsOn, MAKER_SITE_HOSTS, parseUrl } from './site';

const log = createLogger('quorvane::ui::ai-consent');

export const AI_CREDITS_INVALID_CONSENT_RESPONSE = 'AI_CREDITS_INVALID_CONSENT_RESPONSE';
export const AI_REVIEW_CANCELLED = 'GENAI_CANCELLED:AI review cancelled';
export const AI_CONSENT_CONNECTION_ERROR =
  'Could not confirm AI access. Check your connection, then try again. No generation or purchase has started.';
export const AI_CONSENT_CHANGED_ERROR = 'The AI terms changed. Review the current documents and confirm both choices again.';

export interface AiConsentDocuments {
  terms: string;
  privacy: string;
  eula: string;
}

export interface AiConsentStatus {
  accountId: string;
  legalVersion: string;
  accepted: boolean;
  adultAttested: boolean;
  acceptedAt: number | null;
  documents: AiConsentDocuments;
}

export interface AiConsentState {
  open: boolean;
  accountId: string | null;
  status: AiConsentStatus | null;
  busy: boolean;
  error: string | null;
  /** Raised whenever the dialog's content must start over. */
  revision: number;
}

export const useAiConsentStore = create<AiConsentState>(() => ({
  open: false,
  accountId: null,
  status: null,
  busy: false,
  error: null,
  revision: 0,
}));

const DOCUMENT_PATHS: Record<keyof AiConsentDocuments, string> = { terms: '/terms/', privacy: '/privacy/', eula: '/eula/' };

function documentLink(text: unknown, path: string): boolean {
  const url = typeof text === 'string' ? parseUrl(text) : null;
  return url !== null && isHttpsOn(url, MAKER_SITE_HOSTS) && url.pathname === path;
}

/** The backend's consent answer for `accountId`, checked. */
export function checkConsentStatus(value: unknown, accountId: string): AiConsentStatus {
  const invalid = () => new Error(AI_CREDITS_INVALID_CONSENT_RESPONSE);
  if (typeof value !== 'object' || value === null || Array.isArray(value)) throw invalid();
  const v = value as Record<string, unknown>;
  if (v.accountId !== accountId) throw new Error(AI_CREDITS_ACCOUNT_CHANGED);
  if (typeof v.legalVersion !== 'string' || !/^\d{4}-\d{2}-\d{2}$/.test(v.legalVersion)) throw invalid();
  if (typeof v.accepted !== 'boolean' || typeof v.adultAttested !== 'boolean') throw invalid();
  const at = v.acceptedAt;
  if (at !== null && !(typeof at === 'number' && Number.isSafeInteger(at) && at > 0)) throw invalid();
  const docs = v.documents as Record<string, unknown> | null;
  if (typeof docs !== 'object' || docs === null) throw invalid();
  for (const [key, path] of Object.entries(DOCUMENT_PATHS)) if (!documentLink(docs[key], path)) throw invalid();
  if (v.accepted && (!v.adultAttested || at === null)) throw invalid();
  return {
    accountId,
    legalVersion: v.legalVersion,
    accepted: v.accepted,
    adultAttested: v.adultAttested,
    acceptedAt: at as number | null,
    documents: { terms: docs.terms as string, privacy: docs.privacy as string, eula: docs.eula as string },
  };
}

interface Pending {
  accountId: string;
  epoch: number;
  promise: Promise<void>;
  resolve: () => void;
  reject: (err: Error) => void;
}

let pending: Pending | null = null;

const granted = (s: AiConsentStatus) => s.accepted && s.adultAttested;

function closeDialog(): void {
  useAiConsentStore.setState((s) => ({ open: false, status: null, busy: false, error: null, revision: s.revision + 1 }));
}

function settle(request: Pending, outcome: Error | null): void {
  if (pending === request) pending = null;
  if (outcome) request.reject(outcome);
  else request.resolve();
}

// Fetches the status for the pending request; resolves it when granted, else shows the dialog.
async function checkStatus(request: Pending): Promise<void> {
  useAiConsentStore.setState({ busy: true });
  try {
    const status = checkConsentStatus(await aiCreditRequest('GET', aiPaths.consent, null, request.accountId), request.accountId);
    if (pending !== request) return;
    if (granted(status)) {
      closeDialog();
      settle(request, null);
      return;
    }
    useAiConsentStore.setState({ open: true, status, busy: false, error: null });
  } catch (err) {
    if (pending !== request) return;
    log.warn('AI consent check failed', { error: errorText(err) });
    const changed = isAiError(err, AI_CREDITS_AI_CONSENT_REQUIRED);
    useAiConsentStore.setState({ open: true, status: null, busy: false, error: changed ? AI_CONSENT_CHANGED_ERROR : AI_CONSENT_CONNECTION_ERROR });
  }
}

/** Resolves when `accountId` has accepted the current AI terms; rejects with
 * "AI_CREDITS_ACCOUNT_CHANGED" when the signed-in account changes, or with
 * "GENAI_CANCELLED:AI review cancelled" when the user cancels. */
export function ensureAiConsent(accountId: string): Promise<void> {
  if (accountId !== signedInAccountId()) return Promise.reject(new Error(AI_CREDITS_ACCOUNT_CHANGED));
  if (pending && pending.accountId === accountId && pending.epoch === signInEpoch()) return pending.promise;
  if (pending) settle(pending, new Error(AI_CREDITS_ACCOUNT_CHANGED));
  let resolve!: () => void;
  let reject!: (err: Error) => void;
  const promise = new Promise<void>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  const request: Pending = { accountId, epoch: signInEpoch(), promise, resolve, reject };
  pending = request;
  useAiConsentStore.setState((s) => ({ open: false, accountId, status: null, busy: true, error: null, revision: s.revision + 1 }));
  void checkStatus(request);
  return promise;
}

/** "Cancel": the waiting action fails with the cancelled code. */
export function cancelAiConsent(): void {
  const request = pending;
  closeDialog();
  if (request) settle(request, new Error(AI_REVIEW_CANCELLED));
}

/** "Try again": fetches the status once more. */
export async function retryAiConsent(): Promise<void> {
  if (pending) await checkStatus(pending);
}

/** "Agree and continue": records the acceptance of the shown terms. */
export async function acceptAiConsent(): Promise<void> {
  const request = pending;
  const shown = useAiConsentStore.getState().status;
  if (!request || !shown) return;
  useAiConsentStore.setState({ busy: true, error: null });
  const body = { legalVersion: shown.legalVersion, acceptedTerms: true, adultAttestation: true };
  try {
    const answer = await aiCreditRequest('POST', aiPaths.consent, body, request.accountId);
    if (pending !== request) return;
    const status = checkConsentStatus(answer, request.accountId);
    if (status.legalVersion !== shown.legalVersion || !granted(status)) {
      useAiConsentStore.setState((s) => ({ status, busy: false, error: AI_CONSENT_CHANGED_ERROR, revision: s.revision + 1 }));
      return;
    }
    closeDialog();
    settle(request, null);
  } catch (err) {
    if (pending !== request) return;
    log.warn('AI consent acceptance failed', { error: errorText(err) });
    if (isAiError(err, AI_CREDITS_AI_CONSENT_REQUIRED)) {
      await checkStatus(request);
      // The terms now shown are others than those ticked: both choices are asked again.
      if (pending === request) useAiConsentStore.setState((s) => ({ error: AI_CONSENT_CHANGED_ERROR, revision: s.revision + 1 }));
      return;
    }
    useAiConsentStore.setState({ busy: false, error: AI_CONSENT_CONNECTION_ERROR });
  }
}

// A change of the signed-in account rejects the waiting action.
onAccountChange(() => {
  const request = pending;
  useAiConsentStore.setState((s) => ({ open: false, accountId: null, status: null, busy: false, error: null, revision: s.revision + 1 }));
  if (request) settle(request, new Error(AI_CREDITS_ACCOUNT_CHANGED));
});

// Any AI request refused for missing consent opens the dialog for its account.
aiRequestHooks.consentRequired = (accountId) => {
  ensureAiConsent(accountId).catch(() => {});
};
