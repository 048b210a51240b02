// Projects an agent loads through /rpc against quorvane-testhost: a project saved by the page
// into the client's approved folder loads back into the page (its layers, its canvas), and the
// same archive copied outside those folders is refused before the page sees the call. An
// animation exported at another frame rate than the timeline's lasts as long as the timeline.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, realpathSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { discoveryOf, pairedConnection, postRpc, switchAiControlOn } from './automation-rpc.mjs';
import { openMediaAsUser, writeRampFixture } from './media.mjs';
import { launchBrowser, startTarget } from './server.mjs';

const W = 64;
const H = 48;
const REFUSED = 'FILE_ACCESS_DENIED: Approve this folder for this client in Settings > Integrations';

describe('AI control of projects', { skip: !process.env.QV_E2E_HOST_EXE && 'needs quorvane-testhost' }, () => {
  let target;
  let browser;
  let page;
  let dir;
  let approved;
  let outside;
  let connection;
  const pageErrors = [];

  async function rpc(method, params = {}) {
    return postRpc(connection, discoveryOf(connection), method, params);
  }
  async function result(method, params = {}) {
    const answer = await rpc(method, params);
    assert.ok(answer.body && !answer.body.error, `${method}: ${answer.text}`);
    return answer.body.result;
  }
  const invertRows = () => page.getByRole('treeitem', { name: 'Invert', exact: true });
  const leftEdge = () =>
    page.evaluate(() => document.querySelector('.qv-canvas-element').getContext('2d').getImageData(0, 0, 1, 1).data[0]);

  before(async () => {
    dir = realpathSync(mkdtempSync(join(tmpdir(), 'qv-ai-projects-e2e-')));
    approved = join(dir, 'approved');
    outside = join(dir, 'outside');
    mkdirSync(approved);
    mkdirSync(outside);
    const fixture = writeRampFixture(join(approved, 'ramp.png'), W, H);
    target = await startTarget();
    browser = await launchBrowser(['--disable-3d-apis']);
    page = await (await browser.newContext({ viewport: { width: 1400, height: 900 } })).newPage();
    page.on('pageerror', (e) => pageErrors.push(String(e)));
    await page.goto(target.url, { waitUntil: 'load' });
    await openMediaAsUser(page, target.url, fixture);

    await switchAiControlOn(page);
    connection = await pairedConnection(target.url, { name: 'Project agent', edit: true, readRoots: [approved], writeRoots: [approved] });
  });

  after(async () => {
    await browser?.close();
    await target?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  it('loads a project from an approved folder into the page and refuses one outside', async () => {
    // One project with a single Invert layer, then the page moves on to two layers, saved too.
    const first = (await result('add_effect', { endpointId: 'filter.invert' })).added[0];
    const one = join(approved, 'one.qvane');
    assert.equal((await result('save_project', { path: one })).path, one);
    const saved = (await result('get_project_snapshot')).items.map((item) => item.id);
    assert.ok(saved.includes(first.id));
    await result('add_effect', { endpointId: 'filter.invert' });
    await result('save_project', { path: join(approved, 'two.qvane') });
    await invertRows().nth(1).waitFor({ timeout: 30000 });
    // Two inversions: the ramp's dark left edge is dark again.
    await page.waitForFunction(() => document.querySelector('.qv-canvas-element').getContext('2d').getImageData(0, 0, 1, 1).data[0] < 55, null, { timeout: 60000 });

    const copy = join(outside, 'one.qvane');
    copyFileSync(one, copy);
    // Refused by the bridge's check, before it is forwarded: an answer of the endpoint itself.
    const refused = await rpc('load_project', { path: copy });
    assert.equal(refused.status, 400, refused.text);
    assert.equal(refused.body?.error, REFUSED, refused.text);

    const loaded = await result('load_project', { path: one });
    assert.equal(loaded.projectPath, one);
    assert.deepEqual(loaded.items.map((item) => item.id), saved);
    // The page shows the loaded project: one Invert row and the ramp inverted again.
    await invertRows().nth(1).waitFor({ state: 'detached', timeout: 30000 });
    await invertRows().first().waitFor();
    assert.equal(await invertRows().count(), 1);
    await page.waitForFunction(() => document.querySelector('.qv-canvas-element').getContext('2d').getImageData(0, 0, 1, 1).data[0] > 200, null, { timeout: 60000 });
    assert.ok((await leftEdge()) > 200);
    const snapshot = await result('get_project_snapshot');
    assert.equal(snapshot.stackItemCount, saved.length);
    assert.equal(snapshot.dirty, false);
    assert.deepEqual(pageErrors, []);
  });

  it('exports an animation at the frame rate asked, as long as its timeline', async () => {
    await result('set_timeline', { duration: 1, frameRate: 30 });
    const cases = [
      ['the timeline rate', {}, 30, 30],
      ['half the rate', { frameRate: 15 }, 15, 15],
      ['a higher rate', { frameRate: 60 }, 60, 60],
    ];
    for (const [name, params, rate, frames] of cases) {
      const path = join(approved, `rate-${rate}.mp4`);
      let job = await result('export_animation_file', { path, ...params });
      while (job.state === 'running') job = await result('get_job', { jobId: job.id });
      assert.equal(job.state, 'completed', `${name}: ${JSON.stringify(job)}`);
      assert.deepEqual([job.result.frameRate, job.result.durationSeconds], [rate, 1], name);
      const out = execFileSync('ffprobe', ['-v', 'error', '-count_frames', '-select_streams', 'v:0', '-show_entries', 'stream=r_frame_rate,nb_read_frames', '-of', 'json', path]);
      const stream = JSON.parse(out.toString()).streams[0];
      assert.deepEqual([stream.r_frame_rate, Number(stream.nb_read_frames)], [`${rate}/1`, frames], name);
    }
    assert.deepEqual(pageErrors, []);
  });

  it('answers the file a save to a bare ".qvane" name writes, and never writes over it', async () => {
    // A file name that is only the extension has none, so the save appends one.
    const written = join(approved, '.qvane.qvane');
    assert.equal((await result('save_project', { path: join(approved, '.qvane') })).path, written);
    assert.ok(existsSync(written));
    assert.ok(!existsSync(join(approved, '.qvane')));
    const bytes = readFileSync(written);
    await result('add_effect', { endpointId: 'filter.invert' });
    const again = await rpc('save_project', { path: join(approved, '.qvane') });
    assert.equal(again.body?.error?.message, 'FILE_EXISTS: MCP does not overwrite existing files; choose a new filename', again.text);
    assert.deepEqual(readFileSync(written), bytes);
    assert.deepEqual(pageErrors, []);
  });
});
