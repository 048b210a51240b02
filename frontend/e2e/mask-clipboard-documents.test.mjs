// A mask copied in one document and pasted in the next, as a user does it against
// quorvane-testhost: the mask of a layer holds a picture dropped into it; the document is closed
// and another picture opened, which empties the asset store of the first one's picture. "Paste
// Mask" there is refused with an error naming the picture, and the document still saves; the
// same mask pasted in the document that still holds its picture comes back whole.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { openMediaAsUser, queueDialogAnswers, searchAndAddEffect, writeEdgeFixture, writeRampFixture } from './media.mjs';
import { clickSettled, hoverSettled } from './menu-motion.mjs';
import { launchBrowser, startTarget } from './server.mjs';

describe('a mask pasted into another document', { skip: !process.env.QV_E2E_URL && 'needs quorvane-testhost' }, () => {
  let target;
  let browser;
  let page;
  let dir;
  let token;
  const pageErrors = [];

  const row = (name) => page.getByRole('treeitem', { name, exact: true });
  const rows = () =>
    page.getByRole('treeitem').evaluateAll((els) => els.map((e) => `${'  '.repeat(Number(e.getAttribute('aria-level')) - 1)}${e.getAttribute('aria-label')}`));
  const blur = () => page.evaluate(() => document.activeElement instanceof HTMLElement && document.activeElement.blur());
  const toast = (text) => page.locator('.qv-toast-message', { hasText: new RegExp(`^${text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`, 'i') }).first();
  const banner = () => page.getByTestId('error-banner');

  async function menu(item, ...path) {
    await item.click({ button: 'right' });
    for (const name of path.slice(0, -1)) await hoverSettled(page.getByRole('menuitem', { name, exact: true }));
    await clickSettled(page.getByRole('menuitem', { name: path.at(-1), exact: true }));
  }

  async function drop(path) {
    const r = await fetch(new URL('/invoke/plugin%3Aevent%7Cemit', target.url), {
      method: 'POST',
      headers: { 'x-quorvane-token': token, 'content-type': 'application/json' },
      body: JSON.stringify({ event: 'window:file-drop', payload: { type: 'drop', paths: [path] } }),
    });
    assert.equal(r.status, 200, await r.text());
  }

  async function saveAs(name) {
    await queueDialogAnswers(target.url, [join(dir, `${name}.qvane`)]);
    await blur();
    await page.keyboard.press('Control+Shift+s');
    const dialog = page.getByRole('dialog', { name: 'Save Project' });
    await dialog.getByLabel('Name').fill(name);
    await dialog.getByLabel('Name').press('Enter');
    await toast(`Saved "${name}"`).waitFor();
    await dialog.waitFor({ state: 'hidden' });
  }

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'qv-mask-clipboard-e2e-'));
    writeEdgeFixture(join(dir, 'first.png'), 160, 100);
    writeRampFixture(join(dir, 'second.png'), 120, 80);
    writeRampFixture(join(dir, 'sticker.png'), 40, 30);
    target = await startTarget();
    token = new URL(target.url).searchParams.get('token');
    browser = await launchBrowser();
    page = await (await browser.newContext({ viewport: { width: 1400, height: 900 } })).newPage();
    page.on('pageerror', (e) => pageErrors.push(String(e)));
    await page.goto(target.url, { waitUntil: 'load' });
    await page.locator('.qv-title-bar').waitFor({ timeout: 15000 });
    await openMediaAsUser(page, target.url, join(dir, 'first.png'));
  });

  after(async () => {
    await browser?.close();
    await target?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  it('is refused, naming the picture its layers need, and the document still saves', async () => {
    await searchAndAddEffect(page, 'invert', 'Invert');
    await row('Invert').waitFor();
    await menu(row('Invert'), 'Add Mask');
    // The mask folder is selected: the dropped picture becomes a layer of the mask.
    await drop(join(dir, 'sticker.png'));
    await page.waitForFunction(() => [...document.querySelectorAll('[role="treeitem"]')].some((e) => e.getAttribute('aria-level') === '2'));
    const masked = (await rows()).filter((r) => r.startsWith('  '));
    assert.equal(masked.length, 1, `one layer in the mask: ${await rows()}`);
    await menu(row('Mask of Invert'), 'Copy Mask');

    // Another document: closing this one empties the asset store.
    await blur();
    await page.keyboard.press('Control+w');
    const question = page.getByRole('dialog', { name: 'Unsaved changes' });
    await question.getByRole('button', { name: "Don't Save" }).click();
    await page.locator('.qv-welcome-screen').waitFor();
    await openMediaAsUser(page, target.url, join(dir, 'second.png'));
    await searchAndAddEffect(page, 'posterize', 'Posterize');
    await row('Posterize').waitFor();

    await menu(row('Posterize'), 'Paste Mask');
    await banner().getByText("Couldn't paste mask").waitFor();
    await banner().getByText(/"sticker\.png"/).waitFor();
    assert.deepEqual(await rows(), ['Posterize', 'Base Image']);
    await saveAs('second');
    assert.deepEqual(pageErrors, []);
  });

  it('pastes whole in a document that holds its picture', async () => {
    // The picture is this document's again once dropped here.
    await blur();
    await drop(join(dir, 'sticker.png'));
    await page.waitForFunction(() => document.querySelectorAll('[role="treeitem"]').length === 3);
    await menu(row('Posterize'), 'Paste Mask');
    await row('Mask of Posterize').waitFor();
    assert.equal((await rows()).filter((r) => r.startsWith('  ')).length, 1);
    await saveAs('second-masked');
    assert.deepEqual(pageErrors, []);
  });
});
