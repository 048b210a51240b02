// Stock media as a user finds and adds it, against a quorvane-testhost of this file's own: its
// saved sign-in lives in a private Secret Service (tests/support/secret_service_run.sh), its
// backend address and the stock library's media host are loopback stand-ins started here
// (QUORVANE_AUTH_BACKEND_URL and QV_TESTHOST_STOCK_MEDIA_ORIGIN, plain http on 127.0.0.1), and
// their answers carry data: thumbnails, so nothing leaves the machine. The photo is added
// through "Add to project" and by a drop onto a group row of the layer list.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { PNG } from 'pngjs';
import { openMediaAsUser, queueDialogAnswers, searchAndAddEffect, writeEdgeFixture } from './media.mjs';
import { artifactsDir, launchBrowser } from './server.mjs';
import { clickSettled } from './menu-motion.mjs';
import { listen, startSecretServiceHost, startStockSearchBackend } from './stock-services.mjs';
import { until } from './wait.mjs';

const TOKEN = 'e2e-refresh-token';
const CREDIT = {
  provider: 'pixabay',
  id: 4242,
  creator: 'Fixture Maker',
  creatorUrl: 'https://pixabay.com/users/fixture-maker-1/',
  sourceUrl: 'https://pixabay.com/photos/red-square-4242/',
};

function thumbnail() {
  const png = new PNG({ width: 8, height: 6 });
  for (let i = 0; i < png.data.length; i += 4) png.data.set([208, 32, 32, 255], i);
  return `data:image/png;base64,${PNG.sync.write(png).toString('base64')}`;
}

// Every `sourceCredit` member anywhere in a JSON value.
function credits(value, out = []) {
  if (Array.isArray(value)) value.forEach((v) => credits(v, out));
  else if (value && typeof value === 'object') {
    for (const [k, v] of Object.entries(value)) {
      if (k === 'sourceCredit') out.push(v);
      else credits(v, out);
    }
  }
  return out;
}

describe('stock media with the stock fakes', { skip: !process.env.QV_E2E_HOST_EXE && 'needs quorvane-testhost (QV_E2E_HOST_EXE)' }, () => {
  let dir;
  let media;
  let backend;
  let host;
  let url;
  let browser;
  let page;
  const searches = [];
  // While set, searches wait for it to settle.
  let held = null;
  const pageErrors = [];
  const shots = artifactsDir();
  const appData = () => join(dir, 'data', 'com.quorvane.editor');

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'qv-stock-e2e-'));
    const fixture = writeEdgeFixture(join(dir, 'edge.png'), 320, 200);
    const jpeg = execFileSync(existsSync('/usr/bin/convert') ? '/usr/bin/convert' : 'convert', ['-size', '64x48', 'xc:#d02020', 'jpeg:-']);
    media = await listen((req, res) => {
      if (req.method === 'GET' && req.url === '/photo/red-square.jpg') {
        res.writeHead(200, { 'content-type': 'image/jpeg', 'content-length': jpeg.length });
        res.end(jpeg);
      } else {
        res.writeHead(404).end();
      }
    });
    const item = {
      id: CREDIT.id,
      kind: 'photo',
      title: 'Red test square',
      width: 64,
      height: 48,
      duration: null,
      thumbnailUrl: thumbnail(),
      previewUrl: thumbnail(),
      downloadUrl: `${media.origin}/photo/red-square.jpg`,
      creator: CREDIT.creator,
      creatorUrl: CREDIT.creatorUrl,
      sourceUrl: CREDIT.sourceUrl,
    };
    backend = await startStockSearchBackend({ token: TOKEN, item, searches, gate: () => held });
    host = await startSecretServiceHost(dir, {
      QUORVANE_AUTH_BACKEND_URL: backend.origin,
      QV_TESTHOST_STOCK_MEDIA_ORIGIN: media.origin,
      QUORVANE_DISABLE_GPU: '1',
    });
    url = host.url;
    browser = await launchBrowser();
    const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
    page = await context.newPage();
    page.on('pageerror', (e) => pageErrors.push(String(e)));
    await page.goto(url, { waitUntil: 'load' });
    await page.locator('.qv-title-bar').waitFor({ timeout: 15000 });
    await openMediaAsUser(page, url, fixture);
  });

  after(async () => {
    await browser?.close();
    await host?.stop();
    media?.server.close();
    backend?.server.close();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  it('asks to sign in while nobody is signed in', async () => {
    await page.getByRole('button', { name: 'Stock media', exact: true }).click();
    const alert = page.getByRole('region', { name: 'Stock media library' }).getByRole('alert');
    await alert.waitFor();
    assert.equal((await alert.locator('span').innerText()).trim(), 'Sign in to browse stock media.');
    assert.equal(searches.length, 0);
  });

  it('searches, shows the fake’s cards, and adds a photo as an image layer carrying its credit', async () => {
    // A saved sign-in of the earlier form: the first search moves it into the Secret Service.
    mkdirSync(appData(), { recursive: true });
    writeFileSync(join(appData(), 'auth_session.json'), JSON.stringify({ version: 1, refreshToken: TOKEN }));
    const panel = page.getByRole('region', { name: 'Stock media library' });
    // While the search that Retry starts runs, the failure of the one before is no longer shown.
    let release;
    held = new Promise((r) => (release = r));
    const asked = searches.length;
    await panel.getByRole('alert').getByRole('button', { name: 'Retry' }).click();
    try {
      await until(() => searches.length > asked, 'the search that Retry starts');
      await panel.getByText('Searching Pixabay…').waitFor();
      assert.equal(await panel.getByRole('alert').count(), 0, 'the last failure stays beside the running search');
      await page.screenshot({ path: join(shots, 'library-stock-retrying.png') });
    } finally {
      held = null;
      release();
    }
    const results = panel.getByRole('list', { name: 'Stock media results' });
    await results.getByRole('listitem', { name: 'Red test square' }).waitFor();
    const box = panel.getByRole('textbox', { name: 'Search stock media' });
    await box.fill('  red square ');
    await box.press('Enter');
    await until(() => searches.some((s) => s.query === 'red square'), 'the search for "red square"');
    await results.getByRole('listitem', { name: 'Red test square' }).waitFor();
    const last = searches.at(-1);
    assert.equal(last.kind, 'photo');
    assert.equal(last.query, 'red square');
    assert.equal(last.page, 1);
    assert.equal(last.refreshToken, TOKEN);
    assert.ok(!readFileSync(join(appData(), 'auth_session.json'), 'utf8').includes(TOKEN), 'the token left the record file');
    await page.screenshot({ path: join(shots, 'library-stock-results.png') });

    await results.getByRole('listitem', { name: 'Red test square' }).click();
    await page.getByRole('button', { name: 'Add to project', exact: true }).click();
    await page.getByRole('treeitem', { name: 'Red test square', exact: true }).waitFor({ timeout: 30000 });
    const saved = readdirSync(join(appData(), 'stock-media'));
    assert.equal(saved.length, 1);
    assert.match(saved[0], /^pixabay-4242-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\.jpg$/);
    await page.screenshot({ path: join(shots, 'library-stock-added.png') });

    // The credit travels with the layer into the saved project.
    const savePath = join(dir, 'stock.qvane');
    await queueDialogAnswers(url, [savePath]);
    await page.evaluate(() => document.activeElement?.blur());
    await page.keyboard.press('Control+s');
    const dialog = page.getByRole('dialog', { name: 'Save Project' });
    await dialog.waitFor();
    await dialog.getByLabel('Name').fill('stock');
    await dialog.getByLabel('Name').press('Enter');
    await dialog.waitFor({ state: 'hidden', timeout: 30000 });
    assert.ok(existsSync(savePath));
    const manifest = JSON.parse(execFileSync('unzip', ['-p', savePath, 'manifest.json'], { encoding: 'utf8' }));
    assert.deepEqual(credits(manifest), [CREDIT]);
    assert.deepEqual(pageErrors, []);
  });

  it('drops the photo onto the middle of a group row, into the group', async () => {
    const row = (name) => page.getByRole('treeitem', { name, exact: true });
    await searchAndAddEffect(page, 'invert', 'Invert');
    await row('Invert').waitFor();
    await searchAndAddEffect(page, 'threshold', 'Threshold');
    await row('Threshold').waitFor();
    await row('Threshold').click();
    if ((await row('Threshold').getAttribute('aria-selected')) !== 'true') await row('Threshold').click();
    await row('Invert').click({ modifiers: ['Control'] });
    await row('Invert').click({ button: 'right' });
    await clickSettled(page.getByRole('menuitem', { name: 'Group 2 Effects' }));
    await row('Group 1').waitFor();

    const card = page.getByRole('list', { name: 'Stock media results' }).getByRole('listitem', { name: 'Red test square' });
    // Grabbed by its thumbnail, where a user takes it.
    const from = await card.locator('img').boundingBox();
    const to = await row('Group 1').boundingBox();
    await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
    await page.mouse.down();
    await page.mouse.move(from.x + from.width / 2 - 20, from.y + from.height / 2, { steps: 4 });
    await page.mouse.move(to.x + to.width / 2, to.y + to.height / 2, { steps: 10 });
    await page.mouse.up();
    await page.waitForFunction(() => document.querySelectorAll('[role="treeitem"][aria-label="Red test square"]').length === 2, null, { timeout: 30000 });
    const levels = await page.locator('[role="treeitem"][aria-label="Red test square"]').evaluateAll((els) => els.map((e) => e.getAttribute('aria-level')).sort());
    assert.deepEqual(levels, ['1', '2']);
    await page.screenshot({ path: join(shots, 'library-stock-dropped-in-group.png') });
    assert.deepEqual(pageErrors, []);
  });
});
