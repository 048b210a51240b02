struct TexParams {
  width: u32, height: u32, mode: u32, _pad0: u32,
  tile_size: f32, angle_rad: f32, phase: f32, _pad2: f32,
  color_a: vec4<f32>, color_b: vec4<f32>,
}
@group(0) @binding(0) var<uniform> params: TexParams;
@group(0) @binding(1) var<storage, read_write> out_pixels: array<u32>;

@compute @workgroup_size(16, 16, 1)
fn main(@builtin(global_invocation_id) gid: vec3<u32>) {
  if (gid.x >= params.width || gid.y >= params.height) { return; }
  let dx = f32(gid.x) - f32(params.width) / 2.0;
  let dy = f32(gid.y) - f32(params.height) / 2.0;
  let a = params.angle_rad;
  let rx = dx * cos(a) + dy * sin(a);
  let ry = -dx * sin(a) + dy * cos(a);
  let tile = max(params.tile_size, 1.0);
  let ix = i32(floor(rx / tile - 2.0 * params.phase));
  var odd: bool;
  if (params.mode == 1u) {
    odd = (ix & 1) != 0;
  } else {
    let iy = i32(floor(ry / tile));
    odd = ((ix + iy) & 1) != 0;
  }
  let c = select(params.color_a.xyz, params.color_b.xyz, odd);
  out_pixels[gid.y * params.width + gid.x] = pack_opaque(c);
}
