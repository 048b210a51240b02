// Warp points placed and dragged on the canvas as a user does it against quorvane-testhost, on
// a canvas wider than it is tall, with the page at device scale 2 and the canvas zoomed: where
// the rendered deformation lands against where the pointer went.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { PNG } from 'pngjs';
import { addEffect, drag, waitForCanvas as waitFor, writePng } from './canvas-shots.mjs';
import { artifactsDir, launchBrowser, startTarget } from './server.mjs';

const W = 240;
const H = 160;
// A bright 8 x 8 dot centred on (72, 80), a fraction (0.3, 0.5) of the canvas.
const DOT = { x: 72, y: 80 };

function commandOf(url) {
  return decodeURIComponent(new URL(url).pathname.slice('/invoke/'.length));
}

/**
 * The centre of the bright pixels of a shot of the canvas element, in canvas pixels, within 30
 * pixels of the dot (the zoomed canvas runs under the panels beside it), or null.
 */
function brightCentre(shot) {
  let n = 0;
  let sx = 0;
  let sy = 0;
  for (let y = 0; y < shot.height; y++) {
    for (let x = 0; x < shot.width; x++) {
      const i = (y * shot.width + x) * 4;
      if (shot.data[i] < 128 || Math.hypot(((x + 0.5) * W) / shot.width - DOT.x, ((y + 0.5) * H) / shot.height - DOT.y) > 30) continue;
      n += 1;
      sx += x + 0.5;
      sy += y + 0.5;
    }
  }
  return n === 0 ? null : { x: ((sx / n) * W) / shot.width, y: ((sy / n) * H) / shot.height };
}

describe('warp points on the canvas', { skip: !process.env.QV_E2E_URL && 'needs quorvane-testhost' }, () => {
  let target;
  let browser;
  let page;
  let dir;
  const pageErrors = [];
  const shots = artifactsDir();
  // The parameters of the last render or parameter update, by layer id.
  const sent = new Map();

  const canvasEl = () => page.locator('canvas.qv-canvas-element');
  // The canvas element's box once the view has stopped moving (the inspector opening with a new
  // layer narrows the canvas area, and the view follows it).
  const settledBox = async () => {
    let last = null;
    for (const started = Date.now(); Date.now() - started < 15000; ) {
      const box = await canvasEl().boundingBox();
      if (last && JSON.stringify(box) === JSON.stringify(last)) return box;
      last = box;
      await page.waitForTimeout(150);
    }
    assert.fail('the canvas view never came to rest');
  };
  // What `get` answers once it answers something (15 s at most).
  const until = async (get, what) => {
    for (const started = Date.now(); Date.now() - started < 15000; ) {
      const value = get();
      if (value) return value;
      await page.waitForTimeout(50);
    }
    assert.fail(`never saw ${what}`);
  };
  const canvasShot = async () => PNG.sync.read(await canvasEl().screenshot());

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'qv-warp-points-e2e-'));
    const fixture = join(dir, 'dot.png');
    writePng(fixture, W, H, (x, y) => (Math.abs(x + 0.5 - DOT.x) < 4 && Math.abs(y + 0.5 - DOT.y) < 4 ? [240, 240, 240] : [20, 20, 20]));
    target = await startTarget();
    browser = await launchBrowser();
    const context = await browser.newContext({ viewport: { width: 1400, height: 900 }, deviceScaleFactor: 2 });
    page = await context.newPage();
    page.on('pageerror', (e) => pageErrors.push(String(e)));
    page.on('request', (r) => {
      const name = commandOf(r.url());
      if (name !== 'render_effect_stack' && name !== 'update_effect_params') return;
      const body = JSON.parse(r.postData() ?? '{}');
      for (const item of body.items ?? []) sent.set(item.id, item.parameters);
      for (const change of body.changes ?? []) sent.set(change.layerId, change.params);
    });
    await page.goto(target.url, { waitUntil: 'load' });
    await page.locator('.qv-title-bar').waitFor({ timeout: 15000 });
    const r = await fetch(new URL('/test/dialog-answers', target.url), {
      method: 'POST',
      headers: { 'x-quorvane-token': new URL(target.url).searchParams.get('token') },
      body: JSON.stringify([fixture]),
    });
    assert.equal(r.status, 204);
    await page.getByRole('button', { name: 'New from media' }).click();
    await page.getByRole('combobox', { name: 'search effects' }).waitFor();
    await page.waitForFunction(() => !document.querySelector('input[aria-label="search effects"]')?.disabled);
    await waitFor(page, canvasShot, (s) => brightCentre(s) !== null, 'the dot');
    // Zoomed in from the fitted view.
    await page.locator('.qv-canvas-area').click({ position: { x: 5, y: 5 } });
    await page.keyboard.press('Control+=');
    // Until the zoom's animation has ended: the same scale on two frames in a row.
    await page.waitForFunction(() => {
      const scale = new DOMMatrix(getComputedStyle(document.querySelector('.qv-canvas-content')).transform).a;
      const settled = scale > 1.1 && window.qvLastScale === scale;
      window.qvLastScale = scale;
      return settled;
    });
  });

  after(async () => {
    await browser?.close();
    await target?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
    assert.deepEqual(pageErrors, []);
  });

  it("drags a forward warp's arrow tip 45 degrees down-right and the dot moves that way", async () => {
    await addEffect(page, 'liquify', 'Liquify');
    const box = await settledBox();
    const perPixel = box.width / W;
    const anchor = { x: box.x + DOT.x * perPixel, y: box.y + DOT.y * perPixel };
    await page.waitForTimeout(600);
    await page.mouse.click(anchor.x, anchor.y);
    const tip = page.locator('[aria-label="Anchors 1 direction"]');
    await tip.waitFor();
    const t = await tip.boundingBox();
    await drag(page, { x: t.x + t.width / 2, y: t.y + t.height / 2 }, { x: anchor.x + 20 * perPixel, y: anchor.y + 20 * perPixel });
    // The arrow ends under the pointer.
    const after = await tip.boundingBox();
    assert.ok(Math.abs(after.x + after.width / 2 - (anchor.x + 20 * perPixel)) < 1.5 && Math.abs(after.y + after.height / 2 - (anchor.y + 20 * perPixel)) < 1.5, 'the tip follows the pointer');
    // The frame alone, without the handles drawn over it.
    await page.getByRole('button', { name: 'On-canvas handles' }).click();
    await tip.waitFor({ state: 'detached' });
    let stored = null;
    const moved = await waitFor(
      page,
      canvasShot,
      (s) => {
        stored = [...sent.values()].find((p) => p?.effectType === 'liquify' && p.anchors?.[0]?.dy > 0.05)?.anchors?.[0] ?? null;
        const c = brightCentre(s);
        return stored !== null && c !== null && Math.hypot(c.x - DOT.x, c.y - DOT.y) > 4;
      },
      'the dot pushed',
    );
    await page.screenshot({ path: join(shots, 'warp-points-liquify-arrow.png') });
    const c = brightCentre(moved);
    const angle = (Math.atan2(c.y - DOT.y, c.x - DOT.x) * 180) / Math.PI;
    assert.ok(Math.abs(angle - 45) < 4, `the dot moved at ${angle.toFixed(1)} degrees to (${c.x.toFixed(1)}, ${c.y.toFixed(1)}); anchor ${JSON.stringify(stored)}`);
    await page.getByRole('button', { name: 'On-canvas handles' }).click();
  });

  it('places puppet pins whose rest is where they stand, so that placing one moves nothing', async () => {
    await addEffect(page, 'puppet', 'Puppet Warp');
    const box = await settledBox();
    const at = (fx, fy) => ({ x: box.x + box.width * fx, y: box.y + box.height * fy });
    await page.locator('[aria-label="Puppet Warp mesh"]').waitFor();
    const placed = [
      [0.5, 0.5],
      [0.3, 0.75],
      [0.7, 0.3],
    ];
    for (const [i, [fx, fy]] of placed.entries()) {
      // The next click looks its rest up in the mesh with this pin in it.
      const mesh = page.waitForResponse((r) => commandOf(r.url()) === 'get_puppet_warp_mesh' && JSON.parse(r.request().postData() ?? '{}').params?.pins?.length === i + 1);
      await page.mouse.click(at(fx, fy).x, at(fx, fy).y);
      await page.locator(`[aria-label="Pins ${i + 1}"]`).waitFor();
      await mesh;
    }
    const pins = await until(() => [...sent.values()].find((p) => p?.effectType === 'puppet_warp' && p.pins?.length === placed.length)?.pins, 'the pins at the renderer');
    for (const [i, pin] of pins.entries()) {
      assert.ok(Math.abs(pin.x - placed[i][0]) < 0.003 && Math.abs(pin.y - placed[i][1]) < 0.003, `pin ${i + 1} is under the pointer: ${JSON.stringify(pin)}`);
      // Apart from float rounding: one thousandth of a pixel.
      assert.ok(Math.abs(pin.restX - pin.x) * (W - 1) < 0.001 && Math.abs(pin.restY - pin.y) * (H - 1) < 0.001, `pin ${i + 1} stands at its rest: ${JSON.stringify(pin)}`);
    }
  });
});
