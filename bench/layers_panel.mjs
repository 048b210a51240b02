// Layers panel responsiveness with a long stack, through quorvane-testhost in Chromium.
//
//   node bench/layers_panel.mjs PATH-TO-quorvane-testhost      (QV_BENCH_SMOKE=1: brief)
//
// The same page is measured twice in one run: with the fixture image and an empty stack,
// then with 500 cheap layers (Invert, all but three disabled, so the renderer is not what is
// measured). Each time the list is scrolled, rows are hovered, a visibility is toggled and
// a row is dragged, while animation-frame timestamps and long tasks are recorded. Goals:
// the 95th-percentile frame interval within 1.25x of the empty-stack page's, and no task
// over 50 ms on a click.
import { join } from 'node:path';
import { launchBrowser } from '../frontend/e2e/server.mjs';
import { openMediaAsUser, percentile, startTestHost, testHostArgument, writeEdgeFixture } from './testhost.mjs';

const smoke = process.env.QV_BENCH_SMOKE === '1';
const hostExe = testHostArgument('layers_panel.mjs');
const LAYERS = smoke ? 32 : 500;
const ROUNDS = smoke ? 1 : 4;

const testhost = await startTestHost(hostExe, 'qv-bench-layers-');
const url = testhost.url;
const fixture = writeEdgeFixture(join(testhost.home, 'edge.png'));

const browser = await launchBrowser();
let failed = false;
try {
  const page = await (await browser.newContext({ viewport: { width: 1280, height: 900 } })).newPage();
  await page.goto(url, { waitUntil: 'load' });
  await page.locator('.qv-title-bar').waitFor({ timeout: 15000 });
  await openMediaAsUser(page, url, fixture);

  await page.evaluate(() => {
    const bench = { frames: [], tasks: [] };
    window.__qvBench = bench;
    const loop = (t) => {
      bench.frames.push(t);
      requestAnimationFrame(loop);
    };
    requestAnimationFrame(loop);
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) bench.tasks.push({ start: e.startTime, end: e.startTime + e.duration, duration: e.duration });
    }).observe({ entryTypes: ['longtask'] });
  });
  const now = () => page.evaluate(() => performance.now());

  const list = page.locator('.qv-left-pane');
  // One pass of the user's motions; answers the click windows.
  async function motions() {
    const box = await list.boundingBox();
    const cx = box.x + box.width / 2;
    const clicks = [];
    for (let round = 0; round < ROUNDS; round++) {
      await page.mouse.move(cx, box.y + 120);
      for (let i = 0; i < 20; i++) {
        await page.mouse.wheel(0, i < 10 ? 240 : -240);
        await page.waitForTimeout(16);
      }
      for (let y = box.y + 60; y < box.y + box.height - 20; y += 14) await page.mouse.move(cx, y);
      const toggle = page.locator('.qv-layer-visibility:not([disabled])').first();
      const start = await now();
      if (await toggle.count()) await toggle.click();
      else await page.mouse.click(cx, box.y + box.height - 10);
      await page.waitForTimeout(100);
      clicks.push([start, await now()]);
      await page.mouse.move(cx, box.y + 80);
      await page.mouse.down();
      await page.mouse.move(cx, box.y + 120, { steps: 6 });
      await page.mouse.move(cx, box.y + 200, { steps: 10 });
      await page.mouse.up();
      await page.waitForTimeout(150);
    }
    return clicks;
  }

  async function measure(label) {
    await page.waitForTimeout(300);
    const from = await now();
    const clicks = await motions();
    const to = await now();
    const { frames, tasks } = await page.evaluate(() => window.__qvBench);
    const inRun = frames.filter((t) => t >= from && t <= to);
    const intervals = inRun.slice(1).map((t, i) => t - inRun[i]);
    const clickTasks = tasks.filter((t) => clicks.some(([a, b]) => t.end >= a && t.start <= b));
    const result = {
      label,
      frames: intervals.length,
      p50: percentile(intervals, 50),
      p95: percentile(intervals, 95),
      longTasks: tasks.filter((t) => t.end >= from && t.start <= to).length,
      longestClickTask: Math.max(0, ...clickTasks.map((t) => t.duration)),
    };
    console.log(
      `${label}: ${result.frames} frames, interval p50 ${result.p50.toFixed(1)} ms, p95 ${result.p95.toFixed(1)} ms, ` +
        `${result.longTasks} long tasks, longest on a click ${result.longestClickTask.toFixed(1)} ms`,
    );
    return result;
  }

  const empty = await measure('empty stack');

  // Build the long stack as a user would: one disabled Invert, then duplicate the whole
  // selection until the stack is long enough, then drop the surplus. The list shows only
  // the rows in view; each row tells the size of its level (the base image included).
  const search = page.getByRole('combobox', { name: 'search effects' });
  await search.fill('invert');
  await search.press('Enter');
  const rows = page.getByRole('treeitem', { name: 'Invert', exact: true });
  await rows.first().waitFor();
  await page.getByRole('button', { name: 'Hide layer' }).first().click();
  const scroller = page.locator('.qv-layers-list');
  const scrollTo = (where) => scroller.evaluate((el, w) => el.scrollTo(0, w === 'top' ? 0 : el.scrollHeight), where);
  const stackSize = () => rows.first().getAttribute('aria-setsize').then(Number);
  const waitForSize = (n) => page.waitForFunction((want) => Number(document.querySelector('[role="treeitem"]')?.getAttribute('aria-setsize')) === want, n + 1, { timeout: 60000 });
  // A click on the only selected layer clears the selection; click until it is selected.
  const selectOnly = async (row) => {
    await row.click();
    if ((await row.getAttribute('aria-selected')) !== 'true') await row.click();
  };
  // The row at a place in the list (1 is the top); the list mounts it once scrolled there.
  const at = (n) => page.locator(`[role="treeitem"][aria-level="1"][aria-posinset="${n}"]`);
  let count = 1;
  while (count < LAYERS) {
    await scrollTo('top');
    await selectOnly(at(1));
    if (count > 1) {
      await scrollTo('bottom');
      await at(count).click({ modifiers: ['Shift'] });
    }
    await page.keyboard.press('Control+d');
    count *= 2;
    await waitForSize(count);
  }
  if (count > LAYERS) {
    await scrollTo('top');
    await selectOnly(at(1));
    await at(count - LAYERS).click({ modifiers: ['Shift'] });
    await page.keyboard.press('Delete');
    await waitForSize(LAYERS);
  }
  await scrollTo('top');
  for (let i = 0; i < 3; i++) {
    await selectOnly(rows.nth(i * 2));
    await rows.nth(i * 2).getByRole('button', { name: 'Show layer' }).click();
  }
  const total = (await stackSize()) - 1;
  console.log(`stack: ${total} layers`);
  if (total !== LAYERS) throw new Error(`expected ${LAYERS} layers, found ${total}`);

  const full = await measure(`${LAYERS} layers`);
  const ratio = full.p95 / Math.max(empty.p95, 1);
  const frameGoal = ratio <= 1.25;
  const clickGoal = full.longestClickTask <= 50;
  console.log(`goal p95 frame interval within 1.25x: ${ratio.toFixed(2)}x ${frameGoal ? 'met' : 'MISSED'}`);
  console.log(`goal no task over 50 ms on a click: ${full.longestClickTask.toFixed(1)} ms ${clickGoal ? 'met' : 'MISSED'}`);
} catch (err) {
  console.error(String(err?.stack ?? err));
  failed = true;
} finally {
  await browser.close();
  await testhost.stop();
}
process.exit(failed ? 1 : 0);
