// Wavelet smear: the integer Haar transform (S-transform by lifting) of the three colour
// planes over 1..3 levels, detail coefficients displaced inside their own subband, the exact
// inverse. Planes are i32 values at c * W * H + y * W + x in two ping-pong buffers; every
// lift and smear invocation writes its element, copying through outside the active region.
// The same integer steps and single-precision offsets as the CPU kernel.

struct GlobalParams {
  width: u32,
  height: u32,
  levels: u32,
  smear_mode: u32,
  smear_px: f32,
  dir_x: f32,
  dir_y: f32,
  level_falloff: f32,
  include_approx: u32,
  seed: u32,
  _pad0: u32,
  _pad1: u32,
};

struct PassParams {
  active_w: u32,
  active_h: u32,
  level: u32,
  in_is_a: u32,
};

@group(0) @binding(0) var<uniform> g: GlobalParams;
@group(0) @binding(1) var<uniform> pp: PassParams;
@group(0) @binding(2) var<storage, read> in_pixels: array<u32>;
@group(0) @binding(3) var<storage, read_write> buf_a: array<i32>;
@group(0) @binding(4) var<storage, read_write> buf_b: array<i32>;
@group(0) @binding(5) var<storage, read_write> out_pixels: array<u32>;

fn plane_index(c: u32, x: u32, y: u32) -> u32 {
  return c * g.width * g.height + y * g.width + x;
}

fn read_src(i: u32) -> i32 {
  if (pp.in_is_a == 1u) {
    return buf_a[i];
  }
  return buf_b[i];
}

fn write_dst(i: u32, v: i32) {
  if (pp.in_is_a == 1u) {
    buf_b[i] = v;
  } else {
    buf_a[i] = v;
  }
}

fn inside(id: vec3<u32>) -> bool {
  return id.x < g.width && id.y < g.height && id.z < 3u;
}

@compute @workgroup_size(16, 16, 1)
fn load(@builtin(global_invocation_id) id: vec3<u32>) {
  if (id.x >= g.width || id.y >= g.height) {
    return;
  }
  let c = unpack_rgba(in_pixels[id.y * g.width + id.x]);
  buf_a[plane_index(0u, id.x, id.y)] = i32(c.r);
  buf_a[plane_index(1u, id.x, id.y)] = i32(c.g);
  buf_a[plane_index(2u, id.x, id.y)] = i32(c.b);
}

// The forward lift of position p of a run of n values read by `at`.
fn forward_value(p: u32, n: u32, c: u32, x: u32, y: u32, along_x: bool) -> i32 {
  let low = (n + 1u) / 2u;
  let half = n / 2u;
  var i0: u32;
  var i1: u32;
  if (p < half) {
    i0 = 2u * p;
    i1 = 2u * p + 1u;
  } else if (p < low) {
    i0 = n - 1u;
    i1 = n - 1u;
  } else {
    i0 = 2u * (p - low);
    i1 = i0 + 1u;
  }
  var a: i32;
  var b: i32;
  if (along_x) {
    a = read_src(plane_index(c, i0, y));
    b = read_src(plane_index(c, i1, y));
  } else {
    a = read_src(plane_index(c, x, i0));
    b = read_src(plane_index(c, x, i1));
  }
  if (p < half) {
    return a + ((b - a) >> 1u);
  } else if (p < low) {
    return a;
  }
  return b - a;
}

fn inverse_value(p: u32, n: u32, c: u32, x: u32, y: u32, along_x: bool) -> i32 {
  let low = (n + 1u) / 2u;
  var s_at: u32;
  var d_at: u32;
  if (n % 2u == 1u && p == n - 1u) {
    s_at = low - 1u;
    d_at = low - 1u;
  } else {
    s_at = p / 2u;
    d_at = low + p / 2u;
  }
  var s: i32;
  var d: i32;
  if (along_x) {
    s = read_src(plane_index(c, s_at, y));
    d = read_src(plane_index(c, d_at, y));
  } else {
    s = read_src(plane_index(c, x, s_at));
    d = read_src(plane_index(c, x, d_at));
  }
  if (n % 2u == 1u && p == n - 1u) {
    return s;
  }
  let a = s - (d >> 1u);
  if (p % 2u == 0u) {
    return a;
  }
  return a + d;
}

@compute @workgroup_size(16, 16, 1)
fn fwd_row(@builtin(global_invocation_id) id: vec3<u32>) {
  if (!inside(id)) {
    return;
  }
  let i = plane_index(id.z, id.x, id.y);
  if (pp.active_w >= 2u && id.x < pp.active_w && id.y < pp.active_h) {
    write_dst(i, forward_value(id.x, pp.active_w, id.z, id.x, id.y, true));
  } else {
    write_dst(i, read_src(i));
  }
}

@compute @workgroup_size(16, 16, 1)
fn fwd_col(@builtin(global_invocation_id) id: vec3<u32>) {
  if (!inside(id)) {
    return;
  }
  let i = plane_index(id.z, id.x, id.y);
  if (pp.active_h >= 2u && id.x < pp.active_w && id.y < pp.active_h) {
    write_dst(i, forward_value(id.y, pp.active_h, id.z, id.x, id.y, false));
  } else {
    write_dst(i, read_src(i));
  }
}

@compute @workgroup_size(16, 16, 1)
fn inv_col(@builtin(global_invocation_id) id: vec3<u32>) {
  if (!inside(id)) {
    return;
  }
  let i = plane_index(id.z, id.x, id.y);
  if (pp.active_h >= 2u && id.x < pp.active_w && id.y < pp.active_h) {
    write_dst(i, inverse_value(id.y, pp.active_h, id.z, id.x, id.y, false));
  } else {
    write_dst(i, read_src(i));
  }
}

@compute @workgroup_size(16, 16, 1)
fn inv_row(@builtin(global_invocation_id) id: vec3<u32>) {
  if (!inside(id)) {
    return;
  }
  let i = plane_index(id.z, id.x, id.y);
  if (pp.active_w >= 2u && id.x < pp.active_w && id.y < pp.active_h) {
    write_dst(i, inverse_value(id.x, pp.active_w, id.z, id.x, id.y, true));
  } else {
    write_dst(i, read_src(i));
  }
}

fn ws_hash(a: u32, seed: u32) -> u32 {
  var h = a * 0x27d4eb2du + seed * 0x85ebca6bu;
  h = h ^ (h >> 15u);
  h = h * 0x85ebca6bu;
  h = h ^ (h >> 13u);
  h = h * 0xc2b2ae35u;
  h = h ^ (h >> 16u);
  return h;
}

fn smear_axis(c: f32) -> f32 {
  return select(c, 1.0, abs(c) < 0.0001);
}

@compute @workgroup_size(16, 16, 1)
fn smear(@builtin(global_invocation_id) id: vec3<u32>) {
  if (!inside(id)) {
    return;
  }
  let px = id.x;
  let py = id.y;
  let levels = clamp(g.levels, 1u, 3u);
  var aw = g.width;
  var ah = g.height;
  var owner = 0u;
  var owner_w = g.width;
  var owner_h = g.height;
  for (var l = 1u; l < levels; l = l + 1u) {
    aw = max((aw + 1u) / 2u, 1u);
    ah = max((ah + 1u) / 2u, 1u);
    if (px < aw && py < ah) {
      owner = l;
      owner_w = aw;
      owner_h = ah;
    }
  }
  let i = plane_index(id.z, px, py);
  let lw = (owner_w + 1u) / 2u;
  let lh = (owner_h + 1u) / 2u;
  let hi_x = px >= lw;
  let hi_y = py >= lh;
  let band = select(0u, 1u, hi_x) + select(0u, 2u, hi_y);
  if (band == 0u && !(owner == levels - 1u && g.include_approx == 1u)) {
    write_dst(i, read_src(i));
    return;
  }
  var power = 1.0;
  for (var k = 0u; k < owner; k = k + 1u) {
    power = power * g.level_falloff;
  }
  let m = g.smear_px * power;
  var bdx: f32;
  var bdy: f32;
  if (g.smear_mode == 1u) {
    let key = ws_hash((py * 0x9e3779b1u) ^ (px * 0x85ebca6bu) ^ (band * 0x10000001u) ^
                      (owner * 0x01000001u), g.seed);
    bdx = g.dir_x + (f32(key & 0xffffu) / 65535.0 * 2.0 - 1.0);
    bdy = g.dir_y + (f32((key >> 16u) & 0xffffu) / 65535.0 * 2.0 - 1.0);
  } else if (band == 1u) {
    bdx = smear_axis(g.dir_x);
    bdy = 0.0;
  } else if (band == 2u) {
    bdx = 0.0;
    bdy = smear_axis(g.dir_y);
  } else {
    bdx = g.dir_x;
    bdy = g.dir_y;
  }
  // Limited to a range no subband reaches (and the 32-bit integers hold after the
  // subtraction below): a farther offset gathers from the same subband edge.
  let off_x = i32(clamp(floor(bdx * m + 0.5), -16777216.0, 16777216.0));
  let off_y = i32(clamp(floor(bdy * m + 0.5), -16777216.0, 16777216.0));
  let x0 = select(0, i32(lw), hi_x);
  let x1 = select(i32(lw), i32(owner_w), hi_x);
  let y0 = select(0, i32(lh), hi_y);
  let y1 = select(i32(lh), i32(owner_h), hi_y);
  let sx = clamp(i32(px) - x0 - off_x, 0, x1 - x0 - 1) + x0;
  let sy = clamp(i32(py) - y0 - off_y, 0, y1 - y0 - 1) + y0;
  write_dst(i, read_src(plane_index(id.z, u32(sx), u32(sy))));
}

@compute @workgroup_size(16, 16, 1)
fn store(@builtin(global_invocation_id) id: vec3<u32>) {
  if (id.x >= g.width || id.y >= g.height) {
    return;
  }
  let r = u32(clamp(read_src(plane_index(0u, id.x, id.y)), 0, 255));
  let gg = u32(clamp(read_src(plane_index(1u, id.x, id.y)), 0, 255));
  let b = u32(clamp(read_src(plane_index(2u, id.x, id.y)), 0, 255));
  let p = id.y * g.width + id.x;
  out_pixels[p] = r | (gg << 8u) | (b << 16u) | (in_pixels[p] & 0xff000000u);
}
