// The equaliser's colour program: planes in, the band gains and phase scramble on the
// spectrum, planes out (alpha kept from the input).

struct Params {
  width: u32, height: u32, band_count: u32, use_log_spacing: u32,
  window_falloff: f32, phase_scramble: f32, phase_lo: i32, phase_hi: i32,
  phase_seed: u32, gain: f32, _pad0: u32, _pad1: u32,
  gains: array<vec4<f32>, 16>,
}

@group(0) @binding(0) var<uniform> params: Params;
@group(0) @binding(1) var<storage, read> in_pixels: array<u32>;
@group(0) @binding(2) var<storage, read_write> work_buf: array<vec2<f32>>;
@group(0) @binding(3) var<storage, read_write> out_pixels: array<u32>;

@compute @workgroup_size(16, 16, 1)
fn unpack_input(@builtin(global_invocation_id) gid: vec3<u32>) {
  if (gid.x >= params.width || gid.y >= params.height) { return; }
  let i = gid.y * params.width + gid.x;
  let plane = params.width * params.height;
  let word = in_pixels[i];
  for (var c = 0u; c < 3u; c = c + 1u) {
    work_buf[c * plane + i] = vec2<f32>(f32((word >> (8u * c)) & 0xffu) / 255.0, 0.0);
  }
}

fn band_gain(b: i32) -> f32 {
  let i = u32(b);
  return params.gains[i / 4u][i % 4u];
}

fn hash_angle(x: u32, y: u32, channel: u32, seed: u32) -> f32 {
  var h = x * 0x27d4eb2du + y * 0x165667b1u + channel * 0x9e3779b9u + seed * 0x85ebca6bu;
  h = h ^ (h >> 15u);
  h = h * 0x85ebca6bu;
  h = h ^ (h >> 13u);
  h = h * 0xc2b2ae35u;
  h = h ^ (h >> 16u);
  return (f32(h) / 4294967295.0) * 6.283185307179586;
}

@compute @workgroup_size(16, 16, 1)
fn band_mask(@builtin(global_invocation_id) gid: vec3<u32>) {
  if (gid.x >= params.width || gid.y >= params.height) { return; }
  if (params.band_count == 0u) { return; }
  let fx = f32(min(gid.x, params.width - gid.x));
  let fy = f32(min(gid.y, params.height - gid.y));
  let hw = f32(params.width / 2u);
  let hh = f32(params.height / 2u);
  let r_max = max(sqrt(hw * hw + hh * hh), 1.0);
  let r = clamp(sqrt(fx * fx + fy * fy) / r_max, 0.0, 1.0);
  var position = r;
  if (params.use_log_spacing == 1u) { position = log(1.0 + 64.0 * r) / log(65.0); }
  let bc = f32(max(i32(params.band_count) - 1, 0));
  position = position * bc;
  let half = params.window_falloff / 2.0;
  var gain: f32;
  if (half <= 0.0 || params.band_count <= 1u) {
    gain = band_gain(i32(round(clamp(position, 0.0, bc))));
  } else {
    let lo = floor(position);
    let b0 = i32(clamp(lo, 0.0, bc));
    let b1 = i32(clamp(lo + 1.0, 0.0, bc));
    let frac = position - lo;
    let d = abs(frac - 0.5);
    var near = b1;
    var far = b0;
    if (frac < 0.5) { near = b0; far = b1; }
    if (d >= half) {
      gain = band_gain(near);
    } else {
      let t = 0.5 + (d / max(half, 0.000001)) * 0.5;
      gain = band_gain(far) + (band_gain(near) - band_gain(far)) * t;
    }
  }
  let band = i32(round(clamp(position, 0.0, bc)));
  let scramble = params.phase_scramble > 0.0 && (gid.x != 0u || gid.y != 0u) &&
                 band >= params.phase_lo && band <= params.phase_hi;
  let plane = params.width * params.height;
  let i = gid.y * params.width + gid.x;
  for (var c = 0u; c < 3u; c = c + 1u) {
    var value = work_buf[c * plane + i] * gain;
    let magnitude = length(value);
    if (scramble && magnitude > 0.0) {
      let angle = hash_angle(gid.x, gid.y, c, params.phase_seed);
      let scrambled = magnitude * vec2<f32>(cos(angle), sin(angle));
      value = value + (scrambled - value) * params.phase_scramble;
    }
    work_buf[c * plane + i] = value;
  }
}

@compute @workgroup_size(16, 16, 1)
fn pack_output(@builtin(global_invocation_id) gid: vec3<u32>) {
  if (gid.x >= params.width || gid.y >= params.height) { return; }
  let i = gid.y * params.width + gid.x;
  let plane = params.width * params.height;
  let scale = 1.0 / f32(plane);
  var word = in_pixels[i] & 0xff000000u;
  for (var c = 0u; c < 3u; c = c + 1u) {
    let v = clamp(work_buf[c * plane + i].x * scale * params.gain, 0.0, 1.0) * 255.0 + 0.5;
    word = word | (u32(v) << (8u * c));
  }
  out_pixels[i] = word;
}
