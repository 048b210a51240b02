// @vitest-environment happy-dom
import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../bridge', async () => (await import('../account/testBridge')).bridgeModule);
const { calls, handlers, resetBridge } = await import('../account/testBridge');

const run = await import('./aiRun');
const models = await import('./aiModels');
const { useAuthStore } = await import('../account/authStore');
const { useAiCreditsStore } = await import('../account/creditsStore');
const { useAiConsentStore } = await import('../account/aiConsent');
const { setLogForwarder } = await import('../shell/logger');
const { documentParts } = await import('../documents/documentParts');
setLogForwarder(async () => null);

const ACCOUNT = 'acct-1';
const consent = (accepted: boolean) => ({
  accountId: ACCOUNT,
  legalVersion: '2026-10-27',
  accepted,
  adultAttested: accepted,
  acceptedAt: accepted ? 1_700_000_000 : null,
  documents: { terms: 'https://quorvane.com/terms/', privacy: 'https://quorvane.com/privacy/', eula: 'https://quorvane.com/eula/' },
});
const IMAGE_MODEL = {
  modelId: 'fal:flux',
  operation: 'image_generate',
  label: 'Flux',
  description: 'Fast images',
  displayOrder: 1,
  supported: true,
  available: true,
  creditPricing: { kind: 'output_pixels', tiers: [{ maxPixels: 1_000_000, credits: 4 }, { maxPixels: 2_000_000, credits: 8 }] },
  capabilities: { prompt: { required: true, minLength: 1, maxLength: 2000 }, seed: true, aspectRatio: { values: ['1:1', '16:9'], default: '1:1' } },
  dimensions: { presets: [{ value: '1:1', label: 'Square', width: 1024, height: 1024 }, { value: '16:9', label: 'Wide', width: 1344, height: 756 }] },
};
const catalog = (extra: object[] = []) => ({ schemaVersion: 1, catalogVersion: 'c', pricingVersion: 'p', available: true, defaults: { image_generate: 'fal:flux' }, models: [IMAGE_MODEL, ...extra] });

interface Script {
  consent?: unknown;
  quote?: Record<string, unknown>;
  wallet?: Record<string, unknown>;
  polls?: Record<string, unknown>[];
  onPoll?: (n: number) => void;
}

// The service as a script: a quote, a wallet, a job created queued and the job's answers in turn.
function serve(s: Script = {}) {
  let polled = 0;
  const routes: Record<string, (body: unknown) => unknown> = {
    'GET /v1/ai/consent': () => s.consent ?? consent(true),
    'GET /v1/ai/catalog': () => catalog(),
    'POST /v1/ai/quotes': () => ({ quoteId: 'q-1', credits: 8, expiresAt: Math.floor(now / 1000) + 300, input: { seed: 77 }, ...s.quote }),
    'GET /v1/ai/wallet': () => ({ availableCredits: 100, reservedCredits: 0, expiringCredits: 0, nextExpiryAt: null, suspendedReason: null, adjustmentDebtCredits: 0, ...s.wallet }),
    'POST /v1/ai/jobs': () => ({ jobId: 'job-1', status: 'queued', chargedCredits: 0, assets: [] }),
    'GET /v1/ai/jobs/job-1': () => {
      polled += 1;
      s.onPoll?.(polled);
      const list = s.polls ?? [{ status: 'succeeded' }];
      return { jobId: 'job-1', chargedCredits: 8, assets: [{ assetId: 'remote-1', mimeType: 'image/png' }], ...list[Math.min(polled, list.length) - 1] };
    },
    'POST /v1/ai/jobs/job-1/cancel': () => ({ jobId: 'job-1', status: 'cancelled' }),
  };
  handlers.set('ai_credit_request', (a) => {
    const route = routes[`${String(a.method)} ${String(a.path)}`];
    return route ? route(a.body) : Promise.reject(new Error('AI_CREDITS_SERVICE_UNAVAILABLE'));
  });
  handlers.set('ai_credit_import_asset', (a) => ({ assetId: `local-${String(a.assetId)}`, width: 1024, height: 1024, filename: 'ai.png', mime: 'image/png' }));
  handlers.set('ai_credit_upload_source', () => ({ inputAssetId: 'in-1' }));
}
const serviceCalls = (method: string, path: string) => calls.filter((c) => c.name === 'ai_credit_request' && c.args.method === method && c.args.path === path);

let now = 1_800_000_000_000;
let contextHolds = true;
const signIn = (id = ACCOUNT) =>
  useAuthStore.setState({ session: { status: 'signed_in', provider: 'quorvane', account: { id, email: 'a@b.c', displayName: 'A' }, signedInAt: 'x' } });

function start(over: Partial<Parameters<typeof run.runGeneration>[0]> = {}) {
  const runId = run.beginRun({ accountId: ACCOUNT, projectId: 'p', effectId: `fx-${Math.random()}` })!;
  const promise = run.runGeneration({
    runId,
    accountId: ACCOUNT,
    operation: 'image_generate',
    modelId: 'fal:flux',
    inputs: { prompt: 'a cat', width: 1024, height: 1024, numImages: 1 },
    maxCredits: 8,
    contextCurrent: () => contextHolds,
    ...over,
  });
  return { runId, promise: promise.finally(() => run.endRun(runId)) };
}
const failure = (p: Promise<unknown>) => p.then(() => 'resolved', (e: unknown) => (e instanceof Error ? e.message : String(e)));

beforeEach(() => {
  resetBridge();
  localStorage.clear();
  for (const level of ['info', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => {});
  signIn();
  useAiCreditsStore.getState().clearAccount();
  contextHolds = true;
  run.runClock.now = () => now;
  run.runClock.sleep = async (ms) => {
    now += ms;
  };
});

describe('a generation run', () => {
  it('submits the quote, polls the job and imports the first result with the quoted seed', async () => {
    serve({ polls: [{ status: 'running' }, { status: 'succeeded' }] });
    const result = await start().promise;
    expect(result).toMatchObject({ assetId: 'local-remote-1', width: 1024, height: 1024, seed: 77, creditsCharged: 8 });
    expect(serviceCalls('POST', '/v1/ai/quotes')[0]!.args.body).toMatchObject({ operation: 'image_generate', modelId: 'fal:flux', prompt: 'a cat' });
    expect(serviceCalls('GET', '/v1/ai/jobs/job-1')).toHaveLength(2);
  });

  it('fails with the price change before any job when the quote is above the estimate', async () => {
    serve({ quote: { credits: 12 } });
    expect(await failure(start({ maxCredits: 10 }).promise)).toBe('AI_CREDITS_PRICE_CHANGED');
    expect(serviceCalls('POST', '/v1/ai/jobs')).toHaveLength(0);
  });

  it.each([
    ['an expired quote', { quote: { expiresAt: 1 } }, 'AI_CREDITS_QUOTE_EXPIRED'],
    ['a suspended wallet', { wallet: { suspendedReason: 'chargeback' } }, 'AI_CREDITS_WALLET_SUSPENDED'],
    ['too few credits', { wallet: { availableCredits: 3 } }, 'AI_CREDITS_INSUFFICIENT_CREDITS'],
    ['a failed job', { polls: [{ status: 'failed', errorCode: 'CONTENT_REJECTED' }] }, 'AI_CREDITS_CONTENT_REJECTED'],
    ['a failed job without a code', { polls: [{ status: 'failed' }] }, 'AI_CREDITS_FAILED'],
    ['a job that never ends', { polls: [{ status: 'running' }] }, 'AI_CREDITS_OUTCOME_UNKNOWN'],
    ['another account signing in', { polls: [{ status: 'running' }], onPoll: () => signIn('acct-2') }, 'AI_CREDITS_ACCOUNT_CHANGED'],
    ['a succeeded job without a result', { polls: [{ status: 'succeeded', assets: [] }] }, 'AI_CREDITS_INVALID_RESULT'],
  ] as const)('ends on %s', async (_name, script, code) => {
    serve(script as Script);
    expect(await failure(start().promise)).toBe(code);
  });

  it('polls every 2 s and gives up after 15 minutes', async () => {
    serve({ polls: [{ status: 'running' }] });
    await failure(start().promise);
    expect(serviceCalls('GET', '/v1/ai/jobs/job-1')).toHaveLength((15 * 60) / 2);
  });

  it('reports a project closed while polling as a context change with the job finished', async () => {
    serve({ polls: [{ status: 'running' }, { status: 'succeeded' }], onPoll: (n) => (contextHolds = n < 2) });
    const err = await start().promise.catch((e: unknown) => e);
    expect((err as Error).message).toBe('AI_CREDITS_CONTEXT_CHANGED');
    expect(run.resultWaitsInActivity(err)).toBe(true);
    expect(calls.some((c) => c.name === 'ai_credit_import_asset')).toBe(false);
  });

  it('reports a job that finished at submission as waiting in the activity when the project closes before the import ends', async () => {
    serve();
    const service = handlers.get('ai_credit_request')!;
    handlers.set('ai_credit_request', (a) =>
      a.method === 'POST' && a.path === '/v1/ai/jobs' ? { jobId: 'job-1', status: 'succeeded', chargedCredits: 8, assets: [{ assetId: 'remote-1', mimeType: 'image/png' }] } : service(a),
    );
    handlers.set('ai_credit_import_asset', () => {
      contextHolds = false;
      return { assetId: 'local-remote-1', width: 1024, height: 1024, filename: 'ai.png', mime: 'image/png' };
    });
    const err = await start().promise.catch((e: unknown) => e);
    expect((err as Error).message).toBe('AI_CREDITS_CONTEXT_CHANGED');
    expect(run.resultWaitsInActivity(err)).toBe(true);
    expect(serviceCalls('GET', '/v1/ai/jobs/job-1')).toHaveLength(0);
  });

  it.each([
    { when: 'while its succeeded job is imported', polls: [{ status: 'succeeded' }], waits: true },
    { when: 'while its job runs', polls: [{ status: 'running' }], waits: false },
  ])('cancelled $when, points to the activity only when the result waits there', async ({ polls, waits }) => {
    let runId = 0;
    serve({ polls, onPoll: waits ? undefined : () => run.cancelRun(runId) } as Script);
    const importAsset = handlers.get('ai_credit_import_asset')!;
    handlers.set('ai_credit_import_asset', (a) => (run.cancelRun(runId), importAsset(a)));
    const started = start();
    runId = started.runId;
    const err = await started.promise.catch((e: unknown) => e);
    expect(run.isCancellation(err)).toBe(true);
    expect(run.resultWaitsInActivity(err)).toBe(waits);
  });

  it('closes the consent dialog when cancelled while it waits and ends quietly', async () => {
    serve({ consent: consent(false) });
    const { runId, promise } = start();
    await vi.waitFor(() => expect(useAiConsentStore.getState().open).toBe(true));
    run.cancelRun(runId);
    const err = await promise.catch((e: unknown) => e);
    expect(useAiConsentStore.getState().open).toBe(false);
    expect(run.isCancellation(err)).toBe(true);
    expect(run.runErrorView(err, 'AI Image generation failed')).toBeNull();
    expect(serviceCalls('POST', '/v1/ai/quotes')).toHaveLength(0);
  });

  it('sends one request key for the same quote submitted twice', async () => {
    serve();
    await start().promise;
    await start().promise;
    const keys = serviceCalls('POST', '/v1/ai/jobs').map((c) => (c.args.body as Record<string, unknown>).requestKey);
    expect(keys).toHaveLength(2);
    expect(keys[0]).toBe(keys[1]);
    expect(localStorage.getItem('quorvane-ai-job:q-1')).toBe(keys[0]);
  });

  it('draws a seed for a model that takes one when none is given, and uploads the source', async () => {
    serve();
    await start({ operation: 'image_generate', sourceImageB64: 'AAAA' }).promise;
    const body = serviceCalls('POST', '/v1/ai/quotes')[0]!.args.body as Record<string, unknown>;
    expect(body.seed).toBeGreaterThanOrEqual(1);
    expect(body.seed).toBeLessThanOrEqual(2147483647);
    expect(body.inputAssetId).toBe('in-1');
  });

  it('refuses an estimate outside 1..1,000,000 and an unknown model', async () => {
    serve();
    expect(await failure(start({ maxCredits: 0 }).promise)).toBe('AI_CREDITS_ESTIMATE_UNAVAILABLE');
    expect(await failure(start({ modelId: 'fal:gone' }).promise)).toBe('AI_CREDITS_UNSUPPORTED_MODEL');
  });
});

describe('the run registry', () => {
  it('cancels the job of a running generation when the project closes', async () => {
    serve();
    // The first poll answers only once the project has closed: the job still runs then.
    let closed = () => {};
    const projectClosed = new Promise<void>((resolve) => (closed = resolve));
    const served = handlers.get('ai_credit_request')!;
    handlers.set('ai_credit_request', async (a) => {
      if (a.method === 'GET' && a.path === '/v1/ai/jobs/job-1') {
        await projectClosed;
        return { jobId: 'job-1', status: 'running', chargedCredits: 0, assets: [] };
      }
      return served(a);
    });
    const { promise } = start();
    await vi.waitFor(() => expect(calls.some((c) => c.args.path === '/v1/ai/jobs/job-1')).toBe(true));
    documentParts().clearAiActivity();
    closed();
    const err = await promise.catch((e: unknown) => e);
    expect(serviceCalls('POST', '/v1/ai/jobs/job-1/cancel')).toHaveLength(1);
    expect(run.isCancellation(err)).toBe(true);
  });
  it('keeps one run per account, project and layer and tells its listeners', () => {
    const seen = vi.fn();
    const off = run.onRunsChange(seen);
    const key = { accountId: ACCOUNT, projectId: 'p', effectId: 'fx' };
    const id = run.beginRun(key)!;
    expect(run.beginRun(key)).toBeNull();
    expect(run.beginRun({ ...key, effectId: 'other' })).not.toBeNull();
    run.endRun(id);
    expect(run.runOf(key)).toBeNull();
    expect(seen).toHaveBeenCalledTimes(3);
    off();
    run.cancelAllRuns();
  });
});

describe('estimates, availability and errors', () => {
  const video = {
    ...IMAGE_MODEL,
    modelId: 'fal:veo',
    operation: 'video_generate',
    creditPricing: { kind: 'video', options: [{ duration: '5', resolution: '720p', generateAudio: true, credits: 30 }, { duration: '5', resolution: '720p', generateAudio: false, credits: 20 }] },
    capabilities: { generateAudio: true, duration: { values: ['5'], default: '5' }, resolution: { values: ['720p'], default: '720p' } },
  };
  it.each([
    ['pixel tiers at 1024 x 1024', IMAGE_MODEL, { width: 1024, height: 1024 }, 8],
    ['pixel tiers without a size', IMAGE_MODEL, {}, null],
    ['a fixed price', { ...IMAGE_MODEL, creditPricing: { kind: 'fixed', credits: 5 } }, {}, 5],
    ['video with audio by default', video, {}, 30],
    ['video without audio', video, { generateAudio: false }, 20],
    [
      'video choices left by a model with more options',
      { ...video, creditPricing: { kind: 'video', options: [{ duration: '5', credits: 12 }] }, capabilities: { duration: { values: ['5'], default: '5' } } },
      { duration: '5', resolution: '1080p', generateAudio: true },
      12,
    ],
    ['an unsupported model', { ...IMAGE_MODEL, supported: false }, { width: 1, height: 1 }, null],
  ])('%s', (_name, model, input, credits) => {
    expect(models.estimateCredits(model as never, input)).toBe(credits);
  });

  it('says why a model cannot be used, first reason first', () => {
    const cat = catalog([{ ...IMAGE_MODEL, modelId: 'fal:off', supported: false }]) as never;
    const base = { accountId: ACCOUNT, catalog: cat, loading: false, wallet: null };
    const cases: [object, string | null, string | null][] = [
      [{ accountId: null }, 'fal:flux', 'Sign in to use quorvane AI.'],
      [{ catalog: null, loading: true }, 'fal:flux', 'Loading AI model availability.'],
      [{ catalog: null }, 'fal:flux', 'Refresh AI credits in Settings to load model availability.'],
      [{ wallet: { suspendedReason: 'x' } }, 'fal:flux', 'AI credits are suspended. Open AI credits in Settings for account details.'],
      [{}, 'fal:nope', 'Refresh AI credits in Settings to update model availability.'],
      [{}, 'fal:off', 'This model is unavailable.'],
      [{ catalog: { ...(cat as object), available: false } }, 'fal:flux', 'quorvane AI is unavailable.'],
      [{}, 'fal:flux', null],
    ];
    for (const [over, id, message] of cases) expect(models.availabilityMessage({ ...base, ...over } as never, 'image_generate', id)).toBe(message);
  });

  it('lists the models by order with a stored unknown one first and disabled', () => {
    const cat = catalog([{ ...IMAGE_MODEL, modelId: 'fal:a', displayOrder: 0, supported: false }]) as never;
    expect(models.modelChoices(cat, 'image_generate', 'fal:old').map((c) => [c.value, c.label, c.disabled, c.tooltip])).toEqual([
      ['fal:old', 'Unavailable model', true, 'Choose another model to generate.'],
      ['fal:a', 'Flux', true, 'This model is unavailable.'],
      ['fal:flux', 'Flux', false, undefined],
    ]);
  });

  it('shows service codes by their message and other failures elided and cut', () => {
    expect(run.runErrorView(new Error('AI_CREDITS_INSUFFICIENT_CREDITS'), 'AI Image generation failed')).toEqual({
      title: 'quorvane AI',
      message: 'Not enough AI credits. Open Settings → Generative AI to add credits.',
    });
    const view = run.runErrorView(new Error(`bad data:image/png;base64,${'A'.repeat(5000)} end ${'x'.repeat(700)}`), 'AI Edit generation failed')!;
    expect(view.title).toBe('AI Edit generation failed');
    expect(view.message.startsWith('bad [image data elided] end')).toBe(true);
    expect(view.message).toHaveLength(600);
    expect(view.advice).toBe('An unexpected error occurred. Please try again.');
    // The cut keeps whole characters: half of one outside the BMP is no text the host's log takes.
    expect(run.shownErrorText(new Error(`${'x'.repeat(599)}🌅 after`))).toBe(`${'x'.repeat(599)}🌅`);
  });
});
