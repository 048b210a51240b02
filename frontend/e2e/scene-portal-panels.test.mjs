// Panels that edit what the stack renders, as a user drives them against quorvane-testhost: an
// output portal's footer sets its blend mode and opacity and resets them, each step rendered
// and undoable, while an input portal's footer offers only Delete; clicking an animated value
// shows its track in the timeline and opens its animation menu; and a 3D scene's camera orbit
// keyframed from the scene panel reaches the renderer at the playhead as the same orbit set by
// hand does, and on a host with a GPU adapter (QV_E2E_GPU=1, the software Vulkan driver in CI)
// renders the same picture; and a colour chosen in a 3D object's Material section reaches the
// material node the object is drawn with (on a GPU host, a red cube).
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { PNG } from 'pngjs';
import { openEditorOnEdgeFixture, waitForCanvas } from './media.mjs';
import { artifactsDir } from './server.mjs';
import { clickSettled } from './menu-motion.mjs';
import { functionsMenu, seekTo } from './timeline-user.mjs';
import { until } from './wait.mjs';
import { dismissBanners } from './banners.mjs';

const withGpu = process.env.QV_E2E_GPU === '1';

const original = (r) => r.left < 30 && r.right > 225 && r.soft <= 4;
// The output portal's frame is the frame it sits on: a difference of the two is black.
const black = (r) => r.left < 30 && r.right < 30;
// Half of that difference over the fixture: the white half turns mid grey.
const halfDifference = (r) => r.left < 30 && r.right > 100 && r.right < 160;

describe('portal footers, animated values and scene keyframes', { skip: !process.env.QV_E2E_URL && 'needs quorvane-testhost' }, () => {
  let page;
  let editor;
  const pageErrors = [];
  const shots = artifactsDir();
  const inspector = () => page.getByRole('complementary', { name: 'Inspector' });
  const timeline = () => page.getByRole('region', { name: 'Timeline' });
  const footer = () => inspector().locator('footer.qv-panel-footer');
  const row = (name) => page.getByRole('treeitem', { name, exact: true });

  // The render calls of the page and their answers, in order: each call's arguments and a
  // digest of each answer's pixels, taken on the way to the page; `inFlight` counts the calls
  // not answered yet.
  const renders = { frames: [], requests: [], inFlight: 0 };

  // The camera yaw of the last render call that carried the node `id`: a whole stack holds it
  // as a node with its parameters, a parameter update as a change of that layer id.
  function sentYaw(id) {
    const find = (v) => {
      if (Array.isArray(v)) {
        for (const e of v) {
          const got = find(e);
          if (got !== undefined) return got;
        }
      } else if (v && typeof v === 'object') {
        if (v.id === id && typeof v.parameters?.yaw === 'number') return v.parameters.yaw;
        if (v.layerId === id && typeof v.params?.yaw === 'number') return v.params.yaw;
        for (const e of Object.values(v)) {
          const got = find(e);
          if (got !== undefined) return got;
        }
      }
      return undefined;
    };
    for (let i = renders.requests.length - 1; i >= 0; i--) {
      const yaw = find(renders.requests[i]);
      if (yaw !== undefined) return yaw;
    }
    return undefined;
  }

  // Undo with the focus out of any field (a field takes Ctrl+Z as text editing).
  async function undo() {
    await page.evaluate(() => document.activeElement instanceof HTMLElement && document.activeElement.blur());
    await page.keyboard.press('Control+z');
  }

  async function chooseBlendMode(label) {
    await footer().getByRole('combobox', { name: 'Blend mode', exact: true }).click();
    await clickSettled(page.getByRole('option', { name: label, exact: true }));
  }

  before(async () => {
    ({ page } = editor = await openEditorOnEdgeFixture('qv-scene-portal-e2e-', pageErrors));
    const rendering = (u) => ['render_effect_stack', 'update_effect_params'].includes(decodeURIComponent(u.pathname.slice(8)));
    await page.route(rendering, async (route) => {
      renders.inFlight += 1;
      try {
        renders.requests.push(JSON.parse(route.request().postData() ?? 'null'));
      } catch {
        // not a JSON call
      }
      try {
        const response = await route.fetch();
        const body = await response.body();
        // Kinds 0 and 1 carry RGBA pixels after the 18-byte header.
        if (response.status() === 200 && body.length > 18 && body[17] <= 1) {
          renders.frames.push({
            width: body.readUInt32LE(0),
            height: body.readUInt32LE(4),
            digest: createHash('sha256').update(body.subarray(18)).digest('hex'),
          });
        }
        await route.fulfill({ response, body });
      } finally {
        renders.inFlight -= 1;
      }
    });
    await waitForCanvas(page, original, 'the fixture');
  });

  after(() => editor?.close());

  it("sets an output portal's blend mode and opacity, resets them, and undoes each; an input portal offers only Delete", async () => {
    await page.getByRole('button', { name: 'Add portal split' }).click();
    await row('Portal A Output').waitFor();
    await row('Portal A Input').waitFor();
    await footer().getByRole('combobox', { name: 'Blend mode', exact: true }).waitFor();
    await waitForCanvas(page, original, 'the fixture under a normal output portal');

    await chooseBlendMode('Difference');
    await waitForCanvas(page, black, 'the difference of the portal frame');
    await page.screenshot({ path: join(shots, 'portal-output-difference.png') });
    await undo();
    await waitForCanvas(page, original, 'the fixture after undoing the blend mode');
    assert.match(await footer().getByRole('combobox', { name: 'Blend mode', exact: true }).innerText(), /Normal/);

    await chooseBlendMode('Difference');
    await waitForCanvas(page, black, 'the difference once more');
    await footer().getByRole('button', { name: '100%', exact: true }).click();
    const opacity = footer().getByRole('textbox', { name: 'Opacity', exact: true });
    await opacity.click();
    await opacity.fill('50');
    await opacity.press('Enter');
    await waitForCanvas(page, halfDifference, 'half of the difference');
    await footer().getByRole('button', { name: '50%', exact: true }).waitFor();
    await page.screenshot({ path: join(shots, 'portal-output-half-difference.png') });
    await undo();
    await waitForCanvas(page, black, 'the full difference after undoing the opacity');
    await footer().getByRole('button', { name: '100%', exact: true }).waitFor();

    await footer().getByRole('button', { name: 'Reset', exact: true }).click();
    await waitForCanvas(page, original, 'the fixture after Reset');
    assert.match(await footer().getByRole('combobox', { name: 'Blend mode', exact: true }).innerText(), /Normal/);
    await undo();
    await waitForCanvas(page, black, 'the difference after undoing Reset');
    assert.match(await footer().getByRole('combobox', { name: 'Blend mode', exact: true }).innerText(), /Difference/);

    await row('Portal A Input').click();
    await inspector().getByText('Input', { exact: true }).waitFor();
    await footer().getByRole('button', { name: 'Delete', exact: true }).waitFor();
    assert.deepEqual(await footer().getByRole('button').allInnerTexts(), ['Delete']);
    assert.equal(await footer().getByRole('combobox').count(), 0);
    await page.screenshot({ path: join(shots, 'portal-input-footer.png') });

    // The pair goes, leaving the fixture.
    await row('Portal A Output').click({ button: 'right' });
    await clickSettled(page.getByRole('menuitem', { name: 'Delete Portal Pair', exact: true }));
    await row('Portal A Output').waitFor({ state: 'detached' });
    await waitForCanvas(page, original, 'the fixture without the portals');
    assert.deepEqual(pageErrors, []);
  });

  it('clicking an animated value shows its track in the timeline and opens its animation menu', async () => {
    const lanes = () => timeline().locator('.qv-tl-lanes');
    // Whether the track row lies inside the lanes' visible box.
    const inView = (track) =>
      track.evaluate((el) => {
        const box = el.closest('.qv-tl-lanes').getBoundingClientRect();
        const r = el.getBoundingClientRect();
        return r.top >= box.top - 1 && r.bottom <= box.bottom + 1;
      });
    const addKeyframe = async (path) => clickSettled((await functionsMenu(page, path)).getByRole('menuitem', { name: 'Add keyframe at playhead' }));

    const box = page.getByRole('combobox', { name: 'search effects' });
    await box.fill('invert');
    await box.press('Enter');
    await row('Invert').waitFor();
    await page.locator('.qv-title-bar').getByText('Video', { exact: true }).click();
    await timeline().getByRole('toolbar', { name: 'Transport' }).waitFor();
    await addKeyframe('enabled');
    await box.fill('threshold');
    await box.press('Enter');
    await inspector().getByRole('heading', { name: 'Threshold' }).waitFor();
    // Enough tracks that the lanes scroll.
    for (const path of ['centerX', 'centerY', 'enabled', 'threshold']) await addKeyframe(path);
    await seekTo(page, '0:01.000');
    await addKeyframe('threshold');
    const value = inspector().getByRole('spinbutton', { name: 'Value' });
    await value.fill('200');
    await value.press('Enter');

    // The lanes are scrolled to the far end from the track, out of its sight.
    const track = lanes().locator('[data-track-id]').filter({ has: page.getByRole('button', { name: /^Keyframe threshold at/ }) }).first();
    await track.waitFor();
    await track.evaluate((el) => {
      const scroller = el.closest('.qv-tl-lanes');
      const box = scroller.getBoundingClientRect();
      const below = el.getBoundingClientRect().top - box.top + scroller.scrollTop > scroller.scrollHeight / 2;
      scroller.scrollTop = below ? 0 : scroller.scrollHeight;
    });
    assert.equal(await inView(track), false, 'the lanes scroll the track out of view');

    const shown = inspector().getByRole('button', { name: 'Threshold', exact: true });
    await shown.click();
    const menu = page.getByRole('menu', { name: 'Animation of threshold' });
    await menu.getByRole('menuitem', { name: 'Delete all keyframes for input' }).waitFor();
    // The menu opens below the field that asked, and the track is in view.
    const field = await shown.boundingBox();
    const menuBox = await menu.boundingBox();
    assert.ok(menuBox.y >= field.y + field.height / 2, `menu at ${menuBox.y}, field at ${field.y}`);
    await until(() => inView(track), 'the track in view');
    await page.screenshot({ path: join(shots, 'reveal-animated-value.png') });
    await page.keyboard.press('Escape');
    await menu.waitFor({ state: 'hidden' });

    // The two effects and their animation go.
    for (const name of ['Threshold', 'Invert']) {
      await row(name).click({ button: 'right' });
      await clickSettled(page.getByRole('menuitem', { name: 'Delete', exact: true }));
      await row(name).waitFor({ state: 'detached' });
    }
    assert.deepEqual(pageErrors, []);
  });

  it('sends and renders a keyframed camera orbit as the same orbit set by hand', async () => {
    // Renders are idle and the latest answer is that of the page's state: its digest.
    async function settledPicture(what) {
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      await until(() => renders.inFlight === 0 && renders.frames.length > 0, `an idle renderer for ${what}`, 300000);
      return renders.frames.at(-1);
    }
    const orbit = () => page.locator('input[aria-label="Orbit"]').first().inputValue();

    await page.getByRole('button', { name: 'Assets', exact: true }).click();
    const panel = page.getByRole('region', { name: 'Assets library' });
    await panel.getByRole('textbox', { name: 'Search assets' }).fill('cube');
    await panel.getByRole('listitem', { name: 'Cube', exact: true }).click();
    await page.getByRole('dialog', { name: 'Library preview' }).getByRole('button', { name: 'Add to project' }).click();
    await row('3D Model').waitFor({ timeout: 15000 });
    await panel.getByRole('button', { name: 'Close assets' }).click();
    await inspector().getByRole('heading', { name: '3D Model' }).waitFor();
    await dismissBanners(page);
    await inspector().getByRole('button', { name: 'Camera expand' }).click();
    if (withGpu) {
      const withoutScene = renders.frames.at(-1).digest;
      await until(() => renders.frames.at(-1)?.digest !== withoutScene, 'a rendered scene', 300000);
    }

    await page.locator('.qv-title-bar').getByText('Video', { exact: true }).click();
    await timeline().getByRole('toolbar', { name: 'Transport' }).waitFor();
    await seekTo(page, '0:00.000');
    const yaw = inspector().getByRole('button', { name: /^Parameter functions for .+\.yaw$/ }).first();
    const camera = (await yaw.getAttribute('aria-label')).replace(/^Parameter functions for /, '').replace(/\.yaw$/, '');
    // The node's menu is named by the key of its parameters.
    const yawMenu = async () => {
      await dismissBanners(page);
      await yaw.click();
      return page.getByRole('menu', { name: 'Animation of yaw', exact: true });
    };
    await clickSettled((await yawMenu()).getByRole('menuitem', { name: 'Add keyframe at playhead' }));
    const start = await orbit();
    await seekTo(page, '0:01.000');
    await clickSettled((await yawMenu()).getByRole('menuitem', { name: 'Add keyframe at playhead' }));
    const value = inspector().getByRole('spinbutton', { name: 'Value' });
    await value.fill('40');
    await value.press('Enter');
    await until(async () => Number.parseFloat(await orbit()) === 40, 'the orbit of 40 at 1 s');
    await until(() => sentYaw(camera) === 40, 'a render of the keyframed orbit of 40', 300000);
    const keyed = withGpu && (await settledPicture('the keyframed orbit'));
    await page.screenshot({ path: join(shots, 'scene-keyframed-orbit.png') });

    await seekTo(page, '0:00.000');
    await until(async () => (await orbit()) === start, 'the first orbit at 0 s');
    await until(() => sentYaw(camera) === Number.parseFloat(start), 'a render of the first orbit', 300000);
    if (withGpu) {
      const first = await settledPicture('the orbit at 0 s');
      assert.notEqual(first.digest, keyed.digest, 'the playhead moves the camera');
    }

    // The same orbit by hand, with no animation: the same render.
    await clickSettled((await yawMenu()).getByRole('menuitem', { name: 'Delete all keyframes for input' }));
    await dismissBanners(page);
    const field = inspector().getByRole('textbox', { name: 'Orbit', exact: true });
    await field.dblclick();
    await field.fill('40');
    await field.press('Enter');
    await until(() => sentYaw(camera) === 40, 'a render of the orbit of 40 set by hand', 300000);
    if (withGpu) await until(() => renders.frames.at(-1)?.digest === keyed.digest && renders.inFlight === 0, 'the picture of the keyframed orbit by hand', 300000);
    await page.screenshot({ path: join(shots, 'scene-orbit-by-hand.png') });
    assert.deepEqual(pageErrors, []);
  });

  it("renders a colour chosen in the object's Material section", async () => {
    await page.getByRole('button', { name: 'Assets', exact: true }).click();
    const panel = page.getByRole('region', { name: 'Assets library' });
    await panel.getByRole('textbox', { name: 'Search assets' }).fill('cube');
    await panel.getByRole('listitem', { name: 'Cube', exact: true }).click();
    const rows = await page.getByRole('treeitem', { name: '3D Model', exact: true }).count();
    await page.getByRole('dialog', { name: 'Library preview' }).getByRole('button', { name: 'Add to project' }).click();
    await until(async () => (await page.getByRole('treeitem', { name: '3D Model', exact: true }).count()) === rows + 1, 'the new 3D Model layer');
    await panel.getByRole('button', { name: 'Close assets' }).click();
    await dismissBanners(page);
    await inspector().getByRole('button', { name: 'Material expand', exact: true }).click();
    const objectId = (await inspector().locator('[data-parameter-path$=".materialPreset"]').first().getAttribute('data-parameter-path')).replace(/\.materialPreset$/, '');
    const hex = inspector().getByRole('textbox', { name: 'Base Color hex', exact: true }).first();
    await hex.click();
    await hex.fill('#ff0000');
    await hex.press('Enter');
    // The object is drawn with its linked material node, which must carry the colour too.
    const redMaterial = (v) =>
      Array.isArray(v)
        ? v.some(redMaterial)
        : !!v &&
          typeof v === 'object' &&
          ((v.nodeType === 'pbrMaterial' && v.parameters?.baseColor === '#ff0000') || (v.layerId !== undefined && v.layerId !== objectId && v.params?.baseColor === '#ff0000') || Object.values(v).some(redMaterial));
    await until(() => renders.requests.some(redMaterial), "a render of the material node's red");
    if (withGpu) {
      await until(async () => {
        const shot = PNG.sync.read(await page.locator('canvas.qv-canvas-element').screenshot());
        const i = (Math.floor(shot.height / 2) * shot.width + Math.floor(shot.width / 2)) * 4;
        return shot.data[i] > 80 && shot.data[i + 1] < 40 && shot.data[i + 2] < 40;
      }, 'a red cube', 300000);
    }
    await page.screenshot({ path: join(shots, 'scene-material-red.png') });
    assert.deepEqual(pageErrors, []);
  });
});
