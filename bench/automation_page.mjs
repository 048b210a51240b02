// The editor page's handling of automation calls, side by side in one run against
// quorvane-testhost with a 1920 x 1080 image and one Invert layer:
//   /rpc `status` (forwarded to the page, which checks, answers and replies) against the
//   bridge's own `connection_status` over /rpc (no page) and `get_automation_control_status`
//   invoked directly; /rpc `update_effect_params` (the page checks and applies the edit)
//   against the same /rpc round trip of `connection_status`.
// Goal: the page's handling adds at most 1.3x to the round trip without the page.
//
//   node bench/automation_page.mjs PATH-TO-quorvane-testhost     (QV_BENCH_SMOKE=1: a short run)
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { discoveryOf, hostInvoke, postRpc } from '../frontend/e2e/automation-rpc.mjs';
import { launchBenchBrowser, percentile, startTestHost, testHostArgument, writePhotoFixture } from './testhost.mjs';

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

async function timedMs(run) {
  for (let i = 0; i < warmup; i++) await run(i);
  const out = [];
  for (let i = 0; i < rounds; i++) {
    const t0 = performance.now();
    await run(i);
    out.push(performance.now() - t0);
  }
  return out;
}

const mean = (xs) => xs.reduce((a, b) => a + b, 0) / xs.length;
const line = (name, xs) => `${name.padEnd(46)} mean ${mean(xs).toFixed(3)} ms  p50 ${percentile(xs, 50).toFixed(3)}  p95 ${percentile(xs, 95).toFixed(3)}`;

let browser;
let status = 0;
try {
  browser = await launchBenchBrowser();
  const page = await (await browser.newContext({ viewport: { width: 1400, height: 900 } })).newPage();
  const dialogOpen = (u) => u.pathname === `/invoke/${encodeURIComponent('plugin:dialog|open')}`;
  await page.route(dialogOpen, (route) => route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(imagePath) }));
  await page.goto(url, { waitUntil: 'load' });
  await page.getByRole('button', { name: 'New from media' }).first().click();
  await page.waitForFunction(() => document.querySelector('.qv-canvas-element')?.width === 1920, null, { timeout: 60000 });
  await page.unroute(dialogOpen);

  // AI control on as a user switches it, then a client paired with editing allowed.
  await page.keyboard.press('Control+,');
  const settings = page.getByRole('dialog', { name: 'Settings' });
  await settings.getByRole('tab', { name: 'Integrations' }).click();
  await settings.getByRole('switch', { name: 'AI control (MCP)' }).click();
  await settings.getByText('Ready for local AI clients', { exact: true }).waitFor({ timeout: 30000 });
  await page.keyboard.press('Escape');
  const paired = await invoke('pair_mcp_client', { name: 'Bench agent', edit: true, readRoots: [], writeRoots: [] });
  connection = JSON.parse(readFileSync(paired.config.mcpServers.quorvane.args[2], 'utf8'));
  discovery = discoveryOf(connection);
  const layer = (await rpc('add_effect', { endpointId: 'filter.invert' })).added[0].id;

  const pageStatus = await timedMs(() => rpc('status'));
  const bridgeOnly = await timedMs(() => rpc('connection_status'));
  const nativeStatus = await timedMs(() => invoke('get_automation_control_status'));
  const pageUpdate = await timedMs((i) => rpc('update_effect_params', { id: layer, parameters: { depth: ((i % 9) + 1) / 10 } }));

  const report = [
    `automation page benchmark (${rounds} calls each after ${warmup} warm-up, 1920 x 1080 canvas)`,
    line('/rpc status (through the page)', pageStatus),
    line('/rpc update_effect_params (through the page)', pageUpdate),
    line('/rpc connection_status (bridge, no page)', bridgeOnly),
    line('get_automation_control_status (invoke)', nativeStatus),
    `status ratio page / bridge-only: ${(mean(pageStatus) / mean(bridgeOnly)).toFixed(2)}x; update_effect_params ratio: ${(mean(pageUpdate) / mean(bridgeOnly)).toFixed(2)}x (goal <= 1.3x)`,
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
