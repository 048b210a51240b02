// AI generation runs of an AI Image layer in the real host, signed in. A release host talks only
// to its built-in https backend, so the maker's AI service is a fake of this file at the page's
// `ai_credit_request` calls, and the import of a result asset is served by the host's own import
// of a PNG of this file: the asset store, the project and its saving are the host's.
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { PNG } from 'pngjs';
import { queueDialogAnswers, searchAndAddEffect } from './media.mjs';
import { newSolidProject } from './osc.mjs';
import { artifactsDir, launchBrowser, startTarget } from './server.mjs';

const ACCOUNT = 'acct-ai-runs';
const MODEL = {
  modelId: 'fake:tiny-image',
  operation: 'image_generate',
  label: 'Tiny Image',
  description: 'A small test model.',
  displayOrder: 1,
  supported: true,
  available: true,
  creditPricing: { kind: 'fixed', credits: 5 },
  capabilities: { prompt: { required: true, minLength: 1, maxLength: 4000 }, seed: true, aspectRatio: { values: ['1:1'], default: '1:1' } },
  dimensions: { presets: [{ value: '1:1', label: 'Square', width: 1024, height: 1024 }] },
};
const CATALOG = { schemaVersion: 1, catalogVersion: 'e2e', pricingVersion: 'e2e', available: true, defaults: { image_generate: MODEL.modelId }, models: [MODEL] };
const WALLET = { availableCredits: 500, reservedCredits: 0, expiringCredits: 0, nextExpiryAt: null, suspendedReason: null, adjustmentDebtCredits: 0 };
const CONSENT = {
  accountId: ACCOUNT,
  legalVersion: '2026-10-27',
  accepted: true,
  adultAttested: true,
  acceptedAt: 1,
  documents: { terms: 'https://quorvane.com/terms/', privacy: 'https://quorvane.com/privacy/', eula: 'https://quorvane.com/eula/' },
};

// The fake service: quotes of the model's price, one job per request key that succeeds at its
// first poll with the result asset "result-1".
function fakeService(quoted) {
  const quotes = new Map();
  const jobs = new Map();
  const now = () => Math.floor(Date.now() / 1000);
  return ({ method, path, body }) => {
    const route = `${method} ${path}`;
    if (route === 'GET /v1/ai/wallet') return WALLET;
    if (route === 'GET /v1/ai/catalog') return CATALOG;
    if (route === 'GET /v1/ai/consent') return CONSENT;
    if (route === 'GET /v1/ai/billing/offers') return { offers: [], membership: null };
    if (route === 'GET /v1/ai/jobs') return { jobs: [...jobs.values()] };
    if (route === 'POST /v1/ai/quotes') {
      const quote = { quoteId: `quote-${quotes.size + 1}`, credits: MODEL.creditPricing.credits, expiresAt: now() + 600, input: { ...body, seed: body.seed ?? 4242 } };
      quotes.set(quote.quoteId, quote);
      quoted.push(body.prompt);
      return quote;
    }
    if (route === 'POST /v1/ai/jobs') {
      const job = { jobId: `job-${jobs.size + 1}`, modelId: MODEL.modelId, status: 'running', reservedCredits: 5, chargedCredits: 0, createdAt: now(), assets: [] };
      jobs.set(job.jobId, job);
      return job;
    }
    const job = /^\/v1\/ai\/jobs\/([^/]+)$/.exec(path) && jobs.get(path.split('/')[4]);
    if (method === 'GET' && job) {
      Object.assign(job, { status: 'succeeded', chargedCredits: 5, reservedCredits: 0, assets: [{ assetId: 'result-1', mimeType: 'image/png' }] });
      return job;
    }
    throw new Error('AI_CREDITS_NOT_FOUND');
  };
}

describe('AI generation runs', { skip: !process.env.QV_E2E_URL && 'needs quorvane-testhost', timeout: 180000 }, () => {
  let dir;
  let target;
  let browser;
  let page;
  const pageErrors = [];
  const quoted = [];
  const shots = artifactsDir();
  const inspector = () => page.getByRole('complementary', { name: 'Inspector' });

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'qv-e2e-ai-runs-'));
    const png = new PNG({ width: 64, height: 48 });
    for (let i = 0; i < 64 * 48; i++) png.data.set([200, 60, 40, 255], i * 4);
    writeFileSync(join(dir, 'result.png'), PNG.sync.write(png));
    target = await startTarget();
    browser = await launchBrowser();
    const context = await browser.newContext({ viewport: { width: 1400, height: 1000 } });
    await context.addInitScript((accountId) => {
      if (localStorage.getItem('quorvane-auth')) return;
      const account = { id: accountId, email: `${accountId}@example.com`, displayName: 'Test Account', avatarUrl: null };
      const session = { status: 'signed_in', provider: 'quorvane', account, signedInAt: new Date().toISOString() };
      localStorage.setItem('quorvane-auth', JSON.stringify({ state: { session, pendingFlow: null, lastSuccessfulRefreshAt: null, lastRefreshAttemptAt: null }, version: 0 }));
    }, ACCOUNT);
    const service = fakeService(quoted);
    await context.route('**/invoke/ai_credit_request', async (route) => {
      const args = JSON.parse(route.request().postData() ?? '{}');
      try {
        const value = service(args);
        await route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(value) });
      } catch (err) {
        await route.fulfill({ status: 400, contentType: 'text/plain; charset=utf-8', body: err.message });
      }
    });
    // The result's import: the host imports the PNG of this file as the downloaded asset.
    await context.route('**/invoke/ai_credit_import_asset', async (route) => {
      const url = route.request().url().replace(/ai_credit_import_asset$/, 'import_asset_path');
      const response = await route.fetch({ url, postData: JSON.stringify({ path: join(dir, 'result.png') }) });
      await route.fulfill({ response });
    });
    page = await context.newPage();
    page.on('pageerror', (e) => pageErrors.push(String(e)));
    await page.goto(target.url, { waitUntil: 'load' });
    await page.locator('.qv-title-bar').waitFor({ timeout: 15000 });
    await newSolidProject(page, 320, 200, '#336699');
  });

  after(async () => {
    await browser?.close();
    await target?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  it('keeps a long prompt with a character outside the BMP whole in the history, and the project saves', async () => {
    await searchAndAddEffect(page, 'ai image', 'AI Image');
    await inspector().getByRole('heading', { name: 'AI Image' }).waitFor({ timeout: 15000 });
    // The history keeps 200 characters of the prompt; the 200th is a sunrise (two UTF-16 units).
    const prompt = `${'a'.repeat(199)}🌅 over a calm sea`;
    await inspector().getByRole('textbox', { name: 'Prompt' }).fill(prompt);
    await inspector().getByLabel('Estimated cost: 5 credits').waitFor({ timeout: 30000 });
    await page.waitForFunction(() => [...document.querySelectorAll('button')].some((b) => b.textContent === 'Generate' && !b.disabled), null, { timeout: 30000 });
    await inspector().getByRole('button', { name: 'Generate', exact: true }).click();
    await page.locator('.qv-toast', { hasText: 'Generated 64×48 image.' }).waitFor({ timeout: 60000 });

    await inspector().getByRole('button', { name: 'Previous generations' }).click();
    const dialog = page.getByRole('dialog', { name: 'Generation history' });
    const card = dialog.getByRole('button', { name: 'tiny-image 64×48' });
    assert.equal(await card.locator('.qv-ai-card-prompt').textContent(), `${'a'.repeat(199)}🌅`);
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });

    const savePath = join(dir, 'runs.qvane');
    await queueDialogAnswers(target.url, [savePath]);
    await page.keyboard.press('Control+s');
    const save = page.getByRole('dialog', { name: 'Save Project' });
    await save.getByLabel('Name').fill('runs');
    await save.getByLabel('Name').press('Enter');
    await page
      .locator('.qv-toast', { hasText: 'Saved "runs"' })
      .waitFor({ timeout: 30000 })
      .catch(async (err) => {
        await page.screenshot({ path: join(shots, 'ai-runs-save-failed.png') });
        throw new Error(`${err}: ${await page.locator('.qv-error-detail, .qv-toast').allTextContents()}`);
      });
    assert.ok(existsSync(savePath));
    // Nothing half-written beside it.
    assert.deepEqual(readdirSync(dir).sort(), ['result.png', 'runs.qvane']);
    assert.deepEqual(pageErrors, []);
  });

  it('takes the Enter that ends an input method composition as picking the text, and the next Enter generates', async () => {
    const field = inspector().getByRole('textbox', { name: 'Prompt' });
    await field.fill('');
    await field.focus();
    const before = quoted.length;
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Input.imeSetComposition', { text: 'ねこ', selectionStart: 2, selectionEnd: 2 });
    // The key event is handled, and the run it would start registered, when the call answers.
    await cdp.send('Input.dispatchKeyEvent', { type: 'rawKeyDown', key: 'Enter', code: 'Enter', windowsVirtualKeyCode: 13, nativeVirtualKeyCode: 13 });
    assert.equal(await inspector().getByRole('button', { name: 'Cancel', exact: true }).count(), 0, 'the composing Enter started a generation');
    await cdp.send('Input.insertText', { text: 'ねこ' });
    await cdp.detach();
    assert.equal(await field.inputValue(), 'ねこ');
    await page.keyboard.press('Enter');
    await inspector().getByRole('button', { name: 'Previous generations' }).and(page.locator('[title="Previous generations (2)"]')).waitFor({ timeout: 60000 });
    assert.deepEqual(quoted.slice(before), ['ねこ']);
    assert.deepEqual(pageErrors, []);
  });
});
