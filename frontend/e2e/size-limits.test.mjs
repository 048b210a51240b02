// Sizes at the limits of the chain, in the real test host: a canvas size the Canvas Size dialog
// takes but the renderer cannot draw is refused when applied, and a still too large for the
// page to hand to the encoder fails with a clear message, writing nothing; sides typed key by
// key into the size dialogs keep a decimal or separator as typed.
import assert from 'node:assert/strict';
import { mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { chromium } from 'playwright-core';
import { PNG } from 'pngjs';
import { discoveryOf, pairedConnection, postRpc, switchAiControlOn } from './automation-rpc.mjs';
import { chromiumPath, startTarget, withLegalConsentAccepted } from './server.mjs';

describe('size limits', { skip: !process.env.QV_E2E_URL && 'needs quorvane-testhost' }, () => {
  let target;
  let browser;
  const dir = mkdtempSync(join(tmpdir(), 'qv-size-limits-e2e-'));
  const small = join(dir, 'small.png');

  before(async () => {
    target = await startTarget();
    const png = new PNG({ width: 64, height: 48 });
    png.data.fill(200);
    writeFileSync(small, PNG.sync.write(png));
    const args = ['--disable-dev-shm-usage'];
    if (typeof process.getuid === 'function' && process.getuid() === 0) args.push('--no-sandbox');
    browser = withLegalConsentAccepted(await chromium.launch({ executablePath: chromiumPath(), headless: true, args }));
  });

  after(async () => {
    await browser?.close();
    await target?.stop();
    rmSync(dir, { recursive: true, force: true });
  });

  const canvasIs = (page, w, h) =>
    page.waitForFunction(
      ([cw, ch]) => {
        const c = document.querySelector('.qv-canvas-element');
        return c && c.width === cw && c.height === ch;
      },
      [w, h],
      { timeout: 60000 },
    );

  /** A page with a project made from the 64 x 48 image. */
  async function openSmallProject() {
    const context = await browser.newContext({ viewport: { width: 1200, height: 900 } });
    const page = await context.newPage();
    await page.route(
      (url) => url.pathname === `/invoke/${encodeURIComponent('plugin:dialog|open')}`,
      (route) => route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(small) }),
    );
    await page.goto(target.url, { waitUntil: 'load' });
    await page.locator('.qv-title-bar').waitFor({ timeout: 15000 });
    await page.getByRole('button', { name: 'New from media' }).first().click();
    await canvasIs(page, 64, 48);
    return { context, page };
  }

  it('refuses a canvas of more pixels than a render can hold and keeps the old one', async () => {
    const areaError = 'Canvas dimensions exceed maximum area of 67108864 pixels';
    const { context, page } = await openSmallProject();
    await page.keyboard.press('Control+Alt+c');
    const dialog = page.getByRole('dialog', { name: 'Canvas Size' });
    await dialog.waitFor();
    // Each side is within the dialog's 1..16384, the area is four times what a render holds.
    await dialog.getByLabel('Width', { exact: true }).fill('16384');
    await dialog.getByLabel('Height', { exact: true }).fill('16384');
    await dialog.getByRole('button', { name: 'Apply' }).click();
    await dialog.getByText(areaError, { exact: true }).waitFor();
    await page.getByText(`Couldn't resize canvas: ${areaError}`).first().waitFor();
    assert.ok(await dialog.isVisible(), 'the dialog stays open for another try');
    await canvasIs(page, 64, 48);
    assert.equal(await page.getByText('Renderer crashed').count(), 0);
    await context.close();
  });

  it('fails a still export too large for the page to send with a clear message and writes nothing', async () => {
    const { context, page } = await openSmallProject();
    await switchAiControlOn(page);
    const connection = await pairedConnection(target.url, { name: 'Size agent', edit: true, readRoots: [dir], writeRoots: [dir] });
    const call = async (method, params) => (await postRpc(connection, discoveryOf(connection), method, params)).body;
    // 16384 x 4096 is within the encoder's limits; its bytes as a list of numbers are not
    // within the page's.
    const added = await call('add_effect', { type: 'resolution', parameters: { mode: 'fixed', width: 16384, height: 4096, lockAspect: false } });
    assert.ok(added.result, JSON.stringify(added.error));
    await canvasIs(page, 16384, 4096);
    const exported = await call('export_still_image', { format: 'png', path: join(dir, 'big.png') });
    assert.equal(exported.error?.message, 'Export image is too large to write: 16384 × 4096 px');
    assert.deepEqual(readdirSync(dir), ['small.png'], 'nothing was written');
    await context.close();
  });

  // Sides typed key by key: a decimal on its way is kept as typed, so the canvas gets the
  // rounded value and not its digits run together.
  it('applies the rounded decimal typed into "Width" and the height the lock derives from it', async () => {
    const { context, page } = await openSmallProject();
    await page.keyboard.press('Control+Alt+c');
    const dialog = page.getByRole('dialog', { name: 'Canvas Size' });
    await dialog.waitFor();
    await dialog.getByRole('switch', { name: 'Lock aspect ratio' }).click();
    const width = dialog.getByLabel('Width', { exact: true });
    await width.selectText();
    await width.pressSequentially('128.4');
    await page.keyboard.press('Tab');
    assert.equal(await width.inputValue(), '128');
    assert.equal(await dialog.getByLabel('Height', { exact: true }).inputValue(), '96');
    await dialog.getByRole('button', { name: 'Apply' }).click();
    await dialog.waitFor({ state: 'hidden' });
    await canvasIs(page, 128, 96);
    await context.close();
  });

  it('names a width typed with a thousands separator instead of keeping the digits after it', async () => {
    const context = await browser.newContext({ viewport: { width: 1200, height: 900 } });
    const page = await context.newPage();
    await page.goto(target.url, { waitUntil: 'load' });
    await page.locator('.qv-title-bar').waitFor({ timeout: 15000 });
    // An empty spot of the welcome screen (its tour buttons sit further up and right).
    await page.locator('body').click({ position: { x: 400, y: 820 } });
    await page.keyboard.press('Control+n');
    const dialog = page.getByRole('dialog', { name: 'New project' });
    await dialog.waitFor();
    const width = dialog.getByLabel('Width', { exact: true });
    await width.selectText();
    await width.pressSequentially('1,280');
    assert.equal(await width.inputValue(), '1,280');
    await dialog.getByText('Width must be between 1 and 16384', { exact: true }).waitFor();
    assert.ok(await dialog.getByRole('button', { name: 'Create' }).isDisabled());
    await context.close();
  });
});
