// A panel's "Reset" that empties a list of elements against quorvane-testhost: the keyframes of
// the removed shapes go with them, so a shape added after the reset is not animated, and one
// undo brings back both the shape and its keyframes.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { clickSettled } from './menu-motion.mjs';
import { openMediaAsUser, searchAndAddEffect, writeEdgeFixture } from './media.mjs';
import { artifactsDir, launchBrowser, startTarget } from './server.mjs';
import { functionsMenu, keyframeTimes, seekTo } from './timeline-user.mjs';

describe('resetting a list of elements', { skip: !process.env.QV_E2E_URL && 'needs quorvane-testhost' }, () => {
  let target;
  let browser;
  let page;
  let dir;
  const shots = artifactsDir();
  const pageErrors = [];
  const path = 'shapes.0.opacity';

  const inspector = () => page.getByRole('complementary', { name: 'Inspector' });
  const timeline = () => page.getByRole('region', { name: 'Timeline' });
  const shapeOpacity = () => inspector().locator(`[data-parameter-path="${path}"] input`).first().inputValue();

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'qv-reset-list-tracks-e2e-'));
    const fixture = writeEdgeFixture(join(dir, 'edge.png'), 240, 160);
    target = await startTarget();
    browser = await launchBrowser();
    const context = await browser.newContext({ viewport: { width: 1400, height: 950 } });
    page = await context.newPage();
    page.on('pageerror', (e) => pageErrors.push(String(e)));
    await page.goto(target.url, { waitUntil: 'load' });
    await page.locator('.qv-title-bar').waitFor({ timeout: 15000 });
    await openMediaAsUser(page, target.url, fixture);
    await searchAndAddEffect(page, 'shape', 'Shape');
    await inspector().getByRole('button', { name: 'Add Shape' }).waitFor();
    await page.locator('.qv-title-bar').getByText('Video', { exact: true }).click();
    await timeline().getByRole('toolbar', { name: 'Transport' }).waitFor();
  });

  after(async () => {
    await browser?.close();
    await target?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  it('drops the keyframes of the shapes it removes, and undo brings both back', async () => {
    await inspector().getByRole('button', { name: 'Add Shape' }).click();
    await clickSettled((await functionsMenu(page, path)).getByRole('menuitem', { name: 'Add keyframe at playhead' }));
    await seekTo(page, '0:01.000');
    await clickSettled((await functionsMenu(page, path)).getByRole('menuitem', { name: 'Add keyframe at playhead' }));
    const value = inspector().getByRole('spinbutton', { name: 'Value' });
    await value.fill('0.2');
    await value.press('Enter');
    assert.deepEqual(await keyframeTimes(page, path), [0, 1]);
    assert.equal(Number(await shapeOpacity()), 0.2);
    await page.screenshot({ path: join(shots, 'reset-list-tracks-animated.png') });

    await inspector().getByRole('button', { name: 'Reset', exact: true }).click();
    await inspector().getByText('No shapes yet. Click "Add Shape" or drag on the canvas.').waitFor();
    assert.equal(await inspector().locator(`[data-parameter-path="${path}"]`).count(), 0, 'the reset leaves no shape');
    assert.deepEqual(await keyframeTimes(page, path), []);

    // The shape added next at the same index is not animated: its opacity is its own at 1 s.
    await inspector().getByRole('button', { name: 'Add Shape' }).click();
    assert.equal(Number(await shapeOpacity()), 1);
    assert.deepEqual(await keyframeTimes(page, path), []);
    await page.screenshot({ path: join(shots, 'reset-list-tracks-added.png') });

    // Undo the added shape, then the reset: the animated shape comes back with its keyframes.
    await page.locator('.qv-title-bar').click({ position: { x: 700, y: 10 } });
    await page.keyboard.press('Control+z');
    await assert.doesNotReject(inspector().locator(`[data-parameter-path="${path}"]`).waitFor({ state: 'detached' }));
    await page.keyboard.press('Control+z');
    await timeline().getByRole('button', { name: new RegExp(`^Keyframe ${path} at`) }).first().waitFor();
    assert.deepEqual(await keyframeTimes(page, path), [0, 1]);
    await inspector().locator(`[data-parameter-path="${path}"]`).first().waitFor();
    assert.equal(Number(await shapeOpacity()), 0.2);
    await page.screenshot({ path: join(shots, 'reset-list-tracks-undone.png') });
    assert.deepEqual(pageErrors, []);
  });
});
