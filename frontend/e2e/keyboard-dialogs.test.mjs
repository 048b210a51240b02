// Dialogs as a keyboard user meets them: a menu item chosen with Enter (the layer context menu's
// "Delete Layer 0…", a stock model card's "Preview") opens its
// dialog and leaves it open for the next key; Enter in the New project dialog's name field
// reaches the unsaved-changes question; Escape closes a dialog while one of its sliders has the
// focus; the editor's own "Save Smart Preset" and "Generation history" dialogs take the focus and
// keep Tab and Shift+Tab in them, and Ctrl+Z pressed after a click on their title, until Escape
// closes them.
// Tab from the last control of the Settings dialog or of the unsaved-changes question goes round
// to the first, instead of leaving the focus on the page, where Ctrl+Z undid an edit behind them;
// so did Ctrl+Z after a click on the question's text.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { openEditorOnEdgeFixture, searchAndAddEffect } from './media.mjs';
import { clickSettled } from './menu-motion.mjs';

describe('dialogs from the keyboard', { skip: !process.env.QV_E2E_URL && 'needs quorvane-testhost' }, () => {
  let editor;
  let page;
  const pageErrors = [];

  const layers = () => page.locator('[role="treeitem"]').allTextContents();
  const painted = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  const blur = () => page.evaluate(() => document.activeElement instanceof HTMLElement && document.activeElement.blur());
  // The dialog is shown and not closing: it did not take the key that opened it.
  async function stillOpen(dialog, what) {
    await dialog.waitFor();
    await painted();
    assert.equal(await dialog.evaluate((el) => el.isConnected && !/-leave/.test(el.className)), true, `${what}: the dialog closed at once`);
  }

  before(async () => {
    ({ page } = editor = await openEditorOnEdgeFixture('qv-keyboard-dialogs-', pageErrors));
    await searchAndAddEffect(page, 'text', 'Text');
    await page.getByRole('treeitem', { name: 'Text' }).waitFor();
    await searchAndAddEffect(page, 'upscale', 'Edit');
    await page.getByRole('treeitem', { name: 'AI Edit' }).waitFor();
  });

  after(() => editor?.close());

  // Opens a layer's context menu from the keyboard and answers its item.
  async function layerMenuItem(layer, item) {
    await page.getByRole('treeitem', { name: layer }).focus();
    await page.keyboard.press('Shift+F10');
    return page.locator('.qv-layer-menu').getByRole('menuitem', { name: item });
  }

  // A model card of the stock media panel (the outside model library is the host's loopback fake).
  async function modelCard() {
    const panel = page.getByRole('region', { name: 'Stock media library' });
    if (!(await panel.isVisible())) {
      await page.getByRole('button', { name: 'Stock media', exact: true }).click();
      await panel.getByRole('tab', { name: '3D models' }).click();
    }
    return panel.getByRole('listitem', { name: 'Wooden Chair' });
  }
  const cardMenuItem = (item) => page.locator('.ant-dropdown:not(.ant-dropdown-hidden)').getByRole('menuitem', { name: item });

  async function modelCardMenuItem(item) {
    await (await modelCard()).focus();
    await page.keyboard.press('Shift+F10');
    return cardMenuItem(item);
  }

  const MENU_ITEMS = [
    // Escape answers the question "Cancel": the base layer stays.
    { open: () => layerMenuItem('Base Image', /^Delete Layer 0/), dialog: 'Delete base image?' },
    { open: () => modelCardMenuItem('Preview'), dialog: '3D model preview' },
  ];

  it('a menu item chosen with Enter opens its dialog, and Escape then closes it', async () => {
    const before = await layers();
    for (const { open, dialog: name } of MENU_ITEMS) {
      const item = await open();
      await item.focus();
      await page.keyboard.press('Enter');
      const dialog = page.getByRole('dialog', { name });
      await stillOpen(dialog, name);
      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'hidden' });
      assert.deepEqual(await layers(), before);
    }
    assert.deepEqual(pageErrors, []);
  });

  it('Escape closes the preview chosen with the pointer while the card menu is still closing', async () => {
    await (await modelCard()).click({ button: 'right' });
    await clickSettled(cardMenuItem('Preview'));
    const dialog = page.getByRole('dialog', { name: '3D model preview' });
    await dialog.waitFor();
    // Pressed at once, while the menu still slides shut.
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'hidden', timeout: 5000 });
    await page.getByRole('button', { name: 'Close stock media' }).click();
    assert.deepEqual(pageErrors, []);
  });

  const SLIDER_DIALOGS = [
    { name: 'Export Still Image', open: () => page.keyboard.press('Control+e'), prepare: async (d) => {
      await d.getByRole('combobox', { name: 'Format' }).click();
      const list = page.locator('.ant-select-dropdown:not(.ant-select-dropdown-hidden)');
      await clickSettled(list.getByTitle('JPEG'));
      await list.waitFor({ state: 'detached' });
    } },
    { name: 'Settings', open: () => page.keyboard.press('Control+,'), prepare: (d) => d.getByRole('tab', { name: 'Effects' }).click() },
    { name: 'Export Animation', open: () => page.keyboard.press('Control+Shift+E'), video: true },
  ];

  it('Escape closes a dialog while its slider has the focus', async () => {
    for (const { name, open, prepare, video } of SLIDER_DIALOGS) {
      await blur();
      if (video) {
        await page.locator('.qv-title-bar').getByText('Video', { exact: true }).click();
        await blur();
      }
      await open();
      const dialog = page.getByRole('dialog', { name });
      await dialog.waitFor();
      await prepare?.(dialog);
      await dialog.getByRole('slider').focus();
      await page.keyboard.press('ArrowRight');
      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'hidden', timeout: 5000 });
    }
    await page.locator('.qv-title-bar').getByText('Still', { exact: true }).click();
    assert.deepEqual(pageErrors, []);
  });

  // Dialogs drawn by the editor itself over a backdrop.
  const OWN_DIALOGS = [
    {
      name: 'Save Smart Preset',
      open: async () => {
        await (await layerMenuItem('Text', /^Save as Smart Preset/)).focus();
        await page.keyboard.press('Enter');
      },
    },
    {
      name: 'Generation history',
      open: async () => {
        const layer = page.getByRole('treeitem', { name: 'AI Edit' });
        if ((await layer.getAttribute('aria-selected')) !== 'true') await layer.click();
        await page.getByRole('button', { name: 'Previous generations' }).focus();
        await page.keyboard.press('Enter');
      },
    },
  ];

  it('a dialog of the editor\'s own takes the focus and keeps Tab, Shift+Tab, Delete and Ctrl+Z after a click on its title until Escape closes it', async () => {
    const before = await layers();
    for (const { name, open } of OWN_DIALOGS) {
      await open();
      const dialog = page.getByRole('dialog', { name });
      await dialog.waitFor();
      await page.waitForFunction((n) => document.activeElement?.closest('[role="dialog"]')?.getAttribute('aria-label') === n, name, { timeout: 5000 });
      const controls = await dialog.evaluate((el) => el.querySelectorAll('input, button, select').length);
      for (const key of ['Tab', 'Shift+Tab']) {
        for (let i = 0; i <= controls + 1; i += 1) {
          await page.keyboard.press(key);
          assert.equal(await dialog.evaluate((el) => el.contains(document.activeElement)), true, `${key} ${i + 1} left "${name}"`);
        }
      }
      await page.keyboard.press('Delete');
      // A click on the dialog's title keeps the focus in it: Ctrl+Z then undid the last edit behind it.
      await dialog.getByRole('heading', { name }).click();
      await page.keyboard.press('Control+z');
      await painted();
      assert.deepEqual(await layers(), before, `Ctrl+Z in "${name}" undid an edit behind it`);
      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'hidden' });
      assert.deepEqual(await layers(), before, `keys in "${name}" reached the layers`);
    }
    assert.deepEqual(pageErrors, []);
  });

  // Dialogs of the view library: the last of the page, so Tab from their last control went to the
  // page itself, where Ctrl+Z undid the last edit behind the open dialog; a click on a dialog's
  // text gave the focus to the dialog itself, where Ctrl+Z did the same.
  const LIBRARY_DIALOGS = [
    { name: 'Settings', open: () => page.keyboard.press('Control+,') },
    {
      name: 'Settings',
      open: async () => {
        await page.keyboard.press('Control+,');
        await page.getByRole('dialog', { name: 'Settings' }).getByRole('tab', { name: 'Effects' }).click();
      },
    },
    {
      name: 'Unsaved changes',
      open: async () => {
        await page.keyboard.press('Control+n');
        const name = page.getByRole('dialog', { name: 'New project' }).getByRole('textbox', { name: 'Project name' });
        await name.fill('Round');
        await name.press('Enter');
      },
      after: () => page.getByRole('dialog', { name: 'New project' }),
      // A click on the question gives the focus to the dialog itself.
      text: (dialog) => dialog.getByText(/^You have unsaved changes/),
    },
  ];

  it('Tab goes round a dialog of the view library, and Ctrl+Z pressed then or after a click on its text leaves the project behind it alone', async () => {
    const before = await layers();
    for (const { name, open, after: behind, text } of LIBRARY_DIALOGS) {
      await blur();
      await open();
      const dialog = page.getByRole('dialog', { name });
      await stillOpen(dialog, name);
      const controls = await dialog.evaluate((el) => el.querySelectorAll('input, button, select, [tabindex="0"]').length);
      for (let i = 0; i <= controls + 1; i += 1) {
        await page.keyboard.press('Tab');
        assert.equal(await dialog.evaluate((el) => el.contains(document.activeElement)), true, `Tab ${i + 1} left "${name}"`);
      }
      await page.keyboard.press('Control+z');
      if (text) {
        await text(dialog).click();
        await page.keyboard.press('Control+z');
      }
      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'hidden' });
      if (behind) {
        await page.keyboard.press('Escape');
        await behind().waitFor({ state: 'hidden' });
      }
      assert.deepEqual(await layers(), before, `Ctrl+Z in "${name}" reached the project`);
    }
    assert.deepEqual(pageErrors, []);
  });

  it('Enter in the New project name asks about the unsaved changes, and "Don\'t Save" creates it', async () => {
    await blur();
    await page.keyboard.press('Control+n');
    const dialog = page.getByRole('dialog', { name: 'New project' });
    const name = dialog.getByRole('textbox', { name: 'Project name' });
    await name.fill('Keyed');
    await name.press('Enter');
    const question = page.getByRole('dialog', { name: 'Unsaved changes' });
    await stillOpen(question, 'Unsaved changes');
    await question.getByRole('button', { name: "Don't Save" }).click();
    await dialog.waitFor({ state: 'hidden' });
    await page.locator('.qv-title-bar').getByText('Keyed').waitFor();
    assert.deepEqual(await layers(), []);
    assert.deepEqual(pageErrors, []);
  });
});
