// Cross hatching: line art whose hatch density follows darkness. Up to four layers of
// parallel lines, each starting at its own darkness, with optional jitter and roughness;
// mono or duotone colours over paper, black paper or the source. Channels pack with
// truncation. Composed behind the "packed-rgba" fragment (unpack_rgba, pack_rgba).

struct CrossHatchingParams {
  width: u32,
  height: u32,
  layer_count: u32,
  background_mode: u32,
  line_spacing: f32,
  line_thickness: f32,
  threshold: f32,
  jitter: f32,
  angles_rad: vec4<f32>,
  color_mode: u32,
  _pad0: u32,
  _pad1: u32,
  _pad2: u32,
  ink: vec4<f32>,
  paper: vec4<f32>,
  hatch_ink_density: f32,
  hatch_overprint: f32,
  hatch_line_roughness: f32,
  hatch_edge_boost: f32,
};

@group(0) @binding(0) var<uniform> params: CrossHatchingParams;
@group(0) @binding(1) var<storage, read> in_pixels: array<u32>;
@group(0) @binding(2) var<storage, read_write> out_pixels: array<u32>;

// An integer hash of a cell and a layer, 0..1 (exact on every device, so the CPU twin
// draws the same jitter and roughness).
fn hatch_hash(a: i32, b: i32, layer: u32) -> f32 {
  var h = (bitcast<u32>(a) * 0x9E3779B9u) ^ (bitcast<u32>(b) * 0x85EBCA6Bu) ^
          ((layer + 1u) * 0xC2B2AE35u);
  h = h ^ (h >> 16u);
  h = h * 0x7feb352du;
  h = h ^ (h >> 15u);
  h = h * 0x846ca68bu;
  h = h ^ (h >> 16u);
  return f32(h >> 8u) / 16777216.0;
}

fn source_at(x: i32, y: i32) -> vec4<f32> {
  let cx = u32(clamp(x, 0, i32(params.width) - 1));
  let cy = u32(clamp(y, 0, i32(params.height) - 1));
  return unpack_rgba(in_pixels[cy * params.width + cx]) / 255.0;
}

fn luma_at(x: i32, y: i32) -> f32 {
  let c = source_at(x, y);
  return 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b;
}

@compute @workgroup_size(16, 16, 1)
fn main(@builtin(global_invocation_id) id: vec3<u32>) {
  if (id.x >= params.width || id.y >= params.height) { return; }
  let x = i32(id.x);
  let y = i32(id.y);
  let src = source_at(x, y);
  let luma = 0.2126 * src.r + 0.7152 * src.g + 0.0722 * src.b;
  let dx = abs(luma_at(x + 1, y) - luma_at(x - 1, y));
  let dy = abs(luma_at(x, y + 1) - luma_at(x, y - 1));
  let edge = smoothstep(0.02, 0.22, length(vec2<f32>(dx, dy)));
  let darkness = clamp(1.0 - luma + edge * params.hatch_edge_boost, 0.0, 1.0);

  let pos = vec2<f32>(f32(x) - f32(params.width) / 2.0, f32(y) - f32(params.height) / 2.0);
  let half_width = max(params.line_thickness * 0.5, 0.25);
  let spacing = max(params.line_spacing, 1.0);
  let n = clamp(params.layer_count, 1u, 4u);
  var union_cover = 0.0;
  var stack = 0.0;
  for (var i = 0u; i < n; i = i + 1u) {
    let start = clamp(f32(i + 1u) / f32(n + 1u) - (params.threshold - 0.5), 0.0, 1.0);
    if (darkness < start) { continue; }
    let a = params.angles_rad[i];
    let perp = -pos.x * sin(a) + pos.y * cos(a);
    let para = pos.x * cos(a) + pos.y * sin(a);
    let k = round(perp / spacing);
    let segment = floor(para / 8.0);
    var offset = 0.0;
    if (params.jitter > 0.0) {
      offset = params.jitter * (hatch_hash(i32(k), i32(segment), i) - 0.5) * 2.0;
    }
    let d = abs(perp - (k * spacing + offset));
    let r = (hatch_hash(i32(floor(para / 6.0)), i32(floor(d * 2.0)), i + 4u) - 0.5) *
            params.hatch_line_roughness * max(params.line_thickness, 1.0);
    let c = clamp(half_width + 0.5 + r - d, 0.0, 1.0);
    union_cover = max(union_cover, c);
    stack = 1.0 - (1.0 - stack) * (1.0 - c);
  }
  let coverage = clamp(mix(union_cover, stack, clamp(params.hatch_overprint, 0.0, 1.0)) *
                       params.hatch_ink_density, 0.0, 1.0);

  var ink = vec4<f32>(0.0, 0.0, 0.0, 1.0);
  var background = vec4<f32>(1.0);
  if (params.color_mode == 1u) {
    ink = vec4<f32>(params.ink.rgb, 1.0);
    background = select(vec4<f32>(params.paper.rgb, 1.0), src, params.background_mode == 2u);
  } else if (params.background_mode == 1u) {
    background = vec4<f32>(0.0, 0.0, 0.0, 1.0);
    ink = vec4<f32>(1.0);
  } else if (params.background_mode != 0u) {
    background = src;
  }
  let out = vec4<u32>(clamp(mix(background, ink, coverage), vec4<f32>(0.0), vec4<f32>(1.0)) *
                      255.0);
  out_pixels[id.y * params.width + id.x] = out.x | (out.y << 8u) | (out.z << 16u) | (out.w << 24u);
}
