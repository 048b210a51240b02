// Puppet warp: every output pixel finds the front-most deformed triangle that covers it
// (through the 32 x 32 tile lists) and samples the input at the matching point of the rest
// triangle. Pixels no triangle covers, or whose source lies outside the frame, are
// transparent. Composed behind the "packed-rgba" fragment (unpack_rgba, pack_rgba).

struct Params {
  width: u32,
  height: u32,
  triangle_count: u32,
  bilinear: u32,
};

struct Triangle {
  deformed_a: vec4<f32>,
  deformed_b: vec4<f32>,
  rest_a: vec4<f32>,
  rest_b: vec4<f32>,
};

@group(0) @binding(0) var<uniform> params: Params;
@group(0) @binding(1) var<storage, read> input: array<u32>;
@group(0) @binding(2) var<storage, read_write> output: array<u32>;
@group(0) @binding(3) var<storage, read> triangles: array<Triangle>;
@group(0) @binding(4) var<storage, read> tiles: array<u32>;

fn fetch(x: i32, y: i32) -> vec4<f32> {
  let cx = clamp(x, 0, i32(params.width) - 1);
  let cy = clamp(y, 0, i32(params.height) - 1);
  return unpack_rgba(input[u32(cy) * params.width + u32(cx)]);
}

@compute @workgroup_size(16, 16, 1)
fn main(@builtin(global_invocation_id) id: vec3<u32>) {
  if (id.x >= params.width || id.y >= params.height) { return; }
  let index = id.y * params.width + id.x;
  let p = vec2<f32>(f32(id.x), f32(id.y));
  let tile = (id.y / 32u) * ((params.width + 31u) / 32u) + id.x / 32u;
  let start = tiles[tile * 2u];
  let count = tiles[tile * 2u + 1u];
  var best = -3.402823e38;
  var found = false;
  var source = vec2<f32>(0.0);
  for (var e = 0u; e < count; e = e + 1u) {
    let t = triangles[tiles[start + e]];
    let a = t.deformed_a.xy;
    let b = t.deformed_a.zw;
    let c = t.deformed_b.xy;
    let den = (b.y - c.y) * (a.x - c.x) + (c.x - b.x) * (a.y - c.y);
    if (abs(den) < 0.000001) { continue; }
    let w0 = ((b.y - c.y) * (p.x - c.x) + (c.x - b.x) * (p.y - c.y)) / den;
    let w1 = ((c.y - a.y) * (p.x - c.x) + (a.x - c.x) * (p.y - c.y)) / den;
    let w2 = 1.0 - w0 - w1;
    if (w0 < -0.0001 || w1 < -0.0001 || w2 < -0.0001) { continue; }
    let key = t.deformed_b.z;
    if (key >= best) {
      best = key;
      found = true;
      source = t.rest_a.xy * w0 + t.rest_a.zw * w1 + t.rest_b.xy * w2;
    }
  }
  let max_x = f32(params.width) - 1.0;
  let max_y = f32(params.height) - 1.0;
  if (!found || source.x < -0.0001 || source.y < -0.0001 || source.x > max_x + 0.0001 ||
      source.y > max_y + 0.0001) {
    output[index] = 0u;
    return;
  }
  if (params.bilinear == 0u) {
    let r = round(source);
    output[index] = pack_rgba(fetch(i32(r.x), i32(r.y)));
    return;
  }
  let s = clamp(source, vec2<f32>(0.0), vec2<f32>(max_x, max_y));
  let base = floor(s);
  let f = s - base;
  let x0 = i32(base.x);
  let y0 = i32(base.y);
  let top = mix(fetch(x0, y0), fetch(x0 + 1, y0), f.x);
  let bottom = mix(fetch(x0, y0 + 1), fetch(x0 + 1, y0 + 1), f.x);
  output[index] = pack_rgba(mix(top, bottom, f.y));
}
