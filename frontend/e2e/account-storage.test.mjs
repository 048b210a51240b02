// The stored account as the page finds it: an entry that is no longer readable JSON (a damaged
// or hand-edited "quorvane-auth") starts the editor signed out, and the usage-analytics
// consent, which waits for the stored account as well as the stored settings, still reaches
// native collection at once and whenever it changes.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { clickSettled } from './menu-motion.mjs';
import { artifactsDir, launchBrowser, startTarget } from './server.mjs';
import { until } from './wait.mjs';

const DAMAGED = '{"state":{"session":{"status":"signed_in","provider":"quorvane"';

describe('a damaged account entry', { skip: !process.env.QV_E2E_URL && 'needs quorvane-testhost' }, () => {
  let target;
  let browser;
  let page;
  const pageErrors = [];
  const warnings = [];
  const configured = [];
  const settings = () => page.getByRole('dialog').filter({ hasText: 'Settings' });

  before(async () => {
    target = await startTarget();
    browser = await launchBrowser();
    const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
    await context.addInitScript((text) => localStorage.setItem('quorvane-auth', text), DAMAGED);
    page = await context.newPage();
    page.on('pageerror', (e) => pageErrors.push(String(e)));
    page.on('console', (m) => {
      if (m.type() === 'warning') warnings.push(m.text());
    });
    page.on('request', (r) => {
      if (new URL(r.url()).pathname === '/invoke/product_analytics_configure') configured.push(JSON.parse(r.postData() ?? '{}'));
    });
    await page.goto(target.url, { waitUntil: 'load' });
    await page.locator('.qv-title-bar').waitFor({ timeout: 15000 });
  });

  after(async () => {
    await browser?.close();
    await target?.stop();
  });

  it('opens signed out, says why, and tells collection the stored choice', async () => {
    await until(() => configured.length > 0, 'the first product_analytics_configure');
    assert.equal(configured[0].enabled, false);
    assert.equal(configured[0].accountId, null);
    assert.ok(
      warnings.some((w) => w.includes('[quorvane::ui::auth]') && w.includes('unreadable')),
      `a warning about the unreadable entry among ${JSON.stringify(warnings)}`,
    );
  });

  it('"Share usage analytics" turned on in Settings reaches collection', async () => {
    await page.keyboard.press('Control+Comma');
    await settings().waitFor();
    await settings().getByRole('switch', { name: 'Share usage analytics' }).click();
    await until(() => configured.some((c) => c.enabled === true), 'collection enabled by the switch');
    const enabled = configured.find((c) => c.enabled === true);
    assert.match(enabled.consentRevision, /^[0-9a-f-]{36}$/);
    assert.equal(enabled.accountId, null);
    await clickSettled(settings().getByRole('tab', { name: 'Account' }));
    await settings().getByText('Not signed in').waitFor();
    await page.screenshot({ path: join(artifactsDir(), 'account-storage-signed-out.png') });
    assert.deepEqual(pageErrors, []);
  });
});
