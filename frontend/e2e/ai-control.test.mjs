// AI control as a user sets it up against quorvane-testhost: Settings, "Integrations", the
// switch on, a client named and allowed to edit and save in a folder chosen through the dialog
// queue, its setup on the clipboard. A test agent then calls /rpc with the connection file's
// token as the MCP server does: the page answers `status`, adds an Invert layer that the
// Layers panel and the canvas show, exports a still into the save folder, and lists the
// requests in the tab; "Revoke" ends the client, and a revoke while a call waits ends that call.
// Last, the MCP server itself (`quorvane --mcp --connection FILE`, driven by the SDK's client)
// reaches the same page.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { PNG } from 'pngjs';
import { discoveryOf, hostInvoke, postRpc } from './automation-rpc.mjs';
import { openMediaAsUser, queueDialogAnswers, writeRampFixture } from './media.mjs';
import { clickSettled } from './menu-motion.mjs';
import { artifactsDir, launchBrowser, startTarget } from './server.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const repo = resolve(here, '../..');
const W = 64;
const H = 48;
const CREATED = "Client created. Paste the copied configuration into your AI client's MCP settings.";

// The editor program beside the test host (or QV_QUORVANE), for the MCP run mode.
function quorvaneExe() {
  if (process.env.QV_QUORVANE) return process.env.QV_QUORVANE;
  const host = process.env.QV_E2E_HOST_EXE;
  const beside = host ? join(dirname(host), 'quorvane') : null;
  return beside && existsSync(beside) ? beside : null;
}

// A call as the MCP server sends it, reading the discovery file each time.
const rpc = (connection, method, params = {}) => postRpc(connection, discoveryOf(connection), method, params);

describe('AI control', { skip: !process.env.QV_E2E_URL && 'needs quorvane-testhost' }, () => {
  let target;
  let browser;
  let page;
  let dir;
  let saveDir;
  let connection;
  const pageErrors = [];

  const settings = () => page.getByRole('dialog', { name: 'Settings' });

  async function openIntegrations() {
    await page.evaluate(() => document.activeElement?.blur?.());
    await page.keyboard.press('Control+,');
    await settings().waitFor();
    await clickSettled(settings().getByRole('tab', { name: 'Integrations' }));
    await settings().getByRole('switch', { name: 'AI control (MCP)' }).waitFor();
  }

  async function closeSettings() {
    await page.keyboard.press('Escape');
    await settings().waitFor({ state: 'hidden' });
  }

  async function canvasPixels() {
    return page.evaluate(() => {
      const c = document.querySelector('.qv-canvas-element');
      const ctx = c.getContext('2d');
      const space = ctx.getContextAttributes().colorSpace ?? 'srgb';
      return { width: c.width, height: c.height, data: Array.from(ctx.getImageData(0, 0, c.width, c.height, { colorSpace: space }).data) };
    });
  }

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'qv-ai-control-e2e-'));
    saveDir = join(dir, 'save');
    mkdirSync(saveDir);
    const fixture = writeRampFixture(join(dir, 'ramp.png'), W, H);
    target = await startTarget();
    browser = await launchBrowser(['--disable-3d-apis']);
    const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
    await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(target.url).origin });
    page = await context.newPage();
    page.on('pageerror', (e) => pageErrors.push(String(e)));
    await page.goto(target.url, { waitUntil: 'load' });
    await page.locator('.qv-title-bar').waitFor({ timeout: 15000 });
    await openMediaAsUser(page, target.url, fixture);
    await page.waitForFunction(([w, h]) => {
      const c = document.querySelector('.qv-canvas-element');
      return c && c.width === w && c.height === h;
    }, [W, H], { timeout: 60000 });
  });

  after(async () => {
    if (page) await page.screenshot({ path: join(artifactsDir(), 'ai-control-last.png') }).catch(() => {});
    await browser?.close();
    await target?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  it('pairs a client through the Integrations tab and copies its setup', async () => {
    await openIntegrations();
    const tab = settings();
    await tab.getByText('Off', { exact: true }).waitFor();
    await tab.getByRole('switch', { name: 'AI control (MCP)' }).click();
    await tab.getByText('Ready for local AI clients', { exact: true }).waitFor({ timeout: 30000 });
    await tab.getByLabel('Client name').fill('Test agent');
    assert.equal(await tab.getByRole('button', { name: 'Save folders (0)' }).isDisabled(), true);
    await tab.getByRole('switch', { name: 'Allow editing' }).click();
    await queueDialogAnswers(target.url, [[saveDir]]);
    await tab.getByRole('button', { name: 'Save folders (0)' }).click();
    await tab.getByText(`Save: ${saveDir}`, { exact: true }).waitFor();
    await tab.getByRole('button', { name: 'Add client and copy setup' }).click();
    await tab.getByRole('status').filter({ hasText: CREATED }).waitFor({ timeout: 30000 });
    await tab.getByText('Test agent · Edit', { exact: true }).waitFor();
    assert.equal(await tab.getByRole('button', { name: 'Save folders (1)' }).isDisabled(), false);
    await page.screenshot({ path: join(artifactsDir(), 'ai-control-integrations.png') });
    const setup = JSON.parse(await page.evaluate(() => navigator.clipboard.readText()));
    const server = setup.mcpServers.quorvane;
    assert.deepEqual(server.args.slice(0, 2), ['--mcp', '--connection']);
    connection = JSON.parse(readFileSync(server.args[2], 'utf8'));
    connection.path = server.args[2];
    assert.equal(typeof connection.token, 'string');
    // Every switch and button of the tab is reached with Tab, by its name.
    await tab.getByRole('switch', { name: 'AI control (MCP)' }).focus();
    const reached = [];
    for (let i = 0; i < 12; i++) {
      reached.push(await page.evaluate(() => document.activeElement?.getAttribute('aria-label') ?? document.activeElement?.textContent ?? ''));
      await page.keyboard.press('Tab');
    }
    for (const name of ['AI control (MCP)', 'Client name', 'Allow editing', 'Read folders (0)', 'Save folders (1)', 'Copy setup', 'Revoke'])
      assert.ok(reached.includes(name), `${name} is reached by Tab: ${JSON.stringify(reached)}`);
    await closeSettings();
  });

  it('keeps the keyboard focus in the tab when a client is added, its setup copied and it is revoked by keyboard', async () => {
    await openIntegrations();
    const tab = settings();
    // Where the focus is: the block it is in and the control's name.
    const focused = () =>
      page.evaluate(() => {
        const el = document.activeElement;
        return `${el?.closest('section')?.getAttribute('aria-label') ?? el?.tagName}: ${el?.getAttribute('aria-label') ?? el?.textContent}`;
      });
    const block = tab.getByRole('region', { name: 'Keyboard agent' });
    await tab.getByLabel('Client name').fill('Keyboard agent');
    for (const [what, button, done, want] of [
      ['add', () => tab.getByRole('button', { name: 'Add client and copy setup' }), () => block.waitFor({ timeout: 30000 }), 'New client: Client name'],
      ['copy', () => block.getByRole('button', { name: 'Copy setup' }), () => tab.getByRole('status').filter({ hasText: 'Setup copied' }).waitFor(), 'Keyboard agent: Copy setup'],
      ['revoke', () => block.getByRole('button', { name: 'Revoke' }), () => block.waitFor({ state: 'detached', timeout: 30000 }), 'Test agent: Copy setup'],
    ]) {
      await button().focus();
      await page.keyboard.press('Enter');
      await done();
      await tab.locator('button[aria-busy="true"]').waitFor({ state: 'detached' });
      // The focus moves once the tab has shown the action's result; the assertion shows where it is.
      await page.waitForFunction((w) => document.activeElement?.closest('section')?.getAttribute('aria-label') === w.split(':')[0], want, { timeout: 5000 }).catch(() => {});
      assert.equal(`${what}: ${await focused()}`, `${what}: ${want}`);
    }
    await closeSettings();
  });

  it('answers /rpc calls through the page: status, add_effect and a still in the save folder', async () => {
    assert.ok(connection, 'paired');
    const status = await rpc(connection, 'status');
    assert.equal(status.body?.result?.ok, true, status.text);

    const before = await canvasPixels();
    const added = await rpc(connection, 'add_effect', { endpointId: 'filter.invert' });
    assert.ok(added.body?.result?.added?.length === 1, added.text);
    await page.getByRole('treeitem', { name: 'Invert', exact: true }).waitFor({ timeout: 30000 });
    // The canvas shows the ramp inverted: bright at the left, dark at the right.
    await page.waitForFunction(([w]) => {
      const c = document.querySelector('.qv-canvas-element');
      const d = c.getContext('2d').getImageData(0, 0, w, 1).data;
      return d[0] > 200 && d[(w - 1) * 4] < 55;
    }, [W], { timeout: 60000 });
    const inverted = await canvasPixels();
    assert.ok(before.data[0] < 55 && inverted.data[0] > 200, 'the left edge turned from dark to bright');

    const shot = join(saveDir, 'shot.png');
    const still = await rpc(connection, 'export_still_image', { path: shot });
    assert.equal(still.body?.result?.path, shot, still.text);
    const png = PNG.sync.read(readFileSync(shot));
    assert.deepEqual([png.width, png.height], [W, H]);
    let worst = 0;
    for (let i = 0; i < png.data.length; i++) worst = Math.max(worst, Math.abs(png.data[i] - inverted.data[i]));
    assert.ok(worst <= 1, `the written still matches the canvas (largest difference ${worst})`);

    await openIntegrations();
    await settings().getByText(/^\S.* · add effect · Done$/).waitFor();
    await settings().getByText(/^\S.* · export still image · Done$/).waitFor();
  });

  it('captures the preview right after an edit, while the canvas still renders it', async () => {
    assert.ok(connection, 'paired');
    const generations = [];
    for (let round = 0; round < 6; round++) {
      // Still mode first, then on a timeline (the canvas renders the playhead frame).
      if (round === 3) {
        const timeline = await rpc(connection, 'set_timeline', { duration: 2, frameRate: 30 });
        assert.ok(timeline.body?.result?.animation, timeline.text);
      }
      // A second Invert undoes the first: the frame flips with every round.
      const added = await rpc(connection, 'add_effect', { endpointId: 'filter.invert' });
      assert.ok(added.body?.result?.added?.length === 1, added.text);
      const shot = join(saveDir, `preview-${round}.png`);
      const captured = await rpc(connection, 'capture_preview_image', { path: shot, scale: 1 });
      assert.equal(captured.body?.result?.path, shot, captured.text);
      const rendered = await rpc(connection, 'render_preview', { scale: 1 });
      assert.equal(rendered.body?.result?.width, W, rendered.text);
      const still = await rpc(connection, 'export_still_image', { path: join(saveDir, `still-${round}.png`) });
      assert.equal(still.body?.result?.width, W, still.text);
      const png = PNG.sync.read(readFileSync(shot));
      // Even rounds leave an even number of Inverts (the ramp as loaded, dark at the left).
      const left = png.data[0];
      assert.ok(round % 2 === 0 ? left < 55 : left > 200, `round ${round}: the capture shows the edit (left edge ${left})`);
      generations.push(captured.body.result.generation, rendered.body.result.generation);
    }
    // Each preview names its own render: fresh frames have distinct, rising generations.
    assert.ok(generations.every((g, i) => Number.isInteger(g) && g > 0 && (i === 0 || g > generations[i - 1])), `generations ${generations}`);
    const back = await rpc(connection, 'set_preview_mode', { mode: 'still' });
    assert.equal(back.body?.result?.previewMode, 'still', back.text);
  });

  it('captures to a path without an extension as that file with .png added, answered with its preview', async () => {
    assert.ok(connection, 'paired');
    const asked = join(saveDir, 'bare-capture');
    const captured = await rpc(connection, 'capture_preview_image', { path: asked, scale: 1 });
    assert.equal(captured.body?.result?.path, `${asked}.png`, captured.text);
    assert.equal(captured.body.result._mcpImage?.mimeType, 'image/png');
    const png = PNG.sync.read(readFileSync(`${asked}.png`));
    assert.deepEqual([png.width, png.height], [W, H]);
    assert.equal(existsSync(asked), false);
  });

  it('ends a call that waits when its client is revoked, and refuses calls after "Revoke"', async () => {
    // The page's reply to the next call is held back, so that the call still waits while the
    // user revokes the client.
    const replyPath = `/invoke/${encodeURIComponent('automation_control_reply')}`;
    const isReply = (u) => u.pathname === replyPath;
    let held;
    const reached = new Promise((resolve) => {
      page.route(isReply, (route) => {
        held = route;
        resolve();
      });
    });
    await openIntegrations();
    const waiting = rpc(connection, 'get_selected_layers');
    await reached;
    const block = settings().getByRole('region', { name: 'Test agent' });
    await block.getByRole('button', { name: 'Revoke' }).click();
    const ended = await waiting;
    assert.equal(ended.body?.error?.message, 'CONTROL_STOPPED: Request cancelled', ended.text);
    await held.continue();
    await page.unroute(isReply);
    await block.waitFor({ state: 'detached', timeout: 30000 });

    const refused = await rpc(connection, 'status');
    assert.ok(refused.body?.error, `a revoked client is refused: ${refused.text}`);
    assert.equal(refused.body?.result, undefined);
    await closeSettings();
  });

  it('serves the MCP tools through quorvane --mcp against the same editor', { skip: !quorvaneExe() && 'needs the quorvane executable' }, async () => {
    const sdk = join(repo, 'tests/mcp/server/node_modules/@modelcontextprotocol/sdk/dist/esm/client');
    const { Client } = await import(pathToFileURL(join(sdk, 'index.js')).href);
    const { StdioClientTransport } = await import(pathToFileURL(join(sdk, 'stdio.js')).href);
    const paired = await hostInvoke(target.url, 'pair_mcp_client', { name: 'SDK agent', edit: true, readRoots: [], writeRoots: [] });
    const args = paired.config.mcpServers.quorvane.args;
    const transport = new StdioClientTransport({ command: quorvaneExe(), args, stderr: 'pipe' });
    const client = new Client({ name: 'quorvane-e2e', version: '1.0.0' });
    await client.connect(transport);
    try {
      const status = await client.callTool({ name: 'quorvane_status', arguments: {} });
      assert.notEqual(status.isError, true, JSON.stringify(status));
      assert.equal(status.structuredContent?.data?.ok ?? JSON.parse(status.content[0].text).ok, true);
      const added = await client.callTool({ name: 'quorvane_add_effect', arguments: { endpointId: 'filter.invert' } });
      assert.notEqual(added.isError, true, JSON.stringify(added));
      assert.equal(added.structuredContent?.data?.added?.length, 1, JSON.stringify(added));
      await page.getByRole('treeitem', { name: 'Invert', exact: true }).nth(1).waitFor({ timeout: 30000 });
    } finally {
      await client.close();
    }
    assert.deepEqual(pageErrors, []);
  });
});
