// Risograph: one to four spot inks separated from the source, each sampled at its own
// registration offset, screened into jittered dots at its own angle (or printed solid),
// textured and printed in order onto the paper, then paper grain. `enhanced_main` adds the
// shared press model (registration drift, black generation, plate curve, ink limit,
// overprint, paper fibre). Composed behind the "noise", "paper-pigment" and "print-press"
// fragments and the packed-rgba helpers.

struct RisographParams {
  width: u32,
  height: u32,
  color_count: u32,
  halftone_on: u32,
  ink0: vec4<f32>,
  ink1: vec4<f32>,
  ink2: vec4<f32>,
  ink3: vec4<f32>,
  offset0: vec2<f32>,
  offset1: vec2<f32>,
  offset2: vec2<f32>,
  offset3: vec2<f32>,
  paper_grain: f32,
  saturation: f32,
  dot_size: f32,
  grain_seed: f32,
  paper_color: vec4<f32>,
  screen_angles: vec4<f32>,
  ink_density: f32,
  ink_spread: f32,
  ink_texture: f32,
  pad0: f32,
  enhanced_mode: u32,
  quality_octaves: u32,
  print_seed: u32,
  pad1: u32,
  black_generation: f32,
  ink_limit: f32,
  plate_curve: f32,
  trapping: f32,
  overprint: f32,
  paper_absorption: f32,
  registration_drift: f32,
  pad2: f32,
};

@group(0) @binding(0) var<uniform> params: RisographParams;
@group(0) @binding(1) var<storage, read> in_pixels: array<u32>;
@group(0) @binding(2) var<storage, read_write> out_pixels: array<u32>;

fn pack_unit(c: vec4<f32>) -> u32 {
  let v = vec4<u32>(clamp(c, vec4<f32>(0.0), vec4<f32>(1.0)) * 255.0);
  return v.x | (v.y << 8u) | (v.z << 16u) | (v.w << 24u);
}

fn riso_hash(p: vec2<f32>, s: f32) -> f32 {
  return fract(sin(dot(p + vec2<f32>(s, 1.7 * s), vec2<f32>(127.1, 311.7))) * 43758.5453);
}

fn luminance(c: vec3<f32>) -> f32 {
  return 0.299 * c.r + 0.587 * c.g + 0.114 * c.b;
}

fn source_at(x: i32, y: i32) -> vec3<f32> {
  return unpack_rgba(in_pixels[u32(y) * params.width + u32(x)]).rgb / 255.0;
}

// Bilinear, the position clamped to the frame and the neighbours to its last column and row.
fn sample_source(p: vec2<f32>) -> vec3<f32> {
  let limit = vec2<f32>(f32(params.width) - 1.0, f32(params.height) - 1.0);
  let q = clamp(p, vec2<f32>(0.0), limit);
  let base = floor(q);
  let t = q - base;
  let x0 = i32(base.x);
  let y0 = i32(base.y);
  let x1 = min(x0 + 1, i32(params.width) - 1);
  let y1 = min(y0 + 1, i32(params.height) - 1);
  let top = mix(source_at(x0, y0), source_at(x1, y0), t.x);
  let bottom = mix(source_at(x0, y1), source_at(x1, y1), t.x);
  return mix(top, bottom, t.y);
}

fn ink_of(layer: u32) -> vec3<f32> {
  switch (layer) {
    case 0u: { return params.ink0.rgb; }
    case 1u: { return params.ink1.rgb; }
    case 2u: { return params.ink2.rgb; }
    default: { return params.ink3.rgb; }
  }
}

fn offset_of(layer: u32) -> vec2<f32> {
  switch (layer) {
    case 0u: { return params.offset0; }
    case 1u: { return params.offset1; }
    case 2u: { return params.offset2; }
    default: { return params.offset3; }
  }
}

// How much of `ink` the sample asks for: the shared black part plus the chroma projection.
fn ink_amount(s: vec3<f32>, ink: vec3<f32>) -> f32 {
  let src_cmy = vec3<f32>(1.0) - s;
  let src_k = min(src_cmy.x, min(src_cmy.y, src_cmy.z));
  let src_chroma = src_cmy - vec3<f32>(src_k);
  let ink_cmy = vec3<f32>(1.0) - ink;
  let ink_k = min(ink_cmy.x, min(ink_cmy.y, ink_cmy.z));
  let ink_chroma = ink_cmy - vec3<f32>(ink_k);
  let norm = length(ink_chroma);
  var projected = 0.0;
  if (norm > 0.000001) { projected = dot(src_chroma, ink_chroma) / norm; }
  return clamp(ink_k * src_k + projected, 0.0, 1.0);
}

fn screen_mask(x: u32, y: u32, layer: u32, amount: f32) -> f32 {
  if (amount <= 0.0001) { return 0.0; }
  let size = max(params.dot_size, 1.0);
  let q = vec2<f32>(f32(x) + 0.5, f32(y) + 0.5) -
          vec2<f32>(f32(params.width), f32(params.height)) * 0.5;
  let angle = params.screen_angles[layer];
  let c = cos(angle);
  let s = sin(angle);
  let screen = vec2<f32>(q.x * c - q.y * s, q.x * s + q.y * c) / size;
  let cell = floor(screen);
  let l = f32(layer);
  let dot_jitter = (riso_hash(cell, 31.0 + 13.0 * l) - 0.5) * params.ink_texture * 0.18;
  let centre_jitter = vec2<f32>(riso_hash(cell, 47.0 + 17.0 * l) - 0.5,
                                riso_hash(cell, 73.0 + 19.0 * l) - 0.5) * params.ink_texture * 0.18;
  let local = (screen - cell - vec2<f32>(0.5) - centre_jitter) * 2.0;
  let radius = clamp(sqrt(amount) + dot_jitter, 0.0, 1.35);
  return 1.0 - smoothstep(radius - 1.0 / size, radius + 1.0 / size, length(local));
}

fn print_pixel(id: vec3<u32>, enhanced: bool) {
  if (id.x >= params.width || id.y >= params.height) { return; }
  let index = id.y * params.width + id.x;
  let alpha = unpack_rgba(in_pixels[index]).a / 255.0;
  let pixel = vec2<f32>(f32(id.x), f32(id.y));
  let uv = (pixel + 0.5) / vec2<f32>(f32(max(params.width, 1u)), f32(max(params.height, 1u)));
  var fibre = 0.5;
  var paper = params.paper_color.rgb;
  if (enhanced) {
    fibre = eq_paper_fiber(uv, params.quality_octaves);
    paper = clamp(paper + vec3<f32>((fibre - 0.5) * params.paper_absorption * 0.15),
                  vec3<f32>(0.0), vec3<f32>(1.0));
  }
  let count = min(max(params.color_count, 1u), 4u);
  for (var layer = 0u; layer < count; layer = layer + 1u) {
    var offset = offset_of(layer);
    if (enhanced) {
      offset = offset + eq_press_registration(pixel, f32(layer), params.registration_drift,
                                              f32(params.print_seed));
    }
    let raw = sample_source(pixel + offset);
    let l = luminance(raw);
    let s = clamp(vec3<f32>(l) + (raw - vec3<f32>(l)) * params.saturation, vec3<f32>(0.0),
                  vec3<f32>(1.0));
    let ink = ink_of(layer);
    var a = ink_amount(s, ink);
    a = clamp(a + params.ink_spread * 0.42 * sqrt(a) * (1.0 - a), 0.0, 1.0);
    if (enhanced) {
      if (layer == 0u) { a = max(a, (1.0 - luminance(s)) * params.black_generation * 0.55); }
      a = eq_press_coverage(a, params.plate_curve, params.trapping, params.paper_absorption, fibre);
      a = min(a, mix(1.0, 4.0, params.ink_limit) / f32(max(params.color_count, 1u)));
    }
    var mask = smoothstep(0.05, 0.6, a);
    if (params.halftone_on == 1u) { mask = screen_mask(id.x, id.y, layer, a); }
    if (params.ink_texture > 0.0001 && mask > 0.0001) {
      let lf = f32(layer);
      let transfer = mix(riso_hash(pixel, 101.0 + 23.0 * lf),
                         riso_hash(floor(pixel / 2.0), 149.0 + 29.0 * lf), 0.45);
      let retention = mix(1.0, 0.84 + 0.30 * transfer, params.ink_texture);
      let dry = (1.0 - a) * params.ink_texture * 0.18;
      mask = clamp(mask * retention - dry * mask * (1.0 - mask), 0.0, 1.0);
    }
    mask = clamp(mask * params.ink_density, 0.0, 1.0);
    if (enhanced) {
      paper = eq_press_overprint(paper, ink, mask, params.overprint);
    } else {
      paper = mix(paper, paper * ink, mask);
    }
  }
  let g = params.paper_grain;
  if (g > 0.0001) {
    let tooth = riso_hash(vec2<f32>(3.0 * pixel.x + 17.0, 3.0 * pixel.y + 11.0),
                          params.grain_seed + 9.0) - 0.5;
    let fleck = pow(riso_hash(pixel, params.grain_seed), 6.0);
    paper = clamp(paper + vec3<f32>(tooth * g * 0.045 - fleck * g * 0.28), vec3<f32>(0.0),
                  vec3<f32>(1.0));
  }
  out_pixels[index] = pack_unit(vec4<f32>(paper, alpha));
}

@compute @workgroup_size(16, 16, 1)
fn main(@builtin(global_invocation_id) id: vec3<u32>) {
  print_pixel(id, false);
}

@compute @workgroup_size(16, 16, 1)
fn enhanced_main(@builtin(global_invocation_id) id: vec3<u32>) {
  print_pixel(id, true);
}
