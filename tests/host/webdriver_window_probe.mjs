// The editor program driven by WebKitWebDriver under Xvfb with openbox as the EWMH window
// manager: the page of the main window asks the window probe for fullscreen and then for
// windowed; the X window's _NET_WM_STATE follows each answer, and the second answer's
// `previousNative` is the fullscreen window. Windowed again settles untouched; fullscreen then
// maximized ends maximized and no longer fullscreen. Ending the session closes the main window
// and the editor with it, with no sanitizer report.
//
// usage: node webdriver_window_probe.mjs <quorvane program>
import { readFileSync } from "node:fs";
import assert from "node:assert/strict";
import { runTest, startWebDriverSession, until } from "./webdriver_session.mjs";

const program = process.argv[2];
assert.ok(program, "usage: node webdriver_window_probe.mjs <quorvane program>");

// A process that is gone, or has ended and waits to be reaped by its parent (the driver).
function processEnded(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    return stat.slice(stat.lastIndexOf(")") + 2).startsWith("Z");
  } catch {
    return true;
  }
}

let run;

async function main() {
  run = await startWebDriverSession(program);
  const { call, id, script, xprop } = run;
  assert.equal(run.capabilities.browserName, "quorvane");

  // The main window's page, loaded from the app's own origin.
  await until("the editor page", async () => {
    const state = await script(
      "arguments[arguments.length - 1]([location.href, document.readyState]);");
    return state[0].startsWith("app://localhost/") && state[1] === "complete" ? state : undefined;
  });

  // The editor's X window: the one client window on this display.
  const clients = xprop("-root", "_NET_CLIENT_LIST").match(/0x[0-9a-f]+/g) ?? [];
  assert.equal(clients.length, 1, `client windows: ${clients.join(" ")}`);
  const window = clients[0];
  const fullscreen = () => xprop("-id", window, "_NET_WM_STATE").includes("_NET_WM_STATE_FULLSCREEN");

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
  const state = xprop("-id", window, "_NET_WM_STATE");
  assert.ok(!state.includes("_NET_WM_STATE_FULLSCREEN") && state.includes("_NET_WM_STATE_MAXIMIZED_VERT")
    && state.includes("_NET_WM_STATE_MAXIMIZED_HORZ"), state);

  // Ending the session closes its browsing context: the main window is destroyed and the
  // editor ends as after its own close.
  const editorPid = Number(xprop("-id", window, "_NET_WM_PID").match(/= (\d+)/)?.[1]);
  assert.ok(editorPid > 0, "the editor window names its process");
  assert.equal(await call("DELETE", `/session/${id}`), null);
  await until("the main window to close", () =>
    (xprop("-root", "_NET_CLIENT_LIST").match(/0x[0-9a-f]+/g) ?? []).length === 0 ? true : undefined);
  await until("the editor to end", () => (processEnded(editorPid) ? true : undefined));
  // A sanitizer build reports its errors and the leaks it finds at exit in files of the run; a
  // clean end leaves none from the editor.
  const editorReports = run.sanitizerReports().filter((report) => report.pid === editorPid);
  assert.deepEqual(editorReports.map((report) => report.text), [], "the editor ended with sanitizer reports");
  console.log("webdriver window probe: fullscreen then windowed followed by _NET_WM_STATE; the session end closed the editor");
}

await runTest(main, () => run?.close());
