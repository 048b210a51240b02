// Editing animation as a user does it against quorvane-testhost: a keyframe copied on a 3 s
// timeline and pasted from the functions button after the project grew to 6 s goes through
// the "Paste animation" question; the region inspector plots a Sine LFO's keyframes and edits
// the linked base animation's own parameters.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { openMediaAsUser, writeEdgeFixture } from './media.mjs';
import { artifactsDir, launchBrowser, startTarget } from './server.mjs';
import { functionsMenu as menuOf, keyframeTimes as timesOf, seekTo as seekAs } from './timeline-user.mjs';
import { clickSettled } from './menu-motion.mjs';

describe('editing animation', { skip: !process.env.QV_E2E_URL && 'needs quorvane-testhost' }, () => {
  let target;
  let browser;
  let page;
  let dir;
  const shots = artifactsDir();
  const pageErrors = [];

  const inspector = () => page.getByRole('complementary', { name: 'Inspector' });
  const timeline = () => page.getByRole('region', { name: 'Timeline' });

  const functionsMenu = (path) => menuOf(page, path);
  const seekTo = (text) => seekAs(page, text);
  const keyframeTimes = (path) => timesOf(page, path);

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'qv-animation-editing-e2e-'));
    const fixture = writeEdgeFixture(join(dir, 'edge.png'), 240, 160);
    target = await startTarget();
    browser = await launchBrowser();
    const context = await browser.newContext({ viewport: { width: 1400, height: 950 } });
    page = await context.newPage();
    page.on('pageerror', (e) => pageErrors.push(String(e)));
    await page.goto(target.url, { waitUntil: 'load' });
    await page.locator('.qv-title-bar').waitFor({ timeout: 15000 });
    await openMediaAsUser(page, target.url, fixture);
    const box = page.getByRole('combobox', { name: 'search effects' });
    await box.fill('threshold');
    await box.press('Enter');
    await inspector().getByRole('heading', { name: 'Threshold' }).waitFor();
    await page.locator('.qv-title-bar').getByText('Video', { exact: true }).click();
    await timeline().getByRole('toolbar', { name: 'Transport' }).waitFor();
  });

  after(async () => {
    await browser?.close();
    await target?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  it('asks how a keyframe copied on a 3 s timeline fits a 6 s project, and fits it', async () => {
    await seekTo('0:01.000');
    await clickSettled((await functionsMenu('threshold')).getByRole('menuitem', { name: 'Add keyframe at playhead' }));
    assert.deepEqual(await keyframeTimes('threshold'), [1]);
    await timeline().getByRole('button', { name: /^Keyframe threshold at 1\.000s/ }).click();
    await page.keyboard.press('Control+c');

    const seconds = timeline().getByRole('spinbutton', { name: 'Animation duration seconds' });
    await seconds.fill('6');
    await seconds.press('Tab');
    await clickSettled((await functionsMenu('threshold')).getByRole('menuitem', { name: 'Paste keyframe' }));
    const dialog = page.getByRole('dialog', { name: 'Paste animation' });
    await dialog.getByText('The copied animation comes from a 3s timeline. This project is 6s.').waitFor();
    await dialog.getByText('Fit to Timeline scales the copied timing to 6s.').waitFor();
    await page.screenshot({ path: join(shots, 'animation-paste-question.png'), animations: 'disabled' });
    await dialog.getByRole('button', { name: 'Fit to Timeline' }).click();
    await dialog.waitFor({ state: 'hidden' });
    assert.deepEqual(await keyframeTimes('threshold'), [1, 2]);

    // Keep Timing pastes at the copied second.
    await clickSettled((await functionsMenu('threshold')).getByRole('menuitem', { name: 'Paste keyframe' }));
    await page.getByRole('dialog', { name: 'Paste animation' }).getByRole('button', { name: 'Keep Timing' }).click();
    assert.deepEqual(await keyframeTimes('threshold'), [1, 1, 2]);
    await page.screenshot({ path: join(shots, 'animation-pasted-fit.png') });
  });

  it('plots a Sine LFO region and edits its linked base animation', async () => {
    await clickSettled((await functionsMenu('threshold')).getByRole('menuitem', { name: 'Delete all keyframes for input' }));
    await clickSettled((await functionsMenu('threshold')).getByRole('menuitem', { name: 'Modulators' }));
    await clickSettled(page.getByRole('menuitem', { name: 'Sine LFO' }));
    await timeline().getByRole('button', { name: 'Preset region Sine LFO' }).waitFor();
    const plot = inspector().getByRole('img', { name: 'Sine LFO keyframe preview' });
    const curve = () => plot.locator('path').getAttribute('d');
    const before = await curve();
    const rate = inspector().getByRole('spinbutton', { name: 'Rate' });
    await rate.fill('5');
    await rate.press('Enter');
    await page.waitForFunction((d) => document.querySelector('.qv-kf-preview path')?.getAttribute('d') !== d, before);
    await plot.screenshot({ path: join(shots, 'animation-region-preview.png') });
    // The plot spans its box: the curve reaches near the top and the bottom.
    const ys = (await curve()).match(/,(-?[\d.]+)/g).map((s) => Number(s.slice(1)));
    assert.ok(Math.min(...ys) < 8 && Math.max(...ys) > 48, `curve spans the plot (${Math.min(...ys)}..${Math.max(...ys)})`);

    await inspector().getByRole('checkbox', { name: 'Link base animation preset' }).check();
    await inspector().getByRole('combobox', { name: 'Animation preset' }).selectOption('shimmy');
    const linked = inspector().getByRole('group', { name: 'Linked preset' });
    assert.equal(await linked.getByRole('spinbutton', { name: 'Duration' }).inputValue(), '1');
    const keysBefore = (await keyframeTimes('threshold')).length;
    const plotBefore = await curve();
    const cycles = linked.getByRole('spinbutton', { name: 'Cycles' });
    await cycles.fill('16');
    await cycles.press('Enter');
    await page.waitForFunction((d) => document.querySelector('.qv-kf-preview path')?.getAttribute('d') !== d, plotBefore);
    assert.ok((await keyframeTimes('threshold')).length >= keysBefore);
    await page.screenshot({ path: join(shots, 'animation-linked-preset.png') });
    assert.deepEqual(pageErrors, []);
  });
});
