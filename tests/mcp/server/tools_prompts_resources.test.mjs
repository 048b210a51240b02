// Tools, prompts and resources through the MCP SDK's client, against a recording fake of /rpc.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, test } from 'node:test';
import Ajv2020 from 'ajv/dist/2020.js';
import { GetPromptResultSchema, McpError } from '@modelcontextprotocol/sdk/types.js';
import { APP_UNAVAILABLE, bridgeFiles, sdkClient, startFake, tempDir } from './harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const catalogue = JSON.parse(fs.readFileSync(path.join(here, '../../../src/mcp/catalogue.json'), 'utf8'));

let fake;
let client;
before(async () => {
  fake = await startFake();
  client = await sdkClient(bridgeFiles(tempDir(), { url: fake.url }).connectionPath);
});
after(async () => { await client.close(); await fake.close(); });

async function rpcError(promise) {
  try { await promise; } catch (e) { assert.ok(e instanceof McpError, String(e)); return { code: e.code, message: e.message }; }
  assert.fail('the request succeeded');
}
const sdkText = (m) => `MCP error ${m.code}: ${m.message}`;

test('tools/list: 104 definitions in catalogue order whose input schemas compile and equal the catalogue', async () => {
  const { tools } = await client.listTools();
  assert.equal(tools.length, 104);
  assert.equal(tools[0].name, 'quorvane_status');
  assert.deepEqual(tools.map((t) => t.name), catalogue.map((t) => t.name));
  const ajv = new Ajv2020({ strict: false });
  for (const [i, t] of tools.entries()) {
    for (const hidden of ['method', 'scope', 'background']) assert.ok(!(hidden in t), `${t.name} ${hidden}`);
    assert.deepEqual(t.inputSchema, catalogue[i].inputSchema, t.name);
    ajv.compile(t.inputSchema);
  }
});

test('tools/call refuses unknown names and invalid arguments before any forward', async () => {
  const start = fake.requests.length;
  for (const name of ['QUORVANE_STATUS', 'status', 'quorvane_status ']) {
    const e = await rpcError(client.callTool({ name, arguments: {} }));
    assert.deepEqual(e, { code: -32602, message: sdkText({ code: -32602, message: 'Unknown quorvane tool' }) }, name);
  }
  const e = await rpcError(client.callTool({ name: 'quorvane_load_project', arguments: {} }));
  assert.equal(e.code, -32602);
  assert.match(e.message, /^MCP error -32602: INVALID_ARGUMENTS: .*path/);
  assert.equal(fake.requests.length, start);
});

test('tools/call shapes editor results: null, sorted text, _mcpImage, editor errors', async () => {
  const image = { type: 'image', data: 'iVBORw0KGgo=', mimeType: 'image/png' };
  const rows = [
    [{ result: null }, { text: '{"data":null}', data: null }],
    [{ result: JSON.parse('{"b":1,"a":2}') }, { text: '{"data":{"a":2,"b":1}}', data: { a: 2, b: 1 } }],
    [{ result: { _mcpImage: image, width: 4 } }, { text: '{"data":{"width":4}}', data: { width: 4 }, image }],
    [{ result: [{ _mcpImage: image }] }, { text: `{"data":[{"_mcpImage":${JSON.stringify(image, Object.keys(image).sort())}}]}`, data: [{ _mcpImage: image }] }],
    [{ error: { code: -32000, message: 'PERMISSION_DENIED: Edits need the edit right' } }, { error: 'PERMISSION_DENIED: Edits need the edit right', code: 'PERMISSION_DENIED' }],
    [{ error: 'Invalid bridge response' }, { error: 'Invalid bridge response', code: 'Invalid bridge response' }],
    [{ error: ':leading colon' }, { error: ':leading colon', code: '' }],
  ];
  for (const [reply, expected] of rows) {
    fake.json(reply);
    const r = await client.callTool({ name: 'quorvane_status' });
    if (expected.error !== undefined) {
      assert.equal(r.isError, true);
      assert.deepEqual(r.content, [{ type: 'text', text: expected.error }]);
      assert.deepEqual(r.structuredContent, { data: { error: { code: expected.code, message: expected.error } } });
    } else {
      assert.equal(r.isError, false);
      assert.equal(r.content[0].text, expected.text);
      assert.deepEqual(r.structuredContent, { data: expected.data });
      assert.deepEqual(r.content.slice(1), expected.image ? [expected.image] : []);
    }
  }
  fake.json({ result: { _mcpImage: { type: 'picture' } } });
  assert.equal((await rpcError(client.callTool({ name: 'quorvane_status' }))).code, -32603);
  fake.reply = undefined;
  // Arguments reach the editor unchanged, under the tool's method.
  await client.callTool({ name: 'quorvane_load_project', arguments: { path: '/tmp/a.qvane' } });
  assert.deepEqual(fake.requests.at(-1).json, { id: 1, jsonrpc: '2.0', method: 'load_project', params: { path: '/tmp/a.qvane' } });
});

test('prompts: the three in order, the goal texts and their refusals', async () => {
  const { prompts } = await client.listPrompts();
  assert.deepEqual(prompts.map((p) => p.name), ['iterate_on_look', 'author_effect_preset', 'benchmark_current_stack']);
  assert.deepEqual(prompts[0].arguments, [{ name: 'goal', required: true }]);
  assert.equal(prompts[2].arguments, undefined);
  const body = 'Read the current project and relevant effect details. Make targeted undoable edits with expectedRevision and operationId. Capture a preview and inspect the pixels. Ask before replacing unsaved work. ';
  const get = async (name, args) => (await client.getPrompt({ name, arguments: args })).messages;
  assert.deepEqual(await get('iterate_on_look', { goal: 'warm' }), [{ role: 'user', content: { type: 'text', text: `Creative goal: warm\n${body}Report what changed.` } }]);
  assert.equal((await get('author_effect_preset', { goal: 'warm' }))[0].content.text, `Creative goal: warm\n${body}Save the verified result as a named preset using create_preset.`);
  assert.equal((await get('iterate_on_look', { goal: '' }))[0].content.text.split('\n')[0], 'Creative goal: ');
  assert.equal((await get('benchmark_current_stack', { goal: 'x' }))[0].content.text, 'Read status and the current project, capture a preview for correctness, run_perf_probe, and report measured timings and settings.');
  // The SDK insists on string arguments; a number goes through the raw request.
  const raw = (params) => client.request({ method: 'prompts/get', params }, GetPromptResultSchema);
  assert.equal((await rpcError(raw({ name: 'iterate_on_look', arguments: { goal: 42 } }))).message, sdkText({ code: -32602, message: 'goal is required' }));
  assert.equal((await rpcError(raw({ name: 'iterate_on_look' }))).message, sdkText({ code: -32602, message: 'goal is required' }));
  assert.equal((await rpcError(get('Iterate_On_Look', { goal: 'x' }))).message, sdkText({ code: -32602, message: 'Unknown prompt' }));
});

test('resources: the five, their editor methods, the artifact prefix and refusals', async () => {
  const { resources } = await client.listResources();
  assert.deepEqual(resources.map((r) => r.uri), ['quorvane://project/current', 'quorvane://effects/catalog', 'quorvane://presets', 'quorvane://render/last-metrics', 'quorvane://artifacts']);
  for (const r of resources) assert.deepEqual(Object.keys(r).sort(), ['mimeType', 'name', 'uri']);
  fake.json({ result: { z: 1, a: [true] } });
  const read = await client.readResource({ uri: 'quorvane://presets' });
  assert.deepEqual(read.contents, [{ uri: 'quorvane://presets', mimeType: 'application/json', text: '{"a":[true],"z":1}' }]);
  assert.deepEqual(fake.requests.at(-1).json, { id: 1, jsonrpc: '2.0', method: 'get_presets', params: {} });
  fake.json({ error: { message: 'NOT_FOUND: No artifact ""' } });
  const e = await rpcError(client.readResource({ uri: 'quorvane://artifacts/' }));
  assert.deepEqual(e, { code: -32603, message: sdkText({ code: -32603, message: 'NOT_FOUND: No artifact ""' }) });
  assert.deepEqual(fake.requests.at(-1).json.params, { name: '' });
  assert.equal(fake.requests.at(-1).json.method, 'read_artifact');
  const blob = { uri: 'quorvane://artifacts/a.png', mimeType: 'image/png', blob: 'AAEC' };
  fake.json({ result: blob });
  assert.deepEqual((await client.readResource({ uri: 'quorvane://artifacts/a.png' })).contents, [blob]);
  const start = fake.requests.length;
  for (const uri of ['quorvane://presets/', 'QUORVANE://presets', 'quorvane://nothing'])
    assert.equal((await rpcError(client.readResource({ uri }))).message, sdkText({ code: -32602, message: 'Unknown resource' }), uri);
  assert.equal(fake.requests.length, start);
  fake.reply = undefined;
});

test('with no editor the listings answer and every call fails with APP_UNAVAILABLE', async () => {
  const gone = await startFake();
  const url = gone.url;
  await gone.close();
  const c = await sdkClient(bridgeFiles(tempDir(), { url }).connectionPath);
  try {
    assert.equal((await c.listTools()).tools.length, 104);
    assert.equal((await c.listPrompts()).prompts.length, 3);
    assert.equal((await c.listResources()).resources.length, 5);
    for (const name of ['quorvane_status', 'quorvane_connection_status', 'quorvane_export_animation_file']) {
      const r = await c.callTool({ name, arguments: {} });
      assert.equal(r.isError, true, name);
      assert.equal(r.content[0].text, APP_UNAVAILABLE, name);
      assert.equal(r.structuredContent.data.error.code, 'APP_UNAVAILABLE', name);
    }
    assert.equal((await rpcError(c.readResource({ uri: 'quorvane://project/current' }))).message, sdkText({ code: -32603, message: APP_UNAVAILABLE }));
  } finally {
    await c.close();
  }
});

test('several calls are in flight at once on the one thread', async () => {
  const held = [];
  fake.reply = (req, res) => { held.push(res); if (held.length === 3) for (const [i, r] of held.entries()) { r.setHeader('content-type', 'application/json'); r.end(JSON.stringify({ result: i })); } };
  const answers = await Promise.all([0, 1, 2].map(() => client.callTool({ name: 'quorvane_status' })));
  assert.deepEqual(answers.map((a) => a.structuredContent.data).sort(), [0, 1, 2]);
  fake.reply = undefined;
});
