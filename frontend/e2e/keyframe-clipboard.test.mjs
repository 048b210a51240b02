// Copying, pasting and replacing animation as a user does it against quorvane-testhost: two
// keyframes copied together are pasted together, each at its own time, as one step; a keyframe
// pasted inside a Pulse region ends the Pulse there; and a region's "Replace with…" menu offers
// the audio drivers once the project has audio, the driver baking one keyframe a frame from the
// analysis of a real WAV file.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { openMediaAsUser, queueDialogAnswers, writeEdgeFixture } from './media.mjs';
import { clickSettled } from './menu-motion.mjs';
import { artifactsDir, launchBrowser, startTarget } from './server.mjs';
import { functionsMenu, keyframeTimes, seekTo } from './timeline-user.mjs';

// Three seconds of a 440 Hz tone that is loud and quiet by turns every quarter second.
function writePulsingWav(path) {
  const rate = 44100;
  const n = rate * 3;
  const pcm = Buffer.alloc(n * 2);
  for (let i = 0; i < n; i++) {
    const amp = Math.floor(i / (rate / 4)) % 2 ? 0.9 : 0.05;
    pcm.writeInt16LE(Math.round(amp * 32767 * Math.sin((2 * Math.PI * 440 * i) / rate)), i * 2);
  }
  const head = Buffer.alloc(44);
  head.write('RIFF', 0);
  head.writeUInt32LE(36 + pcm.length, 4);
  head.write('WAVEfmt ', 8);
  head.writeUInt32LE(16, 16);
  head.writeUInt16LE(1, 20);
  head.writeUInt16LE(1, 22);
  head.writeUInt32LE(rate, 24);
  head.writeUInt32LE(rate * 2, 28);
  head.writeUInt16LE(2, 32);
  head.writeUInt16LE(16, 34);
  head.write('data', 36);
  head.writeUInt32LE(pcm.length, 40);
  writeFileSync(path, Buffer.concat([head, pcm]));
}

describe('keyframe clipboard and region replacement', { skip: !process.env.QV_E2E_URL && 'needs quorvane-testhost', timeout: 300000 }, () => {
  let target;
  let browser;
  let page;
  let dir;
  const shots = artifactsDir();
  const pageErrors = [];
  const inspector = () => page.getByRole('complementary', { name: 'Inspector' });
  const timeline = () => page.getByRole('region', { name: 'Timeline' });
  const generatedTimes = () => timeline().locator('.qv-tl-key.qv-generated').evaluateAll((els) => els.map((e) => Number(e.dataset.time)));
  const addKeyframeAt = async (time) => {
    await seekTo(page, time);
    await clickSettled((await functionsMenu(page, 'threshold')).getByRole('menuitem', { name: 'Add keyframe at playhead' }));
  };
  const openReplaceAudio = async (region) => {
    await timeline().getByRole('button', { name: region }).click({ button: 'right', position: { x: 30, y: 5 } });
    await clickSettled(page.getByRole('menuitem', { name: /^Replace with…/ }));
    await clickSettled(page.getByRole('menuitem', { name: /^Audio ▸/ }));
    return page.getByRole('menu', { name: 'Audio', exact: true });
  };

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'qv-keyframe-clipboard-e2e-'));
    const fixture = writeEdgeFixture(join(dir, 'edge.png'), 240, 160);
    writePulsingWav(join(dir, 'pulsing.wav'));
    target = await startTarget();
    browser = await launchBrowser();
    page = await (await browser.newContext({ viewport: { width: 1400, height: 950 } })).newPage();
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
    await timeline().getByRole('combobox', { name: 'Frame rate' }).selectOption('30');
  });

  after(async () => {
    await browser?.close();
    await target?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  it('pastes two keyframes copied together, each at its own time, and one Undo takes both back', async () => {
    await addKeyframeAt('0:00.500');
    await addKeyframeAt('0:01.000');
    await timeline().getByRole('button', { name: /^Keyframe threshold at 0\.500s/ }).click();
    await timeline().getByRole('button', { name: /^Keyframe threshold at 1\.000s/ }).click({ modifiers: ['Shift'] });
    await page.keyboard.press('Control+c');
    await timeline().getByRole('button', { name: /^Keyframe threshold at 0\.500s/ }).first().click();
    await page.keyboard.press('Control+v');
    await page.waitForFunction(() => document.querySelectorAll('.qv-tl-key').length === 4);
    assert.deepEqual((await keyframeTimes(page, 'threshold')).sort(), [0.5, 0.5, 1, 1]);
    assert.equal(await timeline().locator('.qv-tl-key[aria-pressed="true"]').count(), 2);
    await page.screenshot({ path: join(shots, 'keyframe-clipboard-pasted.png') });
    await page.keyboard.press('Control+z');
    await page.waitForFunction(() => document.querySelectorAll('.qv-tl-key').length === 2);
    assert.deepEqual((await keyframeTimes(page, 'threshold')).sort(), [0.5, 1]);
  });

  it('ends a Pulse where a keyframe is pasted inside it', async () => {
    await clickSettled((await functionsMenu(page, 'threshold')).getByRole('menuitem', { name: 'Delete all keyframes for input' }));
    await addKeyframeAt('0:02.500');
    await timeline().getByRole('button', { name: /^Keyframe threshold at 2\.500s/ }).click();
    await page.keyboard.press('Control+c');
    await clickSettled((await functionsMenu(page, 'threshold')).getByRole('menuitem', { name: 'Animation presets' }));
    await clickSettled(page.getByRole('menuitem', { name: 'Pulse' }));
    assert.equal(Math.max(...(await generatedTimes())), 3);
    await clickSettled((await functionsMenu(page, 'threshold')).getByRole('menuitem', { name: 'Paste keyframe' }));
    await page.waitForFunction(() => Math.max(...[...document.querySelectorAll('.qv-tl-key.qv-generated')].map((e) => Number(e.dataset.time))) <= 2.5);
    await page.screenshot({ path: join(shots, 'keyframe-clipboard-pulse-cut.png') });
    assert.deepEqual(pageErrors, []);
  });

  it('offers the audio drivers in "Replace with…" once the project has audio, and bakes the one chosen', async () => {
    const drivers = await openReplaceAudio('Preset region Pulse');
    const disabled = () => drivers.getByRole('menuitem').evaluateAll((els) => els.map((e) => e.disabled));
    assert.deepEqual(await disabled(), [true, true, true]);
    await page.keyboard.press('Escape');

    await page.getByRole('button', { name: 'Audio track' }).click();
    const audioPanel = page.getByRole('complementary', { name: 'Audio Track' });
    await queueDialogAnswers(target.url, [join(dir, 'pulsing.wav')]);
    await audioPanel.getByRole('button', { name: 'Add audio input' }).click();
    await clickSettled(audioPanel.getByRole('menuitem', { name: 'Audio file…' }));
    await audioPanel.locator('output[aria-label="Audio status"]', { hasText: 'Ready' }).waitFor({ timeout: 60000 });

    const offered = await openReplaceAudio('Preset region Pulse');
    assert.deepEqual(await offered.getByRole('menuitem').evaluateAll((els) => els.map((e) => e.disabled)), [false, false, false]);
    await clickSettled(offered.getByRole('menuitem', { name: 'Audio Level', exact: true }));
    await timeline().getByRole('button', { name: 'Preset region Audio Level' }).waitFor();
    // One keyframe a frame over the region that ended at 2.5 s, every one on the 30 fps grid.
    await page.waitForFunction(() => document.querySelectorAll('.qv-tl-key.qv-generated').length === 76, null, { timeout: 30000 });
    const times = await generatedTimes();
    assert.deepEqual(times.filter((t) => Math.abs(t * 30 - Math.round(t * 30)) > 1e-6), []);
    await page.screenshot({ path: join(shots, 'keyframe-clipboard-replaced-by-driver.png') });
    assert.deepEqual(pageErrors, []);
  });
});
