// Media for the browser tests and benchmarks against quorvane-testhost: a fixture with a sharp
// black and white edge, and opening media as a user does.
import { writeFileSync } from 'node:fs';
import { PNG } from 'pngjs';

// A PNG with a sharp vertical edge: the left half black, the right half white.
export function writeEdgeFixture(path, width = 320, height = 200) {
  const png = new PNG({ width, height });
  for (let i = 0; i < png.data.length; i += 4) {
    png.data.fill((i / 4) % width < width / 2 ? 0 : 255, i, i + 3);
    png.data[i + 3] = 255;
  }
  writeFileSync(path, PNG.sync.write(png));
  return path;
}

// Opens `path` as a new document through "New from media" and the file dialog (answered
// through the host's queue, which takes the window's token), and waits until the effects
// can be edited.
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
