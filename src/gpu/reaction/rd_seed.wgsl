// Reaction-diffusion seeding: the (U, V) state of every cell from the source image, the
// random hash or the wave-break layout, then noise and seed disks.

struct SeedParams {
  width: u32, height: u32, seed_mode: u32, seed_channel: u32,
  seed_threshold: f32, seed_noise: f32, seed_seed: u32, center_seed: u32,
  center_x: f32, center_y: f32, center_radius: f32, model: u32,
  spiral_init: u32, seed_point_count: u32, _pad0: u32, _pad1: u32,
}

struct SeedPoint { x: f32, y: f32, radius: f32, polarity: f32, }

@group(0) @binding(0) var<uniform> params: SeedParams;
@group(0) @binding(1) var<storage, read> in_pixels: array<u32>;
@group(0) @binding(2) var<storage, read_write> state: array<f32>;
@group(0) @binding(3) var<storage, read> seed_points: array<SeedPoint>;

fn unit_hash(x: u32, y: u32, s: u32) -> f32 {
  var h = x * 0x27d4eb2du + y * 0x165667b1u + s * 0x9e3779b9u;
  h = h ^ (h >> 15u);
  h = h * 0x85ebca6bu;
  h = h ^ (h >> 13u);
  h = h * 0xc2b2ae35u;
  h = h ^ (h >> 16u);
  return f32(h) * 2.3283064365386963e-10;
}

fn channel(word: u32, k: u32) -> f32 { return f32((word >> (8u * k)) & 0xffu) / 255.0; }

fn luma_at(x: i32, y: i32) -> f32 {
  let cx = clamp(x, 0, i32(params.width) - 1);
  let cy = clamp(y, 0, i32(params.height) - 1);
  let w = in_pixels[u32(cy) * params.width + u32(cx)];
  return 0.2126 * channel(w, 0u) + 0.7152 * channel(w, 1u) + 0.0722 * channel(w, 2u);
}

fn edge_at(x: i32, y: i32) -> f32 {
  let gx = -luma_at(x - 1, y - 1) + luma_at(x + 1, y - 1) - 2.0 * luma_at(x - 1, y) +
           2.0 * luma_at(x + 1, y) - luma_at(x - 1, y + 1) + luma_at(x + 1, y + 1);
  let gy = -luma_at(x - 1, y - 1) - 2.0 * luma_at(x, y - 1) - luma_at(x + 1, y - 1) +
           luma_at(x - 1, y + 1) + 2.0 * luma_at(x, y + 1) + luma_at(x + 1, y + 1);
  return min(1.0, sqrt(gx * gx + gy * gy) / 4.0);
}

fn inside(x: u32, y: u32, px: f32, py: f32, radius: f32) -> bool {
  let dx = f32(x) - px * f32(params.width);
  let dy = f32(y) - py * f32(params.height);
  let r = radius * f32(params.width);
  return dx * dx + dy * dy <= r * r;
}

@compute @workgroup_size(16, 16, 1)
fn main(@builtin(global_invocation_id) gid: vec3<u32>) {
  let x = gid.x;
  let y = gid.y;
  if (x >= params.width || y >= params.height) { return; }
  let cell = y * params.width + x;
  let fhn = params.model != 0u;
  var u = select(1.0, -1.2, fhn);
  var v = select(0.0, -0.6, fhn);
  if (params.spiral_init == 1u) {
    let left = x < params.width / 2u;
    let top = y < params.height / 2u;
    u = select(-1.2, 1.0, left && top);
    v = select(-0.6, 0.5, left && !top);
    state[2u * cell] = u;
    state[2u * cell + 1u] = v;
    return;
  }
  if (params.seed_mode == 4u) {
    let r = unit_hash(x, y, params.seed_seed);
    if (fhn) { u = -1.2 + (r - 0.5); } else { v = 0.25 * r; }
  } else if (params.seed_mode != 5u) {
    let word = in_pixels[cell];
    var raw = 0.0;
    switch (params.seed_mode) {
      case 0u: { raw = luma_at(i32(x), i32(y)); }
      case 1u: { raw = edge_at(i32(x), i32(y)); }
      case 2u: { raw = select(0.0, 1.0, luma_at(i32(x), i32(y)) > params.seed_threshold); }
      case 3u: { raw = channel(word, min(params.seed_channel, 2u)); }
      default: { raw = 0.0; }
    }
    if (fhn) { u = -1.2 + 2.0 * pow(raw, 1.5); } else { v = 0.5 * raw; }
  }
  if (params.seed_noise > 0.0) {
    let n = (unit_hash(x, y, params.seed_seed ^ 0xa5a5a5a5u) - 0.5) * 2.0 * params.seed_noise;
    if (fhn) { u = clamp(u + 0.5 * n, -2.5, 2.5); } else { v = clamp(v + n, 0.0, 1.0); }
  }
  if (params.seed_point_count > 0u) {
    for (var i = 0u; i < min(params.seed_point_count, 16u); i = i + 1u) {
      let s = seed_points[i];
      if (inside(x, y, s.x, s.y, s.radius)) {
        if (fhn) {
          u = select(-1.2, 1.0, s.polarity > 0.0);
          v = select(0.5, -0.6, s.polarity > 0.0);
        } else {
          u = 0.25;
          v = select(-0.5, 0.5, s.polarity > 0.0);
        }
      }
    }
  } else if (params.center_seed == 1u && inside(x, y, params.center_x, params.center_y, params.center_radius)) {
    u = select(0.25, 1.0, fhn);
    v = select(0.5, -0.6, fhn);
  }
  state[2u * cell] = u;
  state[2u * cell + 1u] = v;
}
