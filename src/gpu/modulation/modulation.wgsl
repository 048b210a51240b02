// Frequency modulation: a carrier of sheared scan lines (or rays from a centre) whose phase
// is warped by the brightness each line walks over; drawn as a line profile or as square
// stamps on the carrier's whole cycles. One invocation owns one line, ray or (in the
// parallel render) one pixel of a line.

struct ModulationParams {
  width: u32, height: u32, major_x: u32, forward: u32,
  n_lines: u32, mask_to_alpha: u32, color_mode: u32, color_source: u32,
  carrier_shape: u32, broadcast_mode: u32, ray_count: u32, _pad0: u32,
  slope: f32, line_off: f32, omega: f32, warp_strength: f32,
  line_density: f32, phase_off: f32, sharp: f32, bright: f32,
  luma_floor: f32, chroma_px: f32, color_phase: f32, color_scale: f32,
  color_contrast: f32, cos_t: f32, sin_t: f32, scanline_offset: f32,
  pixels_per_line: f32, pixel_size: f32, center_x: f32, center_y: f32,
  bg: vec4<f32>, line: vec4<f32>,
}

@group(0) @binding(0) var<uniform> P: ModulationParams;
@group(0) @binding(1) var<storage, read> in_pixels: array<u32>;
@group(0) @binding(2) var<storage, read_write> out_pixels: array<u32>;
@group(0) @binding(3) var<storage, read> palette_lut: array<u32>;
@group(0) @binding(4) var<storage, read_write> stamp_mask: array<atomic<u32>>;

const TAU: f32 = 6.283185307179586;

fn flat_id(wid: vec3<u32>, nwg: vec3<u32>, lid: vec3<u32>, lanes: u32) -> u32 {
  return (wid.y * nwg.x + wid.x) * lanes + lid.x;
}

fn unpack(w: u32) -> vec4<f32> {
  return vec4<f32>(f32(w & 0xffu), f32((w >> 8u) & 0xffu), f32((w >> 16u) & 0xffu), f32(w >> 24u)) / 255.0;
}

fn inside(p: vec2<i32>) -> bool {
  return p.x >= 0 && p.y >= 0 && p.x < i32(P.width) && p.y < i32(P.height);
}

fn src_at(p: vec2<i32>) -> vec4<f32> {
  if (!inside(p)) { return vec4<f32>(0.0); }
  return unpack(in_pixels[u32(p.y) * P.width + u32(p.x)]);
}

fn luma(c: vec4<f32>) -> f32 { return 0.299 * c.x + 0.587 * c.y + 0.114 * c.z; }

fn lit_of(c: vec4<f32>) -> f32 {
  return clamp((luma(c) - P.luma_floor) / max(1.0 - P.luma_floor, 0.0001), 0.0, 1.0) * c.w;
}

fn drive(lit: f32, alpha: f32) -> f32 {
  var d = lit;
  if (P.line_density < 0.0) { d = (1.0 - lit) * alpha; }
  return lit + d * abs(P.line_density) * 2.5;
}

fn profile(phi: f32) -> f32 { return clamp(pow((cos(phi) + 1.0) / 2.0, P.sharp) * P.bright, 0.0, 1.0); }

fn mapped_colour(t0: f32) -> vec4<f32> {
  let t = fract((t0 - 0.5) * P.color_contrast + 0.5 + P.color_phase) * P.color_scale;
  let u = fract(t);
  if (P.color_mode == 0u) { return P.line; }
  let i = u32(clamp(floor(u * 255.0 + 0.5), 0.0, 255.0));
  return unpack(palette_lut[i]);
}

fn colour_position(src_luma: f32, mid: f32, scan: f32, phi: f32) -> f32 {
  switch (P.color_source) {
    case 1u: { return mid; }
    case 2u: { return scan; }
    case 3u: { return fract(phi / TAU); }
    default: { return src_luma; }
  }
}

fn pack(c: vec4<f32>) -> u32 {
  let v = vec4<u32>(clamp(c, vec4<f32>(0.0), vec4<f32>(1.0)) * 255.0 + 0.5);
  return v.x | (v.y << 8u) | (v.z << 16u) | (v.w << 24u);
}

fn carrier_output(a: f32, masks: vec3<f32>, ink: vec4<f32>) -> u32 {
  if (a <= 0.0 || (P.mask_to_alpha != 0u && ink.w <= 0.0)) { return 0u; }
  if (P.mask_to_alpha != 0u) {
    let c = max(masks.x, max(masks.y, masks.z));
    if (c <= 0.0) { return 0u; }
    return pack(vec4<f32>(ink.xyz * masks / c, a * ink.w * c));
  }
  if (P.bg.w == 1.0 && ink.w == 1.0) {
    return pack(vec4<f32>(P.bg.xyz + (ink.xyz - P.bg.xyz) * masks, a));
  }
  let cov = vec3<f32>(P.bg.w) + (vec3<f32>(ink.w) - vec3<f32>(P.bg.w)) * masks;
  let c = max(cov.x, max(cov.y, cov.z));
  if (c <= 0.0) { return 0u; }
  let rgb = (P.bg.xyz * P.bg.w * (vec3<f32>(1.0) - masks) + ink.xyz * ink.w * masks) / c;
  return pack(vec4<f32>(rgb, a * c));
}

fn line_coord(p: vec2<f32>) -> f32 { return p.x * P.cos_t + p.y * P.sin_t + P.scanline_offset; }
fn along_coord(p: vec2<f32>) -> f32 { return -p.x * P.sin_t + p.y * P.cos_t; }

fn carrier_pixel(l: f32, along: f32) -> vec2<i32> {
  let s = l - P.scanline_offset;
  return vec2<i32>(i32(floor(s * P.cos_t - along * P.sin_t + 0.5)), i32(floor(s * P.sin_t + along * P.cos_t + 0.5)));
}

fn mask_at(p: vec2<i32>) -> f32 {
  if (!inside(p)) { return 0.0; }
  return f32(atomicLoad(&stamp_mask[u32(p.y) * P.width + u32(p.x)])) / 255.0;
}

fn major_len() -> u32 { return select(P.height, P.width, P.major_x != 0u); }
fn minor_dim() -> u32 { return select(P.width, P.height, P.major_x != 0u); }

// The pixel of line `index` at `step`, or x = -1 when it falls outside.
fn line_pixel(index: u32, step: u32) -> vec2<i32> {
  let b = f32(index) - P.line_off;
  var major = step;
  if (P.forward == 0u) { major = major_len() - 1u - step; }
  let minor = i32(floor(b + P.slope * f32(major) + 0.5));
  if (minor < 0 || minor >= i32(minor_dim())) { return vec2<i32>(-1, -1); }
  if (P.major_x != 0u) { return vec2<i32>(i32(major), minor); }
  return vec2<i32>(minor, i32(major));
}

fn stamp_side() -> i32 { return i32(clamp(floor(P.pixel_size + 0.5), 1.0, 128.0)); }

fn stamp_square(centre: vec2<i32>) {
  if (!inside(centre) || src_at(centre).w <= 0.0) { return; }
  let n = stamp_side();
  let o = centre - vec2<i32>(n / 2);
  for (var dy = 0; dy < n; dy = dy + 1) {
    for (var dx = 0; dx < n; dx = dx + 1) {
      let q = o + vec2<i32>(dx, dy);
      if (inside(q)) { atomicMax(&stamp_mask[u32(q.y) * P.width + u32(q.x)], 255u); }
    }
  }
}

fn line_spacing() -> f32 { return TAU / max(abs(P.omega), 0.0001); }
fn along_spacing() -> f32 { return max(1.0, f32(max(P.width, P.height)) / max(P.pixels_per_line, 1.0)); }
fn along_gate() -> f32 { return min(1.25, max(0.5, 0.35 * along_spacing())); }
fn line_gate() -> f32 { return min(1.25, max(0.5, 0.35 * min(P.pixel_size, line_spacing()))); }
fn line_residual(cycle: f32) -> f32 { return (cycle - floor(cycle + 0.5)) * line_spacing(); }
fn target_along(along: f32) -> f32 { return floor(along / along_spacing() + 0.5) * along_spacing(); }

fn stamp_linear(index: u32) {
  let len = major_len();
  var first = true;
  var acc = 0.0;
  var prev_cycle = 0.0;
  var prev_line = 0.0;
  var prev_along = 0.0;
  for (var step = 0u; step < len; step = step + 1u) {
    let px = line_pixel(index, step);
    if (px.x < 0) { continue; }
    let src = src_at(px);
    acc = acc + drive(lit_of(src), src.w) * P.warp_strength * P.omega;
    let p = vec2<f32>(px);
    let l = line_coord(p);
    let along = along_coord(p);
    let phi = P.omega * l + P.phase_off + acc;
    let cycle = phi / TAU;
    if (P.carrier_shape == 2u) {
      let ta = target_along(along);
      if (abs(along - ta) <= along_gate()) { stamp_square(carrier_pixel(l - line_residual(cycle), ta)); }
    } else {
      let dc = cycle - prev_cycle;
      if (first || abs(dc) < 0.00001) {
        let ta = target_along(along);
        if (abs(line_residual(cycle)) <= line_gate() && abs(along - ta) <= along_gate()) {
          stamp_square(carrier_pixel(l - line_residual(cycle), ta));
        }
      } else {
        let ta = target_along((prev_along + along) / 2.0);
        let g = along_gate();
        if (ta >= min(prev_along, along) - g && ta <= max(prev_along, along) + g) {
          let lo = min(prev_cycle, cycle);
          let hi = max(prev_cycle, cycle);
          var k = floor(lo + 1.0);
          var count = 0;
          while (k <= floor(hi) && count < 8) {
            let t = clamp((k - prev_cycle) / dc, 0.0, 1.0);
            stamp_square(carrier_pixel(prev_line + (l - prev_line) * t, ta));
            k = k + 1.0;
            count = count + 1;
          }
        }
      }
    }
    first = false;
    prev_cycle = cycle;
    prev_line = l;
    prev_along = along;
  }
}

fn radial_centre() -> vec2<f32> {
  return vec2<f32>(P.center_x * f32(max(i32(P.width) - 1, 0)), P.center_y * f32(max(i32(P.height) - 1, 0)));
}

fn radial_max() -> f32 {
  let c = radial_centre();
  let w = f32(P.width) - 1.0;
  let h = f32(P.height) - 1.0;
  return max(max(distance(c, vec2<f32>(0.0, 0.0)), distance(c, vec2<f32>(w, 0.0))),
             max(distance(c, vec2<f32>(0.0, h)), distance(c, vec2<f32>(w, h)))) + 1.0;
}

fn nearest(p: vec2<f32>) -> vec2<i32> { return vec2<i32>(i32(floor(p.x + 0.5)), i32(floor(p.y + 0.5))); }

fn slot_open(tau_r: f32, ray: u32, radius: f32) -> bool {
  if (P.carrier_shape == 2u) {
    let s = max(P.pixels_per_line, 1.0);
    return abs(tau_r * s - floor(tau_r * s + 0.5)) <= 0.35;
  }
  let n = f32(stamp_side());
  let slots = min(max(floor(P.pixels_per_line), 1.0), max(floor(TAU * radius / (2.0 * n)), 1.0));
  let slot = floor(tau_r * slots + 0.5);
  let owner = u32(floor(slot * f32(P.ray_count) / slots + 0.5)) % P.ray_count;
  return ray == owner;
}

fn stamp_radial(ray: u32) {
  let c = radial_centre();
  let r_max = radial_max();
  let tau_r = f32(ray) / f32(P.ray_count);
  let a = TAU * tau_r;
  let dir = vec2<f32>(cos(a) * P.cos_t - sin(a) * P.sin_t, cos(a) * P.sin_t + sin(a) * P.cos_t);
  var acc = 0.0;
  var prev_r = 0.0;
  var prev_cycle = 0.0;
  var radius = 0.0;
  var first = true;
  loop {
    if (radius > r_max) { break; }
    let q = nearest(c + dir * radius);
    let src = src_at(q);
    acc = acc + drive(lit_of(src), src.w) * P.warp_strength * P.omega * 0.75;
    let phi = P.omega * radius + P.phase_off + acc;
    if (P.carrier_shape == 0u) {
      let byte = u32(floor(clamp(profile(phi), 0.0, 1.0) * 255.0 + 0.5));
      if (byte > 0u && inside(q)) { atomicMax(&stamp_mask[u32(q.y) * P.width + u32(q.x)], byte); }
    } else if (!first) {
      let cycle = phi / TAU;
      let dc = cycle - prev_cycle;
      let lo = min(prev_cycle, cycle);
      let hi = max(prev_cycle, cycle);
      var k = floor(lo + 1.0);
      var count = 0;
      while (k <= floor(hi) && count < 8 && abs(dc) >= 0.00001) {
        let t = clamp((k - prev_cycle) / dc, 0.0, 1.0);
        let rk = prev_r + (radius - prev_r) * t;
        if (slot_open(tau_r, ray, rk)) { stamp_square(nearest(c + dir * rk)); }
        k = k + 1.0;
        count = count + 1;
      }
      prev_cycle = cycle;
    } else {
      prev_cycle = phi / TAU;
    }
    first = false;
    prev_r = radius;
    radius = radius + 0.75;
  }
}

@compute @workgroup_size(64, 1, 1)
fn stamp_pixel_carrier(@builtin(workgroup_id) wid: vec3<u32>, @builtin(num_workgroups) nwg: vec3<u32>,
                       @builtin(local_invocation_id) lid: vec3<u32>) {
  let id = flat_id(wid, nwg, lid, 64u);
  if (P.broadcast_mode == 1u) {
    if (id >= max(P.ray_count, 1u)) { return; }
    stamp_radial(id);
  } else {
    if (id >= P.n_lines || P.carrier_shape == 0u) { return; }
    stamp_linear(id);
  }
}

@compute @workgroup_size(32, 1, 1)
fn stamp_horizontal_pixel_carrier(@builtin(workgroup_id) wid: vec3<u32>, @builtin(num_workgroups) nwg: vec3<u32>,
                                  @builtin(local_invocation_id) lid: vec3<u32>) {
  let y = flat_id(wid, nwg, lid, 32u);
  if (y >= P.height) { return; }
  let ta = target_along(f32(y));
  if (abs(f32(y) - ta) > along_gate()) { return; }
  var acc = 0.0;
  var prev_cycle = 0.0;
  var prev_line = 0.0;
  for (var step = 0u; step < P.width; step = step + 1u) {
    var x = step;
    if (P.forward == 0u) { x = P.width - 1u - step; }
    let src = unpack(in_pixels[y * P.width + x]);
    acc = acc + drive(lit_of(src), src.w) * P.warp_strength * P.omega;
    let l = f32(x) + P.scanline_offset;
    let cycle = (P.omega * l + P.phase_off + acc) / TAU;
    var centres: array<f32, 8>;
    var count = 0;
    if (step == 0u) {
      if (abs(line_residual(cycle)) <= line_gate()) { centres[0] = l - line_residual(cycle); count = 1; }
    } else {
      let dc = cycle - prev_cycle;
      var k = floor(min(prev_cycle, cycle) + 1.0);
      while (k <= floor(max(prev_cycle, cycle)) && count < 8 && abs(dc) >= 0.00001) {
        centres[count] = prev_line + (l - prev_line) * clamp((k - prev_cycle) / dc, 0.0, 1.0);
        count = count + 1;
        k = k + 1.0;
      }
    }
    for (var i = 0; i < count; i = i + 1) {
      let centre = vec2<i32>(i32(floor(centres[i] - P.scanline_offset + 0.5)), i32(floor(ta + 0.5)));
      stamp_square(centre);
    }
    prev_cycle = cycle;
    prev_line = l;
  }
}

fn stamped_masks(p: vec2<i32>, l: f32, along: f32) -> vec3<f32> {
  var mid: f32;
  if (P.chroma_px == 0.0 && P.sin_t == 0.0 && P.cos_t == 1.0) { mid = mask_at(p); }
  else { mid = mask_at(carrier_pixel(l, along)); }
  if (P.chroma_px == 0.0) { return vec3<f32>(mid); }
  return vec3<f32>(mask_at(carrier_pixel(l + P.chroma_px, along)), mid, mask_at(carrier_pixel(l - P.chroma_px, along)));
}

fn write_pixel(p: vec2<i32>, src: vec4<f32>, masks: vec3<f32>, scan: f32, phi: f32) {
  let ink = mapped_colour(colour_position(luma(src), masks.y, scan, phi));
  out_pixels[u32(p.y) * P.width + u32(p.x)] = carrier_output(src.w, masks, ink);
}

@compute @workgroup_size(64, 1, 1)
fn main(@builtin(workgroup_id) wid: vec3<u32>, @builtin(num_workgroups) nwg: vec3<u32>,
        @builtin(local_invocation_id) lid: vec3<u32>) {
  let id = flat_id(wid, nwg, lid, 64u);
  if (P.broadcast_mode == 1u) {
    if (id >= P.width * P.height) { return; }
    let p = vec2<i32>(i32(id % P.width), i32(id / P.width));
    let c = radial_centre();
    let pf = vec2<f32>(p);
    let radius = distance(pf, c);
    let scan = radius / max(radial_max(), 1.0);
    let phi = P.omega * radius + P.phase_off;
    let mid = mask_at(p);
    var masks = vec3<f32>(mid);
    if (P.chroma_px != 0.0) {
      var red_p = p;
      var blue_p = p;
      if (radius > 0.0001) {
        let dir = (pf - c) / radius;
        red_p = nearest(c + dir * max(radius + P.chroma_px, 0.0));
        blue_p = nearest(c + dir * max(radius - P.chroma_px, 0.0));
      }
      masks = vec3<f32>(mask_at(red_p), mid, mask_at(blue_p));
    }
    write_pixel(p, src_at(p), masks, scan, phi);
    return;
  }
  if (id >= P.n_lines) { return; }
  let len = major_len();
  var acc = 0.0;
  for (var step = 0u; step < len; step = step + 1u) {
    let px = line_pixel(id, step);
    if (px.x < 0) { continue; }
    let src = src_at(px);
    acc = acc + drive(lit_of(src), src.w) * P.warp_strength * P.omega;
    let p = vec2<f32>(px);
    let l = line_coord(p);
    let phi = P.omega * l + P.phase_off + acc;
    let scan = f32(step) / f32(max(i32(len) - 1, 1));
    var masks: vec3<f32>;
    if (P.carrier_shape == 0u) {
      masks = vec3<f32>(profile(phi + P.omega * P.chroma_px), profile(phi), profile(phi - P.omega * P.chroma_px));
    } else {
      masks = stamped_masks(px, l, along_coord(p));
    }
    write_pixel(px, src, masks, scan, phi);
  }
}

@compute @workgroup_size(64, 1, 1)
fn render_linear_stamped_parallel(@builtin(workgroup_id) wid: vec3<u32>, @builtin(local_invocation_id) lid: vec3<u32>) {
  if (P.broadcast_mode == 1u || P.carrier_shape == 0u || P.color_source == 3u) { return; }
  let step = wid.x * 64u + lid.x;
  let index = wid.y;
  let len = major_len();
  if (step >= len || index >= P.n_lines) { return; }
  let px = line_pixel(index, step);
  if (px.x < 0) { return; }
  let p = vec2<f32>(px);
  let scan = f32(step) / f32(max(i32(len) - 1, 1));
  write_pixel(px, src_at(px), stamped_masks(px, line_coord(p), along_coord(p)), scan, 0.0);
}
