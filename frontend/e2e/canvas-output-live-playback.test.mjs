import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { mainUrl, openOutputPage, openOutputWindowInLive, realtimeUrl } from './canvas-output-pages.mjs';
import { openMediaAsUser, writeRampFixture } from './media.mjs';
import { artifactsDir, launchBrowser } from './server.mjs';
import { keyframeThresholdRamp } from './timeline-user.mjs';

// Live playback with the Canvas Output window open, against quorvane-testhost: this host offers
// neither pump transport, so the editor plays frame by frame, and the window must show those
// frames as they play, not the one it had when playback started. Chromium runs without WebGL
// so that both pictures paint on the 2D path and can be read back.

// The whole token: the host log may be read while its last line is still being written.
const W = 96;
const H = 64;

describe('Canvas Output during Live playback', { skip: (!mainUrl || !realtimeUrl || !process.env.QV_E2E_HOST_LOG) && 'needs quorvane-testhost' }, () => {
  let browser;
  let editor;
  let output;
  let dir;
  const pageErrors = [];

  const inspector = () => editor.getByRole('complementary', { name: 'Canvas output inspector' });
  const timeline = () => editor.getByRole('region', { name: 'Timeline' });
  // The white pixels of a canvas's middle row.
  const whites = (page, selector) =>
    page.evaluate((s) => {
      const c = document.querySelector(s);
      const row = c.getContext('2d').getImageData(0, c.height >> 1, c.width, 1).data;
      let n = 0;
      for (let x = 0; x < c.width; x++) if (row[x * 4] > 127) n++;
      return n;
    }, selector);
  const pixels = (page, selector) =>
    page.evaluate((s) => {
      const c = document.querySelector(s);
      return { width: c.width, height: c.height, data: Array.from(c.getContext('2d').getImageData(0, 0, c.width, c.height).data) };
    }, selector);

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'qv-canvas-output-live-e2e-'));
    browser = await launchBrowser(['--disable-3d-apis']);
    editor = await (await browser.newContext({ viewport: { width: 1400, height: 950 } })).newPage();
    editor.on('pageerror', (e) => pageErrors.push(String(e)));
    await editor.goto(mainUrl, { waitUntil: 'load' });
    await editor.locator('.qv-title-bar').waitFor({ timeout: 15000 });
    await openMediaAsUser(editor, mainUrl, writeRampFixture(join(dir, 'ramp.png'), W, H));
    const box = editor.getByRole('combobox', { name: 'search effects' });
    await box.fill('threshold');
    await box.press('Enter');
    const effect = editor.getByRole('complementary', { name: 'Inspector' });
    await effect.getByRole('heading', { name: 'Threshold' }).waitFor();
    const level = effect.getByRole('textbox', { name: 'Threshold', exact: true });
    await level.click();
    await level.fill('0');
    await level.press('Enter');
    await keyframeThresholdRamp(editor);
    output = await openOutputPage(browser, pageErrors);
  });

  after(async () => {
    await browser?.close();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  it('shows each played frame in the window, and the paused frame matches the editor', async () => {
    await openOutputWindowInLive(editor, output);
    await output.waitForFunction(() => document.querySelector('.qv-output-canvas')?.width > 0, null, { timeout: 20000 });
    // At the start the threshold is 0: every pixel is white, in both pictures.
    await output.waitForFunction((w) => {
      const c = document.querySelector('.qv-output-canvas');
      return c.width === w && c.getContext('2d').getImageData(w - 1, 0, 1, 1).data[0] > 127;
    }, W, { timeout: 20000 });

    await timeline().getByRole('button', { name: 'Play / pause' }).click();
    await timeline().locator('button[aria-label="Play / pause"][aria-pressed="true"]').waitFor();
    // Until the playhead passes 1.5 s of the 2 s ramp: the cut moves right to left across the
    // window's picture.
    const frame = async () => Number(((await timeline().getByRole('button', { name: 'Playhead frame' }).textContent()) ?? 'f0').slice(1));
    const seen = [];
    for (const deadline = Date.now() + 60000; Date.now() < deadline && (await frame()) < 45; await output.waitForTimeout(50)) {
      seen.push(await whites(output, '.qv-output-canvas'));
    }
    await timeline().getByRole('button', { name: 'Play / pause' }).click();
    await timeline().locator('button[aria-label="Play / pause"][aria-pressed="false"]').waitFor();
    await output.screenshot({ path: join(artifactsDir(), 'canvas-output-live-playback.png') });
    assert.ok(new Set(seen).size >= 4, `the window followed the played frames: ${seen.join(',')}`);
    assert.ok(seen.at(-1) < seen[0], `the cut moved as the threshold rose: ${seen.join(',')}`);

    // Paused, the window shows the editor's frame.
    let shown;
    let canvas;
    for (const deadline = Date.now() + 10000; Date.now() < deadline; await editor.waitForTimeout(100)) {
      shown = await pixels(output, '.qv-output-canvas');
      canvas = await pixels(editor, '.qv-canvas-element');
      if (JSON.stringify(shown) === JSON.stringify(canvas)) break;
    }
    assert.deepEqual([shown.width, shown.height], [canvas.width, canvas.height]);
    assert.deepEqual(shown.data, canvas.data);
    assert.deepEqual(pageErrors, []);
  });
});
