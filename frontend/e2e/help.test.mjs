// Help as a user meets it against quorvane-testhost: the rail's Help opens the reference
// documentation through the opener (recorded by the runner's xdg-open), the About tab shows
// the version and the attributions, "Start overview" on the welcome screen opens an example
// and shows the tour's popover, driven from the keyboard (the arrows page it, not the playhead
// behind it), the effect search used at its step lies above the tour and keeps its Escape, the
// Layers, Masking and Keyframes tours find every step in their examples, the Live Performance
// tour and the one after it show all their steps in the audio and output inspectors (in the
// smallest window too, each popover inside the window and off its target), and "Check for
// Updates…" reports the host's answer while this build has no updater.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { clickSettled } from './menu-motion.mjs';
import { artifactsDir, launchBrowser, startTarget } from './server.mjs';

// QV_E2E_GPU=1 says the host has a GPU adapter (the software Vulkan driver in CI).
const withGpu = process.env.QV_E2E_GPU === '1';

describe('help', { skip: !process.env.QV_E2E_URL && 'needs quorvane-testhost' }, () => {
  let target;
  let browser;
  let page;
  const shots = artifactsDir();
  const pageErrors = [];

  before(async () => {
    target = await startTarget();
    browser = await launchBrowser();
    page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
    page.on('pageerror', (e) => pageErrors.push(String(e)));
    await page.goto(target.url, { waitUntil: 'load' });
    await page.locator('.qv-title-bar').waitFor({ timeout: 15000 });
  });

  after(async () => {
    await browser?.close();
    await target?.stop();
  });

  async function openedAddress(part) {
    const log = process.env.QV_E2E_XDG_OPEN_LOG;
    const deadline = Date.now() + 15000;
    for (;;) {
      const line = readFileSync(log, 'utf8')
        .split('\n')
        .find((l) => l.includes(part));
      if (line) return line;
      if (Date.now() > deadline) assert.fail(`the opener recorded no address with ${part}:\n${readFileSync(log, 'utf8')}`);
      await page.waitForTimeout(100);
    }
  }

  it('the rail’s Help opens the reference documentation', async (t) => {
    if (!process.env.QV_E2E_XDG_OPEN_LOG) return t.skip('needs the recording xdg-open of run-testhost');
    await page.getByRole('button', { name: 'Help', exact: true }).click();
    assert.match(await openedAddress('docs.quorvane.app'), /^https:\/\/docs\.quorvane\.app\/reference$/);
  });

  it('the About tab shows the version and the attributions', async () => {
    await page.getByRole('button', { name: 'Settings', exact: true }).click();
    await clickSettled(page.getByRole('tab', { name: 'About' }));
    const version = page.getByLabel(/^App version /);
    await version.waitFor();
    const name = await version.getAttribute('aria-label');
    assert.match(name, /^App version \d+\.\d+\.\d+/);
    assert.equal(await version.textContent(), `v${name.slice('App version '.length)}`);
    const list = page.getByRole('list', { name: 'Attributions' });
    await list.getByRole('listitem').first().waitFor();
    await page.screenshot({ path: join(shots, 'help-about.png') });
    await page.keyboard.press('Escape');
    await page.locator('.qv-settings-dialog').waitFor({ state: 'hidden' });
  });

  it('"Check for Updates…" from the Help menu says the check could not run', async () => {
    // The native menu hands its command to the page as the event "menu:command".
    const status = await page.evaluate(() =>
      fetch(`/invoke/${encodeURIComponent('plugin:event|emit')}`, {
        method: 'POST',
        headers: { 'content-type': 'application/json' },
        body: JSON.stringify({ event: 'menu:command', payload: 'app.checkForUpdates' }),
      }).then((r) => r.status),
    );
    assert.equal(status, 200);
    const title = page.getByText(/^Couldn't check for updates: /);
    await title.waitFor({ timeout: 15000 });
    assert.match(await title.textContent(), /^Couldn't check for updates: .*plugin:updater\|check.*not available in this build/);
    await page.screenshot({ path: join(shots, 'help-check-updates.png') });
  });

  it('"Start overview" opens an example and shows the first step, with Next, the arrows and Escape from the keyboard', async () => {
    const start = page.getByRole('button', { name: 'Start overview' });
    await start.waitFor({ timeout: 15000 });
    await start.click();
    const popover = page.locator('.ant-tour:not(.ant-tour-hidden)');
    await popover.waitFor({ timeout: 30000 });
    const progress = popover.locator('.qv-tour-progress');
    const first = await progress.textContent();
    const match = /^1 \/ (\d+)$/.exec(first);
    assert.ok(match, `progress reads ${first}`);
    const total = Number(match[1]);
    assert.ok(total > 2 && total <= 16, `the overview has ${total} steps on screen`);
    await page.screenshot({ path: join(shots, 'help-tour-overview.png') });
    // The example has a 3D scene layer: without a GPU its render fails, and the new banner
    // entry takes the focus whenever it arrives. Once it has, the next step is shown.
    if (!withGpu) {
      await page.getByTestId('error-banner').getByText('SCENE3D_HDR_UNAVAILABLE: Scene3D requires an HDR-capable GPU').waitFor({ timeout: 30000 });
    }
    const showing = (n) =>
      page.waitForFunction((re) => new RegExp(re).test(document.querySelector('.ant-tour:not(.ant-tour-hidden) .qv-tour-progress')?.textContent ?? ''), `^${n} / \\d+$`, {
        timeout: 15000,
      });
    await popover.locator('.ant-tour-next-btn').click();
    await showing(2);
    // Next from the keyboard: the shown step's Next button has the focus.
    await page.waitForFunction(() => document.activeElement?.classList.contains('ant-tour-next-btn'), null, { timeout: 15000 });
    await page.keyboard.press('Enter');
    await showing(3);
    // The arrows page the tour and do not also step the playhead of the animation behind it.
    const frame = page.getByRole('button', { name: 'Playhead frame' }).first();
    const before = await frame.textContent();
    await page.keyboard.press('ArrowRight');
    await showing(4);
    assert.equal(await frame.textContent(), before);
    await page.keyboard.press('ArrowLeft');
    await showing(3);
    assert.equal(await frame.textContent(), before);
    await page.keyboard.press('Escape');
    await popover.waitFor({ state: 'hidden', timeout: 15000 });
    assert.deepEqual(pageErrors, []);
  });

  it('the project menu opened from the overview’s first step lies above the tour, each item under the pointer', async () => {
    const fresh = await browser.newPage({ viewport: { width: 1400, height: 900 } });
    try {
      await fresh.goto(target.url, { waitUntil: 'load' });
      await fresh.getByRole('button', { name: 'Start overview' }).click();
      const progress = fresh.locator('.ant-tour:not(.ant-tour-hidden) .qv-tour-progress');
      await progress.waitFor({ timeout: 30000 });
      assert.match(await progress.textContent(), /^1 \/ \d+$/);
      // The step points at the project menu and invites to use it.
      await fresh.locator('[data-tour-id="project-selector"] button').click();
      const items = fresh.locator('.ant-dropdown:not(.ant-dropdown-hidden) [role="menuitem"]');
      await items.first().waitFor({ timeout: 15000 });
      await fresh.waitForFunction(() => document.querySelector('.ant-dropdown:not(.ant-dropdown-hidden)')?.getAnimations({ subtree: true }).length === 0, null, { timeout: 15000 });
      const covered = await items.evaluateAll((all) =>
        all
          .filter((item) => {
            const r = item.getBoundingClientRect();
            return !item.contains(document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2));
          })
          .map((item) => item.textContent),
      );
      await fresh.screenshot({ path: join(shots, 'help-tour-project-menu.png') });
      assert.deepEqual(covered, []);
      assert.equal(await progress.textContent().then((t) => /^1 \//.test(t)), true);
    } finally {
      await fresh.close();
    }
  });

  // The items of a menu or list, shown in its scrolled box, that the pointer would not reach
  // at their middles.
  const coveredItems = (items) =>
    items.evaluateAll((all) =>
      all
        .filter((item) => {
          const r = item.getBoundingClientRect();
          const box = item.closest('[role="menu"], [role="listbox"]')?.getBoundingClientRect() ?? r;
          const [x, y] = [r.left + r.width / 2, r.top + r.height / 2];
          if (y < box.top || y > box.bottom || y > innerHeight) return false;
          return !item.contains(document.elementFromPoint(x, y));
        })
        .map((item) => item.textContent),
    );
  const tourProgress = (p) => p.locator('.ant-tour:not(.ant-tour-hidden) .qv-tour-progress');
  const showingStep = (p, text) =>
    p
      .waitForFunction((text) => document.querySelector('.ant-tour:not(.ant-tour-hidden) .qv-tour-progress')?.textContent === text, text, { timeout: 30000 })
      .catch(async () => assert.fail(`the progress reads ${await tourProgress(p).textContent().catch(() => 'nothing')}, not ${text}`));

  it('at the overview’s "Find an effect" step the search results lie above the tour and a click adds one; Escape in the box closes the results, not the tour', async () => {
    const fresh = await browser.newPage({ viewport: { width: 1400, height: 900 } });
    fresh.on('pageerror', (e) => pageErrors.push(String(e)));
    try {
      await fresh.goto(target.url, { waitUntil: 'load' });
      await fresh.getByRole('button', { name: 'Start overview' }).click();
      await showingStep(fresh, '1 / 16');
      // Without a GPU the example's 3D layer fails, and the banner entry takes the focus.
      if (!withGpu) {
        await fresh.getByTestId('error-banner').getByText('SCENE3D_HDR_UNAVAILABLE: Scene3D requires an HDR-capable GPU').waitFor({ timeout: 30000 });
      }
      await fresh.locator('.ant-tour:not(.ant-tour-hidden) .ant-tour-next-btn').click();
      await showingStep(fresh, '2 / 16');
      const box = fresh.getByRole('combobox', { name: 'search effects' });
      const rows = fresh.locator('.qv-fx-menu [role="menuitem"]');
      await box.click();
      await box.pressSequentially('blur');
      await rows.first().waitFor();
      await fresh.screenshot({ path: join(shots, 'help-tour-effect-search.png') });
      assert.deepEqual(await coveredItems(rows), []);
      await fresh.keyboard.press('Escape');
      await rows.first().waitFor({ state: 'detached', timeout: 15000 });
      assert.equal(await tourProgress(fresh).textContent(), '2 / 16');
      await box.pressSequentially('gaussian blur');
      await rows.filter({ hasText: /^Gaussian Blur/ }).first().click();
      await fresh.getByRole('treeitem', { name: /^Gaussian Blur/ }).first().waitFor({ timeout: 15000 });
      assert.equal(await tourProgress(fresh).textContent(), '2 / 16');
    } finally {
      await fresh.close();
    }
  });

  it('the Layers, Masking and Keyframes tours show every step in the examples they open, and the context menu and select the Layers tour points at open above the tour', async () => {
    for (const [button, total, selectAt, select] of [
      ['Layers', 14, 10, 'Blend mode'],
      ['Masking', 8, 0, null],
      ['Keyframes', 13, 0, null],
    ]) {
      const fresh = await browser.newPage({ viewport: { width: 1400, height: 900 } });
      fresh.on('pageerror', (e) => pageErrors.push(String(e)));
      try {
        await fresh.goto(target.url, { waitUntil: 'load' });
        await fresh.getByRole('button', { name: new RegExp(`^${button}`) }).click();
        for (let n = 1; n <= total; n++) {
          // A dropped step would show a smaller total.
          await showingStep(fresh, `${n} / ${total}`);
          if (button === 'Layers' && n === 6) {
            // The step invites to right-click a row: the context menu lies above the tour, and
            // Escape closes it, not the tour.
            await fresh.getByRole('treeitem').first().click({ button: 'right' });
            const items = fresh.locator('.qv-layer-menu [role="menuitem"]');
            await items.first().waitFor();
            assert.deepEqual(await coveredItems(items), [], 'the items of the layer’s context menu');
            await fresh.keyboard.press('Escape');
            await items.first().waitFor({ state: 'detached', timeout: 15000 });
            assert.equal(await tourProgress(fresh).textContent(), `${n} / ${total}`);
          }
          if (n === selectAt) {
            // The select the step points at, opened by the user: its options can be chosen, and
            // Escape closes its list, not the tour.
            await fresh.getByRole('combobox', { name: select, exact: true }).click();
            const options = fresh.locator('.qv-select-popup [role="option"]');
            await options.first().waitFor();
            await fresh.screenshot({ path: join(shots, `help-tour-${button.toLowerCase()}-select.png`) });
            assert.deepEqual(await coveredItems(options), [], `${button}: the options of ${select}`);
            await fresh.keyboard.press('Escape');
            await options.first().waitFor({ state: 'detached', timeout: 15000 });
            assert.equal(await tourProgress(fresh).textContent(), `${n} / ${total}`);
          }
          if (n < total) await fresh.locator('.ant-tour:not(.ant-tour-hidden) .ant-tour-next-btn').click();
        }
      } finally {
        await fresh.close();
      }
    }
    assert.deepEqual(pageErrors, []);
  });

  it('"Live Performance" shows every step through the audio and output inspectors, then the cymatic sand tour ends on the Audio Track', async () => {
    // A fresh page on the welcome screen: the tour opens its example itself.
    await page.close();
    page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
    page.on('pageerror', (e) => pageErrors.push(String(e)));
    await page.goto(target.url, { waitUntil: 'load' });
    const start = page.getByRole('button', { name: /^Live Performance/ });
    await start.waitFor({ timeout: 15000 });
    await start.click();
    const popover = page.locator('.ant-tour:not(.ant-tour-hidden)');
    const walk = async (total) => {
      for (let n = 1; n <= total; n++) {
        // A dropped step would show a smaller total.
        await page
          .waitForFunction((text) => document.querySelector('.ant-tour:not(.ant-tour-hidden) .qv-tour-progress')?.textContent === text, `${n} / ${total}`, { timeout: 30000 })
          .catch(async () => assert.fail(`step ${n}: the progress reads ${await popover.locator('.qv-tour-progress').textContent().catch(() => 'nothing')}, not ${n} / ${total}`));
        if (n < total) await popover.locator('.ant-tour-next-btn').click();
      }
    };
    await walk(13);
    await page.screenshot({ path: join(shots, 'help-tour-live-output.png') });
    await popover.getByRole('button', { name: 'Next tour' }).click();
    await walk(7);
    await page.getByRole('complementary', { name: 'Audio Track' }).waitFor();
    assert.equal(await popover.getByRole('button', { name: 'Next tour' }).count(), 0);
    await page.screenshot({ path: join(shots, 'help-tour-cymatic-audio.png') });
    await popover.locator('.ant-tour-next-btn').click();
    await popover.waitFor({ state: 'hidden', timeout: 15000 });
    // The Audio Track inspector was closed before the tour and is closed again after it.
    await page.getByRole('complementary', { name: 'Audio Track' }).waitFor({ state: 'detached', timeout: 15000 });
    assert.deepEqual(pageErrors, []);
  });

  it('in the smallest window every step’s popover of the Live Performance and cymatic sand tours stays inside the window beside its target', async () => {
    // The audio driver's fields sit mid-window, where neither side has room for the popover,
    // and the driver editor of the cymatic sand example is taller than the window.
    await page.close();
    page = await browser.newPage({ viewport: { width: 960, height: 800 } });
    page.on('pageerror', (e) => pageErrors.push(String(e)));
    await page.goto(target.url, { waitUntil: 'load' });
    await page.getByRole('button', { name: /^Live Performance/ }).click();
    const popover = page.locator('.ant-tour:not(.ant-tour-hidden)');
    // Once the step's popover has stopped moving: its box, and the highlighted target's.
    const settledStep = (text) =>
      page
        .waitForFunction(
          (text) => {
            const tour = document.querySelector('.ant-tour:not(.ant-tour-hidden)');
            const hole = document.querySelector('.ant-tour-mask mask rect:nth-of-type(2)');
            if (tour?.querySelector('.qv-tour-progress')?.textContent !== text || !hole) return false;
            const b = tour.getBoundingClientRect();
            const box = { left: b.left, top: b.top, right: b.right, bottom: b.bottom, title: tour.querySelector('.ant-tour-title')?.textContent };
            const [x, y, w, h] = ['x', 'y', 'width', 'height'].map((a) => Number(hole.getAttribute(a)));
            const now = JSON.stringify({ box, hole: [x, y, w, h] });
            if (window.__qvTourBox !== now) {
              window.__qvTourBox = now;
              return false;
            }
            return { box, hole: { left: x, top: y, right: x + w, bottom: y + h }, view: { width: innerWidth, height: innerHeight } };
          },
          text,
          { timeout: 30000, polling: 100 },
        )
        .then((h) => h.jsonValue());
    const walk = async (total) => {
      for (let n = 1; n <= total; n++) {
        const { box, hole, view } = await settledStep(`${n} / ${total}`);
        const where = `step ${n} / ${total} "${box.title}": popover ${JSON.stringify(box)}, target ${JSON.stringify(hole)}`;
        assert.ok(box.left >= 0 && box.top >= 0 && box.right <= view.width && box.bottom <= view.height, `${where} leaves the ${view.width}x${view.height} window`);
        const covers = box.left < hole.right && box.right > hole.left && box.top < hole.bottom && box.bottom > hole.top;
        assert.ok(!covers, `${where} covers its target`);
        if (n < total) await popover.locator('.ant-tour-next-btn').click();
      }
    };
    await walk(13);
    await popover.getByRole('button', { name: 'Next tour' }).click();
    await walk(7);
    await popover.locator('.ant-tour-next-btn').click();
    await popover.waitFor({ state: 'hidden', timeout: 15000 });
    assert.deepEqual(pageErrors, []);
  });
});
