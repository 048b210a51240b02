import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { PNG } from 'pngjs';
import { caller, mainUrl, realtimeUrl } from './canvas-output-pages.mjs';
import { openMediaAsUser, writeRampFixture } from './media.mjs';
import { clickSettled } from './menu-motion.mjs';
import { artifactsDir, launchBrowser } from './server.mjs';

// The Canvas output inspector of the editor and the Canvas Output window's page, used as a
// user does against quorvane-testhost: Chromium without WebGL, so that both pictures paint on
// the 2D path and can be read back.

// The whole token: the host log may be read while its last line is still being written.
const ACTIVATION_LINE = /window realtime-output at (\S+\/realtime-output\.html\?activationGeneration=\d+&token=[0-9a-f]{64})/g;

describe('Canvas output inspector and window', { skip: !mainUrl || !realtimeUrl }, () => {
  let browser;
  let editor;
  let output;
  let dir;
  const shots = artifactsDir();
  const outputLog = [];
  const outputCalls = [];

  const inspector = () => editor.getByRole('complementary', { name: 'Canvas output inspector' });
  const control = (role, name) => inspector().getByRole(role, { name, exact: true });

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'qv-canvas-output-e2e-'));
    browser = await launchBrowser(['--disable-3d-apis']);
    editor = await (await browser.newContext({ viewport: { width: 1400, height: 900 } })).newPage();
    await editor.goto(mainUrl, { waitUntil: 'load' });
    await editor.locator('.qv-title-bar').waitFor({ timeout: 15000 });
    await openMediaAsUser(editor, mainUrl, writeRampFixture(join(dir, 'ramp.png'), 96, 64));
    output = await (await browser.newContext({ viewport: { width: 640, height: 360 } })).newPage();
    output.on('console', (m) => outputLog.push(m.text()));
    output.on('request', (r) => {
      if (r.url().includes('/invoke/')) outputCalls.push(decodeURIComponent(new URL(r.url()).pathname.slice(8)));
    });
    await output.goto(realtimeUrl, { waitUntil: 'load' });
  });

  after(async () => {
    await browser?.close();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  it('opens from the right rail, switches to Live and is reachable by Tab with its names', async () => {
    await editor.getByRole('button', { name: 'Canvas output', exact: true }).click();
    await inspector().getByRole('heading', { name: 'Canvas Output' }).waitFor();
    // Outside live mode the window cannot be switched on.
    assert.equal(await control('switch', 'Output window').isDisabled(), true);
    await control('button', 'Switch to Live').click();
    await control('switch', 'Hide editor canvas').waitFor();
    await editor.waitForFunction(() => !document.querySelector('[aria-label="Output window"]')?.disabled);
    assert.equal(await control('button', 'Switch to Live').count(), 0);
    // This host has no camera it could register: camera output stays off, says why, and offers
    // no install.
    assert.equal(await control('switch', 'Camera output').isDisabled(), true);
    await inspector().getByText('Camera output is unavailable on this system.').waitFor();
    assert.equal(await control('button', 'Install camera').isDisabled(), true);
    assert.match(await inspector().innerText(), /1920 × 1080 · 30 fps · Video only/);

    await control('button', 'Close canvas output inspector').focus();
    const reached = [];
    for (let i = 0; i < 8; i += 1) {
      await editor.keyboard.press('Tab');
      const name = await editor.evaluate(() => {
        const el = document.activeElement;
        if (!el?.closest('[aria-label="Canvas output inspector"]')) return null;
        return el.getAttribute('aria-label') ?? el.textContent;
      });
      if (name === null) break;
      reached.push(name);
    }
    assert.deepEqual(reached.slice(0, 2), ['Output window', 'Hide editor canvas']);
    assert.ok(reached.includes('Output overlay'), reached.join(', '));
  });

  it('shows the detailed overlay rows in the Canvas Output window once the editor asks for them', async () => {
    await editor.waitForFunction(() => !document.querySelector('.qv-output-overlay')?.classList.contains('ant-select-disabled'));
    await control('combobox', 'Output overlay').click();
    await clickSettled(editor.locator('.ant-select-item-option').filter({ hasText: 'Detailed' }));
    const overlay = output.getByRole('status', { name: 'Output diagnostics' });
    await overlay.waitFor({ timeout: 10000 });
    await output.waitForFunction(
      () => document.querySelector('[aria-label="Output diagnostics"]')?.children.length === 5,
      null,
      { timeout: 10000 },
    );
    const text = await overlay.innerText();
    for (const row of ['Output FPS', 'Frame interval', 'Output size', 'Skipped', 'Present errors']) assert.match(text, new RegExp(row));
    await editor.screenshot({ path: join(shots, 'canvas-output-inspector.png') });
    await output.screenshot({ path: join(shots, 'canvas-output-window-overlay.png') });
  });

  it('keeps "Output overlay" on the mode in force when it is set elsewhere, also after reopening', async () => {
    const shown = () => editor.evaluate(() => document.querySelector('.qv-output-overlay')?.textContent);
    const showing = (label) =>
      editor.waitForFunction((l) => document.querySelector('.qv-output-overlay')?.textContent === l, label, { timeout: 10000 });
    assert.equal(await shown(), 'Detailed');
    // Set without the selector, as automation or another editor page does.
    const set = await caller(editor)('set_output_diagnostics_mode', { mode: 'fps' });
    assert.equal(set.status, 200, set.text);
    await showing('FPS');
    await control('button', 'Close canvas output inspector').click();
    await inspector().waitFor({ state: 'detached' });
    await editor.getByRole('button', { name: 'Canvas output', exact: true }).click();
    await showing('FPS');
    await caller(editor)('set_output_diagnostics_mode', { mode: 'off' });
    await showing('Off');
    await control('combobox', 'Output overlay').click();
    await clickSettled(editor.locator('.ant-select-item-option').filter({ hasText: 'Detailed' }));
    await showing('Detailed');
    assert.equal((await caller(editor)('get_output_diagnostics_mode')).text, '"detailed"');
  });

  it('names its picture and fullscreen button, asks for fullscreen with F11 and suppresses the context menu', async () => {
    const picture = output.getByRole('region', { name: 'Realtime canvas output' });
    await picture.waitFor();
    const button = output.getByRole('button', { name: 'Enter fullscreen' });
    assert.equal(await button.getAttribute('title'), 'Fullscreen (F11 or Alt+Enter)');
    assert.equal(await button.innerText(), 'FULL');
    const asked = output.waitForRequest((r) => r.url().endsWith('/invoke/set_realtime_output_fullscreen'));
    await picture.click();
    await output.keyboard.press('F11');
    assert.deepEqual((await asked).postDataJSON(), { fullscreen: true });
    const prevented = await output.evaluate(() => !document.body.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true })));
    assert.equal(prevented, true);
    // The page was opened without an activation of its own: it never acknowledged readiness.
    assert.ok(!outputCalls.includes('acknowledge_realtime_output_readiness'), outputCalls.join(', '));
    assert.ok(outputLog.some((l) => l.includes('Canvas Output activation generation is missing or invalid')), outputLog.join('\n'));
  });

  it(
    'shows the editor frame in the window opened for its activation, fullscreen by F11',
    { skip: !process.env.QV_E2E_HOST_LOG },
    async () => {
      if ((await inspector().count()) === 0) await editor.getByRole('button', { name: 'Canvas output', exact: true }).click();
      const outputWindow = control('switch', 'Output window');
      // Switched on by keyboard: the focus stays on the switch while the window opens.
      await outputWindow.focus();
      await editor.keyboard.press('Enter');
      // The host points the Canvas Output window at the new activation: its page goes there.
      let address = null;
      for (const deadline = Date.now() + 10000; !address && Date.now() < deadline; await editor.waitForTimeout(50)) {
        address = [...readFileSync(process.env.QV_E2E_HOST_LOG, 'utf8').matchAll(ACTIVATION_LINE)].map((m) => m[1]).at(-1) ?? null;
      }
      assert.ok(address, 'no activation address in the host log');
      const page = output;
      await page.goto(address, { waitUntil: 'load' });
      await editor.waitForFunction(() => document.querySelector('[aria-label="Output window"]')?.getAttribute('aria-checked') === 'true' && document.querySelector('[aria-label="Output window"]')?.getAttribute('aria-busy') !== 'true', null, {
        timeout: 20000,
      });
      assert.equal(await editor.evaluate(() => document.activeElement?.getAttribute('aria-label')), 'Output window');
      const picture = page.getByRole('region', { name: 'Realtime canvas output' });
      await page.waitForFunction(() => document.querySelector('.qv-output-canvas')?.width > 0, null, { timeout: 20000 });
      const read = (p, selector) =>
        p.evaluate((s) => {
          const c = document.querySelector(s);
          const d = c.getContext('2d').getImageData(0, 0, c.width, c.height);
          return { width: c.width, height: c.height, data: Array.from(d.data) };
        }, selector);
      const shown = await read(page, '.qv-output-canvas');
      const canvas = await read(editor, '.qv-canvas-element');
      assert.deepEqual([shown.width, shown.height], [canvas.width, canvas.height]);
      assert.deepEqual(shown.data, canvas.data);
      // The editor's telemetry flush is answered by the page once it reported what it painted.
      const flushed = await caller(editor)('flush_realtime_output_presentation_metrics');
      assert.equal(flushed.status, 200, flushed.text);
      assert.equal(JSON.parse(flushed.text).drained, true);
      const metrics = JSON.parse((await caller(editor)('get_realtime_output_presentation_metrics')).text);
      assert.ok(metrics.appPresentedFrames >= 1, JSON.stringify(metrics));
      const paths = metrics.pathCounts.filter((p) => p.appPresentedFrames > 0).map((p) => `${p.transport}/${p.presenter}`);
      assert.deepEqual(paths, ['inline/canvas2d']);
      await picture.click();
      await page.keyboard.press('F11');
      await page.getByRole('button', { name: 'Exit fullscreen' }).waitFor();
      assert.equal(await page.getByRole('button', { name: 'Exit fullscreen' }).innerText(), 'EXIT');
      await page.keyboard.press('F11');
      await page.getByRole('button', { name: 'Enter fullscreen' }).waitFor();
      // This host cannot register the camera: with the window open it still cannot start.
      assert.equal(await control('switch', 'Camera output').isDisabled(), true);
      const shot = PNG.sync.read(await page.screenshot({ path: join(shots, 'canvas-output-window.png') }));
      assert.ok(shot.width > 0);
      // And off again by keyboard: the focus stays on it while the window closes.
      await outputWindow.focus();
      await editor.keyboard.press('Enter');
      await editor.waitForFunction(() => document.querySelector('[aria-label="Output window"]')?.getAttribute('aria-checked') === 'false' && document.querySelector('[aria-label="Output window"]')?.getAttribute('aria-busy') !== 'true', null, {
        timeout: 20000,
      });
      assert.equal(await editor.evaluate(() => document.activeElement?.getAttribute('aria-label')), 'Output window');
    },
  );

  it('closes with "Close canvas output inspector"', async () => {
    if ((await inspector().count()) === 0) await editor.getByRole('button', { name: 'Canvas output', exact: true }).click();
    await control('button', 'Close canvas output inspector').click();
    await inspector().waitFor({ state: 'detached' });
  });
});
