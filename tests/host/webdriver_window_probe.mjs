// The editor program driven by WebKitWebDriver under Xvfb with openbox as the EWMH window
// manager: the page of the main window asks the window probe for fullscreen and then for
// windowed; the X window's _NET_WM_STATE follows each answer, and the second answer's
// `previousNative` is the fullscreen window. Windowed again settles untouched; fullscreen then
// maximized ends maximized and no longer fullscreen. Ending the session closes the main window
// and the editor with it.
//
// usage: node webdriver_window_probe.mjs <quorvane program>
// The WebDriver client is plain HTTP JSON (fetch) to WebKitWebDriver on the loopback host.
import { spawn, execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import assert from "node:assert/strict";

const program = process.argv[2];
assert.ok(program, "usage: node webdriver_window_probe.mjs <quorvane program>");

const children = [];
const groupLeaders = new Set();
const home = mkdtempSync(join(tmpdir(), "qv-webdriver-"));

function start(command, args, env, stdio = ["ignore", "inherit", "inherit"], detached = false) {
  const child = spawn(command, args, { env, stdio, detached });
  children.push(child);
  if (detached) groupLeaders.add(child);
  return child;
}

const exited = (child) =>
  child.exitCode !== null || child.signalCode !== null
    ? Promise.resolve()
    : new Promise((resolve) => child.once("exit", resolve));

function groupAlive(pgid) {
  try {
    process.kill(-pgid, 0);
    return true;
  } catch {
    return false;
  }
}

// The driver runs in a process group of its own, which the editor and WebKit's processes of
// the editor join: the whole group is stopped, and the run waits until it is gone before it
// removes the folder they write in.
async function cleanUp() {
  for (const child of children.reverse()) {
    if (groupLeaders.has(child)) {
      try {
        process.kill(-child.pid, "SIGKILL");
      } catch {}
      await until("the driver's processes to end", () => (groupAlive(child.pid) ? undefined : true));
    } else if (child.exitCode === null && child.signalCode === null) {
      child.kill("SIGKILL");
    }
    await exited(child);
  }
  rmSync(home, { recursive: true, force: true });
}

// Waits for `probe` to answer something other than undefined, asking again every 20 ms;
// ctest's time-out bounds the whole run.
async function until(what, probe) {
  for (;;) {
    let value;
    try {
      value = await probe();
    } catch {}
    if (value !== undefined) return value;
    await new Promise((r) => setTimeout(r, 20));
  }
}

// The X server of this run: its display number comes on stdout (-displayfd 1).
async function startXvfb() {
  const xvfb = start("Xvfb", ["-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp",
    "-noreset"], process.env, ["ignore", "pipe", "inherit"]);
  let text = "";
  for await (const chunk of xvfb.stdout) {
    text += chunk;
    if (text.includes("\n")) break;
  }
  const number = text.trim();
  assert.match(number, /^\d+$/, "Xvfb did not report its display");
  return `:${number}`;
}

// A process that is gone, or has ended and waits to be reaped by its parent (the driver).
function processEnded(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    return stat.slice(stat.lastIndexOf(")") + 2).startsWith("Z");
  } catch {
    return true;
  }
}

function xprop(env, ...args) {
  return execFileSync("xprop", args, { env, encoding: "utf8" });
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function main() {
  const display = await startXvfb();
  const env = {
    ...process.env,
    DISPLAY: display,
    HOME: home,
    XDG_CONFIG_HOME: join(home, "config"),
    XDG_DATA_HOME: join(home, "data"),
    XDG_CACHE_HOME: join(home, "cache"),
    XDG_RUNTIME_DIR: home,
    GDK_BACKEND: "x11",
    QUORVANE_WEBDRIVER_AUTOMATION: "1",
  };
  delete env.WAYLAND_DISPLAY;
  start("openbox", ["--sm-disable"], env);
  // openbox manages the screen once it has set its check window on the root.
  await until("openbox", () =>
    /window id # 0x/.test(xprop(env, "-root", "_NET_SUPPORTING_WM_CHECK")) ? true : undefined);

  const port = await freePort();
  start("WebKitWebDriver", [`--port=${port}`], env, undefined, true);
  const base = `http://127.0.0.1:${port}`;
  const call = async (method, path, body) => {
    const response = await fetch(base + path, {
      method,
      headers: body === undefined ? {} : { "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const answer = await response.json();
    if (!response.ok) throw new Error(`${method} ${path}: ${JSON.stringify(answer.value)}`);
    return answer.value;
  };
  await until("WebKitWebDriver", async () => ((await call("GET", "/status")).ready ? true : undefined));

  const session = await call("POST", "/session", {
    capabilities: {
      alwaysMatch: {
        "webkitgtk:browserOptions": { binary: program, args: ["--automation"] },
      },
    },
  });
  const id = session.sessionId;
  assert.equal(session.capabilities.browserName, "quorvane");
  await call("POST", `/session/${id}/timeouts`, { script: 60000 });
  const script = (source, args = []) =>
    call("POST", `/session/${id}/execute/async`, { script: source, args });

  // The main window's page, loaded from the app's own origin.
  await until("the editor page", async () => {
    const state = await script(
      "arguments[arguments.length - 1]([location.href, document.readyState]);");
    return state[0].startsWith("app://localhost/") && state[1] === "complete" ? state : undefined;
  });

  // The editor's X window: the one client window on this display.
  const clients = xprop(env, "-root", "_NET_CLIENT_LIST").match(/0x[0-9a-f]+/g) ?? [];
  assert.equal(clients.length, 1, `client windows: ${clients.join(" ")}`);
  const window = clients[0];
  const fullscreen = () => xprop(env, "-id", window, "_NET_WM_STATE").includes("_NET_WM_STATE_FULLSCREEN");

  // The page's commands as the page's bridge sends them: POST /invoke/NAME with JSON. With
  // `expiresInMs`, the page adds `expiresAtUnixMs` that far ahead of its own clock as it calls.
  const invoke = (name, args, expiresInMs) =>
    script(
      `const [name, args, expiresInMs, done] = arguments;
       const body = expiresInMs === null ? args : { ...args, expiresAtUnixMs: Date.now() + expiresInMs };
       fetch("/invoke/" + name, { method: "POST", headers: { "content-type": "application/json" },
         body: JSON.stringify(body), cache: "no-store" })
         .then(async (r) => done({ status: r.status, text: await r.text() }),
               (e) => done({ status: 0, text: String(e) }));`,
      [name, args, expiresInMs ?? null]);
  const answer = async (name, args, expiresInMs) => {
    const { status, text } = await invoke(name, args, expiresInMs);
    assert.equal(status, 200, `${name}: ${text}`);
    return JSON.parse(text);
  };
  // The bridge's whole bound, as an agent's request would leave it.
  const probe = (mode) => answer("set_dev_window_probe_mode", { mode }, 15000);

  // The probe acts only on the active window.
  await answer("focus_automation_main_window", {});
  assert.equal(fullscreen(), false);

  const first = await probe("fullscreen");
  assert.equal(first.ok, true, JSON.stringify(first));
  assert.equal(first.modeSettled, true, JSON.stringify(first));
  assert.equal(first.previousNative.isFullscreen, false);
  assert.equal(first.currentNative.mode, "fullscreen");
  assert.equal(fullscreen(), true);

  const second = await probe("windowed");
  assert.equal(second.ok, true, JSON.stringify(second));
  assert.equal(second.modeSettled, true, JSON.stringify(second));
  assert.equal(second.previousNative.mode, "fullscreen");
  assert.equal(second.previousNative.isFullscreen, true);
  assert.equal(second.currentNative.mode, "windowed");
  assert.equal(fullscreen(), false);

  // The mode the window is already in settles without a change.
  const again = await probe("windowed");
  assert.equal(again.ok, true, JSON.stringify(again));
  assert.equal(again.modeSettled, true, JSON.stringify(again));
  assert.equal(again.transitionAttempted, false, JSON.stringify(again));

  // From fullscreen to maximized the window leaves fullscreen and is maximized.
  assert.equal((await probe("fullscreen")).currentNative.mode, "fullscreen");
  const maximized = await probe("maximized");
  assert.equal(maximized.ok, true, JSON.stringify(maximized));
  assert.equal(maximized.previousNative.mode, "fullscreen");
  assert.equal(maximized.currentNative.mode, "maximized");
  assert.equal(maximized.transitionAttempted, true);
  const state = xprop(env, "-id", window, "_NET_WM_STATE");
  assert.ok(!state.includes("_NET_WM_STATE_FULLSCREEN") && state.includes("_NET_WM_STATE_MAXIMIZED_VERT")
    && state.includes("_NET_WM_STATE_MAXIMIZED_HORZ"), state);

  // Ending the session closes its browsing context: the main window is destroyed and the
  // editor ends as after its own close.
  const editorPid = Number(xprop(env, "-id", window, "_NET_WM_PID").match(/= (\d+)/)?.[1]);
  assert.ok(editorPid > 0, "the editor window names its process");
  assert.equal(await call("DELETE", `/session/${id}`), null);
  await until("the main window to close", () =>
    (xprop(env, "-root", "_NET_CLIENT_LIST").match(/0x[0-9a-f]+/g) ?? []).length === 0 ? true : undefined);
  await until("the editor to end", () => (processEnded(editorPid) ? true : undefined));
  console.log("webdriver window probe: fullscreen then windowed followed by _NET_WM_STATE; the session end closed the editor");
}

try {
  await main();
} catch (e) {
  console.error(e);
  process.exitCode = 1;
} finally {
  await cleanUp();
}
