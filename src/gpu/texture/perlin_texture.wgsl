struct TexParams {
  width: u32, height: u32, octaves: u32, seed: u32,
  feature_size: f32, lacunarity: f32, persistence: f32, flow_off_x: f32,
  flow_off_y: f32, phase: f32, _pad2: f32, _pad3: f32,
}
@group(0) @binding(0) var<uniform> params: TexParams;
@group(0) @binding(1) var<storage, read_write> out_pixels: array<u32>;

@compute @workgroup_size(16, 16, 1)
fn main(@builtin(global_invocation_id) gid: vec3<u32>) {
  if (gid.x >= params.width || gid.y >= params.height) { return; }
  let p = vec2<f32>(f32(gid.x), f32(gid.y)) / params.feature_size + vec2<f32>(params.flow_off_x, params.flow_off_y);
  let n = fractal(p, params.octaves, params.seed, params.lacunarity, params.persistence, params.phase);
  out_pixels[gid.y * params.width + gid.x] = pack_opaque(vec3<f32>(clamp(n * 0.5 + 0.5, 0.0, 1.0)));
}
