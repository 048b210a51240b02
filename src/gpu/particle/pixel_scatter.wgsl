// Pixel scatter: clear the accumulators, throw every source pixel to its landing cell
// (integer atomic sums of its four channels and a count), resolve each cell to the rounded
// mean or the gap colour. Integer sums do not depend on the order the threads run in.

struct ScatterParams {
  width: u32,
  height: u32,
  mode: u32,
  gap_mode: u32,
  amount: f32,
  center_x: f32,
  center_y: f32,
  dir_x: f32,
  dir_y: f32,
  reassembly: f32,
  spread: f32,
  inv_scale: f32,
  seed: u32,
  _pad0: u32,
  _pad1: u32,
  _pad2: u32,
};

@group(0) @binding(0) var<uniform> P: ScatterParams;
@group(0) @binding(1) var<storage, read> src_pixels: array<u32>;
@group(0) @binding(2) var<storage, read_write> accum: array<atomic<u32>>;
@group(0) @binding(3) var<storage, read_write> out_pixels: array<u32>;

const TAU: f32 = 6.2831853;

fn ps_hash(x: u32, y: u32, seed: u32) -> u32 {
  var h = x * 668265261u + y * 2654435769u + seed * 2246822507u;
  h = h ^ (h >> 15u);
  h = h * 2246822507u;
  h = h ^ (h >> 13u);
  h = h * 3266489909u;
  h = h ^ (h >> 16u);
  return h;
}

fn ps_hash01(x: u32, y: u32, seed: u32) -> f32 {
  return f32(ps_hash(x, y, seed) & 16777215u) / 16777215.0;
}

fn fade(t: f32) -> f32 {
  return t * t * t * (t * (t * 6.0 - 15.0) + 10.0);
}

fn corner(ix: i32, iy: i32, seed: u32, dx: f32, dy: f32) -> f32 {
  var h = (u32(ix) * 73856093u) ^ (u32(iy) * 19349663u) ^ (seed * 83492791u);
  h = h ^ (h >> 13u);
  h = h * 1274126177u;
  h = h ^ (h >> 16u);
  switch (h & 3u) {
    case 0u: { return dx + dy; }
    case 1u: { return -dx + dy; }
    case 2u: { return dx - dy; }
    default: { return -dx - dy; }
  }
}

fn lerp1(a: f32, b: f32, t: f32) -> f32 {
  return a + (b - a) * t;
}

fn scatter_noise(x: f32, y: f32, seed: u32) -> f32 {
  let fx0 = floor(x);
  let fy0 = floor(y);
  let ix = i32(fx0);
  let iy = i32(fy0);
  let fx = x - fx0;
  let fy = y - fy0;
  let u = fade(fx);
  let v = fade(fy);
  let left = lerp1(corner(ix, iy, seed, fx, fy), corner(ix, iy + 1, seed, fx, fy - 1.0), v);
  let right = lerp1(corner(ix + 1, iy, seed, fx - 1.0, fy),
                    corner(ix + 1, iy + 1, seed, fx - 1.0, fy - 1.0), v);
  return lerp1(left, right, u);
}

fn in_frame(gid: vec3<u32>) -> bool {
  return gid.x < P.width && gid.y < P.height;
}

@compute @workgroup_size(16, 16, 1)
fn clear(@builtin(global_invocation_id) gid: vec3<u32>) {
  if (!in_frame(gid)) { return; }
  let base = (gid.y * P.width + gid.x) * 5u;
  for (var c = 0u; c < 5u; c = c + 1u) {
    atomicStore(&accum[base + c], 0u);
  }
}

@compute @workgroup_size(16, 16, 1)
fn scatter(@builtin(global_invocation_id) gid: vec3<u32>) {
  if (!in_frame(gid)) { return; }
  let x = gid.x;
  let y = gid.y;
  let fx = f32(x);
  let fy = f32(y);
  let magnitude = P.amount * ((1.0 - P.spread) + P.spread * ps_hash01(x, y, P.seed + 101u));
  var dir = vec2<f32>(P.dir_x, P.dir_y);
  if (P.mode == 0u) {
    let rx = fx - P.center_x;
    let ry = fy - P.center_y;
    let len = sqrt(rx * rx + ry * ry);
    if (len > 0.0001) {
      dir = vec2<f32>(rx / len, ry / len);
    } else {
      let a = ps_hash01(x, y, P.seed + 211u) * TAU;
      dir = vec2<f32>(cos(a), sin(a));
    }
  } else if (P.mode == 1u) {
    let g = clamp(scatter_noise(fx * P.inv_scale, fy * P.inv_scale, P.seed) * 1.4142135, -1.0, 1.0);
    let a = g * TAU;
    dir = vec2<f32>(cos(a), sin(a));
  } else if (P.mode == 2u) {
    let j = (ps_hash01(x, y, P.seed + 307u) - 0.5) * 0.6;
    let len = sqrt(j * j + 1.0);
    dir = vec2<f32>(j / len, 1.0 / len);
  }
  let k = magnitude * (1.0 - P.reassembly);
  let lx = floor(fx + dir.x * k + 0.5);
  let ly = floor(fy + dir.y * k + 0.5);
  if (!(lx >= 0.0 && lx < f32(P.width)) || !(ly >= 0.0 && ly < f32(P.height))) { return; }
  let src = src_pixels[y * P.width + x];
  let base = (u32(ly) * P.width + u32(lx)) * 5u;
  atomicAdd(&accum[base], src & 255u);
  atomicAdd(&accum[base + 1u], (src >> 8u) & 255u);
  atomicAdd(&accum[base + 2u], (src >> 16u) & 255u);
  atomicAdd(&accum[base + 3u], src >> 24u);
  atomicAdd(&accum[base + 4u], 1u);
}

@compute @workgroup_size(16, 16, 1)
fn resolve(@builtin(global_invocation_id) gid: vec3<u32>) {
  if (!in_frame(gid)) { return; }
  let i = gid.y * P.width + gid.x;
  let base = i * 5u;
  let w = atomicLoad(&accum[base + 4u]);
  if (w == 0u) {
    if (P.gap_mode == 1u) {
      out_pixels[i] = src_pixels[i];
    } else if (P.gap_mode == 2u) {
      out_pixels[i] = 0xFF000000u;
    } else {
      out_pixels[i] = 0u;
    }
    return;
  }
  let half = w / 2u;
  let r = (atomicLoad(&accum[base]) + half) / w;
  let g = (atomicLoad(&accum[base + 1u]) + half) / w;
  let b = (atomicLoad(&accum[base + 2u]) + half) / w;
  let a = (atomicLoad(&accum[base + 3u]) + half) / w;
  out_pixels[i] = r | (g << 8u) | (b << 16u) | (a << 24u);
}
