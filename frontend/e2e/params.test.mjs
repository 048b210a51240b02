// Editing effect parameters in the inspector as a user does it against quorvane-testhost: a
// photo-like fixture is opened, effects are added from the search box, their sliders dragged,
// numbers scrubbed, typed and reset, units switched, sections collapsed across a reload,
// several layers edited together and a colour sampled from the canvas.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { PNG } from 'pngjs';
import { artifactsDir, launchBrowser, pageUrl, startTarget } from './server.mjs';
import { until } from './wait.mjs';

const W = 240;
const H = 160;
// A neutral grey reads the same in every display colour space of the canvas.
const GREY = [0x5a, 0x5a, 0x5a];

// The top half a grey ramp from black to white, the bottom half one grey.
function photoFixture(dir) {
  const png = new PNG({ width: W, height: H });
  for (let y = 0; y < H; y++) {
    for (let x = 0; x < W; x++) {
      const i = (y * W + x) * 4;
      const v = Math.round((x / (W - 1)) * 255);
      const [r, g, b] = y < H / 2 ? [v, v, v] : GREY;
      png.data[i] = r;
      png.data[i + 1] = g;
      png.data[i + 2] = b;
      png.data[i + 3] = 255;
    }
  }
  const path = join(dir, 'photo.png');
  writeFileSync(path, PNG.sync.write(png));
  return path;
}

async function canvasPixels(page) {
  return PNG.sync.read(await page.locator('canvas.qv-canvas-element').screenshot());
}

// How many pixels of the ramp's middle row are white: the threshold's cut.
function whiteCount(shot) {
  const y = Math.floor(shot.height / 4);
  let n = 0;
  for (let x = 0; x < shot.width; x++) if (shot.data[(y * shot.width + x) * 4] > 200) n++;
  return n;
}

// The lower half's pixel near the left edge shows the fixture's grey.
function lowerHalfIsGrey(shot) {
  const i = ((shot.height - 4) * shot.width + 4) * 4;
  return GREY.every((v, c) => Math.abs(shot.data[i + c] - v) <= 3);
}

async function waitForCanvas(page, check, what) {
  const started = Date.now();
  let last;
  for (;;) {
    try {
      const shot = await canvasPixels(page);
      last = whiteCount(shot);
      if (check(shot)) return shot;
    } catch {
      // the canvas element is replaced while a new frame path starts
    }
    if (Date.now() - started > 15000) assert.fail(`canvas never showed ${what} (white ${last})`);
    await page.waitForTimeout(100);
  }
}

describe('parameter editing in the inspector', { skip: !process.env.QV_E2E_URL && 'needs quorvane-testhost' }, () => {
  let target;
  let browser;
  let page;
  let dir;
  let fixture;
  const shots = artifactsDir();
  const pageErrors = [];

  const inspector = () => page.getByRole('complementary', { name: 'Inspector' });
  const row = (name) => page.getByRole('treeitem', { name, exact: true });
  const field = (label) => inspector().getByRole('textbox', { name: label, exact: true });

  async function openFixture() {
    const url = new URL(target.url);
    const r = await fetch(new URL('/test/dialog-answers', url), {
      method: 'POST',
      headers: { 'x-quorvane-token': url.searchParams.get('token') },
      body: JSON.stringify([fixture]),
    });
    assert.equal(r.status, 204);
    await page.getByRole('button', { name: 'New from media' }).click();
    await page.getByRole('combobox', { name: 'search effects' }).waitFor();
    await page.waitForFunction(() => !document.querySelector('input[aria-label="search effects"]')?.disabled);
    await waitForCanvas(page, (s) => whiteCount(s) > 0, 'the fixture');
  }

  async function addEffect(query, name) {
    const box = page.getByRole('combobox', { name: 'search effects' });
    await box.fill(query);
    await box.press('Enter');
    await row(name).first().waitFor();
    await inspector().getByRole('heading', { name }).waitFor();
  }

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'qv-params-e2e-'));
    fixture = photoFixture(dir);
    target = await startTarget();
    browser = await launchBrowser();
    const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
    // Sliders are shown (a setting of the settings dialog); other stored settings stay.
    await context.addInitScript(() => {
      const raw = localStorage.getItem('quorvane-settings');
      const stored = raw ? JSON.parse(raw) : { state: {}, version: 0 };
      stored.state = { ...stored.state, showParameterSliders: true };
      localStorage.setItem('quorvane-settings', JSON.stringify(stored));
    });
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

  it('samples a colour from the canvas into a colour field', async () => {
    await addEffect('color replace', 'Color Replace');
    await row('Color Replace').getByRole('button', { name: 'Hide layer' }).click();
    // The sample is taken once the canvas shows the frame after the hide, the fixture's grey.
    await waitForCanvas(page, (shot) => lowerHalfIsGrey(shot), 'the lower half grey again');
    const button = inspector().getByRole('button', { name: 'Sample colour from canvas' });
    await button.click();
    await inspector().getByRole('button', { name: 'Cancel canvas colour sample' }).waitFor();
    // A point of the lower half inside the visible part of the canvas.
    const canvas = await page.locator('canvas.qv-canvas-element').boundingBox();
    const area = await page.getByTestId('canvas-area').boundingBox();
    const x = Math.max(canvas.x, area.x) + 20;
    const y = Math.min(canvas.y + canvas.height, area.y + area.height) - 20;
    assert.ok(y > canvas.y + canvas.height / 2, 'the lower half is visible');
    const hex = inspector().getByRole('textbox', { name: 'Color hex' });
    const before = await hex.inputValue();
    await page.mouse.click(x, y);
    await inspector().getByRole('button', { name: 'Sample colour from canvas' }).waitFor();
    // The field shows the sampled value a render after the sampling ends.
    const sampled = await until(async () => {
      const v = await hex.inputValue();
      return v !== before && v;
    }, 'the sampled colour in the field', 15000);
    assert.equal(sampled, '#5a5a5a');
    await page.screenshot({ path: join(shots, 'params-sampled.png') });
  });

  it('drags Threshold: the canvas changes, and Ctrl+Z brings the earlier pixels back in one step', async () => {
    await addEffect('threshold', 'Threshold');
    const before = await waitForCanvas(page, (s) => Math.abs(whiteCount(s) - s.width / 2) < s.width / 8, 'the cut at 128');
    const slider = inspector().getByRole('slider', { name: 'Threshold slider' });
    const box = await slider.boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    for (let i = 1; i <= 10; i++) await page.mouse.move(box.x + box.width / 2 + i * (box.width / 25), box.y + box.height / 2);
    await page.mouse.up();
    const dragged = await waitForCanvas(page, (s) => whiteCount(s) < whiteCount(before) - 10, 'a higher cut');
    await page.screenshot({ path: join(shots, 'params-threshold-dragged.png') });
    assert.ok(Number(await field('Threshold').inputValue()) > 128);
    await page.getByRole('heading', { name: 'Threshold' }).click();
    await page.keyboard.press('Control+z');
    const undone = await waitForCanvas(page, (s) => whiteCount(s) === whiteCount(before), 'the earlier cut');
    assert.deepEqual(undone.data, before.data, 'one undo brings back the pixels exactly');
    assert.notDeepEqual(dragged.data, before.data);
    assert.equal(await field('Threshold').inputValue(), '128');
  });

  it('a Threshold drag that comes back where it began leaves no step: Redo still brings the undone drag back', async () => {
    const before = await waitForCanvas(page, (s) => Math.abs(whiteCount(s) - s.width / 2) < s.width / 8, 'the cut at 128');
    const slider = inspector().getByRole('slider', { name: 'Threshold slider' });
    const box = await slider.boundingBox();
    const y = box.y + box.height / 2;
    // The press lands on the thumb, which does not move it; the drag renders a higher cut on its way.
    const thumb = box.x + box.width / 2;
    await page.mouse.move(thumb, y);
    await page.mouse.down();
    for (let i = 1; i <= 8; i++) await page.mouse.move(thumb + i * (box.width / 25), y);
    await waitForCanvas(page, (s) => whiteCount(s) < whiteCount(before) - 10, 'a higher cut on the way');
    for (let i = 7; i >= 0; i--) await page.mouse.move(thumb + i * (box.width / 25), y);
    await page.mouse.up();
    await waitForCanvas(page, (s) => whiteCount(s) === whiteCount(before), 'the cut at 128 again');
    assert.equal(await field('Threshold').inputValue(), '128');
    await page.getByRole('heading', { name: 'Threshold' }).click();
    await page.keyboard.press('Control+Shift+z');
    await waitForCanvas(page, (s) => whiteCount(s) < whiteCount(before) - 10, 'the undone drag redone');
    assert.ok(Number(await field('Threshold').inputValue()) > 128);
    await page.keyboard.press('Control+z');
    await waitForCanvas(page, (s) => whiteCount(s) === whiteCount(before), 'the cut at 128 after an undo');
    assert.equal(await field('Threshold').inputValue(), '128');
  });

  it('scrubs the number field, takes a typed value with Enter, and resets on a row double-click', async () => {
    const number = field('Threshold');
    const box = await number.boundingBox();
    const y = box.y + box.height / 2;
    await page.mouse.move(box.x + 10, y);
    await page.mouse.down();
    await page.mouse.move(box.x + 20, y, { steps: 2 });
    await page.mouse.move(box.x + 60, y, { steps: 4 });
    await page.mouse.up();
    assert.equal(await number.inputValue(), '133', 'a 50 px scrub with step 1 adds 5');
    await page.mouse.click(box.x + 10, y);
    await number.fill('40');
    await number.press('Enter');
    await waitForCanvas(page, (s) => whiteCount(s) > (s.width * 3) / 4, 'the cut at 40');
    assert.equal(await number.inputValue(), '40');
    await inspector().locator('[data-parameter-path="threshold"] .qv-param-label').dblclick();
    await waitForCanvas(page, (s) => Math.abs(whiteCount(s) - s.width / 2) < s.width / 8, 'the cut back at 128');
    assert.equal(await number.inputValue(), '128');
    await page.screenshot({ path: join(shots, 'params-threshold-reset.png') });
  });

  it("switches Sharpen's Radius from % to px and shows the converted number", async () => {
    await addEffect('sharpen', 'Sharpen');
    const radius = field('Radius');
    await radius.click();
    await radius.fill('5');
    await radius.press('Enter');
    await inspector().getByRole('combobox', { name: 'Radius unit' }).selectOption('px');
    // 5 % of the shorter side of 240 x 160
    assert.equal(parseFloat(await radius.inputValue()), 8);
    await page.screenshot({ path: join(shots, 'params-sharpen-px.png') });
  });

  it('a Radius typed in another unit than the one chosen changes nothing and leaves no undo step', async () => {
    const radius = field('Radius');
    const unit = inspector().getByRole('combobox', { name: 'Radius unit' });
    await unit.selectOption('%');
    assert.equal(parseFloat(await radius.inputValue()), 5);
    for (const text of ['3', '8px']) {
      await radius.click();
      await page.keyboard.press('Control+a');
      await page.keyboard.type(text);
      await page.keyboard.press('Enter');
    }
    assert.equal(parseFloat(await radius.inputValue()), 3, '8 px is not taken as 8 %');
    // The one undo takes back the 3 typed before, not an empty step of the refused text.
    await page.getByRole('heading', { name: 'Sharpen' }).click();
    await page.keyboard.press('Control+z');
    await until(async () => parseFloat(await radius.inputValue()) === 5, 'the radius before the typing');
  });

  it('edits Sigma of three Gaussian Blur layers at once and keeps their other values', async () => {
    for (let i = 0; i < 3; i++) await addEffect('gaussian blur', 'Gaussian Blur');
    const blurs = page.getByRole('treeitem', { name: /^Gaussian Blur/ });
    assert.equal(await blurs.count(), 3);
    // A value of its own on the middle layer: the horizontal centre of its pad.
    await blurs.nth(1).click();
    await field('Center X').click();
    await field('Center X').fill('0.77');
    await field('Center X').press('Enter');
    await blurs.nth(0).click();
    await blurs.nth(1).click({ modifiers: ['Control'] });
    await blurs.nth(2).click({ modifiers: ['Control'] });
    await inspector().getByText('Editing 3 layers — parameter changes apply to all selected layers.').waitFor();
    const before = await canvasPixels(page);
    await field('Sigma').click();
    await field('Sigma').fill('6');
    await field('Sigma').press('Enter');
    await waitForCanvas(page, (s) => !s.data.equals(before.data), 'the re-rendered blurs');
    await page.screenshot({ path: join(shots, 'params-three-blurs.png') });
    const centres = [];
    for (let i = 0; i < 3; i++) {
      await blurs.nth(i).click();
      assert.equal(parseFloat(await field('Sigma').inputValue()), 6);
      centres.push(parseFloat(await field('Center X').inputValue()));
    }
    assert.equal(centres[1], 0.77);
    assert.notEqual(centres[0], 0.77);
  });

  it('collapses a section and finds it collapsed after a reload', async () => {
    const media = row('Base Image');
    await media.click({ force: true });
    await inspector().getByRole('button', { name: 'Scale collapse' }).click();
    await inspector().getByRole('button', { name: 'Scale expand' }).waitFor();
    assert.equal(await inspector().getByRole('textbox', { name: 'X', exact: true }).isVisible(), false);
    await page.goto(pageUrl(target.url, '/index.html'), { waitUntil: 'load' });
    await page.locator('.qv-title-bar').waitFor({ timeout: 15000 });
    await openFixture();
    await row('Base Image').click({ force: true });
    await inspector().getByRole('button', { name: 'Scale expand' }).waitFor();
    await page.screenshot({ path: join(shots, 'params-collapsed-section.png') });
    assert.deepEqual(pageErrors, []);
  });
});
