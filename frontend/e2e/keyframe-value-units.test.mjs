// The keyframe inspector's Value as a user types it: a keyframe of the Resolution layer's
// Scale shows and takes percent, as the Scale slider of the panel does, and the panel shows
// the typed scale at the keyframe.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { PNG } from 'pngjs';
import { artifactsDir, launchBrowser, startTarget } from './server.mjs';
import { functionsMenu } from './timeline-user.mjs';
import { clickSettled } from './menu-motion.mjs';
import { openMediaAsUser } from './media.mjs';

describe('keyframe values in the units of their controls', { skip: !process.env.QV_E2E_URL && 'needs quorvane-testhost' }, () => {
  let target;
  let browser;
  let page;
  let dir;
  const shots = artifactsDir();
  const pageErrors = [];
  const inspector = () => page.getByRole('complementary', { name: 'Inspector' });

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'qv-keyframe-units-e2e-'));
    const png = new PNG({ width: 64, height: 48 });
    png.data.fill(200);
    const fixture = join(dir, 'grey.png');
    writeFileSync(fixture, PNG.sync.write(png));
    target = await startTarget();
    browser = await launchBrowser();
    const context = await browser.newContext({ viewport: { width: 1400, height: 950 } });
    page = await context.newPage();
    page.on('pageerror', (e) => pageErrors.push(String(e)));
    await page.goto(target.url, { waitUntil: 'load' });
    await page.locator('.qv-title-bar').waitFor({ timeout: 15000 });
    await openMediaAsUser(page, target.url, fixture);
  });

  after(async () => {
    await browser?.close();
    await target?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  it('a Scale keyframe of a Resolution layer shows 100 % and takes 50 as 50 %', async () => {
    const box = page.getByRole('combobox', { name: 'search effects' });
    await box.fill('resolution');
    await box.press('Enter');
    const scale = inspector().locator('[data-parameter-path="percentage"] input').first();
    await scale.waitFor();
    assert.equal(await scale.inputValue(), '100.00%');
    await page.locator('.qv-title-bar').getByText('Video', { exact: true }).click();
    await page.getByRole('region', { name: 'Timeline' }).getByRole('toolbar', { name: 'Transport' }).waitFor();
    await clickSettled((await functionsMenu(page, 'percentage')).getByRole('menuitem', { name: 'Add keyframe at playhead' }));
    const value = inspector().getByRole('spinbutton', { name: 'Value' });
    assert.equal(await value.inputValue(), '100');
    assert.equal(await inspector().locator('.qv-kf-inspector .qv-kf-suffix').textContent(), '%');
    await value.fill('50');
    await value.press('Enter');
    await page.waitForFunction(() => document.querySelector('[data-parameter-path="percentage"] input')?.value === '50.00%', null, { timeout: 15000 });
    assert.equal(await value.inputValue(), '50');
    await page.screenshot({ path: join(shots, 'keyframe-value-percent.png') });
    assert.deepEqual(pageErrors, []);
  });
});
