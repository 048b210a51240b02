// A host outlives its pages: a reloaded page and a second window on the same quorvane-testhost
// start with an empty editor, and a picture opened there shows nothing of the effects that
// the first session added.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { openMediaAsUser, searchAndAddEffect, waitForCanvas, writeEdgeFixture } from './media.mjs';
import { artifactsDir, launchBrowser, startTarget } from './server.mjs';

const original = (r) => r.left < 30 && r.right > 225 && r.soft <= 4;
const inverted = (r) => r.left > 225 && r.right < 30;

describe('a second page session on one host', { skip: !process.env.QV_E2E_URL && 'needs quorvane-testhost' }, () => {
  let target;
  let browser;
  let dir;
  let fixture;
  const pageErrors = [];

  async function openEditor() {
    const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
    const page = await context.newPage();
    page.on('pageerror', (e) => pageErrors.push(String(e)));
    await page.goto(target.url, { waitUntil: 'load' });
    await page.locator('.qv-title-bar').waitFor({ timeout: 15000 });
    return page;
  }

  // An editor that has just started: no document, so no layers and the effects search is off.
  async function assertEmptyEditor(page, what) {
    await page.locator('.qv-title-bar').waitFor({ timeout: 15000 });
    assert.equal(await page.getByRole('treeitem').count(), 0, `${what}: layers left from the first session`);
    assert.equal(await page.getByRole('combobox', { name: 'search effects' }).isDisabled(), true, `${what}: a document is open`);
  }

  async function assertFreshDocument(page, what) {
    await openMediaAsUser(page, target.url, fixture);
    await waitForCanvas(page, original, `the untouched fixture in ${what}`);
    const names = await page.getByRole('treeitem').evaluateAll((els) => els.map((e) => e.getAttribute('aria-label')));
    assert.deepEqual(names, ['Base Image'], what);
  }

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'qv-session-e2e-'));
    fixture = writeEdgeFixture(join(dir, 'edge.png'), 240, 160);
    target = await startTarget();
    browser = await launchBrowser();
  });

  after(async () => {
    await browser?.close();
    await target?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  it('a reloaded page and a new window start empty and open pictures without the old effects', async () => {
    const first = await openEditor();
    await openMediaAsUser(first, target.url, fixture);
    await searchAndAddEffect(first, 'invert', 'Invert');
    await waitForCanvas(first, inverted, 'the inverted fixture');

    const second = await openEditor();
    await assertEmptyEditor(second, 'a second window');

    await first.reload({ waitUntil: 'load' });
    await assertEmptyEditor(first, 'the reloaded page');

    await assertFreshDocument(second, 'the second window');
    await assertFreshDocument(first, 'the reloaded page');
    await first.screenshot({ path: join(artifactsDir(), 'session-restart-reloaded.png') });
    assert.deepEqual(pageErrors, []);
  });
});
