// Exporting an animation as a user does it against quorvane-testhost with Debian's FFmpeg: a
// 1 s, 30 fps project with a keyframed Threshold is exported to MP4 and checked with ffprobe;
// kept frames are compared with the page's own render of each frame; an encode that fails
// after the frames were rendered is retried to another path and its frames are discarded; a
// whole-number parameter, keyframed, driven by a Sine LFO or reopened from a project saved
// without track steps, exports at the whole values the page shows;
// GIF hides the audio and kept-frames choices; keys pressed while an export runs stay in its
// dialog; a cancelled export leaves no file, also when the host has answered its Cancel before
// the export began there; an export chosen over the video it reads is refused.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { PNG } from 'pngjs';
import { closeAndReopenProject, queueDialogAnswers, searchAndAddEffect } from './media.mjs';
import { artifactsDir, launchBrowser, startTarget } from './server.mjs';
import { functionsMenu, seekTo } from './timeline-user.mjs';
import { clickSettled, popupsGone } from './menu-motion.mjs';

// Odd sides: the export rounds each up to an even number.
const W = 65;
const H = 47;
const FRAMES = 30;

function rampFixture(dir) {
  const png = new PNG({ width: W, height: H });
  for (let y = 0; y < H; y++) {
    for (let x = 0; x < W; x++) {
      const v = Math.round((x / (W - 1)) * 255);
      png.data.set([v, v, v, 255], (y * W + x) * 4);
    }
  }
  const path = join(dir, 'ramp.png');
  writeFileSync(path, PNG.sync.write(png));
  return path;
}

function probe(path) {
  const out = execFileSync('ffprobe', ['-v', 'error', '-count_frames', '-select_streams', 'v:0', '-show_entries', 'stream=width,height,nb_read_frames,codec_name', '-of', 'json', path]);
  return JSON.parse(out.toString()).streams[0];
}

const commandOf = (url) => decodeURIComponent(new URL(url).pathname.slice('/invoke/'.length));

// The saved project's manifest changed by `edit`, written back into its archive.
function rewriteManifest(archive, scratch, edit) {
  const manifest = JSON.parse(execFileSync('unzip', ['-p', archive, 'manifest.json'], { encoding: 'utf8' }));
  edit(manifest);
  mkdirSync(scratch, { recursive: true });
  writeFileSync(join(scratch, 'manifest.json'), JSON.stringify(manifest));
  execFileSync('zip', ['-q', '-j', archive, join(scratch, 'manifest.json')]);
}

describe('exporting an animation', { skip: !process.env.QV_E2E_URL && 'needs quorvane-testhost' }, () => {
  let target;
  let browser;
  let page;
  let dir;
  const shots = artifactsDir();
  const pageErrors = [];
  const exportBodies = [];
  const retryBodies = [];
  // The page's renders by timeline time.
  const renders = new Map();

  const dialog = () => page.getByRole('dialog', { name: 'Export Animation' });
  const timeline = () => page.getByRole('region', { name: 'Timeline' });
  const inspector = () => page.getByRole('complementary', { name: 'Inspector' });

  // Puts the playhead on each frame, typed into its field, and waits for the page's render of it.
  async function renderFrames(frames) {
    for (const frame of frames) {
      await timeline().getByRole('button', { name: 'Playhead frame' }).click();
      const edit = timeline().getByRole('textbox', { name: 'Edit playhead frame' });
      await edit.fill(String(frame));
      await edit.press('Enter');
      for (let i = 0; i < 200 && !renders.has(frame); i++) await page.waitForTimeout(25);
      assert.ok(renders.has(frame), `the page rendered frame ${frame}`);
    }
  }

  async function openDialog() {
    await page.getByRole('button', { name: /^Project menu: / }).click();
    await clickSettled(page.getByRole('menuitem', { name: 'Export Animation' }));
    await dialog().waitFor();
    // The encoders are known once the Export button can be pressed.
    await page.waitForFunction(() => {
      const d = [...document.querySelectorAll('[role="dialog"]')].find((e) => e.textContent.includes('Export Animation'));
      const b = d && [...d.querySelectorAll('button')].find((x) => x.textContent.trim() === 'Export');
      return b && !b.disabled;
    });
  }

  async function choose(label, option) {
    // The list is found as the shown select popup: the one of a choice before has gone first.
    await popupsGone(page);
    await dialog().getByRole('combobox', { name: label }).click();
    await clickSettled(page.locator('.ant-select-dropdown:visible').getByTitle(option, { exact: true }));
  }

  async function setKeepFrames(on) {
    const sw = dialog().getByRole('switch', { name: 'Keep frames' });
    if ((await sw.getAttribute('aria-checked')) !== String(on)) await sw.click();
  }

  async function exportTo(path) {
    await queueDialogAnswers(target.url, [path]);
    await dialog().getByRole('button', { name: 'Export', exact: true }).click();
  }

  // The notification of a finished export names its file.
  const completed = (path) => page.locator('.ant-notification-notice').filter({ hasText: 'Export complete' }).filter({ hasText: path });
  const notice = (text) => page.locator('.ant-notification-notice, .qv-toast, [role="status"], [role="alert"]').filter({ hasText: text }).first();

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'qv-animation-export-e2e-'));
    const fixture = rampFixture(dir);
    target = await startTarget();
    browser = await launchBrowser();
    const context = await browser.newContext({ viewport: { width: 1400, height: 950 } });
    await context.grantPermissions(['clipboard-read', 'clipboard-write']);
    page = await context.newPage();
    page.on('pageerror', (e) => pageErrors.push(String(e)));
    page.on('request', (r) => {
      const name = commandOf(r.url());
      if (name === 'export_animation') exportBodies.push(JSON.parse(r.postData()));
      if (name === 'retry_encode_animation') retryBodies.push(JSON.parse(r.postData()));
    });
    // Rendered frames are taken on their way to the page: the browser's own copy of a response
    // body can be dropped once a later render supersedes the request.
    const rendering = (u) => ['render_effect_stack', 'update_effect_params'].includes(commandOf(u.href));
    await page.route(rendering, async (route) => {
      const response = await route.fetch();
      const body = await response.body();
      const time = JSON.parse(route.request().postData() ?? '{}').timelineTime;
      if (response.status() === 200 && body.length >= 18 && typeof time === 'number') {
        renders.set(Math.round(time * FRAMES), body);
      }
      await route.fulfill({ response, body }).catch(() => {});
    });
    await page.goto(target.url, { waitUntil: 'load' });
    await page.locator('.qv-title-bar').waitFor({ timeout: 15000 });
    await queueDialogAnswers(target.url, [fixture]);
    await page.getByRole('button', { name: 'New from media' }).click();
    await page.waitForFunction(() => !document.querySelector('input[aria-label="search effects"]')?.disabled);
    const box = page.getByRole('combobox', { name: 'search effects' });
    await box.fill('threshold');
    await box.press('Enter');
    await inspector().getByRole('heading', { name: 'Threshold' }).waitFor();

    // Video mode, 1 s at 30 fps, Threshold keyed from 64 at 0 s to 192 at 1 s.
    await page.locator('.qv-title-bar').getByText('Video', { exact: true }).click();
    await timeline().getByRole('toolbar', { name: 'Transport' }).waitFor();
    await timeline().getByLabel('Frame rate').selectOption('30');
    const seconds = timeline().getByLabel('Animation duration seconds');
    await seconds.fill('1');
    await seconds.press('Enter');
    const field = inspector().getByRole('textbox', { name: 'Threshold', exact: true });
    await field.click();
    await field.fill('64');
    await field.press('Enter');
    await clickSettled((await functionsMenu(page, 'threshold')).getByRole('menuitem', { name: 'Add keyframe at playhead' }));
    await seekTo(page, '0:01.000');
    await clickSettled((await functionsMenu(page, 'threshold')).getByRole('menuitem', { name: 'Add keyframe at playhead' }));
    const value = inspector().getByRole('spinbutton', { name: 'Value' });
    await value.fill('192');
    await value.press('Enter');
    await seekTo(page, '0:00.000');
  });

  after(async () => {
    await browser?.close();
    await target?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  it('exports MP4 through its stages, with 30 frames of even sides, and offers to reveal the file', async () => {
    await openDialog();
    // Kept frames are encoded once all are rendered, so the two stages follow each other.
    await setKeepFrames(true);
    const facts = dialog().getByLabel('Export facts');
    assert.match(await facts.textContent(), /Resolution66 × 48/);
    assert.match(await facts.textContent(), /Duration1s @ 30 fps/);
    assert.match(await facts.textContent(), /Total frames30/);
    assert.match(await dialog().getByLabel('Encoding mode').textContent(), /CQP 9/);
    await page.screenshot({ path: join(shots, 'animation-export-configure.png') });

    // The stage labels the dialog shows, as the page sees them change.
    await page.evaluate(() => {
      window.__stages = new Set();
      const look = () => {
        const d = [...document.querySelectorAll('.qv-anim-export-stage')];
        for (const e of d) window.__stages.add(e.textContent);
      };
      window.__stageObserver = new MutationObserver(look);
      window.__stageObserver.observe(document.body, { subtree: true, childList: true, characterData: true });
    });
    const out = join(dir, 'ramp.mp4');
    await exportTo(out);
    await completed(out).waitFor({ timeout: 60000 });
    const seen = await page.evaluate(() => {
      window.__stageObserver.disconnect();
      return [...window.__stages];
    });
    assert.ok(seen.includes('Rendering frames'), `the rendering stage was shown (${seen})`);
    assert.ok(seen.includes('Encoding video'), `the encoding stage was shown (${seen})`);
    await completed(out).getByRole('button', { name: 'Reveal file' }).waitFor();
    await page.screenshot({ path: join(shots, 'animation-export-complete.png') });
    await dialog().waitFor({ state: 'hidden' });

    const stream = probe(out);
    assert.equal(Number(stream.nb_read_frames), FRAMES);
    assert.deepEqual([stream.width, stream.height], [66, 48]);
    const sent = exportBodies.at(-1);
    assert.deepEqual(sent.config.resolution, [66, 48]);
    assert.equal(sent.config.format, 'mp4');
    assert.equal(sent.config.quality, 85);
    assert.equal(sent.project.duration, 1);
    assert.equal(sent.project.frameRate, 30);
  });

  it('keeps the frames of a failed encode, each equal to the page render of its frame, and discards them', async () => {
    await openDialog();
    await setKeepFrames(true);
    // The output folder does not exist: the frames render, the encode cannot write its file.
    await exportTo(join(dir, 'gone', 'ramp.mp4'));
    await dialog().getByText('FFmpeg encode failed').waitFor({ timeout: 60000 });
    await page.screenshot({ path: join(shots, 'animation-export-failed.png') });
    const framesDir = (await dialog().getByLabel('Rendered frames folder').textContent()).trim();
    const kept = readdirSync(framesDir).filter((f) => f.endsWith('.png')).sort();
    assert.equal(kept.length, FRAMES);

    await dialog().getByRole('button', { name: 'Copy log' }).click();
    await notice('Copied to clipboard').waitFor();

    // With the dialog closed, the page shows every frame in turn at the playhead.
    await dialog().locator('.ant-modal-footer').getByRole('button', { name: 'Close' }).click();
    await dialog().waitFor({ state: 'hidden' });
    await seekTo(page, '0:00.500');
    renders.clear();
    for (let frame = 0; frame < FRAMES; frame++) {
      await timeline().getByRole('button', { name: 'Playhead frame' }).click();
      const edit = timeline().getByRole('textbox', { name: 'Edit playhead frame' });
      await edit.fill(String(frame));
      await edit.press('Enter');
      for (let i = 0; i < 200 && !renders.has(frame); i++) await page.waitForTimeout(25);
      const shown = renders.get(frame);
      assert.ok(shown, `the page rendered frame ${frame}`);
      const png = PNG.sync.read(readFileSync(join(framesDir, kept[frame])));
      assert.deepEqual([shown.readUInt32LE(0), shown.readUInt32LE(4)], [png.width, png.height], `frame ${frame} size`);
      assert.ok(shown.subarray(18).equals(png.data), `kept frame ${frame} equals the page render`);
    }

    // Closing left the frames; a new failed export replaces them, and Discard removes them.
    await openDialog();
    await setKeepFrames(true);
    await exportTo(join(dir, 'gone', 'again.mp4'));
    await dialog().getByText('FFmpeg encode failed').waitFor({ timeout: 60000 });
    const second = (await dialog().getByLabel('Rendered frames folder').textContent()).trim();
    assert.equal(existsSync(framesDir), false, 'the earlier kept frames were replaced');
    await dialog().getByRole('button', { name: 'Discard frames' }).click();
    await notice('Discarded rendered frames').waitFor();
    await dialog().waitFor({ state: 'hidden' });
    assert.equal(existsSync(second), false, 'the kept frames are gone');
  });

  it('retries a failed encode from the kept frames to a new path', async () => {
    await openDialog();
    await setKeepFrames(true);
    await exportTo(join(dir, 'gone', 'first.mp4'));
    await dialog().getByText('FFmpeg encode failed').waitFor({ timeout: 60000 });
    const framesDir = (await dialog().getByLabel('Rendered frames folder').textContent()).trim();
    const fixed = join(dir, 'retried');
    mkdirSync(fixed);
    const out = join(fixed, 'ramp.mov');
    await choose('Format', 'MOV');
    await queueDialogAnswers(target.url, [out]);
    const rendersBefore = exportBodies.length;
    await dialog().getByRole('button', { name: 'Retry encode' }).click();
    await completed(out).waitFor({ timeout: 60000 });
    assert.equal(exportBodies.length, rendersBefore, 'the retry renders nothing again');
    const retry = retryBodies.at(-1);
    assert.equal(retry.config.outputPath, out);
    assert.equal(retry.config.format, 'mov');
    const stream = probe(out);
    assert.equal(Number(stream.nb_read_frames), FRAMES);
    assert.deepEqual([stream.width, stream.height], [66, 48]);
    assert.equal(existsSync(framesDir), false, 'a successful retry removes the kept frames');
  });

  it('hides Audio and Keep frames for GIF and sends codec "h264"', async () => {
    await openDialog();
    await choose('Format', 'GIF');
    assert.equal(await dialog().getByRole('switch', { name: 'Keep frames' }).count(), 0);
    assert.equal(await dialog().getByRole('combobox', { name: 'Audio' }).count(), 0);
    assert.equal(await dialog().getByRole('combobox', { name: 'Codec' }).count(), 0);
    assert.match(await dialog().getByLabel('Encoding mode').textContent(), /Palette GIF full scale/);
    const out = join(dir, 'ramp.gif');
    await exportTo(out);
    await completed(out).waitFor({ timeout: 60000 });
    const sent = exportBodies.at(-1).config;
    assert.equal(sent.format, 'gif');
    assert.equal(sent.codec, 'h264');
    assert.equal(sent.keepFrames, false);
    assert.equal(sent.audio, undefined);
    assert.equal(Number(probe(out).nb_read_frames), FRAMES);
  });

  it('names a file whose chosen name holds a dot after its container, and keeps a container name given', async () => {
    // FFmpeg picks the container by the file's extension: "take 1.5" would have none it knows.
    for (const [format, chosen, written, codec] of [
      ['MP4', 'take 1.5', 'take 1.5.mp4', 'h264'],
      ['WEBM', 'v2.final', 'v2.final.webm', 'vp9'],
      ['MP4', 'clip.MOV', 'clip.MOV', 'h264'],
    ]) {
      await openDialog();
      await choose('Format', format);
      const out = join(dir, written);
      await exportTo(join(dir, chosen));
      await completed(out).waitFor({ timeout: 60000 });
      assert.equal(exportBodies.at(-1).config.outputPath, out);
      const stream = probe(out);
      assert.equal(stream.codec_name, codec, `${written} codec`);
      assert.equal(Number(stream.nb_read_frames), FRAMES, `${written} frames`);
    }
    assert.deepEqual(pageErrors, []);
  });

  it('exports a hidden layer where its visibility keyframes show it, as the page renders it', async () => {
    // Shown by its track from 0 s, hidden from 0.5 s, and hidden in the layer stack itself.
    await inspector().getByRole('heading', { name: 'Threshold' }).waitFor();
    await seekTo(page, '0:00.000');
    await clickSettled((await functionsMenu(page, 'enabled')).getByRole('menuitem', { name: 'Add keyframe at playhead' }));
    await seekTo(page, '0:00.500');
    await clickSettled((await functionsMenu(page, 'enabled')).getByRole('menuitem', { name: 'Add keyframe at playhead' }));
    const value = page.getByRole('checkbox', { name: 'Value' }).or(page.getByRole('switch', { name: 'Value' }));
    await value.uncheck();
    const row = page.getByRole('treeitem', { name: 'Threshold' });
    await row.getByRole('button', { name: 'Hide layer' }).click();
    await row.getByRole('button', { name: 'Show layer' }).waitFor();

    renders.clear();
    await renderFrames([6, 20]);
    assert.ok(!renders.get(6).subarray(18).equals(renders.get(20).subarray(18)), 'the page shows the layer at frame 6 only');

    // The frames are kept by an encode that cannot write its file, and compared as rendered.
    await openDialog();
    await setKeepFrames(true);
    await exportTo(join(dir, 'gone', 'shown.mp4'));
    await dialog().getByText('FFmpeg encode failed').waitFor({ timeout: 60000 });
    const framesDir = (await dialog().getByLabel('Rendered frames folder').textContent()).trim();
    const kept = readdirSync(framesDir).filter((f) => f.endsWith('.png')).sort();
    assert.equal(kept.length, FRAMES);
    for (const frame of [6, 20]) {
      const png = PNG.sync.read(readFileSync(join(framesDir, kept[frame])));
      assert.ok(renders.get(frame).subarray(18).equals(png.data), `exported frame ${frame} equals the page render`);
    }
    await dialog().getByRole('button', { name: 'Discard frames' }).click();
    await dialog().waitFor({ state: 'hidden' });
    await row.getByRole('button', { name: 'Show layer' }).click();
    assert.deepEqual(pageErrors, []);
  });

  // Posterize levels keyed 2 at 0 s and 8 at 1 s: between the keys the blend is fractional
  // (2.2 at frame 1, 2.8 at frame 4) and the page shows the level rounded to a whole one.
  async function keyLevels() {
    const value = inspector().getByRole('spinbutton', { name: 'Value' });
    for (const [time, level] of [['0:00.000', '2'], ['0:01.000', '8']]) {
      await seekTo(page, time);
      await clickSettled((await functionsMenu(page, 'posterizeLevels')).getByRole('menuitem', { name: 'Add keyframe at playhead' }));
      await value.fill(level);
      await value.press('Enter');
    }
  }

  for (const { title, animate } of [
    { title: 'exports a keyframed whole-number parameter at the whole values the page shows between its keys', animate: keyLevels },
    {
      title: 'exports a whole-number parameter driven by a Sine LFO at the whole values the page shows on its generated keyframes',
      // The region writes a keyframe on every frame, most of them between whole levels (about
      // 9.74 at frame 1, 19 at frame 4); the page shows each rounded to a whole level.
      animate: async () => {
        await clickSettled((await functionsMenu(page, 'posterizeLevels')).getByRole('menuitem', { name: 'Modulators' }));
        await clickSettled(page.getByRole('menuitem', { name: 'Sine LFO' }));
        await timeline().getByRole('button', { name: 'Preset region Sine LFO' }).waitFor();
      },
    },
    {
      title: 'exports a keyframed whole-number parameter of a project saved without track steps at the whole values the page shows',
      // Tracks saved before drivers, control mappings and agents gave theirs a step carry none:
      // the project is saved, the steps are taken out of its manifest, and it is opened again.
      animate: async () => {
        await keyLevels();
        const archive = join(dir, 'levels.qvane');
        await page.getByRole('button', { name: /^Project menu: / }).click();
        await clickSettled(page.getByRole('menuitem', { name: /^Save\b/ }).first());
        const save = page.getByRole('dialog', { name: /Save Project/ });
        await queueDialogAnswers(target.url, [archive]);
        await clickSettled(save.getByRole('button', { name: 'Save', exact: true }));
        await save.waitFor({ state: 'hidden' });
        rewriteManifest(archive, join(dir, 'scratch'), (m) => {
          for (const t of m.animation.project.tracks) delete t.step;
        });
        await closeAndReopenProject(page, target.url, archive);
        await timeline().getByRole('button', { name: /^Keyframe posterizeLevels at 1\.000s/ }).waitFor();
      },
    },
  ]) {
    it(title, async () => {
      await searchAndAddEffect(page, 'posterize', 'Posterize');
      await inspector().getByRole('heading', { name: 'Posterize', exact: true }).waitFor();
      await animate();

      const frames = [1, 4, 13, 22];
      renders.clear();
      await renderFrames(frames);
      // The two frames show different whole levels: different pictures.
      assert.ok(!renders.get(1).subarray(18).equals(renders.get(4).subarray(18)), 'the page shows frames 1 and 4 apart');

      await openDialog();
      await setKeepFrames(true);
      await exportTo(join(dir, 'gone', 'levels.mp4'));
      try {
        // Every frame renders; only the encode, which cannot write its file, fails.
        const encodeFailed = dialog().getByText('FFmpeg encode failed');
        await encodeFailed.or(dialog().getByText('Export failed')).waitFor({ timeout: 60000 });
        assert.ok(await encodeFailed.isVisible(), `the frames rendered: ${await dialog().locator('.ant-alert').textContent()}`);
        const framesDir = (await dialog().getByLabel('Rendered frames folder').textContent()).trim();
        const kept = readdirSync(framesDir).filter((f) => f.endsWith('.png')).sort();
        assert.equal(kept.length, FRAMES);
        for (const frame of frames) {
          const png = PNG.sync.read(readFileSync(join(framesDir, kept[frame])));
          assert.ok(renders.get(frame).subarray(18).equals(png.data), `exported frame ${frame} equals the page render`);
        }
        await dialog().getByRole('button', { name: 'Discard frames' }).click();
        await dialog().waitFor({ state: 'hidden' });
      } finally {
        // A failed export leaves the dialog open; closed, and with the layer and its track
        // deleted, it holds up none of the exports after.
        if (await dialog().isVisible()) await dialog().locator('.ant-modal-footer').getByRole('button', { name: 'Close' }).click();
        await dialog().waitFor({ state: 'hidden' });
        const row = page.getByRole('treeitem', { name: 'Posterize', exact: true });
        await row.click({ button: 'right' });
        await clickSettled(page.getByRole('menuitem', { name: 'Delete', exact: true }));
        await row.waitFor({ state: 'detached' });
      }
      assert.deepEqual(pageErrors, []);
    });
  }

  it('cancels a running export: "Export cancelled" and no file left', async () => {
    // Ten minutes at 30 fps: long enough to be cancelled while it renders.
    const minutes = timeline().getByLabel('Animation duration minutes');
    await minutes.fill('10');
    await minutes.press('Enter');
    await openDialog();
    await choose('Format', 'MP4');
    const out = join(dir, 'cancelled.mp4');
    await exportTo(out);
    await dialog().getByText('Rendering frames').waitFor({ timeout: 60000 });
    await dialog().getByText(/^Frame \d+ \/ 180\d\d/).waitFor({ timeout: 60000 });
    await dialog().getByRole('button', { name: 'Cancel' }).click();
    await notice('Export cancelled').waitFor({ timeout: 60000 });
    await dialog().waitFor({ state: 'hidden' });
    assert.equal(existsSync(out), false, 'no output file');
    assert.deepEqual(readdirSync(dir).filter((f) => f.startsWith('.cancelled')), [], 'no partial file');
    assert.deepEqual(pageErrors, []);
  });

  it('keeps the keys in the dialog while it exports: Delete, Backspace and Ctrl+Z leave the project as it is', async () => {
    const minutes = timeline().getByLabel('Animation duration minutes');
    await minutes.fill('10');
    await minutes.press('Enter');
    // The selected layer is what Delete would remove, the duration what Ctrl+Z would undo.
    const row = page.getByRole('treeitem', { name: 'Threshold' });
    await row.click();
    await openDialog();
    const out = join(dir, 'keys.mp4');
    await exportTo(out);
    // The Export button that had the focus gives way to the running export's Cancel.
    const stats = dialog().getByText(/^Frame \d+ \/ 180\d\d/);
    await stats.waitFor({ timeout: 60000 });
    // The page has drawn since a key was pressed once the export's progress moved on.
    const drawnSince = async () => {
      const shown = await stats.textContent();
      await page.waitForFunction((before) => document.querySelector('.qv-anim-export-progress .qv-muted')?.textContent !== before, shown);
    };
    try {
      for (const key of ['Delete', 'Backspace']) await page.keyboard.press(key);
      await drawnSince();
      assert.equal(await row.count(), 1, 'the selected layer is still there');
      await page.keyboard.press('Control+z');
      await drawnSince();
      assert.equal(await minutes.inputValue(), '10', 'the duration is still there');
      await page.keyboard.press('Escape');
      await drawnSince();
      assert.ok(await dialog().getByText('Rendering frames').isVisible(), 'the export still runs');
    } finally {
      await dialog().getByRole('button', { name: 'Cancel' }).click();
      await notice('Export cancelled').waitFor({ timeout: 60000 });
      await dialog().waitFor({ state: 'hidden' });
    }
    assert.equal(existsSync(out), false, 'no output file');
    assert.deepEqual(pageErrors, []);
  });

  it('stops an export whose Cancel the host answered before the export began', async () => {
    const minutes = timeline().getByLabel('Animation duration minutes');
    await minutes.fill('10');
    await minutes.press('Enter');
    await openDialog();
    await choose('Format', 'MP4');
    const out = join(dir, 'early.mp4');
    // The export's request waits in the browser until the host has answered the cancel: the
    // host then meets the cancel before any export runs.
    let cancelAnswered;
    const answered = new Promise((resolve) => (cancelAnswered = resolve));
    let exportAnswered;
    const exportAnswer = new Promise((resolve) => (exportAnswered = resolve));
    const onFinished = async (r) => {
      const name = commandOf(r.url());
      if (name === 'cancel_animation_export') cancelAnswered();
      if (name === 'export_animation') exportAnswered(await (await r.response())?.text());
    };
    let exportHeld;
    const held = new Promise((resolve) => (exportHeld = resolve));
    const exporting = (u) => commandOf(u.href) === 'export_animation';
    page.on('requestfinished', onFinished);
    await page.route(exporting, async (route) => {
      exportHeld();
      await answered;
      await route.continue();
    });
    let answer;
    try {
      await exportTo(out);
      await held;
      await dialog().getByRole('button', { name: 'Cancel' }).click();
      answer = await exportAnswer;
      await dialog().waitFor({ state: 'hidden' });
    } finally {
      page.off('requestfinished', onFinished);
      await page.unroute(exporting);
    }
    assert.match(answer ?? '', /Export cancelled/, 'the export ends as cancelled');
    assert.equal(await completed(out).count(), 0, 'no "Export complete"');
    assert.equal(existsSync(out), false, 'no output file');
    assert.deepEqual(readdirSync(dir).filter((f) => f.startsWith('.early')), [], 'no partial file');
    assert.deepEqual(pageErrors, []);
  });
});

describe('exporting an animation over a video with sound', { skip: !process.env.QV_E2E_URL && 'needs quorvane-testhost' }, () => {
  let target;
  let browser;
  let page;
  let dir;
  const pageErrors = [];
  const exportBodies = [];
  const dialog = () => page.getByRole('dialog', { name: 'Export Animation' });

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'qv-animation-export-video-e2e-'));
    const clip = join(dir, 'tone.mp4');
    execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'testsrc2=size=64x48:rate=30:duration=1', '-f', 'lavfi', '-i', 'sine=frequency=440:duration=1', '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest', clip]);
    target = await startTarget();
    browser = await launchBrowser();
    page = await (await browser.newContext({ viewport: { width: 1400, height: 950 } })).newPage();
    page.on('pageerror', (e) => pageErrors.push(String(e)));
    page.on('request', (r) => {
      if (commandOf(r.url()) === 'export_animation') exportBodies.push(JSON.parse(r.postData()));
    });
    await page.goto(target.url, { waitUntil: 'load' });
    await page.locator('.qv-title-bar').waitFor({ timeout: 15000 });
    await queueDialogAnswers(target.url, [clip]);
    await page.getByRole('button', { name: 'New from media' }).click();
    await page.waitForFunction(() => !document.querySelector('input[aria-label="search effects"]')?.disabled, null, { timeout: 60000 });
    await page.locator('.qv-title-bar').getByText('Video', { exact: true }).click();
    await page.getByRole('region', { name: 'Timeline' }).getByRole('toolbar', { name: 'Transport' }).waitFor();
  });

  after(async () => {
    await browser?.close();
    await target?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  it('offers the video audio for MP4, exports it, and offers no audio for GIF', async () => {
    await page.getByRole('button', { name: /^Project menu: / }).click();
    await clickSettled(page.getByRole('menuitem', { name: 'Export Animation' }));
    const audio = dialog().getByRole('combobox', { name: 'Audio' });
    await audio.waitFor();
    await dialog().getByText('Video audio', { exact: true }).waitFor();
    assert.match(await dialog().getByLabel('Export facts').textContent(), /Sourcetone\.mp4 \(30 fps\)/);
    const out = join(dir, 'with-sound.mp4');
    await queueDialogAnswers(target.url, [out]);
    await dialog().getByRole('button', { name: 'Export', exact: true }).click();
    await page.locator('.ant-notification-notice').filter({ hasText: 'Export complete' }).filter({ hasText: out }).waitFor({ timeout: 60000 });
    const sent = exportBodies.at(-1).config.audio;
    assert.equal(exportBodies.at(-1).config.keepFrames, false);
    assert.equal(sent.enabled, true);
    assert.ok(sent.sourcePath.endsWith('tone.mp4'));
    const streams = JSON.parse(execFileSync('ffprobe', ['-v', 'error', '-show_entries', 'stream=codec_type', '-of', 'json', out]).toString()).streams;
    assert.deepEqual(streams.map((s) => s.codec_type).sort(), ['audio', 'video']);
    assert.equal(Number(probe(out).nb_read_frames), 30);

    await page.getByRole('button', { name: /^Project menu: / }).click();
    await clickSettled(page.getByRole('menuitem', { name: 'Export Animation' }));
    await dialog().getByRole('combobox', { name: 'Audio' }).waitFor();
    await dialog().getByRole('combobox', { name: 'Format' }).click();
    await clickSettled(page.locator('.ant-select-dropdown:visible').getByTitle('GIF', { exact: true }));
    await dialog().getByRole('combobox', { name: 'Audio' }).waitFor({ state: 'detached' });
    assert.equal(await dialog().getByRole('switch', { name: 'Keep frames' }).count(), 0);
    assert.deepEqual(pageErrors, []);
  });

  it('refuses to export over the video it reads, which stays as it was', async () => {
    const clip = join(dir, 'tone.mp4');
    const before = readFileSync(clip);
    if (await dialog().isVisible()) {
      await dialog().getByRole('button', { name: 'Cancel' }).click();
      await dialog().waitFor({ state: 'hidden' });
    }
    await page.getByRole('button', { name: /^Project menu: / }).click();
    await clickSettled(page.getByRole('menuitem', { name: 'Export Animation' }));
    await dialog().getByRole('combobox', { name: 'Audio' }).waitFor();
    const sent = exportBodies.length;
    await queueDialogAnswers(target.url, [clip]);
    await dialog().getByRole('button', { name: 'Export', exact: true }).click();
    await page.getByText('Animation export failed').first().waitFor();
    await page.getByText(/The chosen file is a source of this project/).first().waitFor();
    assert.equal(exportBodies.length, sent, 'no export started');
    await dialog().getByRole('button', { name: 'Export', exact: true }).waitFor();
    assert.ok(readFileSync(clip).equals(before), 'the source video is unchanged');
    assert.deepEqual(pageErrors, []);
  });
});
