// Starting quorvane-testhost for a browser benchmark: a private data folder, port 0, and the
// address with its token from the host's start line.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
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

// A PNG with a sharp vertical edge: the left half black, the right half white.
export function writeEdgeFixture(path, width = 320, height = 200) {
  const { PNG } = createRequire(new URL('../frontend/package.json', import.meta.url))('pngjs');
  const png = new PNG({ width, height });
  for (let i = 0; i < png.data.length; i += 4) {
    png.data.fill((i / 4) % width < width / 2 ? 0 : 255, i, i + 3);
    png.data[i + 3] = 255;
  }
  writeFileSync(path, PNG.sync.write(png));
  return path;
}

// Opens `path` as a new document the way a user does, through "New from media" and the file
// dialog (answered through the host's queue), and waits until the effects can be edited.
export async function openMediaAsUser(page, url, path) {
  const u = new URL(url);
  const answered = await fetch(new URL('/test/dialog-answers', u), {
    method: 'POST',
    headers: { 'x-quorvane-token': u.searchParams.get('token') },
    body: JSON.stringify([path]),
  });
  if (answered.status !== 204) throw new Error(`dialog answers refused: ${answered.status}`);
  await page.getByRole('button', { name: 'New from media' }).click();
  await page.waitForFunction(() => document.querySelector('input[aria-label="search effects"]')?.disabled === false, null, { timeout: 60000 });
}
