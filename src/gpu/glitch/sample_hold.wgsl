// Sample and hold: one invocation walks one sheared scan line, latching a pixel and repeating
// it until an edge, a seeded coin or the run limit re-latches. Integer arithmetic throughout,
// so the result is byte for byte the CPU line walk's.

struct SampleHoldParams {
  width: u32,
  height: u32,
  major_x: u32,
  forward: u32,
  n_lines: u32,
  hold_thr: u32,
  hold_coin: u32,
  max_hold: u32,
  seed: u32,
  slope: f32,
  line_off: f32,
  _pad0: u32,
  _pad1: u32,
  luma_min: u32,
  luma_max: u32,
  decay: u32,
  warmth: u32,
  head_gain: u32,
  length_by_luma: u32,
  _pad2: u32,
  _pad3: u32,
  _pad4: u32,
  _pad5: u32,
  _pad6: u32,
};

@group(0) @binding(0) var<uniform> params: SampleHoldParams;
@group(0) @binding(1) var<storage, read> in_pixels: array<u32>;
@group(0) @binding(2) var<storage, read_write> out_pixels: array<u32>;

fn sh_hash(a: u32, b: u32, seed: u32) -> u32 {
  var h = a * 0x27d4eb2du + b * 0x9e3779b9u + seed * 0x85ebca6bu;
  h = h ^ (h >> 15u);
  h = h * 0x85ebca6bu;
  h = h ^ (h >> 13u);
  h = h * 0xc2b2ae35u;
  h = h ^ (h >> 16u);
  return h;
}

fn channels(p: u32) -> vec4<u32> {
  return vec4<u32>(p & 255u, (p >> 8u) & 255u, (p >> 16u) & 255u, p >> 24u);
}

fn luma(c: vec4<u32>) -> u32 {
  return (77u * c.x + 150u * c.y + 29u * c.z + 128u) >> 8u;
}

// The run limit: dark held colours keep the full limit, bright ones shorten it.
fn hold_limit(held: vec4<u32>) -> u32 {
  let limit = max(params.max_hold, 1u);
  if (params.length_by_luma == 0u) { return limit; }
  let l = params.length_by_luma;
  let f = 65535u - l + l * (255u - luma(held)) / 255u;
  return max(f * limit / 65535u, 1u);
}

fn styled(held: vec4<u32>, fresh: vec4<u32>, run: u32, limit: u32) -> u32 {
  var out = vec3<u32>(held.x, held.y, held.z);
  if (params.decay != 0u || params.warmth != 0u || params.head_gain != 0u) {
    let progress = min(run * 65535u / limit, 65535u);
    let fade = params.decay * progress / 65535u;
    let shift = params.warmth * progress / 84212475u;  // x 51 / 65535^2
    for (var c = 0u; c < 3u; c = c + 1u) {
      var value = (held[c] * (65535u - fade) + fresh[c] * fade + 32767u) / 65535u;
      if (c == 0u) { value = min(value + shift, 255u); }
      if (c == 2u) { value = value - min(value, shift); }
      if (run == 0u) { value = value + (255u - value) * params.head_gain / 131070u; }
      out[c] = min(value, 255u);
    }
  }
  return out.x | (out.y << 8u) | (out.z << 16u) | (fresh.w << 24u);
}

@compute @workgroup_size(64, 1, 1)
fn main(@builtin(global_invocation_id) id: vec3<u32>) {
  let line = id.x;
  if (line >= params.n_lines) { return; }
  let major_x = params.major_x != 0u;
  let major_len = select(params.height, params.width, major_x);
  let minor_len = select(params.width, params.height, major_x);
  let window = params.luma_min > 0u || params.luma_max < 255u;
  var held = vec4<u32>(0u);
  var run = 0u;
  var latched = false;
  let b = f32(line) - params.line_off;
  for (var step = 0u; step < major_len; step = step + 1u) {
    let major = select(major_len - 1u - step, step, params.forward != 0u);
    let m = floor(b + params.slope * f32(major) + 0.5);
    if (!(m >= 0.0) || m >= f32(minor_len)) { continue; }
    let minor = u32(m);
    let x = select(minor, major, major_x);
    let y = select(major, minor, major_x);
    let index = y * params.width + x;
    let raw = in_pixels[index];
    let fresh = channels(raw);
    let l = luma(fresh);
    let selected = !window || (params.luma_min <= l && l <= params.luma_max);
    var relatch = false;
    var limit = 1u;
    if (!latched) {
      if (!selected) {
        out_pixels[index] = raw;
        continue;
      }
      relatch = true;
      latched = true;
      limit = hold_limit(held);
    } else {
      limit = hold_limit(held);
      let d = max(max(u32(abs(i32(fresh.x) - i32(held.x))), u32(abs(i32(fresh.y) - i32(held.y)))),
                  u32(abs(i32(fresh.z) - i32(held.z))));
      let edge = selected && d > params.hold_thr;
      let coin = sh_hash(x, y, params.seed) & 0xffffu;
      if (run >= limit && !selected) {
        latched = false;
        out_pixels[index] = raw;
        continue;
      }
      relatch = edge || run >= limit || (selected && coin >= params.hold_coin);
    }
    if (relatch) {
      held = fresh;
      run = 0u;
    } else {
      run = run + 1u;
    }
    out_pixels[index] = styled(held, fresh, run, limit);
  }
}
