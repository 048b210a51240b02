// A layer stack built and edited as a user does it, against quorvane-testhost: eleven effect
// layers over a colour fixture, one in each blend mode besides normal, two folders nested two
// deep with an opacity, a mask with a layer of its own reading the image, reordering and
// moving into and out of folders by drag, duplicate, delete, hide, solo, unlocking and locking
// the base layer, and copy and paste. After every step the rendered frame and the layers panel
// are kept; undo then walks back to the start and redo forward again, and each step must show
// the same panel and the same pixels as when it was made. The project is saved and reopened;
// Free Transform flips and a Crop / Rotate quarter turn must move the pixels where they belong;
// and every stack the page rendered is rendered once more by a host without a GPU and one on
// the software Vulkan driver: the two may differ by a few levels at most.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, it } from 'node:test';
import { PNG } from 'pngjs';
import { openMediaAsUser, searchAndAddEffect } from './media.mjs';
import { clickSettled, hoverSettled } from './menu-motion.mjs';
import { artifactsDir, launchBrowser, startTarget } from './server.mjs';

const START_LINE = /^quorvane-testhost listening on (http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]{64})$/m;
const LAVAPIPE_ICD = resolve(dirname(fileURLToPath(import.meta.url)), '../../build/lavapipe/lvp_icd.json');
// Levels by which a CPU and a GPU render of one stack may differ in any channel.
const GPU_TOLERANCE = 4;

// Red rises to the right, green downwards, blue in coarse diagonal bands: every blend mode
// meets dark, light and saturated colours.
function writeColourFixture(path, width, height) {
  const png = new PNG({ width, height });
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const r = Math.round((x / (width - 1)) * 255);
      const g = Math.round((y / (height - 1)) * 255);
      const b = Math.floor((x + y) / 16) % 2 ? 220 : 40;
      png.data.set([r, g, b, 255], (y * width + x) * 4);
    }
  }
  writeFileSync(path, PNG.sync.write(png));
  return path;
}

/** The largest channel difference of two frames and where it is. */
function worstDifference(a, b) {
  assert.equal(a.width, b.width, 'frame widths');
  assert.equal(a.height, b.height, 'frame heights');
  let worst = { diff: 0, at: null };
  for (let i = 0; i < a.pixels.length; i++) {
    const d = Math.abs(a.pixels[i] - b.pixels[i]);
    if (d > worst.diff) {
      const p = Math.floor(i / 4);
      worst = { diff: d, at: { x: p % a.width, y: Math.floor(p / a.width), channel: i % 4, a: a.pixels[i], b: b.pixels[i] } };
    }
  }
  return worst;
}

function frameOf(body) {
  if (body.length < 18 || (body[17] !== 0 && body[17] !== 1)) return null;
  return { width: body.readUInt32LE(0), height: body.readUInt32LE(4), pixels: Buffer.from(body.subarray(18)) };
}

/** A host of its own, with or without the GPU: its address and a stop. */
async function startHost(exe, home, gpu) {
  for (const d of ['data', 'cache', 'runtime']) mkdirSync(join(home, d), { recursive: true, mode: 0o700 });
  const env = {
    ...process.env,
    XDG_DATA_HOME: join(home, 'data'),
    XDG_CACHE_HOME: join(home, 'cache'),
    XDG_RUNTIME_DIR: join(home, 'runtime'),
    DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/qv-e2e-bus',
    NO_COLOR: '1',
  };
  if (gpu) {
    delete env.QUORVANE_DISABLE_GPU;
    env.VK_ICD_FILENAMES = LAVAPIPE_ICD;
    env.VK_DRIVER_FILES = LAVAPIPE_ICD;
  } else {
    env.QUORVANE_DISABLE_GPU = '1';
  }
  const child = spawn(exe, ['--port', '0'], { stdio: ['ignore', 'pipe', 'pipe'], env });
  let out = '';
  child.stdout.on('data', (c) => (out += c));
  child.stderr.on('data', (c) => (out += c));
  const exited = new Promise((r) => child.once('exit', r));
  const url = await new Promise((resolveUrl, reject) => {
    const timer = setTimeout(() => reject(new Error(`host did not start: ${out}`)), 60000);
    child.stdout.on('data', () => {
      const m = START_LINE.exec(out);
      if (m) {
        clearTimeout(timer);
        resolveUrl(m[1]);
      }
    });
    child.once('exit', (code) => reject(new Error(`host exited with ${code}: ${out}`)));
  });
  return {
    url,
    log: () => out,
    stop: async () => {
      child.kill('SIGTERM');
      await exited;
    },
  };
}

async function invokeRaw(url, name, args) {
  const u = new URL(url);
  const r = await fetch(new URL(`/invoke/${encodeURIComponent(name)}`, u), {
    method: 'POST',
    headers: { 'x-quorvane-token': u.searchParams.get('token'), 'content-type': 'application/json' },
    body: JSON.stringify(args),
  });
  const body = Buffer.from(await r.arrayBuffer());
  if (r.status !== 200) throw new Error(`${name}: ${r.status} ${body.toString('utf8')}`);
  return body;
}

describe('a layer stack edited, undone and redone', { skip: !process.env.QV_E2E_URL && 'needs quorvane-testhost' }, () => {
  let target;
  let browser;
  let page;
  let dir;
  let fixture;
  const shots = artifactsDir();
  const pageErrors = [];
  // Every render the page asked for, in order, with its answer's frame (null for a failure).
  const renders = { sent: 0, inFlight: 0, lastSentAt: 0, log: [] };
  // One entry per recorded step: its name, the layer rows and the frame.
  const states = [];

  const inspector = () => page.getByRole('complementary', { name: 'Inspector' });
  const footer = () => inspector().locator('footer.qv-panel-footer');
  const row = (name) => page.getByRole('treeitem', { name, exact: true });
  const blur = () => page.evaluate(() => document.activeElement instanceof HTMLElement && document.activeElement.blur());

  /** Waits until the page's renders have settled after an action; answers the newest frame. */
  async function settledFrame(what) {
    const started = Date.now();
    for (;;) {
      const last = renders.log.at(-1);
      // The render an action asks for may start a moment after it: quiet counts from the call.
      const quiet = Date.now() - Math.max(renders.lastSentAt, started) > 1200;
      if (quiet && renders.inFlight === 0 && last && last.seq === renders.sent && last.frame) return last.frame;
      // A cancelled render is followed by another; a refused one is a fault of the step.
      if (quiet && renders.inFlight === 0 && last && last.seq === renders.sent && !last.frame && !/RENDER_CANCELLED/.test(last.error ?? '')) {
        assert.fail(`the render for ${what} failed: ${last.status} ${last.error}`);
      }
      if (Date.now() - started > 30000) assert.fail(`renders never settled for ${what}: ${JSON.stringify(renders.log.slice(-3).map((l) => [l.seq, l.command, l.status, l.error]))}`);
      await page.waitForTimeout(100);
    }
  }

  async function layerRows() {
    return page.getByRole('treeitem').evaluateAll((els) =>
      els.map((e) => {
        const hidden = e.querySelector('[aria-label="Show layer"], [aria-label="Show group"], [aria-label="Enable mask"]') ? ' hidden' : '';
        const locked = e.querySelector('[aria-label="Locked layer"]') ? ' locked' : '';
        return `${'  '.repeat(Number(e.getAttribute('aria-level')) - 1)}${e.getAttribute('aria-label')}${hidden}${locked}`;
      }),
    );
  }

  async function record(name) {
    await blur();
    const frame = await settledFrame(name);
    const rows = await layerRows();
    states.push({ name, rows, frame });
    return frame;
  }

  async function select(name) {
    const r = row(name);
    await r.click();
    if ((await r.getAttribute('aria-selected')) !== 'true') await r.click();
    assert.equal(await r.getAttribute('aria-selected'), 'true', `${name} selected`);
  }

  async function contextMenu(name, ...path) {
    await row(name).click({ button: 'right' });
    for (const item of path.slice(0, -1)) await hoverSettled(page.getByRole('menuitem', { name: item, exact: true }));
    await clickSettled(page.getByRole('menuitem', { name: path.at(-1), exact: true }));
  }

  async function chooseBlendMode(label) {
    await footer().getByRole('combobox', { name: 'Blend mode', exact: true }).click();
    await clickSettled(page.getByRole('option', { name: label, exact: true }));
    await footer().getByRole('combobox', { name: 'Blend mode', exact: true }).filter({ hasText: label }).waitFor();
  }

  async function dragRow(fromName, toName, { below = true } = {}) {
    const from = await row(fromName).boundingBox();
    const to = await row(toName).boundingBox();
    await page.mouse.move(from.x + 40, from.y + from.height / 2);
    await page.mouse.down();
    await page.mouse.move(from.x + 40, from.y + from.height / 2 + (to.y > from.y ? 12 : -12), { steps: 4 });
    await page.mouse.move(to.x + 40, below ? to.y + to.height - 3 : to.y + 3, { steps: 10 });
    await page.mouse.up();
  }

  async function pressUndo() {
    await blur();
    await page.keyboard.press('Control+z');
  }

  async function pressRedo() {
    await blur();
    await page.keyboard.press('Control+Shift+z');
  }

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'qv-layer-stack-e2e-'));
    fixture = writeColourFixture(join(dir, 'colours.png'), 96, 64);
    target = await startTarget();
    browser = await launchBrowser();
    const context = await browser.newContext({ viewport: { width: 1400, height: 950 } });
    page = await context.newPage();
    page.on('pageerror', (e) => pageErrors.push(String(e)));
    const rendering = (u) => ['render_effect_stack', 'update_effect_params'].includes(decodeURIComponent(u.pathname.slice(8)));
    await page.route(rendering, async (route) => {
      const seq = ++renders.sent;
      renders.inFlight += 1;
      renders.lastSentAt = Date.now();
      const command = decodeURIComponent(new URL(route.request().url()).pathname.slice(8));
      let args = null;
      try {
        args = JSON.parse(route.request().postData() ?? 'null');
      } catch {
        // not a JSON call
      }
      try {
        const response = await route.fetch();
        const body = await response.body();
        const entry = { seq, command, args, status: response.status(), frame: response.status() === 200 ? frameOf(body) : null };
        if (response.status() !== 200) entry.error = body.toString('utf8').slice(0, 200);
        renders.log.push(entry);
        renders.log.sort((a, b) => a.seq - b.seq);
        await route.fulfill({ response, body });
      } finally {
        renders.inFlight -= 1;
      }
    });
    await page.goto(target.url, { waitUntil: 'load' });
    await page.locator('.qv-title-bar').waitFor({ timeout: 15000 });
    await openMediaAsUser(page, target.url, fixture);
    await row('Base Image').waitFor();
  });

  after(async () => {
    await browser?.close();
    await target?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  const LAYERS = [
    ['invert', 'Invert', 'Multiply'],
    ['posterize', 'Posterize', 'Screen'],
    ['solarize', 'Solarize', 'Overlay'],
    ['emboss', 'Emboss', 'Darken'],
    ['sobel', 'Sobel', 'Lighten'],
    ['prewitt', 'Prewitt', 'Color Dodge'],
    ['laplace', 'Laplace', 'Color Burn'],
    ['box blur', 'Box Blur', 'Hard Light'],
    ['sharpen', 'Sharpen', 'Soft Light'],
    ['gaussian blur', 'Gaussian Blur', 'Difference'],
    ['pixelate', 'Pixelate', 'Exclusion'],
  ];

  it('builds eleven layers, one in each blend mode besides normal', async () => {
    const start = await record('the fixture');
    assert.deepEqual([start.width, start.height], [96, 64]);
    for (const [query, name, mode] of LAYERS) {
      await searchAndAddEffect(page, query, name);
      await row(name).waitFor();
      await record(`added ${name}`);
      await chooseBlendMode(mode);
      await record(`${name} in ${mode}`);
    }
    await page.screenshot({ path: join(shots, 'layer-stack-blend-modes.png') });
    // Each blend mode changed the picture.
    for (let i = 2; i < states.length; i += 2) {
      assert.ok(worstDifference(states[i].frame, states[i - 1].frame).diff > 0, `${states[i].name} changes the frame`);
    }
  });

  it('nests two folders, gives the outer one an opacity, and masks a layer with a layer that reads the image', async () => {
    const before = states.at(-1).frame;
    await select('Laplace');
    await row('Prewitt').click({ modifiers: ['Control'] });
    await contextMenu('Laplace', 'Group 2 Effects');
    await row('Group 1').waitFor();
    const grouped = await record('grouped Prewitt and Laplace');
    // A folder that is not self-contained, in normal mode at full opacity, changes nothing.
    assert.equal(worstDifference(grouped, before).diff, 0, 'a pass-through folder leaves the frame as it was');
    await select('Group 1');
    await row('Box Blur').click({ modifiers: ['Control'] });
    await contextMenu('Box Blur', 'Group 2 Effects');
    await row('Group 2').waitFor();
    await record('grouped Group 1 and Box Blur');
    assert.deepEqual(
      (await layerRows()).filter((r) => /Group|Prewitt|Laplace|Box Blur/.test(r)),
      ['Group 2', '  Box Blur', '  Group 1', '    Laplace', '    Prewitt'],
    );
    await select('Group 2');
    await footer().getByRole('button', { name: '100%', exact: true }).click();
    const opacity = footer().getByRole('textbox', { name: 'Opacity', exact: true });
    await opacity.click();
    await opacity.fill('60');
    await opacity.press('Enter');
    await footer().getByRole('button', { name: '60%', exact: true }).waitFor();
    await record('Group 2 at 60%');

    await contextMenu('Posterize', 'Add Mask');
    await row('Mask of Posterize').waitFor();
    await record('added a mask to Posterize');
    await searchAndAddEffect(page, 'threshold', 'Threshold');
    await row('Threshold').waitFor();
    await record('added Threshold into the mask');
    await contextMenu('Mask of Posterize', 'Source: Transparent', 'Image');
    await record('the mask reads the image');
    await page.screenshot({ path: join(shots, 'layer-stack-groups-mask.png') });
    const masked = states.at(-1).frame;
    const unmasked = states.find((s) => s.name === 'Group 2 at 60%').frame;
    assert.ok(worstDifference(masked, unmasked).diff > 0, 'the mask changes the frame');
  });

  it('reorders by drag, moves into and out of a folder, duplicates, deletes, hides, solos, unlocks and locks the base, copies and pastes', async () => {
    await blur();
    await dragRow('Sobel', 'Emboss');
    await page.waitForFunction(() => {
      const names = [...document.querySelectorAll('[role="treeitem"]')].map((e) => e.getAttribute('aria-label'));
      return names.indexOf('Sobel') > names.indexOf('Emboss');
    });
    await record('dragged Sobel below Emboss');

    await dragRow('Sharpen', 'Laplace');
    await page.waitForFunction(() => document.querySelector('[role="treeitem"][aria-label="Sharpen"]')?.getAttribute('aria-level') === '3');
    await record('dragged Sharpen into Group 1');

    await dragRow('Prewitt', 'Solarize');
    await page.waitForFunction(() => document.querySelector('[role="treeitem"][aria-label="Prewitt"]')?.getAttribute('aria-level') === '1');
    await record('dragged Prewitt out of the folders');

    const beforeCopy = states.at(-1).frame;
    await contextMenu('Solarize', 'Duplicate');
    await page.waitForFunction(() => document.querySelectorAll('[role="treeitem"][aria-label="Solarize"]').length === 2);
    await record('duplicated Solarize');
    // The copy is selected: put it in normal mode, then delete it with the key.
    await chooseBlendMode('Normal');
    await record('the copy of Solarize in normal mode');
    await blur();
    await page.keyboard.press('Delete');
    await page.waitForFunction(() => document.querySelectorAll('[role="treeitem"][aria-label="Solarize"]').length === 1);
    const deleted = await record('deleted the copy of Solarize');
    assert.equal(worstDifference(deleted, beforeCopy).diff, 0, 'deleting the copy gives back the frame before the copy');

    await row('Emboss').getByRole('button', { name: 'Hide layer' }).click();
    await row('Emboss').getByRole('button', { name: 'Show layer' }).waitFor();
    await record('hid Emboss');

    // Solo is a way of looking, not an edit: no step, and Escape ends it.
    await select('Gaussian Blur');
    await blur();
    await page.keyboard.press('i');
    const solo = await settledFrame('solo');
    assert.ok(worstDifference(solo, states.at(-1).frame).diff > 0, 'solo shows another frame');
    await page.screenshot({ path: join(shots, 'layer-stack-solo.png') });
    await page.keyboard.press('Escape');
    const unsolo = await settledFrame('solo ended');
    assert.equal(worstDifference(unsolo, states.at(-1).frame).diff, 0, 'ending solo gives back the frame');

    await contextMenu('Base Image', 'Convert to regular layer');
    await row('Image').waitFor();
    await record('unlocked the base image');
    await contextMenu('Image', 'Make base layer');
    await row('Base Image').waitFor();
    await record('made the base image again');
    assert.match((await layerRows()).at(-1), /^Base Image locked$/);

    await select('Sobel');
    await blur();
    await page.keyboard.press('Control+c');
    await select('Laplace');
    await blur();
    await page.keyboard.press('Control+v');
    await page.waitForFunction(() => document.querySelectorAll('[role="treeitem"][aria-label="Sobel"]').length === 2);
    await record('pasted Sobel after Laplace');
    await page.screenshot({ path: join(shots, 'layer-stack-edited.png') });

    await select('Pixelate');
    await blur();
    await page.keyboard.press('Delete');
    await row('Pixelate').waitFor({ state: 'detached' });
    await record('deleted Pixelate');
  });

  /** Undoes every recorded step back to the first and redoes them all, checking each. */
  async function undoAndRedoAll(list, afterStep = async () => {}) {
    for (let i = list.length - 2; i >= 0; i--) {
      await pressUndo();
      await afterStep();
      const frame = await settledFrame(`undo to ${list[i].name}`);
      assert.deepEqual(await layerRows(), list[i].rows, `layers after undoing to "${list[i].name}"`);
      const worst = worstDifference(frame, list[i].frame);
      assert.equal(worst.diff, 0, `pixels after undoing to "${list[i].name}": ${JSON.stringify(worst.at)}`);
    }
    await pressUndo();
    await page.waitForTimeout(300);
    assert.deepEqual(await layerRows(), list[0].rows, 'nothing to undo before the start');
    for (let i = 1; i < list.length; i++) {
      await pressRedo();
      await afterStep();
      const frame = await settledFrame(`redo to ${list[i].name}`);
      assert.deepEqual(await layerRows(), list[i].rows, `layers after redoing "${list[i].name}"`);
      const worst = worstDifference(frame, list[i].frame);
      assert.equal(worst.diff, 0, `pixels after redoing "${list[i].name}": ${JSON.stringify(worst.at)}`);
    }
  }

  it('undoes every step back to the start and redoes every one, with the same panel and pixels at each', async () => {
    await undoAndRedoAll(states);
  });

  it('saves the project and opens it again with the same layers and pixels', async () => {
    const last = states.at(-1);
    const path = join(dir, 'stack.qvane');
    await fetch(new URL('/test/dialog-answers', target.url), {
      method: 'POST',
      headers: { 'x-quorvane-token': new URL(target.url).searchParams.get('token') },
      body: JSON.stringify([path]),
    });
    await blur();
    await page.keyboard.press('Control+s');
    const dialog = page.getByRole('dialog', { name: 'Save Project' });
    await dialog.waitFor();
    await dialog.getByLabel('Name').fill('stack');
    await dialog.getByLabel('Name').press('Enter');
    await dialog.waitFor({ state: 'hidden' });
    assert.ok(existsSync(path), 'the archive is written');
    await blur();
    await page.keyboard.press('Control+w');
    await page.locator('.qv-welcome-screen').waitFor();
    await fetch(new URL('/test/dialog-answers', target.url), {
      method: 'POST',
      headers: { 'x-quorvane-token': new URL(target.url).searchParams.get('token') },
      body: JSON.stringify([path]),
    });
    await page.locator('.qv-welcome-screen').getByRole('button', { name: 'Open Project' }).click();
    await row('Base Image').waitFor({ timeout: 30000 });
    await row('Group 2').waitFor();
    const frame = await settledFrame('the reopened project');
    assert.deepEqual(await layerRows(), last.rows, 'layers of the reopened project');
    const worst = worstDifference(frame, last.frame);
    assert.equal(worst.diff, 0, `pixels of the reopened project: ${JSON.stringify(worst.at)}`);
    await page.screenshot({ path: join(shots, 'layer-stack-reopened.png') });
    assert.deepEqual(pageErrors, []);
  });

  it('flips with Free Transform and turns with Crop / Rotate: the pixels move as they should, and undo and redo follow', async () => {
    await blur();
    await page.keyboard.press('Control+w');
    const question = page.getByRole('dialog', { name: 'Unsaved changes' });
    if (await question.waitFor({ timeout: 1500 }).then(() => true, () => false)) await question.getByRole('button', { name: "Don't Save" }).click();
    await page.locator('.qv-welcome-screen').waitFor();
    await openMediaAsUser(page, target.url, fixture);
    await row('Base Image').waitFor();
    const steps = [];
    // A selected crop is edited on the frame without it: the crop is left unselected
    // whenever a frame is taken (redo selects it again with its step).
    const cropLeft = async () => {
      const crop = row('Crop / Rotate');
      if ((await crop.count()) && (await crop.getAttribute('aria-selected')) === 'true') await select('Transform');
    };
    const keep = async (name) => {
      await cropLeft();
      await record(name);
      steps.push(states.pop());
      return steps.at(-1).frame;
    };
    const start = await keep('the fixture once more');
    // The pixel of `f` at (x, y), as four numbers.
    const at = (f, x, y) => [...f.pixels.subarray((y * f.width + x) * 4, (y * f.width + x) * 4 + 4)];
    const mapped = (f, to) => {
      const worst = { diff: 0, at: null };
      for (let y = 0; y < start.height; y++) {
        for (let x = 0; x < start.width; x++) {
          const [tx, ty] = to(x, y);
          const a = at(start, x, y);
          const b = at(f, tx, ty);
          for (let c = 0; c < 4; c++) {
            if (Math.abs(a[c] - b[c]) > worst.diff) Object.assign(worst, { diff: Math.abs(a[c] - b[c]), at: { x, y, c, a: a[c], b: b[c] } });
          }
        }
      }
      return worst;
    };
    const { width: w, height: h } = start;
    // A new layer is selected; its row's name is the layer's.
    const selectedRow = page.locator('[role="treeitem"][aria-selected="true"]');
    await searchAndAddEffect(page, 'free transform', 'Free Transform');
    await page.waitForFunction(() => document.querySelectorAll('[role="treeitem"]').length === 2);
    assert.equal(await selectedRow.getAttribute('aria-level'), '1');
    const still = await keep('added Free Transform');
    assert.ok(mapped(still, (x, y) => [x, y]).diff <= 1, `an untouched Free Transform keeps the picture: ${JSON.stringify(mapped(still, (x, y) => [x, y]))}`);
    await inspector().getByRole('switch', { name: 'Horizontal', exact: true }).click();
    const flipped = await keep('flipped horizontally');
    const mirror = mapped(flipped, (x, y) => [w - 1 - x, y]);
    assert.ok(mirror.diff <= 1, `a horizontal flip mirrors the picture left to right: ${JSON.stringify(mirror)}`);
    await inspector().getByRole('switch', { name: 'Vertical', exact: true }).click();
    const both = await keep('flipped vertically too');
    const turned = mapped(both, (x, y) => [w - 1 - x, h - 1 - y]);
    assert.ok(turned.diff <= 1, `both flips turn the picture half round: ${JSON.stringify(turned)}`);
    await page.screenshot({ path: join(shots, 'layer-stack-flipped.png') });

    await searchAndAddEffect(page, 'crop', 'Crop / Rotate');
    await page.waitForFunction(() => document.querySelectorAll('[role="treeitem"]').length === 3);
    await keep('added Crop / Rotate');
    await select('Crop / Rotate');
    await inspector().getByRole('combobox', { name: 'Rotate', exact: true }).click();
    await clickSettled(page.getByRole('option', { name: '90° CW', exact: true }));
    const quarter = await keep('turned a quarter clockwise');
    assert.deepEqual([quarter.width, quarter.height], [h, w], 'a quarter turn swaps the sides');
    // Clockwise: the source's (x, y) lands at (h - 1 - y, x); the source here is the picture
    // turned half round by the flips.
    const cw = mapped(quarter, (x, y) => [y, w - 1 - x]);
    assert.ok(cw.diff <= 1, `the quarter turn of the flipped picture: ${JSON.stringify(cw)}`);
    await page.screenshot({ path: join(shots, 'layer-stack-quarter-turn.png') });
    await select('Crop / Rotate');
    await footer().getByRole('button', { name: '100%', exact: true }).click();
    const opacity = footer().getByRole('textbox', { name: 'Opacity', exact: true });
    await opacity.click();
    await opacity.fill('50');
    await opacity.press('Enter');
    await footer().getByRole('button', { name: '50%', exact: true }).waitFor();
    const half = await keep('the turned crop at 50%');
    assert.deepEqual([half.width, half.height], [h, w], 'a half-opaque quarter turn keeps its size');
    assert.ok(worstDifference(half, quarter).diff > 0, 'half opacity lets the picture below through');
    await undoAndRedoAll(steps, cropLeft);
  });

  it('renders every stack the page rendered alike without a GPU and on the software Vulkan driver', { skip: !process.env.QV_E2E_HOST_EXE && 'needs QV_E2E_HOST_EXE' }, async () => {
    const stacks = [];
    const seen = new Set();
    for (const r of renders.log) {
      if (r.command !== 'render_effect_stack' || !r.frame || !r.args) continue;
      const key = JSON.stringify(r.args.items);
      if (seen.has(key)) continue;
      seen.add(key);
      stacks.push(r);
    }
    assert.ok(stacks.length >= states.length / 2, `${stacks.length} stacks to render again`);
    const home = join(dir, 'hosts');
    const cpu = await startHost(process.env.QV_E2E_HOST_EXE, join(home, 'cpu'), false);
    const gpu = await startHost(process.env.QV_E2E_HOST_EXE, join(home, 'gpu'), true);
    try {
      for (const host of [cpu, gpu]) await invokeRaw(host.url, 'load_image', { path: fixture });
      const failures = [];
      for (const r of stacks) {
        const args = { ...r.args, presentNative: false, nativeAckOnly: false, sharedFrameTransport: false, realtimePlayback: false };
        delete args.realtimeOutputCandidate;
        delete args.nativePresentSession;
        delete args.nativePresentHandoffNonce;
        const a = frameOf(await invokeRaw(cpu.url, 'render_effect_stack', args));
        const b = frameOf(await invokeRaw(gpu.url, 'render_effect_stack', args));
        const worst = worstDifference(a, b);
        if (worst.diff > GPU_TOLERANCE) failures.push({ seq: r.seq, worst, items: r.args.items.map((i) => `${i.type ?? i.kind}:${i.blendMode ?? ''}`) });
      }
      assert.deepEqual(failures, [], 'CPU and GPU renders differ beyond the tolerance');
      // Each host rendered the way it was meant to.
      assert.match(cpu.log(), /GPU compute unavailable/);
      assert.doesNotMatch(gpu.log(), /GPU compute unavailable/);
    } finally {
      await cpu.stop();
      await gpu.stop();
    }
  });
});
