import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { caller, mainUrl, openOutputPage, realtimeUrl } from './canvas-output-pages.mjs';
import { openMediaAsUser, writeRampFixture } from './media.mjs';
import { launchBrowser } from './server.mjs';
import { until } from './wait.mjs';

// Switching the Canvas Output window on and off quickly through the Canvas menu, against
// quorvane-testhost, as a performer does: the host reports the window closed before it answers
// the switch-off, and a switch-on made in between must still be taken back by Close Output
// Window. The window's page follows each activation the host points it at.

const ACTIVATION_LINE = /window realtime-output at (\S+\/realtime-output\.html\?activationGeneration=\d+&token=[0-9a-f]+)/g;

describe('Canvas Output switched quickly from the Canvas menu', { skip: (!mainUrl || !realtimeUrl || !process.env.QV_E2E_HOST_LOG) && 'needs quorvane-testhost' }, () => {
  let browser;
  let editor;
  let output;
  let dir;
  let following = true;
  let follower;
  const pageErrors = [];

  const activations = () => [...readFileSync(process.env.QV_E2E_HOST_LOG, 'utf8').matchAll(ACTIVATION_LINE)].map((m) => m[1]);
  const outputSwitch = () => editor.locator('[aria-label="Output window"]');
  const switchState = () => outputSwitch().evaluate((s) => `${s.getAttribute('aria-checked')}${s.disabled || s.getAttribute('aria-busy') === 'true' ? ' busy' : ''}`);
  // A menu item chosen in the native Canvas menu reaches the page as this event.
  const menu = (id) => {
    const u = new URL(mainUrl);
    return fetch(new URL('/invoke/plugin%3Aevent%7Cemit', u), {
      method: 'POST',
      headers: { 'x-quorvane-token': u.searchParams.get('token'), 'content-type': 'application/json' },
      body: JSON.stringify({ event: 'menu:command', payload: id }),
    });
  };
  // The window goes to each new activation the host points it at, as the product's window does.
  async function follow() {
    let seen = activations().length;
    while (following) {
      const all = activations();
      if (all.length > seen) {
        seen = all.length;
        await output.goto(all.at(-1), { waitUntil: 'load' }).catch(() => {});
      }
      await new Promise((r) => setTimeout(r, 20));
    }
  }

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'qv-canvas-output-quick-e2e-'));
    browser = await launchBrowser(['--disable-3d-apis']);
    editor = await (await browser.newContext({ viewport: { width: 1400, height: 900 } })).newPage();
    editor.on('pageerror', (e) => pageErrors.push(String(e)));
    await editor.goto(mainUrl, { waitUntil: 'load' });
    await editor.locator('.qv-title-bar').waitFor({ timeout: 15000 });
    await openMediaAsUser(editor, mainUrl, writeRampFixture(join(dir, 'ramp.png'), 96, 64));
    output = await openOutputPage(browser, pageErrors);
    follower = follow();
  });

  after(async () => {
    following = false;
    await follower;
    await browser?.close();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  it('takes back a switch-on made while the switch-off is still being answered', async () => {
    await editor.locator('.qv-title-bar').getByText('Live', { exact: true }).click();
    await editor.getByRole('button', { name: 'Canvas output', exact: true }).click();
    await until(async () => (await switchState()) === 'false', 'the output window switch enabled');
    await outputSwitch().click();
    await until(async () => (await switchState()) === 'true', 'the output window open');

    // The switch-off's answer is held until the page has heard the window close.
    const enabledCalls = [];
    let release;
    const released = new Promise((r) => (release = r));
    await editor.route(
      (u) => u.pathname.endsWith('/invoke/set_realtime_output_enabled'),
      async (route) => {
        const enabled = route.request().postDataJSON().enabled;
        enabledCalls.push(enabled);
        const response = await route.fetch();
        if (!enabled && enabledCalls.filter((e) => !e).length === 1) await released;
        await route.fulfill({ response });
      },
    );
    await menu('canvas.closeOutput');
    await until(async () => (await switchState()) === 'false', 'the window reported closed');
    await menu('canvas.openOutput');
    await until(async () => (await switchState()) === 'true busy', 'the switch-on shown while it waits');
    await menu('canvas.closeOutput');
    release();
    await until(async () => (await switchState()) === 'false', 'the output window closed again');
    const host = await caller(editor)('get_realtime_output_enabled');
    assert.equal(host.text, 'false');
    assert.equal(enabledCalls.at(-1), false, enabledCalls.join(', '));
    assert.deepEqual(pageErrors, []);
  });
});
