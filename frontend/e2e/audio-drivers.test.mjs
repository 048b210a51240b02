// Audio Level and Audio Band drivers as a user sets them up against quorvane-testhost: a WAV of
// known loudness steps (a 440 Hz tone at three levels, then a 5 kHz tone) is added as the
// project audio and a driver on a Threshold over a grey ramp is switched to Direct. The baked
// Level keyframes must match the level computed here from the same samples by the driver's
// rules (RMS of each 512-sample hop, normalised to the loudest, sampled at the frame times,
// passed through the attack/decay follower); the Band keyframes stay at the start value for
// the 440 Hz tone and reach the value an analysis of the file in numpy gives for the 5 kHz one.
// The shown frames follow the keyframes, still and played in Video and Live mode; a new frame
// rate or a moved audio clip bakes the driver anew, a switched-off driver too; the saved project
// opens unchanged and clean, and with its audio file gone keeps the baked driver while it is edited.
import assert from 'node:assert/strict';
import { mkdtempSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { PNG } from 'pngjs';
import { openMediaAsUser, queueDialogAnswers, searchAndAddEffect, writeRampFixture } from './media.mjs';
import { clickSettled } from './menu-motion.mjs';
import { artifactsDir, launchBrowser, startTarget } from './server.mjs';
import { functionsMenu, seekTo } from './timeline-user.mjs';
import { afterNewToast } from './wait.mjs';

const FPS = 30;
const RATE = 44100;
const HOP = 512;
const WINDOW = 2048;
// Seconds and amplitude of each 440 Hz step.
const STEPS = [
  [1, 0.1, 440],
  [1, 0.9, 440],
  [1, 0.45, 440],
  [1, 0.9, 5000],
];

function samples() {
  const out = [];
  let t0 = 0;
  for (const [secs, amp, hz] of STEPS) {
    const n = Math.round(secs * RATE);
    for (let i = 0; i < n; i++) out.push(amp * Math.sin((2 * Math.PI * hz * (t0 + i)) / RATE));
    t0 += n;
  }
  return Float64Array.from(out);
}

function writeWav(path, data) {
  const pcm = Buffer.alloc(data.length * 2);
  for (let i = 0; i < data.length; i++) pcm.writeInt16LE(Math.max(-32768, Math.min(32767, Math.round(data[i] * 32767))), i * 2);
  const head = Buffer.alloc(44);
  head.write('RIFF', 0);
  head.writeUInt32LE(36 + pcm.length, 4);
  head.write('WAVEfmt ', 8);
  head.writeUInt32LE(16, 16);
  head.writeUInt16LE(1, 20);
  head.writeUInt16LE(1, 22);
  head.writeUInt32LE(RATE, 24);
  head.writeUInt32LE(RATE * 2, 28);
  head.writeUInt16LE(2, 32);
  head.writeUInt16LE(16, 34);
  head.write('data', 36);
  head.writeUInt32LE(pcm.length, 40);
  writeFileSync(path, Buffer.concat([head, pcm]));
}

// The level series of the analysis: the RMS of the first hop of each full window, normalised.
function levelSeries(data) {
  const q = (v) => Math.max(-32768, Math.min(32767, Math.round(v * 32767))) / 32768;
  const rms = [];
  for (let p = 0; p + WINDOW <= data.length; p += HOP) {
    let sum = 0;
    for (let i = p; i < p + HOP; i++) sum += q(data[i]) ** 2;
    rms.push(Math.sqrt(sum / HOP));
  }
  const top = Math.max(...rms);
  return rms.map((v) => v / top);
}

// The expected Direct bake: baseline + followed level × amplitude × span, clamped.
function expectedDirect(series, { start, end, baseline, amplitude, min, max, attack, decay }) {
  const rate = RATE / HOP;
  const sample = (t) => {
    const p = Math.min(series.length - 1, t * rate);
    if (p < 0) return 0;
    const i = Math.floor(p);
    const b = series[Math.min(series.length - 1, i + 1)];
    return series[i] + (b - series[i]) * (p - i);
  };
  const n = Math.max(1, Math.round((end - start) * FPS));
  let y = 0;
  const out = [];
  for (let i = 0; i <= n; i++) {
    const t = start + ((end - start) * i) / n;
    const x = Math.min(1, Math.max(0, sample(t)));
    const dt = i === 0 ? 0 : (end - start) / n;
    const c = x > y ? attack : decay;
    y = c <= 0 ? x : y + (x - y) * (1 - Math.exp(-dt / c));
    out.push({ t, v: Math.min(max, Math.max(min, baseline + (y * amplitude * (max - min)) / 100)) });
  }
  return out;
}

describe('audio level drivers', { skip: !process.env.QV_E2E_HOST_EXE && 'needs quorvane-testhost (QV_E2E_HOST_EXE)', timeout: 300000 }, () => {
  let target;
  let browser;
  let page;
  let dir;
  let data;
  const pageErrors = [];
  const timeline = () => page.getByRole('region', { name: 'Timeline' });
  const inspector = () => page.getByRole('complementary', { name: 'Inspector' });
  const audioPanel = () => page.getByRole('complementary', { name: 'Audio Track' });
  // A point of a driver region's bar that its keyframes, one a frame over it, leave uncovered
  // (relative to the bar), where a user clicks to select it.
  const uncovered = (bar) =>
    bar.evaluate((el) => {
      const box = el.getBoundingClientRect();
      for (let y = 1; y < box.height; y += 1)
        for (let x = 1; x < box.width; x += 1) if (el.contains(document.elementFromPoint(box.left + x, box.top + y))) return { x, y };
      throw new Error('the region bar is covered everywhere');
    });

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'qv-audio-drivers-e2e-'));
    data = samples();
    writeWav(join(dir, 'steps.wav'), data);
    const fixture = writeRampFixture(join(dir, 'ramp.png'), 256, 32);
    target = await startTarget();
    browser = await launchBrowser(['--autoplay-policy=no-user-gesture-required']);
    page = await (await browser.newContext({ viewport: { width: 1400, height: 950 } })).newPage();
    page.on('pageerror', (e) => pageErrors.push(String(e)));
    await page.goto(target.url, { waitUntil: 'load' });
    await page.locator('.qv-title-bar').waitFor({ timeout: 15000 });
    await openMediaAsUser(page, target.url, fixture);
    await searchAndAddEffect(page, 'threshold', 'Threshold');
    await inspector().getByRole('heading', { name: 'Threshold' }).waitFor();
    await page.locator('.qv-title-bar').getByText('Video', { exact: true }).click();
    await timeline().getByRole('toolbar', { name: 'Transport' }).waitFor();
    await timeline().getByLabel('Frame rate').selectOption(String(FPS));
    const field = timeline().getByLabel('Animation duration seconds');
    await field.fill('4');
    await field.press('Enter');
  });

  after(async () => {
    await browser?.close();
    await target?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  it('bakes a Direct "Audio Level" driver that follows the level of the file', async () => {
    await page.getByRole('button', { name: 'Audio track' }).click();
    await audioPanel().waitFor();
    await queueDialogAnswers(target.url, [join(dir, 'steps.wav')]);
    await audioPanel().getByRole('button', { name: 'Add audio input' }).click();
    await clickSettled(audioPanel().getByRole('menuitem', { name: 'Audio file…' }));
    await audioPanel().locator('output[aria-label="Audio status"]', { hasText: 'Ready' }).waitFor({ timeout: 60000 });
    const baseline = Number(await inspector().getByRole('textbox', { name: 'Threshold', exact: true }).inputValue());
    const menu = await functionsMenu(page, 'threshold');
    await clickSettled(menu.getByRole('menuitem', { name: /^Audio/ }));
    await clickSettled(page.getByRole('menuitem', { name: 'Audio Level', exact: true }));
    const dialog = page.getByRole('dialog', { name: 'Add an audio driver' });
    await dialog.getByRole('combobox', { name: 'Mode' }).click();
    await clickSettled(page.getByRole('option', { name: 'Direct', exact: true }));
    await dialog.getByRole('group', { name: 'Audio driver preview' }).getByRole('img', { name: 'Output · Direct' }).waitFor();
    await page.screenshot({ path: join(artifactsDir(), 'audio-level-driver.png') });
    await dialog.getByRole('button', { name: 'Close' }).click();
    await dialog.waitFor({ state: 'detached' });
    await page.waitForFunction(() => document.querySelectorAll('.qv-tl-key.qv-generated[data-value]').length > 80, null, { timeout: 30000 });
    const keys = await timeline()
      .locator('.qv-tl-key.qv-generated[data-value]')
      .evaluateAll((els) => els.map((e) => ({ t: Number(e.dataset.time), v: Number(e.dataset.value) })).sort((a, b) => a.t - b.t));
    const expected = expectedDirect(levelSeries(data), { start: 0, end: 4, baseline, amplitude: 50, min: 0, max: 255, attack: 0.02, decay: 0.15 });
    assert.equal(keys.length, expected.length, `keyframes: ${keys.length}`);
    const worst = Math.max(...keys.map((k, i) => Math.abs(k.v - expected[i].v)));
    assert.ok(worst < 0.05, `largest difference ${worst}`);
  });

  // The share of white pixels in the canvas's middle row (the ramp above the threshold); with
  // `clip`, the canvas's box, the page is shot at once instead of waiting for the canvas to be
  // still, as it never is while playing.
  async function whiteShare(clip) {
    const shot = PNG.sync.read(clip ? await page.screenshot({ clip }) : await page.locator('canvas.qv-canvas-element').screenshot());
    const y = Math.floor(shot.height / 2);
    let n = 0;
    let lit = 0;
    for (let x = 0; x < shot.width; x++) {
      const v = shot.data[(y * shot.width + x) * 4];
      if (v > 200) n++;
      if (v > 200 || v < 50) lit++;
    }
    return n / Math.max(1, lit);
  }

  it('bakes a Direct "Audio Band" driver on the Presence range: quiet for the 440 Hz tone, loud for the 5 kHz one', async () => {
    const functions = await functionsMenu(page, 'threshold');
    await clickSettled(functions.getByRole('menuitem', { name: 'Delete all keyframes for input' }));
    await page.waitForFunction(() => document.querySelectorAll('.qv-tl-key.qv-generated[data-value]').length === 0, null, { timeout: 30000 });
    const menu = await functionsMenu(page, 'threshold');
    await clickSettled(menu.getByRole('menuitem', { name: /^Audio/ }));
    await clickSettled(page.getByRole('menuitem', { name: 'Audio Band', exact: true }));
    const dialog = page.getByRole('dialog', { name: 'Add an audio driver' });
    await dialog.getByRole('combobox', { name: 'Mode' }).click();
    await clickSettled(page.getByRole('option', { name: 'Direct', exact: true }));
    await dialog.getByRole('combobox', { name: 'Range' }).click();
    await clickSettled(page.getByRole('option', { name: 'Presence', exact: true }));
    await dialog.getByRole('group', { name: 'Audio driver preview' }).getByRole('img', { name: 'Output · Direct' }).waitFor();
    await page.screenshot({ path: join(artifactsDir(), 'audio-band-driver.png') });
    await dialog.getByRole('button', { name: 'Close' }).click();
    await dialog.waitFor({ state: 'detached' });
    await page.waitForFunction(() => document.querySelectorAll('.qv-tl-key.qv-generated[data-value]').length > 80, null, { timeout: 30000 });
    const keys = await timeline()
      .locator('.qv-tl-key.qv-generated[data-value]')
      .evaluateAll((els) => els.map((e) => ({ t: Number(e.dataset.time), v: Number(e.dataset.value) })).sort((a, b) => a.t - b.t));
    const at = (t) => keys.reduce((best, k) => (Math.abs(k.t - t) < Math.abs(best.t - t) ? k : best)).v;
    for (const t of [0.5, 1.5, 2.5]) assert.ok(Math.abs(at(t) - 128) < 3, `${at(t)} at ${t} s`);
    // The steady 5 kHz tone fills one of the five detailed bands of the range: the range's
    // overlap-weighted mean then reads 0.176 (from the same analysis in numpy: Hann window,
    // 2048-point FFT, bands normalised to their loudest frame, the click at 3 s the loudest).
    assert.ok(Math.abs(at(3.5) - 150.42) < 0.5, `${at(3.5)} at 3.5 s`);
    assert.ok(at(3.0) > 175, `${at(3.0)} at the switch to 5 kHz`);
    // The shown frames follow the keyframes: a threshold of 128 leaves half of the ramp white,
    // one of 150.4 about 41 %.
    for (const [t, low, high] of [
      ['00:01.500', 0.46, 0.54],
      ['00:03.500', 0.37, 0.45],
    ]) {
      await seekTo(page, t);
      const started = Date.now();
      let share = await whiteShare();
      while ((share < low || share > high) && Date.now() - started < 15000) {
        await page.waitForTimeout(100);
        share = await whiteShare();
      }
      assert.ok(share >= low && share <= high, `white share ${share} at ${t}`);
    }
    await page.screenshot({ path: join(artifactsDir(), 'audio-band-frame.png') });
  });

  // Plays and samples the shown frames with the playhead time read before and after each
  // screenshot, until both stretches of the file (the 440 Hz tone up to 3 s, the 5 kHz tone
  // after it) have samples whose two readings lie inside them.
  const quiet = (x) => x.t0 > 0.3 && x.t1 < 2.7 && x.t1 >= x.t0;
  const tone = (x) => x.t0 > 3.4 && x.t1 >= x.t0;
  async function playedShares() {
    const play = timeline().getByRole('button', { name: 'Play / pause' });
    const playing = () => timeline().locator('button[aria-label="Play / pause"][aria-pressed="true"]');
    const playhead = () =>
      page.evaluate(() => {
        const [m, s] = (document.querySelector('button[aria-label="Playhead time"]')?.textContent ?? '').split(':');
        return Number(m) * 60 + Number(s);
      });
    const samples = [];
    const enough = () => samples.filter(quiet).length >= 3 && samples.filter(tone).length >= 2;
    // Played through to the end and not around: on a loaded machine one sample (a screenshot)
    // can take longer than the tone's last 0.6 s before a wrap, so that no sample of a looping
    // play lies inside it. Each round starts the stretch still short of samples.
    const loop = timeline().getByRole('button', { name: 'Loop', exact: true });
    const looped = (await loop.getAttribute('aria-pressed')) === 'true';
    if (looped) await loop.click();
    for (let round = 0; round < 5 && !enough(); round++) {
      await seekTo(page, samples.filter(quiet).length < 3 ? '00:00.000' : '00:03.450');
      await play.click();
      await playing().waitFor();
      const clip = await page.locator('canvas.qv-canvas-element').boundingBox();
      while (!enough() && (await playing().count()) > 0) {
        const t0 = await playhead();
        const share = await whiteShare(clip);
        const t1 = await playhead();
        samples.push({ t0, t1, share });
        if (t1 < t0 || t1 > 3.9) break;
      }
      if ((await playing().count()) > 0) await play.click();
      await timeline().locator('button[aria-label="Play / pause"][aria-pressed="false"]').waitFor();
    }
    if (looped) await loop.click();
    return samples;
  }

  for (const mode of ['Video', 'Live']) {
    it(`shows played frames that follow the band driver in ${mode} mode`, async () => {
      await page.locator('.qv-title-bar').getByText(mode, { exact: true }).click();
      const samples = await playedShares();
      const inQuiet = samples.filter(quiet);
      const inTone = samples.filter(tone);
      assert.ok(inQuiet.length >= 3 && inTone.length >= 2, `${inQuiet.length} and ${inTone.length} samples`);
      for (const x of inQuiet) assert.ok(x.share > 0.45 && x.share < 0.55, `white share ${x.share} at ${x.t0}–${x.t1} s`);
      for (const x of inTone) assert.ok(x.share > 0.36 && x.share < 0.46, `white share ${x.share} at ${x.t0}–${x.t1} s`);
    });
  }

  it('bakes the driver anew for a new frame rate, and undo brings the old keyframes back', async () => {
    await page.locator('.qv-title-bar').getByText('Video', { exact: true }).click();
    const count = () => timeline().locator('.qv-tl-key.qv-generated[data-value]').count();
    assert.equal(await count(), 4 * FPS + 1);
    await timeline().getByLabel('Frame rate').selectOption('24');
    await page.waitForFunction(() => document.querySelectorAll('.qv-tl-key.qv-generated[data-value]').length === 4 * 24 + 1, null, { timeout: 30000 });
    await page.evaluate(() => document.activeElement instanceof HTMLElement && document.activeElement.blur());
    await page.keyboard.press('Control+z');
    await page.waitForFunction((n) => document.querySelectorAll('.qv-tl-key.qv-generated[data-value]').length === n, 4 * FPS + 1, { timeout: 30000 });
    assert.equal(await timeline().getByLabel('Frame rate').inputValue(), String(FPS));
  });

  it('bakes the driver anew when the audio moves on the timeline', async () => {
    const keys = () =>
      timeline()
        .locator('.qv-tl-key.qv-generated[data-value]')
        .evaluateAll((els) => els.map((e) => ({ t: Number(e.dataset.time), v: Number(e.dataset.value) })).sort((a, b) => a.t - b.t));
    const before = await keys();
    const start = page.getByRole('complementary', { name: 'Audio Track' }).getByLabel('Start', { exact: true });
    await start.fill('1');
    await start.press('Enter');
    await page.waitForFunction((v) => document.querySelectorAll('.qv-tl-key.qv-generated[data-value]')[30]?.dataset.value !== v, String(before[30].v), { timeout: 30000 }).catch(() => {});
    await page.waitForTimeout(300);
    const after = await keys();
    assert.equal(after.length, before.length);
    // Before the clip the signal is 0; from 1 s on each frame shows what the frame a second
    // earlier showed (the follower starts one step earlier in the clip, a small difference).
    for (let i = 0; i < after.length; i++) {
      const want = i < FPS ? 128 : before[i - FPS].v;
      assert.ok(Math.abs(after[i].v - want) < 0.5, `${after[i].v} at ${after[i].t} s, want ${want}`);
    }
  });

  // A switched-off driver is baked with the others: switched on again after the audio moved
  // back to the start, it plays the audio where it now is, as the keyframes a second later did
  // while the audio started at 1 s.
  it('bakes a switched-off driver for audio moved meanwhile, and plays that once switched on', async () => {
    const keys = () =>
      timeline()
        .locator('.qv-tl-key.qv-generated[data-value]')
        .evaluateAll((els) => els.map((e) => ({ t: Number(e.dataset.time), v: Number(e.dataset.value) })).sort((a, b) => a.t - b.t));
    const editor = page.getByRole('region', { name: 'Audio driver editor' });
    if (!(await editor.isVisible())) {
      const bar = timeline().getByRole('button', { name: 'Preset region Audio Band' });
      await bar.click({ position: await uncovered(bar) });
    }
    const before = await keys();
    await editor.getByRole('button', { name: 'Disable animation' }).click();
    await editor.getByRole('button', { name: 'Enable animation' }).waitFor();
    const start = audioPanel().getByLabel('Start', { exact: true });
    await start.fill('0');
    await start.press('Enter');
    await editor.getByRole('button', { name: 'Enable animation' }).click();
    await editor.getByRole('button', { name: 'Disable animation' }).waitFor();
    const after = await keys();
    assert.equal(after.length, before.length);
    for (let i = 0; i + FPS < after.length; i++) {
      const want = before[i + FPS].v;
      assert.ok(Math.abs(after[i].v - want) < 0.5, `${after[i].v} at ${after[i].t} s, want ${want}`);
    }
  });

  it('opens the saved project with its audio and the baked driver, unchanged and clean', async () => {
    const keys = () =>
      timeline()
        .locator('.qv-tl-key.qv-generated[data-value]')
        .evaluateAll((els) => els.map((e) => [Number(e.dataset.time), Number(e.dataset.value)]).sort((a, b) => a[0] - b[0]));
    const before = await keys();
    const blur = () => page.evaluate(() => document.activeElement instanceof HTMLElement && document.activeElement.blur());
    const path = join(dir, 'drivers.qvane');
    await queueDialogAnswers(target.url, [path]);
    await blur();
    await page.keyboard.press('Control+s');
    const save = page.getByRole('dialog', { name: 'Save Project' });
    await save.waitFor();
    await save.getByLabel('Name').fill('drivers');
    await save.getByLabel('Name').press('Enter');
    await page.getByText('Saved "drivers"').first().waitFor();
    await save.waitFor({ state: 'hidden' });
    await blur();
    await page.keyboard.press('Control+w');
    await page.locator('.qv-welcome-screen').waitFor();
    await queueDialogAnswers(target.url, [path]);
    await afterNewToast(page, 'project loaded', () => page.locator('.qv-welcome-screen').getByRole('button', { name: 'Open Project' }).click());
    if (!(await audioPanel().isVisible())) await page.getByRole('button', { name: 'Audio track' }).click();
    await audioPanel().locator('output[aria-label="Audio status"]', { hasText: 'Ready' }).waitFor({ timeout: 60000 });
    await page.locator('.qv-title-bar').getByText('Video', { exact: true }).click();
    await page.waitForFunction((n) => document.querySelectorAll('.qv-tl-key.qv-generated[data-value]').length === n, before.length, { timeout: 30000 });
    await page.waitForTimeout(500);
    assert.deepEqual(await keys(), before);
    await blur();
    await page.keyboard.press('Control+w');
    const question = page.getByRole('dialog', { name: 'Unsaved changes' });
    const asked = await question.waitFor({ timeout: 1500 }).then(() => true, () => false);
    await page.screenshot({ path: join(artifactsDir(), 'audio-drivers-reopened.png') });
    if (asked) await question.getByRole('button', { name: "Don't Save" }).click();
    assert.equal(asked, false, 'the reopened project asks to save changes nobody made');
  });

  // The saved project opened after its audio file was moved away: the driver keeps its baked
  // keyframes, and editing it without the audio keeps them too (those inside a shortened span).
  it('keeps the baked driver of a project whose audio is missing while the driver is edited', async () => {
    const keys = () =>
      timeline()
        .locator('.qv-tl-key.qv-generated[data-value]')
        .evaluateAll((els) => els.map((e) => [Number(e.dataset.time), Number(e.dataset.value)]).sort((a, b) => a[0] - b[0]));
    renameSync(join(dir, 'steps.wav'), join(dir, 'steps-moved.wav'));
    await queueDialogAnswers(target.url, [join(dir, 'drivers.qvane')]);
    await afterNewToast(page, 'Audio source unavailable', () => page.locator('.qv-welcome-screen').getByRole('button', { name: 'Open Project' }).click());
    const missing = page.getByRole('dialog', { name: 'Missing media' });
    await missing.waitFor();
    await missing.getByText('steps.wav', { exact: true }).waitFor();
    await missing.locator('.ant-modal-footer').getByRole('button', { name: 'Close' }).click();
    await missing.waitFor({ state: 'hidden' });
    await page.locator('.qv-title-bar').getByText('Video', { exact: true }).click();
    await page.waitForFunction((n) => document.querySelectorAll('.qv-tl-key.qv-generated[data-value]').length === n, 4 * FPS + 1, { timeout: 30000 });
    const before = await keys();
    const bar = timeline().getByRole('button', { name: 'Preset region Audio Band' });
    await bar.click({ position: await uncovered(bar) });
    const editor = page.getByRole('region', { name: 'Audio driver editor' });
    const amplitude = editor.getByRole('textbox', { name: 'Amplitude' });
    await amplitude.click();
    await amplitude.fill('80');
    await amplitude.press('Enter');
    const shows = (label, value) =>
      page.waitForFunction(([l, v]) => parseFloat(document.querySelector(`section[aria-label="Audio driver editor"] input[aria-label="${l}"]`)?.value ?? '') === v, [label, value]);
    await shows('Amplitude', 80);
    assert.deepEqual(await keys(), before);
    const end = editor.getByRole('textbox', { name: 'End' });
    await end.click();
    await end.fill('2');
    await end.press('Enter');
    await shows('Duration', 2);
    assert.deepEqual(await keys(), before.filter(([t]) => t <= 2 + 1e-9));
  });

  it('leaves no page errors', () => {
    assert.deepEqual(pageErrors, []);
  });
});
