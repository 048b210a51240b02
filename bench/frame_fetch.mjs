// What the browser harness costs a frame: the page fetches 1920 x 1080 full renders from
// quorvane-testhost back to back, read the way the bridge reads them (a byte reader filling one
// new buffer per answer), the way the canvas preview reads them (a byte reader filling the
// buffer of an earlier answer again) and with `arrayBuffer()`, in Chromium driven by playwright-core (which turns on the
// inspector's network domain: the renderer keeps a copy of every answer), again with that
// inspector told to keep no bodies (as the canvas benchmarks run unless
// QV_BENCH_INSPECTOR_BODIES=1), and in the same Chromium driven over a bare DevTools pipe that
// only evaluates script. Timed in the page: the whole call, the native side's time to the
// answer's headers and the body's transfer (resource timing). The difference between the
// drivers is the harness's own share of the other browser benchmarks' frame times. A trace of
// the renderer's main thread under playwright-core shows where that share goes: the task that
// ends each answer (`ResourceRequestSender::OnRequestComplete`), where the inspector copies the
// body it kept, and the full garbage collections (`MajorGC`) the new buffers cause.
//
//   node bench/frame_fetch.mjs PATH-TO-quorvane-testhost     (QV_BENCH_SMOKE=1: a short run;
//                                                             QV_BENCH_TRACE_TOP=1 lists the
//                                                             traced tasks that took longest)
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromiumPath, legalConsentSeedScript, withLegalConsentAccepted } from '../frontend/e2e/server.mjs';
import { inspectorKeepsBodies, setInspectorBodies, startTestHost, testHostArgument } from './testhost.mjs';

const require = createRequire(new URL('../frontend/package.json', import.meta.url));
const { chromium } = require('playwright-core');
const { PNG } = require('pngjs');

const hostExe = testHostArgument('frame_fetch.mjs');
const smoke = process.env.QV_BENCH_SMOKE === '1';
const rounds = smoke ? 3 : 30;
process.env.QUORVANE_DISABLE_GPU = '1';
const host = await startTestHost(hostExe, 'qv-frame-fetch-');
const png = new PNG({ width: 1920, height: 1080 });
for (let i = 0; i < png.data.length; i += 4) png.data.set([(i / 4) % 256, 90, 160, 255], i);
const fixture = join(host.home, 'frame-1080p.png');
writeFileSync(fixture, PNG.sync.write(png));
const hostUrl = new URL(host.url);
const answerDialog = async () => {
  const r = await fetch(new URL('/test/dialog-answers', hostUrl), {
    method: 'POST',
    headers: { 'x-quorvane-token': hostUrl.searchParams.get('token') },
    body: JSON.stringify([fixture]),
  });
  if (r.status !== 204) throw new Error(`dialog answers refused: ${r.status}`);
};
const chromiumArgs = ['--disable-dev-shm-usage', ...(process.getuid?.() === 0 ? ['--no-sandbox'] : [])];

// Page scripts (the same text for both drivers).
const ready = `[...document.querySelectorAll('button')].some((b) => b.textContent.includes('New from media'))`;
const openMedia = `[...document.querySelectorAll('button')].find((b) => b.textContent.includes('New from media')).click(), true`;
const opened = `document.querySelector('.qv-canvas-element')?.width === 1920 && !!window.__quorvaneCanvasBench`;
const measure = (mode) => `(async () => {
  const mode = ${JSON.stringify(mode)};
  // The reused mode reads every answer into the one buffer of the last (as the canvas
  // preview's buffers go round), the other byte reader mode into a new buffer each time.
  let reused = null;
  async function readInto(reader, length) {
    let buffer = mode === 'byte reader, reused buffer' && reused?.byteLength === length ? reused : new ArrayBuffer(length);
    let offset = 0;
    while (offset < length) {
      const { done, value } = await reader.read(new Uint8Array(buffer, offset, length - offset));
      if (value) buffer = value.buffer;
      if (done) break;
      offset += value.byteLength;
    }
    reused = buffer;
    return offset;
  }
  const items = window.__quorvaneCanvasBench.items().map((i) => ({ ...i, channelOpacity: null }));
  const body = JSON.stringify({ items, scale: 1, sourceFrame: 0, timelineTime: null, forAnimation: false, realtimePlayback: false,
    seedParamMirror: false, presentNative: false, nativeAckOnly: false, nativePresentImmediate: false, sharedFrameTransport: false,
    temporalPreviousGeneration: null, storeTemporalFrame: false });
  performance.setResourceTimingBufferSize(10000);
  const total = [];
  const timed = [];
  for (let i = 0; i < ${rounds} + 1; i++) {
    const t0 = performance.now();
    const r = await fetch('/invoke/render_effect_stack', { method: 'POST', headers: { 'content-type': 'application/json' }, body, credentials: 'same-origin', cache: 'no-store' });
    const length = Number(r.headers.get('content-length'));
    const n = r.status !== 200 ? 0 : mode.startsWith('byte reader') ? await readInto(r.body.getReader({ mode: 'byob' }), length) : (await r.arrayBuffer()).byteLength;
    const ms = performance.now() - t0;
    if (n !== 18 + 1920 * 1080 * 4) throw new Error('answer ' + r.status + ' of ' + n + ' bytes');
    if (i > 0) {
      total.push(ms);
      timed.push(t0);
    }
  }
  // Each timed fetch's resource entry: the first that starts within 50 ms of its call (a loaded
  // machine starts it a few milliseconds late); a fetch the browser kept no entry of is left out.
  const all = performance.getEntriesByType('resource').filter((e) => e.name.endsWith('/invoke/render_effect_stack'));
  const entries = [];
  for (const t of timed) {
    let first = null;
    for (const e of all) if (e.startTime >= t - 1 && e.startTime <= t + 50 && (!first || e.startTime < first.startTime)) first = e;
    if (first) entries.push(first);
  }
  const median = (xs) => (xs.length ? [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)] : NaN);
  const p95 = (xs) => (xs.length ? [...xs].sort((a, b) => a - b)[Math.floor(xs.length * 0.95)] : NaN);
  return { total: median(total), totalP95: p95(total), server: median(entries.map((e) => e.responseStart - e.requestStart)), transfer: median(entries.map((e) => e.responseEnd - e.responseStart)) };
})()`;

async function waitFor(evaluate, expression, what) {
  for (let i = 0; i < 600; i++) {
    if (await evaluate(expression).catch(() => false)) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`timed out waiting for ${what}`);
}

// Milliseconds a frame the renderer's main thread spends in each named task while `work` fetches
// `frames` frames (a Chromium trace through the browser's DevTools session).
async function traceRendererMain(browser, frames, work) {
  const session = await browser.newBrowserCDPSession();
  const events = [];
  session.on('Tracing.dataCollected', (e) => events.push(...e.value));
  const complete = new Promise((r) => session.once('Tracing.tracingComplete', r));
  await session.send('Tracing.start', { traceConfig: { includedCategories: ['toplevel', 'loading', 'devtools.timeline', 'v8'] }, transferMode: 'ReportEvents' });
  await work();
  await session.send('Tracing.end');
  await complete;
  await session.detach();
  const main = new Set(events.filter((e) => e.ph === 'M' && e.name === 'thread_name' && e.args?.name === 'CrRendererMain').map((e) => `${e.pid}:${e.tid}`));
  const sums = new Map();
  for (const e of events) {
    if (e.ph === 'X' && main.has(`${e.pid}:${e.tid}`)) sums.set(e.name, (sums.get(e.name) ?? 0) + e.dur / 1000 / frames);
  }
  return sums;
}

// Opens the media and measures both read modes through `evaluate`.
async function run(driver, evaluate) {
  await waitFor(evaluate, ready, 'the page');
  await answerDialog();
  await evaluate(openMedia);
  await waitFor(evaluate, opened, 'the opened image');
  // The page's own first renders settle before the timed calls.
  await new Promise((r) => setTimeout(r, 1000));
  const out = {};
  for (const mode of ['byte reader', 'byte reader, reused buffer', 'arrayBuffer']) {
    const m = await evaluate(measure(mode));
    out[mode] = m;
    const ms = (x) => (Number.isFinite(x) ? `${x.toFixed(1)} ms` : 'not timed');
    console.log(`${driver}, ${mode}: ${ms(m.total)} a 1080p frame, p95 ${ms(m.totalP95)} (native side to headers ${ms(m.server)}, body transfer ${ms(m.transfer)})`);
  }
  return out;
}

// A bare DevTools client over Chromium's pipe (fds 3 and 4, NUL-terminated JSON messages):
// it only evaluates script, so no inspector domain watches the page's requests.
async function barePipe(url) {
  const dataDir = mkdtempSync(join(tmpdir(), 'qv-frame-fetch-chromium-'));
  const proc = spawn(chromiumPath(), ['--headless', '--remote-debugging-pipe', `--user-data-dir=${dataDir}`, '--window-size=1400,900', ...chromiumArgs, 'about:blank'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe', 'pipe'],
    detached: true, // a process group of its own, so that closing also ends its helpers
  });
  const toBrowser = proc.stdio[3];
  const fromBrowser = proc.stdio[4];
  let nextId = 0;
  let pendingText = '';
  const waiting = new Map();
  fromBrowser.on('data', (chunk) => {
    pendingText += chunk.toString('utf8');
    let end;
    while ((end = pendingText.indexOf('\0')) >= 0) {
      const message = JSON.parse(pendingText.slice(0, end));
      pendingText = pendingText.slice(end + 1);
      const resolve = message.id !== undefined && waiting.get(message.id);
      if (resolve) {
        waiting.delete(message.id);
        resolve(message);
      }
    }
  });
  const send = (method, params = {}, sessionId = undefined) =>
    new Promise((resolve) => {
      const id = ++nextId;
      waiting.set(id, resolve);
      toBrowser.write(`${JSON.stringify({ id, method, params, ...(sessionId ? { sessionId } : {}) })}\0`);
    });
  const close = async () => {
    const exited = new Promise((r) => (proc.exitCode !== null ? r() : proc.once('exit', r)));
    // Asked to close, the browser ends its helpers and removes its own temporary files (a
    // browser ended by a signal leaves its singleton folder in the temporary folder); the
    // signal to the group is for a browser that does not end within a few seconds.
    toBrowser.write(`${JSON.stringify({ id: ++nextId, method: 'Browser.close' })}\0`);
    const closed = await Promise.race([exited.then(() => true), new Promise((r) => setTimeout(() => r(false), 5000))]);
    if (!closed) {
      try {
        process.kill(-proc.pid, 'SIGTERM');
      } catch {
        proc.kill();
      }
    }
    await exited;
    // A helper process may still be writing there for a moment; a profile folder that stays
    // behind in the temporary folder is reported, not a failed measurement.
    try {
      rmSync(dataDir, { recursive: true, force: true, maxRetries: 50, retryDelay: 100 });
    } catch (err) {
      console.warn(`could not remove ${dataDir}: ${err.message}`);
    }
  };
  try {
    const { result: targets } = await send('Target.getTargets');
    const page = targets.targetInfos.find((t) => t.type === 'page');
    const { result: attached } = await send('Target.attachToTarget', { targetId: page.targetId, flatten: true });
    const session = attached.sessionId;
    const evaluate = async (expression) => {
      const { result, error } = await send('Runtime.evaluate', { expression, awaitPromise: true, returnByValue: true }, session);
      if (error) throw new Error(error.message);
      if (result.exceptionDetails) throw new Error(result.exceptionDetails.exception?.description ?? result.exceptionDetails.text);
      return result.result.value;
    };
    // The bench handle is installed when local storage asks for it before the page loads.
    await send('Page.enable', {}, session);
    await send('Page.addScriptToEvaluateOnNewDocument', { source: `localStorage.setItem('quorvane-canvas-bench', '1'); ${legalConsentSeedScript()}` }, session);
    await send('Page.navigate', { url }, session);
    return await run('bare DevTools pipe', evaluate);
  } finally {
    await close();
  }
}

let status = 0;
try {
  const browser = withLegalConsentAccepted(await chromium.launch({ executablePath: chromiumPath(), headless: true, args: chromiumArgs }));
  const driven = {};
  try {
    for (const keep of [true, false]) {
      const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
      const page = await context.newPage();
      await page.addInitScript(() => localStorage.setItem('quorvane-canvas-bench', '1'));
      await page.goto(host.url, { waitUntil: 'load' });
      const driver = `playwright-core, ${await setInspectorBodies(page, keep)}`;
      const evaluate = (expression) => page.evaluate(expression);
      driven[driver] = await run(driver, evaluate);
      const task = 'ResourceRequestSender::OnRequestComplete';
      for (const mode of ['byte reader', 'byte reader, reused buffer', 'arrayBuffer']) {
        const traced = await traceRendererMain(browser, rounds + 1, () => evaluate(measure(mode)));
        console.log(`${driver}, ${mode}: renderer main thread in ${task} ${(traced.get(task) ?? 0).toFixed(1)} ms a frame, in full garbage collections (MajorGC) ${(traced.get('MajorGC') ?? 0).toFixed(2)} ms a frame (trace)`);
        if (process.env.QV_BENCH_TRACE_TOP) console.log([...traced].sort((a, b) => b[1] - a[1]).slice(0, 15).map(([n, ms]) => `  ${n} ${ms.toFixed(1)}`).join('\n'));
      }
      console.log(`${driver}: bodies kept: ${await inspectorKeepsBodies(page)}`);
      await context.close();
    }
  } finally {
    await browser.close();
  }
  const bare = await barePipe(host.url);
  for (const [driver, figures] of Object.entries(driven)) {
    for (const mode of Object.keys(bare)) {
      const share = figures[mode].total - bare[mode].total;
      console.log(`${driver}, ${mode}: the harness adds ${share.toFixed(1)} ms a frame (${(figures[mode].total / bare[mode].total).toFixed(2)}x)`);
    }
  }
} catch (err) {
  console.error(String(err?.stack ?? err));
  status = 1;
} finally {
  await host.stop();
}
process.exit(status);
