// Exercises the bridge: a JSON answer, a binary answer and an event, then shows the results.
import { invoke, listen, capabilities } from "/bridge.js";

async function run() {
  const results = { capabilities };
  const event = new Promise((resolve) => {
    listen("quorvane:test-event", (e) => resolve(e.payload));
  });
  await listen("quorvane:ready", () => {});
  results.json = await invoke("get_presets", { category: "glow", count: 2 });
  const bytes = new Uint8Array([1, 2, 3, 250]);
  const answer = await invoke("render_effect_stack", bytes, { headers: { "x-frame-tag": "T:" } });
  results.binary = Array.from(new Uint8Array(answer));
  results.binaryIsArrayBuffer = answer instanceof ArrayBuffer;
  try {
    await invoke("foo");
  } catch (e) {
    results.unknown = e;
  }
  await invoke("log_from_frontend", { message: "hello" });
  results.event = await event;
  return results;
}

window.bridgeTest = run().then(
  (r) => {
    document.getElementById("status").textContent = "done " + JSON.stringify(r);
    return r;
  },
  (e) => {
    document.getElementById("status").textContent = "failed " + e;
    throw e;
  },
);
