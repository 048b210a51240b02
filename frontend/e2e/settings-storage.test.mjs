// The stored settings as the page finds them: an entry that is no longer readable JSON (a
// damaged or hand-edited "quorvane-settings") starts the editor on the defaults, behind the
// legal consent, and the choices made there take effect at once (the usage-analytics consent
// reaches native collection) and are written as a sound entry that the next start reads.
// A storage that refuses every write (full) still lets the choices made take effect for the
// session.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { launchBrowser, startTarget } from './server.mjs';
import { until } from './wait.mjs';

const DAMAGED = '{"state":{"themeMode":"light","legalConsentAcceptedVersion":"2026-10-27"';

describe('a damaged settings entry', { skip: !process.env.QV_E2E_URL && 'needs quorvane-testhost' }, () => {
  let target;
  let browser;
  let page;
  const pageErrors = [];
  const configured = [];

  before(async () => {
    target = await startTarget();
    browser = await launchBrowser([], { seedLegalConsent: false });
    const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
    // Only the first page load finds the damaged entry; a reload reads what the page wrote.
    await context.addInitScript((text) => {
      if (sessionStorage.getItem('qv-damaged-once')) return;
      sessionStorage.setItem('qv-damaged-once', '1');
      localStorage.setItem('quorvane-settings', text);
    }, DAMAGED);
    page = await context.newPage();
    page.on('pageerror', (e) => pageErrors.push(String(e)));
    page.on('request', (r) => {
      if (new URL(r.url()).pathname === '/invoke/product_analytics_configure') configured.push(JSON.parse(r.postData() ?? '{}'));
    });
    await page.goto(target.url, { waitUntil: 'load' });
  });

  after(async () => {
    await browser?.close();
    await target?.stop();
  });

  it('opens on the defaults behind the consent; the analytics choice made there reaches collection', async () => {
    const consent = page.getByRole('dialog', { name: 'Before you continue' });
    await consent.waitFor({ timeout: 15000 });
    // Collection is told the (default) choice as soon as the page has read its settings.
    await until(() => configured.length > 0, 'the first product_analytics_configure');
    assert.equal(configured[0].enabled, false);
    const boxes = consent.getByRole('checkbox');
    for (let i = 0; i < (await boxes.count()); i++) await boxes.nth(i).check();
    await consent.getByRole('button', { name: 'Accept and Continue' }).click();
    await consent.waitFor({ state: 'hidden' });
    await until(() => configured.some((c) => c.enabled === true), 'collection enabled by the consent');
    const stored = JSON.parse(await page.evaluate(() => localStorage.getItem('quorvane-settings')));
    assert.equal(stored.state.shareUsageAnalytics, true);
    assert.equal(stored.state.themeMode, 'dark');
  });

  it('the entry written then is read by the next start: no consent asked, collection stays on', async () => {
    const before = configured.length;
    await page.reload({ waitUntil: 'load' });
    await page.locator('.qv-title-bar').waitFor({ timeout: 15000 });
    await until(() => configured.slice(before).some((c) => c.enabled === true), 'collection enabled after the restart');
    assert.equal(await page.getByRole('dialog', { name: 'Before you continue' }).count(), 0);
    assert.deepEqual(pageErrors, []);
  });
});

describe('a local storage that refuses writes', { skip: !process.env.QV_E2E_URL && 'needs quorvane-testhost' }, () => {
  let target;
  let browser;
  let page;
  const pageErrors = [];
  const consented = [];
  const configured = [];

  before(async () => {
    target = await startTarget();
    browser = await launchBrowser([], { seedLegalConsent: false });
    const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
    await context.addInitScript(() => {
      Storage.prototype.setItem = function () {
        throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
      };
    });
    page = await context.newPage();
    page.on('pageerror', (e) => pageErrors.push(String(e)));
    page.on('request', (r) => {
      const name = new URL(r.url()).pathname;
      if (name === '/invoke/set_legal_consent') consented.push(JSON.parse(r.postData() ?? '{}'));
      if (name === '/invoke/product_analytics_configure') configured.push(JSON.parse(r.postData() ?? '{}'));
    });
    await page.goto(target.url, { waitUntil: 'load' });
  });

  after(async () => {
    await browser?.close();
    await target?.stop();
  });

  it('accepting the consent opens the editor, tells the native side and applies the analytics choice', async () => {
    const consent = page.getByRole('dialog', { name: 'Before you continue' });
    await consent.waitFor({ timeout: 15000 });
    const boxes = consent.getByRole('checkbox');
    for (let i = 0; i < (await boxes.count()); i++) await boxes.nth(i).check();
    await consent.getByRole('button', { name: 'Accept and Continue' }).click();
    await consent.waitFor({ state: 'hidden' });
    await page.locator('.qv-welcome-screen').waitFor({ timeout: 15000 });
    await until(() => consented.length > 0, 'set_legal_consent');
    assert.equal(typeof consented[0].version, 'string');
    await until(() => configured.some((c) => c.enabled === true), 'collection enabled by the consent');
    assert.equal(await page.getByText('Something went wrong').count(), 0);
    assert.deepEqual(pageErrors, []);
  });
});
