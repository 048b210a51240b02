// A project whose picture is embedded in its archive, as a user keeps it against
// quorvane-testhost: saved with Embedded media storage, closed, opened again (its picture now
// comes from a working copy) and saved again; the archive still names the picture by the
// name it was saved under, holds the same bytes, and opens again with nothing to relink.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { openMediaAsUser, queueDialogAnswers, writeRampFixture } from './media.mjs';
import { artifactsDir, launchBrowser, startTarget } from './server.mjs';
import { clickSettled } from './menu-motion.mjs';

function manifestOf(archive) {
  return JSON.parse(execFileSync('unzip', ['-p', archive, 'manifest.json'], { encoding: 'utf8', maxBuffer: 1 << 26 }));
}

describe('an embedded picture saved again', { skip: !process.env.QV_E2E_URL && 'needs quorvane-testhost' }, () => {
  let target;
  let browser;
  let page;
  let dir;
  const shots = artifactsDir();
  const pageErrors = [];

  const menu = () => page.getByRole('button', { name: /^Project menu: / });
  const saveDialog = () => page.getByRole('dialog', { name: /^Save Project/ });

  async function projectMenu(item) {
    await menu().click();
    await clickSettled(page.getByRole('menuitem', { name: item }));
  }

  async function openProject(archive, name) {
    await page.getByRole('button', { name: 'Open Project' }).waitFor();
    await queueDialogAnswers(target.url, [archive]);
    await page.getByRole('button', { name: 'Open Project' }).click();
    await page.getByRole('button', { name: `Project menu: ${name}` }).waitFor({ timeout: 60000 });
    await page.waitForFunction(() => document.querySelector('input[aria-label="search effects"]')?.disabled === false, null, { timeout: 60000 });
  }

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'qv-embedded-media-e2e-'));
    target = await startTarget();
    browser = await launchBrowser(['--disable-3d-apis']);
    page = await (await browser.newContext({ viewport: { width: 1400, height: 900 } })).newPage();
    page.on('pageerror', (e) => pageErrors.push(String(e)));
    await page.goto(target.url, { waitUntil: 'load' });
    await page.locator('.qv-title-bar').waitFor({ timeout: 15000 });
    await openMediaAsUser(page, target.url, writeRampFixture(join(dir, 'ramp.png'), 96, 64));
  });

  after(async () => {
    await browser?.close();
    await target?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  it('keeps the name the picture was saved under, and the picture, across saves', async () => {
    const archive = join(dir, 'kept.qvane');
    await projectMenu('Save As');
    await saveDialog().getByRole('textbox', { name: 'Name' }).fill('Kept');
    await saveDialog().getByRole('combobox', { name: 'Media storage' }).click();
    await clickSettled(page.locator('.ant-select-dropdown:visible .ant-select-item-option').filter({ hasText: 'Embedded' }));
    await queueDialogAnswers(target.url, [archive]);
    await saveDialog().getByRole('button', { name: 'Save', exact: true }).click();
    await saveDialog().waitFor({ state: 'hidden' });
    const first = manifestOf(archive).media.primary;
    assert.equal(first.referenceType, 'embedded');
    assert.equal(first.filename, 'ramp.png');

    await projectMenu(/^Close Project/);
    await openProject(archive, 'Kept');
    // Save: the picture is embedded again from the working copy the archive was opened into.
    await page.evaluate(() => document.activeElement?.blur?.());
    await page.keyboard.press('Control+s');
    await page.locator('.qv-toast-message').filter({ hasText: 'project saved' }).last().waitFor();
    const again = manifestOf(archive).media.primary;
    assert.equal(again.referenceType, 'embedded');
    assert.equal(again.filename, 'ramp.png', 'the archive names the picture as it was saved');
    assert.equal(again.checksum, first.checksum);
    assert.equal(again.data, first.data);

    await projectMenu(/^Close Project/);
    await openProject(archive, 'Kept');
    await page.screenshot({ path: join(shots, 'embedded-media-reopened.png') });
    await page.locator('.qv-toast-message').filter({ hasText: 'project loaded' }).last().waitFor();
    assert.equal(await page.getByRole('dialog', { name: 'Missing media' }).count(), 0, 'nothing to relink');
    assert.deepEqual(pageErrors, []);
  });
});
