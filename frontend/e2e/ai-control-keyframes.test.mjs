// Keyframes an agent sets through /rpc against quorvane-testhost on a member that the native
// reader takes as a whole number only: the asset height of an image layer. A frame between two
// keyframes renders, on the page (a captured frame) and in the native export alike.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, realpathSync, rmSync, writeFileSync } from 'node:fs';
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
  let outside;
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
    outside = join(dir, 'outside');
    mkdirSync(outside);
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

  it('refuses a keyframe or a track that gives a file member a file outside the approved folders', async () => {
    const cube = 'LUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n';
    writeFileSync(join(approved, 'look.cube'), cube);
    const secret = join(outside, 'notes.txt');
    writeFileSync(secret, 'private-first-line\n');
    const lut = (await result('add_effect', { type: 'lut', parameters: { preset: 'custom', customPath: join(approved, 'look.cube') } })).added[0].id;
    await result('set_timeline', { duration: 1, frameRate: 10 });
    const before = await result('get_creative_document');
    const track = (value) => ({ id: 'track-lut', effectId: lut, parameterPath: 'customPath', keyframes: [{ id: 'kf-lut', timestamp: 0, interpolation: 'linear', value }] });
    const calls = [
      ['set_keyframe', { effectId: lut, parameterPath: 'customPath', value: secret, time: 0 }],
      ['set_keyframe', { effectId: lut, parameterPath: 'parameters.customPath', value: secret, time: 0 }],
      ['update_creative_document', { updates: { animation: { ...before.animation, tracks: [...before.animation.tracks, track(secret)] } } }],
    ];
    for (const [method, params] of calls) {
      const answer = await postRpc(connection, discoveryOf(connection), method, params);
      assert.equal(answer.status, 400, `${method}: ${answer.text}`);
      assert.equal(answer.body?.error, 'FILE_ACCESS_DENIED: Approve this folder for this client in Settings > Integrations', answer.text);
    }
    assert.deepEqual((await result('get_creative_document')).animation, before.animation);
    const frame = await postRpc(connection, discoveryOf(connection), 'capture_animation_frame', { timeSeconds: 0, path: join(approved, 'lut.png'), updatePreview: false });
    assert.doesNotMatch(frame.text, /private-first-line/);
    assert.ok(frame.body?.result, frame.text);

    // A file in the approved folder is keyframed as before.
    writeFileSync(join(approved, 'other.cube'), cube);
    const set = await result('set_keyframe', { effectId: lut, parameterPath: 'customPath', value: join(approved, 'other.cube'), time: 0 });
    assert.equal(set.keyframe.value, join(approved, 'other.cube'));
    assert.deepEqual(pageErrors, []);
  });
});
