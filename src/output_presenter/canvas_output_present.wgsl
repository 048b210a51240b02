// Canvas Output present program. The native side draws this full-screen triangle inside an
// object-fit: contain viewport and clears the rest of the opaque child surface to black.

struct PresentParams {
  color_space: u32,
  surface_is_srgb: u32,
  _padding: vec2<u32>,
};

@group(0) @binding(0) var frame_texture: texture_2d<f32>;
@group(0) @binding(1) var frame_sampler: sampler;
@group(0) @binding(2) var<uniform> params: PresentParams;

@fragment
fn fs_main(in: VsOut) -> @location(0) vec4<f32> {
  let sample = textureSample(frame_texture, frame_sampler, in.uv);
  var rgb = sample.rgb;
  if (params.color_space == 1u) {
    rgb = transfer_encode(display_p3_to_linear_srgb(rgb));
  }
  rgb = clamp(rgb * sample.a, vec3<f32>(0.0), vec3<f32>(1.0));
  if (params.surface_is_srgb == 1u) {
    rgb = transfer_decode(rgb);
  }
  return vec4<f32>(rgb, 1.0);
}
