// Pop-ups in both themes, against quorvane-testhost: in the light theme the gradient palette
// picker's palettes and a saved palette's delete mark, the palette naming dialog's texts and a
// favourite's star in the effect search, and the reds of errors and removing actions, read
// against what is painted behind them; the dark theme keeps its colours.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { chooseSetting, colourProbe } from './appearance-user.mjs';
import { newBlankProjectWithText, searchAndAddEffect } from './media.mjs';
import { artifactsDir, launchBrowser, startTarget } from './server.mjs';

// The WCAG bars for normal text and for marks.
const TEXT_CONTRAST = 4.5;
const MARK_CONTRAST = 3;

describe('pop-ups in the light and dark themes', { skip: !process.env.QV_E2E_URL && 'needs quorvane-testhost' }, () => {
  let target;
  let browser;
  let page;

  // Each selector's first element: its text colour against the backgrounds painted under its
  // middle, laid over one another, and its computed colours.
  const measure = (selectors) =>
    page.evaluate((selectors) => {
      const { parse, behind, contrast } = window.qvColours;
      const out = {};
      for (const [what, sel] of Object.entries(selectors)) {
        const el = document.querySelector(sel);
        if (!el) {
          out[what] = { text: `no ${sel}`, contrast: 0 };
          continue;
        }
        const style = getComputedStyle(el);
        out[what] = {
          text: el.textContent.trim().slice(0, 40),
          contrast: contrast(parse(style.color), behind(el)),
          color: style.color,
          background: style.backgroundColor,
          border: style.borderTopColor,
        };
      }
      return out;
    }, selectors);

  const openDialog = async () => {
    await page.getByRole('button', { name: 'Save palette', exact: true }).click();
    const dialog = page.locator('[role="dialog"][aria-label="Save palette"]');
    await dialog.waitFor();
    return dialog;
  };
  const openMenu = async () => {
    await page.getByRole('button', { name: /^Palette: / }).first().click();
    await page.locator('.qv-palette-menu').waitFor();
    // The search lists the saved palette, with its delete mark.
    await page.getByRole('textbox', { name: 'Search palettes' }).fill('Theme check');
    await page.locator('.qv-palette-delete').waitFor();
  };
  const closeMenu = async () => {
    await page.keyboard.press('Escape');
    await page.locator('.qv-palette-menu').waitFor({ state: 'detached' });
  };

  // The effect search listing Invert, which the set-up starred; answers its star's colours.
  const measureStar = async () => {
    const box = page.getByRole('combobox', { name: 'search effects' });
    await box.fill('invert');
    await page.getByRole('button', { name: 'Unfavorite Invert' }).first().waitFor();
    try {
      const theme = await page.evaluate(() => document.documentElement.dataset.theme);
      await page.screenshot({ path: join(artifactsDir(), `popup-theme-${theme}-star.png`), clip: { x: 0, y: 0, width: 700, height: 300 } });
      return (await measure({ star: '.qv-fx-star.qv-on' })).star;
    } finally {
      await box.press('Escape');
      // The settings' shortcut is the editor's, not the search field's.
      await box.blur();
    }
  };

  const dialogParts = { 'dialog title': '.qv-modal h3', 'dialog text': '.qv-modal p', dialog: '.qv-modal' };
  const menuParts = {
    'palette option': '.qv-palette-choose .qv-palette-label',
    'saved palette delete mark': '.qv-palette-delete',
    menu: '.qv-palette-menu',
  };

  before(async () => {
    target = await startTarget();
    browser = await launchBrowser();
    const context = await browser.newContext({ viewport: { width: 1400, height: 1000 } });
    await context.addInitScript(colourProbe);
    page = await context.newPage();
    await page.goto(target.url, { waitUntil: 'load' });
    await newBlankProjectWithText(page);
    await searchAndAddEffect(page, 'ordered', 'Ordered');
    // A saved palette, so that the menu shows one with its delete mark.
    const dialog = await openDialog();
    await dialog.getByRole('textbox', { name: 'Palette name' }).fill('Theme check');
    await dialog.getByRole('button', { name: 'OK' }).click();
    await dialog.waitFor({ state: 'detached' });
    const box = page.getByRole('combobox', { name: 'search effects' });
    await box.fill('invert');
    await page.getByRole('button', { name: 'Favorite Invert' }).click();
    await page.getByRole('button', { name: 'Unfavorite Invert' }).first().waitFor();
    await box.press('Escape');
    await box.blur();
  });

  after(async () => {
    await browser?.close();
    await target?.stop();
  });

  it('reads in the light theme', async () => {
    await chooseSetting(page, 'Theme', 'Light');
    const faults = [];
    const check = (m) => {
      for (const [what, { text, contrast }] of Object.entries(m)) {
        if (what !== 'dialog' && what !== 'menu' && contrast < TEXT_CONTRAST) faults.push(`${what} "${text}" has contrast ${contrast.toFixed(2)}`);
      }
    };
    const dialog = await openDialog();
    check(await measure(dialogParts));
    await page.screenshot({ path: join(artifactsDir(), 'popup-theme-light-dialog.png') });
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    await dialog.waitFor({ state: 'detached' });
    await openMenu();
    try {
      check(await measure(menuParts));
      await page.locator('.qv-palette-menu').screenshot({ path: join(artifactsDir(), 'popup-theme-light-menu.png') });
    } finally {
      await closeMenu();
    }
    const star = await measureStar();
    if (star.contrast < MARK_CONTRAST) faults.push(`the favourite star has contrast ${star.contrast.toFixed(2)}`);
    assert.deepEqual(faults, []);
  });

  it('keeps the dark theme colours', async () => {
    await chooseSetting(page, 'Theme', 'Dark');
    const dialog = await openDialog();
    const d = await measure(dialogParts);
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    await dialog.waitFor({ state: 'detached' });
    await openMenu();
    let m;
    try {
      m = await measure(menuParts);
      await page.locator('.qv-palette-menu').screenshot({ path: join(artifactsDir(), 'popup-theme-dark-menu.png') });
    } finally {
      await closeMenu();
    }
    const star = await measureStar();
    assert.deepEqual(
      { dialog: [d.dialog.background, d.dialog.border], menu: [m.menu.background, m.menu.border], delete: m['saved palette delete mark'].color, star: star.color },
      { dialog: ['rgb(38, 38, 44)', 'rgb(85, 85, 85)'], menu: ['rgb(31, 31, 36)', 'rgb(68, 68, 68)'], delete: 'rgb(187, 187, 187)', star: 'rgb(219, 173, 110)' },
    );
  });

  // The reds of an external input's error, of a low frame rate in the canvas toolbar, of a
  // library item's remove action and of the animation menu's delete, each in its own panel on
  // top of the page: the light theme's read on white, the dark theme's stay as they were.
  const measureReds = async (theme) => {
    await page.evaluate(() => {
      const host = document.createElement('div');
      host.id = 'qv-red-check';
      host.style.cssText = 'position: fixed; left: 0; top: 0; z-index: 100000; width: 320px;';
      host.innerHTML =
        '<div class="qv-external-inputs"><p class="qv-inputs-error">Port 9000 is in use</p></div>' +
        '<div class="qv-canvas-toolbar"><span class="qv-fps qv-fps-low">12 fps</span></div>' +
        '<div style="display: flow-root; background: var(--panel-bg)"><div class="qv-preset-actions"><button type="button" class="qv-danger">Delete</button></div></div>' +
        '<ul class="qv-anim-menu" style="position: static"><li class="qv-anim-menu-row"><button type="button" class="qv-danger">Delete keyframe</button></li></ul>';
      document.body.append(host);
    });
    try {
      await page.locator('#qv-red-check').screenshot({ path: join(artifactsDir(), `popup-theme-${theme}-reds.png`) });
      return await measure({
        'input error': '.qv-inputs-error',
        'low frame rate': '.qv-fps-low',
        'remove action': '.qv-preset-actions .qv-danger',
        'animation menu delete': '.qv-anim-menu .qv-danger',
      });
    } finally {
      await page.evaluate(() => document.getElementById('qv-red-check').remove());
    }
  };

  it('draws its error reds so that they read in either theme', async () => {
    await chooseSetting(page, 'Theme', 'Light');
    const light = await measureReds('light');
    const faults = Object.entries(light)
      .filter(([, { contrast }]) => contrast < TEXT_CONTRAST)
      .map(([what, { text, contrast }]) => `${what} "${text}" has contrast ${contrast.toFixed(2)}`);
    assert.deepEqual(faults, []);
    assert.equal(light['remove action'].border, light['remove action'].color);
    await chooseSetting(page, 'Theme', 'Dark');
    const dark = await measureReds('dark');
    assert.deepEqual(
      { error: dark['input error'].color, fps: dark['low frame rate'].color, remove: [dark['remove action'].color, dark['remove action'].border], menu: dark['animation menu delete'].color },
      { error: 'rgb(255, 120, 117)', fps: 'rgb(255, 77, 79)', remove: ['rgb(217, 83, 79)', 'rgb(217, 83, 79)'], menu: 'rgb(229, 72, 77)' },
    );
  });
});
