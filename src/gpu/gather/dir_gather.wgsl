// Directional gather: from each output pixel a line of taps along a direction, folded into
// one colour by the mode (0 motion trails, 1 ink bleed, 2 long shadow, 3 directional
// stretch, 4 coverage-normalised motion trails, 5 temporal motion trails with the previous
// frame feeding back). Channels are floats on the 0..255 scale. Composed behind the
// "packed-rgba" fragment (unpack_rgba, pack_rgba).

struct DirGatherParams {
  width: u32,
  height: u32,
  mode: u32,
  samples: u32,
  dir_x: f32,
  dir_y: f32,
  length_px: f32,
  p0: f32, p1: f32, p2: f32, p3: f32, p4: f32, p5: f32, p6: f32, p7: f32, p8: f32,
  ink_r: f32, ink_g: f32, ink_b: f32, blend_mode: f32,
};

@group(0) @binding(0) var<uniform> params: DirGatherParams;
@group(0) @binding(1) var<storage, read> in_pixels: array<u32>;
@group(0) @binding(2) var<storage, read_write> out_pixels: array<u32>;
@group(0) @binding(3) var<storage, read> previous_pixels: array<u32>;

fn fetch_pixel(x: i32, y: i32) -> vec4<f32> {
  let cx = u32(clamp(x, 0, i32(params.width) - 1));
  let cy = u32(clamp(y, 0, i32(params.height) - 1));
  return unpack_rgba(in_pixels[cy * params.width + cx]);
}

fn bilinear(p: vec2<f32>) -> vec4<f32> {
  let base = floor(p);
  let t = p - base;
  let x0 = i32(base.x);
  let y0 = i32(base.y);
  let x1 = min(x0 + 1, i32(params.width) - 1);
  let y1 = min(y0 + 1, i32(params.height) - 1);
  let top = mix(fetch_pixel(x0, y0), fetch_pixel(x1, y0), t.x);
  let bottom = mix(fetch_pixel(x0, y1), fetch_pixel(x1, y1), t.x);
  return mix(top, bottom, t.y);
}

fn luma(c: vec4<f32>) -> f32 {
  return (0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b) / 255.0;
}

fn highlight_mask(l: f32, threshold: f32, knee: f32) -> f32 {
  if (knee <= 0.0) { return select(0.0, 1.0, l >= threshold); }
  let t = clamp((l - (threshold - knee)) / (2.0 * knee), 0.0, 1.0);
  return t * t * (3.0 - 2.0 * t);
}

fn smooth_between(lo: f32, hi: f32, v: f32) -> f32 {
  let t = clamp((v - lo) / (hi - lo), 0.0, 1.0);
  return t * t * (3.0 - 2.0 * t);
}

// b^e for b >= 0 with 0^e = 0 for e > 0 and b^0 = 1 (pow itself is undefined at 0).
fn power(b: f32, e: f32) -> f32 {
  if (e == 0.0) { return 1.0; }
  if (b <= 0.0) { return 0.0; }
  return pow(b, e);
}

fn hash31(p: vec3<f32>) -> f32 {
  return fract(sin(dot(p, vec3<f32>(127.1, 311.7, 74.7))) * 43758.5453);
}

fn edge_mask_at(x: i32, y: i32) -> f32 {
  let dx = luma(fetch_pixel(x + 1, y)) - luma(fetch_pixel(x - 1, y));
  let dy = luma(fetch_pixel(x, y + 1)) - luma(fetch_pixel(x, y - 1));
  return smooth_between(0.015, 0.18, sqrt(dx * dx + dy * dy));
}

fn inside(p: vec2<f32>) -> bool {
  return p.x >= 0.0 && p.y >= 0.0 && p.x <= f32(params.width) - 1.0 &&
         p.y <= f32(params.height) - 1.0;
}

fn tap_count() -> u32 {
  return max(params.samples, 1u);
}

fn motion_trails(pos: vec2<f32>, src: vec4<f32>) -> vec4<f32> {
  let n = tap_count();
  let taps = f32(n);
  let step = params.length_px / taps;
  let dir = vec2<f32>(params.dir_x, params.dir_y);
  var colour = vec3<f32>(0.0);
  var weights = 0.0;
  var temporal_weight = 1.0;
  for (var i = 1u; i <= n; i = i + 1u) {
    temporal_weight = temporal_weight * params.p5;
    let p = pos - dir * (step * f32(i));
    if (!inside(p)) { continue; }
    let tap = bilinear(p);
    let m = highlight_mask(luma(tap), params.p0, params.p1);
    var w = power(params.p2, 8.0 * f32(i) / taps);
    if (params.mode == 5u) { w = temporal_weight; }
    if (params.mode == 4u) {
      let tw = m * w * tap.a / 255.0;
      colour = colour + tap.rgb * tw;
      weights = weights + tw;
    } else {
      colour = colour + tap.rgb * (m * w);
    }
  }
  var trail = colour * params.p3;
  if (params.mode == 4u) {
    trail = vec3<f32>(0.0);
    if (weights > 0.000001) {
      let coverage = 1.0 - exp(-2.5 * weights / taps);
      trail = colour / weights * coverage * params.p3;
    }
  }
  var rgb = vec3<f32>(255.0) - (vec3<f32>(255.0) - src.rgb) *
            max(vec3<f32>(255.0) - trail, vec3<f32>(0.0)) / 255.0;
  if (params.blend_mode >= 0.5) { rgb = min(src.rgb + trail, vec3<f32>(255.0)); }
  return vec4<f32>(rgb, src.a);
}

fn ink_bleed(pos: vec2<f32>, src: vec4<f32>) -> vec4<f32> {
  let n = tap_count();
  let taps = f32(n);
  let step = params.length_px / taps;
  let dir = vec2<f32>(params.dir_x, params.dir_y);
  let perp = vec2<f32>(-params.dir_y, params.dir_x);
  let wobble = clamp(params.p5, 0.0, 1.0);
  let edge = clamp(params.p6, 0.0, 1.0);
  let absorbency = clamp(params.p7, 0.0, 1.0);
  var best = 0.0;
  var winner = src.rgb;
  for (var i = 1u; i <= n; i = i + 1u) {
    let f = f32(i) / taps;
    var p = pos + dir * (step * f32(i));
    if (wobble > 0.0001) {
      let h = hash31(vec3<f32>(0.37 * pos.x, 0.37 * pos.y, f32(i)));
      p = p + perp * ((h - 0.5) * 2.0 * wobble * params.length_px * 0.18 * (1.0 - f));
    }
    if (!inside(p)) { continue; }
    let tap = bilinear(p);
    let l = luma(tap);
    var ink = 0.0;
    if (l < params.p0) {
      ink = power(clamp((params.p0 - l) / max(params.p0, 0.0001), 0.0, 1.0), params.p1);
    }
    let falloff = mix(power(1.0 - f, 1.0 / max(params.p3, 0.05)), power(1.0 - f, 0.35),
                      absorbency);
    let strength = ink * falloff;
    if (strength > best) {
      best = strength;
      winner = tap.rgb;
      if (params.p4 >= 0.5) { winner = vec3<f32>(params.ink_r, params.ink_g, params.ink_b); }
    }
  }
  var amount = clamp(best * params.p2, 0.0, 1.0);
  if (edge > 0.0001) { amount = amount * mix(1.0, edge_mask_at(i32(pos.x), i32(pos.y)), edge); }
  return vec4<f32>(src.rgb * (1.0 - amount) + winner * amount, src.a);
}

fn shadow_caster(p: vec2<f32>) -> f32 {
  if (!inside(p)) { return 0.0; }
  let s = bilinear(p);
  return highlight_mask(1.0 - luma(s), params.p0, params.p1) * s.a / 255.0;
}

fn long_shadow(pos: vec2<f32>, src: vec4<f32>) -> vec4<f32> {
  let n = tap_count();
  let taps = f32(n);
  let step = params.length_px / taps;
  let dir = vec2<f32>(params.dir_x, params.dir_y);
  let perp = vec2<f32>(-params.dir_y, params.dir_x);
  let softness = clamp(params.p2, 0.0, 1.0);
  let exponent = mix(4.5, 0.55, softness);
  var best = 0.0;
  for (var i = 1u; i <= n; i = i + 1u) {
    let f = f32(i) / taps;
    let p = pos - dir * (step * f32(i));
    var caster = shadow_caster(p);
    let spread = softness * f * params.length_px * 0.075;
    if (spread > 0.35) {
      caster = max(caster, 0.72 * max(shadow_caster(p + perp * spread),
                                      shadow_caster(p - perp * spread)));
    }
    best = max(best, caster * power(max(1.0 - f, 0.0), exponent));
  }
  let amount = clamp(best * max(params.p3, 0.0) * clamp(params.p4, 0.0, 1.0) *
                     (1.0 - 0.65 * shadow_caster(pos)), 0.0, 1.0);
  let shadow = clamp(vec3<f32>(params.ink_r, params.ink_g, params.ink_b), vec3<f32>(0.0),
                     vec3<f32>(255.0));
  var tinted = src.rgb * shadow / 255.0;
  if (params.blend_mode >= 0.5) { tinted = shadow; }
  return vec4<f32>(mix(src.rgb, tinted, amount), src.a);
}

fn directional_stretch(pos: vec2<f32>, src: vec4<f32>) -> vec4<f32> {
  let decay = clamp(params.p0, 0.0, 1.0);
  let threshold = clamp(params.p1, 0.0, 1.0);
  let knee = clamp(params.p2, 0.0, 0.5);
  let dmode = u32(clamp(params.p3 + 0.5, 0.0, 3.0));
  let chroma = clamp(params.p4, 0.0, 1.0) * params.length_px * 0.16;
  var dir = vec2<f32>(params.dir_x, params.dir_y);
  if (dmode == 3u) {
    let centre = vec2<f32>(clamp(params.p5, 0.0, 1.0) * f32(params.width - 1u),
                           clamp(params.p6, 0.0, 1.0) * f32(params.height - 1u));
    let d = pos - centre;
    let len = length(d);
    dir = vec2<f32>(1.0, 0.0);
    if (len > 0.0) { dir = d / len; }
  }
  let n = tap_count();
  let step = params.length_px / f32(n);
  var sides = 1u;
  if (dmode == 2u) { sides = 2u; }
  var accum = src;
  var total = 1.0;
  var weight = 1.0;
  for (var i = 1u; i <= n; i = i + 1u) {
    weight = weight * decay;
    let d = step * f32(i);
    for (var s = 0u; s < sides; s = s + 1u) {
      var signed_d = -d;
      if (dmode == 1u || (dmode == 2u && s == 1u)) { signed_d = d; }
      let p = pos + dir * signed_d;
      var tap = bilinear(p);
      if (chroma > 0.0001) {
        tap.r = bilinear(p + dir * chroma).r;
        tap.b = bilinear(p - dir * chroma).b;
      }
      var gate = tap.a / 255.0;
      if (threshold > 0.0001) { gate = highlight_mask(luma(tap), threshold, knee) * tap.a / 255.0; }
      let w = max(weight * gate, 0.0);
      accum = accum + tap * w;
      total = total + w;
    }
  }
  return accum / max(total, 0.000001);
}

@compute @workgroup_size(16, 16, 1)
fn main(@builtin(global_invocation_id) id: vec3<u32>) {
  if (id.x >= params.width || id.y >= params.height) { return; }
  let index = id.y * params.width + id.x;
  let word = in_pixels[index];
  let src = unpack_rgba(word);
  let pos = vec2<f32>(f32(id.x), f32(id.y));
  var out = src;
  switch (params.mode) {
    case 0u, 4u, 5u: { out = motion_trails(pos, src); }
    case 1u: { out = ink_bleed(pos, src); }
    case 2u: { out = long_shadow(pos, src); }
    case 3u: { out = directional_stretch(pos, src); }
    default: {}
  }
  if (params.mode == 5u) {
    if (params.p3 < 0.0001) { out = src; }
    out = unpack_rgba(pack_rgba(out));
    if (params.p8 > 0.0001) {
      let previous = unpack_rgba(previous_pixels[index]);
      let history = max(previous.rgb - src.rgb, vec3<f32>(0.0)) * params.p8;
      let rgb = vec3<f32>(255.0) - (vec3<f32>(255.0) - out.rgb) *
                (vec3<f32>(255.0) - min(history, vec3<f32>(255.0))) / 255.0;
      out = vec4<f32>(rgb, out.a);
    }
  }
  var packed = pack_rgba(out);
  if (params.mode == 4u) { packed = (packed & 0x00ffffffu) | (word & 0xff000000u); }
  out_pixels[index] = packed;
}
