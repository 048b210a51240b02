// Scrubbing the timeline ruler through quorvane-testhost in Chromium over a project of 100
// keyframed tracks (10 keyframes each, mixed easings) on a small stack.
//
//   node bench/timeline_scrub.mjs PATH-TO-quorvane-testhost      (QV_BENCH_SMOKE=1: brief)
//
// A 480 x 270 ramp is opened with the GPU off (QUORVANE_DISABLE_GPU=1), a Threshold layer is
// added and the project is loaded through the page's timeline bench seam. The ruler is
// scrubbed for 5 s (smoke: 1 s). Measured in the page: the animation-frame rate while
// scrubbing against the same page standing idle, the time of each step's sampling and
// applying of the 100 tracks (beside a bare loop of the sampler over the same tracks), the
// most renders in flight at once, and the time from the pointer stopping to the canvas frame
// of the final playhead, against the median render time.
// Goals: at least 0.9x the idle frame rate; sampling and applying within 1 ms a step; at most
// one render in flight; the final frame within one render time after the pointer stops.
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchBrowser } from '../frontend/e2e/server.mjs';
import { startTestHost, testHostArgument } from './testhost.mjs';

const { PNG } = createRequire(new URL('../frontend/package.json', import.meta.url))('pngjs');

const smoke = process.env.QV_BENCH_SMOKE === '1';
const hostExe = testHostArgument('timeline_scrub.mjs');
const [W, H] = [480, 270];
const SCRUB_MS = smoke ? 1000 : 5000;
const DURATION = 10;
const EASINGS = ['linear', 'ease-in', 'ease-out', 'ease-in-out', 'step', 'custom'];

const dir = mkdtempSync(join(tmpdir(), 'qv-bench-timeline-'));
const fixture = join(dir, 'ramp.png');
{
  const png = new PNG({ width: W, height: H });
  for (let y = 0; y < H; y++)
    for (let x = 0; x < W; x++) png.data.set([(x * 255) / W, (y * 255) / H, 128, 255], (y * W + x) * 4);
  writeFileSync(fixture, PNG.sync.write(png));
}

function project(layerId) {
  const tracks = [];
  for (let i = 0; i < 100; i++) {
    const keyframes = [];
    for (let k = 0; k < 10; k++) {
      const interpolation = EASINGS[(i + k) % EASINGS.length];
      keyframes.push({
        id: `k-${i}-${k}`,
        timestamp: (k / 9) * DURATION,
        value: i === 0 ? 40 + ((k * 37) % 180) : (k * 13 + i) % 100,
        interpolation,
        ...(interpolation === 'custom' ? { bezier: [0.42, 0, 0.58, 1] } : {}),
      });
    }
    tracks.push({ id: `track-${i}`, effectId: layerId, parameterPath: i === 0 ? 'threshold' : `benchChannels.c${i}`, keyframes });
  }
  const at = new Date().toISOString();
  return { id: 'project-bench', name: 'Bench', duration: DURATION, frameRate: 30, frameStep: 1, tracks, presetInstances: [], createdAt: at, updatedAt: at };
}

function instrument() {
  localStorage.setItem('quorvane-timeline-bench', '1');
  localStorage.setItem('quorvane-canvas-bench', '1');
  const b = (window.__qvBench = { frames: [], inFlight: 0, maxInFlight: 0, answers: [], paints: [], sent: [] });
  const tick = (t) => {
    b.frames.push(t);
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
  const origFetch = window.fetch.bind(window);
  window.fetch = async (input, init) => {
    const url = typeof input === 'string' ? input : input.url;
    if (!/\/invoke\/(update_effect_params|render_effect_stack)$/.test(url)) return origFetch(input, init);
    b.inFlight++;
    b.maxInFlight = Math.max(b.maxInFlight, b.inFlight);
    const sent = performance.now();
    b.sent.push(sent);
    try {
      const answer = await origFetch(input, init);
      b.answers.push(performance.now() - sent);
      b.answered ??= [];
      b.answered.push(performance.now());
      return answer;
    } finally {
      b.inFlight--;
    }
  };
  const wrap = (proto, names) => {
    for (const n of names) {
      const orig = proto[n];
      if (typeof orig !== 'function') continue;
      proto[n] = function (...args) {
        if (this.canvas?.classList?.contains('qv-canvas-element')) b.paints.push(performance.now());
        return orig.apply(this, args);
      };
    }
  };
  wrap(CanvasRenderingContext2D.prototype, ['putImageData', 'drawImage']);
  if (window.WebGL2RenderingContext) wrap(WebGL2RenderingContext.prototype, ['texImage2D', 'texSubImage2D']);
}

const percentile = (values, p) => {
  if (values.length === 0) return NaN;
  const s = [...values].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(p * (s.length - 1)))];
};

const rate = (frames, from, to) => frames.filter((t) => t >= from && t <= to).length / ((to - from) / 1000);

process.env.QUORVANE_DISABLE_GPU = '1';
const host = await startTestHost(hostExe, 'qv-bench-timeline-host-');
const browser = await launchBrowser();
let failed = false;
try {
  const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
  await context.addInitScript(instrument);
  const page = await context.newPage();
  await page.goto(host.url, { waitUntil: 'load' });
  await page.locator('.qv-title-bar').waitFor({ timeout: 30000 });
  const u = new URL(host.url);
  const answered = await fetch(new URL('/test/dialog-answers', u), { method: 'POST', headers: { 'x-quorvane-token': u.searchParams.get('token') }, body: JSON.stringify([fixture]) });
  if (answered.status !== 204) throw new Error(`dialog answers refused: ${answered.status}`);
  await page.getByRole('button', { name: 'New from media' }).click();
  await page.waitForFunction(() => document.querySelector('input[aria-label="search effects"]')?.disabled === false, null, { timeout: 60000 });
  const search = page.getByRole('combobox', { name: 'search effects' });
  await search.fill('threshold');
  await search.press('Enter');
  const inspector = page.getByRole('complementary', { name: 'Inspector' });
  await inspector.getByRole('heading', { name: 'Threshold' }).waitFor({ timeout: 30000 });
  const layerId = await page.locator('[data-layer-id]').first().getAttribute('data-layer-id');
  await page.evaluate((p) => window.__quorvaneTimelineBench.load(p), project(layerId));
  const ruler = page.getByRole('slider', { name: 'Timeline ruler' });
  await ruler.waitFor({ timeout: 10000 });
  await page.waitForTimeout(smoke ? 500 : 1500);

  // The same page standing idle: the display limit.
  const idle = await page.evaluate(async (ms) => {
    const b = window.__qvBench;
    const from = performance.now();
    await new Promise((r) => setTimeout(r, ms));
    return b.frames.filter((t) => t >= from).length / (ms / 1000);
  }, smoke ? 500 : 2000);
  await page.evaluate(() => {
    const b = window.__qvBench;
    b.maxInFlight = b.inFlight;
    b.answers.length = 0;
    window.__quorvaneTimelineBench.steps();
    window.__quorvaneTimelineBench.seeks();
    b.sent.length = 0;
  });

  const box = await ruler.boundingBox();
  const y = box.y + box.height / 2;
  await page.mouse.move(box.x + 20, y);
  await page.mouse.down();
  const from = await page.evaluate(() => performance.now());
  const started = Date.now();
  let i = 0;
  while (Date.now() - started < SCRUB_MS) {
    const f = ((i++ % 240) / 240) * 2;
    await page.mouse.move(box.x + 20 + (f <= 1 ? f : 2 - f) * (box.width - 40), y);
  }
  const stopAt = await page.evaluate(() => performance.now());
  await page.mouse.up();
  await page.waitForTimeout(1500);
  const m = await page.evaluate(() => {
    const b = window.__qvBench;
    return { frames: b.frames, maxInFlight: b.maxInFlight, answers: b.answers, paints: b.paints, sent: b.sent, answered: b.answered ?? [], seeks: window.__quorvaneTimelineBench.seeks(), steps: window.__quorvaneTimelineBench.steps(), bare: window.__quorvaneTimelineBench.bareLoop(2000) };
  });
  const scrubRate = rate(m.frames, from, stopAt);
  const renderMedian = percentile(m.answers, 0.5);
  // The final playhead's frame: the first paint after the answer of the first render sent
  // after the last seek; measured from the later of the pointer stopping and that seek.
  const lastSeek = m.seeks.at(-1) ?? stopAt;
  const finalSent = m.sent.findIndex((t) => t >= lastSeek);
  const finalAnswer = finalSent >= 0 ? m.answered.find((t) => t >= m.sent[finalSent]) : undefined;
  const finalPaint = finalAnswer === undefined ? NaN : (m.paints.find((t) => t >= finalAnswer) ?? NaN);
  // Zero when the final frame was already on the canvas as the pointer stopped.
  const settle = Math.max(0, finalPaint - Math.max(stopAt, lastSeek));
  const stepMedian = percentile(m.steps, 0.5);
  console.log(`timeline scrub: ${scrubRate.toFixed(1)} animation frames/s while scrubbing, ${idle.toFixed(1)} idle (${(scrubRate / idle).toFixed(2)}x)`);
  console.log(`timeline scrub: ${m.steps.length} steps; sample and apply 100 tracks median ${stepMedian.toFixed(3)} ms, p95 ${percentile(m.steps, 0.95).toFixed(3)} ms; bare sampler loop ${m.bare.toFixed(3)} ms a step`);
  console.log(`timeline scrub: ${m.answers.length} renders, median ${renderMedian.toFixed(1)} ms; most in flight ${m.maxInFlight}; final playhead's frame ${settle.toFixed(1)} ms after the pointer stopped`);
  console.log(
    `timeline scrub: goal 0.9x idle ${scrubRate >= 0.9 * idle ? 'met' : 'MISSED'}; goal 1 ms a step ${stepMedian <= 1 ? 'met' : 'MISSED'}; goal one render in flight ${m.maxInFlight <= 1 ? 'met' : 'MISSED'}; goal final frame within one render time ${Number.isFinite(settle) && settle <= renderMedian ? 'met' : 'MISSED'}`,
  );
  if (m.answers.length === 0) throw new Error('the scrub sent no render');
  if (m.steps.length === 0) throw new Error('the scrub moved no playhead');
  await context.close();
} catch (err) {
  console.error(err);
  failed = true;
} finally {
  await browser.close();
  await host.stop();
  rmSync(dir, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
