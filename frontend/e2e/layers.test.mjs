// The effects browser and the layers panel as a user drives them against quorvane-testhost:
// a fixture with a sharp black and white edge is opened, effects are added from the search
// box and the family rail, hidden, reordered by pointer and keyboard, grouped and undone,
// and the canvas pixels follow every step.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { canvasRow, openMediaAsUser, waitForCanvas, writeEdgeFixture } from './media.mjs';
import { artifactsDir, launchBrowser, startTarget } from './server.mjs';
import { clickSettled, hoverSettled } from './menu-motion.mjs';

const original = (r) => r.left < 30 && r.right > 225 && r.soft <= 4;
const inverted = (r) => r.left > 225 && r.right < 30;
const blurred = (r) => r.left < 60 && r.right > 195 && r.soft >= 8;

describe('effects browser and layers panel', { skip: !process.env.QV_E2E_URL && 'needs quorvane-testhost' }, () => {
  let target;
  let browser;
  let page;
  let dir;
  let fixture;
  const pageErrors = [];
  const shots = artifactsDir();

  async function openFixture() {
    await openMediaAsUser(page, target.url, fixture);
    await waitForCanvas(page, original, 'the fixture');
  }

  const row = (name) => page.getByRole('treeitem', { name, exact: true });

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'qv-layers-e2e-'));
    fixture = writeEdgeFixture(join(dir, 'edge.png'), 240, 160);
    target = await startTarget();
    browser = await launchBrowser();
    const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
    page = await context.newPage();
    page.on('pageerror', (e) => pageErrors.push(String(e)));
    await page.goto(target.url, { waitUntil: 'load' });
    await page.locator('.qv-title-bar').waitFor({ timeout: 15000 });
    await openFixture();
  });

  after(async () => {
    await browser?.close();
    await target?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  it('adds Invert from the search box, hides it again, and undoes both', async () => {
    await page.keyboard.press('Control+f');
    const box = page.getByRole('combobox', { name: 'search effects' });
    assert.equal(await box.evaluate((el) => el === document.activeElement), true);
    await box.fill('invert');
    await box.press('Enter');
    await row('Invert').waitFor();
    await waitForCanvas(page, inverted, 'the inverted fixture');
    await page.screenshot({ path: join(shots, 'layers-invert.png') });
    const hide = row('Invert').getByRole('button', { name: 'Hide layer' });
    await hide.click();
    await row('Invert').getByRole('button', { name: 'Show layer' }).waitFor();
    await waitForCanvas(page, original, 'the original after hiding');
    await page.keyboard.press('Control+z');
    await waitForCanvas(page, inverted, 'the inverted fixture after undo');
    await page.keyboard.press('Control+z');
    await row('Invert').waitFor({ state: 'detached' });
    await waitForCanvas(page, original, 'the original after undoing the add');
  });

  it('adds Gaussian Blur from the rail’s Layer family and softens the edge', async () => {
    await page.getByRole('button', { name: 'Layer', exact: true }).click();
    await hoverSettled(page.getByRole('menuitem', { name: 'Filter', exact: true }));
    await hoverSettled(page.getByRole('menuitem', { name: 'Blur', exact: true }).first());
    await page.screenshot({ path: join(shots, 'layers-rail.png') });
    await clickSettled(page.getByRole('menuitem', { name: 'Gaussian Blur', exact: true }));
    await row('Gaussian Blur').waitFor();
    await waitForCanvas(page, blurred, 'a soft edge');
    await page.screenshot({ path: join(shots, 'layers-blur.png') });
  });

  it('reorders Threshold and Gaussian Blur by pointer and by keyboard; the canvas follows', async () => {
    const box = page.getByRole('combobox', { name: 'search effects' });
    // Added above the selected blur: the threshold of the blurred edge is sharp again.
    await box.fill('threshold');
    await box.press('Enter');
    await row('Threshold').waitFor();
    await waitForCanvas(page, (r) => r.soft <= 4, 'a sharp thresholded edge');
    // Pointer: drag Threshold below Gaussian Blur, so the blur comes last.
    const from = await row('Threshold').boundingBox();
    const to = await row('Gaussian Blur').boundingBox();
    await page.mouse.move(from.x + 40, from.y + from.height / 2);
    await page.mouse.down();
    await page.mouse.move(from.x + 40, from.y + from.height / 2 + 12, { steps: 4 });
    await page.mouse.move(to.x + 40, to.y + to.height - 2, { steps: 8 });
    await page.mouse.up();
    await waitForCanvas(page, blurred, 'a soft edge after the drag');
    const names = await page.getByRole('treeitem').evaluateAll((els) => els.map((e) => e.getAttribute('aria-label')));
    assert.deepEqual(names, ['Gaussian Blur', 'Threshold', 'Base Image']);
    // Keyboard: Space picks Threshold up, the arrow moves it, Space drops it.
    await row('Threshold').focus();
    for (const key of ['Space', 'ArrowUp', 'Space']) {
      await page.keyboard.press(key);
      await page.waitForTimeout(200);
    }
    await waitForCanvas(page, (r) => r.soft <= 4, 'a sharp edge after the keyboard move');
    // Undo the keyboard move, then the drag: the canvas follows each step.
    await page.locator('body').click({ position: { x: 640, y: 880 } });
    await page.keyboard.press('Control+z');
    await waitForCanvas(page, blurred, 'the soft edge after undoing the keyboard move');
    await page.keyboard.press('Control+z');
    await waitForCanvas(page, (r) => r.soft <= 4, 'the sharp edge after undoing the drag');
  });

  it('groups the two effects from the context menu into "Group 1" and undoes it', async () => {
    // A click on the only selected layer clears the selection; click until it is selected.
    await row('Threshold').click();
    if ((await row('Threshold').getAttribute('aria-selected')) !== 'true') await row('Threshold').click();
    await row('Gaussian Blur').click({ modifiers: ['Control'] });
    await row('Gaussian Blur').click({ button: 'right' });
    await clickSettled(page.getByRole('menuitem', { name: 'Group 2 Effects' }));
    await row('Group 1').waitFor();
    await page.getByRole('button', { name: 'Collapse group' }).waitFor();
    await page.getByRole('button', { name: 'Collapse group' }).click();
    await page.getByRole('button', { name: 'Expand group' }).waitFor();
    await page.getByRole('button', { name: 'Add portal split' }).waitFor();
    await page.screenshot({ path: join(shots, 'layers-group.png') });
    await waitForCanvas(page, (r) => r.soft <= 4, 'the same sharp edge inside the group');
    await page.keyboard.press('Control+z');
    await row('Group 1').waitFor({ state: 'detached' });
    await row('Threshold').waitFor();
    await row('Gaussian Blur').waitFor();
  });

  it('opens "Save Smart Preset" from the context menu over a backdrop that closes it', async () => {
    await row('Gaussian Blur').click({ button: 'right' });
    await clickSettled(page.getByRole('menuitem', { name: 'Save as Smart Preset…', exact: true }));
    const dialog = page.getByRole('dialog', { name: 'Save Smart Preset' });
    await dialog.waitFor();
    await page.screenshot({ path: join(shots, 'layers-smart-preset.png') });
    // Each field stands on its label's line.
    for (const name of ['Preset name', 'Preset category', 'Preset notes']) {
      const field = await dialog.getByRole('textbox', { name }).boundingBox();
      const label = await dialog.locator('label').filter({ has: page.getByRole('textbox', { name }) }).boundingBox();
      assert.ok(field.y >= label.y && field.y + field.height <= label.y + label.height + 1, name);
    }
    // The backdrop covers the window; a press on it outside the dialog closes the dialog.
    const backdrop = await page.locator('.qv-modal-backdrop').boundingBox();
    assert.deepEqual([backdrop.x, backdrop.y, backdrop.width, backdrop.height], [0, 0, 1280, 900]);
    await page.mouse.click(20, 880);
    await dialog.waitFor({ state: 'detached' });
  });

  const shownNames = () => page.getByRole('treeitem').evaluateAll((els) => els.map((e) => e.getAttribute('aria-label')));

  it('keeps Delete and Backspace pressed in "Save Smart Preset" off the layers being saved', async () => {
    const before = await shownNames();
    await row('Gaussian Blur').click({ button: 'right' });
    await clickSettled(page.getByRole('menuitem', { name: 'Save as Smart Preset…', exact: true }));
    const preset = page.getByRole('dialog', { name: 'Save Smart Preset' });
    await preset.getByRole('button', { name: 'Cancel' }).focus();
    for (const key of ['Backspace', 'Delete']) await page.keyboard.press(key);
    assert.deepEqual(await shownNames(), before);
    await preset.getByRole('button', { name: 'Cancel' }).click();
    await preset.waitFor({ state: 'detached' });
    assert.equal(await row('Gaussian Blur').getAttribute('aria-selected'), 'true');
  });

  it('keeps Delete and Backspace pressed in "New project" off the open project’s layers', async () => {
    const before = await shownNames();
    if ((await row('Gaussian Blur').getAttribute('aria-selected')) !== 'true') await row('Gaussian Blur').click();
    assert.equal(await row('Gaussian Blur').getAttribute('aria-selected'), 'true');
    await page.keyboard.press('Control+n');
    const blank = page.getByRole('dialog', { name: 'New project' });
    await blank.getByRole('button', { name: 'Swap width and height' }).focus();
    for (const key of ['Delete', 'Backspace']) await page.keyboard.press(key);
    assert.deepEqual(await shownNames(), before);
    await page.keyboard.press('Escape');
    await blank.waitFor({ state: 'hidden' });
    assert.deepEqual(await shownNames(), before);
  });

  it('keeps the close button inside the effect panel when a layer is renamed to a long unbroken name', async () => {
    await page.keyboard.press('Control+f');
    const box = page.getByRole('combobox', { name: 'search effects' });
    await box.fill('invert');
    await box.press('Enter');
    await row('Invert').waitFor();
    const inspector = page.getByRole('complementary', { name: 'Inspector' });
    await inspector.getByRole('heading', { name: 'Invert', exact: true }).dblclick();
    const long = 'W'.repeat(300);
    const field = inspector.getByRole('textbox', { name: 'Layer name' });
    await field.fill(long);
    await field.press('Enter');
    await row(long).waitFor();
    const title = inspector.getByRole('heading', { name: long, exact: true });
    await title.waitFor();
    await page.screenshot({ path: join(shots, 'layers-long-name.png') });
    const panel = await inspector.boundingBox();
    const close = await inspector.getByRole('button', { name: 'Close effect panel' }).boundingBox();
    const heading = await title.boundingBox();
    assert.ok(close.x >= panel.x && close.x + close.width <= panel.x + panel.width, `close button ${JSON.stringify(close)} inside ${JSON.stringify(panel)}`);
    assert.ok(heading.x + heading.width <= close.x, 'the name ends before the close button');
    await page.keyboard.press('Control+z');
    await row('Invert').waitFor();
    await page.keyboard.press('Control+z');
    await row('Invert').waitFor({ state: 'detached' });
  });

  it('stars Invert into Favorites, also after a reload', async () => {
    const box = page.getByRole('combobox', { name: 'search effects' });
    await box.fill('invert');
    await page.getByRole('button', { name: 'Favorite Invert' }).click();
    await page.getByRole('button', { name: 'Unfavorite Invert' }).waitFor();
    await box.press('Escape');
    await page.reload({ waitUntil: 'load' });
    await page.locator('.qv-title-bar').waitFor();
    await openFixture();
    await page.getByRole('combobox', { name: 'search effects' }).click();
    await hoverSettled(page.getByRole('menuitem', { name: 'Favorites', exact: true }));
    const favourite = page.locator('[data-value="collection::favorites::filter.invert"]');
    await favourite.waitFor();
    assert.equal(await favourite.getByRole('button', { name: 'Unfavorite Invert' }).getAttribute('aria-pressed'), 'true');
    await page.screenshot({ path: join(shots, 'layers-favorites.png') });
    assert.deepEqual(pageErrors, []);
  });
});
