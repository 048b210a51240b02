import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { launchBrowser } from './server.mjs';

// Needs a host with a Canvas Output session: QV_E2E_REALTIME_URL is the address that opens
// "/realtime-output.html" as the window "realtime-output" (with its token).
const url = process.env.QV_E2E_REALTIME_URL;

describe('command authority seen from the Canvas Output page', { skip: !url }, () => {
  let browser;
  let page;

  before(async () => {
    browser = await launchBrowser();
    page = await browser.newPage();
    await page.goto(url);
  });

  after(async () => {
    await browser?.close();
  });

  it('refuses framework commands outside the window grants with the authority text', async () => {
    const call = (name, body = '{}') =>
      page.evaluate(
        async ([n, b]) => {
          const r = await fetch(`/invoke/${encodeURIComponent(n)}`, {
            method: 'POST',
            headers: { 'content-type': 'application/json' },
            body: b,
          });
          return { status: r.status, type: r.headers.get('content-type'), text: await r.text() };
        },
        [name, body],
      );
    for (const name of ['plugin:window|is_maximized', 'plugin:event|emit', 'plugin:sentry|envelope', 'plugin:opener|open_url']) {
      const r = await call(name);
      assert.equal(r.status, 400, name);
      assert.match(r.type, /^text\/plain/);
      assert.equal(r.text, `Command ${name} not allowed by ACL`);
    }
    // Its two grants are admitted.
    for (const name of ['plugin:event|listen', 'plugin:event|unlisten']) {
      const r = await call(name, JSON.stringify({ event: 'quorvane:render-progress', eventId: 1 }));
      assert.equal(r.status, 200, `${name}: ${r.text}`);
    }
  });
});
