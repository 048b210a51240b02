// Free Transform's perspective corners against quorvane-testhost: on a layer that is already
// scaled, dragging the TL corner moves the picture's top-left corner by the pointer's motion
// and leaves the other corners where they were.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { PNG } from 'pngjs';
import { addEffect, drag, writePng } from './canvas-shots.mjs';
import { artifactsDir, launchBrowser, startTarget } from './server.mjs';

const isRed = (d, i) => d[i] > 150 && d[i + 1] < 80 && d[i + 2] < 80;

// The red picture's corners on a page shot: the red pixels that go furthest towards each corner.
function redCorners(shot) {
  let tl = null;
  let tr = null;
  let bl = null;
  for (let y = 0; y < shot.height; y++) {
    for (let x = 0; x < shot.width; x++) {
      if (!isRed(shot.data, (y * shot.width + x) * 4)) continue;
      if (!tl || x + y < tl.x + tl.y) tl = { x, y };
      if (!tr || x - y > tr.x - tr.y) tr = { x, y };
      if (!bl || y - x > bl.y - bl.x) bl = { x, y };
    }
  }
  return { tl, tr, bl };
}

const near = (a, b, tol) => a && Math.hypot(a.x - b.x, a.y - b.y) <= tol;

describe('Free Transform corners on a scaled layer', { skip: !process.env.QV_E2E_URL && 'needs quorvane-testhost' }, () => {
  let target;
  let browser;
  let page;
  let dir;
  const pageErrors = [];
  const shots = artifactsDir();
  const token = () => new URL(target.url).searchParams.get('token');
  const centreOf = async (locator) => {
    const b = await locator.boundingBox();
    return { x: b.x + b.width / 2, y: b.y + b.height / 2 };
  };

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'qv-ft-corners-e2e-'));
    const fixture = join(dir, 'checker.png');
    writePng(fixture, 240, 160, (x, y) => (((x >> 2) + (y >> 2)) % 2 ? [230, 230, 230] : [30, 30, 30]));
    writePng(join(dir, 'red.png'), 60, 40, () => [220, 20, 20]);
    target = await startTarget();
    browser = await launchBrowser();
    const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
    page = await context.newPage();
    page.on('pageerror', (e) => pageErrors.push(String(e)));
    await page.goto(target.url, { waitUntil: 'load' });
    await page.locator('.qv-title-bar').waitFor({ timeout: 15000 });
    const r = await fetch(new URL('/test/dialog-answers', target.url), { method: 'POST', headers: { 'x-quorvane-token': token() }, body: JSON.stringify([fixture]) });
    assert.equal(r.status, 204);
    await page.getByRole('button', { name: 'New from media' }).click();
    await page.getByRole('combobox', { name: 'search effects' }).waitFor();
    await page.waitForFunction(() => !document.querySelector('input[aria-label="search effects"]')?.disabled);
    const drop = await fetch(new URL('/invoke/plugin%3Aevent%7Cemit', target.url), {
      method: 'POST',
      headers: { 'x-quorvane-token': token(), 'content-type': 'application/json' },
      body: JSON.stringify({ event: 'window:file-drop', payload: { type: 'drop', paths: [join(dir, 'red.png')] } }),
    });
    assert.equal(drop.status, 200, await drop.text());
    await page.getByTestId('transform-gizmo').waitFor({ timeout: 15000 });
  });

  after(async () => {
    await browser?.close();
    await target?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
    assert.deepEqual(pageErrors, []);
  });

  it('moves only the dragged corner of the picture, by the pointer motion', async () => {
    // Room around the canvas for the corner handles.
    await page.getByRole('toolbar', { name: 'Canvas' }).getByRole('button', { name: 'Zoom out' }).click();
    await addEffect(page, 'free transform', 'Transform');
    const gizmo = page.getByTestId('transform-gizmo');
    await page.locator('[data-testid="transform-gizmo"][aria-label="Transform transform"]').waitFor();
    // Half size about the centre (Alt).
    const se = await centreOf(gizmo.locator('[data-role="scale-se"]'));
    const nw = await centreOf(gizmo.locator('[data-role="scale-nw"]'));
    const mid = { x: (se.x + nw.x) / 2, y: (se.y + nw.y) / 2 };
    await drag(page, se, { x: mid.x + (se.x - mid.x) / 2, y: mid.y + (se.y - mid.y) / 2 }, 8, 'Alt');
    await page.waitForFunction(
      ([x]) => {
        const el = document.querySelector('[data-testid="transform-gizmo"] [data-role="scale-se"]');
        const b = el?.getBoundingClientRect();
        return b && Math.abs(b.x + b.width / 2 - x) < 1;
      },
      [mid.x + (se.x - mid.x) / 2],
    );
    const corner = {
      nw: await centreOf(gizmo.locator('[data-role="scale-nw"]')),
      ne: await centreOf(gizmo.locator('[data-role="scale-ne"]')),
      sw: await centreOf(gizmo.locator('[data-role="scale-sw"]')),
    };
    const tl = page.locator('[aria-label="TL"]');
    const from = await centreOf(tl);
    await drag(page, from, { x: from.x + 40, y: from.y + 20 }, 8);
    // The picture without the overlays over its edges.
    await page.getByRole('button', { name: 'On-canvas handles' }).click();
    await gizmo.waitFor({ state: 'detached' });
    const want = { tl: { x: corner.nw.x + 40, y: corner.nw.y + 20 }, tr: corner.ne, bl: corner.sw };
    const area = await page.getByTestId('canvas-area').boundingBox();
    const started = Date.now();
    let seen;
    for (;;) {
      // Page pixels of the canvas area only (the panels show red swatches of their own).
      const shot = PNG.sync.read(await page.screenshot({ clip: area }));
      const c = redCorners(shot);
      const toPage = (p) => p && { x: p.x + area.x, y: p.y + area.y };
      seen = { tl: toPage(c.tl), tr: toPage(c.tr), bl: toPage(c.bl) };
      if (near(seen.tl, want.tl, 2.5) && near(seen.tr, want.tr, 2.5) && near(seen.bl, want.bl, 2.5)) break;
      if (Date.now() - started > 15000) {
        await page.screenshot({ path: join(shots, 'free-transform-corner.png') });
        assert.fail(`picture corners ${JSON.stringify(seen)}, wanted ${JSON.stringify(want)}`);
      }
      await page.waitForTimeout(100);
    }
    await page.screenshot({ path: join(shots, 'free-transform-corner.png') });
  });
});
