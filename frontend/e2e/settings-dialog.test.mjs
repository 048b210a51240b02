// The Settings dialog's lists as a user opens them: every choice of "Layer stack order",
// "Default render quality" and "Canvas framework" is shown whole, whichever choice is stored
// (a list as narrow as its box cut "Bottom to top (default)" to "Bottom to to…" while "Top to
// bottom" was chosen, and "Standard 50%" to "Standard…" beside any shorter quality).
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { launchBrowser, startTarget } from './server.mjs';

describe('the Settings dialog lists', { skip: !process.env.QV_E2E_URL && 'needs quorvane-testhost' }, () => {
  let target;
  let browser;
  let page;
  const pageErrors = [];

  before(async () => {
    target = await startTarget();
    browser = await launchBrowser();
    const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
    // The shorter choices stored: their boxes are the narrowest the lists open from.
    await context.addInitScript(() => {
      const stored = JSON.parse(localStorage.getItem('quorvane-settings') ?? '{"state":{},"version":0}');
      Object.assign(stored.state, { layerStackOrder: 'top-to-bottom', defaultRenderQuality: 0.1 });
      localStorage.setItem('quorvane-settings', JSON.stringify(stored));
    });
    page = await context.newPage();
    page.on('pageerror', (e) => pageErrors.push(String(e)));
    await page.goto(target.url, { waitUntil: 'load' });
    await page.locator('.qv-title-bar').waitFor({ timeout: 15000 });
  });

  after(async () => {
    await browser?.close();
    await target?.stop();
  });

  it('shows each choice of the Effects tab whole', async () => {
    await page.keyboard.press('Control+,');
    const dialog = page.getByRole('dialog', { name: 'Settings' });
    await dialog.waitFor();
    await dialog.getByRole('tab', { name: 'Effects' }).click();
    const cases = [
      ['Layer stack order', ['Bottom to top (default)', 'Top to bottom']],
      ['Default render quality', ['Low 10%', 'Draft 25%', 'Standard 50%', 'High 75%', 'Full 100%']],
      ['Canvas framework', ['In-page canvas']],
    ];
    for (const [name, choices] of cases) {
      await dialog.getByRole('combobox', { name }).click();
      const list = page.locator('.ant-select-dropdown:not(.ant-select-dropdown-hidden):not([class*="-leave"])');
      await list.waitFor();
      // Once the list has ended its opening motion, its rows have their final width.
      await list.evaluate((el) => Promise.all(el.getAnimations({ subtree: true }).map((a) => a.finished)));
      const shown = await list
        .locator('.ant-select-item-option-content')
        .evaluateAll((rows) => rows.map((row) => ({ text: row.textContent, cut: row.scrollWidth > row.clientWidth })));
      assert.deepEqual(shown.map((r) => r.text), choices, name);
      assert.deepEqual(shown.filter((r) => r.cut).map((r) => r.text), [], `${name}: choices cut off`);
      await page.keyboard.press('Escape');
      await list.waitFor({ state: 'detached' });
    }
    assert.deepEqual(pageErrors, []);
  });
});
