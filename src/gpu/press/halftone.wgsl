// Halftone: a rotated cell screen of marks (dot, line, square, cross, diamond, ring,
// ellipse, euclidean) in monochrome, duotone or four CMYK plates, through the shared press
// model (plate curve, trapping, paper absorption, registration drift, overprint) when
// `enhanced_mode` is 1. Composed behind the "noise", "paper-pigment" and "print-press"
// fragments and the packed-rgba helpers.

struct HalftoneParams {
  width: u32,
  height: u32,
  pattern: u32,
  color_mode: u32,
  angle_rad: f32,
  dot_size: f32,
  threshold: f32,
  registration_marks: u32,
  ink: vec4<f32>,
  paper: vec4<f32>,
  cmyk_angles: vec4<f32>,
  dot_gain: f32,
  pad0: f32,
  pad1: f32,
  pad2: f32,
  enhanced_mode: u32,
  quality_octaves: u32,
  print_seed: u32,
  pad3: u32,
  black_generation: f32,
  ink_limit: f32,
  plate_curve: f32,
  trapping: f32,
  overprint: f32,
  paper_absorption: f32,
  registration_drift: f32,
  pad4: f32,
  plate_offsets_01: vec4<f32>,
  plate_offsets_23: vec4<f32>,
};

@group(0) @binding(0) var<uniform> params: HalftoneParams;
@group(0) @binding(1) var<storage, read> in_pixels: array<u32>;
@group(0) @binding(2) var<storage, read_write> out_pixels: array<u32>;

const QUARTER_PI: f32 = 0.7853981634;

// Channels 0..1 to bytes, truncated.
fn pack_unit(c: vec4<f32>) -> u32 {
  let v = vec4<u32>(clamp(c, vec4<f32>(0.0), vec4<f32>(1.0)) * 255.0);
  return v.x | (v.y << 8u) | (v.z << 16u) | (v.w << 24u);
}

fn plate_offset(plate: u32) -> vec2<f32> {
  switch (plate) {
    case 0u: { return params.plate_offsets_01.xy; }
    case 1u: { return params.plate_offsets_01.zw; }
    case 2u: { return params.plate_offsets_23.xy; }
    default: { return params.plate_offsets_23.zw; }
  }
}

// The offset of the pixel from its cell centre in the lattice of one plate, in half cells.
fn cell_offset(x: u32, y: u32, plate: u32, angle: f32) -> vec2<f32> {
  var position = vec2<f32>(f32(x), f32(y));
  if (params.color_mode == 2u) { position = position + plate_offset(plate); }
  if (params.enhanced_mode == 1u) {
    position = position + eq_press_registration(position, f32(plate), params.registration_drift,
                                                 f32(params.print_seed));
  }
  let d = position - vec2<f32>(f32(params.width), f32(params.height)) * 0.5;
  let c = cos(angle);
  let s = sin(angle);
  let rotated = vec2<f32>(d.x * c + d.y * s, -d.x * s + d.y * c);
  let size = max(params.dot_size, 1.0);
  let offset = rotated - (floor(rotated / size) + 0.5) * size;
  return offset / (size * 0.5);
}

fn pattern_value(n: vec2<f32>) -> f32 {
  let a = abs(n);
  switch (params.pattern) {
    case 1u: { return a.y; }
    case 2u: { return max(a.x, a.y); }
    case 3u: { return min(a.x, a.y); }
    case 4u: { return a.x + a.y; }
    case 6u: { return sqrt(0.55 * n.x * n.x + 1.45 * n.y * n.y); }
    case 7u: { return pow(a.x * a.x * a.x + a.y * a.y * a.y, 1.0 / 3.0); }
    default: { return length(n); }
  }
}

// The pattern value at which the mark covers the fraction `a` of its cell.
fn area_threshold(a: f32) -> f32 {
  switch (params.pattern) {
    case 1u: { return a; }
    case 2u, 7u: { return sqrt(a); }
    case 3u: { return 1.0 - sqrt(max(1.0 - a, 0.0)); }
    case 4u: {
      if (a <= 0.5) { return sqrt(2.0 * a); }
      return min(1.0 + 2.0 * (a - 0.5), 2.0);
    }
    default: {
      if (a <= QUARTER_PI) { return sqrt(a / QUARTER_PI); }
      return 1.0 + 0.4142135624 * (a - QUARTER_PI) / (1.0 - QUARTER_PI);
    }
  }
}

fn soft_edge(lo: f32, hi: f32, v: f32) -> f32 {
  if (hi <= lo) { return select(0.0, 1.0, v >= hi); }
  return smoothstep(lo, hi, v);
}

// The coverage of one plate whose ink amount (before the screen) is `value`.
fn plate_coverage(x: u32, y: u32, plate: u32, angle: f32, value: f32, fibre: f32,
                  with_gain: bool) -> f32 {
  var ink = clamp(value + (params.threshold - 0.5) * 2.0, 0.0, 1.0);
  if (with_gain) {
    ink = clamp(ink + clamp(params.dot_gain, 0.0, 1.0) * 0.35 * ink * (1.0 - ink), 0.0, 1.0);
  }
  if (params.enhanced_mode == 1u) {
    ink = eq_press_coverage(ink, params.plate_curve, params.trapping, params.paper_absorption,
                            fibre);
  }
  let p = pattern_value(cell_offset(x, y, plate, angle));
  let t = area_threshold(ink);
  let aa = max(1.25 / max(params.dot_size, 1.0), 0.0125);
  let outer = 1.0 - soft_edge(t - aa, t + aa, p);
  if (params.pattern == 5u) {
    let hole_t = 0.55 * t;
    let hole = 1.0 - soft_edge(hole_t - aa, hole_t + aa, p);
    return clamp(outer * (1.0 - hole), 0.0, 1.0);
  }
  return outer;
}

fn band(hw: f32, d: f32) -> f32 {
  return 1.0 - soft_edge(hw - 0.75, hw + 0.75, d);
}

// The largest coverage of the four corner registration targets at pixel centre `p`.
fn registration_coverage(p: vec2<f32>) -> f32 {
  let w = f32(params.width);
  let h = f32(params.height);
  let centres = array<vec2<f32>, 4>(vec2<f32>(22.0, 22.0), vec2<f32>(w - 22.0, 22.0),
                                    vec2<f32>(22.0, h - 22.0), vec2<f32>(w - 22.0, h - 22.0));
  var best = 0.0;
  for (var i = 0u; i < 4u; i = i + 1u) {
    let d = p - centres[i];
    let ring = band(1.6, abs(length(d) - 11.0));
    let horizontal = band(1.0, abs(d.y)) * band(19.0, abs(d.x));
    let vertical = band(1.0, abs(d.x)) * band(19.0, abs(d.y));
    best = max(best, max(ring, max(horizontal, vertical)));
  }
  return best;
}

@compute @workgroup_size(16, 16, 1)
fn main(@builtin(global_invocation_id) id: vec3<u32>) {
  if (id.x >= params.width || id.y >= params.height) { return; }
  let index = id.y * params.width + id.x;
  let src = unpack_rgba(in_pixels[index]) / 255.0;
  let uv = (vec2<f32>(f32(id.x), f32(id.y)) + 0.5) /
           vec2<f32>(f32(max(params.width, 1u)), f32(max(params.height, 1u)));
  let enhanced = params.enhanced_mode == 1u;
  var fibre = 0.5;
  if (enhanced) { fibre = eq_paper_fiber(uv, params.quality_octaves); }
  var rgb = vec3<f32>(0.0);
  if (params.color_mode == 2u) {
    var inks = vec4<f32>(0.0, 0.0, 0.0, 1.0);
    if (enhanced) {
      inks = eq_press_cmyk(src.rgb, params.black_generation, params.ink_limit);
    } else {
      let key = 1.0 - max(src.r, max(src.g, src.b));
      if (key < 1.0) {
        inks = vec4<f32>((vec3<f32>(1.0) - src.rgb - vec3<f32>(key)) / (1.0 - key), key);
      }
    }
    var cover = vec4<f32>(0.0);
    for (var plate = 0u; plate < 4u; plate = plate + 1u) {
      cover[plate] = plate_coverage(id.x, id.y, plate, params.cmyk_angles[plate] + params.angle_rad,
                                    inks[plate], fibre, true);
    }
    if (enhanced) {
      var paper = vec3<f32>(1.0 + (fibre - 0.5) * params.paper_absorption * 0.14);
      paper = eq_press_overprint(paper, vec3<f32>(0.05, 0.82, 0.9), cover.x, params.overprint);
      paper = eq_press_overprint(paper, vec3<f32>(0.86, 0.08, 0.58), cover.y, params.overprint);
      paper = eq_press_overprint(paper, vec3<f32>(0.98, 0.82, 0.08), cover.z, params.overprint);
      rgb = eq_press_overprint(paper, vec3<f32>(0.025), cover.w, params.overprint);
    } else {
      rgb = (vec3<f32>(1.0) - cover.xyz) * (1.0 - cover.w);
    }
  } else {
    let darkness = 1.0 - (0.299 * src.r + 0.587 * src.g + 0.114 * src.b);
    let coverage = plate_coverage(id.x, id.y, 0u, params.angle_rad, darkness, fibre, false);
    let duotone = params.color_mode == 1u;
    if (enhanced) {
      var base = vec3<f32>(1.0);
      var ink = vec3<f32>(0.0);
      if (duotone) {
        base = params.paper.rgb;
        ink = params.ink.rgb;
      }
      base = base + vec3<f32>((fibre - 0.5) * params.paper_absorption * 0.14);
      rgb = eq_press_overprint(base, ink, coverage, params.overprint);
    } else if (duotone) {
      rgb = mix(params.paper.rgb, params.ink.rgb, coverage);
    } else {
      rgb = vec3<f32>(1.0 - coverage);
    }
  }
  if (params.registration_marks == 1u) {
    let mark = registration_coverage(vec2<f32>(f32(id.x), f32(id.y)) + 0.5);
    rgb = mix(rgb, vec3<f32>(0.0), mark);
  }
  out_pixels[index] = pack_unit(vec4<f32>(rgb, src.a));
}
