// The editor page's handling of automation calls, side by side in one run against
// quorvane-testhost with a 1920 x 1080 image and one Invert layer:
//   /rpc `status` (forwarded to the page, which checks, answers and replies) against
//   `get_automation_control_status` invoked directly, with the bridge's own
//   `connection_status` over /rpc (no page) beside them;
//   /rpc `update_effect_params` (the page checks and applies the edit, and its render client
//   sends the render) against the bare native `update_effect_params`: the page's own render
//   calls of that run replayed from node, back to back, with values never rendered before.
// Every call of a run carries a new value. Where the time goes is printed too: the event hop
// to the page (the call sent until the page's begin_automation_request), the page's work
// (until its automation_control_reply), and the answer's way back; the commands the page sent
// per call; what one call of the host costs by itself, from the page and from node (a command
// and a page file, and from node once more after its connection idled), since the page's work
// is mostly such calls one after another; and the status once more with the inspector's
// network instrumentation of the page off, as a user's page runs.
// Goal: the page's handling adds at most 1.3x to the same native work without the page.
//
//   node bench/automation_page.mjs PATH-TO-quorvane-testhost     (QV_BENCH_SMOKE=1: a short run)
import { writeFileSync } from 'node:fs';
import http from 'node:http';
import { join } from 'node:path';
import { discoveryOf, hostInvoke, pairedConnection, postRpc, switchAiControlOn } from '../frontend/e2e/automation-rpc.mjs';
import { launchBenchBrowser, percentile, servePageFrom, setInspectorBodies, startTestHost, testHostArgument, writePhotoFixture } from './testhost.mjs';
import { direct } from './update_replay.mjs';

// The canvas's paint path in the bench browser: by default Chromium runs with --disable-gpu, so
// compositing is software and every painted WebGL frame is read back; QV_BENCH_CHROMIUM_ARGS
// "--disable-gpu --disable-3d-apis" puts the canvas on its 2D path.
const paintPath = process.env.QV_BENCH_CHROMIUM_ARGS ? `Chromium flags ${process.env.QV_BENCH_CHROMIUM_ARGS}` : 'default Chromium flags (software compositing reads each WebGL frame back)';
const hostExe = testHostArgument('automation_page.mjs');
const smoke = process.env.QV_BENCH_SMOKE === '1';
const warmup = smoke ? 2 : 20;
const rounds = smoke ? 5 : 200;
process.env.QUORVANE_DISABLE_GPU = '1';
const testHost = await startTestHost(hostExe, 'qv-automation-bench-');
const { url, home } = testHost;
const imagePath = writePhotoFixture(join(home, 'bench-1080p.png'), 1920, 1080);

const invoke = (name, args) => hostInvoke(url, name, args);

let connection;
let discovery;
async function rpc(method, params = {}) {
  const { body, text } = await postRpc(connection, discovery, method, params);
  if (!body || body.error) throw new Error(`${method}: ${text}`);
  return body.result;
}

// `run` gets a call number that no call of the whole benchmark had before.
let calls = 0;
async function timedMs(run) {
  for (let i = 0; i < warmup; i++) await run(calls++);
  const out = [];
  for (let i = 0; i < rounds; i++) {
    const t0 = performance.now();
    await run(calls++);
    out.push(performance.now() - t0);
  }
  return out;
}
// A parameter value for call `n`, different for every n.
const valueOf = (n) => 0.05 + (n % 100000) / 100001;

const mean = (xs) => xs.reduce((a, b) => a + b, 0) / xs.length;
const line = (name, xs) => `${name.padEnd(46)} mean ${mean(xs).toFixed(3)} ms  p50 ${percentile(xs, 50).toFixed(3)}  p95 ${percentile(xs, 95).toFixed(3)}`;

let browser;
let status = 0;
try {
  browser = await launchBenchBrowser();
  const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
  const pageFrom = await servePageFrom(context);
  const page = await context.newPage();
  const dialogOpen = (u) => u.pathname === `/invoke/${encodeURIComponent('plugin:dialog|open')}`;
  await page.route(dialogOpen, (route) => route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(imagePath) }));
  // The page's side of each forwarded call, on the wall clock: when the page began it
  // (begin_automation_request) and when it sent the reply (automation_control_reply).
  await page.addInitScript(() => {
    const hops = { begins: [], replies: [], commands: {} };
    window.__qvHops = hops;
    const pageFetch = window.fetch.bind(window);
    window.fetch = (input, init) => {
      const target = typeof input === 'string' ? input : input.url;
      if (target.endsWith('/invoke/begin_automation_request')) hops.begins.push(performance.timeOrigin + performance.now());
      else if (target.endsWith('/invoke/automation_control_reply')) hops.replies.push(performance.timeOrigin + performance.now());
      const command = /\/invoke\/([^/?]+)$/.exec(target)?.[1];
      if (command) hops.commands[command] = (hops.commands[command] ?? 0) + 1;
      return pageFetch(input, init);
    };
  });
  await page.goto(url, { waitUntil: 'load' });
  const inspector = await setInspectorBodies(page);
  await page.getByRole('button', { name: 'New from media' }).first().click();
  await page.waitForFunction(() => document.querySelector('.qv-canvas-element')?.width === 1920, null, { timeout: 60000 });
  await page.unroute(dialogOpen);

  // AI control on as a user switches it, then a client paired with editing allowed.
  await switchAiControlOn(page);
  connection = await pairedConnection(url, { name: 'Bench agent', edit: true, readRoots: [], writeRoots: [] });
  discovery = discoveryOf(connection);
  const layer = (await rpc('add_effect', { endpointId: 'filter.invert' })).added[0].id;

  // The render calls the page's render client sent.
  const renders = [];
  let watching = false;
  page.on('request', (r) => {
    if (watching && r.url().endsWith('/invoke/update_effect_params')) renders.push(r.postData());
  });
  // The page's render calls still unanswered; the replay starts once the page is quiet. After
  // a parameter change the page's render ladder goes on with full renders (render_effect_stack,
  // 50 ms apart), and each rewrites the stack mirror that the replayed calls name: the page is
  // quiet when no render call is unanswered and none has started for ten ladder pauses.
  let rendering = 0;
  let lastRenderStart = 0;
  const isRender = (r) => /\/invoke\/(update_effect_params|render_effect_stack)$/.test(r.url());
  page.on('request', (r) => {
    if (!isRender(r)) return;
    rendering++;
    lastRenderStart = performance.now();
  });
  const settled = (r) => {
    if (isRender(r)) rendering--;
  };
  page.on('requestfinished', settled);
  page.on('requestfailed', settled);
  const QUIET_MS = 500;
  const renderIdle = async () => {
    while (rendering > 0 || performance.now() - lastRenderStart < QUIET_MS) await new Promise((r) => setTimeout(r, 25));
  };
  const wallNow = () => performance.timeOrigin + performance.now();
  // The hops of the calls of `run` that the page handled, as { toPage, inPage, back } means.
  async function withHops(run) {
    await page.evaluate(() => {
      window.__qvHops.begins.length = 0;
      window.__qvHops.replies.length = 0;
      window.__qvHops.commands = {};
    });
    const sent = [];
    const answered = [];
    watching = true;
    const times = await timedMs(async (n) => {
      sent.push(wallNow());
      await run(n);
      answered.push(wallNow());
    });
    watching = false;
    const { begins: began, replies: replied, commands } = await page.evaluate(() => window.__qvHops);
    const k = Math.min(sent.length, began.length, replied.length);
    const hop = (a, b) => mean(Array.from({ length: k }, (_, i) => b[i] - a[i]));
    // Commands per call, the warm-up's calls included (every call is counted).
    const perCall = Object.entries(commands)
      .filter(([, n]) => n / (warmup + rounds) >= 0.01)
      .map(([name, n]) => `${decodeURIComponent(name)} ${(n / (warmup + rounds)).toFixed(2)}`);
    return { times, toPage: hop(sent, began), inPage: hop(began, replied), back: hop(replied, answered), perCall };
  }

  // One call of the host by itself, from the page (as its bridge fetches) and from node.
  const pageFetchMs = (what) =>
    page.evaluate(
      async ({ what, warmup, rounds }) => {
        const one =
          what === 'command'
            ? () =>
                fetch('/invoke/get_automation_control_status', { method: 'POST', headers: { 'content-type': 'application/json' }, body: '{}', credentials: 'same-origin', cache: 'no-store' }).then((r) => r.json())
            : () => fetch('/favicon.svg', { cache: 'no-store' }).then((r) => r.arrayBuffer());
        for (let i = 0; i < warmup; i++) await one();
        const out = [];
        for (let i = 0; i < rounds; i++) {
          const t0 = performance.now();
          await one();
          out.push(performance.now() - t0);
        }
        return out;
      },
      { what, warmup, rounds },
    );
  const token = new URL(url).searchParams.get('token');
  const nodeStatic = () => fetch(new URL('/favicon.svg', url), { headers: { 'x-quorvane-token': token } }).then((r) => r.arrayBuffer());
  // A page file from node on a keep-alive connection that was idle for 10.3 ms before each
  // call (the pause before the clock starts): the host's wait for a connection's next request
  // must not hold it up.
  const idleAgent = new http.Agent({ keepAlive: true, maxSockets: 1 });
  const fileOverIdle = () =>
    new Promise((resolve, reject) => {
      const r = http.request(new URL('/favicon.svg', url), { agent: idleAgent, headers: { 'x-quorvane-token': token } }, (res) => {
        res.resume();
        res.on('end', resolve);
      });
      r.on('error', reject);
      r.end();
    });
  async function afterIdleMs(idleMs) {
    const out = [];
    for (let i = 0; i < warmup + rounds; i++) {
      const idleFrom = performance.now();
      while (performance.now() - idleFrom < idleMs) await new Promise((r) => setImmediate(r));
      const t0 = performance.now();
      await fileOverIdle();
      if (i >= warmup) out.push(performance.now() - t0);
    }
    return out;
  }

  const pageStatus = await withHops(() => rpc('status'));
  const bridgeOnly = await timedMs(() => rpc('connection_status'));
  const nativeStatus = await timedMs(() => invoke('get_automation_control_status'));
  const pageCommand = await pageFetchMs('command');
  const pageFile = await pageFetchMs('file');
  const nodeFile = await timedMs(nodeStatic);
  const nodeFileAfterIdle = await afterIdleMs(10.3);
  idleAgent.destroy();
  renders.length = 0;
  const pageUpdate = await withHops((n) => rpc('update_effect_params', { id: layer, parameters: { depth: valueOf(n) } }));
  // The same render calls without the page, each with a value not rendered before.
  await renderIdle();
  const replayed = renders.map((body) => {
    const args = JSON.parse(body);
    for (const change of args.changes ?? []) if (change.params && 'depth' in change.params) change.params.depth = valueOf(calls++);
    return JSON.stringify(args);
  });
  const nativeUpdate = replayed.length > 0 ? await direct(url, replayed, await page.context().cookies()) : null;
  if (nativeUpdate?.error) throw new Error(`bare update_effect_params: ${nativeUpdate.error}`);
  const nativeUpdateMs = nativeUpdate ? 1000 / nativeUpdate.rate : NaN;
  // The same status calls with the page's network instrumentation off: Playwright keeps the
  // inspector's network domain on for every page it drives, and each of the page's fetches then
  // reports its request and answer to the driver (measured: about 1 ms more to each fetch on
  // two cores); a user's page never pays it. Run last, since the request events above need it.
  const crPage = page._connection?.toImpl?.(page)?.delegate;
  const sessions = crPage?._sessions ? [...crPage._sessions.values()] : [];
  await Promise.all(sessions.map((s) => s._client.send('Network.disable')));
  const pageStatusQuiet = sessions.length > 0 ? await withHops(() => rpc('status')) : null;
  const pageCommandQuiet = sessions.length > 0 ? await pageFetchMs('command') : null;
  const hops = (h) => `event hop to the page ${h.toPage.toFixed(3)} ms, in the page ${h.inPage.toFixed(3)} ms, reply back ${h.back.toFixed(3)} ms`;

  const ratio = (a, b) => {
    const r = a / b;
    return `${r.toFixed(2)}x (goal <= 1.3x: ${r <= 1.3 ? 'met' : 'missed'})`;
  };
  const report = [
    `automation page benchmark (${rounds} calls each after ${warmup} warm-up, 1920 x 1080 canvas; ${inspector}; ${paintPath}${pageFrom ? `; page from ${process.env.QV_BENCH_PAGE_DIST} (${pageFrom.length} files)` : ''})`,
    line('/rpc status (through the page)', pageStatus.times),
    `  ${hops(pageStatus)}`,
    `  page commands per call: ${pageStatus.perCall.join(', ')}`,
    line('get_automation_control_status (invoke)', nativeStatus),
    line('/rpc connection_status (bridge, no page)', bridgeOnly),
    line('one fetch from the page: a command', pageCommand),
    line('one fetch from the page: a page file', pageFile),
    line('one fetch from node: a page file', nodeFile),
    line('the same after 10.3 ms idle on its connection', nodeFileAfterIdle),
    ...(pageStatusQuiet
      ? [
          line('/rpc status, page network instrumentation off', pageStatusQuiet.times),
          `  ${hops(pageStatusQuiet)}`,
          line('one fetch from the page, instrumentation off', pageCommandQuiet),
        ]
      : ["(the page's inspector session was not reachable: no run with its network instrumentation off)"]),
    line('/rpc update_effect_params (through the page)', pageUpdate.times),
    `  ${hops(pageUpdate)}; ${renders.length} render calls from the page`,
    `  page commands per call: ${pageUpdate.perCall.join(', ')}`,
    `bare update_effect_params (invoke, ${replayed.length} calls back to back)`.padEnd(46) + ` mean ${nativeUpdateMs.toFixed(3)} ms  p50 to headers ${nativeUpdate?.toHeaders.toFixed(3)}`,
    `status ratio page / invoke: ${ratio(mean(pageStatus.times), mean(nativeStatus))}; page / bridge-only /rpc: ${(mean(pageStatus.times) / mean(bridgeOnly)).toFixed(2)}x`,
    `update_effect_params ratio page / bare native: ${ratio(mean(pageUpdate.times), nativeUpdateMs)}`,
  ].join('\n');
  console.log(report);
  writeFileSync(join(home, 'report.txt'), report);
} catch (err) {
  console.error(err);
  status = 1;
} finally {
  await browser?.close();
  await testHost.stop();
}
process.exit(status);
