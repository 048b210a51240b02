// Starting quorvane-testhost for a browser benchmark: a private data folder, port 0, and the
// address with its token from the host's start line.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { chromiumPath, launchBrowser } from '../frontend/e2e/server.mjs';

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

// The browser tests' Chromium; QV_BENCH_GPU=1 leaves out --disable-gpu (with it, compositing
// is software and reads every WebGL frame back), QV_BENCH_CHROMIUM_ARGS adds flags (e.g.
// "--disable-3d-apis" for the 2D paint path).
export async function launchBenchBrowser() {
  const extra = (process.env.QV_BENCH_CHROMIUM_ARGS ?? '').split(' ').filter(Boolean);
  if (process.env.QV_BENCH_GPU !== '1' && extra.length === 0) return launchBrowser();
  const { chromium } = createRequire(new URL('../frontend/package.json', import.meta.url))('playwright-core');
  const args = [
    ...(process.env.QV_BENCH_GPU === '1' ? [] : ['--disable-gpu']),
    '--disable-dev-shm-usage',
    ...(process.getuid?.() === 0 ? ['--no-sandbox'] : []),
    ...extra,
  ];
  return chromium.launch({ executablePath: chromiumPath(), headless: true, args });
}

// The p-th percentile (0..100) of the values, nearest rank from below; 0 for none.
export function percentile(values, p) {
  if (values.length === 0) return 0;
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
}
