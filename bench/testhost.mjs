// Starting quorvane-testhost for a browser benchmark: a private data folder, port 0, and the
// address with its token from the host's start line.
import { spawn } from 'node:child_process';
import { mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { chromiumPath, launchBrowser, withLegalConsentAccepted } from '../frontend/e2e/server.mjs';

// The test host a benchmark runs against: the first argument, else QV_TESTHOST; without
// either the benchmark `script` prints its usage and ends with status 2.
export function testHostArgument(script) {
  const hostExe = process.argv[2] ?? process.env.QV_TESTHOST;
  if (!hostExe) {
    console.error(`usage: node bench/${script} PATH-TO-quorvane-testhost`);
    process.exit(2);
  }
  return hostExe;
}

export async function startTestHost(hostExe, prefix) {
  const home = mkdtempSync(join(tmpdir(), prefix));
  const host = spawn(hostExe, ['--port', '0'], {
    stdio: ['ignore', 'pipe', 'pipe'],
    env: { ...process.env, XDG_DATA_HOME: join(home, 'data'), XDG_CACHE_HOME: join(home, 'cache'), NO_COLOR: '1' },
  });
  const url = await new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error(`quorvane-testhost did not start: ${out}`)), 30000);
    host.stdout.on('data', (chunk) => {
      out += chunk;
      const m = /^quorvane-testhost listening on (http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]{64})$/m.exec(out);
      if (m) {
        clearTimeout(timer);
        resolve(m[1]);
      }
    });
    host.stderr.on('data', () => {});
    host.once('exit', (code) => reject(new Error(`quorvane-testhost exited with ${code}: ${out}`)));
  });
  return {
    url,
    home,
    stop: async () => {
      host.kill('SIGTERM');
      await new Promise((r) => (host.exitCode !== null ? r() : host.once('exit', r)));
      rmSync(home, { recursive: true, force: true });
    },
  };
}

export { openMediaAsUser, writeEdgeFixture } from '../frontend/e2e/media.mjs';

// A photo-like PNG: smooth colour ramps with fine detail, so that every parameter value of an
// effect gives other pixels.
export function writePhotoFixture(path, width, height) {
  const { PNG } = createRequire(new URL('../frontend/package.json', import.meta.url))('pngjs');
  const png = new PNG({ width, height });
  for (let y = 0; y < height; y++)
    for (let x = 0; x < width; x++) {
      const i = (y * width + x) * 4;
      png.data[i] = (x * 255) / width;
      png.data[i + 1] = (y * 255) / height;
      png.data[i + 2] = 128 + 100 * Math.sin(x / 17) * Math.cos(y / 23);
      png.data[i + 3] = 255;
    }
  writeFileSync(path, PNG.sync.write(png));
  return path;
}

// A caller of the host's invoke route from node, as the page calls it: answers the round trip's
// milliseconds and the frame generation the answer's header carries.
export function timedInvoke(origin, token) {
  return async (name, args) => {
    const t0 = performance.now();
    const r = await fetch(`${origin}/invoke/${name}`, {
      method: 'POST',
      headers: { 'content-type': 'application/json', 'x-quorvane-token': token, origin },
      body: JSON.stringify(args),
    });
    const body = Buffer.from(await r.arrayBuffer());
    if (r.status !== 200) throw new Error(`${name}: ${body.toString()}`);
    return { ms: performance.now() - t0, generation: Number(body.readBigUInt64LE(9)) };
  };
}

// The browser tests' Chromium; QV_BENCH_GPU=1 leaves out --disable-gpu (with it, compositing
// is software and reads every WebGL frame back), QV_BENCH_CHROMIUM_ARGS adds flags (e.g.
// "--disable-3d-apis" for the 2D paint path).
export async function launchBenchBrowser() {
  const extra = (process.env.QV_BENCH_CHROMIUM_ARGS ?? '').split(' ').filter(Boolean);
  if (process.env.QV_BENCH_GPU !== '1' && extra.length === 0) return launchBrowser();
  const { chromium } = createRequire(new URL('../frontend/package.json', import.meta.url))('playwright-core');
  const args = [
    ...(process.env.QV_BENCH_GPU === '1' ? [] : ['--disable-gpu']),
    '--disable-dev-shm-usage',
    ...(process.getuid?.() === 0 ? ['--no-sandbox'] : []),
    ...extra,
  ];
  return withLegalConsentAccepted(await chromium.launch({ executablePath: chromiumPath(), headless: true, args }));
}

// QV_BENCH_PAGE_DIST=DIR: the page's scripts, styles and images come from a vite build of the
// front end (QV_FRONTEND_OUT_DIR=DIR npx vite build) instead of the host's embedded copy, so two
// pages can be timed against one host binary. A file is served by its name, or else by the
// name without its content hash (main-1a2b3c4d.js is DIR's main-*.js). Answers the names
// served so far (a list that grows), or null without DIR. The route makes Playwright pause
// every request of the context, the page's invokes too, for a round trip to node (5 to 8 ms
// more to each answer's first byte): figures of such a run compare pages with each other, not
// with a run of the host's own page.
export async function servePageFrom(context, dir = process.env.QV_BENCH_PAGE_DIST) {
  if (!dir) return null;
  const served = [];
  const files = readdirSync(join(dir, 'assets'));
  const role = (name) => name.replace(/-[A-Za-z0-9_-]{8}(\.[a-z0-9]+)$/, '$1');
  await context.route(/\/assets\/[^/?]+$/, (route) => {
    const name = new URL(route.request().url()).pathname.split('/').pop();
    const file = files.includes(name) ? name : files.find((f) => role(f) === role(name));
    if (!file) return route.continue();
    served.push(file);
    return route.fulfill({ path: join(dir, 'assets', file) });
  });
  return served;
}

// Playwright turns on the inspector's network domain for each page it drives, and the page's
// renderer then keeps a copy of every answer's body (up to 10 MB each, in case the driver asks
// for it): for the 8 MB frames of the canvas benchmarks that copy costs the page's main thread
// about as much as the rest of the frame's transfer, and a user's page never pays it. Unless
// QV_BENCH_INSPECTOR_BODIES=1 keeps them, the page's own inspector session is told to keep no
// bodies (buffer sizes 0: its request events go on, only `response.body()` stops answering).
// Call after the page has loaded (a new renderer process starts a new session). Answers what
// the page's session keeps, for the benchmark's report.
export const keepInspectorBodies = process.env.QV_BENCH_INSPECTOR_BODIES === '1';

export async function setInspectorBodies(page, keep = keepInspectorBodies) {
  if (keep) return 'inspector keeps answer bodies (Playwright default)';
  // The in-process driver's own session for the page (and for any frame in another process):
  // a session opened with `newCDPSession` has an inspector of its own and leaves this one be.
  const crPage = page._connection?.toImpl?.(page)?.delegate;
  const sessions = crPage?._sessions ? [...crPage._sessions.values()] : [];
  if (sessions.length === 0) throw new Error("cannot reach playwright-core's page session to stop its body copies");
  await Promise.all(sessions.map((s) => s._client.send('Network.enable', { maxTotalBufferSize: 0, maxResourceBufferSize: 0 })));
  return 'inspector keeps no answer bodies';
}

// Whether the page's inspector still keeps answer bodies: Playwright's `response.body()` reads
// the kept copy, and fails when there is none.
export async function inspectorKeepsBodies(page) {
  const [response] = await Promise.all([
    page.waitForResponse((r) => r.request().resourceType() === 'fetch' && r.url() === page.url()),
    page.evaluate(() => fetch(location.href, { cache: 'no-store' }).then((r) => r.text())),
  ]);
  return response.body().then(
    (b) => b.length > 0,
    () => false,
  );
}

// The p-th percentile (0..100) of the values, nearest rank from below; 0 for none.
export function percentile(values, p) {
  if (values.length === 0) return 0;
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
}
