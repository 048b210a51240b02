// The "External Inputs" inspector used as a user does against quorvane-testhost: OSC is
// switched on at a free port, a mapping ties an OSC address to a Threshold layer's
// "Threshold", real UDP datagrams to 127.0.0.1 move it, and a "Play / Pause" mapping starts
// playback; learning takes the address of the first OSC message for a mapping; in Live mode an
// OSC input region drives the "Threshold" of the played frames, and the parameter's menu learns
// a region from the first OSC message.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { PNG } from 'pngjs';
import { clickSettled } from './menu-motion.mjs';
import { countBoundaries, freeUdpPort, newSolidProject, sendOsc } from './osc.mjs';
import { artifactsDir, launchBrowser, startTarget } from './server.mjs';
import { afterNewToast } from './wait.mjs';

// The share of white pixels in the canvas's middle row.
async function whiteCount(page) {
  const shot = PNG.sync.read(await page.locator('canvas.qv-canvas-element').screenshot());
  const y = Math.floor(shot.height / 2);
  let n = 0;
  for (let x = 0; x < shot.width; x++) if (shot.data[(y * shot.width + x) * 4] > 200) n++;
  return n / shot.width;
}

describe('External Inputs with OSC', { skip: !process.env.QV_E2E_URL && 'needs quorvane-testhost' }, () => {
  let target;
  let browser;
  let page;
  let port;
  const pageErrors = [];
  const panel = () => page.getByRole('complementary', { name: 'External Inputs inspector' });
  const inspector = () => page.getByRole('complementary', { name: 'Inspector' });
  const threshold = () => inspector().getByRole('textbox', { name: 'Threshold', exact: true });

  async function addMapping(label, input) {
    await panel().getByRole('button', { name: 'Add mapping' }).click();
    const form = panel().getByRole('group', { name: 'New mapping' });
    const value = await form.getByLabel('Target').evaluate(
      (el, wanted) => [...el.options].find((o) => (wanted.startsWith('/') ? o.text.endsWith(wanted.slice(1)) : o.text === wanted))?.value ?? '',
      label,
    );
    assert.ok(value, `no target ${label}`);
    await form.getByLabel('Target').selectOption(value);
    await form.getByLabel('Input').selectOption({ label: input });
    const text = await form.getByLabel('Target').evaluate((el, v) => [...el.options].find((o) => o.value === v).text, value);
    await form.getByRole('button', { name: 'Create mapping' }).click();
    return text;
  }

  // Sends an OSC message once the host has answered every input boundary the page asked for.
  async function sendOscAfterBoundaries(...message) {
    await page.waitForFunction(() => window.__qvBoundaries.answered === window.__qvBoundaries.asked);
    await sendOsc(port, ...message);
  }

  async function waitUntil(check, what) {
    const started = Date.now();
    let last;
    while (!(last = await check())) {
      if (Date.now() - started > 20000) assert.fail(`${what} never happened (${last})`);
      await page.waitForTimeout(50);
    }
    return last;
  }

  before(async () => {
    target = await startTarget();
    browser = await launchBrowser();
    const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
    await context.addInitScript(countBoundaries);
    page = await context.newPage();
    page.on('pageerror', (e) => pageErrors.push(String(e)));
    await page.goto(target.url, { waitUntil: 'load' });
    await page.locator('.qv-title-bar').waitFor({ timeout: 15000 });
    await newSolidProject(page, 320, 180, '#999999');
    const box = page.getByRole('combobox', { name: 'search effects' });
    await box.fill('threshold');
    await box.press('Enter');
    await inspector().getByRole('heading', { name: 'Threshold' }).waitFor();
    await threshold().click();
    await threshold().fill('200');
    await threshold().press('Enter');
    port = await freeUdpPort();
  });

  after(async () => {
    await browser?.close();
    await target?.stop();
  });

  it('connects OSC, maps an address to a parameter and moves it to mid-range', async () => {
    await page.getByRole('button', { name: 'External Inputs', exact: true }).click();
    await panel().getByRole('heading', { name: 'External Inputs' }).waitFor();
    await panel().getByRole('switch', { name: 'OSC' }).click();
    await panel().getByLabel('OSC port').fill(String(port));
    await panel().getByRole('button', { name: 'Connect' }).click();
    await panel().getByText(`OSC 127.0.0.1:${port}`).waitFor();
    await panel().getByText('No messages yet. Move a control to check the connection.').waitFor();

    await addMapping('/ Threshold', 'OSC');
    const address = await panel().getByLabel('OSC address').first().innerText();
    assert.match(address, /^\/quorvane\/controls\/[A-Za-z0-9_-]+$/);
    await panel().getByRole('switch', { name: 'Enable control' }).click();
    await panel().getByText('Control enabled').waitFor();

    const before = await whiteCount(page);
    await sendOscAfterBoundaries(address, 0.5);
    await panel().getByText(`OSC · ${address} · 0.5`).waitFor();
    const value = await waitUntil(async () => {
      const v = Number(await threshold().inputValue());
      return v > 100 ? v : false;
    }, 'the parameter move');
    assert.ok(Math.abs(value - 127.5) <= 0.5, `Threshold at ${value}`);
    // The grey of 153 lies above the new threshold: the canvas turns from black to white.
    const after = await waitUntil(async () => {
      const w = await whiteCount(page);
      return w > 0.9 ? w : false;
    }, 'the re-rendered canvas');
    assert.ok(before < 0.1, `white share ${before} then ${after}`);
    await page.screenshot({ path: join(artifactsDir(), 'external-inputs-osc.png') });
  });

  it('learns the address of the first OSC message for a MIDI mapping', async () => {
    const label = await addMapping('/ Opacity', 'MIDI');
    const row = panel().getByRole('listitem', { name: label });
    await row.getByRole('button', { name: 'Learn OSC' }).click();
    await row.getByText('Send an OSC value…').waitFor();
    await sendOscAfterBoundaries('/quorvane/controls/knob_7', 0.25);
    await page.getByText('OSC assigned.').waitFor();
    assert.equal(await row.getByLabel('OSC address').innerText(), '/quorvane/controls/knob_7');
    assert.equal(await row.getByRole('button', { name: 'Learn OSC' }).isEnabled(), true);
  });

  it('starts playback from a "Play / Pause" OSC mapping', async () => {
    await addMapping('Playback · Play / Pause', 'OSC');
    await panel().getByText('/quorvane/transport/playPause').waitFor();
    await page.locator('.qv-title-bar').getByText('Video', { exact: true }).click();
    const toggle = page.getByRole('button', { name: 'Play / pause' });
    await toggle.waitFor();
    assert.equal(await toggle.getAttribute('aria-pressed'), 'false');
    await sendOscAfterBoundaries('/quorvane/transport/playPause', 1, 'i');
    await panel().getByText('OSC · /quorvane/transport/playPause · 1').waitFor();
    await waitUntil(async () => (await toggle.getAttribute('aria-pressed')) === 'true', 'playback');
    await toggle.click();
    assert.deepEqual(pageErrors, []);
  });

  it('drives a Live-mode OSC input region of the "Threshold" in the played frames', async () => {
    const mapping = panel().getByRole('listitem', { name: /\/ Threshold$/ });
    await mapping.getByRole('button', { name: 'Remove mapping' }).click();
    await mapping.waitFor({ state: 'detached' });
    await page.locator('.qv-title-bar').getByText('Live', { exact: true }).click();
    const label = await addMapping('/ Threshold', 'OSC');
    const row = panel().getByRole('listitem', { name: `${label} · OSC input region` });
    const address = await row.getByLabel('OSC address').innerText();
    assert.match(address, /^\/quorvane\/controls\/[A-Za-z0-9_-]+$/);
    await row.getByText('Active').waitFor();
    // The stored threshold of about 128 lies below the grey of 153: white until the region moves it.
    await waitUntil(async () => (await whiteCount(page)) > 0.9, 'the white canvas');
    const toggle = page.getByRole('button', { name: 'Play / pause' });
    await toggle.click();
    await waitUntil(async () => (await toggle.getAttribute('aria-pressed')) === 'true', 'Live playback');
    await sendOscAfterBoundaries(address, 0.75);
    await panel().getByText(`OSC · ${address} · 0.75`).waitFor();
    await waitUntil(async () => (await whiteCount(page)) < 0.1, 'the played frames turning black');
    // The region drives the played frames; the layer keeps its own value, which the row shows
    // as an animated value: a read-only field that reveals the region's track when clicked.
    const field = inspector().getByRole('button', { name: 'Threshold', exact: true });
    assert.equal(await field.getAttribute('readonly'), '');
    assert.ok(Math.abs(Number(await field.inputValue()) - 127.5) <= 0.5);
    await page.screenshot({ path: join(artifactsDir(), 'external-inputs-osc-region.png') });
    await toggle.click();
    assert.deepEqual(pageErrors, []);
  });

  it('learns an OSC input region straight from the "Threshold" parameter menu in Live mode', async () => {
    const functions = () => inspector().getByRole('button', { name: 'Parameter functions for threshold' });
    const menu = () => page.getByRole('menu', { name: 'Animation of threshold' });
    await functions().click();
    await clickSettled(menu().getByRole('menuitem', { name: 'Delete all keyframes for input' }));
    await panel().getByRole('listitem', { name: /\/ Threshold · OSC input region$/ }).waitFor({ state: 'detached' });
    await functions().click();
    await clickSettled(menu().getByRole('menuitem', { name: /^External inputs/ }));
    await clickSettled(page.getByRole('menuitem', { name: 'Learn OSC input' }));
    // The learn takes messages from its own input boundary on: the panel asks for one once it
    // has set it, and a message sent before that is not learned.
    const waiting = panel().getByRole('status').filter({ hasText: 'Send an OSC value…' });
    await waiting.waitFor();
    // The "OSC assigned." of the learn of an earlier test may still show: only a new one
    // tells that this learn assigned the message.
    await afterNewToast(page, 'OSC assigned.', async () => {
      await sendOscAfterBoundaries('/quorvane/controls/fader', 0.25);
      await waiting.waitFor({ state: 'detached' });
    });
    const row = panel().getByRole('listitem', { name: /\/ Threshold · OSC input region$/ });
    assert.equal(await row.getByLabel('OSC address').innerText(), '/quorvane/controls/fader');
    await row.getByText('Active').waitFor();
    assert.deepEqual(pageErrors, []);
  });
});
