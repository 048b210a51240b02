// A page session of the main window ends what it started in the host: a reload of the page
// and a second page of that window each stop the live performance clock and control input,
// while a script's fetch of the page leaves them running.
import assert from 'node:assert/strict';
import { createSocket } from 'node:dgram';
import { after, before, describe, it } from 'node:test';
import { caller, mainUrl } from './canvas-output-pages.mjs';
import { launchBrowser } from './server.mjs';

async function freeUdpPort() {
  const socket = createSocket('udp4');
  await new Promise((resolve) => socket.bind(0, '127.0.0.1', resolve));
  const { port } = socket.address();
  await new Promise((resolve) => socket.close(resolve));
  return port;
}

describe('page sessions of the main window', { skip: !process.env.QV_E2E_HOST_EXE || !mainUrl }, () => {
  let browser;
  let page;
  let call;

  before(async () => {
    browser = await launchBrowser();
    page = await (await browser.newContext()).newPage();
    await page.goto(mainUrl, { waitUntil: 'load' });
    call = caller(page);
  });

  after(async () => {
    await browser?.close();
  });

  // Starts the clock and an OSC session; answers what tells whether they still run.
  async function startSessions() {
    const clock = await call('start_live_performance_clock', { targetFps: 1 });
    assert.equal(clock.status, 200, clock.text);
    const generation = JSON.parse(clock.text);
    const input = await call('start_control_input', { config: { oscPort: await freeUdpPort() } });
    assert.equal(input.status, 200, input.text);
    return async () => ({
      clock: (await call('update_live_performance_clock', { generation, targetFps: 1 })).text,
      input: JSON.parse((await call('get_control_input_status')).text).sessionId !== null,
    });
  }

  it('a fetch of the page keeps them, a reload and a second page stop them', async () => {
    let running = await startSessions();
    await page.evaluate(() => fetch('/', { cache: 'no-store' }).then((r) => r.text()));
    assert.deepEqual(await running(), { clock: 'true', input: true }, 'after a fetch of the page');
    await page.reload({ waitUntil: 'load' });
    assert.deepEqual(await running(), { clock: 'false', input: false }, 'after a reload');

    running = await startSessions();
    const second = await (await browser.newContext()).newPage();
    await second.goto(mainUrl, { waitUntil: 'load' });
    assert.deepEqual(await running(), { clock: 'false', input: false }, 'after a second page');
    await second.close();
  });
});
