// Loopback stand-ins for the stock media browser tests: the account backend's stock search
// (plain http on 127.0.0.1, QUORVANE_AUTH_BACKEND_URL) and a quorvane-testhost of the test
// file's own on a private Secret Service (tests/support/secret_service_run.sh), where the
// saved sign-in lives.
import { spawn } from 'node:child_process';
import { createServer } from 'node:http';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const secretServiceRun = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'tests', 'support', 'secret_service_run.sh');
const START_LINE = /^quorvane-testhost listening on (http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]{64})$/m;

export function listen(handler) {
  return new Promise((resolve) => {
    const server = createServer(handler);
    server.listen(0, '127.0.0.1', () => resolve({ server, origin: `http://127.0.0.1:${server.address().port}` }));
  });
}

// The backend's stock search: each request body is kept in `searches`; a search with the
// refresh token `token` is answered with the one `item`, any other with 401. While `gate`
// answers a promise, the answer waits for it.
export function startStockSearchBackend({ token, item, searches, gate = () => null }) {
  return listen((req, res) => {
    let body = '';
    req.on('data', (c) => (body += c));
    req.on('end', async () => {
      if (req.method !== 'POST' || req.url !== '/v1/stock/search') return res.writeHead(404).end();
      const sent = JSON.parse(body);
      searches.push(sent);
      await gate();
      if (sent.refreshToken !== token) return res.writeHead(401).end();
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(JSON.stringify({ items: [item], page: sent.page, expiresAt: Date.now() + 3600_000, hasMore: false }));
    });
  });
}

// Starts `program` with `args` and "--port 0", its data and cache folders in `dir` and `env`
// added to this process's environment; answers the host's address once it has printed it, and
// `stop`, which ends the program with every process it started.
export async function startHostProgram(program, args, dir, env = {}) {
  const host = spawn(program, [...args, '--port', '0'], {
    stdio: ['ignore', 'pipe', 'pipe'],
    detached: true,
    env: { ...process.env, XDG_DATA_HOME: join(dir, 'data'), XDG_CACHE_HOME: join(dir, 'cache'), ...env, NO_COLOR: '1' },
  });
  let out = '';
  host.stdout.on('data', (c) => (out += c));
  host.stderr.on('data', (c) => (out += c));
  const stop = async () => {
    if (host.exitCode !== null) return;
    const ended = new Promise((r) => host.once('exit', r));
    process.kill(-host.pid, 'SIGTERM');
    await ended;
  };
  try {
    const url = await new Promise((resolve, reject) => {
      const started = Date.now();
      const poll = () => {
        const m = START_LINE.exec(out);
        if (m) return resolve(m[1]);
        if (host.exitCode !== null || Date.now() - started > 60000) return reject(new Error(`host did not start: ${out}`));
        setTimeout(poll, 50);
      };
      poll();
    });
    return { url, stop };
  } catch (err) {
    await stop();
    throw err;
  }
}

// Starts QV_E2E_HOST_EXE as `startHostProgram` does, on a Secret Service of its own, which
// `stop` ends with its bus and keyring.
export function startSecretServiceHost(dir, env) {
  return startHostProgram('bash', [secretServiceRun, process.env.QV_E2E_HOST_EXE], dir, env);
}
