// The signed-in account of the page: browser sign-in (start, then completion with the
// callback link or pasted code), the periodic refresh of the session and sign-out. The
// native side keeps the refresh token; the page keeps the account, persisted under
// "quorvane-auth".
import { create } from 'zustand';
import { persist } from 'zustand/middleware';
import { invoke } from '../bridge';
import { errorText, parseCodedError } from '../shell/commandErrors';
import { createLogger } from '../shell/logger';
import { readableJSONStorage } from '../stores/persistStorage';
import { isLoopbackHost, openInBrowser, parseUrl } from './site';

const log = createLogger('quorvane::ui::auth');

export const AUTH_STORAGE_KEY = 'quorvane-auth';
export const AUTH_REFRESH_INTERVAL_MS = 720 * 60 * 1000;
export const AUTH_REFRESH_MIN_GAP_MS = 60 * 1000;
export const AUTH_FALLBACK_MESSAGE = 'Account action failed. Try again.';

export interface AuthAccount {
  id: string;
  email: string;
  displayName: string;
  avatarUrl?: string | null;
}

export type AuthSession =
  | { status: 'signed_out' }
  | { status: 'signed_in'; provider: 'quorvane'; account: AuthAccount; signedInAt: string };

export interface PendingFlow {
  flowId: string;
  state: string;
  authUrl: string;
  expiresAt: string;
  startedAt: string;
}

export type AuthBusy = 'idle' | 'starting' | 'completing' | 'refreshing' | 'signing_out';

export interface SessionIssue {
  kind: 'session_invalidated';
  title: string;
  message: string;
  meta: string;
}

interface AuthFields {
  session: AuthSession;
  pendingFlow: PendingFlow | null;
  busy: AuthBusy;
  error: string | null;
  sessionIssue: SessionIssue | null;
  lastSuccessfulRefreshAt: string | null;
  lastRefreshAttemptAt: string | null;
}

export interface AuthState extends AuthFields {
  startSignIn: () => Promise<void>;
  completeSignIn: (callback: string) => Promise<boolean>;
  refreshSession: (force?: boolean) => Promise<boolean>;
  signOut: () => Promise<void>;
  cancelPendingSignIn: () => void;
  resetAuthError: () => void;
}

const SIGNED_OUT: AuthSession = { status: 'signed_out' };

// ---- messages of the account codes ----

interface CodeRow {
  message: string;
  /** Set for the codes that end the session: the issue's title and meta. */
  ends?: { title: string; meta: string };
}

const SIGNED_OUT_ISSUE = { title: 'Signed out', meta: 'Sign in required' };

export const AUTH_CODE_MESSAGES: Readonly<Record<string, CodeRow>> = {
  AUTH_INVALID_CODE: { message: 'That code is invalid or expired. Paste the latest one-time code from the email and try again.' },
  AUTH_FORBIDDEN: { message: 'Your quorvane session is no longer active. Sign in again to reconnect.', ends: SIGNED_OUT_ISSUE },
  AUTH_SIGNED_OUT: { message: 'No saved quorvane session was found. Sign in to reconnect.', ends: SIGNED_OUT_ISSUE },
  AUTH_REFRESH_REJECTED: {
    message: 'Your quorvane session has expired. Sign in again to reconnect.',
    ends: { title: 'Signed out', meta: 'Sign in again' },
  },
  AUTH_NETWORK: { message: "Couldn't reach quorvane account services. Check your connection, then try again." },
  AUTH_BACKEND: { message: 'quorvane account services returned an unexpected response. Try again shortly.' },
  AUTH_UNCONFIGURED: { message: 'Account sign in is not configured for this build.' },
  AUTH_STORAGE: { message: "quorvane couldn't update the saved account session. Check app data permissions, then try again." },
};

/** A failure of the page's own checks, shown as it stands. */
class AuthCheckError extends Error {}

export interface AuthFailure {
  message: string;
  issue: SessionIssue | null;
}

/** What the user is told about a failed account action, and whether it ends the session. */
export function describeAuthFailure(err: unknown): AuthFailure {
  if (err instanceof AuthCheckError) return { message: err.message, issue: null };
  const coded = parseCodedError(err);
  if (!coded) return { message: AUTH_FALLBACK_MESSAGE, issue: null };
  const row = AUTH_CODE_MESSAGES[coded.code];
  if (!row) return { message: coded.message || AUTH_FALLBACK_MESSAGE, issue: null };
  const issue = row.ends ? { kind: 'session_invalidated' as const, ...row.ends, message: row.message } : null;
  return { message: row.message, issue };
}

// ---- shapes of stored and answered records ----

const isText = (v: unknown): v is string => typeof v === 'string';
const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

export function readAccount(value: unknown): AuthAccount | null {
  if (!isRecord(value) || !isText(value.id) || !isText(value.email) || !isText(value.displayName)) return null;
  const avatar = value.avatarUrl;
  if (avatar !== undefined && avatar !== null && !isText(avatar)) return null;
  return { id: value.id, email: value.email, displayName: value.displayName, avatarUrl: avatar ?? null };
}

export function readSession(value: unknown): AuthSession | null {
  if (!isRecord(value)) return null;
  if (value.status === 'signed_out') return SIGNED_OUT;
  if (value.status !== 'signed_in' || value.provider !== 'quorvane' || !isText(value.signedInAt)) return null;
  const account = readAccount(value.account);
  return account ? { status: 'signed_in', provider: 'quorvane', account, signedInAt: value.signedInAt } : null;
}

export function readPendingFlow(value: unknown): PendingFlow | null {
  if (!isRecord(value)) return null;
  const keys = ['flowId', 'state', 'authUrl', 'expiresAt', 'startedAt'] as const;
  if (!keys.every((k) => isText(value[k]))) return null;
  const [flowId, state, authUrl, expiresAt, startedAt] = keys.map((k) => value[k] as string);
  return { flowId, state, authUrl, expiresAt, startedAt };
}

/** The stored state as the store takes it: a part of the wrong shape becomes the signed-out state. */
export function repairStoredAuth(stored: unknown): Pick<
  AuthFields,
  'session' | 'pendingFlow' | 'lastSuccessfulRefreshAt' | 'lastRefreshAttemptAt'
> {
  const s = isRecord(stored) ? stored : {};
  const success = isText(s.lastSuccessfulRefreshAt) ? s.lastSuccessfulRefreshAt : isText(s.lastRefreshedAt) ? s.lastRefreshedAt : null;
  return {
    session: readSession(s.session) ?? SIGNED_OUT,
    pendingFlow: readPendingFlow(s.pendingFlow),
    lastSuccessfulRefreshAt: success,
    lastRefreshAttemptAt: isText(s.lastRefreshAttemptAt) ? s.lastRefreshAttemptAt : null,
  };
}

/** Whether this build accepts plain http on a loopback host for the sign-in page. */
export const authBuild = { development: __QV_DEV_BUILD__ };

export function checkSignInUrl(text: unknown): string {
  const url = isText(text) ? parseUrl(text) : null;
  if (!url) throw new AuthCheckError('Auth backend returned an invalid sign-in URL.');
  const loopbackHttp = authBuild.development && url.protocol === 'http:' && isLoopbackHost(url.hostname);
  if (url.protocol !== 'https:' && !loopbackHttp) throw new AuthCheckError('Auth backend returned an unsupported sign-in URL.');
  return text as string;
}

function sessionFromAnswer(answer: unknown): AuthSession {
  const session = isRecord(answer) ? answer.session : undefined;
  const account = isRecord(session) ? readAccount(session.account) : null;
  if (!account || !isRecord(session)) throw new AuthCheckError('Auth backend returned an invalid account session.');
  const signedInAt = isText(session.signedInAt) ? session.signedInAt : new Date().toISOString();
  return { status: 'signed_in', provider: 'quorvane', account, signedInAt };
}

let sharedRefresh: Promise<boolean> | null = null;
// The flow of the latest completed sign-in.
let completedFlowId: string | null = null;
let completedFlowState: string | null = null;

// Whether `callback` is the sign-in link of the flow that has completed already: a link of the
// product's scheme whose every state is that flow's.
function repeatsCompletedSignIn(callback: string): boolean {
  const url = parseUrl(callback.trim());
  if (!url || url.protocol !== 'quorvane:' || completedFlowState === null) return false;
  const states = url.searchParams.getAll('state');
  return states.length > 0 && states.every((state) => state === completedFlowState);
}

// Raised when a sign-out starts and again when it ends: a refresh begun before it or while it
// ran answers for a session that is gone, and its answer is dropped.
let signOuts = 0;

const since = (iso: string | null, now: number) => (iso === null ? Infinity : now - Date.parse(iso));

export const useAuthStore = create<AuthState>()(
  persist(
    (set, get) => ({
      session: SIGNED_OUT,
      pendingFlow: null,
      busy: 'idle',
      error: null,
      sessionIssue: null,
      lastSuccessfulRefreshAt: null,
      lastRefreshAttemptAt: null,

      startSignIn: async () => {
        set({ busy: 'starting', error: null, sessionIssue: null });
        try {
          const answer = await invoke<Record<string, unknown>>('start_auth_sign_in');
          const a = isRecord(answer) ? answer : {};
          const authUrl = checkSignInUrl(a.authUrl);
          // A flow that could never be completed is refused before the browser opens.
          const flow = readPendingFlow({ ...a, startedAt: new Date().toISOString() });
          if (!flow) throw new AuthCheckError('Auth backend returned an invalid sign-in URL.');
          await openInBrowser(authUrl);
          set({ pendingFlow: flow, busy: 'idle' });
        } catch (err) {
          log.warn('sign in start failed', { error: errorText(err) });
          set({ busy: 'idle', error: describeAuthFailure(err).message });
        }
      },

      completeSignIn: async (callback) => {
        const flow = get().pendingFlow;
        if (!flow) {
          // The browser handed over the link of the sign-in that completed once more (its
          // prompt opened twice): that sign-in stands, and nothing has failed.
          if (get().session.status === 'signed_in' && repeatsCompletedSignIn(callback)) return true;
          set({ error: 'Start sign in first.' });
          return false;
        }
        set({ busy: 'completing', error: null, sessionIssue: null });
        try {
          const answer = await invoke('complete_auth_callback', { flowId: flow.flowId, state: flow.state, callback });
          const session = sessionFromAnswer(answer);
          const now = new Date().toISOString();
          // A refusal of another completion of the same flow that came back first (a deep
          // link and a pasted code at once) is no longer the user's concern.
          completedFlowId = flow.flowId;
          completedFlowState = flow.state;
          set({ session, pendingFlow: null, lastSuccessfulRefreshAt: now, lastRefreshAttemptAt: now, busy: 'idle', error: null });
          return true;
        } catch (err) {
          log.warn('sign in completion failed', { error: errorText(err) });
          // The other completion of this flow (a deep link and a pasted code at once) signed the
          // user in while this one waited: the flow it used is spent, and the user is signed in.
          if (completedFlowId === flow.flowId && get().session.status === 'signed_in') {
            set({ busy: 'idle' });
            return true;
          }
          set({ busy: 'idle', error: describeAuthFailure(err).message });
          return false;
        }
      },

      refreshSession: (force = false) => {
        if (sharedRefresh) return sharedRefresh;
        const now = Date.now();
        const s = get();
        if (!force && since(s.lastRefreshAttemptAt, now) < AUTH_REFRESH_MIN_GAP_MS) {
          return Promise.resolve(since(s.lastSuccessfulRefreshAt, now) < AUTH_REFRESH_MIN_GAP_MS);
        }
        const run = async (): Promise<boolean> => {
          const signOutsBefore = signOuts;
          const signedOutMeanwhile = () => {
            if (signOuts === signOutsBefore) return false;
            if (get().busy === 'refreshing') set({ busy: 'idle' });
            return true;
          };
          set({ busy: 'refreshing', lastRefreshAttemptAt: new Date(now).toISOString() });
          try {
            const session = sessionFromAnswer(await invoke('refresh_auth_session'));
            if (signedOutMeanwhile()) return false;
            set({ session, lastSuccessfulRefreshAt: new Date().toISOString(), busy: 'idle', error: null, sessionIssue: null });
            return true;
          } catch (err) {
            if (signedOutMeanwhile()) return false;
            const failure = describeAuthFailure(err);
            log.warn('session refresh failed', { error: errorText(err), ends_session: failure.issue !== null });
            if (failure.issue) {
              await invoke('sign_out_auth_session').catch(() => {});
              set({
                session: SIGNED_OUT,
                pendingFlow: null,
                lastSuccessfulRefreshAt: null,
                busy: 'idle',
                error: failure.message,
                sessionIssue: failure.issue,
              });
            } else {
              set({ busy: 'idle', error: failure.message });
            }
            return false;
          }
        };
        sharedRefresh = run().finally(() => {
          sharedRefresh = null;
        });
        return sharedRefresh;
      },

      signOut: async () => {
        signOuts += 1;
        set({ busy: 'signing_out', error: null, sessionIssue: null });
        let error: string | null = null;
        try {
          await invoke('sign_out_auth_session');
        } catch (err) {
          log.warn('sign out failed', { error: errorText(err) });
          error = describeAuthFailure(err).message;
        }
        signOuts += 1;
        set({ session: SIGNED_OUT, pendingFlow: null, lastSuccessfulRefreshAt: null, lastRefreshAttemptAt: null, busy: 'idle', error });
      },

      cancelPendingSignIn: () => set({ pendingFlow: null, error: null }),
      resetAuthError: () => set({ error: null, sessionIssue: null }),
    }),
    {
      name: AUTH_STORAGE_KEY,
      // A stored entry that is not JSON reads as signed out and counts as read.
      storage: readableJSONStorage(() => localStorage, log, 'stored account unreadable — signed out'),
      partialize: (s) => ({
        session: s.session,
        pendingFlow: s.pendingFlow,
        lastSuccessfulRefreshAt: s.lastSuccessfulRefreshAt,
        lastRefreshAttemptAt: s.lastRefreshAttemptAt,
      }),
      merge: (stored, current) => ({ ...current, ...repairStoredAuth(stored) }),
    },
  ),
);

/** The signed-in account's id, or null. */
export function signedInAccountId(s: Pick<AuthFields, 'session'> = useAuthStore.getState()): string | null {
  return s.session.status === 'signed_in' ? s.session.account.id : null;
}

// ---- the sign-in epoch: raised by every change of the signed-in account ----

let epoch = 0;
const accountListeners = new Set<(accountId: string | null) => void>();

export function signInEpoch(): number {
  return epoch;
}

/** Calls `listener` after every change of the signed-in account; answers the unsubscribe. */
export function onAccountChange(listener: (accountId: string | null) => void): () => void {
  accountListeners.add(listener);
  return () => void accountListeners.delete(listener);
}

useAuthStore.subscribe((state, previous) => {
  const next = signedInAccountId(state);
  if (next === signedInAccountId(previous)) return;
  epoch += 1;
  for (const l of [...accountListeners]) l(next);
});

// ---- periodic refresh ----

/** Refreshes now (when signed in), every 720 minutes, on window focus and when the page
 * becomes visible; the later ones under the 60 s rule. Answers the stop function. */
export function initializeAuthRefresh(): () => void {
  const refresh = (force: boolean) => {
    if (signedInAccountId() === null) return;
    void useAuthStore.getState().refreshSession(force);
  };
  refresh(true);
  const timer = setInterval(() => refresh(false), AUTH_REFRESH_INTERVAL_MS);
  const onFocus = () => refresh(false);
  const onVisibility = () => {
    if (document.visibilityState === 'visible') refresh(false);
  };
  window.addEventListener('focus', onFocus);
  document.addEventListener('visibilitychange', onVisibility);
  return () => {
    clearInterval(timer);
    window.removeEventListener('focus', onFocus);
    document.removeEventListener('visibilitychange', onVisibility);
  };
}

// ---- the field of the "Finish sign in" form ----

export const EMAIL_HINT = 'That looks like your email — paste the one-time code from the email instead';
export const CODE_HINT = 'Paste the one-time code from the email or the quorvane:// sign-in link.';
const CODE_SHAPE = /^[A-Za-z0-9][A-Za-z0-9._-]{3,255}$/;

/** Whether the pasted text may be sent, and the hint shown under the field. */
export function checkSignInInput(text: string): { ok: boolean; hint: string | null } {
  const t = text.trim();
  if (!t) return { ok: false, hint: null };
  const at = t.indexOf('@');
  if (at >= 0 && t.slice(0, at).trim() && t.slice(at + 1).trim()) return { ok: false, hint: EMAIL_HINT };
  if (parseUrl(t)?.protocol === 'quorvane:' || CODE_SHAPE.test(t)) return { ok: true, hint: null };
  return { ok: false, hint: CODE_HINT };
}

/** Short month, day, hour and two-digit minute in the user's locale; the raw text when it is no date. */
export function formatAuthTime(text: string): string {
  const ms = Date.parse(text);
  if (Number.isNaN(ms)) return text;
  return new Intl.DateTimeFormat(undefined, { month: 'short', day: 'numeric', hour: 'numeric', minute: '2-digit' }).format(ms);
}
