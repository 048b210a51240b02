// The mode switcher, a recipe and an automatic animation as a user meets them against
// quorvane-testhost: a Gaussian Blur switched to Box Blur from the top of its panel and the
// switch undone; "Extreme" chosen on a Compression layer with its values read back, and in Video
// mode its animated opacity on the footer; a VHS layer whose collapsed "VHS tape motion" group
// holds its ten tracks.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { openEditorOnEdgeFixture, searchAndAddEffect } from './media.mjs';
import { artifactsDir } from './server.mjs';
import { clickSettled } from './menu-motion.mjs';
import { functionsMenu, seekTo } from './timeline-user.mjs';

describe('mode switcher', { skip: !process.env.QV_E2E_URL && 'needs quorvane-testhost' }, () => {
  let editor;
  let page;
  const shots = artifactsDir();
  const pageErrors = [];
  const inspector = () => page.getByRole('complementary', { name: 'Inspector' });
  const switcher = () => inspector().locator('.qv-mode-switcher');
  const body = () => inspector().locator('.qv-panel-body');

  async function addEffect(query, name) {
    await searchAndAddEffect(page, query, name);
    await inspector().getByRole('heading', { name }).waitFor({ timeout: 15000 });
  }

  async function choose(combobox, option) {
    await combobox.click();
    await clickSettled(page.getByRole('option', { name: option, exact: true }));
  }

  // The number a row's field shows, by the row's label.
  async function fieldValue(label) {
    const row = body().locator('.qv-catalogue-row').filter({ has: page.getByText(label, { exact: true }) }).first();
    return parseFloat(await row.locator('input.qv-number-field').first().inputValue());
  }

  before(async () => {
    editor = await openEditorOnEdgeFixture('qv-switcher-e2e-', pageErrors);
    page = editor.page;
    await page.getByRole('combobox', { name: 'search effects' }).waitFor();
    await page.waitForFunction(() => !document.querySelector('input[aria-label="search effects"]')?.disabled);
  });

  after(async () => {
    await editor?.close();
  });

  it('switches a Gaussian Blur to Box Blur and undoes the switch', async () => {
    await addEffect('gaussian blur', 'Gaussian Blur');
    const effect = switcher().getByRole('combobox', { name: 'Effect' });
    await effect.waitFor({ timeout: 15000 });
    assert.match(await effect.textContent(), /Gaussian Blur/);
    assert.ok(await switcher().getByText('Blur', { exact: true }).isVisible(), 'the level is titled with its folder');
    await choose(effect, 'Box Blur');
    await page.waitForFunction(() => /Box Blur/.test(document.querySelector('.qv-mode-switcher [role="combobox"]')?.textContent ?? ''));
    await inspector().screenshot({ path: join(shots, 'switcher-box-blur.png') });
    await page.locator('body').click({ position: { x: 640, y: 880 } });
    await page.keyboard.press('Control+z');
    await page.waitForFunction(() => /Gaussian Blur/.test(document.querySelector('.qv-mode-switcher [role="combobox"]')?.textContent ?? ''), null, { timeout: 15000 });
  });

  it('"Extreme" on a Compression layer writes its values', async () => {
    await addEffect('compression', 'Compression');
    const preset = body().getByRole('combobox', { name: 'Preset' });
    await preset.waitFor({ timeout: 15000 });
    await choose(preset, 'Extreme');
    await page.waitForFunction(() => [...document.querySelectorAll('.qv-panel-body [role="combobox"]')].some((b) => b.textContent?.includes('Repeat')), null, { timeout: 15000 });
    assert.match(await body().getByRole('combobox', { name: 'Mode' }).first().textContent(), /Repeat/);
    assert.equal(await fieldValue('Quality'), 2);
    assert.equal(await fieldValue('Iterations'), 4);
    await inspector().screenshot({ path: join(shots, 'switcher-compression-extreme.png') });
  });

  it('in Video mode the footer of the Compression layer shows its animated opacity, within the inspector', async () => {
    await page.locator('.qv-title-bar').getByText('Video', { exact: true }).click();
    const button = inspector().locator('.qv-opacity-button');
    await button.click();
    await seekTo(page, '0:00.000');
    await clickSettled((await functionsMenu(page, 'opacity')).getByRole('menuitem', { name: 'Add keyframe at playhead' }));
    await seekTo(page, '0:01.000');
    await clickSettled((await functionsMenu(page, 'opacity')).getByRole('menuitem', { name: 'Add keyframe at playhead' }));
    const value = inspector().getByRole('spinbutton', { name: 'Value' });
    await value.fill('0');
    await value.press('Enter');
    await seekTo(page, '0:00.840');
    await page.waitForFunction(() => document.querySelector('.qv-opacity-button')?.textContent === '16%', null, { timeout: 15000 });
    assert.equal(await inspector().locator('input[aria-label="Opacity"]').inputValue(), '16.00%');
    // The keyframes toggle shares the button's row: the button stays inside the inspector.
    const [b, panel] = [await button.boundingBox(), await inspector().boundingBox()];
    assert.ok(b.x >= panel.x && b.x + b.width <= panel.x + panel.width, `button ${JSON.stringify(b)} within ${JSON.stringify(panel)}`);
    await inspector().locator('.qv-panel-footer').screenshot({ path: join(shots, 'switcher-compression-footer-opacity.png') });
    assert.deepEqual(pageErrors, []);
  });

  it('in Video mode a VHS layer has the collapsed "VHS tape motion" group of ten tracks', async () => {
    await page.locator('.qv-title-bar').getByText('Video', { exact: true }).click();
    await addEffect('vhs', 'VHS');
    const group = page.locator('.qv-tl-header.qv-bundle').filter({ hasText: 'VHS tape motion' });
    await group.waitFor({ timeout: 15000 });
    assert.equal(await group.getAttribute('aria-expanded'), 'false');
    const tracks = page.getByRole('group', { name: /^Animation track for / });
    const before = await tracks.count();
    await group.click();
    await page.waitForFunction((n) => document.querySelectorAll('[role="group"][aria-label^="Animation track for "]').length >= n + 10, before, { timeout: 15000 });
    const paths = await tracks.evaluateAll((els) => els.map((e) => e.getAttribute('aria-label').split(' ').pop()));
    for (const p of ['tapePhase', 'dropoutPhase', 'trackingError', 'wobble', 'headSwitching', 'tapeNoise', 'dropouts', 'chromaDelay', 'signalNoise', 'generationLoss'])
      assert.ok(paths.includes(p), `a track of ${p} among ${paths.join(', ')}`);
    await page.screenshot({ path: join(shots, 'switcher-vhs-timeline.png') });
    assert.deepEqual(pageErrors, []);
  });
});
