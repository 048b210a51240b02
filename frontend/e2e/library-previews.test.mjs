// The full-size preview of a stock photo as a user opens it against quorvane-testhost: the photo,
// reported at twice its real size, is fitted again at its own size into the dialog's view, whole
// and centred, though it arrives while the dialog still zooms open. No stock backend answers here: the search's answer and the photo are
// handed to the page on their way, from the stock library's file host.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { PNG } from 'pngjs';
import { openEditorOnEdgeFixture } from './media.mjs';

function redSquare(width, height) {
  const png = new PNG({ width, height });
  for (let i = 0; i < png.data.length; i += 4) png.data.set([208, 32, 32, 255], i);
  return PNG.sync.write(png);
}

describe('library previews', { skip: !process.env.QV_E2E_URL && 'needs quorvane-testhost' }, () => {
  let editor;
  let page;
  const pageErrors = [];

  before(async () => {
    ({ page } = editor = await openEditorOnEdgeFixture('qv-library-previews-e2e-', pageErrors));
  });

  after(() => editor?.close());

  it('fits the full-size photo into its dialog, whole and centred', async () => {
    const photo = {
      id: 5151,
      kind: 'photo',
      title: 'Red test square',
      width: 128,
      height: 96,
      duration: null,
      thumbnailUrl: 'https://cdn.pixabay.com/photo/red-square-thumb.png',
      previewUrl: '',
      downloadUrl: 'https://cdn.pixabay.com/photo/red-square.png',
      creator: 'Fixture Maker',
      creatorUrl: 'https://pixabay.com/users/fixture-maker-1/',
      sourceUrl: 'https://pixabay.com/photos/red-square-5151/',
    };
    const bytes = redSquare(64, 48);
    await page.route(
      (u) => u.pathname === '/invoke/search_stock_media',
      (route) => route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ items: [photo], page: 1, expiresAt: Date.now() + 3600_000, hasMore: false }) }),
    );
    // The photo arrives while the dialog, slowed down, is still scaled.
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Animation.enable');
    await cdp.send('Animation.setPlaybackRate', { playbackRate: 0.02 });
    await page.route('https://cdn.pixabay.com/**', async (route) => {
      if (route.request().url().endsWith('/red-square.png')) await page.locator('.ant-modal.ant-zoom-appear-active').waitFor();
      await route.fulfill({ status: 200, contentType: 'image/png', body: bytes });
    });

    await page.getByRole('button', { name: 'Stock media', exact: true }).click();
    const panel = page.getByRole('region', { name: 'Stock media library' });
    await panel.getByRole('list', { name: 'Stock media results' }).getByRole('listitem', { name: 'Red test square' }).dblclick();
    const dialog = page.locator('.ant-modal[role="dialog"]').filter({ has: page.locator('.qv-lib-zoom') });
    await dialog.getByRole('img', { name: 'Red test square' }).waitFor();
    await page.waitForFunction(() => document.querySelector('.qv-lib-zoom img[alt="Red test square"]')?.style.opacity === '1');
    const zooming = await page.locator('.ant-modal.ant-zoom-appear-active').count();
    await cdp.send('Animation.setPlaybackRate', { playbackRate: 1 });
    await cdp.detach();
    assert.equal(zooming, 1, 'the photo arrives while the dialog zooms open');
    await dialog.locator('.qv-lib-zoom').and(page.locator('.ant-modal:not(.ant-zoom-appear) .qv-lib-zoom')).waitFor();
    // The content is the photo's own size (64 x 48) over the device pixel ratio.
    assert.deepEqual(await dialog.locator('.qv-lib-zoom-content').evaluate((el) => [el.offsetWidth * devicePixelRatio, el.offsetHeight * devicePixelRatio]), [64, 48]);
    const fit = await dialog.locator('.qv-lib-zoom').evaluate((el) => {
      const content = el.querySelector('.qv-lib-zoom-content');
      const m = /translate\(([-\d.e]+)px, ([-\d.e]+)px\) scale\(([-\d.e]+)\)/.exec(content.style.transform);
      const w = content.offsetWidth;
      const h = content.offsetHeight;
      const scale = Math.min(64, el.clientWidth / w, el.clientHeight / h);
      return { shown: m.slice(1).map(Number), fitted: [(el.clientWidth - w * scale) / 2, (el.clientHeight - h * scale) / 2, scale] };
    });
    assert.ok(fit.fitted[2] > 5, `the small photo is shown larger than its size: ${JSON.stringify(fit)}`);
    fit.shown.forEach((v, i) => assert.ok(Math.abs(v - fit.fitted[i]) < 1e-6, JSON.stringify(fit)));
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    assert.deepEqual(pageErrors, []);
  });
});
