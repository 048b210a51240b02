// A saved project whose audio mix holds a clip with nothing left to play (its file is now shorter
// than the place the clip was moved to), opened against quorvane-testhost with Debian's FFmpeg:
// the mix loads, the timeline prepares a playback source for every file input, the empty one
// included, and "Audio track could not be loaded" is not shown.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { addAudioFileAsUser } from './audio-user.mjs';
import { manifestOf, openMediaInVideoMode, queueDialogAnswers, writeRampFixture } from './media.mjs';
import { launchBrowser, startTarget } from './server.mjs';

function tone(path, frequency, seconds) {
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', `sine=frequency=${frequency}:sample_rate=44100:duration=${seconds}`, '-ac', '1', path]);
  return path;
}

function rewriteManifest(archive, scratch, edit) {
  const manifest = manifestOf(archive);
  edit(manifest);
  mkdirSync(scratch, { recursive: true });
  writeFileSync(join(scratch, 'manifest.json'), JSON.stringify(manifest));
  execFileSync('zip', ['-q', '-j', archive, join(scratch, 'manifest.json')]);
}

// The saved audio source record, wherever the manifest keeps it.
function audioSourceOf(value) {
  if (!value || typeof value !== 'object') return null;
  if (Array.isArray(value.inputs) && value.inputs.some((i) => i && typeof i.path === 'string')) return value;
  for (const v of Object.values(value)) {
    const found = audioSourceOf(v);
    if (found) return found;
  }
  return null;
}

describe('a saved mix with an empty clip', { skip: !process.env.QV_E2E_HOST_EXE && 'needs quorvane-testhost (QV_E2E_HOST_EXE)', timeout: 300000 }, () => {
  let target;
  let browser;
  let page;
  let dir;
  const pageErrors = [];
  const audioPanel = () => page.getByRole('complementary', { name: 'Audio Track' });
  const ready = () => audioPanel().locator('output[aria-label="Audio status"]', { hasText: 'Ready' }).waitFor({ timeout: 60000 });
  const commandOf = (url) => decodeURIComponent(new URL(url).pathname.slice('/invoke/'.length));
  const blur = () => page.evaluate(() => document.activeElement instanceof HTMLElement && document.activeElement.blur());

  const addFile = (path) => addAudioFileAsUser(page, target.url, path);

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'qv-audio-empty-clip-e2e-'));
    const fixture = writeRampFixture(join(dir, 'ramp.png'), 64, 48);
    target = await startTarget();
    browser = await launchBrowser(['--autoplay-policy=no-user-gesture-required']);
    page = await (await browser.newContext({ viewport: { width: 1400, height: 950 } })).newPage();
    page.on('pageerror', (e) => pageErrors.push(String(e)));
    await openMediaInVideoMode(page, target.url, fixture);
    await page.getByRole('button', { name: 'Audio track' }).click();
    await audioPanel().waitFor();
  });

  after(async () => {
    await browser?.close();
    await target?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  it('opens, and every file input gets its playback source without an error', async () => {
    for (const [name, frequency, seconds] of [['long.wav', 440, 2], ['short.wav', 880, 1]]) {
      await addFile(tone(join(dir, name), frequency, seconds));
      await audioPanel().getByRole('slider', { name: `${name} level` }).waitFor();
      await ready();
    }
    const archive = join(dir, 'empty-clip.qvane');
    await queueDialogAnswers(target.url, [archive]);
    await blur();
    await page.keyboard.press('Control+s');
    const dialog = page.getByRole('dialog', { name: 'Save Project' });
    await dialog.waitFor();
    await dialog.getByLabel('Name').fill('empty-clip');
    await dialog.getByLabel('Name').press('Enter');
    await page.locator('.qv-toast-message', { hasText: 'Saved "empty-clip"' }).first().waitFor();
    await dialog.waitFor({ state: 'hidden' });
    // The short file's clip now starts 3 s into a 1 s file: nothing of it is left to play.
    rewriteManifest(archive, join(dir, 'scratch'), (manifest) => {
      const source = audioSourceOf(manifest);
      assert.ok(source, 'the manifest holds the audio mix');
      const short = source.inputs.find((i) => String(i.path).endsWith('short.wav'));
      assert.ok(short, 'the manifest holds the short file');
      short.offsetSec = 3;
      for (const key of ['clipStartSec', 'clipEndSec', 'fadeInSec', 'fadeOutSec']) delete short[key];
    });

    await blur();
    await page.keyboard.press('Control+w');
    const question = page.getByRole('dialog', { name: 'Unsaved changes' });
    if (await question.waitFor({ timeout: 1500 }).then(() => true, () => false)) await question.getByRole('button', { name: "Don't Save" }).click();
    await page.locator('.qv-welcome-screen').waitFor();
    // The timeline prepares the empty clip as the decoded file itself (no envelope); once that
    // answer is in, it either plays it or reports the failure.
    const rawAnswer = page.waitForResponse(
      (r) => {
        if (commandOf(r.url()) !== 'prepare_timeline_audio_playback_source') return false;
        const body = JSON.parse(r.request().postData() ?? '{}');
        return String(body.path).endsWith('short.wav') && body.envelope === null;
      },
      { timeout: 60000 },
    );
    await queueDialogAnswers(target.url, [archive]);
    await page.locator('.qv-welcome-screen').getByRole('button', { name: 'Open Project' }).click();
    await page.locator('.qv-welcome-screen').waitFor({ state: 'detached' });
    await rawAnswer;
    await page.waitForFunction(
      () =>
        document.querySelectorAll('#qv-timeline-audio audio[data-audio-input]').length === 2 ||
        [...document.querySelectorAll('[data-testid="error-banner"], .ant-notification-notice')].some((n) => n.textContent.includes('Audio track could not be loaded')),
      null,
      { timeout: 60000 },
    );
    const shown = await page.locator('[data-testid="error-banner"], .ant-notification-notice').allTextContents();
    assert.deepEqual(shown.filter((t) => t.includes('Audio track could not be loaded')), []);
    assert.equal(await page.locator('#qv-timeline-audio audio[data-audio-input]').count(), 2);
    assert.deepEqual(pageErrors, []);
  });
});
