// The 3D model preview of a built-in model, as a user opens it from the assets panel against
// quorvane-testhost: the preview loads the model on the native side and shows the rendered
// frame, turns with the arrow keys and closes. A host without a GPU (QUORVANE_DISABLE_GPU)
// cannot render 3D scenes: the preview then shows the renderer's error with "Retry preview".
// QV_E2E_GPU=1 says the host has a GPU adapter (the software Vulkan driver in CI).
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { openEditorOnEdgeFixture } from './media.mjs';
import { artifactsDir } from './server.mjs';

const withGpu = process.env.QV_E2E_GPU === '1';

// The preview canvas's size, its count of opaque pixels and a digest of its pixels.
async function canvasFacts(page) {
  return page.locator('canvas.qv-model-canvas').evaluate((el) => {
    const data = el.getContext('2d').getImageData(0, 0, el.width, el.height).data;
    let opaque = 0;
    let hash = 0;
    const colours = new Set();
    for (let i = 0; i < data.length; i += 4) {
      if (data[i + 3] > 0) opaque++;
      if (colours.size < 64) colours.add((data[i] << 16) | (data[i + 1] << 8) | data[i + 2] | (data[i + 3] << 24));
      hash = (hash * 31 + data[i] + data[i + 1] * 7 + data[i + 2] * 13 + data[i + 3] * 17) >>> 0;
    }
    return { width: el.width, height: el.height, opaque, colours: colours.size, hash };
  });
}

describe('3D model preview', { skip: !process.env.QV_E2E_URL && 'needs quorvane-testhost' }, () => {
  let page;
  const pageErrors = [];
  const shots = artifactsDir();

  let editor;
  before(async () => {
    ({ page } = editor = await openEditorOnEdgeFixture('qv-model-preview-e2e-', pageErrors));
  });

  after(() => editor?.close());

  it('opens the preview of a built-in gear from the assets panel', async () => {
    await page.getByRole('button', { name: 'Assets', exact: true }).click();
    const panel = page.getByRole('region', { name: 'Assets library' });
    await panel.waitFor();
    await panel.getByRole('textbox', { name: 'Search assets' }).fill('gear tooth');
    await panel.getByRole('listitem', { name: 'Eight Tooth Gear' }).click();
    const drawer = page.getByRole('dialog', { name: 'Library preview' });
    // The page's animations stand still, so the dialog stays scaled down in the first step of
    // its zoom for as long as the model's load and first render take (a slow host can take
    // longer than any slowed zoom), and the load is let through only then: the view is
    // measured in the shrunken box, yet its frames are the view's own size.
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Animation.enable');
    await cdp.send('Animation.setPlaybackRate', { playbackRate: 0 });
    const isLoad = (u) => u.pathname === '/invoke/load_bundled_model_preview';
    const loadWhileZooming = async (route) => {
      await page.locator('.ant-modal.ant-zoom-appear-active').waitFor();
      await route.continue();
    };
    await page.route(isLoad, loadWhileZooming);
    const firstRender = page.waitForRequest((r) => r.url().endsWith('/invoke/render_stock_model_preview'), { timeout: 60000 });
    await drawer.getByRole('button', { name: 'Open 3D model preview' }).click();
    const view = page.getByRole('img', { name: /^3D preview of Eight Tooth Gear\. Drag to orbit, scroll to zoom\./ });
    await view.waitFor();
    await firstRender;
    await page.unroute(isLoad, loadWhileZooming);
    const zooming = await page.locator('.ant-modal.ant-zoom-appear-active').count();
    await cdp.send('Animation.setPlaybackRate', { playbackRate: 1 });
    await cdp.detach();
    assert.equal(zooming, 1, 'the model is loaded while the dialog zooms open');
    await page.locator('.ant-modal.ant-zoom-appear').waitFor({ state: 'detached' });

    if (!withGpu) {
      // The failure sits inside the preview's image role, whose children are presentational.
      const alert = view.locator('[role="alert"]');
      await alert.waitFor({ timeout: 60000 });
      assert.match(await alert.innerText(), /SCENE3D_HDR_UNAVAILABLE: Scene3D requires an HDR-capable GPU/);
      await alert.locator('button', { hasText: 'Retry preview' }).waitFor();
      await page.screenshot({ path: join(shots, 'model-preview-no-gpu.png') });
    } else {
      await page.locator('canvas.qv-model-canvas').waitFor({ timeout: 60000 });
      let first;
      await assert.doesNotReject(async () => {
        for (let i = 0; i < 600; i++) {
          first = await canvasFacts(page);
          if (first.opaque > 0) return;
          await page.waitForTimeout(100);
        }
        throw new Error('the preview never showed a frame');
      });
      // The view's CSS size times min(device pixel ratio, 1024 / its longer side).
      const layout = await view.evaluate((el) => ({ width: el.clientWidth, height: el.clientHeight, dpr: window.devicePixelRatio }));
      const scale = Math.min(layout.dpr, 1024 / Math.max(layout.width, layout.height));
      assert.ok(layout.width > 600, `the view is nearly as wide as the window: ${JSON.stringify(layout)}`);
      assert.deepEqual({ width: first.width, height: first.height }, { width: Math.round(layout.width * scale), height: Math.round(layout.height * scale) });
      assert.ok(first.colours > 8, `the gear is shaded, not one flat colour: ${JSON.stringify(first)}`);
      assert.ok(first.opaque < first.width * first.height, 'the background stays transparent');
      await page.screenshot({ path: join(shots, 'model-preview-gear.png') });

      // The arrow key turns the model: a new frame replaces the first.
      await view.focus();
      await page.keyboard.press('ArrowRight');
      let turned = first;
      for (let i = 0; i < 600 && turned.hash === first.hash; i++) {
        await page.waitForTimeout(100);
        turned = await canvasFacts(page);
      }
      assert.notEqual(turned.hash, first.hash, 'the frame changes when the view turns');
      await page.screenshot({ path: join(shots, 'model-preview-gear-turned.png') });
    }

    await page.keyboard.press('Escape');
    await view.waitFor({ state: 'detached' });
    await page.getByRole('region', { name: 'Assets library' }).getByRole('button', { name: 'Close assets' }).click();
    assert.deepEqual(pageErrors, []);
  });

  it('downloads a stock model for its preview with progress and shows it', async () => {
    // The runner points the host at its loopback fake of the model library.
    await page.getByRole('button', { name: 'Stock media', exact: true }).click();
    const panel = page.getByRole('region', { name: 'Stock media library' });
    await panel.getByRole('tab', { name: '3D models' }).click();
    await page.getByRole('list', { name: 'Stock 3D model results' }).getByRole('listitem', { name: 'Wooden Chair' }).click();
    await page.getByRole('button', { name: 'Open 3D model preview' }).click();
    const view = page.getByRole('img', { name: /^3D preview of Wooden Chair\./ });
    await view.waitFor();
    if (!withGpu) {
      // The model was downloaded and loaded: the render is what the host refuses.
      const alert = view.locator('[role="alert"]');
      await alert.waitFor({ timeout: 60000 });
      assert.match(await alert.innerText(), /SCENE3D_HDR_UNAVAILABLE/);
    } else {
      await page.locator('canvas.qv-model-canvas').waitFor({ timeout: 60000 });
      let facts;
      for (let i = 0; i < 600; i++) {
        facts = await canvasFacts(page);
        if (facts.opaque > 0) break;
        await page.waitForTimeout(100);
      }
      assert.ok(facts.opaque > 0, `the model is drawn: ${JSON.stringify(facts)}`);
      await page.screenshot({ path: join(shots, 'model-preview-stock.png') });
    }
    await page.keyboard.press('Escape');
    await view.waitFor({ state: 'detached' });
    await page.getByRole('button', { name: 'Close stock media' }).click();
    assert.deepEqual(pageErrors, []);
  });
});
