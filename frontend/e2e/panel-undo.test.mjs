// Undo and redo of parameter panel edits against quorvane-testhost: two controls of a text
// layer's transform typed one after the other are two undo steps, each undo puts back the
// rendered picture of the step before it and redo the one after it.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { PNG } from 'pngjs';
import { addEffect, pixelAt, waitForCanvas as waitFor, whiteBounds, writePng } from './canvas-shots.mjs';
import { openMediaAsUser } from './media.mjs';
import { artifactsDir, launchBrowser, startTarget } from './server.mjs';

const W = 960;
const H = 640;
const GREY = 120;

describe('undo and redo of panel edits', { skip: !process.env.QV_E2E_URL && 'needs quorvane-testhost' }, () => {
  let target;
  let browser;
  let page;
  let dir;
  const shots = artifactsDir();
  const pageErrors = [];

  const canvasBox = () => page.locator('canvas.qv-canvas-element').boundingBox();
  const canvasShot = async () => PNG.sync.read(await page.screenshot({ clip: await canvasBox() }));
  const waitForCanvas = (check, what) => waitFor(page, canvasShot, check, what);
  const inspector = () => page.getByRole('complementary', { name: 'Inspector' });
  const field = (name) => inspector().getByRole('textbox', { name, exact: true });

  async function typeInto(name, text) {
    await field(name).click();
    await page.keyboard.press('Control+a');
    await page.keyboard.type(text);
    await page.keyboard.press('Enter');
  }

  async function press(keys) {
    await page.evaluate(() => document.activeElement?.blur());
    await page.keyboard.press(keys);
  }

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'qv-panel-undo-e2e-'));
    const fixture = join(dir, 'grey.png');
    writePng(fixture, W, H, () => [GREY, GREY, GREY]);
    target = await startTarget();
    browser = await launchBrowser();
    const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
    page = await context.newPage();
    page.on('pageerror', (e) => pageErrors.push(String(e)));
    await page.goto(target.url, { waitUntil: 'load' });
    await page.locator('.qv-title-bar').waitFor({ timeout: 15000 });
    await openMediaAsUser(page, target.url, fixture);
    await waitForCanvas((s) => Math.abs(pixelAt(s, 0.5, 0.5)[0] - GREY) <= 3, 'the grey fixture');
  });

  after(async () => {
    await browser?.close();
    await target?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
    assert.deepEqual(pageErrors, []);
  });

  it('undoes a typed angle and a typed position of a text layer one step at a time', async () => {
    await addEffect(page, 'text', 'Text');
    await page.getByRole('button', { name: 'On-canvas handles' }).click();
    const centred = whiteBounds(await waitForCanvas((s) => whiteBounds(s) !== null, 'the text'));
    const px = (await canvasBox()).width;
    const near = (a, b) => a !== null && ['minX', 'minY', 'maxX', 'maxY'].every((k) => Math.abs(a[k] - b[k]) * px <= 2);

    // Typing shows each value on its way ("0" puts the text at the left edge): the wait is for
    // the text where 0.3 puts it, a fifth of the width left of the centre.
    await typeInto('Position X', '0.3');
    const at03 = { minX: centred.minX - 0.2, minY: centred.minY, maxX: centred.maxX - 0.2, maxY: centred.maxY };
    const moved = whiteBounds(await waitForCanvas((s) => near(whiteBounds(s), at03), 'the text moved left to 0.3'));
    await typeInto('Angle', '30');
    const turned = whiteBounds(await waitForCanvas((s) => {
      const b = whiteBounds(s);
      return b !== null && b.maxY - b.minY > (moved.maxY - moved.minY) * 1.5;
    }, 'the text turned'));
    await page.screenshot({ path: join(shots, 'panel-undo-turned.png') });

    // The first undo takes the angle only; the text stays where the position put it.
    await press('Control+z');
    await waitForCanvas((s) => near(whiteBounds(s), moved), 'the moved text without its angle');
    assert.equal(parseFloat(await field('Angle').inputValue()), 0);
    assert.equal(Number(await field('Position X').inputValue()), 0.3);
    await press('Control+z');
    await waitForCanvas((s) => near(whiteBounds(s), centred), 'the text at the centre again');
    assert.equal(Number(await field('Position X').inputValue()), 0.5);
    await press('Control+Shift+z');
    await waitForCanvas((s) => near(whiteBounds(s), moved), 'the text moved again');
    await press('Control+Shift+z');
    await waitForCanvas((s) => near(whiteBounds(s), turned), 'the text turned again');
    await page.screenshot({ path: join(shots, 'panel-undo-redone.png') });
  });
});
