// Timeline playback through quorvane-testhost in Chromium: a 1920 x 1080 photo (smoke:
// 480 x 270) under a Threshold layer keyframed from 0 to 255 over a 30 fps project, with the
// host's GPU switched off (QUORVANE_DISABLE_GPU=1).
//
//   node bench/playback.mjs PATH-TO-quorvane-testhost      (QV_BENCH_SMOKE=1: brief)
//
// Frame-by-frame playback (Space, the frame cache off): canvas frames presented per second
// over 6 s of playing (smoke: 1 s) an 8 s project (smoke: 2 s), so that no frame of the window
// repeats a value rendered before, each frame the stack sampled at its time and rendered by
// `render_effect_stack`; then, with the host's effect cache cleared, the same sampled stacks
// the page sent are sent back to back from node, without the page, in the same run: every call
// renders its value again instead of taking the page's result from the cache. Goals: at least
// 0.8x the direct call rate (counted up to the project's rate, all that playback asks for), and
// the project's 30 frames/s whenever the direct rate is at least 1.5x that (45 calls/s).
// Cache replay (a page whose stored settings switch the frame cache on, a 2 s project): the
// first play renders the cache; then canvas frames presented per second over 6 s of replay (smoke: 1 s), against
// the same page's idle animation-frame rate over 2 s (smoke: 0.5 s) capped at the project's 30
// frames/s. Goal: at least 0.95x.
// The page's default present path in a GPU-less Chromium is WebGL on SwiftShader;
// QV_BENCH_CHROMIUM_ARGS=--disable-3d-apis measures the 2D present path.
// QV_BENCH_PAGE_DIST=DIR plays a page built into DIR against the same host (old and new pages).
// QV_BENCH_PROFILE=1 traces the frame-by-frame window and prints the page's main-thread time a
// presented frame by kind (script, style, layout, paint, GC ...), the layouts forced from
// script and the script places that forced them (a page built unminified names them);
// QV_BENCH_TRACE_OUT=FILE keeps the whole trace.
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { keyframeThresholdRamp } from '../frontend/e2e/timeline-user.mjs';
import { launchBenchBrowser, openMediaAsUser, percentile, servePageFrom, setInspectorBodies, startTestHost, testHostArgument, writePhotoFixture } from './testhost.mjs';

const smoke = process.env.QV_BENCH_SMOKE === '1';
const hostExe = testHostArgument('playback.mjs');
const [W, H] = smoke ? [480, 270] : [1920, 1080];
const PLAY_MS = smoke ? 1000 : 6000;
const IDLE_MS = smoke ? 500 : 2000;
const PROJECT_FPS = 30;
const PLAY_PROJECT_SECONDS = smoke ? 2 : 8;

const profile = process.env.QV_BENCH_PROFILE === '1';
const dir = mkdtempSync(join(tmpdir(), 'qv-bench-playback-'));
const fixture = writePhotoFixture(join(dir, 'photo.png'), W, H);

// Page instruments: canvas frames presented (uploads to the canvas element) and the render
// requests with their bodies.
function instrument() {
  const b = { paints: [], renders: [] };
  window.__qvBench = b;
  const wrap = (proto, names) => {
    for (const n of names) {
      const orig = proto?.[n];
      if (typeof orig !== 'function') continue;
      proto[n] = function (...args) {
        if (this.canvas?.classList?.contains('qv-canvas-element')) b.paints.push(performance.now());
        return orig.apply(this, args);
      };
    }
  };
  wrap(CanvasRenderingContext2D.prototype, ['putImageData']);
  wrap(window.WebGL2RenderingContext?.prototype, ['texImage2D', 'texSubImage2D']);
  wrap(window.WebGLRenderingContext?.prototype, ['texImage2D', 'texSubImage2D']);
  const send = window.fetch.bind(window);
  window.fetch = (input, init) => {
    const url = typeof input === 'string' ? input : input.url;
    const m = /\/invoke\/(render_effect_stack|update_effect_params|render_animation_preview_frames)$/.exec(url);
    if (m) b.renders.push({ name: m[1], at: performance.now(), body: typeof init?.body === 'string' ? init.body : null });
    return send(input, init);
  };
}

// The same render_effect_stack calls from node, back to back, with the page's session cookie,
// after clearing the host's effect cache so that none is answered from the page's results.
async function directRenders(url, bodies, cookies) {
  const cookie = cookies.map((c) => `${c.name}=${c.value}`).join('; ');
  const target = new URL('/invoke/render_effect_stack', url);
  target.search = '';
  const clear = await fetch(new URL('/invoke/clear_effect_cache', target), { method: 'POST', headers: { 'content-type': 'application/json', cookie, origin: target.origin }, body: '{}' });
  if (!clear.ok) throw new Error(`clear_effect_cache: ${clear.status} ${await clear.text()}`);
  let ok = 0;
  let error = null;
  const times = [];
  const started = performance.now();
  for (const body of bodies) {
    const sent = performance.now();
    const r = await fetch(target, { method: 'POST', headers: { 'content-type': 'application/json', cookie, origin: target.origin }, body });
    const bytes = Buffer.from(await r.arrayBuffer());
    times.push(performance.now() - sent);
    if (r.ok && bytes.length >= 18) ok++;
    else error ??= `${r.status} ${bytes.toString('utf8').slice(0, 200)}`;
  }
  const seconds = (performance.now() - started) / 1000;
  return { rate: bodies.length / Math.max(seconds, 1e-6), ok, error, median: percentile(times, 50) };
}

// A page on the photo with the keyframed Threshold, its stored settings laid over the defaults.
async function openProject(browser, url, settings, seconds) {
  const context = await browser.newContext({ viewport: { width: 1600, height: 1000 } });
  await context.addInitScript((patch) => {
    const raw = localStorage.getItem('quorvane-settings');
    const s = raw ? JSON.parse(raw) : { state: {}, version: 0 };
    s.state = { ...s.state, ...patch };
    localStorage.setItem('quorvane-settings', JSON.stringify(s));
  }, settings);
  await context.addInitScript(instrument);
  await servePageFrom(context);
  const page = await context.newPage();
  await page.goto(url, { waitUntil: 'load' });
  const inspectorNote = await setInspectorBodies(page);
  await page.locator('.qv-title-bar').waitFor({ timeout: 30000 });
  await openMediaAsUser(page, url, fixture);
  const search = page.getByRole('combobox', { name: 'search effects' });
  await search.fill('threshold');
  await search.press('Enter');
  const inspector = page.getByRole('complementary', { name: 'Inspector' });
  await inspector.getByRole('heading', { name: 'Threshold' }).waitFor({ timeout: 30000 });
  const level = inspector.getByRole('textbox', { name: 'Threshold', exact: true });
  await level.click();
  await level.fill('0');
  await level.press('Enter');
  await keyframeThresholdRamp(page, seconds);
  await page.waitForTimeout(smoke ? 500 : 1500);
  // Keys go to the page, not to a field.
  await page.evaluate(() => document.activeElement?.blur());
  return { context, page, inspectorNote };
}

const playing = (page, yes) => page.getByRole('region', { name: 'Timeline' }).locator(`button[aria-label="Play / pause"][aria-pressed="${yes}"]`).waitFor({ timeout: 120000 });
const bench = (page) => page.evaluate(() => ({ paints: window.__qvBench.paints.slice(), renders: window.__qvBench.renders.slice() }));

const TRACE_CATEGORIES = ['devtools.timeline', 'disabled-by-default-devtools.timeline', 'disabled-by-default-devtools.timeline.stack', 'v8', 'blink.user_timing', 'disabled-by-default-v8.cpu_profiler'];

// The page's main thread over the traced window: the time of each kind of work a presented
// frame (top-level slices only, so nothing counts twice), the layouts and style recalculations
// forced from script (those that carry a script stack) and the script places that forced them.
function printProfile(trace, paints) {
  const events = trace.traceEvents ?? trace;
  const names = new Map();
  for (const e of events) if (e.ph === 'M' && e.name === 'thread_name') names.set(`${e.pid}:${e.tid}`, e.args?.name);
  const byThread = new Map();
  for (const e of events) {
    if (names.get(`${e.pid}:${e.tid}`) !== 'CrRendererMain' || (e.ph !== 'X' && e.ph !== 'B' && e.ph !== 'E')) continue;
    const k = `${e.pid}:${e.tid}`;
    if (!byThread.has(k)) byThread.set(k, []);
    byThread.get(k).push(e);
  }
  // The page's renderer: the main thread with the most work in the window.
  const busy = (list) => list.reduce((a, e) => a + (e.dur ?? 0), 0);
  const main = [...byThread.values()].sort((a, b) => busy(b) - busy(a))[0] ?? [];
  // Begin/end pairs (Layout is one) become slices like the complete ones.
  const begun = [];
  const slices = [];
  for (const e of [...main].sort((a, b) => a.ts - b.ts)) {
    if (e.ph === 'X') slices.push(e);
    else if (e.ph === 'B') begun.push(e);
    else {
      const i = begun.findLastIndex((b) => b.name === e.name);
      if (i >= 0) slices.push({ ...begun[i], ph: 'X', dur: e.ts - begun[i].ts, args: { ...begun[i].args, ...e.args } });
      if (i >= 0) begun.splice(i, 1);
    }
  }
  slices.sort((a, b) => a.ts - b.ts || b.dur - a.dur);
  const kind = (n) =>
    ({ FunctionCall: 'script', EvaluateScript: 'script', TimerFire: 'script', FireAnimationFrame: 'script', EventDispatch: 'script', 'v8.run': 'script', 'v8.callFunction': 'script', RunMicrotasks: 'script',
       UpdateLayoutTree: 'style', Layout: 'layout', PrePaint: 'paint', Paint: 'paint', Layerize: 'paint', UpdateLayer: 'paint', CompositeLayers: 'paint', 'Commit': 'paint',
       MinorGC: 'gc', MajorGC: 'gc', 'V8.GC_SCAVENGER': 'gc', 'V8.GCScavenger': 'gc', 'V8.GC_MC': 'gc', 'BlinkGC.AtomicPhase': 'gc', ParseHTML: 'parse', XHRLoad: 'network', ResourceReceivedData: 'network' })[n];
  const totals = new Map();
  let end = -1;
  let forced = 0;
  let forcedMs = 0;
  const places = new Map();
  // Open slices enclosing the current one (by time): a layout or style pass inside script
  // was forced by that script.
  const open = [];
  for (const e of slices) {
    while (open.length && open.at(-1).ts + open.at(-1).dur <= e.ts) open.pop();
    const k = kind(e.name);
    if (e.ts >= end) {
      const key = k ?? (/RunTask|ThreadController|Scheduler/.test(e.name) ? null : `other (${e.name})`);
      if (key) {
        totals.set(key, (totals.get(key) ?? 0) + e.dur);
        end = e.ts + e.dur;
      }
    }
    const stack = e.args?.beginData?.stackTrace ?? e.args?.data?.stackTrace;
    if ((e.name === 'Layout' || e.name === 'UpdateLayoutTree') && (stack?.length || open.some((o) => kind(o.name) === 'script'))) {
      forced++;
      forcedMs += e.dur / 1000;
      const call = [...open].reverse().find((o) => o.args?.data?.functionName || o.args?.data?.url);
      const at = stack?.length
        ? stack.slice(0, 8).map((f) => `${f.functionName || '(anonymous)'}@${String(f.url).split('/').pop()}:${f.lineNumber}`).join(' < ')
        : call
          ? `in ${call.args.data.functionName || '(anonymous)'}@${String(call.args.data.url).split('/').pop()}:${call.args.data.lineNumber}`
          : `in ${open.at(-1).name}`;
      places.set(`${e.name} ${at}`, (places.get(`${e.name} ${at}`) ?? 0) + 1);
    }
    open.push(e);
  }
  const per = (us) => (paints ? us / 1000 / paints : NaN).toFixed(2);
  console.log(`profile: main thread a presented frame (${paints} frames): ` + [...totals].sort((a, b) => b[1] - a[1]).slice(0, 12).map(([k, v]) => `${k} ${per(v)} ms`).join(', '));
  console.log(`profile: forced style/layout ${forced} (${(forced / Math.max(paints, 1)).toFixed(1)} a frame, ${(forcedMs / Math.max(paints, 1)).toFixed(2)} ms a frame)`);
  for (const [at, n] of [...places].sort((a, b) => b[1] - a[1]).slice(0, 12)) console.log(`profile:   ${n} x ${at}`);
}

// The page's DOM changes while playing, by the element they change (a short path of tag, class
// and label) and kind: what re-renders each frame.
function watchMutations() {
  const counts = new Map();
  const name = (n) => {
    const parts = [];
    for (let el = n.nodeType === 1 ? n : n.parentElement; el && parts.length < 3; el = el.parentElement) {
      const label = el.getAttribute('aria-label');
      parts.push(`${el.tagName.toLowerCase()}${el.classList[0] ? '.' + el.classList[0] : ''}${label ? `[${label}]` : ''}`);
    }
    return parts.join(' < ');
  };
  const observer = new MutationObserver((list) => {
    for (const m of list) {
      const key = `${m.type}${m.attributeName ? ' ' + m.attributeName : ''} ${name(m.target)}`;
      counts.set(key, (counts.get(key) ?? 0) + 1);
    }
  });
  observer.observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
  const from = performance.now();
  window.__qvMutations = {
    done: () => {
      observer.disconnect();
      const to = performance.now();
      return { top: [...counts].sort((a, b) => b[1] - a[1]).slice(0, 25), frames: window.__qvBench.paints.filter((t) => t >= from && t < to).length };
    },
  };
}

function printMutations({ top, frames }) {
  for (const [k, n] of top) console.log(`profile: DOM ${(n / Math.max(frames, 1)).toFixed(2)} a frame: ${k}`);
}

async function frameByFrame(browser, url) {
  const { context, page, inspectorNote } = await openProject(browser, url, { previewFrameCacheEnabled: false }, PLAY_PROJECT_SECONDS);
  await page.keyboard.press('Space');
  await playing(page, true);
  // The first frame shown, then the measured window.
  await page.waitForFunction(() => window.__qvBench.renders.some((r) => r.name === 'render_effect_stack'), null, { timeout: 60000 });
  await page.waitForTimeout(300);
  if (profile) await page.evaluate(watchMutations);
  if (profile) await browser.startTracing(page, { categories: TRACE_CATEGORIES });
  const from = await page.evaluate(() => performance.now());
  await page.waitForTimeout(PLAY_MS);
  const to = await page.evaluate(() => performance.now());
  const raw = profile ? await browser.stopTracing() : null;
  if (raw && process.env.QV_BENCH_TRACE_OUT) writeFileSync(process.env.QV_BENCH_TRACE_OUT, raw);
  const trace = raw ? JSON.parse(raw.toString('utf8')) : null;
  await page.keyboard.press('Space');
  await playing(page, false);
  const m = await bench(page);
  const paints = m.paints.filter((t) => t >= from && t < to).length;
  if (trace) printProfile(trace, paints);
  if (profile) printMutations(await page.evaluate(() => window.__qvMutations.done()));
  const sent = m.renders.filter((r) => r.at >= from && r.at < to);
  const stacks = sent.filter((r) => r.name === 'render_effect_stack').map((r) => r.body);
  const other = sent.filter((r) => r.name !== 'render_effect_stack').length;
  const d = stacks.length ? await directRenders(url, stacks, await context.cookies()) : { rate: NaN, ok: 0, error: 'the page sent no render', median: NaN };
  await context.close();
  const seconds = (to - from) / 1000;
  return { inspectorNote, fps: paints / seconds, paints, seconds, renders: stacks.length / seconds, other, direct: d, calls: stacks.length, distinct: new Set(stacks).size };
}

async function cacheReplay(browser, url) {
  const { context, page, inspectorNote } = await openProject(browser, url, { previewFrameCacheEnabled: true }, 2);
  // The idle page's animation-frame rate.
  const raf = await page.evaluate(
    (ms) =>
      new Promise((resolve) => {
        let frames = 0;
        const start = performance.now();
        const tick = (t) => {
          if (t - start >= ms) return resolve((frames / (t - start)) * 1000);
          frames++;
          requestAnimationFrame(tick);
        };
        requestAnimationFrame(tick);
      }),
    IDLE_MS,
  );
  const built = performance.now();
  await page.keyboard.press('Space');
  await playing(page, true);
  // The cache is built once the batches are answered and the replay paints.
  await page.waitForFunction(
    () => {
      const b = window.__qvBench;
      const batches = b.renders.filter((r) => r.name === 'render_animation_preview_frames');
      return batches.length > 0 && b.paints.length > 0 && b.paints.at(-1) > batches.at(-1).at + 200;
    },
    null,
    { timeout: 300000, polling: 100 },
  );
  const buildSeconds = (performance.now() - built) / 1000;
  const from = await page.evaluate(() => performance.now());
  await page.waitForTimeout(PLAY_MS);
  const to = await page.evaluate(() => performance.now());
  await page.keyboard.press('Space');
  await playing(page, false);
  const m = await bench(page);
  const paints = m.paints.filter((t) => t >= from && t < to).length;
  const renders = m.renders.filter((r) => r.at >= from && r.at < to).length;
  const batches = m.renders.filter((r) => r.name === 'render_animation_preview_frames').length;
  await context.close();
  return { inspectorNote, fps: paints / ((to - from) / 1000), raf, renders, batches, buildSeconds };
}

process.env.QUORVANE_DISABLE_GPU = '1';
const host = await startTestHost(hostExe, 'qv-bench-playback-host-');
const browser = await launchBenchBrowser();
let failed = false;
try {
  const f = await frameByFrame(browser, host.url);
  const d = f.direct;
  if (d.error) console.log(`frame by frame: a direct call failed: ${d.error}`);
  // Playback asks for no more than the project's rate: the direct rate counts up to that.
  const ratio = f.fps / Math.min(d.rate, PROJECT_FPS);
  const rateGoal = ratio >= 0.8;
  const fullRate = d.rate >= 1.5 * PROJECT_FPS;
  // 30 frames/s over the window, less the one frame a window's edges can cut.
  const fullRateMet = !fullRate || f.paints >= Math.floor(f.seconds * PROJECT_FPS) - 1;
  console.log(`frame by frame (${W} x ${H}): ${f.inspectorNote}`);
  console.log(`frame by frame: ${f.fps.toFixed(1)} presented frames/s, ${f.renders.toFixed(1)} render_effect_stack calls/s from the page (${f.calls} in ${PLAY_MS / 1000} s, ${f.other} other render calls)`);
  console.log(`frame by frame: direct render_effect_stack of the same ${f.calls} sampled stacks (${f.distinct} distinct) from node, back to back, effect cache cleared: ${d.rate.toFixed(1)} calls/s (${d.ok}/${f.calls} answered, median ${d.median.toFixed(1)} ms a call)`);
  console.log(
    `frame by frame: goal 0.8x direct (counted up to ${PROJECT_FPS}/s) ${Number.isFinite(ratio) ? ratio.toFixed(2) : 'n/a'}x ${rateGoal ? 'met' : 'MISSED'} (${(f.fps / d.rate).toFixed(2)}x of the whole direct rate); ` +
      `goal ${PROJECT_FPS} frames/s when direct >= ${1.5 * PROJECT_FPS}/s: ${fullRate ? (fullRateMet ? 'met' : 'MISSED') : `not applicable (direct ${d.rate.toFixed(1)}/s)`}`,
  );
  const c = await cacheReplay(browser, host.url);
  const cap = Math.min(c.raf, PROJECT_FPS);
  const replayRatio = c.fps / cap;
  console.log(`cache replay (${W} x ${H}): ${c.inspectorNote}`);
  console.log(`cache replay: cache built in ${c.buildSeconds.toFixed(1)} s (${c.batches} render_animation_preview_frames batches)`);
  console.log(`cache replay: ${c.fps.toFixed(1)} presented frames/s over ${PLAY_MS / 1000} s, ${c.renders} render calls; idle page ${c.raf.toFixed(1)} animation frames/s, capped at the project's ${PROJECT_FPS}: ${cap.toFixed(1)}`);
  console.log(`cache replay: goal 0.95x ${replayRatio.toFixed(2)}x ${replayRatio >= 0.95 ? 'met' : 'MISSED'}`);
  if (f.calls === 0) throw new Error('frame-by-frame playback sent no render');
  if (c.renders !== 0) throw new Error(`the cache replay sent ${c.renders} render calls`);
} catch (err) {
  console.error(String(err?.stack ?? err));
  failed = true;
} finally {
  await browser.close();
  await host.stop();
  rmSync(dir, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
