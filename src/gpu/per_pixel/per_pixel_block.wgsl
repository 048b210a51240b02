// The per-pixel programs' parameter block (160 bytes, the layout of PerPixelParams on the
// host) and their bindings: the block, the input pixels and the output pixels.

struct PerPixelParams {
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

@group(0) @binding(0) var<uniform> params: PerPixelParams;
@group(0) @binding(1) var<storage, read> in_pixels: array<u32>;
@group(0) @binding(2) var<storage, read_write> out_pixels: array<u32>;
