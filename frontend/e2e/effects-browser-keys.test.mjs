// The effect search driven by the keyboard alone against quorvane-testhost, in a window small
// enough that its menu columns scroll: the arrows keep the active row in view and name it to
// assistive technology, and Tab on a row without a star leaves the box instead of parking focus
// in the menu.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { openEditorOnEdgeFixture } from './media.mjs';

describe('effect search by keyboard', { skip: !process.env.QV_E2E_URL && 'needs quorvane-testhost' }, () => {
  let editor;
  let page;
  const pageErrors = [];
  const box = () => page.getByRole('combobox', { name: 'search effects' });

  // Where focus is, whether the menu is open, and the active row with its place in its column.
  const state = () =>
    page.evaluate(() => {
      const input = document.querySelector('input[aria-label="search effects"]');
      const row = [...document.querySelectorAll('#qv-fx-menu .qv-fx-column')].at(-1)?.querySelector('.qv-active');
      const column = row?.closest('.qv-fx-column');
      const [r, c] = [row?.getBoundingClientRect(), column?.getBoundingClientRect()];
      return {
        focusInMenu: !!document.activeElement?.closest('#qv-fx-menu'),
        focusInBox: document.activeElement === input,
        open: !!document.querySelector('#qv-fx-menu'),
        active: row?.getAttribute('aria-label') ?? null,
        inView: !!r && r.top >= c.top - 1 && r.bottom <= c.bottom + 1,
        descendant: input.getAttribute('aria-activedescendant'),
        activeId: row?.id ?? null,
      };
    });

  before(async () => {
    editor = await openEditorOnEdgeFixture('qv-fx-keys-e2e-', pageErrors);
    page = editor.page;
    await page.setViewportSize({ width: 1000, height: 520 });
  });

  after(async () => {
    await editor?.close();
  });

  it('keeps the row the arrows reach in view, and names it as the box’s active descendant', async () => {
    await box().fill('blur');
    await page.getByRole('menuitem', { name: 'Blur', exact: true }).waitFor();
    for (let i = 0; i < 20; i++) await box().press('ArrowDown');
    const s = await state();
    assert.ok(s.active && s.inView, `the active row ${s.active} lies within its column`);
    assert.ok(s.activeId && s.descendant === s.activeId, `aria-activedescendant ${s.descendant} names the active row ${s.activeId}`);
    const named = page.locator(`[id="${s.descendant}"]`);
    assert.equal(await named.getAttribute('role'), 'menuitem');
    assert.equal(await named.getAttribute('aria-label'), s.active);
    // Back up to the first row by wrapping the other way: it comes into view again.
    for (let i = 0; i < 20; i++) await box().press('ArrowUp');
    const top = await state();
    assert.equal(top.active, 'Blur');
    assert.ok(top.inView, 'the first row is back in view');
    await box().press('Escape');
  });

  // Rows without a star in a column that scrolls: a collection of the unfiltered menu, a command entry.
  for (const [query, row] of [
    ['', 'Favorites'],
    ['3d', '3D Text'],
  ]) {
    it(`Tab on "${row}" leaves the box and closes the menu`, async () => {
      await box().click();
      await box().fill(query);
      await page.waitForFunction((name) => document.querySelector('#qv-fx-menu .qv-active')?.getAttribute('aria-label') === name, row);
      await box().press('Tab');
      const s = await state();
      assert.equal(s.focusInMenu, false, 'focus is not parked in the menu');
      assert.equal(s.focusInBox, false, 'focus moved on from the box');
      assert.equal(s.open, false, 'the menu closed');
      assert.deepEqual(pageErrors, []);
    });
  }
});
