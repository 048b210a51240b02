// The bridge client against a recording fake of /rpc: the connection and discovery files,
// the endpoint address check, the exchange and the decoding of replies, seen through
// tools/call of the SDK client.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { APP_UNAVAILABLE, CONNECTION_UNAVAILABLE, TOKEN, bridgeFiles, sdkClient, startFake, tempDir } from './harness.mjs';

let fake;
before(async () => { fake = await startFake(); });
after(async () => { await fake.close(); });

// The text of a quorvane_status call's answer: the result text, or the error text.
async function statusText(client) {
  const r = await client.callTool({ name: 'quorvane_status', arguments: {} });
  return { isError: r.isError, text: r.content[0].text, structured: r.structuredContent };
}

async function withClient(connectionPath, fn, env) {
  const client = await sdkClient(connectionPath, env);
  try { return await fn(client); } finally { await client.close(); }
}

test('connection file limits, links, folders and members', async () => {
  const dir = tempDir();
  const { connectionPath, discoveryPath } = bridgeFiles(dir, { url: fake.url });
  const valid = JSON.stringify({ clientId: 'client-1', token: TOKEN, discoveryPath });
  const padded = (n) => valid + ' '.repeat(n - Buffer.byteLength(valid));
  const cases = [
    ['exactly 1 MiB', () => fs.writeFileSync(connectionPath, padded(1_048_576)), null],
    ['one byte more', () => fs.writeFileSync(connectionPath, padded(1_048_577)), 'Invalid MCP connection file'],
    ['a link to a valid file', () => { const real = path.join(dir, 'real.json'); fs.writeFileSync(real, valid); fs.rmSync(connectionPath); fs.symlinkSync(real, connectionPath); }, 'Invalid MCP connection file'],
    ['a folder', () => { fs.rmSync(connectionPath); fs.mkdirSync(connectionPath); }, 'Invalid MCP connection file'],
    ['a fourth member', () => { fs.rmSync(connectionPath, { recursive: true }); fs.writeFileSync(connectionPath, JSON.stringify({ clientId: 'c', token: TOKEN, discoveryPath, extra: 1 })); }, 'Invalid MCP connection file'],
    ['a repeated member', () => fs.writeFileSync(connectionPath, `{"clientId":"c","clientId":"d","token":"t","discoveryPath":${JSON.stringify(discoveryPath)}}`), 'Invalid MCP connection file'],
    ['trailing text', () => fs.writeFileSync(connectionPath, valid + ' x'), 'Invalid MCP connection file'],
    // libcurl would send a line break in a header value as it is: refused before sending.
    ['a token with a line break', () => fs.writeFileSync(connectionPath, JSON.stringify({ clientId: 'c', token: 't\r\nx-evil: 1', discoveryPath })), APP_UNAVAILABLE],
    ['a missing file', () => fs.rmSync(connectionPath), CONNECTION_UNAVAILABLE],
  ];
  await withClient(connectionPath, async (client) => {
    for (const [name, prepare, expected] of cases) {
      prepare();
      const before = fake.requests.length;
      const r = await statusText(client);
      if (expected === null) {
        assert.equal(r.isError, false, name);
        assert.equal(fake.requests.length, before + 1, name);
      } else {
        assert.equal(r.isError, true, name);
        assert.equal(r.text, expected, name);
        assert.equal(fake.requests.length, before, name);
      }
    }
  });
});

test('discovery files: extra members pass, a missing one sends nothing, a stale one is APP_UNAVAILABLE', async () => {
  const dir = tempDir();
  const { connectionPath, discoveryPath } = bridgeFiles(dir, { url: fake.url });
  await withClient(connectionPath, async (client) => {
    fs.writeFileSync(discoveryPath, JSON.stringify({ url: fake.url, instanceId: 'i', pid: 5, version: 'x', more: [1] }));
    assert.equal((await statusText(client)).isError, false);
    fs.rmSync(discoveryPath);
    const before = fake.requests.length;
    assert.equal((await statusText(client)).text, CONNECTION_UNAVAILABLE);
    assert.equal(fake.requests.length, before);
    // A port nobody listens on: a listener closed right after it was opened.
    const gone = http.createServer();
    await new Promise((resolve) => gone.listen(0, '127.0.0.1', resolve));
    const port = gone.address().port;
    await new Promise((resolve) => gone.close(resolve));
    fs.writeFileSync(discoveryPath, JSON.stringify({ url: `http://127.0.0.1:${port}/rpc`, instanceId: 'i' }));
    const r = await statusText(client);
    assert.equal(r.text, APP_UNAVAILABLE);
    assert.deepEqual(r.structured, { data: { error: { code: 'APP_UNAVAILABLE', message: APP_UNAVAILABLE } } });
  });
});

test('the endpoint address check agrees with the WHATWG parse of Node URL', async () => {
  const dir = tempDir();
  const { connectionPath, discoveryPath } = bridgeFiles(dir, { url: fake.url });
  const p = fake.port;
  const rows = [
    [`HTTP://127.0.0.1:${p}/rpc`, true], [`http://127.0.0.1:${p}/rpc`, true],
    [`http://localhost:${p}/rpc`, false], [`http://[::1]:${p}/rpc`, false], [`https://127.0.0.1:${p}/rpc`, false],
    [`http://127.0.0.1:${p}/rpc/`, false], [`http://127.0.0.1:${p}/rpc?`, false], [`http://127.0.0.1:${p}/rpc#`, false],
    [`http://user@127.0.0.1:${p}/rpc`, false], [`http://:pw@127.0.0.1:${p}/rpc`, false],
    [`http://0x7f.0.0.1:${p}/rpc`, true], [`http://127.0.0.1:${p}/./rpc`, true],
  ];
  await withClient(connectionPath, async (client) => {
    for (const [url, passes] of rows) {
      // The oracle: the same checks on Node's WHATWG parse.
      const u = new URL(url);
      const oracle = u.protocol === 'http:' && u.hostname === '127.0.0.1' && u.pathname === '/rpc' &&
        u.username === '' && u.password === '' && !url.includes('?') && !url.includes('#');
      assert.equal(oracle, passes, `oracle ${url}`);
      fs.writeFileSync(discoveryPath, JSON.stringify({ url, instanceId: 'i' }));
      const r = await statusText(client);
      if (passes) assert.equal(r.isError, false, url);
      else assert.equal(r.text, 'The quorvane bridge must be a loopback HTTP /rpc endpoint', url);
    }
    fs.writeFileSync(discoveryPath, JSON.stringify({ url: 'not a url', instanceId: 'i' }));
    assert.equal((await statusText(client)).text, 'Invalid local bridge URL');
  });
});

test('the request: POST /rpc with id 1, the four headers and nothing of a proxy', async () => {
  const dir = tempDir();
  const { connectionPath } = bridgeFiles(dir, { url: fake.url, instanceId: 'inst-9', clientId: 'cl-3' });
  // A recording proxy: nothing may reach it.
  const proxied = [];
  const proxy = http.createServer((req, res) => { proxied.push(req.url); res.end('{}'); });
  await new Promise((resolve) => proxy.listen(0, '127.0.0.1', resolve));
  const proxyUrl = `http://127.0.0.1:${proxy.address().port}`;
  try {
    const start = fake.requests.length;
    await withClient(connectionPath, async (client) => {
      await client.callTool({ name: 'quorvane_status', arguments: {} });
      await client.callTool({ name: 'quorvane_status' });
    }, { http_proxy: proxyUrl, HTTP_PROXY: proxyUrl, all_proxy: proxyUrl });
    const got = fake.requests.slice(start);
    assert.equal(got.length, 2);
    for (const r of got) {
      assert.equal(r.method, 'POST');
      assert.equal(r.url, '/rpc');
      assert.equal(r.body, '{"id":1,"jsonrpc":"2.0","method":"status","params":{}}');
      const names = [];
      for (let i = 0; i < r.rawHeaders.length; i += 2) names.push(r.rawHeaders[i].toLowerCase());
      assert.deepEqual(names.sort(), ['authorization', 'content-length', 'content-type', 'host', 'x-quorvane-client', 'x-quorvane-instance']);
      assert.equal(r.headers.authorization, `Bearer ${TOKEN}`);
      assert.equal(r.headers['x-quorvane-client'], 'cl-3');
      assert.equal(r.headers['x-quorvane-instance'], 'inst-9');
      assert.equal(r.headers['content-type'], 'application/json');
    }
    assert.deepEqual(proxied, []);
  } finally {
    await new Promise((resolve) => proxy.close(resolve));
  }
});

test('reply decoding: errors before results, the size limit, redirects', async () => {
  const dir = tempDir();
  const { connectionPath } = bridgeFiles(dir, { url: fake.url });
  const LIMIT = 16_777_216;
  const sized = (n) => { const h = '{"result":"'; return h + 'a'.repeat(n - h.length - 2) + '"}'; };
  const send = (body, { chunked = false, status = 200, headers = {} } = {}) => (_req, res) => {
    res.statusCode = status;
    for (const [k, v] of Object.entries(headers)) res.setHeader(k, v);
    if (chunked) { res.write(body.slice(0, 1000)); res.end(body.slice(1000)); } else { res.setHeader('content-length', Buffer.byteLength(body)); res.end(body); }
  };
  const rows = [
    ['error null', send('{"error":null,"result":1}'), { error: 'quorvane request failed' }],
    ['empty message', send('{"error":{"message":""}}'), { error: '' }],
    ['error without message', send('{"error":{"code":5}}'), { error: 'quorvane request failed' }],
    ['string error on 400', send('{"error":"BUSY: Another MCP request is running; retry shortly"}', { status: 400 }), { error: 'BUSY: Another MCP request is running; retry shortly', code: 'BUSY' }],
    ['array reply', send('[1,2]'), { data: null }],
    ['no members', send('{"jsonrpc":"2.0"}'), { data: null }],
    ['empty body', send(''), { error: 'Invalid quorvane bridge response' }],
    ['trailing text', send('{"result":1} x'), { error: 'Invalid quorvane bridge response' }],
    ['redirect decoded', send('{"result":"here"}', { status: 302, headers: { location: 'http://127.0.0.1:1/elsewhere' } }), { data: 'here' }],
    ['exact limit announced', send(sized(LIMIT)), { dataLength: LIMIT - 13 }],
    ['exact limit chunked', send(sized(LIMIT), { chunked: true }), { dataLength: LIMIT - 13 }],
    ['over limit announced', send(sized(LIMIT + 1)), { error: 'Response exceeds the MCP size limit' }],
    ['over limit chunked', send(sized(LIMIT + 1), { chunked: true }), { error: 'Response exceeds the MCP size limit' }],
    ['closed without reply', (req) => req.socket?.destroy(), { error: APP_UNAVAILABLE }],
    // The reply object is the first level: 128 levels are read, a 129th is refused.
    ['nested 128 levels', send(`{"result":${'['.repeat(127)}${']'.repeat(127)}}`), { depth: 127 }],
    ['nested 129 levels', send(`{"result":${'['.repeat(128)}${']'.repeat(128)}}`), { error: 'Invalid quorvane bridge response' }],
    ['nested far deeper', send(`{"result":${'['.repeat(200000)}${']'.repeat(200000)}}`), { error: 'Invalid quorvane bridge response' }],
  ];
  await withClient(connectionPath, async (client) => {
    for (const [name, reply, expected] of rows) {
      fake.reply = (req, res) => reply(req, res);
      // A closed connection is seen through the recorded request's socket.
      if (name === 'closed without reply') fake.reply = (_req, res) => res.socket.destroy();
      // A call that gets no answer fails naming its row.
      const r = await client.callTool({ name: 'quorvane_status', arguments: {} }).catch((e) => {
        throw new Error(`${name}: ${e.message}`, { cause: e });
      });
      if ('error' in expected) {
        assert.equal(r.isError, true, name);
        assert.equal(r.content[0].text, expected.error, name);
        if (expected.code) assert.equal(r.structuredContent.data.error.code, expected.code, name);
      } else if ('depth' in expected) {
        assert.equal(r.isError, false, name);
        let depth = 0;
        for (let v = r.structuredContent.data; Array.isArray(v); v = v[0]) depth += 1;
        assert.equal(depth, expected.depth, name);
      } else if ('dataLength' in expected) {
        assert.equal(r.isError, false, name);
        assert.equal(r.structuredContent.data.length, expected.dataLength, name);
      } else {
        assert.equal(r.isError, false, name);
        assert.deepEqual(r.structuredContent, { data: expected.data }, name);
      }
    }
  });
  fake.reply = undefined;
});

// libcurl keeps the connection of an answered call for the next one. An editor that closes a
// kept connection after reading the next request is met as a dead connection: libcurl sends the
// request again on a new one, which then takes the socket number of the one it replaced.
test('a kept connection closed after the next request: the call goes again on a new connection', async () => {
  const dir = tempDir();
  const { connectionPath } = bridgeFiles(dir, { url: fake.url });
  const answered = new Map();
  fake.reply = (_req, res) => {
    const n = answered.get(res.socket) ?? 0;
    answered.set(res.socket, n + 1);
    if (n === 1) return res.socket.destroy();
    res.setHeader('content-type', 'application/json');
    res.end(JSON.stringify({ result: 'answered' }));
  };
  try {
    await withClient(connectionPath, async (client) => {
      for (let call = 0; call < 3; ++call) {
        const r = await client.callTool({ name: 'quorvane_status', arguments: {} });
        assert.equal(r.isError, false, `call ${call}`);
        assert.deepEqual(r.structuredContent, { data: 'answered' }, `call ${call}`);
      }
    });
  } finally {
    fake.reply = undefined;
  }
  // The first connection, and one more for each call after the first.
  assert.deepEqual([...answered.values()], [2, 2, 1]);
});
