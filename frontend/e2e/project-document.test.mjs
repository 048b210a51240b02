// The project document through quorvane-testhost: the page saves a complete project (every
// member set) as it sends any command argument, with JSON.stringify. The archive's
// manifest.json must equal the independently formatted indented text byte for byte, and
// get_current_project must answer the compact text byte for byte; reopening the archive
// answers the same compact text again.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, it } from 'node:test';
import { launchBrowser, startTarget } from './server.mjs';

const fixtures = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'tests', 'project', 'fixtures');
const compact = readFileSync(join(fixtures, 'saved_project.compact.json'), 'utf8');
const indented = readFileSync(join(fixtures, 'saved_project.indented.json'), 'utf8');

describe('project document', { skip: !process.env.QV_E2E_URL && 'needs quorvane-testhost' }, () => {
  let target;
  let browser;
  let page;
  let dir;

  // A command called from the page the way the bridge calls it; answers the raw body text.
  const call = (name, args) =>
    page.evaluate(
      async ([name, args]) => {
        const r = await fetch(`/invoke/${name}`, {
          method: 'POST',
          headers: { 'content-type': 'application/json' },
          body: JSON.stringify(args),
          credentials: 'same-origin',
        });
        return { status: r.status, text: await r.text() };
      },
      [name, args],
    );

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'qv-project-document-e2e-'));
    target = await startTarget();
    browser = await launchBrowser();
    page = await browser.newPage();
    await page.goto(target.url);
  });

  after(async () => {
    await browser?.close();
    await target?.stop();
    rmSync(dir, { recursive: true, force: true });
  });

  it('saves the page’s document as the exact manifest text and answers it back exactly', async () => {
    const path = join(dir, 'golden.qvane');
    const saved = await call('save_project', { path, project: JSON.parse(compact) });
    assert.equal(saved.status, 200, saved.text);
    assert.equal(JSON.parse(saved.text), path);
    const manifest = execFileSync('unzip', ['-p', path, 'manifest.json'], { encoding: 'utf8' });
    assert.equal(manifest, indented.replace(/\n$/, ''));
    const current = await call('get_current_project', {});
    assert.equal(current.text, compact.replace(/\n$/, ''));

    assert.equal((await call('close_current_project', {})).status, 200);
    const loaded = await call('load_project', { path });
    assert.equal(loaded.status, 200, loaded.text);
    assert.equal(loaded.text, compact.replace(/\n$/, ''));
    assert.equal((await call('get_current_project', {})).text, loaded.text);
  });
});
