// Live audio input as a user works with it against quorvane-testhost on the private PulseAudio
// server of the audio tests (qv_test_pulse_server: a pipe source "Test Input" fed a tone). The
// host must run with that server's PULSE_SERVER and PULSE_CLIENTCONFIG. The input is added
// through the Audio Track inspector and the visualizer moves with it; a take armed by a paired
// client records while the timeline plays, bakes into the "Audio Level" driver on a Threshold
// and leaves a WAV of the played length as the project audio, in one step that undo takes back
// and redo brings again. A take stopped while its recording's start is still on its way is
// finished only after that start, so no recording is left running. An input of the test's own
// that is taken away mid-capture shows its error once and leaves no levels behind.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { closeSync, constants, existsSync, mkdtempSync, openSync, rmSync, writeSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { testPulseServer } from './audio-user.mjs';
import { discoveryOf, pairedConnection, postRpc, switchAiControlOn } from './automation-rpc.mjs';
import { openMediaAsUser, searchAndAddEffect, writeRampFixture } from './media.mjs';
import { clickSettled } from './menu-motion.mjs';
import { artifactsDir, launchBrowser, startTarget } from './server.mjs';
import { functionsMenu } from './timeline-user.mjs';

const skip = !process.env.QV_E2E_HOST_EXE ? 'needs quorvane-testhost (QV_E2E_HOST_EXE)' : !testPulseServer() ? 'needs the test PulseAudio server (qv_test_pulse_server, its PULSE_SERVER)' : false;

function durationOf(path) {
  return Number(execFileSync('ffprobe', ['-v', 'error', '-show_entries', 'format=duration', '-of', 'csv=p=0', path], { encoding: 'utf8' }).trim());
}

describe('live audio input', { skip, timeout: 300000 }, () => {
  let target;
  let browser;
  let page;
  let dir;
  let connection;
  const pageErrors = [];
  const timeline = () => page.getByRole('region', { name: 'Timeline' });
  const audioPanel = () => page.getByRole('complementary', { name: 'Audio Track' });
  const visualizer = () => audioPanel().getByRole('img', { name: 'Live audio visualizer' });

  async function rpc(method, params = {}) {
    const answer = await postRpc(connection, discoveryOf(connection), method, params);
    assert.ok(answer.body && !answer.body.error, `${method}: ${answer.text}`);
    return answer.body.result;
  }

  /** Presses `keys` (undo or redo) and answers the history's move and the step it lands on, "undo {label}" or "redo {label}". */
  async function historyMove(keys) {
    const logged = page.waitForRequest((r) => {
      if (!r.url().includes('log_from_frontend')) return false;
      const record = JSON.parse(r.postData() ?? '{}').record;
      return record?.target === 'quorvane::ui::history' && (record.message === 'undo' || record.message === 'redo');
    });
    await page.keyboard.press(keys);
    const record = JSON.parse((await logged).postData()).record;
    return `${record.message} ${record.fields?.label}`;
  }

  const playheadSecs = () =>
    page.evaluate(() => {
      const [m, s] = (document.querySelector('button[aria-label="Playhead time"]')?.textContent ?? '').split(':');
      return Number(m) * 60 + Number(s);
    });

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'qv-live-audio-e2e-'));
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
    await searchAndAddEffect(page, 'threshold', 'Threshold');
    await page.locator('.qv-title-bar').getByText('Video', { exact: true }).click();
    await timeline().getByRole('toolbar', { name: 'Transport' }).waitFor();
    const field = timeline().getByLabel('Animation duration seconds');
    await field.fill('4');
    await field.press('Enter');
  });

  after(async () => {
    if (page) await page.screenshot({ path: join(artifactsDir(), 'live-audio-last.png') }).catch(() => {});
    await browser?.close();
    await target?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  it('adds the test input and the visualizer moves with its tone', async () => {
    await page.getByRole('button', { name: 'Audio track' }).click();
    await audioPanel().waitFor();
    await audioPanel().getByRole('button', { name: 'Add audio input' }).click();
    await clickSettled(audioPanel().getByRole('menuitem', { name: 'Test Input — default' }));
    await audioPanel().locator('output[aria-label="Audio status"]', { hasText: 'Monitoring' }).waitFor({ timeout: 30000 });
    // Frames arrive one after another, and the tone shows as loudness.
    const tms = () => page.evaluate(() => Number(document.querySelector('.qv-live-visualizer')?.dataset.tms || 0));
    await page.waitForFunction(() => Number(document.querySelector('.qv-live-visualizer')?.dataset.tms || 0) > 0, null, { timeout: 30000 });
    const first = await tms();
    await page.waitForFunction((t) => Number(document.querySelector('.qv-live-visualizer')?.dataset.tms) > t, first, { timeout: 30000 });
    await page.waitForFunction(() => parseFloat(document.querySelector('.qv-live-visualizer .qv-live-level')?.style.width ?? '0') > 0, null, { timeout: 30000 });
    await page.screenshot({ path: join(artifactsDir(), 'live-audio-visualizer.png') });
  });

  it('records a take while playing, bakes it into the driver and keeps a WAV of the played length', async () => {
    const menu = await functionsMenu(page, 'threshold');
    await clickSettled(menu.getByRole('menuitem', { name: /^Audio/ }));
    await clickSettled(page.getByRole('menuitem', { name: 'Audio Level', exact: true }));
    const editor = page.getByRole('dialog', { name: 'Add an audio driver' });
    await editor.getByRole('button', { name: 'Close' }).click();
    await editor.waitFor({ state: 'detached' });
    await timeline().getByRole('button', { name: 'Preset region Audio Level' }).or(timeline().getByLabel('Preset region Audio Level')).first().waitFor({ timeout: 30000 });
    const armed = await rpc('set_audio_controls', { recordingArmed: true });
    assert.equal(armed.recordingArmed, true);
    const play = timeline().getByRole('button', { name: 'Play / pause' });
    await play.click();
    await timeline().locator('button[aria-label="Play / pause"][aria-pressed="true"]').waitFor();
    await page.waitForFunction(() => {
      const [m, s] = (document.querySelector('button[aria-label="Playhead time"]')?.textContent ?? '').split(':');
      return Number(m) * 60 + Number(s) >= 1.5;
    }, null, { timeout: 60000 });
    await play.click();
    await timeline().locator('button[aria-label="Play / pause"][aria-pressed="false"]').waitFor();
    const played = await playheadSecs();
    await page.locator('.qv-toast', { hasText: 'Take baked to 1 driver region' }).waitFor({ timeout: 60000 });
    // The take is the project audio now, analysed like any file.
    await audioPanel().locator('output[aria-label="Audio status"]', { hasText: 'Ready' }).waitFor({ timeout: 60000 });
    const state = await rpc('get_audio_state');
    const take = state.source.inputs;
    assert.equal(take.length, 1);
    assert.equal(take[0].kind, 'file');
    assert.match(take[0].path, /\.wav$/);
    // The take begins where the playhead was once it moved, and lasts as long as it played on.
    const start = take[0].clipStartSec;
    assert.ok(start >= 0 && start < played, `a take placed at ${start} s of ${played} s played`);
    assert.ok(Math.abs(take[0].offsetSec + start) < 1e-9, `a take at ${start} s with offset ${take[0].offsetSec}`);
    const seconds = durationOf(take[0].path);
    assert.ok(Math.abs(seconds - (played - start)) <= 0.35, `a WAV of ${seconds} s for ${played - start} s played from ${start} s`);

    // The take is one step of the project: undo puts the live input back, redo the take. (Its
    // mix, once analysed, rebakes the driver in a step of its own when the keyframes change: an
    // undo that lands on the take's step has undone that one, and the next undoes the take.)
    await page.locator('.qv-title-bar').click({ position: { x: 600, y: 10 } });
    if ((await historyMove('Control+z')) === 'undo Recorded live take') await historyMove('Control+z');
    await audioPanel().getByRole('slider', { name: 'Test Input level' }).waitFor();
    assert.deepEqual((await rpc('get_audio_state')).source.inputs.map((i) => [i.kind, i.deviceId]), [['live', 'Test Input']]);
    assert.equal(await historyMove('Control+Shift+z'), 'redo Recorded live take');
    await audioPanel().getByRole('slider', { name: 'Test Input level' }).waitFor({ state: 'detached' });
    await audioPanel().locator('output[aria-label="Audio status"]', { hasText: 'Ready' }).waitFor({ timeout: 60000 });
    assert.deepEqual((await rpc('get_audio_state')).source.inputs.map((i) => i.path), [take[0].path]);
    assert.deepEqual(pageErrors, []);
  });

  it('a take still being written when its live input is removed leaves the mix as the user left it', async () => {
    const before = (await rpc('get_audio_state')).source.inputs;
    await audioPanel().getByRole('button', { name: 'Add audio input' }).click();
    await clickSettled(audioPanel().getByRole('menuitem', { name: 'Test Input — default' }));
    await audioPanel().getByRole('slider', { name: 'Test Input level' }).waitFor();
    // Beside the take's file the live session runs: its frames reach the visualizer, and the
    // status and the beat detection read the capture, not the file's analysis.
    const tms = await page.evaluate(() => Number(document.querySelector('.qv-live-visualizer')?.dataset.tms || 0));
    await page.waitForFunction((t) => Number(document.querySelector('.qv-live-visualizer')?.dataset.tms || 0) > t, tms, { timeout: 30000 });
    await audioPanel().locator('output[aria-label="Audio status"]', { hasText: 'Monitoring' }).waitFor({ timeout: 30000 });
    assert.match(await audioPanel().locator('output[aria-label="Detection"]').textContent(), /^(Acquiring|Locked)$/);
    // The answer of the take's recording waits in the page until the input is gone.
    await page.evaluate(() => {
      const send = window.fetch;
      let hold = new Promise((resolve) => (window.__qvTakeRelease = resolve));
      window.__qvTakeHeld = false;
      window.__qvTakeAnswered = false;
      window.fetch = async (input, init) => {
        if (hold && String(input).includes('/invoke/finish_live_audio_take_recording')) {
          const held = hold;
          hold = null;
          window.__qvTakeHeld = true;
          const response = await send(input, init);
          window.__qvTakePath = (await response.clone().json())?.path ?? null;
          await held;
          window.__qvTakeAnswered = true;
          return response;
        }
        return send(input, init);
      };
    });
    assert.equal((await rpc('set_audio_controls', { recordingArmed: true })).recordingArmed, true);
    const play = timeline().getByRole('button', { name: 'Play / pause' });
    const start = await playheadSecs();
    await play.click();
    await timeline().locator('button[aria-label="Play / pause"][aria-pressed="true"]').waitFor();
    await page.waitForFunction((t) => {
      const [m, s] = (document.querySelector('button[aria-label="Playhead time"]')?.textContent ?? '').split(':');
      return Number(m) * 60 + Number(s) >= Math.min(t + 1, 3.5);
    }, start, { timeout: 60000 });
    await play.click();
    await page.waitForFunction(() => window.__qvTakeHeld === true, null, { timeout: 60000 });
    await audioPanel().getByRole('button', { name: 'Options for Test Input' }).click();
    await audioPanel().getByRole('menuitem', { name: 'Remove input' }).click();
    await audioPanel().getByRole('slider', { name: 'Test Input level' }).waitFor({ state: 'detached' });
    const removed = page.waitForResponse((r) => r.url().includes('/invoke/cancel_live_audio_take_recording'), { timeout: 60000 });
    await page.evaluate(() => window.__qvTakeRelease());
    await page.waitForFunction(() => window.__qvTakeAnswered === true);
    // The WAV that nothing took is not left in the takes folder.
    const wav = await page.evaluate(() => window.__qvTakePath);
    assert.match(wav, /recorded-take-\d+\.wav$/);
    assert.equal((await removed).status(), 200);
    assert.equal(existsSync(wav), false, `${wav} was left behind`);
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    await page.screenshot({ path: join(artifactsDir(), 'live-audio-late-take.png') });
    const after = (await rpc('get_audio_state')).source.inputs;
    assert.deepEqual(
      after.map((i) => [i.kind, i.path]),
      before.map((i) => [i.kind, i.path]),
    );
    assert.deepEqual(pageErrors, []);
  });

  it('a take stopped while its recording start is still on its way ends that recording, not none', async () => {
    await audioPanel().getByRole('button', { name: 'Add audio input' }).click();
    await clickSettled(audioPanel().getByRole('menuitem', { name: 'Test Input — default' }));
    await audioPanel().getByRole('slider', { name: 'Test Input level' }).waitFor();
    await audioPanel().locator('output[aria-label="Audio status"]', { hasText: 'Monitoring' }).waitFor({ timeout: 30000 });
    // The take's recording start is held in the page, as a slow request would be; the finish
    // then goes out on a connection of its own.
    await page.evaluate(() => {
      const send = window.fetch;
      window.__qvTakeOrder = [];
      let release;
      const held = new Promise((resolve) => (release = resolve));
      window.__qvStartRelease = release;
      window.fetch = async (input, init) => {
        const name = String(input).match(/\/invoke\/(\w+_take_recording)/)?.[1];
        if (!name) return send(input, init);
        window.__qvTakeOrder.push(`${name} sent`);
        if (name === 'start_live_audio_take_recording') await held;
        const response = await send(input, init);
        window.__qvTakeOrder.push(`${name} answered`);
        return response;
      };
    });
    await rpc('set_playback', { time: 0 });
    assert.equal((await rpc('set_audio_controls', { recordingArmed: true })).recordingArmed, true);
    const play = timeline().getByRole('button', { name: 'Play / pause' });
    await play.click();
    await timeline().locator('button[aria-label="Play / pause"][aria-pressed="true"]').waitFor();
    await page.waitForFunction(() => window.__qvTakeOrder.includes('start_live_audio_take_recording sent'), null, { timeout: 60000 });
    // Half a second of frames, so that the take is long enough to be kept.
    const from = await playheadSecs();
    await page.waitForFunction((t) => {
      const [m, s] = (document.querySelector('button[aria-label="Playhead time"]')?.textContent ?? '').split(':');
      return Number(m) * 60 + Number(s) >= t + 0.5;
    }, from, { timeout: 60000 });
    await play.click();
    await timeline().locator('button[aria-label="Play / pause"][aria-pressed="false"]').waitFor();
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    await page.evaluate(() => window.__qvStartRelease());
    await page.waitForFunction(() => window.__qvTakeOrder.filter((e) => e.endsWith('answered')).length === 2, null, { timeout: 60000 });
    // No recording is left running on the host after the take ended: the finish came after it.
    const status = await page.evaluate(async () => (await window.fetch('/invoke/get_live_audio_performance_snapshot', { method: 'POST', headers: { 'content-type': 'application/json' }, body: '{}' })).json());
    assert.equal(status.takeRecordingActive, false);
    assert.deepEqual(await page.evaluate(() => window.__qvTakeOrder), [
      'start_live_audio_take_recording sent',
      'start_live_audio_take_recording answered',
      'finish_live_audio_take_recording sent',
      'finish_live_audio_take_recording answered',
    ]);
    assert.deepEqual(pageErrors, []);
    // A take too short to hold samples leaves the input in place: the next test adds its own.
    const input = audioPanel().getByRole('slider', { name: 'Test Input level' });
    if (await input.count()) {
      await audioPanel().getByRole('button', { name: 'Options for Test Input' }).click();
      await audioPanel().getByRole('menuitem', { name: 'Remove input' }).click();
      await input.waitFor({ state: 'detached' });
    }
  });

  it('an input that goes away mid-capture shows its error once and leaves no levels behind', async () => {
    // A device of its own, fed a tone from here, that the test then takes away.
    const fifo = join(dir, 'vanishing');
    const module = execFileSync('pactl', ['load-module', 'module-pipe-source', 'source_name=qv_vanishing', `file=${fifo}`, 'format=s16le', 'rate=48000', 'channels=1', 'source_properties=device.description=Vanishing'], { encoding: 'utf8' }).trim();
    const fd = openSync(fifo, constants.O_WRONLY | constants.O_NONBLOCK);
    const started = Date.now();
    let written = 0;
    const feeder = setInterval(() => {
      // At most one pipe buffer's atomic write, so that no sample is ever split.
      const due = Math.min(2048, Math.floor(((Date.now() - started) / 1000) * 48000) - written);
      const block = Buffer.alloc(2 * due);
      for (let i = 0; i < due; i++) block.writeInt16LE(Math.round(16000 * Math.sin((2 * Math.PI * 1000 * (written + i)) / 48000)), 2 * i);
      try {
        written += writeSync(fd, block) / 2;
      } catch {
        // A full pipe waits for the next turn; a gone reader ends the feed below.
      }
    }, 10);
    try {
      await page.evaluate(() => {
        const send = window.fetch.bind(window);
        window.__qvFrameFetches = 0;
        window.fetch = async (input, init) => {
          const response = await send(input, init);
          if (String(input).includes('/invoke/get_live_audio_frame')) window.__qvFrameFetches += 1;
          return response;
        };
      });
      const shownBefore = await page.evaluate(() => document.querySelector('.qv-live-visualizer')?.dataset.tms ?? null);
      await audioPanel().getByRole('button', { name: 'Add audio input' }).click();
      await clickSettled(audioPanel().getByRole('menuitem', { name: 'Vanishing' }));
      await page.waitForFunction(
        (t) => {
          const v = document.querySelector('.qv-live-visualizer');
          return v?.dataset.tms !== t && parseFloat(v?.querySelector('.qv-live-level')?.style.width ?? '0') > 0;
        },
        shownBefore,
        { timeout: 30000 },
      );
      execFileSync('pactl', ['unload-module', module]);
      await page.locator('.qv-error-banner', { hasText: 'Audio input error' }).first().waitFor({ timeout: 30000 });
      // The level of the ended capture is no longer shown.
      await page.waitForFunction(() => document.querySelector('.qv-live-visualizer .qv-live-level')?.style.width === '0%', null, { timeout: 30000 });
      // Two more watchdog fetches have come back and been judged: the loss is not also a stall.
      const fetches = await page.evaluate(() => window.__qvFrameFetches);
      await page.waitForFunction((n) => window.__qvFrameFetches >= n + 2, fetches, { timeout: 30000 });
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
      await page.screenshot({ path: join(artifactsDir(), 'live-audio-vanished.png') });
      assert.equal(await page.getByText('Audio input stalled').count(), 0);
      assert.equal(await page.locator('.qv-error-banner', { hasText: 'Audio input error' }).count(), 1);
      assert.deepEqual(pageErrors, []);
    } finally {
      clearInterval(feeder);
      closeSync(fd);
      try {
        execFileSync('pactl', ['unload-module', module], { stdio: 'ignore' });
      } catch {
        // Already taken away by the test.
      }
    }
  });
});
