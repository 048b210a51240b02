// Texture displacement with an uploaded map: the map (binding 2) is stretched over the whole
// frame in normalised canvas coordinates and sampled bilinearly; the displacement, sampling
// and glass finish follow in texture_displacement_shade.wgsl. params_g.xy is the map size.
// Composed behind the "packed-rgba" fragment and warp_common.wgsl.

struct TextureDisplacementParams {
  kernel_id: u32,
  width: u32,
  height: u32,
  _pad0: u32,
  params_a: vec4<f32>,
  params_b: vec4<f32>,
  params_c: vec4<f32>,
  params_d: vec4<f32>,
  params_e: vec4<f32>,
  params_f: vec4<f32>,
  params_g: vec4<f32>,
  params_h: vec4<f32>,
  params_i: vec4<f32>,
};

@group(0) @binding(0) var<uniform> params: TextureDisplacementParams;
@group(0) @binding(1) var<storage, read> in_pixels: array<u32>;
@group(0) @binding(2) var<storage, read> map_pixels: array<u32>;
@group(0) @binding(3) var<storage, read_write> out_pixels: array<u32>;

fn td_map_texel(x: u32, y: u32, map_width: u32) -> f32 {
  return td_channel(unpack_rgba(map_pixels[y * map_width + x]), u32(params.params_b.y));
}

fn td_raw(x: i32, y: i32) -> f32 {
  let mw = max(u32(params.params_g.x + 0.5), 1u);
  let mh = max(u32(params.params_g.y + 0.5), 1u);
  let w = i32(params.width);
  let h = i32(params.height);
  var uv = vec2<f32>(0.0);
  if (w > 1) { uv.x = f32(clamp(x, 0, w - 1)) / f32(w - 1); }
  if (h > 1) { uv.y = f32(clamp(y, 0, h - 1)) / f32(h - 1); }
  let f = uv * vec2<f32>(f32(mw - 1u), f32(mh - 1u));
  let x0 = min(u32(floor(f.x)), mw - 1u);
  let y0 = min(u32(floor(f.y)), mh - 1u);
  let x1 = min(x0 + 1u, mw - 1u);
  let y1 = min(y0 + 1u, mh - 1u);
  let t = f - vec2<f32>(f32(x0), f32(y0));
  let top = mix(td_map_texel(x0, y0, mw), td_map_texel(x1, y0, mw), t.x);
  let bottom = mix(td_map_texel(x0, y1, mw), td_map_texel(x1, y1, mw), t.x);
  return mix(top, bottom, t.y);
}
