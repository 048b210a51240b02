// Keyframes an agent sets through /rpc against quorvane-testhost on a member that the native
// reader takes as a whole number only: the asset height of an image layer. A frame between two
// keyframes renders, on the page (a captured frame) and in the native export alike.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, realpathSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { discoveryOf, pairedConnection, postRpc, switchAiControlOn } from './automation-rpc.mjs';
import { openMediaAsUser, writeRampFixture } from './media.mjs';
import { launchBrowser, startTarget } from './server.mjs';

describe('AI control of keyframes on whole-number members', { skip: !process.env.QV_E2E_HOST_EXE && 'needs quorvane-testhost' }, () => {
  let target;
  let browser;
  let page;
  let dir;
  let approved;
  let connection;
  const pageErrors = [];

  async function result(method, params = {}) {
    const answer = await postRpc(connection, discoveryOf(connection), method, params);
    assert.ok(answer.body && !answer.body.error, `${method}: ${answer.text}`);
    return answer.body.result;
  }

  before(async () => {
    dir = realpathSync(mkdtempSync(join(tmpdir(), 'qv-ai-keyframes-e2e-')));
    approved = join(dir, 'approved');
    mkdirSync(approved);
    const base = writeRampFixture(join(approved, 'ramp.png'), 64, 48);
    writeRampFixture(join(approved, 'layer.png'), 40, 30);
    target = await startTarget();
    browser = await launchBrowser(['--disable-3d-apis']);
    page = await (await browser.newContext({ viewport: { width: 1400, height: 900 } })).newPage();
    page.on('pageerror', (e) => pageErrors.push(String(e)));
    await page.goto(target.url, { waitUntil: 'load' });
    await openMediaAsUser(page, target.url, base);
    await switchAiControlOn(page);
    connection = await pairedConnection(target.url, { name: 'Keyframe agent', edit: true, readRoots: [approved], writeRoots: [approved] });
  });

  after(async () => {
    await browser?.close();
    await target?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  it('renders the frames between two asset height keyframes', async () => {
    const layer = (await result('import_media', { kind: 'image', path: join(approved, 'layer.png') })).selectedEffectIds[0];
    await result('set_timeline', { duration: 1, frameRate: 10 });
    // 30 to 61 over one second: every frame but the ends lies between two whole numbers.
    for (const [time, value] of [[0, 30], [1, 61]]) await result('set_keyframe', { effectId: layer, parameterPath: 'parameters.assetHeight', value, time });

    const frame = await result('capture_animation_frame', { timeSeconds: 0.5, path: join(approved, 'middle.png'), updatePreview: false });
    assert.deepEqual([frame.width, frame.height], [64, 48]);

    const path = join(approved, 'ramp.mp4');
    let job = await result('export_animation_file', { path });
    while (job.state === 'running') job = await result('get_job', { jobId: job.id });
    assert.equal(job.state, 'completed', JSON.stringify(job));
    const out = execFileSync('ffprobe', ['-v', 'error', '-count_frames', '-select_streams', 'v:0', '-show_entries', 'stream=nb_read_frames', '-of', 'json', path]);
    assert.equal(Number(JSON.parse(out.toString()).streams[0].nb_read_frames), 10);
    assert.deepEqual(pageErrors, []);
  });
});
