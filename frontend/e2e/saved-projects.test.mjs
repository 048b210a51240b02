// Saved projects as a user opens them again, against quorvane-testhost: a blurred image layer
// with two keyframes on Sigma saved, closed and reopened from the recent row and from "Open
// Project"; a built-in animation example; a solid background kept as colour text; the
// "Has keyframes" mark of the layers panel; the recent row's thumbnail; and a region of the
// window that fails to draw, reported on the banner over a page that still answers. No
// request longer than 2 kB may leave the page.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { PNG } from 'pngjs';
import { manifestOf } from './media.mjs';
import { artifactsDir, launchBrowser, startTarget } from './server.mjs';
import { functionsMenu as menuOf, keyframeTimes as timesOf, seekTo as seekAs } from './timeline-user.mjs';
import { clickSettled, hoverSettled, settled } from './menu-motion.mjs';
import { afterNewToast } from './wait.mjs';

const MAX_REQUEST = 2048;

// A white square on black: the blur softens its edges.
function squarePng(path, size) {
  const png = new PNG({ width: size, height: size });
  for (let y = 0; y < size; y++) {
    for (let x = 0; x < size; x++) {
      const inside = x >= size / 4 && x < (size * 3) / 4 && y >= size / 4 && y < (size * 3) / 4;
      png.data.set(inside ? [255, 255, 255, 255] : [0, 0, 0, 255], (y * size + x) * 4);
    }
  }
  writeFileSync(path, PNG.sync.write(png));
  return path;
}

// Mean absolute difference of two screenshots of the same size, per channel.
function difference(a, b) {
  const pa = PNG.sync.read(a);
  const pb = PNG.sync.read(b);
  assert.equal(pa.data.length, pb.data.length, 'screenshots of the same size');
  let sum = 0;
  for (let i = 0; i < pa.data.length; i++) sum += Math.abs(pa.data[i] - pb.data[i]);
  return sum / pa.data.length;
}

describe('saved projects', { skip: !process.env.QV_E2E_URL && 'needs quorvane-testhost' }, () => {
  let target;
  let browser;
  let context;
  let page;
  let dir;
  let token;
  const shots = artifactsDir();
  const pageErrors = [];
  const longRequests = [];

  const inspector = () => page.getByRole('complementary', { name: 'Inspector' });
  const layers = () => page.getByRole('region', { name: 'Effects and layers' });
  const row = (name) => page.getByRole('treeitem', { name, exact: true });
  const toast = (text) =>
    page.locator('.qv-toast-message', { hasText: new RegExp(`^${text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`, 'i') }).first();
  const functionsMenu = (path) => menuOf(page, path);
  const keyframeTimes = (path) => timesOf(page, path);

  async function answerDialogs(...answers) {
    const r = await fetch(new URL('/test/dialog-answers', target.url), {
      method: 'POST',
      headers: { 'x-quorvane-token': token },
      body: JSON.stringify(answers),
    });
    assert.equal(r.status, 204);
  }

  async function emitDrop(paths) {
    const r = await fetch(new URL('/invoke/plugin%3Aevent%7Cemit', target.url), {
      method: 'POST',
      headers: { 'x-quorvane-token': token, 'content-type': 'application/json' },
      body: JSON.stringify({ event: 'window:file-drop', payload: { type: 'drop', paths } }),
    });
    assert.equal(r.status, 200, await r.text());
  }

  // The shortcuts do nothing while a text field has the focus.
  const blur = () => page.evaluate(() => document.activeElement instanceof HTMLElement && document.activeElement.blur());

  async function settle() {
    await page.waitForFunction(() => !document.querySelector('[aria-busy="true"]'), null, { timeout: 10000 }).catch(() => {});
    await page.waitForTimeout(500);
  }

  async function newProject({ name, background }) {
    await blur();
    await page.keyboard.press('Control+n');
    const dialog = page.getByRole('dialog', { name: 'New project' });
    await dialog.waitFor();
    await dialog.getByLabel('Project name').fill(name);
    await dialog.getByLabel('Width', { exact: true }).fill('160');
    await dialog.getByLabel('Height', { exact: true }).fill('120');
    await dialog.getByLabel('Color space').click();
    await clickSettled(page.locator('.ant-select-item-option', { hasText: /^sRGB$/ }));
    if (background) {
      await dialog.getByRole('radio', { name: 'Solid colour' }).check();
      await dialog.getByLabel('Fill colour', { exact: true }).fill(background);
    }
    await dialog.getByRole('button', { name: 'Create' }).click();
    await dialog.waitFor({ state: 'hidden' });
    await page.locator('.qv-welcome-screen').waitFor({ state: 'detached' });
  }

  async function addGaussianBlur() {
    await page.getByRole('button', { name: 'Layer', exact: true }).click();
    await hoverSettled(page.getByRole('menuitem', { name: 'Filter', exact: true }));
    await hoverSettled(page.getByRole('menuitem', { name: 'Blur', exact: true }).first());
    await clickSettled(page.getByRole('menuitem', { name: 'Gaussian Blur', exact: true }));
    await row('Gaussian Blur').waitFor();
  }

  async function saveAs(path, name) {
    await answerDialogs(path);
    await blur();
    await page.keyboard.press('Control+s');
    const dialog = page.getByRole('dialog', { name: 'Save Project' });
    await dialog.waitFor();
    await dialog.getByLabel('Name').fill(name);
    await dialog.getByLabel('Name').press('Enter');
    await toast(`Saved "${name}"`).waitFor();
    await dialog.waitFor({ state: 'hidden' });
  }

  async function closeToWelcome() {
    await blur();
    await page.keyboard.press('Control+w');
    const question = page.getByRole('dialog', { name: 'Unsaved changes' });
    if (await question.waitFor({ timeout: 1500 }).then(() => true, () => false)) {
      await question.getByRole('button', { name: "Don't Save" }).click();
    }
    await page.locator('.qv-welcome-screen').waitFor();
  }

  const canvasShot = async () => {
    await settle();
    return page.locator('.qv-canvas-element').screenshot();
  };

  const hasKeyframesMark = (name) => row(name).getByRole('img', { name: 'Has keyframes' });

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'qv-saved-projects-e2e-'));
    squarePng(join(dir, 'square.png'), 96);
    target = await startTarget();
    token = new URL(target.url).searchParams.get('token');
    browser = await launchBrowser();
    context = await browser.newContext({ viewport: { width: 1400, height: 950 } });
    page = await context.newPage();
    page.on('pageerror', (e) => pageErrors.push(String(e)));
    page.on('request', (r) => {
      if (r.url().length > MAX_REQUEST) longRequests.push(`${r.method()} ${r.url().slice(0, 60)}… (${r.url().length} characters)`);
    });
    await page.goto(target.url, { waitUntil: 'load' });
    await page.locator('.qv-title-bar').waitFor({ timeout: 15000 });
  });

  after(async () => {
    await browser?.close();
    await target?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  let keysPath;
  let keysPicture;

  it('an image layer blurred with two keyframes on Sigma is saved; the keyframed layer carries the mark', async () => {
    keysPath = join(dir, 'keys.qvane');
    await newProject({ name: 'Keys' });
    await emitDrop([join(dir, 'square.png')]);
    await row('Image').waitFor({ timeout: 15000 });
    // The image layer's panel shows the imported picture's thumbnail.
    if ((await row('Image').getAttribute('aria-selected')) !== 'true') await row('Image').click();
    const asset = inspector().locator('.qv-media-asset img');
    await asset.waitFor();
    await page.waitForFunction((el) => el.complete && el.naturalWidth > 0, await asset.elementHandle());
    assert.match(await asset.getAttribute('src'), /^data:image\/png;base64,/);
    await addGaussianBlur();
    await page.locator('.qv-title-bar').getByText('Video', { exact: true }).click();
    await page.getByRole('region', { name: 'Timeline' }).getByRole('toolbar', { name: 'Transport' }).waitFor();
    await clickSettled((await functionsMenu('sigma')).getByRole('menuitem', { name: 'Add keyframe at playhead' }));
    await hasKeyframesMark('Gaussian Blur').waitFor();
    assert.equal(await hasKeyframesMark('Image').count(), 0);
    await seekAs(page, '0:01.000');
    await clickSettled((await functionsMenu('sigma')).getByRole('menuitem', { name: 'Add keyframe at playhead' }));
    const value = inspector().getByRole('spinbutton', { name: 'Value' });
    await value.fill('12');
    await value.press('Enter');
    assert.deepEqual(await keyframeTimes('sigma'), [0, 1]);
    keysPicture = await canvasShot();
    await saveAs(keysPath, 'keys');
    const saved = manifestOf(keysPath);
    const track = saved.animation.project.tracks.find((t) => t.parameterPath === 'sigma');
    assert.deepEqual(track.keyframes.map((k) => [k.timestamp, k.value]), [
      [0, 2],
      [1, 12],
    ]);
    assert.ok(!('presetInstances' in saved.animation.project), 'an empty region list is left out of the file');
    assert.match(saved.thumbnail ?? '', /^data:image\/jpeg;base64,/);
    await page.screenshot({ path: join(shots, 'saved-projects-keys.png') });
  });

  it('closed, it shows its thumbnail in the recent row and reopens from there with its keyframes, layers and picture', async () => {
    await closeToWelcome();
    const recent = page.locator('.qv-recent-row', { hasText: 'keys' }).first();
    await recent.waitFor();
    const thumb = recent.locator('img.qv-recent-thumb-image');
    await page.waitForFunction((el) => el.complete && el.naturalWidth > 0, await thumb.elementHandle());
    assert.match(await thumb.getAttribute('src'), /^data:image\//);
    await page.screenshot({ path: join(shots, 'saved-projects-recent.png') });
    await recent.click();
    await toast('Project loaded').waitFor();
    await row('Gaussian Blur').waitFor();
    await row('Image').waitFor();
    await page.getByRole('region', { name: 'Timeline' }).getByRole('toolbar', { name: 'Transport' }).waitFor();
    await row('Gaussian Blur').click();
    assert.deepEqual(await keyframeTimes('sigma'), [0, 1]);
    await hasKeyframesMark('Gaussian Blur').waitFor();
    // An opened project starts at 0 s; at the time of the saved picture it shows that picture.
    await seekAs(page, '0:01.000');
    const picture = await canvasShot();
    assert.ok(difference(picture, keysPicture) < 4, 'the reopened canvas shows the saved picture');
    // Reopening keeps the thumbnail of the recent row.
    await closeToWelcome();
    await page.locator('.qv-recent-row', { hasText: 'keys' }).first().locator('img.qv-recent-thumb-image').waitFor();
  });

  it('"Open Project" opens it too; deleting its keyframes one by one takes the mark away with the last', async () => {
    await answerDialogs(keysPath);
    // The "Project loaded" of the opening before may still show.
    await afterNewToast(page, 'project loaded', () => page.locator('.qv-welcome-screen').getByRole('button', { name: 'Open Project' }).click());
    await row('Gaussian Blur').click();
    assert.deepEqual(await keyframeTimes('sigma'), [0, 1]);
    const deleteFirst = async () => {
      const menu = await functionsMenu('sigma');
      const direct = menu.getByRole('menuitem', { name: /^Delete keyframe \(f/ });
      // The menu is counted once it is shown: counted before, it holds no items yet.
      await settled(menu.getByRole('menuitem').first());
      if ((await direct.count()) === 0) await clickSettled(menu.getByRole('menuitem', { name: /^Delete keyframe ▸$/ }));
      await clickSettled(page.getByRole('menuitem', { name: /^Delete keyframe \(f/ }).first());
    };
    await deleteFirst();
    assert.equal((await keyframeTimes('sigma')).length, 1);
    await hasKeyframesMark('Gaussian Blur').waitFor();
    await deleteFirst();
    await hasKeyframesMark('Gaussian Blur').waitFor({ state: 'detached' });
    assert.deepEqual(await keyframeTimes('sigma'), []);
    await closeToWelcome();
  });

  it('a built-in animation example opens and renders', async () => {
    const welcome = page.locator('.qv-welcome-screen');
    await welcome.locator('.ant-segmented-item-label', { hasText: /^Animation$/ }).click();
    const example = welcome.locator('.qv-example-row').first();
    await example.waitFor();
    await example.click();
    await toast('Example loaded').waitFor({ timeout: 30000 });
    await page.locator('.qv-canvas-element').waitFor();
    const shot = PNG.sync.read(await canvasShot());
    let lit = 0;
    for (let i = 0; i < shot.data.length; i += 4) if (shot.data[i] + shot.data[i + 1] + shot.data[i + 2] > 30) lit++;
    assert.ok(lit > shot.data.length / 4 / 20, `the example draws a picture (${lit} lit pixels)`);
    await page.screenshot({ path: join(shots, 'saved-projects-example.png') });
    await closeToWelcome();
  });

  it('a solid #707070 background is saved as that text and comes back on the canvas', async () => {
    const path = join(dir, 'grey.qvane');
    await newProject({ name: 'Grey', background: '#707070' });
    await addGaussianBlur();
    await saveAs(path, 'grey');
    assert.equal(manifestOf(path).canvas.backgroundColor, '#707070');
    await closeToWelcome();
    await page.locator('.qv-recent-row', { hasText: 'grey' }).first().click();
    await toast('Project loaded').waitFor();
    await row('Gaussian Blur').waitFor();
    const shot = PNG.sync.read(await canvasShot());
    const i = (Math.floor(shot.height / 2) * shot.width + Math.floor(shot.width / 2)) * 4;
    const centre = [shot.data[i], shot.data[i + 1], shot.data[i + 2]];
    assert.ok(centre.every((v) => Math.abs(v - 0x70) <= 2), `canvas centre ${centre}`);
    await closeToWelcome();
  });

  it('no request longer than 2 kB left the page, and the page threw nothing', () => {
    assert.deepEqual(longRequests, []);
    assert.deepEqual(pageErrors, []);
  });

  it('a region that fails to draw shows the error report; the rest of the page still answers', async () => {
    const broken = await context.newPage();
    const errors = [];
    broken.on('pageerror', (e) => errors.push(String(e)));
    // An example list whose tags are not a list makes the welcome screen's rows fail to draw.
    await broken.route('**/invoke/get_example_projects', (route) =>
      route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify([{ id: 'x', name: 'X', description: '', tags: 'none', kind: 'still', thumbnail: null }]) }),
    );
    await broken.goto(target.url, { waitUntil: 'load' });
    await broken.locator('.qv-error-title', { hasText: 'Welcome screen stopped working' }).waitFor({ timeout: 15000 });
    await broken.getByRole('alert').filter({ hasText: "Welcome screen couldn't be shown." }).waitFor();
    await broken.screenshot({ path: join(shots, 'saved-projects-region-failed.png') });
    // The title bar still works.
    await broken.locator('.qv-project-menu').click();
    await broken.getByRole('menuitem', { name: /Open Project/ }).waitFor();
    await broken.keyboard.press('Escape');
    // An error thrown by an event handler is reported the same way.
    await broken.evaluate(() => {
      const button = document.createElement('button');
      button.id = 'qv-throwing-button';
      button.textContent = 'throw';
      Object.assign(button.style, { position: 'fixed', left: '0', bottom: '0', zIndex: '99999' });
      button.addEventListener('click', () => {
        throw new Error('a handler broke');
      });
      document.body.appendChild(button);
    });
    await broken.locator('#qv-throwing-button').click();
    await broken.locator('.qv-error-entry', { hasText: 'Something went wrong' }).filter({ hasText: 'a handler broke' }).waitFor();
    await broken.keyboard.press('Control+,');
    await broken.getByRole('dialog', { name: 'Settings' }).waitFor();
    assert.ok(errors.some((e) => e.includes('a handler broke')), errors.join('\n'));
    await broken.close();
  });
});
