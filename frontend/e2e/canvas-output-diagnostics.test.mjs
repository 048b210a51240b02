import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { caller, mainUrl, realtimeUrl } from './canvas-output-pages.mjs';
import { launchBrowser } from './server.mjs';

// The output diagnostics mode in quorvane-testhost: the editor window sets it and both windows'
// event streams hear it; the Canvas Output window may read it but not set it.

const EVENT = 'quorvane:output-diagnostics-mode';

// Opens `url` in a browser context of its own with an event stream of the window's session
// that keeps every event it receives.
async function openWithEvents(browser, url) {
  const page = await (await browser.newContext()).newPage();
  await page.goto(url);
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
  return {
    call: caller(page),
    modeEvents: () =>
      page.evaluate((name) => window.__received.filter((m) => m.event === name).map((m) => m.payload), EVENT),
    page,
  };
}

describe('Output diagnostics mode in quorvane-testhost', { skip: !mainUrl || !realtimeUrl }, () => {
  let browser;
  let main;
  let output;

  before(async () => {
    browser = await launchBrowser();
    main = await openWithEvents(browser, mainUrl);
    output = await openWithEvents(browser, realtimeUrl);
  });

  after(async () => {
    await browser?.close();
  });

  it('reaches both windows when the editor sets it, and is refused to the Canvas Output window', async () => {
    const set = await main.call('set_output_diagnostics_mode', { mode: 'fps' });
    assert.equal(set.status, 200, set.text);
    assert.equal(set.text, 'null');
    for (const w of [main, output]) {
      await w.page.waitForFunction(
        (name) => window.__received.some((m) => m.event === name),
        EVENT,
        { timeout: 10000 },
      );
      assert.deepEqual(await w.modeEvents(), ['fps']);
    }

    const refused = await output.call('set_output_diagnostics_mode', { mode: 'detailed' });
    assert.notEqual(refused.status, 200);
    assert.equal(refused.text, 'canvas output window is not allowed to invoke set_output_diagnostics_mode');
    for (const w of [main, output]) {
      const read = await w.call('get_output_diagnostics_mode');
      assert.equal(read.status, 200, read.text);
      assert.equal(read.text, '"fps"');
    }
    // The refused call told nobody: each stream still holds the one event.
    assert.deepEqual(await main.modeEvents(), ['fps']);
    assert.deepEqual(await output.modeEvents(), ['fps']);
  });
});
