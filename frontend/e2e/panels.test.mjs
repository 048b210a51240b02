// The gradient and LUT panels as a user works them against quorvane-testhost: a palette is
// searched, picked and added to, a palette extracted from six flat colour bands and saved
// across a reload, a .cube file chosen through the dialog recolours the canvas, and the bands of
// a 48-megapixel photo are extracted while the canvas renders an edit.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { PNG } from 'pngjs';
import { searchAndAddEffect } from './media.mjs';
import { artifactsDir, launchBrowser, startTarget } from './server.mjs';
import { clickSettled } from './menu-motion.mjs';

const W = 240;
const H = 120;
const BANDS = ['#d01010', '#10c020', '#1030e0', '#f0e020', '#20d0d0', '#c020c0'];

// The band colours as the Display P3 working space of a new project holds them.
const SRGB_TO_P3 = [
  [0.822462, 0.177538, 0],
  [0.033194, 0.966806, 0],
  [0.017083, 0.072397, 0.910520],
];
function inWorkingSpace(hex) {
  const lin = [1, 3, 5].map((i) => {
    const c = parseInt(hex.slice(i, i + 2), 16) / 255;
    return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  });
  return SRGB_TO_P3.map((row) => {
    const v = row[0] * lin[0] + row[1] * lin[1] + row[2] * lin[2];
    return Math.round((v <= 0.0031308 ? v * 12.92 : 1.055 * v ** (1 / 2.4) - 0.055) * 255);
  });
}

function bandsFixture(dir, width = W, height = H, name = 'bands.png') {
  const png = new PNG({ width, height });
  const row = Buffer.alloc(width * 4);
  for (let x = 0; x < width; x++) {
    const hex = BANDS[Math.floor((x * BANDS.length) / width)];
    for (let c = 0; c < 3; c++) row[x * 4 + c] = parseInt(hex.slice(1 + c * 2, 3 + c * 2), 16);
    row[x * 4 + 3] = 255;
  }
  for (let y = 0; y < height; y++) row.copy(png.data, y * width * 4);
  const path = join(dir, name);
  writeFileSync(path, PNG.sync.write(png));
  return path;
}

// A 33-point cube titled "Invert" that inverts every colour, or (identity) leaves each as it
// is: the two files are of one size and one description.
function invertCube(dir, identity = false) {
  const n = 33;
  const lines = ['TITLE "Invert"', `LUT_3D_SIZE ${n}`];
  for (let b = 0; b < n; b++)
    for (let g = 0; g < n; g++)
      for (let r = 0; r < n; r++) lines.push([r, g, b].map((v) => (identity ? v / (n - 1) : 1 - v / (n - 1)).toFixed(6)).join(' '));
  const path = join(dir, 'invert.cube');
  writeFileSync(path, `${lines.join('\n')}\n`);
  return path;
}

describe('gradient and LUT panels', { skip: !process.env.QV_E2E_URL && 'needs quorvane-testhost' }, () => {
  let target;
  let browser;
  let context;
  let page;
  let dir;
  let fixture;
  let cube;
  const shots = artifactsDir();
  const pageErrors = [];
  const inspector = () => page.getByRole('complementary', { name: 'Inspector' });
  const row = (name) => page.getByRole('treeitem', { name, exact: true });
  const markers = () => inspector().getByRole('button', { name: /^Gradient stop \d+$/ });

  async function queueDialog(answers) {
    const url = new URL(target.url);
    const r = await fetch(new URL('/test/dialog-answers', url), {
      method: 'POST',
      headers: { 'x-quorvane-token': url.searchParams.get('token') },
      body: JSON.stringify(answers),
    });
    assert.equal(r.status, 204);
  }

  async function canvasShot() {
    return PNG.sync.read(await page.locator('canvas.qv-canvas-element').screenshot());
  }

  async function openFixture(path = fixture) {
    await queueDialog([path]);
    await page.getByRole('button', { name: 'New from media' }).click();
    await page.getByRole('combobox', { name: 'search effects' }).waitFor();
    await page.waitForFunction(() => !document.querySelector('input[aria-label="search effects"]')?.disabled);
  }

  async function addEffect(query, name) {
    await searchAndAddEffect(page, query, name);
    try {
      await row(name).first().waitFor({ timeout: 15000 });
    } catch (err) {
      await page.screenshot({ path: join(shots, `panels-add-${name}-failed.png`) });
      throw err;
    }
    await inspector().getByRole('heading', { name }).waitFor();
  }

  async function toast(text) {
    await page.locator('.qv-toast', { hasText: text }).first().waitFor({ timeout: 15000 });
  }

  // The colours of the gradient stops hold each band colour.
  async function assertBandStops() {
    assert.equal(await markers().count(), 6);
    const colours = await markers().evaluateAll((els) => els.map((e) => getComputedStyle(e).backgroundColor));
    const got = colours.map((c) => c.match(/\d+/g).slice(0, 3).map(Number));
    for (const band of BANDS) {
      const want = inWorkingSpace(band);
      assert.ok(
        got.some((g) => g.every((v, i) => Math.abs(v - want[i]) <= 2)),
        `a stop of ${band} (${want}) among ${JSON.stringify(got)}`,
      );
    }
  }

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'qv-panels-e2e-'));
    fixture = bandsFixture(dir);
    cube = invertCube(dir);
    target = await startTarget();
    browser = await launchBrowser();
    context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
    page = await context.newPage();
    page.on('pageerror', (e) => pageErrors.push(String(e)));
    await page.goto(target.url, { waitUntil: 'load' });
    await page.locator('.qv-title-bar').waitFor({ timeout: 15000 });
    await openFixture();
  });

  after(async () => {
    await browser?.close();
    await target?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  it('searches the palette picker for viridis, picks it and adds a stop on the bar', async () => {
    await addEffect('gradient map', 'Gradient Map');
    await inspector().getByRole('button', { name: /^Preset: / }).click();
    await inspector().getByRole('textbox', { name: 'Search palettes' }).fill('viridis');
    await inspector().getByRole('button', { name: 'Viridis', exact: true }).click();
    await inspector().getByRole('button', { name: 'Preset: Viridis' }).waitFor();
    assert.equal(await markers().count(), 9);
    const bar = await inspector().getByTestId('gradient-bar').boundingBox();
    // Between the first two stops (0 and 0.125).
    await page.mouse.click(bar.x + bar.width * 0.06, bar.y + bar.height / 2);
    await inspector().getByRole('button', { name: 'Preset: Custom' }).waitFor();
    assert.equal(await markers().count(), 10);
    await page.screenshot({ path: join(shots, 'panels-gradient-viridis.png') });
  });

  it('selects a gradient stop from the keyboard and nudges it with the arrow keys', async () => {
    const marker = markers().nth(2);
    const before = await marker.getAttribute('title');
    await marker.focus();
    await page.keyboard.press('Enter');
    await inspector().getByText('Stop 3', { exact: true }).waitFor({ timeout: 5000 });
    assert.equal(await marker.getAttribute('aria-pressed'), 'true');
    await page.keyboard.press('ArrowRight');
    await page.waitForFunction(([t]) => document.querySelector('[aria-label="Gradient stop 3"]')?.getAttribute('title') !== t, [before]);
    const shown = (t) => Number.parseFloat(t);
    assert.equal(Math.round((shown(await marker.getAttribute('title')) - shown(before)) * 10) / 10, 1, 'the stop moved by 1 %');
  });

  it('keeps a palette category that the pointer opened open when it is clicked', async () => {
    await inspector().getByRole('button', { name: /^Preset: / }).click();
    const category = inspector().getByRole('button', { name: 'Cinematic', exact: true });
    await category.hover();
    const option = inspector().getByRole('button', { name: 'Teal & Orange', exact: true });
    await option.waitFor();
    await category.click();
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    assert.equal(await category.getAttribute('aria-expanded'), 'true', 'the click closed the category it pointed at');
    await option.click();
    await inspector().getByRole('button', { name: 'Preset: Teal & Orange' }).waitFor();
  });

  it('keeps the colour control on its stop when a stop is added before it', async () => {
    const n = await markers().count();
    const last = markers().nth(n - 1);
    await last.click({ button: 'right' });
    await inspector().getByLabel(`Stop ${n} colour picker`).waitFor();
    // A click in the widest gap between stops adds one there, before the last stop.
    const positions = await markers().evaluateAll((els) => els.map((e) => Number.parseFloat(e.title) / 100));
    let at = 0;
    let widest = 0;
    for (let i = 1; i < positions.length; i++) {
      if (positions[i] - positions[i - 1] > widest) {
        widest = positions[i] - positions[i - 1];
        at = (positions[i] + positions[i - 1]) / 2;
      }
    }
    const bar = await inspector().getByTestId('gradient-bar').boundingBox();
    await page.mouse.click(bar.x + bar.width * at, bar.y + 2);
    await markers().nth(n).waitFor();
    await inspector().getByLabel(`Stop ${n + 1} colour picker`).fill('#ff0000');
    await page.waitForFunction((i) => getComputedStyle(document.querySelectorAll('.qv-gradient-marker')[i]).backgroundColor === 'rgb(255, 0, 0)', n);
    const reds = await markers().evaluateAll((els) => els.map((e) => getComputedStyle(e).backgroundColor === 'rgb(255, 0, 0)'));
    assert.deepEqual(reds, reds.map((_, i) => i === n), 'only the stop the control was opened for turned red');
    await inspector().getByRole('button', { name: 'Done', exact: true }).click();
  });

  it('extracts the six band colours from the layer input and saves them as a palette', async () => {
    // Median cut halves pixel counts, so equal bands share boxes; k-means finds each band.
    await inspector().getByRole('combobox', { name: 'Palette extraction algorithm' }).selectOption('kmeans');
    await inspector().getByRole('button', { name: 'Extract', exact: true }).click();
    await toast('Extracted a 6-colour palette');
    await assertBandStops();
    await inspector().getByRole('button', { name: 'Save palette' }).click();
    await page.getByPlaceholder('My palette').fill('Bands');
    await page.getByRole('button', { name: 'OK' }).click();
    await page.screenshot({ path: join(shots, 'panels-gradient-extracted.png') });
    await page.reload({ waitUntil: 'load' });
    await page.locator('.qv-title-bar').waitFor({ timeout: 15000 });
    await openFixture();
    await addEffect('gradient map', 'Gradient Map');
    await inspector().getByRole('button', { name: /^Preset: / }).click();
    await inspector().getByRole('button', { name: 'Saved palettes' }).hover();
    await inspector().getByRole('button', { name: 'Bands', exact: true }).waitFor();
    await page.screenshot({ path: join(shots, 'panels-gradient-saved.png') });
    await page.keyboard.press('Escape');
  });

  // The strip follows the rendered canvas: a brightness edit moves it.
  it('shows a non-empty histogram strip that changes after a brightness edit and marks the section active', async () => {
    // The stepped gradient maps of the earlier steps would quantize the edit away.
    for (let i = 0; i < 10 && (await page.getByRole('button', { name: 'Hide layer' }).count()) > 0; i++) {
      await page.getByRole('button', { name: 'Hide layer' }).first().click();
    }
    await addEffect('image correction', 'Image Correction');
    const filled = () =>
      page.waitForFunction(() => {
        const strip = document.querySelector('[data-testid="histogram-strip"]');
        return strip?.getAttribute('data-empty') === 'false' && strip.querySelectorAll('polygon').length === 4;
      }, null, { timeout: 15000 });
    await filled();
    const outline = () => page.locator('[data-testid="histogram-strip"] polygon').evaluateAll((ps) => ps.map((p) => p.getAttribute('points')).join('|'));
    const before = await outline();
    await inspector().getByRole('button', { name: 'Brightness / Contrast' }).click();
    const field = inspector().getByRole('textbox', { name: 'Brightness', exact: true });
    await field.click();
    await field.fill('60');
    await field.press('Enter');
    await inspector().getByRole('img', { name: 'Brightness / Contrast active' }).waitFor();
    await filled();
    for (let i = 0; i < 100 && (await outline()) === before; i++) await page.waitForTimeout(100);
    assert.notEqual(await outline(), before, 'the strip follows the edited canvas');
    await page.screenshot({ path: join(shots, 'panels-correction-histogram.png') });
    await row('Image Correction').getByRole('button', { name: 'Hide layer' }).click();
  });

  it('loads a .cube file through the dialog and the canvas changes', async () => {
    await addEffect('lut', 'LUT');
    await inspector().getByRole('combobox', { name: 'Preset' }).click();
    await clickSettled(inspector().getByRole('option', { name: 'Custom…' }));
    // The frame of the look without a file settles first.
    await page.waitForTimeout(1500);
    const before = await canvasShot();
    await queueDialog([cube]);
    await inspector().getByRole('button', { name: 'Choose a .cube file…' }).click();
    await toast('Loaded LUT: Invert');
    await inspector().getByText('33×33×33 cube').waitFor();
    const started = Date.now();
    let after;
    for (;;) {
      after = await canvasShot();
      if (!Buffer.from(after.data).equals(Buffer.from(before.data))) break;
      if (Date.now() - started > 15000) assert.fail('the canvas never changed');
      await page.waitForTimeout(100);
    }
    await page.screenshot({ path: join(shots, 'panels-lut-loaded.png') });
    // The file changes on disk (same size, same title) and is chosen again: the canvas follows
    // the new table, though the layer's parameters stay as they were. The frames of the first
    // file settle first (the canvas unchanged for a second).
    for (let same = 0; same < 10; ) {
      await page.waitForTimeout(100);
      const now = await canvasShot();
      same = Buffer.from(now.data).equals(Buffer.from(after.data)) ? same + 1 : 0;
      after = now;
      if (Date.now() - started > 30000) assert.fail('the canvas never settled');
    }
    const sizeBefore = statSync(cube).size;
    invertCube(dir, true);
    assert.equal(statSync(cube).size, sizeBefore);
    await queueDialog([cube]);
    await inspector().getByRole('button', { name: 'Choose a different LUT…' }).click();
    await toast('Loaded LUT: Invert');
    const rechosen = Date.now();
    for (;;) {
      const now = await canvasShot();
      if (!Buffer.from(now.data).equals(Buffer.from(after.data))) break;
      if (Date.now() - rechosen > 15000) assert.fail('the canvas kept the table the file had before');
      await page.waitForTimeout(100);
    }
    await row('LUT').getByRole('button', { name: 'Hide layer' }).click();
  });

  it('attaches a 10-frame video to a media layer and reads its clip facts', async () => {
    const video = join(dir, 'ten.mp4');
    execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc=size=160x90:rate=10', '-frames:v', '10', '-pix_fmt', 'yuv420p', video]);
    await addEffect('video', 'Video');
    await queueDialog([video]);
    await inspector().getByRole('button', { name: 'Choose file…' }).click();
    await inspector().getByRole('button', { name: 'Metadata expand' }).click();
    await inspector().getByText('10.00 fps · 10 frames · 1.00s').waitFor({ timeout: 15000 });
    await page.screenshot({ path: join(shots, 'panels-media-video.png') });
    assert.deepEqual(pageErrors, []);
  });

  // The whole frame of a 48-megapixel photo is a longer list of numbers than a script array may
  // hold, and its render takes long enough for an edit to start a canvas render while it runs:
  // the extraction still finds the bands, and the edit stays.
  it('extracts the six band colours of a 48-megapixel photo while the canvas renders an edit', async () => {
    const photo = bandsFixture(dir, 8000, 6000, 'bands-48mp.png');
    await page.reload({ waitUntil: 'load' });
    await page.locator('.qv-title-bar').waitFor({ timeout: 15000 });
    await openFixture(photo);
    await addEffect('gradient map', 'Gradient Map');
    await inspector().getByRole('combobox', { name: 'Palette extraction algorithm' }).selectOption('kmeans');
    const extract = inspector().getByRole('button', { name: 'Extract', exact: true });
    await extract.click();
    const strength = inspector().getByRole('textbox', { name: 'Strength', exact: true });
    await strength.click();
    await strength.fill('50');
    await strength.press('Enter');
    await page.waitForFunction(() => [...document.querySelectorAll('button')].some((b) => b.textContent === 'Extract' && !b.disabled), null, { timeout: 120000 });
    const toasts = await page.locator('.qv-toast').allTextContents();
    assert.ok(toasts.some((t) => /extracted a 6-colour palette/i.test(t)), `the extraction's notice among ${JSON.stringify(toasts)}`);
    await assertBandStops();
    assert.match(await strength.inputValue(), /^50/);
    assert.deepEqual(pageErrors, []);
  });
});
