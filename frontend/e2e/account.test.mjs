// The account screens as a user meets them, in a quorvane-testhost of this file's own on a
// private Secret Service, with the maker's backend a loopback fake: the legal-consent gate
// from empty storage, sign-in through the link handed over by a later start of quorvane and
// with the one-time code, the AI credits, buying credits through the AI terms dialog, and
// sign-out. Addresses the host opens go to a recording xdg-open.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { FAKE_CHECKOUT_URL, FAKE_CODE, FAKE_ACCOUNT, FAKE_WALLET, startFakeAccountBackend } from './fake-account-backend.mjs';
import { clickSettled } from './menu-motion.mjs';
import { artifactsDir, launchBrowser } from './server.mjs';
import { startSecretServiceHost } from './stock-services.mjs';
import { until } from './wait.mjs';

function findFile(dir, name) {
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name);
    if (entry.isFile() && entry.name === name) return path;
    if (entry.isDirectory()) {
      const found = findFile(path, name);
      if (found) return found;
    }
  }
  return null;
}

const SIGN_IN_PAGE = 'https://quorvane.com/sign-in?flow=flow-e2e-1&state=';
const quorvaneExe = join(dirname(process.env.QV_E2E_HOST_EXE ?? '.'), 'quorvane');

describe('account screens', { skip: !process.env.QV_E2E_HOST_EXE && 'needs quorvane-testhost (QV_E2E_HOST_EXE)', timeout: 240000 }, () => {
  let dir;
  let backend;
  let host;
  let browser;
  let page;
  let openedLog;
  let runtimeDir;
  // The quorvane program started with `args` as the browser starts it: it hands them to the
  // running host over the single-instance channel of the runtime folder and ends.
  const runQuorvane = (args) =>
    new Promise((resolve) => {
      const child = spawn(quorvaneExe, args, {
        stdio: ['ignore', 'pipe', 'pipe'],
        env: { ...process.env, XDG_RUNTIME_DIR: runtimeDir, DISPLAY: '', WAYLAND_DISPLAY: '' },
      });
      let out = '';
      child.stdout.on('data', (c) => (out += c));
      child.stderr.on('data', (c) => (out += c));
      child.once('exit', (code) => resolve({ code, out }));
    });
  const pageErrors = [];
  const opened = () => readFileSync(openedLog, 'utf8').split('\n').filter(Boolean);

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'qv-e2e-account-'));
    // The host's opener hands addresses to xdg-open: this one only records them.
    const bin = join(dir, 'bin');
    mkdirSync(bin);
    openedLog = join(dir, 'opened.log');
    writeFileSync(openedLog, '');
    writeFileSync(join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$*" >> '${openedLog}'\n`);
    chmodSync(join(bin, 'xdg-open'), 0o755);
    backend = await startFakeAccountBackend();
    runtimeDir = join(dir, 'runtime');
    mkdirSync(runtimeDir, { mode: 0o700 });
    host = await startSecretServiceHost(dir, {
      PATH: `${bin}:${process.env.PATH ?? ''}`,
      XDG_RUNTIME_DIR: runtimeDir,
      XDG_CONFIG_HOME: join(dir, 'config'),
      QUORVANE_AUTH_BACKEND_URL: backend.origin,
    });
    browser = await launchBrowser([], { seedLegalConsent: false });
    const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
    page = await context.newPage();
    page.on('pageerror', (e) => pageErrors.push(String(e)));
    await page.goto(host.url, { waitUntil: 'load' });
  });

  after(async () => {
    await browser?.close();
    await host?.stop();
    await backend?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  it('asks for the legal consent before the editor opens and records it', async () => {
    const dialog = page.getByRole('dialog', { name: 'Before you continue' });
    await dialog.waitFor({ timeout: 20000 });
    assert.equal(await page.locator('[data-tour-id="canvas"]').count(), 0);
    await until(() => page.evaluate(() => getComputedStyle(document.querySelector('.ant-modal')).opacity === '1'), 'the dialog shown');
    await page.screenshot({ path: join(artifactsDir(), 'account-consent-gate.png') });

    await dialog.getByRole('link', { name: /Terms of Service/ }).click();
    await until(() => opened().includes('https://quorvane.com/terms'), 'the terms page opened');

    const accept = dialog.getByRole('button', { name: 'Accept and Continue' });
    assert.equal(await accept.isDisabled(), true);
    await page.keyboard.press('Escape');
    await page.mouse.click(20, 450);
    assert.equal(await dialog.isVisible(), true);
    assert.equal(await dialog.getByRole('checkbox', { name: 'Share usage analytics (optional)' }).isVisible(), true);
    await dialog.getByRole('checkbox', { name: /I have read and agree/ }).check();
    await accept.click();
    await page.locator('[data-tour-id="project-menu"]').waitFor({ timeout: 20000 });

    const record = await until(() => findFile(dir, 'legal_consent.json'), 'legal_consent.json');
    assert.equal(JSON.parse(readFileSync(record, 'utf8')).accepted_version, '2026-10-27');
  });

  it('completes a sign-in whose link the browser hands to a later start of quorvane', { skip: !existsSync(quorvaneExe) && 'needs the quorvane program beside the test host' }, async () => {
    await page.keyboard.press('Control+Comma');
    const settings = page.getByRole('dialog').filter({ hasText: 'Settings' });
    await clickSettled(settings.getByRole('tab', { name: 'Account' }));
    await settings.getByRole('button', { name: 'Sign in' }).click();
    const signInPage = await until(() => opened().find((u) => u.startsWith(SIGN_IN_PAGE)), 'the sign-in page opened');
    const state = new URL(signInPage).searchParams.get('state');
    writeFileSync(openedLog, '');

    const handed = await runQuorvane([`quorvane://auth/callback?state=${state}&code=${FAKE_CODE}`]);
    assert.equal(handed.code, 0, handed.out);
    await page.locator('.qv-toast', { hasText: 'Signed in to quorvane' }).waitFor({ timeout: 20000 });
    await settings.getByText(FAKE_ACCOUNT.email).waitFor();
    await settings.getByRole('button', { name: 'Sign out' }).click();
    await settings.getByText('Not signed in').waitFor({ timeout: 20000 });
  });

  it('signs in with the one-time code and shows the account', async () => {
    if (!(await page.getByRole('dialog').filter({ hasText: 'Settings' }).isVisible())) await page.keyboard.press('Control+Comma');
    const settings = page.getByRole('dialog').filter({ hasText: 'Settings' });
    await clickSettled(settings.getByRole('tab', { name: 'Account' }));
    await settings.getByRole('button', { name: 'Sign in' }).click();
    const field = settings.getByPlaceholder('Paste the one-time code or sign-in link here');
    await field.waitFor();
    await until(() => opened().some((u) => u.startsWith(SIGN_IN_PAGE)), 'the sign-in page opened');

    await field.fill(FAKE_CODE);
    await settings.getByRole('button', { name: 'Complete sign in' }).click();
    await settings.getByText(FAKE_ACCOUNT.displayName).waitFor({ timeout: 20000 });
    await settings.getByText(FAKE_ACCOUNT.email).waitFor();
    assert.equal(await field.count(), 0);
    await page.screenshot({ path: join(artifactsDir(), 'account-signed-in.png') });
  });

  it('shows the wallet and buys credits through the AI terms dialog', async () => {
    const settings = page.getByRole('dialog').filter({ hasText: 'Settings' });
    await settings.getByRole('tab', { name: 'Generative AI' }).click();
    const available = await page.evaluate((n) => `${n.toLocaleString()} credits`, FAKE_WALLET.availableCredits);
    await settings.getByText(available).waitFor({ timeout: 20000 });

    await settings.getByRole('button', { name: 'Buy 500 credits' }).click();
    const terms = page.getByRole('dialog', { name: 'Before using quorvane AI' });
    await terms.waitFor({ timeout: 20000 });
    const agree = terms.getByRole('button', { name: 'Agree and continue' });
    await terms.getByRole('checkbox', { name: /I agree to the Terms of Service/ }).check();
    assert.equal(await agree.isDisabled(), true);
    await terms.getByRole('checkbox', { name: /at least 18 years old/ }).check();
    await agree.click();

    await settings.getByText('Complete payment in your browser. Credits appear once payment is confirmed.').waitFor({ timeout: 20000 });
    await until(() => opened().includes(FAKE_CHECKOUT_URL), 'the checkout page opened');
    await terms.waitFor({ state: 'hidden' });
    await page.screenshot({ path: join(artifactsDir(), 'account-generative-ai.png') });
    const checkouts = (await backend.requests()).filter((r) => r.route === 'POST /v1/ai/billing/checkouts');
    assert.equal(checkouts.length, 1);
    assert.equal(checkouts[0].body.offerId, 'topup-500');
    assert.match(checkouts[0].body.requestId, /^[0-9a-f-]{36}$/);
  });

  it('signs out', async () => {
    const settings = page.getByRole('dialog').filter({ hasText: 'Settings' });
    await clickSettled(settings.getByRole('tab', { name: 'Account' }));
    await settings.getByRole('button', { name: 'Sign out' }).click();
    await settings.getByText('Not signed in').waitFor({ timeout: 20000 });
    assert.ok((await backend.requests()).some((r) => r.route === 'POST /desktop/auth/sign-out'));
    assert.deepEqual(pageErrors, []);
  });
});
