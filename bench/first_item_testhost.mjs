// The edit loop's five-item 1920 x 1080 stack (image, image correction with brightness and
// contrast, Gaussian blur sigma 2, sharpen amount 50, image correction with saturation) through
// quorvane-testhost's invoke route from node, with the page's own arguments, on the CPU path
// (QUORVANE_DISABLE_GPU=1). Side by side in one run, alternating:
//   - first item changed: `render_effect_stack` with the first correction's brightness at a
//     value no call rendered before (a counter), so four items really render;
//   - first item patched: the same change as an `update_effect_params` patch;
//   - last item patched: the last correction's saturation at a new value (one item renders);
//   - cached: the stack just rendered, sent again (every item from the effect cache): the round
//     trip of the request and its 8 MB answer.
// The work of a change is its round trip minus the cached round trip (medians); goals: first
// item at most 12 ms, last item at most 3 ms.
//
//   node bench/first_item_testhost.mjs PATH-TO-quorvane-testhost    (QV_BENCH_SMOKE=1: brief)
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { percentile, startTestHost, testHostArgument, timedInvoke, writePhotoFixture } from './testhost.mjs';

const smoke = process.env.QV_BENCH_SMOKE === '1';
const hostExe = testHostArgument('first_item_testhost.mjs');
const [W, H] = smoke ? [480, 270] : [1920, 1080];
const ROUNDS = smoke ? 3 : 40;

const items = (asset, brightness, saturation) => [
  { kind: 'effect', id: 'img', type: 'image', enabled: true, parameters: { assetId: asset }, order: 0 },
  { kind: 'effect', id: 'ic1', type: 'image_correction', enabled: true, parameters: { brightnessContrast: { brightness, contrast: 10 } }, order: 1 },
  { kind: 'effect', id: 'blur', type: 'filter', enabled: true, parameters: { effectType: 'gaussian_blur', sigma: 2 }, order: 2 },
  { kind: 'effect', id: 'sh', type: 'filter', enabled: true, parameters: { effectType: 'sharpen', amount: 50 }, order: 3 },
  { kind: 'effect', id: 'ic2', type: 'image_correction', enabled: true, parameters: { hueSaturation: { saturation } }, order: 4 },
];
const pageRender = { scale: 1, sourceFrame: 0, timelineTime: null, forAnimation: false, realtimePlayback: false, seedParamMirror: false, presentNative: false, nativeAckOnly: false, nativePresentImmediate: false, sharedFrameTransport: false, temporalPreviousGeneration: null, storeTemporalFrame: false };
const pagePatch = { expectedScale: 1, quiet: false, realtimePlayback: false, sourceFrame: 0, timelineTime: null, sharedFrameTransport: false, presentNative: false };

process.env.QUORVANE_DISABLE_GPU = '1';
const dir = mkdtempSync(join(tmpdir(), 'qv-bench-first-item-'));
const photo = writePhotoFixture(join(dir, 'photo.png'), W, H);
const host = await startTestHost(hostExe, 'qv-bench-first-item-host-');
let failed = false;
try {
  const origin = new URL(host.url).origin;
  const token = new URL(host.url).searchParams.get('token');
  const call = timedInvoke(origin, token);
  // The set-up calls answer JSON.
  const setup = async (name, args) => {
    const r = await fetch(`${origin}/invoke/${name}`, { method: 'POST', headers: { 'content-type': 'application/json', 'x-quorvane-token': token, origin }, body: JSON.stringify(args) });
    const text = await r.text();
    if (r.status !== 200) throw new Error(`${name}: ${text}`);
    return text;
  };
  await setup('load_and_store_image', { path: photo });
  const asset = /asset-[^"]+/.exec(await setup('import_asset_path', { path: photo }))?.[0];
  if (!asset) throw new Error('import_asset_path answered no asset id');
  let k = 0;
  const fresh = () => 21 + 0.001 * ++k;
  let brightness = fresh();
  let saturation = fresh();
  let { generation } = await call('render_effect_stack', { items: items(asset, brightness, saturation), ...pageRender });
  const rows = { 'first item changed': [], 'first item patched': [], 'last item patched': [], cached: [] };
  const patch = async (layerId, params) => {
    const r = await call('update_effect_params', { changes: [{ layerId, params }], expectedGeneration: generation, ...pagePatch });
    generation = r.generation;
    return r.ms;
  };
  for (let round = 0; round < ROUNDS; round += 1) {
    brightness = fresh();
    let r = await call('render_effect_stack', { items: items(asset, brightness, saturation), ...pageRender });
    rows['first item changed'].push(r.ms);
    r = await call('render_effect_stack', { items: items(asset, brightness, saturation), ...pageRender });
    rows.cached.push(r.ms);
    generation = r.generation;
    brightness = fresh();
    rows['first item patched'].push(await patch('ic1', items(asset, brightness, saturation)[1].parameters));
    saturation = fresh();
    rows['last item patched'].push(await patch('ic2', items(asset, brightness, saturation)[4].parameters));
  }
  const cached = percentile(rows.cached, 50);
  for (const [name, values] of Object.entries(rows)) {
    const median = percentile(values, 50);
    const work = name === 'cached' ? '' : `, work ${(median - cached).toFixed(1)} ms`;
    console.log(`${name}: round trip median ${median.toFixed(1)} ms, p95 ${percentile(values, 95).toFixed(1)} ms${work}`);
  }
  const first = percentile(rows['first item changed'], 50) - cached;
  const last = percentile(rows['last item patched'], 50) - cached;
  console.log(`goal first item work at most 12 ms: ${first.toFixed(1)} ms ${first <= 12 ? 'met' : 'MISSED'}`);
  console.log(`goal last item work at most 3 ms: ${last.toFixed(1)} ms ${last <= 3 ? 'met' : 'MISSED'}`);
} catch (err) {
  console.error(String(err?.stack ?? err));
  failed = true;
} finally {
  await host.stop();
  rmSync(dir, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
