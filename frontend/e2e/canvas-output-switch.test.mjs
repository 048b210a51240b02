import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { after, before, describe, it } from 'node:test';
import { mainUrl, openCanvasOutputPages, realtimeUrl } from './canvas-output-pages.mjs';

// Switching the Canvas Output on in quorvane-testhost: the window is pointed at the new
// activation and its page binds it; this host has no native presenter, so the page paints the
// frames itself: the readiness generation is answered at once and the page's acknowledgement
// completes the switch-on. Switching off closes the activation and its window.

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

  it("completes with the page's acknowledgement, then switching off closes the activation and its window", async () => {
    const request = { activationGeneration: 1, documentGeneration: 'doc-1', transportNonce: 7 };
    // Nothing is initializing before the switch-on.
    const early = await output('get_realtime_output_readiness_generation', request);
    assert.equal(early.text, NOT_INITIALIZING);

    const switching = main('set_realtime_output_enabled', { enabled: true });
    // The page's first call after the activation started binds it.
    let bound;
    for (const deadline = Date.now() + 5000; Date.now() < deadline; ) {
      bound = await output('get_realtime_output_readiness_generation', request);
      if (bound.text !== NOT_INITIALIZING) break;
    }
    assert.equal(bound.status, 200, bound.text);
    const readinessGeneration = JSON.parse(bound.text);
    assert.ok(Number.isSafeInteger(readinessGeneration) && readinessGeneration > 0, bound.text);
    const ack = await output('acknowledge_realtime_output_readiness', { ...request, readinessGeneration });
    assert.equal(ack.text, 'true');

    const switched = await switching;
    assert.equal(switched.status, 200, switched.text);
    assert.equal(switched.text, 'true');
    // The open window was pointed at the activation.
    assert.match(
      readFileSync(process.env.QV_E2E_HOST_LOG, 'utf8'),
      /window realtime-output at \S+\/realtime-output\.html\?activationGeneration=1&token=/,
    );

    const off = await main('set_realtime_output_enabled', { enabled: false });
    assert.equal(off.text, 'false');
    // The activation was closed (its page's acknowledgement finds nothing to answer), then
    // the window itself is destroyed and its page's session ends.
    let late;
    for (const deadline = Date.now() + 5000; Date.now() < deadline; ) {
      late = await output('acknowledge_realtime_output_readiness', { ...request, readinessGeneration });
      if (late.text !== 'false') break;
    }
    assert.equal(late.text, 'forbidden');
  });
});
