// A new project made with Ctrl+N while the animated "Basic Band Visualizer — Live" example is
// open, against quorvane-testhost: the layers of the example go, and so do their tracks and
// preset regions; neither the Live timeline nor the saved project shows any of them.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { openLiveExample } from './appearance-user.mjs';
import { artifactsDir, launchBrowser, startTarget } from './server.mjs';
import { manifestOf, queueDialogAnswers } from './media.mjs';

describe('a new project over an animated example', { skip: !process.env.QV_E2E_URL && 'needs quorvane-testhost' }, () => {
  let target;
  let browser;
  let page;
  let dir;

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'qv-new-project-timeline-e2e-'));
    target = await startTarget();
    browser = await launchBrowser();
    page = await openLiveExample(browser, target, { width: 1400, height: 900 });
  });

  after(async () => {
    await browser?.close();
    await target?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  it('keeps no track or region of the example, in Live mode or in the saved project', async () => {
    const timeline = page.locator('.qv-tl');
    const headers = timeline.locator('.qv-tl-header');
    await headers.filter({ hasText: 'Particle Trails' }).first().waitFor();

    await page.locator('body').click({ position: { x: 400, y: 820 } });
    await page.keyboard.press('Control+n');
    const create = page.getByRole('dialog', { name: 'New project' });
    await create.waitFor();
    await create.getByLabel('Project name').fill('Fresh');
    await create.getByLabel('Width', { exact: true }).fill('320');
    await create.getByLabel('Height', { exact: true }).fill('180');
    await create.getByRole('radio', { name: 'Solid colour' }).check();
    await create.getByRole('button', { name: 'Create' }).click();
    await create.waitFor({ state: 'hidden' });
    await page.locator('.qv-title-bar').getByText('Fresh').waitFor();

    await page.locator('.qv-title-bar .ant-segmented-item-label', { hasText: /^Live$/ }).click();
    await page.locator('.qv-title-bar .ant-segmented-item-selected', { hasText: /^Live$/ }).waitFor();
    await timeline.locator('.qv-tl-empty').waitFor();
    await page.getByText('No effects added yet').waitFor();
    await page.screenshot({ path: join(artifactsDir(), 'new-project-timeline-live.png') });
    assert.equal(await timeline.locator('.qv-tl-row').count(), 0, 'no track row is left');
    assert.equal(await headers.count(), 0, 'no layer header is left');

    const archive = join(dir, 'fresh.qvane');
    await queueDialogAnswers(target.url, [archive]);
    await page.keyboard.press('Control+s');
    const save = page.getByRole('dialog', { name: 'Save Project' });
    await save.waitFor();
    await save.getByLabel('Name').press('Enter');
    await page.locator('.qv-toast-message', { hasText: 'Saved "Fresh"' }).first().waitFor();
    const saved = manifestOf(archive);
    assert.deepEqual(saved.items, []);
    assert.deepEqual(saved.animation.project.tracks, []);
    assert.deepEqual(saved.animation.project.presetInstances ?? [], []);
  });
});
