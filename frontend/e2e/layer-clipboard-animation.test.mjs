// A keyframed layer copied from its context menu and then duplicated, against quorvane-testhost:
// the duplicate keeps its original's keyframe times and asks nothing, although the copied layer
// is still on the clipboard; the paste that follows brings the copied animation through the
// "Paste animation" question. A mask whose layer is keyframed, copied with "Copy Mask" and
// pasted onto another layer, brings that animation to the pasted mask's layer the same way.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { openMediaAsUser, searchAndAddEffect, writeEdgeFixture } from './media.mjs';
import { clickSettled } from './menu-motion.mjs';
import { launchBrowser, startTarget } from './server.mjs';
import { functionsMenu, keyframeTimes, seekTo } from './timeline-user.mjs';

describe('a keyframed layer on the clipboard', { skip: !process.env.QV_E2E_URL && 'needs quorvane-testhost' }, () => {
  let target;
  let browser;
  let page;
  let dir;
  const pageErrors = [];

  const timeline = () => page.getByRole('region', { name: 'Timeline' });
  const row = () => page.getByRole('treeitem', { name: 'Threshold', exact: true });
  const times = async () => (await keyframeTimes(page, 'threshold')).sort((a, b) => a - b);
  async function layerMenu(name) {
    await row().first().click({ button: 'right' });
    await clickSettled(page.locator('.qv-layer-menu').getByRole('menuitem', { name, exact: true }));
  }

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'qv-layer-clipboard-e2e-'));
    const fixture = writeEdgeFixture(join(dir, 'edge.png'), 240, 160);
    target = await startTarget();
    browser = await launchBrowser();
    page = await (await browser.newContext({ viewport: { width: 1400, height: 950 } })).newPage();
    page.on('pageerror', (e) => pageErrors.push(String(e)));
    await page.goto(target.url, { waitUntil: 'load' });
    await page.locator('.qv-title-bar').waitFor({ timeout: 15000 });
    await openMediaAsUser(page, target.url, fixture);
    const box = page.getByRole('combobox', { name: 'search effects' });
    await box.fill('threshold');
    await box.press('Enter');
    await page.getByRole('complementary', { name: 'Inspector' }).getByRole('heading', { name: 'Threshold' }).waitFor();
    // A 4 s project; Threshold keyframed at 1 s and 3 s, the playhead back at the start.
    await page.locator('.qv-title-bar').getByText('Video', { exact: true }).click();
    await timeline().getByRole('toolbar', { name: 'Transport' }).waitFor();
    const seconds = timeline().getByRole('spinbutton', { name: 'Animation duration seconds' });
    await seconds.fill('4');
    await seconds.press('Tab');
    for (const at of ['0:01.000', '0:03.000']) {
      await seekTo(page, at);
      await clickSettled((await functionsMenu(page, 'threshold')).getByRole('menuitem', { name: 'Add keyframe at playhead' }));
    }
    await seekTo(page, '0:00.000');
    assert.deepEqual(await times(), [1, 3]);
  });

  after(async () => {
    await browser?.close();
    await target?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  it('duplicates with the original times and no question, then pastes the copy through the question', async () => {
    await layerMenu('Copy');
    await layerMenu('Duplicate');
    await page.getByRole('treeitem', { name: 'Threshold', exact: true }).nth(1).waitFor();
    assert.equal(await page.getByRole('dialog', { name: 'Paste animation' }).count(), 0);
    assert.deepEqual(await times(), [1, 1, 3, 3]);

    // The copied animation runs 2 s; pasted at the playhead with Keep Timing it runs from 0 s.
    await layerMenu('Paste');
    const dialog = page.getByRole('dialog', { name: 'Paste animation' });
    await dialog.getByText('The copied animation comes from a 2s timeline. This project is 4s.').waitFor();
    await dialog.getByRole('button', { name: 'Keep Timing' }).click();
    await dialog.waitFor({ state: 'hidden' });
    assert.deepEqual(await times(), [0, 1, 1, 2, 3, 3]);
    assert.deepEqual(pageErrors, []);
  });

  it('pastes a copied mask with the animation of its layer', async () => {
    // A Posterize in the first layer's mask, keyframed at 1 s and 3 s.
    await layerMenu('Add Mask');
    const maskRow = page.getByRole('treeitem', { name: 'Mask of Threshold', exact: true });
    await maskRow.waitFor();
    await searchAndAddEffect(page, 'posterize', 'Posterize');
    await page.getByRole('complementary', { name: 'Inspector' }).getByRole('heading', { name: 'Posterize' }).waitFor();
    for (const at of ['0:01.000', '0:03.000']) {
      await seekTo(page, at);
      await clickSettled((await functionsMenu(page, 'posterizeLevels')).getByRole('menuitem', { name: 'Add keyframe at playhead' }));
    }
    await seekTo(page, '0:00.000');
    const levels = async () => (await keyframeTimes(page, 'posterizeLevels')).sort((a, b) => a - b);
    assert.deepEqual(await levels(), [1, 3]);

    await maskRow.click({ button: 'right' });
    await clickSettled(page.locator('.qv-layer-menu').getByRole('menuitem', { name: 'Copy Mask', exact: true }));
    await row().nth(1).click({ button: 'right' });
    await clickSettled(page.locator('.qv-layer-menu').getByRole('menuitem', { name: 'Paste Mask', exact: true }));
    await page.getByRole('treeitem', { name: 'Mask of Threshold', exact: true }).nth(1).waitFor();
    const dialog = page.getByRole('dialog', { name: 'Paste animation' });
    await dialog.getByText('The copied animation comes from a 2s timeline. This project is 4s.').waitFor();
    await dialog.getByRole('button', { name: 'Keep Timing' }).click();
    await dialog.waitFor({ state: 'hidden' });
    assert.deepEqual(await levels(), [0, 1, 2, 3]);
    assert.deepEqual(pageErrors, []);
  });
});
