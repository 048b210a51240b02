// A project audio mix as a user makes it against quorvane-testhost with Debian's FFmpeg: tones
// at odd sample rates (MP3 at 22.05 kHz, FLAC at 96 kHz) are added through the Audio Track
// inspector, placed, trimmed, faded and muted in the audio source editor, and the animation is
// exported to MP4 through the dialog; the file's audio is decoded and its loudness measured over
// the timeline. With the test PulseAudio server, a placed file beside a muted live input is
// recorded into a take, whose WAV holds the file where the timeline plays it.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { addAudioFileAsUser, testPulseServer } from './audio-user.mjs';
import { discoveryOf, pairedConnection, postRpc, switchAiControlOn } from './automation-rpc.mjs';
import { openMediaAsUser, openMediaInVideoMode, queueDialogAnswers, writeRampFixture } from './media.mjs';
import { clickSettled } from './menu-motion.mjs';
import { artifactsDir, launchBrowser, startTarget } from './server.mjs';

const FPS = 30;
const RATE = 8000;

// A tone of amplitude 0.5 (RMS 0.35): the sine source's own amplitude is 1/8.
const TONE_RMS = 0.5 / Math.SQRT2;

function tone(path, frequency, rate, seconds) {
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', `sine=frequency=${frequency}:sample_rate=${rate}:duration=${seconds}`, '-af', 'volume=4', '-ac', '1', path]);
  return path;
}

function streams(path) {
  return JSON.parse(execFileSync('ffprobe', ['-v', 'error', '-show_entries', 'stream=codec_type,duration,sample_rate', '-of', 'json', path]).toString()).streams;
}

// The file's audio as mono samples at 8 kHz from the file's time 0 (an audio stream that starts
// later, as a delayed mix does, is preceded by the silence a player plays).
function samples(path) {
  const raw = execFileSync('ffmpeg', ['-v', 'error', '-i', path, '-vn', '-af', 'aresample=async=1:first_pts=0', '-ac', '1', '-ar', String(RATE), '-f', 'f32le', '-'], { maxBuffer: 64 << 20 });
  return new Float32Array(raw.buffer, raw.byteOffset, raw.byteLength / 4);
}

function rms(data, from, to) {
  const a = Math.round(from * RATE);
  const b = Math.min(data.length, Math.round(to * RATE));
  let sum = 0;
  for (let i = a; i < b; i++) sum += data[i] * data[i];
  return b > a ? Math.sqrt(sum / (b - a)) : 0;
}

describe('exporting a placed, trimmed and faded audio mix', { skip: !process.env.QV_E2E_HOST_EXE && 'needs quorvane-testhost (QV_E2E_HOST_EXE)', timeout: 300000 }, () => {
  let target;
  let browser;
  let page;
  let dir;
  const pageErrors = [];
  const exportBodies = [];
  const shots = artifactsDir();
  const timeline = () => page.getByRole('region', { name: 'Timeline' });
  const audioPanel = () => page.getByRole('complementary', { name: 'Audio Track' });
  const rows = () => page.getByRole('region', { name: 'Audio timeline tracks' });
  const editor = () => page.getByRole('region', { name: 'Audio source editor' });
  const commandOf = (url) => decodeURIComponent(new URL(url).pathname.slice('/invoke/'.length));

  async function setField(scope, label, value) {
    const field = scope.getByRole('spinbutton', { name: label, exact: true });
    await field.fill(String(value));
    await field.press('Enter');
  }

  const addFile = (path) => addAudioFileAsUser(page, target.url, path);

  const ready = () => audioPanel().locator('output[aria-label="Audio status"]', { hasText: 'Ready' }).waitFor({ timeout: 60000 });

  async function exportTo(name) {
    await page.getByRole('button', { name: /^Project menu: / }).click();
    await clickSettled(page.getByRole('menuitem', { name: 'Export Animation' }));
    const dialog = page.getByRole('dialog', { name: 'Export Animation' });
    await dialog.waitFor();
    await page.waitForFunction(() => {
      const d = [...document.querySelectorAll('[role="dialog"]')].find((e) => e.textContent.includes('Export Animation'));
      const b = d && [...d.querySelectorAll('button')].find((x) => x.textContent.trim() === 'Export');
      return b && !b.disabled;
    });
    const out = join(dir, name);
    await queueDialogAnswers(target.url, [out]);
    await dialog.getByRole('button', { name: 'Export', exact: true }).click();
    await page.locator('.ant-notification-notice').filter({ hasText: 'Export complete' }).filter({ hasText: out }).waitFor({ timeout: 90000 });
    await dialog.waitFor({ state: 'hidden' });
    return out;
  }

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'qv-audio-mix-export-e2e-'));
    const fixture = writeRampFixture(join(dir, 'ramp.png'), 64, 48);
    target = await startTarget();
    browser = await launchBrowser();
    page = await (await browser.newContext({ viewport: { width: 1400, height: 950 } })).newPage();
    page.on('pageerror', (e) => pageErrors.push(String(e)));
    page.on('request', (r) => {
      if (commandOf(r.url()) === 'export_animation') exportBodies.push(JSON.parse(r.postData()));
    });
    await openMediaInVideoMode(page, target.url, fixture);
    await timeline().getByLabel('Frame rate').selectOption(String(FPS));
    const seconds = timeline().getByLabel('Animation duration seconds');
    await seconds.fill('3');
    await seconds.press('Enter');
    await page.getByRole('button', { name: 'Audio track' }).click();
    await audioPanel().waitFor();
  });

  after(async () => {
    await browser?.close();
    await target?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  it('exports a 22.05 kHz MP3 moved to start at 1 s: silence first, the tone after', async () => {
    await addFile(tone(join(dir, 'tone-22k.mp3'), 440, 22050, 2));
    await ready();
    await rows().getByRole('button', { name: 'Edit tone-22k.mp3' }).click();
    await editor().waitFor();
    await setField(editor(), 'Timeline Start', 1);
    await ready();
    await page.screenshot({ path: join(shots, 'audio-mix-moved.png') });
    const out = await exportTo('moved.mp4');
    assert.equal(exportBodies.at(-1).config.audio?.enabled, true);
    assert.deepEqual(streams(out).map((s) => s.codec_type).sort(), ['audio', 'video']);
    const data = samples(out);
    assert.ok(Math.abs(data.length / RATE - 3) < 0.1, `audio of ${data.length / RATE} s`);
    assert.ok(rms(data, 0.05, 0.9) < 0.01, 'silent before 1 s');
    const level = rms(data, 1.1, 2.9);
    assert.ok(Math.abs(level - TONE_RMS) < 0.05, `the tone at its level from 1 s to 3 s (RMS ${level})`);
  });

  it('exports a trimmed, faded, half-level clip with a muted 96 kHz FLAC beside it', async () => {
    await setField(editor(), 'Timeline Start', 0);
    await ready();
    await setField(editor(), 'Source Start', 0.5);
    await ready();
    await setField(editor(), 'Fade In', 0.5);
    await ready();
    await setField(editor(), 'Level', 50);
    await ready();
    await addFile(tone(join(dir, 'tone-96k.flac'), 880, 96000, 3));
    await ready();
    await audioPanel().getByRole('button', { name: 'Mute tone-96k.flac' }).click();
    await ready();
    await page.screenshot({ path: join(shots, 'audio-mix-two.png') });
    const out = await exportTo('mix.mp4');
    const data = samples(out);
    assert.ok(Math.abs(data.length / RATE - 3) < 0.1, `audio of ${data.length / RATE} s`);
    // Trimmed to start at 0.5 s, fading in to 1 s, at half level until its end at 2 s; the
    // muted FLAC adds nothing over its 3 s.
    assert.ok(rms(data, 0.05, 0.45) < 0.01, 'silent before the trimmed start');
    const fading = [rms(data, 0.55, 0.7), rms(data, 0.8, 0.95)];
    const level = rms(data, 1.05, 1.95);
    assert.ok(Math.abs(level - TONE_RMS / 2) < 0.03, `half level after the fade (RMS ${level})`);
    assert.ok(fading[0] < fading[1] && fading[1] < level, `rising through the fade (RMS ${fading.join(', ')})`);
    assert.ok(rms(data, 2.05, 2.95) < 0.01, 'silent after the clip with the other input muted');
  });

  it('exports the whole mix moved to start at 1 s, cut at the end of the project', async () => {
    const timing = audioPanel().getByRole('region', { name: 'Mix timing' });
    await setField(timing, 'Start', 1);
    const out = await exportTo('mix-moved.mp4');
    assert.equal(exportBodies.at(-1).config.audio.startOffsetSecs, 1);
    const data = samples(out);
    assert.ok(Math.abs(data.length / RATE - 3) < 0.1, `audio of ${data.length / RATE} s`);
    // The clip of mix time 0.5 s to 2 s now plays from 1.5 s to 3 s.
    assert.ok(rms(data, 0.05, 1.45) < 0.01, 'silent before 1.5 s');
    const level = rms(data, 2.05, 2.95);
    assert.ok(Math.abs(level - TONE_RMS / 2) < 0.03, `half level from 2 s (RMS ${level})`);
    assert.deepEqual(pageErrors, []);
  });

  it('exports an input unmuted a moment ago, while the rebuilt mix is still being prepared', async () => {
    // The rebuild the unmute starts answers only once the export has been sent, as a long mix
    // does: the export carries the inputs as they are now all the same.
    let release;
    const sent = new Promise((resolve) => (release = resolve));
    // Only the rebuild is held: what the export asks for after its save dialog goes through.
    let exporting = false;
    const onRequest = (r) => {
      const command = commandOf(r.url());
      if (command === 'plugin:dialog|save') exporting = true;
      if (command === 'export_animation') release();
    };
    page.on('request', onRequest);
    await page.route('**/invoke/prepare_audio_mix', async (route) => {
      if (!exporting) await sent;
      await route.continue();
    });
    try {
      await audioPanel().getByRole('button', { name: 'Mute tone-96k.flac' }).click();
      const out = await exportTo('unmuted.mp4');
      const data = samples(out);
      // The FLAC, at full level over its 3 s of mix time, now plays from 1 s with the mix; the
      // MP3 joins it at 1.5 s.
      assert.ok(rms(data, 0.05, 0.95) < 0.01, 'silent before 1 s');
      const level = rms(data, 1.05, 1.45);
      assert.ok(Math.abs(level - TONE_RMS) < 0.03, `the unmuted FLAC from 1 s (RMS ${level})`);
    } finally {
      release();
      page.off('request', onRequest);
      await page.unroute('**/invoke/prepare_audio_mix');
    }
    await ready();
    assert.deepEqual(pageErrors, []);
  });
});

const liveSkip = !process.env.QV_E2E_HOST_EXE ? 'needs quorvane-testhost (QV_E2E_HOST_EXE)' : !testPulseServer() ? 'needs the test PulseAudio server (qv_test_pulse_server, its PULSE_SERVER)' : false;

describe('a placed file in a live take', { skip: liveSkip, timeout: 300000 }, () => {
  let target;
  let browser;
  let page;
  let dir;
  let connection;
  const pageErrors = [];
  const timeline = () => page.getByRole('region', { name: 'Timeline' });
  const audioPanel = () => page.getByRole('complementary', { name: 'Audio Track' });
  const status = (text) => audioPanel().locator('output[aria-label="Audio status"]', { hasText: text }).waitFor({ timeout: 60000 });
  const playheadSecs = () =>
    page.evaluate(() => {
      const [m, s] = (document.querySelector('button[aria-label="Playhead time"]')?.textContent ?? '').split(':');
      return Number(m) * 60 + Number(s);
    });

  async function rpc(method, params = {}) {
    const answer = await postRpc(connection, discoveryOf(connection), method, params);
    assert.ok(answer.body && !answer.body.error, `${method}: ${answer.text}`);
    return answer.body.result;
  }

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'qv-audio-mix-take-e2e-'));
    const fixture = writeRampFixture(join(dir, 'ramp.png'), 64, 48);
    target = await startTarget();
    browser = await launchBrowser(['--autoplay-policy=no-user-gesture-required']);
    page = await (await browser.newContext({ viewport: { width: 1400, height: 950 } })).newPage();
    page.on('pageerror', (e) => pageErrors.push(String(e)));
    await page.goto(target.url, { waitUntil: 'load' });
    await page.locator('.qv-title-bar').waitFor({ timeout: 15000 });
    await openMediaAsUser(page, target.url, fixture);
    await switchAiControlOn(page);
    connection = await pairedConnection(target.url, { name: 'Take agent', edit: true, readRoots: [], writeRoots: [] });
    await page.locator('.qv-title-bar').getByText('Video', { exact: true }).click();
    await timeline().getByRole('toolbar', { name: 'Transport' }).waitFor();
    const seconds = timeline().getByLabel('Animation duration seconds');
    await seconds.fill('4');
    await seconds.press('Enter');
  });

  after(async () => {
    await browser?.close();
    await target?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  it('records the file of a live mix from where its clip was moved to, to its end', async () => {
    await page.getByRole('button', { name: 'Audio track' }).click();
    await audioPanel().waitFor();
    await audioPanel().getByRole('button', { name: 'Add audio input' }).click();
    await clickSettled(audioPanel().getByRole('menuitem', { name: 'Test Input — default' }));
    await status('Monitoring');
    // The device's own tone stays out of the take: only the file is heard.
    await audioPanel().getByRole('button', { name: 'Mute Test Input' }).click();
    await queueDialogAnswers(target.url, [tone(join(dir, 'tone.mp3'), 440, 22050, 2)]);
    await audioPanel().getByRole('button', { name: 'Add audio input' }).click();
    await clickSettled(audioPanel().getByRole('menuitem', { name: 'Audio file…' }));
    const rows = page.getByRole('region', { name: 'Audio timeline tracks' });
    await rows.getByRole('button', { name: 'Edit tone.mp3' }).click();
    const field = page.getByRole('region', { name: 'Audio source editor' }).getByRole('spinbutton', { name: 'Timeline Start', exact: true });
    await field.fill('1');
    await field.press('Enter');
    // The mix of the moved clip is ready (the status reads the live capture once the file's
    // analysis is done) and the session armed again for it delivers frames.
    await status('Monitoring');
    const tms = () => page.evaluate(() => Number(document.querySelector('.qv-live-visualizer')?.dataset.tms || 0));
    await page.waitForTimeout(1000);
    const before = await tms();
    await page.waitForFunction((t) => Number(document.querySelector('.qv-live-visualizer')?.dataset.tms || 0) > t, before, { timeout: 30000 });
    assert.equal((await rpc('set_audio_controls', { recordingArmed: true })).recordingArmed, true);

    const play = timeline().getByRole('button', { name: 'Play / pause' });
    await play.click();
    await timeline().locator('button[aria-label="Play / pause"][aria-pressed="true"]').waitFor();
    await page.waitForFunction(() => {
      const [m, s] = (document.querySelector('button[aria-label="Playhead time"]')?.textContent ?? '').split(':');
      return Number(m) * 60 + Number(s) >= 3.3;
    }, null, { timeout: 60000 });
    await play.click();
    await timeline().locator('button[aria-label="Play / pause"][aria-pressed="false"]').waitFor();
    assert.ok((await playheadSecs()) >= 3.3);
    await page.locator('.qv-toast', { hasText: 'Take recorded' }).waitFor({ timeout: 60000 });
    await status('Ready');
    const [take] = (await rpc('get_audio_state')).source.inputs;
    assert.equal(take.kind, 'file');
    // The take's time 0 is the timeline time it started at.
    const start = -take.offsetSec;
    assert.ok(start >= 0 && start < 0.5, `the take starts at ${start} s`);
    const data = samples(take.path);
    const at = (from, to) => rms(data, from - start, to - start);
    assert.ok(at(0.3, 0.8) < 0.02, `no file before 1 s (RMS ${at(0.3, 0.8)})`);
    for (const [from, to] of [
      [1.3, 1.8],
      [2.3, 2.8],
    ]) {
      assert.ok(at(from, to) > TONE_RMS / 2, `the file from ${from} s to ${to} s (RMS ${at(from, to)})`);
    }
    assert.deepEqual(pageErrors, []);
  });
});
