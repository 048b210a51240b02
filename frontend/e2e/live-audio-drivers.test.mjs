// An "Audio Level" driver in Live mode as a user plays it against quorvane-testhost on the
// private PulseAudio server of the audio tests (qv_test_pulse_server: "Test Input" fed a
// half-scale tone). With live input and no file the driver bakes nothing and acts only in the
// Live run: its Direct level pushes a Threshold on a grey ramp to the top of its range while
// the tone plays (the canvas turns nearly black) and leaves it at its start value while the
// input is muted (half the ramp white). The project saves its live input and opens clean.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { PNG } from 'pngjs';
import { testPulseServer } from './audio-user.mjs';
import { openMediaAsUser, queueDialogAnswers, searchAndAddEffect, writeRampFixture } from './media.mjs';
import { clickSettled } from './menu-motion.mjs';
import { artifactsDir, launchBrowser, startTarget } from './server.mjs';
import { functionsMenu } from './timeline-user.mjs';
import { afterNewToast } from './wait.mjs';

const skip = !process.env.QV_E2E_HOST_EXE ? 'needs quorvane-testhost (QV_E2E_HOST_EXE)' : !testPulseServer() ? 'needs the test PulseAudio server (qv_test_pulse_server, its PULSE_SERVER)' : false;

describe('audio drivers on live input', { skip, timeout: 300000 }, () => {
  let target;
  let browser;
  let page;
  let dir;
  const pageErrors = [];
  const timeline = () => page.getByRole('region', { name: 'Timeline' });
  const audioPanel = () => page.getByRole('complementary', { name: 'Audio Track' });

  // The share of white pixels among the ramp's pixels in the canvas's middle row.
  async function whiteShare() {
    const shot = PNG.sync.read(await page.locator('canvas.qv-canvas-element').screenshot());
    const y = Math.floor(shot.height / 2);
    let white = 0;
    for (let x = 0; x < shot.width; x++) if (shot.data[(y * shot.width + x) * 4] > 200) white++;
    return white / shot.width;
  }

  async function waitForShare(check, what) {
    const started = Date.now();
    let share = await whiteShare();
    while (!check(share)) {
      if (Date.now() - started > 20000) {
        await page.screenshot({ path: join(artifactsDir(), 'live-audio-drivers-failed.png') });
        assert.fail(`${what}: white share ${share}`);
      }
      await page.waitForTimeout(100);
      share = await whiteShare();
    }
    return share;
  }

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'qv-live-audio-drivers-e2e-'));
    const fixture = writeRampFixture(join(dir, 'ramp.png'), 256, 32);
    target = await startTarget();
    browser = await launchBrowser(['--autoplay-policy=no-user-gesture-required']);
    page = await (await browser.newContext({ viewport: { width: 1400, height: 950 } })).newPage();
    page.on('pageerror', (e) => pageErrors.push(String(e)));
    await page.goto(target.url, { waitUntil: 'load' });
    await page.locator('.qv-title-bar').waitFor({ timeout: 15000 });
    await openMediaAsUser(page, target.url, fixture);
    await searchAndAddEffect(page, 'threshold', 'Threshold');
    await page.locator('.qv-title-bar').getByText('Video', { exact: true }).click();
    await timeline().getByRole('toolbar', { name: 'Transport' }).waitFor();
    const field = timeline().getByLabel('Animation duration seconds');
    await field.fill('60');
    await field.press('Enter');
  });

  after(async () => {
    if (page) await page.screenshot({ path: join(artifactsDir(), 'live-audio-drivers-last.png') }).catch(() => {});
    await browser?.close();
    await target?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  it('drives the Threshold from the live tone in the Live run and lets it go on silence', async () => {
    await page.getByRole('button', { name: 'Audio track' }).click();
    await audioPanel().waitFor();
    await audioPanel().getByRole('button', { name: 'Add audio input' }).click();
    await clickSettled(audioPanel().getByRole('menuitem', { name: 'Test Input — default' }));
    await audioPanel().locator('output[aria-label="Audio status"]', { hasText: 'Monitoring' }).waitFor({ timeout: 30000 });
    const menu = await functionsMenu(page, 'threshold');
    await clickSettled(menu.getByRole('menuitem', { name: /^Audio/ }));
    await clickSettled(page.getByRole('menuitem', { name: 'Audio Level', exact: true }));
    const dialog = page.getByRole('dialog', { name: 'Add an audio driver' });
    await dialog.getByRole('combobox', { name: 'Mode' }).click();
    await clickSettled(page.getByRole('option', { name: 'Direct', exact: true }));
    await dialog.getByRole('group', { name: 'Audio driver preview' }).getByRole('img', { name: 'Output · Direct' }).waitFor();
    await dialog.getByRole('button', { name: 'Close' }).click();
    await dialog.waitFor({ state: 'detached' });
    // Outside the Live run the Threshold stays at its start value of 128.
    await waitForShare((s) => s > 0.4 && s < 0.6, 'the start value before the Live run');
    await page.locator('.qv-title-bar').getByText('Live', { exact: true }).click();
    const play = page.getByRole('button', { name: 'Play / pause' });
    await play.click();
    await page.locator('button[aria-label="Play / pause"][aria-pressed="true"]').first().waitFor();
    await waitForShare((s) => s < 0.15, 'the tone pushing the Threshold to the top of its range');
    await page.screenshot({ path: join(artifactsDir(), 'live-audio-drivers-tone.png') });
    // Muting the input silences what the live analysis hears: the level falls to 0 and the
    // Threshold back to its start value; unmuting brings the tone back.
    await audioPanel().getByRole('button', { name: 'Mute Test Input' }).click();
    await waitForShare((s) => s > 0.4 && s < 0.6, 'the muted input leaving the Threshold at its start value');
    await audioPanel().getByRole('button', { name: 'Mute Test Input' }).click();
    await waitForShare((s) => s < 0.15, 'the unmuted tone pushing the Threshold up again');
    await play.click();
    await page.locator('button[aria-label="Play / pause"][aria-pressed="false"]').first().waitFor();
  });

  it('saves the live input with the project and opens it again, clean', async () => {
    const blur = () => page.evaluate(() => document.activeElement instanceof HTMLElement && document.activeElement.blur());
    const path = join(dir, 'live.qvane');
    await queueDialogAnswers(target.url, [path]);
    await blur();
    await page.keyboard.press('Control+s');
    const save = page.getByRole('dialog', { name: 'Save Project' });
    await save.waitFor();
    await save.getByLabel('Name').fill('live');
    await save.getByLabel('Name').press('Enter');
    await page.getByText('Saved "live"').first().waitFor();
    await blur();
    await page.keyboard.press('Control+w');
    await page.locator('.qv-welcome-screen').waitFor();
    await queueDialogAnswers(target.url, [path]);
    await afterNewToast(page, 'project loaded', () => page.locator('.qv-welcome-screen').getByRole('button', { name: 'Open Project' }).click());
    if (!(await audioPanel().isVisible())) await page.getByRole('button', { name: 'Audio track' }).click();
    await audioPanel().getByRole('slider', { name: 'Test Input level' }).waitFor();
    await page.screenshot({ path: join(artifactsDir(), 'live-audio-drivers-reopened.png') });
    await blur();
    await page.keyboard.press('Control+w');
    const question = page.getByRole('dialog', { name: 'Unsaved changes' });
    const asked = await question.waitFor({ timeout: 1500 }).then(() => true, () => false);
    if (asked) await question.getByRole('button', { name: "Don't Save" }).click();
    assert.equal(asked, false, 'the reopened project asks to save changes nobody made');
    assert.deepEqual(pageErrors, []);
  });
});
