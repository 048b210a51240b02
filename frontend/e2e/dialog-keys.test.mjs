// Keys pressed in a modal dialog act on the dialog: Delete, Backspace, the arrows, Ctrl+Z and
// Space on one of its buttons or controls leave the layers of the project behind it alone,
// while Ctrl+S still submits the open save dialog.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { newBlankProjectWithText, queueDialogAnswers } from './media.mjs';
import { clickSettled, settled } from './menu-motion.mjs';
import { artifactsDir, launchBrowser, startTarget } from './server.mjs';

describe('keys in modal dialogs', { skip: !process.env.QV_E2E_URL && 'needs quorvane-testhost' }, () => {
  let target;
  let browser;
  let page;
  let dir;
  const pageErrors = [];

  // What the keys changed behind a dialog: the layers, the selected layer's position.
  const editorState = () =>
    page.evaluate(() => ({
      layers: [...document.querySelectorAll('[role="treeitem"]')].map((e) => e.getAttribute('aria-label') ?? e.textContent),
      position: ['Position X', 'Position Y'].map((n) => document.querySelector(`input[aria-label="${n}"]`)?.value).join(' '),
    }));
  const blur = () => page.evaluate(() => document.activeElement instanceof HTMLElement && document.activeElement.blur());
  const painted = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'qv-dialog-keys-'));
    target = await startTarget();
    browser = await launchBrowser();
    const context = await browser.newContext({ viewport: { width: 1200, height: 1000 } });
    page = await context.newPage();
    page.on('pageerror', (e) => pageErrors.push(String(e)));
    await page.goto(target.url, { waitUntil: 'load' });
    await newBlankProjectWithText(page);
  });

  after(async () => {
    await browser?.close();
    await target?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  const DIALOGS = [
    { name: 'Settings', shortcut: 'Control+,', control: (d) => d.getByRole('switch').first() },
    { name: 'Settings', shortcut: 'Control+,', control: (d) => d.getByRole('tab', { name: 'General' }) },
    { name: 'Export Still Image', shortcut: 'Control+e', control: (d) => d.getByRole('button', { name: 'Cancel' }) },
    { name: 'Export Still Image', shortcut: 'Control+e', control: (d) => d.getByRole('combobox').first() },
    { name: 'Save Project', shortcut: 'Control+s', control: (d) => d.getByRole('button', { name: 'Cancel' }) },
  ];

  it('Delete, Backspace, arrows, Ctrl+Z and Space in a dialog change nothing behind it', async () => {
    const start = await editorState();
    assert.ok(start.layers.some((l) => /Text/.test(l)), JSON.stringify(start));
    assert.equal(start.position, '0.500 0.500');
    for (const { name, shortcut, control } of DIALOGS) {
      await blur();
      await page.keyboard.press(shortcut);
      const dialog = page.getByRole('dialog', { name });
      await dialog.waitFor();
      await control(dialog).focus();
      for (const key of ['Delete', 'Backspace', 'ArrowLeft', 'Shift+ArrowUp', 'Control+z', 'Space']) {
        await page.keyboard.press(key);
      }
      await painted();
      await page.screenshot({ path: join(artifactsDir(), `dialog-keys-${name.replaceAll(' ', '-')}.png`) });
      assert.deepEqual(await editorState(), start, `keys in the "${name}" dialog reached the editor`);
      // A dropdown opened by Space or an arrow closes with the first Escape, the dialog with the next.
      const list = page.locator('.ant-select-dropdown:not(.ant-select-dropdown-hidden)');
      if (await list.isVisible()) {
        await page.keyboard.press('Escape');
        await list.waitFor({ state: 'hidden' });
      }
      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'hidden' });
      assert.deepEqual(await editorState(), start);
    }
    assert.deepEqual(pageErrors, []);
  });

  // The menu is still sliding shut when the dialog it opened appears: Escape then closes the
  // dialog, as it does later.
  const MENU_DIALOGS = [
    { item: /^New project/, name: 'New project' },
    { item: /^Save As/, name: 'Save Project' },
    { item: /^Missing media/, name: 'Missing media' },
    // The question about the unsaved Text layer; Escape keeps the project open.
    { item: /^Close Project/, name: 'Unsaved changes' },
  ];

  it('Escape closes a dialog opened from the project menu while the menu is still closing', async () => {
    for (const { item, name } of MENU_DIALOGS) {
      await page.locator('.qv-project-menu').click();
      const entry = page.getByRole('menuitem', { name: item });
      await entry.waitFor();
      const closing = page.locator('.ant-dropdown.ant-slide-up-leave');
      await entry.click();
      const dialog = page.getByRole('dialog', { name });
      await dialog.waitFor();
      // Pressed at once: the menu is then still closing (about 230 ms), the moment that took
      // the Escape.
      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'hidden', timeout: 5000 });
      await closing.waitFor({ state: 'detached' });
    }
    assert.deepEqual(pageErrors, []);
  });

  // A list closed by a choice slides shut for a moment, and until it is gone it took the Escape
  // meant for its dialog.
  it('Escape right after a choice in a list of Settings closes the dialog and keeps the choice', async () => {
    const settings = page.getByRole('dialog', { name: 'Settings' });
    const quality = settings.getByRole('combobox', { name: 'Default render quality' });
    const stored = () => page.evaluate(() => JSON.parse(localStorage.getItem('quorvane-settings')).state.defaultRenderQuality);
    // By pointer, then back to the default by keyboard (from Draft three steps down).
    for (const [name, value, choose] of [
      ['Draft 25%', 0.25, (option) => clickSettled(option)],
      ['Full 100%', 1, async () => {
        for (let i = 0; i < 3; i++) await page.keyboard.press('ArrowDown');
        await page.keyboard.press('Enter');
      }],
    ]) {
      await blur();
      await page.keyboard.press('Control+,');
      await settings.waitFor();
      await settings.getByRole('tab', { name: 'Effects' }).click();
      await quality.click();
      const option = page.getByRole('option', { name, exact: true });
      await settled(option);
      const closing = page.locator('.ant-select-dropdown.ant-slide-up-leave');
      await choose(option);
      // Pressed as soon as the list counts as closed (a task after the choice), while it is still
      // sliding shut.
      await settings.locator('[role="combobox"][aria-label="Default render quality"][aria-expanded="false"]').waitFor();
      await page.keyboard.press('Escape');
      await settings.waitFor({ state: 'hidden', timeout: 5000 });
      await closing.waitFor({ state: 'detached' });
      assert.equal(await stored(), value);
    }
    assert.deepEqual(pageErrors, []);
  });

  // The same moment in the other dialogs with lists: each closes on that Escape.
  const LIST_DIALOGS = [
    { name: 'Export Still Image', list: 'Format', open: () => page.keyboard.press('Control+e') },
    { name: 'Canvas size', list: 'Size preset', open: () => page.keyboard.press('Control+Alt+c') },
    { name: 'Save Project', list: 'Media storage', open: () => page.keyboard.press('Control+Shift+s') },
    {
      name: 'New project',
      list: 'Size preset',
      open: async () => {
        await page.locator('.qv-project-menu').click();
        await clickSettled(page.getByRole('menuitem', { name: /^New project/ }));
      },
    },
    {
      name: 'Contact support',
      list: 'Request type',
      open: async () => {
        await page.keyboard.press('Control+,');
        await page.getByRole('dialog', { name: 'Settings' }).getByRole('button', { name: 'Contact Support' }).click();
      },
    },
  ];

  it('Escape right after a choice in a list closes the other dialogs too', async () => {
    for (const { name, list, open } of LIST_DIALOGS) {
      await blur();
      await open();
      const dialog = page.getByRole('dialog', { name });
      await dialog.waitFor();
      await dialog.getByRole('combobox', { name: list }).click();
      const option = page.locator('.ant-select-dropdown:not(.ant-select-dropdown-hidden) .ant-select-item-option:not(.ant-select-item-option-selected)').first();
      await settled(option);
      const closing = page.locator('.ant-select-dropdown.ant-slide-up-leave');
      await clickSettled(option);
      await dialog.locator(`[role="combobox"][aria-label="${list}"][aria-expanded="false"]`).waitFor();
      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'hidden', timeout: 5000 });
      await closing.waitFor({ state: 'detached' });
      // Support opened over Settings, which the next Escape closes.
      const settings = page.getByRole('dialog', { name: 'Settings' });
      if (await settings.isVisible()) {
        await page.keyboard.press('Escape');
        await settings.waitFor({ state: 'hidden' });
      }
    }
    assert.deepEqual(pageErrors, []);
  });

  it('Ctrl+S on a button of the open save dialog saves the project', async () => {
    await queueDialogAnswers(target.url, [join(dir, 'keys.qvane')]);
    await blur();
    await page.keyboard.press('Control+s');
    const save = page.getByRole('dialog', { name: 'Save Project' });
    await save.getByLabel('Name').fill('keys');
    await save.getByRole('button', { name: 'Cancel' }).focus();
    await page.keyboard.press('Delete');
    await page.keyboard.press('Control+s');
    await page.getByText('Saved "keys"').first().waitFor();
    await save.waitFor({ state: 'hidden' });
    assert.ok((await editorState()).layers.some((l) => /Text/.test(l)));
    assert.deepEqual(pageErrors, []);
  });
});
