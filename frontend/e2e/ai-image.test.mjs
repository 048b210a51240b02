// An AI Image layer as a signed-in user meets it, in a quorvane-testhost of this file's own
// on a private Secret Service that holds the saved sign-in, with the maker's AI service the
// loopback fake of the AI commands (tests/commands/ai_credits/fake_ai_backend.mjs): two
// generations, each imported and named in its notice, then the earlier result restored from
// "Previous generations" by clicking its card; and an AI Video layer whose generated clip
// shows the video controls with its visibility linked to the clip.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { createWriteStream, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, it } from 'node:test';
import { PNG } from 'pngjs';
import { searchAndAddEffect } from './media.mjs';
import { newSolidProject } from './osc.mjs';
import { artifactsDir, launchBrowser } from './server.mjs';

const repo = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const secretServiceRun = join(repo, 'tests', 'support', 'secret_service_run.sh');
const fakeBackend = join(repo, 'tests', 'commands', 'ai_credits', 'fake_ai_backend.mjs');
const START_LINE = /^quorvane-testhost listening on (http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]{64})$/m;

const ACCOUNT = 'acct-ai-image';
const MODEL = {
  modelId: 'fake:tiny-image',
  operation: 'image_generate',
  label: 'Tiny Image',
  description: 'A small test model.',
  displayOrder: 1,
  supported: true,
  available: true,
  creditPricing: { kind: 'fixed', credits: 5 },
  capabilities: { prompt: { required: true, minLength: 1, maxLength: 500 }, seed: true, aspectRatio: { values: ['1:1'], default: '1:1' } },
  dimensions: { presets: [{ value: '1:1', label: 'Square', width: 1024, height: 1024 }] },
};
const VIDEO_MODEL = { ...MODEL, modelId: 'fake:tiny-video', operation: 'video_generate', label: 'Tiny Video', capabilities: { prompt: MODEL.capabilities.prompt } };
const CATALOG = {
  schemaVersion: 1,
  catalogVersion: 'e2e',
  pricingVersion: 'e2e',
  available: true,
  defaults: { image_generate: MODEL.modelId, video_generate: VIDEO_MODEL.modelId },
  models: [MODEL, VIDEO_MODEL],
};
const WALLET = { availableCredits: 500, reservedCredits: 0, expiringCredits: 0, nextExpiryAt: null, suspendedReason: null, adjustmentDebtCredits: 0 };

// Stores the refresh token under the saved sign-in's two attributes, then runs the host.
const SAVE_SIGN_IN = `import os, gi
gi.require_version("Secret", "1")
from gi.repository import Secret
schema = Secret.Schema.new("com.quorvane.editor.Secret", Secret.SchemaFlags.DONT_MATCH_NAME,
                           {"service": Secret.SchemaAttributeType.STRING, "username": Secret.SchemaAttributeType.STRING})
assert Secret.password_store_sync(schema, {"service": "quorvane.auth", "username": "refresh_token"},
                                  Secret.COLLECTION_DEFAULT, "refresh_token.quorvane.auth", os.environ["QV_REFRESH"], None)
`;

function writePng(path, width, height, rgb) {
  const png = new PNG({ width, height });
  for (let i = 0; i < width * height; i++) png.data.set([...rgb, 255], i * 4);
  writeFileSync(path, PNG.sync.write(png));
}

// Spawns a process in a group of its own, its output kept in the artefacts folder as
// `logName`; `started` answers the first match of `line` in its output; `stop` ends the group.
function startProcess(command, args, env, line, what, logName) {
  const child = spawn(command, args, { stdio: ['ignore', 'pipe', 'pipe'], detached: true, env: { ...process.env, ...env } });
  const log = createWriteStream(join(artifactsDir(), logName));
  let out = '';
  const keep = (c) => {
    out += c;
    log.write(c);
  };
  child.stdout.on('data', keep);
  child.stderr.on('data', keep);
  const stop = async () => {
    if (child.exitCode !== null || child.signalCode !== null) return;
    const ended = new Promise((r) => child.once('exit', r));
    process.kill(-child.pid, 'SIGTERM');
    await ended;
  };
  const started = new Promise((resolve, reject) => {
    const since = Date.now();
    const poll = () => {
      const m = line.exec(out);
      if (m) return resolve(m[1]);
      if (child.exitCode !== null || Date.now() - since > 60000) return reject(new Error(`${what} did not start: ${out}`));
      setTimeout(poll, 50);
    };
    poll();
  });
  return { started, stop };
}

describe('AI Image layer signed in', { skip: !process.env.QV_E2E_HOST_EXE && 'needs quorvane-testhost (QV_E2E_HOST_EXE)', timeout: 240000 }, () => {
  let dir;
  let backend;
  let host;
  let browser;
  let page;
  const pageErrors = [];
  const shots = artifactsDir();
  const inspector = () => page.getByRole('complementary', { name: 'Inspector' });
  const requests = () => readFileSync(join(dir, 'requests.log'), 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l));
  const badge = () => inspector().locator('.qv-badge').filter({ hasText: /^\d+×\d+$/ });

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'qv-e2e-ai-image-'));
    writePng(join(dir, 'first.png'), 64, 48, [200, 60, 40]);
    writePng(join(dir, 'second.png'), 96, 64, [40, 90, 210]);
    const made = spawnSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'testsrc2=size=80x60:rate=25:duration=1', '-c:v', 'libx264', '-preset', 'veryfast', '-pix_fmt', 'yuv420p', '-y', join(dir, 'clip.mp4')], { encoding: 'utf8' });
    assert.equal(made.status, 0, made.stderr);
    writeFileSync(join(dir, 'requests.log'), '');
    writeFileSync(join(dir, 'save_sign_in.py'), SAVE_SIGN_IN);
    const refresh = `e2e-refresh-${process.pid}-${Date.now()}`;
    const secrets = { QV_FAKE_REFRESH_TOKEN: refresh, QV_FAKE_ACCESS_TOKEN: `e2e-access-${process.pid}`, QV_FAKE_ACCOUNT_ID: ACCOUNT };
    backend = startProcess(
      'node',
      [fakeBackend, join(dir, 'requests.log'), `first=image/png=${join(dir, 'first.png')}`, `second=image/png=${join(dir, 'second.png')}`, `clip=video/mp4=${join(dir, 'clip.mp4')}`],
      { ...secrets, QV_FAKE_WALLET: JSON.stringify(WALLET), QV_FAKE_CATALOG: JSON.stringify(CATALOG) },
      /^listening (\d+)$/m,
      'the fake AI backend',
      'ai-image-fake-backend.log',
    );
    const port = await backend.started;
    host = startProcess(
      'bash',
      [secretServiceRun, 'sh', '-c', '"$0" "$1" && exec "$2" --port 0', '/usr/bin/python3', join(dir, 'save_sign_in.py'), process.env.QV_E2E_HOST_EXE],
      {
        QV_REFRESH: refresh,
        QUORVANE_AUTH_BACKEND_URL: `http://127.0.0.1:${port}`,
        XDG_DATA_HOME: join(dir, 'data'),
        XDG_CACHE_HOME: join(dir, 'cache'),
        XDG_CONFIG_HOME: join(dir, 'config'),
        TMPDIR: dir,
        NO_COLOR: '1',
      },
      START_LINE,
      'quorvane-testhost',
      'ai-image-testhost.log',
    );
    const url = await host.started;
    browser = await launchBrowser();
    const context = await browser.newContext({ viewport: { width: 1400, height: 1000 } });
    // The page remembers the account it was signed in with; the host holds its refresh token.
    await context.addInitScript((accountId) => {
      if (localStorage.getItem('quorvane-auth')) return;
      const account = { id: accountId, email: `${accountId}@example.com`, displayName: 'Test Account', avatarUrl: null };
      const session = { status: 'signed_in', provider: 'quorvane', account, signedInAt: new Date().toISOString() };
      localStorage.setItem('quorvane-auth', JSON.stringify({ state: { session, pendingFlow: null, lastSuccessfulRefreshAt: null, lastRefreshAttemptAt: null }, version: 0 }));
    }, ACCOUNT);
    page = await context.newPage();
    page.on('pageerror', (e) => pageErrors.push(String(e)));
    await page.goto(url, { waitUntil: 'load' });
    await page.locator('.qv-title-bar').waitFor({ timeout: 15000 });
    // A run needs an open project.
    await newSolidProject(page, 320, 200, '#336699');
  });

  after(async () => {
    await browser?.close();
    await host?.stop();
    await backend?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  it('generates twice and restores the earlier result from its card', async () => {
    await searchAndAddEffect(page, 'ai image', 'AI Image');
    await inspector().getByRole('heading', { name: 'AI Image' }).waitFor({ timeout: 15000 });
    await inspector().getByRole('textbox', { name: 'Prompt' }).fill('a red square');
    const generate = inspector().getByRole('button', { name: 'Generate', exact: true });
    // Enabled once the saved sign-in is confirmed and the catalogue has arrived.
    await page
      .waitForFunction(() => [...document.querySelectorAll('button')].some((b) => b.textContent === 'Generate' && !b.disabled), null, { timeout: 30000 })
      .catch(async (err) => {
        await inspector().screenshot({ path: join(shots, 'ai-image-not-enabled.png') });
        throw new Error(`${err}: ${await generate.getAttribute('title')}; requests at the AI service: ${JSON.stringify(requests())}`);
      });
    // The page confirmed its account with the refresh token the Secret Service holds.
    for (const since = Date.now(); !requests().some((r) => r.path === '/desktop/auth/refresh' && r.authorized); ) {
      assert.ok(Date.now() - since < 20000, 'the saved sign-in was never refreshed');
      await new Promise((r) => setTimeout(r, 50));
    }
    await inspector().getByLabel('Estimated cost: 5 credits').waitFor();

    const generated = async (button, size) => {
      await button.click();
      await page
        .locator('.qv-toast', { hasText: `Generated ${size} image.` })
        .waitFor({ timeout: 60000 })
        .catch(async (err) => {
          await page.screenshot({ path: join(shots, 'ai-image-generate-failed.png') });
          throw new Error(`${err}: ${await page.locator('.qv-toast, [role="alert"]').allTextContents()}`);
        });
      await badge().filter({ hasText: size }).waitFor();
    };
    await generated(generate, '64×48');
    await generated(inspector().getByRole('button', { name: 'Regenerate', exact: true }), '96×64');
    const jobs = requests().filter((r) => r.method === 'POST' && r.path === '/v1/ai/jobs');
    assert.equal(jobs.length, 2);

    await inspector().getByRole('button', { name: 'Previous generations' }).click();
    const dialog = page.getByRole('dialog', { name: 'Generation history' });
    await dialog.waitFor();
    const cards = dialog.getByRole('button', { name: /^tiny-image \d+×\d+$/ });
    assert.equal(await cards.count(), 2);
    // Newest first; each card's thumbnail is the imported asset.
    assert.deepEqual(await cards.evaluateAll((list) => list.map((c) => c.getAttribute('aria-label'))), ['tiny-image 96×64', 'tiny-image 64×48']);
    await dialog.locator('img.qv-ai-thumb').nth(1).waitFor();
    await page.screenshot({ path: join(shots, 'ai-image-history.png') });
    await dialog.getByRole('button', { name: 'tiny-image 64×48' }).click();
    await dialog.waitFor({ state: 'detached' });
    await badge().filter({ hasText: '64×48' }).waitFor();
    assert.equal(await badge().count(), 1);
    assert.deepEqual(pageErrors, []);
  });

  it('generates a video clip whose visibility follows the clip, with its controls', async () => {
    await searchAndAddEffect(page, 'ai video', 'AI Video');
    await inspector().getByRole('heading', { name: 'AI Video' }).waitFor({ timeout: 15000 });
    await inspector().getByRole('textbox', { name: 'Prompt' }).fill('a test pattern');
    await inspector().getByLabel('Estimated cost: 5 credits').waitFor({ timeout: 30000 });
    const generate = inspector().getByRole('button', { name: 'Generate', exact: true });
    await page.waitForFunction(() => [...document.querySelectorAll('button')].some((b) => b.textContent === 'Generate' && !b.disabled), null, { timeout: 30000 });
    await generate.click();
    await page
      .locator('.qv-toast', { hasText: 'Generated 80×60 video.' })
      .waitFor({ timeout: 60000 })
      .catch(async (err) => {
        await page.screenshot({ path: join(shots, 'ai-video-generate-failed.png') });
        throw new Error(`${err}: ${await page.locator('.qv-toast, [role="alert"]').allTextContents()}`);
      });
    await badge().filter({ hasText: '80×60' }).waitFor();
    // The video controls of a media layer, the clip's region made with the result.
    await inspector().getByText('Trim Start').first().waitFor();
    assert.equal(await inspector().getByRole('switch', { name: 'Link visibility to clip' }).getAttribute('aria-checked'), 'true');
    await inspector().getByText('Metadata', { exact: true }).waitFor();
    await inspector().screenshot({ path: join(shots, 'ai-video-generated.png') });
    assert.deepEqual(pageErrors, []);
  });

  it('undoes the adding of an AI layer in one step, the default model it took included', async () => {
    const layers = () => page.getByRole('treeitem').evaluateAll((els) => els.map((e) => e.getAttribute('aria-label')));
    const before = await layers();
    await searchAndAddEffect(page, 'ai image', 'AI Image');
    await inspector().getByRole('heading', { name: 'AI Image' }).waitFor({ timeout: 15000 });
    // The panel has taken the catalogue's default model: its price shows.
    await inspector().getByLabel('Estimated cost: 5 credits').waitFor({ timeout: 30000 });
    const added = await layers();
    assert.equal(added.length, before.length + 1);
    await page.locator('.qv-title-bar').click();
    await page.keyboard.press('Control+z');
    await page.waitForFunction((n) => document.querySelectorAll('[role="treeitem"]').length === n, before.length, { timeout: 10000 }).catch(async (err) => {
      throw new Error(`${err}: one undo left ${JSON.stringify(await layers())}`);
    });
    await page.keyboard.press('Control+Shift+z');
    await inspector().getByLabel('Estimated cost: 5 credits').waitFor({ timeout: 15000 });
    assert.deepEqual(await layers(), added);
    assert.deepEqual(pageErrors, []);
  });
});
