// Live video frames that the page captures itself, sent to quorvane-testhost as the page sends
// them: a raw RGBA body with its session in the x-capture-session header. On a 64 x 48 blank
// canvas a session opens, a 64 x 48 frame is taken, a frame of the wrong length or without
// the header is refused with its own text, and after the stop the session takes no more.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { launchBrowser, startTarget } from './server.mjs';

describe('live video frames from the page', { skip: !process.env.QV_E2E_URL && 'needs quorvane-testhost' }, () => {
  let target;
  let browser;
  let page;

  before(async () => {
    target = await startTarget();
    browser = await launchBrowser();
    page = await (await browser.newContext()).newPage();
    await page.goto(target.url, { waitUntil: 'load' });
    await page.locator('.qv-title-bar').waitFor({ timeout: 15000 });
  });

  after(async () => {
    await browser?.close();
    await target?.stop();
  });

  it('takes a raw frame for its session and refuses malformed ones', async () => {
    const answers = await page.evaluate(async () => {
      const call = async (name, body, headers) => {
        const r = await fetch(`/invoke/${name}`, { method: 'POST', headers, body });
        return { ok: r.ok, text: await r.text() };
      };
      const json = { 'content-type': 'application/json' };
      const raw = (session) => ({ 'content-type': 'application/octet-stream', ...(session === null ? {} : { 'x-capture-session': session }) });
      const frame = (w, h, extra = 0) => {
        const bytes = new Uint8Array(8 + w * h * 4 + extra);
        const view = new DataView(bytes.buffer);
        view.setUint32(0, w, true);
        view.setUint32(4, h, true);
        for (let i = 8; i < bytes.length; i++) bytes[i] = (i * 7) & 255;
        return bytes;
      };
      const out = {};
      out.canvas = await call('create_blank_canvas', JSON.stringify({ width: 64, height: 48, colorSpace: 'srgb' }), json);
      out.created = await call('create_live_video_session', '{}', json);
      const id = JSON.parse(out.created.text);
      out.pushed = await call('push_live_video_frame', frame(64, 48), raw(id));
      out.tooLong = await call('push_live_video_frame', frame(64, 48, 1), raw(id));
      out.noHeader = await call('push_live_video_frame', frame(64, 48), raw(null));
      out.stopped = await call('stop_live_video', JSON.stringify({ sessionId: id }), json);
      out.afterStop = await call('push_live_video_frame', frame(64, 48), raw(id));
      out.id = id;
      return out;
    });
    assert.deepEqual(answers.canvas, { ok: true, text: '[64,48]' });
    assert.ok(answers.created.ok, answers.created.text);
    assert.match(answers.id, /^capture-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    assert.deepEqual(answers.pushed, { ok: true, text: 'null' });
    assert.equal(answers.tooLong.ok, false);
    assert.match(answers.tooLong.text, /Invalid live video frame dimensions or RGBA length\./);
    assert.equal(answers.noHeader.ok, false);
    assert.match(answers.noHeader.text, /Missing capture session\./);
    assert.deepEqual(answers.stopped, { ok: true, text: 'null' });
    assert.equal(answers.afterStop.ok, false);
    assert.match(answers.afterStop.text, /Live video capture has stopped\./);
  });
});
