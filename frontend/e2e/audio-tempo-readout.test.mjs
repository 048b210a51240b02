// The tempo readouts of the audio panel against quorvane-testhost with Debian's FFmpeg: a steady
// tone and a sine sweep have no beat, so "Tempo" reads "—" beside "No stable beat" (no BPM stands
// in for the missing tempo); a 120 BPM click track reads "120 BPM", "Detected".
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { addAudioFileAsUser } from './audio-user.mjs';
import { openMediaInVideoMode, writeRampFixture } from './media.mjs';
import { clickSettled } from './menu-motion.mjs';
import { launchBrowser, startTarget } from './server.mjs';

const SOURCES = [
  ['tone.wav', 'sine=frequency=440:sample_rate=44100:duration=3', ['—', '—', 'No stable beat']],
  ['sweep.wav', "aevalsrc='sin(2*PI*(100+500*t)*t)':s=44100:d=4", ['—', '—', 'No stable beat']],
  ['click-120.wav', "aevalsrc='if(lt(mod(t,0.5),0.01),0.9*sin(2*PI*1000*t),0)':s=44100:d=6", ['120 BPM', null, 'Detected']],
];

describe('the tempo readouts of the audio panel', { skip: !process.env.QV_E2E_HOST_EXE && 'needs quorvane-testhost (QV_E2E_HOST_EXE)', timeout: 300000 }, () => {
  let target;
  let browser;
  let page;
  let dir;
  const pageErrors = [];
  const audioPanel = () => page.getByRole('complementary', { name: 'Audio Track' });
  const readout = (label) => audioPanel().locator(`output[aria-label="${label}"]`).textContent();

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'qv-audio-tempo-readout-e2e-'));
    for (const [name, source] of SOURCES) execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', source, '-ac', '1', join(dir, name)]);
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

  for (const [name, , [tempo, confidence, detection]] of SOURCES) {
    it(`${name} reads Tempo "${tempo}", Detection "${detection}"`, async () => {
      await addAudioFileAsUser(page, target.url, join(dir, name));
      const options = audioPanel().getByRole('button', { name: `Options for ${name}` });
      await options.waitFor();
      await audioPanel().locator('output[aria-label="Audio status"]', { hasText: 'Ready' }).waitFor({ timeout: 60000 });
      assert.equal(await readout('Detected tempo'), tempo);
      if (confidence !== null) assert.equal(await readout('Confidence'), confidence);
      assert.equal(await readout('Detection'), detection);
      await options.click();
      await clickSettled(audioPanel().getByRole('menuitem', { name: 'Remove input' }));
      await options.waitFor({ state: 'detached' });
    });
  }

  it('raised no page errors', () => assert.deepEqual(pageErrors, []));
});
