// The MCP run mode's cost per tool call, side by side in one run, each driven by the same MCP
// SDK client over stdio:
//   (a) tools/call quorvane_status through `quorvane --mcp --connection FILE` to a fake /rpc
//       on 127.0.0.1 that answers at once;
//   (b) a no-op tool served by the SDK's own McpServer over stdio (a child node process);
//   (c) the bare /rpc round trip of that fake (node's http client, one POST of the same body).
// Goal: (a) within 1.3x of (b) + (c). Mean over the timed calls after warm-up calls.
//
//   node bench/mcp_server.mjs PATH-TO-quorvane-testhost   (the quorvane executable beside it;
//                                                          QV_BENCH_SMOKE=1: a short run)
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const sdkRoot = path.join(here, '../tests/mcp/server');
const require = createRequire(path.join(sdkRoot, 'package.json'));
const { Client } = await import(require.resolve('@modelcontextprotocol/sdk/client/index.js'));
const { StdioClientTransport } = await import(require.resolve('@modelcontextprotocol/sdk/client/stdio.js'));

const hostArg = process.argv[2];
if (!hostArg) throw new Error('usage: node bench/mcp_server.mjs PATH-TO-quorvane-testhost');
const quorvane = process.env.QV_BENCH_QUORVANE ?? path.join(path.dirname(hostArg), 'quorvane');
const smoke = process.env.QV_BENCH_SMOKE === '1';
const warmup = smoke ? 3 : 200;
const timed = smoke ? 5 : 2000;

const reply = JSON.stringify({ jsonrpc: '2.0', id: 1, result: { ok: true } });
const server = http.createServer((req, res) => {
  req.resume();
  req.on('end', () => { res.setHeader('content-type', 'application/json'); res.end(reply); });
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const url = `http://127.0.0.1:${server.address().port}/rpc`;
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qv-mcp-bench-'));
const discoveryPath = path.join(dir, 'instance.json');
const connectionPath = path.join(dir, 'connection.json');
fs.writeFileSync(discoveryPath, JSON.stringify({ instanceId: 'bench', pid: 1, url, version: '1.4.3' }));
fs.writeFileSync(connectionPath, JSON.stringify({ clientId: 'bench', token: 'bench-token', discoveryPath }));

async function timeCalls(call) {
  for (let i = 0; i < warmup; i++) await call();
  const start = process.hrtime.bigint();
  for (let i = 0; i < timed; i++) await call();
  return Number(process.hrtime.bigint() - start) / 1e3 / timed;  // microseconds per call
}

async function overStdio(command, args, cwd, tool) {
  const transport = new StdioClientTransport({ command, args, cwd, stderr: 'inherit' });
  const client = new Client({ name: 'bench', version: '1' });
  await client.connect(transport);
  try {
    return await timeCalls(async () => {
      const r = await client.callTool({ name: tool, arguments: {} });
      if (r.isError) throw new Error(`${tool} failed: ${r.content[0].text}`);
    });
  } finally {
    await client.close();
  }
}

const sdkServer = `
import { McpServer } from '@modelcontextprotocol/sdk/server/mcp.js';
import { StdioServerTransport } from '@modelcontextprotocol/sdk/server/stdio.js';
const server = new McpServer({ name: 'noop', version: '1' });
server.tool('noop', 'does nothing', async () => ({ content: [{ type: 'text', text: '{}' }] }));
await server.connect(new StdioServerTransport());
`;

const body = JSON.stringify({ id: 1, jsonrpc: '2.0', method: 'status', params: {} });
const bare = () => new Promise((resolve, reject) => {
  const req = http.request(url, { method: 'POST', agent: false, headers: { 'content-type': 'application/json', 'content-length': Buffer.byteLength(body) } }, (res) => {
    res.resume();
    res.on('end', resolve);
  });
  req.on('error', reject);
  req.end(body);
});

try {
  const a = await overStdio(quorvane, ['--mcp', '--connection', connectionPath], undefined, 'quorvane_status');
  const b = await overStdio(process.execPath, ['--input-type=module', '-e', sdkServer], sdkRoot, 'noop');
  const c = await timeCalls(bare);
  const ratio = a / (b + c);
  console.log(`(a) quorvane tools/call to the fake /rpc: ${a.toFixed(1)} us per call`);
  console.log(`(b) SDK McpServer no-op tool over stdio:  ${b.toFixed(1)} us per call`);
  console.log(`(c) bare /rpc round trip:                 ${c.toFixed(1)} us per call`);
  console.log(`(a) / ((b) + (c)) = ${ratio.toFixed(2)} (goal 1.3)${ratio <= 1.3 ? '' : ': missed'}`);
} finally {
  server.close();
  fs.rmSync(dir, { recursive: true, force: true });
}
