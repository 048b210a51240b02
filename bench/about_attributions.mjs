// The About tab's attribution list while it is scrolled, through quorvane-testhost in Chromium.
//
//   node bench/about_attributions.mjs PATH-TO-quorvane-testhost      (QV_BENCH_SMOKE=1: brief)
//
// The list of the build (several hundred entries) is scrolled from its top to its end, a
// fixed distance every animation frame, while frame timestamps and the mounted blocks of 12
// rows are recorded at each frame; the same page with the list cut to 24 rows (two blocks,
// through the page's "quorvane-attributions-bench" seam) is scrolled up and down for as many
// frames in the same run. Goals: the full list's 95th-percentile frame interval within 1.25x
// of the short list's, and never more blocks mounted than the visible ones plus two. "Visible"
// is reported both ways: the blocks in the viewport, and the blocks within 300 px of it (the
// window the list draws, before its one extra block on each side).
import { launchBrowser } from '../frontend/e2e/server.mjs';
import { percentile, startTestHost, testHostArgument } from './testhost.mjs';

const smoke = process.env.QV_BENCH_SMOKE === '1';
const hostExe = testHostArgument('about_attributions.mjs');
const STEP_PX = smoke ? 400 : 40;
const ROUNDS = smoke ? 1 : 2;

const testhost = await startTestHost(hostExe, 'qv-bench-about-');
const browser = await launchBrowser();
let failed = false;
try {
  const page = await (await browser.newContext({ viewport: { width: 1280, height: 900 } })).newPage();

  async function openAbout(cut) {
    await page.goto(testhost.url, { waitUntil: 'load' });
    await page.locator('.qv-title-bar').waitFor({ timeout: 30000 });
    await page.evaluate((n) => {
      if (n === null) localStorage.removeItem('quorvane-attributions-bench');
      else localStorage.setItem('quorvane-attributions-bench', String(n));
    }, cut);
    await page.reload({ waitUntil: 'load' });
    await page.locator('.qv-title-bar').waitFor({ timeout: 30000 });
    await page.getByRole('button', { name: 'Settings', exact: true }).click();
    await page.getByRole('tab', { name: 'About' }).click();
    const list = page.getByRole('list', { name: 'Attributions' });
    await list.getByRole('listitem').first().waitFor();
    await page.waitForTimeout(300);
  }

  // Scrolls the list STEP_PX a frame: to the end (bounce false) or up and down for `frames`.
  const scroll = (bounce, frames) =>
    page.evaluate(
      ({ step, bounce, frames }) =>
        new Promise((resolve) => {
          const list = document.querySelector('[role="list"][aria-label="Attributions"]');
          list.scrollTop = 0;
          const out = { intervals: [], overVisible: 0, overNear: 0, maxMounted: 0, blankFrames: 0, lastBlockDrawn: false };
          let last = null;
          let dir = 1;
          let n = 0;
          const tick = (t) => {
            if (last !== null) out.intervals.push(t - last);
            last = t;
            const box = list.getBoundingClientRect();
            const view = { top: box.top + list.clientTop, bottom: box.top + list.clientTop + list.clientHeight, height: list.clientHeight };
            const blocks = [...list.querySelectorAll('[data-attribution-block]')];
            let visible = 0;
            let near = 0;
            let covered = 0;
            for (const b of blocks) {
              const r = b.getBoundingClientRect();
              if (r.bottom > view.top && r.top < view.bottom) {
                visible++;
                covered += Math.min(r.bottom, view.bottom) - Math.max(r.top, view.top);
              }
              if (r.bottom > view.top - 300 && r.top < view.bottom + 300) near++;
            }
            out.maxMounted = Math.max(out.maxMounted, blocks.length);
            out.overVisible = Math.max(out.overVisible, blocks.length - visible);
            out.overNear = Math.max(out.overNear, blocks.length - near);
            const content = Math.min(view.height, list.scrollHeight);
            if (covered + 1 < content) out.blankFrames++;
            if (blocks.some((b) => Number(b.dataset.attributionBlock) === Number(list.dataset.blocks) - 1)) out.lastBlockDrawn = true;
            const end = list.scrollHeight - list.clientHeight;
            n++;
            if (bounce) {
              if (list.scrollTop >= end) dir = -1;
              else if (list.scrollTop <= 0) dir = 1;
              if (n >= frames) return resolve(out);
            } else if (list.scrollTop >= end) {
              return resolve(out);
            }
            list.scrollTop += dir * step;
            requestAnimationFrame(tick);
          };
          requestAnimationFrame(tick);
        }),
      { step: STEP_PX, bounce, frames },
    );

  const report = (label, runs) => {
    const intervals = runs.flatMap((r) => r.intervals);
    const worst = (k) => Math.max(...runs.map((r) => r[k]));
    const result = {
      p50: percentile(intervals, 50),
      p95: percentile(intervals, 95),
      frames: intervals.length,
      maxMounted: worst('maxMounted'),
      overVisible: worst('overVisible'),
      overNear: worst('overNear'),
      blankFrames: runs.reduce((a, r) => a + r.blankFrames, 0),
      lastBlockDrawn: runs.every((r) => r.lastBlockDrawn),
    };
    console.log(
      `${label}: ${result.frames} frames, interval p50 ${result.p50.toFixed(1)} ms, p95 ${result.p95.toFixed(1)} ms; ` +
        `at most ${result.maxMounted} blocks mounted, ${result.overVisible} beyond the viewport's, ` +
        `${result.overNear} beyond those within 300 px; ${result.blankFrames} frames with a gap; last block drawn: ${result.lastBlockDrawn}`,
    );
    return result;
  };

  const fullRuns = [];
  const shortRuns = [];
  for (let round = 0; round < ROUNDS; round++) {
    await openAbout(null);
    const full = await scroll(false, 0);
    fullRuns.push(full);
    await openAbout(24);
    shortRuns.push(await scroll(true, full.intervals.length + 1));
  }
  const full = report('full list', fullRuns);
  const short = report('24 rows', shortRuns);
  if (!full.lastBlockDrawn) throw new Error('scrolling to the end did not draw the last block');
  const ratio = full.p95 / Math.max(short.p95, 1);
  console.log(`goal p95 frame interval within 1.25x of the short list's: ${ratio.toFixed(2)}x ${ratio <= 1.25 ? 'met' : 'MISSED'}`);
  console.log(
    `goal at most visible blocks + 2 mounted: ${full.overVisible} beyond the viewport's (${full.overVisible <= 2 ? 'met' : 'MISSED'}), ` +
      `${full.overNear} beyond those within 300 px (${full.overNear <= 2 ? 'met' : 'MISSED'})`,
  );
} catch (err) {
  console.error(String(err?.stack ?? err));
  failed = true;
} finally {
  await browser.close();
  await testhost.stop();
}
process.exit(failed ? 1 : 0);
