struct TexParams {
  width: u32, height: u32, mode: u32, phase: f32,
  start_x: f32, start_y: f32, end_x: f32, end_y: f32,
}
@group(0) @binding(0) var<uniform> params: TexParams;
@group(0) @binding(1) var<storage, read_write> out_pixels: array<u32>;
@group(0) @binding(2) var<uniform> lut: array<vec4<u32>, 64>;

@compute @workgroup_size(16, 16, 1)
fn main(@builtin(global_invocation_id) gid: vec3<u32>) {
  if (gid.x >= params.width || gid.y >= params.height) { return; }
  let w = f32(params.width);
  let h = f32(params.height);
  let s = vec2<f32>(params.start_x * w, params.start_y * h);
  let e = vec2<f32>(params.end_x * w, params.end_y * h);
  let v = e - s;
  let len2 = max(dot(v, v), 1.0);
  let d = vec2<f32>(f32(gid.x), f32(gid.y)) - s;
  var t: f32;
  switch (params.mode) {
    case 1u: { t = clamp(length(d) / sqrt(len2), 0.0, 1.0); }
    case 2u: { t = fract((atan2(d.y, d.x) - atan2(v.y, v.x)) / TAU + 1.0); }
    case 3u: { t = clamp(2.0 * abs(dot(d, v) / len2), 0.0, 1.0); }
    case 4u: { t = clamp((abs(d.x) + abs(d.y)) / max(sqrt(len2), 1.0), 0.0, 1.0); }
    default: { t = clamp(dot(d, v) / len2, 0.0, 1.0); }
  }
  if (params.phase != 0.0) {
    let q = t + 2.0 * params.phase;
    t = 1.0 - abs(1.0 - (q - 2.0 * trunc(q / 2.0)));
  }
  let i = u32(round(clamp(t, 0.0, 1.0) * 255.0));
  let word = lut[i >> 2u][i & 3u];
  let rgb = vec3<f32>(f32(word & 0xffu), f32((word >> 8u) & 0xffu), f32((word >> 16u) & 0xffu)) / 255.0;
  out_pixels[gid.y * params.width + gid.x] = pack_opaque(rgb);
}
