// Live playback in the product window with native presentation on, the presenter drawing on
// the software Vulkan driver under Xvfb, driven through the editor's own page by
// WebKitWebDriver: with a photo under a Threshold layer, Live mode and the play button start
// the live render pump, whose frames the page settles one by one; the pause stops the run
// cleanly, and no failure notice shows. With the loop off, a play ends by itself on the last
// frame and stops its run.
//
// usage: node webdriver_live_playback.mjs <quorvane program> <Vulkan ICD file>
import assert from "node:assert/strict";
import { rmSync } from "node:fs";
import { editorPage, photoFixture, runTest, startWebDriverSession, until, vulkanWindowEnv } from "./webdriver_session.mjs";

const [program, icd] = process.argv.slice(2);
assert.ok(program && icd, "usage: node webdriver_live_playback.mjs <quorvane program> <Vulkan ICD file>");

// The driver compiles each program on first use, and the sanitizer build is slow.
const LIMIT_MS = 180000;
// Frames the pump must have presented, each settled by the page, while playing.
const FRAMES = 10;

const { dir, photo } = photoFixture("qv-live-playback-", "ramp.png", (x) => Math.round((x / 159) * 255));

let run;

async function main() {
  run = await startWebDriverSession(program, {
    env: vulkanWindowEnv(icd, photo),
    scriptTimeoutMs: LIMIT_MS,
  });
  const { page, waitFor, clickButton, answer, ready, addEffect } = editorPage(run, LIMIT_MS);
  const mode = (name) =>
    waitFor(`the ${name} mode`,
      `const e = [...document.querySelectorAll(".qv-title-bar *")].find((e) => e.children.length === 0 && e.textContent.trim() === arguments[0]);
       if (e) e.click();
       return e !== undefined;`, [name]);
  // Notices of a failed or stopped Live run, as the page shows them.
  const notices = () => page('return document.body.innerText.split("\\n").filter((l) => /LIVE|Live render pump/.test(l));');

  await ready();
  await clickButton("New from media");
  await addEffect("threshold");
  await waitFor("the Threshold layer", 'return document.querySelector(\'[role="treeitem"][aria-label="Threshold"]\') !== null;');
  // The presenter shows the editor's frames before playback starts.
  await until("the native presenter", async () => {
    const l = await answer("get_native_present_lifecycle");
    return l.initialized && l.revealed && l.presentSequence > 0 ? l : undefined;
  }, LIMIT_MS);
  // The page hands its canvas to the presenter a little later: until then the page owns no
  // native presentation, and a Live play then takes the frame-by-frame way instead of the pump.
  await waitFor("the page to present natively", 'return document.querySelector(\'canvas[data-present-path="native"]\') !== null;');

  // A timeline (Video mode), then Live mode, and play.
  await mode("Video");
  await waitFor("the transport", 'return document.querySelector(\'[aria-label="Transport"]\') !== null;');
  await mode("Live");
  await waitFor("Live mode to be chosen", 'return document.querySelector(".qv-title-bar .ant-segmented-item-selected")?.textContent.trim() === "Live";');
  await clickButton("Play / pause");
  await waitFor("the play button to show playing", 'const b = [...document.querySelectorAll("button")].find((e) => e.getAttribute("aria-label") === "Play / pause"); return b?.getAttribute("aria-pressed") === "true";');
  const playing = await until(`${FRAMES} frames of the live render pump`, async () => {
    const status = await answer("get_live_render_pump_status");
    return status?.phase === "running" && status.counters.presentedFrames >= FRAMES ? status : undefined;
  }, LIMIT_MS).catch(async (e) => {
    throw new Error(`${e.message}: status ${JSON.stringify(await answer("get_live_render_pump_status"))}, notices ${JSON.stringify(await notices())}`);
  });
  assert.equal(playing.presentationContract, "nativeProducerUiObserver");
  assert.deepEqual(await notices(), [], "no Live notice while playing");

  // The pause stops the run as asked, and the page shows no notice of a failed stop.
  await clickButton("Play / pause");
  await until("the run to stop", async () => {
    const status = await answer("get_live_render_pump_status");
    return status === null || status.phase === "stopped" ? true : undefined;
  }, LIMIT_MS);
  await waitFor("the play button to show paused", 'const b = [...document.querySelectorAll("button")].find((e) => e.getAttribute("aria-label") === "Play / pause"); return b?.getAttribute("aria-pressed") === "false";');
  await new Promise((r) => setTimeout(r, 1000));
  assert.deepEqual(await notices(), [], "no Live notice after the pause");
  console.log(`live playback: ${playing.counters.presentedFrames} frames presented by the live render pump before the pause`);

  // With the loop switched off, a play from there ends by itself on the last frame (the pump
  // goes round the timeline until it is stopped), and its run is stopped.
  await clickButton("Loop");
  await waitFor("the loop to be off", 'return document.querySelector(\'button[aria-label="Loop"]\')?.getAttribute("aria-pressed") === "false";');
  const last = await page(
    `const fps = Number(document.querySelector('select[aria-label="Frame rate"]').value);
     const seconds = Number(document.querySelector('input[aria-label="Animation duration minutes"]').value) * 60 + Number(document.querySelector('input[aria-label="Animation duration seconds"]').value);
     return Math.ceil(seconds * fps - 1e-9) - 1;`);
  await clickButton("Play / pause");
  await waitFor("the play button to show playing", 'const b = [...document.querySelectorAll("button")].find((e) => e.getAttribute("aria-label") === "Play / pause"); return b?.getAttribute("aria-pressed") === "true";');
  // The rest of the timeline plays in its own time, and the pump's first frames may come late.
  await until("the play to end by itself", async () => {
    const pressed = await page('return document.querySelector(\'button[aria-label="Play / pause"]\')?.getAttribute("aria-pressed");');
    return pressed === "false" ? true : undefined;
  }, 60000).catch(async (e) => {
    throw new Error(`${e.message}: playhead ${await page('return document.querySelector(\'button[aria-label="Playhead frame"]\')?.textContent;')}, status ${JSON.stringify(await answer("get_live_render_pump_status"))}`);
  });
  assert.equal(await page('return document.querySelector(\'button[aria-label="Playhead frame"]\')?.textContent;'), `f${last}`);
  await until("the run to stop", async () => {
    const status = await answer("get_live_render_pump_status");
    return status === null || status.phase === "stopped" ? true : undefined;
  }, LIMIT_MS);
  assert.deepEqual(await notices(), [], "no Live notice after the play ended");
}

await runTest(main, async () => {
  await run?.close();
  rmSync(dir, { recursive: true, force: true });
});
