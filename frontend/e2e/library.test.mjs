// The library column as a user drives it against quorvane-testhost: the assets panel finds
// the gears, adds the flat product logo to the project and drags it onto the canvas, takes a
// picture imported into the library onto the canvas when it is dragged by its thumbnail, and a
// keyboard user who adds it with Enter or Space keeps the focus on "Add to project", and one who
// removes an asset of theirs lands on the card beside it; the
// presets panel saves Invert and Threshold as "Mono", applies it again after both layers are
// gone, and deletes it, and one deleted by keyboard leaves the focus on the card beside it; user
// presets go out to a preset file and come back from it, and a file
// whose preset holds no layers, or an animation track without keyframes, is refused whole; the
// assets panel replaces a scene's model only when that scene opened it; a stock video's players
// take Space for themselves while the editor's timeline stays stopped, and Escape still closes
// the details drawer, and Enter on "Add to project" or "Load more" there, or on a stock model's
// "Retry" after a failed download, keeps the focus in the details; the
// assets and presets panels, opened and closed again and again, leave none of their closed
// cards alive.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { PNG } from 'pngjs';
import { openEditorOnEdgeFixture, queueDialogAnswers, writeEdgeFixture } from './media.mjs';
import { artifactsDir } from './server.mjs';
import { clickSettled } from './menu-motion.mjs';
import { until } from './wait.mjs';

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

// Drags from the middle of `from` (a bounding box) onto the canvas as a pointer would: a short
// move to start the drag, then across; `shot` is taken before the release.
async function dragOntoCanvas(page, from, shot) {
  const canvas = await page.locator('section[aria-label="Canvas"]').boundingBox();
  await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
  await page.mouse.down();
  await page.mouse.move(from.x + from.width / 2 - 20, from.y + from.height / 2, { steps: 4 });
  await page.mouse.move(canvas.x + canvas.width / 3, canvas.y + canvas.height / 3, { steps: 10 });
  await page.screenshot({ path: shot });
  await page.mouse.up();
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
    await dragOntoCanvas(page, await logo.boundingBox(), join(shots, 'library-assets-drag.png'));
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

  it('keeps the focus on "Add to project" when Enter or Space on it adds the asset', async () => {
    await page.getByRole('button', { name: 'Assets', exact: true }).click();
    const panel = page.getByRole('region', { name: 'Assets library' });
    await panel.getByRole('textbox', { name: 'Search assets' }).fill('quorvane svg');
    await panel.getByRole('listitem', { name: 'quorvane · SVG' }).focus();
    await page.keyboard.press('Enter');
    const add = page.getByRole('dialog', { name: 'Library preview' }).getByRole('button', { name: 'Add to project' });
    for (const [key, layers] of [
      ['Enter', 1],
      ['Space', 2],
    ]) {
      await add.focus();
      await page.keyboard.press(key);
      await page.waitForFunction((n) => document.querySelectorAll('[role="treeitem"][aria-label="quorvane · SVG"]').length === n, layers, { timeout: 15000 });
      await panel.locator('button[aria-busy="false"]', { hasText: 'Add to project' }).waitFor();
      const focused = await page.evaluate(() => `${document.activeElement?.tagName} ${document.activeElement?.textContent}`);
      assert.equal(`${key}: ${focused}`, `${key}: BUTTON Add to project`);
    }
    await page.keyboard.press('Escape');
    await page.keyboard.press('Control+z');
    await page.keyboard.press('Control+z');
    await row('quorvane · SVG').waitFor({ state: 'detached' });
    await panel.getByRole('button', { name: 'Close assets' }).click();
    await panel.waitFor({ state: 'detached' });
    assert.deepEqual(pageErrors, []);
  });

  it('moves the focus to the card beside a removed asset, or to "Import assets…" after the last one', async () => {
    await page.getByRole('button', { name: 'Assets', exact: true }).click();
    const panel = page.getByRole('region', { name: 'Assets library' });
    const files = ['alpha', 'beta', 'gamma'].map((n) => writeEdgeFixture(join(editor.dir, `${n}.png`), 16, 10));
    await queueDialogAnswers(editor.target.url, [files]);
    await panel.getByRole('button', { name: 'Import assets…' }).click();
    const grid = panel.getByRole('list', { name: 'Asset results' });
    await page.waitForFunction(() => document.querySelectorAll('[aria-label="Asset results"] [role="listitem"]').length === 3, null, { timeout: 15000 });
    const names = () => grid.getByRole('listitem').evaluateAll((els) => els.map((e) => e.getAttribute('aria-label')));
    const focused = () => page.evaluate(() => document.activeElement?.getAttribute('aria-label') || document.activeElement?.textContent || document.activeElement?.tagName);
    for (const [which, removed, next] of [
      ['first of three', (n) => n[0], (n) => n[1]],
      ['last of two', (n) => n[1], (n) => n[0]],
      ['only one', (n) => n[0], () => 'Import assets…'],
    ]) {
      const shown = await names();
      const card = grid.getByRole('listitem', { name: removed(shown), exact: true });
      await card.focus();
      await page.keyboard.press('Enter');
      const remove = page.getByRole('dialog', { name: 'Library preview' }).getByRole('button', { name: 'Remove from library' });
      await remove.focus();
      await page.keyboard.press('Enter');
      await card.waitFor({ state: 'detached' });
      const want = next(shown);
      // The focus moves once the drawer has gone with the card; the assertion shows where it is.
      await page.waitForFunction((w) => (document.activeElement?.getAttribute('aria-label') || document.activeElement?.textContent) === w, want, { timeout: 5000 }).catch(() => {});
      assert.equal(`${which}: ${await focused()}`, `${which}: ${want}`);
    }
    await panel.getByRole('tab', { name: 'All sources' }).click();
    await panel.getByRole('button', { name: 'Close assets' }).click();
    await panel.waitFor({ state: 'detached' });
    assert.deepEqual(pageErrors, []);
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

    // Another program's files: a preset whose items are no list of layers, and one whose
    // animation track has no list of keyframes (inserting it could not map the track).
    const track = { id: 't', effectId: written[0].items[0]?.id ?? 'a', parameterPath: 'parameters.x' };
    const oddFiles = [
      ['Odd', { items: { kind: 'effect' } }],
      ['Odd Motion', { animation: { duration: 2, tracks: [track] } }],
    ];
    for (const [oddName, damage] of oddFiles) {
      const odd = join(editor.dir, `${oddName.replace(' ', '-').toLowerCase()}.qpres`);
      writeFileSync(odd, JSON.stringify([{ ...written[0], name: oddName, ...damage }]));
      await queueDialogAnswers(editor.target.url, [odd]);
      await panel.getByRole('button', { name: 'Import preset…' }).click();
      const banner = page.getByTestId('error-banner');
      await banner.getByText(`Failed to import ${odd}: the preset "${oddName}" holds layers or an animation this editor cannot read. Nothing was imported.`).waitFor();
      await page.screenshot({ path: join(shots, `library-presets-${oddName.replace(' ', '-').toLowerCase()}-file.png`) });
      await banner.getByRole('button', { name: 'Dismiss' }).click();
      assert.equal(await cards.count(), 2);
      assert.equal(await panel.getByRole('listitem', { name: oddName }).count(), 0);
    }
    const stored = await page.evaluate(async () => (await (await fetch('/invoke/get_presets', { method: 'POST', headers: { 'content-type': 'application/json' }, body: '{}' })).json()).filter((p) => !p.builtin).map((p) => p.name));
    assert.deepEqual(stored, ['Round Trip', 'Round Trip']);
    assert.deepEqual(pageErrors, []);
  });

  it('moves the focus to the preset card beside a deleted one, or to the search field after the last one', async () => {
    // The two "Round Trip" presets of the case above are the only ones of "Mine".
    const panel = page.getByRole('region', { name: 'presets' });
    const cards = panel.getByRole('list', { name: 'Preset library' }).getByRole('listitem');
    const focused = () => page.evaluate(() => `${document.activeElement?.getAttribute('role') || document.activeElement?.tagName} ${document.activeElement?.getAttribute('aria-label')}`);
    for (const [which, left, want] of [
      ['first of two', 1, 'listitem Round Trip'],
      ['only one', 0, 'INPUT search presets'],
    ]) {
      await cards.first().focus();
      await page.keyboard.press('Enter');
      await page.getByRole('dialog', { name: 'Library preview' }).getByRole('button', { name: 'Delete' }).focus();
      await page.keyboard.press('Enter');
      const confirm = page.getByRole('dialog', { name: 'Delete preset' });
      await confirm.getByRole('button', { name: 'Delete' }).focus();
      await page.keyboard.press('Enter');
      await page.waitForFunction((n) => document.querySelectorAll('[aria-label="Preset library"] [role="listitem"]').length === n, left);
      await confirm.waitFor({ state: 'detached' });
      // The focus moves once the drawer has gone with the card; the assertion shows where it is.
      await page.waitForFunction((w) => `${document.activeElement?.getAttribute('role') || document.activeElement?.tagName} ${document.activeElement?.getAttribute('aria-label')}` === w, want, { timeout: 5000 }).catch(() => {});
      assert.equal(`${which}: ${await focused()}`, `${which}: ${want}`);
    }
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
    // Handles the page would keep (and with them the panel) until disposed.
    const loaded = async (img) => {
      const handle = await img.elementHandle();
      await page.waitForFunction((el) => el.complete && el.naturalWidth > 0, handle);
      await handle.dispose();
    };
    await loaded(thumb);
    assert.deepEqual(await size(thumb), [256, 256]);
    await card.click();
    const drawer = page.getByRole('dialog', { name: 'Library preview' });
    const preview = drawer.getByRole('img', { name: 'Acid Cut' });
    await preview.waitFor();
    await loaded(preview);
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

  it('replaces the model only from the scene’s "Asset Library…", and adds again when the assets panel opens from the rail', async () => {
    // The 3D scene cannot render without a GPU here; its notices are put away first.
    const dismissNotices = async () => {
      const all = page.getByRole('button', { name: /^Dismiss all/ });
      if (await all.isVisible()) await all.click();
      for (const one of await page.getByRole('button', { name: 'Dismiss', exact: true }).all()) await one.click().catch(() => {});
    };
    await dismissNotices();
    await row('Wooden Chair').click();
    if ((await row('Wooden Chair').getAttribute('aria-selected')) !== 'true') await row('Wooden Chair').click();
    await page.getByRole('button', { name: 'Asset Library…' }).click();
    const panel = page.getByRole('region', { name: 'Assets library' });
    const cube = panel.getByRole('listitem', { name: 'Cube', exact: true });
    await panel.getByRole('textbox', { name: 'Search assets' }).fill('cube');
    await cube.click();
    await page.getByRole('button', { name: 'Replace model', exact: true }).waitFor();
    await panel.getByRole('button', { name: 'Close assets' }).click();
    await panel.waitFor({ state: 'detached' });
    await dismissNotices();
    await page.getByRole('button', { name: 'Assets', exact: true }).click();
    await cube.click();
    await page.getByRole('button', { name: 'Add to project', exact: true }).waitFor();
    assert.equal(await page.getByRole('button', { name: 'Replace model', exact: true }).count(), 0);
    await page.screenshot({ path: join(shots, 'library-assets-add-after-picker.png') });
    await panel.getByRole('button', { name: 'Close assets' }).click();
    assert.deepEqual(pageErrors, []);
  });

  it('plays a full-size stock video preview with Space while the editor’s timeline stays stopped behind it', async () => {
    // No stock backend answers here: the search's answer and the video file are handed to the
    // page on their way, from the stock library's file host that the page may play media from.
    const webm = join(editor.dir, 'pattern.webm');
    execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'testsrc=size=64x48:rate=30:duration=2', '-c:v', 'libvpx-vp9', '-y', webm]);
    const video = {
      id: 4343,
      kind: 'video',
      title: 'Test pattern',
      width: 64,
      height: 48,
      duration: 2,
      thumbnailUrl: 'https://cdn.pixabay.com/video/test-pattern.jpg',
      previewUrl: '',
      downloadUrl: 'https://cdn.pixabay.com/video/test-pattern.webm',
      creator: 'Fixture Maker',
      creatorUrl: 'https://pixabay.com/users/fixture-maker-1/',
      sourceUrl: 'https://pixabay.com/videos/test-pattern-4343/',
    };
    const search = (u) => u.pathname === '/invoke/search_stock_media';
    const answer = (route) =>
      route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ items: [video], page: 1, expiresAt: Date.now() + 3600_000, hasMore: false }) });
    const file = (route) => route.fulfill({ status: 200, contentType: 'video/webm', body: readFileSync(webm) });
    await page.route(search, answer);
    await page.route('https://cdn.pixabay.com/**', file);
    try {
      // The 3D scene of the model test cannot render without a GPU here; its notices go with it.
      await row('Wooden Chair').click({ button: 'right' });
      await clickSettled(page.getByRole('menuitem', { name: /^Delete/ }));
      await row('Wooden Chair').waitFor({ state: 'detached' });
      const dismiss = page.getByRole('button', { name: /^Dismiss all/ });
      if (await dismiss.isVisible()) await dismiss.click();
      for (const one of await page.getByRole('button', { name: 'Dismiss', exact: true }).all()) await one.click().catch(() => {});
      await page.locator('.qv-title-bar').getByText('Video', { exact: true }).click();
      const transport = page.getByRole('region', { name: 'Timeline' }).locator('button[aria-label="Play / pause"]');
      await transport.waitFor();
      assert.equal(await transport.getAttribute('aria-pressed'), 'false');
      await page.getByRole('button', { name: 'Stock media', exact: true }).click();
      const panel = page.getByRole('region', { name: 'Stock media library' });
      await panel.getByRole('tab', { name: 'Videos' }).click();
      await panel.getByRole('list', { name: 'Stock media results' }).getByRole('listitem', { name: 'Test pattern' }).dblclick();
      const dialog = page.locator('.ant-modal[role="dialog"]').filter({ has: page.locator('video') });
      await dialog.waitFor();
      // The dialog, not the player, has the focus as it opens.
      await page.waitForFunction(() => document.activeElement?.closest('.ant-modal[role="dialog"]') && !document.activeElement.closest('.qv-lib-player'));
      await page.keyboard.press('Space');
      await dialog.getByRole('button', { name: 'Pause video' }).waitFor();
      await page.screenshot({ path: join(shots, 'library-stock-video-preview.png') });
      assert.equal(await transport.getAttribute('aria-pressed'), 'false');
      await page.keyboard.press('Space');
      await dialog.getByRole('button', { name: 'Play video' }).waitFor();
      assert.equal(await transport.getAttribute('aria-pressed'), 'false');
      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'detached' });
      // The details' own player keeps Space to itself too, and Escape still closes the details.
      await panel.getByRole('list', { name: 'Stock media results' }).getByRole('listitem', { name: 'Test pattern' }).click();
      const details = page.getByRole('dialog', { name: 'Stock preview' });
      await details.locator('.qv-lib-player').focus();
      await page.keyboard.press('Space');
      await details.getByRole('button', { name: 'Pause video' }).waitFor();
      assert.equal(await transport.getAttribute('aria-pressed'), 'false');
      await page.keyboard.press('Escape');
      await details.waitFor({ state: 'detached' });
      await panel.getByRole('button', { name: 'Close stock media' }).click();
    } finally {
      await page.unroute(search, answer);
      await page.unroute('https://cdn.pixabay.com/**', file);
    }
    assert.deepEqual(pageErrors, []);
  });

  it('keeps the focus on the stock panel’s "Add to project" and "Load more" when Enter on them runs them', async () => {
    // As for the video above, the search's answer is handed to the page, and the download
    // answers with a photo on this machine, which the editor then imports for real.
    const png = new PNG({ width: 8, height: 6 });
    for (let i = 0; i < png.data.length; i += 4) png.data.set([208, 32, 32, 255], i);
    const file = join(editor.dir, 'red-square.png');
    writeFileSync(file, PNG.sync.write(png));
    const thumb = `data:image/png;base64,${PNG.sync.write(png).toString('base64')}`;
    const photo = {
      id: 4242,
      kind: 'photo',
      title: 'Red test square',
      width: 8,
      height: 6,
      duration: null,
      thumbnailUrl: thumb,
      previewUrl: thumb,
      downloadUrl: 'https://cdn.pixabay.com/photo/red-square.png',
      creator: 'Fixture Maker',
      creatorUrl: 'https://pixabay.com/users/fixture-maker-1/',
      sourceUrl: 'https://pixabay.com/photos/red-square-4242/',
    };
    const json = (body) => (route) => route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(body) });
    const routes = [
      [
        (u) => u.pathname === '/invoke/search_stock_media',
        (route) => {
          const { page: n } = route.request().postDataJSON();
          const items = n === 1 ? [photo] : [{ ...photo, id: photo.id + n, title: `Red test square ${n}` }];
          return json({ items, page: n, expiresAt: Date.now() + 3600_000, hasMore: true })(route);
        },
      ],
      [(u) => u.pathname === '/invoke/download_stock_media', json(file)],
    ];
    for (const [match, answer] of routes) await page.route(match, answer);
    try {
      await page.getByRole('button', { name: 'Stock media', exact: true }).click();
      const panel = page.getByRole('region', { name: 'Stock media library' });
      await panel.getByRole('tab', { name: 'Photos' }).click();
      await panel.getByRole('list', { name: 'Stock media results' }).getByRole('listitem', { name: 'Red test square' }).click();
      const details = page.getByRole('dialog', { name: 'Stock preview' });
      for (const [name, done] of [
        ['Add to project', () => row('Red test square').waitFor({ timeout: 30000 })],
        ['Load more', () => panel.getByRole('listitem', { name: 'Red test square 2' }).waitFor()],
      ]) {
        await page.getByRole('button', { name, exact: true }).focus();
        await page.keyboard.press('Enter');
        await done();
        await page.locator('button[aria-busy="false"]', { hasText: name }).waitFor();
        assert.equal(await page.evaluate(() => `${document.activeElement?.tagName} ${document.activeElement?.textContent}`), `BUTTON ${name}`);
      }
      await page.keyboard.press('Escape');
      await details.waitFor({ state: 'detached' });
      await panel.getByRole('button', { name: 'Close stock media' }).click();
    } finally {
      for (const [match, answer] of routes) await page.unroute(match, answer);
    }
    assert.deepEqual(pageErrors, []);
  });

  it('keeps the focus in a stock model’s details when Enter on "Retry" tries a failed download again', async () => {
    // Both downloads fail on the way (an added scene would put up the no-GPU notice, which takes
    // the focus here); the alert that the second brings back finds the focus on "Add to project".
    const download = (u) => u.pathname === '/invoke/import_stock_model';
    const answer = (route) => route.fulfill({ status: 400, contentType: 'text/plain; charset=utf-8', body: 'connection reset' });
    await page.route(download, answer);
    try {
      await page.getByRole('button', { name: 'Stock media', exact: true }).click();
      const panel = page.getByRole('region', { name: 'Stock media library' });
      await panel.getByRole('tab', { name: '3D models' }).click();
      await page.getByRole('list', { name: 'Stock 3D model results' }).getByRole('listitem', { name: 'Stone Lamp' }).click();
      const add = page.getByRole('button', { name: 'Add to project', exact: true });
      await page.getByRole('combobox', { name: 'Model texture resolution' }).locator('option').first().waitFor({ state: 'attached' });
      await add.click();
      const alert = page.getByRole('alert').filter({ hasText: 'connection reset' });
      await alert.getByRole('button', { name: 'Retry' }).focus();
      const again = page.waitForResponse((r) => download(new URL(r.url())));
      await page.keyboard.press('Enter');
      await again;
      await alert.getByRole('button', { name: 'Retry' }).waitFor();
      await page.locator('button:not([aria-busy="true"])', { hasText: 'Add to project' }).waitFor();
      assert.equal(await page.evaluate(() => `${document.activeElement?.tagName} ${document.activeElement?.textContent}`), 'BUTTON Add to project');
      await page.keyboard.press('Escape');
      await panel.getByRole('button', { name: 'Close stock media' }).click();
      await panel.waitFor({ state: 'detached' });
    } finally {
      await page.unroute(download, answer);
    }
    assert.deepEqual(pageErrors, []);
  });

  it('keeps none of the closed assets and presets panels alive after opening and closing them again and again', async () => {
    const cdp = await page.context().newCDPSession(page);
    // Counts the elements of `prototype` that answer `filter` once the page's garbage is
    // collected. The collection queryObjects runs itself takes the renderer's stack as roots, and
    // on a loaded machine now and then keeps closed panels that nothing of the page holds (one,
    // or all of the last five rounds, found again by every further query and freed by a heap
    // snapshot): the DevTools collection, a task of its own with no stack, goes first.
    const countObjects = async (prototype, filter) => {
      await cdp.send('HeapProfiler.collectGarbage');
      const objectGroup = 'detached-frames';
      const found = await cdp.send('Runtime.evaluate', { expression: `${prototype}.prototype`, objectGroup });
      const { objects } = await cdp.send('Runtime.queryObjects', { prototypeObjectId: found.result.objectId, objectGroup });
      const { result } = await cdp.send('Runtime.callFunctionOn', {
        objectId: objects.objectId,
        functionDeclaration: `function () { return this.filter(${filter}).length; }`,
        returnByValue: true,
      });
      await cdp.send('Runtime.releaseObjectGroup', { objectGroup });
      return result.value;
    };
    // The preview frames that no panel shows any more but something still holds. An image still
    // loading keeps itself, and the closed panel it was in, until its load event (a slow host
    // still sends the thumbnails of a panel closed at once): those are waited for, and the
    // collection before the count, a task queued after their load events, follows them.
    const detachedFrames = async () => {
      await until(
        async () => (await countObjects('HTMLImageElement', '(i) => !i.isConnected && !i.complete && i.closest(".qv-lib-frame")')) === 0,
        'the images of the closed panels loaded',
      );
      return countObjects('HTMLDivElement', '(d) => !d.isConnected && d.classList.contains("qv-lib-frame")');
    };
    const cycle = async () => {
      for (const [button, region] of [
        ['Assets', page.getByRole('region', { name: 'Assets library' })],
        ['Presets', page.getByRole('list', { name: 'Preset library' })],
      ]) {
        await page.getByRole('button', { name: button, exact: true }).click();
        await region.locator('.qv-lib-frame').first().waitFor();
        await page.getByRole('button', { name: button, exact: true }).click();
        await region.waitFor({ state: 'detached' });
      }
    };
    await cycle();
    const once = await detachedFrames();
    for (let i = 0; i < 5; i++) await cycle();
    // Each panel holds over 40 frames (the built-in assets 44, the presets 41): five more rounds
    // that kept even one more closed panel alive would add them.
    const six = await detachedFrames();
    assert.ok(six - once < 40, `detached preview frames after one round ${once}, after six ${six}`);
    await cdp.detach();
    assert.deepEqual(pageErrors, []);
  });

  it('adds an imported picture dragged by its thumbnail onto the canvas', async () => {
    await page.getByRole('button', { name: 'Assets', exact: true }).click();
    const panel = page.getByRole('region', { name: 'Assets library' });
    const png = new PNG({ width: 40, height: 30 });
    for (let i = 0; i < png.data.length; i += 4) png.data.set([0, 255, 0, 255], i);
    const file = join(editor.dir, 'green.png');
    writeFileSync(file, PNG.sync.write(png));
    await queueDialogAnswers(editor.target.url, [[file]]);
    await panel.getByRole('button', { name: 'Import assets…' }).click();
    const card = panel.getByRole('list', { name: 'Asset results' }).getByRole('listitem', { name: 'green' });
    const thumb = card.getByRole('img', { name: 'green' });
    await thumb.waitFor();
    await dragOntoCanvas(page, await thumb.boundingBox(), join(shots, 'library-assets-thumbnail-drag.png'));
    await row('green').waitFor({ timeout: 15000 });
    // Off the middle, where the transform box draws its pivot.
    const inside = (r) => {
      const i = (Math.floor(r.shot.height * 0.4) * r.shot.width + Math.floor(r.shot.width * 0.3)) * 4;
      return [...r.shot.data.subarray(i, i + 3)];
    };
    await waitForCanvas(page, (r) => { const [red, green, blue] = inside(r); return green > 215 && green - red > 100 && green - blue > 100; }, 'the green picture');
    await page.screenshot({ path: join(shots, 'library-assets-thumbnail-dropped.png') });

    await page.locator('body').click({ position: { x: 700, y: 880 } });
    await page.keyboard.press('Control+z');
    await row('green').waitFor({ state: 'detached' });
    await card.click();
    await page.getByRole('dialog', { name: 'Library preview' }).getByRole('button', { name: 'Remove from library' }).click();
    await card.waitFor({ state: 'detached' });
    await panel.getByRole('tab', { name: 'All sources' }).click();
    await panel.getByRole('button', { name: 'Close assets' }).click();
    await panel.waitFor({ state: 'detached' });
    assert.deepEqual(pageErrors, []);
  });
});
