// Baking an Audio Beats driver region over a whole project: the page's own bake
// (`driverRegionKeyframes`, what a region edit, a frame-rate change or a new analysis runs for
// every driver) bundled from frontend/src with the front end's bundler and run in node, on a
// generated analysis of 30 minutes (86.13 analysis steps a second, 8 and 32 band series, a beat
// every 0.5 s, four onsets a second). The region covers the project at 30 fps: 54,001
// keyframes. Timed: the new driver's settings (Beat Grid, motion) at 15, 30 and 60 minutes,
// then other hit sources and rates at 30 minutes, beside a bare loop that only makes the
// 54,001 keyframe records. Medians of 5 runs after one untimed run (smoke: one run over 1
// minute).
//
//   node bench/audio_driver_bake.mjs [PATH-TO-quorvane-testhost]   (the host is not used;
//                                                                   QV_BENCH_SMOKE=1: brief)
//
// Goals: the bake grows with the length of the project, not with its square (60 minutes at
// most 3x of 30 minutes; the square would be 4x), and a 30-minute bake takes at most 10x the
// bare loop. (Bakes below about 25 minutes run disproportionately faster in node, so shorter
// lengths are shown but not compared.)
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const smoke = process.env.QV_BENCH_SMOKE === '1';
const RUNS = smoke ? 1 : 5;
const FPS = 30;
const frontend = fileURLToPath(new URL('../frontend/', import.meta.url));
const { rolldown } = createRequire(join(frontend, 'package.json'))('rolldown');

const dir = mkdtempSync(join(tmpdir(), 'qv-bench-driver-bake-'));
let bake;
try {
  const entry = join(dir, 'entry.ts');
  writeFileSync(entry, `export { driverRegionKeyframes } from ${JSON.stringify(join(frontend, 'src/audio/drivers/bakeRegion.ts'))};\n`);
  const bundle = await rolldown({ input: entry, platform: 'node', logLevel: 'silent' });
  const file = join(dir, 'bake.mjs');
  await bundle.write({ file, format: 'esm' });
  await bundle.close();
  ({ driverRegionKeyframes: bake } = await import(pathToFileURL(file).href));
} finally {
  rmSync(dir, { recursive: true, force: true });
}

/** A generated analysis of `secs` seconds, the same for every run. */
function analysisOf(secs) {
  const rateHz = 44100 / 512;
  const n = Math.ceil(secs * rateHz);
  let seed = 7;
  const rnd = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;
  const series = () => Array.from({ length: n }, rnd);
  const edges = (count) => Array.from({ length: count + 1 }, (_, i) => (i === count ? 22050 : 20 * Math.exp((Math.log(22050 / 20) * i) / count)));
  const beats = [];
  for (let t = 0.25; t < secs; t += 0.5) beats.push({ time: t + (rnd() - 0.5) * 0.01, strength: 0.5 + rnd() / 2 });
  const onsets = [];
  for (let t = 0.1; t < secs; t += 0.25) onsets.push({ time: t + rnd() * 0.05, strength: rnd() });
  return {
    rateHz, durationSecs: secs, rms: series(), bands: Array.from({ length: 8 }, series), bandEdgesHz: edges(8),
    detailedBands: Array.from({ length: 32 }, series), detailedBandEdgesHz: edges(32), onsets, beats,
    drumHits: { kick: beats.map((b) => ({ time: b.time + 0.01, strength: b.strength })) },
    tempo: { bpm: 120, confidence: 0.9, intervalSecs: 0.5, phaseSecs: 0.25 },
  };
}

function region(secs, mode, parameters, fields = {}) {
  return {
    id: 'driver', trackId: 'track', presetType: 'audio-onset', startTime: 0, endTime: secs, baselineValue: 20, parameterRange: { min: 0, max: 100 },
    overflow: 'wrap', loop: false, audioDriverMode: mode, parameters: { amplitude: 50, gain: 100, useBeatGrid: true, decay: 0.3, ...parameters }, ...fields,
  };
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
let analysis = null; // the last one made (the same for the same length)
function timeBake(secs, inst) {
  if (analysis?.durationSecs !== secs) analysis = analysisOf(secs);
  const audio = { analysis, placement: { offsetSec: 0 }, manualMasterTempo: null };
  const ctx = { fps: FPS, range: { min: 0, max: 100 }, projectDuration: secs };
  const times = [];
  let keys = bake(inst, ctx, audio, () => 'k').length; // warm-up, not timed
  for (let r = 0; r < RUNS; r += 1) {
    const started = performance.now();
    keys = bake(inst, ctx, audio, () => 'k').length;
    times.push(performance.now() - started);
  }
  if (keys !== Math.round(secs * FPS) + 1) throw new Error(`expected ${Math.round(secs * FPS) + 1} keyframes, baked ${keys}`);
  return median(times);
}

const lengths = smoke ? [60] : [900, 1800, 3600];
const project = smoke ? 60 : 1800;
const grow = lengths.map((secs) => [secs, timeBake(secs, region(secs, 'motion', { hitSource: 'beat' }))]);
for (const [secs, ms] of grow) console.log(`Beat Grid 1/1, motion, ${secs / 60} min: ${ms.toFixed(1)} ms`);

const others = [
  ['Beat Grid 1/1, direct', region(project, 'direct', { hitSource: 'beat' })],
  ['Beat Grid 1/2, motion', region(project, 'motion', { hitSource: 'beat', subdivision: 2 })],
  ['Beat Grid 4/1, direct', region(project, 'direct', { hitSource: 'beat', beatInterval: 4 })],
  ['All Transients, motion, smooth hits', region(project, 'motion', { hitSource: 'onset' }, { motionHitResponse: 'smooth' })],
  ['Kick, direct', region(project, 'direct', { hitSource: 'kick' })],
  ['Custom hits 60-160 Hz, direct', region(project, 'direct', { hitSource: 'custom' })],
];
for (const [name, inst] of others) console.log(`${name}, ${project / 60} min: ${timeBake(project, inst).toFixed(1)} ms`);

const bare = [];
for (let r = 0; r < RUNS; r += 1) {
  const started = performance.now();
  const n = Math.round(project * FPS);
  const keys = Array.from({ length: n + 1 }, (_, i) => ({ id: 'k', timestamp: i / FPS, value: 20 + (i % 100), interpolation: 'linear', presetInstanceId: 'driver' }));
  if (keys.length !== n + 1) throw new Error('bare loop');
  bare.push(performance.now() - started);
}
const bareMs = median(bare);
console.log(`bare loop of ${Math.round(project * FPS) + 1} keyframe records: ${bareMs.toFixed(2)} ms`);
if (!smoke) {
  const at = (secs) => grow.find(([s]) => s === secs)[1];
  const growth = at(3600) / at(1800);
  console.log(`60 min / 30 min: ${growth.toFixed(2)}x (goal at most 3x: ${growth <= 3 ? 'met' : 'missed'})`);
  const ratio = at(1800) / bareMs;
  console.log(`30 min bake / bare loop: ${ratio.toFixed(1)}x (goal at most 10x: ${ratio <= 10 ? 'met' : 'missed'})`);
}
