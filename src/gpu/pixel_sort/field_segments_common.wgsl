// Shared by the field segment programs (prefixed to each): the trigger value of a pixel's
// colour, the recorded RK4 walk and the record of one pixel, and the swap-partner record of
// the field evaluation programs. Each field declares `params` (with the gating and walk
// fields), `pixels`, `records`, `field_dir` and `still_at`; the entry point `main` comes
// after it (field_entry_segments.wgsl or field_entry_partner.wgsl).

const NO_CELL: u32 = 0xFFFFFFFFu;
const TAU: f32 = 6.2831853;

// v turned to the nearest of n equally spaced directions (n = 0, or a vector shorter than
// 0.001: unchanged).
fn snap(v: vec2<f32>, n: u32) -> vec2<f32> {
  if (n == 0u || dot(v, v) < 1e-6) { return v; }
  let b = TAU / f32(n);
  let k = round(atan2(v.y, v.x) / b);
  return vec2<f32>(cos(k * b), sin(k * b));
}

fn channel(c: u32, i: u32) -> f32 { return f32((c >> (8u * i)) & 0xFFu); }

fn trigger_value(c: u32) -> i32 {
  let r = channel(c, 0u);
  let g = channel(c, 1u);
  let b = channel(c, 2u);
  let hi = max(r, max(g, b));
  let lo = min(r, min(g, b));
  switch (params.trigger_mode) {
    case 1u: {
      let d = hi - lo;
      if (d <= 0.0) { return 0; }
      var hue = 0.0;
      if (hi == r) { hue = 60.0 * ((g - b) / d); }
      else if (hi == g) { hue = 60.0 * ((b - r) / d + 2.0); }
      else { hue = 60.0 * ((r - g) / d + 4.0); }
      hue = hue - floor(hue / 360.0) * 360.0;
      return i32(hue);
    }
    case 2u: {
      if (hi <= 0.0) { return 0; }
      return i32((hi - lo) / hi * 255.0);
    }
    case 3u: { return i32(hi); }
    case 4u: { return i32(r); }
    case 5u: { return i32(g); }
    case 6u: { return i32(b); }
    case 7u: { return i32(r + g + b); }
    case 8u: { return i32(lo); }
    case 9u: { return i32(channel(c, 3u)); }
    default: { return 0; }
  }
}

// Walks up to `steps` RK4 steps of signed length h, writing each new cell after the seed
// into the record at `base` (eight slots), until the walk stalls or leaves the frame.
fn walk(seed: vec2<f32>, own: u32, h: f32, steps: u32, base: u32) {
  var p = seed;
  var last = own;
  var count = 0u;
  for (var s = 0u; s < steps; s = s + 1u) {
    let k1 = field_dir(p);
    if (dot(k1, k1) < 1e-6) { break; }
    let k2 = field_dir(p + 0.5 * h * k1);
    let k3 = field_dir(p + 0.5 * h * k2);
    let k4 = field_dir(p + h * k3);
    p = p + h * (k1 + 2.0 * k2 + 2.0 * k3 + k4) / 6.0;
    let cell = floor(p);
    if (cell.x < 0.0 || cell.y < 0.0 || cell.x >= f32(params.width) || cell.y >= f32(params.height)) { break; }
    let idx = u32(cell.y) * params.width + u32(cell.x);
    if (idx != last && idx != own) {
      records[base + count] = idx;
      last = idx;
      count = count + 1u;
      if (count == 8u) { break; }
    }
  }
}

// Writes the record of pixel gid: both walks from its centre, the parity and the enable
// flag (gating, then cleared for a stagnant pixel).
fn trace_pixel(gid: vec3<u32>, stagnant: bool) {
  let i = gid.y * params.width + gid.x;
  let base = i * 20u;
  for (var k = 0u; k < 16u; k = k + 1u) { records[base + k] = NO_CELL; }
  let centre = vec2<f32>(f32(gid.x) + 0.5, f32(gid.y) + 0.5);
  let steps = clamp(params.substep_count, 1u, 64u);
  walk(centre, i, params.substep_size, steps, base);
  walk(centre, i, -params.substep_size, steps, base + 8u);
  records[base + 16u] = (gid.x + gid.y) & 1u;
  records[base + 17u] = enabled_flag(i, stagnant);
  records[base + 18u] = 0u;
  records[base + 19u] = 0u;
}

// Whether pixel i takes part: the threshold gating of its trigger value (unless every pixel
// is forced on), a transparent black pixel never, a stagnant pixel never.
fn enabled_flag(i: u32, stagnant: bool) -> u32 {
  var enabled = 1u;
  if (params.force_enable_all != 1u) {
    let c = pixels[i];
    let v = trigger_value(c);
    if (params.target_mode == 1u) {
      enabled = select(0u, 1u, params.threshold_lower <= v && v <= params.threshold_upper);
    } else if (params.target_mode == 2u) {
      enabled = select(0u, 1u, v < params.threshold_lower || v > params.threshold_upper);
    }
    if (c == 0u) { enabled = 0u; }
  }
  if (stagnant) { enabled = 0u; }
  return enabled;
}

// The end cell of `steps` Euler sub-steps of signed length h from the pixel centre: the
// pixel whose centre is nearest to the end (ties to even), so that a one-pixel step along a
// smooth field links neighbours both ways; its index, or the pixel's own when it is outside
// the frame or the pixel itself.
fn partner(centre: vec2<f32>, own: u32, h: f32, steps: u32) -> u32 {
  var p = centre;
  for (var s = 0u; s < steps; s = s + 1u) { p = p + field_dir(p) * h; }
  let cell = round(p - vec2<f32>(0.5));
  if (cell.x < 0.0 || cell.y < 0.0 || cell.x >= f32(params.width) || cell.y >= f32(params.height)) { return own; }
  return u32(cell.y) * params.width + u32(cell.x);
}

// Writes the swap-partner record of pixel gid (next, prev, (x + y) & 1, enable) as four words.
fn partner_pixel(gid: vec3<u32>, stagnant: bool) {
  let i = gid.y * params.width + gid.x;
  let centre = vec2<f32>(f32(gid.x) + 0.5, f32(gid.y) + 0.5);
  let steps = clamp(params.substep_count, 1u, 64u);
  records[i * 4u] = partner(centre, i, params.substep_size, steps);
  records[i * 4u + 1u] = partner(centre, i, -params.substep_size, steps);
  records[i * 4u + 2u] = (gid.x + gid.y) & 1u;
  records[i * 4u + 3u] = enabled_flag(i, stagnant);
}
