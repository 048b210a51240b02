// The AI credits of the signed-in account: wallet, model catalogue, activity and purchase
// options, refreshed on demand; everything returns to empty when the account changes.
import { create } from 'zustand';
import { errorText } from '../shell/commandErrors';
import { createLogger } from '../shell/logger';
import {
  AI_CATALOG_TTL_MS,
  aiCreditRequest,
  aiPaths,
  refreshErrorSuffix,
  validateAiCatalog,
  type AiCatalog,
} from './aiCredits';
import { onAccountChange, signedInAccountId } from './authStore';

const log = createLogger('quorvane::ui::ai-credits');

export interface AiWallet {
  availableCredits: number;
  reservedCredits: number;
  expiringCredits: number;
  nextExpiryAt: number | null;
  suspendedReason: string | null;
  adjustmentDebtCredits: number;
}

export type AiJobStatus = 'queued' | 'submitting' | 'submission_unknown' | 'running' | 'ingesting' | 'succeeded' | 'failed' | 'cancelled';

export interface AiJob {
  jobId: string;
  modelId: string;
  status: AiJobStatus;
  chargedCredits: number;
  reservedCredits: number;
  createdAt: number;
  assets: { assetId: string; mimeType: string }[];
}

export interface AiOffer {
  id: string;
  credits: number;
  priceUsd: number;
  interval: 'month' | null;
  available: boolean;
}

export interface AiMembership {
  status: string;
  [member: string]: unknown;
}

export const CURRENT_MEMBERSHIP_STATUSES = ['active', 'trialing', 'past_due', 'paused'];

interface CreditsFields {
  accountId: string | null;
  wallet: AiWallet | null;
  catalog: AiCatalog | null;
  catalogLoadedAt: number | null;
  jobs: AiJob[];
  offers: AiOffer[];
  membership: AiMembership | null;
  busy: boolean;
  error: string | null;
  catalogError: string | null;
  snapshotError: string | null;
}

export interface AiCreditsState extends CreditsFields {
  refresh: (accountId: string) => Promise<void>;
  refreshCatalog: (accountId: string, force?: boolean) => Promise<AiCatalog | null>;
  refreshAfterChange: (accountId: string) => Promise<void>;
  ensureFresh: (accountId: string) => Promise<void>;
  clearAccount: () => void;
}

const empty = (): CreditsFields => ({
  accountId: null,
  wallet: null,
  catalog: null,
  catalogLoadedAt: null,
  jobs: [],
  offers: [],
  membership: null,
  busy: false,
  error: null,
  catalogError: null,
  snapshotError: null,
});

const isAmount = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const num = (v: unknown, fallback = 0) => (isAmount(v) ? v : fallback);
const text = (v: unknown) => (typeof v === 'string' ? v : null);
const obj = (v: unknown): Record<string, unknown> => (typeof v === 'object' && v !== null && !Array.isArray(v) ? (v as Record<string, unknown>) : {});

/** The code of an answer that is not the shape of what was asked for. */
export const AI_CREDITS_INVALID_RESPONSE = 'AI_CREDITS_INVALID_RESPONSE';

const walletOf = (answer: unknown): Record<string, unknown> => {
  const a = obj(answer);
  return 'availableCredits' in a ? a : obj(a.wallet);
};

// A wallet answer without a balance, or an activity or offers answer without its list, is a
// failed refresh: the tab keeps what it showed and says so, rather than showing nothing or no
// credits as if the service had answered that.
function refuseUnless(valid: (answer: unknown) => boolean) {
  return (answer: unknown) => {
    if (!valid(answer)) throw new Error(AI_CREDITS_INVALID_RESPONSE);
    return answer;
  };
}
const walletAnswer = refuseUnless((a) => isAmount(walletOf(a).availableCredits));
const jobsAnswer = refuseUnless((a) => Array.isArray(obj(a).jobs));
const offersAnswer = refuseUnless((a) => Array.isArray(obj(a).offers));

export function readWallet(answer: unknown): AiWallet {
  const w = walletOf(answer);
  return {
    availableCredits: num(w.availableCredits),
    reservedCredits: num(w.reservedCredits),
    expiringCredits: num(w.expiringCredits),
    nextExpiryAt: typeof w.nextExpiryAt === 'number' ? w.nextExpiryAt : null,
    suspendedReason: text(w.suspendedReason),
    adjustmentDebtCredits: num(w.adjustmentDebtCredits),
  };
}

export function readJobs(answer: unknown): AiJob[] {
  const list = obj(answer).jobs;
  if (!Array.isArray(list)) return [];
  return list.flatMap((raw) => {
    const j = obj(raw);
    if (typeof j.jobId !== 'string') return [];
    const assets = Array.isArray(j.assets)
      ? j.assets.flatMap((x) => {
          const a = obj(x);
          return typeof a.assetId === 'string' ? [{ assetId: a.assetId, mimeType: text(a.mimeType) ?? '' }] : [];
        })
      : [];
    return [
      {
        jobId: j.jobId,
        modelId: text(j.modelId) ?? '',
        status: (text(j.status) ?? 'queued') as AiJobStatus,
        chargedCredits: num(j.chargedCredits),
        reservedCredits: num(j.reservedCredits),
        createdAt: num(j.createdAt),
        assets,
      },
    ];
  });
}

export function readOffers(answer: unknown): { offers: AiOffer[]; membership: AiMembership | null } {
  const a = obj(answer);
  const offers = (Array.isArray(a.offers) ? a.offers : []).flatMap((raw) => {
    const o = obj(raw);
    // An offer without its credits or price is not offered: it would read as free.
    if (typeof o.id !== 'string' || !isAmount(o.credits) || !isAmount(o.priceUsd)) return [];
    return [{ id: o.id, credits: num(o.credits), priceUsd: num(o.priceUsd), interval: o.interval === 'month' ? ('month' as const) : null, available: o.available !== false }];
  });
  const m = obj(a.membership);
  return { offers, membership: typeof m.status === 'string' ? (m as AiMembership) : null };
}

// Raised by every account change: answers of an earlier account are dropped.
let generation = 0;
let running: { accountId: string; promise: Promise<void> } | null = null;
let catalogLoad: { accountId: string; promise: Promise<AiCatalog | null> } | null = null;

function snapshotFailure(resource: string, err: unknown): string {
  return `Could not refresh ${resource}.${refreshErrorSuffix(err)}`;
}

export const useAiCreditsStore = create<AiCreditsState>((set, get) => {
  // Makes the store the account's, emptied when it held another's.
  const adopt = (accountId: string) => {
    if (get().accountId !== accountId) {
      generation += 1;
      running = null;
      catalogLoad = null;
      set({ ...empty(), accountId });
    }
    return generation;
  };

  return {
    ...empty(),

    refresh: (accountId) => {
      if (accountId !== signedInAccountId()) return Promise.resolve();
      if (running && running.accountId === accountId && get().accountId === accountId) return running.promise;
      const gen = adopt(accountId);
      set({ busy: true });
      const work = async () => {
        const [wallet, , jobs, offers] = await Promise.allSettled([
          aiCreditRequest('GET', aiPaths.wallet, null, accountId).then(walletAnswer),
          get().refreshCatalog(accountId, true),
          aiCreditRequest('GET', aiPaths.jobs, null, accountId).then(jobsAnswer),
          aiCreditRequest('GET', aiPaths.offers, null, accountId).then(offersAnswer),
        ]);
        if (gen !== generation) return;
        const patch: Partial<CreditsFields> = {};
        if (wallet.status === 'fulfilled') patch.wallet = readWallet(wallet.value);
        if (jobs.status === 'fulfilled') patch.jobs = readJobs(jobs.value);
        if (offers.status === 'fulfilled') Object.assign(patch, readOffers(offers.value));
        const failed = (
          [
            ['your AI credit balance', wallet],
            ['AI activity', jobs],
            ['AI purchase options', offers],
          ] as const
        ).find(([, r]) => r.status === 'rejected');
        const snapshotError = failed ? snapshotFailure(failed[0], (failed[1] as PromiseRejectedResult).reason) : null;
        if (failed) log.warn('AI credits refresh failed', { resource: failed[0], error: errorText((failed[1] as PromiseRejectedResult).reason) });
        set({ ...patch, busy: false, snapshotError, error: snapshotError ?? get().catalogError });
      };
      const promise = work().finally(() => {
        if (running?.promise === promise) running = null;
      });
      running = { accountId, promise };
      return promise;
    },

    refreshCatalog: (accountId, force = false) => {
      const s = get();
      if (s.accountId === accountId && !force && s.catalog && s.catalogLoadedAt !== null && Date.now() - s.catalogLoadedAt < AI_CATALOG_TTL_MS) {
        return Promise.resolve(s.catalog);
      }
      if (catalogLoad && catalogLoad.accountId === accountId && s.accountId === accountId) return catalogLoad.promise;
      const gen = adopt(accountId);
      const load = async (): Promise<AiCatalog | null> => {
        try {
          const catalog = validateAiCatalog(await aiCreditRequest('GET', aiPaths.catalog, null, accountId));
          if (gen !== generation) return null;
          set({ catalog, catalogLoadedAt: Date.now(), catalogError: null });
          return catalog;
        } catch (err) {
          if (gen !== generation) return null;
          log.warn('AI catalogue refresh failed', { error: errorText(err) });
          const catalogError = `Could not refresh AI models.${refreshErrorSuffix(err)}`;
          set({ catalog: null, catalogLoadedAt: null, catalogError, error: get().snapshotError ?? catalogError });
          return null;
        }
      };
      const promise = load().finally(() => {
        if (catalogLoad?.promise === promise) catalogLoad = null;
      });
      catalogLoad = { accountId, promise };
      return promise;
    },

    refreshAfterChange: async (accountId) => {
      if (running && running.accountId === accountId) await running.promise;
      await get().refresh(accountId);
    },

    ensureFresh: async (accountId) => {
      const s = get();
      if (s.accountId !== accountId || s.wallet === null) await s.refresh(accountId);
      else await s.refreshCatalog(accountId);
    },

    clearAccount: () => {
      generation += 1;
      running = null;
      catalogLoad = null;
      set(empty());
    },
  };
});

onAccountChange(() => useAiCreditsStore.getState().clearAccount());
