// Shared cell helpers of the cell, tile and shard programs on the per-pixel block: the
// lattice hash, the jittered Voronoi search (nearest and second nearest feature points), the
// clamped coverage-weighted bilinear sample and the alpha-weighted blend. Programs place
// this text before their own body.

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
