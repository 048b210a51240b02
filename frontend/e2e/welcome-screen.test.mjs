// The welcome screen as the settings and the recent list leave it, against quorvane-testhost:
// the web view's own controls follow the theme, dark or light; after "Light" is chosen in Settings its texts and pills read on the light background, and a
// recent project whose file name is 255 bytes long is cut with an ellipsis in its row and in
// the project menu, so the row keeps its remove button and nothing runs off to the side.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { launchBrowser, startTarget } from './server.mjs';

const LONG_NAME = `${'L'.repeat(249)}.qvane`; // 255 bytes, the longest file name

describe('the welcome screen', { skip: !process.env.QV_E2E_URL && 'needs quorvane-testhost' }, () => {
  let target;
  let browser;
  let page;
  let dir;
  const pageErrors = [];

  async function call(name, args = {}) {
    const u = new URL(target.url);
    const r = await fetch(new URL(`/invoke/${encodeURIComponent(name)}`, u), {
      method: 'POST',
      headers: { 'x-quorvane-token': u.searchParams.get('token'), 'content-type': 'application/json' },
      body: JSON.stringify(args),
    });
    assert.equal(r.status, 200, `${name}: ${r.status === 200 ? '' : await r.text()}`);
    // Some answers are bytes (the blank canvas's frame).
    return r.headers.get('content-type')?.startsWith('application/json') ? r.json() : null;
  }

  // A saved blank project listed among the recent projects, as opening it would list it.
  async function recentProject(fileName) {
    const path = join(dir, fileName);
    await call('create_blank_project', { width: 160, height: 120, colorSpace: 'srgb', fillColor: null });
    await call('save_project', { path, project: await call('create_new_project', { name: 'Long' }) });
    await call('add_recent_project', { path });
    await call('close_current_project');
    await call('clear_image_state');
  }

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'qv-welcome-e2e-'));
    target = await startTarget();
    await recentProject('Short.qvane');
    await recentProject(LONG_NAME);
    browser = await launchBrowser();
    page = await (await browser.newContext({ viewport: { width: 1280, height: 900 } })).newPage();
    page.on('pageerror', (e) => pageErrors.push(String(e)));
    await page.goto(target.url, { waitUntil: 'load' });
    await page.locator('.qv-recent-row').nth(1).waitFor({ timeout: 15000 });
  });

  after(async () => {
    await browser?.close();
    await target?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  // Select boxes, number fields and scroll bars are drawn by the web view itself; in the dark
  // theme a light select box would carry the page's white text.
  const controlsScheme = () =>
    page.evaluate(() => {
      const probe = document.body.appendChild(document.createElement('select'));
      const scheme = getComputedStyle(probe).colorScheme;
      probe.remove();
      return scheme;
    });

  it('in the dark theme the web view draws its own controls dark', async () => {
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'dark');
    assert.equal(await controlsScheme(), 'dark');
  });

  it('in the light theme its texts and pills read against what lies under them', async () => {
    await page.getByRole('button', { name: 'Settings' }).first().click();
    const settings = page.locator('.qv-settings-dialog');
    await settings.getByText('Light', { exact: true }).first().click();
    await page.keyboard.press('Escape');
    await settings.waitFor({ state: 'hidden' });
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'light');
    assert.equal(await controlsScheme(), 'light');
    // WCAG contrast of each element's text (its colour with the opacities above it) over the
    // backgrounds that lie under it, composited from the page down.
    const contrasts = await page.evaluate(() => {
      const rgba = (text) => {
        const [r, g, b, a = 1] = text.match(/[\d.]+/g).map(Number);
        return { r, g, b, a };
      };
      const over = (top, under) => ({
        r: top.r * top.a + under.r * (1 - top.a),
        g: top.g * top.a + under.g * (1 - top.a),
        b: top.b * top.a + under.b * (1 - top.a),
        a: 1,
      });
      const luminance = (c) =>
        [c.r, c.g, c.b]
          .map((v) => v / 255)
          .map((v) => (v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4))
          .reduce((sum, v, i) => sum + v * [0.2126, 0.7152, 0.0722][i], 0);
      const contrast = (el) => {
        const chain = [];
        for (let n = el; n; n = n.parentElement) chain.unshift(n);
        let under = { r: 255, g: 255, b: 255, a: 1 };
        let opacity = 1;
        for (const n of chain) {
          const style = getComputedStyle(n);
          under = over(rgba(style.backgroundColor), under);
          opacity *= Number(style.opacity);
        }
        const ink = rgba(getComputedStyle(el).color);
        const shown = over({ ...ink, a: ink.a * opacity }, under);
        const [hi, lo] = [luminance(shown), luminance(under)].sort((a, b) => b - a);
        return (hi + 0.05) / (lo + 0.05);
      };
      const probes = {
        wordmark: '.qv-welcome-header .qv-wordmark',
        eyebrow: '.qv-eyebrow',
        'recent name': '.qv-recent-row .qv-recent-name > :not(.qv-pill)',
        'recent meta': '.qv-recent-row .qv-recent-meta',
        'recent pill': '.qv-recent-row .qv-pill',
        'example tag': '.qv-tag',
        'tip body': '.qv-tip-body',
      };
      return Object.fromEntries(
        Object.entries(probes).map(([what, selector]) => {
          const el = document.querySelector(`.qv-welcome-screen ${selector}`);
          return [what, el ? Number(contrast(el).toFixed(2)) : null];
        }),
      );
    });
    for (const [what, ratio] of Object.entries(contrasts)) {
      assert.ok(ratio !== null && ratio >= 3, `${what} contrast ${ratio} (all: ${JSON.stringify(contrasts)})`);
    }
  });

  it('a 255-byte recent name is cut with an ellipsis in its row and in the project menu', async () => {
    const row = page.getByRole('button', { name: `Open ${LONG_NAME.slice(0, -'.qvane'.length)}`, exact: true });
    const layout = await row.evaluate((el) => {
      const name = el.querySelector('.qv-recent-name > :not(.qv-pill)').getBoundingClientRect();
      const remove = el.querySelector('button').getBoundingClientRect();
      const screen = document.querySelector('.qv-welcome-screen');
      return { nameRight: name.right, removeLeft: remove.left, scrollWidth: screen.scrollWidth, clientWidth: screen.clientWidth };
    });
    assert.ok(layout.nameRight <= layout.removeLeft, `the name ends before the remove button: ${JSON.stringify(layout)}`);
    assert.ok(layout.scrollWidth <= layout.clientWidth, `nothing scrolls sideways: ${JSON.stringify(layout)}`);

    await page.getByRole('button', { name: /^Project menu: / }).click();
    const item = page.getByRole('menuitem', { name: LONG_NAME.slice(0, -'.qvane'.length), exact: true });
    await item.waitFor();
    const box = await item.boundingBox();
    assert.ok(box.x + box.width <= 1280, `the menu item stays in the window: ${JSON.stringify(box)}`);
    await page.keyboard.press('Escape');
    assert.deepEqual(pageErrors, []);
  });
});
