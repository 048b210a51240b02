// The panels of the right dock, against quorvane-testhost: each one paints its own panel
// background, so nothing drawn behind the page (the native canvas surface of the product window)
// shows through a panel.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { openLiveExample } from './appearance-user.mjs';
import { artifactsDir, launchBrowser, startTarget } from './server.mjs';

const PANELS = [
  { button: 'Assets', panel: 'Library' },
  { button: 'Stock media', panel: 'Library' },
  { button: 'External Inputs', panel: 'External Inputs inspector' },
  { button: 'Canvas output', panel: 'Canvas output inspector' },
  { button: 'Audio track', panel: 'Audio Track' },
];

describe('the right dock panels', { skip: !process.env.QV_E2E_URL && 'needs quorvane-testhost' }, () => {
  let target;
  let browser;
  let page;

  before(async () => {
    target = await startTarget();
    browser = await launchBrowser();
    page = await openLiveExample(browser, target, { width: 1400, height: 900 });
  });

  after(async () => {
    await browser?.close();
    await target?.stop();
  });

  it('paints an opaque background under each panel', async () => {
    const rail = page.getByRole('navigation', { name: 'Libraries and inspectors' });
    for (const { button, panel } of PANELS) {
      const toggle = rail.getByRole('button', { name: button, exact: true });
      await toggle.click();
      const aside = page.getByRole('complementary', { name: panel, exact: true });
      await aside.waitFor();
      await page.screenshot({ path: join(artifactsDir(), `right-dock-${button.toLowerCase().replace(/ /g, '-')}.png`) });
      const background = await aside.evaluate((el) => getComputedStyle(el).backgroundColor);
      const alpha = /^rgba\(/.test(background) ? Number(background.split(',')[3].replace(')', '')) : 1;
      assert.equal(alpha, 1, `the "${panel}" panel opened by "${button}" paints ${background}`);
      await toggle.click();
      await aside.waitFor({ state: 'hidden' });
    }
  });
});
