// Timeline playback as a user starts it against quorvane-testhost: a 2 s, 30 fps project whose
// Threshold is keyframed from 0 to 255 plays with Space, frame by frame, paced by the native
// live performance clock; each frame the page asks for is the stack sampled at its time, and
// pausing stops the clock generation the play started. A Frame Echo added while playing echoes
// the frames after it, and a render quality chosen while playing is the one they render at;
// a canvas resized while playing plays on at its new size, a Frame Echo with it.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { artifactsDir, launchBrowser, startTarget } from './server.mjs';
import { keyframeThresholdRamp, seekTo } from './timeline-user.mjs';
import { queueDialogAnswers, searchAndAddEffect, writeRampFixture } from './media.mjs';
import { clickSettled } from './menu-motion.mjs';

const W = 240;
const H = 160;

// The commands whose answers are frames.
const FRAME_COMMANDS = ['render_effect_stack', 'update_effect_params'];

function commandOf(url) {
  return decodeURIComponent(new URL(url).pathname.slice('/invoke/'.length));
}

function thresholdOf(items) {
  for (const item of items ?? []) {
    if (item.parameters && typeof item.parameters.threshold === 'number') return item.parameters.threshold;
    const inner = thresholdOf(item.children);
    if (inner !== undefined) return inner;
  }
  return undefined;
}

// The white pixels of the frame's middle row (the frame answer: 18-byte header, RGBA8).
function whiteInMiddleRow(frame) {
  const width = frame.readUInt32LE(0);
  const height = frame.readUInt32LE(4);
  const row = 18 + Math.floor(height / 2) * width * 4;
  let white = 0;
  for (let x = 0; x < width; x++) if (frame[row + x * 4] > 127) white += 1;
  return white;
}

describe('timeline playback', { skip: !process.env.QV_E2E_URL && 'needs quorvane-testhost' }, () => {
  let target;
  let browser;
  let page;
  let dir;
  const shots = artifactsDir();
  const pageErrors = [];
  // Every command the page sent, in order, with its arguments and (for frames) its answer.
  const calls = [];

  const inspector = () => page.getByRole('complementary', { name: 'Inspector' });
  const timeline = () => page.getByRole('region', { name: 'Timeline' });
  const field = (label) => inspector().getByRole('textbox', { name: label, exact: true });
  const named = (name) => calls.filter((c) => c.name === name);

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'qv-playback-e2e-'));
    const fixture = writeRampFixture(join(dir, 'ramp.png'), W, H);
    target = await startTarget();
    browser = await launchBrowser();
    const context = await browser.newContext({ viewport: { width: 1400, height: 950 } });
    page = await context.newPage();
    page.on('pageerror', (e) => pageErrors.push(String(e)));
    page.on('request', (r) => {
      if (!r.url().includes('/invoke/')) return;
      const name = commandOf(r.url());
      if (name === 'log_from_frontend') return;
      let args = null;
      try {
        args = JSON.parse(r.postData() ?? 'null');
      } catch {
        args = null;
      }
      const call = { name, args, answer: null, request: r };
      calls.push(call);
    });
    // Frames are taken on their way to the page: the browser's own copy of an answer's body can
    // be dropped once the page has read it.
    const frameAnswers = new Map();
    await page.route(
      (u) => FRAME_COMMANDS.includes(commandOf(u.href)),
      async (route) => {
        const response = await route.fetch();
        const body = await response.body();
        if (response.status() === 200) frameAnswers.set(route.request(), body);
        await route.fulfill({ response, body }).catch(() => {});
      },
    );
    page.on('response', async (r) => {
      const call = calls.find((c) => c.request === r.request());
      if (!call || r.status() !== 200) return;
      if (frameAnswers.has(r.request())) {
        call.answer = frameAnswers.get(r.request());
        return;
      }
      const body = await r.body().catch(() => null);
      if (!body) return;
      call.answer = r.headers()['content-type']?.includes('json') ? JSON.parse(body.toString() || 'null') : body;
    });
    await page.goto(target.url, { waitUntil: 'load' });
    await page.locator('.qv-title-bar').waitFor({ timeout: 15000 });
    const url = new URL(target.url);
    const answered = await fetch(new URL('/test/dialog-answers', url), {
      method: 'POST',
      headers: { 'x-quorvane-token': url.searchParams.get('token') },
      body: JSON.stringify([fixture]),
    });
    assert.equal(answered.status, 204);
    await page.getByRole('button', { name: 'New from media' }).click();
    await page.waitForFunction(() => !document.querySelector('input[aria-label="search effects"]')?.disabled);
    const box = page.getByRole('combobox', { name: 'search effects' });
    await box.fill('threshold');
    await box.press('Enter');
    await inspector().getByRole('heading', { name: 'Threshold' }).waitFor();
  });

  after(async () => {
    await browser?.close();
    await target?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  it('plays a keyframed Threshold with Space, each frame sampled at its time, and pausing stops the clock', async () => {
    await field('Threshold').click();
    await field('Threshold').fill('0');
    await field('Threshold').press('Enter');
    await keyframeThresholdRamp(page);
    await page.waitForTimeout(500);

    await page.locator('.qv-tl-lanes').click({ position: { x: 5, y: 60 } });
    await page.waitForTimeout(300);
    const mark = calls.length;
    await page.keyboard.press('Space');
    await timeline().locator('button[aria-label="Play / pause"][aria-pressed="true"]').waitFor();
    // Until the loop has shown frames past one second.
    await page.waitForFunction(() => {
      const text = document.querySelector('button[aria-label="Playhead frame"]')?.textContent ?? 'f0';
      return Number(text.slice(1)) >= 36;
    }, null, { timeout: 20000 }).catch(() => {
      const sent = calls.slice(mark).map((c) => (c.name.includes('clock') ? `${c.name} ${JSON.stringify(c.args)}` : c.name));
      throw new Error(`playback did not reach frame 36; the page sent: ${sent.slice(0, 40).join(', ')}`);
    });
    await page.keyboard.press('Space');
    await timeline().locator('button[aria-label="Play / pause"][aria-pressed="false"]').waitFor();
    await page.waitForTimeout(500);
    await page.screenshot({ path: join(shots, 'playback-paused.png') });

    const during = calls.slice(mark);
    const starts = during.filter((c) => c.name === 'start_live_performance_clock');
    assert.equal(starts.length, 1);
    assert.deepEqual(starts[0].args, { targetFps: 30 });
    const generation = starts[0].answer;
    assert.ok(Number.isInteger(generation) && generation > 0, `clock generation ${generation}`);
    const stops = during.filter((c) => c.name === 'stop_live_performance_clock');
    assert.deepEqual(stops.map((c) => c.args), [{ generation }]);

    // Each frame asked for while playing (before the clock stopped; the paused playhead's frame
    // renders after it): one per frame of the timeline, in order, each the stack sampled at its time.
    const playing = during.slice(0, during.indexOf(stops[0]));
    const frames = playing.filter((c) => c.name === 'render_effect_stack' && c.args?.timelineTime !== null);
    assert.ok(frames.length >= 30, `${frames.length} frames rendered`);
    const times = frames.map((c) => Math.round(c.args.timelineTime * 30));
    for (let i = 1; i < times.length; i++) assert.equal(times[i], times[i - 1] + 1, `frames in order: ${times.join(',')}`);
    for (const c of frames) {
      const level = thresholdOf(c.args.items);
      assert.ok(Math.abs(level - 127.5 * c.args.timelineTime) <= 1, `threshold ${level} at ${c.args.timelineTime}`);
    }
    const answered = frames.filter((c) => c.answer);
    assert.ok(answered.length >= 20, `${answered.length} frame answers read`);
    // The cut moves along the ramp: fewer white pixels at each later time.
    const picks = [answered[2], answered[Math.floor(answered.length / 2)], answered.at(-1)];
    const whites = picks.map((c) => whiteInMiddleRow(c.answer));
    assert.ok(whites[0] > whites[1] && whites[1] > whites[2], `white pixels ${whites.join(' > ')}`);
    for (const [i, c] of picks.entries()) {
      const expected = W * (1 - thresholdOf(c.args.items) / 255);
      assert.ok(Math.abs(whites[i] - expected) <= 3, `white pixels ${whites[i]} for threshold ${thresholdOf(c.args.items)}`);
    }
    // Paused at a frame that was rendered.
    const readout = Number((await timeline().getByRole('button', { name: 'Playhead frame' }).textContent()).slice(1));
    assert.ok(times.includes(readout), `paused at f${readout}, a rendered frame`);
    assert.deepEqual(pageErrors, []);
  });

  // Plays from the start with Space (the lanes take the focus first) until frame 5 is shown.
  async function playFromStartPastFrame5() {
    await seekTo(page, '0:00.000');
    await page.locator('.qv-tl-lanes').click({ position: { x: 5, y: 60 } });
    await page.waitForTimeout(300);
    await page.keyboard.press('Space');
    await timeline().locator('button[aria-label="Play / pause"][aria-pressed="true"]').waitFor();
    await page.waitForFunction(() => Number((document.querySelector('button[aria-label="Playhead frame"]')?.textContent ?? 'f0').slice(1)) >= 5, null, { timeout: 20000 });
  }

  it('a Frame Echo added while playing echoes the frames played after it, each render chained to the one before', async () => {
    await playFromStartPastFrame5();
    const mark = calls.length;
    await searchAndAddEffect(page, 'frame echo', 'Frame Echo');
    await inspector().getByRole('heading', { name: 'Temporal Frame Echo' }).waitFor();
    // Until a dozen frames of the stack holding the echo have been read while playing (the paused
    // playhead's frame renders after the clock stopped, on its own).
    const echoed = () => {
      const after = calls.slice(mark);
      const stop = after.findIndex((c) => c.name === 'stop_live_performance_clock');
      return (stop < 0 ? after : after.slice(0, stop)).filter(
        (c) => c.name === 'render_effect_stack' && c.args?.timelineTime !== null && c.answer && c.args.items.some((i) => i.type === 'temporal_frame_echo'),
      );
    };
    for (let i = 0; i < 400 && echoed().length < 12; i++) await page.waitForTimeout(50);
    await page.keyboard.press('Space');
    await timeline().locator('button[aria-label="Play / pause"][aria-pressed="false"]').waitFor();
    const frames = echoed();
    await page.screenshot({ path: join(shots, 'playback-echo-added.png') });
    // The echo goes again, for the tests after this one.
    await inspector().getByRole('button', { name: 'Delete', exact: true }).click();
    await page.getByRole('treeitem', { name: 'Temporal Frame Echo' }).waitFor({ state: 'detached' });
    await page.getByRole('treeitem', { name: 'Threshold' }).click();
    await inspector().getByRole('heading', { name: 'Threshold' }).waitFor();
    assert.ok(frames.length >= 12, `${frames.length} frames of the echo read`);
    // Each stores its temporal frame; from the second on each reads the frame answered before it.
    assert.ok(frames.every((c) => c.args.storeTemporalFrame === true), 'every frame stores its temporal frame');
    for (let i = 1; i < frames.length; i++) {
      assert.equal(frames[i].args.temporalPreviousGeneration, Number(frames[i - 1].answer.readBigUInt64LE(9)), `frame ${i} chains from the one before`);
    }
    // A threshold frame is black and white: the echo of the earlier frames, where the cut lay
    // further left, mixes grey into the band the cut has moved over since.
    const greyInMiddleRow = (frame) => {
      const width = frame.readUInt32LE(0);
      const row = 18 + Math.floor(frame.readUInt32LE(4) / 2) * width * 4;
      let grey = 0;
      for (let x = 0; x < width; x++) if (frame[row + x * 4] > 30 && frame[row + x * 4] < 225) grey += 1;
      return grey;
    };
    const greys = frames.slice(6).map((c) => greyInMiddleRow(c.answer));
    assert.ok(greys.every((g) => g > 0), `grey echo pixels in the middle row: ${greys.join(',')}`);
    assert.deepEqual(pageErrors, []);
  });

  it('a render quality chosen while playing renders the frames played after it at that quality', async () => {
    await playFromStartPastFrame5();
    const mark = calls.length;
    await page.getByLabel('Render quality').click();
    await clickSettled(page.locator('.ant-select-item-option', { hasText: /^50%/ }));
    const halved = () => {
      const after = calls.slice(mark);
      const stop = after.findIndex((c) => c.name === 'stop_live_performance_clock' && after.slice(0, after.indexOf(c)).some((d) => d.name === 'start_live_performance_clock'));
      return (stop < 0 ? after : after.slice(0, stop)).filter((c) => c.name === 'render_effect_stack' && c.args?.timelineTime !== null && c.args.scale === 0.5 && c.answer);
    };
    for (let i = 0; i < 400 && halved().length < 10; i++) await page.waitForTimeout(50);
    const playing = await timeline().locator('button[aria-label="Play / pause"][aria-pressed="true"]').count();
    // The quality select keeps the focus, and Space to itself.
    await timeline().getByRole('button', { name: 'Play / pause' }).click();
    await timeline().locator('button[aria-label="Play / pause"][aria-pressed="false"]').waitFor();
    const frames = halved();
    // Back to full quality for the tests after this one.
    await page.getByLabel('Render quality').click();
    await clickSettled(page.locator('.ant-select-item-option', { hasText: /^100%/ }));
    assert.equal(playing, 1, 'still playing at the new quality');
    assert.ok(frames.length >= 10, `${frames.length} frames played at 50 %`);
    for (const c of frames) assert.deepEqual([c.answer.readUInt32LE(0), c.answer.readUInt32LE(4)], [W / 2, H / 2]);
    assert.deepEqual(pageErrors, []);
  });

  it('in Live mode plays through the Live lane: one full render, then parameter-only updates', async () => {
    await page.locator('.qv-title-bar').getByText('Live', { exact: true }).click();
    await seekTo(page, '0:00.000');
    await page.locator('.qv-tl-lanes').click({ position: { x: 5, y: 60 } });
    await page.waitForTimeout(500);
    const mark = calls.length;
    await page.keyboard.press('Space');
    await timeline().locator('button[aria-label="Play / pause"][aria-pressed="true"]').waitFor();
    await page.waitForFunction(() => {
      const text = document.querySelector('button[aria-label="Playhead frame"]')?.textContent ?? 'f0';
      return Number(text.slice(1)) >= 20;
    }, null, { timeout: 20000 });
    await page.keyboard.press('Space');
    await timeline().locator('button[aria-label="Play / pause"][aria-pressed="false"]').waitFor();
    await page.waitForTimeout(500);

    const during = calls.slice(mark);
    const stop = during.findIndex((c) => c.name === 'stop_live_performance_clock');
    assert.ok(stop > 0, 'pausing stopped the clock');
    const playing = during.slice(0, stop);
    // No pump transport on this host: no pump command is sent.
    assert.deepEqual(playing.filter((c) => /live_render_pump|shared_playback_pump/.test(c.name)).map((c) => c.name), []);
    const full = playing.filter((c) => c.name === 'render_effect_stack');
    const updates = playing.filter((c) => c.name === 'update_effect_params');
    assert.equal(full.length, 1, 'one full render seeds the lane');
    assert.equal(full[0].args.seedParamMirror, true);
    assert.ok(updates.length >= 15, `${updates.length} parameter-only updates`);
    // Each update carries the keyframed threshold of its frame, rising.
    const levels = updates.map((c) => c.args.changes[0].params.threshold);
    for (let i = 1; i < levels.length; i++) assert.ok(levels[i] > levels[i - 1], `threshold rises: ${levels.join(',')}`);
    // The update's answer is the frame with the new cut.
    const answered = updates.filter((c) => c.answer);
    const last = answered.at(-1);
    const white = whiteInMiddleRow(last.answer);
    const expected = W * (1 - last.args.changes[0].params.threshold / 255);
    assert.ok(Math.abs(white - expected) <= 3, `white pixels ${white} for threshold ${last.args.changes[0].params.threshold}`);
    assert.deepEqual(pageErrors, []);
  });

  it('a video layer starts its prefetch with the planned frames, and the next play reuses it', async () => {
    // Two seconds of video at 10 fps.
    const video = join(dir, 'clip.mp4');
    execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc=size=160x90:rate=10', '-frames:v', '20', '-pix_fmt', 'yuv420p', video]);
    await page.locator('.qv-title-bar').getByText('Video', { exact: true }).click();
    await searchAndAddEffect(page, 'video', 'Video');
    await inspector().getByRole('heading', { name: 'Video' }).waitFor();
    await queueDialogAnswers(target.url, [video]);
    await inspector().getByRole('button', { name: 'Choose file…' }).click();
    await timeline().getByRole('button', { name: 'Preset region Clip' }).waitFor({ timeout: 20000 });
    await seekTo(page, '0:00.000');
    await page.locator('.qv-tl-lanes').click({ position: { x: 5, y: 5 } });
    await page.waitForTimeout(500);

    const play = async () => {
      await page.keyboard.press('Space');
      await timeline().locator('button[aria-label="Play / pause"][aria-pressed="true"]').waitFor();
      await page.waitForFunction(() => Number((document.querySelector('button[aria-label="Playhead frame"]')?.textContent ?? 'f0').slice(1)) >= 10, null, {
        timeout: 20000,
      });
      await page.keyboard.press('Space');
      await timeline().locator('button[aria-label="Play / pause"][aria-pressed="false"]').waitFor();
    };
    const mark = calls.length;
    await play();
    const starts = named('start_video_prefetch').filter((c) => calls.indexOf(c) >= mark);
    assert.equal(starts.length, 1);
    const { videoId, consumerId, sourceFrames, loopPlayback, scale } = starts[0].args;
    assert.ok(typeof videoId === 'string' && videoId.length > 0);
    // Registered under the video layer's own id, the consumer its frames are decoded for.
    const layerIds = named('render_effect_stack')
      .flatMap((c) => c.args?.items ?? [])
      .filter((item) => item.parameters?.videoId === videoId)
      .map((item) => item.id);
    assert.ok(layerIds.length > 0 && layerIds.every((id) => id === consumerId), `consumer ${consumerId} of the layers ${layerIds.join(',')}`);
    assert.equal(loopPlayback, true);
    assert.ok(scale > 0 && scale <= 1);
    // One source frame per playback frame of the 2 s timeline at 30 fps: round(t x 10), the
    // last one held.
    assert.deepEqual(sourceFrames, [...Array(60).keys()].map((n) => Math.min(Math.round((n / 30) * 10), 19)));
    assert.ok(starts[0].answer !== undefined, 'the prefetch started');

    // Played again from where it paused: the same frames turned round, so the running prefetch serves.
    const second = calls.length;
    await play();
    assert.equal(calls.slice(second).filter((c) => c.name === 'start_video_prefetch').length, 0);
    assert.equal(calls.slice(mark).filter((c) => c.name === 'stop_video_prefetch').length, 0);
    assert.equal(calls.slice(second).filter((c) => c.name === 'start_live_performance_clock').length, 1);
    assert.deepEqual(pageErrors, []);
  });

  it('a duration shortened while playing past the new end wraps at once to the start of the new length', async () => {
    await seekTo(page, '0:00.000');
    await page.locator('.qv-tl-lanes').click({ position: { x: 5, y: 5 } });
    await page.keyboard.press('Space');
    await timeline().locator('button[aria-label="Play / pause"][aria-pressed="true"]').waitFor();
    const begin = calls.length;
    const frameShown = () => page.waitForFunction(() => Number((document.querySelector('button[aria-label="Playhead frame"]')?.textContent ?? 'f0').slice(1)) >= 40, null, { timeout: 20000 });
    await frameShown();
    // The 2 s project becomes 1 s long while the playhead is past 1.3 s.
    const seconds = timeline().getByRole('spinbutton', { name: 'Animation duration seconds' });
    await seconds.fill('1');
    // Leaving the field takes the new length; the page notes the frame on screen at that moment.
    // (A render sent just before it can reach the test's own list of requests only after the
    // key press, so that list is no measure of what was sent after the change.)
    await seconds.evaluate((field) =>
      field.addEventListener('blur', () => (window.qvShownAtNewLength = Number(document.querySelector('button[aria-label="Playhead frame"]').textContent.slice(1))), { once: true }),
    );
    await seconds.press('Tab');
    // The loop goes on from the start of the new length.
    await page.waitForFunction(() => {
      const frame = Number((document.querySelector('button[aria-label="Playhead frame"]')?.textContent ?? 'f0').slice(1));
      return frame >= 5 && frame < 30;
    }, null, { timeout: 20000 });
    // Tab left the focus on the frame rate select, which keeps Space to itself.
    await timeline().getByRole('button', { name: 'Play / pause' }).click();
    await timeline().locator('button[aria-label="Play / pause"][aria-pressed="false"]').waitFor();
    // Past the new end, after the frame then on screen, at most the render already sent for the
    // next frame and the one sent ahead of it: no run of frames the playhead, held at the end,
    // cannot name.
    const shown = await page.evaluate(() => window.qvShownAtNewLength);
    assert.ok(shown >= 40, `f${shown} on screen when the length changed`);
    const past = calls.slice(begin).filter((c) => c.name === 'render_effect_stack' && c.args?.timelineTime > 1 + 1e-6 && Math.round(c.args.timelineTime * 30) > shown);
    assert.ok(past.length <= 2, `${past.length} frames rendered past the end: ${past.map((c) => c.args.timelineTime.toFixed(3)).join(', ')}`);
    assert.deepEqual(pageErrors, []);
  });

  it('without loop a play stops on the last frame, and Play then plays again from the start', async () => {
    const playPause = timeline().getByRole('button', { name: 'Play / pause' });
    const frame = () => timeline().getByRole('button', { name: 'Playhead frame' }).textContent();
    await timeline().getByRole('button', { name: 'Loop' }).click();
    await timeline().locator('button[aria-label="Loop"][aria-pressed="false"]').waitFor();
    await seekTo(page, '0:00.700');
    for (let round = 0; round < 2; round++) {
      await playPause.click();
      if (round === 1) {
        // Back at the start and moving, not one frame at the end and stopped again.
        await page.waitForFunction(() => Number((document.querySelector('button[aria-label="Playhead frame"]')?.textContent ?? 'f29').slice(1)) < 10, null, {
          timeout: 10000,
        });
      }
      await timeline().locator('button[aria-label="Play / pause"][aria-pressed="false"]').waitFor({ timeout: 20000 });
      assert.equal(await frame(), 'f29');
    }
    await timeline().getByRole('button', { name: 'Loop' }).click();
    assert.deepEqual(pageErrors, []);
  });

  it('a canvas resized while playing plays on, the frames after it at the new size', async () => {
    await seekTo(page, '0:00.000');
    await page.locator('.qv-tl-lanes').click({ position: { x: 5, y: 5 } });
    await page.keyboard.press('Space');
    await timeline().locator('button[aria-label="Play / pause"][aria-pressed="true"]').waitFor();
    await page.waitForFunction(() => Number((document.querySelector('button[aria-label="Playhead frame"]')?.textContent ?? 'f0').slice(1)) >= 5, null, { timeout: 20000 });
    const mark = calls.length;
    await page.keyboard.press('Control+Alt+c');
    const resize = page.getByRole('dialog', { name: 'Canvas Size' });
    await resize.waitFor();
    await resize.getByLabel('Width', { exact: true }).fill(String(W + 60));
    await resize.getByRole('button', { name: 'Apply' }).click();
    await resize.waitFor({ state: 'hidden' });
    // Frames of the wider canvas read while the timeline still plays.
    const wider = () =>
      calls.slice(mark).filter((c) => c.name === 'render_effect_stack' && c.args?.timelineTime !== null && c.answer && c.answer.readUInt32LE(0) === W + 60);
    for (let i = 0; i < 400 && wider().length < 10; i++) await page.waitForTimeout(50);
    // Taken before the pause: the paused playhead's frame renders after it, on its own.
    const frames = wider();
    const playing = await timeline().locator('button[aria-label="Play / pause"][aria-pressed="true"]').count();
    await page.screenshot({ path: join(shots, 'playback-canvas-resized.png') });
    await timeline().getByRole('button', { name: 'Play / pause' }).click();
    await timeline().locator('button[aria-label="Play / pause"][aria-pressed="false"]').waitFor();
    assert.equal(playing, 1, 'still playing after the resize');
    assert.ok(frames.length >= 10, `${frames.length} frames of the resized canvas played`);
    // They go on through the 30 frames of the timeline: each later than the one before, or
    // round the loop.
    const times = frames.map((c) => Math.round(c.args.timelineTime * 30));
    for (let i = 1; i < times.length; i++) assert.ok(times[i] > times[i - 1] || times[i - 1] - times[i] > 20, `frames in order: ${times.join(',')}`);
    assert.deepEqual(pageErrors, []);
  });

  it('a canvas resized while a Frame Echo plays plays on, the echo of the new size chained from its own frames only', async () => {
    await searchAndAddEffect(page, 'frame echo', 'Frame Echo');
    await inspector().getByRole('heading', { name: 'Temporal Frame Echo' }).waitFor();
    await playFromStartPastFrame5();
    const mark = calls.length;
    await page.keyboard.press('Control+Alt+c');
    const resize = page.getByRole('dialog', { name: 'Canvas Size' });
    await resize.waitFor();
    // Back to the size the fixture was opened at (the test before widened it).
    await resize.getByLabel('Width', { exact: true }).fill(String(W));
    await resize.getByRole('button', { name: 'Apply' }).click();
    await resize.waitFor({ state: 'hidden' });
    const echoed = () =>
      calls.slice(mark).filter((c) => c.name === 'render_effect_stack' && c.args?.timelineTime !== null && c.answer && c.args.items.some((i) => i.type === 'temporal_frame_echo'));
    const resized = () => echoed().filter((c) => c.answer.readUInt32LE(0) === W);
    for (let i = 0; i < 400 && resized().length < 10; i++) await page.waitForTimeout(50);
    const playing = await timeline().locator('button[aria-label="Play / pause"][aria-pressed="true"]').count();
    const banners = await page.getByText("Couldn't render animation frame").count();
    await page.screenshot({ path: join(shots, 'playback-echo-canvas-resized.png') });
    if (playing) await timeline().getByRole('button', { name: 'Play / pause' }).click();
    await timeline().locator('button[aria-label="Play / pause"][aria-pressed="false"]').waitFor();
    assert.equal(banners, 0, 'no render failed');
    assert.equal(playing, 1, 'still playing after the resize');
    assert.ok(resized().length >= 10, `${resized().length} echo frames of the resized canvas played`);
    // A frame of the resized canvas reads the history of a frame of that size, never one of the
    // canvas before.
    const answered = calls.filter((c) => c.name === 'render_effect_stack' && c.answer);
    const widthOf = new Map(answered.map((c) => [Number(c.answer.readBigUInt64LE(9)), c.answer.readUInt32LE(0)]));
    const chained = resized().filter((c) => c.args.temporalPreviousGeneration != null);
    assert.ok(chained.length >= 8, `${chained.length} frames of the resized canvas chained`);
    for (const c of chained) {
      const previous = widthOf.get(c.args.temporalPreviousGeneration);
      assert.equal(previous, W, `a ${W} px frame chained from generation ${c.args.temporalPreviousGeneration}, a ${previous} px frame`);
    }
    assert.deepEqual(pageErrors, []);
  });
});
