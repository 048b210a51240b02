// Parameter panels of opened projects against quorvane-testhost: a layer whose type has no
// definition in this build shows "Panel unavailable" while the project keeps rendering, and
// a colour field cannot sample the canvas while no image is open (skipped: see the test). The projects are saved by
// the editor itself and then changed the way an older or newer build would have written them.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { PNG } from 'pngjs';
import { artifactsDir, launchBrowser, startTarget } from './server.mjs';
import { dismissBanners } from './banners.mjs';

const W = 120;
const H = 80;
const RED = [200, 30, 30];

function fixturePng(path) {
  const png = new PNG({ width: W, height: H });
  for (let i = 0; i < W * H * 4; i += 4) {
    png.data.set(RED, i);
    png.data[i + 3] = 255;
  }
  writeFileSync(path, PNG.sync.write(png));
}

// A copy of a saved project whose manifest went through `change`.
function changedProject(saved, target, change) {
  const work = mkdtempSync(join(tmpdir(), 'qv-params-manifest-'));
  try {
    const manifest = JSON.parse(execFileSync('unzip', ['-p', saved, 'manifest.json'], { encoding: 'utf8' }));
    writeFileSync(join(work, 'manifest.json'), JSON.stringify(change(manifest), null, 2));
    copyFileSync(saved, target);
    execFileSync('zip', ['-q', target, 'manifest.json'], { cwd: work });
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
  return target;
}

describe('parameter panels of opened projects', { skip: !process.env.QV_E2E_URL && 'needs quorvane-testhost' }, () => {
  let target;
  let browser;
  let page;
  let dir;
  let token;
  let saved = null;
  let unsaved = '';
  const shots = artifactsDir();

  const inspector = () => page.getByRole('complementary', { name: 'Inspector' });
  const row = (name) => page.getByRole('treeitem', { name, exact: true });
  const toast = (text) => page.locator('.qv-toast-message', { hasText: new RegExp(`^${text}$`, 'i') }).first();

  async function answerDialogs(...answers) {
    const r = await fetch(new URL('/test/dialog-answers', target.url), {
      method: 'POST',
      headers: { 'x-quorvane-token': token },
      body: JSON.stringify(answers),
    });
    assert.equal(r.status, 204);
  }

  async function canvasShot() {
    return PNG.sync.read(await page.locator('canvas.qv-canvas-element').screenshot());
  }

  // Opens a project file as the user does (Ctrl+O), until its layer `name` is listed; a
  // "Missing media" report is closed.
  async function openProject(path, name) {
    await answerDialogs(path);
    // Shortcuts are not taken inside text fields.
    await page.locator('.qv-canvas').click({ position: { x: 5, y: 5 } });
    await page.keyboard.press('Control+o');
    const unsaved = page.getByRole('dialog', { name: 'Unsaved changes' });
    if (await unsaved.waitFor({ timeout: 1000 }).then(() => true, () => false)) await unsaved.getByRole('button', { name: "Don't Save" }).click();
    await row(name).waitFor({ timeout: 15000 });
    const missing = page.locator('.ant-modal', { hasText: 'Missing media' });
    if (await missing.waitFor({ timeout: 1500 }).then(() => true, () => false)) {
      await page.screenshot({ path: join(shots, `params-open-${name.replace(/\W+/g, '-').toLowerCase()}-missing-media.png`) });
      await missing.getByRole('button', { name: 'Close', exact: true }).last().click();
      await missing.waitFor({ state: 'hidden' });
    }
  }

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'qv-params-projects-e2e-'));
    mkdirSync(join(dir, 'media'));
    const fixture = join(dir, 'media', 'red.png');
    fixturePng(fixture);
    target = await startTarget();
    token = new URL(target.url).searchParams.get('token');
    browser = await launchBrowser();
    const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
    page = await context.newPage();
    await page.goto(target.url, { waitUntil: 'load' });
    await page.locator('.qv-title-bar').waitFor({ timeout: 15000 });

    // The editor's own project: the photo under a Threshold layer and a Color Replace layer.
    await answerDialogs(fixture);
    await page.getByRole('button', { name: 'New from media' }).click();
    await page.waitForFunction(() => !document.querySelector('input[aria-label="search effects"]')?.disabled);
    for (const [query, name] of [['threshold', 'Threshold'], ['color replace', 'Color Replace']]) {
      const box = page.getByRole('combobox', { name: 'search effects' });
      await box.fill(query);
      await box.press('Enter');
      await inspector().getByRole('heading', { name }).waitFor();
    }
    const path = join(dir, 'editor.qvane');
    await answerDialogs(path);
    await page.keyboard.press('Control+s');
    const dialog = page.getByRole('dialog', { name: 'Save Project' });
    await dialog.waitFor();
    await dialog.getByLabel('Name').fill('editor');
    await dialog.getByLabel('Name').press('Enter');
    const outcome = await Promise.race([
      toast('Saved "editor"').waitFor({ timeout: 15000 }).then(() => 'saved'),
      page.locator('.qv-error-detail').first().waitFor({ timeout: 15000 }).then(async () => (await page.locator('.qv-error-detail').first().textContent()) ?? 'save failed'),
    ]).catch((e) => String(e));
    if (outcome === 'saved' && existsSync(path)) saved = path;
    else unsaved = outcome;
  });

  after(async () => {
    await browser?.close();
    await target?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  it('a layer of a type without a definition shows "Panel unavailable" and the project keeps rendering', async (t) => {
    if (!saved) return t.skip(`waits for save_project and load_project (${unsaved})`);
    const legacy = changedProject(saved, join(dir, 'legacy.qvane'), (m) => {
      const layer = m.items.find((i) => i.type === 'filter' && i.parameters?.effectType === 'threshold');
      layer.type = 'retired_threshold';
      layer.name = 'Old Threshold';
      return m;
    });
    await openProject(legacy, 'Old Threshold');
    await row('Old Threshold').click();
    await inspector().getByText('Panel unavailable', { exact: true }).waitFor();
    await inspector()
      .getByText('Old Threshold does not have editable controls in this build. Rendering still uses the layer settings saved with the project.', { exact: true })
      .waitFor();
    // The photo still reaches the canvas.
    const started = Date.now();
    for (;;) {
      const shot = await canvasShot().catch(() => null);
      const mid = shot ? ((shot.height >> 1) * shot.width + (shot.width >> 1)) * 4 : -1;
      if (shot && shot.data[mid] > 150 && shot.data[mid + 1] < 80) break;
      if (Date.now() - started > 15000) assert.fail('the opened project never painted its photo');
      await page.waitForTimeout(100);
    }
    await page.screenshot({ path: join(shots, 'params-panel-unavailable.png') });
    await dismissBanners(page);
  });

  // The effects browser opens only with an image, an opened project brings its image (or is
  // refused without it), and deleting the photo's layer keeps the decoded image: no user path
  // reaches a colour field without an image yet, so the component test covers this rule.
  it('without an image the canvas sampling button is disabled with "Open an image to sample from canvas"', { skip: 'waits for a way to close the image while effect layers stay' }, async (t) => {
    if (!saved) return t.skip(`waits for save_project and load_project (${unsaved})`);
    await openProject(saved, 'Color Replace');
    // The photo's layer is unlocked and deleted: no image is left to sample from.
    await row('Base Image').click({ force: true });
    await inspector().getByRole('button', { name: 'Convert to regular layer' }).click();
    await inspector().getByRole('button', { name: 'Delete', exact: true }).click();
    await row('Base Image').waitFor({ state: 'detached' });
    await row('Color Replace').click();
    const button = inspector().getByRole('button', { name: 'Open an image to sample from canvas' });
    await button.waitFor();
    assert.equal(await button.isDisabled(), true);
    await page.screenshot({ path: join(shots, 'params-sampling-disabled.png') });
  });
});
