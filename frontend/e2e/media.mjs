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

// Queues the answers of the next file dialogs in the host (its queue takes the window's token).
export async function queueDialogAnswers(url, answers) {
  const u = new URL(url);
  const answered = await fetch(new URL('/test/dialog-answers', u), {
    method: 'POST',
    headers: { 'x-quorvane-token': u.searchParams.get('token') },
    body: JSON.stringify(answers),
  });
  if (answered.status !== 204) throw new Error(`dialog answers refused: ${answered.status}`);
}

// Opens `path` as a new document through "New from media" and the file dialog, and waits until
// the effects can be edited.
export async function openMediaAsUser(page, url, path) {
  await queueDialogAnswers(url, [path]);
  await page.getByRole('button', { name: 'New from media' }).click();
  await page.waitForFunction(() => document.querySelector('input[aria-label="search effects"]')?.disabled === false, null, { timeout: 60000 });
}

// Adds an effect through the effects search: the result of exactly that name when the search
// lists one, else the first result.
export async function searchAndAddEffect(page, query, name) {
  const box = page.getByRole('combobox', { name: 'search effects' });
  await box.fill(query);
  const exact = page.getByRole('menuitem', { name, exact: true });
  await page.getByRole('menuitem').first().waitFor();
  if ((await exact.count()) > 0) await exact.first().click();
  else await box.press('Enter');
}
