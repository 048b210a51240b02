// OSC to screen: from a UDP datagram sent to the page's OSC listener on 127.0.0.1 to the
// painted 1920 x 1080 canvas frame that shows the mapped Threshold value, p50 and p95 over 200
// messages, against the poll interval with active mappings (17 ms) plus the bare
// `update_effect_params` round trip of the same change sent from node in the same run. The
// page's own timings of its calls (Resource Timing) split each message into its stages: the
// wait for the poll that brings it, that poll's round trip, the edit up to the render request,
// the native answer's first byte, the 8 MB body and the painted frame.
// quorvane-testhost on the CPU path, playwright-core with Chromium.
//
//   node bench/osc_to_screen.mjs PATH-TO-quorvane-testhost     (QV_BENCH_SMOKE=1: a short run)
import { freeUdpPort, newSolidProject, sendOsc } from '../frontend/e2e/osc.mjs';
import { launchBenchBrowser, percentile, servePageFrom, setInspectorBodies, startTestHost, testHostArgument, timedInvoke } from './testhost.mjs';

// The canvas's paint path in the bench browser: by default Chromium runs with --disable-gpu, so
// compositing is software and every painted WebGL frame is read back; QV_BENCH_CHROMIUM_ARGS
// "--disable-gpu --disable-3d-apis" puts the canvas on its 2D path.
const paintPath = process.env.QV_BENCH_CHROMIUM_ARGS ? `Chromium flags ${process.env.QV_BENCH_CHROMIUM_ARGS}` : 'default Chromium flags (software compositing reads each WebGL frame back)';
const hostExe = testHostArgument('osc_to_screen.mjs');
const smoke = process.env.QV_BENCH_SMOKE === '1';
const messages = smoke ? 5 : 200;
const POLL_MS = 17;
process.env.QUORVANE_DISABLE_GPU = '1';
const testHost = await startTestHost(hostExe, 'qv-osc-bench-');
const { url } = testHost;
const origin = new URL(url).origin;
const token = new URL(url).searchParams.get('token');

let browser;
let status = 0;
try {
  browser = await launchBenchBrowser();
  const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
  const pageFrom = await servePageFrom(context);
  const page = await context.newPage();
  await page.addInitScript(() => localStorage.setItem('quorvane-canvas-bench', '1'));
  // The page's invoke calls as Resource Timing sees them, on the wall clock node shares.
  await page.addInitScript(() => {
    window.__oscCalls = [];
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) {
        const at = e.name.indexOf('/invoke/');
        if (at < 0) continue;
        const t = (ms) => performance.timeOrigin + ms;
        window.__oscCalls.push({ name: e.name.slice(at + 8), start: t(e.fetchStart), firstByte: t(e.responseStart), end: t(e.responseEnd) });
      }
    }).observe({ type: 'resource' });
  });
  await page.goto(url, { waitUntil: 'load' });
  const inspectorNote = await setInspectorBodies(page);
  // A blank 1920 x 1080 project of one grey, which the Threshold cuts to black or white.
  await newSolidProject(page, 1920, 1080, '#999999');
  await page.waitForFunction(() => document.querySelector('.qv-canvas-element')?.width === 1920, null, { timeout: 30000 });
  await page.waitForFunction(() => window.__quorvaneCanvasBench !== undefined);
  const box = page.getByRole('combobox', { name: 'search effects' });
  await box.fill('threshold');
  await box.press('Enter');
  const inspector = page.getByRole('complementary', { name: 'Inspector' });
  await inspector.getByRole('heading', { name: 'Threshold' }).waitFor();

  // OSC on a free port, one mapping to the Threshold, control enabled.
  const port = await freeUdpPort();
  const panel = page.getByRole('complementary', { name: 'External Inputs inspector' });
  await page.getByRole('button', { name: 'External Inputs', exact: true }).click();
  await panel.getByRole('switch', { name: 'OSC' }).click();
  await panel.getByLabel('OSC port').fill(String(port));
  await panel.getByRole('button', { name: 'Connect' }).click();
  await panel.getByText(`OSC 127.0.0.1:${port}`).waitFor();
  await panel.getByRole('button', { name: 'Add mapping' }).click();
  const form = panel.getByRole('group', { name: 'New mapping' });
  const option = await form.getByLabel('Target').evaluate((el) => [...el.options].find((o) => o.text.endsWith('/ Threshold'))?.value ?? '');
  await form.getByLabel('Target').selectOption(option);
  await form.getByLabel('Input').selectOption({ label: 'OSC' });
  await form.getByRole('button', { name: 'Create mapping' }).click();
  const address = await panel.getByLabel('OSC address').first().innerText();
  await panel.getByRole('switch', { name: 'Enable control' }).click();
  await panel.getByText('Control enabled').waitFor();

  // The poll cadence with the mapping active and nothing else happening: start to start of the
  // page's polls over a quiet stretch.
  const quietFrom = performance.timeOrigin + performance.now();
  await page.waitForTimeout(smoke ? 300 : 1500);
  const quiet = pollGaps(await page.evaluate(() => window.__oscCalls), quietFrom, performance.timeOrigin + performance.now());

  // Each message a new value: the page's paint of it, on the wall clock both sides share.
  const osc = [];
  const marks = [];
  for (let i = 0; i < messages; i += 1) {
    const value = 0.2 + ((i * 37) % 60) / 100;
    await page.evaluate(() => {
      window.__oscPainted = window.__quorvaneCanvasBench.nextPaint().then((t) => performance.timeOrigin + t);
    });
    const sent = performance.timeOrigin + performance.now();
    await sendOsc(port, address, value);
    const painted = await page.evaluate(() => window.__oscPainted);
    osc.push(painted - sent);
    marks.push({ sent, painted });
  }
  const stages = messageStages(marks, await page.evaluate(() => window.__oscCalls));

  // The same change as a bare update_effect_params round trip from node.
  const items = await page.evaluate(() => JSON.parse(JSON.stringify(window.__quorvaneCanvasBench.items())));
  const layer = items.find((i) => i.type === 'threshold') ?? items[items.length - 1];
  const call = timedInvoke(origin, token);
  const renderArgs = {
    items: items.map((i) => ({ ...i, channelOpacity: null })),
    scale: 1, sourceFrame: 0, timelineTime: null, forAnimation: false, realtimePlayback: false, seedParamMirror: false, presentNative: false,
    nativeAckOnly: false, nativePresentImmediate: false, sharedFrameTransport: false, temporalPreviousGeneration: null, storeTemporalFrame: false,
  };
  let { generation } = await call('render_effect_stack', renderArgs);
  const bare = [];
  for (let i = 0; i < Math.min(messages, 50); i += 1) {
    const r = await call('update_effect_params', {
      changes: [{ layerId: layer.id, params: { ...layer.parameters, threshold: 40 + ((i * 37) % 150) } }],
      expectedGeneration: generation, expectedScale: 1, quiet: false, realtimePlayback: false, sourceFrame: 0, timelineTime: null,
      sharedFrameTransport: false, presentNative: false,
    });
    generation = r.generation;
    bare.push(r.ms);
  }
  const p50 = percentile(osc, 50);
  const p95 = percentile(osc, 95);
  const bareMedian = percentile(bare, 50);
  const goal = POLL_MS + bareMedian + POLL_MS;
  console.log(`${inspectorNote}; ${paintPath}; ${messages} OSC messages to ${address}${pageFrom ? `; page from ${process.env.QV_BENCH_PAGE_DIST} (${pageFrom.length} files)` : ''}`);
  console.log(`OSC to painted 1920x1080 frame: p50 ${p50.toFixed(1)} ms, p95 ${p95.toFixed(1)} ms`);
  console.log(`bare update_effect_params: median ${bareMedian.toFixed(1)} ms; goal p95 <= ${POLL_MS} + ${bareMedian.toFixed(1)} + ${POLL_MS} = ${goal.toFixed(1)} ms`);
  console.log(`stages (p50 / p95 ms, ${stages.count} of ${messages} messages): ${stages.text}`);
  console.log(`poll interval with the mapping active, start to start: quiet ${quiet}; while the messages render ${stages.polls}`);
  if (!smoke) console.log(`${p95 <= goal ? 'met' : 'MISSED'}: p95 within the poll interval plus the bare update plus one more poll interval`);
} catch (err) {
  console.error(String(err?.stack ?? err));
  status = 1;
} finally {
  await browser?.close();
  await testHost.stop();
}
process.exit(status);

// Each message's stages: the render request is the page's first after the datagram, the poll
// that brought the change the last one answered before that request.
function messageStages(marks, calls) {
  const isRender = (c) => c.name.startsWith('update_effect_params') || c.name.startsWith('render_effect_stack');
  const rows = [];
  for (const { sent, painted } of marks) {
    const render = calls.find((c) => isRender(c) && c.start >= sent && c.start <= painted);
    const poll = render && calls.findLast((c) => c.name.startsWith('poll_control_input') && c.end <= render.start && c.end >= sent);
    if (!poll) continue;
    rows.push({
      'poll wait': Math.max(0, poll.start - sent),
      'poll round trip': poll.end - Math.max(poll.start, sent),
      'edit to request': render.start - poll.end,
      'first byte': render.firstByte - render.start,
      body: render.end - render.firstByte,
      'to painted frame': painted - render.end,
      'renders': calls.filter((c) => isRender(c) && c.start >= sent && c.start <= painted).length,
    });
  }
  const keys = Object.keys(rows[0] ?? {});
  const text = keys.map((k) => `${k} ${percentile(rows.map((r) => r[k]), 50).toFixed(1)} / ${percentile(rows.map((r) => r[k]), 95).toFixed(1)}`).join(', ');
  // The polls from the first message to the last paint.
  return { count: rows.length, text, polls: pollGaps(calls, marks[0]?.sent ?? 0, marks.at(-1)?.painted ?? 0) };
}

// The start-to-start intervals of the page's polls between two instants, p50 / p95.
function pollGaps(calls, from, to) {
  const starts = calls.filter((c) => c.name.startsWith('poll_control_input') && c.start >= from && c.start <= to).map((c) => c.start);
  const gaps = starts.slice(1).map((t, i) => t - starts[i]);
  return `p50 ${percentile(gaps, 50).toFixed(1)} / p95 ${percentile(gaps, 95).toFixed(1)} ms over ${gaps.length} intervals`;
}
