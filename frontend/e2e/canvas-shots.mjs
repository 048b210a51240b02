// Helpers of the canvas browser tests: PNG fixtures, pixels of read-back shots, waiting for
// the canvas to show something, pointer drags in steps, and adding an effect by its name.
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { PNG } from 'pngjs';

export function writePng(path, width, height, colorAt) {
  const png = new PNG({ width, height });
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) png.data.set([...colorAt(x, y), 255], (y * width + x) * 4);
  }
  writeFileSync(path, PNG.sync.write(png));
}

/** The colour at fractions (fx, fy) of a shot. */
export function pixelAt(shot, fx, fy) {
  const i = (Math.round(fy * (shot.height - 1)) * shot.width + Math.round(fx * (shot.width - 1))) * 4;
  return [shot.data[i], shot.data[i + 1], shot.data[i + 2]];
}

/** Shots from `shoot` until one passes `check` (15 s at most). */
export async function waitForCanvas(page, shoot, check, what) {
  const started = Date.now();
  for (;;) {
    try {
      const shot = await shoot();
      if (check(shot)) return shot;
    } catch {
      // the canvas element is replaced while a new frame path starts
    }
    if (Date.now() - started > 15000) assert.fail(`canvas never showed ${what}`);
    await page.waitForTimeout(100);
  }
}

/** A primary-button drag in `steps` moves, with `key` held when given. */
export async function drag(page, from, to, steps = 12, key = null) {
  await page.mouse.move(from.x, from.y);
  if (key) await page.keyboard.down(key);
  await page.mouse.down();
  for (let i = 1; i <= steps; i++) await page.mouse.move(from.x + ((to.x - from.x) * i) / steps, from.y + ((to.y - from.y) * i) / steps);
  await page.mouse.up();
  if (key) await page.keyboard.up(key);
}

/** Adds an effect from the effects search and waits for its panel. */
export async function addEffect(page, query, heading) {
  const box = page.getByRole('combobox', { name: 'search effects' });
  await box.fill(query);
  await box.press('Enter');
  await page.getByRole('complementary', { name: 'Inspector' }).getByRole('heading', { name: heading }).waitFor();
}

/** The bounds (fractions of the shot) of the white text pixels, or null when there are none. */
export function whiteBounds(shot) {
  let b = null;
  for (let y = 0; y < shot.height; y++) {
    for (let x = 0; x < shot.width; x++) {
      const i = (y * shot.width + x) * 4;
      if (shot.data[i] < 200 || shot.data[i + 1] < 200 || shot.data[i + 2] < 200) continue;
      b = b ? { minX: Math.min(b.minX, x), minY: Math.min(b.minY, y), maxX: Math.max(b.maxX, x), maxY: Math.max(b.maxY, y) } : { minX: x, minY: y, maxX: x, maxY: y };
    }
  }
  return b && { minX: b.minX / shot.width, minY: b.minY / shot.height, maxX: b.maxX / shot.width, maxY: b.maxY / shot.height };
}
