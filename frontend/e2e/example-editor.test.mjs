// The built-in "Pixel Sort ASCII Flower" example as a user sees it: the Pixel Sort panel's
// selects show the values the effect renders with, the timeline's track labels stay clear of
// the keyframes at time 0, and a family's label does not lie over the menu it opened.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { artifactsDir, launchBrowser, startTarget } from './server.mjs';

describe('the Pixel Sort ASCII Flower example', { skip: !process.env.QV_E2E_URL && 'needs quorvane-testhost' }, () => {
  let target;
  let browser;
  let page;
  const pageErrors = [];

  before(async () => {
    target = await startTarget();
    browser = await launchBrowser();
    const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
    page = await context.newPage();
    page.on('pageerror', (e) => pageErrors.push(String(e)));
    // The page's timers run on a clock the tests can move on: a tooltip's opening delay.
    await page.clock.install();
    await page.goto(target.url, { waitUntil: 'load' });
    const welcome = page.locator('.qv-welcome-screen');
    await welcome.locator('.ant-segmented-item-label', { hasText: /^Animation$/ }).click();
    await welcome.locator('.qv-example-row', { hasText: 'Pixel Sort ASCII Flower' }).click();
    await page.locator('.qv-tl-row-label').first().waitFor({ timeout: 30000 });
  });

  after(async () => {
    await browser?.close();
    await target?.stop();
  });

  it('the Pixel Sort panel shows a value in each of its selects', async () => {
    await page.getByRole('treeitem', { name: /Pixel Sort/ }).first().click();
    const panel = page.locator('.qv-select-button[aria-label="Sort By"]');
    await panel.waitFor();
    const shown = await page.evaluate(() =>
      [...document.querySelectorAll('.qv-select-button')].map((b) => [b.getAttribute('aria-label'), b.textContent.trim()]),
    );
    // "Mode" twice: the path mode, then the interval mode.
    // Options the rows give by value only read as words made from the value.
    for (const [name, value] of [['Mode', 'Linear'], ['Mode', 'Threshold'], ['Order', 'Ascending'], ['Trigger', 'Brightness'], ['Sort By', 'Hue']]) {
      assert.ok(shown.some(([n, v]) => n === name && v === value), `"${name}" shows "${value}": ${JSON.stringify(shown)}`);
    }
    assert.deepEqual(shown.filter(([, v]) => v === ''), [], 'no select is empty');
  });

  it('the track labels stay clear of the keyframes at time 0', async () => {
    const rows = await page.evaluate(() =>
      [...document.querySelectorAll('.qv-tl-row')].map((row) => {
        const label = row.querySelector('.qv-tl-row-label').getBoundingClientRect();
        const first = [...row.querySelectorAll('.qv-tl-key')].find((k) => Number(k.dataset.time) === 0)?.getBoundingClientRect();
        return { label: row.querySelector('.qv-tl-row-label').textContent, labelLeft: label.left, keyRight: first?.right ?? null };
      }),
    );
    assert.deepEqual(rows.map((r) => r.label).sort(), ['amplitude', 'phase']);
    for (const r of rows) {
      assert.notEqual(r.keyRight, null, `"${r.label}" has a keyframe at 0`);
      assert.ok(r.labelLeft >= r.keyRight, `"${r.label}" starts at ${r.labelLeft}, under the keyframe ending at ${r.keyRight}`);
    }
    await page.locator('.qv-tl').screenshot({ path: join(artifactsDir(), 'example-editor-timeline.png') });
  });

  it("a family's label does not cover the first row of the menu it opened", async () => {
    const rail = page.locator('.qv-fx-rail-button');
    const menu = page.locator('.qv-fx-rail-panel');
    // Clicked at once, before the label's delay ran out: the pointer stays on the button.
    for (let i = 0; !(await menu.isVisible()); i += 1) await rail.nth(i).click();
    const firstRow = menu.locator('[role="menuitem"]').first();
    await firstRow.waitFor();
    await page.clock.runFor(1000);
    const covering = await page.evaluate(async (row) => {
      await new Promise((r) => setTimeout(r, 0));
      const r = row.getBoundingClientRect();
      return [...document.querySelectorAll('.ant-tooltip:not(.ant-tooltip-hidden)')]
        .filter((t) => {
          const b = t.getBoundingClientRect();
          return b.width > 0 && b.right > r.left && b.left < r.right && b.bottom > r.top && b.top < r.bottom;
        })
        .map((t) => t.textContent);
    }, await firstRow.elementHandle());
    await page.screenshot({ path: join(artifactsDir(), 'example-editor-family-menu.png') });
    assert.deepEqual(covering, [], 'a tooltip covers the first row of the family menu');
    await page.keyboard.press('Escape');
    await menu.waitFor({ state: 'detached' });
    assert.deepEqual(pageErrors, []);
  });
});
