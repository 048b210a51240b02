// Audio answers that arrive after the user moved on, against quorvane-testhost: a file picked in
// the Audio Track inspector whose probe answers only after the user started a new project is
// not added to that project. The probe's answer is held in the page until the new project is open.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { openMediaAsUser, queueDialogAnswers, writeRampFixture } from './media.mjs';
import { clickSettled } from './menu-motion.mjs';
import { artifactsDir, launchBrowser, startTarget } from './server.mjs';

describe('late audio answers', { skip: !process.env.QV_E2E_HOST_EXE && 'needs quorvane-testhost (QV_E2E_HOST_EXE)', timeout: 180000 }, () => {
  let target;
  let browser;
  let page;
  let dir;
  const shots = artifactsDir();
  const pageErrors = [];
  const audioPanel = () => page.getByRole('complementary', { name: 'Audio Track' });

  // The answer of the page's next request of command `name` waits in the page until `release()`.
  async function holdNextAnswer(name) {
    await page.evaluate((name) => {
      const send = window.fetch;
      let hold = new Promise((resolve) => (window.__qvAudioRelease = resolve));
      window.__qvAudioHeld = false;
      window.__qvAudioAnswered = false;
      window.__qvAudioRequests = {};
      window.fetch = async (input, init) => {
        const command = /\/invoke\/([^?]+)/.exec(String(input))?.[1];
        if (command) window.__qvAudioRequests[command] = (window.__qvAudioRequests[command] ?? 0) + 1;
        if (hold && command === name) {
          const held = hold;
          hold = null;
          window.__qvAudioHeld = true;
          const response = await send(input, init);
          await held;
          window.__qvAudioAnswered = true;
          return response;
        }
        return send(input, init);
      };
    }, name);
    return {
      reached: () => page.waitForFunction(() => window.__qvAudioHeld === true),
      release: async () => {
        await page.evaluate(() => window.__qvAudioRelease());
        await page.waitForFunction(() => window.__qvAudioAnswered === true);
      },
      requests: (command) => page.evaluate((command) => window.__qvAudioRequests[command] ?? 0, command),
    };
  }

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'qv-audio-late-e2e-'));
    target = await startTarget();
    browser = await launchBrowser();
    const context = await browser.newContext({ viewport: { width: 1400, height: 950 } });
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

  it('a file whose probe answers after a new project was started is not added to the new project', async () => {
    const wav = join(dir, 'late.wav');
    execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'sine=frequency=440:duration=1', '-ac', '1', wav]);
    await openMediaAsUser(page, target.url, writeRampFixture(join(dir, 'ramp.png'), 64, 48));
    await page.locator('.qv-title-bar').getByText('Video', { exact: true }).click();
    await page.getByRole('button', { name: 'Audio track' }).click();
    await audioPanel().waitFor();

    const probe = await holdNextAnswer('probe_audio_source');
    await queueDialogAnswers(target.url, [wav]);
    await audioPanel().getByRole('button', { name: 'Add audio input' }).click();
    await clickSettled(audioPanel().getByRole('menuitem', { name: 'Audio file…' }));
    await probe.reached();

    await page.locator('.qv-canvas').click({ position: { x: 5, y: 5 } });
    await page.keyboard.press('Control+n');
    const guard = page.getByRole('dialog', { name: 'Unsaved changes' });
    const create = page.getByRole('dialog', { name: 'New project' });
    await create.waitFor();
    await create.getByRole('button', { name: 'Create' }).click();
    // Create asks about the open document's unsaved changes first, when it has any.
    const created = create.waitFor({ state: 'detached' }).then(() => 'created');
    const asked = guard.waitFor().then(
      () => 'asked',
      () => 'not asked',
    );
    if ((await Promise.race([created, asked])) === 'asked') await guard.getByRole('button', { name: "Don't Save" }).click();
    await created;
    const menu = page.locator('.qv-project-menu');
    await page.waitForFunction(() => document.querySelector('.qv-project-menu')?.textContent?.trim() === 'Untitled');

    await probe.release();
    // The page handles the answer before its next frames are drawn.
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    await page.screenshot({ path: join(shots, 'audio-late-probe-after-new-project.png') });
    // Nothing changed the new project.
    assert.equal((await menu.textContent()).trim(), 'Untitled');
    if (!(await audioPanel().isVisible())) {
      await page.locator('.qv-title-bar').getByText('Video', { exact: true }).click();
      if (!(await audioPanel().isVisible())) await page.getByRole('button', { name: 'Audio track' }).click();
    }
    await audioPanel().waitFor();
    await page.screenshot({ path: join(shots, 'audio-late-probe-panel.png') });
    assert.equal(await audioPanel().getByRole('slider', { name: 'late.wav level' }).count(), 0);
    assert.equal(await page.getByRole('group', { name: 'late.wav audio track' }).count(), 0);
    assert.equal(await probe.requests('prepare_audio_mix'), 0);
    assert.deepEqual(pageErrors, []);
  });
});
