// The still export through quorvane-testhost in Chromium: from the Ctrl+E keypress to the
// written file, against `export_image` of the same rendered bytes called alone.
//
//   node bench/still_export.mjs PATH-TO-quorvane-testhost      (QV_BENCH_SMOKE=1: brief)
//
// A 3840 x 2160 photo (smoke: 480 x 270) is opened with the host's GPU switched off
// (QUORVANE_DISABLE_GPU=1) under a Gaussian Blur layer and an Invert layer. The canvas's
// automatic rendering is then switched off, so that every value below is rendered first by the
// measured work itself. Each iteration sets the blur's sigma to a value never rendered before,
// presses Ctrl+E, confirms the dialog (the save path answered from the host's dialog queue) and
// waits for `export_image` to answer, which it does once the file is written and closed. In the same
// run and the same page, on the bytes that export rendered, it then times `export_image`
// alone (the same conversion of the pixels to the command's arguments and the same command,
// to another file), and one `render_effect_stack` of the stack at full size with another
// fresh sigma. Goal: the export within 1.2x the lone `export_image` plus one render.
import { mkdtempSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { openMediaAsUser, queueDialogAnswers, searchAndAddEffect } from '../frontend/e2e/media.mjs';
import { launchBenchBrowser, percentile, setInspectorBodies, startTestHost, testHostArgument, writePhotoFixture } from './testhost.mjs';

const smoke = process.env.QV_BENCH_SMOKE === '1';
const hostExe = testHostArgument('still_export.mjs');
const [W, H] = smoke ? [480, 270] : [3840, 2160];
const ITERATIONS = smoke ? 1 : 5;

const dir = mkdtempSync(join(tmpdir(), 'qv-bench-still-'));
const fixture = writePhotoFixture(join(dir, 'photo.png'), W, H);

// Page instruments: the Ctrl+E keypress, the render and export commands' requests and answers.
function instrument() {
  localStorage.setItem('quorvane-still-bench', '1');
  const b = (window.__qvStill = { keydownAt: null, inFlight: 0, render: null, renderBody: null, exportBody: null, exportSent: null, exportEnd: null });
  window.addEventListener(
    'keydown',
    (e) => {
      if (e.ctrlKey && e.key.toLowerCase() === 'e' && b.keydownAt === null) b.keydownAt = performance.now();
    },
    true,
  );
  const origFetch = window.fetch.bind(window);
  window.fetch = async (input, init) => {
    const url = typeof input === 'string' ? input : input.url;
    const name = decodeURIComponent(url.split('/invoke/')[1] ?? '');
    if (name !== 'render_effect_stack' && name !== 'update_effect_params' && name !== 'export_image') return origFetch(input, init);
    const sent = performance.now();
    b.inFlight++;
    try {
      const answer = await origFetch(input, init);
      if (name === 'export_image') {
        b.exportBody = init.body;
        b.exportSent = sent;
        b.exportEnd = performance.now();
      } else if (typeof init?.body === 'string' && init.body.includes('"exportRender":true')) {
        b.renderBody = init.body;
        b.render = { sent, answered: performance.now() };
      }
      return answer;
    } finally {
      b.inFlight--;
    }
  };
}

// The measured parameter: the Gaussian Blur layer's sigma.
const EFFECT = 'gaussian_blur';
const KEY = 'sigma';

// The stack with the blur's sigma set to `value` (page items or serialised items).
function withSigma(items, value) {
  const visit = (node) => {
    if (Array.isArray(node)) return node.map(visit);
    if (!node || typeof node !== 'object') return node;
    const out = {};
    for (const [k, v] of Object.entries(node)) out[k] = visit(v);
    if (out.effectType === EFFECT && typeof out[KEY] === 'number') out[KEY] = value;
    return out;
  };
  return visit(items);
}

process.env.QUORVANE_DISABLE_GPU = '1';
const host = await startTestHost(hostExe, 'qv-bench-still-host-');
const browser = await launchBenchBrowser();
let failed = false;
try {
  const context = await browser.newContext({ viewport: { width: 1600, height: 1000 } });
  await context.addInitScript(instrument);
  const page = await context.newPage();
  await page.goto(host.url, { waitUntil: 'load' });
  const bodies = await setInspectorBodies(page);
  await page.locator('.qv-title-bar').waitFor({ timeout: 30000 });
  await openMediaAsUser(page, host.url, fixture);
  await searchAndAddEffect(page, 'gaussian blur', 'Gaussian Blur');
  await searchAndAddEffect(page, 'invert', 'Invert');
  const base = await page.evaluate(([effect, key]) => {
    const find = (items) => {
      for (const item of items) {
        if (item.parameters?.effectType === effect) return item.parameters[key];
        const inner = find(item.children ?? []);
        if (inner !== undefined) return inner;
      }
      return undefined;
    };
    return find(window.__quorvaneStillBench.items());
  }, [EFFECT, KEY]);
  if (typeof base !== 'number') throw new Error('the stack has no Gaussian Blur layer with a sigma');
  // Fresh values, never repeated and never the starting one: sigma 3.0, 3.1, 3.2, ...
  let fresh = 0;
  const nextValue = () => 3 + (fresh++) / 10;
  await page.evaluate(() => window.__quorvaneStillBench.setAutoRender(false));
  await page.waitForFunction(() => window.__qvStill.inFlight === 0, null, { timeout: 60000 });
  const dialog = page.getByRole('dialog', { name: 'Export Still Image' });

  const rows = [];
  for (let i = 0; i <= ITERATIONS; i++) {
    const value = nextValue();
    await page.evaluate(([v, effect, key]) => {
      const h = window.__quorvaneStillBench;
      const walk = (items) =>
        items.map((item) => ({
          ...item,
          ...(item.parameters?.effectType === effect ? { parameters: { ...item.parameters, [key]: v } } : {}),
          ...(item.children ? { children: walk(item.children) } : {}),
        }));
      h.setItems(walk(h.items()));
      Object.assign(window.__qvStill, { keydownAt: null, render: null, renderBody: null, exportBody: null, exportSent: null, exportEnd: null });
      document.activeElement?.blur?.();
    }, [value, EFFECT, KEY]);
    const path = join(dir, `still-${i}.png`);
    await queueDialogAnswers(host.url, [path]);

    await page.keyboard.press('Control+e');
    await dialog.waitFor();
    await dialog.getByRole('button', { name: 'Export' }).click();
    await page.waitForFunction(() => window.__qvStill.exportEnd !== null, null, { timeout: 300000 });
    const notice = page.locator('.ant-notification-notice', { hasText: 'Export complete' });
    await notice.first().waitFor({ timeout: 60000 });
    await notice.first().locator('.ant-notification-notice-close').click();
    await dialog.waitFor({ state: 'hidden' });
    const e = await page.evaluate(() => {
      const b = window.__qvStill;
      return { keydownAt: b.keydownAt, render: b.render, exportSent: b.exportSent, exportEnd: b.exportEnd };
    });
    if (e.keydownAt === null || e.render === null) throw new Error('the keypress or the export render was not seen');
    const bytes = statSync(path).size;

    // export_image alone, on the bytes this export rendered, to another file.
    const alone = await page.evaluate(async (target) => {
      const b = window.__qvStill;
      const args = JSON.parse(b.exportBody);
      const pixels = new Uint8ClampedArray(args.imageData);
      b.exportBody = null;
      const started = performance.now();
      // The page's own conversion of the bytes to the command's list of numbers.
      const list = [];
      for (let i = 0; i < pixels.length; i++) list.push(pixels[i]);
      const body = JSON.stringify({ ...args, imageData: list, path: target });
      const r = await fetch('/invoke/export_image', { method: 'POST', headers: { 'content-type': 'application/json' }, body, credentials: 'same-origin', cache: 'no-store' });
      const text = await r.text();
      if (r.status !== 200) throw new Error(`export_image alone failed: ${text}`);
      return performance.now() - started;
    }, join(dir, `alone-${i}.png`));

    // One full-size render of the stack with another fresh value, read into the page.
    const renderArgs = await page.evaluate(() => JSON.parse(window.__qvStill.renderBody));
    const changed = withSigma(renderArgs, nextValue());
    if (JSON.stringify(changed) === JSON.stringify(renderArgs)) throw new Error('the rendered stack has no sigma to change');
    const render = await page.evaluate(async (args) => {
      const started = performance.now();
      const r = await fetch('/invoke/render_effect_stack', { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(args), credentials: 'same-origin', cache: 'no-store' });
      const answer = await r.arrayBuffer();
      if (r.status !== 200) throw new Error(`render_effect_stack failed: ${new TextDecoder().decode(answer)}`);
      return { ms: performance.now() - started, bytes: answer.byteLength };
    }, changed);
    if (render.bytes < W * H * 4) throw new Error(`the render answered ${render.bytes} bytes`);

    if (i === 0) continue; // the first iteration warms the page and the host
    rows.push({
      total: e.exportEnd - e.keydownAt,
      toRender: e.render.sent - e.keydownAt,
      exportRender: e.render.answered - e.render.sent,
      toWrite: e.exportSent - e.render.answered,
      write: e.exportEnd - e.exportSent,
      alone,
      render: render.ms,
      bytes,
    });
  }
  await context.close();

  const med = (key) => percentile(rows.map((r) => r[key]), 50);
  const total = med('total');
  const alone = med('alone');
  const render = med('render');
  const limit = 1.2 * alone + render;
  console.log(`still export ${W} x ${H} PNG (${(med('bytes') / 1e6).toFixed(2)} MB), ${rows.length} iterations, medians; ${bodies}`);
  console.log(
    `keypress to file closed: ${total.toFixed(0)} ms (dialog and save path ${med('toRender').toFixed(0)} ms, render to the answer's headers ${med('exportRender').toFixed(0)} ms, ` +
      `reading the answer and making the arguments ${med('toWrite').toFixed(0)} ms, export_image ${med('write').toFixed(0)} ms)`,
  );
  console.log(`export_image alone on the same bytes: ${alone.toFixed(0)} ms`);
  console.log(`one render of the stack at full size: ${render.toFixed(0)} ms`);
  console.log(`goal within 1.2x export_image alone + one render (${limit.toFixed(0)} ms): ${total.toFixed(0)} ms, ${total <= limit ? 'met' : 'MISSED'}`);
} catch (err) {
  console.error(String(err?.stack ?? err));
  failed = true;
} finally {
  await browser.close();
  await host.stop();
  rmSync(dir, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
