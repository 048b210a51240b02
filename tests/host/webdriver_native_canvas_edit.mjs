// The editor's canvas in the product window with native presentation on, the presenter drawing
// on the software Vulkan driver under Xvfb, driven through the editor's own page by
// WebKitWebDriver: edits made from the page after the first presented frame reach the presenter.
// A uniform grey photo is opened and shown under the page; a Threshold added over it turns the
// canvas black or white, and moving the threshold to the far end of its slider turns it the
// other way. After each edit the presenter's present sequence rises and the screen, read back
// from the X server at the middle of the canvas area, shows the edited picture.
//
// usage: node webdriver_native_canvas_edit.mjs <quorvane program> <Vulkan ICD file>
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { rmSync } from "node:fs";
import { editorPage, photoFixture, runTest, startWebDriverSession, until, vulkanWindowEnv } from "./webdriver_session.mjs";

const [program, icd] = process.argv.slice(2);
assert.ok(program && icd, "usage: node webdriver_native_canvas_edit.mjs <quorvane program> <Vulkan ICD file>");

// The driver compiles each program on first use, and the sanitizer build is slow: every wait
// for the window gets this long.
const LIMIT_MS = 180000;
const GREY = 150;
// The presenter samples the frame into the canvas's place; a uniform frame keeps its value up
// to rounding.
const TOLERANCE = 8;

const { dir, photo } = photoFixture("qv-native-canvas-edit-", "grey.png", () => GREY);

let run;

async function main() {
  run = await startWebDriverSession(program, {
    env: vulkanWindowEnv(icd, photo),
    scriptTimeoutMs: LIMIT_MS,
  });
  const { xprop, env } = run;
  const { page, waitFor, keys, clickButton, answer, ready, addEffect } = editorPage(run, LIMIT_MS);

  // The legal consent accepted and the parameter sliders shown.
  await ready({ showParameterSliders: true });

  const clients = xprop("-root", "_NET_CLIENT_LIST").match(/0x[0-9a-f]+/g) ?? [];
  assert.equal(clients.length, 1, `client windows: ${clients.join(" ")}`);
  // The screen at the middle of the canvas area, as the X server holds the window (the web
  // view fills it, at scale 1).
  const middle = async () => {
    const r = await page('const r = document.querySelector("[data-testid=canvas-area]").getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2];');
    const [x, y] = r.map(Math.round);
    return [...execFileSync("import", ["-window", clients[0], "-crop", `1x1+${x}+${y}`, "-depth", "8", "rgb:-"], { env })];
  };
  const near = (pixel, value) => pixel.every((c) => Math.abs(c - value) <= TOLERANCE);
  const lifecycle = () => answer("get_native_present_lifecycle");
  // Waits until the presenter has presented beyond `after` and the screen shows `value` (a
  // grey level for all three colours, or a test of the pixel); answers the sequence and pixel.
  const shown = (what, after, test) =>
    until(what, async () => {
      const l = await lifecycle();
      if (!(l.initialized && l.revealed && l.presentSequence > after)) return undefined;
      const pixel = await middle();
      return test(pixel) ? { sequence: l.presentSequence, pixel } : undefined;
    }, LIMIT_MS).catch(async (e) => {
      throw new Error(`${e.message}: lifecycle ${JSON.stringify(await lifecycle())}, screen ${JSON.stringify(await middle())}`);
    });

  // The photo, opened as a user opens one.
  await clickButton("New from media");
  const opened = await shown("the photo under the page", 0, (p) => near(p, GREY));

  // An effect added from the effects search.
  await addEffect("threshold");
  const black = (p) => near(p, 0);
  const white = (p) => near(p, 255);
  const thresholded = await shown("the thresholded photo", opened.sequence, (p) => black(p) || white(p));

  // A parameter change: the threshold to the end of its slider that turns the grey the other way.
  const slider = '[aria-label="Threshold slider"]';
  await waitFor("the Threshold slider", `return document.querySelector('${slider}') !== null;`);
  const wasWhite = white(thresholded.pixel);
  await keys(slider, wasWhite ? "\uE010" : "\uE011");  // End: highest threshold; Home: lowest
  const edited = await shown(`the photo turned ${wasWhite ? "black" : "white"}`, thresholded.sequence, wasWhite ? black : white);
  console.log(`native canvas edits: grey ${opened.pixel} at present ${opened.sequence}, thresholded ${thresholded.pixel} at ${thresholded.sequence}, slider moved ${edited.pixel} at ${edited.sequence}`);
}

await runTest(main, async () => {
  await run?.close();
  rmSync(dir, { recursive: true, force: true });
});
