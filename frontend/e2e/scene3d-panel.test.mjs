// The 3D scene panel as a user drives it against quorvane-testhost: a cube from the assets
// panel lands as a 3D model scene; the "Wide" camera view and the "Neon" lighting preset are
// chosen, and one undo takes back the lighting (key light and ambient) but keeps the view; an
// environment is picked, and the object is replaced by another shape from the asset library.
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { openEditorOnEdgeFixture, queueDialogAnswers } from './media.mjs';
import { artifactsDir } from './server.mjs';
import { clickSettled } from './menu-motion.mjs';
import { dismissBanners } from './banners.mjs';

describe('3D scene panel', { skip: !process.env.QV_E2E_URL && 'needs quorvane-testhost' }, () => {
  let target;
  let page;
  let dir;
  const pageErrors = [];
  const shots = artifactsDir();
  const inspector = () => page.getByRole('complementary', { name: 'Inspector' });
  // The first of a name: the key light's "Yaw" comes before the object's.
  const field = (name) => inspector().getByRole('textbox', { name, exact: true }).first();
  const number = async (name) => Number.parseFloat(await field(name).inputValue());

  async function expand(title) {
    await dismissBanners(page);
    await inspector().getByRole('button', { name: `${title} expand` }).click();
  }

  async function choose(combobox, option) {
    await dismissBanners(page);
    await inspector().getByRole('combobox', { name: combobox, exact: true }).click();
    await clickSettled(page.getByRole('option', { name: option, exact: true }));
  }

  const queueDialog = (answers) => queueDialogAnswers(target.url, answers);

  async function values() {
    return { distance: await number('Distance'), fov: await number('Field of View'), intensity: await number('Intensity'), ambient: await number('Ambient'), yaw: await number('Yaw') };
  }

  let editor;
  before(async () => {
    ({ dir, target, page } = editor = await openEditorOnEdgeFixture('qv-scene3d-e2e-', pageErrors));
  });

  after(() => editor?.close());

  it('adds a cube scene, chooses "Wide" and "Neon", and one undo restores the lighting', async () => {
    await page.getByRole('button', { name: 'Assets', exact: true }).click();
    const panel = page.getByRole('region', { name: 'Assets library' });
    await panel.getByRole('textbox', { name: 'Search assets' }).fill('cube');
    await panel.getByRole('listitem', { name: 'Cube', exact: true }).click();
    await page.getByRole('dialog', { name: 'Library preview' }).getByRole('button', { name: 'Add to project' }).click();
    await page.getByRole('treeitem', { name: '3D Model', exact: true }).waitFor({ timeout: 15000 });
    await panel.getByRole('button', { name: 'Close assets' }).click();
    await inspector().getByRole('heading', { name: '3D Model' }).waitFor();

    await expand('Camera');
    await expand('Lighting');
    const before = await values();
    assert.deepEqual(before, { distance: 2.25, fov: 45, intensity: 0.18, ambient: 0.85, yaw: -25 });

    await choose('View', 'Wide');
    await page.waitForFunction(() => document.querySelector('input[aria-label="Distance"]')?.value.startsWith('1.72'));
    await choose('Preset', 'Neon');
    await page.waitForFunction(() => document.querySelector('input[aria-label="Intensity"]')?.value.startsWith('0.75'));
    assert.deepEqual(await values(), { distance: 1.72, fov: 68, intensity: 0.75, ambient: 0.7, yaw: -58 });
    await dismissBanners(page);
    await page.screenshot({ path: join(shots, 'scene3d-wide-neon.png') });

    await dismissBanners(page);
    await page.locator('body').click({ position: { x: 700, y: 880 } });
    await page.keyboard.press('Control+z');
    await page.waitForFunction(() => document.querySelector('input[aria-label="Intensity"]')?.value.startsWith('0.18'));
    assert.deepEqual(await values(), { distance: 1.72, fov: 68, intensity: 0.18, ambient: 0.85, yaw: -25 });
    await page.screenshot({ path: join(shots, 'scene3d-undo-lighting.png') });

    // The environment picker lists its groups with a preview per option.
    await expand('Environment');
    await inspector().getByRole('combobox', { name: 'Lighting', exact: true }).click();
    const list = page.getByRole('listbox', { name: 'Lighting' });
    assert.deepEqual(await list.getByRole('group').evaluateAll((els) => els.map((e) => e.getAttribute('aria-label'))), ['Studio', 'Natural', 'Dramatic', 'Custom']);
    await page.screenshot({ path: join(shots, 'scene3d-environment-picker.png') });
    await page.getByRole('searchbox', { name: 'Search Lighting' }).fill('neon');
    await clickSettled(list.getByRole('option', { name: 'Neon City', exact: true }));
    await page.waitForFunction(() => document.querySelector('[aria-label="Lighting"][role="combobox"]')?.textContent?.includes('Neon City'));
    await dismissBanners(page);
    await page.screenshot({ path: join(shots, 'scene3d-environment.png') });

    // The object's asset library replaces the cube by a sphere in place.
    await dismissBanners(page);
    await inspector().getByRole('button', { name: 'Asset Library…' }).click();
    const assets = page.getByRole('region', { name: 'Assets library' });
    await assets.getByRole('textbox', { name: 'Search assets' }).fill('sphere');
    await assets.getByRole('listitem', { name: 'Sphere', exact: true }).click();
    await page.getByRole('dialog', { name: 'Library preview' }).getByRole('button', { name: 'Replace model' }).click();
    await assets.waitFor({ state: 'detached' });
    await page.waitForFunction(() => document.querySelector('[aria-label="Shape"][role="combobox"]')?.textContent?.includes('Sphere'));
    assert.equal(await page.getByRole('treeitem', { name: '3D Model', exact: true }).count(), 1);
    await dismissBanners(page);
    await page.screenshot({ path: join(shots, 'scene3d-replaced-model.png') });
    assert.deepEqual(pageErrors, []);
  });

  it('imports a model, an SVG and an HDR through the file dialog, and reports a broken model', async () => {
    const obj = join(dir, 'tri.obj');
    writeFileSync(obj, 'v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n');
    const svg = join(dir, 'mark.svg');
    writeFileSync(svg, '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10"><rect x="1" y="1" width="8" height="8" fill="#000"/></svg>');
    const hdr = join(dir, 'studio.hdr');
    writeFileSync(hdr, Buffer.concat([Buffer.from('#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 1 +X 2\n'), Buffer.from([128, 128, 128, 129, 128, 128, 128, 129])]));
    const broken = join(dir, 'broken.glb');
    writeFileSync(broken, 'not a model');

    await dismissBanners(page);
    await queueDialog([obj]);
    await inspector().getByRole('button', { name: 'Import 3D Model…' }).click();
    await inspector().getByRole('combobox', { name: 'Materials', exact: true }).waitFor({ timeout: 15000 });
    await page.screenshot({ path: join(shots, 'scene3d-imported-model.png') });

    await dismissBanners(page);
    await queueDialog([svg]);
    await inspector().getByRole('button', { name: 'Import SVG…' }).click();
    await inspector().getByRole('img', { name: 'SVG artwork' }).waitFor({ timeout: 15000 });

    await dismissBanners(page);
    await queueDialog([hdr]);
    await choose('Lighting', 'Custom HDR');
    await inspector().getByText('studio.hdr', { exact: true }).waitFor({ timeout: 15000 });
    await dismissBanners(page);
    await page.screenshot({ path: join(shots, 'scene3d-imported-svg-hdr.png') });

    await queueDialog([broken]);
    await inspector().getByRole('button', { name: 'Import 3D Model…' }).click();
    await page.getByTestId('error-banner').getByText(/^Couldn't import 3D model: /).first().waitFor({ timeout: 15000 });
    await page.screenshot({ path: join(shots, 'scene3d-import-failed.png') });
    // The SVG object stays as it was.
    await inspector().getByRole('img', { name: 'SVG artwork' }).waitFor();
    assert.deepEqual(pageErrors, []);
  });
});

// A duplicated 3D scene is a scene of its own: turning the copy's camera on the canvas leaves
// the original's view as it was.
describe('a duplicated 3D scene', { skip: !process.env.QV_E2E_URL && 'needs quorvane-testhost' }, () => {
  let page;
  let editor;
  const pageErrors = [];
  const inspector = () => page.getByRole('complementary', { name: 'Inspector' });
  const orbit = () => inspector().getByRole('textbox', { name: 'Orbit', exact: true }).inputValue();
  const models = () => page.getByRole('treeitem', { name: '3D Model', exact: true });

  before(async () => {
    ({ page } = editor = await openEditorOnEdgeFixture('qv-scene3d-copy-e2e-', pageErrors));
  });

  after(() => editor?.close());

  it('keeps the original camera when the copy is orbited with the camera gizmo', async () => {
    await page.getByRole('button', { name: 'Assets', exact: true }).click();
    const panel = page.getByRole('region', { name: 'Assets library' });
    await panel.getByRole('textbox', { name: 'Search assets' }).fill('cube');
    await panel.getByRole('listitem', { name: 'Cube', exact: true }).click();
    await page.getByRole('dialog', { name: 'Library preview' }).getByRole('button', { name: 'Add to project' }).click();
    await models().waitFor({ timeout: 15000 });
    await panel.getByRole('button', { name: 'Close assets' }).click();
    await dismissBanners(page);
    await models().click({ button: 'right' });
    await clickSettled(page.getByRole('menuitem', { name: 'Duplicate', exact: true }));
    await page.waitForFunction(() => document.querySelectorAll('[role="treeitem"][aria-label="3D Model"]').length === 2);
    const selected = async () => models().evaluateAll((rows) => rows.findIndex((r) => r.getAttribute('aria-selected') === 'true'));
    const copy = await selected();
    assert.notEqual(copy, -1);

    await dismissBanners(page);
    await inspector().getByRole('button', { name: 'Camera expand' }).click();
    assert.equal(await orbit(), '0.00');
    // An orbit drag on the canvas, left of the object's box.
    const area = await page.getByRole('application', { name: 'Camera orbit drag area' }).boundingBox();
    const box = await page.locator('[data-role="object-box"]').boundingBox();
    const from = { x: (area.x + box.x) / 2, y: box.y + box.height / 2 };
    assert.ok(from.x > area.x + 5 && from.x < box.x - 5, 'a free spot on the drag area');
    await page.mouse.move(from.x, from.y);
    await page.mouse.down();
    await page.mouse.move(from.x + 30, from.y, { steps: 3 });
    await page.mouse.move(from.x + 60, from.y, { steps: 3 });
    await page.mouse.up();
    await page.waitForFunction(() => document.querySelector('input[aria-label="Orbit"]')?.value !== '0.00');
    const turned = await orbit();
    assert.ok(Number.parseFloat(turned) < 0, `the copy orbited: ${turned}`);

    await models().nth(1 - copy).click();
    await page.waitForFunction((i) => document.querySelectorAll('[role="treeitem"][aria-label="3D Model"]')[i]?.getAttribute('aria-selected') === 'true', 1 - copy);
    assert.equal(await orbit(), '0.00');
    await models().nth(copy).click();
    await page.waitForFunction((i) => document.querySelectorAll('[role="treeitem"][aria-label="3D Model"]')[i]?.getAttribute('aria-selected') === 'true', copy);
    assert.equal(await orbit(), turned);
    assert.deepEqual(pageErrors, []);
  });
});

// The lighting "Preset" reads the preset the lights match, and both resets of a scene (the
// panel footer's and the layer menu's) bring back the scene as it was made, keeping its shape.
describe('3D scene resets', { skip: !process.env.QV_E2E_URL && 'needs quorvane-testhost' }, () => {
  let page;
  let editor;
  const pageErrors = [];
  const shots = artifactsDir();
  const inspector = () => page.getByRole('complementary', { name: 'Inspector' });
  const number = async (name) => Number.parseFloat(await inspector().getByRole('textbox', { name, exact: true }).first().inputValue());
  const shown = (combobox) => inspector().getByRole('combobox', { name: combobox, exact: true }).textContent();
  const settledOn = (name, prefix) => page.waitForFunction(([n, p]) => document.querySelector(`input[aria-label="${n}"]`)?.value.startsWith(p), [name, prefix]);

  async function choose(combobox, option) {
    await dismissBanners(page);
    await inspector().getByRole('combobox', { name: combobox, exact: true }).click();
    await clickSettled(page.getByRole('option', { name: option, exact: true }));
  }

  before(async () => {
    ({ page } = editor = await openEditorOnEdgeFixture('qv-scene3d-reset-e2e-', pageErrors));
  });

  after(() => editor?.close());

  it('shows the lighting preset chosen, and resets from the footer and from the layer menu', async () => {
    await page.getByRole('button', { name: 'Assets', exact: true }).click();
    const panel = page.getByRole('region', { name: 'Assets library' });
    await panel.getByRole('textbox', { name: 'Search assets' }).fill('torus');
    await panel.getByRole('listitem', { name: 'Torus', exact: true }).click();
    await page.getByRole('dialog', { name: 'Library preview' }).getByRole('button', { name: 'Add to project' }).click();
    const row = page.getByRole('treeitem', { name: '3D Model', exact: true });
    await row.waitFor({ timeout: 15000 });
    await panel.getByRole('button', { name: 'Close assets' }).click();
    for (const title of ['Camera', 'Lighting']) {
      await dismissBanners(page);
      await inspector().getByRole('button', { name: `${title} expand` }).click();
    }
    assert.equal(await shown('Preset'), 'Custom');

    await choose('View', 'Wide');
    await choose('Preset', 'Neon');
    await settledOn('Intensity', '0.75');
    assert.equal(await shown('Preset'), 'Neon');
    await dismissBanners(page);
    await page.screenshot({ path: join(shots, 'scene3d-reset-neon.png') });

    await page.locator('.qv-panel-footer').getByRole('button', { name: 'Reset', exact: true }).click();
    await settledOn('Distance', '2.25');
    assert.deepEqual([await number('Distance'), await number('Field of View'), await number('Intensity'), await number('Ambient')], [2.25, 45, 0.18, 0.85]);
    assert.equal(await shown('Preset'), 'Custom');
    assert.match(await shown('Shape'), /Torus$/);
    await dismissBanners(page);
    await page.screenshot({ path: join(shots, 'scene3d-reset-footer.png') });

    await choose('Preset', 'Rim');
    await settledOn('Intensity', '0.85');
    await row.click({ button: 'right' });
    await clickSettled(page.getByRole('menuitem', { name: 'Reset', exact: true }));
    await settledOn('Intensity', '0.18');
    assert.equal(await shown('Preset'), 'Custom');
    assert.equal(await number('Yaw'), -25);
    assert.deepEqual(pageErrors, []);
  });
});
