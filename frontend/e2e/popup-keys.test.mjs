// Keys pressed in an open pop-up act on the pop-up, and Escape closes the pop-up alone: with
// the canvas in the Solo view, the layer context menu, the title bar's project menu, the
// parameter animation menu and the timeline's keyframe menu keep Delete, the arrows, Ctrl+Z,
// I and "\" from the layers, the transport and the view mode, and the Escape that closes each
// of them, the effect family pop-up or the presets drawer leaves the Solo view on (Ctrl+Z in
// them is not the browser's undo either, which took back the text typed last); the Escape
// that closes the layer context menu or the project menu gives the focus back to the layer's row
// or the menu's button, and the Escape that closes a list or picker opened from its button (the
// text panel's font family, the palette picker, the palette naming dialog, the 3D shape picker),
// whose search or name field had the focus, gives it back to that button; so do the Escape that
// ends the edit of the playhead time and the Enter that takes a typed playhead time or frame, to
// the readout.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { newBlankProjectWithText, searchAndAddEffect } from './media.mjs';
import { artifactsDir, launchBrowser, startTarget } from './server.mjs';

describe('keys in pop-ups', { skip: !process.env.QV_E2E_URL && 'needs quorvane-testhost' }, () => {
  let target;
  let browser;
  let page;
  const pageErrors = [];

  const chip = () => page.locator('.qv-overlay-chip-view');
  const timeline = () => page.getByRole('region', { name: 'Timeline' });
  const painted = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  // What the keys could have changed behind a pop-up: the layers, the view mode, the playhead,
  // the text typed last (which the browser's own undo took back).
  const editorState = () =>
    page.evaluate(() => ({
      layers: [...document.querySelectorAll('[role="treeitem"]')].map((e) => e.getAttribute('aria-label') ?? e.textContent),
      text: document.querySelector('textarea[placeholder^="Type the text"]')?.value ?? null,
      view: document.querySelector('.qv-overlay-chip-view')?.textContent ?? null,
      playhead: document.querySelector('[aria-label="Playhead time"]')?.textContent ?? null,
    }));

  before(async () => {
    target = await startTarget();
    browser = await launchBrowser();
    const context = await browser.newContext({ viewport: { width: 1400, height: 1000 } });
    page = await context.newPage();
    page.on('pageerror', (e) => pageErrors.push(String(e)));
    await page.goto(target.url, { waitUntil: 'load' });
    await newBlankProjectWithText(page);
    await page.locator('textarea[placeholder^="Type the text"]').click();
    await page.keyboard.press('End');
    await page.keyboard.type(' typed');
    await page.getByRole('treeitem', { name: 'Text' }).focus();
    await page.keyboard.press('i');
    await chip().waitFor();
    assert.match(await chip().textContent(), /SOLO/);
  });

  after(async () => {
    await browser?.close();
    await target?.stop();
  });

  // Presses the editor's keys in the open pop-up, then Escape; answers the state after each.
  async function keysIn(menu, name) {
    const start = await editorState();
    for (const key of ['Delete', 'ArrowLeft', 'ArrowRight', 'Control+z', 'i', '\\']) await page.keyboard.press(key);
    await painted();
    assert.deepEqual(await editorState(), start, `keys in the ${name} reached the editor`);
    await page.screenshot({ path: join(artifactsDir(), `popup-keys-${name.replaceAll(' ', '-')}.png`) });
    await page.keyboard.press('Escape');
    await menu.waitFor({ state: 'hidden' });
    await painted();
    assert.deepEqual(await editorState(), start, `the Escape that closed the ${name} also acted on the editor`);
  }

  it('the layer context menu', async () => {
    await page.getByRole('treeitem', { name: 'Text' }).click({ button: 'right' });
    const menu = page.locator('.qv-layer-menu');
    await menu.waitFor();
    await page.waitForFunction(() => document.activeElement?.closest('.qv-layer-menu') !== null);
    await keysIn(menu, 'layer context menu');
    // The Escape that closed it gives the focus back to the layer's row, not to the page.
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('aria-label') ?? document.activeElement?.tagName), 'Text');
  });

  it('the project menu of the title bar', async () => {
    await page.getByRole('button', { name: /^Project menu: / }).click();
    const menu = page.locator('.ant-dropdown:not(.ant-dropdown-hidden)');
    await menu.waitFor();
    await page.waitForFunction(() => document.activeElement?.closest('.ant-dropdown') !== null);
    await keysIn(menu, 'project menu');
    // The Escape that closed it gives the focus back to the menu's button, not to the page.
    assert.match(await page.evaluate(() => document.activeElement?.getAttribute('aria-label') ?? document.activeElement?.tagName), /^Project menu: /);
  });

  // These two do not take the focus: Escape pressed anywhere closes them.
  it('the effect family pop-up and the presets drawer', async () => {
    const start = await editorState();
    const rail = page.locator('.qv-fx-rail-button');
    for (let i = 0; !(await page.locator('.qv-fx-rail-panel').isVisible()); i += 1) await rail.nth(i).click();
    await page.keyboard.press('Escape');
    await page.locator('.qv-fx-rail-panel').waitFor({ state: 'detached' });
    await painted();
    assert.deepEqual(await editorState(), start, 'the Escape that closed the effect family pop-up also acted on the editor');

    await page.keyboard.press('Control+Shift+P');
    const panel = page.getByRole('region', { name: 'presets' });
    await panel.getByRole('tab', { name: 'Library' }).click();
    await panel.getByRole('listitem', { name: 'Acid Cut' }).click();
    const drawer = page.getByRole('dialog', { name: 'Library preview' });
    await drawer.waitFor();
    await page.keyboard.press('Escape');
    await drawer.waitFor({ state: 'detached' });
    await painted();
    assert.deepEqual(await editorState(), start, 'the Escape that closed the presets drawer also acted on the editor');
    await panel.getByRole('button', { name: 'Close presets panel' }).click();
  });

  it('the parameter animation menu and the timeline keyframe menu in Video mode', async () => {
    await page.locator('.qv-title-bar').getByText('Video', { exact: true }).click();
    await timeline().getByRole('toolbar', { name: 'Transport' }).waitFor();
    const seconds = timeline().getByRole('spinbutton', { name: 'Animation duration seconds' });
    await seconds.fill('4');
    await seconds.press('Tab');
    await timeline().getByRole('button', { name: 'Playhead time' }).click();
    const edit = timeline().getByRole('textbox', { name: 'Edit playhead time' });
    await edit.fill('0:01.000');
    await edit.press('Enter');
    const functions = page.getByRole('button', { name: /^Parameter functions for / }).first();
    const path = (await functions.getAttribute('aria-label')).slice('Parameter functions for '.length);
    await functions.click();
    const menu = page.getByRole('menu', { name: `Animation of ${path}` });
    await menu.waitFor();
    await menu.getByRole('menuitem', { name: 'Add keyframe at playhead' }).focus();
    await keysIn(menu, 'parameter animation menu');

    await functions.click();
    await menu.getByRole('menuitem', { name: 'Add keyframe at playhead' }).click();
    await menu.waitFor({ state: 'hidden' });
    await timeline().getByRole('button', { name: new RegExp(`^Keyframe ${path} at`) }).click({ button: 'right' });
    const keyframeMenu = page.getByRole('menu', { name: 'Timeline menu' });
    await keyframeMenu.waitFor();
    await keyframeMenu.getByRole('menuitem').first().focus();
    await keysIn(keyframeMenu, 'timeline keyframe menu');
    assert.deepEqual(pageErrors, []);
  });

  // Each opened from its button by the keyboard; its search or name field takes the focus.
  const pickers = [
    // In Still mode, where the family that the Video mode case keyframed is not animated.
    { name: 'font family list of the text panel', add: null, still: true, button: () => page.getByRole('combobox', { name: 'Family', exact: true }), popup: '.qv-select-popup' },
    { name: 'palette picker', add: ['ordered', 'Ordered'], button: () => page.getByRole('button', { name: /^Palette: / }), popup: '.qv-palette-menu' },
    { name: 'palette naming dialog', add: null, button: () => page.getByRole('button', { name: 'Save palette', exact: true }), popup: '[role="dialog"][aria-label="Save palette"]' },
    // Without a GPU the scene's render fails, and the new banner entry takes the focus whenever
    // it arrives: the picker is opened once it has.
    { name: '3D shape picker', add: ['3d model', '3D Model'], failsToRender: process.env.QV_E2E_GPU !== '1', button: () => page.getByRole('combobox', { name: 'Shape', exact: true }), popup: '.qv-library-picker-popup' },
  ];
  for (const c of pickers) {
    it(`the Escape that closes the ${c.name} gives the focus back to its button`, async () => {
      if (c.add) await searchAndAddEffect(page, ...c.add);
      if (c.failsToRender) await page.getByTestId('error-banner').getByText('SCENE3D_HDR_UNAVAILABLE').first().waitFor({ timeout: 30000 });
      if (c.still) {
        await page.locator('.qv-title-bar').getByText('Still', { exact: true }).click();
        const row = page.getByRole('treeitem', { name: 'Text' });
        if ((await row.getAttribute('aria-selected')) !== 'true') await row.click();
      }
      const button = c.button().first();
      await button.waitFor();
      await button.focus();
      await page.keyboard.press('Enter');
      await page.waitForFunction((sel) => document.activeElement?.closest(sel) !== null, c.popup);
      await page.keyboard.press('Escape');
      await page.locator(c.popup).waitFor({ state: 'detached' });
      await painted();
      const focused = await page.evaluate(() => document.activeElement?.getAttribute('aria-label') ?? document.activeElement?.tagName);
      assert.ok(await button.evaluate((b) => b === document.activeElement), `the focus went to ${focused}`);
      assert.deepEqual(pageErrors, []);
    });
  }

  it('the Escape that ends the edit of the playhead time gives the focus back to its readout', async () => {
    await page.locator('.qv-title-bar').getByText('Video', { exact: true }).click();
    const readout = timeline().getByRole('button', { name: 'Playhead time' });
    await readout.focus();
    await page.keyboard.press('Enter');
    const edit = timeline().getByRole('textbox', { name: 'Edit playhead time' });
    await page.waitForFunction(() => document.activeElement?.getAttribute('aria-label') === 'Edit playhead time');
    const view = await chip().textContent();
    await page.keyboard.press('Escape');
    await edit.waitFor({ state: 'detached' });
    await painted();
    assert.equal(await chip().textContent(), view, 'the Escape that ended the edit also cleared the view mode');
    const focused = await page.evaluate(() => document.activeElement?.getAttribute('aria-label') ?? document.activeElement?.tagName);
    assert.equal(focused, 'Playhead time');
    assert.deepEqual(pageErrors, []);
  });

  // The Enter that takes a typed playhead time or frame gives the focus back to the readout,
  // which shows the new value and does not open the edit again.
  for (const c of [
    { readout: 'Playhead time', edit: 'Edit playhead time', typed: '0:01.500', shown: '00:01.500' },
    { readout: 'Playhead frame', edit: 'Edit playhead frame', typed: 'f30', shown: 'f30' },
  ]) {
    it(`the Enter that takes a typed ${c.readout.toLowerCase()} gives the focus back to its readout`, async () => {
      await page.locator('.qv-title-bar').getByText('Video', { exact: true }).click();
      const readout = timeline().getByRole('button', { name: c.readout });
      await readout.focus();
      await page.keyboard.press('Enter');
      const edit = timeline().getByRole('textbox', { name: c.edit });
      await page.waitForFunction((label) => document.activeElement?.getAttribute('aria-label') === label, c.edit);
      await page.keyboard.press('Control+a');
      await page.keyboard.type(c.typed);
      await page.keyboard.press('Enter');
      await edit.waitFor({ state: 'detached' });
      await painted();
      assert.equal(await readout.textContent(), c.shown);
      const focused = await page.evaluate(() => document.activeElement?.getAttribute('aria-label') ?? document.activeElement?.tagName);
      assert.equal(focused, c.readout);
      assert.deepEqual(pageErrors, []);
    });
  }
});
