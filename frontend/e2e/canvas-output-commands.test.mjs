import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { mainUrl, openCanvasOutputPages, realtimeUrl } from './canvas-output-pages.mjs';

// The Canvas Output commands of quorvane-testhost, called from its two windows.

const refused = (label) => `window ${label} is not allowed to use this canvas output command`;

describe('Canvas Output commands in quorvane-testhost', { skip: !mainUrl || !realtimeUrl }, () => {
  let browser;
  let main;
  let output;

  before(async () => {
    ({ browser, main, output } = await openCanvasOutputPages());
  });

  after(async () => {
    await browser?.close();
  });

  it('flushes for "main" only, answering the session at once while the output is off', async () => {
    const flushed = await main('flush_realtime_output_presentation_metrics');
    assert.equal(flushed.status, 200, flushed.text);
    assert.deepEqual(JSON.parse(flushed.text), { session: 0, drained: true });

    // The Canvas Output window is turned away before the command runs.
    const other = await output('flush_realtime_output_presentation_metrics');
    assert.notEqual(other.status, 200);
    assert.equal(other.text, 'canvas output window is not allowed to invoke flush_realtime_output_presentation_metrics');
  });

  it('answers the page acknowledgements from the record: false while nothing is active', async () => {
    const readiness = {
      activationGeneration: 1,
      readinessGeneration: 1,
      documentGeneration: 'doc-1',
      transportNonce: 7,
    };
    const flush = { requestId: 1, session: 0, success: true };
    const rows = [
      ['acknowledge_realtime_output_readiness', readiness],
      ['acknowledge_realtime_output_presentation_flush', flush],
    ];
    for (const [name, args] of rows) {
      const answer = await output(name, args);
      assert.equal(answer.status, 200, `${name}: ${answer.text}`);
      assert.equal(answer.text, 'false', name);

      const fromMain = await main(name, args);
      assert.notEqual(fromMain.status, 200, name);
      assert.equal(fromMain.text, refused('main'), name);
    }
  });
});
