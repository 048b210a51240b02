// The last pass of the mesh raster: the linear HDR image (resolved) turned into packed
// straight RGBA8. Beauty is exposed (2^exposure as a factor), optionally ACES-fitted,
// clamped and sRGB-encoded; depth and normal images are only clamped. A pixel with alpha 0
// writes (0, 0, 0, 0).

struct OutputParams {
  tonemap: u32,      // 0 none, 1 ACES
  exposure: f32,     // the factor
  output_mode: u32,  // 0 beauty, 1 depth, 2 normals
  padding: u32,
};

@group(0) @binding(0) var hdr_texture: texture_2d<f32>;
@group(0) @binding(1) var<uniform> params: OutputParams;
@group(0) @binding(2) var<storage, read_write> packed_output: array<u32>;

@compute @workgroup_size(16, 16, 1)
fn output_to_buffer(@builtin(global_invocation_id) id: vec3<u32>) {
  let size = textureDimensions(hdr_texture);
  if (id.x >= size.x || id.y >= size.y) { return; }
  let hdr = textureLoad(hdr_texture, vec2<i32>(id.xy), 0);
  var out = clamp(hdr, vec4<f32>(0.0), vec4<f32>(1.0));
  if (params.output_mode == 0u) {
    var lit = max(hdr.rgb, vec3<f32>(0.0)) * params.exposure;
    if (params.tonemap == 1u) { lit = aces(lit); }
    out = vec4<f32>(clamp(linear_to_srgb(clamp(lit, vec3<f32>(0.0), vec3<f32>(1.0))), vec3<f32>(0.0),
                          vec3<f32>(1.0)), clamp(hdr.a, 0.0, 1.0));
  }
  if (out.a <= 0.0) { out = vec4<f32>(0.0); }
  packed_output[id.y * size.x + id.x] = pack_rgba(out * 255.0);
}
