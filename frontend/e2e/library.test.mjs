// The library column as a user drives it against quorvane-testhost: the assets panel finds
// the gears, adds the flat product logo to the project and drags it onto the canvas; the
// presets panel saves Invert and Threshold as "Mono", applies it again after both layers are
// gone, and deletes it; user presets go out to a preset file and come back from it, and a file
// whose preset holds no layers is refused whole.
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { PNG } from 'pngjs';
import { openEditorOnEdgeFixture, queueDialogAnswers } from './media.mjs';
import { artifactsDir } from './server.mjs';
import { clickSettled } from './menu-motion.mjs';

// Grey values of the canvas's middle row (left and right quarter), with the shot itself for
// comparing against the fixture's first shot.
async function canvasFacts(page) {
  const shot = PNG.sync.read(await page.locator('canvas.qv-canvas-element').screenshot());
  const y = Math.floor(shot.height / 2);
  const grey = (x) => shot.data[(y * shot.width + x) * 4];
  return { left: grey(Math.floor(shot.width / 4)), right: grey(Math.floor((shot.width * 3) / 4)), shot };
}

// Pixels that were white in the fixture's shot and are dark now (the black wordmark).
function darkOverWhite(r, base) {
  if (r.shot.width !== base.shot.width || r.shot.height !== base.shot.height) return 0;
  let n = 0;
  for (let i = 0; i < r.shot.data.length; i += 4) if (base.shot.data[i] > 200 && r.shot.data[i] < 100) n++;
  return n;
}

async function waitForCanvas(page, check, what) {
  const started = Date.now();
  let last;
  for (;;) {
    try {
      last = await canvasFacts(page);
      if (check(last)) return last;
    } catch {
      // The canvas element is replaced while a new frame path starts.
    }
    if (Date.now() - started > 20000) {
      await page.screenshot({ path: join(artifactsDir(), `library-failed-${what.replace(/[^a-z]+/gi, '-')}.png`) });
      assert.fail(`canvas never showed ${what}: ${JSON.stringify({ left: last?.left, right: last?.right })}`);
    }
    await page.waitForTimeout(100);
  }
}

const original = (r) => r.left < 30 && r.right > 225;
const inverted = (r) => r.left > 225 && r.right < 30;

describe('library panels', { skip: !process.env.QV_E2E_URL && 'needs quorvane-testhost' }, () => {
  let page;
  const pageErrors = [];
  const shots = artifactsDir();
  let baseline;
  const row = (name) => page.getByRole('treeitem', { name, exact: true });
  const toast = (text) => page.locator('.qv-toast-message', { hasText: new RegExp(text.replace(/[.*+?^${}()|[\]\\"]/g, '\\$&'), 'i') });

  let editor;
  before(async () => {
    ({ page } = editor = await openEditorOnEdgeFixture('qv-library-e2e-', pageErrors));
    baseline = await waitForCanvas(page, original, 'the fixture');
  });

  after(() => editor?.close());

  it('finds the gears, adds the product logo and drags it onto the canvas', async () => {
    await page.getByRole('button', { name: 'Assets', exact: true }).click();
    const panel = page.getByRole('region', { name: 'Assets library' });
    await panel.waitFor();
    // The library column narrows the canvas: the fixture's shot is taken beside it.
    await page.waitForTimeout(300);
    baseline = await waitForCanvas(page, original, 'the fixture beside the panel');
    await panel.getByRole('textbox', { name: 'Search assets' }).fill('gear tooth');
    const cards = panel.getByRole('list', { name: 'Asset results' }).getByRole('listitem');
    await cards.first().waitFor();
    assert.deepEqual(await cards.evaluateAll((els) => els.map((e) => e.getAttribute('aria-label'))), ['Eight Tooth Gear', 'Twelve Tooth Gear']);
    await page.screenshot({ path: join(shots, 'library-assets-gears.png') });

    await panel.getByRole('textbox', { name: 'Search assets' }).fill('quorvane svg');
    const logo = panel.getByRole('listitem', { name: 'quorvane · SVG' });
    await logo.click();
    const drawer = page.getByRole('dialog', { name: 'Library preview' });
    await drawer.getByRole('button', { name: 'Add to project' }).click();
    await row('quorvane · SVG').waitFor();
    const shown = await waitForCanvas(page, (r) => darkOverWhite(r, baseline) > 200, 'the wordmark');
    await page.screenshot({ path: join(shots, 'library-assets-logo.png') });

    // The same card dragged onto the canvas adds a second logo layer at the top level.
    await page.keyboard.press('Escape');
    const from = await logo.boundingBox();
    const canvas = await page.locator('section[aria-label="Canvas"]').boundingBox();
    await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
    await page.mouse.down();
    await page.mouse.move(from.x + from.width / 2 - 20, from.y + from.height / 2, { steps: 4 });
    await page.mouse.move(canvas.x + canvas.width / 3, canvas.y + canvas.height / 3, { steps: 10 });
    await page.screenshot({ path: join(shots, 'library-assets-drag.png') });
    await page.mouse.up();
    await page.waitForFunction(() => document.querySelectorAll('[role="treeitem"][aria-label="quorvane · SVG"]').length === 2, null, { timeout: 15000 });
    const names = await page.getByRole('treeitem').evaluateAll((els) => els.map((e) => e.getAttribute('aria-label')));
    assert.deepEqual(names.filter((n) => n === 'quorvane · SVG').length, 2);
    assert.ok(darkOverWhite(shown, baseline) > 200);

    // Both logo layers go again (undo twice), and the panel closes.
    await page.locator('body').click({ position: { x: 700, y: 880 } });
    await page.keyboard.press('Control+z');
    await page.keyboard.press('Control+z');
    await row('quorvane · SVG').waitFor({ state: 'detached' });
    await waitForCanvas(page, (r) => original(r) && darkOverWhite(r, baseline) === 0, 'the fixture after undoing the logos');
    await panel.getByRole('button', { name: 'Close assets' }).click();
    await panel.waitFor({ state: 'detached' });
  });

  it('saves Invert and Threshold as "Mono", applies it after removing both, and deletes it', async () => {
    const box = page.getByRole('combobox', { name: 'search effects' });
    for (const effect of ['invert', 'threshold']) {
      await box.fill(effect);
      await box.press('Enter');
    }
    await row('Invert').waitFor();
    await row('Threshold').waitFor();
    await waitForCanvas(page, inverted, 'the look of Invert and Threshold');

    await page.locator('body').click({ position: { x: 700, y: 880 } });
    await page.keyboard.press('Control+Shift+P');
    const panel = page.getByRole('region', { name: 'presets' });
    await panel.waitFor();
    await panel.getByRole('button', { name: 'Save current stack as a preset' }).click();
    const dialog = page.getByRole('dialog', { name: 'Save Preset' });
    await dialog.waitFor();
    const name = dialog.getByRole('textbox', { name: 'Name' });
    await page.waitForFunction(() => document.activeElement?.getAttribute('aria-label') === 'Name');
    await name.pressSequentially('Mono');
    await page.screenshot({ path: join(shots, 'library-presets-save.png') });
    await name.press('Enter');
    await toast('Saved preset "Mono"').waitFor();
    assert.equal(await panel.getByRole('tab', { name: 'Mine' }).getAttribute('aria-selected'), 'true');
    const card = panel.getByRole('listitem', { name: 'Mono' });
    await card.getByText('Yours').waitFor();
    // The user preset's thumbnail is rendered by the native side.
    await card.getByRole('img', { name: 'Mono' }).waitFor({ timeout: 60000 });
    await page.waitForFunction(() => document.querySelector('[aria-label="Preset library"] img')?.style.opacity === '1', null, { timeout: 60000 });
    await page.screenshot({ path: join(shots, 'library-presets-mine.png') });

    // Both layers go; a double click on the card brings the look back as one collapsed group.
    await row('Invert').click();
    if ((await row('Invert').getAttribute('aria-selected')) !== 'true') await row('Invert').click();
    await row('Threshold').click({ modifiers: ['Control'] });
    await row('Threshold').click({ button: 'right' });
    await clickSettled(page.getByRole('menuitem', { name: 'Delete 2 Effects' }));
    await row('Invert').waitFor({ state: 'detached' });
    await waitForCanvas(page, original, 'the fixture without the effects');
    await card.dblclick();
    await row('Mono').waitFor();
    await row('Mono').getByRole('button', { name: 'Expand group' }).waitFor();
    await waitForCanvas(page, inverted, 'the look from the preset');
    await toast('Applied "Mono"').waitFor();
    await page.screenshot({ path: join(shots, 'library-presets-applied.png') });

    await card.click();
    const drawer = page.getByRole('dialog', { name: 'Library preview' });
    await drawer.getByRole('button', { name: 'Delete' }).click();
    const confirm = page.getByRole('dialog', { name: 'Delete preset' });
    await confirm.waitFor();
    await confirm.getByRole('button', { name: 'Delete' }).click();
    await toast('Preset deleted').waitFor();
    await card.waitFor({ state: 'detached' });
    await page.screenshot({ path: join(shots, 'library-presets-deleted.png') });
  });

  it('exports the user presets to a file, imports them again, and refuses a file without layers', async () => {
    const panel = page.getByRole('region', { name: 'presets' });
    await panel.getByRole('button', { name: 'Save current stack as a preset' }).click();
    const dialog = page.getByRole('dialog', { name: 'Save Preset' });
    await dialog.getByRole('textbox', { name: 'Name' }).fill('Round Trip');
    await dialog.getByRole('textbox', { name: 'Name' }).press('Enter');
    await toast('Saved preset "Round Trip"').waitFor();
    const cards = panel.getByRole('listitem', { name: 'Round Trip' });

    const file = join(editor.dir, 'presets.qpres');
    await queueDialogAnswers(editor.target.url, [file]);
    await panel.getByRole('button', { name: 'Export all user presets…' }).click();
    await toast('Exported 1 preset').waitFor();
    const written = JSON.parse(readFileSync(file, 'utf8'));
    assert.deepEqual(written.map((p) => p.name), ['Round Trip']);

    await queueDialogAnswers(editor.target.url, [file]);
    await panel.getByRole('button', { name: 'Import preset…' }).click();
    await toast('Imported 1 preset').waitFor();
    await page.waitForFunction(() => document.querySelectorAll('[aria-label="Preset library"] [aria-label="Round Trip"]').length === 2);

    // Another program's file: a preset whose items are no list of layers.
    const odd = join(editor.dir, 'odd.qpres');
    writeFileSync(odd, JSON.stringify([{ ...written[0], name: 'Odd', items: { kind: 'effect' } }]));
    await queueDialogAnswers(editor.target.url, [odd]);
    await panel.getByRole('button', { name: 'Import preset…' }).click();
    const banner = page.getByTestId('error-banner');
    await banner.getByText(`Failed to import ${odd}: the preset "Odd" holds layers or an animation this editor cannot read. Nothing was imported.`).waitFor();
    await page.screenshot({ path: join(shots, 'library-presets-odd-file.png') });
    await banner.getByRole('button', { name: 'Dismiss' }).click();
    assert.equal(await cards.count(), 2);
    assert.equal(await panel.getByRole('listitem', { name: 'Odd' }).count(), 0);
    const stored = await page.evaluate(async () => (await (await fetch('/invoke/get_presets', { method: 'POST', headers: { 'content-type': 'application/json' }, body: '{}' })).json()).filter((p) => !p.builtin).map((p) => p.name));
    assert.deepEqual(stored, ['Round Trip', 'Round Trip']);
    assert.deepEqual(pageErrors, []);
  });

  it('shows the embedded thumbnail and preview of a built-in preset', async () => {
    const panel = page.getByRole('region', { name: 'presets' });
    if (!(await panel.isVisible())) {
      await page.locator('body').click({ position: { x: 700, y: 880 } });
      await page.keyboard.press('Control+Shift+P');
    }
    await panel.getByRole('tab', { name: 'Library' }).click();
    const card = panel.getByRole('listitem', { name: 'Acid Cut' });
    const size = (img) => img.evaluate((el) => (el.complete ? [el.naturalWidth, el.naturalHeight] : [0, 0]));
    const thumb = card.getByRole('img', { name: 'Acid Cut' });
    await thumb.waitFor();
    await page.waitForFunction((el) => el.complete && el.naturalWidth > 0, await thumb.elementHandle());
    assert.deepEqual(await size(thumb), [256, 256]);
    await card.click();
    const drawer = page.getByRole('dialog', { name: 'Library preview' });
    const preview = drawer.getByRole('img', { name: 'Acid Cut' });
    await preview.waitFor();
    await page.waitForFunction((el) => el.complete && el.naturalWidth > 0, await preview.elementHandle());
    assert.deepEqual(await size(preview), [1024, 1024]);
    // The images come with the page, not from the native side.
    const src = await preview.getAttribute('src');
    assert.match(src, /^(\/assets\/|data:image\/webp)/);
    // A rendered look, not a flat fill: the thumbnail's pixels vary.
    const spread = await thumb.evaluate((el) => {
      const c = document.createElement('canvas');
      c.width = el.naturalWidth;
      c.height = el.naturalHeight;
      const g = c.getContext('2d');
      g.drawImage(el, 0, 0);
      const d = g.getImageData(0, 0, c.width, c.height).data;
      let min = 255;
      let max = 0;
      for (let i = 0; i < d.length; i += 4) {
        const v = (d[i] + d[i + 1] + d[i + 2]) / 3;
        min = Math.min(min, v);
        max = Math.max(max, v);
      }
      return max - min;
    });
    assert.ok(spread > 60, `thumbnail values spread over ${spread}`);
    await page.screenshot({ path: join(shots, 'library-presets-builtin.png') });
    await page.keyboard.press('Escape');
  });

  it('shows the stock panel’s failure texts while the stock services are missing, and stays usable', async () => {
    await page.getByRole('button', { name: 'Stock media', exact: true }).click();
    const panel = page.getByRole('region', { name: 'Stock media library' });
    await panel.waitFor();
    const alert = panel.getByRole('alert');
    await alert.waitFor();
    // No saved sign-in can be read here (this host has no Secret Service, or an empty one) and
    // no backend is configured: the search stops at the sign-in.
    assert.match(await alert.innerText(), /^(AUTH_STORAGE:Secret-store read failed: |Sign in to browse stock media\.)/);
    await alert.getByRole('button', { name: 'Retry' }).waitFor();
    await page.screenshot({ path: join(shots, 'library-stock-unavailable.png') });
    await panel.getByRole('button', { name: 'Close stock media' }).click();
    await panel.waitFor({ state: 'detached' });
    // The editor still takes effects.
    const box = page.getByRole('combobox', { name: 'search effects' });
    await box.fill('invert');
    await box.press('Enter');
    await row('Invert').waitFor();
    assert.deepEqual(pageErrors, []);
  });

  it('lists the model library’s models and adds one to the project as a 3D scene', async () => {
    // The runner points the host at its loopback fake of the model library.
    await page.getByRole('button', { name: 'Stock media', exact: true }).click();
    const panel = page.getByRole('region', { name: 'Stock media library' });
    await panel.getByRole('tab', { name: '3D models' }).click();
    const results = page.getByRole('list', { name: 'Stock 3D model results' });
    await results.getByRole('listitem', { name: 'Stone Lamp' }).waitFor();
    await results.getByRole('listitem', { name: 'Wooden Chair' }).click();
    const resolution = page.getByRole('combobox', { name: 'Model texture resolution' });
    await resolution.locator('option').first().waitFor({ state: 'attached' });
    assert.equal(await resolution.inputValue(), '2k');
    await page.getByRole('button', { name: 'Add to project', exact: true }).click();
    await row('Wooden Chair').waitFor({ timeout: 30000 });
    await page.screenshot({ path: join(shots, 'library-stock-model-added.png') });
    await page.getByRole('button', { name: 'Close stock media' }).click();
    assert.deepEqual(pageErrors, []);
  });
});
