// Canvas Output benchmark: the rate at which the Canvas Output page (browser path, 2D paint)
// pulls and paints new 1920 x 1080 frames while the editor re-renders a parameter edit after
// another, beside bare `take_realtime_output_frame` calls sent from node over loopback with
// the page's identity (the page's own pulls held back meanwhile). quorvane-testhost on the
// CPU path, playwright-core with Chromium. Goal: the page reaches at least 0.8x the bare rate.
//
//   node bench/canvas_output_pull.mjs PATH-TO-quorvane-testhost     (QV_BENCH_SMOKE=1: a short run)
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchBrowser } from '../frontend/e2e/server.mjs';
import { setInspectorBodies, testHostArgument } from './testhost.mjs';

const require = createRequire(new URL('../frontend/package.json', import.meta.url));
const { PNG } = require('pngjs');

const hostExe = testHostArgument('canvas_output_pull.mjs');
const smoke = process.env.QV_BENCH_SMOKE === '1';
const seconds = smoke ? 1 : 8;
process.env.QUORVANE_DISABLE_GPU = '1';

const home = mkdtempSync(join(tmpdir(), 'qv-output-pull-bench-'));
let hostOut = '';
const host = spawn(hostExe, ['--port', '0'], {
  stdio: ['ignore', 'pipe', 'pipe'],
  env: { ...process.env, XDG_DATA_HOME: join(home, 'data'), XDG_CACHE_HOME: join(home, 'cache'), NO_COLOR: '1' },
});
host.stdout.on('data', (chunk) => (hostOut += chunk));
host.stderr.on('data', () => {});
const waitFor = (pattern, what, ms = 30000) =>
  new Promise((resolve, reject) => {
    const started = Date.now();
    const look = () => {
      const all = [...hostOut.matchAll(pattern)];
      if (all.length) return resolve(all.at(-1)[1]);
      if (Date.now() - started > ms) return reject(new Error(`quorvane-testhost never printed ${what}`));
      setTimeout(look, 50);
    };
    look();
  });

const png = new PNG({ width: 1920, height: 1080 });
for (let i = 0; i < png.data.length; i += 4) png.data.set([(i / 4) % 256, 90, 160, 255], i);
const imagePath = join(home, 'bench-1080p.png');
writeFileSync(imagePath, PNG.sync.write(png));

let browser;
let status = 0;
try {
  const url = await waitFor(/^quorvane-testhost listening on (http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]{64})$/gm, 'its address');
  const origin = new URL(url).origin;
  // The 2D paint path in both pages.
  browser = await launchBrowser(['--disable-3d-apis']);
  const editor = await (await browser.newContext({ viewport: { width: 1400, height: 900 } })).newPage();
  await editor.addInitScript(() => localStorage.setItem('quorvane-canvas-bench', '1'));
  const dialogOpen = (u) => u.pathname === `/invoke/${encodeURIComponent('plugin:dialog|open')}`;
  await editor.route(dialogOpen, (route) => route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(imagePath) }));
  await editor.goto(url, { waitUntil: 'load' });
  await setInspectorBodies(editor);
  await editor.getByRole('button', { name: 'New from media' }).first().click();
  await editor.waitForFunction(() => window.__quorvaneCanvasBench !== undefined, null, { timeout: 30000 });
  await editor.unroute(dialogOpen);

  // Live mode, the inspector, the output window on.
  await editor.getByRole('button', { name: 'Canvas output', exact: true }).click();
  const inspector = editor.getByRole('complementary', { name: 'Canvas output inspector' });
  await inspector.getByRole('button', { name: 'Switch to Live' }).click();
  await editor.waitForFunction(() => !document.querySelector('[aria-label="Output window"]')?.disabled);
  const switched = editor.waitForResponse((r) => r.url().endsWith('/invoke/set_realtime_output_enabled'), { timeout: 30000 });
  await inspector.getByRole('switch', { name: 'Output window' }).click();
  // The window's page is pointed at the new activation; the switch-on ends with its readiness.
  const address = await waitFor(/window realtime-output at (\S+\?activationGeneration=\d+&token=[0-9a-f]+)/g, 'the output window');
  const output = await (await browser.newContext({ viewport: { width: 960, height: 540 } })).newPage();
  let identity = null;
  output.on('request', (r) => {
    if (r.url().endsWith('/invoke/take_realtime_output_frame')) identity ??= r.postDataJSON();
  });
  await output.goto(address, { waitUntil: 'load' });
  await setInspectorBodies(output);
  const answer = await switched;
  if (answer.status() !== 200) {
    // Nothing to measure on a host that refuses the window.
    console.log(`canvas output pull 1920x1080: not measured: the host refused the output window (status ${answer.status()})`);
  } else {
    // The first frame painted, or the output window switched off again (its warning says why).
    const first = await Promise.race([
      output
        .waitForFunction(() => Number(document.querySelector('.qv-output-picture')?.dataset.sequence) > 0, null, { timeout: 30000 })
        .then(() => null, () => new Promise(() => {})),
      editor
        .waitForFunction(() => document.querySelector('[aria-label="Output window"]')?.getAttribute('aria-checked') === 'false', null, {
          timeout: 30000,
        })
        .then(() => editor.locator('.qv-toasts').innerText(), () => new Promise(() => {})),
      new Promise((resolve) => setTimeout(() => resolve('no frame reached the window within 40 s'), 40000).unref()),
    ]);
    if (first !== null) {
      console.log(`canvas output pull 1920x1080: not measured: ${first.replace(/\s+/g, ' ').trim()}`);
    }

    // The bare takes call as the Canvas Output window does: with its own token.
    const outputToken = new URL(address).searchParams.get('token');
    if (first === null) await measure(editor, output, origin, outputToken, () => identity);
  }
} catch (err) {
  console.error(String(err?.stack ?? err));
  status = 1;
} finally {
  await browser?.close();
  host.kill('SIGTERM');
  await new Promise((r) => (host.exitCode !== null ? r() : host.once('exit', r)));
  rmSync(home, { recursive: true, force: true });
}
process.exit(status);

// Both rates while the editor re-renders.
async function measure(editor, output, origin, token, identityOf) {
    // The editor re-renders continuously: one brightness edit after the last painted one.
    await editor.evaluate(() => {
      const bench = window.__quorvaneCanvasBench;
      const base = bench.items().filter((i) => i.id !== 'bench-correction');
      let n = 0;
      window.__benchEditing = true;
      (async () => {
        while (window.__benchEditing) {
          n += 1;
          const painted = bench.nextPaint();
          bench.setItems([
            ...base,
            {
              id: 'bench-correction',
              kind: 'effect',
              type: 'image_correction',
              name: 'Image Correction',
              enabled: true,
              order: 1,
              blendMode: 'normal',
              opacity: 1,
              // A brightness never rendered before in this run: no cached frame answers it.
              parameters: { brightnessContrast: { brightness: n / 1000, contrast: 0 } },
            },
          ]);
          await painted;
        }
      })();
    });

    // The page: new sequences painted during the window.
    const pageRate = await output.evaluate(async (ms) => {
      const host = document.querySelector('.qv-output-picture');
      let frames = 0;
      const observer = new MutationObserver(() => (frames += 1));
      observer.observe(host, { attributes: true, attributeFilter: ['data-sequence'] });
      await new Promise((r) => setTimeout(r, ms));
      observer.disconnect();
      return (frames * 1000) / ms;
    }, seconds * 1000);

    // Bare: the page's pulls are held back; node takes each new frame with the page's identity.
    await output.route('**/invoke/take_realtime_output_frame', (route) => route.abort());
    let after = Number(await output.evaluate(() => document.querySelector('.qv-output-picture').dataset.sequence));
    let bareFrames = 0;
    const until = performance.now() + seconds * 1000;
    const started = performance.now();
    while (performance.now() < until) {
      const r = await fetch(`${origin}/invoke/take_realtime_output_frame`, {
        method: 'POST',
        headers: { 'content-type': 'application/json', 'x-quorvane-token': token, origin },
        body: JSON.stringify({ ...identityOf(), afterSequence: after, sharedFrameTransport: false }),
      });
      const body = Buffer.from(await r.arrayBuffer());
      if (r.status !== 200) throw new Error(`take_realtime_output_frame: ${body.toString()}`);
      if (body.length >= 18) {
        after = Number(body.readBigUInt64LE(9));
        bareFrames += 1;
      }
    }
    const bareRate = (bareFrames * 1000) / (performance.now() - started);
    await editor.evaluate(() => (window.__benchEditing = false));
    const ratio = pageRate / bareRate;
    console.log(
      `canvas output pull 1920x1080: page ${pageRate.toFixed(1)} frames/s, bare take ${bareRate.toFixed(1)} frames/s, ratio ${ratio.toFixed(2)}`,
    );
    if (!smoke) console.log(`${ratio >= 0.8 ? 'met' : 'MISSED'}: page pull rate at least 0.8x the bare take rate`);
}
