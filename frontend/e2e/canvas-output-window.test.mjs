import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { launchBrowser } from './server.mjs';
import { caller, realtimeUrl } from './canvas-output-pages.mjs';

// The Canvas Output window's page in a real browser: the fullscreen button and the pointer
// come up when the pointer moves and are both gone 1500 ms later, over the button too. The
// page's clock is driven by the test, so the check does not depend on the machine's speed.

describe('Canvas Output window pointer and fullscreen button', { skip: !realtimeUrl }, () => {
  let browser;
  let page;

  before(async () => {
    browser = await launchBrowser();
    page = await (await browser.newContext({ viewport: { width: 640, height: 360 } })).newPage();
    await page.clock.install();
    await page.goto(realtimeUrl);
  });

  after(async () => {
    await browser?.close();
  });

  it('hides the pointer over the picture and over the button once the button has faded', async () => {
    const button = page.getByRole('button', { name: 'Enter fullscreen' });
    await button.waitFor();
    const cursors = () =>
      page.evaluate(() => {
        const button = document.querySelector('.qv-output-fullscreen');
        const window = document.querySelector('.qv-output-window');
        return { button: getComputedStyle(button).cursor, window: getComputedStyle(window).cursor };
      });

    // Before any movement both are hidden.
    assert.deepEqual(await cursors(), { button: 'none', window: 'none' });

    // The pointer moves onto the button: it shows, with the hand pointer over it.
    const box = await button.boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    assert.equal(await button.getAttribute('title'), 'Fullscreen (F11 or Alt+Enter)');
    await page.waitForFunction(() => document.querySelector('.qv-output-fullscreen.qv-visible'));
    assert.deepEqual(await cursors(), { button: 'pointer', window: 'default' });

    // Still there just before 1500 ms; gone after, while the pointer rests on the button.
    await page.clock.runFor(1400);
    assert.deepEqual(await cursors(), { button: 'pointer', window: 'default' });
    await page.clock.runFor(200);
    await page.waitForFunction(() => !document.querySelector('.qv-output-fullscreen.qv-visible'));
    assert.deepEqual(await cursors(), { button: 'none', window: 'none' });
  });
});

// The window can be switched without the page asking (the window manager's keys or menu in the
// product window): the page reads the window's state again when the window changes size, and
// this host answers the fullscreen state it keeps for the Canvas Output window.
describe('Canvas Output window fullscreen switched outside the page', { skip: !realtimeUrl }, () => {
  let browser;
  let page;

  before(async () => {
    browser = await launchBrowser();
    page = await (await browser.newContext({ viewport: { width: 640, height: 360 } })).newPage();
    await page.goto(realtimeUrl);
  });

  after(async () => {
    await browser?.close();
  });

  it('shows the state the host answers after the window is resized', async () => {
    await page.getByRole('button', { name: 'Enter fullscreen' }).waitFor();
    const set = caller(page);
    assert.equal((await set('set_realtime_output_fullscreen', { fullscreen: true })).text, 'true');
    await page.setViewportSize({ width: 800, height: 450 });
    await page.getByRole('button', { name: 'Exit fullscreen' }).waitFor();
    // Escape now leaves the fullscreen the page did not ask for.
    const asked = page.waitForRequest((r) => r.url().endsWith('/invoke/set_realtime_output_fullscreen'));
    await page.keyboard.press('Escape');
    assert.deepEqual((await asked).postDataJSON(), { fullscreen: false });
    await page.getByRole('button', { name: 'Enter fullscreen' }).waitFor();

    assert.equal((await set('set_realtime_output_fullscreen', { fullscreen: true })).text, 'true');
    await page.setViewportSize({ width: 640, height: 360 });
    await page.getByRole('button', { name: 'Exit fullscreen' }).waitFor();
    assert.equal((await set('set_realtime_output_fullscreen', { fullscreen: false })).text, 'false');
    await page.setViewportSize({ width: 800, height: 450 });
    await page.getByRole('button', { name: 'Enter fullscreen' }).waitFor();
  });
});
