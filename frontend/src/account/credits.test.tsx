// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../bridge', async () => (await import('./testBridge')).bridgeModule);
const { calls, handlers, resetBridge } = await import('./testBridge');

const ai = await import('./aiCredits');
const purchases = await import('./purchases');
const { useAiCreditsStore } = await import('./creditsStore');
const { GenerativeAiTab } = await import('./GenerativeAiTab');
const { useAuthStore } = await import('./authStore');
const { useProjectStore } = await import('../stores/projectStore');
const { useDialogStore } = await import('../stores/dialogStore');
const { setLogForwarder } = await import('../shell/logger');
setLogForwarder(async () => null);

const ACCOUNT_ID = 'acct-1';
const CONSENTED = {
  accountId: ACCOUNT_ID,
  legalVersion: '2026-10-27',
  accepted: true,
  adultAttested: true,
  acceptedAt: 1_700_000_000,
  documents: { terms: 'https://quorvane.com/terms/', privacy: 'https://quorvane.com/privacy/', eula: 'https://quorvane.com/eula/' },
};
const CATALOG = {
  schemaVersion: 1,
  catalogVersion: 'c1',
  pricingVersion: 'p1',
  available: true,
  defaults: { image_generate: 'img', video_generate: null },
  models: [
    { modelId: 'img', operation: 'image_generate', label: 'Image One', description: '', displayOrder: 1, supported: true, available: true, creditPricing: { kind: 'fixed', credits: 4 } },
  ],
};

// The service as a table of paths; a path missing fails as the native client would.
function serve(routes: Record<string, (body: unknown) => unknown>) {
  handlers.set('ai_credit_request', (a) => {
    const route = routes[`${String(a.method)} ${String(a.path)}`];
    return route ? route(a.body) : Promise.reject(new Error('AI_CREDITS_SERVICE_UNAVAILABLE'));
  });
}
const aiCalls = (path: string) => calls.filter((c) => c.name === 'ai_credit_request' && c.args.path === path);
const ctx = { accountId: ACCOUNT_ID, tabCurrent: () => true };

function signIn(id = ACCOUNT_ID) {
  useAuthStore.setState({ session: { status: 'signed_in', provider: 'quorvane', account: { id, email: 'a@b.c', displayName: 'A' }, signedInAt: 'x' } });
}

beforeEach(() => {
  resetBridge();
  localStorage.clear();
  for (const level of ['info', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => {});
  signIn();
  useAiCreditsStore.getState().clearAccount();
});
afterEach(() => cleanup());

describe('service error messages', () => {
  it.each([
    ['AI_CREDITS_SERVICE_UNAVAILABLE', 'quorvane AI is temporarily unavailable. Try again later.'],
    ['AI_CREDITS_INVALID_CATALOG', 'quorvane AI is temporarily unavailable. Try again later.'],
    ['AI_CREDITS_AI_CONSENT_REQUIRED', 'Review the current AI terms and confirm your eligibility, then try your action again.'],
    ['ai_credits_rate_limited', 'Too many AI requests. Wait a moment before trying again.'],
    ['AI_CREDITS_AI_RATE_LIMITED', 'Too many AI requests. Wait a moment before trying again.'],
    ['AI_CREDITS_INPUT_ASSET_NOT_FOUND', 'The source image is no longer available. Generate again from the intended layer.'],
    ['AI_CREDITS_ASSET_EXPIRED', 'This AI result has expired and can no longer be imported.'],
    ['AI_CREDITS_ASSET_NOT_FOUND', 'This AI result is no longer available to import. Refresh AI activity.'],
    ['AI_CREDITS_JOB_NOT_FOUND', 'This AI job is no longer available. Refresh AI activity.'],
    ['AI_CREDITS_NOT_FOUND', 'The requested AI item is no longer available. Refresh AI activity.'],
    ['AI_CREDITS_CONTEXT_CHANGED', 'The project or layer changed. Generate again from the intended layer.'],
    ['AI_CREDITS_ACCOUNT_CHANGED', 'Your account changed. Refresh AI activity before continuing.'],
    ['AI_CREDITS_WALLET_SUSPENDED', 'AI spending is paused while a billing adjustment is resolved. Contact support about your AI credits.'],
    ['AI_CREDITS_AUTH_FAILED', 'Sign in or refresh your account in Settings to use quorvane AI.'],
    ['AI_CREDITS_INSUFFICIENT_BALANCE', 'Not enough AI credits. Open Settings → Generative AI to add credits.'],
    ['AI_CREDITS_QUOTA_EXCEEDED', 'Not enough AI credits. Open Settings → Generative AI to add credits.'],
    ['AI_CREDITS_QUOTE_EXPIRED', 'Pricing expired. Click Generate again to use the latest price.'],
    ['AI_CREDITS_EXPIRED_QUOTE', 'Pricing expired. Click Generate again to use the latest price.'],
    ['AI_CREDITS_CREDIT_CAP_EXCEEDED', 'Credit cost changed. Review the updated estimate and click Generate again.'],
    ['AI_CREDITS_ESTIMATE_UNAVAILABLE', 'Credit cost is unavailable. Refresh AI credits in Settings and try again.'],
    ['AI_CREDITS_SOURCE_TOO_LARGE', 'This input exceeds the model limits. Use a PNG up to 2048 × 2048 and 20 MB, or reduce the output size.'],
    ['AI_CREDITS_UNSUPPORTED_DIMENSIONS', 'This input exceeds the model limits. Use a PNG up to 2048 × 2048 and 20 MB, or reduce the output size.'],
    ['AI_CREDITS_INVALID_QUOTE_INPUT', 'This model does not support the prompt or settings. Adjust them and try again.'],
    ['AI_CREDITS_UNSUPPORTED_MODEL', 'Choose a model and settings available with quorvane AI.'],
    ['AI_CREDITS_UNSUPPORTED_OUTPUT_SETTING', 'Choose a model and settings available with quorvane AI.'],
    ['AI_CREDITS_CHECKOUT_UNAVAILABLE', 'AI purchases are not available for this account yet.'],
    ['AI_CREDITS_PROVIDER_UNAVAILABLE', 'quorvane AI is currently unavailable. Your prompt and settings have been kept.'],
    ['AI_CREDITS_NOT_CONFIGURED', 'quorvane AI is currently unavailable. Your prompt and settings have been kept.'],
    ['AI_CREDITS_NETWORK', 'Could not reach quorvane AI. Check AI activity before submitting another generation.'],
    ['AI_CREDITS_JOB_CANCELLED', 'The AI job was cancelled.'],
    ['AI_CREDITS_SUBMISSION_UNKNOWN', 'The job outcome is still being checked. Open AI activity before generating again.'],
    ['AI_CREDITS_REQUEST_FAILED', 'quorvane AI could not complete this request. Refresh AI activity for its current status.'],
    // Exact rows hold only for the whole text; the word rows then decide.
    ['AI_CREDITS_SERVICE_UNAVAILABLE_SOON', 'quorvane AI is currently unavailable. Your prompt and settings have been kept.'],
  ])('%s', (code, message) => {
    expect(ai.aiCreditsErrorMessage(new Error(code))).toBe(message);
  });
});

describe('request wrapper', () => {
  it('fails before calling when nobody is signed in, and encodes ids in paths', async () => {
    useAuthStore.setState({ session: { status: 'signed_out' } });
    await expect(ai.aiCreditRequest('GET', ai.aiPaths.wallet)).rejects.toThrow('AI_CREDITS_AUTH_REQUIRED');
    // Naming the account that was signed in before changes nothing.
    await expect(ai.aiCreditRequest('GET', ai.aiPaths.wallet, null, ACCOUNT_ID)).rejects.toThrow('AI_CREDITS_AUTH_REQUIRED');
    expect(calls).toHaveLength(0);
    expect(ai.aiPaths.cancelJob('a/b c')).toBe('/v1/ai/jobs/a%2Fb%20c/cancel');
    expect(ai.aiPaths.checkout('x?y')).toBe('/v1/ai/billing/checkouts/x%3Fy');
  });
});

describe('catalogue', () => {
  const broken: [string, (c: typeof CATALOG) => unknown][] = [
    ['another schema version', (c) => ({ ...c, schemaVersion: 2 })],
    ['a version text over 128 characters', (c) => ({ ...c, catalogVersion: 'v'.repeat(129) })],
    ['two models of one id', (c) => ({ ...c, models: [c.models[0], c.models[0]] })],
    ['an unknown operation', (c) => ({ ...c, models: [{ ...c.models[0], operation: 'audio_generate' }] })],
    ['a default naming an unavailable model', (c) => ({ ...c, models: [{ ...c.models[0], available: false }] })],
    ['a default of another operation', (c) => ({ ...c, defaults: { image_edit: 'img' } })],
    ['more than 100 models', (c) => ({ ...c, defaults: {}, models: Array.from({ length: 101 }, (_, i) => ({ ...c.models[0], modelId: `m${i}` })) })],
    ['an unknown pricing kind', (c) => ({ ...c, models: [{ ...c.models[0], creditPricing: { kind: 'free' } }] })],
  ];
  it.each(broken)('refuses a catalogue with %s as a whole', (_name, make) => {
    expect(() => ai.validateAiCatalog(make(CATALOG))).toThrow('AI_CREDITS_INVALID_CATALOG');
  });

  it('answers the cached catalogue for 60 s, then loads it again', async () => {
    vi.useFakeTimers({ now: 1_000_000, toFake: ['Date'] });
    try {
      serve({ 'GET /v1/ai/catalog': () => CATALOG });
      const store = useAiCreditsStore.getState();
      await store.refreshCatalog(ACCOUNT_ID);
      vi.setSystemTime(1_059_000);
      await store.refreshCatalog(ACCOUNT_ID);
      expect(aiCalls('/v1/ai/catalog')).toHaveLength(1);
      vi.setSystemTime(1_061_000);
      await store.refreshCatalog(ACCOUNT_ID);
      expect(aiCalls('/v1/ai/catalog')).toHaveLength(2);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('credits refresh', () => {
  it('runs one refresh for two quick clicks', async () => {
    serve({
      'GET /v1/ai/wallet': () => ({ availableCredits: 1250, reservedCredits: 1, expiringCredits: 0, nextExpiryAt: null }),
      'GET /v1/ai/catalog': () => CATALOG,
      'GET /v1/ai/jobs': () => ({ jobs: [] }),
      'GET /v1/ai/billing/offers': () => ({ offers: [], membership: null }),
    });
    render(<GenerativeAiTab />);
    await act(async () => {
      await useAiCreditsStore.getState().refresh(ACCOUNT_ID);
    });
    const refresh = await screen.findByRole('button', { name: /Refresh/ });
    calls.length = 0;
    await act(async () => {
      fireEvent.click(refresh);
      fireEvent.click(refresh);
    });
    await vi.waitFor(() => expect(useAiCreditsStore.getState().busy).toBe(false));
    expect(aiCalls('/v1/ai/wallet')).toHaveLength(1);
    expect(screen.getByText(`${(1250).toLocaleString()} credits`)).toBeTruthy();
    expect(screen.getByText('1 credit')).toBeTruthy();
  });

  it.each([
    ['AI_CREDITS_NETWORK', 'Could not refresh your AI credit balance. Check your connection and select Refresh to try again.'],
    ['AI_CREDITS_RATE_LIMITED', 'Could not refresh your AI credit balance. Too many AI requests. Wait a moment before trying again.'],
    ['ai_credit_request is not available', 'Could not refresh your AI credit balance. Select Refresh to try again.'],
  ])('names the first failed resource: %s', async (failure, message) => {
    serve({ 'GET /v1/ai/catalog': () => CATALOG, 'GET /v1/ai/jobs': () => ({ jobs: [] }) });
    handlers.set('ai_credit_request', (a) => (a.path === '/v1/ai/catalog' ? CATALOG : Promise.reject(new Error(failure))));
    await useAiCreditsStore.getState().refresh(ACCOUNT_ID);
    expect(useAiCreditsStore.getState()).toMatchObject({ snapshotError: message, error: message });
  });

  const GOOD: Record<string, unknown> = {
    'GET /v1/ai/wallet': { availableCredits: 1250, reservedCredits: 1, expiringCredits: 0, nextExpiryAt: null },
    'GET /v1/ai/jobs': { jobs: [{ jobId: 'j1', modelId: 'img', status: 'succeeded', chargedCredits: 4, reservedCredits: 0, createdAt: 1_800_000_000, assets: [] }] },
    'GET /v1/ai/billing/offers': { offers: [{ id: 't1', credits: 250, priceUsd: 3, interval: null, available: true }], membership: null },
  };
  it.each([
    ['GET /v1/ai/wallet', null, 'your AI credit balance'],
    ['GET /v1/ai/wallet', { availableCredits: 'lots', reservedCredits: 0 }, 'your AI credit balance'],
    ['GET /v1/ai/jobs', 'garbage', 'AI activity'],
    ['GET /v1/ai/jobs', { items: [] }, 'AI activity'],
    ['GET /v1/ai/billing/offers', {}, 'AI purchase options'],
  ])('keeps the last good values and says so when %s answers %j', async (route, bad, resource) => {
    const answers: Record<string, unknown> = { ...GOOD, 'GET /v1/ai/catalog': CATALOG };
    serve(Object.fromEntries(Object.keys(answers).map((r) => [r, () => answers[r]])));
    await useAiCreditsStore.getState().refresh(ACCOUNT_ID);
    const before = useAiCreditsStore.getState();
    expect([before.wallet?.availableCredits, before.jobs.length, before.offers.length, before.error]).toEqual([1250, 1, 1, null]);
    answers[route] = bad;
    await useAiCreditsStore.getState().refresh(ACCOUNT_ID);
    const after = useAiCreditsStore.getState();
    expect({ wallet: after.wallet, jobs: after.jobs, offers: after.offers }).toEqual({ wallet: before.wallet, jobs: before.jobs, offers: before.offers });
    expect(after.error).toBe(`Could not refresh ${resource}. Select Refresh to try again.`);
  });

  it('drops answers that arrive after the account changed', async () => {
    let answer!: (v: unknown) => void;
    handlers.set('ai_credit_request', (a) => (a.path === '/v1/ai/wallet' ? new Promise((r) => (answer = r)) : Promise.reject(new Error('x'))));
    const running = useAiCreditsStore.getState().refresh(ACCOUNT_ID);
    await vi.waitFor(() => expect(answer).toBeTypeOf('function'));
    signIn('acct-2');
    answer({ availableCredits: 5 });
    await running;
    expect(useAiCreditsStore.getState()).toMatchObject({ accountId: null, wallet: null });
  });
});

describe('buying credits', () => {
  const offer = { id: 'topup-500' };

  it('shows a checkout completed at once without opening the browser', async () => {
    serve({
      'GET /v1/ai/consent': () => CONSENTED,
      'POST /v1/ai/billing/checkouts': () => ({ checkoutId: 'co1', status: 'completed', url: 'https://quorvane.com/checkout/co1' }),
    });
    await expect(purchases.buyCredits(ctx, offer)).resolves.toBe('Payment confirmed.');
    expect(calls.some((c) => c.name === 'plugin:opener|open_url')).toBe(false);
    expect(localStorage.getItem(purchases.purchaseRecordKey(ACCOUNT_ID, offer.id))).toBeNull();
  });

  it('resumes the stored checkout after a reload and retries with the same request id', async () => {
    handlers.set('plugin:opener|open_url', () => null);
    serve({
      'GET /v1/ai/consent': () => CONSENTED,
      'POST /v1/ai/billing/checkouts': () => ({ checkoutId: 'co1', status: 'open', url: 'https://quorvane.com/checkout/co1' }),
      'GET /v1/ai/billing/checkouts/co1': () => ({ status: 'open' }),
    });
    await expect(purchases.buyCredits(ctx, offer)).resolves.toBe(purchases.PAYMENT_PENDING);
    expect(calls.find((c) => c.name === 'plugin:opener|open_url')?.args).toEqual({ url: 'https://quorvane.com/checkout/co1' });
    const stored = purchases.readPurchaseRecord(ACCOUNT_ID, offer.id);
    expect(stored).toMatchObject({ checkoutId: 'co1' });

    await purchases.buyCredits(ctx, offer);
    expect(aiCalls('/v1/ai/billing/checkouts/co1')).toHaveLength(1);
    const bodies = aiCalls('/v1/ai/billing/checkouts').map((c) => c.args.body as { requestId: string; offerId: string });
    expect(bodies).toHaveLength(2);
    expect(bodies.every((b) => b.requestId === stored?.requestId && b.offerId === offer.id)).toBe(true);
  });

  it.each([
    ['no longer known to the service', () => Promise.reject(new Error('AI_CREDITS_NOT_FOUND')), 'co2'],
    ['not found by its own code', () => Promise.reject(new Error('AI_CREDITS_CHECKOUT_NOT_FOUND')), 'co2'],
    // The native client refuses to send an id of a shape its paths never carry (a "." in it).
    ['whose id the client refuses to send', () => Promise.reject(new Error('AI_CREDITS_REQUEST_NOT_ALLOWED')), 'co2'],
    ['unreachable for now', () => Promise.reject(new Error('AI_CREDITS_NETWORK')), null],
  ])('a stored checkout %s', async (_name, lookup, nextCheckout) => {
    handlers.set('plugin:opener|open_url', () => null);
    localStorage.setItem(purchases.purchaseRecordKey(ACCOUNT_ID, offer.id), JSON.stringify({ requestId: 'r1', checkoutId: 'co9' }));
    serve({
      'GET /v1/ai/billing/checkouts/co9': lookup,
      'GET /v1/ai/consent': () => CONSENTED,
      'POST /v1/ai/billing/checkouts': () => ({ checkoutId: 'co2', status: 'open', url: 'https://quorvane.com/checkout/co2' }),
    });
    const bought = purchases.buyCredits(ctx, offer);
    if (nextCheckout) {
      // Selecting the offer goes on with a new checkout under the same request id.
      await expect(bought).resolves.toBe(purchases.PAYMENT_PENDING);
      expect(aiCalls('/v1/ai/billing/checkouts').map((c) => c.args.body)).toEqual([{ offerId: offer.id, requestId: 'r1' }]);
      expect(purchases.readPurchaseRecord(ACCOUNT_ID, offer.id)).toEqual({ requestId: 'r1', checkoutId: nextCheckout });
    } else {
      // The stored checkout is asked about again on the next selection; nothing new is bought.
      await expect(bought).rejects.toThrow('AI_CREDITS_NETWORK');
      expect(aiCalls('/v1/ai/billing/checkouts')).toHaveLength(0);
      expect(purchases.readPurchaseRecord(ACCOUNT_ID, offer.id)).toEqual({ requestId: 'r1', checkoutId: 'co9' });
    }
  });

  it.each([
    ['a port', 'https://quorvane.com:8443/checkout/co1'],
    ['a user name', 'https://buyer@quorvane.com/checkout/co1'],
    ['another host', 'https://quorvane.com.evil.example/checkout/co1'],
    ['plain http', 'http://quorvane.com/checkout/co1'],
  ])('refuses a checkout address with %s and opens nothing', async (_name, url) => {
    handlers.set('plugin:opener|open_url', () => null);
    serve({ 'GET /v1/ai/consent': () => CONSENTED, 'POST /v1/ai/billing/checkouts': () => ({ checkoutId: 'co1', status: 'open', url }) });
    await expect(purchases.buyCredits(ctx, offer)).rejects.toThrow('AI_CREDITS_UNSAFE_CHECKOUT_URL');
    expect(calls.some((c) => c.name === 'plugin:opener|open_url')).toBe(false);
  });

  it.each([
    ['failed', purchases.CHECKOUT_FAILED],
    ['canceled', purchases.CHECKOUT_CANCELED],
  ])('a stored checkout that %s ends the purchase', async (status, line) => {
    localStorage.setItem(purchases.purchaseRecordKey(ACCOUNT_ID, offer.id), JSON.stringify({ requestId: 'r1', checkoutId: 'co9' }));
    serve({ 'GET /v1/ai/billing/checkouts/co9': () => ({ status }) });
    await expect(purchases.buyCredits(ctx, offer)).resolves.toBe(line);
    expect(aiCalls('/v1/ai/billing/checkouts')).toHaveLength(0);
  });

  it('stops when the tab was reopened while the terms were checked', async () => {
    serve({ 'GET /v1/ai/consent': () => CONSENTED });
    await expect(purchases.buyCredits({ accountId: ACCOUNT_ID, tabCurrent: () => false }, offer)).rejects.toThrow('AI_CREDITS_CONTEXT_CHANGED');
    expect(aiCalls('/v1/ai/billing/checkouts')).toHaveLength(0);
  });
});

describe('importing a result', () => {
  it('reports a project that changed during the import', async () => {
    useProjectStore.setState({ currentProject: { name: 'first' }, projectPath: '/p/first.qvp' });
    handlers.set('ai_credit_import_asset', () => {
      useProjectStore.setState({ currentProject: { name: 'second' }, projectPath: '/p/second.qvp' });
      return { assetId: 'a1', width: 8, height: 8, filename: 'r.png', mime: 'image/png' };
    });
    await expect(purchases.importJobResult(ctx, { assets: [{ assetId: 'r1', mimeType: 'image/png' }] })).rejects.toThrow(
      'The project changed. Import this result again.',
    );
    expect(calls.find((c) => c.name === 'ai_credit_import_asset')?.args).toEqual({ assetId: 'r1', expectedAccountId: ACCOUNT_ID });
  });

  it.each([
    ['saved for the first time', (p: Record<string, unknown>) => ({ currentProject: { ...p, name: 'Dunes' }, projectPath: '/p/dunes.qvane' }), 'AI result imported.'],
    ['renamed', (p: Record<string, unknown>) => ({ currentProject: { ...p, name: 'Dunes at dusk' }, projectPath: null }), 'AI result imported.'],
    ['replaced by a new project', () => ({ currentProject: { id: 'proj-2', name: 'Untitled Project' }, projectPath: null }), null],
  ])('an open project %s during the import', async (_name, change, outcome) => {
    await importDuring({ currentProject: { id: 'proj-1', name: 'Dunes' }, projectPath: null }, change, outcome);
  });

  it.each([
    ['saved again', (p: Record<string, unknown>) => ({ currentProject: { ...p }, projectPath: '/p/dunes.qvane' }), 'AI result imported.'],
    ['replaced by a copy of its file', (p: Record<string, unknown>) => ({ currentProject: { ...p }, projectPath: '/p/dunes copy.qvane' }), null],
  ])('a project opened from a file and %s during the import', async (_name, change, outcome) => {
    await importDuring({ currentProject: { id: 'proj-1', name: 'Dunes' }, projectPath: '/p/dunes.qvane' }, change, outcome);
  });

  async function importDuring(
    start: { currentProject: Record<string, unknown>; projectPath: string | null },
    change: (p: Record<string, unknown>) => Record<string, unknown>,
    outcome: string | null,
  ) {
    const { useLayerStackStore } = await import('../stores/layerStackStore');
    useProjectStore.setState(start as never);
    useLayerStackStore.setState({ items: [] });
    handlers.set('ai_credit_import_asset', () => {
      useProjectStore.setState(change(useProjectStore.getState().currentProject as Record<string, unknown>) as never);
      return { assetId: 'a1', width: 8, height: 8, filename: 'r.png', mime: 'image/png' };
    });
    const imported = purchases.importJobResult(ctx, { assets: [{ assetId: 'r1', mimeType: 'image/png' }] });
    if (outcome) await expect(imported).resolves.toBe(outcome);
    else await expect(imported).rejects.toThrow('The project changed. Import this result again.');
    expect(useLayerStackStore.getState().items.map((i) => (i.parameters as { assetId?: unknown } | undefined)?.assetId)).toEqual(outcome ? ['a1'] : []);
  }

  it('adds a video result as a video layer kept in the archive', async () => {
    const { useLayerStackStore } = await import('../stores/layerStackStore');
    useProjectStore.setState({ currentProject: { name: 'first' }, projectPath: null });
    useLayerStackStore.setState({ items: [] });
    handlers.set('ai_credit_import_video', () => ({
      videoId: 'v1',
      metadata: { hasAudio: false },
      videoPath: '/cache/r.mp4',
      filename: 'r.mp4',
      mime: 'video/mp4',
      width: 64,
      height: 36,
      fps: 24,
      frameCount: 48,
    }));
    await expect(purchases.importJobResult(ctx, { assets: [{ assetId: 'r2', mimeType: 'video/mp4' }] })).resolves.toBe('AI result imported.');
    expect(useLayerStackStore.getState().items[0]?.parameters).toMatchObject({
      sourceKind: 'video',
      videoId: 'v1',
      videoPath: '/cache/r.mp4',
      frameCount: 48,
      mediaFps: 24,
      generatedVideoEmbedded: true,
    });
  });

  it('needs an open project', async () => {
    useProjectStore.setState({ currentProject: null });
    await expect(purchases.importJobResult(ctx, { assets: [{ assetId: 'r1', mimeType: 'image/png' }] })).rejects.toThrow(
      'Open a project to import this result.',
    );
  });
});

describe('Generative AI tab', () => {
  it('keeps Refresh and Buy focusable, busy, while their own action runs', async () => {
    // The answer of the path named in `held` waits until `release` is called.
    let held = '';
    let release: (() => void) | null = null;
    const answer = (path: string, body: unknown) => () =>
      held === path ? new Promise((resolve) => (release = () => resolve(body))) : body;
    serve({
      'GET /v1/ai/wallet': answer('GET /v1/ai/wallet', { availableCredits: 10, reservedCredits: 0, expiringCredits: 0, nextExpiryAt: null }),
      'GET /v1/ai/catalog': () => CATALOG,
      'GET /v1/ai/jobs': () => ({ jobs: [] }),
      'GET /v1/ai/billing/offers': () => ({ offers: [{ id: 't1', credits: 250, priceUsd: 3, interval: null, available: true }], membership: null }),
      'GET /v1/ai/consent': () => CONSENTED,
      'POST /v1/ai/billing/checkouts': answer('POST /v1/ai/billing/checkouts', { checkoutId: 'co1', status: 'completed', url: 'https://quorvane.com/checkout/co1' }),
    });
    render(<GenerativeAiTab />);
    await act(async () => {
      await useAiCreditsStore.getState().refresh(ACCOUNT_ID);
    });
    for (const [name, path] of [
      ['Refresh', 'GET /v1/ai/wallet'],
      ['Buy 250 credits', 'POST /v1/ai/billing/checkouts'],
    ]) {
      held = path;
      const button = await screen.findByRole('button', { name: new RegExp(name) });
      button.focus();
      await act(async () => fireEvent.click(button));
      await vi.waitFor(() => expect(release).not.toBeNull());
      // A button disabled under the keyboard focus would drop the focus to the page.
      expect([name, button.hasAttribute('disabled'), button.getAttribute('aria-busy'), document.activeElement === button]).toEqual([name, false, 'true', true]);
      held = '';
      await act(async () => release?.());
      release = null;
      await vi.waitFor(() => expect(button.getAttribute('aria-busy')).toBe('false'));
    }
    localStorage.clear();
  });

  it('offers sign-in when signed out', () => {
    useAuthStore.setState({ session: { status: 'signed_out' } });
    render(<GenerativeAiTab />);
    expect(screen.getByText('Sign in to view your credits.')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Sign in' }));
    expect(useDialogStore.getState()).toMatchObject({ settingsDialogOpen: true, settingsInitialSection: 'account' });
    expect(calls).toHaveLength(0);
  });

  it('shows a paused wallet, the subscription, the top-ups and the activity', async () => {
    serve({
      'GET /v1/ai/wallet': () => ({ availableCredits: 0, reservedCredits: 0, expiringCredits: 1, nextExpiryAt: 1_800_000_000, suspendedReason: 'dispute', adjustmentDebtCredits: 30 }),
      'GET /v1/ai/catalog': () => CATALOG,
      'GET /v1/ai/jobs': () => ({
        jobs: [
          { jobId: 'j1', modelId: 'img', status: 'succeeded', chargedCredits: 4, reservedCredits: 0, createdAt: 1_800_000_000, assets: [{ assetId: 'r1', mimeType: 'image/png' }] },
          { jobId: 'j2', modelId: 'gone', status: 'submission_unknown', chargedCredits: 0, reservedCredits: 6, createdAt: 1_800_000_000, assets: [] },
        ],
      }),
      'GET /v1/ai/billing/offers': () => ({
        offers: [
          { id: 'm1', credits: 1000, priceUsd: 9.5, interval: 'month', available: true },
          { id: 't1', credits: 250, priceUsd: 3, interval: null, available: true },
        ],
        membership: { status: 'past_due' },
      }),
    });
    render(<GenerativeAiTab />);
    await screen.findByText('Image One');
    expect(screen.getByText('AI spending paused')).toBeTruthy();
    expect(screen.getByText('A billing adjustment needs review. Contact support about your AI credits. Affected used credits: 30.')).toBeTruthy();
    expect(screen.getByText(/^1 credit expires /)).toBeTruthy();
    expect(screen.getByText('past due')).toBeTruthy();
    expect((screen.getByRole('button', { name: 'Subscribed' }) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByText('US$9.50 / month')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Buy 250 credits' })).toBeTruthy();
    expect(screen.getByText('Complete')).toBeTruthy();
    expect(screen.getByText('Confirming')).toBeTruthy();
    expect(screen.getByText('AI generation')).toBeTruthy();
    expect(screen.getAllByRole('button', { name: 'Import result' })).toHaveLength(1);
    expect(screen.getAllByRole('button', { name: 'Cancel job' })).toHaveLength(1);
  });

  it('shows the credits and activity when the service names a time beyond the calendar, and no offer without a price', async () => {
    serve({
      'GET /v1/ai/wallet': () => ({ availableCredits: 7, reservedCredits: 0, expiringCredits: 3, nextExpiryAt: 1e15, suspendedReason: null, adjustmentDebtCredits: 0 }),
      'GET /v1/ai/catalog': () => CATALOG,
      'GET /v1/ai/jobs': () => ({
        jobs: [
          { jobId: 'j1', modelId: 'img', status: 'queued', chargedCredits: 1, reservedCredits: 0, createdAt: 1e16, assets: [] },
          // Statuses this build does not know show as they are, the names of object members too.
          { jobId: 'j2', modelId: 'other', status: '__proto__', chargedCredits: 2, reservedCredits: 0, createdAt: 1, assets: [] },
          { jobId: 'j3', modelId: 'other', status: 'toString', chargedCredits: 3, reservedCredits: 0, createdAt: 1, assets: [] },
        ],
      }),
      'GET /v1/ai/billing/offers': () => ({
        offers: [
          { id: 't1', credits: 250, priceUsd: '3', interval: null, available: true },
          { id: 't2', priceUsd: 3, interval: null, available: true },
          { id: 't3', credits: 500, priceUsd: 5, interval: null, available: true },
        ],
        membership: null,
      }),
    });
    render(<GenerativeAiTab />);
    await screen.findByText('Image One');
    expect(screen.getByText('7 credits')).toBeTruthy();
    expect(screen.queryByText(/expire/)).toBeNull();
    expect(screen.getByText('1 credit')).toBeTruthy();
    expect(screen.getByText('__proto__')).toBeTruthy();
    expect(screen.getByText('toString')).toBeTruthy();
    expect(screen.getAllByRole('button', { name: /^Buy / }).map((b) => b.getAttribute('aria-label'))).toEqual(['Buy 500 credits']);
  });
});
