// Content layer panels as a user drives them against quorvane-testhost: a brush stroke painted
// with the mouse and undone in one step; an image pasted from the clipboard onto an image layer.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { PNG } from 'pngjs';
import { openMediaAsUser, searchAndAddEffect, writeEdgeFixture } from './media.mjs';
import { artifactsDir, launchBrowser, startTarget } from './server.mjs';

// A 64 x 64 PNG of one colour, as base 64.
function flatPng(r, g, b) {
  const png = new PNG({ width: 64, height: 64 });
  for (let i = 0; i < png.data.length; i += 4) png.data.set([r, g, b, 255], i);
  return PNG.sync.write(png).toString('base64');
}

describe('content layer panels', { skip: !process.env.QV_E2E_URL && 'needs quorvane-testhost' }, () => {
  let target;
  let browser;
  let context;
  let page;
  let dir;
  const pageErrors = [];
  const shots = artifactsDir();
  const inspector = () => page.getByRole('complementary', { name: 'Inspector' });
  const row = (name) => page.getByRole('treeitem', { name, exact: true });
  const canvasShot = async () => PNG.sync.read(await page.locator('canvas.qv-canvas-element').screenshot());

  async function addEffect(query, name) {
    await searchAndAddEffect(page, query, name);
    await row(name).first().waitFor({ timeout: 15000 });
    await inspector().getByRole('heading', { name }).waitFor();
  }

  async function undoOnce() {
    await page.locator('body').click({ position: { x: 700, y: 880 } });
    await page.keyboard.press('Control+z');
  }

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'qv-content-e2e-'));
    const fixture = writeEdgeFixture(join(dir, 'edge.png'), 320, 200);
    target = await startTarget();
    browser = await launchBrowser();
    context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
    await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(target.url).origin });
    page = await context.newPage();
    page.on('pageerror', (e) => pageErrors.push(String(e)));
    await page.goto(target.url, { waitUntil: 'load' });
    await page.locator('.qv-title-bar').waitFor({ timeout: 15000 });
    await openMediaAsUser(page, target.url, fixture);
  });

  after(async () => {
    await browser?.close();
    await target?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  it('paints a stroke with the mouse on a brush layer and undoes it in one step', async () => {
    await addEffect('brush', 'Brush');
    const strokes = inspector().getByTestId('brush-strokes');
    assert.equal(await strokes.innerText(), 'No strokes yet.');
    const box = await page.locator('canvas.qv-canvas-element').boundingBox();
    const y = box.y + box.height / 2;
    await page.mouse.move(box.x + box.width * 0.2, y);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width * 0.8, y + 20, { steps: 20 });
    await page.mouse.up();
    await page.screenshot({ path: join(shots, 'content-brush-after-stroke.png') });
    // The panel counts the stroke's dabs.
    await page.waitForFunction(() => /^[1-9][\d,]* strokes?$/.test(document.querySelector('[data-testid="brush-strokes"]')?.textContent ?? ''), null, { timeout: 15000 });
    await page.screenshot({ path: join(shots, 'content-brush-stroke.png') });
    await undoOnce();
    await page.waitForFunction(() => document.querySelector('[data-testid="brush-strokes"]')?.textContent === 'No strokes yet.', null, { timeout: 15000 });
    // The one undo took the stroke only: the brush layer is still there.
    await row('Brush').waitFor();
  });

  it('keeps a stroke one undo step when the brush size key is pressed while painting it', async () => {
    const box = await page.locator('canvas.qv-canvas-element').boundingBox();
    const y = box.y + box.height * 0.3;
    await page.mouse.move(box.x + box.width * 0.2, y);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width * 0.5, y, { steps: 10 });
    await page.keyboard.press(']');
    await page.mouse.move(box.x + box.width * 0.8, y, { steps: 10 });
    await page.mouse.up();
    await page.waitForFunction(() => /^[1-9][\d,]* strokes$/.test(document.querySelector('[data-testid="brush-strokes"]')?.textContent ?? ''), null, { timeout: 15000 });
    assert.equal(await inspector().getByRole('textbox', { name: 'Size', exact: true }).inputValue(), '8.5');
    // One undo takes the whole stroke back, the larger size with it.
    await undoOnce();
    await page.waitForFunction(() => document.querySelector('[data-testid="brush-strokes"]')?.textContent === 'No strokes yet.', null, { timeout: 15000 });
    assert.equal(await inspector().getByRole('textbox', { name: 'Size', exact: true }).inputValue(), '8.0');
  });

  it("opens the brush quick controls on right-click as a panel of their own, with the pointer shown over them", async () => {
    const box = await page.locator('canvas.qv-canvas-element').boundingBox();
    await page.mouse.click(box.x + box.width * 0.3, box.y + box.height * 0.3, { button: 'right' });
    const menu = page.getByRole('menu', { name: 'Brush quick controls' });
    await menu.waitFor();
    await page.screenshot({ path: join(shots, 'content-brush-quick-controls.png') });
    // Over the menu's labels and its gaps the pointer is visible (the painting overlay hides
    // it behind the brush ring), and the canvas does not show through the menu.
    const label = await menu.getByText('Hardness', { exact: true }).boundingBox();
    const seen = await page.evaluate(([x, y]) => {
      const el = document.elementFromPoint(x, y);
      const m = document.querySelector('[aria-label="Brush quick controls"]');
      return { inside: m.contains(el), cursor: getComputedStyle(el).cursor, background: getComputedStyle(m).backgroundColor };
    }, [label.x + 2, label.y + label.height / 2]);
    assert.ok(seen.inside, 'the point lies on the menu');
    assert.notEqual(seen.cursor, 'none');
    assert.notEqual(seen.background, 'rgba(0, 0, 0, 0)');
    await page.keyboard.press('Escape');
    await menu.waitFor({ state: 'detached' });
  });

  it('pastes an image from the clipboard onto an image layer', async () => {
    await addEffect('image', 'Image');
    const before = await canvasShot();
    const b64 = flatPng(255, 0, 0);
    await page.evaluate(async (data) => {
      const bytes = Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
      await navigator.clipboard.write([new ClipboardItem({ 'image/png': new Blob([bytes], { type: 'image/png' }) })]);
    }, b64);
    await inspector().getByRole('button', { name: 'Paste', exact: true }).click();
    await inspector().getByText('pasted.png').waitFor({ timeout: 15000 });
    // The red square shows on the canvas.
    const started = Date.now();
    let reds = 0;
    while (Date.now() - started < 20000) {
      const shot = await canvasShot();
      reds = 0;
      for (let i = 0; i < shot.data.length; i += 4) if (shot.data[i] > 200 && shot.data[i + 1] < 60 && shot.data[i + 2] < 60) reds++;
      if (reds > 100 && shot.width === before.width) break;
      await page.waitForTimeout(100);
    }
    await page.screenshot({ path: join(shots, 'content-paste.png') });
    assert.ok(reds > 100, `red pixels on the canvas: ${reds}`);
    assert.deepEqual(pageErrors, []);
  });
});
