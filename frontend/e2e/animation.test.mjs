// Animating a parameter as a user does it against quorvane-testhost: keyframes from the
// functions button, the playhead typed and scrubbed, the keyframe inspector, a Sine LFO region
// edited and converted, the keyboard transport, copy and paste of a keyframe, and undo of
// every step with its label. The frame the page renders at the playhead is compared with a
// direct render of the same stack.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { PNG } from 'pngjs';
import { artifactsDir, launchBrowser, startTarget } from './server.mjs';
import { functionsMenu as menuOf, keyframeTimes as timesOf, seekTo as seekAs } from './timeline-user.mjs';
import { clickSettled } from './menu-motion.mjs';

const W = 240;
const H = 160;

// A grey ramp from black to white: a threshold's cut moves along it.
function rampFixture(dir) {
  const png = new PNG({ width: W, height: H });
  for (let y = 0; y < H; y++) {
    for (let x = 0; x < W; x++) {
      const i = (y * W + x) * 4;
      const v = Math.round((x / (W - 1)) * 255);
      png.data.set([v, v, v, 255], i);
    }
  }
  const path = join(dir, 'ramp.png');
  writeFileSync(path, PNG.sync.write(png));
  return path;
}

const frameCommands = new Set(['render_effect_stack', 'update_effect_params']);

function commandOf(url) {
  return decodeURIComponent(new URL(url).pathname.slice('/invoke/'.length));
}

describe('animating parameters', { skip: !process.env.QV_E2E_URL && 'needs quorvane-testhost' }, () => {
  let target;
  let browser;
  let page;
  let dir;
  const shots = artifactsDir();
  const pageErrors = [];
  const frames = [];
  const fullRenders = [];

  const inspector = () => page.getByRole('complementary', { name: 'Inspector' });
  const timeline = () => page.getByRole('region', { name: 'Timeline' });
  const field = (label) => inspector().getByRole('textbox', { name: label, exact: true });
  // The undo history logs each step it takes back, with its label.
  const undone = [];

  const functionsMenu = (path) => menuOf(page, path);
  const seekTo = (text) => seekAs(page, text);
  const keyframeTimes = (path) => timesOf(page, path);

  async function settle() {
    await page.waitForFunction(() => !document.querySelector('[aria-busy="true"]'), null, { timeout: 5000 }).catch(() => {});
    await page.waitForTimeout(400);
  }

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'qv-animation-e2e-'));
    const fixture = rampFixture(dir);
    target = await startTarget();
    browser = await launchBrowser();
    const context = await browser.newContext({ viewport: { width: 1400, height: 950 } });
    page = await context.newPage();
    page.on('pageerror', (e) => pageErrors.push(String(e)));
    page.on('request', (r) => {
      const name = commandOf(r.url());
      if (name === 'render_effect_stack') fullRenders.push(r.postData());
      if (name !== 'log_from_frontend') return;
      const record = JSON.parse(r.postData() ?? '{}').record;
      if (record?.target === 'quorvane::ui::history' && record.message === 'undo') undone.push(record.fields?.label);
    });
    // Frames are taken on their way to the page: the browser's own copy of an answer's body can
    // be dropped once the page has read it, and the last frame read would then be an older one.
    await page.route(
      (u) => frameCommands.has(commandOf(u.href)),
      async (route) => {
        const response = await route.fetch();
        const body = await response.body();
        if (response.status() === 200 && body.length >= 18) frames.push(body);
        await route.fulfill({ response, body });
      },
    );
    await page.goto(target.url, { waitUntil: 'load' });
    await page.locator('.qv-title-bar').waitFor({ timeout: 15000 });
    const url = new URL(target.url);
    const answered = await fetch(new URL('/test/dialog-answers', url), {
      method: 'POST',
      headers: { 'x-quorvane-token': url.searchParams.get('token') },
      body: JSON.stringify([fixture]),
    });
    assert.equal(answered.status, 204);
    await page.getByRole('button', { name: 'New from media' }).click();
    await page.waitForFunction(() => !document.querySelector('input[aria-label="search effects"]')?.disabled);
    const box = page.getByRole('combobox', { name: 'search effects' });
    await box.fill('threshold');
    await box.press('Enter');
    await inspector().getByRole('heading', { name: 'Threshold' }).waitFor();
  });

  after(async () => {
    await browser?.close();
    await target?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  it('keys Threshold at 0 s and 1 s and shows the sampled value at 0.5 s, as the native renderer draws it', async () => {
    await field('Threshold').click();
    await field('Threshold').fill('64');
    await field('Threshold').press('Enter');
    await page.locator('.qv-title-bar').getByText('Video', { exact: true }).click();
    await timeline().getByRole('toolbar', { name: 'Transport' }).waitFor();
    await clickSettled((await functionsMenu('threshold')).getByRole('menuitem', { name: 'Add keyframe at playhead' }));
    await seekTo('0:01.000');
    await clickSettled((await functionsMenu('threshold')).getByRole('menuitem', { name: 'Add keyframe at playhead' }));
    assert.deepEqual(await keyframeTimes('threshold'), [0, 1]);
    const value = inspector().getByRole('spinbutton', { name: 'Value' });
    await value.fill('192');
    await value.press('Enter');
    await page.screenshot({ path: join(shots, 'animation-keyframes.png') });

    // Scrub the ruler to the middle of the two keyframes.
    const ruler = timeline().getByRole('slider', { name: 'Timeline ruler' });
    const rb = await ruler.boundingBox();
    const xAt = (t) => rb.x + 16 + (t / 3) * (rb.width - 32);
    await page.mouse.move(xAt(0.1), rb.y + rb.height / 2);
    await page.mouse.down();
    for (const t of [0.2, 0.3, 0.4, 0.5]) await page.mouse.move(xAt(t), rb.y + rb.height / 2);
    await page.mouse.up();
    await seekTo('0:00.500');
    // Animated: read-only, shown as a button in the accent colour.
    const threshold = inspector().locator('input[aria-label="Threshold"]');
    await page.waitForFunction(() => document.querySelector('input[aria-label="Threshold"]')?.value === '128');
    assert.equal(await threshold.getAttribute('role'), 'button');
    assert.equal(await threshold.getAttribute('readonly'), '');
    const color = await threshold.evaluate((el) => getComputedStyle(el).color);
    const accent = await page.evaluate(() => {
      const probe = document.createElement('span');
      probe.style.color = 'var(--qv-accent-text)';
      document.body.append(probe);
      const c = getComputedStyle(probe).color;
      probe.remove();
      return c;
    });
    assert.equal(color, accent);

    await settle();
    const shown = frames.at(-1);
    const body = JSON.parse(fullRenders.at(-1));
    const setThreshold = (items) => {
      for (const item of items) {
        if (item.parameters && 'threshold' in item.parameters) item.parameters.threshold = 128;
        if (item.children) setThreshold(item.children);
      }
    };
    setThreshold(body.items);
    const direct = await page.evaluate(async (b) => {
      const r = await fetch(`/invoke/render_effect_stack`, { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(b) });
      return r.ok ? Array.from(new Uint8Array(await r.arrayBuffer())) : await r.text();
    }, body);
    assert.ok(Array.isArray(direct), `direct render failed: ${direct}`);
    const directBytes = Buffer.from(direct);
    assert.equal(shown.readUInt32LE(0), directBytes.readUInt32LE(0));
    assert.equal(shown.readUInt32LE(4), directBytes.readUInt32LE(4));
    assert.ok(shown.subarray(18).equals(directBytes.subarray(18)), 'the page frame equals the direct render at threshold 128');
    await page.screenshot({ path: join(shots, 'animation-scrubbed.png') });
  });

  it('applies a Sine LFO, regenerates it from the region inspector and converts it to keyframes', async () => {
    await clickSettled((await functionsMenu('threshold')).getByRole('menuitem', { name: 'Modulators' }));
    await clickSettled(page.getByRole('menuitem', { name: 'Sine LFO' }));
    await timeline().getByRole('button', { name: 'Preset region Sine LFO' }).waitFor();
    const before = (await keyframeTimes('threshold')).length;
    const rate = inspector().getByRole('spinbutton', { name: 'Rate' });
    await rate.fill('5');
    await rate.press('Enter');
    await page.waitForFunction((n) => document.querySelectorAll('.qv-tl-key').length > n, before);
    await page.screenshot({ path: join(shots, 'animation-lfo.png') });
    // The bar's top edge: its keyframes sit in the middle of the row.
    await timeline().getByRole('button', { name: 'Preset region Sine LFO' }).click({ button: 'right', position: { x: 30, y: 1 } });
    await clickSettled(page.getByRole('menuitem', { name: 'Convert to manual keyframes' }));
    assert.equal(await timeline().getByRole('button', { name: 'Preset region Sine LFO' }).count(), 0);
    assert.ok((await keyframeTimes('threshold')).length > before);
  });

  it('plays and pauses with Space and steps frames with the arrows', async () => {
    await seekTo('0:00.000');
    await page.locator('.qv-tl-lanes').click({ position: { x: 5, y: 60 } });
    await page.keyboard.press('Space');
    // Paused once the playhead has moved on: on a loaded machine playback can take longer than
    // any fixed wait to show its first frame.
    await page.waitForFunction(() => Number(document.querySelector('button[aria-label="Playhead frame"]')?.textContent?.slice(1)) > 0);
    await page.keyboard.press('Space');
    // The frame is read once playback has stopped: read before, playback may still step it on.
    await timeline().locator('button[aria-label="Play / pause"][aria-pressed="false"]').waitFor();
    const readout = timeline().getByRole('button', { name: 'Playhead frame' });
    const played = Number((await readout.textContent()).slice(1));
    assert.ok(played > 0, `playback advanced (${played})`);
    await page.keyboard.press('ArrowRight');
    assert.equal(await readout.textContent(), `f${played + 1}`);
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.press('ArrowLeft');
    assert.equal(await readout.textContent(), `f${played - 1}`);
  });

  it('toggles playback once while Space is held and its key-down repeats', async () => {
    await seekTo('0:00.000');
    await page.locator('.qv-tl-lanes').click({ position: { x: 5, y: 60 } });
    const toggle = timeline().locator('button[aria-label="Play / pause"]');
    // The second and later key-downs of a held key are repeats.
    for (let i = 0; i < 4; i += 1) await page.keyboard.down('Space');
    await page.keyboard.up('Space');
    await timeline().locator('button[aria-label="Play / pause"][aria-pressed="true"]').waitFor({ timeout: 5000 });
    await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
    assert.equal(await toggle.getAttribute('aria-pressed'), 'true');
    await page.screenshot({ path: join(shots, 'animation-held-space.png') });
    await page.keyboard.press('Space');
    await timeline().locator('button[aria-label="Play / pause"][aria-pressed="false"]').waitFor();
  });

  it('leaves Space to a focused drop-down select of the inspector, which opens without starting playback', async () => {
    const select = inspector().getByRole('combobox').first();
    await select.focus();
    await page.keyboard.press('Space');
    await inspector().locator('[role="combobox"][aria-expanded="true"]').waitFor();
    await page.screenshot({ path: join(shots, 'animation-space-in-select.png') });
    assert.equal(await timeline().locator('button[aria-label="Play / pause"]').getAttribute('aria-pressed'), 'false');
    await page.keyboard.press('Escape');
  });

  it('copies a keyframe onto another parameter of the same kind and undoes each step by its label', async () => {
    // Zoom in around the start (Ctrl + wheel) so the dense keyframes stand apart.
    const lanes = await page.locator('.qv-tl-lanes').boundingBox();
    await page.mouse.move(lanes.x + 16, lanes.y + 60);
    await page.keyboard.down('Control');
    await page.mouse.wheel(0, -300);
    await page.keyboard.up('Control');
    await timeline().getByRole("button", { name: /^Keyframe threshold at 0\.000s/ }).last().click();
    await page.keyboard.press('Control+c');
    const toggles = inspector().getByRole('button', { name: /^Parameter functions for / });
    const paths = (await toggles.evaluateAll((els) => els.map((e) => e.getAttribute('aria-label').slice('Parameter functions for '.length)))).filter((p) => p !== 'threshold');
    let pasted = null;
    for (const path of paths) {
      const item = (await functionsMenu(path)).getByRole('menuitem', { name: 'Paste keyframe' });
      if (await item.isEnabled()) {
        await clickSettled(item);
        pasted = path;
        break;
      }
      await page.keyboard.press('Escape');
    }
    assert.ok(pasted, `a numeric parameter accepts the keyframe (${paths.join(', ')})`);
    assert.equal((await keyframeTimes(pasted)).length, 1);
    await page.screenshot({ path: join(shots, 'animation-pasted.png') });

    await page.locator('.qv-tl-lanes').click({ position: { x: 5, y: 60 } });
    // Each undo logs the step it goes back to: the steps taken, newest first, then the edit
    // before the first keyframe.
    const expected = [
      'Converted preset region to manual keyframes',
      'Edited preset region Sine LFO',
      'Applied animation preset Sine LFO',
      'Edited keyframe value',
      'Added keyframe on threshold',
      'Added keyframe on threshold',
      'Changed Filter: threshold to 64',
    ];
    for (let step = 0; step < expected.length; step++) {
      await page.keyboard.press('Control+z');
      for (let i = 0; i < 30 && undone.length <= step; i++) await page.waitForTimeout(100);
      if (step === 0) assert.equal((await keyframeTimes(pasted)).length, 0, 'the first undo takes the pasted keyframe back');
    }
    assert.deepEqual(undone.slice(0, expected.length), expected);
    assert.equal(await page.locator('.qv-tl-key').count(), 0, 'every animation step undone');
    await page.screenshot({ path: join(shots, 'animation-undone.png') });
    assert.deepEqual(pageErrors, []);
  });

  it('steps the preview mode on once while Ctrl+T is held and its key-down repeats', async () => {
    const mode = () => page.locator('.qv-title-bar .ant-segmented-item-selected').textContent();
    assert.equal(await mode(), 'Video');
    await page.keyboard.down('Control');
    // Three key-downs: pressed, then two repeats (a mode for each would come back to Video).
    for (let i = 0; i < 3; i += 1) await page.keyboard.down('t');
    await page.keyboard.up('t');
    await page.keyboard.up('Control');
    await page.locator('.qv-title-bar .ant-segmented-item-selected', { hasText: 'Live' }).waitFor({ timeout: 5000 });
    await page.screenshot({ path: join(shots, 'animation-held-ctrl-t.png') });
    // Each command runs after the key event: a repeat that did run has moved the mode on by now.
    await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
    assert.equal(await mode(), 'Live');
    assert.deepEqual(pageErrors, []);
  });
});
