// Canvas tools as a user meets them against quorvane-testhost: the equal-spacing guide of a
// shape dragged between its neighbours shows the gap, the quick mask (Q) tints what a
// layer's mask leaves out half red, and a Free Transform inside a self-contained group boxes
// and moves the group's own smaller frame.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { PNG } from 'pngjs';
import { addEffect, drag as dragOn, pixelAt, waitForCanvas as waitFor, writePng } from './canvas-shots.mjs';
import { openMediaAsUser } from './media.mjs';
import { artifactsDir, launchBrowser, startTarget } from './server.mjs';
import { clickSettled } from './menu-motion.mjs';

const W = 240;
const H = 160;
const GREY = 120;

describe('canvas tools', { skip: !process.env.QV_E2E_URL && 'needs quorvane-testhost' }, () => {
  let target;
  let browser;
  let page;
  let dir;
  const shots = artifactsDir();
  const pageErrors = [];

  const canvasBox = () => page.locator('canvas.qv-canvas-element').boundingBox();
  // The canvas as the user sees it, overlays included.
  const canvasShot = async () => PNG.sync.read(await page.screenshot({ clip: await canvasBox() }));
  const waitForCanvas = (check, what) => waitFor(page, canvasShot, check, what);
  const drag = (from, to) => dragOn(page, from, to, 10);

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'qv-canvas-tools-e2e-'));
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

  it('shows the gap of an equal-spacing guide while a shape is dragged between its neighbours', async () => {
    await addEffect(page, 'shape', 'Shape');
    await page.waitForTimeout(600);
    const c = await canvasBox();
    const at = (fx, fy) => ({ x: c.x + c.width * fx, y: c.y + c.height * fy });
    // Three rectangles in a row: 5-15 %, 25-35 % (a gap of 10 % of the width) and a wider one
    // at 62-78 %, whose centre and edges stay clear of the canvas centre line once snapped.
    for (const [x0, x1] of [[0.05, 0.15], [0.25, 0.35], [0.62, 0.78]]) {
      await drag(at(x0, 0.3), at(x1, 0.6));
      await page.waitForTimeout(300);
    }
    await page.screenshot({ path: join(shots, 'canvas-tools-three-shapes.png') });
    await waitForCanvas((s) => pixelAt(s, 0.7, 0.45).every((v) => v > 200), 'the third rectangle');
    // The third, just selected, is dragged to 2 px short of the same gap after the second
    // (grabbed away from its anchor at the centre).
    const from = at(0.72, 0.36);
    const to = { x: from.x - c.width * 0.17 + 2, y: from.y };
    await page.mouse.move(from.x, from.y);
    await page.mouse.down();
    for (let i = 1; i <= 10; i++) await page.mouse.move(from.x + ((to.x - from.x) * i) / 10, from.y);
    const label = page.locator('[data-role="guide-gap"]');
    await label.waitFor({ state: 'attached' });
    const text = await label.textContent();
    await page.screenshot({ path: join(shots, 'canvas-tools-gap-label.png') });
    await page.mouse.up();
    await label.waitFor({ state: 'detached' });
    // The gap in source pixels: 10 % of 240, give or take the rounding of pointer positions.
    const gap = Number(/^(\d+) px$/.exec(text)?.[1]);
    assert.ok(Math.abs(gap - W * 0.1) <= 1, `the gap label reads ${text}`);
    // Snapped: the third rectangle now starts where the gap after the second ends (45 %).
    const shot = await waitForCanvas((s) => pixelAt(s, 0.46, 0.45).every((v) => v > 200), 'the moved rectangle at the snapped place');
    assert.ok(pixelAt(shot, 0.44, 0.45)[0] < 200, 'nothing white just before the snapped rectangle');
  });

  it('tints what the mask leaves out half red with Q, and nothing inside it', async () => {
    // The shapes become the mask of a Zoom Blur above them (the blur of a flat grey changes
    // nothing): kept inside the rectangles, left out elsewhere.
    await addEffect(page, 'zoom blur', 'Zoom Blur');
    await page.getByRole('treeitem', { name: 'Zoom Blur' }).click({ button: 'right' });
    await clickSettled(page.getByRole('menuitem', { name: 'Add Mask' }));
    const maskRow = page.getByRole('treeitem', { name: 'Mask of Zoom Blur' });
    await maskRow.waitFor();
    // Dropped on the end of the mask folder (just under its row), the layer goes into the mask.
    const from = await page.getByRole('treeitem', { name: 'Shape' }).boundingBox();
    const to = await maskRow.boundingBox();
    await page.mouse.move(from.x + 40, from.y + from.height / 2);
    await page.mouse.down();
    await page.mouse.move(from.x + 40, from.y + from.height / 2 + 12, { steps: 4 });
    await page.mouse.move(to.x + 40, to.y + to.height + 3, { steps: 8 });
    await page.waitForTimeout(200);
    await page.mouse.up();
    await page.waitForTimeout(500);
    await page.screenshot({ path: join(shots, 'canvas-tools-into-mask.png') });
    await waitForCanvas((s) => Math.abs(pixelAt(s, 0.3, 0.45)[0] - GREY) <= 3, 'the rectangles gone into the mask');
    // A click on the only selected row clears the selection: click until the mask is selected.
    await maskRow.click();
    if ((await maskRow.getAttribute('aria-selected')) !== 'true') await maskRow.click();
    assert.equal(await maskRow.getAttribute('aria-selected'), 'true');
    await page.waitForTimeout(600);
    const before = await canvasShot();
    await page.screenshot({ path: join(shots, 'canvas-tools-masked.png') });
    // Q acts while focus is outside text fields.
    await page.evaluate(() => document.activeElement?.blur());
    await page.keyboard.press('q');
    await page.locator('[data-testid="quick-mask"]').waitFor({ state: 'visible' });
    const outside = [0.2, 0.5];
    const inside = [0.3, 0.45];
    const tinted = await waitForCanvas((s) => pixelAt(s, ...outside)[0] > pixelAt(before, ...outside)[0] + 40, 'the red tint outside the mask');
    await page.screenshot({ path: join(shots, 'canvas-tools-quick-mask.png') });
    const [r0, g0, b0] = pixelAt(before, ...outside);
    const [r, g, b] = pixelAt(tinted, ...outside);
    // Half red over what was there: red raised halfway to 255, green and blue halved.
    assert.ok(Math.abs(r - (r0 + 255) / 2) <= 4 && Math.abs(g - g0 / 2) <= 4 && Math.abs(b - b0 / 2) <= 4, `left-out pixel ${[r0, g0, b0]} became ${[r, g, b]}`);
    assert.deepEqual(pixelAt(tinted, ...inside).map((v, i) => Math.abs(v - pixelAt(before, ...inside)[i]) <= 3), [true, true, true]);
    // Q again takes the tint away.
    await page.keyboard.press('q');
    await page.locator('[data-testid="quick-mask"]').waitFor({ state: 'detached' });
  });

  it("boxes a Free Transform inside a self-contained group as the group's media frame and moves it in that frame's size", async () => {
    // A red image half as wide and high as the canvas, dropped as a layer: fitted, it covers the canvas.
    writePng(join(dir, 'red.png'), W / 2, H / 2, () => [220, 30, 30]);
    // Dropped after the selected top-level Zoom Blur (not into the mask selected before).
    const row = (name) => page.getByRole('treeitem', { name, exact: true });
    await row('Zoom Blur').click();
    if ((await row('Zoom Blur').getAttribute('aria-selected')) !== 'true') await row('Zoom Blur').click();
    const token = new URL(target.url).searchParams.get('token');
    const r = await fetch(new URL('/invoke/plugin%3Aevent%7Cemit', target.url), {
      method: 'POST',
      headers: { 'x-quorvane-token': token, 'content-type': 'application/json' },
      body: JSON.stringify({ event: 'window:file-drop', payload: { type: 'drop', paths: [join(dir, 'red.png')] } }),
    });
    assert.equal(r.status, 200, await r.text());
    const red = (p) => p[0] > 180 && p[1] < 90;
    await waitForCanvas((s) => red(pixelAt(s, 0.1, 0.5)) && red(pixelAt(s, 0.9, 0.5)), 'the red image over the canvas');
    await addEffect(page, 'free transform', 'Transform');
    const imageRow = row('Image');
    if ((await row('Transform').getAttribute('aria-selected')) !== 'true') await row('Transform').click();
    await imageRow.click({ modifiers: ['Control'] });
    await imageRow.click({ button: 'right' });
    await clickSettled(page.getByRole('menuitem', { name: 'Group 2 Effects' }));
    await row('Group 1').click();
    if ((await row('Group 1').getAttribute('aria-selected')) !== 'true') await row('Group 1').click();
    await page.getByRole('complementary', { name: 'Inspector' }).getByRole('switch', { name: 'Self-contained' }).click();
    // The group renders at its image's size (half the canvas), placed in the middle.
    const centred = await waitForCanvas(
      (s) => red(pixelAt(s, 0.3, 0.45)) && red(pixelAt(s, 0.7, 0.45)) && !red(pixelAt(s, 0.2, 0.45)) && !red(pixelAt(s, 0.8, 0.45)),
      'the red image at half size in the middle',
    );
    assert.ok(!red(pixelAt(centred, 0.5, 0.2)), 'half as high too');
    await row('Transform').click();
    const box = page.getByTestId('transform-gizmo').locator('[data-role="move"]');
    await box.waitFor();
    await page.waitForTimeout(300);
    await page.screenshot({ path: join(shots, 'canvas-tools-contained-transform.png') });
    const c = await canvasBox();
    const b = await box.boundingBox();
    // The box is that frame: a quarter of the canvas in from each side.
    for (const [got, want] of [[b.x, c.x + c.width / 4], [b.x + b.width, c.x + (c.width * 3) / 4], [b.y, c.y + c.height / 4], [b.y + b.height, c.y + (c.height * 3) / 4]]) {
      assert.ok(Math.abs(got - want) <= 3, `box edge at ${got}, frame edge at ${want}`);
    }
    // Dragged an eighth of the canvas to the right, the pixels follow the pointer (90..210 of 240).
    const grab = { x: b.x + b.width * 0.25, y: b.y + b.height * 0.6 };
    await drag(grab, { x: grab.x + c.width / 8, y: grab.y });
    const moved = await waitForCanvas(
      (s) => red(pixelAt(s, 0.41, 0.45)) && !red(pixelAt(s, 0.34, 0.45)) && red(pixelAt(s, 0.84, 0.45)) && !red(pixelAt(s, 0.91, 0.45)),
      'the frame moved by an eighth of the canvas',
    );
    assert.ok(moved);
    await page.screenshot({ path: join(shots, 'canvas-tools-contained-moved.png') });
    await page.keyboard.press('Control+z');
    await waitForCanvas((s) => red(pixelAt(s, 0.3, 0.45)) && !red(pixelAt(s, 0.2, 0.45)), 'the frame back in the middle');
  });
});
