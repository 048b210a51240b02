// Browser sign-in end to end, as a user goes through it: a quorvane-testhost of this file's own
// on a private Secret Service (tests/support/secret_service_run.sh) and a loopback fake of the
// account backend (plain http on 127.0.0.1, QUORVANE_AUTH_BACKEND_URL). The page starts the
// sign-in; the browser's "finish" is the real quorvane program started with the callback
// link, which hands it to the running host over the single-instance channel and ends. The page
// hears of the link, drains it, completes the sign-in, refreshes and signs out.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { launchBrowser } from './server.mjs';
import { listen, startSecretServiceHost } from './stock-services.mjs';
import { until } from './wait.mjs';

const hostExe = process.env.QV_E2E_HOST_EXE;

// A command called from the page as the page's bridge calls it.
async function pageInvoke(page, name, args = {}) {
  return page.evaluate(
    async ([n, a]) => {
      const r = await fetch(`/invoke/${encodeURIComponent(n)}`, { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(a) });
      return r.ok ? { ok: true, value: await r.json() } : { ok: false, text: await r.text() };
    },
    [name, args],
  );
}

const base64url = (bytes) => Buffer.from(bytes).toString('base64url');

// The account backend's four paths. A start keeps its state's PKCE challenge; a completion
// whose verifier does not hash to it gets 401. Every request body is kept in `requests`.
function startAccountBackend(requests) {
  const challenges = new Map();
  const bundle = (token, displayName) => ({
    session: { account: { id: 'acct-7', email: 'ada@example.test', displayName }, signedInAt: '2026-12-29T00:00:00Z' },
    refreshToken: token,
  });
  return listen((req, res) => {
    let text = '';
    req.on('data', (c) => (text += c));
    req.on('end', () => {
      const body = JSON.parse(text || '{}');
      requests.push({ path: req.url, body });
      const reply = (status, value) => {
        res.writeHead(status, { 'content-type': 'application/json' });
        res.end(value === undefined ? '' : JSON.stringify(value));
      };
      if (req.method !== 'POST') return reply(404);
      switch (req.url) {
        case '/desktop/auth/start':
          challenges.set(body.state, body.codeChallenge);
          return reply(200, { flowId: 'flow-1', state: body.state, authUrl: `http://127.0.0.1/browser/sign-in?flow=flow-1`, expiresAt: '2026-12-29T01:00:00Z' });
        case '/desktop/auth/complete': {
          const expected = challenges.get(body.state);
          const hashed = base64url(createHash('sha256').update(body.codeVerifier ?? '').digest());
          if (!expected || hashed !== expected) return reply(401);
          challenges.delete(body.state);
          return reply(200, bundle('e2e-refresh-1', 'Ada'));
        }
        case '/desktop/auth/refresh':
          return body.refreshToken === 'e2e-refresh-1' ? reply(200, bundle('e2e-refresh-2', 'Ada Lovelace')) : reply(401);
        case '/desktop/auth/sign-out':
          return reply(200, {});
        default:
          return reply(404);
      }
    });
  });
}

// Runs the real quorvane program with `args` as the browser would, in the host's runtime
// folder; answers its exit code and output.
function runQuorvane(runtimeDir, args) {
  return new Promise((resolve) => {
    const child = spawn(join(dirname(hostExe), 'quorvane'), args, {
      stdio: ['ignore', 'pipe', 'pipe'],
      env: { ...process.env, XDG_RUNTIME_DIR: runtimeDir, DISPLAY: '', WAYLAND_DISPLAY: '' },
    });
    let out = '';
    child.stdout.on('data', (c) => (out += c));
    child.stderr.on('data', (c) => (out += c));
    child.once('exit', (code, signal) => resolve({ code, signal, out }));
  });
}

describe('browser sign-in through the single-instance channel', { skip: !hostExe && 'needs quorvane-testhost (QV_E2E_HOST_EXE)' }, () => {
  let dir;
  let runtimeDir;
  let backend;
  let host;
  let browser;
  let page;
  const requests = [];

  // The sign-in callback events the page's event stream received, payloads parsed.
  const callbackEvents = () =>
    page.evaluate(() =>
      window.__received.filter((m) => m.event === 'quorvane:auth-callback').map((m) => (typeof m.payload === 'string' ? JSON.parse(m.payload) : m.payload)),
    );

  before(async () => {
    assert.ok(existsSync(join(dirname(hostExe), 'quorvane')), 'the quorvane program is built beside the test host');
    dir = mkdtempSync(join(tmpdir(), 'qv-account-sign-in-'));
    runtimeDir = join(dir, 'runtime');
    mkdirSync(runtimeDir, { mode: 0o700 });
    backend = await startAccountBackend(requests);
    host = await startSecretServiceHost(dir, { QUORVANE_AUTH_BACKEND_URL: backend.origin, XDG_RUNTIME_DIR: runtimeDir });
    browser = await launchBrowser();
    page = await (await browser.newContext()).newPage();
    // The editor's own scripts stay out: they would drain and complete the links themselves.
    // The page plays their part through the host's invoke and event stream.
    await page.route(/\.m?js(\?|$)/, (route) => route.abort());
    await page.goto(host.url, { waitUntil: 'load' });
    await page.evaluate(
      () =>
        new Promise((resolve, reject) => {
          window.__received = [];
          const source = new EventSource('/events', { withCredentials: true });
          source.onmessage = (e) => window.__received.push(JSON.parse(e.data));
          source.onopen = () => resolve();
          source.onerror = () => reject(new Error('event stream failed'));
        }),
    );
  });

  after(async () => {
    await browser?.close();
    await host?.stop();
    backend?.server.close();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  it('starts in the page, comes back through a later start of quorvane, completes, refreshes and signs out', async () => {
    const started = await pageInvoke(page, 'start_auth_sign_in');
    assert.ok(started.ok, started.text);
    assert.deepEqual(Object.keys(started.value), ['flowId', 'state', 'authUrl', 'expiresAt']);
    assert.equal(started.value.authUrl, 'http://127.0.0.1/browser/sign-in?flow=flow-1');
    const { flowId, state } = started.value;

    const link = `quorvane://auth/callback?state=${state}&code=one-time`;
    // The host opens its single-instance channel during its start-up, which may end after its
    // start line: a link is handed over once the channel's socket is there.
    await until(() => existsSync(join(runtimeDir, 'com.quorvane.editor', 'instance.sock')), 'the instance channel');
    const handed = await runQuorvane(runtimeDir, [link]);
    assert.equal(handed.code, 0, handed.out);
    await until(async () => (await callbackEvents()).length === 1, 'the callback event');
    assert.deepEqual(await callbackEvents(), [{ pendingCount: 1 }]);

    const drained = await pageInvoke(page, 'drain_pending_auth_callbacks');
    assert.deepEqual(drained.value, [link]);
    const completed = await pageInvoke(page, 'complete_auth_callback', { flowId, state, callback: drained.value[0] });
    assert.ok(completed.ok, completed.text);
    assert.deepEqual(completed.value, {
      session: { account: { id: 'acct-7', email: 'ada@example.test', displayName: 'Ada', avatarUrl: null }, signedInAt: '2026-12-29T00:00:00Z' },
    });
    const completion = requests.find((r) => r.path === '/desktop/auth/complete');
    assert.equal(completion.body.callback, link);

    const refreshed = await pageInvoke(page, 'refresh_auth_session');
    assert.ok(refreshed.ok, refreshed.text);
    assert.equal(refreshed.value.session.account.displayName, 'Ada Lovelace');
    assert.equal(JSON.stringify(refreshed.value).includes('e2e-refresh'), false, 'no refresh token reaches the page');

    const signedOut = await pageInvoke(page, 'sign_out_auth_session');
    assert.deepEqual(signedOut, { ok: true, value: null });
    assert.deepEqual(requests.find((r) => r.path === '/desktop/auth/sign-out').body, { refreshToken: 'e2e-refresh-2' });
    const again = await pageInvoke(page, 'refresh_auth_session');
    assert.deepEqual(again, { ok: false, text: 'AUTH_SIGNED_OUT:No saved account session. Sign in from Settings.' });
  });

  it('queues each handed-over link as the browser serialises it', async () => {
    const links = [
      'QUORVANE://Auth/callback?x=1',
      'quorvane://auth/x/../callback?state=a b',
      'quorvane://auth/./callback#f`g',
      'quorvane://us@er:p w@auth:0443/callback',
      'quor\tvane://auth/call\nback',
      'quorvane://auth/%2e/callback?q="<>',
      'quorvane://auth/callback?q=\u00fc#\u00fc',
    ];
    const before = (await callbackEvents()).length;
    const handed = await runQuorvane(runtimeDir, links);
    assert.equal(handed.code, 0, handed.out);
    await until(async () => (await callbackEvents()).length === before + 1, 'the callback event');
    assert.deepEqual((await callbackEvents()).at(-1), { pendingCount: links.length });
    const drained = await pageInvoke(page, 'drain_pending_auth_callbacks');
    const serialised = await page.evaluate((ls) => ls.map((l) => new URL(l).href), links);
    assert.deepEqual(drained.value, serialised);
    assert.deepEqual((await pageInvoke(page, 'drain_pending_auth_callbacks')).value, []);
  });
});
