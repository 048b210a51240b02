// 3D scenes an agent edits through /rpc against quorvane-testhost: an update of a scene or of
// one of its nodes that gives a member the editor's records cannot hold (an opacity as text, an
// unknown blend mode) is refused and leaves the scene and the canvas as they were, while a sound
// update is applied.
import assert from 'node:assert/strict';
import { mkdtempSync, realpathSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { discoveryOf, pairedConnection, postRpc, switchAiControlOn } from './automation-rpc.mjs';
import { openMediaAsUser, writeRampFixture } from './media.mjs';
import { launchBrowser, startTarget } from './server.mjs';

describe('AI control of 3D scenes', { skip: !process.env.QV_E2E_HOST_EXE && 'needs quorvane-testhost' }, () => {
  let target;
  let browser;
  let dir;
  let connection;
  const pageErrors = [];

  const rpc = (method, params = {}) => postRpc(connection, discoveryOf(connection), method, params);
  async function result(method, params = {}) {
    const answer = await rpc(method, params);
    assert.ok(answer.body && !answer.body.error, `${method}: ${answer.text}`);
    return answer.body.result;
  }
  const sceneOf = async (id) => (await result('get_project_snapshot')).items.find((item) => item.id === id);

  before(async () => {
    dir = realpathSync(mkdtempSync(join(tmpdir(), 'qv-ai-scenes-e2e-')));
    const fixture = writeRampFixture(join(dir, 'ramp.png'), 64, 48);
    target = await startTarget();
    browser = await launchBrowser(['--disable-3d-apis']);
    const page = await (await browser.newContext({ viewport: { width: 1400, height: 900 } })).newPage();
    page.on('pageerror', (e) => pageErrors.push(String(e)));
    await page.goto(target.url, { waitUntil: 'load' });
    await openMediaAsUser(page, target.url, fixture);
    await switchAiControlOn(page);
    connection = await pairedConnection(target.url, { name: 'Scene agent', edit: true, readRoots: [dir], writeRoots: [dir] });
  });

  after(async () => {
    await browser?.close();
    await target?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  it('refuses scene and node updates of the wrong type and keeps the stack renderable', async () => {
    const sceneId = (await result('create_scene3d', { kind: 'shape', shape: 'cube' })).selectedIds[0];
    // Switched off, the scene is passed over by the render: the stack renders without a GPU.
    await result('update_scene3d', { id: sceneId, updates: { enabled: false } });
    await result('render_preview');
    const scene = await sceneOf(sceneId);
    const camera = scene.children.find((node) => node.kind === 'camera');

    const wrongType = /^Invalid creative document: invalid type: /;
    const refused = [
      ['scene opacity as text', 'update_scene3d', { id: sceneId, updates: { opacity: 'half' } }, wrongType],
      ['render exposure as text', 'update_scene3d', { id: sceneId, updates: { render: { exposure: 'bright' } } }, wrongType],
      ['environment intensity as text', 'update_scene3d', { id: sceneId, updates: { environment: { ambientIntensity: 'dim' } } }, wrongType],
      ['node switch as text', 'update_scene3d_node', { sceneId, nodeId: camera.id, updates: { enabled: 'yes' } }, wrongType],
      ['node order as text', 'update_scene3d_node', { sceneId, nodeId: camera.id, updates: { order: 'first' } }, wrongType],
      // A name the renderer does not know would draw as normal while the scene says otherwise.
      ['an unknown blend mode', 'update_scene3d', { id: sceneId, updates: { blendMode: 'zzz' } }, /^Unknown blend mode "zzz"$/],
    ];
    for (const [name, method, params, refusal] of refused) {
      const { revision } = await result('get_render_metrics');
      const answer = await rpc(method, params);
      assert.match(answer.body?.error?.message ?? '', refusal, `${name}: ${answer.text}`);
      assert.deepEqual(await sceneOf(sceneId), scene, name);
      assert.equal((await result('get_render_metrics')).revision, revision, name);
      // The stack still renders.
      await result('render_preview');
    }

    // Sound updates go through.
    await result('update_scene3d', { id: sceneId, updates: { opacity: 0.5, blendMode: 'screen', render: { exposure: 1 } } });
    const node = (await result('update_scene3d_node', { sceneId, nodeId: camera.id, updates: { parameters: { fov: 60 } } })).item;
    assert.equal(node.parameters.fov, 60);
    const updated = await sceneOf(sceneId);
    assert.deepEqual([updated.opacity, updated.blendMode, updated.render.exposure, updated.render.tonemap], [0.5, 'screen', 1, scene.render.tonemap]);
    await result('render_preview');
    assert.deepEqual(pageErrors, []);
  });
});
