import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { after, before, describe, it } from 'node:test';
import { mainUrl, openCanvasOutputPages, realtimeUrl } from './canvas-output-pages.mjs';

// Switching the Canvas Output on in quorvane-testhost: the window is pointed at the new
// activation and its page binds it, but this host has no native window surface, so the
// readiness call fails where the presenter would start and the switch-on fails with it.

const HANDLE_TEXT = 'Canvas Output does not expose a GTK window handle';
const NOT_INITIALIZING = 'Canvas Output is not initializing';

describe('Canvas Output switch-on in quorvane-testhost', { skip: !mainUrl || !realtimeUrl }, () => {
  let browser;
  let main;
  let output;

  before(async () => {
    ({ browser, main, output } = await openCanvasOutputPages());
  });

  after(async () => {
    await browser?.close();
  });

  it('fails at the native start with the handle text, then closes the activation and its window', async () => {
    const request = { activationGeneration: 1, documentGeneration: 'doc-1', transportNonce: 7 };
    // Nothing is initializing before the switch-on.
    const early = await output('get_realtime_output_readiness_generation', request);
    assert.equal(early.text, NOT_INITIALIZING);

    const switching = main('set_realtime_output_enabled', { enabled: true });
    // The page's first call after the activation started binds it and fails at the start.
    let bound;
    for (const deadline = Date.now() + 5000; Date.now() < deadline; ) {
      bound = await output('get_realtime_output_readiness_generation', request);
      if (bound.text !== NOT_INITIALIZING) break;
    }
    assert.notEqual(bound.status, 200, bound.text);
    assert.equal(bound.text, HANDLE_TEXT);

    const switched = await switching;
    assert.notEqual(switched.status, 200, switched.text);
    assert.equal(switched.text, HANDLE_TEXT);
    // The open window was pointed at the activation.
    assert.match(
      readFileSync(process.env.QV_E2E_HOST_LOG, 'utf8'),
      /window realtime-output at \S+\/realtime-output\.html\?activationGeneration=1&token=/,
    );

    // The activation was closed (its page's acknowledgement finds nothing to answer), then
    // the window itself is destroyed and its page's session ends.
    const ackArgs = { ...request, readinessGeneration: 1 };
    let ack;
    for (const deadline = Date.now() + 5000; Date.now() < deadline; ) {
      ack = await output('acknowledge_realtime_output_readiness', ackArgs);
      if (ack.text !== 'false') break;
    }
    assert.equal(ack.text, 'forbidden');
  });
});
