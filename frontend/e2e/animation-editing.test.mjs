// Editing animation as a user does it against quorvane-testhost: a keyframe copied on a 3 s
// timeline and pasted from the functions button after the project grew to 6 s goes through
// the "Paste animation" question; the region inspector plots a Sine LFO's keyframes and edits
// the linked base animation's own parameters; a duration typed key by key is taken whole and a
// held Enter flips a transport toggle once; a keyframe added inside a Pulse holds its value
// after the Pulse, and a Pulse switched off is left out of the exported video (Debian's FFmpeg)
// as it is left out of the preview; two keyframes left past a shortened end, dragged or typed
// back together, are never both held at the end; keyframes of an effect's own animation fitted
// to the timeline stay where they were put when the project is saved and opened again.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { closeAndReopenProject, openMediaAsUser, queueDialogAnswers, writeEdgeFixture } from './media.mjs';
import { artifactsDir, launchBrowser, startTarget } from './server.mjs';
import { functionsMenu as menuOf, keyframeTimes as timesOf, seekTo as seekAs } from './timeline-user.mjs';
import { clickSettled, popupsGone } from './menu-motion.mjs';

describe('editing animation', { skip: !process.env.QV_E2E_URL && 'needs quorvane-testhost' }, () => {
  let target;
  let browser;
  let page;
  let dir;
  const shots = artifactsDir();
  const pageErrors = [];

  const inspector = () => page.getByRole('complementary', { name: 'Inspector' });
  const timeline = () => page.getByRole('region', { name: 'Timeline' });

  const functionsMenu = (path) => menuOf(page, path);
  const seekTo = (text) => seekAs(page, text);
  const keyframeTimes = (path) => timesOf(page, path);

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'qv-animation-editing-e2e-'));
    const fixture = writeEdgeFixture(join(dir, 'edge.png'), 240, 160);
    target = await startTarget();
    browser = await launchBrowser();
    const context = await browser.newContext({ viewport: { width: 1400, height: 950 } });
    page = await context.newPage();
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
  });

  after(async () => {
    await browser?.close();
    await target?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  it('asks how a keyframe copied on a 3 s timeline fits a 6 s project, and fits it', async () => {
    await seekTo('0:01.000');
    await clickSettled((await functionsMenu('threshold')).getByRole('menuitem', { name: 'Add keyframe at playhead' }));
    assert.deepEqual(await keyframeTimes('threshold'), [1]);
    await timeline().getByRole('button', { name: /^Keyframe threshold at 1\.000s/ }).click();
    await page.keyboard.press('Control+c');

    const seconds = timeline().getByRole('spinbutton', { name: 'Animation duration seconds' });
    await seconds.fill('6');
    await seconds.press('Tab');
    await clickSettled((await functionsMenu('threshold')).getByRole('menuitem', { name: 'Paste keyframe' }));
    const dialog = page.getByRole('dialog', { name: 'Paste animation' });
    await dialog.getByText('The copied animation comes from a 3s timeline. This project is 6s.').waitFor();
    await dialog.getByText('Fit to Timeline scales the copied timing to 6s.').waitFor();
    await page.screenshot({ path: join(shots, 'animation-paste-question.png'), animations: 'disabled' });
    await dialog.getByRole('button', { name: 'Fit to Timeline' }).click();
    await dialog.waitFor({ state: 'hidden' });
    assert.deepEqual(await keyframeTimes('threshold'), [1, 2]);

    // Keep Timing pastes at the copied second.
    await clickSettled((await functionsMenu('threshold')).getByRole('menuitem', { name: 'Paste keyframe' }));
    await page.getByRole('dialog', { name: 'Paste animation' }).getByRole('button', { name: 'Keep Timing' }).click();
    assert.deepEqual(await keyframeTimes('threshold'), [1, 1, 2]);
    await page.screenshot({ path: join(shots, 'animation-pasted-fit.png') });
  });

  it('plots a Sine LFO region and edits its linked base animation', async () => {
    await clickSettled((await functionsMenu('threshold')).getByRole('menuitem', { name: 'Delete all keyframes for input' }));
    await clickSettled((await functionsMenu('threshold')).getByRole('menuitem', { name: 'Modulators' }));
    await clickSettled(page.getByRole('menuitem', { name: 'Sine LFO' }));
    await timeline().getByRole('button', { name: 'Preset region Sine LFO' }).waitFor();
    const plot = inspector().getByRole('img', { name: 'Sine LFO keyframe preview' });
    const curve = () => plot.locator('path').getAttribute('d');
    const before = await curve();
    const rate = inspector().getByRole('spinbutton', { name: 'Rate' });
    await rate.fill('5');
    await rate.press('Enter');
    await page.waitForFunction((d) => document.querySelector('.qv-kf-preview path')?.getAttribute('d') !== d, before);
    await plot.screenshot({ path: join(shots, 'animation-region-preview.png') });
    // The plot spans its box: the curve reaches near the top and the bottom.
    const ys = (await curve()).match(/,(-?[\d.]+)/g).map((s) => Number(s.slice(1)));
    assert.ok(Math.min(...ys) < 8 && Math.max(...ys) > 48, `curve spans the plot (${Math.min(...ys)}..${Math.max(...ys)})`);

    await inspector().getByRole('checkbox', { name: 'Link base animation preset' }).check();
    await inspector().getByRole('combobox', { name: 'Animation preset' }).selectOption('shimmy');
    const linked = inspector().getByRole('group', { name: 'Linked preset' });
    assert.equal(await linked.getByRole('spinbutton', { name: 'Duration' }).inputValue(), '1');
    const keysBefore = (await keyframeTimes('threshold')).length;
    const plotBefore = await curve();
    const cycles = linked.getByRole('spinbutton', { name: 'Cycles' });
    await cycles.fill('16');
    await cycles.press('Enter');
    await page.waitForFunction((d) => document.querySelector('.qv-kf-preview path')?.getAttribute('d') !== d, plotBefore);
    assert.ok((await keyframeTimes('threshold')).length >= keysBefore);
    await page.screenshot({ path: join(shots, 'animation-linked-preset.png') });
    assert.deepEqual(pageErrors, []);
  });

  it('takes a duration typed key by key as a whole, and a held Enter flips the loop once', async () => {
    const seconds = timeline().getByRole('spinbutton', { name: 'Animation duration seconds' });
    const playhead = timeline().getByRole('button', { name: 'Playhead time' });
    await seekTo('0:02.500');
    // "10" over the selected 6: the "1" on the way is no duration that clamps the playhead.
    await seconds.click();
    await page.keyboard.press('Control+a');
    await page.keyboard.type('10');
    await page.keyboard.press('Enter');
    assert.equal(await seconds.inputValue(), '10');
    assert.equal(await playhead.textContent(), '00:02.500');
    // Emptied key by key, the field stays empty and takes the next digits alone.
    for (let i = 0; i < 2; i++) await page.keyboard.press('Backspace');
    assert.equal(await seconds.inputValue(), '');
    await page.keyboard.type('6');
    await page.keyboard.press('Enter');
    assert.equal(await seconds.inputValue(), '6');

    const loop = timeline().getByRole('button', { name: 'Loop' });
    const was = await loop.getAttribute('aria-pressed');
    await loop.focus();
    for (let i = 0; i < 3; i++) await page.keyboard.down('Enter');
    await page.keyboard.up('Enter');
    assert.notEqual(await loop.getAttribute('aria-pressed'), was, 'one flip however often the held key repeats');
    await loop.click();
    assert.equal(await loop.getAttribute('aria-pressed'), was);
    assert.deepEqual(pageErrors, []);
  });

  it('holds a keyframe added inside a Pulse after it, and exports a Pulse switched off as the preview shows it', async () => {
    await clickSettled((await functionsMenu('threshold')).getByRole('menuitem', { name: 'Delete all keyframes for input' }));
    const seconds = timeline().getByRole('spinbutton', { name: 'Animation duration seconds' });
    await seconds.fill('1');
    await seconds.press('Tab');
    await timeline().getByRole('combobox', { name: 'Frame rate' }).selectOption('30');
    await clickSettled((await functionsMenu('threshold')).getByRole('menuitem', { name: 'Animation presets' }));
    await clickSettled(page.getByRole('menuitem', { name: 'Pulse' }));
    await timeline().getByRole('button', { name: 'Preset region Pulse' }).waitFor();
    // The threshold row shows the value at the playhead, once the seek has been drawn.
    const shownAt = async (time) => {
      await seekTo(time);
      await timeline().getByRole('button', { name: 'Playhead time' }).and(page.getByText(`0${time}`, { exact: true })).waitFor();
      await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
      return inspector().locator('[data-parameter-path="threshold"] input').inputValue();
    };
    const peak = await shownAt('0:00.500');
    const rising = await shownAt('0:00.250');
    assert.notEqual(rising, peak);

    // Added at 0.25 s on the rising Pulse, the keyframe ends the Pulse there and holds its value.
    await clickSettled((await functionsMenu('threshold')).getByRole('menuitem', { name: 'Add keyframe at playhead' }));
    for (const time of ['0:00.500', '0:01.000']) assert.equal(await shownAt(time), rising, `the added keyframe holds at ${time}`);
    await clickSettled((await functionsMenu('threshold')).getByRole('menuitem', { name: /^Delete keyframe \(f7 · 0\.25s\)$/ }));

    // The Pulse over the whole second again, switched off: the threshold stays where it started
    // in the preview and in every exported frame (at its peak the edge fixture turns black). The
    // bar is clicked beside its keyframes, which lie over it.
    const bar = timeline().getByRole('button', { name: 'Preset region Pulse' });
    const beside = async () => ({ x: 30, y: (await bar.boundingBox()).height / 2 });
    await bar.click({ position: await beside() });
    const end = inspector().getByRole('spinbutton', { name: 'End', exact: true });
    await end.fill('1');
    await end.press('Enter');
    const start = await shownAt('0:00.000');
    await bar.click({ button: 'right', position: await beside() });
    await clickSettled(page.getByRole('menu', { name: 'Timeline menu' }).getByRole('menuitem', { name: 'Disable animation' }));
    assert.equal(await shownAt('0:00.500'), start);
    const out = join(dir, 'pulse-off.mov');
    const exportDialog = page.getByRole('dialog', { name: 'Export Animation' });
    const choose = async (label, option) => {
      await popupsGone(page);
      await exportDialog.getByRole('combobox', { name: label }).click();
      await clickSettled(page.locator('.ant-select-dropdown:visible').getByTitle(option, { exact: true }));
    };
    await page.getByRole('button', { name: /^Project menu: / }).click();
    await clickSettled(page.getByRole('menuitem', { name: 'Export Animation' }));
    await exportDialog.getByRole('button', { name: 'Export', exact: true }).and(page.locator(':enabled')).waitFor();
    await choose('Format', 'MOV');
    await choose('Codec', 'PRORES');
    await queueDialogAnswers(target.url, [out]);
    await exportDialog.getByRole('button', { name: 'Export', exact: true }).click();
    await page.locator('.ant-notification-notice').filter({ hasText: 'Export complete' }).filter({ hasText: out }).waitFor({ timeout: 120000 });
    assert.ok(existsSync(out));
    const frame = (n) => execFileSync('ffmpeg', ['-v', 'error', '-i', out, '-vf', `select=eq(n\\,${n})`, '-vframes', '1', '-f', 'rawvideo', '-pix_fmt', 'gray', '-']);
    for (const n of [0, 8, 15, 22, 29]) {
      const px = frame(n);
      const white = px.filter((v) => v > 127).length / px.length;
      assert.ok(Math.abs(white - 0.5) < 0.05, `exported frame ${n} keeps its right half white (${white.toFixed(3)})`);
    }
    await page.screenshot({ path: join(shots, 'animation-pulse-off.png') });
    assert.deepEqual(pageErrors, []);
  });

  it('brings two keyframes past a shortened end back by dragging and typing without holding both at the end', async () => {
    await clickSettled((await functionsMenu('threshold')).getByRole('menuitem', { name: 'Delete all keyframes for input' }));
    const seconds = timeline().getByRole('spinbutton', { name: 'Animation duration seconds' });
    await seconds.fill('6');
    await seconds.press('Tab');
    const value = inspector().getByRole('spinbutton', { name: 'Value' });
    for (const [time, v] of [['0:01.000', 10], ['0:04.000', 100], ['0:05.000', 200]]) {
      await seekTo(time);
      await clickSettled((await functionsMenu('threshold')).getByRole('menuitem', { name: 'Add keyframe at playhead' }));
      await value.fill(String(v));
      await value.press('Enter');
    }
    await seconds.fill('3');
    await seconds.press('Tab');
    const marks = timeline().getByRole('button', { name: /^Keyframe threshold at/ });
    const centre = async (n) => {
      const b = await marks.nth(n).boundingBox();
      return { x: b.x + b.width / 2, y: b.y + b.height / 2 };
    };
    const [one, four] = [await centre(0), await centre(1)];
    await marks.nth(1).click();
    await marks.nth(2).click({ modifiers: ['Control'] });

    // Half a second earlier both would be held at the 3 s end, one hiding the other: they stay.
    await page.mouse.move(four.x, four.y);
    await page.mouse.down();
    await page.waitForTimeout(200);
    await page.mouse.move(four.x - (four.x - one.x) / 6, four.y, { steps: 4 });
    await page.mouse.up();
    assert.deepEqual(await keyframeTimes('threshold'), [1, 4, 5]);
    const time = inspector().getByRole('spinbutton', { name: 'Time' });
    await time.fill('3.5');
    await time.press('Enter');
    assert.deepEqual(await keyframeTimes('threshold'), [1, 4, 5]);
    // Two seconds earlier both are inside, each with its value.
    await time.fill('2');
    await time.press('Enter');
    assert.deepEqual(await keyframeTimes('threshold'), [1, 2, 3]);
    await seekTo('0:03.000');
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
    assert.equal(await inspector().locator('[data-parameter-path="threshold"] input').inputValue(), '200');
    await page.screenshot({ path: join(shots, 'animation-past-end-moved.png') });
    assert.deepEqual(pageErrors, []);
  });

  it('keeps the keyframes of an effect\u2019s own animation where Fit to Timeline put them when the project is saved and opened again', async () => {
    // A Modulation layer sweeps its phase over the 3 s the project has when it is added.
    const box = page.getByRole('combobox', { name: 'search effects' });
    await box.fill('modulation');
    await box.press('Enter');
    await inspector().getByRole('heading', { name: 'Modulation' }).waitFor();
    const group = timeline().locator('.qv-tl-header.qv-bundle');
    await group.click();
    await timeline().getByRole('button', { name: /^Keyframe phase at/ }).first().waitFor();
    const swept = await keyframeTimes('phase');
    assert.equal(swept.length, 3);
    assert.equal(swept[0], 0);
    assert.equal(swept[2], 3);
    const seconds = timeline().getByRole('spinbutton', { name: 'Animation duration seconds' });
    await seconds.fill('6');
    await seconds.press('Tab');
    // The sweep stretched over the 6 s: its first and last keyframes fitted to the timeline.
    const marks = timeline().getByRole('button', { name: /^Keyframe phase at/ });
    await marks.first().click();
    await marks.last().click({ modifiers: ['Control'] });
    await marks.last().click({ button: 'right' });
    await clickSettled(page.getByRole('menu', { name: 'Timeline menu' }).getByRole('menuitem', { name: 'Fit to Timeline' }));
    assert.deepEqual(await keyframeTimes('phase'), [0, swept[1], 6]);

    const archive = join(dir, 'fitted sweep.qvane');
    await page.getByRole('button', { name: /^Project menu: / }).click();
    await clickSettled(page.getByRole('menuitem', { name: /^Save\b/ }).first());
    const save = page.getByRole('dialog', { name: /Save Project/ });
    await save.getByRole('textbox', { name: 'Name' }).fill('Fitted sweep');
    await queueDialogAnswers(target.url, [archive]);
    await clickSettled(save.getByRole('button', { name: 'Save', exact: true }));
    await save.waitFor({ state: 'hidden' });
    await closeAndReopenProject(page, target.url, archive);
    await timeline().getByRole('toolbar', { name: 'Transport' }).waitFor();
    if ((await group.getAttribute('aria-expanded')) === 'false') await group.click();
    await marks.first().waitFor();
    assert.deepEqual(await keyframeTimes('phase'), [0, swept[1], 6]);
    assert.deepEqual(pageErrors, []);
  });

  it('resizes a Pulse from the edge handle its own first keyframe is drawn over', async () => {
    const box = page.getByRole('combobox', { name: 'search effects' });
    await box.fill('drop shadow');
    await box.press('Enter');
    await inspector().getByRole('heading', { name: 'Drop Shadow' }).waitFor();
    await clickSettled((await functionsMenu('blurRadius')).getByRole('menuitem', { name: 'Animation presets' }));
    await clickSettled(page.getByRole('menu', { name: 'Animation presets' }).getByRole('menuitem', { name: 'Pulse' }));
    const bar = timeline().getByRole('button', { name: 'Preset region Pulse' });
    const e = await bar.locator('.qv-tl-region-edge.qv-start').boundingBox();
    const b = await bar.boundingBox();
    // The middle of the start handle lies under the region's own keyframe at 0 s.
    const at = { x: e.x + e.width / 2, y: e.y + e.height / 2 };
    const under = await page.evaluate(({ x, y }) => document.elementFromPoint(x, y)?.getAttribute('aria-label'), at);
    assert.equal(under, 'Keyframe blurRadius at 0.000s');
    await page.mouse.move(at.x, at.y);
    await page.mouse.down();
    await page.waitForTimeout(200);
    await page.mouse.move(at.x + b.width / 4, at.y, { steps: 4 });
    await page.mouse.up();
    // The bar keeps its end and starts a quarter later; its keyframes start with it.
    const moved = await bar.boundingBox();
    assert.ok(Math.abs(moved.x - (b.x + b.width / 4)) < 3 && Math.abs(moved.x + moved.width - (b.x + b.width)) < 2, `bar ${b.x}+${b.width} became ${moved.x}+${moved.width}`);
    const [first] = await keyframeTimes('blurRadius');
    assert.ok(first > 0, `the first keyframe (${first} s) follows the region's start`);
    assert.deepEqual(pageErrors, []);
  });
});
