// Where the browser tests find the editor page: QV_E2E_URL (a running host, for example
// quorvane-testhost's address with its token), else the embedded-table server named by
// QV_ASSET_SERVER, else `vite preview` of the front-end build output. `emit` sends a native
// event to the pages where the target can (the embedded-table server); null elsewhere.
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));

function waitForLine(child, pattern, timeoutMs = 30000) {
  return new Promise((resolvePromise, reject) => {
    let buffer = '';
    const timer = setTimeout(() => reject(new Error(`server did not start: ${buffer}`)), timeoutMs);
    const onData = (chunk) => {
      // Terminal colour codes (tools colour their output when CI is set) may wrap parts of a line.
      buffer += chunk.toString().replace(/\x1b\[[0-9;]*m/g, '');
      const match = pattern.exec(buffer);
      if (match) {
        clearTimeout(timer);
        resolvePromise(match[1]);
      }
    };
    child.stdout.on('data', onData);
    child.stderr.on('data', onData);
    child.on('error', (err) => {
      clearTimeout(timer);
      reject(err);
    });
    child.on('exit', (code) => reject(new Error(`server exited with ${code}: ${buffer}`)));
  });
}

export async function startTarget() {
  if (process.env.QV_E2E_URL) {
    return { url: process.env.QV_E2E_URL, kind: 'host', emit: null, stop: async () => {} };
  }
  if (process.env.QV_ASSET_SERVER) {
    const child = spawn(process.env.QV_ASSET_SERVER, [], { stdio: ['pipe', 'pipe', 'pipe'] });
    const url = await waitForLine(child, /listening on (http:\/\/127\.0\.0\.1:\d+\/)/);
    return {
      url,
      kind: 'embedded',
      emit: async (event, payload) => {
        const r = await fetch(new URL('/test/emit', url), { method: 'POST', body: JSON.stringify({ event, payload }) });
        if (r.status !== 204) throw new Error(`emit failed with ${r.status}`);
      },
      stop: async () => {
        child.stdin.end();
        await new Promise((r) => child.once('exit', r));
      },
    };
  }
  const outDir = resolve(join(here, '..'), process.env.QV_FRONTEND_OUT_DIR ?? 'dist');
  if (!existsSync(join(outDir, 'index.html'))) throw new Error(`no front-end build in ${outDir}`);
  const child = spawn('npx', ['--no-install', 'vite', 'preview', '--port', '0', '--strictPort', 'false', '--outDir', outDir], {
    cwd: join(here, '..'),
    stdio: ['ignore', 'pipe', 'pipe'],
    detached: true,
    env: { ...process.env, NO_COLOR: '1', FORCE_COLOR: '0' },
  });
  const url = await waitForLine(child, /(http:\/\/127\.0\.0\.1:\d+\/)/);
  return {
    url,
    kind: 'preview',
    emit: null,
    stop: async () => {
      try {
        process.kill(-child.pid, 'SIGTERM');
      } catch {
        // already gone
      }
    },
  };
}

export function chromiumPath() {
  if (process.env.QV_CHROMIUM) return process.env.QV_CHROMIUM;
  return existsSync('/usr/lib/chromium/chromium') ? '/usr/lib/chromium/chromium' : '/usr/bin/chromium';
}

// The legal-consent version the editor asks for before it opens.
export const LEGAL_CONSENT_VERSION = '2026-10-27';

// Runs in every page before its scripts: the stored settings get the accepted consent version
// when they have none, so that the editor opens at once.
function seedLegalConsent(version) {
  try {
    const raw = localStorage.getItem('quorvane-settings');
    const stored = raw ? JSON.parse(raw) : { state: {}, version: 0 };
    stored.state ??= {};
    if (stored.state.legalConsentAcceptedVersion != null) return;
    stored.state.legalConsentAcceptedVersion = version;
    stored.state.legalConsentAcceptedAt = new Date().toISOString();
    localStorage.setItem('quorvane-settings', JSON.stringify(stored));
  } catch {
    // a page without local storage
  }
}

// The same seeding as a script text, for a page driven without Playwright (a bare DevTools pipe).
export function legalConsentSeedScript() {
  return `(${seedLegalConsent})(${JSON.stringify(LEGAL_CONSENT_VERSION)});`;
}

// `extraArgs` adds Chromium switches (for example '--disable-3d-apis', so that the canvas paints
// on its 2D path, whose pixels a test can read back). Every context of the browser starts with
// the legal consent accepted, unless `seedLegalConsent` is false (the test of the consent gate).
export async function launchBrowser(extraArgs = [], { seedLegalConsent: seed = true } = {}) {
  // A fake camera (Chromium's test pattern) answers camera capture without asking.
  const args = ['--disable-gpu', '--disable-dev-shm-usage', '--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream', ...extraArgs];
  if (typeof process.getuid === 'function' && process.getuid() === 0) args.push('--no-sandbox');
  const browser = await chromium.launch({ executablePath: chromiumPath(), headless: true, args });
  // A page may still be answering its requests through route handlers when a test closes the
  // browser (frames of a play on their way): the handlers are ended first, so that none of them
  // fetches through a closed context after the test has ended.
  const close = browser.close.bind(browser);
  browser.close = async (options) => {
    for (const context of browser.contexts()) {
      await context.unrouteAll({ behavior: 'ignoreErrors' }).catch(() => {});
      for (const page of context.pages()) await page.unrouteAll({ behavior: 'ignoreErrors' }).catch(() => {});
    }
    return close(options);
  };
  return seed ? withLegalConsentAccepted(browser) : browser;
}

// Makes every new context of `browser` (and every page of `newPage`) start with the legal
// consent accepted: for the tests and benchmarks that launch Chromium with switches of their own.
export function withLegalConsentAccepted(browser) {
  const newContext = browser.newContext.bind(browser);
  browser.newContext = async (options) => {
    const context = await newContext(options);
    await context.addInitScript(seedLegalConsent, LEGAL_CONSENT_VERSION);
    return context;
  };
  // As Playwright's own: a page in a context of its own, which ends with the page.
  browser.newPage = async (options) => {
    const context = await browser.newContext(options);
    const page = await context.newPage();
    page.once('close', () => context.close().catch(() => {}));
    return page;
  };
  return browser;
}

export function artifactsDir() {
  const dir = process.env.QV_E2E_ARTIFACTS ?? join(tmpdir(), 'quorvane-e2e-artifacts');
  mkdirSync(dir, { recursive: true });
  return dir;
}

// The address of another page of the same origin. The query is dropped: a host's one-time
// token has been exchanged for the session cookie by the first visit.
export function pageUrl(base, path) {
  const u = new URL(base);
  u.pathname = path;
  u.search = '';
  return u.toString();
}
