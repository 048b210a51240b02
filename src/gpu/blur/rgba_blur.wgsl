// One axis of a weighted blur of packed RGBA8 frames. Taps clamp to the frame; red, green
// and blue accumulate weight x tap on the 0..255 scale; alpha is the centre tap's, so two
// passes keep the source alpha. Channels pack as the integer part of clamp(c + 0.5, 0, 255).

struct RgbaBlurParams {
  width: u32,
  height: u32,
  radius: u32,
  axis: u32,
};

@group(0) @binding(0) var<uniform> params: RgbaBlurParams;
@group(0) @binding(1) var<storage, read> in_pixels: array<u32>;
@group(0) @binding(2) var<storage, read> weights: array<f32>;
@group(0) @binding(3) var<storage, read_write> out_pixels: array<u32>;

fn unpack_rgb(word: u32) -> vec3<f32> {
  return vec3<f32>(f32(word & 0xffu), f32((word >> 8u) & 0xffu), f32((word >> 16u) & 0xffu));
}

@compute @workgroup_size(16, 16, 1)
fn main(@builtin(global_invocation_id) id: vec3<u32>) {
  if (id.x >= params.width || id.y >= params.height) { return; }
  let r = i32(params.radius);
  let last_x = i32(params.width) - 1;
  let last_y = i32(params.height) - 1;
  var acc = vec3<f32>(0.0);
  for (var k = -r; k <= r; k = k + 1) {
    var x = i32(id.x);
    var y = i32(id.y);
    if (params.axis == 0u) {
      x = clamp(x + k, 0, last_x);
    } else {
      y = clamp(y + k, 0, last_y);
    }
    acc = acc + weights[u32(k + r)] * unpack_rgb(in_pixels[u32(y) * params.width + u32(x)]);
  }
  let index = id.y * params.width + id.x;
  let c = vec3<u32>(clamp(acc + vec3<f32>(0.5), vec3<f32>(0.0), vec3<f32>(255.0)));
  out_pixels[index] = c.x | (c.y << 8u) | (c.z << 16u) | (in_pixels[index] & 0xff000000u);
}
