// A blank sRGB canvas resized and the resize undone, against quorvane-testhost: the canvas comes
// back in sRGB, so the frames keep their colours and the saved project keeps its colour space.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { launchBrowser, startTarget } from './server.mjs';
import { clickSettled } from './menu-motion.mjs';
import { manifestOf, queueDialogAnswers } from './media.mjs';

describe('blank canvas history', { skip: !process.env.QV_E2E_URL && 'needs quorvane-testhost' }, () => {
  let target;
  let browser;
  let page;
  let dir;

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'qv-blank-history-e2e-'));
    target = await startTarget();
    browser = await launchBrowser();
    const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
    page = await context.newPage();
    await page.goto(target.url, { waitUntil: 'load' });
    await page.locator('.qv-title-bar').waitFor({ timeout: 15000 });
  });

  after(async () => {
    await browser?.close();
    await target?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  async function shownSize(width, height) {
    await page.waitForFunction(
      ([w, h]) => {
        const c = document.querySelector('.qv-canvas-element');
        return c && c.width === w && c.height === h;
      },
      [width, height],
    );
  }

  it('undoing a resize of a blank sRGB canvas keeps it sRGB, in its frames and in the saved project', async () => {
    await page.locator('body').click({ position: { x: 400, y: 820 } });
    await page.keyboard.press('Control+n');
    const create = page.getByRole('dialog', { name: 'New project' });
    await create.waitFor();
    await create.getByLabel('Project name').fill('Blank');
    await create.getByLabel('Width', { exact: true }).fill('320');
    await create.getByLabel('Height', { exact: true }).fill('240');
    await create.getByLabel('Color space').click();
    await clickSettled(page.locator('.ant-select-item-option', { hasText: /^sRGB$/ }));
    await create.getByRole('radio', { name: 'Solid colour' }).check();
    await create.getByLabel('Fill colour', { exact: true }).fill('#336699');
    await create.getByRole('button', { name: 'Create' }).click();
    await create.waitFor({ state: 'hidden' });
    await shownSize(320, 240);

    await page.keyboard.press('Control+Alt+c');
    const resize = page.getByRole('dialog', { name: 'Canvas Size' });
    await resize.waitFor();
    await resize.getByLabel('Width', { exact: true }).fill('400');
    await resize.getByRole('button', { name: 'Apply' }).click();
    await resize.waitFor({ state: 'hidden' });
    await shownSize(400, 240);

    // The first frame of the restored 320 x 240 canvas, its header read on the way to the page.
    // The answers pass through a route: the browser's inspector does not always keep a body
    // the page has read, so one read back from a response event can be missing.
    let restoredFrame;
    let frameArrived;
    const restored = new Promise((resolve) => (frameArrived = resolve));
    const renders = (u) => u.pathname.endsWith('/invoke/render_effect_stack');
    await page.route(renders, async (route) => {
      const response = await route.fetch();
      const body = await response.body();
      if (!restoredFrame && response.status() === 200 && body.length > 9 && body.readUInt32LE(0) === 320) {
        restoredFrame = body;
        frameArrived();
      }
      await route.fulfill({ response, body });
    });
    await page.keyboard.press('Control+z');
    await shownSize(320, 240);
    await restored;
    await page.unroute(renders);
    assert.equal(restoredFrame[8], 0, 'the restored canvas renders sRGB frames');

    const archive = join(dir, 'blank.qvane');
    await queueDialogAnswers(target.url, [archive]);
    await page.keyboard.press('Control+s');
    const save = page.getByRole('dialog', { name: 'Save Project' });
    await save.waitFor();
    assert.match(await save.innerText(), /Color space\s+sRGB/);
    await save.getByLabel('Name').fill('blank');
    await save.getByLabel('Name').press('Enter');
    await page.locator('.qv-toast-message', { hasText: 'Saved "blank"' }).first().waitFor();
    const canvas = manifestOf(archive).canvas;
    assert.equal(canvas.blankColorSpace, 'srgb');
    assert.equal(canvas.backgroundColor, '#336699');
  });
});
