// Answers that arrive after the user moved on, against quorvane-testhost: a save whose file is
// still being written, and a dropped picture still being imported, while the user opens
// another project; a second Undo while the first still reads the canvas back; the held Close
// shortcut while the unsaved-changes question is open; and a recent list answering late. A
// request (or its answer) is held in the page until the user's next step is done.
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { PNG } from 'pngjs';
import { clickSettled } from './menu-motion.mjs';
import { artifactsDir, launchBrowser, startTarget } from './server.mjs';
import { until } from './wait.mjs';

describe('late document answers', { skip: !process.env.QV_E2E_URL && 'needs quorvane-testhost' }, () => {
  let target;
  let browser;
  let page;
  let dir;
  let token;
  const shots = artifactsDir();
  const pageErrors = [];
  // What the undo history logs: each step it went back to once that step is applied (its
  // canvas read back and extended again included), and its clearing at the end of a close.
  const history = [];
  const logged = (message) => history.filter((r) => r.message === message);

  async function hostCall(name, args = {}) {
    const r = await fetch(new URL(`/invoke/${encodeURIComponent(name)}`, target.url), {
      method: 'POST',
      headers: { 'x-quorvane-token': token, 'content-type': 'application/json' },
      body: JSON.stringify(args),
    });
    return { status: r.status, text: await r.text() };
  }

  async function answerDialogs(...answers) {
    const r = await fetch(new URL('/test/dialog-answers', target.url), {
      method: 'POST',
      headers: { 'x-quorvane-token': token },
      body: JSON.stringify(answers),
    });
    assert.equal(r.status, 204);
  }

  const toast = (text) =>
    page.locator('.qv-toast-message', { hasText: new RegExp(`^${text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`, 'i') }).first();
  const menuButton = () => page.locator('.qv-project-menu');

  // The page's next request of command `name` waits in the page until `release()`; with
  // `answer` true the request goes at once and its answer is what waits.
  async function holdNextRequest(name, { answer = false } = {}) {
    await page.evaluate(([name, answer]) => {
      const send = window.fetch;
      let hold = new Promise((resolve) => (window.__qvRelease = resolve));
      window.__qvHeld = false;
      window.__qvStatus = undefined;
      window.fetch = async (input, init) => {
        if (hold && String(input).includes(`/invoke/${name}`)) {
          const held = hold;
          hold = null;
          window.__qvHeld = true;
          const early = answer ? await send(input, init) : null;
          await held;
          const response = early ?? (await send(input, init));
          window.__qvStatus = response.status;
          return response;
        }
        return send(input, init);
      };
    }, [name, answer]);
    return {
      reached: () => page.waitForFunction(() => window.__qvHeld === true),
      release: async () => {
        await page.evaluate(() => window.__qvRelease());
        await page.waitForFunction(() => window.__qvStatus !== undefined);
        return page.evaluate(() => window.__qvStatus);
      },
    };
  }

  let firstPath;
  let secondPath;

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'qv-late-answers-e2e-'));
    target = await startTarget();
    token = new URL(target.url).searchParams.get('token');
    browser = await launchBrowser();
    const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
    page = await context.newPage();
    page.on('pageerror', (e) => pageErrors.push(String(e)));
    page.on('request', (r) => {
      if (!r.url().includes('/invoke/log_from_frontend')) return;
      const record = JSON.parse(r.postData() ?? '{}').record;
      if (record?.target === 'quorvane::ui::history') history.push({ message: record.message, ...record.fields });
    });
    await page.goto(target.url, { waitUntil: 'load' });
    await page.locator('.qv-title-bar').waitFor({ timeout: 15000 });
  });

  after(async () => {
    await browser?.close();
    await target?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  // Waits until `dialog` has closed; one that stays fails the test with what the page shows.
  async function closed(dialog) {
    try {
      await dialog.waitFor({ state: 'detached' });
    } catch (error) {
      const shown = await page.locator('[role="dialog"], .qv-toast-message').allInnerTexts();
      await page.screenshot({ path: join(shots, 'late-answers-dialog-stayed.png') });
      assert.fail(`${error.message}\nthe page shows: ${JSON.stringify(shown)}`);
    }
  }

  async function newBlankProjectSavedAs(name) {
    await page.keyboard.press('Control+n');
    const create = page.getByRole('dialog', { name: 'New project' });
    await clickSettled(create.getByRole('button', { name: 'Create' }));
    await closed(create);
    const path = join(dir, `${name}.qvane`);
    await answerDialogs(path);
    await page.locator('.qv-canvas').click({ position: { x: 5, y: 5 } });
    await page.keyboard.press('Control+s');
    const dialog = page.getByRole('dialog', { name: 'Save Project' });
    await dialog.getByLabel('Name').fill(name);
    await dialog.getByLabel('Name').press('Enter');
    await toast(`Saved "${name}"`).waitFor();
    await dialog.waitFor({ state: 'hidden' });
    assert.equal((await menuButton().textContent()).trim(), name);
    return path;
  }

  it('a save still writing while another project opens leaves the opened one in charge of its own file', async () => {
    // Blank canvases: their saves need no stored picture.
    firstPath = await newBlankProjectSavedAs('first');
    const guard = page.getByRole('dialog', { name: 'Unsaved changes' });
    await page.keyboard.press('Control+n');
    await clickSettled(page.getByRole('dialog', { name: 'New project' }).getByRole('button', { name: 'Create' }));
    await closed(page.getByRole('dialog', { name: 'New project' }));
    secondPath = await newBlankProjectSavedAs('second');
    const firstBytes = readFileSync(firstPath);

    // A change to "second", then Save: its file is written while the user opens "first".
    const added = await hostCall('plugin:event|emit', { event: 'menu:command', payload: 'layer.addText' });
    assert.equal(added.status, 200, added.text);
    await page.waitForFunction(() => document.querySelector('.qv-project-menu')?.textContent?.startsWith('● '));
    const save = await holdNextRequest('save_project');
    await page.locator('.qv-canvas').click({ position: { x: 5, y: 5 } });
    await page.keyboard.press('Control+s');
    await save.reached();
    await answerDialogs(firstPath);
    await page.keyboard.press('Control+o');
    await clickSettled(guard.getByRole('button', { name: "Don't Save" }));
    await guard.waitFor({ state: 'hidden' });
    await toast('Project loaded').waitFor();
    assert.equal((await menuButton().textContent()).trim(), 'first');
    assert.equal(await save.release(), 200);
    await toast('Project saved').waitFor();
    await page.screenshot({ path: join(shots, 'late-answers-save-during-open.png') });
    assert.equal((await menuButton().textContent()).trim(), 'first');

    // A change to "first" and Save: it goes to first.qvane, and second.qvane keeps what its own save wrote.
    const secondBytes = readFileSync(secondPath);
    const again = await hostCall('plugin:event|emit', { event: 'menu:command', payload: 'layer.addText' });
    assert.equal(again.status, 200, again.text);
    await page.waitForFunction(() => document.querySelector('.qv-project-menu')?.textContent?.startsWith('● '));
    await page.locator('.qv-canvas').click({ position: { x: 5, y: 5 } });
    await page.keyboard.press('Control+s');
    await page.waitForFunction(() => !document.querySelector('.qv-project-menu')?.textContent?.startsWith('● '));
    assert.ok(Buffer.compare(readFileSync(secondPath), secondBytes) === 0, 'second.qvane was written over');
    assert.ok(Buffer.compare(readFileSync(firstPath), firstBytes) !== 0, 'first.qvane holds the new change');
    assert.deepEqual(pageErrors, []);
  });

  it('a picture dropped onto one project and still importing when another opens is not added to that one', async () => {
    // "first" is open and saved; "second" was saved by the late save above.
    const picture = join(dir, 'dropped.png');
    const png = new PNG({ width: 8, height: 8 });
    png.data.fill(200);
    writeFileSync(picture, PNG.sync.write(png));
    await answerDialogs(secondPath);
    // The earlier toasts go first, so that "Project loaded" is this opening's.
    await page.locator('.qv-toast-message').first().waitFor({ state: 'detached' });
    await page.keyboard.press('Control+o');
    await toast('Project loaded').waitFor();
    const layers = page.getByRole('treeitem');
    const before = await layers.count();
    await answerDialogs(firstPath);
    const imported = await holdNextRequest('import_asset_path');
    const drop = await hostCall('plugin:event|emit', { event: 'window:file-drop', payload: { type: 'drop', paths: [picture] } });
    assert.equal(drop.status, 200, drop.text);
    await imported.reached();
    await page.locator('.qv-canvas').click({ position: { x: 5, y: 5 } });
    await page.locator('.qv-toast-message').first().waitFor({ state: 'detached' });
    await page.keyboard.press('Control+o');
    await toast('Project loaded').waitFor();
    assert.equal((await menuButton().textContent()).trim(), 'first');
    const firstLayers = await layers.count();
    assert.equal(await imported.release(), 200);
    // The drop's overlay ends with the drop.
    await page.locator('.qv-drop-overlay.qv-visible').waitFor({ state: 'detached' });
    await page.screenshot({ path: join(shots, 'late-answers-drop-during-open.png') });
    assert.equal(await layers.count(), firstLayers);
    assert.equal((await menuButton().textContent()).trim(), 'first');
    assert.ok(before >= 1);
    assert.deepEqual(pageErrors, []);
  });

  it('Undo pressed again while the canvas is read back ends on the size of the step it stopped at', async () => {
    const picture = join(dir, 'sized.png');
    const png = new PNG({ width: 40, height: 30 });
    png.data.fill(120);
    writeFileSync(picture, PNG.sync.write(png));
    await page.locator('.qv-toast-message').first().waitFor({ state: 'detached' });
    await answerDialogs(picture);
    await page.locator('.qv-project-menu').click();
    await clickSettled(page.getByRole('menuitem', { name: 'New from media' }));
    await toast('Image loaded').waitFor();
    for (const width of ['50', '60']) {
      await page.keyboard.press('Control+Alt+c');
      const resize = page.getByRole('dialog', { name: 'Canvas Size' });
      await resize.getByLabel('Width', { exact: true }).fill(width);
      await clickSettled(resize.getByRole('button', { name: 'Apply' }));
      await resize.waitFor({ state: 'hidden' });
    }
    // The first Undo reads the picture back and extends it again; its read answers only after
    // the second Undo was pressed. Both Undos are waited for until the history has applied
    // them: between one read or extension and the next none is running, so a count of the
    // running ones can read none while the second Undo has not begun its own.
    const read = await holdNextRequest('load_image');
    const undos = logged('undo').length;
    await page.locator('.qv-canvas').click({ position: { x: 5, y: 5 } });
    await page.keyboard.press('Control+z');
    await read.reached();
    await page.keyboard.press('Control+z');
    assert.equal(await read.release(), 200);
    await until(() => logged('undo').length >= undos + 2, 'both undos applied');
    await page.keyboard.press('Control+s');
    const dialog = page.getByRole('dialog', { name: 'Save Project' });
    await dialog.waitFor();
    const resolution = dialog.locator('dt', { hasText: 'Resolution' }).locator('xpath=following-sibling::dd');
    assert.equal(await resolution.textContent(), '40 × 30');
    await page.screenshot({ path: join(shots, 'late-answers-undo-twice.png') });
    await clickSettled(dialog.getByRole('button', { name: 'Cancel' }));
    assert.deepEqual(pageErrors, []);
  });

  it('holding Ctrl+W keeps the unsaved-changes question open; pressing it again after 450 ms closes', async () => {
    // "sized.png" is changed (its canvas was resized). The page's clock is moved on instead of waiting.
    await page.evaluate(() => {
      const now = Date.now.bind(Date);
      let ahead = 0;
      Date.now = () => now() + ahead;
      window.__qvClockAhead = (ms) => (ahead += ms);
    });
    assert.ok((await menuButton().textContent()).startsWith('● '));
    await page.locator('.qv-canvas').click({ position: { x: 5, y: 5 } });
    await page.keyboard.press('Control+w');
    const question = page.getByRole('dialog', { name: 'Unsaved changes' });
    await question.waitFor();
    await page.evaluate(() => window.__qvClockAhead(600));
    // The keyboard's own repeats of the held key.
    const repeated = await page.evaluate(() => {
      const event = new KeyboardEvent('keydown', { key: 'w', code: 'KeyW', ctrlKey: true, repeat: true, bubbles: true, cancelable: true });
      (document.activeElement ?? document.body).dispatchEvent(event);
      return event.defaultPrevented;
    });
    assert.equal(repeated, true, 'the repeat is kept from the browser');
    await page.screenshot({ path: join(shots, 'late-answers-held-close.png') });
    assert.equal(await question.isVisible(), true);
    assert.ok((await menuButton().textContent()).startsWith('● '));
    // A second press of its own closes without saving. The welcome screen shows once the
    // picture is cleared, before the close has ended: the close ends by clearing the history.
    const closes = logged('history_cleared').filter((r) => r.reason === 'project_closed').length;
    await page.keyboard.press('Control+w');
    await page.locator('.qv-welcome-screen').waitFor();
    await until(() => logged('history_cleared').filter((r) => r.reason === 'project_closed').length > closes, 'the close ended');
    await question.waitFor({ state: 'hidden' });
    assert.equal((await menuButton().textContent()).trim(), 'No Project');
    assert.deepEqual(pageErrors, []);
  });

  it('a recent list read before a second removal and answering after it does not bring the removed row back', async () => {
    // The welcome screen lists "first" and "second".
    const rows = page.locator('.qv-recent-row');
    await rows.nth(1).waitFor();
    const list = await holdNextRequest('get_recent_files', { answer: true });
    const remove = (name) => rows.filter({ hasText: name }).getByRole('button', { name: 'Remove from recents (file is not deleted)' }).click();
    await remove('first');
    await list.reached();
    await remove('second');
    await page.getByText('No recent projects').waitFor();
    assert.equal(await list.release(), 200);
    // The late answer is taken in and drawn within the next frames.
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    await page.screenshot({ path: join(shots, 'late-answers-recent-removed.png') });
    assert.equal(await rows.count(), 0);
    assert.equal(await page.getByText('No recent projects').count(), 1);
    assert.deepEqual(pageErrors, []);
  });
});
