// Media for the browser tests and benchmarks against quorvane-testhost: a fixture with a sharp
// black and white edge, a grey ramp, opening media as a user does, and an editor opened on the
// edge fixture.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { PNG } from 'pngjs';
import { clickSettled } from './menu-motion.mjs';
import { artifactsDir, launchBrowser, startTarget } from './server.mjs';
import { afterNewToast } from './wait.mjs';

// A PNG of a grey ramp from black at the left to white at the right: a threshold's cut sits
// where the ramp crosses its level.
export function writeRampFixture(path, width, height) {
  const png = new PNG({ width, height });
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const v = Math.round((x / (width - 1)) * 255);
      png.data.set([v, v, v, 255], (y * width + x) * 4);
    }
  }
  writeFileSync(path, PNG.sync.write(png));
  return path;
}

// A PNG with a sharp vertical edge: the left half black, the right half white.
export function writeEdgeFixture(path, width = 320, height = 200) {
  const png = new PNG({ width, height });
  for (let i = 0; i < png.data.length; i += 4) {
    png.data.fill((i / 4) % width < width / 2 ? 0 : 255, i, i + 3);
    png.data[i + 3] = 255;
  }
  writeFileSync(path, PNG.sync.write(png));
  return path;
}

// The middle row of the canvas as grey values: the left and right quarter and how many
// pixels across the row are neither black nor white (the softness of the edge).
export async function canvasRow(page) {
  const shot = PNG.sync.read(await page.locator('canvas.qv-canvas-element').screenshot());
  const y = Math.floor(shot.height / 2);
  const grey = (x) => shot.data[(y * shot.width + x) * 4];
  let soft = 0;
  for (let x = 0; x < shot.width; x++) if (grey(x) > 40 && grey(x) < 215) soft++;
  return { left: grey(Math.floor(shot.width / 4)), right: grey(Math.floor((shot.width * 3) / 4)), soft, width: shot.width };
}

// Waits up to 15 s until the canvas row passes `check`; a screenshot of the page is kept when
// it never does.
export async function waitForCanvas(page, check, what) {
  const started = Date.now();
  let last;
  for (;;) {
    try {
      last = await canvasRow(page);
      if (check(last)) return last;
    } catch {
      // The canvas element is replaced while a new frame path starts.
    }
    if (Date.now() - started > 15000) {
      await page.screenshot({ path: join(artifactsDir(), `canvas-failed-${what.replace(/[^a-z]+/gi, '-')}.png`) });
      assert.fail(`canvas never showed ${what}: ${JSON.stringify(last)}`);
    }
    await page.waitForTimeout(100);
  }
}

// Closes the open project from the project menu and opens `archive` again with Open Project,
// as a user does; resolves once the opening has ended (the editor shows the project before its
// opening lets go of the document, and another opening begun before then is refused) and the editor
// takes input again.
export async function closeAndReopenProject(page, url, archive) {
  await page.getByRole('button', { name: /^Project menu: / }).click();
  await clickSettled(page.getByRole('menuitem', { name: /^Close Project/ }));
  await page.getByRole('button', { name: 'Open Project' }).waitFor();
  await queueDialogAnswers(url, [archive]);
  await afterNewToast(page, 'project loaded', () => page.getByRole('button', { name: 'Open Project' }).click(), 60000);
  await page.waitForFunction(() => document.querySelector('input[aria-label="search effects"]')?.disabled === false, null, { timeout: 60000 });
}

// Queues the answers of the next file dialogs in the host (its queue takes the window's token).
export async function queueDialogAnswers(url, answers) {
  const u = new URL(url);
  const answered = await fetch(new URL('/test/dialog-answers', u), {
    method: 'POST',
    headers: { 'x-quorvane-token': u.searchParams.get('token') },
    body: JSON.stringify(answers),
  });
  if (answered.status !== 204) throw new Error(`dialog answers refused: ${answered.status}`);
}

// Opens `path` as a new document through "New from media" and the file dialog, and waits until
// the effects can be edited.
export async function openMediaAsUser(page, url, path) {
  await queueDialogAnswers(url, [path]);
  await page.getByRole('button', { name: 'New from media' }).click();
  await page.waitForFunction(() => document.querySelector('input[aria-label="search effects"]')?.disabled === false, null, { timeout: 60000 });
}

// The manifest of a saved project archive, as JSON.
export function manifestOf(archive) {
  return JSON.parse(execFileSync('unzip', ['-p', archive, 'manifest.json'], { encoding: 'utf8', maxBuffer: 1 << 26 }));
}

// Loads the editor page, opens `path` through "New from media" and switches to Video mode, as
// a user starts an animation from a picture; waits for the timeline's transport.
export async function openMediaInVideoMode(page, url, path) {
  await page.goto(url, { waitUntil: 'load' });
  await page.locator('.qv-title-bar').waitFor({ timeout: 15000 });
  await openMediaAsUser(page, url, path);
  await page.locator('.qv-title-bar').getByText('Video', { exact: true }).click();
  await page.getByRole('region', { name: 'Timeline' }).getByRole('toolbar', { name: 'Transport' }).waitFor();
}

// Adds an effect through the effects search: the result of exactly that name when the search
// lists one, else the first result.
export async function searchAndAddEffect(page, query, name) {
  const box = page.getByRole('combobox', { name: 'search effects' });
  await box.fill(query);
  const exact = page.getByRole('menuitem', { name, exact: true });
  await page.getByRole('menuitem').first().waitFor();
  if ((await exact.count()) > 0) await clickSettled(exact.first());
  else await box.press('Enter');
}

// A blank project made with the welcome screen's "New project" dialog at its defaults, holding
// one Text layer whose panel is shown.
export async function newBlankProjectWithText(page) {
  await page.locator('.qv-title-bar').waitFor({ timeout: 15000 });
  await page.getByRole('button', { name: 'New project', exact: true }).click();
  const dialog = page.getByRole('dialog', { name: 'New project' });
  await clickSettled(dialog.getByRole('button', { name: 'Create' }));
  await dialog.waitFor({ state: 'detached' });
  await searchAndAddEffect(page, 'text', 'Text');
  await page.getByRole('combobox', { name: 'Text Align' }).waitFor();
}

// Starts a test host, opens its page in a 1400 x 900 browser window (errors thrown in the page
// are pushed to `pageErrors`) and opens a 320 x 200 edge fixture, written into a new temporary
// folder named from `prefix`, as a user does. `close` ends the browser and the host and removes
// the folder.
export async function openEditorOnEdgeFixture(prefix, pageErrors) {
  const dir = mkdtempSync(join(tmpdir(), prefix));
  const editor = { dir, fixture: writeEdgeFixture(join(dir, 'edge.png'), 320, 200) };
  editor.close = async () => {
    await editor.browser?.close();
    await editor.target?.stop();
    rmSync(dir, { recursive: true, force: true });
  };
  editor.target = await startTarget();
  editor.browser = await launchBrowser();
  editor.context = await editor.browser.newContext({ viewport: { width: 1400, height: 900 } });
  editor.page = await editor.context.newPage();
  editor.page.on('pageerror', (e) => pageErrors.push(String(e)));
  await editor.page.goto(editor.target.url, { waitUntil: 'load' });
  await editor.page.locator('.qv-title-bar').waitFor({ timeout: 15000 });
  await openMediaAsUser(editor.page, editor.target.url, editor.fixture);
  return editor;
}
