// Shared helpers of the cell, tile, shard and surface programs on the per-pixel block: the
// lattice hash, the jittered Voronoi search (nearest and second nearest feature points), the
// clamped coverage-weighted bilinear sample, the alpha-weighted blend, and the gradient and
// value noises of the surfaces. Programs place this text before their own body.

fn fetch_pixel(x: i32, y: i32) -> vec4<f32> {
  let cx = u32(clamp(x, 0, i32(params.width) - 1));
  let cy = u32(clamp(y, 0, i32(params.height) - 1));
  return unpack_rgba(in_pixels[cy * params.width + cx]);
}

const SALT_JITTER_X: u32 = 0x9E3779B9u;
const SALT_JITTER_Y: u32 = 0xA341316Cu;
const SALT_ROTATION: u32 = 0xC8013EA4u;

fn tess_hash(x: i32, y: i32, seed: u32) -> u32 {
  var h = (bitcast<u32>(x) * 73856093u) ^ (bitcast<u32>(y) * 19349663u) ^ (seed * 83492791u);
  h = h ^ (h >> 13u);
  h = h * 1274126177u;
  h = h ^ (h >> 16u);
  return h;
}

fn tess_hash01(x: i32, y: i32, seed: u32) -> f32 {
  return f32(tess_hash(x, y, seed)) / 4294967295.0;
}

fn tess_cell_signed(cell: vec2<i32>, seed: u32, salt: u32, scale: f32) -> f32 {
  return (tess_hash01(cell.x, cell.y, seed ^ salt) - 0.5) * 2.0 * scale;
}

struct VoronoiHit {
  cell: vec2<i32>,
  cell2: vec2<i32>,
  centre: vec2<f32>,
  f1: f32,
  f2: f32,
};

fn tess_voronoi_nearest(p: vec2<f32>, seed: u32, jitter: f32, size: f32) -> VoronoiHit {
  let base = vec2<i32>(floor(p / size));
  var hit: VoronoiHit;
  var d1 = 3.4e38;
  var d2 = 3.4e38;
  for (var dy = -1; dy <= 1; dy = dy + 1) {
    for (var dx = -1; dx <= 1; dx = dx + 1) {
      let c = base + vec2<i32>(dx, dy);
      let f = (vec2<f32>(c) + vec2<f32>(0.5) +
               (vec2<f32>(tess_hash01(c.x, c.y, seed ^ SALT_JITTER_X),
                          tess_hash01(c.x, c.y, seed ^ SALT_JITTER_Y)) - vec2<f32>(0.5)) * jitter) * size;
      let e = p - f;
      let d = e.x * e.x + e.y * e.y;
      if (d < d1) {
        d2 = d1;
        hit.cell2 = hit.cell;
        d1 = d;
        hit.cell = c;
        hit.centre = f;
      } else if (d < d2) {
        d2 = d;
        hit.cell2 = c;
      }
    }
  }
  hit.f1 = sqrt(d1);
  hit.f2 = sqrt(d2);
  return hit;
}

// Bilinear with the frame's edge clamped; coverage-weighted unless all four alphas agree.
fn tess_sample_bilinear(sx: f32, sy: f32) -> vec4<f32> {
  let x0 = floor(sx);
  let y0 = floor(sy);
  let tx = sx - x0;
  let ty = sy - y0;
  let ix = i32(x0);
  let iy = i32(y0);
  let t0 = fetch_pixel(ix, iy);
  let t1 = fetch_pixel(ix + 1, iy);
  let t2 = fetch_pixel(ix, iy + 1);
  let t3 = fetch_pixel(ix + 1, iy + 1);
  let w0 = (1.0 - tx) * (1.0 - ty);
  let w1 = tx * (1.0 - ty);
  let w2 = (1.0 - tx) * ty;
  let w3 = tx * ty;
  if (t0.a == t1.a && t0.a == t2.a && t0.a == t3.a && t0.a > 0.0) {
    let rgb = t0.rgb * w0 + t1.rgb * w1 + t2.rgb * w2 + t3.rgb * w3;
    return vec4<f32>(rgb, t0.a);
  }
  let k = vec4<f32>(w0 * t0.a, w1 * t1.a, w2 * t2.a, w3 * t3.a);
  let total = k.x + k.y + k.z + k.w;
  if (total <= 1e-6) { return vec4<f32>(0.0); }
  let rgb = t0.rgb * k.x + t1.rgb * k.y + t2.rgb * k.z + t3.rgb * k.w;
  return vec4<f32>(rgb / total, total);
}

fn tess_blend(p: vec4<f32>, c: vec4<f32>, strength: f32) -> vec4<f32> {
  let t = clamp(strength, 0.0, 1.0);
  let kp = p.a * (1.0 - t);
  let kc = c.a * t;
  let a = kp + kc;
  if (a <= 1e-6) { return vec4<f32>(0.0); }
  return vec4<f32>((p.rgb * kp + c.rgb * kc) / a, a);
}

fn tess_feature_point(c: vec2<i32>, seed: u32, jitter: f32, size: f32) -> vec2<f32> {
  return (vec2<f32>(c) + vec2<f32>(0.5) +
          (vec2<f32>(tess_hash01(c.x, c.y, seed ^ SALT_JITTER_X),
                     tess_hash01(c.x, c.y, seed ^ SALT_JITTER_Y)) - vec2<f32>(0.5)) * jitter) * size;
}

// Gradient noise on the integer lattice: the corner gradient by hash & 3, quintic fade.
fn td_perlin2(px: f32, py: f32, seed: u32) -> f32 {
  let ix = i32(floor(px));
  let iy = i32(floor(py));
  let fx = px - floor(px);
  let fy = py - floor(py);
  var corners = array<f32, 4>(0.0, 0.0, 0.0, 0.0);
  for (var k = 0; k < 4; k = k + 1) {
    let cx = k & 1;
    let cy = k >> 1;
    let dx = fx - f32(cx);
    let dy = fy - f32(cy);
    let g = tess_hash(ix + cx, iy + cy, seed) & 3u;
    var v = dx + dy;
    if (g == 1u) { v = -dx + dy; }
    if (g == 2u) { v = dx - dy; }
    if (g == 3u) { v = -dx - dy; }
    corners[k] = v;
  }
  let ux = fx * fx * fx * (fx * (fx * 6.0 - 15.0) + 10.0);
  let uy = fy * fy * fy * (fy * (fy * 6.0 - 15.0) + 10.0);
  let n = mix(mix(corners[0], corners[1], ux), mix(corners[2], corners[3], ux), uy);
  return clamp(n * 1.4142135, -1.0, 1.0);
}

// Four octaves of the gradient noise (seeds seed + i x 131071), mapped to 0..1.
fn td_fbm01(px: f32, py: f32, seed: u32) -> f32 {
  var sum = 0.0;
  var amp = 1.0;
  var freq = 1.0;
  for (var i = 0u; i < 4u; i = i + 1u) {
    sum = sum + td_perlin2(px * freq, py * freq, seed + 131071u * i) * amp;
    amp = amp * 0.5;
    freq = freq * 2.0;
  }
  return clamp(sum / 1.875 * 0.5 + 0.5, 0.0, 1.0);
}

// The finaliser of the value noise: h ^= h >> 16, x 0x7feb352d, h ^= h >> 15, x 0x846ca68b,
// h ^= h >> 16, as 0..1.
fn fg_finalise(v: u32) -> f32 {
  var h = v;
  h = h ^ (h >> 16u);
  h = h * 0x7feb352du;
  h = h ^ (h >> 15u);
  h = h * 0x846ca68bu;
  h = h ^ (h >> 16u);
  return f32(h) / 4294967295.0;
}

// One draw of a seed under a small fixed salt.
fn surface_hash01(seed: u32, salt: u32) -> f32 {
  return fg_finalise(seed ^ (salt * 0x9e3779b9u));
}

fn fg_hash_grid(x: i32, y: i32, seed: u32, salt: u32) -> f32 {
  var h = seed ^ (salt * 0x9e3779b9u);
  h = h ^ (bitcast<u32>(x) * 0x85ebca6bu);
  h = (h << 13u) | (h >> 19u);
  h = h ^ (bitcast<u32>(y) * 0xc2b2ae35u);
  return fg_finalise(h);
}

fn fg_value_noise(p: vec2<f32>, seed: u32, salt: u32) -> f32 {
  let i = floor(p);
  let f = p - i;
  let u = f * f * f * (f * (f * 6.0 - 15.0) + 10.0);
  let xi = i32(i.x);
  let yi = i32(i.y);
  let a = fg_hash_grid(xi, yi, seed, salt);
  let b = fg_hash_grid(xi + 1, yi, seed, salt);
  let c = fg_hash_grid(xi, yi + 1, seed, salt);
  let d = fg_hash_grid(xi + 1, yi + 1, seed, salt);
  return mix(mix(a, b, u.x), mix(c, d, u.x), u.y);
}

// Four octaves of value noise (amplitude 0.58 falling by 0.52, frequency x 2.03, salt plus
// 101 per octave), normalised to 0..1.
fn fg_fbm_noise(p: vec2<f32>, seed: u32, salt: u32) -> f32 {
  var amplitude = 0.58;
  var frequency = 1.0;
  var sum = 0.0;
  var total = 0.0;
  for (var octave = 0u; octave < 4u; octave = octave + 1u) {
    sum = sum + amplitude * fg_value_noise(p * frequency, seed, salt + octave * 101u);
    total = total + amplitude;
    amplitude = amplitude * 0.52;
    frequency = frequency * 2.03;
  }
  return sum / total;
}
