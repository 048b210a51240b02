// The stock model and stock media commands end to end, against a quorvane-testhost of this
// file's own whose outside services are loopback fakes: the model library
// (fake-model-library.mjs, QV_TESTHOST_MODEL_LIBRARY_ORIGIN), the account backend
// (QUORVANE_AUTH_BACKEND_URL) and the stock media host (QV_TESTHOST_STOCK_MEDIA_ORIGIN). The
// host runs on a private Secret Service (tests/support/secret_service_run.sh) that holds the
// saved sign-in. A stock model is added as a user adds it, its download progress read as it
// arrives in the page, and the stack holding its 3D scene layer is rendered: on the software
// Vulkan driver (QV_E2E_GPU=1) the frame shows the model, without a GPU the render is refused
// as such. A stock photo is searched, downloaded and opened through the commands.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { PNG } from 'pngjs';
import { startFakeModelLibrary } from './fake-model-library.mjs';
import { openMediaAsUser, writeEdgeFixture } from './media.mjs';
import { artifactsDir, launchBrowser } from './server.mjs';
import { listen, startSecretServiceHost, startStockSearchBackend } from './stock-services.mjs';
import { until } from './wait.mjs';

const withGpu = process.env.QV_E2E_GPU === '1';
const TOKEN = 'e2e-stock-refresh-token';
const RED = [208, 32, 32];
const BLUE = [32, 64, 208];

// A command called from the page as the page calls it; bytes come back as a plain array.
async function pageInvoke(page, name, args) {
  return page.evaluate(
    async ([n, a]) => {
      const r = await fetch(`/invoke/${encodeURIComponent(n)}`, { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(a) });
      const type = r.headers.get('content-type') ?? '';
      if (!r.ok) return { ok: false, text: await r.text() };
      if (type.startsWith('application/octet-stream')) return { ok: true, bytes: Array.from(new Uint8Array(await r.arrayBuffer())) };
      return { ok: true, value: await r.json() };
    },
    [name, args],
  );
}

const near = (got, want, tolerance = 24) => got.every((v, i) => Math.abs(v - want[i]) <= tolerance);

describe('stock models and stock media end to end', { skip: !process.env.QV_E2E_HOST_EXE && 'needs quorvane-testhost (QV_E2E_HOST_EXE)' }, () => {
  let dir;
  let models;
  let media;
  let backend;
  let host;
  let url;
  let browser;
  let page;
  const searches = [];
  const renderBodies = [];
  const pageErrors = [];
  const shots = artifactsDir();
  const appData = () => join(dir, 'data', 'com.quorvane.editor');

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'qv-stock-end-to-end-'));
    const fixture = writeEdgeFixture(join(dir, 'edge.png'), 320, 200);
    models = await startFakeModelLibrary();
    // A photo of two halves, so that a wrong or mirrored picture cannot pass.
    const convert = existsSync('/usr/bin/convert') ? '/usr/bin/convert' : 'convert';
    const jpeg = execFileSync(convert, ['-size', '64x48', 'xc:#d02020', '-fill', '#2040d0', '-draw', 'rectangle 32,0 63,47', '-quality', '95', 'jpeg:-']);
    media = await listen((req, res) => {
      if (req.method === 'GET' && req.url === '/photo/two-halves.jpg') {
        res.writeHead(200, { 'content-type': 'image/jpeg', 'content-length': jpeg.length });
        res.end(jpeg);
      } else {
        res.writeHead(404).end();
      }
    });
    const item = {
      id: 5151,
      kind: 'photo',
      title: 'Two halves',
      width: 64,
      height: 48,
      duration: null,
      thumbnailUrl: `${media.origin}/photo/two-halves.jpg`,
      previewUrl: `${media.origin}/photo/two-halves.jpg`,
      downloadUrl: `${media.origin}/photo/two-halves.jpg`,
      creator: 'Fixture Maker',
      creatorUrl: 'https://pixabay.com/users/fixture-maker-1/',
      sourceUrl: 'https://pixabay.com/photos/two-halves-5151/',
    };
    backend = await startStockSearchBackend({ token: TOKEN, item, searches });
    // The GPU setting is this run's: the software driver's runs render the 3D scene layer.
    host = await startSecretServiceHost(dir, {
      QUORVANE_AUTH_BACKEND_URL: backend.origin,
      QV_TESTHOST_STOCK_MEDIA_ORIGIN: media.origin,
      QV_TESTHOST_MODEL_LIBRARY_ORIGIN: models.origin,
    });
    url = host.url;
    browser = await launchBrowser();
    const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
    // Every channel message, as the page's event stream hands it over, in arrival order.
    await context.addInitScript(() => {
      window.__e2eChannelMessages = [];
      const Native = window.EventSource;
      window.EventSource = class extends Native {
        constructor(...args) {
          super(...args);
          this.addEventListener('message', (e) => {
            const m = JSON.parse(e.data);
            if (m.channel !== undefined) window.__e2eChannelMessages.push(m.message);
          });
        }
      };
    });
    page = await context.newPage();
    page.on('pageerror', (e) => pageErrors.push(String(e)));
    page.on('request', (r) => {
      if (r.method() === 'POST' && new URL(r.url()).pathname === '/invoke/render_effect_stack') renderBodies.push(r.postData());
    });
    await page.goto(url, { waitUntil: 'load' });
    await page.locator('.qv-title-bar').waitFor({ timeout: 15000 });
    await openMediaAsUser(page, url, fixture);
  });

  after(async () => {
    await browser?.close();
    await host?.stop();
    await models?.stop();
    media?.server.close();
    backend?.server.close();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  it('lists, picks and imports a stock model with ordered progress, and renders its 3D scene layer', async () => {
    const answers = new Map();
    page.on('response', async (r) => {
      const name = decodeURIComponent(new URL(r.url()).pathname.slice('/invoke/'.length));
      if (['list_stock_models', 'stock_model_variants', 'import_stock_model'].includes(name)) {
        answers.set(name, { status: r.status(), body: await r.text() });
      }
    });
    await page.getByRole('button', { name: 'Stock media', exact: true }).click();
    const panel = page.getByRole('region', { name: 'Stock media library' });
    await panel.getByRole('tab', { name: '3D models' }).click();
    const results = page.getByRole('list', { name: 'Stock 3D model results' });
    await results.getByRole('listitem', { name: 'Wooden Chair' }).waitFor({ timeout: 30000 });
    await results.getByRole('listitem', { name: 'Stone Lamp' }).waitFor();
    const listed = await until(() => answers.get('list_stock_models'), 'the catalogue answer');
    assert.equal(listed.status, 200, listed.body);

    await results.getByRole('listitem', { name: 'Wooden Chair' }).click();
    const resolution = page.getByRole('combobox', { name: 'Model texture resolution' });
    await until(async () => (await resolution.locator('option').count()) === 2, 'both resolutions of the package');
    const variants = await until(() => answers.get('stock_model_variants'), 'the variants answer');
    assert.equal(variants.status, 200, variants.body);
    assert.deepEqual(JSON.parse(variants.body).map((v) => v.resolution).sort(), ['1k', '2k']);
    assert.ok(models.requests.includes('/api/files/wooden_chair'), models.requests.join(' '));

    await page.getByRole('button', { name: 'Add to project', exact: true }).click();
    const imported = await until(() => answers.get('import_stock_model'), 'the import answer', 120000);
    assert.equal(imported.status, 200, imported.body);
    const meta = JSON.parse(imported.body);
    const assetId = String(meta.assetId ?? meta.id ?? '');
    assert.ok(assetId, imported.body);

    // The fake's package is small: its progress may come in one message or several, and the
    // last has every byte.
    const progress = await until(async () => {
      const got = await page.evaluate(() => window.__e2eChannelMessages);
      return got.length > 0 && got.at(-1).downloaded === got.at(-1).total ? got : null;
    }, 'the last progress message');
    const total = progress[0].total;
    assert.ok(total > 0, JSON.stringify(progress));
    progress.forEach((m, i) => {
      assert.equal(m.total, total, JSON.stringify(progress));
      if (i > 0) assert.ok(m.downloaded >= progress[i - 1].downloaded, `progress went back: ${JSON.stringify(progress)}`);
    });
    const fileRequests = models.requests.filter((r) => r.startsWith('/file/ph-assets/Models/wooden_chair/'));
    assert.equal(fileRequests.length, 3, fileRequests.join(' '));

    // The page renders the stack once the scene layer holding the model is in it.
    const withScene = await until(() => renderBodies.findLast((b) => b.includes(assetId)), 'a render of the stack with the model', 120000);
    const body = { ...JSON.parse(withScene), sharedFrameTransport: false, presentNative: false };
    delete body.realtimeOutputCandidate;
    const rendered = await pageInvoke(page, 'render_effect_stack', body);
    if (!withGpu) {
      assert.equal(rendered.ok, false);
      assert.match(rendered.text, /SCENE3D_HDR_UNAVAILABLE/);
    } else {
      assert.ok(rendered.ok, rendered.text);
      const without = await pageInvoke(page, 'render_effect_stack', { ...body, items: body.items.filter((i) => !JSON.stringify(i).includes(assetId)) });
      assert.ok(without.ok, without.text);
      const frame = Buffer.from(rendered.bytes);
      const plain = Buffer.from(without.bytes);
      const width = frame.readUInt32LE(0);
      const height = frame.readUInt32LE(4);
      assert.equal(frame[17], 0, 'pixels inline');
      assert.equal(frame.length, 18 + width * height * 4);
      assert.equal(plain.length, frame.length);
      // The model covers pixels the stack without it shows otherwise.
      let changed = 0;
      for (let i = 18; i < frame.length; i += 4) {
        const d = Math.abs(frame[i] - plain[i]) + Math.abs(frame[i + 1] - plain[i + 1]) + Math.abs(frame[i + 2] - plain[i + 2]);
        if (d > 24) changed++;
      }
      const png = new PNG({ width, height });
      frame.copy(png.data, 0, 18);
      writeFileSync(join(shots, 'stock-end-to-end-model-frame.png'), PNG.sync.write(png));
      assert.ok(changed >= 50, `the model shows in the frame: ${changed} of ${width * height} pixels differ`);
      assert.ok(changed < width * height, 'the model does not cover the whole frame');
    }
    await page.screenshot({ path: join(shots, 'stock-end-to-end-model.png') });
    await page.getByRole('button', { name: 'Close stock media' }).click();
    assert.deepEqual(pageErrors, []);
  });

  it('closing a 3D preview whose model still downloads stops that download, so a model can be added at once', async () => {
    const invoked = (name) => (r) => new URL(r.url()).pathname === `/invoke/${name}`;
    // Without a GPU the scene layer of the model added before puts up its render error: it is
    // put away first, as it would cover the panel.
    const dismissNotices = async () => {
      const all = page.getByRole('button', { name: /^Dismiss all/ });
      if (await all.isVisible()) await all.click();
      for (const one of await page.getByRole('button', { name: 'Dismiss', exact: true }).all()) await one.click().catch(() => {});
    };
    await dismissNotices();
    await page.getByRole('button', { name: 'Stock media', exact: true }).click();
    const panel = page.getByRole('region', { name: 'Stock media library' });
    await panel.getByRole('tab', { name: '3D models' }).click();
    const lamp = page.getByRole('list', { name: 'Stock 3D model results' }).getByRole('listitem', { name: 'Stone Lamp' });
    // The lamp's files stop halfway: its preview stays loading until something ends the download.
    models.stalled.add('stone_lamp');
    try {
      await lamp.click();
      await page.getByRole('button', { name: 'Open 3D model preview' }).click();
      const view = page.getByRole('img', { name: /^3D preview of Stone Lamp\./ });
      await view.getByText(/^Loading 3D preview…/).waitFor();
      await until(() => models.requests.some((r) => r.startsWith('/file/ph-assets/Models/stone_lamp/')), 'the preview’s download of the lamp');
      const loadEnded = page.waitForResponse(invoked('load_stock_model_preview'), { timeout: 30000 });
      await page.keyboard.press('Escape');
      await view.waitFor({ state: 'detached' });
      // The stalled host would hold the download for minutes; closing the preview ends it.
      const load = await loadEnded;
      assert.equal(load.status(), 400);
      assert.equal(await load.text(), 'Download cancelled.');
    } finally {
      models.stalled.delete('stone_lamp');
    }
    const imported = page.waitForResponse(invoked('import_stock_model'), { timeout: 120000 });
    await page.getByRole('button', { name: 'Add to project', exact: true }).click();
    const answer = await imported;
    assert.equal(answer.status(), 200, await answer.text());
    await page.getByRole('treeitem', { name: 'Stone Lamp', exact: true }).waitFor({ timeout: 30000 });
    await dismissNotices();
    await page.getByRole('button', { name: 'Close stock media' }).click();
    assert.deepEqual(pageErrors, []);
  });

  it('searches stock photos with the saved sign-in, downloads the photo and opens it', async () => {
    // A saved sign-in of the earlier form: the first search moves it into the Secret Service.
    mkdirSync(appData(), { recursive: true });
    writeFileSync(join(appData(), 'auth_session.json'), JSON.stringify({ version: 1, refreshToken: TOKEN }));
    const found = await pageInvoke(page, 'search_stock_media', { query: 'two halves', kind: 'photo', category: '', page: 1, filters: {} });
    assert.ok(found.ok, found.text);
    assert.equal(searches.at(-1).refreshToken, TOKEN);
    assert.equal(searches.at(-1).query, 'two halves');
    const [photo] = found.value.items;
    assert.equal(found.value.items.length, 1);
    assert.equal(photo.id, 5151);

    const saved = await pageInvoke(page, 'download_stock_media', { id: photo.id, kind: photo.kind, url: photo.downloadUrl });
    assert.ok(saved.ok, saved.text);
    const path = saved.value;
    assert.ok(path.startsWith(join(appData(), 'stock-media') + '/'), path);
    assert.ok(existsSync(path), path);

    const stored = await pageInvoke(page, 'load_and_store_image', { path });
    assert.ok(stored.ok, stored.text);
    assert.deepEqual(stored.value, [64, 48]);
    const frame = await pageInvoke(page, 'load_image', { path });
    assert.ok(frame.ok, frame.text);
    const bytes = Buffer.from(frame.bytes);
    assert.equal(bytes.readUInt32LE(0), 64);
    assert.equal(bytes.readUInt32LE(4), 48);
    const pixel = (x, y) => [...bytes.subarray(9 + (y * 64 + x) * 4, 9 + (y * 64 + x) * 4 + 3)];
    for (const [x, y, want] of [
      [4, 4, RED],
      [16, 40, RED],
      [48, 8, BLUE],
      [60, 44, BLUE],
    ]) {
      assert.ok(near(pixel(x, y), want), `pixel ${x},${y} is ${pixel(x, y)}, not ${want}`);
    }
    assert.deepEqual(pageErrors, []);
  });
});
