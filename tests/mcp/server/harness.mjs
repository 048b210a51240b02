// Shared pieces of the MCP server tests: bridge files in a fresh folder, a recording fake of
// the editor's /rpc endpoint on 127.0.0.1, the SDK client over stdio and a raw stdio driver.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

export const QUORVANE = process.env.QV_QUORVANE;
if (!QUORVANE) throw new Error('QV_QUORVANE must name the quorvane executable');

export const TOKEN = 'tok-7f3a9c1e-secret';
export const APP_UNAVAILABLE =
  'APP_UNAVAILABLE: Open quorvane and enable AI control in Settings > Integrations.';
export const CONNECTION_UNAVAILABLE =
  'CONNECTION_UNAVAILABLE: Create or reconnect this client in quorvane Settings > Integrations.';

// The server's environment: no proxy unless a test sets one.
export function serverEnv(extra = {}) {
  const env = { ...process.env, ...extra };
  for (const k of ['http_proxy', 'HTTP_PROXY', 'https_proxy', 'HTTPS_PROXY', 'all_proxy', 'ALL_PROXY', 'no_proxy', 'NO_PROXY'])
    if (!(k in extra)) delete env[k];
  return env;
}

// Every folder made here is removed when the test process ends.
const tempDirs = [];
process.on('exit', () => {
  for (const dir of tempDirs) fs.rmSync(dir, { recursive: true, force: true });
});

export function tempDir() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qv-mcp-'));
  tempDirs.push(dir);
  return dir;
}

// Writes a connection file and the discovery file it names; returns both paths.
export function bridgeFiles(dir, { url, instanceId = 'instance-1', clientId = 'client-1', token = TOKEN } = {}) {
  const discoveryPath = path.join(dir, 'instance.json');
  const connectionPath = path.join(dir, 'connection.json');
  if (url !== undefined)
    fs.writeFileSync(discoveryPath, JSON.stringify({ instanceId, pid: 1, url, version: '1.4.3' }));
  fs.writeFileSync(connectionPath, JSON.stringify({ clientId, token, discoveryPath }));
  return { connectionPath, discoveryPath };
}

// A fake /rpc: records every request (method, url, raw headers, body) and answers with
// `reply(request, res)`, by default {"result": {"echo": <params>}}.
export async function startFake(reply) {
  const requests = [];
  const fake = { requests, reply };
  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const body = Buffer.concat(chunks).toString('utf8');
      const entry = { method: req.method, url: req.url, rawHeaders: req.rawHeaders, headers: req.headers, body };
      try { entry.json = JSON.parse(body); } catch { /* recorded as text */ }
      requests.push(entry);
      if (fake.reply) return fake.reply(entry, res);
      res.setHeader('content-type', 'application/json');
      res.end(JSON.stringify({ jsonrpc: '2.0', id: 1, result: { echo: entry.json?.params ?? null } }));
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  fake.port = server.address().port;
  fake.url = `http://127.0.0.1:${fake.port}/rpc`;
  fake.close = () => new Promise((resolve) => { server.closeAllConnections?.(); server.close(resolve); });
  fake.json = (value) => { fake.reply = (_req, res) => { res.setHeader('content-type', 'application/json'); res.end(JSON.stringify(value)); }; };
  return fake;
}

// The SDK's client over stdio, spawning the server with the connection file.
export async function sdkClient(connectionPath, env = {}) {
  const transport = new StdioClientTransport({
    command: QUORVANE,
    args: ['--mcp', '--connection', connectionPath],
    env: serverEnv(env),
    stderr: 'pipe',
    // A 16 MiB editor reply travels twice in a tool answer.
    maxBufferSize: 64 * 1024 * 1024,
  });
  const client = new Client({ name: 'quorvane-tests', version: '1.0.0' });
  await client.connect(transport);
  return client;
}

// The raw driver: the server as a child process, its answers by id, its exit.
export class RawServer {
  constructor(args, env = {}) {
    this.child = spawn(QUORVANE, args, { env: serverEnv(env), stdio: ['pipe', 'pipe', 'pipe'] });
    this.stdout = Buffer.alloc(0);
    this.stderr = '';
    this.waiters = [];
    this.child.stdout.on('data', (c) => { this.stdout = Buffer.concat([this.stdout, c]); this.wake(); });
    this.child.stderr.on('data', (c) => { this.stderr += c.toString(); });
    this.child.stdin.on('error', () => {});
    this.exited = new Promise((resolve) => this.child.on('close', (code) => resolve(code)));
  }
  wake() { for (const w of this.waiters.splice(0)) w(); }
  // Every stdout line, each parsed as JSON (a line that is no JSON throws).
  messages() {
    const lines = this.stdout.toString('utf8').split('\n');
    lines.pop();  // the part after the last line feed is still arriving
    return lines.filter((l) => l.length > 0).map((l) => JSON.parse(l));
  }
  write(text) { return new Promise((resolve) => this.child.stdin.write(text, resolve)); }
  send(message) { return this.write(JSON.stringify(message) + '\n'); }
  async answer(id) {
    for (;;) {
      const found = this.messages().find((m) => m.id === id);
      if (found) return found;
      await new Promise((resolve) => this.waiters.push(resolve));
    }
  }
  async request(id, method, params) {
    await this.send({ jsonrpc: '2.0', id, method, ...(params === undefined ? {} : { params }) });
    return this.answer(id);
  }
  async initialize(protocolVersion = '2025-11-25') {
    const answer = await this.request(0, 'initialize', {
      protocolVersion, capabilities: {}, clientInfo: { name: 'raw', version: '1' },
    });
    await this.send({ jsonrpc: '2.0', method: 'notifications/initialized' });
    return answer;
  }
  async close() { this.child.stdin.end(); return this.exited; }
}

// Starts the server with these arguments and no stdin; its exit code and output.
export async function runOnce(args, input = '') {
  const raw = new RawServer(args);
  await raw.write(input);
  const code = await raw.close();
  return { code, stdout: raw.stdout.toString('utf8'), stderr: raw.stderr };
}
