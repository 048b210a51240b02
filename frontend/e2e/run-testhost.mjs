// Runs the browser tests of e2e/ against a real quorvane-testhost.
//
//   node e2e/run-testhost.mjs PATH-TO-quorvane-testhost
//
// For each test file of e2e/, starts a fresh host on port 0 with the Canvas Output window
// open, reads its start line and the window line, and runs `node --test FILE` with QV_E2E_URL
// and QV_E2E_REALTIME_URL set to them. Each host's standard output (its native log included)
// is kept as testhost-stdout-NAME.log in the artefacts folder, named to the tests as
// QV_E2E_HOST_LOG. The run fails when a test fails or when a host does not end cleanly on
// SIGTERM. QV_E2E_JOBS files run at once (1 unless set); each file's test output is printed
// whole when the file ends.
import { spawn } from 'node:child_process';
import { chmodSync, createWriteStream, mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startFakeModelLibrary } from './fake-model-library.mjs';
import { artifactsDir } from './server.mjs';

const frontend = join(dirname(fileURLToPath(import.meta.url)), '..');
const hostExe = process.argv[2] ?? process.env.QV_TESTHOST;
if (!hostExe) {
  console.error('usage: node e2e/run-testhost.mjs PATH-TO-quorvane-testhost');
  process.exit(2);
}

const START_LINE = /^quorvane-testhost listening on (http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]{64})$/m;
const REALTIME_LINE = /^quorvane-testhost window realtime-output at (http:\/\/127\.0\.0\.1:\d+\/realtime-output\.html\?token=[0-9a-f]{64})$/m;

const artifacts = artifactsDir();
// The hosts' data folders (log files) go to a folder of this run only.
const home = mkdtempSync(join(tmpdir(), 'qv-testhost-e2e-'));

// A recording xdg-open comes first on each host's PATH: opened addresses and folders are
// written to the file's own QV_E2E_XDG_OPEN_LOG for its tests to check, and nothing is
// launched.
function recordingXdgOpen(name) {
  const fakeBin = join(home, name, 'bin');
  const xdgOpenLog = join(artifacts, `xdg-open-${name}.log`);
  mkdirSync(fakeBin, { recursive: true });
  writeFileSync(xdgOpenLog, '');
  writeFileSync(join(fakeBin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$*" >> '${xdgOpenLog}'\n`);
  chmodSync(join(fakeBin, 'xdg-open'), 0o755);
  return { fakeBin, xdgOpenLog };
}

// The outside 3D-model library is a loopback fake for every host, so that no test reaches
// the real one.
const modelLibrary = await startFakeModelLibrary();

// QV_E2E_PULSE_SERVER names the audio tests' PulseAudio server program (qv_test_pulse_server):
// when set, one server runs for the whole run and hosts and tests reach it through the
// environment it prints.
const pulse = await startPulseServer(process.env.QV_E2E_PULSE_SERVER);

async function startPulseServer(exe) {
  if (!exe) return { env: {}, stop: async () => {} };
  const child = spawn(exe, [], { stdio: ['ignore', 'pipe', 'inherit'] });
  let out = '';
  await new Promise((resolve, reject) => {
    child.stdout.on('data', (chunk) => {
      out += chunk;
      if (/^ready$/m.test(out)) resolve();
    });
    child.once('exit', (code) => reject(new Error(`${exe} exited with ${code}: ${out}`)));
  });
  const env = Object.fromEntries([...out.matchAll(/^(PULSE_[A-Z]+)=(.*)$/gm)].map((m) => [m[1], m[2]]));
  const exited = new Promise((resolve) => child.once('exit', resolve));
  return {
    env,
    stop: async () => {
      child.kill('SIGTERM');
      await exited;
    },
  };
}

// One host per test file: each file starts from a fresh native state (image, assets, the
// dialog-answer queue), whatever the files before it left behind.
async function runFile(file) {
  const name = basename(file, '.test.mjs');
  const logPath = join(artifacts, `testhost-stdout-${name}.log`);
  const log = createWriteStream(logPath);
  mkdirSync(join(home, name, 'runtime'), { recursive: true, mode: 0o700 });
  const { fakeBin, xdgOpenLog } = recordingXdgOpen(name);
  const host = spawn(hostExe, ['--port', '0', '--open-realtime-output'], {
    stdio: ['ignore', 'pipe', 'pipe'],
    env: {
      ...process.env,
      ...pulse.env,
      PATH: `${fakeBin}:${process.env.PATH ?? ''}`,
      XDG_DATA_HOME: join(home, name, 'data'),
      XDG_CACHE_HOME: join(home, name, 'cache'),
      QV_TESTHOST_MODEL_LIBRARY_ORIGIN: modelLibrary.origin,
      // No desktop session bus: a reveal goes to the recording xdg-open, never to a real file
      // manager of the machine running the tests.
      DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/qv-e2e-bus',
      XDG_RUNTIME_DIR: join(home, name, 'runtime'),
      NO_COLOR: '1',
    },
  });
  let stdout = '';
  let stderr = '';
  host.stdout.on('data', (chunk) => {
    stdout += chunk;
    log.write(chunk);
  });
  host.stderr.on('data', (chunk) => {
    stderr += chunk;
  });
  const exited = new Promise((resolve) => host.once('exit', (code, signal) => resolve({ code, signal })));

  const waitForLines = (timeoutMs = 30000) =>
    new Promise((resolve, reject) => {
      const started = Date.now();
      const poll = () => {
        const main = START_LINE.exec(stdout);
        const realtime = REALTIME_LINE.exec(stdout);
        if (main && realtime) return resolve({ url: main[1], realtimeUrl: realtime[1] });
        if (host.exitCode !== null) return reject(new Error(`quorvane-testhost exited with ${host.exitCode}: ${stderr}`));
        if (Date.now() - started > timeoutMs) return reject(new Error(`quorvane-testhost did not start: ${stdout}${stderr}`));
        setTimeout(poll, 50);
      };
      poll();
    });

  let status = 1;
  const output = [];
  try {
    const { url, realtimeUrl } = await waitForLines();
    const tests = spawn(process.execPath, ['--test', '--test-concurrency=1', file], {
      cwd: frontend,
      stdio: ['ignore', 'pipe', 'pipe'],
      env: {
        ...process.env,
        ...pulse.env,
        QV_E2E_URL: url,
        QV_E2E_REALTIME_URL: realtimeUrl,
        QV_E2E_HOST_LOG: logPath,
        // Tests that need a host of their own (other settings, a Secret Service) start this one.
        QV_E2E_HOST_EXE: hostExe,
        QV_E2E_ARTIFACTS: artifacts,
        QV_E2E_XDG_OPEN_LOG: xdgOpenLog,
      },
    });
    tests.stdout.on('data', (chunk) => output.push(chunk));
    tests.stderr.on('data', (chunk) => output.push(chunk));
    status = await new Promise((resolve) => tests.once('close', (code) => resolve(code ?? 1)));
  } catch (err) {
    output.push(Buffer.from(`${String(err)}\n`));
  } finally {
    host.kill('SIGTERM');
    const end = await exited;
    log.end();
    if (end.code !== 0) {
      output.push(Buffer.from(`quorvane-testhost (${name}) ended with ${end.code ?? end.signal}:\n${stderr}\n`));
      status = status || 1;
    }
    process.stdout.write(Buffer.concat([Buffer.from(`# ${file}\n`), ...output]));
  }
  return status;
}

const files = readdirSync(join(frontend, 'e2e'))
  .filter((f) => f.endsWith('.test.mjs'))
  // QV_E2E_ONLY=documents,params runs only those files.
  .filter((f) => !process.env.QV_E2E_ONLY || process.env.QV_E2E_ONLY.split(',').includes(basename(f, '.test.mjs')))
  .sort()
  .map((f) => join('e2e', f));
const failed = [];
const jobs = Math.max(1, Number.parseInt(process.env.QV_E2E_JOBS ?? '1', 10) || 1);
const queue = [...files];
await Promise.all(
  Array.from({ length: Math.min(jobs, queue.length) }, async () => {
    for (let file = queue.shift(); file !== undefined; file = queue.shift()) {
      if ((await runFile(file)) !== 0) failed.push(basename(file));
    }
  }),
);
failed.sort();
await modelLibrary.stop();
await pulse.stop();
rmSync(home, { recursive: true, force: true });
// Named once more at the end, where a short tail of the output shows it.
if (failed.length > 0) console.error(`browser test files that failed: ${failed.join(' ')}`);
process.exit(failed.length > 0 ? 1 : 0);
