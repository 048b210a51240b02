// Assets panel responsiveness with a long user library, through quorvane-testhost in Chromium.
//
//   node bench/assets_panel.mjs PATH-TO-quorvane-testhost      (QV_BENCH_SMOKE=1: brief)
//
// The same panel is measured twice in one run: showing 10 user assets, then 500 (each with
// a thumbnail). Each time the grid is scrolled down and up with the wheel while
// animation-frame timestamps are recorded, and after every wheel step the number of mounted
// thumbnails is compared with the cards within the visible band plus 600 px on each side.
// Goals: the 95th-percentile frame interval within 1.25x of the small grid's, and mounted
// thumbnails never more than that band holds.
import { join } from 'node:path';
import { launchBrowser } from '../frontend/e2e/server.mjs';
import { openMediaAsUser, percentile, startTestHost, testHostArgument, writeEdgeFixture } from './testhost.mjs';

const smoke = process.env.QV_BENCH_SMOKE === '1';
const hostExe = testHostArgument('assets_panel.mjs');
const LARGE = smoke ? 60 : 500;
const STEPS = smoke ? 8 : 40;

const testhost = await startTestHost(hostExe, 'qv-bench-assets-');
const url = testhost.url;
const fixture = writeEdgeFixture(join(testhost.home, 'edge.png'));

const browser = await launchBrowser();
let failed = false;
try {
  const page = await (await browser.newContext({ viewport: { width: 1280, height: 900 } })).newPage();
  await page.addInitScript(() => localStorage.setItem('quorvane-assets-bench', '1'));
  await page.goto(url, { waitUntil: 'load' });
  await page.locator('.qv-title-bar').waitFor({ timeout: 15000 });
  await openMediaAsUser(page, url, fixture);
  await page.getByRole('button', { name: 'Assets', exact: true }).click();
  const panel = page.getByRole('region', { name: 'Assets library' });
  await panel.getByRole('tab', { name: 'My assets' }).click();
  await page.waitForFunction(() => Boolean(window.__quorvaneAssetsBench));

  await page.evaluate(() => {
    const bench = { frames: [] };
    window.__qvBench = bench;
    const loop = (t) => {
      bench.frames.push(t);
      requestAnimationFrame(loop);
    };
    requestAnimationFrame(loop);
  });
  const now = () => page.evaluate(() => performance.now());
  // Mounted thumbnails against the cards that lie within the visible band plus 600 px.
  // Sampled after two frames, once the visibility observer has delivered its entries.
  const band = () =>
    page.evaluate(async () => {
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      const grid = document.querySelector('[aria-label="Asset results"]');
      if (!grid) return { mounted: 0, allowed: 0 };
      const r = grid.getBoundingClientRect();
      const cards = [...grid.querySelectorAll('[role="listitem"]')];
      const allowed = cards.filter((c) => {
        const b = c.getBoundingClientRect();
        return b.bottom >= r.top - 600 && b.top <= r.bottom + 600;
      }).length;
      return { mounted: window.__quorvaneAssetsBench.mounted(), allowed };
    });

  async function measure(n) {
    await page.evaluate((count) => window.__quorvaneAssetsBench.load(count), n);
    await page.getByRole('listitem', { name: 'Asset 000' }).waitFor();
    const grid = await page.locator('[aria-label="Asset results"]').boundingBox();
    await page.mouse.move(grid.x + grid.width / 2, grid.y + grid.height / 2);
    await page.waitForTimeout(300);
    let worst = 0;
    const from = await now();
    for (let i = 0; i < STEPS; i++) {
      await page.mouse.wheel(0, i < STEPS / 2 ? 300 : -300);
      await page.waitForTimeout(16);
      const b = await band();
      worst = Math.max(worst, b.mounted - b.allowed);
    }
    const to = await now();
    const { frames } = await page.evaluate(() => window.__qvBench);
    const inRun = frames.filter((t) => t >= from && t <= to);
    const intervals = inRun.slice(1).map((t, i) => t - inRun[i]);
    const result = { n, frames: intervals.length, p50: percentile(intervals, 50), p95: percentile(intervals, 95), worst };
    console.log(
      `${n} assets: ${result.frames} frames, interval p50 ${result.p50.toFixed(1)} ms, p95 ${result.p95.toFixed(1)} ms, ` +
        `mounted thumbnails beyond the band at most ${worst}`,
    );
    return result;
  }

  const small = await measure(10);
  const large = await measure(LARGE);
  const ratio = large.p95 / Math.max(small.p95, 1);
  console.log(`goal p95 frame interval within 1.25x: ${ratio.toFixed(2)}x ${ratio <= 1.25 ? 'met' : 'MISSED'}`);
  console.log(`goal mounted thumbnails within the band: ${large.worst <= 0 ? 'met' : `MISSED by ${large.worst}`}`);
} catch (err) {
  console.error(String(err?.stack ?? err));
  failed = true;
} finally {
  await browser.close();
  await testhost.stop();
}
process.exit(failed ? 1 : 0);
