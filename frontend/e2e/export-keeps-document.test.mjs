// An animation export renders every frame from the open document, so that document stays while
// the export runs, as a user meets it against quorvane-testhost: a saved project dropped on the
// window meanwhile does not replace it (the error banner says why, the export goes on), and once
// the export was cancelled the same drop opens the project.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { openMediaAsUser, queueDialogAnswers, writeEdgeFixture, writeRampFixture } from './media.mjs';
import { clickSettled } from './menu-motion.mjs';
import { launchBrowser, startTarget } from './server.mjs';

const HELD = 'An export is running from this document. Let it finish, or cancel it, before closing or replacing the document.';

describe('the document of a running export', { skip: !process.env.QV_E2E_URL && 'needs quorvane-testhost' }, () => {
  let target;
  let browser;
  let page;
  let dir;
  let token;
  const pageErrors = [];

  const blur = () => page.evaluate(() => document.activeElement instanceof HTMLElement && document.activeElement.blur());
  const toast = (text) => page.locator('.qv-toast-message', { hasText: new RegExp(`^${text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`, 'i') }).first();
  const menuButton = () => page.getByRole('button', { name: /^Project menu: / });
  const dialog = () => page.getByRole('dialog', { name: 'Export Animation' });
  const notice = (text) => page.locator('.ant-notification-notice, .qv-toast, [role="status"], [role="alert"]').filter({ hasText: text }).first();

  async function drop(path) {
    const r = await fetch(new URL('/invoke/plugin%3Aevent%7Cemit', target.url), {
      method: 'POST',
      headers: { 'x-quorvane-token': token, 'content-type': 'application/json' },
      body: JSON.stringify({ event: 'window:file-drop', payload: { type: 'drop', paths: [path] } }),
    });
    assert.equal(r.status, 200, await r.text());
  }

  async function dontSave() {
    const question = page.getByRole('dialog', { name: 'Unsaved changes' });
    await question.getByRole('button', { name: "Don't Save" }).click();
    await question.waitFor({ state: 'hidden' });
  }

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'qv-export-document-e2e-'));
    writeEdgeFixture(join(dir, 'shot.png'), 64, 48);
    writeRampFixture(join(dir, 'other.png'), 64, 48);
    target = await startTarget();
    token = new URL(target.url).searchParams.get('token');
    browser = await launchBrowser();
    page = await (await browser.newContext({ viewport: { width: 1400, height: 900 } })).newPage();
    page.on('pageerror', (e) => pageErrors.push(String(e)));
    await page.goto(target.url, { waitUntil: 'load' });
    await page.locator('.qv-title-bar').waitFor({ timeout: 15000 });
    // The project to drop later, saved and closed.
    await openMediaAsUser(page, target.url, join(dir, 'other.png'));
    await queueDialogAnswers(target.url, [join(dir, 'other.qvane')]);
    await blur();
    await page.keyboard.press('Control+s');
    const save = page.getByRole('dialog', { name: 'Save Project' });
    await save.getByLabel('Name').fill('other');
    await save.getByLabel('Name').press('Enter');
    await toast('Saved "other"').waitFor();
    await blur();
    await page.keyboard.press('Control+w');
    await page.locator('.qv-welcome-screen').waitFor();
    await openMediaAsUser(page, target.url, join(dir, 'shot.png'));
  });

  after(async () => {
    await browser?.close();
    await target?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  it('stays while the export runs, and a project dropped meanwhile opens once it was cancelled', async () => {
    await page.locator('.qv-title-bar').getByText('Video', { exact: true }).click();
    const timeline = page.getByRole('region', { name: 'Timeline' });
    await timeline.getByRole('toolbar', { name: 'Transport' }).waitFor();
    // Thirty minutes at 60 fps: far longer than the steps taken while it runs.
    const minutes = timeline.getByLabel('Animation duration minutes');
    await minutes.fill('30');
    await minutes.press('Enter');
    await menuButton().click();
    await clickSettled(page.getByRole('menuitem', { name: 'Export Animation' }));
    await page.waitForFunction(() => {
      const d = [...document.querySelectorAll('[role="dialog"]')].find((e) => e.textContent.includes('Export Animation'));
      const b = d && [...d.querySelectorAll('button')].find((x) => x.textContent.trim() === 'Export');
      return b && !b.disabled;
    });
    await queueDialogAnswers(target.url, [join(dir, 'shot.mp4')]);
    await dialog().getByRole('button', { name: 'Export', exact: true }).click();
    await dialog().getByText(/^Frame \d+ \/ 108\d\d\d/).waitFor({ timeout: 60000 });

    await drop(join(dir, 'other.qvane'));
    await page.getByTestId('error-banner').getByText(HELD).waitFor();
    assert.match(await menuButton().getAttribute('aria-label'), /shot\.png/);
    assert.equal(await page.getByRole('dialog', { name: 'Unsaved changes' }).count(), 0);
    assert.ok(await dialog().getByText('Rendering frames').isVisible(), 'the export still runs');

    await dialog().getByRole('button', { name: 'Cancel' }).click();
    await notice('Export cancelled').waitFor({ timeout: 60000 });
    await dialog().waitFor({ state: 'hidden' });
    await drop(join(dir, 'other.qvane'));
    await dontSave();
    await toast('Project loaded').waitFor({ timeout: 60000 });
    assert.match(await menuButton().getAttribute('aria-label'), /other/);
    assert.deepEqual(pageErrors, []);
  });
});
