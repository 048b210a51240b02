// The editor starts when the host refuses its event channel: every listener logs its failed
// subscription as an error naming the event and the page goes on without it, the queues of
// sign-in callbacks and opened documents are still drained once, and nothing reaches the page
// as an uncaught error.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { launchBrowser, startTarget } from './server.mjs';
import { until } from './wait.mjs';

describe('an event channel the host refuses', { skip: !process.env.QV_E2E_URL && 'needs quorvane-testhost' }, () => {
  let target;
  let browser;
  let page;
  const pageErrors = [];
  const invoked = [];
  const logged = [];

  before(async () => {
    target = await startTarget();
    browser = await launchBrowser();
    page = await (await browser.newContext({ viewport: { width: 1280, height: 900 } })).newPage();
    page.on('pageerror', (e) => pageErrors.push(String(e)));
    page.on('console', (m) => logged.push(`${m.type()} ${m.text()}`));
    page.on('request', (r) => {
      const path = new URL(r.url()).pathname;
      if (path.startsWith('/invoke/')) invoked.push(decodeURIComponent(path.slice('/invoke/'.length)));
    });
    await page.route('**/events?**', (route) => route.fulfill({ status: 500, contentType: 'text/plain', body: 'no events' }));
    await page.goto(target.url, { waitUntil: 'load' });
  });

  after(async () => {
    await browser?.close();
    await target?.stop();
  });

  it('opens the editor, logs each failed subscription and still drains the queues once', async () => {
    await page.locator('.qv-welcome-screen').waitFor({ timeout: 15000 });
    await until(() => invoked.includes('drain_pending_document_opens'), 'the document-open drain');
    await until(() => invoked.includes('drain_pending_auth_callbacks'), 'the sign-in callback drain');
    for (const event of [
      'request-app-exit', 'liveness-ping', 'render-progress', 'text-bounds', 'renderer-crashed', 'realtime-output-state',
      'auth-callback', 'document-open', 'window:file-drop',
    ]) {
      await until(
        () => logged.some((l) => l.startsWith('error ') && l.includes(`failed to subscribe to ${event} event`)),
        `the failed ${event} subscription logged as an error`,
      );
    }
    // Without the exit request the guard is never armed.
    assert.equal(invoked.filter((n) => n === 'set_app_exit_guard_ready').length, 0);
    assert.equal(invoked.filter((n) => n === 'drain_pending_document_opens').length, 1);
    assert.equal(invoked.filter((n) => n === 'drain_pending_auth_callbacks').length, 1);
    assert.equal(await page.getByText('Something went wrong').count(), 0);
    assert.deepEqual(pageErrors, []);
    // The shell stays usable.
    await page.getByRole('button', { name: 'Settings', exact: true }).click();
    await page.getByRole('dialog').first().waitFor();
  });
});
