// A render in flight while the page reloads, against quorvane-testhost: the reload aborts the
// render's request, which is no failure of the editor, and nothing reports one; a render whose
// request fails while the page stays is still reported as "Render failed". The page's error
// log is kept in session storage, which outlives the reload.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { newSolidProject } from './osc.mjs';
import { launchBrowser, startTarget } from './server.mjs';

const RENDERS = (u) => u.pathname.startsWith('/invoke/render_effect_stack') || u.pathname.startsWith('/invoke/update_effect_params');

describe('a render in flight while the page goes away', { skip: !process.env.QV_E2E_URL && 'needs quorvane-testhost' }, () => {
  let target;
  let browser;
  let page;
  const failed = [];

  before(async () => {
    target = await startTarget();
    browser = await launchBrowser();
    const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
    await context.addInitScript(() => {
      const error = console.error.bind(console);
      console.error = (...args) => {
        const text = args.map((a) => (typeof a === 'string' ? a : JSON.stringify(a))).join(' ');
        sessionStorage.setItem('qv-errors', JSON.stringify([...JSON.parse(sessionStorage.getItem('qv-errors') ?? '[]'), text]));
        error(...args);
      };
    });
    page = await context.newPage();
    page.on('requestfailed', (r) => failed.push(r.url()));
    await page.goto(target.url, { waitUntil: 'load' });
    await page.locator('.qv-title-bar').waitFor({ timeout: 15000 });
  });

  after(async () => {
    await browser?.close();
    await target?.stop();
  });

  // Adds a Threshold layer while the native side's answers to renders are held; answers the
  // held requests once one is sent.
  async function renderHeld() {
    if (await page.getByRole('combobox', { name: 'search effects' }).isDisabled()) await newSolidProject(page, 320, 180, '#999999');
    const held = [];
    let sent;
    const first = new Promise((resolve) => (sent = resolve));
    await page.route(RENDERS, (route) => {
      held.push(route);
      sent();
    });
    await page.evaluate(() => sessionStorage.removeItem('qv-errors'));
    failed.length = 0;
    const box = page.getByRole('combobox', { name: 'search effects' });
    await box.fill('threshold');
    await box.press('Enter');
    await first;
    return held;
  }
  const errors = () => page.evaluate(() => JSON.parse(sessionStorage.getItem('qv-errors') ?? '[]'));

  it('a reload aborts the render quietly', async () => {
    await renderHeld();
    await page.reload({ waitUntil: 'load' });
    await page.locator('.qv-title-bar').waitFor({ timeout: 15000 });
    await page.unroute(RENDERS);
    assert.ok(failed.some((url) => RENDERS(new URL(url))), `the reload aborted no render (${failed})`);
    assert.deepEqual((await errors()).filter((e) => /Render failed|not reachable/.test(e)), []);
  });

  it('a render request that fails while the page stays is reported', async () => {
    const held = await renderHeld();
    for (const route of held) await route.abort('failed');
    await page.unroute(RENDERS);
    await page.getByText('Render failed').first().waitFor();
    assert.ok((await errors()).some((e) => e.includes('the editor is not reachable: Failed to fetch') && e.includes('Render failed')), JSON.stringify(await errors()));
  });
});
