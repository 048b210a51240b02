// The accent colour chosen in the settings, against quorvane-testhost: a keyframed frame's tick on
// the ruler, the animated value of a number field, its parameter functions button, the border of a
// preset region in the timeline, the highlighted option of an open dropdown and the chosen cell of
// the Canvas Size anchor grid take the chosen accent in both themes and read against what is
// painted behind them (or, for the option's text, its highlight), and the update banner's leading
// edge is the theme's accent. The update feed, which the machine lacks, is
// answered by the test with a newer release.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { openEditorOnEdgeFixture } from './media.mjs';
import { artifactsDir } from './server.mjs';
import { clickSettled, settled } from './menu-motion.mjs';
import { functionsMenu, seekTo } from './timeline-user.mjs';
import { chooseSetting } from './appearance-user.mjs';

// The accents the settings offer, as the root view applies them.
const ACCENTS = [
  ['Amber', '#f5a524'],
  ['Pistachio', '#93c572'],
  ['Denim', '#5b7db1'],
  ['Orchid', '#b57edc'],
  ['Rose', '#e8638b'],
];
// The WCAG bars for normal text and for marks that carry meaning.
const TEXT_CONTRAST = 4.5;
const MARK_CONTRAST = 3;

const rgbOf = (hex) => [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));
// The accent as the theme draws it: its marks are the accent itself on the dark panels and its
// text a lighter tint of it; on the light panels both are darkened.
const markColor = (hex, theme) => rgbOf(hex).map((v) => (theme === 'light' ? v * 0.6 : v));
const textColor = (hex, theme) => rgbOf(hex).map((v) => (theme === 'light' ? v * 0.6 : v * 0.8 + 255 * 0.2));
const near = (a, b) => a.every((v, i) => Math.abs(v - b[i]) <= 1.5);
const luminance = (c) => {
  const [r, g, b] = c.map((v) => ((v /= 255) <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4));
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
};
const contrast = (x, y) => {
  const [hi, lo] = [luminance(x), luminance(y)].sort((p, q) => q - p);
  return (hi + 0.05) / (lo + 0.05);
};
const show = (c) => `rgb(${c.map((v) => Math.round(v)).join(', ')})`;

describe('the accent colour of the settings', { skip: !process.env.QV_E2E_URL && 'needs quorvane-testhost' }, () => {
  let editor;
  let page;
  const pageErrors = [];
  const inspector = () => page.getByRole('complementary', { name: 'Inspector' });

  // The colours as the page paints them: each element's colour and the background painted behind
  // it (the backgrounds of everything under its middle, laid over one another).
  const measure = async (shot) => {
    // The Canvas Size dialog shows its anchor grid with the centre chosen.
    await page.keyboard.press('Control+Alt+c');
    const dialog = page.getByRole('dialog', { name: 'Canvas Size' });
    await settled(dialog.getByRole('radio', { name: 'Anchor cc', checked: true }));
    let anchor;
    try {
      anchor = (await read()).anchor;
      await page.screenshot({ path: `${shot}-canvas-size.png` });
    } finally {
      await dialog.getByRole('button', { name: 'Cancel' }).click();
      await dialog.waitFor({ state: 'hidden' });
    }
    // The inspector's first dropdown, open, shows its chosen option highlighted.
    await inspector().locator('.qv-select-button').first().click();
    await page.locator('.qv-select-option.qv-active').waitFor();
    try {
      const m = { ...(await read()), anchor };
      await page.screenshot({ path: `${shot}.png` });
      return m;
    } finally {
      await page.keyboard.press('Escape');
      await page.locator('.qv-select-popup').waitFor({ state: 'detached' });
    }
  };
  const read = () =>
    page.evaluate(() => {
      // Chromium gives rgb()/rgba(), or color(srgb r g b) for a mixed colour.
      const parse = (text) => {
        const srgb = text.match(/color\(srgb ([^)]+)\)/);
        if (srgb) {
          const [r, g, b, a = 1] = srgb[1].split(/[ /]+/).filter(Boolean).map(Number);
          return { rgb: [r * 255, g * 255, b * 255], a };
        }
        const [r, g, b, a = 1] = text.match(/rgba?\(([^)]+)\)/)[1].split(/[ ,/]+/).filter(Boolean).map(Number);
        return { rgb: [r, g, b], a };
      };
      // A region has its keyframes drawn over it: behind it are only the elements that hold it.
      const behind = (el, holders = false) => {
        const box = el.getBoundingClientRect();
        const under = document.elementsFromPoint(box.left + box.width / 2, box.top + box.height / 2).filter((e) => e !== el && !el.contains(e) && (!holders || e.contains(el)));
        let c = [255, 255, 255];
        for (const e of under.reverse()) {
          const l = parse(getComputedStyle(e).backgroundColor);
          c = c.map((v, i) => l.rgb[i] * l.a + v * (1 - l.a));
        }
        return c;
      };
      const tick = [...document.querySelectorAll('.qv-tl-tick.qv-keyed')].at(-1);
      const value = document.querySelector('.qv-number-field[role="button"][aria-label="Threshold"]');
      const functions = document.querySelector('button[aria-label="Parameter functions for threshold"]');
      const edge = document.querySelector('.qv-update-banner .ant-alert');
      const option = document.querySelector('.qv-select-option.qv-active');
      const update = [...document.querySelectorAll('.qv-update-banner button')].find((b) => b.textContent === 'Update now');
      const region = document.querySelector('.qv-tl-region');
      const cell = document.querySelector('.qv-anchor-grid [aria-checked="true"]');
      if (cell) return { anchor: { color: parse(getComputedStyle(cell).borderTopColor).rgb, fill: parse(getComputedStyle(cell).backgroundColor).rgb, behind: behind(cell) } };
      return {
        region: { color: parse(getComputedStyle(region).borderTopColor).rgb, behind: behind(region, true) },
        theme: document.documentElement.dataset.theme,
        tick: { color: parse(getComputedStyle(tick).backgroundColor).rgb, behind: behind(tick) },
        value: { color: parse(getComputedStyle(value).color).rgb, behind: behind(value) },
        functions: { color: parse(getComputedStyle(functions).color).rgb, behind: behind(functions) },
        option: { fill: parse(getComputedStyle(option).backgroundColor).rgb, color: parse(getComputedStyle(option).color).rgb },
        edge: parse(getComputedStyle(edge).borderLeftColor).rgb,
        primary: parse(getComputedStyle(update).backgroundColor).rgb,
      };
    });

  before(async () => {
    ({ page } = editor = await openEditorOnEdgeFixture('qv-accent-color-e2e-', pageErrors));
    await page.route(
      (u) => u.pathname === `/invoke/${encodeURIComponent('plugin:updater|check')}`,
      (route) => route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ rid: 1, currentVersion: '1.0.0', version: '9.9.9' }) }),
    );
    // Threshold keyframed at the start and at 1 s: keyed frames on the ruler (the later one clear of
    // the playhead) and an animated value.
    const box = page.getByRole('combobox', { name: 'search effects' });
    await box.fill('threshold');
    await box.press('Enter');
    await inspector().getByRole('heading', { name: 'Threshold' }).waitFor();
    await page.locator('.qv-title-bar').getByText('Video', { exact: true }).click();
    await clickSettled((await functionsMenu(page, 'threshold')).getByRole('menuitem', { name: 'Add keyframe at playhead' }));
    await seekTo(page, '0:01.000');
    await clickSettled((await functionsMenu(page, 'threshold')).getByRole('menuitem', { name: 'Add keyframe at playhead' }));
    await seekTo(page, '0:00.000');
    await inspector().getByRole('button', { name: 'Threshold', exact: true }).waitFor();
    await page.locator('.qv-tl-tick.qv-keyed').nth(1).waitFor();
    // A Pulse on Threshold: a preset region in the timeline.
    await clickSettled((await functionsMenu(page, 'threshold')).getByRole('menuitem', { name: 'Animation presets' }));
    await clickSettled(page.getByRole('menuitem', { name: 'Pulse' }));
    await page.getByRole('button', { name: 'Preset region Pulse' }).waitFor();
    // "Check for Updates…" from the Help menu finds the newer release.
    await page.evaluate(() =>
      fetch(`/invoke/${encodeURIComponent('plugin:event|emit')}`, {
        method: 'POST',
        headers: { 'content-type': 'application/json' },
        body: JSON.stringify({ event: 'menu:command', payload: 'app.checkForUpdates' }),
      }),
    );
    await page.locator('.qv-update-banner').getByText('Update available').waitFor({ timeout: 15000 });
  });

  after(async () => editor?.close());

  for (const [themeLabel, theme] of [
    ['Dark', 'dark'],
    ['Light', 'light'],
  ]) {
    it(`draws the chosen accent readably in the ${theme} theme`, async () => {
      await chooseSetting(page, 'Theme', themeLabel);
      const edges = new Set();
      const faults = [];
      for (const [label, hex] of ACCENTS) {
        await chooseSetting(page, 'Accent color', label);
        const m = await measure(join(artifactsDir(), `accent-${theme}-${label.toLowerCase()}`));
        assert.equal(m.theme, theme);
        for (const [what, want] of [
          ['tick', markColor(hex, theme)],
          ['region', markColor(hex, theme)],
          ['anchor', markColor(hex, theme)],
          ['value', textColor(hex, theme)],
          ['functions', textColor(hex, theme)],
        ]) {
          if (!near(m[what].color, want)) faults.push(`${label}: the ${what} is ${show(m[what].color)}, not the accent's ${show(want)}`);
        }
        for (const [what, bar] of [
          ['tick', MARK_CONTRAST],
          ['region', MARK_CONTRAST],
          ['anchor', MARK_CONTRAST],
          ['value', TEXT_CONTRAST],
          ['functions', TEXT_CONTRAST],
        ]) {
          const c = contrast(m[what].color, m[what].behind);
          if (c < bar) faults.push(`${label}: the ${what} has contrast ${c.toFixed(2)} on ${show(m[what].behind)}`);
        }
        if (!near(m.anchor.fill, markColor(hex, theme))) faults.push(`${label}: the chosen anchor cell is filled ${show(m.anchor.fill)}, not the accent's ${show(markColor(hex, theme))}`);
        if (!near(m.option.fill, markColor(hex, theme))) faults.push(`${label}: the highlighted option is ${show(m.option.fill)}, not the accent's ${show(markColor(hex, theme))}`);
        const onFill = contrast(m.option.color, m.option.fill);
        if (onFill < TEXT_CONTRAST) faults.push(`${label}: the highlighted option's text has contrast ${onFill.toFixed(2)}`);
        if (!near(m.edge, m.primary)) faults.push(`${label}: the banner's edge is ${show(m.edge)}, not the theme's accent ${show(m.primary)}`);
        edges.add(show(m.edge));
      }
      assert.deepEqual(faults, [], `in the ${theme} theme`);
      assert.equal(edges.size, ACCENTS.length, `the banner's edge follows the accent: ${[...edges].join(' ')}`);
      assert.deepEqual(pageErrors, []);
    });
  }
});
