// An animated project as a user makes it, against quorvane-testhost with Debian's FFmpeg: a
// photo under a Gaussian Blur, a Free Transform and a Shape layer; a colour, a position, a blur
// amount and a skew keyed with different easings; keyframes moved, duplicated, pasted and
// deleted; the project saved, closed and opened again with every keyframe and rendered frame
// as before; exported in every format and codec the dialog offers, each file checked with
// ffprobe and against the renders; and cancelled exports that leave no file and no rendered
// frames behind.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { closeAndReopenProject, manifestOf, openMediaAsUser, queueDialogAnswers, searchAndAddEffect } from './media.mjs';
import { artifactsDir, launchBrowser, startTarget } from './server.mjs';
import { functionsMenu, seekTo } from './timeline-user.mjs';
import { clickSettled, popupsGone, settled } from './menu-motion.mjs';
import { afterNewToast } from './wait.mjs';

const W = 240;
const H = 160;
const FPS = 30;
const FRAMES = 60;
// Timeline times rendered before and after reopening; the ones on a frame are compared with
// the exported frames too.
const TIMES = ['0:00.500', '0:01.000', '0:01.250', '0:01.600', '0:01.900', '0:02.000'];
const seconds = (text) => Number(text.slice(0, 1)) * 60 + Number(text.slice(2));

const commandOf = (url) => decodeURIComponent(new URL(url).pathname.slice('/invoke/'.length));

function probe(path) {
  const out = execFileSync('ffprobe', ['-v', 'error', '-count_frames', '-select_streams', 'v:0', '-show_entries', 'stream=codec_name,width,height,nb_read_frames,r_frame_rate:format=duration', '-of', 'json', path]);
  const json = JSON.parse(out.toString());
  return { ...json.streams[0], duration: Number(json.format.duration) };
}

function frameOf(path, n) {
  return execFileSync('ffmpeg', ['-v', 'error', '-i', path, '-vf', `select=eq(n\\,${n})`, '-vframes', '1', '-f', 'rawvideo', '-pix_fmt', 'rgba', '-']);
}

// A render answer's pixels as sRGB: the page's renders of a Display P3 canvas carry P3 values,
// the exported files sRGB ones.
const decode = (v) => ((v /= 255) <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);
const encode = (v) => Math.round(255 * ((v = Math.min(1, Math.max(0, v))) <= 0.0031308 ? v * 12.92 : 1.055 * v ** (1 / 2.4) - 0.055));
const P3_TO_SRGB = [
  [1.2249, -0.2247, 0],
  [-0.042, 1.0419, 0],
  [-0.0197, -0.0786, 1.0979],
];
function srgbOf(render) {
  const p3 = render[8] !== 0;
  const px = render.subarray(18);
  const out = Buffer.alloc(px.length);
  for (let i = 0; i < px.length; i += 4) {
    const l = [decode(px[i]), decode(px[i + 1]), decode(px[i + 2])];
    for (let c = 0; c < 3; c++) out[i + c] = p3 ? encode(P3_TO_SRGB[c][0] * l[0] + P3_TO_SRGB[c][1] * l[1] + P3_TO_SRGB[c][2] * l[2]) : px[i + c];
    out[i + 3] = px[i + 3];
  }
  return out;
}

// Mean absolute difference per channel over the opaque pixels of the reference.
function difference(reference, frame) {
  let sum = 0;
  let n = 0;
  for (let i = 0; i < reference.length; i += 4) {
    if (reference[i + 3] === 0) continue;
    for (let c = 0; c < 3; c++) sum += Math.abs(reference[i + c] - frame[i + c]);
    n += 3;
  }
  return sum / n;
}

// The centre of the pure red or blue square in a render.
function squareCentre(render) {
  const px = render.subarray(18);
  let minX = Infinity;
  let maxX = -1;
  let minY = Infinity;
  let maxY = -1;
  for (let y = 0; y < H; y++) {
    for (let x = 0; x < W; x++) {
      const i = (y * W + x) * 4;
      const red = px[i] > 250 && px[i + 1] < 5 && px[i + 2] < 5;
      const blue = px[i] < 5 && px[i + 1] < 5 && px[i + 2] > 250;
      if (!red && !blue) continue;
      minX = Math.min(minX, x);
      maxX = Math.max(maxX, x);
      minY = Math.min(minY, y);
      maxY = Math.max(maxY, y);
    }
  }
  return { x: (minX + maxX + 1) / 2, y: (minY + maxY + 1) / 2, colour: px[((minY + 2) * W + minX + 2) * 4] > 250 ? 'red' : 'blue' };
}

describe('an animated project from the first keyframe to its exports', { skip: !process.env.QV_E2E_URL && 'needs quorvane-testhost' }, () => {
  let target;
  let browser;
  let page;
  let dir;
  const shots = artifactsDir();
  const pageErrors = [];
  // The page's renders by timeline time.
  const renders = new Map();
  const before1 = new Map();
  let archive;

  const inspector = () => page.getByRole('complementary', { name: 'Inspector' });
  const timeline = () => page.getByRole('region', { name: 'Timeline' });
  const dialog = () => page.getByRole('dialog', { name: 'Export Animation' });
  const key = (path, time) => timeline().getByRole('button', { name: `Keyframe ${path} at ${time}s` });
  const keyframeList = () => timeline().getByRole('button', { name: /^Keyframe / }).evaluateAll((els) => els.map((e) => e.getAttribute('aria-label').slice('Keyframe '.length)));

  async function addKey(path) {
    await clickSettled((await functionsMenu(page, path)).getByRole('menuitem', { name: 'Add keyframe at playhead' }));
  }

  // Waits for a save dialog to close; when it stays open, the failure says what the page showed
  // (a refused save, a cancelled file dialog) instead of only a timeout.
  async function saveClosed(dialogLocator) {
    try {
      await dialogLocator.waitFor({ state: 'hidden' });
    } catch (err) {
      const shown = await page.locator('.ant-notification-notice, .qv-toast, [role="status"], [role="alert"]').allInnerTexts();
      const button = await dialogLocator.getByRole('button', { name: 'Save', exact: true }).evaluate((b) => ({ disabled: b.disabled, classes: b.className })).catch(() => null);
      throw new Error(`the save dialog stayed open; notices: ${JSON.stringify(shown)}; Save button: ${JSON.stringify(button)}; page errors: ${JSON.stringify(pageErrors)}`, { cause: err });
    }
  }

  // The selected keyframe's value and method, as the keyframe inspector edits them.
  async function editSelected(value, method) {
    const field = page.getByRole('spinbutton', { name: 'Value' });
    await field.fill(String(value));
    await field.press('Enter');
    await page.getByRole('combobox', { name: 'Method' }).selectOption({ label: method });
  }

  async function setText(label, value, nth = 0) {
    const field = inspector().getByRole('textbox', { name: label, exact: true }).nth(nth);
    await field.click();
    await field.fill(String(value));
    await field.press('Enter');
  }

  async function selectLayer(name) {
    await page.getByRole('treeitem', { name }).click();
    await inspector().getByRole('heading', { name }).waitFor();
  }

  // Renders each of TIMES at the playhead and answers them by time.
  async function renderTimes() {
    const out = new Map();
    for (const text of TIMES) {
      const t = seconds(text);
      renders.delete(t);
      await seekTo(page, text);
      for (let i = 0; i < 400 && !renders.has(t); i++) await page.waitForTimeout(25);
      assert.ok(renders.has(t), `the page rendered ${text}`);
      out.set(t, renders.get(t));
    }
    return out;
  }

  async function openExport() {
    await page.getByRole('button', { name: /^Project menu: / }).click();
    await clickSettled(page.getByRole('menuitem', { name: 'Export Animation' }));
    await dialog().waitFor();
    await page.waitForFunction(() => {
      const d = [...document.querySelectorAll('[role="dialog"]')].find((e) => e.textContent.includes('Export Animation'));
      const b = d && [...d.querySelectorAll('button')].find((x) => x.textContent.trim() === 'Export');
      return b && !b.disabled;
    });
  }

  async function choose(label, option) {
    await popupsGone(page);
    await dialog().getByRole('combobox', { name: label }).click();
    await clickSettled(page.locator('.ant-select-dropdown:visible').getByTitle(option, { exact: true }));
  }

  async function optionsOf(label) {
    await popupsGone(page);
    await dialog().getByRole('combobox', { name: label }).click();
    // Read once the list has finished opening: its items are laid out anew meanwhile.
    const first = await settled(page.locator('.ant-select-dropdown:visible .ant-select-item-option').first());
    const titles = await first.locator('xpath=..').locator('.ant-select-item-option').evaluateAll((els) => els.map((e) => e.getAttribute('title')));
    await page.keyboard.press('Escape');
    return titles;
  }

  async function exportTo(path) {
    await queueDialogAnswers(target.url, [path]);
    await dialog().getByRole('button', { name: 'Export', exact: true }).click();
  }

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'qv-animated-project-e2e-'));
    // ImageMagick's built-in photograph of a rose.
    const photo = join(dir, 'rose.png');
    execFileSync('convert', ['rose:', '-resize', `${W}x${H}!`, photo]);
    target = await startTarget();
    browser = await launchBrowser();
    page = await (await browser.newContext({ viewport: { width: 1400, height: 950 } })).newPage();
    page.on('pageerror', (e) => pageErrors.push(String(e)));
    // Rendered frames are taken on their way to the page.
    const rendering = (u) => ['render_effect_stack', 'update_effect_params'].includes(commandOf(u.href));
    await page.route(rendering, async (route) => {
      const response = await route.fetch();
      const body = await response.body();
      const time = JSON.parse(route.request().postData() ?? '{}').timelineTime;
      if (response.status() === 200 && body.length === 18 + W * H * 4 && typeof time === 'number') renders.set(time, body);
      await route.fulfill({ response, body }).catch(() => {});
    });
    await page.goto(target.url, { waitUntil: 'load' });
    await page.locator('.qv-title-bar').waitFor({ timeout: 15000 });
    await openMediaAsUser(page, target.url, photo);
    await page.locator('.qv-title-bar').getByText('Video', { exact: true }).click();
    await timeline().getByRole('toolbar', { name: 'Transport' }).waitFor();
    await timeline().getByRole('combobox', { name: 'Frame rate' }).selectOption(String(FPS));
    const duration = timeline().getByRole('spinbutton', { name: 'Animation duration seconds' });
    await duration.fill('2');
    await duration.press('Tab');
    for (const [query, name] of [
      ['gaussian blur', 'Gaussian Blur'],
      ['free transform', 'Free Transform'],
      ['shape', 'Shape'],
    ]) {
      await searchAndAddEffect(page, query, name);
      await page.getByRole('treeitem', { name: name === 'Free Transform' ? 'Transform' : name }).waitFor();
    }
  });

  after(async () => {
    await browser?.close();
    await target?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  it('keys a colour, a position, a blur and a skew with different easings, and moves, duplicates, pastes and deletes keyframes', async () => {
    // An 80 px red square at x 60 that moves to 180 and turns blue at the end.
    await inspector().getByRole('button', { name: 'Add Shape' }).click();
    await setText('Width', 80);
    await setText('Height', 80);
    await setText('X', 60);
    const colour = inspector().getByRole('textbox', { name: 'Color hex' }).nth(1);
    await colour.fill('#ff0000');
    await colour.press('Enter');
    await seekTo(page, '0:00.000');
    await addKey('shapes.0.color');
    await addKey('shapes.0.x');
    await addKey('shapes.0.y');
    await seekTo(page, '0:02.000');
    await addKey('shapes.0.x');
    await editSelected(180, 'Ease Out');
    await seekTo(page, '0:01.000');
    await addKey('shapes.0.y');
    await editSelected(120, 'Ease In-Out');
    // The blue is keyed on the default colour, copied and pasted onto the shape's colour.
    await seekTo(page, '0:02.000');
    const defaults = inspector().getByRole('textbox', { name: 'Color hex' }).nth(0);
    await defaults.fill('#0000ff');
    await defaults.press('Enter');
    await addKey('defaultColor');
    await key('defaultColor', '2.000').click();
    await page.keyboard.press('Control+c');
    await clickSettled((await functionsMenu(page, 'shapes.0.color')).getByRole('menuitem', { name: 'Paste keyframe' }));
    await key('shapes.0.color', '2.000').waitFor();
    await key('defaultColor', '2.000').dblclick();
    await key('defaultColor', '2.000').waitFor({ state: 'detached' });

    await selectLayer('Gaussian Blur');
    await seekTo(page, '0:00.000');
    await setText('Sigma', 0);
    await addKey('sigma');
    await seekTo(page, '0:02.000');
    await addKey('sigma');
    await editSelected(12, 'Ease In');
    // Moved from 2 s to 1.8 s by its time field.
    const time = page.getByRole('spinbutton', { name: 'Time' });
    await time.fill('1.8');
    await time.press('Enter');
    await key('sigma', '1.800').waitFor();
    // One more, deleted from its context menu.
    await seekTo(page, '0:01.000');
    await addKey('sigma');
    await key('sigma', '1.000').click({ button: 'right' });
    await clickSettled(page.getByRole('menu', { name: 'Timeline menu' }).getByRole('menuitem', { name: 'Delete keyframe' }));
    await key('sigma', '1.000').waitFor({ state: 'detached' });

    await selectLayer('Transform');
    await seekTo(page, '0:00.000');
    await addKey('skewX');
    await seekTo(page, '0:01.500');
    await addKey('skewX');
    await editSelected(20, 'Step');
    // The skew keyframe copied onto the blur's track, at its own time.
    await key('skewX', '1.500').click();
    await page.keyboard.press('Control+c');
    await key('sigma', '0.000').click();
    await page.keyboard.press('Control+v');
    await key('sigma', '1.500').waitFor();

    // The position keyframe at 2 s Alt-dragged halfway: a copy snaps to the keyframe at 1 s.
    // The groups of the other layers folded, so that the shape's rows stay in view.
    const groups = [/Gaussian Blur - Filter/, /Transform - Transform/].map((name) => timeline().getByRole('button', { name }));
    for (const group of groups) await group.click();
    await key('shapes.0.x', '2.000').hover();
    const end = await key('shapes.0.x', '2.000').boundingBox();
    const start = await key('shapes.0.x', '0.000').boundingBox();
    const x0 = end.x + end.width / 2;
    const y0 = end.y + end.height / 2;
    const to = (start.x + start.width / 2 + x0) / 2;
    await page.keyboard.down('Alt');
    await page.mouse.down();
    await page.waitForTimeout(200);
    for (let i = 1; i <= 10; i++) {
      await page.mouse.move(x0 + ((to - x0) * i) / 10, y0);
      await page.waitForTimeout(20);
    }
    await page.mouse.up();
    await page.keyboard.up('Alt');
    await key('shapes.0.x', '1.000').waitFor();
    await editSelected(150, 'Ease In-Out');
    for (const group of groups) await group.click();

    assert.deepEqual((await keyframeList()).sort(), [
      'shapes.0.color at 0.000s',
      'shapes.0.color at 2.000s',
      'shapes.0.x at 0.000s',
      'shapes.0.x at 1.000s',
      'shapes.0.x at 2.000s',
      'shapes.0.y at 0.000s',
      'shapes.0.y at 1.000s',
      'sigma at 0.000s',
      'sigma at 1.500s',
      'sigma at 1.800s',
      'skewX at 0.000s',
      'skewX at 1.500s',
    ]);
    await page.screenshot({ path: join(shots, 'animated-project-keyed.png') });

    // The square follows its easings: ease-in-out halfway to 1 s, ease-out from 1 s to 2 s.
    const shown = await renderTimes();
    for (const [t, render] of shown) before1.set(t, render);
    const at = (t) => squareCentre(shown.get(t));
    assert.deepEqual(at(0.5), { x: 105, y: 100, colour: 'red' });
    assert.deepEqual(at(1), { x: 150, y: 120, colour: 'red' });
    assert.ok(Math.abs(at(1.6).x - (150 + 30 * 0.6 * (2 - 0.6))) <= 0.5, `ease-out at 1.6 s: ${at(1.6).x}`);
    assert.deepEqual(at(2), { x: 180, y: 120, colour: 'blue' });
  });

  it('saves, closes and reopens with every keyframe, easing and value, and renders the same frames', async () => {
    archive = join(dir, 'rose motion.qvane');
    await page.getByRole('button', { name: /^Project menu: / }).click();
    await clickSettled(page.getByRole('menuitem', { name: /^Save\b/ }).first());
    const save = page.getByRole('dialog', { name: /Save Project/ });
    await save.getByRole('textbox', { name: 'Name' }).fill('Rose motion');
    await queueDialogAnswers(target.url, [archive]);
    await clickSettled(save.getByRole('button', { name: 'Save', exact: true }));
    await saveClosed(save);
    const saved = manifestOf(archive);
    const tracks = Object.fromEntries(saved.animation.project.tracks.map((t) => [t.parameterPath, t.keyframes.map((k) => [k.timestamp, k.value, k.interpolation])]));
    assert.deepEqual(tracks, {
      'shapes.0.color': [
        [0, '#ff0000', 'linear'],
        [2, '#0000ff', 'linear'],
      ],
      'shapes.0.x': [
        [0, 60, 'linear'],
        [1, 150, 'ease-in-out'],
        [2, 180, 'ease-out'],
      ],
      'shapes.0.y': [
        [0, 80, 'linear'],
        [1, 120, 'ease-in-out'],
      ],
      sigma: [
        [0, 0, 'linear'],
        [1.5, 20, 'step'],
        [1.8, 12, 'ease-in'],
      ],
      skewX: [
        [0, 0, 'linear'],
        [1.5, 20, 'step'],
      ],
    });

    await closeAndReopenProject(page, target.url, archive);
    await timeline().getByRole('toolbar', { name: 'Transport' }).waitFor();
    assert.equal(await page.getByRole('button', { name: /^Project menu: / }).getAttribute('aria-label'), 'Project menu: Rose motion');
    assert.equal((await keyframeList()).length, 12);
    const again = await renderTimes();
    // The header's generation counts renders; the pixels are the same.
    for (const [t, render] of again) assert.ok(render.subarray(18).equals(before1.get(t).subarray(18)), `the reopened project renders ${t} s as before`);

    // Saved again elsewhere, the animation and the layers are what was opened.
    const copy = join(dir, 'copy.qvane');
    await page.getByRole('button', { name: /^Project menu: / }).click();
    await clickSettled(page.getByRole('menuitem', { name: /^Save As/ }));
    const saveAs = page.getByRole('dialog', { name: /Save Project/ });
    await queueDialogAnswers(target.url, [copy]);
    await clickSettled(saveAs.getByRole('button', { name: 'Save', exact: true }));
    await saveClosed(saveAs);
    const reopened = manifestOf(copy);
    assert.deepEqual(reopened.animation, saved.animation);
    assert.deepEqual(reopened.items, saved.items);
  });

  it('exports every format and codec offered: 60 frames of 240 × 160 at 30 fps, each like the render of its time', async () => {
    await openExport();
    const formats = await optionsOf('Format');
    assert.deepEqual(formats, ['MP4', 'MOV', 'WEBM', 'GIF']);
    const runs = [];
    for (const format of formats) {
      await choose('Format', format);
      const codecs = format === 'GIF' ? [null] : await optionsOf('Codec');
      for (const codec of codecs) runs.push([format, codec]);
    }
    for (const [format, codec] of runs) {
      const out = join(dir, `rose-${codec ?? 'palette'}.${format.toLowerCase()}`);
      if (!(await dialog().isVisible())) await openExport();
      await choose('Format', format);
      if (codec) await choose('Codec', codec);
      await exportTo(out);
      await page.locator('.ant-notification-notice').filter({ hasText: 'Export complete' }).filter({ hasText: out }).waitFor({ timeout: 120000 });
      await dialog().waitFor({ state: 'hidden' });
      const stream = probe(out);
      assert.equal(Number(stream.nb_read_frames), FRAMES, `${out} frames`);
      assert.deepEqual([stream.width, stream.height], [W, H], `${out} size`);
      assert.equal(stream.r_frame_rate, `${FPS}/1`, `${out} rate`);
      // GIF delays are counted in hundredths of a second.
      assert.ok(Math.abs(stream.duration - FRAMES / FPS) <= (format === 'GIF' ? 0.02 : 0.001), `${out} duration ${stream.duration}`);
      // Lossy codecs smear the square's edges and a GIF has one palette of 256 colours;
      // ProRes 4:4:4 keeps every pixel close.
      const limit = codec === 'PRORES' ? 0.5 : format === 'GIF' ? 6 : 4;
      for (const [t, render] of before1) {
        // Only the times of a frame: the export renders each frame at its own time.
        const n = t * FPS;
        if (!Number.isInteger(n) || n >= FRAMES) continue;
        const d = difference(srgbOf(render), frameOf(out, n));
        assert.ok(d < limit, `${out} frame ${n} differs from the render of ${t} s by ${d.toFixed(2)}`);
      }
    }
    assert.deepEqual(
      readdirSync(dir).filter((f) => f.startsWith('.')),
      [],
      'no temporary output is left',
    );
  });

  it('a cancelled export leaves neither its file nor its rendered frames', async () => {
    // Ten minutes: long enough to be cancelled while it renders, and while it encodes.
    const minutes = timeline().getByLabel('Animation duration minutes');
    await minutes.fill('10');
    await minutes.press('Enter');
    const projectId = manifestOf(archive).animation.project.id;
    const framesRoot = join(process.env.TMPDIR?.startsWith('/') ? process.env.TMPDIR : '/tmp', `quorvane-${process.geteuid()}`);
    const framesOfProject = () => (existsSync(framesRoot) ? readdirSync(framesRoot).filter((f) => f.startsWith(`quorvane_animation_${projectId}`)) : []);
    for (const [format, keepFrames, out] of [
      ['MP4', false, 'cancelled.mp4'],
      ['MP4', true, 'cancelled-kept.mp4'],
      ['GIF', null, 'cancelled.gif'],
    ]) {
      await openExport();
      await choose('Format', format);
      if (keepFrames !== null) {
        const sw = dialog().getByRole('switch', { name: 'Keep frames' });
        if ((await sw.getAttribute('aria-checked')) !== String(keepFrames)) await sw.click();
      }
      await exportTo(join(dir, out));
      await dialog().getByText(/^Frame [1-9]\d* \/ 18060/).waitFor({ timeout: 60000 });
      // The "Export cancelled" of the run before may still show: only a new one ends this run.
      await afterNewToast(page, 'Export cancelled', () => dialog().getByRole('button', { name: 'Cancel' }).click(), 60000);
      await dialog().waitFor({ state: 'hidden' });
      assert.equal(existsSync(join(dir, out)), false, `no ${out}`);
      assert.deepEqual(readdirSync(dir).filter((f) => f.startsWith('.')), [], `no partial ${out}`);
      assert.deepEqual(framesOfProject(), [], `no rendered frames of ${out} are left`);
    }
    assert.deepEqual(pageErrors, []);
  });
});
