// One axis of the equaliser's 2D FFT: the fixed entry points (Bluestein chirps, radix-2
// stages of the Bluestein convolution, the tiled transpose). The mixed-radix stages of a
// smooth axis are generated per plan and appended to this text.

struct Axis {
  n: u32, rows: u32, channel: u32, inverse: u32,
  fft_len: u32, stage: u32, stage_inverse: u32, stages: u32,
}

@group(0) @binding(0) var<uniform> axis: Axis;
@group(0) @binding(1) var<storage, read> src: array<vec2<f32>>;
@group(0) @binding(2) var<storage, read_write> dst: array<vec2<f32>>;
@group(0) @binding(3) var<storage, read> plan: array<vec4<f32>>;

fn cmul(a: vec2<f32>, b: vec2<f32>) -> vec2<f32> {
  return vec2<f32>(a.x * b.x - a.y * b.y, a.x * b.y + a.y * b.x);
}
fn conj(a: vec2<f32>) -> vec2<f32> { return vec2<f32>(a.x, -a.y); }
fn times_i(a: vec2<f32>) -> vec2<f32> { return vec2<f32>(-a.y, a.x); }
fn root(k: u32) -> vec2<f32> { return plan[k].xy; }

@compute @workgroup_size(256, 1, 1)
fn chirp_input(@builtin(global_invocation_id) gid: vec3<u32>) {
  let m = axis.fft_len;
  let i = gid.x;
  let row = gid.y;
  if (i >= m || row >= axis.rows) { return; }
  var z = vec2<f32>(0.0, 0.0);
  if (i < axis.n) {
    z = src[axis.channel * axis.n * axis.rows + row * axis.n + i];
    if (axis.inverse == 1u) { z = conj(z); }
    z = cmul(z, plan[m + i].xy);
  }
  dst[row * m + i] = z;
}

@compute @workgroup_size(256, 1, 1)
fn radix_stage(@builtin(global_invocation_id) gid: vec3<u32>) {
  let m = axis.fft_len;
  let b = gid.x;
  let row = gid.y;
  if (b >= m / 2u || row >= axis.rows) { return; }
  let span = axis.stage;
  let j = b / span;
  let k = b % span;
  let a = src[row * m + b];
  var w = root(k * (m / (2u * span)));
  if (axis.stage_inverse == 1u) { w = conj(w); }
  let v = cmul(src[row * m + b + m / 2u], w);
  dst[row * m + 2u * j * span + k] = a + v;
  dst[row * m + (2u * j + 1u) * span + k] = a - v;
}

@compute @workgroup_size(256, 1, 1)
fn chirp_multiply(@builtin(global_invocation_id) gid: vec3<u32>) {
  let m = axis.fft_len;
  let i = gid.x;
  let row = gid.y;
  if (i >= m || row >= axis.rows) { return; }
  dst[row * m + i] = cmul(src[row * m + i], plan[m + axis.n + i].xy);
}

@compute @workgroup_size(256, 1, 1)
fn chirp_output(@builtin(global_invocation_id) gid: vec3<u32>) {
  let m = axis.fft_len;
  let i = gid.x;
  let row = gid.y;
  if (i >= axis.n || row >= axis.rows) { return; }
  var v = cmul(src[row * m + i], plan[m + i].xy) / f32(m);
  if (axis.inverse == 1u) { v = conj(v); }
  dst[axis.channel * axis.n * axis.rows + i * axis.rows + row] = v;
}

var<workgroup> tile: array<vec2<f32>, 272>;

@compute @workgroup_size(16, 16, 1)
fn transpose_axis(@builtin(workgroup_id) wid: vec3<u32>, @builtin(local_invocation_id) lid: vec3<u32>) {
  let plane = wid.z * axis.n * axis.rows;
  let i = wid.x * 16u + lid.x;
  let row = wid.y * 16u + lid.y;
  if (i < axis.n && row < axis.rows) { tile[lid.y * 17u + lid.x] = src[plane + row * axis.n + i]; }
  workgroupBarrier();
  let out_row = wid.y * 16u + lid.x;
  let out_i = wid.x * 16u + lid.y;
  if (out_i < axis.n && out_row < axis.rows) {
    dst[plane + out_i * axis.rows + out_row] = tile[lid.x * 17u + lid.y];
  }
}
