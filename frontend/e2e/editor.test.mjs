import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { clickSettled } from './menu-motion.mjs';
import { artifactsDir, launchBrowser, pageUrl, startTarget } from './server.mjs';

const CSP_PROBLEM = /Content[- ]Security[- ]Policy|Refused to (apply|load|execute|connect)/i;

// The native log of the host under test (its standard output), when the runner names it.
async function waitForNativeLog(pattern, timeoutMs = 10000) {
  const path = process.env.QV_E2E_HOST_LOG;
  const started = Date.now();
  for (;;) {
    const text = readFileSync(path, 'utf8');
    const line = text.split('\n').find((l) => pattern.test(l));
    if (line) return line;
    if (Date.now() - started > timeoutMs) assert.fail(`no native log line matches ${pattern}:\n${text}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

describe('editor page', () => {
  let target;
  let browser;
  let context;
  let page;
  let response;
  const consoleLines = [];
  const pageErrors = [];
  const invokes = [];
  const answers = [];

  before(async () => {
    target = await startTarget();
    browser = await launchBrowser();
    context = await browser.newContext({ viewport: { width: 1200, height: 1000 } });
    await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(target.url).origin });
    page = await context.newPage();
    page.on('console', (m) => consoleLines.push(`${m.type()}: ${m.text()}`));
    page.on('pageerror', (e) => pageErrors.push(String(e)));
    page.on('request', (r) => {
      if (r.method() === 'POST' && new URL(r.url()).pathname.startsWith('/invoke/')) {
        invokes.push({ name: decodeURIComponent(new URL(r.url()).pathname.slice(8)), body: r.postData() });
      }
    });
    page.on('response', (r) => {
      const req = r.request();
      if (req.method() === 'POST' && new URL(r.url()).pathname.startsWith('/invoke/')) {
        answers.push({ name: decodeURIComponent(new URL(r.url()).pathname.slice(8)), status: r.status() });
      }
    });
    response = await page.goto(target.url, { waitUntil: 'load' });
    await page.locator('.qv-title-bar').waitFor({ timeout: 15000 });
  });

  after(async () => {
    await browser?.close();
    await target?.stop();
  });

  it('loads with its policy and renders the application shell', async () => {
    assert.equal(response.status(), 200);
    if (target.kind !== 'preview') {
      const csp = response.headers()['content-security-policy'] ?? '';
      assert.match(csp, /script-src 'self' 'sha256-/);
      assert.match(csp, /style-src 'self' 'unsafe-inline'/);
    }
    assert.equal(await page.title(), 'quorvane');
    for (const label of ['Minimize', 'Close', 'Primitive', 'Particle', 'Effects and layers', 'Settings', 'Help', 'Assets', 'Presets', 'Stock media', 'Canvas output', 'Audio track']) {
      assert.equal(await page.getByRole('button', { name: label, exact: true }).count(), 1, label);
    }
    assert.equal(await page.getByRole('button', { name: /^(Maximize|Restore)$/ }).count(), 1);
    const bar = await page.locator('.qv-title-bar').boundingBox();
    assert.equal(bar.height, 32);
    const rail = await page.locator('.qv-rail-left').boundingBox();
    assert.equal(rail.width, 32);
    // The body fills the window below the title bar.
    assert.equal(rail.y + rail.height, 1000);
    // The interface kit's injected styles apply under the policy.
    const radius = await page.locator('.qv-project-menu').evaluate((el) => getComputedStyle(el).borderRadius);
    assert.notEqual(radius, '0px');
    assert.equal(await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--title-bar-height').trim()), '32px');
    await page.screenshot({ path: join(artifactsDir(), 'editor-shell.png') });
    assert.deepEqual(consoleLines.filter((l) => CSP_PROBLEM.test(l)), []);
    assert.deepEqual(pageErrors, []);
  });

  it('forwards page log records with log_from_frontend', async () => {
    const boot = invokes.find((i) => i.name === 'log_from_frontend' && JSON.parse(i.body).record?.message === 'frontend boot');
    assert.ok(boot, 'no frontend boot record was forwarded');
    const { record } = JSON.parse(boot.body);
    assert.equal(record.level, 'info');
    assert.equal(record.target, 'quorvane::ui::boot');
    assert.equal(typeof record.fields.userAgent, 'string');
    if (process.env.QV_E2E_HOST_LOG) {
      // The record reaches the native log under the front end's target, with its module.
      const line = await waitForNativeLog(/ INFO quorvane::frontend: frontend log message=frontend boot module=quorvane::ui::boot /);
      assert.match(line, /fields=\{"userAgent":"[^"]+"\}/);
    }
  });

  it('answers the title bar window commands through the host', async (t) => {
    if (target.kind !== 'host') return t.skip('only a product host answers framework commands');
    const call = (name, args = { label: 'main' }) =>
      page.evaluate(
        async ([n, a]) => {
          const r = await fetch(`/invoke/${encodeURIComponent(n)}`, {
            method: 'POST',
            headers: { 'content-type': 'application/json' },
            body: JSON.stringify(a),
          });
          return { status: r.status, text: await r.text() };
        },
        [name, args],
      );
    // The calls the title bar made at start were admitted and answered.
    for (const name of ['plugin:window|is_maximized', 'plugin:window|is_fullscreen']) {
      const seen = answers.filter((a) => a.name === name);
      assert.ok(seen.length > 0, `the title bar did not call ${name}`);
      assert.deepEqual([...new Set(seen.map((a) => a.status))], [200], name);
    }
    assert.deepEqual(await call('plugin:window|is_maximized'), { status: 200, text: 'false' });
    assert.deepEqual(await call('plugin:window|is_fullscreen'), { status: 200, text: 'false' });
    assert.deepEqual(await call('plugin:window|minimize'), { status: 200, text: 'null' });
    // Outside the grants of "main": the authority's text, and nothing runs.
    for (const name of ['plugin:window|set_title', 'plugin:window|hide', 'plugin:webview|create_webview_window', 'plugin:process|exit', 'plugin:opener|reveal_item_in_dir']) {
      assert.deepEqual(await call(name), { status: 400, text: `Command ${name} not allowed by ACL` }, name);
    }
    // The opener's scopes decide after the grant: plain http and mail addresses stay closed.
    assert.deepEqual(await call('plugin:opener|open_url', { url: 'mailto:someone@example.com' }), {
      status: 400,
      text: 'Not allowed to open url mailto:someone@example.com',
    });
    assert.deepEqual(await call('plugin:opener|open_path', { path: '/etc' }), { status: 400, text: 'Not allowed to open path /etc' });
    // The title bar's buttons reach the window commands without a failure.
    const before = answers.length;
    await page.getByRole('button', { name: 'Minimize', exact: true }).click();
    await page.getByRole('button', { name: /^(Maximize|Restore)$/ }).click();
    await page.waitForFunction(() => true);
    const deadline = Date.now() + 5000;
    while (answers.slice(before).filter((a) => a.name.startsWith('plugin:window|')).length < 2 && Date.now() < deadline) {
      await new Promise((r) => setTimeout(r, 50));
    }
    const clicks = answers.slice(before).filter((a) => a.name === 'plugin:window|minimize' || a.name === 'plugin:window|toggle_maximize');
    assert.deepEqual(clicks.map((a) => `${a.name} ${a.status}`).sort(), ['plugin:window|minimize 200', 'plugin:window|toggle_maximize 200']);
    assert.deepEqual(consoleLines.filter((l) => /\[quorvane::ui::title-bar\]/.test(l)), []);
  });

  it('shows a toast and dismisses it', async (t) => {
    // Exporting user presets when there are none tells so in an info toast. The library
    // needs a project: a blank one is created first, which takes a host.
    if (target.kind !== 'host') return t.skip('creating a project needs a host');
    await page.getByRole('button', { name: 'New project', exact: true }).click();
    const dialog = page.getByRole('dialog', { name: 'New project' });
    await clickSettled(dialog.getByRole('button', { name: 'Create' }));
    await dialog.waitFor({ state: 'detached' });
    const rail = page.getByRole('button', { name: 'Presets', exact: true });
    await rail.click();
    const presets = page.getByRole('region', { name: 'presets' });
    // The info toast goes by itself after 3 s, which a loaded machine can spend between its
    // appearance and the click on Dismiss. While the toast comes up, the page's 3 s timers are
    // held instead of started, so the toast stays until the click whatever the load.
    await page.evaluate(() => {
      const start = window.setTimeout;
      window.__qvHeldTimers = [];
      window.__qvStartTimer = start;
      window.setTimeout = (fn, ms, ...rest) => {
        if (ms !== 3000) return start(fn, ms, ...rest);
        window.__qvHeldTimers.push(ms);
        return 0;
      };
    });
    await presets.getByRole('button', { name: 'Export all user presets…' }).click();
    const toast = page.locator('.qv-toast').last();
    await toast.waitFor();
    const held = await page.evaluate(() => {
      window.setTimeout = window.__qvStartTimer;
      return window.__qvHeldTimers;
    });
    assert.deepEqual(held, [3000], 'the info toast asks to go after 3 s');
    assert.equal(await toast.getAttribute('data-toast-kind'), 'info');
    assert.match(await toast.textContent(), /no user presets to export\./i);
    await page.screenshot({ path: join(artifactsDir(), 'editor-toast.png') });
    await toast.getByRole('button', { name: 'Dismiss toast' }).click();
    await toast.waitFor({ state: 'detached' });
    await rail.click();
    await presets.waitFor({ state: 'detached' });
  });

  it('shows an error in the banner with Copy details', async (t) => {
    if (!target.emit) return t.skip('this target cannot send native events');
    await target.emit('quorvane:renderer-crashed', { error: 'RENDERER_CRASH: e2e crash', source: 'e2e', stack_length: 3 });
    const banner = page.getByTestId('error-banner');
    await banner.waitFor();
    assert.match(await banner.innerText(), /Renderer crashed/);
    const box = await banner.boundingBox();
    assert.equal(Math.round(box.y), 56);
    await banner.getByRole('button', { name: 'Copy details' }).click();
    await banner.getByRole('button', { name: 'Copied' }).waitFor();
    const copied = await page.evaluate(() => navigator.clipboard.readText());
    assert.match(copied, /^\[\d{4}-\d\d-\d\dT[^\]]+Z\] ERROR: Renderer crashed\n\nRENDERER_CRASH: e2e crash/);
    assert.match(copied, /\nRecent log \(last \d+ records\):\n/);
    await page.screenshot({ path: join(artifactsDir(), 'editor-error-banner.png') });
    await banner.getByRole('button', { name: 'Dismiss', exact: true }).click();
    await banner.waitFor({ state: 'detached' });
  });

  it('shows a failed command as an error and keeps working', async (t) => {
    if (!target.emit) return t.skip('this target cannot send native events');
    // Without a native side, approving the exit fails; the page reports it and stays usable.
    await target.emit('quorvane:request-app-exit', null);
    const banner = page.getByTestId('error-banner');
    await banner.waitFor();
    assert.match(await banner.innerText(), /Couldn't close project: /);
    await banner.getByRole('button', { name: 'Dismiss', exact: true }).click();
    // Still usable: the settings dialog opens and closes.
    await page.getByRole('button', { name: 'Settings', exact: true }).click();
    const settings = page.getByRole('dialog').filter({ hasText: 'Settings' });
    await settings.waitFor();
    await page.keyboard.press('Escape');
    await settings.waitFor({ state: 'detached' });
  });

  it('would lose the interface kit styles if a nonce joined style-src', { skip: target?.kind === 'preview' }, async (t) => {
    if (target.kind === 'preview') return t.skip('the preview server sends no policy');
    // The same page under the policy with a style nonce: browsers then ignore
    // 'unsafe-inline', and the injected style elements are refused.
    const other = await context.newPage();
    const problems = [];
    other.on('console', (m) => CSP_PROBLEM.test(m.text()) && problems.push(m.text()));
    await other.route(target.url, async (route) => {
      const res = await route.fetch();
      const headers = { ...res.headers() };
      headers['content-security-policy'] = headers['content-security-policy'].replace(
        "style-src 'self' 'unsafe-inline'",
        "style-src 'self' 'unsafe-inline' 'nonce-e2eNonceValue'",
      );
      await route.fulfill({ response: res, headers });
    });
    await other.goto(target.url);
    await other.locator('.qv-title-bar').waitFor();
    assert.ok(problems.some((p) => /style/i.test(p)), 'expected refused styles');
    const radius = await other.locator('.qv-project-menu').evaluate((el) => getComputedStyle(el).borderRadius);
    assert.equal(radius, '0px');
    await other.close();
  });

  it('serves the Canvas Output page with its inline style applied', async () => {
    const other = await context.newPage();
    const problems = [];
    other.on('console', (m) => CSP_PROBLEM.test(m.text()) && problems.push(m.text()));
    const r = await other.goto(pageUrl(target.url, '/realtime-output.html'));
    assert.equal(r.status(), 200);
    assert.equal(await other.title(), 'quorvane Canvas Output');
    if (target.kind !== 'preview') {
      // Its inline style carries the response's fresh nonce, which "style-src" names; the
      // style applies under it.
      const nonce = await other.evaluate(() => document.querySelector('style')?.nonce ?? '');
      assert.match(nonce, /^[A-Za-z0-9+/]{22}==$/);
      const csp = r.headers()['content-security-policy'] ?? '';
      assert.match(csp, new RegExp(`style-src 'self' 'unsafe-inline' 'nonce-${nonce.replace(/[+/]/g, '\\$&')}';`), csp);
    }
    const style = await other.evaluate(() => {
      const s = getComputedStyle(document.body);
      return { margin: s.margin, overflow: s.overflow };
    });
    assert.deepEqual(style, { margin: '0px', overflow: 'hidden' });
    assert.deepEqual(problems, []);
    await other.close();
  });
});
