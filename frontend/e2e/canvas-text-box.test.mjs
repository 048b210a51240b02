// The transform box of a text layer against quorvane-testhost: a corner drag grows the font
// about the opposite corner, so a text anchored at its top left keeps its top left where it
// was in the rendered picture, and the drag is one undo step; after an undo (also one that
// brings a deleted text layer back), or a font chosen again, the box fits the text on show.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { PNG } from 'pngjs';
import { addEffect, drag, pixelAt, whiteBounds, waitForCanvas as waitFor, writePng } from './canvas-shots.mjs';
import { openMediaAsUser } from './media.mjs';
import { artifactsDir, launchBrowser, startTarget } from './server.mjs';
import { clickSettled } from './menu-motion.mjs';

const W = 960;
const H = 640;
const GREY = 120;

describe('the transform box of a text layer', { skip: !process.env.QV_E2E_URL && 'needs quorvane-testhost' }, () => {
  let target;
  let browser;
  let page;
  let dir;
  const shots = artifactsDir();
  const pageErrors = [];

  const canvasBox = () => page.locator('canvas.qv-canvas-element').boundingBox();
  const canvasShot = async () => PNG.sync.read(await page.screenshot({ clip: await canvasBox() }));
  const waitForCanvas = (check, what) => waitFor(page, canvasShot, check, what);
  const handlesToggle = () => page.getByRole('button', { name: 'On-canvas handles' });

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'qv-canvas-text-box-e2e-'));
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

  it('grows a top-left anchored text from its top left when its bottom-right corner is dragged', async () => {
    await addEffect(page, 'text', 'Text');
    const inspector = page.getByRole('complementary', { name: 'Inspector' });
    await clickSettled(inspector.locator('button', { hasText: 'Center' }).last());
    await clickSettled(page.getByRole('option', { name: 'Top Left' }));
    // The text's top left sits at the canvas centre; the picture is read with the handles off.
    await handlesToggle().click();
    const startShot = await waitForCanvas((s) => {
      const b = whiteBounds(s);
      return b !== null && Math.abs(b.minX - 0.5) < 0.02 && Math.abs(b.minY - 0.5) < 0.03;
    }, 'the text with its top left at the centre');
    const start = whiteBounds(startShot);
    await handlesToggle().click();
    const corner = page.getByTestId('transform-gizmo').locator('[data-role="scale-se"]');
    await corner.waitFor();
    const c = await corner.boundingBox();
    const from = { x: c.x + c.width / 2, y: c.y + c.height / 2 };
    // Ctrl: no edge snapping. The drag makes the text block about 1.5 times as large.
    const box = await page.getByTestId('transform-gizmo').locator('[data-role="move"]').boundingBox();
    await drag(page, from, { x: from.x + box.width / 2, y: from.y + box.height / 2 }, 10, 'Control');
    await page.screenshot({ path: join(shots, 'canvas-text-box-grown.png') });
    await handlesToggle().click();
    const grownShot = await waitForCanvas((s) => {
      const b = whiteBounds(s);
      return b !== null && b.maxX - b.minX > (start.maxX - start.minX) * 1.3;
    }, 'the text grown');
    const grown = whiteBounds(grownShot);
    const px = (await canvasBox()).width;
    assert.ok(Math.abs(grown.minX - start.minX) * px <= 3 && Math.abs(grown.minY - start.minY) * px <= 3, `the top left moved from ${JSON.stringify(start)} to ${JSON.stringify(grown)}`);
    // One undo step takes the whole drag back.
    await page.evaluate(() => document.activeElement?.blur());
    await page.keyboard.press('Control+z');
    await waitForCanvas((s) => {
      const b = whiteBounds(s);
      return b !== null && Math.abs(b.maxX - start.maxX) * px <= 3 && Math.abs(b.maxY - start.maxY) * px <= 3;
    }, 'the text at its first size again');
  });

  it('fits its box to the text on show when an undo brings back a text drawn before', async () => {
    const inspector = page.getByRole('complementary', { name: 'Inspector' });
    if ((await page.getByTestId('transform-gizmo').count()) > 0) await handlesToggle().click();
    const shown = whiteBounds(await waitForCanvas((s) => whiteBounds(s) !== null, 'the text'));
    const width = shown.maxX - shown.minX;
    await inspector.locator('textarea').fill('quorvane quorvane');
    await page.evaluate(() => document.activeElement?.blur());
    await waitForCanvas((s) => {
      const b = whiteBounds(s);
      return b !== null && b.maxX - b.minX > width * 1.5;
    }, 'the longer text');
    await page.keyboard.press('Control+z');
    const px = (await canvasBox()).width;
    await waitForCanvas((s) => {
      const b = whiteBounds(s);
      return b !== null && Math.abs(b.maxX - shown.maxX) * px <= 3 && Math.abs(b.minX - shown.minX) * px <= 3;
    }, 'the first text again');
    await handlesToggle().click();
    const box = page.getByTestId('transform-gizmo').locator('[data-role="move"]');
    await box.waitFor();
    // The render of a text drawn before comes from the effect cache and measures nothing: the
    // box is not the longer text's.
    const boxWidth = (await box.boundingBox()).width / px;
    assert.ok(boxWidth > width * 0.8 && boxWidth < width * 1.25, `a box ${boxWidth} wide around a text ${width} wide`);
  });
  it('fits its box to the text when a font chosen before is chosen again', async () => {
    const inspector = page.getByRole('complementary', { name: 'Inspector' });
    const family = inspector.getByRole('combobox', { name: 'Family' });
    const choose = async (name) => {
      await family.click();
      await clickSettled(page.getByRole('option', { name, exact: true }));
    };
    const px = (await canvasBox()).width;
    const near = (a, b) => Math.abs(a.minX - b.minX) * px <= 2 && Math.abs(a.maxX - b.maxX) * px <= 2;
    // The text's bounds once two shots in a row agree and `check` holds.
    const settled = async (check, what) => {
      let last = null;
      const shot = await waitForCanvas((s) => {
        const b = whiteBounds(s);
        const steady = b !== null && last !== null && near(b, last);
        last = b;
        return steady && check(b);
      }, what);
      return whiteBounds(shot);
    };
    if ((await page.getByTestId('transform-gizmo').count()) > 0) await handlesToggle().click();
    // Narrow letters, where an estimate from the letter count is far too wide.
    await inspector.locator('textarea').fill('iiiiiiiiiiii');
    await page.evaluate(() => document.activeElement?.blur());
    const first = await settled(() => true, 'the narrow text');
    await choose('DejaVu Serif');
    const serif = await settled((b) => !near(b, first), 'the narrow text in the serif face');
    await choose('Monoton');
    await settled((b) => !near(b, serif), 'the text in another face');
    await choose('DejaVu Serif');
    await settled((b) => near(b, serif), 'the serif text again');
    await handlesToggle().click();
    const box = page.getByTestId('transform-gizmo').locator('[data-role="move"]');
    await box.waitFor();
    const width = serif.maxX - serif.minX;
    const boxWidth = (await box.boundingBox()).width / px;
    assert.ok(Math.abs(boxWidth - width) < width * 0.15, `a box ${boxWidth} wide around a text ${width} wide`);
  });

  it('fits its box to the text when an undo brings back the deleted text layer', async () => {
    const px = (await canvasBox()).width;
    await handlesToggle().click();
    const shown = whiteBounds(await waitForCanvas((s) => whiteBounds(s) !== null, 'the narrow serif text'));
    const width = shown.maxX - shown.minX;
    const text = page.getByRole('treeitem', { name: 'Text', exact: true });
    await text.click();
    if ((await text.getAttribute('aria-selected')) !== 'true') await text.click();
    await page.evaluate(() => document.activeElement?.blur());
    await page.keyboard.press('Delete');
    await text.waitFor({ state: 'detached' });
    await waitForCanvas((s) => whiteBounds(s) === null, 'the canvas without the text');
    // The layer comes back with its id and parameters: its picture comes from the effect cache
    // and measures nothing, so the box must come from the measurement made before the delete.
    await page.keyboard.press('Control+z');
    await waitForCanvas((s) => {
      const b = whiteBounds(s);
      return b !== null && Math.abs(b.minX - shown.minX) * px <= 2 && Math.abs(b.maxX - shown.maxX) * px <= 2;
    }, 'the text back');
    await text.click();
    if ((await text.getAttribute('aria-selected')) !== 'true') await text.click();
    await handlesToggle().click();
    const box = page.getByTestId('transform-gizmo').locator('[data-role="move"]');
    await box.waitFor();
    const boxWidth = (await box.boundingBox()).width / px;
    assert.ok(Math.abs(boxWidth - width) < width * 0.15, `a box ${boxWidth} wide around a text ${width} wide`);
  });
});
