// Presets as a user authors and imports them against quorvane-testhost: the notes typed into
// "Save Smart Preset" become the saved preset's description, shown in its details and kept in
// the store; a preset file whose layers a project could not hold, or whose effects this editor
// does not have, is refused whole; moving the last preset of the chosen category to another
// one shows all looks again; the details of a preset with a long unbroken name keep their close
// button and the name inside.
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { openEditorOnEdgeFixture, queueDialogAnswers, searchAndAddEffect } from './media.mjs';
import { clickSettled } from './menu-motion.mjs';
import { until } from './wait.mjs';

describe('authoring presets', { skip: !process.env.QV_E2E_URL && 'needs quorvane-testhost' }, () => {
  let page;
  let editor;
  const pageErrors = [];
  const row = (name) => page.getByRole('treeitem', { name, exact: true });
  const toast = (text) => page.locator('.qv-toast-message', { hasText: text });
  const userPresets = () =>
    page.evaluate(async () => (await (await fetch('/invoke/get_presets', { method: 'POST', headers: { 'content-type': 'application/json' }, body: '{}' })).json()).filter((p) => !p.builtin));
  // The presets panel, opened when it is not, after "Import preset…" was answered with `path`.
  async function importPresetFile(path) {
    const panel = page.getByRole('region', { name: 'presets' });
    if (!(await panel.isVisible())) {
      await page.locator('body').click({ position: { x: 700, y: 880 } });
      await page.keyboard.press('Control+Shift+P');
    }
    await queueDialogAnswers(editor.target.url, [path]);
    await panel.getByRole('button', { name: 'Import preset…' }).click();
    return panel;
  }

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

  it('refuses a preset file whose effect lacks its enabled switch, and imports the same file once it has one', async () => {
    const before = (await userPresets()).map((p) => p.id);
    // One invert effect, as a hand-made file gives it: no enabled switch unless `extra` adds one.
    const file = (name, extra) => {
      const effect = { id: 'fx', kind: 'effect', type: 'filter', name: 'Invert', order: 0, parameters: { effectType: 'invert' }, ...extra };
      const path = join(editor.dir, name);
      writeFileSync(path, JSON.stringify({ presets: [{ id: 'x', name: 'Hand-made', items: [effect] }] }));
      return path;
    };
    const handMade = file('hand-made.qpres', {});
    await importPresetFile(handMade);
    const refusal = page.getByRole('alert').filter({ hasText: `Failed to import ${handMade}: the preset "Hand-made" holds layers or an animation this editor cannot read. Nothing was imported.` });
    await refusal.waitFor();
    assert.deepEqual((await userPresets()).map((p) => p.id), before);
    await refusal.getByRole('button', { name: 'Dismiss' }).click();
    await refusal.waitFor({ state: 'detached' });

    await importPresetFile(file('complete.qpres', { enabled: true }));
    await toast('Imported 1 preset').waitFor();
    const after = await userPresets();
    assert.deepEqual(after.slice(0, -1).map((p) => p.id), before);
    assert.equal(after.at(-1).name, 'Hand-made');
    assert.deepEqual(pageErrors, []);
  });

  it('refuses a preset file holding an effect this editor does not have, and the stack stays as it was', async () => {
    const before = (await userPresets()).map((p) => p.id);
    const layers = await page.getByRole('treeitem').allInnerTexts();
    const effect = { id: 'fx', kind: 'effect', type: 'no-such-effect', name: 'Mystery', order: 0, enabled: true, parameters: {} };
    const path = join(editor.dir, 'unknown-effect.qpres');
    writeFileSync(path, JSON.stringify({ presets: [{ id: 'x', name: 'Mystery look', items: [effect] }] }));
    const panel = await importPresetFile(path);
    const refusal = page.getByRole('alert').filter({ hasText: `Failed to import ${path}: the preset "Mystery look" holds layers or an animation this editor cannot read. Nothing was imported.` });
    await refusal.waitFor();
    assert.deepEqual((await userPresets()).map((p) => p.id), before);
    await refusal.getByRole('button', { name: 'Dismiss' }).click();
    await refusal.waitFor({ state: 'detached' });
    await panel.getByRole('tab', { name: 'Mine' }).click();
    assert.equal(await panel.getByRole('listitem', { name: 'Mystery look' }).count(), 0);
    assert.deepEqual(await page.getByRole('treeitem').allInnerTexts(), layers);
    assert.deepEqual(pageErrors, []);
  });

  it('shows all looks again once the last preset of the chosen category is moved to another one', async () => {
    const panel = page.getByRole('region', { name: 'presets' });
    await panel.getByRole('tab', { name: 'Mine' }).click();
    await panel.getByRole('tab', { name: 'Looks', exact: true }).click();
    await panel.getByRole('listitem', { name: 'Noted' }).click();
    await page.getByRole('dialog', { name: 'Library preview' }).getByRole('button', { name: 'Edit' }).click();
    const dialog = page.getByRole('dialog', { name: 'Edit Preset' });
    await dialog.getByLabel('Category').fill('Soft looks');
    await dialog.getByRole('button', { name: 'Update' }).click();
    await toast('Preset updated').waitFor();
    const tabs = panel.getByRole('tablist', { name: 'Preset category' }).getByRole('tab');
    await until(async () => (await tabs.allInnerTexts()).includes('Soft looks'), 'the tab of the new category');
    assert.deepEqual(await tabs.evaluateAll((els) => els.map((e) => [e.textContent, e.getAttribute('aria-selected')])), [
      ['All looks', 'true'],
      ['Soft looks', 'false'],
    ]);
    assert.deepEqual((await panel.getByRole('listitem').evaluateAll((els) => els.map((e) => e.getAttribute('aria-label')))).sort(), ['Hand-made', 'Noted']);
    assert.deepEqual(pageErrors, []);
  });

  it('keeps the close button and the name of a preset with a long unbroken name inside its details', async () => {
    const name = 'warm_halation_film_grain_portrait_look_final_v2';
    const path = join(editor.dir, 'long-name.qpres');
    const effect = { id: 'fx', kind: 'effect', type: 'filter', name: 'Invert', order: 0, enabled: true, parameters: { effectType: 'invert' } };
    writeFileSync(path, JSON.stringify({ presets: [{ id: 'x', name, items: [effect] }] }));
    const panel = await importPresetFile(path);
    await toast('Imported 1 preset').waitFor();
    await panel.getByRole('listitem', { name }).click();
    const drawer = page.getByRole('dialog', { name: 'Library preview' });
    const box = await drawer.boundingBox();
    const inside = async (locator, what) => {
      const b = await locator.boundingBox();
      assert.ok(b.x >= box.x && b.x + b.width <= box.x + box.width + 0.5, `${what} (${b.x}..${b.x + b.width}) lies inside the details (${box.x}..${box.x + box.width})`);
    };
    await inside(drawer.getByRole('button', { name: 'Close preview' }), 'the close button');
    await inside(drawer.locator('.qv-preset-title strong'), 'the name');
    await drawer.getByRole('button', { name: 'Close preview' }).click();
    await drawer.waitFor({ state: 'detached' });
    assert.deepEqual(pageErrors, []);
  });
});
