// The surface family's holdouts on the resident path. Kernel 1 is the vignette: the frame
// blends towards the vignette colour by t = smoothstep(inner, 1, distance) x amount, the
// distance normalised by the radii (ellipse: length, rectangle: the larger axis). Any other
// kernel passes pixels through.
// Composed behind the "packed-rgba" fragment (unpack_rgba, pack_rgba).

struct Params {
  kernel_id: u32,
  width: u32,
  height: u32,
  mode: u32,
  a: vec4<f32>,
  b: vec4<f32>,
  c: vec4<f32>,
  d: vec4<f32>,
};

@group(0) @binding(0) var<uniform> params: Params;
@group(0) @binding(1) var<storage, read> in_pixels: array<u32>;
@group(0) @binding(2) var<storage, read_write> out_pixels: array<u32>;

// A smoothstep whose upper edge is not above its lower edge is a step at the upper edge.
fn edge_step(lo: f32, hi: f32, v: f32) -> f32 {
  if (hi <= lo) {
    return select(0.0, 1.0, v >= hi);
  }
  return smoothstep(lo, hi, v);
}

@compute @workgroup_size(16, 16, 1)
fn main(@builtin(global_invocation_id) id: vec3<u32>) {
  if (id.x >= params.width || id.y >= params.height) { return; }
  let index = id.y * params.width + id.x;
  let word = in_pixels[index];
  if (params.kernel_id != 1u) {
    out_pixels[index] = word;
    return;
  }
  let p = vec2<f32>(f32(id.x) + 0.5, f32(id.y) + 0.5);
  let n = (p - params.b.xy) / params.a.zw;
  var distance = length(n);
  if (params.mode == 1u) { distance = max(abs(n.x), abs(n.y)); }
  let t = edge_step(params.a.y, 1.0, distance) * params.a.x;
  out_pixels[index] = pack_rgba(unpack_rgba(word) * (1.0 - t) + params.c * t);
}
