// Dragging an image layer's transform box through quorvane-testhost in Chromium: how fast the
// canvas follows, beside the bare rate of the same parameter updates.
//
//   node bench/transform_drag.mjs PATH-TO-quorvane-testhost      (QV_BENCH_SMOKE=1: brief)
//
// A 1920 x 1080 photo (smoke: 480 x 270) is opened with the host's GPU switched off
// (QUORVANE_DISABLE_GPU=1) and a second image is dropped on it as a layer, then scaled to
// half by its box. The box's move area is dragged in circles for 3 s (smoke: 1 s). Measured
// in the page: canvas frames painted per second and, for every pointer move that changes the
// layer, whether the box outline changed before the next animation frame; then the same
// `update_effect_params` calls are sent back to back from node. Goals: at least 0.8x the bare
// call rate, and the box redrawn within one frame of every pointer move.
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { inspectorKeepsBodies, launchBenchBrowser, setInspectorBodies, startTestHost, testHostArgument } from './testhost.mjs';
import { direct } from './update_replay.mjs';

const { PNG } = createRequire(new URL('../frontend/package.json', import.meta.url))('pngjs');

const smoke = process.env.QV_BENCH_SMOKE === '1';
const hostExe = testHostArgument('transform_drag.mjs');
const [W, H] = smoke ? [480, 270] : [1920, 1080];
const DRAG_MS = smoke ? 1000 : 3000;

const dir = mkdtempSync(join(tmpdir(), 'qv-bench-transform-'));
function writePng(path, w, h, colorAt) {
  const png = new PNG({ width: w, height: h });
  for (let y = 0; y < h; y++)
    for (let x = 0; x < w; x++) {
      png.data.set([...colorAt(x, y), 255], (y * w + x) * 4);
    }
  writeFileSync(path, PNG.sync.write(png));
}
const photo = join(dir, 'photo.png');
const layer = join(dir, 'layer.png');
writePng(photo, W, H, (x, y) => [(x * 255) / W, (y * 255) / H, 128 + 100 * Math.sin(x / 17) * Math.cos(y / 23)]);
writePng(layer, Math.round(W / 4), Math.round(H / 4), (x, y) => [220, 40 + ((x + y) % 64), 40]);

// Page instruments: painted frames, parameter updates, pointer moves over the box and the
// box outline's changes.
function instrument() {
  const w = window;
  w.__qvBench = { paints: [], updates: [], renders: 0, moves: 0, late: 0 };
  const b = w.__qvBench;
  const origFetch = w.fetch.bind(w);
  w.fetch = async (input, init) => {
    const url = typeof input === 'string' ? input : input.url;
    if (/\/invoke\/(update_effect_params|render_effect_stack)$/.test(url)) {
      b.renders++;
      if (/update_effect_params$/.test(url) && typeof init?.body === 'string') b.updates.push(init.body);
    }
    return origFetch(input, init);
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
  if (w.WebGL2RenderingContext) wrap(WebGL2RenderingContext.prototype, ['texImage2D', 'texSubImage2D']);
  if (w.WebGLRenderingContext) wrap(WebGLRenderingContext.prototype, ['texImage2D', 'texSubImage2D']);
  // A pointer move over the box that changes the layer (as read through the canvas bench
  // handle) counts as late when the outline has not changed by the next animation frame; a
  // move that leaves the layer as it was (the hover before the press, a move back onto the
  // press point, a snapped edge held) has nothing to redraw.
  try {
    localStorage.setItem('quorvane-canvas-bench', '1');
  } catch {
    // about:blank has no storage; the editor's page does
  }
  const stack = () => JSON.stringify(w.__quorvaneCanvasBench?.items() ?? null);
  w.addEventListener(
    'pointermove',
    (e) => {
      if (!b.armed || e.target?.getAttribute?.('data-role') !== 'move') return;
      const poly = e.target;
      const before = poly.getAttribute('points');
      const layers = stack();
      requestAnimationFrame(() => requestAnimationFrame(() => {
        if (stack() === layers) return;
        b.moves++;
        if (poly.isConnected && poly.getAttribute('points') === before) b.late++;
      }));
    },
    true,
  );
}

async function run(browser, url) {
  const context = await browser.newContext({ viewport: { width: 1600, height: 1000 } });
  await context.addInitScript(instrument);
  const page = await context.newPage();
  await page.goto(url, { waitUntil: 'load' });
  const inspector = await setInspectorBodies(page);
  await page.locator('.qv-title-bar').waitFor({ timeout: 30000 });
  const u = new URL(url);
  const token = u.searchParams.get('token');
  const answered = await fetch(new URL('/test/dialog-answers', u), { method: 'POST', headers: { 'x-quorvane-token': token }, body: JSON.stringify([photo]) });
  if (answered.status !== 204) throw new Error(`dialog answers refused: ${answered.status}`);
  await page.getByRole('button', { name: 'New from media' }).click();
  await page.waitForFunction(() => document.querySelector('input[aria-label="search effects"]')?.disabled === false, null, { timeout: 60000 });
  const dropped = await fetch(new URL('/invoke/plugin%3Aevent%7Cemit', u), {
    method: 'POST',
    headers: { 'x-quorvane-token': token, 'content-type': 'application/json' },
    body: JSON.stringify({ event: 'window:file-drop', payload: { type: 'drop', paths: [layer] } }),
  });
  if (dropped.status !== 200) throw new Error(`drop refused: ${dropped.status}`);
  const gizmo = page.getByTestId('transform-gizmo');
  await gizmo.waitFor({ timeout: 30000 });
  await page.getByRole('toolbar', { name: 'Canvas' }).getByRole('button', { name: 'Zoom out' }).click();
  await page.waitForTimeout(500);
  const centre = async (sel) => {
    const b = await gizmo.locator(sel).boundingBox();
    return { x: b.x + b.width / 2, y: b.y + b.height / 2 };
  };
  // Half the size about the centre, so the box has room to move.
  const se = await centre('[data-role="scale-se"]');
  const nw = await centre('[data-role="scale-nw"]');
  const mid = { x: (se.x + nw.x) / 2, y: (se.y + nw.y) / 2 };
  await page.keyboard.down('Alt');
  await page.mouse.move(se.x, se.y);
  await page.mouse.down();
  await page.mouse.move(mid.x + (se.x - mid.x) / 2, mid.y + (se.y - mid.y) / 2, { steps: 5 });
  await page.mouse.up();
  await page.keyboard.up('Alt');
  await page.waitForTimeout(smoke ? 500 : 1500);
  await page.evaluate(() => {
    const b = window.__qvBench;
    b.paints.length = 0;
    b.updates.length = 0;
    b.renders = 0;
    b.moves = 0;
    b.late = 0;
    b.armed = true;
  });
  const grab = { x: mid.x + (se.x - mid.x) / 4, y: mid.y + 6 };
  await page.mouse.move(grab.x, grab.y);
  await page.mouse.down();
  const started = Date.now();
  let i = 0;
  while (Date.now() - started < DRAG_MS) {
    const a = (i++ / 60) * 2 * Math.PI;
    await page.mouse.move(grab.x + 60 * Math.cos(a) - 60, grab.y + 40 * Math.sin(a));
  }
  await page.mouse.up();
  await page.waitForTimeout(300);
  const m = await page.evaluate(() => {
    const b = window.__qvBench;
    b.armed = false;
    return { paints: b.paints.length, updates: b.updates, renders: b.renders, moves: b.moves, late: b.late };
  });
  const kept = await inspectorKeepsBodies(page);
  const d = m.updates.length > 0 ? await direct(url, m.updates, await context.cookies()) : { rate: NaN, ok: 0, error: null };
  await context.close();
  return { ...m, inspector: `${inspector} (bodies kept: ${kept})`, seconds: DRAG_MS / 1000, direct: d };
}

process.env.QUORVANE_DISABLE_GPU = '1';
const host = await startTestHost(hostExe, 'qv-bench-transform-host-');
const browser = await launchBenchBrowser();
let failed = false;
try {
  const r = await run(browser, host.url);
  if (r.renders === 0) throw new Error('the drag sent no render');
  const fps = r.paints / r.seconds;
  const pageRate = r.renders / r.seconds;
  const ratio = pageRate / r.direct.rate;
  if (r.direct.error) console.log(`a direct call failed: ${r.direct.error}`);
  console.log(r.inspector);
  console.log(`transform drag ${W} x ${H}: ${fps.toFixed(1)} frames painted/s, ${pageRate.toFixed(1)} renders/s from the page`);
  console.log(`direct update_effect_params: ${r.direct.rate.toFixed(1)} calls/s (${r.direct.ok}/${r.updates.length} answered; median ${r.direct.toHeaders.toFixed(1)} ms to the answer's headers, ${r.direct.toBody.toFixed(1)} ms reading the body)`);
  console.log(`box outline: ${r.moves - r.late}/${r.moves} pointer moves that changed the layer redrawn within one frame`);
  console.log(
    `goal 0.8x direct ${Number.isFinite(ratio) ? ratio.toFixed(2) : 'n/a'}x ${ratio >= 0.8 ? 'met' : 'MISSED'}; goal box within one frame ${r.late === 0 && r.moves > 0 ? 'met' : 'MISSED'}`,
  );
} catch (err) {
  console.error(String(err?.stack ?? err));
  failed = true;
} finally {
  await browser.close();
  await host.stop();
  rmSync(dir, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
