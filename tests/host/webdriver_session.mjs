// The editor program driven by WebKitWebDriver under its own Xvfb and openbox (the EWMH window
// manager): a development build with QUORVANE_WEBDRIVER_AUTOMATION=1, in a private home
// folder. Used by the window probe test and the product-window benchmarks.
// The WebDriver client is plain HTTP JSON (fetch) to WebKitWebDriver on the loopback host.
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { legalConsentSeedScript } from '../../frontend/e2e/server.mjs';

// The leak checker's suppressions for the editor program (system libraries only).
const editorLsanSuppressions = fileURLToPath(new URL('./editor_window_lsan.supp', import.meta.url));

const pause = (ms) => new Promise((r) => setTimeout(r, ms));

// A 160 x 90 grey photo in a new temporary folder named after `prefix`, each column's grey level
// `greyAt(x)`; answers the folder (for the caller to remove) and the photo's path.
export function photoFixture(prefix, name, greyAt) {
  const { PNG } = createRequire(new URL('../../frontend/package.json', import.meta.url))('pngjs');
  const dir = mkdtempSync(join(tmpdir(), prefix));
  const photo = join(dir, name);
  const png = new PNG({ width: 160, height: 90 });
  for (let i = 0; i < png.data.length; i += 4) {
    const v = greyAt((i / 4) % 160);
    png.data.set([v, v, v, 255], i);
  }
  writeFileSync(photo, PNG.sync.write(png));
  return { dir, photo };
}

// The product window's environment on the Vulkan driver of `icd`, with the automation's file
// dialogs answering `photo`.
export function vulkanWindowEnv(icd, photo) {
  return { NO_AT_BRIDGE: '1', VK_ICD_FILENAMES: icd, VK_DRIVER_FILES: icd, QUORVANE_AUTOMATION_DIALOG_ANSWERS: JSON.stringify([photo]) };
}

// Waits for `probe` to answer something other than undefined, asking again every 20 ms, for
// at most `ms` (without it, the caller's own time-out bounds the wait).
export async function until(what, probe, ms = Infinity) {
  const started = Date.now();
  for (;;) {
    let value;
    try {
      value = await probe();
    } catch {}
    if (value !== undefined) return value;
    if (Date.now() - started > ms) throw new Error(`timed out waiting for ${what}`);
    await pause(20);
  }
}

// Runs a test's `main`: a failure is printed and sets the exit status; `cleanUp` runs in every
// case.
export async function runTest(main, cleanUp) {
  try {
    await main();
  } catch (e) {
    console.error(e);
    process.exitCode = 1;
  } finally {
    await cleanUp();
  }
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// Starts the X server (`screen`, e.g. "1280x800x24"), openbox and WebKitWebDriver, and a session
// of `program` with `env` added to its environment. Answers `env` (the run's environment),
// `xprop(...args)`, `call(method, path, body)` (WebDriver), the session `id`, `script(source,
// args)` (an async script: its value is what it passes to its last argument), `start(...)` for
// more children of the run, `sanitizerReports()` and `close()`, which ends them all, prints the
// sanitizer reports and removes the run's folder.
// A sanitizer build of the program writes its reports (errors, and leaks at exit) to files of
// the run's folder, one per process: the editor is WebKitWebDriver's child, so its exit status
// never reaches the test. `sanitizerReports()` answers them as [{ pid, text }].
// With `sessionTimeoutMs`, a session the program has not accepted by then fails with an error
// whose `sessionRefused` is true (a release build never accepts one; WebKitWebDriver then
// waits on).
export async function startWebDriverSession(program, { env: extra = {}, screen = '1280x800x24', scriptTimeoutMs = 60000, sessionTimeoutMs } = {}) {
  const children = [];
  const groupLeaders = new Set();
  const home = mkdtempSync(join(tmpdir(), 'qv-webdriver-'));
  const reports = join(home, 'sanitizer');
  mkdirSync(reports);
  const sanitizerReports = () =>
    readdirSync(reports).map((name) => ({ pid: Number(name.split('.').pop()), text: readFileSync(join(reports, name), 'utf8') }));
  const start = (command, args, env, stdio = ['ignore', 'inherit', 'inherit'], detached = false) => {
    const child = spawn(command, args, { env, stdio, detached });
    children.push(child);
    if (detached) groupLeaders.add(child);
    return child;
  };
  const exited = (child) =>
    child.exitCode !== null || child.signalCode !== null ? Promise.resolve() : new Promise((resolve) => child.once('exit', resolve));
  const groupAlive = (pgid) => {
    try {
      process.kill(-pgid, 0);
      return true;
    } catch {
      return false;
    }
  };
  // The driver runs in a process group of its own, which the editor and WebKit's processes of
  // the editor join: the whole group is stopped, and the run waits until it is gone before it
  // removes the folder they write in.
  const close = async () => {
    for (const child of children.reverse()) {
      if (groupLeaders.has(child)) {
        try {
          process.kill(-child.pid, 'SIGKILL');
        } catch {}
        await until("the driver's processes to end", () => (groupAlive(child.pid) ? undefined : true));
      } else if (child.exitCode === null && child.signalCode === null) {
        child.kill('SIGKILL');
      }
      await exited(child);
    }
    for (const { text } of sanitizerReports()) process.stderr.write(text);
    rmSync(home, { recursive: true, force: true });
  };
  try {
    // The X server of this run: its display number comes on stdout (-displayfd 1).
    const xvfb = start('Xvfb', ['-displayfd', '1', '-screen', '0', screen, '-nolisten', 'tcp', '-noreset'], process.env, ['ignore', 'pipe', 'inherit']);
    let text = '';
    for await (const chunk of xvfb.stdout) {
      text += chunk;
      if (text.includes('\n')) break;
    }
    const number = text.trim();
    if (!/^\d+$/.test(number)) throw new Error('Xvfb did not report its display');
    // A session bus of the run's own: without one, the first program that asks for the session
    // bus (GTK's accessibility bridge) has D-Bus start one for the display, which outlives the
    // run. The bus and the services it starts form a process group that close() ends. Its
    // standard error is left out: it says only that an unprivileged daemon keeps its file limit.
    const bus = start('dbus-daemon', ['--session', '--nofork', '--print-address=1', `--address=unix:path=${join(home, 'bus')}`], process.env, ['ignore', 'pipe', 'ignore'], true);
    let address = '';
    for await (const chunk of bus.stdout) {
      address += chunk;
      if (address.includes('\n')) break;
    }
    address = address.trim();
    if (!address.startsWith('unix:')) throw new Error('dbus-daemon did not report its address');
    const env = {
      ...process.env,
      DISPLAY: `:${number}`,
      DBUS_SESSION_BUS_ADDRESS: address,
      HOME: home,
      XDG_CONFIG_HOME: join(home, 'config'),
      XDG_DATA_HOME: join(home, 'data'),
      XDG_CACHE_HOME: join(home, 'cache'),
      XDG_RUNTIME_DIR: home,
      GDK_BACKEND: 'x11',
      QUORVANE_WEBDRIVER_AUTOMATION: '1',
      // The software GPU driver's first compile of a program waits inside the first readback;
      // on a loaded machine that alone can pass the editor's ten seconds.
      QUORVANE_GPU_READBACK_WAIT_SECONDS: '300',
      ASAN_OPTIONS: `${process.env.ASAN_OPTIONS ?? ''}:log_path=${join(reports, 'report')}`,
      UBSAN_OPTIONS: `${process.env.UBSAN_OPTIONS ?? ''}:log_path=${join(reports, 'report')}`,
      LSAN_OPTIONS: `${process.env.LSAN_OPTIONS ?? ''}:suppressions=${editorLsanSuppressions}:print_suppressions=0`,
      ...extra,
    };
    delete env.WAYLAND_DISPLAY;
    const xprop = (...args) => execFileSync('xprop', args, { env, encoding: 'utf8' });
    start('openbox', ['--sm-disable'], env);
    // openbox manages the screen once it has set its check window on the root.
    await until('openbox', () => (/window id # 0x/.test(xprop('-root', '_NET_SUPPORTING_WM_CHECK')) ? true : undefined));

    const port = await freePort();
    start('WebKitWebDriver', [`--port=${port}`], env, undefined, true);
    const base = `http://127.0.0.1:${port}`;
    const call = async (method, path, body, signal) => {
      const response = await fetch(base + path, {
        method,
        headers: body === undefined ? {} : { 'content-type': 'application/json' },
        body: body === undefined ? undefined : JSON.stringify(body),
        signal,
      });
      const answer = await response.json();
      if (!response.ok) throw new Error(`${method} ${path}: ${JSON.stringify(answer.value)}`);
      return answer.value;
    };
    await until('WebKitWebDriver', async () => ((await call('GET', '/status')).ready ? true : undefined));
    const session = await call('POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: program, args: ['--automation'] } } },
    }, sessionTimeoutMs === undefined ? undefined : AbortSignal.timeout(sessionTimeoutMs)).catch((e) => {
      if (e?.name === 'TimeoutError') {
        const refused = new Error(`${program} did not accept a WebDriver session within ${sessionTimeoutMs} ms`);
        refused.sessionRefused = true;
        throw refused;
      }
      throw e;
    });
    const id = session.sessionId;
    await call('POST', `/session/${id}/timeouts`, { script: scriptTimeoutMs });
    const script = (source, args = []) => call('POST', `/session/${id}/execute/async`, { script: source, args });
    return { env, xprop, call, id, capabilities: session.capabilities, script, start, sanitizerReports, close };
  } catch (e) {
    await close();
    throw e;
  }
}

// The editor page of a session as the tests drive it: `page(source, args)` runs a script and
// answers its value, `waitFor(what, source, args)` waits (up to `limitMs`) until it answers a
// truthy value, `click(css)` and `keys(css, text)` act on the first matching element as
// WebDriver does, `clickButton(name)` clicks the button whose label or text is `name`,
// `answer(name, args)` invokes a command from the page and answers its JSON, `ready(settings)`
// waits for the editor with the legal consent accepted and `settings` merged into the stored
// settings (the page reloaded), and `addEffect(query)` adds the first effect the effects search
// lists for `query`.
export function editorPage({ call, id, script }, limitMs) {
  const s = `/session/${id}`;
  const page = (source, args = []) => call('POST', `${s}/execute/sync`, { script: source, args });
  const waitFor = (what, source, args = []) => until(what, async () => (await page(source, args)) || undefined, limitMs);
  const element = async (css) => Object.values(await call('POST', `${s}/element`, { using: 'css selector', value: css }))[0];
  const click = async (css) => call('POST', `${s}/element/${await element(css)}/click`, {});
  const keys = async (css, text) => call('POST', `${s}/element/${await element(css)}/value`, { text });
  const clickButton = async (name) => {
    await waitFor(`the button "${name}"`,
      `for (const e of document.querySelectorAll("[data-qv-test-target]")) e.removeAttribute("data-qv-test-target");
       const b = [...document.querySelectorAll("button")].find((e) => (e.getAttribute("aria-label") ?? e.textContent.trim()) === arguments[0]);
       if (b) b.setAttribute("data-qv-test-target", "");
       return b !== undefined;`, [name]);
    await click('[data-qv-test-target]');
  };
  const answer = async (name, args = {}) => {
    const { status, text } = await script(
      `const [name, args, done] = arguments;
       fetch("/invoke/" + name, { method: "POST", headers: { "content-type": "application/json" }, body: JSON.stringify(args), cache: "no-store" })
         .then(async (r) => done({ status: r.status, text: await r.text() }), (e) => done({ status: 0, text: String(e) }));`,
      [name, args]);
    if (status !== 200) throw new Error(`${name}: ${status} ${text}`);
    return JSON.parse(text);
  };
  const ready = async (settings = {}) => {
    await waitFor('the editor page', 'return location.href.startsWith("app://localhost/") && document.readyState === "complete";');
    await page(
      `${legalConsentSeedScript()}
       const raw = localStorage.getItem("quorvane-settings");
       const stored = raw ? JSON.parse(raw) : { state: {}, version: 0 };
       stored.state = { ...stored.state, ...arguments[0] };
       localStorage.setItem("quorvane-settings", JSON.stringify(stored));
       setTimeout(() => location.reload(), 0);`,
      [settings]);
    await pause(200);
    await waitFor('the editor after the reload', 'return document.readyState === "complete" && document.querySelector(".qv-title-bar") !== null;');
  };
  const addEffect = async (query) => {
    const search = 'input[aria-label="search effects"]';
    await waitFor('the effects search', `return document.querySelector('${search}')?.disabled === false;`);
    await click(search);
    await waitFor('the effects menu', `const e = document.querySelector('${search}'); if (document.activeElement !== e) e.focus(); return e.getAttribute("aria-expanded") === "true";`);
    await keys(search, query);
    await waitFor(`results for ${query}`, `return document.querySelector('${search}').value === arguments[0] && document.querySelector('[role="menuitem"], [role="option"]') !== null;`, [query]);
    await keys(search, '\uE007');
  };
  return { page, waitFor, click, keys, clickButton, answer, ready, addEffect };
}
