// The canvas view of a saved project against quorvane-testhost: a project previewed at a
// render quality below full is opened, saved unchanged and closed three times. Each time it
// opens at the size on screen of the first opening, and each save writes the zoom it was
// opened with: the zoom in the file is the scale of the source, not of the smaller preview. A
// preview whose sides round to slightly other proportions still opens at the saved view.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { manifestOf } from './media.mjs';
import { launchBrowser, startTarget } from './server.mjs';
import { afterNewToast } from './wait.mjs';

describe('project view', { skip: !process.env.QV_E2E_URL && 'needs quorvane-testhost' }, () => {
  let target;
  let browser;
  let page;
  let dir;
  let token;
  const pageErrors = [];

  const blur = () => page.evaluate(() => document.activeElement instanceof HTMLElement && document.activeElement.blur());

  async function hostCall(name, args) {
    const r = await fetch(new URL(`/invoke/${encodeURIComponent(name)}`, target.url), {
      method: 'POST',
      headers: { 'x-quorvane-token': token, 'content-type': 'application/json' },
      body: JSON.stringify(args),
    });
    return { status: r.status, text: await r.text() };
  }

  async function answerDialogs(...answers) {
    const r = await fetch(new URL('/test/dialog-answers', target.url), {
      method: 'POST',
      headers: { 'x-quorvane-token': token },
      body: JSON.stringify(answers),
    });
    assert.equal(r.status, 204);
  }

  // The canvas shows the rendered preview of the given pixel width; answers its width on screen.
  async function shownWidth(previewWidth) {
    await page.waitForFunction((w) => document.querySelector('.qv-canvas-element')?.width === w, previewWidth, { timeout: 30000 });
    await page.waitForFunction(() => !document.querySelector('[aria-busy="true"]'), null, { timeout: 10000 });
    // Its size once a zoom's transition is over: the same for ten frames in a row.
    return page.evaluate(
      () =>
        new Promise((resolve) => {
          let last = -1;
          let same = 0;
          const step = () => {
            const width = document.querySelector('.qv-canvas-element').getBoundingClientRect().width;
            same = width === last ? same + 1 : 0;
            last = width;
            if (same >= 10) resolve(width);
            else requestAnimationFrame(step);
          };
          step();
        }),
    );
  }

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'qv-project-view-e2e-'));
    target = await startTarget();
    token = new URL(target.url).searchParams.get('token');
    browser = await launchBrowser();
    const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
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

  it('a project previewed at 50% opens again at its saved size on screen and saves the same zoom', async () => {
    const path = join(dir, 'view.qvane');
    // A blank 640x360 canvas with one layer, previewed at 50%, written by the host.
    assert.equal((await hostCall('create_blank_canvas', { width: 640, height: 360, colorSpace: 'srgb' })).status, 200);
    const document = {
      version: '3',
      id: 'view',
      name: 'view',
      createdAt: '2026-01-01T00:00:00Z',
      updatedAt: '2026-01-01T00:00:00Z',
      media: { primary: { type: 'image', referenceType: 'embedded', filename: 'blank-canvas', mimeType: 'image/png', dimensions: { width: 640, height: 360 } }, additional: [] },
      canvas: { viewState: { zoom: 1, panX: 0, panY: 0 }, previewQuality: 0.5, backgroundColor: '#204060' },
      items: [{ kind: 'effect', id: 'sort', type: 'pixel_sort', enabled: true, parameters: {}, order: 0, blendMode: null, opacity: null }],
      animation: { enabled: false, previewMode: 'still' },
    };
    const written = await hostCall('save_project', { path, project: document });
    assert.equal(written.status, 200, written.text);
    assert.equal((await hostCall('close_current_project', {})).status, 200);
    const first = manifestOf(path).canvas;

    let openedWidth = 0;
    for (let round = 1; round <= 3; round++) {
      if (round > 1) {
        await blur();
        await page.keyboard.press('Control+w');
      }
      await page.locator('.qv-welcome-screen').waitFor();
      await answerDialogs(path);
      // The toasts of the round before may still show: only a new one answers this round.
      await afterNewToast(page, 'project loaded', () => page.locator('.qv-welcome-screen').getByRole('button', { name: 'Open Project' }).click());
      const width = await shownWidth(320);
      if (round === 1) openedWidth = width;
      assert.ok(Math.abs(width - openedWidth) <= 1, `opening ${round}: ${width} px on screen, first opened at ${openedWidth} px`);
      await blur();
      await afterNewToast(page, 'project saved', () => page.keyboard.press('Control+s'));
      const view = manifestOf(path).canvas.viewState;
      assert.ok(Math.abs(view.zoom - first.viewState.zoom) <= 1e-9 * first.viewState.zoom, `save ${round}: zoom ${view.zoom}, first saved ${first.viewState.zoom}`);
    }
    assert.deepEqual(pageErrors, []);
  });

  it('a project previewed at 10% opens at its saved view though the preview rounds to other proportions', async () => {
    await blur();
    await page.keyboard.press('Control+w');
    await page.locator('.qv-welcome-screen').waitFor();
    // 333 x 500 previews as 33 x 50: its sides rounded to whole pixels, the same picture.
    const path = join(dir, 'odd.qvane');
    assert.equal((await hostCall('create_blank_canvas', { width: 333, height: 500, colorSpace: 'srgb' })).status, 200);
    const document = {
      version: '3',
      id: 'odd',
      name: 'odd',
      createdAt: '2026-01-01T00:00:00Z',
      updatedAt: '2026-01-01T00:00:00Z',
      media: { primary: { type: 'image', referenceType: 'embedded', filename: 'blank-canvas', mimeType: 'image/png', dimensions: { width: 333, height: 500 } }, additional: [] },
      canvas: { viewState: { zoom: 2, panX: 0, panY: 0 }, previewQuality: 0.1, backgroundColor: '#204060' },
      items: [{ kind: 'effect', id: 'sort', type: 'pixel_sort', enabled: true, parameters: {}, order: 0, blendMode: null, opacity: null }],
      animation: { enabled: false, previewMode: 'still' },
    };
    const written = await hostCall('save_project', { path, project: document });
    assert.equal(written.status, 200, written.text);
    assert.equal((await hostCall('close_current_project', {})).status, 200);
    await answerDialogs(path);
    await afterNewToast(page, 'project loaded', () => page.locator('.qv-welcome-screen').getByRole('button', { name: 'Open Project' }).click());
    // The saved zoom is the scale of the source: twice its 333 pixels on screen.
    const width = await shownWidth(33);
    const expected = 666 / (await page.evaluate(() => window.devicePixelRatio));
    assert.ok(Math.abs(width - expected) <= 1, `${width} px on screen, saved as ${expected} px`);
    assert.deepEqual(pageErrors, []);
  });
});
