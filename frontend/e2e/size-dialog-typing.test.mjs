// Sides typed key by key in the real page: a decimal on its way is kept as typed, so the
// canvas gets the rounded value and not its digits run together.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { chromium } from 'playwright-core';
import { PNG } from 'pngjs';
import { chromiumPath, startTarget, withLegalConsentAccepted } from './server.mjs';

describe('size dialogs typed key by key', { skip: !process.env.QV_E2E_URL && 'needs quorvane-testhost' }, () => {
  let target;
  let browser;
  const dir = mkdtempSync(join(tmpdir(), 'qv-size-typing-e2e-'));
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

  it('applies the rounded decimal typed into "Width" and the height the lock derives from it', async () => {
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
