// The font picker of a text layer against quorvane-testhost: the display faces the program
// draws text in are offered beside the installed families, and each option is shown in its
// own face, which the page loads from the files it is served with.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { newBlankProjectWithText } from './media.mjs';
import { launchBrowser, startTarget } from './server.mjs';

const DISPLAY_FACES = ['Anton', 'Bebas Neue', 'Bungee', 'Archivo Black', 'Rubik Mono One', 'Press Start 2P', 'Monoton', 'Audiowide', 'Black Ops One', 'Righteous', 'Abril Fatface', 'Limelight'];

describe('the font picker of a text layer', { skip: !process.env.QV_E2E_URL && 'needs quorvane-testhost' }, () => {
  let target;
  let browser;
  let page;
  const pageErrors = [];

  before(async () => {
    target = await startTarget();
    browser = await launchBrowser();
    page = await (await browser.newContext({ viewport: { width: 1400, height: 900 } })).newPage();
    page.on('pageerror', (e) => pageErrors.push(String(e)));
    await page.goto(target.url, { waitUntil: 'load' });
  });

  after(async () => {
    await browser?.close();
    await target?.stop();
    assert.deepEqual(pageErrors, []);
  });

  it('offers the display faces and draws each option in its own face', async () => {
    await newBlankProjectWithText(page);
    await page.getByRole('complementary', { name: 'Inspector' }).getByRole('combobox', { name: 'Family' }).click();
    const offered = await page.getByRole('option').allInnerTexts();
    for (const family of [...DISPLAY_FACES, 'DejaVu Sans', 'DejaVu Serif']) assert.ok(offered.includes(family), `${family} is not offered: ${JSON.stringify(offered)}`);
    // The faces the page can load for each option's own family: none when it only falls back.
    const loaded = await page.evaluate(async (families) => {
      const out = {};
      for (const f of families) out[f] = (await document.fonts.load(`14px "${f}"`)).map((face) => face.family.replace(/^["']|["']$/g, ''));
      return out;
    }, DISPLAY_FACES);
    for (const family of DISPLAY_FACES) assert.deepEqual(loaded[family], [family], `the face loaded for ${family}`);
    const shownIn = await page.getByRole('option', { name: 'Monoton', exact: true }).evaluate((el) => getComputedStyle(el).fontFamily);
    assert.match(shownIn, /^"?Monoton"?,/);
  });
});
