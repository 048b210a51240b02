// A project moved to another folder, against quorvane-testhost: its video layer refers to
// clip.mp4 beside the project, and in the new folder another clip of that name (another size
// and frame rate) sits there. Opening lists the clip as missing media, saving keeps the
// layer's saved clip facts, and the original clip can still be located afterwards.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { openMediaAsUser, queueDialogAnswers, writeRampFixture } from './media.mjs';
import { clickSettled } from './menu-motion.mjs';
import { launchBrowser, startTarget } from './server.mjs';
import { until } from './wait.mjs';

function writeClip(path, size, rate) {
  execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', `testsrc2=size=${size}:rate=${rate}:duration=1`, '-c:v', 'libx264', '-preset', 'veryfast', '-pix_fmt', 'yuv420p', '-y', path]);
  return path;
}

function videoLayerOf(archive) {
  const manifest = JSON.parse(execFileSync('unzip', ['-p', archive, 'manifest.json'], { encoding: 'utf8', maxBuffer: 1 << 26 }));
  const layer = manifest.items.find((i) => i.parameters?.sourceKind === 'video');
  const p = layer.parameters;
  return { videoPath: p.videoPath, mediaFps: p.mediaFps, frameCount: p.frameCount, assetWidth: p.assetWidth, assetHeight: p.assetHeight };
}

describe('a video layer of a moved project', { skip: !process.env.QV_E2E_URL && 'needs quorvane-testhost' }, () => {
  let target;
  let browser;
  let page;
  let dir;
  const pageErrors = [];

  const missingMedia = () => page.getByRole('dialog', { name: 'Missing media' });
  const token = () => new URL(target.url).searchParams.get('token');

  async function projectMenu(item) {
    await page.getByRole('button', { name: /^Project menu: / }).click();
    await clickSettled(page.getByRole('menuitem', { name: item }));
  }

  async function openProject(archive) {
    await page.getByRole('button', { name: 'Open Project' }).waitFor();
    await queueDialogAnswers(target.url, [archive]);
    await page.getByRole('button', { name: 'Open Project' }).click();
    await page.getByRole('button', { name: 'Project menu: Moved' }).waitFor({ timeout: 60000 });
  }

  // Ctrl+S, waiting until the archive at `archive` has been replaced (the save writes a new
  // file and moves it over the old one).
  async function saveWithShortcut(archive) {
    const before = statSync(archive).ino;
    await page.evaluate(() => document.activeElement?.blur?.());
    await page.keyboard.press('Control+s');
    await until(() => statSync(archive).ino !== before, `${archive} saved again`);
  }

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'qv-moved-video-layer-e2e-'));
    target = await startTarget();
    browser = await launchBrowser(['--disable-3d-apis']);
    page = await (await browser.newContext({ viewport: { width: 1400, height: 900 } })).newPage();
    page.on('pageerror', (e) => pageErrors.push(String(e)));
    await page.goto(target.url, { waitUntil: 'load' });
    await page.locator('.qv-title-bar').waitFor({ timeout: 15000 });
  });

  after(async () => {
    await browser?.close();
    await target?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  it('keeps the saved clip facts when another file sits at the path, and takes the original back', async () => {
    const first = join(dir, 'first');
    const moved = join(dir, 'moved');
    const originals = join(dir, 'originals');
    for (const d of [first, moved, originals]) mkdirSync(d);
    await openMediaAsUser(page, target.url, writeRampFixture(join(first, 'ramp.png'), 96, 64));
    writeClip(join(first, 'clip.mp4'), '80x60', 25);
    const dropped = await fetch(new URL('/invoke/plugin%3Aevent%7Cemit', target.url), {
      method: 'POST',
      headers: { 'x-quorvane-token': token(), 'content-type': 'application/json' },
      body: JSON.stringify({ event: 'window:file-drop', payload: { type: 'drop', paths: [join(first, 'clip.mp4')] } }),
    });
    assert.equal(dropped.status, 200);
    await page.getByRole('treeitem', { name: 'Video', exact: true }).waitFor({ timeout: 30000 });

    // Saved with Relative media storage, the dialog's choice for a project made from media.
    await projectMenu('Save As');
    const saveDialog = page.getByRole('dialog', { name: /^Save Project/ });
    await saveDialog.getByRole('textbox', { name: 'Name' }).fill('Moved');
    await queueDialogAnswers(target.url, [join(first, 'moved.qvane')]);
    await saveDialog.getByRole('button', { name: 'Save', exact: true }).click();
    await saveDialog.waitFor({ state: 'hidden' });
    const saved = videoLayerOf(join(first, 'moved.qvane'));
    assert.deepEqual(saved, { videoPath: 'clip.mp4', mediaFps: 25, frameCount: 25, assetWidth: 80, assetHeight: 60 });
    await projectMenu(/^Close Project/);

    // The project and its picture move on; the clip stays behind, and another clip takes its name.
    copyFileSync(join(first, 'moved.qvane'), join(moved, 'moved.qvane'));
    copyFileSync(join(first, 'ramp.png'), join(moved, 'ramp.png'));
    writeClip(join(moved, 'clip.mp4'), '64x48', 30);
    writeClip(join(originals, 'clip.mp4'), '80x60', 25);
    rmSync(first, { recursive: true });

    await openProject(join(moved, 'moved.qvane'));
    await missingMedia().getByText('The selected file has a different').waitFor({ timeout: 30000 });
    await missingMedia().getByRole('button', { name: 'Close', exact: true }).last().click();
    await missingMedia().waitFor({ state: 'hidden' });
    await saveWithShortcut(join(moved, 'moved.qvane'));
    assert.deepEqual(videoLayerOf(join(moved, 'moved.qvane')), saved, 'the save keeps what the layer was made with');

    await projectMenu(/^Close Project/);
    await openProject(join(moved, 'moved.qvane'));
    await missingMedia().getByRole('button', { name: 'Locate clip.mp4' }).waitFor({ timeout: 30000 });
    await queueDialogAnswers(target.url, [join(originals, 'clip.mp4')]);
    await missingMedia().getByRole('button', { name: 'Locate clip.mp4' }).click();
    await missingMedia().getByText('No external media needs relinking.').waitFor({ timeout: 30000 });
    assert.equal(await missingMedia().getByText('Media recovery failed').count(), 0);
    await missingMedia().getByRole('button', { name: 'Close', exact: true }).last().click();
    await saveWithShortcut(join(moved, 'moved.qvane'));
    const relinked = videoLayerOf(join(moved, 'moved.qvane'));
    assert.deepEqual({ ...relinked, videoPath: relinked.videoPath.replace(/\\/g, '/') }, { ...saved, videoPath: '../originals/clip.mp4' });
    assert.deepEqual(pageErrors, []);
  });
});
