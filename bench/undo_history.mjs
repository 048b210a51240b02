// Undo history on a long document, through quorvane-testhost in Chromium.
//
//   node bench/undo_history.mjs PATH-TO-quorvane-testhost      (QV_BENCH_SMOKE=1: brief)
//
// A fixture image is opened and the stack grown to 500 layers (one Invert, duplicated).
// Then a layer's visibility is toggled (one history step is captured) and undone (one
// snapshot applied, the source image unchanged, so nothing is reloaded), several times. The
// page's own user-timing measures of capture and apply are read back and set beside one
// structuredClone of the same stack in the same page (the stack as the page last sent it to
// the renderer). Goals: capture within 2x of the clone; apply within one 16.7 ms frame.
import { writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { launchBrowser } from '../frontend/e2e/server.mjs';
import { openMediaAsUser, startTestHost, testHostArgument } from './testhost.mjs';

const { PNG } = createRequire(new URL('../frontend/package.json', import.meta.url))('pngjs');

const smoke = process.env.QV_BENCH_SMOKE === '1';
const hostExe = testHostArgument('undo_history.mjs');
const LAYERS = smoke ? 16 : 500;
const ROUNDS = smoke ? 2 : 20;

const target = await startTestHost(hostExe, 'qv-bench-undo-');
const url = target.url;
const fixture = join(target.home, 'edge.png');
{
  const png = new PNG({ width: 320, height: 200 });
  for (let i = 0; i < png.data.length; i += 4) {
    png.data.fill((i / 4) % 320 < 160 ? 0 : 255, i, i + 3);
    png.data[i + 3] = 255;
  }
  writeFileSync(fixture, PNG.sync.write(png));
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted.length ? sorted[Math.floor(sorted.length / 2)] : 0;
};

const browser = await launchBrowser();
let failed = false;
try {
  const page = await (await browser.newContext({ viewport: { width: 1280, height: 900 } })).newPage();
  let lastStack = null;
  page.on('request', (req) => {
    if (req.method() === 'POST' && req.url().includes('/invoke/render_effect_stack')) {
      const body = req.postData();
      if (body) lastStack = body;
    }
  });
  await page.goto(url, { waitUntil: 'load' });
  await page.locator('.qv-title-bar').waitFor({ timeout: 15000 });
  await openMediaAsUser(page, url, fixture);

  // One Invert, hidden, duplicated until the stack is long enough.
  const search = page.getByRole('combobox', { name: 'search effects' });
  await search.fill('invert');
  await search.press('Enter');
  // The Invert rows (the locked base image is not one of them).
  const rows = page.getByRole('treeitem', { name: 'Invert', exact: true });
  await rows.first().waitFor();
  await rows.first().getByRole('button', { name: 'Hide layer' }).click();
  const selectFirst = async () => {
    for (let i = 0; i < 3 && (await rows.first().getAttribute('aria-selected')) !== 'true'; i++) await rows.first().click();
  };
  // The list is windowed: the stack's length is read from the save dialog's "Effects" row
  // (the base image included), and the last row is reached by scrolling to the end.
  const stackLength = async () => {
    await page.keyboard.press('Control+s');
    const dialog = page.getByRole('dialog', { name: 'Save Project' });
    const value = await dialog.locator('dt', { hasText: 'Effects' }).locator('xpath=following-sibling::dd').textContent();
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    await dialog.waitFor({ state: 'hidden' });
    return Number(value);
  };
  const scrollList = (to) =>
    page.evaluate((end) => {
      const list = document.querySelector('.qv-layers-list') ?? document.querySelector('.qv-left-pane [role="tree"]');
      if (list) list.scrollTop = end ? list.scrollHeight : 0;
    }, to);
  const selectRange = async (lastIndexFromTop) => {
    await scrollList(false);
    await selectFirst();
    if (lastIndexFromTop === 0) return;
    if (lastIndexFromTop === 'end') {
      await scrollList(true);
      await page.waitForTimeout(100);
      await rows.last().click({ modifiers: ['Shift'] });
    } else {
      await rows.nth(lastIndexFromTop).click({ modifiers: ['Shift'] });
    }
    await scrollList(false);
  };
  // Each pass selects every Invert row and duplicates the selection.
  let count = 1;
  while (count < LAYERS) {
    await selectRange(count > 1 ? 'end' : 0);
    await page.keyboard.press('Control+d');
    const before = count;
    for (let wait = 0; wait < 120 && count <= before; wait++) {
      await page.waitForTimeout(500);
      count = (await stackLength()) - 1;
    }
    if (count <= before) {
      await page.screenshot({ path: '/tmp/fe-docs-e2e/bench.png' });
      throw new Error(`duplicating did not grow the stack past ${before}`);
    }
  }
  if (count > LAYERS) {
    await selectRange(count - LAYERS - 1);
    await page.keyboard.press('Delete');
    for (let wait = 0; wait < 120 && count > LAYERS; wait++) {
      await page.waitForTimeout(500);
      count = (await stackLength()) - 1;
    }
  }
  console.log(`stack: ${await stackLength()} layers`);

  const measures = (name) => page.evaluate((n) => performance.getEntriesByName(n).map((e) => e.duration), name);
  await page.evaluate(() => {
    performance.clearMeasures();
    // From the start of each apply to the frame after it: the views' update included.
    window.__qvFrames = [];
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) {
        requestAnimationFrame(() => window.__qvFrames.push(performance.now() - e.startTime));
      }
    }).observe({ entryTypes: ['measure'] });
  });
  const toggle = () => rows.first().locator('.qv-layer-visibility');
  for (let round = 0; round < ROUNDS; round++) {
    await toggle().click();
    await page.waitForFunction(() => performance.getEntriesByName('quorvane:history-capture').length > 0);
    const before = (await measures('quorvane:history-apply')).length;
    await page.locator('.qv-canvas').click({ position: { x: 4, y: 4 } });
    await page.keyboard.press('Control+z');
    await page.waitForFunction((n) => performance.getEntriesByName('quorvane:history-apply').length > n, before);
  }
  const capture = await measures('quorvane:history-capture');
  const apply = await measures('quorvane:history-apply');
  const frames = await page.evaluate(() => window.__qvFrames);

  await page.waitForTimeout(500);
  if (!lastStack) throw new Error('no render request was seen to clone');
  const clone = await page.evaluate(
    ({ text, rounds }) => {
      const state = JSON.parse(text);
      const times = [];
      for (let i = 0; i < rounds; i++) {
        const t = performance.now();
        structuredClone(state);
        times.push(performance.now() - t);
      }
      return times;
    },
    { text: lastStack, rounds: ROUNDS },
  );
  const c = median(capture);
  const a = median(apply);
  const k = median(clone);
  console.log(`capture of one step: median ${c.toFixed(2)} ms over ${capture.length}`);
  console.log(`apply of one undo:   median ${a.toFixed(2)} ms over ${apply.length}`);
  console.log(`structuredClone of the stack: median ${k.toFixed(2)} ms`);
  console.log(`from an apply or capture to the next frame (views updated): median ${median(frames).toFixed(2)} ms`);
  const captureGoal = c <= 2 * Math.max(k, 0.05);
  const applyGoal = a <= 16.7;
  console.log(`goal capture within 2x of the clone: ${(c / Math.max(k, 0.05)).toFixed(2)}x ${captureGoal ? 'met' : 'MISSED'}`);
  console.log(`goal apply within one 16.7 ms frame: ${a.toFixed(2)} ms ${applyGoal ? 'met' : 'MISSED'}`);
  if (capture.length === 0 || apply.length === 0) throw new Error('no history measures were recorded');
} catch (err) {
  console.error(String(err?.stack ?? err));
  failed = true;
} finally {
  await browser.close();
  await target.stop();
}
process.exit(failed ? 1 : 0);
