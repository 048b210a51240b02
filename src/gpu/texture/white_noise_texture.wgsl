struct TexParams {
  width: u32, height: u32, seed: u32, color_mode: u32,
  brightness_min: f32, brightness_max: f32, phase: f32, _pad0: f32,
}
@group(0) @binding(0) var<uniform> params: TexParams;
@group(0) @binding(1) var<storage, read_write> out_pixels: array<u32>;

fn noise_value(x: u32, y: u32, s: u32) -> f32 {
  let h = lattice_hash(x, y, s);
  let value = unit_of(h);
  if (params.phase == 0.0) { return value; }
  let start = select(value, 2.0 - value, (h & 1u) == 1u);
  let q = start + 2.0 * params.phase;
  return 1.0 - abs(1.0 - (q - 2.0 * trunc(q / 2.0)));
}

@compute @workgroup_size(16, 16, 1)
fn main(@builtin(global_invocation_id) gid: vec3<u32>) {
  if (gid.x >= params.width || gid.y >= params.height) { return; }
  let lo = clamp(params.brightness_min, 0.0, 1.0);
  let hi = clamp(params.brightness_max, 0.0, 1.0);
  let span = hi - lo;
  var rgb: vec3<f32>;
  if (params.color_mode == 1u) {
    rgb = vec3<f32>(noise_value(gid.x, gid.y, params.seed ^ 0xA341316Cu),
                    noise_value(gid.x, gid.y, params.seed ^ 0xC8013EA4u),
                    noise_value(gid.x, gid.y, params.seed ^ 0xAD90777Du));
  } else {
    rgb = vec3<f32>(noise_value(gid.x, gid.y, params.seed));
  }
  out_pixels[gid.y * params.width + gid.x] = pack_opaque(vec3<f32>(lo) + rgb * span);
}
