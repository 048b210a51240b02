// The canvas as a user meets it, against a real quorvane-testhost on the CPU path: opened
// media painted on the 2D and WebGL2 paths, a blank project, the canvas-size dialog with
// undo (of an image and of a video's canvas) and the resized canvas as rendered, render
// quality (a zoomed view kept across qualities), the resolution-limit warning, renderer
// crashes, and the footer's keyboard reach; a resized canvas saved and opened again.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { chromium } from 'playwright-core';
import { PNG } from 'pngjs';
import { artifactsDir, chromiumPath, startTarget, withLegalConsentAccepted } from './server.mjs';
import { clickSettled } from './menu-motion.mjs';
import { queueDialogAnswers } from './media.mjs';

const QUADRANTS = [
  [230, 40, 40],
  [40, 200, 60],
  [40, 70, 220],
  [240, 220, 40],
];

function writePng(path, width, height, colorAt) {
  const png = new PNG({ width, height });
  for (let y = 0; y < height; y += 1) {
    for (let x = 0; x < width; x += 1) {
      const [r, g, b] = colorAt(x, y);
      png.data.set([r, g, b, 255], (y * width + x) * 4);
    }
  }
  writeFileSync(path, PNG.sync.write(png));
}

// The frame's own pixel at the centre of a quadrant (64 x 48 frames).
function framePixel(frame, q) {
  const [x, y] = [
    [16, 12],
    [48, 12],
    [16, 36],
    [48, 36],
  ][q];
  const i = (y * frame.width + x) * 4;
  return Array.from(frame.pixels.subarray(i, i + 3));
}

const quadrantOf = (x, y, w, h) => (y < h / 2 ? 0 : 2) + (x < w / 2 ? 0 : 1);
const centres = (box) => [
  [box.x + box.width * 0.25, box.y + box.height * 0.25],
  [box.x + box.width * 0.75, box.y + box.height * 0.25],
  [box.x + box.width * 0.25, box.y + box.height * 0.75],
  [box.x + box.width * 0.75, box.y + box.height * 0.75],
];

async function screenColor(page, x, y) {
  const shot = await page.screenshot({ clip: { x: Math.round(x) - 1, y: Math.round(y) - 1, width: 3, height: 3 } });
  const png = PNG.sync.read(shot);
  const i = (1 * png.width + 1) * 4;
  return [png.data[i], png.data[i + 1], png.data[i + 2]];
}

// The browser's own rendering of a colour of the frame's colour space on this screen.
async function referenceColor(page, [r, g, b], colorSpace) {
  const css = colorSpace === 'display-p3' ? `color(display-p3 ${r / 255} ${g / 255} ${b / 255})` : `rgb(${r} ${g} ${b})`;
  await page.evaluate((background) => {
    const probe = document.createElement('div');
    probe.id = 'qv-color-probe';
    Object.assign(probe.style, { position: 'fixed', left: '0', top: '0', width: '8px', height: '8px', zIndex: '99999', background });
    document.body.appendChild(probe);
  }, css);
  const color = await screenColor(page, 4, 4);
  await page.evaluate(() => document.getElementById('qv-color-probe')?.remove());
  return color;
}

function assertNear(actual, expected, tolerance, what) {
  for (let c = 0; c < 3; c += 1) {
    assert.ok(Math.abs(actual[c] - expected[c]) <= tolerance, `${what}: ${actual} is not within ${tolerance} of ${expected}`);
  }
}

// The frames the page received from render commands: header fields and pixels. Each answer is
// taken on its way to the page: the browser's own copy of a response body can be dropped by the
// frames that follow it.
async function trackFrames(page) {
  const frames = [];
  frames.waiting = [];
  const rendering = (u) => {
    const name = decodeURIComponent(u.pathname.slice(8));
    return name === 'render_effect_stack' || name === 'update_effect_params';
  };
  await page.route(rendering, async (route) => {
    const response = await route.fetch();
    const body = await response.body();
    if (response.status() === 200 && body.length >= 18) {
      frames.push({
        width: body.readUInt32LE(0),
        height: body.readUInt32LE(4),
        colorSpace: body[8] === 0 ? 'srgb' : 'display-p3',
        pixels: body.subarray(18),
      });
      for (const wake of frames.waiting.splice(0)) wake();
    }
    await route.fulfill({ response, body });
  });
  return frames;
}

async function lastFrame(frames) {
  for (let i = 0; i < 100 && frames.length === 0; i += 1) await new Promise((r) => setTimeout(r, 100));
  assert.ok(frames.length > 0, 'no rendered frame reached the page');
  return frames.at(-1);
}

async function launchWith(extra) {
  const args = ['--disable-dev-shm-usage', ...extra];
  if (typeof process.getuid === 'function' && process.getuid() === 0) args.push('--no-sandbox');
  return withLegalConsentAccepted(await chromium.launch({ executablePath: chromiumPath(), headless: true, args }));
}

async function openPage(browser, target, files) {
  const context = await browser.newContext({ viewport: { width: 1200, height: 900 } });
  const page = await context.newPage();
  const log = [];
  page.on('console', (m) => log.push(m.text()));
  // The native file dialog answers with the file the test chose.
  await page.route(
    (url) => url.pathname === `/invoke/${encodeURIComponent('plugin:dialog|open')}`,
    (route) => route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(files.next) }),
  );
  const frames = await trackFrames(page);
  if (process.env.QV_DEBUG_RENDER) {
    page.on('request', (r) => r.url().includes('effect') && console.log('REQ', r.url().split('/').pop(), r.postData()?.slice(0, 900)));
    page.on('response', async (r) => r.url().includes('effect') && console.log('RES', r.status(), r.status() !== 200 ? await r.text() : ''));
  }
  await page.goto(target.url, { waitUntil: 'load' });
  await page.locator('.qv-title-bar').waitFor({ timeout: 15000 });
  return { context, page, log, frames };
}

async function openMedia(page, files, path) {
  files.next = path;
  await page.evaluate(() => window.dispatchEvent(new Event('focus')));
  const button = page.getByRole('button', { name: 'New from media' });
  if (await button.count()) await button.first().click();
  else {
    await page.locator('.qv-project-menu').click();
    await clickSettled(page.getByRole('menuitem', { name: 'New from media' }));
  }
  const discard = page.getByRole('button', { name: "Don't Save" });
  if (await discard.isVisible().catch(() => false)) await discard.click();
}

async function waitForCanvas(page, width, height) {
  await page.waitForFunction(
    ([w, h]) => {
      const c = document.querySelector('.qv-canvas-element');
      return c && c.width === w && c.height === h;
    },
    [width, height],
    { timeout: 20000 },
  );
  // Let the zoom settle and the paint reach the screen.
  await page.waitForTimeout(400);
  return page.locator('.qv-canvas-element').boundingBox();
}

// The newest rendered frame of the size among those that reached the page after the first
// `after` frames, waiting for the next frame while there is none.
async function frameAfter(page, frames, after, width, height) {
  const deadline = Date.now() + 20000;
  for (;;) {
    const found = frames.slice(after).findLast((f) => f.width === width && f.height === height);
    if (found) return found;
    const left = deadline - Date.now();
    if (left <= 0) assert.fail(`no ${width}x${height} frame was rendered`);
    let timer;
    await new Promise((resolve) => {
      frames.waiting.push(resolve);
      timer = setTimeout(resolve, left);
    });
    clearTimeout(timer);
  }
}

// Hands each answer of resize_canvas_extend to `take` on its way to the page: the browser's own
// copy of a response body can be dropped by the frames that follow it.
function takeResizeAnswers(page, take) {
  return page.route(
    (u) => u.pathname.endsWith('/invoke/resize_canvas_extend'),
    async (route) => {
      const response = await route.fetch();
      const body = await response.body();
      take(body);
      await route.fulfill({ response, body });
    },
  );
}

// Applies the canvas-size dialog; answers the new source the native side made.
async function resizeCanvas(page, { width, height, anchor, fill, color }) {
  await page.keyboard.press('Control+Alt+c');
  const dialog = page.getByRole('dialog', { name: 'Canvas Size' });
  await dialog.waitFor();
  await dialog.getByLabel('Width', { exact: true }).fill(String(width));
  await dialog.getByLabel('Height', { exact: true }).fill(String(height));
  await dialog.getByRole('radio', { name: `Anchor ${anchor}` }).click();
  await dialog.getByRole('radiogroup', { name: 'Fill mode' }).getByRole('radio', { name: fill }).check();
  if (color) await dialog.getByLabel('Fill colour', { exact: true }).fill(color);
  const answers = [];
  await takeResizeAnswers(page, (body) => answers.push(body));
  await dialog.getByRole('button', { name: 'Apply' }).click();
  await dialog.waitFor({ state: 'hidden' });
  assert.equal(answers.length, 1, 'the page asked for resize_canvas_extend once');
  return answers;
}

// The first pixel where a rendered frame differs from a source answer (9-byte header), or null.
function firstDifference(frame, answer) {
  const w = answer.readUInt32LE(0);
  const pixels = answer.subarray(9);
  assert.deepEqual([frame.width, frame.height], [w, answer.readUInt32LE(4)]);
  for (let i = 0; i < pixels.length; i += 1) {
    if (frame.pixels[i] !== pixels[i]) {
      const p = Math.floor(i / 4);
      const at = (b) => Array.from(b.subarray(p * 4, p * 4 + 4));
      return `(${p % w}, ${Math.floor(p / w)}): rendered ${at(frame.pixels)}, source ${at(pixels)}`;
    }
  }
  return null;
}

describe('canvas', { skip: !process.env.QV_E2E_URL && 'needs quorvane-testhost (QV_E2E_URL)' }, () => {
  let target;
  let browser;
  let twoD;
  let noGl;
  const files = { next: null };
  const dir = mkdtempSync(join(tmpdir(), 'qv-canvas-e2e-'));
  const quadrants = join(dir, 'quadrants.png');
  const wide = join(dir, 'wide.png');

  before(async () => {
    target = await startTarget();
    writePng(quadrants, 64, 48, (x, y) => QUADRANTS[quadrantOf(x, y, 64, 48)]);
    writePng(wide, 1920, 1080, (x) => [30, 120 + Math.floor((x / 1920) * 60), 90]);
    browser = await launchWith([]);
  });

  after(async () => {
    await noGl?.close();
    await browser?.close();
    await target?.stop();
    rmSync(dir, { recursive: true, force: true });
  });

  it('paints opened media on the 2D path as the renderer answered it', async () => {
    // A Chromium without WebGL takes the 2D path.
    noGl = await launchWith(['--disable-3d-apis']);
    const { page, log, frames } = await openPage(noGl, target, files);
    await openMedia(page, files, quadrants);
    const box = await waitForCanvas(page, 64, 48);
    assert.equal(await page.locator('.qv-canvas-element').getAttribute('data-present-path'), '2d');
    assert.ok(log.some((l) => l.includes('canvas present path selected')));
    const frame = await lastFrame(frames);
    assert.equal(frame.width, 64);
    const readBack = await page.evaluate((colorSpace) => {
      const c = document.querySelector('.qv-canvas-element');
      const ctx = c.getContext('2d');
      return [
        [16, 12],
        [48, 12],
        [16, 36],
        [48, 36],
      ].map(([x, y]) => Array.from(ctx.getImageData(x, y, 1, 1, { colorSpace }).data));
    }, frame.colorSpace);
    const points = [
      [16, 12],
      [48, 12],
      [16, 36],
      [48, 36],
    ];
    points.forEach(([x, y], q) => {
      const i = (y * 64 + x) * 4;
      assert.deepEqual(readBack[q], Array.from(frame.pixels.subarray(i, i + 4)), `read-back of quadrant ${q}`);
    });
    await page.screenshot({ path: join(artifactsDir(), 'canvas-2d-quadrants.png') });
    twoD = { page, box, frame };
  });

  it('shows the 2D frame in the screen colours the browser gives that colour space', { todo: 'headless Chromium composites Display P3 canvases without converting them' }, async () => {
    const { page, box, frame } = twoD;
    for (const [q, [x, y]] of centres(box).entries()) {
      assertNear(await screenColor(page, x, y), await referenceColor(page, framePixel(frame, q), frame.colorSpace), 3, `quadrant ${q}`);
    }
  });

  it('paints on the WebGL2 path under SwiftShader', async () => {
    const gl = await launchWith(['--use-angle=swiftshader', '--enable-unsafe-swiftshader', '--ignore-gpu-blocklist']);
    try {
      const { page, log, frames } = await openPage(gl, target, files);
      await openMedia(page, files, quadrants);
      const box = await waitForCanvas(page, 64, 48);
      const frame = await lastFrame(frames);
      const selected = log.filter((l) => l.includes('canvas present path selected'));
      assert.ok(selected.some((l) => /webgl/.test(l) && !/"2d"|path: '2d'/.test(l)), selected.join('\n'));
      assert.equal(await page.locator('.qv-canvas-element').getAttribute('data-present-path'), 'webgl');
      await page.screenshot({ path: join(artifactsDir(), 'canvas-webgl-quadrants.png') });
      const shown = [];
      for (const [q, [x, y]] of centres(box).entries()) {
        assertNear(await screenColor(page, x, y), await referenceColor(page, framePixel(frame, q), frame.colorSpace), 3, `quadrant ${q}`);
      }
    } finally {
      await gl.close();
    }
  });

  it('creates a blank solid project from Ctrl+N', async () => {
    const { context, page } = await openPage(browser, target, files);
    // An empty spot of the welcome screen (its tour buttons sit further up and right).
    await page.locator('body').click({ position: { x: 400, y: 820 } });
    await page.keyboard.press('Control+n');
    const dialog = page.getByRole('dialog', { name: 'New project' });
    await dialog.waitFor();
    await dialog.getByLabel('Project name').fill('Blank');
    await dialog.getByLabel('Width', { exact: true }).fill('1280');
    await dialog.getByLabel('Height', { exact: true }).fill('720');
    await dialog.getByLabel('Color space').click();
    await clickSettled(page.locator('.ant-select-item-option', { hasText: /^sRGB$/ }));
    await dialog.getByRole('radio', { name: 'Solid colour' }).check();
    await dialog.getByLabel('Fill colour', { exact: true }).fill('#336699');
    await dialog.getByRole('button', { name: 'Create' }).click();
    const discard = page.getByRole('button', { name: "Don't Save" });
    if (await discard.isVisible().catch(() => false)) await discard.click();
    const box = await waitForCanvas(page, 1280, 720);
    // Without the native project command the blank source is made and the dialog names the
    // missing command; with it the dialog closes.
    const missing = dialog.getByText('Command create_new_project is not available in this build');
    await Promise.race([dialog.waitFor({ state: 'hidden' }), missing.waitFor()]);
    if (await missing.isVisible().catch(() => false)) await dialog.getByRole('button', { name: 'Cancel' }).click();
    await dialog.waitFor({ state: 'hidden' });
    await page.waitForTimeout(300);
    await page.screenshot({ path: join(artifactsDir(), 'canvas-blank-project.png') });
    assertNear(await screenColor(page, box.x + box.width / 2, box.y + box.height / 2), [0x33, 0x66, 0x99], 1, 'blank canvas');
    await context.close();
  });

  it('extends the canvas with a red fill, undoes and redoes it, and renders at 10 %', async () => {
    const { context, page } = await openPage(browser, target, files);
    await openMedia(page, files, wide);
    await waitForCanvas(page, 1920, 1080);
    await page.keyboard.press('Control+Alt+c');
    const dialog = page.getByRole('dialog', { name: 'Canvas Size' });
    await dialog.waitFor();
    await dialog.getByLabel('Width', { exact: true }).fill('2560');
    await dialog.getByRole('radio', { name: 'Anchor tl' }).click();
    await dialog.getByRole('radiogroup', { name: 'Fill mode' }).getByRole('radio', { name: 'Solid' }).check();
    await dialog.getByLabel('Fill colour', { exact: true }).fill('#ff0000');
    let body = null;
    await takeResizeAnswers(page, (answer) => (body = answer));
    await dialog.getByRole('button', { name: 'Apply' }).click();
    await dialog.waitFor({ state: 'hidden' });
    assert.ok(body, 'the page asked for resize_canvas_extend');
    await waitForCanvas(page, 2560, 1080);
    await page.screenshot({ path: join(artifactsDir(), 'canvas-size-extended.png') });
    // The new source: the image at the left, red to the right of it.
    assert.deepEqual([body.readUInt32LE(0), body.readUInt32LE(4)], [2560, 1080]);
    const at = (x, y) => Array.from(body.subarray(9 + (y * 2560 + x) * 4, 9 + (y * 2560 + x) * 4 + 3));
    assert.deepEqual(at(2300, 540), [255, 0, 0]);
    const left = at(960, 540);
    assert.ok(left[1] > 120 && left[0] < 100, `image pixel ${left}`);
    await page.keyboard.press('Control+z');
    await waitForCanvas(page, 1920, 1080);
    // Redo reads the image again and repeats the resize: the extended canvas comes back, on the
    // native side too.
    body = null;
    await page.keyboard.press('Control+Shift+z');
    await waitForCanvas(page, 2560, 1080);
    assert.ok(body, 'redo asked for resize_canvas_extend');
    assert.deepEqual([body.readUInt32LE(0), body.readUInt32LE(4)], [2560, 1080]);
    assert.deepEqual(at(2300, 540), [255, 0, 0]);
    await page.keyboard.press('Control+z');
    await waitForCanvas(page, 1920, 1080);

    // The selector is disabled while a frame renders and turns back after it, with every frame:
    // that starts no transition on it.
    await page.evaluate(() => {
      window.__qvQualityTransitions = [];
      document.addEventListener('transitionrun', (e) => {
        if (e.target instanceof Element && e.target.closest('.qv-render-quality')) window.__qvQualityTransitions.push(e.propertyName);
      });
    });
    await page.getByLabel('Render quality').click();
    await clickSettled(page.locator('.ant-select-item-option', { hasText: /^10%/ }));
    await waitForCanvas(page, 192, 108);
    assert.deepEqual(await page.evaluate(() => window.__qvQualityTransitions), []);
    await page.locator('.qv-render-quality').hover();
    await page.getByRole('tooltip').filter({ hasText: 'Render Quality: 10% (192×108)' }).waitFor();
    await page.screenshot({ path: join(artifactsDir(), 'canvas-quality-10.png') });
    await context.close();
  });

  // The canvas shows the resized source: the picture where the anchor keeps it, the new area
  // filled by the chosen mode, through undo and redo.
  const resizes = [
    { width: 104, height: 48, anchor: 'tl', fill: 'Solid', color: '#00ff00', fillAt: [90, 24], fillColor: [0, 255, 0, 255] },
    { width: 104, height: 60, anchor: 'br', fill: 'Transparent', fillAt: [4, 4], fillColor: [0, 0, 0, 0] },
    { width: 104, height: 48, anchor: 'cc', fill: 'Clamp' },
    { width: 80, height: 32, anchor: 'bc', fill: 'Mirror' },
  ];
  for (const resize of resizes) {
    it(`shows the canvas resized to ${resize.width}x${resize.height} at ${resize.anchor} with the fill ${resize.fill}`, async () => {
      const { context, page, frames } = await openPage(browser, target, files);
      await openMedia(page, files, quadrants);
      await waitForCanvas(page, 64, 48);
      const opened = await frameAfter(page, frames, 0, 64, 48);
      const { width: w, height: h } = resize;
      let seen = frames.length;
      const [answer] = await resizeCanvas(page, resize);
      let frame = await frameAfter(page, frames, seen, w, h);
      await page.screenshot({ path: join(artifactsDir(), `canvas-size-${resize.anchor}-${resize.fill.toLowerCase()}.png`) });
      assert.equal(firstDifference(frame, answer), null);
      if (resize.fillAt) {
        const [x, y] = resize.fillAt;
        const i = (y * w + x) * 4;
        assert.deepEqual(Array.from(frame.pixels.subarray(i, i + 4)), resize.fillColor, 'the new area');
      }
      seen = frames.length;
      await page.keyboard.press('Control+z');
      frame = await frameAfter(page, frames, seen, 64, 48);
      for (let q = 0; q < 4; q += 1) assert.deepEqual(framePixel(frame, q), framePixel(opened, q), `quadrant ${q} after undo`);
      // Redo repeats the resize on the native side; its answer may come after the first frame,
      // which draws the base layer's stored canvas.
      let redoAnswered;
      const redone = new Promise((resolve) => (redoAnswered = resolve));
      await takeResizeAnswers(page, (body) => redoAnswered(body));
      seen = frames.length;
      await page.keyboard.press('Control+Shift+z');
      frame = await frameAfter(page, frames, seen, w, h);
      assert.equal(firstDifference(frame, await redone), null);
      // Renders still on their way are let go with the page.
      await page.unrouteAll({ behavior: 'ignoreErrors' });
      await context.close();
    });
  }

  it('undoes and redoes the canvas size of a video document', async () => {
    const clip = join(dir, 'clip.mp4');
    const made = spawnSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'testsrc=size=160x90:rate=10:duration=1', '-pix_fmt', 'yuv420p', '-y', clip], { encoding: 'utf8' });
    assert.equal(made.status, 0, made.stderr);
    const { context, page } = await openPage(browser, target, files);
    await openMedia(page, files, clip);
    await waitForCanvas(page, 160, 90);
    await page.keyboard.press('Control+Alt+c');
    const dialog = page.getByRole('dialog', { name: 'Canvas Size' });
    await dialog.waitFor();
    await dialog.getByLabel('Width', { exact: true }).fill('200');
    await dialog.getByRole('button', { name: 'Apply' }).click();
    await dialog.waitFor({ state: 'hidden' });
    await waitForCanvas(page, 200, 90);
    // The clip is no image file to read again: undo makes its canvas again and redo repeats the
    // resize, with no restore failure reported.
    await page.keyboard.press('Control+z');
    await waitForCanvas(page, 160, 90);
    await page.keyboard.press('Control+Shift+z');
    await waitForCanvas(page, 200, 90);
    await page.screenshot({ path: join(artifactsDir(), 'canvas-size-video-redo.png') });
    assert.equal(await page.getByText('History restore failed', { exact: false }).count(), 0);
    await context.close();
  });

  // The resized canvas is part of the document: saved, closed and opened again, the source
  // comes back at the size set, its picture where the anchor kept it and the fill beside it.
  const reopened = [
    { kind: 'image', size: [64, 48], media: () => quadrants, picture: QUADRANTS[0] },
    {
      kind: 'video',
      size: [160, 90],
      media: () => {
        const clip = join(dir, 'reopened.mp4');
        const made = spawnSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'testsrc=size=160x90:rate=10:duration=1', '-pix_fmt', 'yuv420p', '-y', clip], { encoding: 'utf8' });
        assert.equal(made.status, 0, made.stderr);
        return clip;
      },
      // A base video's canvas is transparent under its clip.
      picture: null,
    },
  ];
  for (const { kind, size, media, picture } of reopened) {
    it(`keeps the canvas size of ${kind === 'image' ? 'an image' : 'a video'} document through a save and an open`, async () => {
      const [w, h] = size;
      const { context, page, frames } = await openPage(browser, target, files);
      await openMedia(page, files, media());
      await waitForCanvas(page, w, h);
      await page.keyboard.press('Control+Alt+c');
      const dialog = page.getByRole('dialog', { name: 'Canvas Size' });
      await dialog.waitFor();
      await dialog.getByLabel('Width', { exact: true }).fill(String(w + 40));
      await dialog.getByRole('radio', { name: 'Anchor tl' }).click();
      await dialog.getByRole('radiogroup', { name: 'Fill mode' }).getByRole('radio', { name: 'Solid' }).check();
      await dialog.getByLabel('Fill colour', { exact: true }).fill('#00ff00');
      await dialog.getByRole('button', { name: 'Apply' }).click();
      await dialog.waitFor({ state: 'hidden' });
      await waitForCanvas(page, w + 40, h);

      const archive = join(dir, `resized-${kind}.qvane`);
      await queueDialogAnswers(target.url, [archive]);
      await page.keyboard.press('Control+s');
      const save = page.getByRole('dialog', { name: 'Save Project' });
      await save.waitFor();
      await save.getByLabel('Name').fill(`resized ${kind}`);
      await save.getByLabel('Name').press('Enter');
      await page.locator('.qv-toast-message', { hasText: `Saved "resized ${kind}"` }).first().waitFor();
      await page.getByRole('button', { name: /^Project menu: / }).click();
      await clickSettled(page.getByRole('menuitem', { name: /^Close Project/ }));
      const open = page.locator('.qv-welcome-screen').getByRole('button', { name: 'Open Project' });
      await open.waitFor();

      // The source the opening made, taken on its way to the page.
      let body = null;
      await takeResizeAnswers(page, (answer) => (body = answer));
      files.next = archive;
      const seen = frames.length;
      await open.click();
      await page.locator('.qv-toast-message', { hasText: /^project loaded$/i }).first().waitFor();
      await waitForCanvas(page, w + 40, h);
      await page.screenshot({ path: join(artifactsDir(), `canvas-size-reopened-${kind}.png`) });
      assert.ok(body, 'the opening repeated the canvas resize');
      assert.deepEqual([body.readUInt32LE(0), body.readUInt32LE(4)], [w + 40, h]);
      const at = (x, y) => Array.from(body.subarray(9 + (y * (w + 40) + x) * 4, 9 + (y * (w + 40) + x) * 4 + 4));
      assert.deepEqual(at(w + 20, h - 2), [0, 255, 0, 255]);
      if (picture) assertNear(at(4, 4), picture, 40, 'the picture at the top left');
      else assert.equal(at(4, 4)[3], 0);
      // The canvas shows the opened image's resized canvas as it was saved.
      if (picture) assert.equal(firstDifference(await frameAfter(page, frames, seen, w + 40, h), body), null);
      await page.unrouteAll({ behavior: 'ignoreErrors' });
      await context.close();
    });
  }

  it('warns of the resolution limit only when the render at the chosen quality is capped', async () => {
    // 300 % of the source is 18000 px wide at full quality (capped to 16384) and 9000 px at 50 %.
    const long = join(dir, 'long.png');
    writePng(long, 6000, 100, () => [100, 150, 200]);
    const { context, page } = await openPage(browser, target, files);
    await openMedia(page, files, long);
    await page.waitForFunction(() => !document.querySelector('input[aria-label="search effects"]')?.disabled);
    // The selector is disabled while a frame renders, which closes its list: it is opened once
    // the opened picture's first frame is in.
    await waitForCanvas(page, 6000, 100);
    await page.locator('.qv-render-quality:not(.ant-select-disabled)').waitFor();
    await page.getByLabel('Render quality').click();
    await clickSettled(page.locator('.ant-select-item-option', { hasText: /^50%/ }));
    await waitForCanvas(page, 3000, 50);
    const search = page.getByRole('combobox', { name: 'search effects' });
    await search.fill('resolution');
    await search.press('Enter');
    const inspector = page.getByRole('complementary', { name: 'Inspector' });
    await inspector.getByRole('combobox', { name: 'Mode', exact: true }).click();
    await clickSettled(page.getByRole('option', { name: 'Source Percentage', exact: true }));
    const scale = inspector.locator('.qv-catalogue-row').filter({ has: page.getByText('Scale', { exact: true }) }).first().locator('input.qv-number-field');
    await scale.click();
    await scale.fill('300');
    await scale.press('Enter');
    await waitForCanvas(page, 9000, 150);
    const warning = page.getByText('RESOLUTION LIMIT REACHED');
    assert.equal(await warning.count(), 0, 'no warning while the 50 % render is under the limit');
    await page.getByLabel('Render quality').click();
    await clickSettled(page.locator('.ant-select-item-option', { hasText: /^100%/ }));
    await waitForCanvas(page, 16384, 273);
    await warning.waitFor();
    await page
      .getByText('Requested 18000 × 300px. The limit is 16384px on the longest edge, so the requested size was capped to 16384 × 273px.')
      .waitFor();
    await context.close();
  });

  it('reports renderer crashes and disables the stack on the third', async () => {
    const { context, page } = await openPage(browser, target, files);
    const emit = (error) =>
      page.evaluate(
        (payload) =>
          fetch(`/invoke/${encodeURIComponent('plugin:event|emit')}`, {
            method: 'POST',
            headers: { 'content-type': 'application/json' },
            body: JSON.stringify({ event: 'quorvane:renderer-crashed', payload }),
          }).then((r) => r.status),
        { error, source: 'e2e', stack_length: 1 },
      );
    const banner = page.getByTestId('error-banner');
    assert.equal(await emit('RENDERER_CRASH: first'), 200);
    await banner.getByText('Renderer crashed').waitFor();
    for (const label of ['Retry render', 'Clear cache', 'Reset stack', 'Open log']) {
      assert.equal(await banner.getByRole('button', { name: label }).count(), 1, label);
    }
    await emit('RENDERER_CRASH: second');
    await emit('RENDERER_CRASH: third');
    await banner.getByText('Renderer keeps crashing — stack disabled').waitFor();
    await page.screenshot({ path: join(artifactsDir(), 'canvas-renderer-crash.png') });
    await context.close();
  });

  it('acts on zoom shortcuts and reaches the footer by Tab', async () => {
    const { context, page } = await openPage(browser, target, files);
    await openMedia(page, files, quadrants);
    await waitForCanvas(page, 64, 48);
    const zoom = () => page.locator('.qv-canvas-content').evaluate((el) => new DOMMatrix(getComputedStyle(el).transform).a);
    await page.locator('.qv-canvas-area').click({ position: { x: 5, y: 5 } });
    const fitted = await zoom();
    await page.keyboard.press('Control+=');
    await page.waitForTimeout(300);
    assert.ok((await zoom()) > fitted * 1.1);
    await page.keyboard.press('Control+-');
    await page.keyboard.press('Control+-');
    await page.waitForTimeout(300);
    assert.ok((await zoom()) < fitted);
    await page.keyboard.press('Control+0');
    await page.waitForTimeout(300);
    assert.ok(Math.abs((await zoom()) - fitted) < 0.01 * fitted);
    const reached = new Set();
    await page.getByRole('button', { name: 'Zoom out' }).focus();
    for (let i = 0; i < 12; i += 1) {
      const name = await page.evaluate(() => document.activeElement?.getAttribute('aria-label'));
      if (name) reached.add(name);
      await page.keyboard.press('Tab');
    }
    for (const name of ['Zoom out', 'Fit to screen', 'Zoom in', 'Render quality']) assert.ok(reached.has(name), `${name} in ${[...reached]}`);
    await context.close();
  });

  it('keeps a zoomed view when the render quality changes', async () => {
    // 333 x 500 renders as 33 x 50 at 10 %: its sides rounded to whole pixels, not a new shape.
    const odd = join(dir, 'odd.png');
    writePng(odd, 333, 500, (x, y) => QUADRANTS[quadrantOf(x, y, 333, 500)]);
    const { context, page } = await openPage(browser, target, files);
    await openMedia(page, files, odd);
    await waitForCanvas(page, 333, 500);
    // What the person sees: the picture's width on the screen and the picture's point (as a
    // fraction of it) in the middle of the canvas area, from the view as the store set it.
    const view = () =>
      page.evaluate(() => {
        const area = document.querySelector('.qv-canvas-area');
        const canvas = document.querySelector('.qv-canvas-element');
        const m = /translate\((-?[\d.e+-]+)px, (-?[\d.e+-]+)px\) scale\(([\d.e+-]+)\)/.exec(document.querySelector('.qv-canvas-content').style.transform);
        const [panX, panY, zoom] = m.slice(1).map(Number);
        const width = parseFloat(canvas.style.width) * zoom;
        const height = parseFloat(canvas.style.height) * zoom;
        return { width, cx: (area.clientWidth / 2 - panX) / width, cy: (area.clientHeight / 2 - panY) / height };
      });
    await page.locator('.qv-canvas-area').click({ position: { x: 5, y: 5 } });
    await page.keyboard.press('Control+=');
    await page.keyboard.press('Control+=');
    const zoomed = await view();
    for (const [quality, width, height] of [
      ['10%', 33, 50],
      ['100%', 333, 500],
    ]) {
      await page.locator('.qv-render-quality:not(.ant-select-disabled)').waitFor();
      await page.getByLabel('Render quality').click();
      await clickSettled(page.locator('.ant-select-item-option', { hasText: new RegExp(`^${quality}`) }));
      await waitForCanvas(page, width, height);
      const now = await view();
      const kept = Math.abs(now.width / zoomed.width - 1) <= 0.001 && Math.abs(now.cx - zoomed.cx) <= 0.001 && Math.abs(now.cy - zoomed.cy) <= 0.001;
      assert.ok(kept, `the view at ${quality}: ${JSON.stringify(now)}, zoomed ${JSON.stringify(zoomed)}`);
    }
    await context.close();
  });
});
