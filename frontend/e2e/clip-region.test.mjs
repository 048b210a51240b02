// A video clip on the timeline as a user moves it against quorvane-testhost: attaching a
// video to a media layer gives the layer a "Clip" region; dragging the region's bar moves the
// clip itself (the layer's timeline offset follows), in one undoable step "Edited linked video
// clip" (undo brings the clip and its region back together); switching "Link visibility to
// clip" off leaves the region as a plain one; a looping clip's region reaches the end of a
// project made longer, in the step of the new length, and is saved so.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { manifestOf, openMediaAsUser, queueDialogAnswers, searchAndAddEffect, writeEdgeFixture } from './media.mjs';
import { clickSettled } from './menu-motion.mjs';
import { seekTo } from './timeline-user.mjs';
import { artifactsDir, launchBrowser, startTarget } from './server.mjs';

describe('a video clip on the timeline', { skip: !process.env.QV_E2E_URL && 'needs quorvane-testhost' }, () => {
  let target;
  let browser;
  let page;
  let dir;
  const shots = artifactsDir();
  const pageErrors = [];
  // The history logs each undo and redo with the label of the step it arrives at.
  const steps = [];

  const inspector = () => page.getByRole('complementary', { name: 'Inspector' });
  const timeline = () => page.getByRole('region', { name: 'Timeline' });
  const clipBar = () => timeline().getByRole('button', { name: 'Preset region Clip' });
  const offset = () => inspector().getByRole('textbox', { name: 'Timeline Offset', exact: true });

  const queueDialog = (answers) => queueDialogAnswers(target.url, answers);
  const canvasShot = () => page.locator('canvas.qv-canvas-element').screenshot();
  // The canvas once two shots in a row agree (a render in flight has landed).
  async function steadyCanvas() {
    let last = await canvasShot();
    for (let i = 0; i < 100; i++) {
      await page.waitForTimeout(100);
      const next = await canvasShot();
      if (next.equals(last)) return next;
      last = next;
    }
    return last;
  }
  // Whether the canvas comes to show `shot` (or, with `differ`, anything but `shot`) within 10 s.
  async function canvasBecomes(shot, differ = false) {
    for (let i = 0; i < 100; i++) {
      if ((await canvasShot()).equals(shot) !== differ) return true;
      await page.waitForTimeout(100);
    }
    return false;
  }

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'qv-clip-region-e2e-'));
    const fixture = writeEdgeFixture(join(dir, 'edge.png'), 240, 160);
    target = await startTarget();
    browser = await launchBrowser();
    const context = await browser.newContext({ viewport: { width: 1400, height: 950 } });
    page = await context.newPage();
    page.on('pageerror', (e) => pageErrors.push(String(e)));
    page.on('request', (r) => {
      if (!r.url().includes('log_from_frontend')) return;
      const record = JSON.parse(r.postData() ?? '{}').record;
      if (record?.target === 'quorvane::ui::history' && (record.message === 'undo' || record.message === 'redo')) steps.push(`${record.message} ${record.fields?.label}`);
    });
    await page.goto(target.url, { waitUntil: 'load' });
    await page.locator('.qv-title-bar').waitFor({ timeout: 15000 });
    await openMediaAsUser(page, target.url, fixture);
  });

  after(async () => {
    await browser?.close();
    await target?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  it('drags the Clip region of an attached video and the clip moves with it, in one undo step', async () => {
    // Two seconds of video at 10 fps on the default timeline.
    const video = join(dir, 'clip.mp4');
    execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc=size=160x90:rate=10', '-frames:v', '20', '-pix_fmt', 'yuv420p', video]);
    await searchAndAddEffect(page, 'video', 'Video');
    await inspector().getByRole('heading', { name: 'Video' }).waitFor();
    await queueDialog([video]);
    await inspector().getByRole('button', { name: 'Choose file…' }).click();

    // The attached clip brings its visibility region, and the timeline shows it.
    await clipBar().waitFor({ timeout: 20000 });
    assert.equal(Number(await offset().inputValue()), 0);
    await page.screenshot({ path: join(shots, 'clip-region-attached.png') });
    // The bar starts under the row's label ("enabled"): its own label "Clip" is written after
    // that one, not over it.
    const rowLabel = await timeline().locator('.qv-tl-row', { has: page.getByRole('button', { name: 'Preset region Clip' }) }).locator('.qv-tl-row-label').boundingBox();
    const barLabel = await clipBar().locator('.qv-tl-region-label').boundingBox();
    assert.ok(barLabel.x >= rowLabel.x + rowLabel.width, `the Clip label (${barLabel.x}..${barLabel.x + barLabel.width}) overlaps the row label (${rowLabel.x}..${rowLabel.x + rowLabel.width})`);

    const bar = await clipBar().boundingBox();
    const lanes = await page.locator('.qv-tl-lanes').boundingBox();
    const y = bar.y + bar.height / 2;
    const x = bar.x + bar.width / 2;
    // Drag by about a tenth of the visible lanes, well clear of the bar's edges.
    const dx = Math.round(lanes.width / 10);
    await page.mouse.move(x, y);
    await page.mouse.down();
    for (let i = 1; i <= 8; i++) await page.mouse.move(x + (dx * i) / 8, y, { steps: 2 });
    await page.mouse.up();

    let moved = 0;
    for (let i = 0; i < 50 && moved <= 0; i++) {
      moved = Number(await offset().inputValue());
      if (moved <= 0) await page.waitForTimeout(100);
    }
    assert.ok(moved > 0, `the clip's timeline offset follows the drag (${moved})`);
    const after = await clipBar().boundingBox();
    assert.ok(after.x > bar.x + dx / 2, 'the region moved with its clip');
    assert.ok(Math.abs(after.width - bar.width) < 2, 'a moved clip keeps its length');
    await page.screenshot({ path: join(shots, 'clip-region-moved.png') });

    // Undo goes back to the attached clip, its region still in place; redo is the drag's step.
    await page.locator('.qv-tl-lanes').click({ position: { x: 5, y: 5 } });
    await page.keyboard.press('Control+z');
    for (let i = 0; i < 50 && steps.length === 0; i++) await page.waitForTimeout(100);
    assert.deepEqual(steps, ['undo Attached video']);
    for (let i = 0; i < 50 && Number(await offset().inputValue()) !== 0; i++) await page.waitForTimeout(100);
    assert.equal(Number(await offset().inputValue()), 0, 'undo puts the clip back');
    const undoneBar = await clipBar().boundingBox();
    assert.ok(Math.abs(undoneBar.x - bar.x) < 2, 'the region is back where the clip is');
    await page.keyboard.press('Control+Shift+z');
    for (let i = 0; i < 50 && steps.length === 1; i++) await page.waitForTimeout(100);
    assert.deepEqual(steps, ['undo Attached video', 'redo Edited linked video clip']);
    await page.keyboard.press('Control+z');
    for (let i = 0; i < 50 && steps.length === 2; i++) await page.waitForTimeout(100);
    assert.deepEqual(pageErrors, []);
  });

  it('switching the link off keeps the region as a plain one that no longer moves the clip', async () => {
    await inspector().getByRole('switch', { name: 'Link visibility to clip' }).click();
    await page.waitForFunction(
      () => document.querySelector('[role="switch"][aria-label="Link visibility to clip"]')?.getAttribute('aria-checked') === 'false',
      null,
      { timeout: 5000 },
    );
    const bar = await clipBar().boundingBox();
    const y = bar.y + bar.height / 2;
    const x = bar.x + bar.width / 2;
    await page.mouse.move(x, y);
    await page.mouse.down();
    for (let i = 1; i <= 8; i++) await page.mouse.move(x + 10 * i, y, { steps: 2 });
    await page.mouse.up();
    await page.waitForTimeout(300);
    assert.equal(Number(await offset().inputValue()), 0, 'the clip stays where it was');
    assert.ok((await clipBar().boundingBox()).x > bar.x + 40, 'the plain region moved');
    await page.screenshot({ path: join(shots, 'clip-region-unlinked.png') });
    assert.deepEqual(pageErrors, []);
  });

  it('a looping clip stays shown to the end of a project made longer: the region follows, undo and save agree', async () => {
    const link = inspector().getByRole('switch', { name: 'Link visibility to clip' });
    await link.click();
    await page.waitForFunction(() => document.querySelector('[role="switch"][aria-label="Link visibility to clip"]')?.getAttribute('aria-checked') === 'true', null, { timeout: 5000 });
    await inspector().getByRole('switch', { name: 'Loop' }).click();
    const seconds = timeline().getByRole('spinbutton', { name: 'Animation duration seconds' });
    const length = async () => Number(await seconds.inputValue());
    assert.equal(await length(), 3, 'the timeline made for the clip is 3 s long');
    // The playhead at the project's end marks where the timeline ends.
    const endOfTimeline = async () => {
      await page.locator('.qv-tl-lanes').click({ position: { x: 5, y: 5 } });
      await page.keyboard.press('Control+ArrowRight');
      const readout = `00:0${await length()}.000`;
      await timeline().getByRole('button', { name: 'Playhead time' }).filter({ hasText: readout }).waitFor();
      return (await page.locator('.qv-tl-playhead').boundingBox()).x;
    };
    const barEnd = async () => {
      const b = await clipBar().boundingBox();
      return b.x + b.width;
    };
    assert.ok(Math.abs((await barEnd()) - (await endOfTimeline())) < 3, 'the looping clip is shown to the end');

    await seconds.fill('6');
    await seconds.press('Tab');
    for (let i = 0; i < 50 && (await length()) !== 6; i++) await page.waitForTimeout(100);
    const end = await endOfTimeline();
    const reach = await barEnd();
    await page.screenshot({ path: join(shots, 'clip-region-longer-project.png') });
    assert.ok(Math.abs(reach - end) < 3, `the Clip region ends at the new end (${reach} px, the end at ${end} px)`);
    // Past the old end the layer shows its looped clip: at 4.5 s the frame it shows at 0.5 s.
    const hidden = await steadyCanvas();
    await seekTo(page, '0:00.500');
    assert.ok(await canvasBecomes(hidden, true), 'the clip shows at 0.5 s and not at the end');
    const shown = await steadyCanvas();
    await seekTo(page, '0:04.500');
    assert.ok(await canvasBecomes(shown), 'the looped clip shows at 4.5 s');

    const archive = join(dir, 'looping clip.qvane');
    await page.getByRole('button', { name: /^Project menu: / }).click();
    await clickSettled(page.getByRole('menuitem', { name: /^Save\b/ }).first());
    const save = page.getByRole('dialog', { name: /Save Project/ });
    await queueDialog([archive]);
    await clickSettled(save.getByRole('button', { name: 'Save', exact: true }));
    await save.waitFor({ state: 'hidden' });
    const animation = manifestOf(archive).animation.project;
    assert.equal(animation.duration, 6);
    const region = animation.presetInstances.find((r) => r.source === 'clip-visibility');
    assert.deepEqual([region.startTime, region.endTime], [0, 6]);
    const enabled = animation.tracks.find((t) => t.id === region.trackId);
    assert.deepEqual(enabled.keyframes.map((k) => [k.timestamp, k.value]), [[0, true], [6, false]]);

    // Undo takes the length and the region back together.
    await page.locator('.qv-tl-lanes').click({ position: { x: 5, y: 5 } });
    await page.keyboard.press('Control+z');
    for (let i = 0; i < 50 && (await length()) !== 3; i++) await page.waitForTimeout(100);
    assert.equal(await length(), 3);
    assert.ok(Math.abs((await barEnd()) - (await endOfTimeline())) < 3, 'after undo the region ends at the old end again');
    assert.deepEqual(pageErrors, []);
  });
});
