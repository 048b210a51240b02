// Smart preset knobs as a user meets them against quorvane-testhost: the parameter that a
// knob of a group inserted from a smart preset drives is offered to no controller mapping, in
// the group and in a duplicate of it, while the same parameter of a layer outside the group
// stays offered.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { newSolidProject } from './osc.mjs';
import { searchAndAddEffect } from './media.mjs';
import { clickSettled } from './menu-motion.mjs';
import { launchBrowser, startTarget } from './server.mjs';

describe('smart preset knobs', { skip: !process.env.QV_E2E_URL && 'needs quorvane-testhost', timeout: 240000 }, () => {
  let target;
  let browser;
  let page;
  const pageErrors = [];
  const inspector = () => page.getByRole('complementary', { name: 'Inspector', exact: true });
  const layers = () => page.getByRole('tree', { name: 'Layers' });
  const inputs = () => page.getByRole('complementary', { name: 'External Inputs inspector' });
  const toast = (text) => page.locator('.qv-toast-message', { hasText: text });

  // The ids of the layers whose Threshold the "New mapping" form offers as a target.
  async function thresholdTargets() {
    const form = inputs().getByRole('group', { name: 'New mapping' });
    if (!(await form.isVisible())) await inputs().getByRole('button', { name: 'Add mapping' }).click();
    const values = await form.getByLabel('Target').evaluate((el) => [...el.options].map((o) => o.value));
    const targets = values.filter((v) => v.startsWith('parameter:')).map((v) => JSON.parse(v.slice('parameter:'.length)));
    return targets.filter(([, path]) => path === 'threshold').map(([id]) => id);
  }

  before(async () => {
    target = await startTarget();
    browser = await launchBrowser();
    page = await (await browser.newContext({ viewport: { width: 1400, height: 900 } })).newPage();
    page.on('pageerror', (e) => pageErrors.push(String(e)));
    await page.goto(target.url, { waitUntil: 'load' });
    await page.locator('.qv-title-bar').waitFor({ timeout: 15000 });
    await newSolidProject(page, 160, 90, '#999999');
    await searchAndAddEffect(page, 'threshold', 'Threshold');
    await inspector().getByRole('heading', { name: 'Threshold' }).waitFor();

    // A smart preset of the Threshold layer with one direct knob "Cut" on its threshold,
    // inserted as a group beside the layer.
    await layers().getByRole('treeitem', { name: 'Threshold', exact: true }).click({ button: 'right' });
    await clickSettled(page.getByRole('menuitem', { name: 'Save as Smart Preset…' }));
    const dialog = page.getByRole('dialog', { name: 'Save Smart Preset' });
    await dialog.getByLabel('Preset name').fill('Knobbed');
    await dialog.getByRole('button', { name: 'Add knob' }).click();
    const knob = dialog.getByRole('group', { name: 'Knob 1' });
    await knob.getByLabel('Parameter').selectOption('threshold');
    await knob.getByLabel('Knob name').fill('Cut');
    await dialog.getByRole('button', { name: 'Save' }).click();
    await toast('Saved smart preset "Knobbed"').waitFor();
    await page.locator('body').click({ position: { x: 700, y: 880 } });
    await page.keyboard.press('Control+Shift+P');
    const presets = page.getByRole('region', { name: 'presets' });
    await presets.getByRole('tab', { name: 'Mine' }).click();
    await presets.getByRole('listitem', { name: 'Knobbed' }).dblclick();
    await inspector().getByRole('textbox', { name: 'Cut', exact: true }).waitFor();
  });

  after(async () => {
    await browser?.close();
    await target?.stop();
  });

  it('offers the parameter a knob drives to no mapping, in the group and in its duplicate', async () => {
    await page.getByRole('button', { name: 'External Inputs', exact: true }).click();
    const offered = await thresholdTargets();
    assert.equal(offered.length, 1, `one Threshold target, that of the layer outside the group: ${offered}`);
    await layers().getByRole('treeitem', { name: 'Knobbed', exact: true }).click({ button: 'right' });
    await clickSettled(page.getByRole('menuitem', { name: 'Duplicate Group' }));
    await layers().getByRole('treeitem', { name: 'Knobbed', exact: true }).nth(1).waitFor();
    assert.deepEqual(await thresholdTargets(), offered);
    assert.deepEqual(pageErrors, []);
  });
});
