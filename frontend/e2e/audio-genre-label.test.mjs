// The genre the audio panel names beside "Auto" follows the mix as it is analysed, against
// quorvane-testhost with Debian's FFmpeg: a file tagged "Rock" shows "Auto (Rock)"; once that
// file is removed and the mix holds only an untagged file (analysed with the general profile),
// the entry reads "Auto (metadata)" again instead of the removed file's genre, and so it does
// once only a live input is left (on the audio tests' PulseAudio server, when it runs).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { addAudioFileAsUser, testPulseServer } from './audio-user.mjs';
import { openMediaInVideoMode, writeRampFixture } from './media.mjs';
import { clickSettled } from './menu-motion.mjs';
import { launchBrowser, startTarget } from './server.mjs';

function tone(path, frequency, tags = []) {
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', `sine=frequency=${frequency}:sample_rate=44100:duration=2`, ...tags, path]);
  return path;
}

describe('the genre beside "Auto"', { skip: !process.env.QV_E2E_HOST_EXE && 'needs quorvane-testhost (QV_E2E_HOST_EXE)', timeout: 300000 }, () => {
  let target;
  let browser;
  let page;
  let dir;
  let rock;
  let plain;
  const pageErrors = [];
  const audioPanel = () => page.getByRole('complementary', { name: 'Audio Track' });
  const ready = () => audioPanel().locator('output[aria-label="Audio status"]', { hasText: 'Ready' }).waitFor({ timeout: 60000 });
  const autoEntry = () => audioPanel().getByRole('combobox', { name: 'Genre' }).locator('option[value="auto"]').textContent();

  const addFile = (path) => addAudioFileAsUser(page, target.url, path);

  async function removeInput(name) {
    await audioPanel().getByRole('button', { name: `Options for ${name}` }).click();
    await clickSettled(audioPanel().getByRole('menuitem', { name: 'Remove input' }));
    await audioPanel().getByRole('button', { name: `Options for ${name}` }).waitFor({ state: 'detached' });
  }

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'qv-audio-genre-label-e2e-'));
    rock = tone(join(dir, 'rock.wav'), 500, ['-metadata', 'genre=Rock']);
    plain = tone(join(dir, 'plain.wav'), 700);
    const fixture = writeRampFixture(join(dir, 'ramp.png'), 64, 48);
    target = await startTarget();
    browser = await launchBrowser();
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

  it('names the genre tag of the analysed mix', async () => {
    await addFile(rock);
    await ready();
    assert.equal(await autoEntry(), 'Auto (Rock)');
  });

  it('names none once the tagged file is removed from the mix', async () => {
    await addFile(plain);
    // The row comes with the new mix, whose status reads "Analyzing" until it is ready.
    await audioPanel().getByRole('button', { name: 'Options for plain.wav' }).waitFor();
    await ready();
    assert.equal(await autoEntry(), 'Auto (Rock)', 'the mix carries the tags of its first file');
    await removeInput('rock.wav');
    await ready();
    // The analysis of the remaining file found no genre tag and used the general profile.
    assert.equal(await autoEntry(), 'Auto (metadata)');
  });

  it('names none once only a live input is left', { skip: !testPulseServer() && 'needs the test PulseAudio server (qv_test_pulse_server, its PULSE_SERVER)' }, async () => {
    await addFile(rock);
    await audioPanel().getByRole('button', { name: 'Options for rock.wav' }).waitFor();
    await removeInput('plain.wav');
    await ready();
    assert.equal(await autoEntry(), 'Auto (Rock)');
    await audioPanel().getByRole('button', { name: 'Add audio input' }).click();
    await clickSettled(audioPanel().getByRole('menuitem', { name: 'Test Input — default' }));
    await audioPanel().getByRole('button', { name: 'Options for Test Input' }).waitFor();
    await removeInput('rock.wav');
    await audioPanel().locator('output[aria-label="Audio status"]', { hasText: 'Monitoring' }).waitFor({ timeout: 30000 });
    assert.equal(await autoEntry(), 'Auto (metadata)');
    assert.deepEqual(pageErrors, []);
  });
});
