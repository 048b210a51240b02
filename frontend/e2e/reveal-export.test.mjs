// "Reveal file" in the notification of a finished still export shows the written file in
// the desktop's file browser: against quorvane-testhost, whose file browser is the recording
// xdg-open of run-testhost, the file's folder is opened and the call answers without error.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readFileSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { PNG } from 'pngjs';
import { openMediaAsUser, queueDialogAnswers } from './media.mjs';
import { artifactsDir, launchBrowser, startTarget } from './server.mjs';
import { clickSettled } from './menu-motion.mjs';

function writeFixture(path) {
  const png = new PNG({ width: 32, height: 24 });
  for (let i = 0; i < png.data.length; i += 4) png.data.set([200, 90, 30, 255], i);
  writeFileSync(path, PNG.sync.write(png));
  return path;
}

const openedFolders = (log) => readFileSync(log, 'utf8').split('\n');

describe('reveal of an export', { skip: !process.env.QV_E2E_URL && 'needs quorvane-testhost' }, () => {
  let target;
  let browser;
  let page;
  let dir;
  const pageErrors = [];

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'qv-reveal-export-e2e-'));
    const fixture = writeFixture(join(dir, 'flat.png'));
    target = await startTarget();
    browser = await launchBrowser(['--disable-3d-apis']);
    const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
    page = await context.newPage();
    page.on('pageerror', (e) => pageErrors.push(String(e)));
    await page.goto(target.url, { waitUntil: 'load' });
    await page.locator('.qv-title-bar').waitFor({ timeout: 15000 });
    await openMediaAsUser(page, target.url, fixture);
  });

  after(async () => {
    if (page) await page.screenshot({ path: join(artifactsDir(), 'reveal-export-last.png') }).catch(() => {});
    await browser?.close();
    await target?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  it('opens the folder of the exported file', async (t) => {
    const log = process.env.QV_E2E_XDG_OPEN_LOG;
    if (!log) {
      t.skip('needs the recording xdg-open of run-testhost');
      return;
    }
    const exportFolder = join(dir, 'exports of today');
    const path = join(exportFolder, 'still.png');
    const dialog = page.getByRole('dialog', { name: 'Export Still Image' });
    await page.evaluate(() => document.activeElement?.blur?.());
    await page.keyboard.press('Control+e');
    await dialog.waitFor();
    await dialog.getByLabel('Format').click();
    await clickSettled(page.locator('.ant-select-item-option', { hasText: /^PNG$/ }));
    mkdirSync(exportFolder);
    await queueDialogAnswers(target.url, [path]);
    await dialog.getByRole('button', { name: 'Export' }).click();
    const done = page.locator('.ant-notification-notice', { hasText: 'Export complete' }).filter({ hasText: path });
    await done.waitFor({ timeout: 60000 });
    assert.ok(!openedFolders(log).includes(exportFolder), 'nothing opened before the click');

    const answered = page.waitForResponse((r) => r.url().endsWith('/invoke/reveal_recent_file'));
    await done.getByRole('button', { name: 'Reveal file' }).click();
    const response = await answered;
    assert.equal(response.status(), 200, await response.text());
    assert.equal(await response.text(), 'null');
    // The opener runs on after the answer: wait for its line.
    const started = Date.now();
    while (!openedFolders(log).includes(exportFolder) && Date.now() - started < 20000) {
      await page.waitForTimeout(50);
    }
    assert.ok(openedFolders(log).includes(exportFolder), readFileSync(log, 'utf8'));
    assert.equal(await page.getByText("Couldn't reveal exported file").count(), 0);
    assert.deepEqual(pageErrors, []);
  });

  // The notification fades out after the first press, and its button still takes a second one.
  for (const [how, press] of [
    ['a double click', (button) => button.dblclick()],
    [
      'Enter pressed twice',
      async (button) => {
        await button.focus();
        await page.keyboard.press('Enter');
        await page.keyboard.press('Enter');
      },
    ],
  ]) {
    it(`reveals the file once for ${how} on "Reveal file"`, async () => {
      const path = join(dir, `${how.replaceAll(' ', '-')}.png`);
      const dialog = page.getByRole('dialog', { name: 'Export Still Image' });
      await page.evaluate(() => document.activeElement?.blur?.());
      await page.keyboard.press('Control+e');
      await dialog.waitFor();
      await queueDialogAnswers(target.url, [path]);
      await dialog.getByRole('button', { name: 'Export' }).click();
      const done = page.locator('.ant-notification-notice', { hasText: 'Export complete' }).filter({ hasText: path });
      await done.waitFor({ timeout: 60000 });
      const reveals = [];
      const onRequest = (r) => r.url().endsWith('/invoke/reveal_recent_file') && reveals.push(r);
      page.on('request', onRequest);
      try {
        await press(done.getByRole('button', { name: 'Reveal file' }));
        await done.waitFor({ state: 'detached' });
        await reveals[0]?.response();
      } finally {
        page.off('request', onRequest);
      }
      assert.equal(reveals.length, 1);
      assert.deepEqual(pageErrors, []);
    });
  }
});
