// Layer masks and selections as a user meets them against quorvane-testhost: a rectangle
// dropped into the mask of an Invert limits the inversion to the rectangle, the mask's Invert
// switch flips that and undo and redo step through it, Source Image renders the mask over the
// layer's own output, and all of it survives save and reopen. A Magic Wand over that picture
// previews, subtracts, inverts, feathers and shows its selection; a Brush stroke painted into the mask
// takes the inversion away under it until undone; a disabled mask, or one whose layers are all
// hidden, no longer limits the layer; the rectangle dragged on the canvas moves the masked area
// with it; and read by Alpha, an inverted mask over the layer's opaque output hides all of it.
// Expected pixels are worked out from the fixture's two greys.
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
const DARK = 20;
const INVERTED = 255 - DARK;
// The right 40 % of the fixture is lighter.
const LIGHT = 90;
const EDGE = 0.6;

describe('layer masks', { skip: !process.env.QV_E2E_URL && 'needs quorvane-testhost' }, () => {
  let target;
  let browser;
  let page;
  let dir;
  const shots = artifactsDir();
  const pageErrors = [];

  const canvasBox = () => page.locator('canvas.qv-canvas-element').boundingBox();
  const canvasShot = async () => PNG.sync.read(await page.screenshot({ clip: await canvasBox() }));
  const waitForCanvas = async (check, what) => {
    try {
      return await waitFor(page, canvasShot, check, what);
    } catch (e) {
      const s = await canvasShot();
      await page.screenshot({ path: join(shots, 'layer-masks-failed.png') });
      throw new Error(`${e.message}: ${[[0.15, 0.5], [0.5, 0.5], [0.8, 0.5]].map((f) => pixelAt(s, ...f).join('/')).join(' ')}`);
    }
  };
  const near = (p, v) => p.every((c) => Math.abs(c - v) <= 3);
  const row = (name) => page.getByRole('treeitem', { name, exact: true });
  const select = async (name) => {
    await row(name).click();
    if ((await row(name).getAttribute('aria-selected')) !== 'true') await row(name).click();
  };
  // Inside and outside the rectangle drawn at 30-70 % across and down.
  const inside = [0.5, 0.5];
  const outside = [0.15, 0.5];

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'qv-layer-masks-e2e-'));
    const fixture = join(dir, 'dark.png');
    writePng(fixture, W, H, (x) => (x < W * EDGE ? [DARK, DARK, DARK] : [LIGHT, LIGHT, LIGHT]));
    target = await startTarget();
    browser = await launchBrowser();
    const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
    page = await context.newPage();
    page.on('pageerror', (e) => pageErrors.push(String(e)));
    await page.goto(target.url, { waitUntil: 'load' });
    await page.locator('.qv-title-bar').waitFor({ timeout: 15000 });
    await openMediaAsUser(page, target.url, fixture);
    await waitForCanvas((s) => near(pixelAt(s, 0.5, 0.5), DARK), 'the dark fixture');
  });

  after(async () => {
    await browser?.close();
    await target?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
    assert.deepEqual(pageErrors, []);
  });

  it('limits an Invert to the shape in its mask, flips with Invert, and undoes the flip', async () => {
    await addEffect(page, 'shape', 'Shape');
    await page.waitForTimeout(600);
    const c = await canvasBox();
    const at = (fx, fy) => ({ x: c.x + c.width * fx, y: c.y + c.height * fy });
    await dragOn(page, at(0.3, 0.3), at(0.7, 0.7), 10);
    await waitForCanvas((s) => pixelAt(s, ...inside).every((v) => v > 200) && near(pixelAt(s, ...outside), DARK), 'the white rectangle');
    await addEffect(page, 'invert', 'Invert');
    await waitForCanvas((s) => near(pixelAt(s, ...outside), INVERTED) && pixelAt(s, ...inside).every((v) => v < 50), 'the inverted frame');
    await row('Invert').click({ button: 'right' });
    await clickSettled(page.getByRole('menuitem', { name: 'Add Mask' }));
    const maskRow = page.getByRole('treeitem', { name: 'Mask of Invert' });
    await maskRow.waitFor();
    const from = await row('Shape').boundingBox();
    const to = await maskRow.boundingBox();
    await page.mouse.move(from.x + 40, from.y + from.height / 2);
    await page.mouse.down();
    await page.mouse.move(from.x + 40, from.y + from.height / 2 + 12, { steps: 4 });
    await page.mouse.move(to.x + 40, to.y + to.height + 3, { steps: 8 });
    await page.waitForTimeout(200);
    await page.mouse.up();
    // The rectangle now only decides where the inversion shows: inverted inside, dark outside.
    const masked = await waitForCanvas((s) => near(pixelAt(s, ...inside), INVERTED) && near(pixelAt(s, ...outside), DARK), 'the inversion inside the rectangle only');
    await page.screenshot({ path: join(shots, 'layer-masks-masked.png') });
    assert.ok(near(pixelAt(masked, 0.32, 0.32), INVERTED) && near(pixelAt(masked, 0.28, 0.5), DARK), 'the mask edge follows the rectangle');

    await select('Mask of Invert');
    const inspector = page.getByRole('complementary', { name: 'Inspector' });
    await inspector.getByRole('switch', { name: 'Invert' }).click();
    await waitForCanvas((s) => near(pixelAt(s, ...inside), DARK) && near(pixelAt(s, ...outside), INVERTED), 'the inverted mask');
    await page.screenshot({ path: join(shots, 'layer-masks-inverted.png') });

    await page.evaluate(() => document.activeElement?.blur());
    await page.keyboard.press('Control+z');
    await waitForCanvas((s) => near(pixelAt(s, ...inside), INVERTED) && near(pixelAt(s, ...outside), DARK), 'the mask back after undo');
    await page.keyboard.press('Control+Shift+z');
    await waitForCanvas((s) => near(pixelAt(s, ...inside), DARK) && near(pixelAt(s, ...outside), INVERTED), 'the inverted mask after redo');
  });

  // Over the Invert's own output the rectangle's surroundings read as the luminance of the
  // inverted frame (235), inverted by the mask: 20 / 255 of the inversion shows there.
  const OVER_IMAGE = Math.round(DARK + (INVERTED - DARK) * (DARK / 255));

  it('renders the mask over the masked layer\'s own output with Source Image', async () => {
    await select('Mask of Invert');
    const inspector = page.getByRole('complementary', { name: 'Inspector' });
    await inspector.getByRole('combobox', { name: 'Source' }).click();
    await clickSettled(page.getByRole('option', { name: 'Image', exact: true }));
    const shot = await waitForCanvas((s) => near(pixelAt(s, ...outside), OVER_IMAGE), 'the mask over the image');
    await page.screenshot({ path: join(shots, 'layer-masks-over-image.png') });
    assert.ok(near(pixelAt(shot, ...inside), DARK), `inside ${pixelAt(shot, ...inside)}`);
  });

  it('keeps the mask, its switches and the picture through save and reopen', async () => {
    const token = new URL(target.url).searchParams.get('token');
    const path = join(dir, 'masked.qvane');
    const answer = async () => {
      const r = await fetch(new URL('/test/dialog-answers', target.url), { method: 'POST', headers: { 'x-quorvane-token': token }, body: JSON.stringify([path]) });
      assert.equal(r.status, 204);
    };
    const saved = await canvasShot();
    await answer();
    await page.evaluate(() => document.activeElement?.blur());
    await page.keyboard.press('Control+s');
    const dialog = page.getByRole('dialog', { name: 'Save Project' });
    await dialog.waitFor();
    await dialog.getByLabel('Name').fill('masked');
    await dialog.getByLabel('Name').press('Enter');
    await dialog.waitFor({ state: 'hidden' });
    await page.keyboard.press('Control+w');
    const question = page.getByRole('dialog', { name: 'Unsaved changes' });
    if (await question.waitFor({ timeout: 1500 }).then(() => true, () => false)) {
      await question.getByRole('button', { name: "Don't Save" }).click();
    }
    await page.locator('.qv-welcome-screen').waitFor();
    await page.locator('.qv-recent-row', { hasText: 'masked' }).first().click();
    await page.getByRole('treeitem', { name: 'Mask of Invert' }).waitFor();
    const shot = await waitForCanvas((s) => near(pixelAt(s, ...outside), pixelAt(saved, ...outside)[0]) && near(pixelAt(s, ...inside), pixelAt(saved, ...inside)[0]), 'the saved picture');
    await page.screenshot({ path: join(shots, 'layer-masks-reopened.png') });
    assert.ok(near(pixelAt(shot, ...outside), OVER_IMAGE));
    await select('Mask of Invert');
    const inspector = page.getByRole('complementary', { name: 'Inspector' });
    assert.equal(await inspector.getByRole('switch', { name: 'Invert' }).getAttribute('aria-checked'), 'true');
  });

  it('selects what is like the seed with the Magic Wand, previews, inverts, feathers and shows it', async () => {
    // Added with the top layer selected, it goes on top of the stack (not into the mask).
    await select('Invert');
    await addEffect(page, 'magic wand', 'Magic Wand');
    assert.equal(await page.getByRole('treeitem').first().getAttribute('aria-label'), 'Magic Wand');
    const inspector = page.getByRole('complementary', { name: 'Inspector' });
    const c = await canvasBox();
    // Seeded at 37 (left of the rectangle): the rectangle (20, 29 away in RGB) is within the
    // default tolerance 32, the light part (about 117) is not.
    await page.mouse.click(c.x + c.width * outside[0], c.y + c.height * outside[1]);
    await inspector.getByRole('group', { name: /Wand/ }).waitFor();
    await page.mouse.move(5, 5);
    // While the layer is selected the canvas previews the selection: what is selected stays,
    // the rest is darkened with a red cast. Points clear of the seed's marker.
    const left = [0.1, 0.3];
    const right = [0.8, 0.5];
    const tinted = (v) => [Math.round(64 + 0.5 * v), Math.round(0.3 * v), Math.round(0.3 * v)];
    const is = (p, want) => p.every((v, i) => Math.abs(v - want[i]) <= 3);
    const previewed = await waitForCanvas((s) => near(pixelAt(s, ...left), OVER_IMAGE) && is(pixelAt(s, ...right), tinted(116)), 'the previewed selection');
    await page.screenshot({ path: join(shots, 'layer-masks-wand-preview.png') });
    assert.ok(near(pixelAt(previewed, ...inside), DARK), 'the rectangle is selected as well');
    // An Alt-click in the rectangle subtracts a second wand region (20, taking in the 37 around
    // it as well): nothing is left selected. Undo takes that region away again.
    await page.keyboard.down('Alt');
    await page.mouse.click(c.x + c.width * inside[0], c.y + c.height * inside[1]);
    await page.keyboard.up('Alt');
    await page.mouse.move(5, 5);
    await waitForCanvas((s) => is(pixelAt(s, ...left), tinted(OVER_IMAGE)) && is(pixelAt(s, 0.4, 0.4), tinted(DARK)), 'the subtracted selection');
    await page.screenshot({ path: join(shots, 'layer-masks-wand-subtract.png') });
    await page.evaluate(() => document.activeElement?.blur());
    await page.keyboard.press('Control+z');
    await waitForCanvas((s) => near(pixelAt(s, ...left), OVER_IMAGE) && near(pixelAt(s, 0.4, 0.4), DARK), 'the selection back after undo');
    await inspector.getByRole('combobox', { name: 'Output' }).click();
    await clickSettled(page.getByRole('option', { name: 'Mask', exact: true }));
    await inspector.getByRole('switch', { name: 'Invert' }).click();
    await waitForCanvas((s) => is(pixelAt(s, ...left), tinted(OVER_IMAGE)) && near(pixelAt(s, ...right), 116), 'the inverted preview');
    // Feathered by 10 px (two box passes), the edge at 60 % is half selected and the ramp
    // reaches about 20 px either side of it.
    const feather = inspector.getByRole('textbox', { name: 'Feather', exact: true });
    await feather.click();
    await feather.fill('10');
    await feather.press('Enter');
    // Once another layer is selected the output is the mask itself.
    await select('Invert');
    const white = (p) => near(p, 255);
    const black = (p) => near(p, 0);
    const shown = await waitForCanvas((s) => black(pixelAt(s, ...left)) && white(pixelAt(s, ...right)), 'the selection as a mask');
    await page.screenshot({ path: join(shots, 'layer-masks-wand-mask.png') });
    assert.ok(black(pixelAt(shown, ...inside)) && black(pixelAt(shown, 0.3, 0.1)), 'the rectangle and the whole dark part are left out');
    // The expected row: the step at 60 % box-blurred with radius 10 (edges repeated, rounded
    // half up) twice; a vertical pass changes nothing on a row of equal columns.
    const blur = (line) => line.map((_, x) => {
      let sum = 0;
      for (let k = x - 10; k <= x + 10; k++) sum += line[Math.min(Math.max(k, 0), line.length - 1)];
      return Math.round(sum / 21);
    });
    const expected = blur(blur(Array.from({ length: W }, (_, x) => (x < W * EDGE ? 0 : 255))));
    const xs = [0.5, 0.56, 0.58, 0.62, 0.64, 0.7];
    const got = xs.map((fx) => pixelAt(shown, fx, 0.5)[0]);
    // A shot pixel at fraction fx shows the source pixel under it, give or take the scaling.
    const want = xs.map((fx) => expected[Math.min(W - 1, Math.floor(fx * W))]);
    assert.ok(got.every((v, i) => Math.abs(v - want[i]) <= 8), `feathered row ${got}, expected ${want}`);
  });

  it('paints into the mask with a Brush and undoes the stroke', async () => {
    await select('Magic Wand');
    await page.getByRole('complementary', { name: 'Inspector' }).getByRole('button', { name: 'Delete', exact: true }).click();
    await row('Magic Wand').waitFor({ state: 'detached' });
    // With the mask selected a new layer goes into it, on top of the rectangle.
    await select('Mask of Invert');
    await addEffect(page, 'brush', 'Brush');
    await page.getByRole('treeitem', { name: 'Brush' }).waitFor();
    const stroke = [0.3, 0.15];
    const beside = [0.3, 0.85];
    await waitForCanvas((s) => near(pixelAt(s, ...stroke), OVER_IMAGE) && near(pixelAt(s, ...beside), OVER_IMAGE), 'the picture before the stroke');
    const c = await canvasBox();
    await page.mouse.move(c.x + c.width * 0.1, c.y + c.height * stroke[1]);
    await page.mouse.down();
    await page.mouse.move(c.x + c.width * 0.5, c.y + c.height * stroke[1], { steps: 20 });
    await page.mouse.up();
    await page.mouse.move(5, 5);
    // White paint reads as a full mask value, inverted to none: the base shows under the stroke.
    const painted = await waitForCanvas((s) => near(pixelAt(s, ...stroke), DARK), 'the stroke in the mask');
    await page.screenshot({ path: join(shots, 'layer-masks-brush.png') });
    assert.ok(near(pixelAt(painted, ...beside), OVER_IMAGE) && near(pixelAt(painted, ...inside), DARK), 'the rest of the mask is as before');
    await page.evaluate(() => document.activeElement?.blur());
    await page.keyboard.press('Control+z');
    await waitForCanvas((s) => near(pixelAt(s, ...stroke), OVER_IMAGE), 'the stroke gone after undo');
    await row('Brush').waitFor();
  });

  it('stops limiting the layer when the mask is disabled or all its layers are hidden', async () => {
    const everywhere = (s) => near(pixelAt(s, ...outside), INVERTED) && near(pixelAt(s, ...inside), INVERTED) && near(pixelAt(s, 0.8, 0.5), 255 - LIGHT);
    const masked = (s) => near(pixelAt(s, ...outside), OVER_IMAGE) && near(pixelAt(s, ...inside), DARK);
    const toggle = async (name, action) => {
      await row(name).getByRole('button', { name: `${action} layer` }).click();
      await row(name).getByRole('button', { name: `${action === 'Hide' ? 'Show' : 'Hide'} layer` }).waitFor();
    };
    const mask = row('Mask of Invert');
    await mask.getByRole('button', { name: 'Disable mask' }).click();
    await mask.getByRole('button', { name: 'Enable mask' }).waitFor();
    await waitForCanvas(everywhere, 'the inversion everywhere with the mask disabled');
    await mask.getByRole('button', { name: 'Enable mask' }).click();
    await waitForCanvas(masked, 'the mask back');
    await toggle('Brush', 'Hide');
    await toggle('Shape', 'Hide');
    await waitForCanvas(everywhere, 'the inversion everywhere with the mask empty');
    await page.screenshot({ path: join(shots, 'layer-masks-empty.png') });
    await toggle('Shape', 'Show');
    await waitForCanvas(masked, 'the rectangle back in the mask');
  });

  it('moves the masked area with the rectangle dragged on the canvas, and back with undo', async () => {
    await select('Shape');
    await page.waitForTimeout(600);
    const c = await canvasBox();
    const at = (fx, fy) => ({ x: c.x + c.width * fx, y: c.y + c.height * fy });
    // The project was closed and opened again since the rectangle was drawn, which leaves no
    // shape selected: a click on it selects it, and its box can then be dragged.
    await page.mouse.click(at(0.45, 0.4).x, at(0.45, 0.4).y);
    await page.waitForTimeout(300);
    // Grabbed away from its anchor at the centre and moved 10 % to the right: 40-80 %.
    await dragOn(page, at(0.45, 0.4), at(0.55, 0.4), 10);
    await page.mouse.move(5, 5);
    const moved = await waitForCanvas((s) => near(pixelAt(s, 0.35, 0.5), OVER_IMAGE) && near(pixelAt(s, 0.75, 0.5), LIGHT), 'the moved mask');
    await page.screenshot({ path: join(shots, 'layer-masks-moved.png') });
    assert.ok(near(pixelAt(moved, 0.45, 0.5), DARK) && near(pixelAt(moved, 0.85, 0.5), Math.round(LIGHT + (255 - 2 * LIGHT) * (LIGHT / 255))), 'inside and right of the moved rectangle');
    await page.evaluate(() => document.activeElement?.blur());
    await page.keyboard.press('Control+z');
    await waitForCanvas((s) => near(pixelAt(s, 0.35, 0.5), DARK) && near(pixelAt(s, 0.75, 0.5), Math.round(LIGHT + (255 - 2 * LIGHT) * (LIGHT / 255))), 'the rectangle back after undo');
  });

  it('reads the mask by alpha: over the opaque output of the layer, the inverted mask hides it all', async () => {
    await select('Mask of Invert');
    const inspector = page.getByRole('complementary', { name: 'Inspector' });
    await inspector.getByRole('combobox', { name: 'Interpretation' }).click();
    await clickSettled(page.getByRole('option', { name: 'Alpha', exact: true }));
    const base = await waitForCanvas((s) => near(pixelAt(s, ...outside), DARK) && near(pixelAt(s, 0.8, 0.5), LIGHT), 'the base alone');
    await page.screenshot({ path: join(shots, 'layer-masks-alpha.png') });
    assert.ok(near(pixelAt(base, ...inside), DARK) && near(pixelAt(base, 0.75, 0.5), LIGHT), 'the rectangle hides nothing either');
    await inspector.getByRole('combobox', { name: 'Interpretation' }).click();
    await clickSettled(page.getByRole('option', { name: 'Luminance', exact: true }));
    await waitForCanvas((s) => near(pixelAt(s, ...outside), OVER_IMAGE) && near(pixelAt(s, ...inside), DARK), 'the luminance mask back');
  });
});
