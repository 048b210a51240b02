// Dragging an image layer's transform box in the product window (`quorvane`, WebKitGTK) under
// Xvfb with the native presenter on: how fast the frames painted under the page follow, the
// same photo and layer as bench/transform_drag.mjs.
//
//   node bench/transform_drag_window.mjs PATH-TO-quorvane-testhost      (QV_BENCH_SMOKE=1: brief)
//
// The window, its needs and its skips are those of bench/param_drag_window.mjs. A 1920 x 1080
// photo (smoke: 480 x 270) is opened through the automation's dialog answer and a second image
// is dropped on it as a layer; the canvas is zoomed out one step. The box's move area is
// dragged to and fro with real X pointer input (XTest) at 60 moves a second for 3 s (smoke:
// 1 s). Measured: frames painted per second on screen (read-backs of the whole canvas area
// that differ from the one before, the transform box drawn invisibly), the presenter's presented frames, renders sent by the page, single moves
// from the pointer move to the first change on screen, and the bare rate of the page's
// `update_effect_params` calls sent again back to back through the bridge. Without
// QV_BENCH_SMOKE the page route (bench/transform_drag.mjs) runs after, in the same run.
// Goals: at least 30 frames painted a second, at least 0.8x the bare call rate, and a move on
// screen within 33 ms.
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { testHostArgument } from './testhost.mjs';
import { instrumentScript, measureDrag, openProductWindow, runWindowBench, watchCanvasArea, windowRunNeeds } from './window_drag/product_window.mjs';

const smoke = process.env.QV_BENCH_SMOKE === '1';
const hostExe = testHostArgument('transform_drag_window.mjs');
const needs = windowRunNeeds(hostExe);
if (needs.missing) {
  console.log(`transform drag in the product window: skipped (${needs.missing})`);
  process.exit(0);
}
const { PNG } = createRequire(new URL('../frontend/package.json', import.meta.url))('pngjs');
const [W, H] = smoke ? [480, 270] : [1920, 1080];

const dir = mkdtempSync(join(tmpdir(), 'qv-bench-transform-window-'));
function writePng(path, w, h, colorAt) {
  const png = new PNG({ width: w, height: h });
  for (let y = 0; y < h; y++)
    for (let x = 0; x < w; x++) png.data.set([...colorAt(x, y), 255], (y * w + x) * 4);
  writeFileSync(path, PNG.sync.write(png));
}
const photo = join(dir, 'photo.png');
const layer = join(dir, 'layer.png');
writePng(photo, W, H, (x, y) => [(x * 255) / W, (y * 255) / H, 128 + 100 * Math.sin(x / 17) * Math.cos(y / 23)]);
// Not the page bench's diagonal stripes: where the layer covers the canvas area, a move along
// them by whole periods looks the same on screen. A ramp across the layer changes with every
// move.
const [LW, LH] = [Math.round(W / 4), Math.round(H / 4)];
writePng(layer, LW, LH, (x, y) => [220, Math.round((x * 255) / LW), Math.round((y * 255) / LH)]);

async function run(name, env) {
  const w = await openProductWindow(needs, { env: { ...env, QUORVANE_AUTOMATION_DIALOG_ANSWERS: JSON.stringify([photo]) } });
  try {
    const { page, x, screen } = w;
    if (!(await page.run(instrumentScript()))) throw new Error('the window has no shared bridge call to instrument');
    await page.clickButton('New from media');
    await page.until('the photo to open', 'return document.querySelector(\'input[aria-label="search effects"]\')?.disabled === false;');
    // The layer arrives as a file dropped on the window does.
    const dropped = await page.wait(
      `const [paths, done] = arguments;
       window.__qvWindowBench.shared('plugin:event|emit', JSON.stringify({ event: 'window:file-drop', payload: { type: 'drop', paths } }), (status, value) => done({ status, value: String(value) }));`,
      [[layer]],
    );
    if (dropped.status !== 200) throw new Error(`drop refused: ${dropped.status} ${dropped.value}`);
    await page.until('the transform box', `return document.querySelector('[data-testid="transform-gizmo"] [data-role="move"]') !== null;`);
    await page.click('[role="toolbar"][aria-label="Canvas"] button[aria-label="Zoom out"]');
    await new Promise((r) => setTimeout(r, smoke ? 500 : 1500));
    // As the page route does: the layer made smaller (its corner handle dragged a quarter of
    // the way in), so the box has room to move and the photo shows around it, then the move area grabbed off its centre, where the
    // anchor's handle takes the pointer (a drag there moves the anchor, which changes nothing
    // on screen at scale 1).
    const centre = async (role) => {
      const b = await page.box(`[data-testid="transform-gizmo"] [data-role="${role}"]`);
      return screen({ x: b.x + b.width / 2, y: b.y + b.height / 2 });
    };
    const full = await page.box('[data-testid="transform-gizmo"] [data-role="move"]');
    const se = await centre('scale-se');
    const mid = await centre('move');
    await x.ask(`press ${se.x} ${se.y}`);
    for (let i = 1; i <= 5; i++) {
      await x.ask(`move ${Math.round(se.x + ((mid.x - se.x) * i) / 10)} ${Math.round(se.y + ((mid.y - se.y) * i) / 10)}`);
      await new Promise((r) => setTimeout(r, 30));
    }
    await x.ask(`release ${Math.round((se.x + mid.x) / 2)} ${Math.round((se.y + mid.y) / 2)}`);
    await page.until('the layer to be halved', `return document.querySelector('[data-testid="transform-gizmo"] [data-role="move"]').getBoundingClientRect().width < arguments[0] * 0.9;`, [full.width]);
    const halved = await centre('scale-se');
    const box = await centre('move');
    const grab = { x: Math.round(box.x + (halved.x - box.x) / 4), y: box.y + 6 };
    // Painted frames: changes anywhere in the canvas area, with the transform box itself (which
    // the page moves with the pointer before any render) drawn invisibly: it still takes the
    // pointer.
    await page.run(`const s = document.createElement('style'); s.textContent = '[data-testid="transform-gizmo"] { opacity: 0 !important; }'; document.head.append(s);`);
    await watchCanvasArea(w);
    return await measureDrag(w, { name: name.replace(/[^a-z0-9]+/gi, '-'), press: grab, x1: grab.x - 120, ms: smoke ? 1000 : 3000, steps: smoke ? 4 : 20, stepAt: grab.x - 60, stride: 4 });
  } finally {
    await w.close();
  }
}

process.exit(await runWindowBench('window transform drag', hostExe, run, fileURLToPath(new URL('./transform_drag.mjs', import.meta.url)), () => rmSync(dir, { recursive: true, force: true })));
