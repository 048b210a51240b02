// Portal pairs and masks moved between layers as a user does it against quorvane-testhost: a
// portal pair cut and pasted into a layer's mask, that mask copied onto another layer, one of the
// two pairs deleted, the mask deleted from its folder's menu. Each copy keeps a pair of its own,
// so deleting one pair leaves the other; a deleted mask leaves its host selected, and the saved
// project holds unique ids and whole pairs.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { openMediaAsUser, queueDialogAnswers, searchAndAddEffect, writeEdgeFixture } from './media.mjs';
import { clickSettled, hoverSettled } from './menu-motion.mjs';
import { launchBrowser, startTarget } from './server.mjs';

describe('portal pairs and masks moved between layers', { skip: !process.env.QV_E2E_URL && 'needs quorvane-testhost' }, () => {
  let target;
  let browser;
  let page;
  let dir;
  const pageErrors = [];

  const row = (name) => page.getByRole('treeitem', { name, exact: true });
  const rows = () =>
    page.getByRole('treeitem').evaluateAll((els) => els.map((e) => `${'  '.repeat(Number(e.getAttribute('aria-level')) - 1)}${e.getAttribute('aria-label')}`));
  const blur = () => page.evaluate(() => document.activeElement instanceof HTMLElement && document.activeElement.blur());

  async function select(name) {
    await row(name).click();
    if ((await row(name).getAttribute('aria-selected')) !== 'true') await row(name).click();
  }

  async function menu(target, ...path) {
    await target.click({ button: 'right' });
    for (const item of path.slice(0, -1)) await hoverSettled(page.getByRole('menuitem', { name: item, exact: true }));
    await clickSettled(page.getByRole('menuitem', { name: path.at(-1), exact: true }));
  }

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'qv-layer-structure-e2e-'));
    target = await startTarget();
    browser = await launchBrowser();
    page = await (await browser.newContext({ viewport: { width: 1400, height: 900 } })).newPage();
    page.on('pageerror', (e) => pageErrors.push(String(e)));
    await page.goto(target.url, { waitUntil: 'load' });
    await page.locator('.qv-title-bar').waitFor({ timeout: 15000 });
    await openMediaAsUser(page, target.url, writeEdgeFixture(join(dir, 'edge.png'), 160, 100));
    for (const [query, name] of [
      ['invert', 'Invert'],
      ['posterize', 'Posterize'],
    ]) {
      await searchAndAddEffect(page, query, name);
      await row(name).waitFor();
    }
  });

  after(async () => {
    await browser?.close();
    await target?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  it('a mask copied with a portal pair inside keeps a pair of its own: deleting one pair leaves the other', async () => {
    await menu(row('Invert'), 'Add Mask');
    await searchAndAddEffect(page, 'threshold', 'Threshold');
    await row('Threshold').waitFor();
    await blur();
    await page.getByRole('button', { name: 'Add portal split' }).click();
    await menu(row('Portal A Input'), 'Cut Portal Pair');
    await row('Portal A Input').waitFor({ state: 'detached' });
    await select('Threshold');
    await blur();
    await page.keyboard.press('Control+v');
    await menu(row('Mask of Invert'), 'Copy Mask');
    await menu(row('Posterize'), 'Paste Mask');
    await row('Mask of Posterize').waitFor();
    const masked = ['Portal A Output', 'Portal A Input', 'Threshold'].map((n) => `  ${n}`);
    assert.deepEqual(await rows(), ['Posterize', 'Mask of Posterize', ...masked, 'Invert', 'Mask of Invert', ...masked, 'Base Image']);
    // The first pair listed is the pasted one, in the mask of Posterize.
    await menu(row('Portal A Input').first(), 'Delete Portal Pair');
    await page.waitForFunction(() => document.querySelectorAll('[role="treeitem"][aria-label="Portal A Input"]').length < 2);
    assert.deepEqual(await rows(), ['Posterize', 'Mask of Posterize', '  Threshold', 'Invert', 'Mask of Invert', ...masked, 'Base Image']);
  });

  it('"Delete mask" on a mask folder leaves its host selected, and the saved project holds whole pairs', async () => {
    await menu(row('Mask of Posterize'), 'Delete mask');
    await row('Mask of Posterize').waitFor({ state: 'detached' });
    assert.equal(await row('Posterize').getAttribute('aria-selected'), 'true');
    const inspector = page.getByRole('complementary', { name: 'Inspector' });
    await inspector.getByRole('heading', { name: 'Posterize', exact: true }).waitFor();

    const path = join(dir, 'structure.qvane');
    await queueDialogAnswers(target.url, [path]);
    await blur();
    await page.keyboard.press('Control+Shift+s');
    const dialog = page.getByRole('dialog', { name: 'Save Project' });
    await dialog.getByLabel('Name').fill('structure');
    await dialog.getByLabel('Name').press('Enter');
    await dialog.waitFor({ state: 'hidden' });
    const manifest = JSON.parse(execFileSync('unzip', ['-p', path, 'manifest.json'], { encoding: 'utf8' }));
    const ids = [];
    const pairs = new Map();
    const walk = (list) => {
      for (const item of list) {
        ids.push(item.id);
        if (item.kind === 'portal') pairs.set(item.pairId, [...(pairs.get(item.pairId) ?? []), item.role].sort());
        walk(item.children ?? []);
        if (item.mask) {
          ids.push(item.mask.id);
          walk(item.mask.children ?? []);
        }
      }
    };
    walk(manifest.items);
    assert.equal(new Set(ids).size, ids.length, 'ids are unique');
    assert.deepEqual([...pairs.values()], [['input', 'output']]);
    assert.deepEqual(pageErrors, []);
  });
});
