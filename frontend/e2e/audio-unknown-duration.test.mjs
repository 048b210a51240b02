// An audio file whose container states no length (a WebM written as a stream, as browsers and
// screen recorders write them: ffprobe reports no duration), added as the project audio against
// quorvane-testhost with Debian's FFmpeg: its clip is shown on the timeline and can be selected,
// and it plays with the playhead, like a file whose length is known.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { addAudioFileAsUser } from './audio-user.mjs';
import { openMediaInVideoMode, writeRampFixture } from './media.mjs';
import { launchBrowser, startTarget } from './server.mjs';

// Three seconds of a 600 Hz tone in a WebM written to a pipe, so that no duration is stored.
function streamedWebm(path) {
  const bytes = execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'sine=frequency=600:sample_rate=48000:duration=3', '-c:a', 'libopus', '-f', 'webm', 'pipe:1']);
  writeFileSync(path, bytes);
  const probed = execFileSync('ffprobe', ['-v', 'error', '-show_entries', 'stream=duration:format=duration', '-of', 'csv=p=0', path], { encoding: 'utf8' });
  assert.doesNotMatch(probed, /\d/, `the fixture states no duration (ffprobe: ${probed.trim()})`);
  return path;
}

describe('an audio file without a stated length', { skip: !process.env.QV_E2E_HOST_EXE && 'needs quorvane-testhost (QV_E2E_HOST_EXE)', timeout: 300000 }, () => {
  let target;
  let browser;
  let page;
  let dir;
  const pageErrors = [];
  const timeline = () => page.getByRole('region', { name: 'Timeline' });
  const audioPanel = () => page.getByRole('complementary', { name: 'Audio Track' });

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'qv-audio-unknown-duration-e2e-'));
    const audio = streamedWebm(join(dir, 'streamed.webm'));
    const fixture = writeRampFixture(join(dir, 'ramp.png'), 64, 48);
    target = await startTarget();
    browser = await launchBrowser(['--autoplay-policy=no-user-gesture-required']);
    page = await (await browser.newContext({ viewport: { width: 1400, height: 950 } })).newPage();
    page.on('pageerror', (e) => pageErrors.push(String(e)));
    await openMediaInVideoMode(page, target.url, fixture);
    const field = timeline().getByLabel('Animation duration seconds');
    await field.fill('2');
    await field.press('Enter');
    await page.getByRole('button', { name: 'Audio track' }).click();
    await audioPanel().waitFor();
    await addAudioFileAsUser(page, target.url, audio);
    await audioPanel().locator('output[aria-label="Audio status"]', { hasText: 'Ready' }).waitFor({ timeout: 60000 });
  });

  after(async () => {
    await browser?.close();
    await target?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  it('shows its clip over the timeline, and the clip can be selected', async () => {
    const track = page.getByRole('group', { name: 'streamed.webm audio track' });
    await track.waitFor({ timeout: 15000 });
    const clip = track.getByLabel('Edit audio clip');
    const lane = await track.locator('.qv-audio-lane').boundingBox();
    const box = await clip.boundingBox();
    // The clip runs from the start of the 2-second timeline to its end (the lane keeps a margin
    // beside the timeline's end).
    assert.ok(box.width > lane.width * 0.8, `clip ${box.width} px of a ${lane.width} px lane`);
    await track.getByRole('slider', { name: 'Move streamed.webm audio clip' }).click();
    await page.getByRole('region', { name: 'Audio source editor' }).waitFor();
    assert.equal(await clip.getAttribute('aria-selected'), 'true');
  });

  it('plays with the playhead', async () => {
    await timeline().getByRole('button', { name: 'Play / pause' }).click();
    await timeline().locator('button[aria-label="Play / pause"][aria-pressed="true"]').waitFor();
    await page.waitForFunction(() => {
      const el = document.querySelector('#qv-timeline-audio audio[data-audio-input]');
      return el && !el.paused && el.currentTime > 0.2;
    }, null, { timeout: 30000 });
    await timeline().getByRole('button', { name: 'Play / pause' }).click();
    await timeline().locator('button[aria-label="Play / pause"][aria-pressed="false"]').waitFor();
    assert.deepEqual(pageErrors, []);
  });
});
