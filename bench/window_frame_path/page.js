// The page side of the window frame-path benchmark: one 1080p frame fetched through the
// bridge (shared memory in the window with its web process extension, the custom scheme in
// the window without it, loopback HTTP in the test host), or fetched directly and read with
// arrayBuffer(), each timed from the request to the bytes in an ArrayBuffer.
import { invoke } from "/bridge.js";

window.frameBench = {
  // The same call without the bridge, read with arrayBuffer().
  async rawOnce(size) {
    const t0 = performance.now();
    const r = await fetch("/invoke/render_effect_stack", { method: "POST", headers: { "content-type": "application/json" }, body: "{}", credentials: "same-origin", cache: "no-store" });
    const n = (await r.arrayBuffer()).byteLength;
    const ms = performance.now() - t0;
    if (n !== size) throw new Error(`got ${n} bytes`);
    return ms;
  },
  async invokeOnce(size) {
    const t0 = performance.now();
    const bytes = await invoke("render_effect_stack", { scale: 1 });
    const ms = performance.now() - t0;
    if (!(bytes instanceof ArrayBuffer) || bytes.byteLength !== size) throw new Error(`got ${bytes && bytes.byteLength} bytes`);
    return ms;
  },
};
document.getElementById("state").textContent = "ready";
