// Presets as a user authors them against quorvane-testhost: the notes typed into "Save Smart
// Preset" become the saved preset's description, shown in its details and kept in the store.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { openEditorOnEdgeFixture, searchAndAddEffect } from './media.mjs';
import { clickSettled } from './menu-motion.mjs';

describe('authoring presets', { skip: !process.env.QV_E2E_URL && 'needs quorvane-testhost' }, () => {
  let page;
  let editor;
  const pageErrors = [];
  const row = (name) => page.getByRole('treeitem', { name, exact: true });
  const toast = (text) => page.locator('.qv-toast-message', { hasText: text });
  const userPresets = () =>
    page.evaluate(async () => (await (await fetch('/invoke/get_presets', { method: 'POST', headers: { 'content-type': 'application/json' }, body: '{}' })).json()).filter((p) => !p.builtin));

  before(async () => {
    ({ page } = editor = await openEditorOnEdgeFixture('qv-presets-e2e-', pageErrors));
  });

  after(() => editor?.close());

  it('keeps the notes of "Save Smart Preset" as the description of the saved preset', async () => {
    await searchAndAddEffect(page, 'invert', 'Invert');
    await row('Invert').click({ button: 'right' });
    await clickSettled(page.getByRole('menuitem', { name: 'Save as Smart Preset…' }));
    const dialog = page.getByRole('dialog', { name: 'Save Smart Preset' });
    await dialog.getByLabel('Preset name').fill('Noted');
    await dialog.getByLabel('Preset category').fill('Looks');
    await dialog.getByLabel('Preset notes').fill('Keep the highlights soft');
    await dialog.getByRole('button', { name: 'Save' }).click();
    await toast('Saved smart preset "Noted"').waitFor();

    assert.deepEqual(
      (await userPresets()).map((p) => [p.name, p.category, p.description]),
      [['Noted', 'Looks', 'Keep the highlights soft']],
    );
    await page.locator('body').click({ position: { x: 700, y: 880 } });
    await page.keyboard.press('Control+Shift+P');
    const panel = page.getByRole('region', { name: 'presets' });
    await panel.getByRole('tab', { name: 'Mine' }).click();
    await panel.getByRole('listitem', { name: 'Noted' }).click();
    await page.getByRole('dialog', { name: 'Library preview' }).getByText('Keep the highlights soft').waitFor();
    assert.deepEqual(pageErrors, []);
  });
});
