// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../bridge', async () => (await import('./testBridge')).bridgeModule);
const { calls, handlers, resetBridge } = await import('./testBridge');

const auth = await import('./authStore');
const { AccountTab } = await import('./AccountTab');
const { drainAuthCallbacks } = await import('./AccountListeners');
const { useToastStore } = await import('../stores/toastStore');
const { useErrorBannerStore } = await import('../stores/errorBannerStore');
const { setLogForwarder } = await import('../shell/logger');
setLogForwarder(async () => null);
const { useAuthStore } = auth;

const ACCOUNT = { id: 'acct-1', email: 'ada@example.com', displayName: 'Ada Lovelace', avatarUrl: null };
const SESSION_ANSWER = { session: { account: ACCOUNT, signedInAt: '2026-12-01T10:00:00Z' } };
const FLOW = { flowId: 'f1', state: 's1', authUrl: 'https://quorvane.com/sign-in?state=s1', expiresAt: '2026-12-29T10:30:00Z', startedAt: '2026-12-29T10:00:00Z' };
const signedIn = { status: 'signed_in' as const, provider: 'quorvane' as const, account: ACCOUNT, signedInAt: '2026-12-01T10:00:00Z' };
const count = (name: string) => calls.filter((c) => c.name === name).length;

beforeEach(() => {
  resetBridge();
  for (const level of ['info', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => {});
  useAuthStore.setState({ session: { status: 'signed_out' }, pendingFlow: null, busy: 'idle', error: null, sessionIssue: null, lastRefreshAttemptAt: null, lastSuccessfulRefreshAt: null });
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('stored sign-in', () => {
  it.each([
    ['a session without an e-mail', { session: { status: 'signed_in', provider: 'quorvane', account: { id: 'a', displayName: 'A' }, signedInAt: 'x' } }],
    ['a session of another provider', { session: { ...signedIn, provider: 'other' } }],
    ['a session of no known status', { session: { status: 'maybe' } }],
    ['a session that is a text', { session: 'signed_in' }],
  ])('loads %s as signed out', (_name, stored) => {
    expect(auth.repairStoredAuth(stored).session).toEqual({ status: 'signed_out' });
  });

  it('keeps a good session, drops a broken flow and reads the older refresh key', () => {
    const repaired = auth.repairStoredAuth({ session: signedIn, pendingFlow: { flowId: 'f' }, lastRefreshedAt: '2026-12-01T00:00:00Z' });
    expect(repaired).toEqual({ session: signedIn, pendingFlow: null, lastSuccessfulRefreshAt: '2026-12-01T00:00:00Z', lastRefreshAttemptAt: null });
  });
});

describe('account code messages', () => {
  it.each([
    ['AUTH_NETWORK:timed out', "Couldn't reach quorvane account services. Check your connection, then try again.", null],
    ['AUTH_FORBIDDEN:no', 'Your quorvane session is no longer active. Sign in again to reconnect.', 'Signed out'],
    ['AUTH_SIGNED_OUT:none', 'No saved quorvane session was found. Sign in to reconnect.', 'Signed out'],
    ['AUTH_REFRESH_REJECTED:gone', 'Your quorvane session has expired. Sign in again to reconnect.', 'Signed out'],
    ['AUTH_SOMETHING:  The backend said no. ', 'The backend said no.', null],
    ['AUTH_SOMETHING:', 'Account action failed. Try again.', null],
    ['start_auth_sign_in is not available', 'Account action failed. Try again.', null],
  ])('%s', (text, message, title) => {
    const failure = auth.describeAuthFailure(new Error(text));
    expect(failure.message).toBe(message);
    expect(failure.issue?.title ?? null).toBe(title);
  });
});

describe('sign-in', () => {
  it.each([
    ['not a URL', 'Auth backend returned an invalid sign-in URL.'],
    ['http://accounts.example.com/sign-in', 'Auth backend returned an unsupported sign-in URL.'],
    ['ftp://127.0.0.1/sign-in', 'Auth backend returned an unsupported sign-in URL.'],
    [{ ...FLOW, flowId: undefined }, 'Auth backend returned an invalid sign-in URL.'],
  ])('refuses the sign-in answer %o and opens nothing', async (answer, message) => {
    handlers.set('start_auth_sign_in', () => (typeof answer === 'string' ? { ...FLOW, authUrl: answer } : answer));
    handlers.set('plugin:opener|open_url', () => null);
    await useAuthStore.getState().startSignIn();
    expect(useAuthStore.getState()).toMatchObject({ error: message, pendingFlow: null, busy: 'idle' });
    expect(count('plugin:opener|open_url')).toBe(0);
  });

  it.each([
    ['http://127.0.0.1:5123/sign-in', true, true],
    ['http://[::1]:5123/sign-in', true, true],
    ['http://localhost/sign-in', false, false],
  ])('accepts %s in a development build only (development %s)', (url, development, accepted) => {
    const before = auth.authBuild.development;
    auth.authBuild.development = development;
    try {
      if (accepted) expect(auth.checkSignInUrl(url)).toBe(url);
      else expect(() => auth.checkSignInUrl(url)).toThrow('unsupported sign-in URL');
    } finally {
      auth.authBuild.development = before;
    }
  });

  it('opens the sign-in page, keeps the flow and completes it with the pasted code', async () => {
    handlers.set('start_auth_sign_in', () => ({ flowId: 'f1', state: 's1', authUrl: FLOW.authUrl, expiresAt: FLOW.expiresAt }));
    handlers.set('plugin:opener|open_url', () => null);
    handlers.set('complete_auth_callback', () => SESSION_ANSWER);
    render(<AccountTab />);
    fireEvent.click(screen.getByRole('button', { name: 'Sign in' }));
    const field = (await screen.findByPlaceholderText('Paste the one-time code or sign-in link here')) as HTMLInputElement;
    expect(calls.find((c) => c.name === 'plugin:opener|open_url')?.args).toEqual({ url: FLOW.authUrl });
    expect(field.getAttribute('autocomplete')).toBe('off');
    expect(field.getAttribute('spellcheck')).toBe('false');
    fireEvent.change(field, { target: { value: '  ABCD-1234  ' } });
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Complete sign in' }));
    });
    expect(calls.find((c) => c.name === 'complete_auth_callback')?.args).toEqual({ flowId: 'f1', state: 's1', callback: 'ABCD-1234' });
    expect(screen.getByText('Ada Lovelace')).toBeTruthy();
    expect(screen.getByText('ada@example.com')).toBeTruthy();
    expect(useAuthStore.getState().pendingFlow).toBeNull();
  });

  it.each([
    ['cancelled', () => fireEvent.click(screen.getByRole('button', { name: 'Cancel' }))],
    ['replaced by a new sign-in', () => undefined],
  ])('offers an empty field for the next sign-in after one that was %s', async (_name, leave) => {
    let started = 0;
    handlers.set('start_auth_sign_in', () => ({ ...FLOW, flowId: `f${++started}`, state: `s${started}` }));
    handlers.set('plugin:opener|open_url', () => null);
    render(<AccountTab />);
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Sign in' }));
    });
    const field = () => screen.getByPlaceholderText('Paste the one-time code or sign-in link here') as HTMLInputElement;
    fireEvent.change(field(), { target: { value: 'OLD-CODE-1' } });
    leave();
    // The button's name still carries its fading busy icon here.
    await act(async () => {
      fireEvent.click(screen.getByText('Sign in').closest('button') as HTMLButtonElement);
    });
    expect(useAuthStore.getState().pendingFlow?.flowId).toBe('f2');
    expect(field().value).toBe('');
    expect((screen.getByRole('button', { name: 'Complete sign in' }) as HTMLButtonElement).disabled).toBe(true);
  });

  it.each([
    ['ada@example.com', false, auth.EMAIL_HINT],
    ['quorvane://auth/callback?code=x&state=s1', true, null],
    ['AB12', true, null],
    ['A1', false, auth.CODE_HINT],
    ['-abcdef', false, auth.CODE_HINT],
    ['   ', false, null],
  ])('the field %j passes %s with hint %j', (text, ok, hint) => {
    expect(auth.checkSignInInput(text)).toEqual({ ok, hint });
  });

  it('keeps "Complete sign in" disabled for a pasted e-mail address', () => {
    useAuthStore.setState({ pendingFlow: FLOW });
    render(<AccountTab />);
    fireEvent.change(screen.getByPlaceholderText('Paste the one-time code or sign-in link here'), { target: { value: 'ada@example.com' } });
    expect(screen.getByText(auth.EMAIL_HINT)).toBeTruthy();
    expect((screen.getByRole('button', { name: 'Complete sign in' }) as HTMLButtonElement).disabled).toBe(true);
  });
});

describe('session refresh', () => {
  it('sends no second request for window focuses within a minute of a refresh', async () => {
    vi.useFakeTimers({ now: Date.parse('2026-12-29T10:00:00Z'), toFake: ['Date', 'setInterval', 'clearInterval'] });
    useAuthStore.setState({ session: signedIn });
    handlers.set('refresh_auth_session', () => SESSION_ANSWER);
    const stop = auth.initializeAuthRefresh();
    await vi.waitFor(() => expect(useAuthStore.getState().busy).toBe('idle'));
    expect(count('refresh_auth_session')).toBe(1);
    window.dispatchEvent(new Event('focus'));
    vi.setSystemTime(Date.now() + 30_000);
    window.dispatchEvent(new Event('focus'));
    expect(count('refresh_auth_session')).toBe(1);
    vi.setSystemTime(Date.now() + 31_000);
    window.dispatchEvent(new Event('focus'));
    expect(count('refresh_auth_session')).toBe(2);
    stop();
  });

  it('shares a running refresh', async () => {
    useAuthStore.setState({ session: signedIn });
    handlers.set('refresh_auth_session', () => SESSION_ANSWER);
    const store = useAuthStore.getState();
    const [a, b] = await Promise.all([store.refreshSession(true), store.refreshSession(true)]);
    expect([a, b, count('refresh_auth_session')]).toEqual([true, true, 1]);
  });

  it('keeps the user signed in after a network failure', async () => {
    useAuthStore.setState({ session: signedIn });
    handlers.set('refresh_auth_session', () => Promise.reject(new Error('AUTH_NETWORK:connection refused')));
    render(<AccountTab />);
    await act(async () => {
      await useAuthStore.getState().refreshSession(true);
    });
    expect(useAuthStore.getState().session.status).toBe('signed_in');
    expect(screen.getByText("Couldn't reach quorvane account services. Check your connection, then try again.")).toBeTruthy();
    expect(count('sign_out_auth_session')).toBe(0);
  });

  it('signs out quietly when the backend no longer knows the session', async () => {
    useAuthStore.setState({ session: signedIn, pendingFlow: FLOW });
    handlers.set('refresh_auth_session', () => Promise.reject(new Error('AUTH_FORBIDDEN:revoked')));
    handlers.set('sign_out_auth_session', () => Promise.reject(new Error('AUTH_NETWORK:down')));
    render(<AccountTab />);
    await act(async () => {
      await useAuthStore.getState().refreshSession(true);
    });
    const s = useAuthStore.getState();
    expect(s).toMatchObject({ session: { status: 'signed_out' }, pendingFlow: null, lastSuccessfulRefreshAt: null });
    expect(s.sessionIssue).toEqual({ kind: 'session_invalidated', title: 'Signed out', meta: 'Sign in required', message: s.error });
    expect(screen.getByText('Signed out')).toBeTruthy();
    expect(screen.getByText('Not signed in')).toBeTruthy();
  });

  it.each([
    ['succeeds', (answer: { resolve: (v: unknown) => void }) => answer.resolve(SESSION_ANSWER)],
    ['ends the session', (answer: { reject: (e: unknown) => void }) => answer.reject(new Error('AUTH_FORBIDDEN:revoked'))],
  ])('keeps a sign-out when a refresh started before it %s afterwards', async (_name, settle) => {
    useAuthStore.setState({ session: signedIn });
    let answer!: { resolve: (v: unknown) => void; reject: (e: unknown) => void };
    handlers.set('refresh_auth_session', () => new Promise((resolve, reject) => (answer = { resolve, reject })));
    handlers.set('sign_out_auth_session', () => null);
    const refreshed = useAuthStore.getState().refreshSession(true);
    await useAuthStore.getState().signOut();
    settle(answer);
    expect(await refreshed).toBe(false);
    expect(useAuthStore.getState()).toMatchObject({ session: { status: 'signed_out' }, busy: 'idle', error: null, sessionIssue: null });
    expect(count('sign_out_auth_session')).toBe(1);
  });

  // A focus or the "Refresh" button while a slow sign-out (no network: up to its time-out) is
  // still under way: the native side runs that refresh after the sign-out, with nothing saved.
  it.each([
    ['finds no saved session', (answer: { reject: (e: unknown) => void }) => answer.reject(new Error('AUTH_SIGNED_OUT:No saved account session.'))],
    ['succeeds', (answer: { resolve: (v: unknown) => void }) => answer.resolve(SESSION_ANSWER)],
  ])('keeps a sign-out quiet when a refresh started during it %s after it', async (_name, settle) => {
    useAuthStore.setState({ session: signedIn });
    let signedOut: (() => void) | null = null;
    handlers.set('sign_out_auth_session', () => (signedOut ? null : new Promise((resolve) => (signedOut = () => resolve(null)))));
    let answer!: { resolve: (v: unknown) => void; reject: (e: unknown) => void };
    handlers.set('refresh_auth_session', () => new Promise((resolve, reject) => (answer = { resolve, reject })));
    const signingOut = useAuthStore.getState().signOut();
    const refreshed = useAuthStore.getState().refreshSession(true);
    signedOut!();
    await signingOut;
    settle(answer);
    expect(await refreshed).toBe(false);
    expect(useAuthStore.getState()).toMatchObject({ session: { status: 'signed_out' }, busy: 'idle', error: null, sessionIssue: null });
    expect(count('sign_out_auth_session')).toBe(1);
  });

  it('signs out locally even when the backend call fails', async () => {
    useAuthStore.setState({ session: signedIn, lastSuccessfulRefreshAt: 'x', lastRefreshAttemptAt: 'x' });
    handlers.set('sign_out_auth_session', () => Promise.reject(new Error('AUTH_STORAGE:keyring locked')));
    await useAuthStore.getState().signOut();
    expect(useAuthStore.getState()).toMatchObject({
      session: { status: 'signed_out' },
      lastSuccessfulRefreshAt: null,
      lastRefreshAttemptAt: null,
      busy: 'idle',
      error: auth.AUTH_CODE_MESSAGES.AUTH_STORAGE.message,
    });
  });
});

describe('sign-in callbacks', () => {
  it('reports a deep link without a pending flow as an error', async () => {
    handlers.set('drain_pending_auth_callbacks', () => ['quorvane://auth/callback?code=c&state=s']);
    await drainAuthCallbacks();
    expect(useErrorBannerStore.getState().entries[0]?.title).toBe('Start sign in first.');
    expect(count('complete_auth_callback')).toBe(0);
  });

  it('a deep link refused while a pasted code of the same flow still completes leaves no error once signed in', async () => {
    useAuthStore.setState({ pendingFlow: FLOW });
    let answerPasted: (v: unknown) => void = () => {};
    handlers.set('complete_auth_callback', (args) => {
      if (args.callback === 'ABCD-1234') return new Promise((resolve) => (answerPasted = resolve));
      throw new Error('AUTH_INVALID_CODE: used');
    });
    handlers.set('drain_pending_auth_callbacks', () => ['quorvane://auth/callback?code=c&state=s1']);
    const pasted = useAuthStore.getState().completeSignIn('ABCD-1234');
    await drainAuthCallbacks();
    expect(useErrorBannerStore.getState().entries[0]?.title).toBe(auth.AUTH_CODE_MESSAGES.AUTH_INVALID_CODE!.message);
    answerPasted(SESSION_ANSWER);
    expect(await pasted).toBe(true);
    expect(useAuthStore.getState()).toMatchObject({ session: { status: 'signed_in' }, error: null, busy: 'idle' });
  });

  it('a pasted code refused after a deep link of the same flow signed the user in reports no failure', async () => {
    useErrorBannerStore.setState({ entries: [] });
    useAuthStore.setState({ pendingFlow: FLOW });
    let refusePasted: (err: Error) => void = () => {};
    handlers.set('complete_auth_callback', (args) => {
      if (args.callback === 'ABCD-1234') return new Promise((_resolve, reject) => (refusePasted = reject));
      return SESSION_ANSWER;
    });
    handlers.set('drain_pending_auth_callbacks', () => ['quorvane://auth/callback?code=c&state=s1']);
    const pasted = useAuthStore.getState().completeSignIn('ABCD-1234');
    await drainAuthCallbacks();
    expect(useToastStore.getState().toasts.at(-1)?.message).toBe('Signed in to quorvane');
    refusePasted(new Error('AUTH_INVALID_CODE: used'));
    expect(await pasted).toBe(true);
    expect(useAuthStore.getState()).toMatchObject({ session: { status: 'signed_in' }, error: null, busy: 'idle' });
    expect(useErrorBannerStore.getState().entries).toEqual([]);
  });

  it('takes the link of the sign-in just completed, delivered again, as no failure; another link stays refused', async () => {
    useErrorBannerStore.setState({ entries: [] });
    useAuthStore.setState({ pendingFlow: FLOW });
    const link = 'quorvane://auth/callback?code=c&state=s1';
    handlers.set('drain_pending_auth_callbacks', () => [link, ` ${link}`]);
    handlers.set('complete_auth_callback', () => SESSION_ANSWER);
    await drainAuthCallbacks();
    expect(count('complete_auth_callback')).toBe(1);
    expect(useAuthStore.getState()).toMatchObject({ session: { status: 'signed_in' }, error: null });
    expect(useErrorBannerStore.getState().entries).toEqual([]);
    for (const other of ['quorvane://auth/callback?code=c&state=s2', `${link}&state=s2`, 'quorvane://auth/callback?code=c']) {
      handlers.set('drain_pending_auth_callbacks', () => [other]);
      await drainAuthCallbacks();
      expect(useAuthStore.getState().error, other).toBe('Start sign in first.');
    }
    expect(count('complete_auth_callback')).toBe(1);
  });

  it('completes a queued callback with the pending flow and says so', async () => {
    useAuthStore.setState({ pendingFlow: FLOW });
    handlers.set('drain_pending_auth_callbacks', () => ['quorvane://auth/callback?code=c&state=s1']);
    handlers.set('complete_auth_callback', () => SESSION_ANSWER);
    await drainAuthCallbacks();
    expect(useToastStore.getState().toasts.at(-1)?.message).toBe('Signed in to quorvane');
    expect(useAuthStore.getState().session.status).toBe('signed_in');
  });
});
