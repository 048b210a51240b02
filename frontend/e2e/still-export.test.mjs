// The still export as a user drives it against quorvane-testhost on the CPU path: Ctrl+E,
// the format and quality, the save dialog answered from the host's queue, and the written
// file read back: PNG holds the canvas's own pixels, BMP the canvas's pixels in sRGB, JPEG
// at quality 50 is smaller than at 95, a name with a dot inside it gets the extension in a
// folder named with quotes and emoji, and a destination that cannot be written shows the
// error and leaves nothing behind.
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { PNG } from 'pngjs';
import { openMediaAsUser, queueDialogAnswers, searchAndAddEffect } from './media.mjs';
import { artifactsDir, launchBrowser, startTarget } from './server.mjs';
import { clickSettled } from './menu-motion.mjs';

const W = 96;
const H = 64;

// Smooth ramps with a fine pattern, inside the sRGB gamut: every pixel differs from its
// neighbours, and JPEG quality changes the file's size.
function writeFixture(path) {
  const png = new PNG({ width: W, height: H });
  for (let y = 0; y < H; y++)
    for (let x = 0; x < W; x++) {
      const i = (y * W + x) * 4;
      png.data[i] = 30 + Math.round((x * 190) / W);
      png.data[i + 1] = 40 + Math.round((y * 170) / H);
      png.data[i + 2] = Math.round(128 + 90 * Math.sin(x / 3) * Math.cos(y / 4));
      png.data[i + 3] = 255;
    }
  writeFileSync(path, PNG.sync.write(png));
  return path;
}

// An uncompressed 24-bit bottom-up BMP as RGBA.
function readBmp(bytes) {
  assert.equal(bytes.toString('latin1', 0, 2), 'BM');
  const offset = bytes.readUInt32LE(10);
  const width = bytes.readInt32LE(18);
  const height = bytes.readInt32LE(22);
  assert.equal(bytes.readUInt16LE(28), 24, 'bits per pixel');
  const row = Math.ceil((width * 3) / 4) * 4;
  const data = new Uint8Array(width * height * 4);
  for (let y = 0; y < height; y++)
    for (let x = 0; x < width; x++) {
      const s = offset + (height - 1 - y) * row + x * 3;
      data.set([bytes[s + 2], bytes[s + 1], bytes[s], 255], (y * width + x) * 4);
    }
  return { width, height, data };
}

function maxDifference(a, b) {
  assert.equal(a.length, b.length, 'pixel counts');
  let worst = 0;
  for (let i = 0; i < a.length; i++) worst = Math.max(worst, Math.abs(a[i] - b[i]));
  return worst;
}

describe('still export', { skip: !process.env.QV_E2E_URL && 'needs quorvane-testhost' }, () => {
  let target;
  let browser;
  let page;
  let dir;
  const pageErrors = [];
  const saveRequests = [];

  const dialog = () => page.getByRole('dialog', { name: 'Export Still Image' });

  // The canvas in its own colour space and converted to sRGB by the browser.
  async function canvasPixels() {
    return page.evaluate(() => {
      const c = document.querySelector('.qv-canvas-element');
      const ctx = c.getContext('2d');
      const space = ctx.getContextAttributes().colorSpace ?? 'srgb';
      const own = ctx.getImageData(0, 0, c.width, c.height, { colorSpace: space });
      const srgb = ctx.getImageData(0, 0, c.width, c.height, { colorSpace: 'srgb' });
      return { space, width: c.width, height: c.height, own: Array.from(own.data), srgb: Array.from(srgb.data) };
    });
  }

  async function openExportDialog() {
    // The shortcut goes to the page, not to a field that has kept the focus.
    await page.evaluate(() => document.activeElement?.blur?.());
    await page.keyboard.press('Control+e');
    await dialog().waitFor();
  }

  async function chooseFormat(label) {
    await dialog().getByLabel('Format').click();
    await clickSettled(page.locator('.ant-select-item-option', { hasText: new RegExp(`^${label}$`) }));
  }

  // Ctrl+E, the format (and quality), Export, the save dialog's answer; waits for the
  // notification of the finished file, closes it and answers the proposed path.
  async function exportAs(label, path, quality) {
    await openExportDialog();
    await chooseFormat(label);
    if (quality !== undefined) {
      const field = dialog().getByLabel('Quality', { exact: true });
      await field.fill(String(quality));
      await field.press('Tab');
    }
    await queueDialogAnswers(target.url, [path]);
    const asked = saveRequests.length;
    await dialog().getByRole('button', { name: 'Export' }).click();
    const done = page.locator('.ant-notification-notice', { hasText: 'Export complete' }).filter({ hasText: path });
    await done.waitFor({ timeout: 60000 });
    assert.ok(await done.getByRole('button', { name: 'Reveal file' }).isVisible());
    await done.locator('.ant-notification-notice-close').click();
    await dialog().waitFor({ state: 'hidden' });
    assert.equal(saveRequests.length, asked + 1, 'one save dialog');
    return saveRequests.at(-1);
  }

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'qv-still-export-e2e-'));
    const fixture = writeFixture(join(dir, 'ramps.png'));
    target = await startTarget();
    // Without WebGL the canvas paints on its 2D path, whose pixels the test can read back.
    browser = await launchBrowser(['--disable-3d-apis']);
    const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
    page = await context.newPage();
    page.on('pageerror', (e) => pageErrors.push(String(e)));
    page.on('request', (r) => {
      if (r.url().endsWith(`/invoke/${encodeURIComponent('plugin:dialog|save')}`)) saveRequests.push(JSON.parse(r.postData()).options);
    });
    await page.goto(target.url, { waitUntil: 'load' });
    await page.locator('.qv-title-bar').waitFor({ timeout: 15000 });
    await openMediaAsUser(page, target.url, fixture);
    await searchAndAddEffect(page, 'invert', 'Invert');
    // The canvas shows the inverted photo at full size once its last render is painted.
    await page.waitForFunction(
      ([w, h]) => {
        const c = document.querySelector('.qv-canvas-element');
        if (!c || c.width !== w || c.height !== h) return false;
        const p = c.getContext('2d').getImageData(0, 0, 1, 1).data;
        return p[0] > 200 && p[3] === 255;
      },
      [W, H],
      { timeout: 60000 },
    );
  });

  after(async () => {
    if (page) await page.screenshot({ path: join(artifactsDir(), 'still-export-last.png') }).catch(() => {});
    await browser?.close();
    await target?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  it('writes the canvas as PNG in its own colour space and as BMP converted to sRGB', async () => {
    const canvas = await canvasPixels();
    assert.equal(canvas.width, W);
    // Opened media works in Display P3: the BMP's conversion to sRGB changes the values.
    assert.equal(canvas.space, 'display-p3');
    assert.ok(maxDifference(canvas.own, canvas.srgb) > 8, 'the sRGB reading differs from the Display P3 values');
    const cases = [
      ['PNG', 'png', (bytes) => PNG.sync.read(bytes), canvas.own],
      ['BMP', 'bmp', readBmp, canvas.srgb],
    ];
    for (const [label, extension, decode, expected] of cases) {
      const path = join(dir, `ramps-${extension}.${extension}`);
      const request = await exportAs(label, path);
      assert.equal(request.title, 'Export Still Image');
      assert.match(request.defaultPath, new RegExp(`(^|/)still\\.${extension}$`));
      assert.deepEqual(request.filters, [{ name: label, extensions: [extension] }]);
      const image = decode(readFileSync(path));
      assert.equal(image.width, W, `${label} width`);
      assert.equal(image.height, H, `${label} height`);
      assert.ok(maxDifference(Array.from(image.data), expected) <= 1, `${label} matches the canvas (${canvas.space}) within one step`);
    }
    // The next export starts from the last one: BMP, in the folder just used.
    await openExportDialog();
    assert.ok(await dialog().getByText('BMP', { exact: true }).isVisible());
    await dialog().getByRole('button', { name: 'Cancel' }).click();
    await dialog().waitFor({ state: 'hidden' });
    assert.deepEqual(pageErrors, []);
  });

  it('writes a smaller JPEG at quality 50 than at 95, named .jpg', async () => {
    const sizes = {};
    for (const quality of [95, 50]) {
      const path = join(dir, `q${quality}.jpg`);
      const request = await exportAs('JPEG', path, quality);
      assert.match(request.defaultPath, /still\.jpg$/);
      const bytes = readFileSync(path);
      assert.deepEqual([...bytes.subarray(0, 3)], [0xff, 0xd8, 0xff], 'a JPEG file');
      sizes[quality] = bytes.length;
    }
    assert.ok(sizes[50] < sizes[95], `quality 50 (${sizes[50]} bytes) is smaller than 95 (${sizes[95]} bytes)`);
    // The quality is remembered with the format.
    await openExportDialog();
    assert.equal(await dialog().getByLabel('Quality', { exact: true }).inputValue(), '50');
    await dialog().getByRole('button', { name: 'Cancel' }).click();
    await dialog().waitFor({ state: 'hidden' });
  });

  it('writes into a folder named with spaces, quotes and emoji, adding the extension after a dot inside the name', async () => {
    const folder = join(dir, `Ünï 'q"uo"' 🎞 folder`);
    mkdirSync(folder);
    await openExportDialog();
    await chooseFormat('PNG');
    await queueDialogAnswers(target.url, [join(folder, 'scene 1.5')]);
    await dialog().getByRole('button', { name: 'Export' }).click();
    const path = join(folder, 'scene 1.5.png');
    const done = page.locator('.ant-notification-notice', { hasText: 'Export complete' }).filter({ hasText: path });
    await done.waitFor({ timeout: 60000 });
    await done.locator('.ant-notification-notice-close').click();
    await dialog().waitFor({ state: 'hidden' });
    assert.deepEqual(readdirSync(folder), ['scene 1.5.png']);
    const image = PNG.sync.read(readFileSync(path));
    assert.deepEqual([image.width, image.height], [W, H]);
  });

  it('shows the error and leaves nothing behind when the destination cannot be written', async () => {
    const notAFolder = join(dir, 'plain-file');
    writeFileSync(notAFolder, 'not a folder');
    const taken = join(dir, 'taken');
    mkdirSync(join(taken, 'still.png'), { recursive: true });
    const locked = join(dir, 'locked.png');
    writeFileSync(locked, 'kept');
    chmodSync(locked, 0o444);
    const cases = [
      ['a folder that is a file', join(notAFolder, 'still.png'), dir],
      ['a name held by a folder', join(taken, 'still.png'), taken],
      ['a file without write permission', locked, dir],
    ];
    for (const [what, path, folder] of cases) {
      const before = readdirSync(folder).sort();
      await openExportDialog();
      await chooseFormat('PNG');
      await queueDialogAnswers(target.url, [path]);
      // Started by keyboard: the focus stays on Export while it runs and after it failed.
      await dialog().getByRole('button', { name: 'Export' }).focus();
      await page.keyboard.press('Enter');
      const alert = dialog().getByRole('alert');
      await alert.waitFor({ timeout: 60000 });
      assert.match(await alert.innerText(), /This export did not replace the destination\./, what);
      assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Export', `${what}: the focus stays on Export`);
      await page.screenshot({ path: join(artifactsDir(), `still-export-error-${cases.findIndex((c) => c[0] === what)}.png`) });
      assert.deepEqual(readdirSync(folder).sort(), before, `${what}: no file was left`);
      assert.equal(readFileSync(notAFolder, 'utf8'), 'not a folder');
      assert.ok(statSync(join(taken, 'still.png')).isDirectory());
      assert.deepEqual(readdirSync(join(taken, 'still.png')), []);
      assert.equal(readFileSync(locked, 'utf8'), 'kept', `${what}: the read-only file is kept`);
      // The dialog stays usable: closing it works.
      await dialog().getByRole('button', { name: 'Cancel' }).click();
      await dialog().waitFor({ state: 'hidden' });
    }
    assert.equal(existsSync(join(dir, 'still.png')), false);
  });

  it("writes a selected Magic Wand layer's cut-out, not the tinted preview the canvas shows while it is selected", async () => {
    await searchAndAddEffect(page, 'magic wand', 'Magic Wand');
    const inspector = page.getByRole('complementary', { name: 'Inspector' });
    await inspector.getByRole('heading', { name: 'Magic Wand' }).waitFor();
    const c = await page.locator('.qv-canvas-element').boundingBox();
    await page.mouse.click(c.x + c.width / 2, c.y + c.height / 2);
    await inspector.getByRole('group', { name: '01 · Wand · +' }).waitFor();
    const path = join(dir, 'wand.png');
    await exportAs('PNG', path);
    const image = PNG.sync.read(readFileSync(path));
    let cut = 0;
    for (let i = 3; i < image.data.length; i += 4) if (image.data[i] === 0) cut++;
    // The patch around the seed is kept and the rest cut away (the preview keeps every pixel opaque).
    assert.ok(cut > 0 && cut < W * H, `${cut} of ${W * H} pixels cut away`);
    assert.deepEqual(pageErrors, []);
  });
});
