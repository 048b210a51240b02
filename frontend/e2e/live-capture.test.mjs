// A live camera on a media layer as a user starts it against quorvane-testhost, with
// Chromium's fake camera: a native session opens, the layer's frames travel to the host and the
// status reads their size; stopping ends the native session, and a frame the host refuses
// ends the capture with the host's text; a project saved with a camera this machine lacks
// names the failed start. (Showing a live session's frames
// on the canvas is the live render pump's work.)
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { closeAndReopenProject, manifestOf, openMediaAsUser, queueDialogAnswers, searchAndAddEffect, writeEdgeFixture } from './media.mjs';
import { artifactsDir, launchBrowser, startTarget } from './server.mjs';
import { clickSettled } from './menu-motion.mjs';

describe('live camera capture', { skip: !process.env.QV_E2E_URL && 'needs quorvane-testhost' }, () => {
  let target;
  let browser;
  let page;
  let dir;
  const shots = artifactsDir();
  const pageErrors = [];
  const commands = [];

  const inspector = () => page.getByRole('complementary', { name: 'Inspector' });

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'qv-live-capture-e2e-'));
    const fixture = writeEdgeFixture(join(dir, 'edge.png'), 240, 160);
    target = await startTarget();
    browser = await launchBrowser();
    const context = await browser.newContext({ viewport: { width: 1400, height: 950 }, permissions: ['camera'] });
    page = await context.newPage();
    page.on('pageerror', (e) => pageErrors.push(String(e)));
    page.on('request', (r) => {
      const m = /\/(push_live_video_frame|create_live_video_session|stop_live_video)(?:\?|$)/.exec(r.url());
      if (m) commands.push(m[1]);
    });
    await page.goto(target.url, { waitUntil: 'load' });
    await page.locator('.qv-title-bar').waitFor({ timeout: 15000 });
    await openMediaAsUser(page, target.url, fixture);
  });

  after(async () => {
    await browser?.close();
    await target?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  it('starts the default camera, shows its frames and stops the session', async () => {
    await searchAndAddEffect(page, 'live video', 'Live Video');
    await inspector().getByRole('button', { name: 'Start capture' }).waitFor({ timeout: 15000 });
    await inspector().getByRole('combobox', { name: 'Resolution' }).click();
    await clickSettled(page.getByRole('option', { name: '640 × 480' }));

    await inspector().getByRole('button', { name: 'Start capture' }).click();
    await inspector().getByTestId('capture-status').getByText(/ × \d+ · Live$/).waitFor({ timeout: 20000 });
    for (let i = 0; i < 100 && commands.filter((c) => c === 'push_live_video_frame').length < 3; i++) await page.waitForTimeout(100);
    assert.equal(commands[0], 'create_live_video_session');
    assert.ok(commands.filter((c) => c === 'push_live_video_frame').length >= 3, 'frames reach the host');

    // Frames fit inside the chosen 640 x 480.
    const [w, h] = (await inspector().getByTestId('capture-status').textContent()).match(/^(\d+) × (\d+) · Live$/).slice(1).map(Number);
    assert.ok(w > 0 && h > 0 && w <= 640 && h <= 480, `${w} x ${h}`);
    await page.screenshot({ path: join(shots, 'live-capture-camera.png') });

    await inspector().getByRole('button', { name: 'Stop capture' }).click();
    await inspector().getByTestId('capture-status').getByText('Stopped').waitFor({ timeout: 10000 });
    for (let i = 0; i < 50 && !commands.includes('stop_live_video'); i++) await page.waitForTimeout(100);
    assert.ok(commands.includes('stop_live_video'), 'the native session is stopped');
    assert.deepEqual(pageErrors, []);
  });

  it('ends the capture with the host\'s text when the host refuses its frames', async () => {
    const created = page.waitForResponse((r) => /\/create_live_video_session(?:\?|$)/.test(r.url()));
    await inspector().getByRole('button', { name: 'Start capture' }).click();
    const sessionId = JSON.parse(await (await created).text());
    await inspector().getByTestId('capture-status').getByText(/ × \d+ · Live$/).waitFor({ timeout: 20000 });

    // The host ends the session behind the page's back: every later frame is refused.
    const stopped = await page.evaluate(async (id) => {
      const r = await fetch('/invoke/stop_live_video', { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify({ sessionId: id }) });
      return r.ok;
    }, sessionId);
    assert.ok(stopped);

    const alert = inspector().getByRole('alert');
    await alert.waitFor({ timeout: 20000 });
    assert.equal(await alert.textContent(), 'Live video capture has stopped.');
    assert.equal(await inspector().getByTestId('capture-status').textContent(), 'Stopped');
    assert.deepEqual(pageErrors, []);
  });

  it('names the failed start of a saved camera that this machine lacks', async () => {
    const archive = join(dir, 'other-camera.qvane');
    await queueDialogAnswers(target.url, [archive]);
    await page.keyboard.press('Control+s');
    const save = page.getByRole('dialog', { name: 'Save Project' });
    await save.getByLabel('Name').fill('other-camera');
    await save.getByLabel('Name').press('Enter');
    await page.locator('.qv-toast', { hasText: 'Saved "other-camera"' }).waitFor({ timeout: 30000 });
    // The project as another machine saved it: its live layer names that machine's camera.
    const manifest = manifestOf(archive);
    const live = manifest.items.find((i) => i.parameters?.sourceKind === 'live');
    live.parameters.captureDeviceId = 'camera-of-another-machine';
    writeFileSync(join(dir, 'manifest.json'), JSON.stringify(manifest));
    execFileSync('zip', ['-q', '-j', archive, join(dir, 'manifest.json')]);

    await closeAndReopenProject(page, target.url, archive);
    await page.getByRole('treeitem', { name: 'Live Video', exact: true }).click();
    await inspector().getByRole('combobox', { name: 'Source' }).getByText('Saved source — refresh to verify').waitFor({ timeout: 15000 });
    await inspector().getByRole('button', { name: 'Start capture' }).click();
    const alert = inspector().getByRole('alert');
    await alert.waitFor({ timeout: 20000 });
    assert.equal(await alert.textContent(), 'Capture could not start: OverconstrainedError (deviceId).');
    assert.equal(await inspector().getByTestId('capture-status').textContent(), 'Stopped');
    assert.deepEqual(pageErrors, []);
  });
});
