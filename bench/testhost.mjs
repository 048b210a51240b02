// Starting quorvane-testhost for a browser benchmark: a private data folder, port 0, and the
// address with its token from the host's start line.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export async function startTestHost(hostExe, prefix) {
  const home = mkdtempSync(join(tmpdir(), prefix));
  const host = spawn(hostExe, ['--port', '0'], {
    stdio: ['ignore', 'pipe', 'pipe'],
    env: { ...process.env, XDG_DATA_HOME: join(home, 'data'), XDG_CACHE_HOME: join(home, 'cache'), NO_COLOR: '1' },
  });
  const url = await new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error(`quorvane-testhost did not start: ${out}`)), 30000);
    host.stdout.on('data', (chunk) => {
      out += chunk;
      const m = /^quorvane-testhost listening on (http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]{64})$/m.exec(out);
      if (m) {
        clearTimeout(timer);
        resolve(m[1]);
      }
    });
    host.stderr.on('data', () => {});
    host.once('exit', (code) => reject(new Error(`quorvane-testhost exited with ${code}: ${out}`)));
  });
  return {
    url,
    home,
    stop: async () => {
      host.kill('SIGTERM');
      await new Promise((r) => (host.exitCode !== null ? r() : host.once('exit', r)));
      rmSync(home, { recursive: true, force: true });
    },
  };
}

export { openMediaAsUser, writeEdgeFixture } from '../frontend/e2e/media.mjs';

// The p-th percentile (0..100) of the values, nearest rank from below; 0 for none.
export function percentile(values, p) {
  if (values.length === 0) return 0;
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
}
