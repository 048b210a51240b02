// Refraction: one invocation walks one scan line across the frame, accumulating the line's
// zero-mean luminance into a frequency-modulation phase, and modulates a striped carrier
// with it, red, green and blue by slightly different amounts (spectral fringes).
// Composed behind the "packed-rgba" fragment (unpack_rgba, pack_rgba).

struct RefractionParams {
  width: u32,
  height: u32,
  major_x: u32,
  forward: u32,
  n_lines: u32,
  _pad0: u32,
  _pad1: u32,
  _pad2: u32,
  slope: f32,
  line_off: f32,
  omega: f32,
  fm_gain: f32,
  cos_t: f32,
  sin_t: f32,
  phase_off: f32,
  _pad3: f32,
};

@group(0) @binding(0) var<uniform> params: RefractionParams;
@group(0) @binding(1) var<storage, read> in_pixels: array<u32>;
@group(0) @binding(2) var<storage, read_write> out_pixels: array<u32>;

fn profile(phi: f32) -> f32 {
  let v = clamp(0.5 + 0.5 * cos(phi), 0.0, 1.0);
  return v * v;
}

// The pixel index of step k of the line, or -1 when the step falls outside the frame.
fn step_index(line: u32, k: u32, major_len: u32, minor_len: u32) -> i32 {
  var major = k;
  if (params.forward == 0u) { major = major_len - 1u - k; }
  let minor = i32(floor((f32(line) - params.line_off) + params.slope * f32(major) + 0.5));
  if (minor < 0 || minor >= i32(minor_len)) { return -1; }
  if (params.major_x == 1u) { return minor * i32(params.width) + i32(major); }
  return i32(major) * i32(params.width) + minor;
}

@compute @workgroup_size(64, 1, 1)
fn main(@builtin(global_invocation_id) id: vec3<u32>) {
  let line = id.x;
  if (line >= params.n_lines) { return; }
  var major_len = params.height;
  var minor_len = params.width;
  if (params.major_x == 1u) {
    major_len = params.width;
    minor_len = params.height;
  }
  if (major_len == 0u || minor_len == 0u) { return; }
  var sum = 0.0;
  var coverage = 0.0;
  for (var k = 0u; k < major_len; k = k + 1u) {
    let i = step_index(line, k, major_len, minor_len);
    if (i < 0) { continue; }
    let c = unpack_rgba(in_pixels[u32(i)]);
    let alpha = c.a / 255.0;
    sum = sum + (0.299 * c.r + 0.587 * c.g + 0.114 * c.b) / 255.0 * alpha;
    coverage = coverage + alpha;
  }
  let line_mean = sum / max(coverage, 0.000001);
  var acc = 0.0;
  for (var k = 0u; k < major_len; k = k + 1u) {
    let i = step_index(line, k, major_len, minor_len);
    if (i < 0) { continue; }
    let c = unpack_rgba(in_pixels[u32(i)]);
    let alpha = c.a / 255.0;
    acc = acc + (0.299 * c.r + 0.587 * c.g + 0.114 * c.b) / 255.0 * alpha - line_mean * alpha;
    if (c.a == 0.0) {
      out_pixels[u32(i)] = 0u;
      continue;
    }
    let x = f32(u32(i) % params.width);
    let y = f32(u32(i) / params.width);
    let carrier = params.omega * (x * params.cos_t + y * params.sin_t) + params.phase_off;
    let fm = params.omega * params.fm_gain * acc;
    let rgb = vec3<f32>(c.r * profile(carrier + fm * 0.84), c.g * profile(carrier + fm),
                        c.b * profile(carrier + fm * 1.16));
    out_pixels[u32(i)] = pack_rgba(vec4<f32>(rgb, c.a));
  }
}
