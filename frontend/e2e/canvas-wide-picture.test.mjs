// A picture wider than the page's WebGL textures (8192 pixels with software GL and many
// integrated GPUs), still within the editor's 16384-pixel edge: the canvas paints it in 2D
// instead of uploading nothing and staying black.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { openMediaAsUser, waitForCanvas, writeEdgeFixture } from './media.mjs';
import { launchBrowser, startTarget } from './server.mjs';

describe('a picture beyond the WebGL limits', { skip: !process.env.QV_E2E_URL && 'needs quorvane-testhost' }, () => {
  let target;
  let browser;
  let page;
  let dir;
  const pageErrors = [];

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'qv-wide-e2e-'));
    target = await startTarget();
    browser = await launchBrowser();
    page = await (await browser.newContext({ viewport: { width: 1280, height: 900 } })).newPage();
    page.on('pageerror', (e) => pageErrors.push(String(e)));
    await page.goto(target.url, { waitUntil: 'load' });
    await page.locator('.qv-title-bar').waitFor({ timeout: 15000 });
  });

  after(async () => {
    await browser?.close();
    await target?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  it('shows its black and white halves', async (t) => {
    const limit = await page.evaluate(() => {
      const gl = document.createElement('canvas').getContext('webgl2');
      if (!gl) return 0;
      const [vw, vh] = gl.getParameter(gl.MAX_VIEWPORT_DIMS);
      return Math.min(gl.getParameter(gl.MAX_TEXTURE_SIZE), gl.getParameter(gl.MAX_RENDERBUFFER_SIZE), vw, vh);
    });
    if (limit === 0 || limit >= 16384) return t.skip(`WebGL here shows every picture the editor opens (limit ${limit})`);
    const picture = writeEdgeFixture(join(dir, 'wide.png'), limit + 1, 400);
    await openMediaAsUser(page, target.url, picture);
    const row = await waitForCanvas(page, (r) => r.left < 40 && r.right > 215, 'the halves of the wide picture');
    assert.ok(row.width > 0);
    assert.deepEqual(pageErrors, []);
  });
});
