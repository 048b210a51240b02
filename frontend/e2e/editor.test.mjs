import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { artifactsDir, launchBrowser, pageUrl, startTarget } from './server.mjs';

const CSP_PROBLEM = /Content[- ]Security[- ]Policy|Refused to (apply|load|execute|connect)/i;

describe('editor page', () => {
  let target;
  let browser;
  let context;
  let page;
  let response;
  const consoleLines = [];
  const pageErrors = [];
  const invokes = [];

  before(async () => {
    target = await startTarget();
    browser = await launchBrowser();
    context = await browser.newContext({ viewport: { width: 1200, height: 1000 } });
    await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(target.url).origin });
    page = await context.newPage();
    page.on('console', (m) => consoleLines.push(`${m.type()}: ${m.text()}`));
    page.on('pageerror', (e) => pageErrors.push(String(e)));
    page.on('request', (r) => {
      if (r.method() === 'POST' && new URL(r.url()).pathname.startsWith('/invoke/')) {
        invokes.push({ name: decodeURIComponent(new URL(r.url()).pathname.slice(8)), body: r.postData() });
      }
    });
    response = await page.goto(target.url, { waitUntil: 'load' });
    await page.locator('.qv-title-bar').waitFor({ timeout: 15000 });
  });

  after(async () => {
    await browser?.close();
    await target?.stop();
  });

  it('loads with its policy and renders the application shell', async () => {
    assert.equal(response.status(), 200);
    if (target.kind !== 'preview') {
      const csp = response.headers()['content-security-policy'] ?? '';
      assert.match(csp, /script-src 'self' 'sha256-/);
      assert.match(csp, /style-src 'self' 'unsafe-inline'/);
    }
    assert.equal(await page.title(), 'quorvane');
    for (const label of ['Minimize', 'Close', 'Effects', 'Effects and layers', 'Settings', 'Help', 'Assets', 'Presets', 'Stock media', 'Canvas output', 'Audio track']) {
      assert.equal(await page.getByRole('button', { name: label, exact: true }).count(), 1, label);
    }
    assert.equal(await page.getByRole('button', { name: /^(Maximize|Restore)$/ }).count(), 1);
    const bar = await page.locator('.qv-title-bar').boundingBox();
    assert.equal(bar.height, 32);
    const rail = await page.locator('.qv-rail-left').boundingBox();
    assert.equal(rail.width, 32);
    // The body fills the window below the title bar.
    assert.equal(rail.y + rail.height, 1000);
    // The interface kit's injected styles apply under the policy.
    const radius = await page.locator('.qv-project-menu').evaluate((el) => getComputedStyle(el).borderRadius);
    assert.notEqual(radius, '0px');
    assert.equal(await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--title-bar-height').trim()), '32px');
    await page.screenshot({ path: join(artifactsDir(), 'editor-shell.png') });
    assert.deepEqual(consoleLines.filter((l) => CSP_PROBLEM.test(l)), []);
    assert.deepEqual(pageErrors, []);
  });

  it('forwards page log records with log_from_frontend', async () => {
    const boot = invokes.find((i) => i.name === 'log_from_frontend' && JSON.parse(i.body).record?.message === 'frontend boot');
    assert.ok(boot, 'no frontend boot record was forwarded');
    const { record } = JSON.parse(boot.body);
    assert.equal(record.level, 'info');
    assert.equal(record.target, 'quorvane::ui::boot');
    assert.equal(typeof record.fields.userAgent, 'string');
  });

  it('shows a toast and dismisses it', async () => {
    await page.getByRole('button', { name: 'Help', exact: true }).click();
    const toast = page.locator('.qv-toast').last();
    await toast.waitFor();
    assert.equal(await toast.getAttribute('data-toast-kind'), 'info');
    await page.screenshot({ path: join(artifactsDir(), 'editor-toast.png') });
    await toast.getByRole('button', { name: 'Dismiss toast' }).click();
    await toast.waitFor({ state: 'detached' });
  });

  it('shows an error in the banner with Copy details', async (t) => {
    if (!target.emit) return t.skip('this target cannot send native events');
    await target.emit('quorvane:renderer-crashed', { error: 'RENDERER_CRASH: e2e crash', source: 'e2e', stack_length: 3 });
    const banner = page.getByTestId('error-banner');
    await banner.waitFor();
    assert.match(await banner.innerText(), /Renderer crashed/);
    const box = await banner.boundingBox();
    assert.equal(Math.round(box.y), 56);
    await banner.getByRole('button', { name: 'Copy details' }).click();
    await banner.getByRole('button', { name: 'Copied' }).waitFor();
    const copied = await page.evaluate(() => navigator.clipboard.readText());
    assert.match(copied, /^\[\d{4}-\d\d-\d\dT[^\]]+Z\] ERROR: Renderer crashed\n\nRENDERER_CRASH: e2e crash/);
    assert.match(copied, /\nRecent log \(last \d+ records\):\n/);
    await page.screenshot({ path: join(artifactsDir(), 'editor-error-banner.png') });
    await banner.getByRole('button', { name: 'Dismiss', exact: true }).click();
    await banner.waitFor({ state: 'detached' });
  });

  it('shows a failed command as an error and keeps working', async (t) => {
    if (!target.emit) return t.skip('this target cannot send native events');
    // Without a native side, approving the exit fails; the page reports it and stays usable.
    await target.emit('quorvane:request-app-exit', null);
    const banner = page.getByTestId('error-banner');
    await banner.waitFor();
    assert.match(await banner.innerText(), /Couldn't close project: /);
    await banner.getByRole('button', { name: 'Dismiss', exact: true }).click();
    await page.getByRole('button', { name: 'Help', exact: true }).click();
    await page.locator('.qv-toast').last().waitFor();
  });

  it('would lose the interface kit styles if a nonce joined style-src', { skip: target?.kind === 'preview' }, async (t) => {
    if (target.kind === 'preview') return t.skip('the preview server sends no policy');
    // The same page under the policy with a style nonce: browsers then ignore
    // 'unsafe-inline', and the injected style elements are refused.
    const other = await context.newPage();
    const problems = [];
    other.on('console', (m) => CSP_PROBLEM.test(m.text()) && problems.push(m.text()));
    await other.route(target.url, async (route) => {
      const res = await route.fetch();
      const headers = { ...res.headers() };
      headers['content-security-policy'] = headers['content-security-policy'].replace(
        "style-src 'self' 'unsafe-inline'",
        "style-src 'self' 'unsafe-inline' 'nonce-e2eNonceValue'",
      );
      await route.fulfill({ response: res, headers });
    });
    await other.goto(target.url);
    await other.locator('.qv-title-bar').waitFor();
    assert.ok(problems.some((p) => /style/i.test(p)), 'expected refused styles');
    const radius = await other.locator('.qv-project-menu').evaluate((el) => getComputedStyle(el).borderRadius);
    assert.equal(radius, '0px');
    await other.close();
  });

  it('serves the Canvas Output page with its inline style applied', async () => {
    const other = await context.newPage();
    const problems = [];
    other.on('console', (m) => CSP_PROBLEM.test(m.text()) && problems.push(m.text()));
    const r = await other.goto(pageUrl(target.url, '/realtime-output.html'));
    assert.equal(r.status(), 200);
    assert.equal(await other.title(), 'quorvane Canvas Output');
    const style = await other.evaluate(() => {
      const s = getComputedStyle(document.body);
      return { margin: s.margin, overflow: s.overflow };
    });
    assert.deepEqual(style, { margin: '0px', overflow: 'hidden' });
    assert.deepEqual(problems, []);
    await other.close();
  });
});
