// Usage analytics and the support dialog as a user meets them, in a quorvane-testhost of this
// file's own on a private Secret Service, with the maker's backend an https loopback fake:
// turning on "Share usage analytics", a project created and saved reaching the event endpoint,
// the same consent after a restart of the host, turning it off again, a support ticket with the
// log attached, and the diagnostic-logs bundle. The host runs the upload schedule (a request a
// minute, a minute's pause after each acknowledged upload) 60 times faster.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { PNG } from 'pngjs';
import { FAKE_TICKET, startFakeSupportBackend } from './fake-support-backend.mjs';
import { artifactsDir, launchBrowser } from './server.mjs';
import { startSecretServiceHost } from './stock-services.mjs';
import { until } from './wait.mjs';

function findEntry(dir, name) {
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name);
    if (entry.name === name) return path;
    if (entry.isDirectory()) {
      const found = findEntry(path, name);
      if (found) return found;
    }
  }
  return null;
}

function writePng(path) {
  const png = new PNG({ width: 64, height: 48 });
  for (let i = 0; i < png.data.length; i += 4) png.data.set([200, 40, 40, 255], i);
  writeFileSync(path, PNG.sync.write(png));
  return path;
}

describe('usage analytics and support', { skip: !process.env.QV_E2E_HOST_EXE && 'needs quorvane-testhost (QV_E2E_HOST_EXE)', timeout: 300000 }, () => {
  let dir;
  let backend;
  let host;
  let browser;
  let page;
  let token;
  const shots = artifactsDir();
  const pageErrors = [];
  const sentTypes = () => backend.events.flatMap((u) => u.events.map((e) => e.event_type));

  async function answerDialogs(...answers) {
    const r = await fetch(new URL('/test/dialog-answers', host.url), {
      method: 'POST',
      headers: { 'x-quorvane-token': token },
      body: JSON.stringify(answers),
    });
    assert.equal(r.status, 204);
  }
  async function menuCommand(id) {
    const r = await fetch(new URL(`/invoke/${encodeURIComponent('plugin:event|emit')}`, host.url), {
      method: 'POST',
      headers: { 'x-quorvane-token': token, 'content-type': 'application/json' },
      body: JSON.stringify({ event: 'menu:command', payload: id }),
    });
    assert.equal(r.status, 200, await r.text());
  }
  const settings = () => page.getByRole('dialog').filter({ hasText: 'Settings' });
  async function openSettings() {
    if (!(await settings().isVisible())) await page.keyboard.press('Control+Comma');
    await settings().waitFor();
  }
  async function closeSettings() {
    await page.keyboard.press('Escape');
    await settings().waitFor({ state: 'hidden' });
  }

  let context;
  // Every host of this file shares the data folder, as one user's restarts do.
  async function startHost() {
    host = await startSecretServiceHost(dir, {
      XDG_CONFIG_HOME: join(dir, 'config'),
      QUORVANE_AUTH_BACKEND_URL: backend.origin,
      QUORVANE_BACKEND_CA_BUNDLE: backend.certPath,
      QV_TESTHOST_ANALYTICS_CLOCK_RATE: '60',
    });
    token = new URL(host.url).searchParams.get('token');
  }
  async function openEditor() {
    await page.goto(host.url, { waitUntil: 'load' });
    await page.locator('.qv-title-bar').waitFor({ timeout: 20000 });
  }

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'qv-e2e-support-'));
    backend = await startFakeSupportBackend(dir);
    await startHost();
    browser = await launchBrowser();
    context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
    page = await context.newPage();
    page.on('pageerror', (e) => pageErrors.push(String(e)));
    await openEditor();
  });

  after(async () => {
    await browser?.close();
    await host?.stop();
    await backend?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  it('"Share usage analytics" on starts collection, and a created and saved project is uploaded and acknowledged', async () => {
    await openSettings();
    await settings().getByRole('switch', { name: 'Share usage analytics' }).click();
    const queue = await until(() => findEntry(join(dir, 'data'), 'queue.json'), 'queue.json written');
    await closeSettings();

    await answerDialogs(writePng(join(dir, 'source.png')));
    await page.locator('.qv-welcome-screen').getByRole('button', { name: 'New from media' }).click();
    await page.locator('.qv-welcome-screen').waitFor({ state: 'detached', timeout: 20000 });
    const savePath = join(dir, 'saved.qvane');
    await answerDialogs(savePath);
    await page.keyboard.press('Control+s');
    const save = page.getByRole('dialog', { name: 'Save Project' });
    await save.getByLabel('Name').fill('saved');
    await save.getByLabel('Name').press('Enter');
    await save.waitFor({ state: 'hidden' });
    await until(() => existsSync(savePath), 'the project saved');

    // Uploaded, and the acknowledgement applied: nothing is left in the queue.
    const uploaded = () => backend.events.flatMap((u) => u.events);
    await until(() => ['session_started', 'project_created', 'project_saved'].every((t) => sentTypes().includes(t)), 'the three events uploaded');
    await until(() => JSON.parse(readFileSync(queue, 'utf8')).events.length === 0, 'the queue emptied by the acknowledgement');
    const all = uploaded();
    assert.equal(all.find((e) => e.event_type === 'session_started').properties.collection_start, 'enabled_now');
    assert.deepEqual(all.find((e) => e.event_type === 'project_created').properties, { origin: 'media', initiated_by: 'user' });
    assert.equal(all.find((e) => e.event_type === 'project_saved').properties.first_save, true);
    assert.ok(backend.events.every((u) => !('refreshToken' in u)), 'signed out: no refresh token');
  });

  it('after a restart of the host the same consent continues the collection with "existing_preference"', async () => {
    const started = (reason) => backend.events.flatMap((u) => u.events).filter((e) => e.event_type === 'session_started' && e.properties.collection_start === reason);
    const [first] = started('enabled_now');
    // The page's stored settings (consent and its revision) as the new page will find them.
    const settingsText = await page.evaluate(() => localStorage.getItem('quorvane-settings'));
    assert.match(settingsText, /"shareUsageAnalytics":true/);
    await page.goto('about:blank');
    await host.stop();
    await startHost();
    await context.addInitScript(
      ({ origin, text }) => {
        if (location.origin !== origin || sessionStorage.getItem('qv-settings-carried')) return;
        sessionStorage.setItem('qv-settings-carried', '1');
        localStorage.setItem('quorvane-settings', text);
      },
      { origin: new URL(host.url).origin, text: settingsText },
    );
    await openEditor();
    const [again] = await until(() => started('existing_preference').length > 0 && started('existing_preference'), 'the collection continued');
    assert.equal(again.installation_id, first.installation_id);
    assert.equal(started('enabled_now').length, 1);
  });

  it('"Share usage analytics" off removes the product-analytics folder', async () => {
    const folder = findEntry(join(dir, 'data'), 'product-analytics');
    assert.ok(folder);
    await openSettings();
    await settings().getByRole('switch', { name: 'Share usage analytics' }).click();
    await until(() => !existsSync(folder), 'the folder removed');
    await closeSettings();
  });

  it('"Contact support" sends the report with its log and the project\'s media, and shows the ticket', async () => {
    // A source whose name is longer than an attachment's name may be (120 characters).
    await answerDialogs(writePng(join(dir, `${'s'.repeat(150)}.png`)));
    await page.locator('.qv-welcome-screen').getByRole('button', { name: 'New from media' }).click();
    await page.locator('.qv-welcome-screen').waitFor({ state: 'detached', timeout: 20000 });
    await openSettings();
    await settings().getByRole('button', { name: 'Contact Support' }).click();
    const dialog = page.getByRole('dialog', { name: 'Contact support' });
    await dialog.waitFor();
    await dialog.getByLabel('Reply email').fill('ada@example.com');
    await dialog.getByLabel('Subject').fill('Export looks wrong');
    await dialog.getByLabel('Message and report preview').fill('The colours shift after export.');
    await dialog.getByText('Project media', { exact: true }).click();
    await page.screenshot({ path: join(shots, 'support-dialog.png') });
    await dialog.getByRole('button', { name: 'Send report' }).click();
    await dialog.getByText(`Ticket #${FAKE_TICKET.ticketNumber} submitted. Replies will be sent to ada@example.com.`).waitFor({ timeout: 30000 });
    await page.screenshot({ path: join(shots, 'support-ticket-submitted.png') });

    assert.equal(backend.tickets.length, 1);
    const [data, ...files] = backend.tickets[0];
    assert.equal(data.name, 'data');
    const payload = JSON.parse(data.data.toString('utf8'));
    assert.equal(payload.subject, 'Export looks wrong');
    assert.equal(payload.refreshToken, undefined);
    const log = files.find((f) => f.filename === 'latest-log.txt');
    assert.ok(log, 'the log is attached');
    assert.equal(payload.files.find((f) => f.name === 'latest-log.txt').sha256, log.sha256);
    // The long-named source goes as an image: its name cut to 120 characters keeps ".png".
    const source = files.find((f) => f.filename.startsWith('media-0-'));
    assert.ok(source, 'the source image is attached');
    assert.equal(source.filename, `media-0-${'s'.repeat(108)}.png`);
    assert.equal(source.type, 'image/png');
    await dialog.getByRole('button', { name: 'Close', exact: true }).last().click();
    await dialog.waitFor({ state: 'hidden' });
  });

  it('"Save diagnostic logs…" writes the logs-only ZIP', async () => {
    const bundle = join(dir, 'diagnostics.zip');
    await answerDialogs(bundle);
    await menuCommand('app.exportLogs');
    await until(() => existsSync(bundle), 'the bundle written');
    const listing = execFileSync('unzip', ['-Z1', bundle], { encoding: 'utf8' }).trim().split('\n');
    assert.deepEqual(listing, ['report.txt', 'logs/latest.log', 'README.txt']);
    assert.deepEqual(pageErrors, []);
    assert.deepEqual(backend.others, []);
  });
});
