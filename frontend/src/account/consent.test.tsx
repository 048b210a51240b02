// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../bridge', async () => (await import('./testBridge')).bridgeModule);
const { calls, handlers, resetBridge } = await import('./testBridge');

const { LegalConsentGate } = await import('./LegalConsentGate');
const { AiConsentDialog } = await import('./AiConsentDialog');
const consent = await import('./aiConsent');
const { useAuthStore } = await import('./authStore');
const { useSettingsStore, LEGAL_CONSENT_VERSION, ANALYTICS_DISCLOSURE_TEXT } = await import('../stores/settingsStore');
const { recentLogRecords, setLogForwarder } = await import('../shell/logger');
setLogForwarder(async () => null);

const ACCOUNT = { id: 'acct-1', email: 'ada@example.com', displayName: 'Ada' };

function signIn(id = ACCOUNT.id) {
  useAuthStore.setState({ session: { status: 'signed_in', provider: 'quorvane', account: { ...ACCOUNT, id }, signedInAt: '2026-12-01T00:00:00Z' } });
}

function status(over: Record<string, unknown> = {}) {
  return {
    accountId: ACCOUNT.id,
    legalVersion: '2026-10-27',
    accepted: false,
    adultAttested: false,
    acceptedAt: null,
    documents: { terms: 'https://quorvane.com/terms/', privacy: 'https://quorvane.com/privacy/', eula: 'https://quorvane.com/eula/' },
    ...over,
  };
}

const button = (name: string) => screen.getByRole('button', { name }) as HTMLButtonElement;
const flush = () => act(async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve();
});

beforeEach(() => {
  resetBridge();
  for (const level of ['info', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  consent.cancelAiConsent();
  useAuthStore.setState({ session: { status: 'signed_out' } });
});

describe('legal consent gate', () => {
  it('asks again for a newer version, without the analytics box, and cannot be dismissed', async () => {
    useSettingsStore.setState({ legalConsentAcceptedVersion: '2026-10-20' });
    render(
      <LegalConsentGate>
        <div>editor</div>
      </LegalConsentGate>,
    );
    expect(screen.getByText('Before you continue')).toBeTruthy();
    expect(screen.queryByText('editor')).toBeNull();
    expect(screen.queryByText('Share usage analytics (optional)')).toBeNull();
    expect(document.querySelector('.ant-modal-close')).toBeNull();
    expect(button('Accept and Continue').disabled).toBe(true);

    fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Escape' });
    const mask = document.querySelector('.ant-modal-wrap');
    if (mask) fireEvent.click(mask);
    expect(screen.getByText('Before you continue')).toBeTruthy();

    fireEvent.click(screen.getByRole('checkbox'));
    expect(button('Accept and Continue').disabled).toBe(false);
    fireEvent.click(button('Accept and Continue'));
    await flush();
    expect(screen.getByText('editor')).toBeTruthy();
    expect(useSettingsStore.getState().legalConsentAcceptedVersion).toBe(LEGAL_CONSENT_VERSION);
    // The native record failed (no command here): logged, and the editor is open anyway.
    expect(calls.find((c) => c.name === 'set_legal_consent')?.args).toEqual({ version: '2026-10-27' });
    expect(recentLogRecords().some((r) => r.message === 'failed to persist legal consent to backend')).toBe(true);
  });

  it('offers the analytics box on the first acceptance and switches analytics on when ticked', async () => {
    useSettingsStore.setState({ legalConsentAcceptedVersion: null, shareUsageAnalytics: false });
    handlers.set('set_legal_consent', () => null);
    render(<LegalConsentGate>editor</LegalConsentGate>);
    const [agree, analytics] = screen.getAllByRole('checkbox');
    fireEvent.click(agree);
    fireEvent.click(analytics);
    fireEvent.click(button('Accept and Continue'));
    expect(useSettingsStore.getState().shareUsageAnalytics).toBe(true);
    expect(useSettingsStore.getState().legalConsentAcceptedAt).toMatch(/^\d{4}-\d{2}-\d{2}T/);
  });

  it('shows the analytics disclosure to a keyboard user who reaches its information button', async () => {
    useSettingsStore.setState({ legalConsentAcceptedVersion: null });
    render(<LegalConsentGate>editor</LegalConsentGate>);
    const info = button('About usage analytics');
    act(() => info.focus());
    await flush();
    await vi.waitFor(() => expect(screen.getByRole('tooltip').textContent).toBe(ANALYTICS_DISCLOSURE_TEXT));
  });
});

describe('AI terms consent', () => {
  it('resolves at once for an account that accepted, sharing one check', async () => {
    signIn();
    let asked = 0;
    handlers.set('ai_credit_request', () => {
      asked += 1;
      return status({ accepted: true, adultAttested: true, acceptedAt: 1_700_000_000 });
    });
    await Promise.all([consent.ensureAiConsent(ACCOUNT.id), consent.ensureAiConsent(ACCOUNT.id)]);
    expect(asked).toBe(1);
    expect(consent.useAiConsentStore.getState().open).toBe(false);
  });

  it.each([
    ['a terms link elsewhere', status({ documents: { terms: 'https://elsewhere.example/terms/', privacy: 'https://quorvane.com/privacy/', eula: 'https://quorvane.com/eula/' } })],
    ['a terms link with a port', status({ documents: { terms: 'https://quorvane.com:8443/terms/', privacy: 'https://quorvane.com/privacy/', eula: 'https://quorvane.com/eula/' } })],
    ['a version that is no date', status({ legalVersion: 'latest' })],
    ['accepted without attestation', status({ accepted: true, acceptedAt: 5 })],
    ['a fractional time', status({ acceptedAt: 1.5 })],
  ])('refuses %s as an invalid consent answer', (_name, answer) => {
    expect(() => consent.checkConsentStatus(answer, ACCOUNT.id)).toThrow('AI_CREDITS_INVALID_CONSENT_RESPONSE');
  });

  it('refuses an answer for another account as an account change', () => {
    expect(() => consent.checkConsentStatus(status({ accountId: 'other' }), ACCOUNT.id)).toThrow('AI_CREDITS_ACCOUNT_CHANGED');
  });

  it('fails at once for an account that is not signed in', async () => {
    await expect(consent.ensureAiConsent('someone-else')).rejects.toThrow('AI_CREDITS_ACCOUNT_CHANGED');
  });

  it('enables "Agree and continue" only with both boxes, and records the acceptance', async () => {
    signIn();
    handlers.set('ai_credit_request', (a) =>
      a.method === 'GET' ? status() : status({ accepted: true, adultAttested: true, acceptedAt: 1_700_000_100 }),
    );
    render(<AiConsentDialog />);
    const waiting = consent.ensureAiConsent(ACCOUNT.id);
    await flush();
    expect(screen.getByText('Before using quorvane AI')).toBeTruthy();
    const [terms, adult] = screen.getAllByRole('checkbox');
    expect(button('Agree and continue').disabled).toBe(true);
    fireEvent.click(terms);
    expect(button('Agree and continue').disabled).toBe(true);
    fireEvent.click(adult);
    expect(button('Agree and continue').disabled).toBe(false);
    fireEvent.click(button('Agree and continue'));
    await expect(waiting).resolves.toBeUndefined();
    const post = calls.find((c) => c.name === 'ai_credit_request' && c.args.method === 'POST');
    expect(post?.args).toMatchObject({
      path: '/v1/ai/consent',
      body: { legalVersion: '2026-10-27', acceptedTerms: true, adultAttestation: true },
      expectedAccountId: ACCOUNT.id,
    });
  });

  it.each([
    ['answers acceptance of newer terms', () => status({ legalVersion: '2026-12-01', accepted: true, adultAttested: true, acceptedAt: 1_700_000_100 })],
    ['refuses the acceptance as needing the current terms', () => Promise.reject(new Error('AI_CREDITS_AI_CONSENT_REQUIRED'))],
  ])('when the backend %s, the dialog asks for both choices again', async (_name, answerToPost) => {
    signIn();
    let version = '2026-10-27';
    handlers.set('ai_credit_request', (a) => {
      if (a.method === 'GET') return status({ legalVersion: version });
      version = '2026-12-01';
      return answerToPost();
    });
    render(<AiConsentDialog />);
    const waiting = consent.ensureAiConsent(ACCOUNT.id);
    await flush();
    for (const box of screen.getAllByRole('checkbox')) fireEvent.click(box);
    fireEvent.click(button('Agree and continue'));
    await flush();
    expect(screen.getByText(consent.AI_CONSENT_CHANGED_ERROR)).toBeTruthy();
    expect(consent.useAiConsentStore.getState().status?.legalVersion).toBe('2026-12-01');
    expect(screen.getAllByRole('checkbox').map((box) => (box as HTMLInputElement).checked)).toEqual([false, false]);
    // The name may still carry the leaving loading icon's label.
    expect((screen.getByRole('button', { name: /Agree and continue/ }) as HTMLButtonElement).disabled).toBe(true);
    consent.cancelAiConsent();
    await expect(waiting).rejects.toThrow('GENAI_CANCELLED:AI review cancelled');
  });

  it('rejects the waiting action on sign-out and on "Cancel"', async () => {
    signIn();
    handlers.set('ai_credit_request', () => status());
    render(<AiConsentDialog />);
    const first = consent.ensureAiConsent(ACCOUNT.id);
    await flush();
    act(() => useAuthStore.setState({ session: { status: 'signed_out' } }));
    await expect(first).rejects.toThrow('AI_CREDITS_ACCOUNT_CHANGED');
    expect(consent.useAiConsentStore.getState().open).toBe(false);

    signIn();
    const second = consent.ensureAiConsent(ACCOUNT.id);
    await flush();
    fireEvent.click(button('Cancel'));
    await expect(second).rejects.toThrow('GENAI_CANCELLED:AI review cancelled');
  });

  it.each([
    ['a failed check', () => Promise.reject(new Error('AI_CREDITS_NETWORK')), consent.AI_CONSENT_CONNECTION_ERROR],
    ['changed terms', () => Promise.reject(new Error('AI_CREDITS_AI_CONSENT_REQUIRED')), consent.AI_CONSENT_CHANGED_ERROR],
  ])('shows %s with "Try again", which checks once more', async (_name, failure, message) => {
    signIn();
    handlers.set('ai_credit_request', failure);
    render(<AiConsentDialog />);
    const waiting = consent.ensureAiConsent(ACCOUNT.id);
    await flush();
    expect(screen.getByText('AI review needs attention')).toBeTruthy();
    expect(screen.getByText(message)).toBeTruthy();
    handlers.set('ai_credit_request', () => status({ accepted: true, adultAttested: true, acceptedAt: 9 }));
    fireEvent.click(button('Try again'));
    await expect(waiting).resolves.toBeUndefined();
  });

  it('opens the dialog when any AI request is refused for missing consent', async () => {
    signIn();
    const { aiCreditRequest } = await import('./aiCredits');
    handlers.set('ai_credit_request', (a) => (a.path === '/v1/ai/consent' ? status() : Promise.reject(new Error('AI_CREDITS_AI_CONSENT_REQUIRED'))));
    await expect(aiCreditRequest('POST', '/v1/ai/jobs', {})).rejects.toThrow('AI_CREDITS_AI_CONSENT_REQUIRED');
    await flush();
    expect(consent.useAiConsentStore.getState()).toMatchObject({ open: true, accountId: ACCOUNT.id });
  });
});
