// The timeline ruler of an animated example, against quorvane-testhost: every frame label of the
// ruler is drawn whole inside the ruler, none cut off by the top of the timeline's scroll area.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { openLiveExample } from './appearance-user.mjs';
import { artifactsDir, launchBrowser, startTarget } from './server.mjs';

describe('the timeline ruler', { skip: !process.env.QV_E2E_URL && 'needs quorvane-testhost' }, () => {
  let target;
  let browser;
  let page;

  before(async () => {
    target = await startTarget();
    browser = await launchBrowser();
    page = await openLiveExample(browser, target, { width: 1200, height: 1000 });
    await page.locator('.qv-tl-tick-label').first().waitFor({ timeout: 30000 });
  });

  after(async () => {
    await browser?.close();
    await target?.stop();
  });

  it('draws each frame label whole inside the ruler', async () => {
    await page.locator('.qv-tl-ruler').screenshot({ path: join(artifactsDir(), 'timeline-ruler.png') });
    const boxes = await page.evaluate(() => {
      const lanes = document.querySelector('.qv-tl-lanes').getBoundingClientRect();
      const ruler = document.querySelector('.qv-tl-ruler').getBoundingClientRect();
      return [...document.querySelectorAll('.qv-tl-tick-label')].map((label) => {
        const box = label.getBoundingClientRect();
        return {
          text: label.textContent,
          top: box.top,
          bottom: box.bottom,
          visibleTop: Math.max(lanes.top, ruler.top),
          visibleBottom: Math.min(lanes.bottom, ruler.bottom),
        };
      });
    });
    assert.ok(boxes.length >= 2, `the ruler shows frame labels (${boxes.length})`);
    for (const box of boxes) {
      assert.ok(
        box.top >= box.visibleTop && box.bottom <= box.visibleBottom,
        `label "${box.text}" spans ${box.top}..${box.bottom}, outside the ruler's ${box.visibleTop}..${box.visibleBottom}`,
      );
    }
  });
});
