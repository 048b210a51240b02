// Documents as a user drives them against quorvane-testhost: a new document from media,
// two images dropped onto the window, saving with Ctrl+S, closing, the recent row and
// reopening, missing media and its relink, the settings dialog, and the keyboard paths.
// The file dialogs answer from the host's test queue; drops arrive as the window's native
// file-drop events. Steps that need a command this build does not offer yet check that the
// page reports the failure and keeps working, and the rest waits for that command.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { PNG } from 'pngjs';
import { manifestOf } from './media.mjs';
import { artifactsDir, launchBrowser, startTarget } from './server.mjs';

const RED = [220, 40, 30];
const BLUE = [30, 60, 210];

// Left half red, right half blue.
function twoColourPng(path, width, height) {
  const png = new PNG({ width, height });
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const c = x < width / 2 ? RED : BLUE;
      const i = (y * width + x) * 4;
      png.data[i] = c[0];
      png.data[i + 1] = c[1];
      png.data[i + 2] = c[2];
      png.data[i + 3] = 255;
    }
  }
  writeFileSync(path, PNG.sync.write(png));
  return path;
}

function near(pixel, colour, tolerance = 40) {
  return colour.every((v, i) => Math.abs(pixel[i] - v) <= tolerance);
}

const missingText = (name) => `Command ${name} is not available in this build`;

describe('documents', { skip: !process.env.QV_E2E_URL && 'needs quorvane-testhost' }, () => {
  let target;
  let browser;
  let page;
  let dir;
  let fixture;
  let token;
  const shots = artifactsDir();
  const pageErrors = [];
  const missing = new Set();
  // Skips a test of saved media and its relink while the build lacks one of their commands.
  const skipWithoutMediaRelink = (t) => {
    const name = ['save_project', 'load_project', 'inspect_project_media_paths'].find((n) => missing.has(n));
    if (name) t.skip(`waits for ${name}`);
    return name !== undefined;
  };

  async function hostCall(name, args = {}) {
    const r = await fetch(new URL(`/invoke/${encodeURIComponent(name)}`, target.url), {
      method: 'POST',
      headers: { 'x-quorvane-token': token, 'content-type': 'application/json' },
      body: JSON.stringify(args),
    });
    return { status: r.status, text: await r.text() };
  }

  // Closes "Missing media", records a step while the placeholder stands in (the top layer
  // hidden) and opens the dialog again; answers the top layer's row.
  async function hideTopLayerOverPlaceholder(dialog) {
    await dialog.locator('.ant-modal-footer').getByRole('button', { name: 'Close' }).click();
    await dialog.waitFor({ state: 'hidden' });
    const top = page.getByRole('treeitem').first();
    await top.getByRole('button', { name: 'Hide layer' }).click();
    await top.getByRole('button', { name: 'Show layer' }).waitFor();
    await hostCall('plugin:event|emit', { event: 'menu:command', payload: 'project.relinkMedia' });
    await dialog.waitFor();
    return top;
  }

  async function answerDialogs(...answers) {
    const r = await fetch(new URL('/test/dialog-answers', target.url), {
      method: 'POST',
      headers: { 'x-quorvane-token': token },
      body: JSON.stringify(answers),
    });
    assert.equal(r.status, 204);
  }

  async function emitDrop(type, paths) {
    const r = await hostCall('plugin:event|emit', { event: 'window:file-drop', payload: { type, paths } });
    assert.equal(r.status, 200, r.text);
  }

  // Probes a command with arguments it refuses; only the not-available answer counts as missing.
  async function probe(name) {
    const r = await hostCall(name, {});
    if (r.status === 400 && r.text === missingText(name)) missing.add(name);
  }

  // Toasts show their text in lower case.
  const toast = (text) =>
    page.locator('.qv-toast-message', { hasText: new RegExp(`^${text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`, 'i') }).first();
  const menuButton = () => page.locator('.qv-project-menu');
  // The guard's question before a changed document closes: "Don't Save" discards the changes.
  async function answerUnsavedChanges() {
    const question = page.getByRole('dialog', { name: 'Unsaved changes' });
    await question.getByRole('button', { name: "Don't Save" }).click();
    await question.waitFor({ state: 'hidden' });
  }

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'qv-docs-e2e-'));
    fixture = twoColourPng(join(dir, 'fixture.png'), 64, 48);
    twoColourPng(join(dir, 'drop-a.png'), 16, 16);
    twoColourPng(join(dir, 'drop-b.png'), 24, 16);
    twoColourPng(join(dir, 'wide.png'), 96, 48);
    target = await startTarget();
    token = new URL(target.url).searchParams.get('token');
    for (const name of ['save_project', 'load_project', 'get_recent_files', 'inspect_project_media_paths', 'create_new_project']) {
      await probe(name);
    }
    browser = await launchBrowser();
    const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
    page = await context.newPage();
    page.on('pageerror', (e) => pageErrors.push(String(e)));
    await page.goto(target.url, { waitUntil: 'load' });
    await page.locator('.qv-title-bar').waitFor({ timeout: 15000 });
  });

  after(async () => {
    await browser?.close();
    await target?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  it('"New from media" opens the image: "Image loaded", the welcome screen goes, the menu names the file', async () => {
    await page.locator('.qv-welcome-screen').waitFor();
    await page.screenshot({ path: join(shots, 'documents-welcome.png') });
    await answerDialogs(fixture);
    await page.locator('.qv-welcome-screen').getByRole('button', { name: 'New from media' }).click();
    await toast('Image loaded').waitFor();
    await page.locator('.qv-welcome-screen').waitFor({ state: 'detached' });
    assert.equal((await menuButton().textContent()).trim(), 'fixture.png');
  });

  it('Ctrl+S inside a text input does nothing', async () => {
    const search = page.getByRole('combobox', { name: 'search effects' });
    await search.click();
    await page.keyboard.press('Control+s');
    await page.waitForTimeout(300);
    assert.equal(await page.getByRole('dialog', { name: 'Save Project' }).count(), 0);
    await page.keyboard.press('Escape');
    await page.locator('.qv-canvas').click({ position: { x: 5, y: 5 } });
  });

  it('two PNGs dropped onto the window become two image layers and mark the document changed', async () => {
    const paths = [join(dir, 'drop-a.png'), join(dir, 'drop-b.png')];
    await emitDrop('enter', paths);
    const label = page.locator('.qv-drop-label');
    await label.waitFor();
    assert.equal(await label.textContent(), 'Drop to import');
    await page.waitForTimeout(250);
    const box = await label.boundingBox();
    assert.ok(box && box.width <= 320, `label box ${JSON.stringify(box)}`);
    const shot = PNG.sync.read(await page.screenshot({ clip: box }));
    const centre = (Math.floor(shot.height / 2) * shot.width + 4) * 4;
    assert.ok(shot.data[centre] < 80, 'the label box is drawn dark over the window');
    await page.screenshot({ path: join(shots, 'documents-drop-overlay.png') });
    await emitDrop('drop', paths);
    await page.getByRole('treeitem', { name: 'Image', exact: true }).nth(1).waitFor({ timeout: 15000 });
    assert.equal(await page.getByRole('treeitem', { name: 'Image', exact: true }).count(), 2);
    await page.locator('.qv-drop-overlay.qv-visible').waitFor({ state: 'detached' }).catch(() => {});
    await page.waitForFunction(() => document.querySelector('.qv-project-menu')?.textContent?.startsWith('● '));
  });

  it('Ctrl+S opens "Save Project"; a name and Enter save it, or report the missing command and keep working', async () => {
    const savePath = join(dir, 'shot.qvane');
    await answerDialogs(savePath);
    await page.keyboard.press('Control+s');
    const dialog = page.getByRole('dialog', { name: 'Save Project' });
    await dialog.waitFor();
    const name = dialog.getByLabel('Name');
    await name.fill('shot');
    await name.press('Enter');
    if (missing.has('save_project')) {
      const banner = page.locator('.qv-error-title', { hasText: 'Project save failed' });
      await banner.waitFor();
      const detail = await page.locator('.qv-error-detail').first().textContent();
      assert.match(detail, /^quorvane couldn't write "shot" to disk\. Command \S+ is not available in this build\.$/);
      await page.screenshot({ path: join(shots, 'documents-save-missing.png') });
      await dialog.getByRole('button', { name: 'Cancel' }).click();
      assert.ok((await menuButton().textContent()).startsWith('● '));
      return;
    }
    await toast('Saved "shot"').waitFor();
    // The dialog closes after the save; until then its Name field holds the keys.
    await dialog.waitFor({ state: 'hidden' });
    await page.waitForFunction(() => !document.querySelector('.qv-project-menu')?.textContent?.startsWith('● '));
    assert.ok(existsSync(savePath));
    assert.equal(readFileSync(savePath).subarray(0, 2).toString('latin1'), 'PK');
  });

  it('a held Ctrl+S saves once; a held Ctrl+Shift+S opens "Save Project As" and leaves it to the person', async (t) => {
    if (missing.has('save_project')) return t.skip('waits for save_project');
    const asked = [];
    const record = (r) => {
      const name = decodeURIComponent(r.url().split('/invoke/')[1] ?? '');
      if (name === 'save_project' || name === 'plugin:dialog|save') asked.push(name);
    };
    page.on('request', record);
    // The key's own repeats while it is held down, as the keyboard sends them.
    const hold = async (keys) => {
      const key = keys.at(-1);
      for (const modifier of keys.slice(0, -1)) await page.keyboard.down(modifier);
      for (let i = 0; i < 8; i++) await page.keyboard.down(key);
      await page.keyboard.up(key);
      for (const modifier of keys.slice(0, -1).reverse()) await page.keyboard.up(modifier);
    };
    try {
      await page.locator('.qv-canvas').click({ position: { x: 5, y: 5 } });
      await hold(['Control', 's']);
      await toast('Project saved').waitFor();
      // A second save would have been asked for with the repeats, before the first answered.
      assert.deepEqual(asked, ['save_project']);
      assert.equal(await page.locator('.qv-toast-message', { hasText: /^project saved$/i }).count(), 1);
      assert.equal(readFileSync(join(dir, 'shot.qvane')).subarray(0, 2).toString('latin1'), 'PK');

      await hold(['Control', 'Shift', 'S']);
      const dialog = page.getByRole('dialog', { name: 'Save Project As' });
      await dialog.waitFor();
      assert.equal(await dialog.getByLabel('Name').inputValue(), 'shot');
      await dialog.getByRole('button', { name: 'Cancel' }).click();
      await dialog.waitFor({ state: 'hidden' });
      assert.deepEqual(asked, ['save_project'], 'the repeats neither submitted the dialog nor asked for a file');
    } finally {
      page.off('request', record);
    }
  });

  it('Ctrl+W returns to the welcome screen; the recent row opens the project again', async (t) => {
    // A document that was not saved (no save command) is marked changed, and the guard asks.
    const changed = (await menuButton().textContent()).startsWith('● ');
    await page.keyboard.press('Control+w');
    if (changed) await answerUnsavedChanges();
    await page.locator('.qv-welcome-screen').waitFor();
    assert.equal((await menuButton().textContent()).trim(), 'No Project');
    if (missing.has('save_project') || missing.has('get_recent_files')) {
      t.skip(`waits for ${missing.has('save_project') ? 'save_project' : 'get_recent_files'}`);
      return;
    }
    const row = page.locator('.qv-recent-row').first();
    await row.waitFor();
    assert.equal(await row.locator('.qv-pill').textContent(), 'PRJ');
    assert.ok((await row.textContent()).includes('shot'));
    const thumb = PNG.sync.read(await row.locator('.qv-recent-thumb-image').screenshot());
    const px = (fx) => {
      const i = (Math.floor(thumb.height / 2) * thumb.width + Math.floor(thumb.width * fx)) * 4;
      return [thumb.data[i], thumb.data[i + 1], thumb.data[i + 2]];
    };
    assert.ok(near(px(0.25), RED) && near(px(0.75), BLUE), `thumbnail colours ${px(0.25)} ${px(0.75)}`);
    await row.click();
    await toast('Project loaded').waitFor();
  });

  it('a moved media file shows in "Missing media"; another picture is refused, the original relinks', async (t) => {
    if (skipWithoutMediaRelink(t)) return;
    await page.keyboard.press('Control+w');
    await page.locator('.qv-welcome-screen').waitFor();
    const moved = join(dir, 'moved-fixture.png');
    renameSync(fixture, moved);
    await page.locator('.qv-recent-row').first().click();
    const dialog = page.getByRole('dialog', { name: 'Missing media' });
    await dialog.waitFor();
    await dialog.getByText('fixture.png', { exact: true }).waitFor();
    await answerDialogs(join(dir, 'wide.png'));
    await dialog.getByRole('button', { name: 'Locate fixture.png' }).click();
    // The saved record carries the file's checksum, so another picture is refused by it
    // before its size is compared.
    await dialog.getByText('This file does not match the saved source checksum. Choose the original media file').waitFor();
    await answerDialogs(moved);
    await dialog.getByRole('button', { name: 'Locate fixture.png' }).click();
    await dialog.getByText('No external media needs relinking.').waitFor();
    // The footer's button; the title bar's close icon has the same accessible name.
    await dialog.locator('.ant-modal-footer').getByRole('button', { name: 'Close' }).click();
    await dialog.waitFor({ state: 'hidden' });
    // The relink changed the document.
    assert.ok((await menuButton().textContent()).startsWith('● '));
  });

  it('an undo after locating the source keeps the located picture, and the next save names its file', async (t) => {
    if (skipWithoutMediaRelink(t)) return;
    // The file on disk still names the source where it was: it opens with the placeholder again.
    await page.keyboard.press('Control+w');
    await answerUnsavedChanges();
    await page.locator('.qv-welcome-screen').waitFor();
    await page.locator('.qv-recent-row').first().click();
    const dialog = page.getByRole('dialog', { name: 'Missing media' });
    await dialog.waitFor();
    const top = await hideTopLayerOverPlaceholder(dialog);
    await answerDialogs(join(dir, 'moved-fixture.png'));
    await dialog.getByRole('button', { name: 'Locate fixture.png' }).click();
    await dialog.getByText('No external media needs relinking.').waitFor();
    await dialog.locator('.ant-modal-footer').getByRole('button', { name: 'Close' }).click();
    await dialog.waitFor({ state: 'hidden' });
    await page.locator('.qv-canvas').click({ position: { x: 5, y: 5 } });
    // Undoing that step brought back the placeholder, and the save that followed wrote a blank canvas.
    await page.keyboard.press('Control+z');
    await top.getByRole('button', { name: 'Hide layer' }).waitFor();
    await page.keyboard.press('Control+s');
    await toast('Project saved').waitFor();
    const manifest = JSON.parse(execFileSync('unzip', ['-p', join(dir, 'shot.qvane'), 'manifest.json'], { encoding: 'utf8' }));
    assert.equal(manifest.media.primary.filename, 'moved-fixture.png');
  });

  it('a resized canvas keeps its size when its moved file is located: on screen, after an undo, saved and reopened', async (t) => {
    if (skipWithoutMediaRelink(t)) return;
    const canvasSize = (width, height) =>
      page.waitForFunction(
        ([w, h]) => {
          const c = document.querySelector('.qv-canvas-element');
          return c && c.width === w && c.height === h;
        },
        [width, height],
      );
    const picture = twoColourPng(join(dir, 'resized.png'), 64, 48);
    const archive = join(dir, 'resized.qvane');
    await page.keyboard.press('Control+w');
    await page.locator('.qv-welcome-screen').waitFor();
    await answerDialogs(picture);
    await page.locator('.qv-welcome-screen').getByRole('button', { name: 'New from media' }).click();
    await toast('Image loaded').waitFor();
    await canvasSize(64, 48);
    await page.keyboard.press('Control+Alt+c');
    const resize = page.getByRole('dialog', { name: 'Canvas Size' });
    await resize.waitFor();
    await resize.getByLabel('Width', { exact: true }).fill('104');
    await resize.getByRole('radio', { name: 'Anchor tl' }).click();
    await resize.getByRole('button', { name: 'Apply' }).click();
    await resize.waitFor({ state: 'hidden' });
    await canvasSize(104, 48);
    // A layer above the locked base image, for a step to undo.
    await emitDrop('enter', [join(dir, 'drop-a.png')]);
    await emitDrop('drop', [join(dir, 'drop-a.png')]);
    await page.getByRole('treeitem', { name: 'Image', exact: true }).waitFor({ timeout: 15000 });
    await answerDialogs(archive);
    await page.keyboard.press('Control+s');
    const save = page.getByRole('dialog', { name: 'Save Project' });
    await save.waitFor();
    await save.getByLabel('Name').fill('resized');
    await save.getByLabel('Name').press('Enter');
    await toast('Saved "resized"').waitFor();
    await save.waitFor({ state: 'hidden' });
    const kept = manifestOf(archive).canvas.sourceResizes;
    assert.equal(kept.length, 1);

    await page.keyboard.press('Control+w');
    await page.locator('.qv-welcome-screen').waitFor();
    const moved = join(dir, 'moved-resized.png');
    renameSync(picture, moved);
    await page.locator('.qv-recent-row', { hasText: 'resized' }).first().click();
    const dialog = page.getByRole('dialog', { name: 'Missing media' });
    await dialog.waitFor();
    await dialog.getByText('resized.png', { exact: true }).waitFor();
    const top = await hideTopLayerOverPlaceholder(dialog);
    await answerDialogs(moved);
    await dialog.getByRole('button', { name: 'Locate resized.png' }).click();
    await dialog.getByText('No external media needs relinking.').waitFor();
    await dialog.locator('.ant-modal-footer').getByRole('button', { name: 'Close' }).click();
    await dialog.waitFor({ state: 'hidden' });
    // The located picture on the canvas as it was saved, not at the file's own size.
    await canvasSize(104, 48);
    await page.screenshot({ path: join(shots, 'documents-relinked-resized.png') });

    // Undoing the step taken over the placeholder keeps the saved canvas, and so does the save.
    await page.locator('.qv-canvas').click({ position: { x: 5, y: 5 } });
    await page.keyboard.press('Control+z');
    await top.getByRole('button', { name: 'Hide layer' }).waitFor();
    await page.keyboard.press('Control+s');
    await toast('Project saved').waitFor();
    const resaved = manifestOf(archive);
    assert.equal(resaved.media.primary.filename, 'moved-resized.png');
    assert.deepEqual(resaved.canvas.sourceResizes, kept);
    await canvasSize(104, 48);

    await page.keyboard.press('Control+w');
    await page.locator('.qv-welcome-screen').waitFor();
    await page.locator('.qv-recent-row', { hasText: 'resized' }).first().click();
    await toast('Project loaded').waitFor();
    await canvasSize(104, 48);
  });

  it('keyboard: Tab reaches the project menu, Enter opens it, arrows and Enter run "Open Project"', async () => {
    await page.locator('body').click({ position: { x: 640, y: 880 } });
    await page.evaluate(() => document.activeElement instanceof HTMLElement && document.activeElement.blur());
    let reached = false;
    const seen = [];
    for (let i = 0; i < 15 && !reached; i++) {
      await page.keyboard.press('Tab');
      reached = await page.evaluate(() => document.activeElement?.classList.contains('qv-project-menu') ?? false);
      seen.push(await page.evaluate(() => `${document.activeElement?.tagName}.${document.activeElement?.className}`));
    }
    assert.ok(reached, `Tab reaches the project menu: ${seen.join(' > ')}`);
    await answerDialogs(join(dir, 'drop-a.png'));
    await page.keyboard.press('Enter');
    await page.getByRole('menuitem', { name: /Open Project/ }).waitFor();
    const active = () =>
      page.evaluate(() => {
        const item = document.activeElement?.closest('[role="menuitem"]') ?? document.querySelector('.ant-dropdown-menu-item-active');
        return item?.textContent ?? '';
      });
    // The menu lists recent projects too; each step waits for the highlight to move before
    // reading it, so a slow repaint cannot make the walk step past "Open Project".
    for (let i = 0; i < 24 && !(await active()).startsWith('Open Project'); i++) {
      const before = await active();
      await page.keyboard.press('ArrowDown');
      await page.waitForFunction(
        (previous) => {
          const item = document.activeElement?.closest('[role="menuitem"]') ?? document.querySelector('.ant-dropdown-menu-item-active');
          return (item?.textContent ?? '') !== previous;
        },
        before,
        { timeout: 2000 },
      ).catch(() => {});
    }
    assert.ok((await active()).startsWith('Open Project'), `active item: ${await active()}`);
    await page.screenshot({ path: join(shots, 'documents-project-menu.png') });
    const changed = (await menuButton().textContent()).startsWith('● ');
    await page.keyboard.press('Enter');
    // The relinked document has unsaved changes: the guard asks first.
    if (changed) await answerUnsavedChanges();
    // The picker answered a picture, which is no project: the open fails and says so, and the
    // step ends only then. (An earlier step's "Project loaded" toast may still be showing; a
    // step that ended on it left this open still running into the next test.)
    await page.locator('.qv-error-title', { hasText: 'Failed to load project' }).waitFor();
  });

  it('the welcome footer opens the web site through the opener', async (t) => {
    const log = process.env.QV_E2E_XDG_OPEN_LOG;
    if (!log) {
      t.skip('needs the recording xdg-open of run-testhost');
      return;
    }
    await page.locator('.qv-welcome-screen').waitFor();
    await page.getByRole('button', { name: 'Follow quorvane' }).hover();
    const website = page.getByRole('menuitem', { name: 'Website' });
    // The menu's opening motion first lays the items out in their final place, then shrinks
    // them to nothing and grows them back. On a loaded machine that first frame can hold long
    // enough to look settled, and a click begun there can end after the items have shrunk
    // away: no item gets it. The click waits for the motion to end.
    await page.locator('.ant-dropdown:not([class*="-appear"]):not([class*="-enter"])', { has: website }).waitFor();
    await website.click();
    const started = Date.now();
    while (!readFileSync(log, 'utf8').includes('https://quorvane.app/') && Date.now() - started < 10000) {
      await page.waitForTimeout(100);
    }
    const opened = readFileSync(log, 'utf8');
    if (!opened.includes('https://quorvane.app/')) {
      // What the page showed instead: an error toast tells a refused open from a lost click.
      await page.screenshot({ path: join(shots, 'documents-footer-website.png') });
      const shown = await page.locator('.ant-message, .ant-notification').allInnerTexts();
      assert.fail(`the opener recorded ${JSON.stringify(opened)}; the page showed ${JSON.stringify(shown)}`);
    }
  });

  it('settings: tabs switch with the arrow keys, and a changed accent survives a reload', async () => {
    await page.keyboard.press('Control+,');
    const dialog = page.getByRole('dialog', { name: 'Settings' });
    await dialog.waitFor();
    await dialog.getByRole('tab', { name: 'General' }).focus();
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('Enter');
    await dialog.getByRole('tab', { name: 'Effects', selected: true }).waitFor();
    await dialog.getByLabel('Frame cache memory').waitFor();
    await dialog.getByRole('tab', { name: 'General' }).click();
    await dialog.getByText('Rose', { exact: true }).click();
    await page.screenshot({ path: join(shots, 'documents-settings.png') });
    await page.reload({ waitUntil: 'load' });
    await page.locator('.qv-title-bar').waitFor();
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('quorvane-settings') ?? '{}').state?.accentMode);
    assert.equal(stored, 'rose');
    await page.keyboard.press('Control+,');
    const again = page.getByRole('dialog', { name: 'Settings' });
    await again.waitFor();
    await again.locator('.ant-segmented-item-selected', { hasText: 'Rose' }).waitFor();
    assert.deepEqual(pageErrors, []);
  });
});
