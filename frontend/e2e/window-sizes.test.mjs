// The editor page at the window's smallest size (960 x 800) and at its opening size
// (1200 x 1000): the welcome screen, the title bar with a long document name, the lists of the
// effect panel, the canvas and its footer beside the open panels and the settings dialog keep
// every control inside the window, without sideways scrolling.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { openMediaAsUser, searchAndAddEffect, writeEdgeFixture } from './media.mjs';
import { clickSettled } from './menu-motion.mjs';
import { artifactsDir, launchBrowser, startTarget } from './server.mjs';

const SIZES = [
  { width: 960, height: 800 },
  { width: 1200, height: 1000 },
];

const LONG_NAME = 'A very long photograph name from the northern lights expedition, final edit v7.png';

// The boxes of the elements `selector` finds, with their text, in page pixels.
async function boxes(page, selector) {
  return page.locator(selector).evaluateAll((els) =>
    els.map((e) => {
      const r = e.getBoundingClientRect();
      return { text: e.textContent.trim(), left: r.left, right: r.right, top: r.top, bottom: r.bottom };
    }),
  );
}

describe('editor page at the window sizes', { skip: !process.env.QV_E2E_URL && 'needs quorvane-testhost' }, () => {
  let dir;
  let target;
  let browser;
  let page;
  const pageErrors = [];

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'qv-window-sizes-e2e-'));
    target = await startTarget();
    browser = await launchBrowser();
    const context = await browser.newContext({ viewport: SIZES[0] });
    page = await context.newPage();
    page.on('pageerror', (e) => pageErrors.push(String(e)));
    await page.goto(target.url, { waitUntil: 'load' });
    await page.locator('.qv-title-bar').waitFor({ timeout: 15000 });
  });

  after(async () => {
    await browser?.close();
    await target?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  it('lays the welcome screen out inside the window, the project buttons and example tabs in reach', async () => {
    await page.getByRole('button', { name: 'Open Project' }).waitFor();
    await page.locator('.qv-example-row').first().waitFor();
    for (const size of SIZES) {
      await page.setViewportSize(size);
      const what = `${size.width} x ${size.height}`;
      await page.screenshot({ path: join(artifactsDir(), `welcome-${size.width}x${size.height}.png`) });
      const screen = await page.locator('.qv-welcome-screen').evaluate((e) => {
        const r = e.getBoundingClientRect();
        return { scrollWidth: e.scrollWidth, clientWidth: e.clientWidth, right: r.right };
      });
      assert.ok(screen.scrollWidth <= screen.clientWidth, `${what}: the welcome screen scrolls sideways (${screen.scrollWidth} > ${screen.clientWidth})`);
      const controls = [
        ...(await boxes(page, 'section[aria-label="Your projects"] button')),
        ...(await boxes(page, 'section[aria-label="Example projects"] .ant-segmented-item')),
        ...(await boxes(page, '.qv-example-row .qv-tag')),
        ...(await boxes(page, '.qv-tour-list .qv-tour')),
      ];
      assert.ok(controls.length > 10, `${what}: the welcome controls are listed`);
      for (const c of controls) assert.ok(c.right <= screen.right, `${what}: "${c.text}" ends at ${c.right}, past the screen's edge ${screen.right}`);
    }
  });

  it('keeps the search, the preview modes and the window buttons in the title bar with a long document name', async () => {
    await page.setViewportSize(SIZES[0]);
    await openMediaAsUser(page, target.url, writeEdgeFixture(join(dir, LONG_NAME)));
    await page.getByRole('button', { name: `Project menu: ${LONG_NAME}` }).waitFor();
    for (const size of SIZES) {
      await page.setViewportSize(size);
      const what = `${size.width} x ${size.height}`;
      await page.screenshot({ path: join(artifactsDir(), `title-bar-${size.width}x${size.height}.png`) });
      const controls = [
        ...(await boxes(page, '.qv-effect-search')),
        ...(await boxes(page, '[data-tour-id="preview-mode"]')),
        ...(await boxes(page, '.qv-window-buttons button')),
      ];
      assert.equal(controls.length, 5, `${what}: search, preview modes and three window buttons`);
      for (const c of controls) assert.ok(c.right <= size.width, `${what}: "${c.text}" ends at ${c.right}, past the window's edge`);
      // The name gives way, cut with an ellipsis.
      const name = await page.locator('.qv-project-menu > span').evaluate((e) => ({
        cut: e.scrollWidth > e.clientWidth,
        overflow: getComputedStyle(e).textOverflow,
        right: e.getBoundingClientRect().right,
      }));
      assert.ok(name.cut && name.overflow === 'ellipsis', `${what}: the long name is cut with an ellipsis (${JSON.stringify(name)})`);
      assert.ok(name.right <= controls[0].left, `${what}: the name ends before the search`);
    }
  });

  it('opens the blend mode list of the panel footer inside the window', async () => {
    await searchAndAddEffect(page, 'invert', 'Invert');
    const blend = page.getByRole('combobox', { name: 'Blend mode', exact: true });
    for (const size of SIZES) {
      await page.setViewportSize(size);
      const what = `${size.width} x ${size.height}`;
      await blend.click();
      const list = page.getByRole('listbox');
      await list.getByRole('option', { name: 'Normal', exact: true }).waitFor();
      await page.screenshot({ path: join(artifactsDir(), `blend-mode-list-${size.width}x${size.height}.png`) });
      const box = await list.boundingBox();
      assert.ok(box.y >= 0 && box.y + box.height <= size.height, `${what}: the list spans ${box.y} to ${box.y + box.height}, outside the window`);
      // The last mode is reached by scrolling the list.
      const last = list.getByRole('option').last();
      await last.evaluate((el) => el.scrollIntoView({ block: 'nearest' }));
      const lastBox = await last.boundingBox();
      assert.ok(lastBox.y + lastBox.height <= size.height, `${what}: the last mode is below the window`);
      await page.keyboard.press('Escape');
      await list.waitFor({ state: 'detached' });
    }
  });

  it('keeps the canvas and every open panel in view with the left panels and the right dock columns open', async () => {
    const rail = page.getByRole('navigation', { name: 'Libraries and inspectors' });
    const OPEN = [
      { buttons: ['Canvas output', 'Assets'], panels: ['Inspector', 'Canvas output inspector', 'Library'] },
      { buttons: ['Audio track', 'Presets'], panels: ['Inspector', 'Audio Track', 'Library'] },
    ];
    for (const size of SIZES) {
      await page.setViewportSize(size);
      for (const { buttons, panels } of OPEN) {
        const what = `${size.width} x ${size.height} with ${buttons.join(' and ')}`;
        for (const b of buttons) await rail.getByRole('button', { name: b, exact: true }).click();
        for (const name of panels) await page.getByRole('complementary', { name, exact: true }).waitFor();
        await page.screenshot({ path: join(artifactsDir(), `right-dock-${size.width}x${size.height}-${buttons.join('-').toLowerCase().replace(/ /g, '-')}.png`) });
        const railLeft = (await rail.boundingBox()).x;
        const left = await page.getByRole('region', { name: 'Effects and layers', exact: true }).boundingBox();
        const canvas = await page.getByRole('region', { name: 'Canvas', exact: true }).boundingBox();
        assert.ok(canvas.width >= size.width / 4, `${what}: the canvas is ${canvas.width} px wide`);
        assert.ok(left && left.width >= 200, `${what}: the left panels are ${left?.width} px wide`);
        for (const name of panels) {
          const panel = page.getByRole('complementary', { name, exact: true });
          const box = await panel.boundingBox();
          assert.ok(box.x >= canvas.x + canvas.width && box.x + box.width <= railLeft + 1, `${what}: "${name}" spans ${box.x} to ${box.x + box.width}, beside the canvas and before the rail at ${railLeft}`);
          assert.ok(box.width >= 200 && box.height >= 100 && box.y + box.height <= size.height + 1, `${what}: "${name}" is ${box.width} x ${box.height} at ${box.y}`);
          // Its last control is reached by scrolling the panel.
          const last = panel.getByRole('button').last();
          await last.scrollIntoViewIfNeeded();
          const lastBox = await last.boundingBox();
          assert.ok(lastBox.y >= box.y && lastBox.y + lastBox.height <= box.y + box.height + 1, `${what}: the last button of "${name}" lies outside the panel`);
        }
        for (const b of buttons) await rail.getByRole('button', { name: b, exact: true }).click();
        for (const name of panels.slice(1)) await page.getByRole('complementary', { name, exact: true }).waitFor({ state: 'hidden' });
      }
    }
  });

  it('keeps every control of the canvas footer whole beside every open panel, the render quality in reach', async () => {
    const rail = page.getByRole('navigation', { name: 'Libraries and inspectors' });
    const footer = page.getByRole('toolbar', { name: 'Canvas', exact: true });
    for (const b of ['Canvas output', 'Assets']) await rail.getByRole('button', { name: b, exact: true }).click();
    for (const name of ['Canvas output inspector', 'Library']) await page.getByRole('complementary', { name, exact: true }).waitFor();
    // Video and Live add the frame-rate readout beside the render quality.
    for (const mode of ['Video', 'Live']) {
      await page.locator('.qv-title-bar').getByText(mode, { exact: true }).click();
      await footer.locator('.qv-fps').waitFor();
      for (const size of SIZES) {
        await page.setViewportSize(size);
        const what = `${size.width} x ${size.height} in ${mode}`;
        await page.screenshot({ path: join(artifactsDir(), `canvas-footer-${size.width}x${size.height}-${mode.toLowerCase()}.png`) });
        // What lies under both ends of each control is the control itself, not the panel
        // beside the canvas; the readout's text is not cut either.
        const cut = await footer.evaluate((bar) =>
          [...bar.querySelectorAll('button, .qv-fps, .qv-render-quality')]
            .filter((el) => {
              const r = el.getBoundingClientRect();
              const covered = [r.left + 1, r.right - 1].some((x) => !el.contains(document.elementFromPoint(x, r.top + r.height / 2)));
              return covered || el.scrollWidth > el.clientWidth;
            })
            .map((el) => el.getAttribute('aria-label') ?? el.querySelector('[aria-label]')?.getAttribute('aria-label')),
        );
        assert.deepEqual(cut, [], `${what}: controls of the canvas footer are cut off`);
        // The selector opens from its arrow at the right end.
        const quality = await footer.locator('.qv-render-quality').boundingBox();
        await page.mouse.click(quality.x + quality.width - 4, quality.y + quality.height / 2);
        const list = page.getByRole('listbox');
        await list.waitFor();
        await page.keyboard.press('Escape');
        await list.waitFor({ state: 'hidden' });
      }
    }
    await page.locator('.qv-title-bar').getByText('Still', { exact: true }).click();
    for (const b of ['Canvas output', 'Assets']) await rail.getByRole('button', { name: b, exact: true }).click();
    for (const name of ['Canvas output inspector', 'Library']) await page.getByRole('complementary', { name, exact: true }).waitFor({ state: 'hidden' });
  });

  it('shows the whole add menu of the audio track panel under the effect inspector', async () => {
    const rail = page.getByRole('navigation', { name: 'Libraries and inspectors' });
    const panel = page.getByRole('complementary', { name: 'Audio Track', exact: true });
    const add = panel.getByRole('button', { name: 'Add audio input' });
    for (const size of SIZES) {
      await page.setViewportSize(size);
      const what = `${size.width} x ${size.height}`;
      await rail.getByRole('button', { name: 'Audio track', exact: true }).click();
      await add.click();
      const menu = panel.getByRole('menu');
      await menu.getByRole('menuitem', { name: 'Audio file…' }).waitFor();
      await page.screenshot({ path: join(artifactsDir(), `audio-add-menu-${size.width}x${size.height}.png`) });
      // Every entry shows without scrolling: what lies under its middle is the entry itself,
      // not the panel that cuts it off or whatever is painted beyond the panel.
      const hidden = await menu.getByRole('menuitem').evaluateAll((items) =>
        items
          .filter((li) => {
            const r = li.getBoundingClientRect();
            const under = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
            return !under || !li.contains(under);
          })
          .map((li) => li.textContent),
      );
      assert.deepEqual(hidden, [], `${what}: entries of the add menu are cut off`);
      await add.click();
      await menu.waitFor({ state: 'detached' });
      await rail.getByRole('button', { name: 'Audio track', exact: true }).click();
      await panel.waitFor({ state: 'hidden' });
    }
  });

  it('shows the frame cache stops of the settings apart from each other', async () => {
    await page.setViewportSize(SIZES[0]);
    await page.keyboard.press('Control+,');
    const settings = page.getByRole('dialog', { name: 'Settings' });
    await clickSettled(settings.getByRole('tab', { name: 'Effects' }));
    await settings.getByRole('spinbutton', { name: 'Frame cache memory' }).waitFor();
    const marks = await boxes(page, '.qv-cache-slider .ant-slider-mark-text');
    assert.deepEqual(
      marks.map((m) => m.text),
      ['1', '8', '16', '32', '64', '128'],
    );
    for (let i = 1; i < marks.length; i++) {
      assert.ok(marks[i - 1].right <= marks[i].left, `stop "${marks[i - 1].text}" (to ${marks[i - 1].right}) runs into "${marks[i].text}" (from ${marks[i].left})`);
    }
    await page.keyboard.press('Escape');
    await settings.waitFor({ state: 'hidden' });
    assert.deepEqual(pageErrors, []);
  });
});
