// The command line, the framing of the stdio stream and the protocol-version rules, through a
// raw driver that writes bytes the SDK client would never send.
import assert from 'node:assert/strict';
import path from 'node:path';
import { test } from 'node:test';
import { RawServer, TOKEN, bridgeFiles, runOnce, startFake, tempDir } from './harness.mjs';

const USAGE = 'quorvane MCP: Usage: quorvane --mcp --connection <connection-file>\n';
const KNOWN = ['2024-11-05', '2025-03-26', '2025-06-18', '2025-11-25', '2026-07-28'];
const META_VERSION = 'io.modelcontextprotocol/protocolVersion';
const META_CAPS = 'io.modelcontextprotocol/clientCapabilities';
const absent = () => path.join(tempDir(), 'connection.json');

test('malformed MCP command lines print the usage and exit 1', async () => {
  const p = absent();
  for (const args of [['--mcp'], ['--mcp', '--connection'], ['--mcp', '--connection', p, 'x', 'y'],
    ['--mcp', '--Connection', p], ['--mcp', '-connection', p]]) {
    const r = await runOnce(args);
    assert.equal(r.code, 1, args.join(' '));
    assert.equal(r.stderr, USAGE, args.join(' '));
    assert.equal(r.stdout, '');
  }
});

test('an empty or relative path exits 1 and reads no stdin', async () => {
  for (const p of ['', 'conn.json']) {
    const raw = new RawServer(['--mcp', '--connection', p]);
    // The pipe stays open: a server that read stdin would wait for it.
    const code = await raw.exited;
    assert.equal(code, 1);
    assert.equal(raw.stderr, 'quorvane MCP: Connection file path must be absolute\n');
    assert.equal(raw.stdout.length, 0);
  }
});

test('stdin closed before any message, or after a notification only, exits 1 with one stderr line', async () => {
  for (const input of ['', '{"jsonrpc":"2.0","method":"notifications/initialized"}\n']) {
    const r = await runOnce(['--mcp', '--connection', absent()], input);
    assert.equal(r.code, 1, input);
    assert.match(r.stderr, /^quorvane MCP: [^\n]+\n$/, input);
    assert.equal(r.stdout, '', input);
  }
});

test('before initialize only ping and self-versioned requests are served; anything else ends the service', async () => {
  const fake = await startFake();
  try {
    const raw = new RawServer(['--mcp', '--connection', bridgeFiles(tempDir(), { url: fake.url }).connectionPath]);
    assert.deepEqual((await raw.request('p', 'ping')).result, {});
    await raw.send({ jsonrpc: '2.0', id: 1, method: 'tools/call', params: { name: 'quorvane_status', arguments: {} } });
    // The input stays open: the server ends by itself.
    const ended = await Promise.race([raw.exited, raw.answer(1)]);
    assert.equal(ended, 1);
    assert.match(raw.stderr, /^quorvane MCP: [^\n]+\n$/);
    assert.equal(fake.requests.length, 0);
    assert.equal(raw.messages().length, 1);
  } finally {
    await fake.close();
  }
  const raw = new RawServer(['--mcp', '--connection', absent()]);
  const meta = { _meta: { [META_VERSION]: '2026-07-28', [META_CAPS]: {} } };
  assert.deepEqual((await raw.request(1, 'server/discover', meta)).result.supportedVersions, KNOWN);
  assert.equal((await raw.request(2, 'tools/list', meta)).result.tools.length, 104);
  assert.equal(await raw.close(), 0);
});

test('a line of exactly 8 MiB is read; one byte more ends the service with exit 0 and no answer', async () => {
  const raw = new RawServer(['--mcp', '--connection', absent()]);
  await raw.initialize();
  const head = '{"jsonrpc":"2.0","id":7,"method":"ping"';
  const exact = head + ' '.repeat(8_388_608 - head.length - 1) + '}';
  assert.equal(Buffer.byteLength(exact), 8_388_608);
  assert.deepEqual((await (raw.write(exact + '\n'), raw.answer(7))).result, {});
  const over = '{"jsonrpc":"2.0","id":8,"method":"ping"' + ' '.repeat(8_388_609 - head.length - 1) + '}';
  assert.equal(Buffer.byteLength(over), 8_388_609);
  await raw.write(over + '\n');
  assert.equal(await raw.exited, 0);
  assert.equal(raw.messages().find((m) => m.id === 8), undefined);
});

test('two 5 MiB lines in one write both pass; CRLF, a BOM and empty lines are accepted', async () => {
  const raw = new RawServer(['--mcp', '--connection', absent()]);
  await raw.initialize();
  const big = (id) => { const h = `{"jsonrpc":"2.0","id":${id},"method":"ping"`; return h + ' '.repeat(5 * 1024 * 1024 - h.length - 1) + '}'; };
  await raw.write(big(1) + '\n' + big(2) + '\n');
  assert.deepEqual((await raw.answer(1)).result, {});
  assert.deepEqual((await raw.answer(2)).result, {});
  await raw.write('\n\r\n\uFEFF{"jsonrpc":"2.0","id":3,"method":"ping"}\r\n{"jsonrpc":"2.0","id":4,"method":"ping"}\r\n');
  assert.deepEqual((await raw.answer(3)).result, {});
  assert.deepEqual((await raw.answer(4)).result, {});
  assert.equal(await raw.close(), 0);
});

test('an unreadable request with a readable id gets -32600; unreadable lines are dropped', async () => {
  const raw = new RawServer(['--mcp', '--connection', absent()]);
  await raw.initialize();
  await raw.write('not json\n{"jsonrpc":"1.0","id":"x","method":"ping"}\n{"id":9}\n' +
    '{"jsonrpc":"2.0","id":null,"method":"ping"}\n{"jsonrpc":"2.0","id":true,"method":"ping"}\n');
  assert.deepEqual((await raw.answer('x')).error, { code: -32600, message: 'Invalid request' });
  assert.deepEqual((await raw.answer(9)).error, { code: -32600, message: 'Invalid request' });
  assert.equal(await raw.close(), 0);
  assert.equal(raw.messages().length, 3);
});

test('a message nested deeper than 128 levels gets -32600 and the service goes on', async () => {
  const raw = new RawServer(['--mcp', '--connection', absent()]);
  await raw.initialize();
  // The message object is the first level and its params the second.
  const ping = (id, arrays) =>
    `{"jsonrpc":"2.0","id":${id},"method":"ping","params":{"x":${'['.repeat(arrays)}${']'.repeat(arrays)}}}\n`;
  await raw.write(ping(1, 126) + ping(2, 127) + ping(3, 200000));
  assert.deepEqual((await raw.answer(1)).result, {});
  assert.deepEqual((await raw.answer(2)).error, { code: -32600, message: 'Invalid request' });
  assert.deepEqual((await raw.answer(3)).error, { code: -32600, message: 'Invalid request' });
  assert.deepEqual((await raw.request(4, 'ping')).result, {});
  assert.equal(await raw.close(), 0);
});

test('only MCP messages reach stdout, also when a library prints', async () => {
  const raw = new RawServer(['--mcp', '--connection', absent()], { QUORVANE_MCP_TEST_STRAY_PRINT: '1' });
  await raw.initialize();
  assert.deepEqual((await raw.request(1, 'ping')).result, {});
  assert.equal(await raw.close(), 0);
  for (const m of raw.messages()) assert.equal(m.jsonrpc, '2.0');
  assert.match(raw.stderr, /stray text from a library/);
  assert.match(raw.stderr, /stray bytes on fd 1/);
});

test('the initialize answer names the requested older version, else 2025-11-25', async () => {
  for (const [asked, answered] of [['2025-06-18', '2025-06-18'], ['2024-11-05', '2024-11-05'],
    ['2026-07-28', '2025-11-25'], ['2030-01-01', '2025-11-25'], ['x', '2025-11-25']]) {
    const raw = new RawServer(['--mcp', '--connection', absent()]);
    const { result } = await raw.initialize(asked);
    assert.equal(result.protocolVersion, answered, asked);
    assert.deepEqual(result.capabilities, { prompts: {}, resources: {}, tools: {} });
    assert.deepEqual(result.serverInfo, { name: 'quorvane', version: '1.4.3' });
    assert.equal(result.instructions, 'Control the connected quorvane editor. Read the project and effect details before editing. Use expectedRevision to avoid stale edits, operationId for safe retries, and capture_preview_image to inspect results.');
    assert.equal(await raw.close(), 0);
  }
});

test('per-request versions, the metadata rule, ping and the task gates', async () => {
  const raw = new RawServer(['--mcp', '--connection', absent()]);
  await raw.initialize('2025-11-25');
  const caps = { [META_CAPS]: {} };
  let a = await raw.request(1, 'tools/list', { _meta: { [META_VERSION]: '1999-01-01' } });
  assert.deepEqual(a.error, { code: -32022, message: 'Unsupported protocol version', data: { requested: '1999-01-01', supported: KNOWN } });
  a = await raw.request(2, 'tools/list', { _meta: { [META_VERSION]: '2026-07-28' } });
  assert.deepEqual(a.error, { code: -32602, message: `request _meta is missing or has malformed required fields: ${META_CAPS}` });
  a = await raw.request(3, 'tools/list', {});
  assert.equal(a.result.tools.length, 104);
  a = await raw.request(4, 'ping');
  assert.deepEqual(a.result, {});
  a = await raw.request(5, 'ping', { _meta: { [META_VERSION]: '2026-07-28', ...caps } });
  assert.deepEqual(a.error, { code: -32601, message: 'ping' });
  a = await raw.request(6, 'ping', { _meta: { [META_VERSION]: '2026-07-28' } });
  assert.equal(a.error.code, -32602);
  a = await raw.request(7, 'server/discover', {});
  assert.deepEqual(a.error, { code: -32602, message: `request _meta is missing or has malformed required fields: ${META_VERSION}, ${META_CAPS}` });
  a = await raw.request(8, 'server/discover', { _meta: { [META_VERSION]: '2026-07-28', ...caps } });
  assert.deepEqual(a.result.supportedVersions, KNOWN);
  assert.equal(a.result.serverInfo.name, 'quorvane');
  for (const [i, m] of ['tasks/get', 'tasks/cancel', 'tasks/update'].entries()) {
    a = await raw.request(20 + i, m, { taskId: 't', _meta: { [META_VERSION]: '2026-07-28', [META_CAPS]: { extensions: { 'io.modelcontextprotocol/tasks': {} } } } });
    assert.deepEqual(a.error, { code: -32601, message: m });
    a = await raw.request(30 + i, m, { taskId: 't' });
    assert.deepEqual(a.error, { code: -32601, message: m });
  }
  for (const [i, m] of ['logging/setLevel', 'resources/subscribe', 'resources/unsubscribe', 'no/such'].entries()) {
    a = await raw.request(40 + i, m, {});
    assert.deepEqual(a.error, { code: -32601, message: m });
  }
  assert.deepEqual((await raw.request(50, 'resources/templates/list', {})).result, { resourceTemplates: [] });
  assert.deepEqual((await raw.request(51, 'completion/complete', { ref: { type: 'ref/prompt', name: 'x' }, argument: { name: 'a', value: '' } })).result, { completion: { values: [] } });
  assert.equal(await raw.close(), 0);
});

test('a call sent just before the input ends is still answered, then the server exits 0', async () => {
  const fake = await startFake();
  try {
    const raw = new RawServer(['--mcp', '--connection', bridgeFiles(tempDir(), { url: fake.url }).connectionPath]);
    await raw.initialize();
    await raw.send({ jsonrpc: '2.0', id: 1, method: 'tools/call', params: { name: 'quorvane_status', arguments: {} } });
    assert.equal(await raw.close(), 0);
    const answer = raw.messages().find((m) => m.id === 1);
    assert.equal(answer.result.isError, false);
    assert.equal(fake.requests.length, 1);
    assert.ok(!raw.stderr.includes(TOKEN));
  } finally {
    await fake.close();
  }
});
