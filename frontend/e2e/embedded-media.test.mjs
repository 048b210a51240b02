// A project whose picture (or base video) is embedded in its archive, as a user keeps it against
// quorvane-testhost: saved with Embedded media storage, closed, opened again (its source now
// comes from a working copy) and saved again; the archive still names the source by the
// name it was saved under, holds the same bytes, and opens again with nothing to relink; a
// picture whose embedded bytes are not the ones the archive records is reported on opening.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { PNG } from 'pngjs';
import { manifestOf, openMediaAsUser, queueDialogAnswers, writeRampFixture } from './media.mjs';
import { artifactsDir, launchBrowser, startTarget } from './server.mjs';
import { clickSettled } from './menu-motion.mjs';
import { afterNewToast } from './wait.mjs';

describe('an embedded picture or base video saved again', { skip: !process.env.QV_E2E_URL && 'needs quorvane-testhost' }, () => {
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

  // "Save As" with Embedded media storage under `name`; the source row names `source`.
  async function saveEmbeddedAs(archive, name, source) {
    await projectMenu('Save As');
    await saveDialog().getByRole('textbox', { name: 'Name' }).fill(name);
    assert.match(await saveDialog().innerText(), new RegExp(`Source\\s+${source.replace('.', '\\.')}`));
    await saveDialog().getByRole('combobox', { name: 'Media storage' }).click();
    await clickSettled(page.locator('.ant-select-dropdown:visible .ant-select-item-option').filter({ hasText: 'Embedded' }));
    await queueDialogAnswers(target.url, [archive]);
    await saveDialog().getByRole('button', { name: 'Save', exact: true }).click();
    await saveDialog().waitFor({ state: 'hidden' });
  }

  // A picture of one colour.
  function solidPng(path, width, height, colour) {
    const png = new PNG({ width, height });
    for (let i = 0; i < width * height * 4; i += 4) png.data.set([...colour, 255], i);
    writeFileSync(path, PNG.sync.write(png));
    return path;
  }

  // A copy of `archive` whose manifest went through `change`.
  function changedArchive(archive, copy, change) {
    const work = mkdtempSync(join(tmpdir(), 'qv-embedded-manifest-'));
    try {
      writeFileSync(join(work, 'manifest.json'), JSON.stringify(change(manifestOf(archive))));
      copyFileSync(archive, copy);
      execFileSync('zip', ['-q', copy, 'manifest.json'], { cwd: work });
    } finally {
      rmSync(work, { recursive: true, force: true });
    }
    return copy;
  }

  // Ctrl+S on the open project; answers the primary media record the archive then holds.
  async function savedAgain(archive) {
    await page.evaluate(() => document.activeElement?.blur?.());
    await afterNewToast(page, 'project saved', () => page.keyboard.press('Control+s'));
    return manifestOf(archive).media.primary;
  }

  // Opens `archive` from the welcome screen and waits until it is in: the project menu names
  // it before the opening ends, and the "project loaded" of an earlier opening may still show.
  async function openProject(archive, name) {
    await page.getByRole('button', { name: 'Open Project' }).waitFor();
    await queueDialogAnswers(target.url, [archive]);
    await afterNewToast(page, 'project loaded', () => page.getByRole('button', { name: 'Open Project' }).click(), 60000);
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
    await saveEmbeddedAs(archive, 'Kept', 'ramp.png');
    const first = manifestOf(archive).media.primary;
    assert.equal(first.referenceType, 'embedded');
    assert.equal(first.filename, 'ramp.png');

    await projectMenu(/^Close Project/);
    await openProject(archive, 'Kept');
    // Save: the picture is embedded again from the working copy the archive was opened into.
    const again = await savedAgain(archive);
    assert.equal(again.referenceType, 'embedded');
    assert.equal(again.filename, 'ramp.png', 'the archive names the picture as it was saved');
    assert.equal(again.checksum, first.checksum);
    assert.equal(again.data, first.data);

    await projectMenu(/^Close Project/);
    await openProject(archive, 'Kept');
    await page.screenshot({ path: join(shots, 'embedded-media-reopened.png') });
    assert.equal(await page.getByRole('dialog', { name: 'Missing media' }).count(), 0, 'nothing to relink');
    assert.deepEqual(pageErrors, []);
  });

  it('a base video keeps the name it was saved under, in the save dialog and in the archive, across saves', async () => {
    const clip = join(dir, 'clip.mp4');
    execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=size=64x48:rate=30:duration=1', '-c:v', 'libx264', '-pix_fmt', 'yuv420p', clip]);
    await projectMenu(/^Close Project/);
    await openMediaAsUser(page, target.url, clip);
    const archive = join(dir, 'clip-kept.qvane');
    await saveEmbeddedAs(archive, 'Clip kept', 'clip.mp4');
    const first = manifestOf(archive).media.primary;
    assert.equal(first.type, 'video');
    assert.equal(first.referenceType, 'embedded');
    assert.equal(first.filename, 'clip.mp4');

    await projectMenu(/^Close Project/);
    await openProject(archive, 'Clip kept');
    // The clip now plays from the working copy the archive was opened into.
    await projectMenu('Save As');
    assert.match(await saveDialog().innerText(), /Source\s+clip\.mp4/, 'the save dialog names the clip, not its working copy');
    await saveDialog().getByRole('button', { name: 'Cancel' }).click();
    await saveDialog().waitFor({ state: 'hidden' });
    const again = await savedAgain(archive);
    assert.equal(again.referenceType, 'embedded');
    assert.equal(again.filename, 'clip.mp4', 'the archive names the clip as it was saved');

    await projectMenu(/^Close Project/);
    await openProject(archive, 'Clip kept');
    assert.equal(await page.getByRole('dialog', { name: 'Missing media' }).count(), 0, 'nothing to relink');
    assert.deepEqual(pageErrors, []);
  });

  it('a picture whose embedded bytes differ from the recorded ones opens with the damage reported', async () => {
    const archive = join(dir, 'swapped-source.qvane');
    await projectMenu(/^Close Project/);
    await openMediaAsUser(page, target.url, writeRampFixture(join(dir, 'photo.png'), 96, 64));
    await saveEmbeddedAs(archive, 'Swapped', 'photo.png');
    await projectMenu(/^Close Project/);
    // Bytes of another picture under the record of the saved one: of the same size, and of another size.
    const cases = [
      { name: 'same size', picture: solidPng(join(dir, 'other.png'), 96, 64, [200, 30, 30]) },
      { name: 'other size', picture: solidPng(join(dir, 'small.png'), 40, 30, [30, 30, 200]) },
    ];
    for (const { name, picture } of cases) {
      const bytes = readFileSync(picture).toString('base64');
      const copy = changedArchive(archive, join(dir, `swapped-${name.replace(' ', '-')}.qvane`), (m) => {
        m.media.primary.data = bytes;
        return m;
      });
      await openProject(copy, 'Swapped');
      const dialog = page.getByRole('dialog', { name: 'Missing media' });
      await dialog.waitFor({ timeout: 30000 });
      const alert = dialog.getByRole('alert');
      await alert.waitFor();
      const text = await alert.innerText();
      assert.match(text, /Media recovery failed/, name);
      assert.match(text, /Embedded project media is corrupt or unavailable\. Reopen an intact project archive\./, name);
      assert.match(text, /photo\.png: This file does not match the saved source checksum\. Choose the original media file/, name);
      assert.equal(await dialog.getByRole('button', { name: /^Locate/ }).count(), 0, `${name}: a picture of the archive is not offered for locating`);
      await dialog.getByRole('button', { name: 'Close' }).last().click();
      await dialog.waitFor({ state: 'hidden' });
      await projectMenu(/^Close Project/);
    }
    assert.deepEqual(pageErrors, []);
  });
});
