// Timeline playback as a user meets it against quorvane-testhost, with the preview frame cache
// switched on and in Live mode: a 2 s, 30 fps project of two Threshold layers over a grey
// ramp, the lower one at a fixed cut, the upper one keyframed from 0 to 255.
// - With the frame cache on, the first play renders the key frames in batches and then replays
//   them: the replay loops through the end without a single render request.
// - In Live mode, moving the lower Threshold's slider while the project plays goes out as
//   parameter-only updates, and the canvas shows the new cut within two frames.
// The frame cache setting is switched on as the page keeps it: in the settings it stores in
// local storage and reads when it loads.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { artifactsDir, launchBrowser, startTarget } from './server.mjs';
import { keyframeThresholdRamp, seekTo } from './timeline-user.mjs';
import { queueDialogAnswers, writeRampFixture } from './media.mjs';

const W = 240;
const H = 160;
const RENDERS = ['render_effect_stack', 'update_effect_params', 'render_animation_preview_frames'];

// White pixels of the ramp's middle row after a cut at `level`.
const whitesAt = (level) => W * (1 - level / 255);

// In the page, before it loads: the settings the page reads at start (the frame cache on, the
// parameter sliders shown), and probes for every paint of the canvas element (with the white
// pixels of the middle row read back from the canvas itself), for the render requests the page
// sends, and for the keys pressed on a slider.
function settingsAndProbes() {
  const raw = localStorage.getItem('quorvane-settings');
  const stored = raw ? JSON.parse(raw) : { state: {}, version: 0 };
  stored.state = { ...stored.state, previewFrameCacheEnabled: true, showParameterSliders: true };
  localStorage.setItem('quorvane-settings', JSON.stringify(stored));

  const probe = { paints: [], renders: [], keys: [] };
  window.__qvPlayback = probe;
  const middleWhites = (rgba) => {
    let white = 0;
    for (let i = 0; i < rgba.length; i += 4) if (rgba[i] > 127) white += 1;
    return white;
  };
  const isCanvas = (c) => c?.classList?.contains('qv-canvas-element');
  const draw2d = CanvasRenderingContext2D.prototype.putImageData;
  CanvasRenderingContext2D.prototype.putImageData = function (...args) {
    const out = draw2d.apply(this, args);
    if (isCanvas(this.canvas)) {
      const { width, height } = this.canvas;
      probe.paints.push({ at: performance.now(), whites: middleWhites(this.getImageData(0, Math.floor(height / 2), width, 1).data) });
    }
    return out;
  };
  for (const Gl of [window.WebGL2RenderingContext, window.WebGLRenderingContext]) {
    const drawGl = Gl?.prototype.drawArrays;
    if (!drawGl) continue;
    Gl.prototype.drawArrays = function (...args) {
      const out = drawGl.apply(this, args);
      if (isCanvas(this.canvas)) {
        // Read in the same task as the draw: the drawing buffer is still this frame.
        const width = this.drawingBufferWidth;
        const row = new Uint8Array(width * 4);
        this.readPixels(0, Math.floor(this.drawingBufferHeight / 2), width, 1, this.RGBA, this.UNSIGNED_BYTE, row);
        probe.paints.push({ at: performance.now(), whites: middleWhites(row) });
      }
      return out;
    };
  }
  const send = window.fetch.bind(window);
  window.fetch = (input, init) => {
    const url = typeof input === 'string' ? input : input.url;
    const m = /\/invoke\/([a-z_]+)$/.exec(url);
    if (m && ['render_effect_stack', 'update_effect_params', 'render_animation_preview_frames'].includes(m[1])) {
      const render = { name: m[1], at: performance.now(), answeredAt: null, args: typeof init?.body === 'string' ? JSON.parse(init.body) : null };
      probe.renders.push(render);
      return send(input, init).then((response) => {
        render.answeredAt = performance.now();
        return response;
      });
    }
    return send(input, init);
  };
  window.addEventListener(
    'keydown',
    (e) => {
      probe.keys.push({ key: e.key, at: performance.now(), on: e.target?.getAttribute?.('aria-label') ?? null });
    },
    true,
  );
}

describe('timeline playback from the frame cache and in Live mode', { skip: !process.env.QV_E2E_URL && 'needs quorvane-testhost' }, () => {
  let target;
  let browser;
  let page;
  let dir;
  const shots = artifactsDir();
  const pageErrors = [];
  // Commands the page sent, in order (the native clock's among them).
  const calls = [];
  // Rendered frames as they reached the page, by request.
  const answers = new Map();

  const inspector = () => page.getByRole('complementary', { name: 'Inspector' });
  const timeline = () => page.getByRole('region', { name: 'Timeline' });
  const field = (label) => inspector().getByRole('textbox', { name: label, exact: true });
  const probe = () => page.evaluate(() => window.__qvPlayback);
  // When Space was last pressed: the pause that ends a play.
  const pausedAt = (p) => p.keys.filter((k) => k.key === ' ').at(-1).at;
  const frameShown = () => page.evaluate(() => Number((document.querySelector('button[aria-label="Playhead frame"]')?.textContent ?? 'f0').slice(1)));

  const addThreshold = async () => {
    const box = page.getByRole('combobox', { name: 'search effects' });
    await box.fill('threshold');
    await box.press('Enter');
    await inspector().getByRole('heading', { name: 'Threshold' }).waitFor();
  };
  const setThreshold = async (value) => {
    await field('Threshold').click();
    await field('Threshold').fill(String(value));
    await field('Threshold').press('Enter');
  };
  const startPlaying = async () => {
    await page.keyboard.press('Space');
    await timeline().locator('button[aria-label="Play / pause"][aria-pressed="true"]').waitFor();
  };
  const pause = async () => {
    await page.keyboard.press('Space');
    await timeline().locator('button[aria-label="Play / pause"][aria-pressed="false"]').waitFor();
  };

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'qv-playback-cache-e2e-'));
    const fixture = writeRampFixture(join(dir, 'ramp.png'), W, H);
    target = await startTarget();
    browser = await launchBrowser();
    const context = await browser.newContext({ viewport: { width: 1400, height: 950 } });
    await context.addInitScript(settingsAndProbes);
    page = await context.newPage();
    page.on('pageerror', (e) => pageErrors.push(String(e)));
    page.on('request', (r) => {
      if (!r.url().includes('/invoke/')) return;
      const name = decodeURIComponent(new URL(r.url()).pathname.slice('/invoke/'.length));
      if (name === 'log_from_frontend') return;
      let args = null;
      try {
        args = JSON.parse(r.postData() ?? 'null');
      } catch {
        args = null;
      }
      calls.push({ name, args, request: r });
    });
    // Frames are taken on their way to the page: the browser's own copy of an answer's body can
    // be dropped once a later render supersedes it.
    await page.route(
      (u) => RENDERS.includes(decodeURIComponent(u.pathname.slice('/invoke/'.length))),
      async (route) => {
        const response = await route.fetch();
        const body = await response.body();
        if (response.status() === 200) answers.set(route.request(), body);
        await route.fulfill({ response, body }).catch(() => {});
      },
    );
    await page.goto(target.url, { waitUntil: 'load' });
    await page.locator('.qv-title-bar').waitFor({ timeout: 15000 });
    await queueDialogAnswers(target.url, [fixture]);
    await page.getByRole('button', { name: 'New from media' }).click();
    await page.waitForFunction(() => !document.querySelector('input[aria-label="search effects"]')?.disabled);

    // The lower Threshold at a fixed cut, then the keyframed one above it.
    await addThreshold();
    await setThreshold(128);
    await addThreshold();
    await setThreshold(0);
    await keyframeThresholdRamp(page);
    await page.waitForTimeout(500);
  });

  after(async () => {
    await browser?.close();
    await target?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  it('with the frame cache on, renders the key frames in batches once, then replays them in a loop without a render request', async () => {
    await page.locator('.qv-tl-lanes').click({ position: { x: 5, y: 60 } });
    await page.waitForTimeout(300);
    const mark = calls.length;
    const renderMark = (await probe()).renders.length;
    await startPlaying();
    // The batches end, and the replay runs through the end of the timeline and round again.
    const batches = () => calls.slice(mark).filter((c) => c.name === 'render_animation_preview_frames');
    for (let i = 0; i < 400 && !(batches().length >= 5 && answers.has(batches()[4].request)); i += 1) await page.waitForTimeout(50);
    const cachedAt = (await probe()).renders.length;
    let wrapped = false;
    let highest = 0;
    for (let i = 0; i < 400 && !wrapped; i += 1) {
      const shown = await frameShown();
      if (shown > highest) highest = shown;
      wrapped = highest >= 45 && shown < 15;
      if (!wrapped) await page.waitForTimeout(25);
    }
    assert.ok(wrapped, `the replay looped (reached f${highest})`);
    await page.waitForTimeout(400);
    await pause();
    await page.screenshot({ path: join(shots, 'playback-cache-replay.png') });

    // Every key frame of the 60, in batches of 12, each batch answered.
    const sent = batches();
    assert.deepEqual(
      sent.map((c) => c.args.frameNumbers),
      [0, 12, 24, 36, 48].map((from) => [...Array(12).keys()].map((k) => from + k)),
    );
    for (const c of sent) assert.ok(answers.get(c.request)?.length > 4, 'batch answered');
    assert.equal(answers.get(sent[0].request).readUInt32LE(0), 12);
    // The replay: no render request of any kind from the end of the batches to the pause (the
    // paused playhead's frame renders after it), and
    // the canvas went on painting the cached frames (above 0 and below 255 the upper Threshold's
    // level keeps the lower one's cut).
    const p = await probe();
    assert.deepEqual(
      p.renders.slice(cachedAt).filter((r) => r.at < pausedAt(p)).map((r) => `${r.name} at ${r.args?.timelineTime}`),
      [],
      'no render request while the cache replays',
    );
    assert.deepEqual(
      p.renders.slice(renderMark, cachedAt).filter((r) => r.name !== 'render_animation_preview_frames').map((r) => r.name),
      [],
      'the first play only rendered the cache',
    );
    const replayed = p.paints.filter((x) => x.at > p.renders[cachedAt - 1].at && x.at < pausedAt(p));
    assert.ok(replayed.length >= 20, `${replayed.length} cached frames painted`);
    for (const x of replayed) assert.ok(Math.abs(x.whites - whitesAt(128)) <= 3 || x.whites === W, `white pixels ${x.whites} in the replay`);
    // Frame 0, where the upper level is 0 and lets every pixel through, painted again after the
    // frames that followed it: the canvas went round the loop.
    const firstCut = replayed.findIndex((x) => x.whites !== W);
    assert.ok(firstCut >= 0 && replayed.slice(firstCut).some((x) => x.whites === W), `the replay painted frame 0 again: ${replayed.map((x) => x.whites).join(',')}`);
    // The replay is paced by the page's display frames, not by the native clock.
    assert.deepEqual(calls.slice(mark).filter((c) => c.name === 'start_live_performance_clock').length, 0);

    // A second play from the start replays again: not a single render request.
    await seekTo(page, '0:00.000');
    await page.waitForTimeout(300);
    await page.locator('.qv-tl-lanes').click({ position: { x: 5, y: 60 } });
    const again = (await probe()).renders.length;
    const paintsBefore = (await probe()).paints.length;
    await startPlaying();
    await page.waitForFunction(() => Number((document.querySelector('button[aria-label="Playhead frame"]')?.textContent ?? 'f0').slice(1)) >= 30, null, { timeout: 20000 });
    await pause();
    const q = await probe();
    assert.deepEqual(q.renders.slice(again).filter((r) => r.at < pausedAt(q)).map((r) => r.name), []);
    assert.ok(q.paints.slice(paintsBefore).filter((x) => x.at < pausedAt(q)).length >= 10, `${q.paints.length - paintsBefore} cached frames painted`);
    assert.deepEqual(pageErrors, []);
  });

  it('in Live mode, a slider moved while the project plays goes out as parameter-only updates and shows on the canvas within two frames', async () => {
    await page.locator('.qv-title-bar').getByText('Live', { exact: true }).click();
    await seekTo(page, '0:00.000');
    // The lower Threshold in the inspector, its slider focused.
    await page.getByRole('treeitem', { name: 'Threshold', selected: false }).click();
    const slider = inspector().getByRole('slider', { name: 'Threshold slider' });
    await slider.waitFor();
    assert.equal(await slider.inputValue(), '128');
    await page.locator('.qv-tl-lanes').click({ position: { x: 5, y: 60 } });
    await page.waitForTimeout(300);
    const mark = calls.length;
    const start = await probe();
    await startPlaying();
    await page.waitForFunction(() => Number((document.querySelector('button[aria-label="Playhead frame"]')?.textContent ?? 'f0').slice(1)) >= 12, null, { timeout: 20000 });
    // Home takes the cut to 0: every pixel of the ramp passes it.
    await slider.press('Home');
    await page.evaluate(() => document.activeElement?.blur());
    await page.waitForFunction(() => Number((document.querySelector('button[aria-label="Playhead frame"]')?.textContent ?? 'f0').slice(1)) >= 30, null, { timeout: 20000 });
    await pause();
    await page.waitForTimeout(300);
    await page.screenshot({ path: join(shots, 'playback-live-slider.png') });
    assert.equal(await slider.inputValue(), '0');

    const p = await probe();
    const key = p.keys.find((k) => k.key === 'Home' && k.on === 'Threshold slider');
    assert.ok(key, 'the key reached the slider');
    assert.ok(calls.slice(mark).some((c) => c.name === 'stop_live_performance_clock'), 'pausing stopped the clock');
    // The renders of the play, up to the pause.
    const paused = pausedAt(p);
    const played = p.renders.slice(start.renders.length).filter((r) => r.at < paused);
    const full = played.filter((r) => r.name === 'render_effect_stack' && r.args?.timelineTime !== null);
    const updates = played.filter((r) => r.name === 'update_effect_params');
    assert.equal(full.length, 1, 'one full render seeds the lane');
    assert.ok(full[0].at < key.at, 'the seeding render came before the slider moved');
    const after = played.filter((r) => r.at > key.at);
    assert.ok(after.length >= 3, `${after.length} renders after the slider moved`);
    assert.deepEqual([...new Set(after.map((r) => r.name))], ['update_effect_params'], 'parameter-only updates after the move');
    // The first update sent after the key carries the lower Threshold's new cut beside the
    // upper one's keyframed level.
    const lowerId = full[0].args.items.find((i) => i.parameters?.threshold === 128)?.id;
    assert.ok(lowerId, 'the lower Threshold is in the stack');
    const cutOf = (r) => r.args.changes.find((c) => c.layerId === lowerId)?.params?.threshold;
    assert.equal(cutOf(after[0]), 0, `first update after the move: ${JSON.stringify(after[0].args.changes)}`);
    assert.ok(updates.filter((r) => r.at < key.at).every((r) => cutOf(r) === undefined || cutOf(r) === 128));

    // On the canvas: before the move the lower cut at 128 (after frame 0, where the upper level
    // 0 lets every pixel through); the first or second frame painted after it shows the cut at
    // 0, and every later one keeps it (the upper level stays below 255).
    const paints = p.paints.slice(start.paints.length).filter((x) => x.at < paused);
    const before = paints.filter((x) => x.at < key.at);
    assert.ok(before.length >= 5, `${before.length} frames painted before the move`);
    for (const x of before.slice(1)) assert.ok(Math.abs(x.whites - whitesAt(128)) <= 3, `white pixels ${x.whites} before the move`);
    const later = paints.filter((x) => x.at > key.at);
    const shownAt = later.findIndex((x) => Math.abs(x.whites - whitesAt(0)) <= 3);
    // Each frame of this play is one render and one paint, in order. A frame answered before the
    // key but painted after it was handed to the canvas before the slider moved: the frames
    // after the move are those answered after it.
    const answeredBefore = played.filter((r) => r.answeredAt !== null && r.answeredAt < key.at).length;
    assert.ok(Math.abs(paints.length - played.length) <= 1, `${paints.length} paints for ${played.length} renders`);
    const handedBefore = answeredBefore - before.length;
    assert.ok(handedBefore >= 0 && handedBefore <= 1, `${handedBefore} frames answered before the move and painted after it`);
    const frameAfterMove = shownAt - handedBefore;
    assert.ok(shownAt >= 0 && frameAfterMove <= 1, `the new cut painted as frame ${frameAfterMove + 1} after the move (whites ${later.slice(0, 4).map((x) => x.whites).join(', ')})`);
    for (const x of later.slice(shownAt)) assert.ok(Math.abs(x.whites - whitesAt(0)) <= 3, `white pixels ${x.whites} after the move`);
    assert.deepEqual(pageErrors, []);
  });
});
