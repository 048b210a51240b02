// OSC control mappings as a user drives them against quorvane-testhost with real UDP datagrams:
// values inside and outside 0–1 and of the wrong type, the undo history of the controller's
// adjustments, a flood of ten thousand messages a second, a saved project that opens with its
// mapping and its inputs again, no mapping offered for a parameter the timeline animates, and a
// connection that ends with its project without an error.
import assert from 'node:assert/strict';
import { createSocket } from 'node:dgram';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { countBoundaries, freeUdpPort, newSolidProject, oscMessage, sendOsc } from './osc.mjs';
import { launchBrowser, startTarget } from './server.mjs';
import { clickSettled } from './menu-motion.mjs';
import { afterNewToast } from './wait.mjs';

describe('OSC mappings', { skip: !process.env.QV_E2E_URL && 'needs quorvane-testhost', timeout: 300000 }, () => {
  let target;
  let browser;
  let page;
  let port;
  let address;
  let dir;
  const pageErrors = [];
  const panel = () => page.getByRole('complementary', { name: 'External Inputs inspector' });
  const inspector = () => page.getByRole('complementary', { name: 'Inspector' });
  const threshold = () => inspector().getByRole('textbox', { name: 'Threshold', exact: true });
  const value = async () => Number(await threshold().inputValue());
  const blur = () => page.evaluate(() => document.activeElement instanceof HTMLElement && document.activeElement.blur());

  async function waitUntil(check, what) {
    const started = Date.now();
    let last;
    while (!(last = await check())) {
      if (Date.now() - started > 20000) assert.fail(`${what} never happened (${last})`);
      await page.waitForTimeout(50);
    }
    return last;
  }

  // Enabling control and each mapping edit set an input boundary: the host drops what it
  // received before it. A value is sent once the host has answered the boundary of the action
  // and every one asked for before it.
  async function withBoundary(action) {
    const asked = await page.evaluate(() => window.__qvBoundaries.asked);
    await action();
    await page.waitForFunction((n) => window.__qvBoundaries.asked > n && window.__qvBoundaries.answered === window.__qvBoundaries.asked, asked);
  }
  const enableControl = async () => {
    await withBoundary(() => panel().getByRole('switch', { name: 'Enable control' }).click());
    await panel().getByText('Control enabled').waitFor();
  };

  // Sends one value and waits until the monitor shows it.
  async function send(v, type = 'f') {
    await sendOsc(port, address, v, type);
    const shown = type === 'f' ? Math.fround(v) : v;
    await panel().getByText(`OSC · ${address} · ${shown}`).first().waitFor();
  }

  async function answerDialogs(...answers) {
    const r = await fetch(new URL('/test/dialog-answers', target.url), {
      method: 'POST',
      headers: { 'x-quorvane-token': new URL(target.url).searchParams.get('token') },
      body: JSON.stringify(answers),
    });
    assert.equal(r.status, 204);
  }

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'qv-osc-mappings-e2e-'));
    target = await startTarget();
    browser = await launchBrowser();
    page = await (await browser.newContext({ viewport: { width: 1400, height: 900 } })).newPage();
    page.on('pageerror', (e) => pageErrors.push(String(e)));
    await page.addInitScript(countBoundaries);
    await page.goto(target.url, { waitUntil: 'load' });
    await page.locator('.qv-title-bar').waitFor({ timeout: 15000 });
    await newSolidProject(page, 160, 90, '#999999');
    const box = page.getByRole('combobox', { name: 'search effects' });
    await box.fill('threshold');
    await box.press('Enter');
    await inspector().getByRole('heading', { name: 'Threshold' }).waitFor();
    port = await freeUdpPort();
    await page.getByRole('button', { name: 'External Inputs', exact: true }).click();
    await panel().getByRole('switch', { name: 'OSC' }).click();
    await panel().getByLabel('OSC port').fill(String(port));
    await panel().getByRole('button', { name: 'Connect' }).click();
    await panel().getByText(`OSC 127.0.0.1:${port}`).waitFor();
    await panel().getByRole('button', { name: 'Add mapping' }).click();
    const form = panel().getByRole('group', { name: 'New mapping' });
    const option = await form.getByLabel('Target').evaluate((el) => [...el.options].find((o) => o.text.endsWith('/ Threshold'))?.value ?? '');
    await form.getByLabel('Target').selectOption(option);
    await form.getByLabel('Input').selectOption({ label: 'OSC' });
    await form.getByRole('button', { name: 'Create mapping' }).click();
    address = await panel().getByLabel('OSC address').first().innerText();
    await enableControl();
  });

  after(async () => {
    await browser?.close();
    await target?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  it('maps values onto the range, clamps those outside 0–1 and ignores packets of the wrong type', async () => {
    const cases = [
      [0.25, 'f', 63.75],
      [1.5, 'f', 255],
      [-3, 'f', 0],
      [1, 'i', 255],
      [0, 'i', 0],
      [0.5, 'f', 127.5],
    ];
    for (const [v, type, want] of cases) {
      await send(v, type);
      const got = await waitUntil(async () => {
        const x = await value();
        return Math.abs(x - want) <= 0.51 ? { x } : false;
      }, `${v} (${type}) → ${want}`);
      assert.ok(Math.abs(got.x - want) <= 0.51, `${v} → ${got.x}`);
    }
    // A string argument, a NaN and a message with two arguments are refused by the host.
    const socket = createSocket('udp4');
    const pad = (s) => {
      const b = Buffer.alloc(Math.ceil((Buffer.byteLength(s) + 1) / 4) * 4);
      b.write(s);
      return b;
    };
    const nan = Buffer.alloc(4);
    nan.writeFloatBE(Number.NaN);
    const bad = [Buffer.concat([pad(address), pad(',s'), pad('0.9')]), Buffer.concat([pad(address), pad(',f'), nan]), Buffer.concat([pad(address), pad(',ff'), nan, nan])];
    for (const d of bad) await new Promise((r, j) => socket.send(d, port, '127.0.0.1', (e) => (e ? j(e) : r())));
    socket.close();
    await panel().getByText('3 unsupported OSC packets ignored').waitFor();
    assert.ok(Math.abs((await value()) - 127.5) <= 0.51);
  });

  it('records controller gestures as undoable "Controller adjustment" steps', async () => {
    await page.waitForTimeout(400);
    const before = await value();
    await send(0.8);
    await waitUntil(async () => Math.abs((await value()) - 204) <= 0.51, 'the value 204');
    await page.waitForTimeout(400);
    await blur();
    await page.keyboard.press('Control+z');
    await waitUntil(async () => Math.abs((await value()) - before) <= 0.51, `undo back to ${before}`);
    await page.keyboard.press('Control+Shift+z');
    await waitUntil(async () => Math.abs((await value()) - 204) <= 0.51, 'redo to 204');
  });

  it('takes a flood of ten thousand messages a second: the last value or a reported overflow, undone in one step', async () => {
    await page.waitForTimeout(400);
    const start = await value();
    const socket = createSocket('udp4');
    const total = 20000;
    const started = Date.now();
    for (let i = 0; i < total; i++) {
      const v = i === total - 1 ? 0.2 : (i % 100) / 100;
      socket.send(oscMessage(address, v), port, '127.0.0.1');
      if (i % 100 === 99) {
        const due = started + ((i + 1) / 10000) * 1000;
        while (Date.now() < due) await new Promise((r) => setTimeout(r, 1));
      }
    }
    await new Promise((r) => setTimeout(r, 200));
    socket.close();
    // The queue holds 4096 messages: a page that polls fast enough takes them all and ends on
    // the last value; on a machine too busy for that the input stops and says why. Either way
    // the value is one that was sent.
    const overflow = panel().getByRole('alert').filter({ hasText: 'Control input queue overflowed; stop and re-enable input.' });
    const outcome = await waitUntil(async () => ((await overflow.count()) > 0 ? 'overflow' : Math.abs((await value()) - 51) <= 0.51 ? 'last' : false), 'the last value or the overflow notice');
    const reached = await value();
    // The field shows the value to a whole number: within half a unit of some k / 100 × 255.
    assert.ok(Math.abs(reached - Math.round(reached / 2.55) * 2.55) <= 0.51, `${reached} is no value sent`);
    await page.waitForTimeout(400);
    await blur();
    await page.keyboard.press('Control+z');
    await waitUntil(async () => Math.abs((await value()) - start) <= 0.51, `one undo back to ${start}`);
    await page.keyboard.press('Control+Shift+z');
    await waitUntil(async () => Math.abs((await value()) - reached) <= 0.51, `redo to ${reached}`);
    if (outcome === 'overflow') {
      await panel().getByRole('button', { name: 'Connect' }).click();
      await panel().getByText(`OSC 127.0.0.1:${port}`).waitFor();
      await enableControl();
      await send(0.2);
      await waitUntil(async () => Math.abs((await value()) - 51) <= 0.51, 'the value 51 after connecting again');
    }
  });

  it('maps onto the Minimum–Maximum of the mapping\'s options, inverted', async () => {
    const row = panel().getByRole('listitem', { name: /\/ Threshold$/ });
    await row.getByRole('button', { name: 'Options' }).click();
    const options = row.getByRole('group', { name: 'Options' });
    await options.getByLabel('Minimum').fill('50');
    await withBoundary(() => options.getByLabel('Minimum').blur());
    await options.getByLabel('Maximum').fill('100');
    await withBoundary(() => options.getByLabel('Maximum').blur());
    await withBoundary(() => options.getByRole('switch', { name: 'Invert' }).click());
    for (const [v, want] of [
      [0.25, 87.5],
      [0, 100],
      [1, 50],
      [2, 50],
    ]) {
      await send(v);
      await waitUntil(async () => Math.abs((await value()) - want) <= 0.51, `${v} → ${want}`);
    }
  });

  it('runs transport actions from OSC: jump to end, previous frame, jump to start, play and stop', async () => {
    await page.locator('.qv-title-bar').getByText('Video', { exact: true }).click();
    const timeline = page.getByRole('region', { name: 'Timeline' });
    await timeline.getByRole('toolbar', { name: 'Transport' }).waitFor();
    await timeline.getByLabel('Frame rate').selectOption('30');
    const field = timeline.getByLabel('Animation duration seconds');
    await field.fill('2');
    await field.press('Enter');
    for (const label of ['Jump to end', 'Previous frame', 'Jump to start', 'Play', 'Stop']) {
      await panel().getByRole('button', { name: 'Add mapping' }).click();
      const form = panel().getByRole('group', { name: 'New mapping' });
      await form.getByLabel('Target').selectOption({ label: `Playback · ${label}` });
      await form.getByLabel('Input').selectOption({ label: 'OSC' });
      const create = () => form.getByRole('button', { name: 'Create mapping' }).click();
      // While control is on, the new mapping sets a boundary.
      if (await panel().getByText('Control enabled').isVisible()) await withBoundary(create);
      else await create();
      await panel().getByRole('listitem', { name: `Playback · ${label}` }).waitFor();
    }
    if (!(await panel().getByText('Control enabled').isVisible())) await enableControl();
    const shown = () => timeline.getByRole('button', { name: 'Playhead time' }).innerText();
    const toggle = timeline.getByRole('button', { name: 'Play / pause' });
    const act = async (action, check, what) => {
      await sendOsc(port, `/quorvane/transport/${action}`, 1, 'i');
      await waitUntil(check, what);
    };
    await act('end', async () => /00:01[.:]9/.test(await shown()), 'the last frame at 1.967 s');
    const end = await shown();
    await act('previousFrame', async () => (await shown()) !== end && /00:01[.:]9/.test(await shown()), 'one frame back');
    await act('start', async () => /^00:00[.:]00/.test(await shown()), 'the start');
    await act('play', async () => (await toggle.getAttribute('aria-pressed')) === 'true', 'playback');
    await act('stop', async () => (await toggle.getAttribute('aria-pressed')) === 'false' && /^00:00[.:]00/.test(await shown()), 'stopped at 0');
    await page.locator('.qv-title-bar').getByText('Still', { exact: true }).click();
  });

  it('opens a saved project with its mapping', async () => {
    await answerDialogs(join(dir, 'osc.qvane'));
    await blur();
    await page.keyboard.press('Control+s');
    const dialog = page.getByRole('dialog', { name: 'Save Project' });
    await dialog.waitFor();
    await dialog.getByLabel('Name').fill('osc');
    await dialog.getByLabel('Name').press('Enter');
    await dialog.waitFor({ state: 'hidden' });
    // Control only pauses while the project is written: it is still on once it is saved.
    const enable = panel().getByRole('switch', { name: 'Enable control' });
    await waitUntil(async () => (await enable.getAttribute('aria-checked')) === 'true', 'control still on after saving');
    await blur();
    await page.keyboard.press('Control+w');
    await page.locator('.qv-welcome-screen').waitFor();
    await answerDialogs(join(dir, 'osc.qvane'));
    await afterNewToast(page, 'project loaded', () => page.locator('.qv-welcome-screen').getByRole('button', { name: 'Open Project' }).click());
    await page.getByRole('tree', { name: 'Layers' }).getByText('Threshold', { exact: true }).click();
    await inspector().getByRole('heading', { name: 'Threshold' }).waitFor();
    assert.ok(Math.abs((await value()) - 50) <= 0.51);
    if (!(await panel().isVisible())) await page.getByRole('button', { name: 'External Inputs', exact: true }).click();
    assert.equal(await panel().getByLabel('OSC address').first().innerText(), address);
    // The saved port comes back with the project: connecting and enabling control drive the
    // reopened layer from the same address.
    assert.equal(await panel().getByLabel('OSC port').inputValue(), String(port));
    await panel().getByRole('button', { name: 'Connect' }).click();
    await panel().getByText(`OSC 127.0.0.1:${port}`).waitFor();
    await enableControl();
    await send(0.6);
    await waitUntil(async () => Math.abs((await value()) - 70) <= 0.51, 'the value 70 after reopening');
    assert.deepEqual(pageErrors, []);
  });

  it('saves a Live-mode OSC input region with the project and opens it again', async () => {
    const mapping = panel().getByRole('listitem', { name: /\/ Threshold$/ });
    await mapping.getByRole('button', { name: 'Remove mapping' }).click();
    await mapping.waitFor({ state: 'detached' });
    await page.locator('.qv-title-bar').getByText('Live', { exact: true }).click();
    await panel().getByRole('button', { name: 'Add mapping' }).click();
    const form = panel().getByRole('group', { name: 'New mapping' });
    const option = await form.getByLabel('Target').evaluate((el) => [...el.options].find((o) => o.text.endsWith('/ Threshold'))?.value ?? '');
    await form.getByLabel('Target').selectOption(option);
    await form.getByLabel('Input').selectOption({ label: 'OSC' });
    await form.getByRole('button', { name: 'Create mapping' }).click();
    const region = () => panel().getByRole('listitem', { name: /\/ Threshold · OSC input region$/ });
    const regionAddress = await region().getByLabel('OSC address').innerText();
    await region().getByText('Active').waitFor();
    await blur();
    await afterNewToast(page, 'project saved', () => page.keyboard.press('Control+s'));
    await blur();
    await page.keyboard.press('Control+w');
    await page.locator('.qv-welcome-screen').waitFor();
    await answerDialogs(join(dir, 'osc.qvane'));
    await afterNewToast(page, 'project loaded', () => page.locator('.qv-welcome-screen').getByRole('button', { name: 'Open Project' }).click());
    if (!(await panel().isVisible())) await page.getByRole('button', { name: 'External Inputs', exact: true }).click();
    await page.locator('.qv-title-bar').getByText('Live', { exact: true }).click();
    assert.equal(await region().getByLabel('OSC address').innerText(), regionAddress);
    await panel().getByRole('button', { name: 'Connect' }).click();
    await panel().getByText(`OSC 127.0.0.1:${port}`).waitFor();
    await panel().getByRole('switch', { name: 'Enable control' }).click();
    await panel().getByText('Control enabled').waitFor();
    await region().getByText('Active').waitFor();
    assert.deepEqual(pageErrors, []);
  });

  it('offers no still-mode mapping for a parameter that the input region animates', async () => {
    await page.locator('.qv-title-bar').getByText('Still', { exact: true }).click();
    await panel().getByRole('button', { name: 'Add mapping' }).click();
    const targets = await panel().getByRole('group', { name: 'New mapping' }).getByLabel('Target').evaluate((el) => [...el.options].map((o) => o.text));
    assert.ok(targets.some((t) => t.endsWith('/ Opacity')), targets.join(', '));
    assert.ok(!targets.some((t) => t.endsWith('/ Threshold')), targets.join(', '));
    assert.deepEqual(pageErrors, []);
  });

  it('shows the inputs saved with a project opened while the panel stays open', async () => {
    await panel().getByRole('button', { name: 'Disconnect' }).click();
    // Disconnecting changes the project's inputs once the host has stopped them: the open asks
    // about that change.
    await page.waitForFunction(() => document.querySelector('.qv-project-menu')?.textContent?.startsWith('● '));
    await panel().getByRole('switch', { name: 'OSC' }).click();
    await panel().getByLabel('OSC port').waitFor({ state: 'detached' });
    await answerDialogs(join(dir, 'osc.qvane'));
    await blur();
    await page.keyboard.press('Control+o');
    await page.getByRole('dialog', { name: 'Unsaved changes' }).getByRole('button', { name: "Don't Save" }).click();
    // The notice of the earlier open may still show: the switch itself says when the project is in.
    const osc = panel().getByRole('switch', { name: 'OSC' });
    await waitUntil(async () => (await osc.getAttribute('aria-checked')) === 'true', 'the saved OSC input shown');
    assert.equal(await panel().getByLabel('OSC port').inputValue(), String(port));
    assert.deepEqual(pageErrors, []);
  });

  it('ends the connection without an error when its project closes', async () => {
    await panel().getByRole('button', { name: 'Connect' }).click();
    await panel().getByText(`OSC 127.0.0.1:${port}`).waitFor();
    // The editor ends the input session with the project it was connected for. The page hears
    // of it from its next poll, which fails: the project is held open until one has, as when
    // a poll lands between the close and the page's own stop.
    let closing = false;
    let pollFailed;
    const polled = new Promise((resolve) => (pollFailed = resolve));
    await page.route('**/invoke/close_current_project', async (route) => {
      closing = true;
      await route.continue();
    });
    await page.route('**/invoke/poll_control_input', async (route) => {
      const answer = await route.fetch();
      const failed = closing && answer.status() !== 200;
      await route.fulfill({ response: answer });
      if (failed) pollFailed();
    });
    await page.route('**/invoke/clear_image_state', async (route) => {
      await polled;
      await route.continue();
    });
    // The menu item waits for the project opened by the test before to be in.
    await page.getByRole('button', { name: /^Project menu: / }).click();
    await clickSettled(page.getByRole('menuitem', { name: /^Close Project/ }));
    const unsaved = page.getByRole('dialog', { name: 'Unsaved changes' });
    await unsaved.or(page.locator('.qv-welcome-screen')).first().waitFor();
    if (await unsaved.isVisible()) await unsaved.getByRole('button', { name: "Don't Save" }).click();
    await page.locator('.qv-welcome-screen').waitFor();
    await page.unrouteAll();
    await answerDialogs(join(dir, 'osc.qvane'));
    await afterNewToast(page, 'project loaded', () => page.locator('.qv-welcome-screen').getByRole('button', { name: 'Open Project' }).click());
    if (!(await panel().isVisible())) await page.getByRole('button', { name: 'External Inputs', exact: true }).click();
    await panel().getByRole('button', { name: 'Connect' }).waitFor();
    assert.deepEqual(await panel().getByRole('region', { name: 'Connections' }).getByRole('alert').allInnerTexts(), []);
    await panel().getByRole('button', { name: 'Connect' }).click();
    await panel().getByText(`OSC 127.0.0.1:${port}`).waitFor();
    assert.deepEqual(pageErrors, []);
  });
});
