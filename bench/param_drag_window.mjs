// Dragging a parameter slider in the product window (`quorvane`, WebKitGTK) under Xvfb with the
// native presenter on: how fast the frames painted under the page follow a Threshold drag over
// a photo under an image correction layer, the same stack as bench/param_drag.mjs.
//
//   node bench/param_drag_window.mjs PATH-TO-quorvane-testhost      (QV_BENCH_SMOKE=1: brief)
//
// The product program and the X client are found as bench/window_drag/product_window.mjs says;
// the program must be a development build (it is driven by WebKitWebDriver). Skipped, with a
// line saying why, when Xvfb, openbox, WebKitWebDriver, the program or the X client is missing.
// Two runs: the CPU render path (QUORVANE_DISABLE_GPU=1) and the GPU render path, both with
// Vulkan on lavapipe (build/lavapipe) where it is set up. Each opens a 1920 x 1080 photo (smoke:
// 480 x 270) through the automation's dialog answer, adds Image Correction with its first value
// (exposure) at 0.5 and Threshold, and drags the "Threshold" slider with real X pointer input (XTest) at
// 60 moves a second for 5 s (smoke: 1 s); then the same on the edit loop's five-item stack
// (image correction with brightness 30 and contrast 10, Gaussian blur, sharpen, image
// correction with saturation 30), the first correction's "Brightness" slider dragged. Measured: frames painted per second as the X server
// holds the screen (read-backs of the whole canvas area that differ from the one before), the presenter's own presented
// frames, renders sent by the page, and then single slider steps, each from the pointer move to
// the first change on screen (input-to-painted latency). The page's `update_effect_params`
// calls are then sent once more back to back through the same bridge, without the page and
// without the native hand-off: the bare call rate. Without QV_BENCH_SMOKE the page route
// (bench/param_drag.mjs through quorvane-testhost in headless Chromium) runs after, in the same
// run, for comparison. Goals: at least 30 frames painted a second, at least 0.8x the bare call
// rate, and a parameter change on screen within 33 ms.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { testHostArgument, writePhotoFixture } from './testhost.mjs';
import { addEffect, instrumentScript, measureDrag, openProductWindow, runWindowBench, watchCanvasArea, windowRunNeeds } from './window_drag/product_window.mjs';

const smoke = process.env.QV_BENCH_SMOKE === '1';
const hostExe = testHostArgument('param_drag_window.mjs');
const needs = windowRunNeeds(hostExe);
if (needs.missing) {
  console.log(`param drag in the product window: skipped (${needs.missing})`);
  process.exit(0);
}
const [W, H] = smoke ? [480, 270] : [1920, 1080];

const dir = mkdtempSync(join(tmpdir(), 'qv-bench-params-window-'));
const fixture = writePhotoFixture(join(dir, 'photo.png'), W, H);

const heading = (title) => `return [...document.querySelectorAll('aside[aria-label="Inspector"] :is(h1, h2, h3, h4, h5)')].some((h) => h.textContent.trim() === ${JSON.stringify(title)});`;

// Types `value` into the number field `field` (a CSS selector): a click of the pointer opens
// it for typing (a press and drag would scrub it).
async function typeNumber(w, field, value) {
  const { page, x, screen } = w;
  const number = await page.settledBox(field);
  const at = screen({ x: number.x + number.width / 2, y: number.y + number.height / 2 });
  await x.ask(`press ${at.x} ${at.y}`);
  await x.ask(`release ${at.x} ${at.y}`);
  await page.until('the value to open for typing', `return !document.querySelector(${JSON.stringify(field)}).readOnly;`);
  await page.type(field, `${value}\uE007`);
  await page.until('the value to be taken', `const e = document.querySelector(${JSON.stringify(field)}); return e.readOnly && parseFloat(e.value) === ${Number(value)};`);
  await page.run('document.activeElement?.blur();');
}

// One number of the selected image correction's section, the section opened first (they
// start folded).
async function setCorrection(w, section, label, value) {
  const at = `.qv-correction-section[data-section="${section}"]`;
  await w.page.run(`const s = document.querySelector('${at} .qv-correction-header button[aria-expanded]'); if (s.getAttribute('aria-expanded') !== 'true') s.click();`);
  const field = `${at} .qv-correction-body input[aria-label="${label}"]`;
  await w.page.until(`the ${label} value`, `return document.querySelector(${JSON.stringify(field)}) !== null;`);
  await typeNumber(w, field, value);
}

// Adds the effect found by `query` and waits for its panel, headed `title`.
async function addShownEffect(page, query, title) {
  await addEffect(page, query);
  await page.until(`${title} in the inspector`, heading(title));
}

async function openPhoto(w) {
  if (!(await w.page.run(instrumentScript()))) throw new Error('the window has no shared bridge call to instrument');
  await w.page.clickButton('New from media');
  await w.page.until('the photo to open', 'return document.querySelector(\'input[aria-label="search effects"]\')?.disabled === false;');
}

async function dragSlider(w, name, css) {
  const { screen } = w;
  const slider = await w.page.settledBox(css);
  // Painted frames: changes anywhere in the canvas area.
  await watchCanvasArea(w);
  const left = screen({ x: slider.x + 2, y: slider.y + slider.height / 2 });
  const right = screen({ x: slider.x + slider.width - 2, y: 0 }).x;
  return await measureDrag(w, { name: name.replace(/[^a-z0-9]+/gi, '-'), press: left, x1: right, ms: smoke ? 1000 : 5000, steps: smoke ? 4 : 20, stepAt: Math.round((left.x + right) / 2), stride: 3 });
}

const windowOptions = (env) => ({
  env: { ...env, QUORVANE_AUTOMATION_DIALOG_ANSWERS: JSON.stringify([fixture]) },
  settings: { showParameterSliders: true },
});

// The window with the photo open and an Image Correction added; then `drag(w)`.
async function withCorrectedPhoto(env, drag) {
  const w = await openProductWindow(needs, windowOptions(env));
  try {
    await openPhoto(w);
    await addShownEffect(w.page, 'image correction', 'Image Correction');
    return await drag(w);
  } finally {
    await w.close();
  }
}

// Image correction and Threshold: the Threshold slider dragged.
const thresholdDrag = (name, env) =>
  withCorrectedPhoto(env, async (w) => {
    // Not the page bench's 30, which exposure clamps to +5 EV: the thresholded photo is then
    // white at every threshold, and nothing on screen would change.
    await setCorrection(w, 'exposure', 'Exposure', 0.5);
    await addShownEffect(w.page, 'threshold', 'Threshold');
    return await dragSlider(w, name, '[aria-label="Threshold slider"]');
  });

// The edit loop's five-item stack (image, image correction with brightness and contrast,
// Gaussian blur, sharpen, image correction with saturation): the first correction's
// brightness dragged, so four items re-render for every frame.
const fiveItemDrag = (name, env) =>
  withCorrectedPhoto(env, async (w) => {
    const { page } = w;
    await setCorrection(w, 'brightnessContrast', 'Brightness', 30);
    await setCorrection(w, 'brightnessContrast', 'Contrast', 10);
    await addShownEffect(page, 'gaussian blur', 'Gaussian Blur');
    await addShownEffect(page, 'sharpen', 'Sharpen');
    await addShownEffect(page, 'image correction', 'Image Correction');
    await setCorrection(w, 'hueSaturation', 'Saturation', 30);
    // The first correction is the lowest of the two rows; a click selects it.
    const row = 'const rows = [...document.querySelectorAll(\'[role="treeitem"][aria-label="Image Correction"]\')]; const r = rows.at(-1);';
    await page.until('the first correction selected', `${row} if (r.getAttribute('aria-selected') !== 'true') r.click(); return r.getAttribute('aria-selected') === 'true';`);
    return await dragSlider(w, name, '.qv-correction-section[data-section="brightnessContrast"] [aria-label="Brightness slider"]');
  });

process.exit(await runWindowBench('window param drag', hostExe, { threshold: thresholdDrag, 'five-item stack': fiveItemDrag }, fileURLToPath(new URL('./param_drag.mjs', import.meta.url)), () => rmSync(dir, { recursive: true, force: true })));
