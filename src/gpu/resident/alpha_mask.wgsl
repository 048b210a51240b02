// A layer's alpha multiplied by a mask of one value a pixel (0..255 in the low byte of a
// word): alpha = (alpha x mask + 127) / 255 in integers, colour untouched.

struct AlphaMaskParams {
  width: u32,
  height: u32,
  _pad0: u32,
  _pad1: u32,
};

@group(0) @binding(0) var<uniform> params: AlphaMaskParams;
@group(0) @binding(1) var<storage, read> layer_pixels: array<u32>;
@group(0) @binding(2) var<storage, read_write> out_pixels: array<u32>;
@group(0) @binding(3) var<storage, read> mask_values: array<u32>;

@compute @workgroup_size(16, 16, 1)
fn main(@builtin(global_invocation_id) gid: vec3<u32>) {
  if (gid.x >= params.width || gid.y >= params.height) {
    return;
  }
  let index = gid.y * params.width + gid.x;
  let word = layer_pixels[index];
  let m = mask_values[index] & 0xffu;
  let a = ((word >> 24u) * m + 127u) / 255u;
  out_pixels[index] = (word & 0x00ffffffu) | (a << 24u);
}
