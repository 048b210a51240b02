// A paired client drives the measurement, library and control-input methods of the running
// editor through /rpc: the test host has no native presenter, and the page says so while the
// playback telemetry still switches; measurements refuse a project without a timeline; palettes
// and the bundled assets answer from the page's stores.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { discoveryOf, pairedConnection, postRpc, switchAiControlOn } from './automation-rpc.mjs';
import { openMediaAsUser, writeRampFixture } from './media.mjs';
import { launchBrowser, startTarget } from './server.mjs';

describe('AI control of measurements and libraries', { skip: !process.env.QV_E2E_HOST_EXE && 'needs quorvane-testhost' }, () => {
  let target;
  let browser;
  let page;
  let dir;
  let connection;
  const pageErrors = [];

  const rpc = (method, params = {}) => postRpc(connection, discoveryOf(connection), method, params);
  async function result(method, params = {}) {
    const answer = await rpc(method, params);
    assert.ok(answer.body && !answer.body.error, `${method}: ${answer.text}`);
    return answer.body.result;
  }

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'qv-ai-measure-e2e-'));
    const fixture = writeRampFixture(join(dir, 'ramp.png'), 64, 48);
    target = await startTarget();
    browser = await launchBrowser(['--disable-3d-apis']);
    page = await (await browser.newContext({ viewport: { width: 1400, height: 900 } })).newPage();
    page.on('pageerror', (e) => pageErrors.push(String(e)));
    await page.goto(target.url, { waitUntil: 'load' });
    await page.locator('.qv-title-bar').waitFor({ timeout: 15000 });
    await openMediaAsUser(page, target.url, fixture);
    await switchAiControlOn(page);
    connection = await pairedConnection(target.url, { name: 'Measure agent', edit: true, readRoots: [], writeRoots: [] });
  });

  after(async () => {
    await browser?.close();
    await target?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  it('switches playback telemetry and refuses measurements without a timeline', async () => {
    const perf = JSON.stringify(await result('set_playback_perf_enabled', { enabled: true }));
    assert.match(perf, /"enabled":true/);
    const status = JSON.stringify(await result('status'));
    assert.match(status, /"playbackPerf":\{"enabled":true\}/);
    const refusals = [
      ['probe_render_benchmark_correctness', { frameNumber: 0 }, 'render correctness probe needs an animation project'],
      ['configure_render_benchmark', { outputEnabled: false }, 'render benchmark needs an animation project'],
      ['begin_render_benchmark', {}, 'begin_render_benchmark requires prepare_render_benchmark first'],
      ['configure_control_input', { connected: true }, 'Choose a MIDI device or OSC port before connecting'],
    ];
    for (const [method, params, text] of refusals) {
      const answer = await rpc(method, params);
      assert.ok(answer.text.includes(text), `${method}: ${answer.text}`);
    }
  });

  it('adds a palette and lists the bundled assets', async () => {
    const stops = [{ position: 0, color: '#000000' }, { position: 1, color: '#ff8800' }];
    const added = JSON.stringify(await result('edit_creative_library', { source: 'palettes', action: 'add', name: 'Ember', stops }));
    assert.match(added, /Ember/);
    const listed = JSON.stringify(await result('browse_creative_library', { source: 'palettes' }));
    assert.match(listed, /Ember/);
    const bundled = JSON.stringify(await result('browse_creative_library', { source: 'bundled' }));
    assert.match(bundled, /"hasMore":false/);
    assert.deepEqual(pageErrors, []);
  });
});
