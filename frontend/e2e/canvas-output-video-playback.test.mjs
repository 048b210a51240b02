import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { mainUrl, openOutputPage, openOutputWindowInLive, realtimeUrl } from './canvas-output-pages.mjs';
import { openMediaAsUser } from './media.mjs';
import { artifactsDir, launchBrowser } from './server.mjs';

// A video played with the Canvas Output window open, against quorvane-testhost: the window
// takes its frames in real time, so a video layer that is not alone in the stack shows the
// frames its playback prefetch decoded ahead. The frames of the fixture carry their own number
// as 16 black or white blocks (bit 15 always set), so the window's picture can be read back.

const W = 128;
const H = 64;
const FRAMES = 90;

describe('Canvas Output while a video layer plays', { skip: (!mainUrl || !realtimeUrl || !process.env.QV_E2E_HOST_LOG) && 'needs quorvane-testhost' }, () => {
  let browser;
  let editor;
  let output;
  let dir;
  const pageErrors = [];

  const timeline = () => editor.getByRole('region', { name: 'Timeline' });
  const frame = async () => Number(((await timeline().getByRole('button', { name: 'Playhead frame' }).textContent()) ?? 'f0').slice(1));
  // The frame number the window shows, or -1 when its picture is no frame of the fixture.
  const shownNumber = () =>
    output.evaluate(
      ([w, h]) => {
        const c = document.querySelector('.qv-output-canvas');
        if (!c || c.width !== w || c.height !== h) return -1;
        const data = c.getContext('2d').getImageData(0, 0, w, h).data;
        let n = 0;
        for (let b = 0; b < 16; b++) {
          const x = (b % 8) * 16 + 8;
          const y = Math.floor(b / 8) * 32 + 16;
          if (data[(y * w + x) * 4] > 127) n |= 1 << b;
        }
        return n & 0x8000 ? n - 0x8000 : -1;
      },
      [W, H],
    );

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'qv-canvas-output-video-e2e-'));
    const clip = join(dir, 'numbered.mp4');
    const blocks = "geq=lum='if(mod(floor((N+32768)/pow(2,floor(X/16)+8*floor(Y/32))),2),235,16)':cb=128:cr=128";
    execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', `color=c=black:s=${W}x${H}:r=30`, '-frames:v', String(FRAMES), '-vf', `${blocks},format=yuv420p`, '-c:v', 'libx264', clip]);
    browser = await launchBrowser(['--disable-3d-apis']);
    editor = await (await browser.newContext({ viewport: { width: 1400, height: 950 } })).newPage();
    editor.on('pageerror', (e) => pageErrors.push(String(e)));
    await editor.goto(mainUrl, { waitUntil: 'load' });
    await editor.locator('.qv-title-bar').waitFor({ timeout: 15000 });
    await openMediaAsUser(editor, mainUrl, clip);
    // An effect over the video: the stack is more than the video layer alone.
    const box = editor.getByRole('combobox', { name: 'search effects' });
    await box.fill('threshold');
    await box.press('Enter');
    const effect = editor.getByRole('complementary', { name: 'Inspector' });
    await effect.getByRole('heading', { name: 'Threshold' }).waitFor();
    output = await openOutputPage(browser, pageErrors);
  });

  after(async () => {
    await browser?.close();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  it('plays the video on past its first second, each frame in the window a frame of the video', async () => {
    await openOutputWindowInLive(editor, output);
    await output.waitForFunction((w) => document.querySelector('.qv-output-canvas')?.width === w, W, { timeout: 20000 });

    const playing = timeline().locator('button[aria-label="Play / pause"][aria-pressed="true"]');
    await timeline().getByRole('button', { name: 'Play / pause' }).click();
    await playing.waitFor();
    // Two seconds of the three: well past the frames the prefetch decodes before playback starts.
    const seen = [];
    while ((await frame()) < 60 && (await playing.count()) === 1) seen.push(await shownNumber());
    const stopped = (await playing.count()) === 0;
    const notices = await editor.locator('.ant-notification-notice').allTextContents();
    await output.screenshot({ path: join(artifactsDir(), 'canvas-output-video-playback.png') });
    assert.equal(stopped, false, `playback stopped at f${await frame()}: ${notices.join(' | ')}`);
    await timeline().getByRole('button', { name: 'Play / pause' }).click();
    await timeline().locator('button[aria-label="Play / pause"][aria-pressed="false"]').waitFor();
    assert.ok(
      seen.every((n) => n >= 0 && n < FRAMES),
      `the window showed only frames of the video: ${seen.join(',')}`,
    );
    assert.ok(Math.max(...seen) >= 45, `the window followed the video past its first second: ${seen.join(',')}`);
    assert.deepEqual(pageErrors, []);
  });
});
