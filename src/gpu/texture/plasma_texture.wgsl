struct TexParams {
  width: u32, height: u32, octaves: u32, seed: u32,
  feature_size: f32, color_phase: f32, color_spread: f32, saturation: f32,
  lightness: f32, lacunarity: f32, persistence: f32, phase: f32,
}
@group(0) @binding(0) var<uniform> params: TexParams;
@group(0) @binding(1) var<storage, read_write> out_pixels: array<u32>;

@compute @workgroup_size(16, 16, 1)
fn main(@builtin(global_invocation_id) gid: vec3<u32>) {
  if (gid.x >= params.width || gid.y >= params.height) { return; }
  let p = vec2<f32>(f32(gid.x), f32(gid.y)) / params.feature_size;
  let n = fractal(p, params.octaves, params.seed, params.lacunarity, params.persistence, params.phase);
  let value = clamp(n * 0.5 + 0.5, 0.0, 1.0);
  let hue = (params.color_phase + value * params.color_spread) / 360.0;
  let s = clamp(params.saturation, 0.0, 1.0);
  let l = clamp(params.lightness, 0.0, 1.0);
  let h = fract(hue - floor(hue));
  let c = (1.0 - abs(2.0 * l - 1.0)) * s;
  let h6 = 6.0 * h;
  let x = c * (1.0 - abs(h6 - 2.0 * floor(h6 / 2.0) - 1.0));
  let m = l - c / 2.0;
  var rgb: vec3<f32>;
  if (h6 < 1.0) { rgb = vec3<f32>(c, x, 0.0); }
  else if (h6 < 2.0) { rgb = vec3<f32>(x, c, 0.0); }
  else if (h6 < 3.0) { rgb = vec3<f32>(0.0, c, x); }
  else if (h6 < 4.0) { rgb = vec3<f32>(0.0, x, c); }
  else if (h6 < 5.0) { rgb = vec3<f32>(x, 0.0, c); }
  else { rgb = vec3<f32>(c, 0.0, x); }
  out_pixels[gid.y * params.width + gid.x] = pack_opaque(rgb + vec3<f32>(m));
}
