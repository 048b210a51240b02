// Canvas benchmark: from a parameter edit in the page (one image-correction value set through
// the layer store, as the parameter panels do) to the new 1920 x 1080 frame painted (the
// paint's animation-frame callback), beside the bare `update_effect_params` round trip sent
// from node over loopback; and the full render after a shape change beside the bare
// `render_effect_stack`. quorvane-testhost on the CPU path, playwright-core with Chromium.
//
//   node bench/canvas_paint.mjs PATH-TO-quorvane-testhost     (QV_BENCH_SMOKE=1: a short run)
import { writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { withLegalConsentAccepted } from '../frontend/e2e/server.mjs';
import { inspectorKeepsBodies, setInspectorBodies, startTestHost, testHostArgument, timedInvoke } from './testhost.mjs';

const require = createRequire(new URL('../frontend/package.json', import.meta.url));
const { chromium } = require('playwright-core');
const { PNG } = require('pngjs');

const hostExe = testHostArgument('canvas_paint.mjs');
const smoke = process.env.QV_BENCH_SMOKE === '1';
const rounds = smoke ? 3 : 30;
// The CPU path renders.
process.env.QUORVANE_DISABLE_GPU = '1';
const testHost = await startTestHost(hostExe, 'qv-canvas-bench-');
const { url } = testHost;
const token = new URL(url).searchParams.get('token');
const home = testHost.home;

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const png = new PNG({ width: 1920, height: 1080 });
for (let i = 0; i < png.data.length; i += 4) png.data.set([(i / 4) % 256, 90, 160, 255], i);
const imagePath = join(home, 'bench-1080p.png');
writeFileSync(imagePath, PNG.sync.write(png));

const origin = new URL(url).origin;
let browser;
let status = 0;
try {
  browser = withLegalConsentAccepted(await chromium.launch({
    executablePath: process.env.QV_CHROMIUM ?? '/usr/lib/chromium/chromium',
    headless: true,
    // QV_BENCH_CHROMIUM_ARGS adds flags, e.g. "--disable-3d-apis" for the 2D paint path.
    args: [
      '--disable-dev-shm-usage',
      ...(process.getuid?.() === 0 ? ['--no-sandbox'] : []),
      ...(process.env.QV_BENCH_CHROMIUM_ARGS ?? '').split(' ').filter(Boolean),
    ],
  }));
  const page = await (await browser.newContext({ viewport: { width: 1400, height: 900 } })).newPage();
  await page.addInitScript(() => localStorage.setItem('quorvane-canvas-bench', '1'));
  // The file dialog answers through a route only while the image opens: a route makes the
  // browser hold every request for the driver, which would add to every timed call.
  const dialogOpen = (u) => u.pathname === `/invoke/${encodeURIComponent('plugin:dialog|open')}`;
  await page.route(
    dialogOpen,
    (route) => route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(imagePath) }),
  );
  await page.goto(url, { waitUntil: 'load' });
  const inspector = await setInspectorBodies(page);
  await page.getByRole('button', { name: 'New from media' }).first().click();
  await page.waitForFunction(() => document.querySelector('.qv-canvas-element')?.width === 1920, null, { timeout: 30000 });
  await page.unroute(dialogOpen);
  await page.waitForFunction(() => window.__quorvaneCanvasBench !== undefined);

  // One image-correction layer above the base image; the first edit renders fully.
  const correction = (brightness, enabled = true) => ({
    id: 'bench-correction',
    kind: 'effect',
    type: 'image_correction',
    name: 'Image Correction',
    enabled,
    order: 1,
    blendMode: 'normal',
    opacity: 1,
    parameters: { brightnessContrast: { brightness, contrast: 0 } },
  });
  const edit = (layer) =>
    page.evaluate(async (item) => {
      const bench = window.__quorvaneCanvasBench;
      const base = bench.items().filter((i) => i.id !== item.id);
      const painted = bench.nextPaint();
      const start = performance.now();
      bench.setItems([...base, item]);
      return (await painted) - start;
    }, layer);
  await edit(correction(0));

  const pageParam = [];
  for (let i = 0; i < rounds; i += 1) pageParam.push(await edit(correction(((i % 10) + 1) / 20)));
  const pageShape = [];
  for (let i = 0; i < rounds; i += 1) pageShape.push(await edit(correction(0.2, i % 2 === 0)));
  const items = await page.evaluate(() => JSON.parse(JSON.stringify(window.__quorvaneCanvasBench.items())));

  // The same requests from node over loopback.
  const call = timedInvoke(origin, token);
  const serialised = (list) => list.map((i) => ({ ...i, channelOpacity: null }));
  const renderArgs = (list) => ({
    items: serialised(list),
    scale: 1,
    sourceFrame: 0,
    timelineTime: null,
    forAnimation: false,
    realtimePlayback: false,
    seedParamMirror: false,
    presentNative: false,
    nativeAckOnly: false,
    nativePresentImmediate: false,
    sharedFrameTransport: false,
    temporalPreviousGeneration: null,
    storeTemporalFrame: false,
  });
  const withCorrection = (brightness, enabled = true) => [...items.filter((i) => i.id !== 'bench-correction'), correction(brightness, enabled)];
  let { generation } = await call('render_effect_stack', renderArgs(withCorrection(0)));
  const bareParam = [];
  for (let i = 0; i < rounds; i += 1) {
    const r = await call('update_effect_params', {
      changes: [{ layerId: 'bench-correction', params: correction(((i % 10) + 1) / 20).parameters }],
      expectedGeneration: generation,
      expectedScale: 1,
      quiet: false,
      realtimePlayback: false,
      sourceFrame: 0,
      timelineTime: null,
      sharedFrameTransport: false,
      presentNative: false,
    });
    generation = r.generation;
    bareParam.push(r.ms);
  }
  const bareShape = [];
  for (let i = 0; i < rounds; i += 1) bareShape.push((await call('render_effect_stack', renderArgs(withCorrection(0.2, i % 2 === 0)))).ms);

  const path = await page.locator('.qv-canvas-element').getAttribute('data-present-path');
  console.log(`paint path: ${path}; ${inspector} (bodies kept: ${await inspectorKeepsBodies(page)})`);
  const report = (label, paged, bare) => {
    const ratio = median(paged) / median(bare);
    console.log(
      `${label}: page ${median(paged).toFixed(1)} ms (edit to painted frame), bare ${median(bare).toFixed(1)} ms, ratio ${ratio.toFixed(2)}`,
    );
    return { page: median(paged), ratio };
  };
  const param = report('parameter edit 1920x1080', pageParam, bareParam);
  const shape = report('shape change 1920x1080', pageShape, bareShape);
  if (!smoke) {
    const goals = [
      ['parameter edit under 50 ms', param.page < 50],
      ['parameter edit within 1.5x of the bare round trip', param.ratio <= 1.5],
      ['shape change within 1.5x of the bare render', shape.ratio <= 1.5],
    ];
    for (const [goal, met] of goals) console.log(`${met ? 'met' : 'MISSED'}: ${goal}`);
  }
} catch (err) {
  console.error(String(err?.stack ?? err));
  status = 1;
} finally {
  await browser?.close();
  await testHost.stop();
}
process.exit(status);
