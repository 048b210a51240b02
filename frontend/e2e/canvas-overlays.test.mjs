// Editing on the canvas as a user does it against quorvane-testhost: a Zoom Blur's centre
// dragged by its handle (parameter updates only, one undo step), a dropped image's box
// snapped to the canvas edge and Shift-rotated, and the alignment toolbar's buttons.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { PNG } from 'pngjs';
import { addEffect as addEffectOn, drag as dragOn, pixelAt, waitForCanvas as waitFor, writePng } from './canvas-shots.mjs';
import { clickSettled } from './menu-motion.mjs';
import { artifactsDir, launchBrowser, startTarget } from './server.mjs';

// QV_E2E_GPU=1 says the host has a GPU adapter (the software Vulkan driver in CI).
const withGpu = process.env.QV_E2E_GPU === '1';

const W = 240;
const H = 160;

const atLeft = (v) => v !== null && v < 0.01;

function commandOf(url) {
  return decodeURIComponent(new URL(url).pathname.slice('/invoke/'.length));
}

// How much the pixels around (x, y) (fractions of the shot) differ from their neighbours: a
// blurred checkerboard is flat, a sharp one is not.
function sharpness(shot, fx, fy) {
  const cx = Math.round(fx * shot.width);
  const cy = Math.round(fy * shot.height);
  const r = Math.max(3, Math.round(shot.width / 40));
  let sum = 0;
  for (let y = cy - r; y <= cy + r; y++) {
    for (let x = cx - r; x < cx + r; x++) {
      const i = (y * shot.width + x) * 4;
      sum += Math.abs(shot.data[i] - shot.data[i + 4]);
    }
  }
  return sum;
}

// The first column (fraction of the width) of a row whose pixel is red.
function firstRed(shot, fy) {
  const y = Math.round(fy * shot.height);
  for (let x = 0; x < shot.width; x++) {
    const i = (y * shot.width + x) * 4;
    if (shot.data[i] > 150 && shot.data[i + 1] < 100 && shot.data[i + 2] < 100) return x / shot.width;
  }
  return null;
}

describe('editing on the canvas', { skip: !process.env.QV_E2E_URL && 'needs quorvane-testhost' }, () => {
  let target;
  let browser;
  let page;
  let dir;
  const shots = artifactsDir();
  const pageErrors = [];
  const renders = [];
  // The undo history logs each step it lands on, with its label.
  const undone = [];

  const inspector = () => page.getByRole('complementary', { name: 'Inspector' });
  const canvasShot = async () => PNG.sync.read(await page.locator('canvas.qv-canvas-element').screenshot());
  const token = () => new URL(target.url).searchParams.get('token');
  const waitForCanvas = (check, what) => waitFor(page, canvasShot, check, what);
  const drag = (from, to, steps, key) => dragOn(page, from, to, steps, key);


  const addEffect = (query, name) => addEffectOn(page, query, name);

  async function settle() {
    await page.waitForTimeout(600);
  }

  const centreOf = async (locator) => {
    const b = await locator.boundingBox();
    return { x: b.x + b.width / 2, y: b.y + b.height / 2 };
  };

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'qv-overlays-e2e-'));
    const fixture = join(dir, 'checker.png');
    writePng(fixture, W, H, (x, y) => (((x >> 2) + (y >> 2)) % 2 ? [230, 230, 230] : [30, 30, 30]));
    writePng(join(dir, 'red.png'), 60, 40, () => [220, 20, 20]);
    target = await startTarget();
    browser = await launchBrowser();
    const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
    page = await context.newPage();
    page.on('pageerror', (e) => pageErrors.push(String(e)));
    page.on('request', (r) => {
      const name = commandOf(r.url());
      if (name === 'render_effect_stack' || name === 'update_effect_params') renders.push({ name, body: r.postData() });
      if (name === 'log_from_frontend') {
        const record = JSON.parse(r.postData() ?? '{}').record;
        if (record?.target === 'quorvane::ui::history' && record.message === 'undo') undone.push(record.fields?.label);
      }
    });
    await page.goto(target.url, { waitUntil: 'load' });
    await page.locator('.qv-title-bar').waitFor({ timeout: 15000 });
    const r = await fetch(new URL('/test/dialog-answers', target.url), {
      method: 'POST',
      headers: { 'x-quorvane-token': token() },
      body: JSON.stringify([fixture]),
    });
    assert.equal(r.status, 204);
    await page.getByRole('button', { name: 'New from media' }).click();
    await page.getByRole('combobox', { name: 'search effects' }).waitFor();
    await page.waitForFunction(() => !document.querySelector('input[aria-label="search effects"]')?.disabled);
    await waitForCanvas((s) => sharpness(s, 0.5, 0.5) > 0, 'the fixture');
  });

  after(async () => {
    await browser?.close();
    await target?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
    assert.deepEqual(pageErrors, []);
  });

  it("drags Zoom Blur's centre: parameter updates only, the sharp centre moves, and Ctrl+Z puts it back in one step", async () => {
    await addEffect('zoom blur', 'Zoom Blur');
    const handle = page.locator('[aria-label="Zoom Center"]');
    await handle.waitFor();
    await settle();
    const before = await waitForCanvas((s) => sharpness(s, 0.5, 0.5) > 3 * sharpness(s, 0.2, 0.5), 'the blur sharp at the centre');
    const canvas = await page.locator('canvas.qv-canvas-element').boundingBox();
    const from = await centreOf(handle);
    renders.length = 0;
    await drag(from, { x: canvas.x + canvas.width * 0.25, y: canvas.y + canvas.height * 0.5 });
    const moved = await waitForCanvas((s) => sharpness(s, 0.25, 0.5) > 3 * sharpness(s, 0.6, 0.5), 'the sharp centre at a quarter');
    await page.screenshot({ path: join(shots, 'overlays-zoom-center-dragged.png') });
    assert.ok(renders.length > 0, 'the drag rendered');
    for (const r of renders) {
      assert.equal(r.name, 'update_effect_params', 'no full render during the drag');
      assert.equal(JSON.parse(r.body).changes.length, 1);
    }
    await inspector().getByRole('heading', { name: 'Zoom Blur' }).click();
    await page.keyboard.press('Control+z');
    const undone = await waitForCanvas((s) => sharpness(s, 0.5, 0.5) > 3 * sharpness(s, 0.2, 0.5), 'the centre back in the middle');
    assert.ok(sharpness(undone, 0.25, 0.5) < sharpness(moved, 0.25, 0.5));
    assert.ok(Math.abs(sharpness(undone, 0.5, 0.5) - sharpness(before, 0.5, 0.5)) <= sharpness(before, 0.5, 0.5) * 0.05);
    // Hidden again so that the next steps see the plain pixels.
    await page.getByRole('treeitem', { name: 'Zoom Blur' }).getByRole('button', { name: 'Hide layer' }).click();
  });

  it("snaps a dropped image's box to the left edge, Shift-rotates it to 15 degrees, and aligns and fits it from the toolbar", async () => {
    const r = await fetch(new URL('/invoke/plugin%3Aevent%7Cemit', target.url), {
      method: 'POST',
      headers: { 'x-quorvane-token': token(), 'content-type': 'application/json' },
      body: JSON.stringify({ event: 'window:file-drop', payload: { type: 'drop', paths: [join(dir, 'red.png')] } }),
    });
    assert.equal(r.status, 200, await r.text());
    const gizmo = page.getByTestId('transform-gizmo');
    await gizmo.waitFor({ timeout: 15000 });
    await settle();
    await page.screenshot({ path: join(shots, 'overlays-dropped.png') });
    await waitForCanvas((s) => atLeft(firstRed(s, 0.5)), 'the red image over the canvas');
    // Room around the canvas for the box's handles.
    await page.getByRole('toolbar', { name: 'Canvas' }).getByRole('button', { name: 'Zoom out' }).click();
    await settle();
    // Half the size about its centre (Alt), then near the left edge.
    const se = await centreOf(gizmo.locator('[data-role="scale-se"]'));
    const nw = await centreOf(gizmo.locator('[data-role="scale-nw"]'));
    const mid = { x: (se.x + nw.x) / 2, y: (se.y + nw.y) / 2 };
    await drag(se, { x: mid.x + (se.x - mid.x) / 2, y: mid.y + (se.y - mid.y) / 2 }, 8, 'Alt');
    await settle();
    await page.screenshot({ path: join(shots, 'overlays-half.png') });
    await waitForCanvas((s) => Math.abs(firstRed(s, 0.5) - 0.25) < 0.02, 'the image at half size');
    const canvas = await page.locator('canvas.qv-canvas-element').boundingBox();
    const w = (se.x - nw.x) / 2;
    const left = mid.x - w / 2;
    // The box's left edge ends 4 screen pixels from the canvas edge: it snaps onto it.
    // Pressed inside the box away from the anchor at its centre.
    const grab = { x: mid.x + w / 4, y: mid.y + 10 };
    await drag(grab, { x: grab.x - (left - canvas.x) + 4, y: grab.y });
    const snapped = await waitForCanvas((s) => atLeft(firstRed(s, 0.5)), 'the image at the left edge');
    assert.ok(firstRed(snapped, 0.1) === null, 'the image is half as high as the canvas');
    await page.screenshot({ path: join(shots, 'overlays-snapped-left.png') });

    // Shift-rotate by about 20 degrees around the anchor.
    const grip = await centreOf(gizmo.locator('[data-role="rotate"]'));
    const anchor = await centreOf(gizmo.locator('[data-role="anchor"]'));
    const radius = Math.hypot(grip.x - anchor.x, grip.y - anchor.y);
    const a = (20 * Math.PI) / 180;
    await drag(grip, { x: anchor.x + radius * Math.sin(a), y: anchor.y - radius * Math.cos(a) }, 8, 'Shift');
    const angle = inspector().getByRole('textbox', { name: 'Angle' });
    await page.waitForFunction((el) => el.value !== '0', await angle.elementHandle());
    assert.equal(parseFloat(await angle.inputValue()), 15);
    await page.screenshot({ path: join(shots, 'overlays-rotated.png') });
    await page.keyboard.press('Control+z');
    await page.waitForFunction((el) => parseFloat(el.value) === 0, await angle.elementHandle());

    // The toolbar: right alignment, then fit.
    const toolbar = page.getByRole('toolbar', { name: 'Canvas layer controls' });
    await toolbar.getByRole('button', { name: 'Align right to canvas' }).click();
    await toolbar.getByRole('status').filter({ hasText: 'Align right to canvas' }).waitFor();
    const right = await waitForCanvas((s) => Math.abs(firstRed(s, 0.5) - 0.5) < 0.02, 'the image at the right half');
    await page.screenshot({ path: join(shots, 'overlays-align-right.png') });
    assert.ok(firstRed(right, 0.1) === null);
    await toolbar.getByRole('button', { name: 'Fit to canvas' }).click();
    await waitForCanvas((s) => atLeft(firstRed(s, 0.5)) && atLeft(firstRed(s, 0.05)), 'the image fitted to the canvas');
    await page.screenshot({ path: join(shots, 'overlays-fit.png') });
    for (const name of ['Align left to canvas', 'Center horizontally on canvas', 'Align top to canvas', 'Fit to canvas']) {
      const button = toolbar.getByRole('button', { name });
      assert.equal(await button.isDisabled(), false);
      assert.equal(await button.getAttribute('title'), name);
    }
  });

  it('draws a rectangle on a shape layer whose inside takes the shape colour', async () => {
    await addEffect('shape', 'Shape');
    const canvas = await page.locator('canvas.qv-canvas-element').boundingBox();
    await settle();
    await drag({ x: canvas.x + canvas.width * 0.3, y: canvas.y + canvas.height * 0.3 }, { x: canvas.x + canvas.width * 0.7, y: canvas.y + canvas.height * 0.7 });
    const shot = await waitForCanvas((s) => pixelAt(s, 0.5, 0.5).every((v) => v > 200), 'the white rectangle');
    const outside = pixelAt(shot, 0.1, 0.5);
    assert.ok(outside[0] > 150 && outside[1] < 100, `outside the rectangle the red image stays (${outside})`);
    await page.screenshot({ path: join(shots, 'overlays-shape-drawn.png') });
  });

  it('forgets the selection of a drawn shape that Ctrl+Z takes away, so the toolbar aligns the shapes left', async () => {
    const canvas = await page.locator('canvas.qv-canvas-element').boundingBox();
    const at = (fx, fy) => ({ x: canvas.x + canvas.width * fx, y: canvas.y + canvas.height * fy });
    // A second rectangle, selected once drawn, then taken back.
    await drag(at(0.8, 0.1), at(0.95, 0.25));
    await waitForCanvas((s) => pixelAt(s, 0.875, 0.175).every((v) => v > 200), 'the second rectangle');
    await inspector().getByRole('heading', { name: 'Shape' }).click();
    await page.keyboard.press('Control+z');
    await waitForCanvas((s) => !pixelAt(s, 0.875, 0.175).every((v) => v > 200) && pixelAt(s, 0.5, 0.5).every((v) => v > 200), 'the second rectangle gone');
    for (let i = 0; i < 50 && undone.length === 0; i++) await page.waitForTimeout(100);
    assert.equal(undone.at(-1), 'Draw shape');
    undone.length = 0;
    const toolbar = page.getByRole('toolbar', { name: 'Canvas layer controls' });
    await toolbar.waitFor();
    const left = toolbar.getByRole('button', { name: 'Align left to canvas' });
    assert.equal(await left.getAttribute('title'), 'Align left to canvas');
    assert.equal(await left.isDisabled(), false);
  });

  it('adds a magic-wand region with a click and takes it back with Ctrl+Z in one step', async () => {
    await addEffect('magic wand', 'Magic Wand');
    const canvas = await page.locator('canvas.qv-canvas-element').boundingBox();
    await settle();
    await page.mouse.click(canvas.x + canvas.width * 0.5, canvas.y + canvas.height * 0.5);
    const seed = page.locator('[aria-label="Selection seed 1"]');
    await seed.waitFor();
    await page.screenshot({ path: join(shots, 'overlays-wand-region.png') });
    await inspector().getByRole('heading', { name: 'Magic Wand' }).click();
    await page.keyboard.press('Control+z');
    await seed.waitFor({ state: 'detached' });
    // The history logs the step it lands on: one undo goes back to the added layer.
    for (let i = 0; i < 50 && undone.length === 0; i++) await page.waitForTimeout(100);
    assert.equal(undone.at(-1), 'Added Select effect');
  });

  it("names the toolbar's buttons by their labels, with the reason on disabled ones", async () => {
    // The image and the Magic Wand together: the wand cannot be placed.
    await page.getByRole('treeitem', { name: 'Image', exact: true }).click();
    await page.getByRole('treeitem', { name: 'Magic Wand' }).click({ modifiers: ['Control'] });
    const toolbar = page.getByRole('toolbar', { name: 'Canvas layer controls' });
    await toolbar.waitFor();
    const left = toolbar.getByRole('button', { name: 'Align left to canvas' });
    assert.equal(await left.isDisabled(), true);
    assert.equal(await left.getAttribute('title'), 'Align left to canvas: Every selected layer must support canvas alignment.');
    assert.equal(await toolbar.getByRole('button', { name: 'Fit to canvas' }).getAttribute('title'), 'Fit to canvas: Every selected layer must support canvas fitting.');
  });

  it('aims the key light with the arrow keys and switches camera modes with W, E, R and T on a 3D Augment', async () => {
    await addEffect('3d augment', '3D Augment');
    // Without a GPU the augment's render fails, and the new banner entry takes the focus
    // whenever it arrives: the fields are typed into once it has.
    if (!withGpu) {
      await page.getByTestId('error-banner').getByText('SCENE3D_HDR_UNAVAILABLE: Scene3D requires an HDR-capable GPU').waitFor({ timeout: 30000 });
    }
    const ball = page.getByRole('slider', { name: 'Key light direction' });
    await ball.waitFor();
    assert.equal(await ball.getAttribute('aria-valuetext'), 'Yaw -35.0°, pitch 38.0°');
    // The camera angles take degrees either way, as the orbit gizmo sets them; beyond the
    // tilt's 85 degrees a typed value stops at 85.
    for (const [name, typed, shown] of [['Tilt Tilt', '-40', '-40'], ['Tilt Rotate', '120', '120'], ['Tilt Tilt', '95', '85']]) {
      const field = inspector().getByRole('textbox', { name, exact: true });
      await field.click();
      await field.fill(typed);
      await field.press('Enter');
      await page.waitForFunction(([el, want]) => parseFloat(el.value) === Number(want), [await field.elementHandle(), shown]);
    }
    await ball.focus();
    await page.keyboard.press('Shift+ArrowRight');
    await page.waitForFunction((el) => el.getAttribute('aria-valuetext') === 'Yaw -27.5°, pitch 38.0°', await ball.elementHandle());
    // The mode keys act while focus is outside text fields.
    await page.evaluate(() => document.activeElement?.blur());
    await page.screenshot({ path: join(shots, 'overlays-augment-camera.png') });
    for (const [key, mode] of [['w', 'pan'], ['r', 'dolly'], ['t', 'roll'], ['e', 'orbit']]) {
      await page.keyboard.press(key);
      await page.getByRole('application', { name: `Camera ${mode} drag area` }).waitFor();
    }
    await page.screenshot({ path: join(shots, 'overlays-augment-camera.png') });
  });

  it('shows the view-mode chip while Solo is on, disables the toolbar with its reason, and clears it with Enter or Space', async () => {
    await page.getByRole('treeitem', { name: 'Image', exact: true }).click();
    const toolbar = page.getByRole('toolbar', { name: 'Canvas layer controls' });
    await toolbar.waitFor();
    for (const key of ['Enter', 'Space']) {
      await page.evaluate(() => document.activeElement?.blur());
      await page.keyboard.press('i');
      const chip = page.locator('.qv-overlay-chip-view');
      await chip.waitFor();
      assert.match(await chip.textContent(), /view:\s*SOLO\s*Image/);
      const left = toolbar.getByRole('button', { name: 'Align left to canvas' });
      assert.equal(await left.getAttribute('title'), 'Align left to canvas: Exit Solo or View Up To before aligning to the canvas.');
      assert.equal(await toolbar.getByRole('button', { name: 'Fit to canvas' }).getAttribute('title'), 'Fit to canvas: Exit Solo or View Up To before fitting to the canvas.');
      if (key === 'Enter') await page.screenshot({ path: join(shots, 'overlays-solo-chip.png') });
      await chip.getByRole('button', { name: 'Clear view mode' }).focus();
      await page.keyboard.press(key);
      await chip.waitFor({ state: 'detached' });
    }
  });

});

describe('px lengths on the canvas at a reduced preview', { skip: !process.env.QV_E2E_URL && 'needs quorvane-testhost' }, () => {
  let target;
  let browser;
  let page;
  let dir;
  const shots = artifactsDir();
  const pageErrors = [];

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'qv-overlays-px-e2e-'));
    const fixture = join(dir, 'checker.png');
    writePng(fixture, W, H, (x, y) => (((x >> 2) + (y >> 2)) % 2 ? [230, 230, 230] : [30, 30, 30]));
    target = await startTarget();
    browser = await launchBrowser();
    const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
    page = await context.newPage();
    page.on('pageerror', (e) => pageErrors.push(String(e)));
    await page.goto(target.url, { waitUntil: 'load' });
    await page.locator('.qv-title-bar').waitFor({ timeout: 15000 });
    const r = await fetch(new URL('/test/dialog-answers', target.url), {
      method: 'POST',
      headers: { 'x-quorvane-token': new URL(target.url).searchParams.get('token') },
      body: JSON.stringify([fixture]),
    });
    assert.equal(r.status, 204);
    await page.getByRole('button', { name: 'New from media' }).click();
    await page.getByRole('combobox', { name: 'search effects' }).waitFor();
    await page.waitForFunction(() => !document.querySelector('input[aria-label="search effects"]')?.disabled);
  });

  after(async () => {
    await browser?.close();
    await target?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
    assert.deepEqual(pageErrors, []);
  });

  it("draws a liquify anchor's ring in px at the size the reduced preview renders it, and a ring drag writes full-scale pixels", async () => {
    await addEffectOn(page, 'liquify', 'Liquify');
    const canvasEl = page.locator('canvas.qv-canvas-element');
    // The preview at half scale, the editor's usual quality.
    await page.getByLabel('Render quality').click();
    await clickSettled(page.locator('.ant-select-item-option', { hasText: /^50%/ }));
    await page.locator('.qv-render-quality').hover();
    await page.getByRole('tooltip').filter({ hasText: 'Render Quality: 50% (120×80)' }).waitFor();
    const canvas = await canvasEl.boundingBox();
    await page.waitForTimeout(600);
    await page.mouse.click(canvas.x + canvas.width * 0.5, canvas.y + canvas.height * 0.5);
    const ring = page.locator('[aria-label="Anchors 1 radius"]');
    await ring.waitFor();
    await page.getByRole('complementary', { name: 'Inspector' }).getByRole('combobox', { name: 'Radius unit' }).selectOption('px');
    // 8 % of the 160 px side is 12.8 px of the 240 px wide source.
    const perPixel = canvas.width / W;
    await page.waitForFunction((want) => Math.abs(Number(document.querySelector('[aria-label="Anchors 1 radius"]')?.getAttribute('r')) - want) < 0.5, 12.8 * perPixel);
    await page.screenshot({ path: join(shots, 'overlays-liquify-px-ring.png') });
    const r = Number(await ring.getAttribute('r'));
    const centre = { x: canvas.x + canvas.width * 0.5, y: canvas.y + canvas.height * 0.5 };
    // Below the anchor: its arrow points to the right.
    await dragOn(page, { x: centre.x, y: centre.y + r }, { x: centre.x, y: centre.y + 40 * perPixel });
    await page.waitForFunction((want) => Math.abs(Number(document.querySelector('[aria-label="Anchors 1 radius"]')?.getAttribute('r')) - want) < 0.5, 40 * perPixel);
    // The panel's fields of the anchor: X, Y, ΔX, ΔY, Radius, Strength.
    const fields = await page.evaluate(() => [...document.querySelectorAll('[data-anchor-index="0"] input.qv-number-field')].map((f) => f.value));
    assert.ok(Math.abs(Number(fields[4]) - 40) < 0.6, `the radius is 40 px (${fields})`);
  });
});
