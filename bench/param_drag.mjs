// Dragging a parameter slider through quorvane-testhost in Chromium: how fast the canvas
// follows a Threshold drag over a photo under an image correction layer.
//
//   node bench/param_drag.mjs PATH-TO-quorvane-testhost      (QV_BENCH_SMOKE=1: brief)
//
// A 1920 x 1080 photo (smoke: 480 x 270) is opened with the host's GPU switched off
// (QUORVANE_DISABLE_GPU=1); an Image Correction layer gets a non-neutral value and a
// Threshold layer goes on top. Its "Threshold" slider is dragged across its range for 5 s
// (smoke: 1 s) the way a pointer drags it (moves at a steady 60 Hz, none waiting for the page to
// take the one before), once at preview scale 1, once with the canvas view's own quality steps switched
// on (sequential quality: a parameter change that takes the parameter-only path renders once at
// the current scale, so the ladder should not engage; the effect cache is off while they are on)
// and once at render quality 0.5 (frames of a quarter of the pixels); then, at preview scale 1,
// the first item of the edit loop's five-item stack (image correction with brightness and
// contrast, Gaussian blur, sharpen, image correction with saturation) has its brightness
// dragged, so four items re-render for every frame. Each pass also counts the
// renders at scales below its own (ladder steps).
// Measured in the page: canvas frames presented per second, the drag-to-paint latency (a
// pointer move to the next presented frame), the most renders in flight at once and, per
// frame, the time to the answer's headers, to read its body and in the upload call, beside
// the browser's own network timing of the same requests (request sent to headers received,
// which the page's main thread cannot delay: the gap between the two is time the page's
// main thread was busy when the answer came); then the same sequence of
// `update_effect_params` calls is sent back to back from node without the page. The page's
// default present path in a GPU-less Chromium is WebGL on SwiftShader, which composites in
// software and reads each WebGL frame back on the main thread; QV_BENCH_CHROMIUM_ARGS=
// --disable-3d-apis measures the 2D present path. Goals: at least 30 presented frames per
// second, at least 0.8x the direct call rate, and never more than one render in flight.
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { inspectorKeepsBodies, launchBenchBrowser, openMediaAsUser, servePageFrom, setInspectorBodies, startTestHost, testHostArgument, writePhotoFixture } from './testhost.mjs';
import { direct } from './update_replay.mjs';

const smoke = process.env.QV_BENCH_SMOKE === '1';
const hostExe = testHostArgument('param_drag.mjs');
const [W, H] = smoke ? [480, 270] : [1920, 1080];
const DRAG_MS = smoke ? 1000 : 5000;

const dir = mkdtempSync(join(tmpdir(), 'qv-bench-params-'));
const fixture = writePhotoFixture(join(dir, 'photo.png'), W, H);

// Page instruments: presented frames (uploads to the canvas element), render requests in
// flight, the bodies of parameter updates, and pointer moves over the slider.
function instrument() {
  const w = window;
  w.__qvBench = { paints: [], moves: [], inFlight: 0, maxInFlight: 0, updates: [], renders: 0, answers: [], bodies: [], uploads: [], scales: [] };
  const b = w.__qvBench;
  // Where a frame's time goes: request to answer headers (the native render and the request),
  // reading the 8 MB body into the page, and the upload call.
  const readBody = Response.prototype.arrayBuffer;
  Response.prototype.arrayBuffer = async function () {
    const started = performance.now();
    const buffer = await readBody.call(this);
    if (buffer.byteLength > 65536) b.bodies.push(performance.now() - started);
    return buffer;
  };
  // The bridge reads a sized answer into one buffer (a byte reader where the body offers one,
  // else chunk by chunk): its body ends with the read that is done.
  for (const Reader of [w.ReadableStreamDefaultReader, w.ReadableStreamBYOBReader]) {
    const readChunk = Reader?.prototype.read;
    if (!readChunk) continue;
    Reader.prototype.read = async function (...args) {
      const chunk = await readChunk.apply(this, args);
      if (chunk.done && b.bodyFrom !== undefined) {
        b.bodies.push(performance.now() - b.bodyFrom);
        b.bodyFrom = undefined;
      }
      return chunk;
    };
  }
  const origFetch = w.fetch.bind(w);
  w.fetch = async (input, init) => {
    const url = typeof input === 'string' ? input : input.url;
    const render = /\/invoke\/(update_effect_params|render_effect_stack)$/.test(url);
    if (!render) return origFetch(input, init);
    if (/update_effect_params$/.test(url) && typeof init?.body === 'string') b.updates.push(init.body);
    if (/render_effect_stack$/.test(url) && typeof init?.body === 'string') {
      const scale = JSON.parse(init.body).scale;
      if (scale < 1) b.scales.push(scale);
    }
    b.inFlight++;
    b.renders++;
    b.maxInFlight = Math.max(b.maxInFlight, b.inFlight);
    const sent = performance.now();
    try {
      const answer = await origFetch(input, init);
      b.answers.push(performance.now() - sent);
      if (Number(answer.headers.get('content-length')) > 65536) b.bodyFrom = performance.now();
      return answer;
    } finally {
      b.inFlight--;
    }
  };
  const mark = () => b.paints.push(performance.now());
  const wrap = (proto, names) => {
    for (const n of names) {
      const orig = proto[n];
      if (typeof orig !== 'function') continue;
      proto[n] = function (...args) {
        if (!this.canvas?.classList?.contains('qv-canvas-element')) return orig.apply(this, args);
        mark();
        const started = performance.now();
        const out = orig.apply(this, args);
        b.uploads.push(performance.now() - started);
        return out;
      };
    }
  };
  wrap(CanvasRenderingContext2D.prototype, ['putImageData', 'drawImage']);
  if (w.WebGL2RenderingContext) wrap(WebGL2RenderingContext.prototype, ['texImage2D', 'texSubImage2D']);
  if (w.WebGLRenderingContext) wrap(WebGLRenderingContext.prototype, ['texImage2D', 'texSubImage2D']);
  w.addEventListener('pointermove', (e) => {
    if (e.target?.getAttribute?.('aria-label')?.endsWith(' slider')) b.moves.push(performance.now());
  }, true);
}

// The drag as a pointer makes it: moves at a steady 60 Hz along a triangle over the slider's
// track, each sent without waiting for the page to take the one before (a driver that awaits
// each move's round trip lets the page's busy main thread set the move rate). Answers the
// moves sent.
async function steadyDrag(cdp, box, y) {
  const at = (x, type, buttons) => cdp.send('Input.dispatchMouseEvent', { type, x, y, button: 'left', buttons, clickCount: type === 'mouseMoved' ? 0 : 1 });
  const x0 = box.x + 2;
  await at(x0, 'mouseMoved', 0);
  await at(x0, 'mousePressed', 1);
  const pending = [];
  const started = performance.now();
  let i = 0;
  let x = x0;
  for (;;) {
    const due = started + (i + 1) * (1000 / 60);
    if (due - started > DRAG_MS) break;
    await new Promise((r) => setTimeout(r, Math.max(0, due - performance.now())));
    const t = ((++i % 200) / 200) * 2;
    const f = t <= 1 ? t : 2 - t;
    x = x0 + f * (box.width - 4);
    pending.push(at(x, 'mouseMoved', 1));
  }
  pending.push(at(x, 'mouseReleased', 0));
  await Promise.all(pending);
  return i;
}

// QV_BENCH_PROFILE=1: where the page's main thread spends the drag, from a Chromium trace
// (self time by trace event on the page's renderer main thread) and a sampling profile of the
// page's script (self time by function). Both cost the page time: figures of a profiled run
// are not the benchmark's. QV_BENCH_PROFILE_DIR=DIR also keeps each pass's trace there.
const profiling = process.env.QV_BENCH_PROFILE === '1';

async function startTrace(context, page) {
  if (!profiling) return { stop: async () => null };
  const browser = context.browser();
  const cdp = await context.newCDPSession(page);
  await cdp.send('Profiler.enable');
  await cdp.send('Profiler.setSamplingInterval', { interval: 200 });
  await cdp.send('Profiler.start');
  await browser.startTracing(page, { categories: ['toplevel', 'devtools.timeline', 'v8', 'blink', 'cc', 'loading', 'disabled-by-default-devtools.timeline'] });
  const started = performance.now();
  return {
    stop: async () => {
      const raw = await browser.stopTracing();
      if (process.env.QV_BENCH_PROFILE_DIR) writeFileSync(join(process.env.QV_BENCH_PROFILE_DIR, `param_drag-${Date.now()}.json`), raw);
      const trace = JSON.parse(raw.toString('utf8'));
      const { profile } = await cdp.send('Profiler.stop');
      if (process.env.QV_BENCH_PROFILE_DIR) writeFileSync(join(process.env.QV_BENCH_PROFILE_DIR, `param_drag-${Date.now()}.cpuprofile`), JSON.stringify(profile));
      return { seconds: (performance.now() - started) / 1000, main: mainThreadSelfTimes(trace.traceEvents ?? trace), script: scriptSelfTimes(profile) };
    },
  };
}

function mainThreadSelfTimes(events) {
  const mains = events.filter((e) => e.ph === 'M' && e.name === 'thread_name' && e.args?.name === 'CrRendererMain').map((e) => `${e.pid}:${e.tid}`);
  const byThread = new Map(mains.map((k) => [k, []]));
  for (const e of events) if (e.ph === 'X' && byThread.has(`${e.pid}:${e.tid}`)) byThread.get(`${e.pid}:${e.tid}`).push(e);
  const spans = [...byThread.values()].sort((a, b) => b.length - a.length)[0] ?? [];
  spans.sort((a, b) => a.ts - b.ts || b.dur - a.dur);
  const self = new Map();
  const stack = [];
  let busy = 0;
  const pop = () => {
    const f = stack.pop();
    self.set(f.name, (self.get(f.name) ?? 0) + Math.max(0, f.dur - f.children));
  };
  for (const e of spans) {
    const dur = e.dur ?? 0;
    while (stack.length && stack.at(-1).end <= e.ts) pop();
    if (stack.length) stack.at(-1).children += dur;
    else busy += dur;
    stack.push({ name: e.name, dur, end: e.ts + dur, children: 0 });
  }
  while (stack.length) pop();
  return { busyMs: busy / 1000, top: [...self].sort((a, b) => b[1] - a[1]).slice(0, 14).map(([n, us]) => [n, us / 1000]) };
}

function scriptSelfTimes(profile) {
  const dt = new Map();
  const { samples = [], timeDeltas = [], nodes = [] } = profile;
  for (let i = 0; i < samples.length; i++) dt.set(samples[i], (dt.get(samples[i]) ?? 0) + (timeDeltas[i + 1] ?? 0));
  const self = new Map();
  for (const n of nodes) {
    const f = n.callFrame;
    const name = `${f.functionName || '(anonymous)'} ${f.url.split('/').pop()}:${f.lineNumber + 1}`;
    self.set(name, (self.get(name) ?? 0) + (dt.get(n.id) ?? 0));
  }
  return [...self].sort((a, b) => b[1] - a[1]).slice(0, 18).map(([n, us]) => [n, us / 1000]);
}

const percentile = (values, p) => {
  if (values.length === 0) return NaN;
  const s = [...values].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(p * (s.length - 1)))];
};

async function pass(browser, url, scale, sequential, stack) {
  const context = await browser.newContext({ viewport: { width: 1600, height: 1000 } });
  await context.addInitScript(
    ({ scale }) => {
      const raw = localStorage.getItem('quorvane-settings');
      const s = raw ? JSON.parse(raw) : { state: {}, version: 0 };
      s.state = { ...s.state, showParameterSliders: true, ...(scale ? { defaultRenderQuality: scale } : {}) };
      localStorage.setItem('quorvane-settings', JSON.stringify(s));
    },
    { scale },
  );
  await context.addInitScript(instrument);
  const served = await servePageFrom(context);
  if (sequential) await context.addInitScript(() => localStorage.setItem('quorvane-canvas-bench', '1'));
  const page = await context.newPage();
  // The browser's network timing of each render request during the drag.
  const network = [];
  let timing = false;
  page.on('requestfinished', (request) => {
    if (!timing || !/\/invoke\/(update_effect_params|render_effect_stack)$/.test(request.url())) return;
    const t = request.timing();
    if (t.requestStart >= 0 && t.responseStart >= 0) network.push(t.responseStart - t.requestStart);
  });
  await page.goto(url, { waitUntil: 'load' });
  const bodies = await setInspectorBodies(page);
  await page.locator('.qv-title-bar').waitFor({ timeout: 30000 });
  await openMediaAsUser(page, url, fixture);
  if (sequential && !(await page.evaluate(() => typeof window.__quorvaneCanvasBench?.setSequentialQuality === 'function'))) {
    throw new Error('this page cannot switch the quality steps on');
  }
  if (sequential) await page.evaluate(() => window.__quorvaneCanvasBench.setSequentialQuality(true));
  const search = page.getByRole('combobox', { name: 'search effects' });
  const inspector = page.getByRole('complementary', { name: 'Inspector' });

  const addEffect = async (query, heading) => {
    await search.fill(query);
    await search.press('Enter');
    await inspector.getByRole('heading', { name: heading }).waitFor({ timeout: 30000 });
  };
  // One number of an image correction's section, the section opened first (they start folded).
  const setCorrection = async (sectionId, label, value) => {
    const section = inspector.locator(`.qv-correction-section[data-section="${sectionId}"]`);
    const toggle = section.locator('.qv-correction-header button[aria-expanded]');
    if ((await toggle.getAttribute('aria-expanded')) !== 'true') await toggle.click();
    const field = section.getByRole('textbox', { name: label, exact: true });
    await field.click();
    await field.fill(String(value));
    await field.press('Enter');
  };
  let slider;
  if (stack === 'five') {
    // The edit loop's stack: image correction (brightness, contrast), Gaussian blur, sharpen,
    // image correction (saturation), each added above the one before; then the first
    // correction is selected again and its brightness dragged, so four items re-render.
    await addEffect('image correction', 'Image Correction');
    await setCorrection('brightnessContrast', 'Brightness', 30);
    await setCorrection('brightnessContrast', 'Contrast', 10);
    await addEffect('gaussian blur', 'Gaussian Blur');
    await addEffect('sharpen', 'Sharpen');
    await addEffect('image correction', 'Image Correction');
    await setCorrection('hueSaturation', 'Saturation', 30);
    const rows = page.getByRole('treeitem', { name: 'Image Correction', exact: true });
    const first = rows.last();
    // A click on the only selected layer clears the selection; click until it is selected.
    while ((await first.getAttribute('aria-selected')) !== 'true') await first.click();
    slider = inspector.locator('.qv-correction-section[data-section="brightnessContrast"]').getByRole('slider', { name: 'Brightness slider' });
    await slider.waitFor({ timeout: 30000 });
  } else {
    // Image correction with one value off neutral (the first number of its panel), Threshold
    // above it.
    await addEffect('image correction', 'Image Correction');
    await setCorrection('exposure', 'Exposure', 30);
    await addEffect('threshold', 'Threshold');
    slider = inspector.getByRole('slider', { name: 'Threshold slider' });
  }
  await page.waitForTimeout(smoke ? 500 : 2000);
  const box = await slider.boundingBox();
  await page.evaluate(() => {
    const b = window.__qvBench;
    b.paints.length = 0;
    b.moves.length = 0;
    b.updates.length = 0;
    b.maxInFlight = b.inFlight;
    b.renders = 0;
    b.answers.length = 0;
    b.bodies.length = 0;
    b.uploads.length = 0;
    b.scales.length = 0;
  });

  timing = true;
  const y = box.y + box.height / 2;
  const trace = await startTrace(context, page);
  const sent = await steadyDrag(await context.newCDPSession(page), box, y);
  await page.waitForTimeout(300);
  timing = false;
  const profile = await trace.stop();
  const m = await page.evaluate(() => {
    const b = window.__qvBench;
    return { paints: b.paints, moves: b.moves, maxInFlight: b.maxInFlight, updates: b.updates, renders: b.renders, answers: b.answers, bodies: b.bodies, uploads: b.uploads, scales: b.scales };
  });
  const seconds = DRAG_MS / 1000;
  const shownFrames = m.paints.filter((t) => t <= m.moves.at(-1) + 300).length;
  const latency = [];
  let mi = 0;
  for (const p of m.paints) {
    if (mi >= m.moves.length || m.moves[mi] > p) continue;
    latency.push(p - m.moves[mi]);
    while (mi < m.moves.length && m.moves[mi] <= p) mi++;
  }
  const kept = await inspectorKeepsBodies(page);
  const d = m.updates.length > 0 ? await direct(url, m.updates, await context.cookies()) : { rate: NaN, ok: 0, error: null };
  await context.close();
  return { profile, sentPerSecond: sent / seconds, inspector: `${bodies} (bodies kept: ${kept})${served ? `; page from ${process.env.QV_BENCH_PAGE_DIST}: ${served.filter((f) => f.endsWith('.js')).join(' ')}` : ''}`, fps: shownFrames / seconds, latency, maxInFlight: m.maxInFlight, updates: m.updates, renders: m.renders, seconds, direct: d, answers: m.answers, network, movesPerSecond: m.moves.length / seconds, bodies: m.bodies, uploads: m.uploads, scales: m.scales };
}

process.env.QUORVANE_DISABLE_GPU = '1';
const host = await startTestHost(hostExe, 'qv-bench-params-host-');
const browser = await launchBenchBrowser();
let failed = false;
try {
  for (const [name, scale, sequential, stack] of [
    ['preview scale 1', 1, false, 'threshold'],
    ['quality steps', 1, true, 'threshold'],
    ['render quality 0.5', 0.5, false, 'threshold'],
    ['five-item stack, first item', 1, false, 'five'],
  ]) {
    const r = await pass(browser, host.url, scale, sequential, stack);
    if (r.renders === 0) throw new Error(`${name}: the drag sent no render`);
    const d = r.direct;
    if (d.error) console.log(`${name}: a direct call failed: ${d.error}`);
    const pageRate = r.renders / r.seconds;
    const ratio = pageRate / d.rate;
    console.log(`${name}: ${r.inspector}`);
    console.log(`${name}: ${r.fps.toFixed(1)} presented frames/s, ${pageRate.toFixed(1)} renders/s from the page, ${r.movesPerSecond.toFixed(1)} slider pointer moves/s reached the page of ${r.sentPerSecond.toFixed(1)}/s sent`);
    // The five-item drag must patch the first correction (the one with contrast 10).
    if (stack === 'five' && JSON.parse(r.updates[0]).changes?.[0]?.params?.brightnessContrast?.contrast !== 10) {
      throw new Error(`${name}: the drag did not patch the first correction: ${r.updates[0].slice(0, 300)}`);
    }
    console.log(`${name}: ${r.updates.length} parameter updates, ${r.renders - r.updates.length} whole renders, ${r.scales.length} of them below scale 1 (${[...new Set(r.scales)].join(', ') || 'none'})`);
    console.log(`${name}: drag-to-paint latency median ${percentile(r.latency, 0.5).toFixed(1)} ms, p95 ${percentile(r.latency, 0.95).toFixed(1)} ms`);
    console.log(`${name}: per frame median: ${percentile(r.answers, 0.5).toFixed(1)} ms to the answer's headers, ${percentile(r.bodies, 0.5).toFixed(1)} ms reading the body, ${percentile(r.uploads, 0.5).toFixed(1)} ms in the upload call`);
    console.log(`${name}: the browser's network timing of the same requests: median ${percentile(r.network, 0.5).toFixed(1)} ms from sending to the answer's headers (${r.network.length} requests)`);
    console.log(`${name}: direct update_effect_params ${d.rate.toFixed(1)} calls/s (${d.ok}/${r.updates.length} answered; median ${d.toHeaders.toFixed(1)} ms to the answer's headers, ${d.toBody.toFixed(1)} ms reading the body)`);
    if (r.profile) {
      const per = (ms) => `${(ms / r.profile.seconds).toFixed(1)}`;
      console.log(`${name}: profile: renderer main thread busy ${per(r.profile.main.busyMs)} ms of each second; self time (ms/s) by trace event:`);
      for (const [n, ms] of r.profile.main.top) console.log(`    ${per(ms).padStart(7)}  ${n}`);
      console.log(`${name}: profile: script self time (ms/s) by function:`);
      for (const [n, ms] of r.profile.script) console.log(`    ${per(ms).padStart(7)}  ${n}`);
    }
    console.log(`${name}: goal 30 frames/s ${r.fps >= 30 ? 'met' : 'MISSED'}; goal 0.8x direct ${Number.isFinite(ratio) ? ratio.toFixed(2) : 'n/a'}x ${ratio >= 0.8 ? 'met' : 'MISSED'}; goal one render in flight: ${r.maxInFlight} ${r.maxInFlight <= 1 ? 'met' : 'MISSED'}`);
  }
} catch (err) {
  console.error(String(err?.stack ?? err));
  failed = true;
} finally {
  await browser.close();
  await host.stop();
  rmSync(dir, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
