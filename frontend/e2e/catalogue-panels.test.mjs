// Panels drawn from the control catalogue as a user opens them against quorvane-testhost:
// umbrella panels, the pixel-sort and sparkle rules and the temporal panels, each showing its
// own rows under their labels and nothing of another mode or type; the ASCII ramps as drawn
// and the resolution scale in percent, its size only in fixed mode.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { PNG } from 'pngjs';
import { waitForCanvas } from './canvas-shots.mjs';
import { queueDialogAnswers, searchAndAddEffect } from './media.mjs';
import { artifactsDir, launchBrowser, startTarget } from './server.mjs';
import { clickSettled } from './menu-motion.mjs';

function gradientFixture(dir) {
  const W = 320;
  const H = 180;
  const png = new PNG({ width: W, height: H });
  for (let y = 0; y < H; y++)
    for (let x = 0; x < W; x++) {
      const i = (y * W + x) * 4;
      png.data[i] = Math.round((x / (W - 1)) * 255);
      png.data[i + 1] = Math.round((y / (H - 1)) * 255);
      png.data[i + 2] = 128;
      png.data[i + 3] = 255;
    }
  const path = join(dir, 'gradient.png');
  writeFileSync(path, PNG.sync.write(png));
  return path;
}

// query, the effect's name in the browser, labels its panel shows, labels it must not show.
const PANELS = [
  ['oil painter', 'Oil Painter', ['Size', 'Sharpness', 'Passes'], []],
  ['bit crush', 'Bit Crush', ['Red Bits', 'Color Space', 'Bit Errors'], ['Block Size', 'Hold Rate']],
  ['halftone', 'Halftone', ['Shape', 'Dot Size', 'Registration Marks'], ['Inks', 'Kernel']],
  ['checker', 'Checker / Stripes', ['Mode', 'Tile Size', 'Color A', 'Color B'], ['Octaves', 'Feature Size']],
  ['pixel sort', 'Pixel Sorting', ['Sort By', 'Target', 'Length'], []],
  ['sparkle', 'Sparkle', ['Lock positions', 'Density', 'Placement'], ['Profile', 'Ghost Count']],
  ['crt', 'CRT', ['Curvature', 'Scanline Intensity', 'Mask'], ['Tracking Error', 'Emitter']],
  ['frame echo', 'Frame Echo', ['Delay', 'Blend', 'Decay', 'Mode'], ['Threshold', 'Feedback', 'Frames']],
  ['time shear', 'Time Shear', ['Orientation', 'Depth', 'Amount', 'Phase'], ['Position', 'Decay']],
  ['frosted glass', 'Frosted Glass', ['Blur', 'Refraction', 'Haze', 'Scale', 'Grain', 'Anisotropy', 'Roughness', 'Ambient'], ['Relief', 'Caustics', 'Edge Glints', 'Intensity']],
];

describe('catalogue panels', { skip: !process.env.QV_E2E_URL && 'needs quorvane-testhost' }, () => {
  let target;
  let browser;
  let page;
  let dir;
  let fixture;
  const shots = artifactsDir();
  const pageErrors = [];
  const inspector = () => page.getByRole('complementary', { name: 'Inspector' });
  const body = () => inspector().locator('.qv-panel-body');

  const queueDialog = (answers) => queueDialogAnswers(target.url, answers);

  async function addEffect(query, name) {
    await searchAndAddEffect(page, query, name);
    try {
      await inspector().getByRole('heading', { name }).waitFor({ timeout: 15000 });
    } catch (err) {
      await page.screenshot({ path: join(shots, `catalogue-add-${query.replace(/\s+/g, '-')}-failed.png`) });
      throw err;
    }
  }

  // Renders without a GPU answer errors for some effects; their banners cover the inspector.
  async function dismissBanners() {
    const all = page.getByRole('button', { name: /^Dismiss all/ });
    if ((await all.count()) > 0) await all.first().click();
    const one = page.getByRole('button', { name: 'Dismiss', exact: true });
    while ((await one.count()) > 0) await one.first().click();
  }

  // The labels of the rows the panel body shows.
  async function shownLabels() {
    return body().evaluate((el) =>
      [...el.querySelectorAll('.qv-catalogue-row, .qv-capture-row')].flatMap((row) =>
        [...row.querySelectorAll('label, span, legend, h4')].map((e) => (e.childNodes.length === 1 && e.firstChild?.nodeType === 3 ? e.textContent.trim() : '')).filter(Boolean),
      ),
    );
  }

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'qv-catalogue-e2e-'));
    fixture = gradientFixture(dir);
    target = await startTarget();
    browser = await launchBrowser();
    const context = await browser.newContext({ viewport: { width: 1400, height: 1000 } });
    page = await context.newPage();
    page.on('pageerror', (e) => pageErrors.push(String(e)));
    await page.goto(target.url, { waitUntil: 'load' });
    await page.locator('.qv-title-bar').waitFor({ timeout: 15000 });
    await queueDialog([fixture]);
    await page.getByRole('button', { name: 'New from media' }).click();
    await page.getByRole('combobox', { name: 'search effects' }).waitFor();
    await page.waitForFunction(() => !document.querySelector('input[aria-label="search effects"]')?.disabled);
  });

  after(async () => {
    await browser?.close();
    await target?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  for (const [query, name, shown, hidden] of PANELS) {
    it(`${name} shows its own rows`, async () => {
      // The effects browser offers frame-to-frame effects in the video preview mode.
      if (query === 'frame echo') await page.locator('.qv-title-bar').getByText('Video', { exact: true }).click();
      await addEffect(query, name);
      await body().getByText(shown[0], { exact: true }).first().waitFor({ timeout: 15000 });
      const labels = await shownLabels();
      await dismissBanners();
      await inspector().screenshot({ path: join(shots, `catalogue-${query.replace(/\s+/g, '-')}.png`) });
      for (const label of shown) assert.ok(labels.includes(label), `${name} shows "${label}" among ${JSON.stringify(labels)}`);
      for (const label of hidden) assert.ok(!labels.includes(label), `${name} does not show "${label}"`);
      // The next effect goes on top; this one stops rendering so the host stays quick.
      await page.getByRole('treeitem', { name: new RegExp(name.replace(/[/]/g, '.')) }).first().getByRole('button', { name: 'Hide layer' }).click();
    });
  }

  it('frosted glass shows its lengths with a unit selector and its record\'s values', async () => {
    await addEffect('frosted glass', 'Frosted Glass');
    await body().getByText('Refraction', { exact: true }).first().waitFor();
    await dismissBanners();
    const row = (label) => body().locator('.qv-catalogue-row').filter({ has: page.getByText(label, { exact: true }) }).first();
    assert.equal(await row('Refraction').getByRole('combobox', { name: 'Refraction unit' }).inputValue(), '%');
    assert.equal(await row('Scale').getByRole('combobox', { name: 'Scale unit' }).inputValue(), '%');
    assert.equal(parseFloat(await row('Refraction').locator('input.qv-number-field').inputValue()), 10);
    assert.equal(parseFloat(await row('Scale').locator('input.qv-number-field').inputValue()), 2);
    assert.equal(parseFloat(await row('Blur').locator('input.qv-number-field').inputValue()), 2.2);
    await inspector().screenshot({ path: join(shots, 'catalogue-frosted-glass-units.png') });
  });

  const canvasShot = async () => PNG.sync.read(await page.locator('canvas.qv-canvas-element').screenshot());
  const differing = (a, b) => {
    let n = 0;
    for (let i = 0; i < a.data.length; i += 4) if (Math.abs(a.data[i] - b.data[i]) + Math.abs(a.data[i + 1] - b.data[i + 1]) > 24) n++;
    return n;
  };
  // Two shots 300 ms apart that agree: the canvas has settled.
  async function settledShot() {
    let last = await canvasShot();
    for (let i = 0; i < 50; i++) {
      await page.waitForTimeout(300);
      const next = await canvasShot();
      if (next.width === last.width && differing(next, last) === 0) return next;
      last = next;
    }
    return last;
  }

  it('ASCII draws the ramp its "Preset" names, and "Characters" appears under "Custom"', async () => {
    // Only the ASCII layer renders over the photo (effects without a GPU answer errors).
    const shownLayers = page.getByRole('button', { name: 'Hide layer' });
    while ((await shownLayers.count()) > 0) await shownLayers.first().click();
    await addEffect('ascii', 'ASCII');
    await body().getByText('Preset', { exact: true }).first().waitFor();
    await dismissBanners();
    assert.equal(await body().getByLabel('Characters').count(), 0);
    const standard = await settledShot();
    const choose = async (option) => {
      await body().getByRole('combobox', { name: 'Preset' }).click();
      await clickSettled(page.getByRole('option', { name: option, exact: true }));
    };
    await choose('Blocks');
    await waitForCanvas(page, canvasShot, (shot) => differing(standard, shot) > 100, 'the blocks ramp, other characters than the standard one');
    await page.screenshot({ path: join(shots, 'catalogue-ascii-blocks.png') });
    await choose('Custom');
    const chars = body().getByLabel('Characters');
    assert.equal(await chars.inputValue(), ' .:-=+*#%@');
    assert.equal(await chars.getAttribute('placeholder'), 'dark → light');
    const blocks = await settledShot();
    await chars.fill(' #');
    await waitForCanvas(page, canvasShot, (shot) => differing(blocks, shot) > 100, 'the custom characters');
    await inspector().screenshot({ path: join(shots, 'catalogue-ascii-custom.png') });
    await page.getByRole('treeitem', { name: /ASCII/ }).first().getByRole('button', { name: 'Hide layer' }).click();
  });

  it('Resolution "Scale" reads and takes percent while the layer keeps a fraction', async () => {
    await addEffect('resolution', 'Resolution');
    const field = body().locator('.qv-catalogue-row').filter({ has: page.getByText('Scale', { exact: true }) }).first().locator('input.qv-number-field');
    await field.waitFor();
    await dismissBanners();
    assert.equal(parseFloat(await field.inputValue()), 100);
    await field.click();
    await field.fill('50');
    await field.press('Enter');
    await page.waitForFunction(() => document.querySelector('.qv-panel-body input.qv-number-field') !== null);
    assert.equal(parseFloat(await field.inputValue()), 50);
    await inspector().screenshot({ path: join(shots, 'catalogue-resolution-scale.png') });
    // Width and Height belong to "Fixed Size"; Scale to the percentage modes.
    let labels = await shownLabels();
    assert.ok(labels.includes('Scale') && !labels.includes('Width') && !labels.includes('Height'), labels.join(', '));
    await body().getByRole('combobox', { name: 'Mode' }).click();
    await clickSettled(page.getByRole('option', { name: 'Fixed Size', exact: true }));
    await body().getByText('Width', { exact: true }).first().waitFor();
    labels = await shownLabels();
    assert.ok(labels.includes('Width') && labels.includes('Height') && !labels.includes('Scale'), labels.join(', '));
    await inspector().screenshot({ path: join(shots, 'catalogue-resolution-fixed.png') });
    await page.getByRole('treeitem', { name: /Resolution/ }).first().getByRole('button', { name: 'Hide layer' }).click();
  });

  it('Resolution and Dimension Lens head their rows with their sections, and a folded section keeps the readout', async () => {
    await addEffect('resolution', 'Resolution');
    await dismissBanners();
    const header = (title) => body().getByRole('button', { name: new RegExp(`^${title} (collapse|expand)$`) });
    await header('Canvas').waitFor();
    assert.equal(await header('Resampling').count(), 1);
    const filter = body().getByRole('combobox', { name: 'Filter' });
    assert.ok(await filter.isVisible());
    await header('Resampling').click();
    await filter.waitFor({ state: 'hidden' });
    assert.ok(await body().getByRole('combobox', { name: 'Mode' }).isVisible());
    assert.ok(await inspector().getByText(/^Output: \d+ × \d+px$/).isVisible());
    await inspector().screenshot({ path: join(shots, 'catalogue-resolution-sections.png') });
    await header('Resampling').click();
    await filter.waitFor();
    await page.getByRole('treeitem', { name: /Resolution/ }).first().getByRole('button', { name: 'Hide layer' }).click();

    await addEffect('dimension lens', 'Dimension Lens');
    await dismissBanners();
    await header('Lens').waitFor();
    assert.equal(await body().getByRole('combobox', { name: 'Mode' }).count(), 1);
    await inspector().screenshot({ path: join(shots, 'catalogue-dimension-lens-section.png') });
    // A new lens holds the values of the profile its "Mode" shows (those its Reset gives).
    const lensRow = (label) => body().locator('.qv-catalogue-row').filter({ has: page.getByText(label, { exact: true }) }).first();
    const lens = async () => {
      const out = { Mode: await body().getByRole('combobox', { name: 'Mode' }).textContent() };
      for (const label of ['Radius', 'Power', 'Scale', 'Smoothness', 'Dispersion', 'Specular', 'Rim']) out[label] = parseFloat(await lensRow(label).locator('input.qv-number-field').inputValue());
      return out;
    };
    assert.deepEqual(await lens(), { Mode: 'Dimension', Radius: 0.42, Power: 68, Scale: 1.18, Smoothness: 22, Dispersion: 22, Specular: 48, Rim: 38 });
    await page.getByRole('treeitem', { name: /Dimension Lens/ }).first().getByRole('button', { name: 'Hide layer' }).click();
  });

  it('pixel sort offers its "Threshold" range slider only in the advanced part of a target other than "all"', async () => {
    await addEffect('pixel sort', 'Pixel Sorting');
    await body().getByText('Target', { exact: true }).first().waitFor();
    // The path rows and the target rows sit under their section headers; the sort keys read as words.
    for (const title of ['Path', 'Target']) assert.equal(await body().getByRole('button', { name: `${title} collapse` }).count(), 1, title);
    assert.equal(await body().getByRole('combobox', { name: 'Sort By' }).textContent(), 'Brightness');
    // "All" sorts every pixel: the target has no advanced part and no range.
    assert.equal(await inspector().getByRole('button', { name: 'Target advanced' }).count(), 0);
    assert.equal(await body().locator('.qv-range-slider').count(), 0);
    await body().getByRole('combobox', { name: 'Target' }).click();
    await clickSettled(page.getByRole('option', { name: 'Inclusive', exact: true }));
    const toggle = inspector().getByRole('button', { name: 'Target advanced' });
    await toggle.waitFor();
    assert.equal(await body().locator('.qv-range-slider').count(), 0);
    await toggle.click();
    await body().locator('.qv-range-slider').waitFor();
    assert.equal(await body().locator('.qv-range-slider').count(), 1);
    assert.equal(await toggle.getAttribute('aria-expanded'), 'true');
    await inspector().screenshot({ path: join(shots, 'catalogue-pixel-sort-advanced.png') });
    assert.deepEqual(pageErrors, []);
  });
});
