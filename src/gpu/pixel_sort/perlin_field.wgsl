// A unit vector a pixel at the angle 2π × the fractal Perlin noise of the integer pixel
// position divided by the feature size. The noise comes from perlin_noise.wgsl.

struct FieldParams {
  width: u32, height: u32, octaves: u32, seed: u32,
  feature_size: f32, lacunarity: f32, persistence: f32, _pad: f32,
};

@group(0) @binding(0) var<uniform> params: FieldParams;
@group(0) @binding(1) var<storage, read_write> field: array<vec2<f32>>;

@compute @workgroup_size(16, 16, 1)
fn main(@builtin(global_invocation_id) gid: vec3<u32>) {
  if (gid.x >= params.width || gid.y >= params.height) { return; }
  let p = vec2<f32>(f32(gid.x), f32(gid.y)) / params.feature_size;
  let n = fbm_with(p, params.octaves, params.seed, params.lacunarity, params.persistence);
  let a = 6.2831853 * n;
  field[gid.y * params.width + gid.x] = vec2<f32>(cos(a), sin(a));
}
