// Smart Select and the AI layers as a user meets them: a Smart Select layer in a
// quorvane-testhost of this file's own with the small matte model installed in the resource
// folder beside the program (Generate, the size badge and the cut-out canvas, a second run
// cancelled without any error, a Pin run cancelled before the host had it writing nothing);
// and, signed out, an AI Image layer whose Generate is disabled with the sign-in text.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { copyFileSync, linkSync, mkdtempSync, rmSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, it } from 'node:test';
import { PNG } from 'pngjs';
import { openMediaAsUser, searchAndAddEffect, writeEdgeFixture } from './media.mjs';
import { artifactsDir, launchBrowser } from './server.mjs';
import { startHostProgram } from './stock-services.mjs';

const repo = join(dirname(fileURLToPath(import.meta.url)), '..', '..');

// The program beside its resources: a hard link in the folder when it can, else a copy.
function installProgram(dir) {
  const exe = join(dir, 'quorvane-testhost');
  try {
    linkSync(process.env.QV_E2E_HOST_EXE, exe);
  } catch {
    copyFileSync(process.env.QV_E2E_HOST_EXE, exe);
  }
  const made = spawnSync('/usr/bin/python3', [join(repo, 'tools', 'smart_mask_models', 'make_test_models.py'), dir], { encoding: 'utf8' });
  assert.equal(made.status, 0, made.stderr);
  return exe;
}

describe('Smart Select and AI layers', { skip: !process.env.QV_E2E_HOST_EXE && 'needs quorvane-testhost', timeout: 240000 }, () => {
  let dir;
  let host;
  let browser;
  let page;
  const shots = artifactsDir();
  const pageErrors = [];
  const inspector = () => page.getByRole('complementary', { name: 'Inspector' });
  const canvasShot = async () => PNG.sync.read(await page.locator('canvas.qv-canvas-element').screenshot());

  before(async () => {
    // The program's folder sits with the artefacts, on the file system of the build.
    dir = mkdtempSync(join(shots, 'qv-smart-select-'));
    host = await startHostProgram(installProgram(dir), [], dir);
    browser = await launchBrowser();
    const context = await browser.newContext({ viewport: { width: 1400, height: 1000 } });
    page = await context.newPage();
    page.on('pageerror', (e) => pageErrors.push(String(e)));
    await page.goto(host.url, { waitUntil: 'load' });
    await page.locator('.qv-title-bar').waitFor({ timeout: 15000 });
    await openMediaAsUser(page, host.url, writeEdgeFixture(join(dir, 'edge.png'), 320, 200));
  });

  after(async () => {
    await browser?.close();
    await host?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  it('generates a matte with the installed model and cancels a second run quietly', async () => {
    await page.locator('canvas.qv-canvas-element').waitFor();
    const before = await canvasShot();
    await searchAndAddEffect(page, 'smart select', 'Smart Select');
    await inspector()
      .getByRole('heading', { name: 'Smart Select' })
      .waitFor({ timeout: 15000 })
      .catch(async (err) => {
        await page.screenshot({ path: join(shots, 'smart-select-add-failed.png') });
        throw err;
      });
    const generate = inspector().getByRole('button', { name: 'Generate', exact: true });
    await generate.waitFor();
    await page.waitForFunction(() => [...document.querySelectorAll('button')].some((b) => b.textContent === 'Generate' && !b.disabled), null, { timeout: 30000 });
    await generate.click();
    const badge = inspector().locator('.qv-badge').filter({ hasText: /^\d+×\d+$/ });
    await badge.waitFor({ timeout: 60000 }).catch(async (err) => {
      await page.screenshot({ path: join(shots, 'smart-select-generate-failed.png') });
      throw new Error(`${err}: ${await page.locator('[role="alert"], .qv-error-banner').allTextContents()}`);
    });
    // The cut-out reaches the canvas.
    let changed = 0;
    for (let i = 0; i < 100 && changed === 0; i++) {
      await page.waitForTimeout(200);
      const now = await canvasShot();
      changed = 0;
      for (let j = 0; j < now.data.length && j < before.data.length; j += 4) if (Math.abs(now.data[j + 3] - before.data[j + 3]) + Math.abs(now.data[j] - before.data[j]) > 24) changed++;
    }
    await inspector().screenshot({ path: join(shots, 'smart-select-generated.png') });
    await page.screenshot({ path: join(shots, 'smart-select-canvas.png') });
    assert.ok(changed > 0, 'the canvas shows the cut-out');

    // The second run is held on its way to the host until Cancel has been pressed, so the
    // cancel always meets a running generation; its late answer must show no error either.
    let release;
    const held = new Promise((r) => (release = r));
    const route = '**/invoke/smart_mask_generate';
    await page.route(route, async (r) => {
      await held;
      await r.continue();
    });
    const answered = page.waitForResponse((r) => r.url().includes('/invoke/smart_mask_generate'), { timeout: 60000 });
    await inspector().getByRole('button', { name: 'Regenerate', exact: true }).click();
    await inspector().getByRole('button', { name: 'Cancel', exact: true }).click();
    release();
    await answered;
    await page.unroute(route);
    await inspector().getByRole('button', { name: 'Regenerate', exact: true }).waitFor({ timeout: 60000 });
    assert.equal(await page.getByText(/^Smart Select failed/).count(), 0);
    assert.deepEqual(pageErrors, []);
  });

  // Cancel pressed before the host has the run's first call (here the preparation is held on
  // its way): the host has nothing to stop and answers false, yet the run must stop, so the
  // pin's cleared result stays cleared.
  it('stops a Pin run cancelled before the host had it', async () => {
    await inspector().getByRole('combobox', { name: 'Selection' }).click();
    await page.getByRole('option', { name: 'Pin', exact: true }).click();
    await inspector().getByRole('button', { name: 'Add pin', exact: true }).click();
    const badge = inspector().locator('.qv-badge').filter({ hasText: /^\d+×\d+$/ });
    await badge.waitFor({ state: 'detached' });
    const regenerate = inspector().getByRole('button', { name: 'Regenerate', exact: true });
    let release;
    const held = new Promise((r) => (release = r));
    const route = '**/invoke/smart_mask_sam_prepare';
    await page.route(route, async (r) => {
      await held;
      await r.continue();
    });
    const cancelAnswer = page.waitForResponse((r) => r.url().includes('/invoke/cancel_smart_mask_request'));
    await regenerate.click();
    await inspector().getByRole('button', { name: 'Cancel', exact: true }).click();
    assert.equal(await (await cancelAnswer).json(), false, 'the host had no such request to cancel');
    release();
    await page.waitForResponse((r) => r.url().includes('/invoke/smart_mask_sam_prepare'));
    await page.unroute(route);
    await inspector().getByRole('button', { name: 'Cancel', exact: true }).waitFor({ state: 'detached', timeout: 60000 });
    await inspector().screenshot({ path: join(shots, 'smart-select-pin-cancelled.png') });
    assert.equal(await badge.count(), 0, 'the cancelled run wrote no matte');
    assert.equal(await page.getByText(/^Smart Select failed/).count(), 0);
    // The next run is not taken for cancelled.
    await regenerate.click();
    await badge.waitFor({ timeout: 60000 });
    assert.deepEqual(pageErrors, []);
  });

  it('keeps Generate of an AI Image layer disabled while signed out', async () => {
    await searchAndAddEffect(page, 'ai image', 'AI Image');
    await inspector().getByRole('heading', { name: 'AI Image' }).waitFor({ timeout: 15000 });
    const generate = inspector().getByRole('button', { name: 'Generate', exact: true });
    await generate.waitFor();
    assert.equal(await generate.isDisabled(), true);
    assert.equal(await generate.getAttribute('title'), 'Sign in to use quorvane AI.');
    await inspector().screenshot({ path: join(shots, 'ai-image-signed-out.png') });
  });
});
