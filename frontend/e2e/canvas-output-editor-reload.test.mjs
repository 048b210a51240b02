import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { caller, mainUrl, openOutputPage, openOutputWindowInLive, realtimeUrl } from './canvas-output-pages.mjs';
import { openMediaAsUser, writeRampFixture } from './media.mjs';
import { launchBrowser } from './server.mjs';
import { until } from './wait.mjs';

// The editor page loaded again while its Canvas Output window shows a frame (a reload, or the
// liveness probe's reload of the web view): the page comes back on the start screen with no
// project, and the window must not stay open on the old project's last frame.

describe('Canvas Output when the editor page loads again', { skip: (!mainUrl || !realtimeUrl || !process.env.QV_E2E_HOST_LOG) && 'needs quorvane-testhost' }, () => {
  let browser;
  let editor;
  let output;
  let dir;
  const pageErrors = [];

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'qv-canvas-output-reload-e2e-'));
    browser = await launchBrowser(['--disable-3d-apis']);
    editor = await (await browser.newContext({ viewport: { width: 1400, height: 900 } })).newPage();
    editor.on('pageerror', (e) => pageErrors.push(String(e)));
    await editor.goto(mainUrl, { waitUntil: 'load' });
    await editor.locator('.qv-title-bar').waitFor({ timeout: 15000 });
    await openMediaAsUser(editor, mainUrl, writeRampFixture(join(dir, 'ramp.png'), 96, 64));
    output = await openOutputPage(browser, pageErrors);
  });

  after(async () => {
    await browser?.close();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  it('closes the window once the reloaded editor is on the start screen', async () => {
    await openOutputWindowInLive(editor, output);
    await output.waitForFunction(() => document.querySelector('.qv-output-canvas')?.width === 96, null, { timeout: 20000 });
    const enabled = async () => (await caller(editor)('get_realtime_output_enabled')).text;
    assert.equal(await enabled(), 'true');

    await editor.reload({ waitUntil: 'load' });
    await editor.getByRole('button', { name: 'New project' }).first().waitFor({ timeout: 15000 });
    await until(async () => (await enabled()) === 'false', 'the Canvas Output closed after the reload', 20000);
    // Its page's session went with the window.
    const take = await caller(output)('get_output_diagnostics_mode');
    assert.equal(take.status, 403, take.text);
    assert.deepEqual(pageErrors, []);
  });
});
