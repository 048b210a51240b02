// A text layer whose font family is not installed here (a project made on another machine),
// against quorvane-testhost: its panel says that the text is not drawn, a save keeps the
// family's name, and choosing an installed family draws the text.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { PNG } from 'pngjs';
import { addEffect, whiteBounds, waitForCanvas as waitFor, writePng } from './canvas-shots.mjs';
import { openMediaAsUser, queueDialogAnswers } from './media.mjs';
import { clickSettled } from './menu-motion.mjs';
import { launchBrowser, startTarget } from './server.mjs';

const MISSING = 'Quorvane Absent Grotesk';
const manifestOf = (archive) => JSON.parse(execFileSync('unzip', ['-p', archive, 'manifest.json'], { encoding: 'utf8' }));
const textLayer = (manifest) => manifest.items.find((i) => i.type === 'text');

describe('a text layer whose font family is not installed', { skip: !process.env.QV_E2E_URL && 'needs quorvane-testhost' }, () => {
  let target;
  let browser;
  let page;
  let dir;
  const pageErrors = [];

  const inspector = () => page.getByRole('complementary', { name: 'Inspector' });
  const canvasShot = async () => PNG.sync.read(await page.screenshot({ clip: await page.locator('canvas.qv-canvas-element').boundingBox() }));
  const waitForCanvas = (check, what) => waitFor(page, canvasShot, check, what);

  async function save(archive, menuItem) {
    await page.getByRole('button', { name: /^Project menu: / }).click();
    await clickSettled(page.getByRole('menuitem', { name: menuItem }).first());
    const dialog = page.getByRole('dialog', { name: /Save Project/ });
    await queueDialogAnswers(target.url, [archive]);
    await clickSettled(dialog.getByRole('button', { name: 'Save', exact: true }));
    await dialog.waitFor({ state: 'hidden' });
  }

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'qv-text-missing-font-e2e-'));
    const fixture = join(dir, 'grey.png');
    writePng(fixture, 480, 320, () => [120, 120, 120]);
    target = await startTarget();
    browser = await launchBrowser();
    page = await (await browser.newContext({ viewport: { width: 1400, height: 900 } })).newPage();
    page.on('pageerror', (e) => pageErrors.push(String(e)));
    await page.goto(target.url, { waitUntil: 'load' });
    await page.locator('.qv-title-bar').waitFor({ timeout: 15000 });
    await openMediaAsUser(page, target.url, fixture);
  });

  after(async () => {
    await browser?.close();
    await target?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
    assert.deepEqual(pageErrors, []);
  });

  it('says the text is not drawn, keeps the name on save, and draws once an installed family is chosen', async () => {
    await addEffect(page, 'text', 'Text');
    await inspector().locator('textarea').fill('Far away');
    const saved = join(dir, 'made here.qvane');
    await save(saved, /^Save\b/);
    // The same project as another machine wrote it: its text set in a family this one lacks.
    const work = mkdtempSync(join(tmpdir(), 'qv-text-missing-font-manifest-'));
    const elsewhere = join(dir, 'made elsewhere.qvane');
    const manifest = manifestOf(saved);
    textLayer(manifest).parameters.fontFamily = MISSING;
    writeFileSync(join(work, 'manifest.json'), JSON.stringify(manifest));
    copyFileSync(saved, elsewhere);
    execFileSync('zip', ['-q', elsewhere, 'manifest.json'], { cwd: work });
    rmSync(work, { recursive: true, force: true });

    await page.getByRole('button', { name: /^Project menu: / }).click();
    await clickSettled(page.getByRole('menuitem', { name: /^Close Project/ }));
    await queueDialogAnswers(target.url, [elsewhere]);
    await page.getByRole('button', { name: 'Open Project' }).click();
    await page.waitForFunction(() => document.querySelector('input[aria-label="search effects"]')?.disabled === false, null, { timeout: 60000 });
    await page.getByRole('treeitem', { name: 'Text', exact: true }).click();
    const alert = inspector().getByRole('alert');
    await alert.waitFor({ timeout: 15000 });
    assert.equal(await alert.innerText(), `"${MISSING}" is not installed, so this text is not drawn. Install the font or choose another family; the layer keeps the name.`);
    assert.match(await inspector().getByRole('combobox', { name: 'Family' }).innerText(), /Quorvane Ab\.\.\./);
    // The picture is read with the handles off.
    await page.getByRole('button', { name: 'On-canvas handles' }).click();
    await waitForCanvas((s) => whiteBounds(s) === null, 'the grey picture without text');

    const again = join(dir, 'saved again.qvane');
    await save(again, /^Save As/);
    assert.equal(textLayer(manifestOf(again)).parameters.fontFamily, MISSING);

    await inspector().getByRole('combobox', { name: 'Family' }).click();
    await clickSettled(page.getByRole('option', { name: 'DejaVu Sans', exact: true }));
    await alert.waitFor({ state: 'hidden' });
    await waitForCanvas((s) => whiteBounds(s) !== null, 'the text drawn in DejaVu Sans');
  });
});
