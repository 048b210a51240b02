// Renders the embedded images of the built-in presets: for each built-in preset, its preview
// (1024 x 1024 still, or 768 x 768 animated for a preset with animation) and its 256 x 256
// still thumbnail, through the real renderer of a running quorvane-testhost, over the
// preset's own painted demo photograph.
//
//   node tools/preset_previews/render_previews.mjs PATH-TO-quorvane-testhost [OUT-FOLDER]
//        [--still-quality 65] [--thumbnail-quality 78] [--animated-quality 55] [--animated-fps 8]
//        [--animated-size 768] [--jobs 1] [--only ID,ID...]
//
// OUT-FOLDER defaults to frontend/src/library/presets/images; previews go to preview/ID.webp,
// thumbnails to thumbnail/ID.webp. The host answers lossy WebP at a high quality; the images
// are encoded again at the qualities above (and an animation at the given rate and longer
// side, each kept frame lasting as long as the frames it stands for), so that the page
// carries small files.
// Needs webpmux, dwebp, cwebp and img2webp (Debian package webp), and a GPU adapter for the
// host: without one, point the Vulkan loader at a software driver (VK_ICD_FILENAMES). Every
// file is written to a temporary name beside it and renamed into place; a failed preset leaves
// its old files, and a render of one flat colour is reported as a failure and not kept.
import { spawn, spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { request as httpRequest } from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const repo = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const args = process.argv.slice(2);
const option = (name, fallback) => {
  const i = args.indexOf(name);
  if (i < 0) return fallback;
  const [, value] = args.splice(i, 2);
  const n = Number(value);
  if (!Number.isFinite(n) || n <= 0) throw new Error(`${name} needs a positive number, not ${value}`);
  return n;
};
const stillQuality = option('--still-quality', 65);
const thumbnailQuality = option('--thumbnail-quality', 78);
const animatedQuality = option('--animated-quality', 55);
const animatedFps = option('--animated-fps', 8);
const animatedSize = option('--animated-size', 768);
const jobs = option('--jobs', 1);
const onlyAt = args.indexOf('--only');
const only = onlyAt < 0 ? null : new Set(args.splice(onlyAt, 2)[1].split(','));
const [hostExe, outArg] = args;
if (!hostExe) {
  console.error('usage: node tools/preset_previews/render_previews.mjs PATH-TO-quorvane-testhost [OUT-FOLDER] [options]');
  process.exit(2);
}
const out = resolve(outArg ?? join(repo, 'frontend/src/library/presets/images'));

function run(cmd, argv) {
  const r = spawnSync(cmd, argv, { encoding: 'utf8' });
  if (r.error) throw new Error(`${cmd}: ${r.error.message}`);
  if (r.status !== 0) throw new Error(`${cmd} ${argv.join(' ')} failed: ${r.stderr}`);
  return r.stdout;
}

function writeAtomically(path, bytes) {
  mkdirSync(dirname(path), { recursive: true });
  const tmp = `${path}.tmp-${process.pid}`;
  writeFileSync(tmp, bytes);
  renameSync(tmp, path);
}

// ---- The host --------------------------------------------------------------------------------

const work = mkdtempSync(join(tmpdir(), 'qv-preset-previews-'));
const host = spawn(hostExe, ['--port', '0'], {
  stdio: ['ignore', 'pipe', 'pipe'],
  env: { ...process.env, XDG_DATA_HOME: join(work, 'data'), XDG_CACHE_HOME: join(work, 'cache'), NO_COLOR: '1' },
});
let hostOut = '';
host.stdout.on('data', (c) => (hostOut += c));
host.stderr.on('data', (c) => (hostOut += c));

const started = await new Promise((resolveStart, reject) => {
  const t0 = Date.now();
  const poll = () => {
    const m = /^quorvane-testhost listening on (http:\/\/127\.0\.0\.1:\d+\/\?token=([0-9a-f]{64}))$/m.exec(hostOut);
    if (m) return resolveStart({ url: m[1], token: m[2] });
    if (host.exitCode !== null) return reject(new Error(`quorvane-testhost exited with ${host.exitCode}: ${hostOut}`));
    if (Date.now() - t0 > 30000) return reject(new Error(`quorvane-testhost did not start: ${hostOut}`));
    setTimeout(poll, 50);
  };
  poll();
});

// A long animation renders for minutes on a software GPU driver: no time limit on the answer.
function invoke(name, body) {
  const data = JSON.stringify(body);
  return new Promise((resolveCall, reject) => {
    const req = httpRequest(
      new URL(`/invoke/${encodeURIComponent(name)}`, started.url),
      // A connection of its own: the host closes a connection kept open for too long.
      { method: 'POST', agent: false, headers: { 'x-quorvane-token': started.token, 'content-type': 'application/json', 'content-length': Buffer.byteLength(data) } },
      (res) => {
        const chunks = [];
        res.on('data', (c) => chunks.push(c));
        res.on('end', () => {
          const text = Buffer.concat(chunks).toString('utf8');
          if (res.statusCode !== 200) return reject(new Error(`${name}: ${text}`));
          try {
            resolveCall(JSON.parse(text));
          } catch (err) {
            reject(err);
          }
        });
        res.on('error', reject);
      },
    );
    req.on('error', reject);
    req.end(data);
  });
}

// ---- Encoding ---------------------------------------------------------------------------------

/** The frames of an animated WebP as PNG files of `dir`, with each frame's duration (ms). */
function framesOf(webp, dir) {
  const info = run('webpmux', ['-info', webp]);
  const rows = info.split('\n').filter((l) => /^\s*\d+:/.test(l));
  return rows.map((row, i) => {
    // "No.: width height alpha x_offset y_offset duration dispose blend image_size compression"
    const cells = row.trim().split(/\s+/);
    const [width, height, , x, y, duration] = cells.slice(1).map(Number);
    const frame = join(dir, `frame-${i}.webp`);
    run('webpmux', ['-get', 'frame', String(i + 1), webp, '-o', frame]);
    if (x !== 0 || y !== 0) throw new Error(`frame ${i + 1} of ${webp} is a part frame (${width} x ${height} at ${x}, ${y})`);
    const png = join(dir, `frame-${i}.png`);
    // The longer side scaled down to the animation's size; never up.
    const scale = Math.min(1, animatedSize / Math.max(width, height));
    const resize = scale < 1 ? ['-scale', String(Math.round(width * scale)), String(Math.round(height * scale))] : [];
    run('dwebp', [frame, ...resize, '-o', png]);
    return { png, duration: Number.isFinite(duration) ? duration : 0 };
  });
}

/** A PNG file encoded as a still WebP at `quality`. */
function encodePng(png, quality, dir, name) {
  const dst = join(dir, `${name}.webp`);
  run('cwebp', ['-quiet', '-q', String(quality), '-m', '6', '-metadata', 'none', png, '-o', dst]);
  return readFileSync(dst);
}

/** A still encoded again at `quality`. */
function encodeStill(bytes, quality, dir, name) {
  const src = join(dir, `${name}-in.webp`);
  const png = join(dir, `${name}.png`);
  writeFileSync(src, bytes);
  run('dwebp', [src, '-o', png]);
  return encodePng(png, quality, dir, name);
}

/** An animation encoded again at `fps` (frames dropped evenly, durations summed) and `quality`;
 *  `moving` false when every frame is the same and a still was made. */
function encodeAnimation(bytes, dir, name) {
  const src = join(dir, `${name}-in.webp`);
  writeFileSync(src, bytes);
  const frames = framesOf(src, dir);
  const first = readFileSync(frames[0].png);
  // Frames that never change make a still.
  if (frames.every((f) => readFileSync(f.png).equals(first))) return { bytes: encodePng(frames[0].png, stillQuality, dir, name), moving: false };
  const total = frames.reduce((s, f) => s + f.duration, 0);
  const keep = Math.max(2, Math.min(frames.length, Math.round((total / 1000) * animatedFps)));
  const argv = ['-loop', '0', '-lossy', '-q', String(animatedQuality), '-m', '6'];
  for (let k = 0; k < keep; k++) {
    const from = Math.floor((k * frames.length) / keep);
    const to = Math.floor(((k + 1) * frames.length) / keep);
    const duration = frames.slice(from, to).reduce((s, f) => s + f.duration, 0);
    argv.push('-d', String(Math.max(1, Math.round(duration))), frames[from].png);
  }
  const dst = join(dir, `${name}.webp`);
  run('img2webp', [...argv, '-o', dst]);
  return { bytes: readFileSync(dst), moving: true };
}

/** The spread of brightness (0 to 255) of a still WebP: its luma plane's largest minus smallest value. */
function lumaSpread(bytes, dir) {
  const src = join(dir, 'spread.webp');
  const pgm = join(dir, 'spread.pgm');
  writeFileSync(src, bytes);
  run('dwebp', [src, '-pgm', '-o', pgm]);
  // "P5\n{w} {h+h/2}\n255\n" then the Y plane (w x h) and the chroma planes below it.
  const data = readFileSync(pgm);
  const m = /^P5\s+(\d+)\s+(\d+)\s+255\s/.exec(data.subarray(0, 64).toString('latin1'));
  if (!m) throw new Error('dwebp wrote no PGM');
  const width = Number(m[1]);
  const lumaRows = Math.round((Number(m[2]) * 2) / 3);
  const luma = data.subarray(m[0].length, m[0].length + width * lumaRows);
  let lo = 255;
  let hi = 0;
  for (const v of luma) {
    if (v < lo) lo = v;
    if (v > hi) hi = v;
  }
  return hi - lo;
}

// A render of nearly one flat colour shows nothing of the look: such a preset keeps no images
// (the page then says "Preview unavailable").
const FLAT_SPREAD = 16;

const webpOf = (dataUrl) => {
  const m = /^data:image\/webp;base64,(.*)$/s.exec(dataUrl);
  if (!m) throw new Error('the host answered no WebP data address');
  return Buffer.from(m[1], 'base64');
};

// ---- The presets -------------------------------------------------------------------------------

let failed = 0;
try {
  const catalog = await invoke('get_presets', {});
  const builtins = catalog.filter((p) => p.builtin === true && (!only || only.has(p.id)));
  console.log(`${builtins.length} built-in presets`);
  const renderOne = async (preset, n) => {
    const dir = join(work, preset.id);
    mkdirSync(dir, { recursive: true });
    try {
      const animated = Array.isArray(preset.animation?.tracks) && preset.animation.tracks.length > 0;
      const preview = await invoke('generate_catalog_preview', { kind: 'preset', id: preset.id });
      const previewBytes = Buffer.from(preview.data, 'base64');
      const { bytes: small, moving } = animated ? encodeAnimation(previewBytes, dir, 'preview') : { bytes: encodeStill(previewBytes, stillQuality, dir, 'preview'), moving: false };
      const thumb = webpOf(await invoke('generate_preset_preview', { presetId: preset.id, force: true, thumbnail: true }));
      const smallThumb = encodeStill(thumb, thumbnailQuality, dir, 'thumbnail');
      const spread = lumaSpread(smallThumb, dir);
      if (spread <= FLAT_SPREAD) throw new Error(`the render is one flat colour (brightness spread ${spread}); no images kept`);
      writeAtomically(join(out, 'preview', `${preset.id}.webp`), small);
      writeAtomically(join(out, 'thumbnail', `${preset.id}.webp`), smallThumb);
      console.log(`${n + 1}/${builtins.length} ${preset.id}: preview ${small.length} bytes${animated ? (moving ? ' (animated)' : ' (animated preset whose frames do not change: a still)') : ''}, thumbnail ${smallThumb.length} bytes`);
    } catch (err) {
      failed += 1;
      console.error(`${n + 1}/${builtins.length} ${preset.id} failed: ${err.message}`);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  };
  // One at a time unless asked: encoding holds this process, and a long answer arriving
  // meanwhile can be cut off by the host.
  let next = 0;
  await Promise.all(
    Array.from({ length: jobs }, async () => {
      while (next < builtins.length) {
        const n = next++;
        await renderOne(builtins[n], n);
      }
    }),
  );
} finally {
  host.kill('SIGTERM');
  await new Promise((r) => (host.exitCode !== null ? r() : host.once('exit', r)));
  rmSync(work, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
