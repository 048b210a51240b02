// The project audio as a user works with it against quorvane-testhost with Debian's FFmpeg: a
// 120 BPM click track made with ffmpeg is added through the Audio Track inspector and the file
// dialog, is analysed ("Analyzing" → "Ready") and drawn as a waveform; "Audio Beats" on a
// Threshold opens its driver editor, whose Mode switched to Direct redraws the preview and bakes
// keyframe peaks at the clicks; playing keeps the timeline audio element at
// the playhead; a 1 s, 30 fps export to MP4 carries the trimmed audio beside 30 frames.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { openMediaAsUser, queueDialogAnswers, searchAndAddEffect, writeRampFixture } from './media.mjs';
import { clickSettled } from './menu-motion.mjs';
import { artifactsDir, launchBrowser, startTarget } from './server.mjs';
import { functionsMenu } from './timeline-user.mjs';

const FPS = 30;
const CLICKS = [0, 0.5, 1, 1.5];

function clickTrack(path) {
  // 10 ms bursts of 1 kHz every 0.5 s (120 BPM) over 2 s, mono 44.1 kHz.
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', "aevalsrc='if(lt(mod(t,0.5),0.01),0.9*sin(2*PI*1000*t),0)':s=44100:d=2", '-ac', '1', path]);
  return path;
}

function probeStreams(path) {
  const out = execFileSync('ffprobe', ['-v', 'error', '-count_frames', '-show_entries', 'stream=codec_type,nb_read_frames,duration', '-of', 'json', path]);
  return JSON.parse(out.toString()).streams;
}

describe('the project audio', { skip: !process.env.QV_E2E_HOST_EXE && 'needs quorvane-testhost (QV_E2E_HOST_EXE)', timeout: 300000 }, () => {
  let target;
  let browser;
  let page;
  let dir;
  let wav;
  const pageErrors = [];
  const shots = artifactsDir();
  const timeline = () => page.getByRole('region', { name: 'Timeline' });
  const inspector = () => page.getByRole('complementary', { name: 'Inspector' });
  const audioPanel = () => page.getByRole('complementary', { name: 'Audio Track' });

  async function setDuration(seconds) {
    const field = timeline().getByLabel('Animation duration seconds');
    await field.fill(String(seconds));
    await field.press('Enter');
  }

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'qv-audio-source-e2e-'));
    wav = clickTrack(join(dir, 'click-120.wav'));
    const fixture = writeRampFixture(join(dir, 'ramp.png'), 64, 48);
    target = await startTarget();
    browser = await launchBrowser(['--autoplay-policy=no-user-gesture-required']);
    const context = await browser.newContext({ viewport: { width: 1400, height: 950 } });
    page = await context.newPage();
    page.on('pageerror', (e) => pageErrors.push(String(e)));
    await page.goto(target.url, { waitUntil: 'load' });
    await page.locator('.qv-title-bar').waitFor({ timeout: 15000 });
    await openMediaAsUser(page, target.url, fixture);
    await searchAndAddEffect(page, 'threshold', 'Threshold');
    await inspector().getByRole('heading', { name: 'Threshold' }).waitFor();
    await page.locator('.qv-title-bar').getByText('Video', { exact: true }).click();
    await timeline().getByRole('toolbar', { name: 'Transport' }).waitFor();
    await timeline().getByLabel('Frame rate').selectOption(String(FPS));
    await setDuration(2);
  });

  after(async () => {
    await browser?.close();
    await target?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  it('adds the click track through the audio panel, analyses it and draws its waveform', async () => {
    await page.getByRole('button', { name: 'Audio track' }).click();
    await audioPanel().waitFor();
    // Every status the panel shows, as the page sees it change.
    await page.evaluate(() => {
      window.__audioStatus = [];
      const look = () => {
        const text = document.querySelector('output[aria-label="Audio status"]')?.textContent;
        if (text && window.__audioStatus.at(-1) !== text) window.__audioStatus.push(text);
      };
      window.__audioObserver = new MutationObserver(look);
      window.__audioObserver.observe(document.body, { subtree: true, childList: true, characterData: true });
    });
    await queueDialogAnswers(target.url, [wav]);
    await audioPanel().getByRole('button', { name: 'Add audio input' }).click();
    await clickSettled(audioPanel().getByRole('menuitem', { name: 'Audio file…' }));
    await audioPanel().locator('output[aria-label="Audio status"]', { hasText: 'Ready' }).waitFor({ timeout: 60000 });
    const seen = await page.evaluate(() => {
      window.__audioObserver.disconnect();
      return window.__audioStatus;
    });
    assert.deepEqual(seen, ['Analyzing', 'Ready']);
    assert.equal(await audioPanel().getByRole('slider', { name: 'click-120.wav level' }).count(), 1);
    const rows = page.getByRole('region', { name: 'Audio timeline tracks' });
    await rows.getByRole('group', { name: 'click-120.wav audio track' }).waitFor();
    await page.waitForFunction(() => Number(document.querySelector('.qv-audio-wave')?.dataset.points ?? 0) > 0, null, { timeout: 30000 });
    const points = Number(await rows.locator('.qv-audio-wave').getAttribute('data-points'));
    assert.ok(points > 10 && points <= 96, `waveform points: ${points}`);
    // The clip lies under the ruler as the tracks above do: from the playhead's mark at 0 s to the
    // timeline's end mark (the lanes' width less their 16 px margins), with the playheads on one line.
    const geo = await page.evaluate(() => {
      const box = (selector) => document.querySelector(selector).getBoundingClientRect();
      const lanes = document.querySelector('.qv-tl-lanes');
      return { end: lanes.getBoundingClientRect().left + lanes.clientWidth - 16, playhead: box('.qv-tl-playhead').left, audioPlayhead: box('.qv-audio-playhead').left, clip: box('.qv-audio-clip') };
    });
    assert.ok(Math.abs(geo.clip.left - geo.playhead) <= 1 && Math.abs(geo.clip.right - geo.end) <= 1, `a clip at ${geo.clip.left}…${geo.clip.right} px for the timeline's ${geo.playhead}…${geo.end} px`);
    assert.ok(Math.abs(geo.audioPlayhead - geo.playhead) <= 1, `the audio rows' playhead at ${geo.audioPlayhead} px, the timeline's at ${geo.playhead} px`);
    await page.screenshot({ path: join(shots, 'audio-source-ready.png') });
  });

  it('bakes "Audio Beats" on the Threshold with keyframe peaks within a frame of the clicks', async () => {
    const menu = await functionsMenu(page, 'threshold');
    await clickSettled(menu.getByRole('menuitem', { name: /^Audio/ }));
    await clickSettled(page.getByRole('menuitem', { name: 'Audio Beats', exact: true }));
    // The new driver opens in its editor, moving (motion); its preview shows the clip and the beats.
    const dialog = page.getByRole('dialog', { name: 'Add an audio driver' });
    const preview = dialog.getByRole('group', { name: 'Audio driver preview' });
    const source = preview.getByRole('img', { name: 'Source · click-120.wav' });
    await preview.getByRole('img', { name: 'Output · Motion' }).waitFor();
    await page.waitForFunction(() => document.querySelectorAll('.qv-tl-key.qv-generated[data-value]').length > 30, null, { timeout: 30000 });
    await page.waitForFunction(() => Number(document.querySelector('.qv-driver-preview [data-points]')?.getAttribute('data-points')) > 0, null, { timeout: 30000 });
    assert.ok(Number(await source.getAttribute('data-markers')) >= CLICKS.length - 1, 'beat markers in the source strip');
    const bakedValues = () => timeline().locator('.qv-tl-key.qv-generated[data-value]').evaluateAll((els) => els.map((e) => e.dataset.value).join(','));
    const motion = { curve: await preview.locator('.qv-driver-curve').getAttribute('d'), values: await bakedValues() };
    // Direct mode: the preview redraws and the keyframes are baked anew.
    await dialog.getByRole('combobox', { name: 'Mode' }).click();
    await clickSettled(page.getByRole('option', { name: 'Direct', exact: true }));
    await preview.getByRole('img', { name: 'Output · Direct' }).waitFor();
    assert.notEqual(await preview.locator('.qv-driver-curve').getAttribute('d'), motion.curve);
    assert.notEqual(await bakedValues(), motion.values);
    await page.screenshot({ path: join(shots, 'audio-driver-editor.png') });
    await dialog.getByRole('button', { name: 'Close' }).click();
    await dialog.waitFor({ state: 'detached' });
    const keys = await timeline()
      .locator('.qv-tl-key.qv-generated[data-value]')
      .evaluateAll((els) => els.map((e) => ({ t: Number(e.dataset.time), v: Number(e.dataset.value) })).sort((a, b) => a.t - b.t));
    const values = keys.map((k) => k.v);
    const low = Math.min(...values);
    const high = Math.max(...values);
    assert.ok(high > low, `the bake moves the value (${low}…${high})`);
    // Peaks: points above the middle of the range that are the highest of their neighbours.
    const middle = (low + high) / 2;
    const peaks = keys.filter((k, i) => k.v > middle && k.v >= (keys[i - 1]?.v ?? -Infinity) && k.v >= (keys[i + 1]?.v ?? -Infinity)).map((k) => k.t);
    for (const click of CLICKS.slice(1)) {
      assert.ok(
        peaks.some((t) => Math.abs(t - click) <= 1 / FPS + 1e-6),
        `a peak within one frame of the click at ${click} s (peaks at ${peaks.map((t) => t.toFixed(3)).join(', ')})`,
      );
    }
  });

  it('plays the audio with the playhead', async () => {
    await timeline().getByRole('button', { name: 'Play / pause' }).click();
    const pressedAt = await page.evaluate(() => performance.now());
    await timeline().locator('button[aria-label="Play / pause"][aria-pressed="true"]').waitFor();
    await page.waitForFunction(() => {
      const el = document.querySelector('#qv-timeline-audio audio[data-audio-input]');
      return el && !el.paused && el.currentTime > 0.2;
    }, null, { timeout: 30000 });
    // The element starts from the playhead of the moment it is told to play, and sounds only
    // once its output has started, which on a loaded machine takes a good part of a second while
    // the timeline clock runs on; the player sets its position again every 750 ms of play. The
    // times are therefore compared from the first of those settings on.
    const resyncedAt = pressedAt + 750 + 250;
    // Timeline and element time read together at successive playhead times.
    const compared = [];
    for (let i = 0; i < 200 && compared.length < 4; i += 1) {
      const { audio, playhead, text, now } = await page.evaluate(() => {
        const el = document.querySelector('#qv-timeline-audio audio[data-audio-input]');
        const shown = document.querySelector('button[aria-label="Playhead time"]')?.textContent ?? '';
        const [m, sec] = shown.split(':');
        return { audio: el.currentTime, playhead: Number(m) * 60 + Number(sec), text: shown, now: performance.now() };
      });
      // Near the loop's wrap the two may sit on either side of it.
      if (now >= resyncedAt && playhead > 0.1 && playhead < 1.8) {
        assert.ok(Math.abs(audio - playhead) <= 0.35, `audio at ${audio} s, playhead at ${playhead} s`);
        compared.push(playhead);
      }
      await page.waitForFunction((last) => document.querySelector('button[aria-label="Playhead time"]')?.textContent !== last, text);
    }
    assert.equal(compared.length, 4, 'the playhead was read inside the clip');
    await timeline().getByRole('button', { name: 'Play / pause' }).click();
    await timeline().locator('button[aria-label="Play / pause"][aria-pressed="false"]').waitFor();
  });

  it('exports a 1 s, 30 fps MP4 with the trimmed click track as its audio', async () => {
    await setDuration(1);
    await page.getByRole('button', { name: /^Project menu: / }).click();
    await clickSettled(page.getByRole('menuitem', { name: 'Export Animation' }));
    const dialog = page.getByRole('dialog', { name: 'Export Animation' });
    await dialog.waitFor();
    await page.waitForFunction(() => {
      const d = [...document.querySelectorAll('[role="dialog"]')].find((e) => e.textContent.includes('Export Animation'));
      const b = d && [...d.querySelectorAll('button')].find((x) => x.textContent.trim() === 'Export');
      return b && !b.disabled;
    });
    // Project audio is the default choice, shown by the mix's name.
    const audioChoice = dialog.locator('.ant-select').filter({ has: page.getByRole('combobox', { name: 'Audio' }) });
    assert.match(await audioChoice.textContent(), /click-120\.wav/);
    const out = join(dir, 'click.mp4');
    await queueDialogAnswers(target.url, [out]);
    await dialog.getByRole('button', { name: 'Export', exact: true }).click();
    await page.locator('.ant-notification-notice').filter({ hasText: 'Export complete' }).waitFor({ timeout: 90000 });
    const streams = probeStreams(out);
    const video = streams.find((s) => s.codec_type === 'video');
    const audio = streams.find((s) => s.codec_type === 'audio');
    assert.equal(Number(video.nb_read_frames), FPS);
    assert.ok(audio, 'the file has an audio stream');
    assert.ok(Math.abs(Number(audio.duration) - 1) < 0.05, `audio of ${audio.duration} s`);
    assert.deepEqual(pageErrors, []);
  });

  it('shows the audio row inside the timeline pane, and its menu inside the window', async () => {
    const rows = page.getByRole('region', { name: 'Audio timeline tracks' });
    const { height } = page.viewportSize();
    const inWindow = (box) => box !== null && box.y >= 0 && box.y + box.height <= height;
    const pane = await page.getByRole('region', { name: 'Timeline', exact: true }).boundingBox();
    const row = await rows.getByRole('group', { name: 'click-120.wav audio track' }).boundingBox();
    assert.ok(
      inWindow(row) && row.y >= pane.y && row.y + row.height <= pane.y + pane.height + 1,
      `the row ${JSON.stringify(row)} lies in the pane ${JSON.stringify(pane)} of a ${height} px window`,
    );
    // The row sits at the bottom of the window: its menu opens upwards, all of it on screen.
    await rows.getByRole('slider', { name: 'Move click-120.wav audio clip' }).click({ button: 'right' });
    const menu = page.getByRole('menu').filter({ has: page.getByRole('menuitem', { name: 'Split at playhead' }) });
    await menu.waitFor();
    const box = await menu.boundingBox();
    assert.ok(inWindow(box), `the menu ${JSON.stringify(box)} inside the ${height} px window`);
    assert.equal(await page.locator('.qv-title-bar').evaluate((e) => e.getBoundingClientRect().top), 0, 'the window is not scrolled');
    await page.keyboard.press('Escape');
    await menu.waitFor({ state: 'detached' });
    assert.deepEqual(pageErrors, []);
  });
});
