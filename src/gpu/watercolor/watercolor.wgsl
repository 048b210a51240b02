// Watercolour composite: the source repainted as a posterised, softened wash with darkened
// edges, wet-edge deposits, pigment pooling, paper fibre and granulation and colour bloom,
// from the softened frame and the wash and edge masks of the chain. `enhanced_main` is the
// chain's entry point; `main` paints without paper, wet edge, pooling and bloom. Composed
// behind the "noise" and "paper-pigment" fragments and the packed-rgba helpers.

struct WatercolorParams {
  width: u32,
  height: u32,
  steps: u32,
  pad0: u32,
  power: f32,
  edge_strength: f32,
  brightness: f32,
  mix_value: f32,
  paper_grain: f32,
  granulation: f32,
  pigment_pooling: f32,
  wet_edge: f32,
  bloom: f32,
  noise_octaves: u32,
  pad1: u32,
  pad2: u32,
};

@group(0) @binding(0) var<uniform> params: WatercolorParams;
@group(0) @binding(1) var<storage, read> source_pixels: array<u32>;
@group(0) @binding(2) var<storage, read> softened_pixels: array<u32>;
@group(0) @binding(3) var<storage, read> wash_mask: array<f32>;
@group(0) @binding(4) var<storage, read> edge_mask: array<f32>;
@group(0) @binding(5) var<storage, read_write> out_pixels: array<u32>;

fn wash_at(p: vec2<i32>) -> f32 {
  let x = clamp(p.x, 0, i32(params.width) - 1);
  let y = clamp(p.y, 0, i32(params.height) - 1);
  return clamp(wash_mask[u32(y) * params.width + u32(x)], 0.0, 1.0);
}

fn wash_average(p: vec2<i32>, k: i32) -> f32 {
  let axes = wash_at(p + vec2<i32>(k, 0)) + wash_at(p - vec2<i32>(k, 0)) +
             wash_at(p + vec2<i32>(0, k)) + wash_at(p - vec2<i32>(0, k));
  let diagonals = wash_at(p + vec2<i32>(k, k)) + wash_at(p + vec2<i32>(k, -k)) +
                  wash_at(p + vec2<i32>(-k, k)) + wash_at(p - vec2<i32>(k, k));
  return (4.0 * wash_at(p) + axes + 0.7 * diagonals) / 10.8;
}

fn posterise(v: vec3<f32>) -> vec3<f32> {
  let levels = f32(max(params.steps, 2u) - 1u);
  return round(v / 255.0 * levels) * 255.0 / levels;
}


@compute @workgroup_size(16, 16, 1)
fn enhanced_main(@builtin(global_invocation_id) id: vec3<u32>) {
  if (id.x >= params.width || id.y >= params.height) { return; }
  let i = id.y * params.width + id.x;
  let src = unpack_rgba(source_pixels[i]);
  if (params.mix_value <= 0.0 || src.a <= 0.0) {
    out_pixels[i] = source_pixels[i];
    return;
  }
  let soft = unpack_rgba(softened_pixels[i]).rgb;
  let uv = (vec2<f32>(f32(id.x), f32(id.y)) + 0.5) /
           vec2<f32>(f32(max(params.width, 1u)), f32(max(params.height, 1u)));
  let paper = eq_paper_fiber(uv, params.noise_octaves);
  let p = vec2<i32>(i32(id.x), i32(id.y));
  let near = wash_average(p, 2);
  let broad = wash_average(p, 5);
  let gradient = length(vec2<f32>(wash_at(p + vec2<i32>(2, 0)) - wash_at(p - vec2<i32>(2, 0)),
                                  wash_at(p + vec2<i32>(0, 2)) - wash_at(p - vec2<i32>(0, 2))));
  let wash = wash_at(p);
  let edge = clamp(edge_mask[i], 0.0, 1.0);
  let valley = clamp(0.72 - paper, 0.0, 1.0);
  let g = eq_pigment_granulation(wash, paper, params.granulation);
  let pigment = clamp(g + valley * wash * params.paper_grain * 0.72, 0.0, 1.0);
  let wet = clamp((gradient * 2.4 + abs(near - wash) * 1.8) * params.wet_edge, 0.0, 0.9);
  let pooling = clamp((max(wash - broad, 0.0) * 3.2 + valley * wash * 0.55) * params.pigment_pooling,
                      0.0, 0.85);
  let local_mix = clamp(params.mix_value * (0.52 + 0.48 * pigment), 0.0, 1.0);
  let darken = clamp(1.0 - edge * params.edge_strength - wet * 0.72 - pooling * 0.82, 0.0, 1.0);
  let lift = params.brightness * 255.0 * (1.0 - wash * 0.35);
  var painted = clamp(mix(src.rgb, posterise(soft), params.power) * darken + vec3<f32>(lift),
                      vec3<f32>(0.0), vec3<f32>(255.0));
  let band = clamp(max(broad - wash, 0.0) * 3.0 + (1.0 - edge) * 0.16, 0.0, 1.0);
  let bloom_colour = max(soft - src.rgb, vec3<f32>(0.0)) * params.bloom * (0.65 + 1.8 * band);
  let fibre_lift = (paper - 0.5) * params.paper_grain * 24.0;
  let deposit = valley * pigment * params.granulation * 38.0;
  painted = clamp(painted + bloom_colour + vec3<f32>(fibre_lift - deposit), vec3<f32>(0.0),
                  vec3<f32>(255.0));
  out_pixels[i] = pack_rgba(vec4<f32>(mix(src.rgb, painted, local_mix), src.a));
}

@compute @workgroup_size(16, 16, 1)
fn main(@builtin(global_invocation_id) id: vec3<u32>) {
  if (id.x >= params.width || id.y >= params.height) { return; }
  let i = id.y * params.width + id.x;
  let src = unpack_rgba(source_pixels[i]);
  if (params.mix_value <= 0.0 || src.a <= 0.0) {
    out_pixels[i] = source_pixels[i];
    return;
  }
  let soft = unpack_rgba(softened_pixels[i]).rgb;
  let wash = clamp(wash_mask[i], 0.0, 1.0);
  let edge = clamp(edge_mask[i], 0.0, 1.0);
  let local_mix = clamp(params.mix_value * (0.35 + 0.65 * wash), 0.0, 1.0);
  let darken = clamp(1.0 - edge * params.edge_strength, 0.0, 1.0);
  let lift = params.brightness * 255.0 * (1.0 - wash * 0.35);
  let painted = clamp(mix(src.rgb, posterise(soft), params.power) * darken + vec3<f32>(lift),
                      vec3<f32>(0.0), vec3<f32>(255.0));
  out_pixels[i] = pack_rgba(vec4<f32>(mix(src.rgb, painted, local_mix), src.a));
}
