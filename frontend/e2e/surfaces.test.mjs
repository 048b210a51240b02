import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { artifactsDir, launchBrowser } from './server.mjs';

const frontend = join(dirname(fileURLToPath(import.meta.url)), '..');
const config = join(frontend, 'e2e/harness/vite.config.ts');

describe('reporting surfaces', () => {
  let outDir;
  let preview;
  let browser;
  let page;

  before(async () => {
    outDir = mkdtempSync(join(tmpdir(), 'qv-surfaces-'));
    // Each run builds into and serves a folder of its own, so another run's build or preview of
    // the same checkout (a second test run beside this one) is no conflict: vite's
    // one-process-per-project locks are bypassed.
    const build = spawnSync('npx', ['--no-install', 'vite', 'build', '--bypass-lock', '--config', config, '--outDir', outDir], {
      cwd: frontend,
      encoding: 'utf8',
    });
    assert.equal(build.status, 0, build.stderr);
    preview = spawn('npx', ['--no-install', 'vite', 'preview', '--bypass-lock', '--config', config, '--outDir', outDir, '--port', '0', '--strictPort', 'false', '--logLevel', 'info'], {
      cwd: frontend,
      stdio: ['ignore', 'pipe', 'pipe'],
      detached: true,
      env: { ...process.env, NO_COLOR: '1', FORCE_COLOR: '0' },
    });
    const url = await new Promise((resolve, reject) => {
      let text = '';
      let errors = '';
      preview.stderr.on('data', (c) => {
        errors += c;
      });
      const timer = setTimeout(
        () => reject(new Error(`preview did not start: ${text} ${errors}`)),
        120000,
      );
      preview.stdout.on('data', (c) => {
        // Terminal colour codes may still wrap parts of the address.
        text += String(c).replace(/\x1b\[[0-9;]*m/g, '');
        const m = /(http:\/\/127\.0\.0\.1:\d+\/)/.exec(text);
        if (m) {
          clearTimeout(timer);
          resolve(m[1]);
        }
      });
    });
    browser = await launchBrowser();
    page = await browser.newPage({ viewport: { width: 1200, height: 900 } });
    await page.goto(url);
    await page.waitForFunction(() => !!window.harness);
  });

  after(async () => {
    await browser?.close();
    try {
      process.kill(-preview.pid, 'SIGTERM');
    } catch {
      // already gone
    }
    rmSync(outDir, { recursive: true, force: true });
  });

  it('shows the confirmation dialog with its buttons in order and answers each choice', async () => {
    await page.evaluate(() =>
      window.harness.ask({ title: 'Replace the file?', content: 'line one\nline two', keepText: 'Keep both', extraText: 'Discard', okText: 'Replace' }),
    );
    const dialog = page.locator('.qv-confirm-dialog');
    await dialog.locator('.ant-modal-footer').waitFor();
    const labels = await dialog.locator('.ant-modal-footer button').allInnerTexts();
    assert.deepEqual(labels, ['Cancel', 'Keep both', 'Discard', 'Replace']);
    const width = await dialog.evaluate((el) => el.closest('.ant-modal').offsetWidth);
    assert.equal(Math.round(width), 540);
    assert.equal(await dialog.locator('.qv-confirm-content').innerText(), 'line one\nline two');
    assert.ok(await dialog.getByRole('button', { name: 'Discard' }).evaluate((b) => b.classList.contains('ant-btn-dangerous')));
    await page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running'));
    await page.screenshot({ path: join(artifactsDir(), 'confirm-dialog.png') });
    await dialog.getByRole('button', { name: 'Discard' }).click();
    await page.waitForFunction(() => window.harness.answers.length === 1);

    // Closing the dialog answers "cancel"; a second question waits for the first.
    await page.evaluate(() => {
      window.harness.ask({ title: 'First?', content: '' });
      window.harness.ask({ title: 'Second?', content: '' });
    });
    await page.getByText('First?').waitFor();
    const narrow = await page.locator('.qv-confirm-dialog').evaluate((el) => el.closest('.ant-modal').offsetWidth);
    assert.equal(Math.round(narrow), 400);
    await page.locator('.qv-confirm-dialog .ant-modal-close').click();
    await page.getByText('Second?').waitFor();
    await page.locator('.qv-confirm-dialog').getByRole('button', { name: 'OK' }).click();
    await page.waitForFunction(() => window.harness.answers.length === 3);
    assert.deepEqual(await page.evaluate(() => window.harness.answers), ['extra', 'cancel', 'ok']);
  });

  it('answers a queued question only by a choice made on it, not by a double click or a repeated key', async () => {
    await page.evaluate(() => {
      window.harness.answers.length = 0;
      window.harness.ask({ title: 'Delete the layer?', content: '', okText: 'Delete' });
      window.harness.ask({ title: 'Overwrite the file?', content: '', okText: 'Overwrite' });
    });
    const dialog = page.locator('.qv-confirm-dialog');
    await dialog.getByText('Delete the layer?').waitFor();
    await page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running'));
    await dialog.getByRole('button', { name: 'Delete' }).dblclick();
    await dialog.getByText('Overwrite the file?').waitFor();
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => window.harness.answers.length >= 2);
    assert.deepEqual(await page.evaluate(() => window.harness.answers), ['ok', 'cancel']);

    // By keyboard: Enter on the first question's button, Enter again, then Escape.
    await page.evaluate(() => {
      window.harness.answers.length = 0;
      window.harness.ask({ title: 'Apply to all layers?', content: '', okText: 'Apply' });
      window.harness.ask({ title: 'Discard the recording?', content: '', okText: 'Discard' });
    });
    await dialog.getByText('Apply to all layers?').waitFor();
    await dialog.getByRole('button', { name: 'Apply' }).focus();
    await page.keyboard.press('Enter');
    await dialog.getByText('Discard the recording?').waitFor();
    await page.keyboard.press('Enter');
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => window.harness.answers.length >= 2);
    assert.deepEqual(await page.evaluate(() => window.harness.answers), ['ok', 'cancel']);
    await dialog.waitFor({ state: 'hidden' });
  });

  it('keeps one banner entry per key and lists "Dismiss all"', async () => {
    await page.evaluate(() => {
      window.harness.notify('error', 'first text', { key: 'same' });
      window.harness.notify('error', 'second text', { key: 'same' });
      window.harness.reportFatal('GPU lost', 'The device was lost.', undefined, { remediation: 'Restart the app.' });
    });
    const banner = page.getByTestId('error-banner');
    await banner.getByRole('button', { name: 'Dismiss all (2)' }).waitFor();
    const text = await banner.innerText();
    assert.match(text, /second text/);
    assert.doesNotMatch(text, /first text/);
    assert.match(text, /Restart the app\./);
    await page.screenshot({ path: join(artifactsDir(), 'error-banner.png') });
    await banner.getByRole('button', { name: 'Dismiss all (2)' }).click();
    await banner.waitFor({ state: 'detached' });
  });

  it('keeps the buttons of every banner entry in reach when the entries are taller than the window', async () => {
    await page.setViewportSize({ width: 960, height: 800 });
    await page.evaluate(() => {
      for (let i = 1; i <= 8; i++) window.harness.notify('error', `failure number ${i}: ${'a long detail line '.repeat(6)}`, { key: `tall-${i}` });
    });
    const banner = page.getByTestId('error-banner');
    await banner.getByRole('button', { name: 'Dismiss all (8)' }).waitFor();
    await page.screenshot({ path: join(artifactsDir(), 'error-banner-tall.png') });
    const box = await banner.boundingBox();
    assert.ok(box.y + box.height <= 800, `the banner ends at ${box.y + box.height}, below the window`);
    // The last entry's buttons can be scrolled into the window.
    const last = banner.locator('.qv-error-entry').last().getByRole('button', { name: 'Dismiss', exact: true });
    await last.evaluate((el) => el.scrollIntoView({ block: 'end' }));
    const shown = await last.boundingBox();
    assert.ok(shown.y >= box.y && shown.y + shown.height <= box.y + box.height, `the last "Dismiss" (${shown.y}) is inside the banner`);
    await last.click();
    await banner.getByRole('button', { name: 'Dismiss all (7)' }).click();
    await banner.waitFor({ state: 'detached' });
    await page.setViewportSize({ width: 1200, height: 900 });
  });

  it('wraps a long path in a toast and in a banner title inside their boxes', async () => {
    const path = `/home/user/projects/${'alongfoldername'.repeat(12)}/shot.png`;
    await page.evaluate((p) => {
      window.harness.notify('warn', `Missing media file\n\nCouldn't open ${p}. The project loaded without it.`, { duration: 0 });
      window.harness.notify('error', `Couldn't close project: ${p}`, { key: 'long-title' });
    }, path);
    const toast = page.locator('.qv-toast').filter({ hasText: 'missing media file' });
    await toast.waitFor();
    const banner = page.getByTestId('error-banner');
    await banner.waitFor();
    const box = await toast.boundingBox();
    const close = await toast.getByRole('button', { name: 'Dismiss toast' }).boundingBox();
    assert.ok(close.x + close.width <= box.x + box.width, `the toast's dismiss button (${close.x}) is outside the toast (${box.x}, ${box.width} wide)`);
    for (const el of [toast, banner]) {
      const [scroll, client] = await el.evaluate((e) => [e.scrollWidth, e.clientWidth]);
      assert.ok(scroll <= client, `the text runs ${scroll - client} px past the edge`);
    }
    await page.screenshot({ path: join(artifactsDir(), 'long-path-toast.png') });
    await toast.getByRole('button', { name: 'Dismiss toast' }).click();
    await banner.getByRole('button', { name: 'Dismiss', exact: true }).click();
    await banner.waitFor({ state: 'detached' });
    await toast.waitFor({ state: 'detached' });
  });

  it('runs a notification action and closes the notification', async () => {
    await page.evaluate(() => {
      window.clicked = 0;
      window.harness.notifyWithActions({ title: 'Update ready', description: 'Restart to update.', severity: 'info', actions: [{ label: 'Restart', onClick: () => { window.clicked += 1; } }] });
    });
    const note = page.locator('.ant-notification-notice').filter({ hasText: 'Update ready' });
    await note.waitFor();
    await note.getByRole('button', { name: 'Restart' }).click();
    await note.waitFor({ state: 'detached' });
    assert.equal(await page.evaluate(() => window.clicked), 1);
  });
});
