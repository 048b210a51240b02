// The unsharp-mask composite: where the largest |input - blurred| of red, green and blue is
// below the threshold the input pixel stays; otherwise input + amount x difference, with the
// input's alpha.
// Composed behind the "packed-rgba" fragment (unpack_rgba, pack_rgba).

struct SharpenParams {
  width: u32,
  height: u32,
  _pad0: u32,
  _pad1: u32,
  amount: f32,
  threshold: f32,
  _pad2: f32,
  _pad3: f32,
};

@group(0) @binding(0) var<uniform> params: SharpenParams;
@group(0) @binding(1) var<storage, read> in_pixels: array<u32>;
@group(0) @binding(2) var<storage, read> blurred_pixels: array<u32>;
@group(0) @binding(3) var<storage, read_write> out_pixels: array<u32>;

@compute @workgroup_size(16, 16, 1)
fn main(@builtin(global_invocation_id) id: vec3<u32>) {
  if (id.x >= params.width || id.y >= params.height) { return; }
  let index = id.y * params.width + id.x;
  let word = in_pixels[index];
  let src = unpack_rgba(word);
  let diff = src.rgb - unpack_rgba(blurred_pixels[index]).rgb;
  let largest = max(abs(diff.r), max(abs(diff.g), abs(diff.b)));
  if (largest < params.threshold) {
    out_pixels[index] = word;
    return;
  }
  out_pixels[index] = pack_rgba(vec4<f32>(src.rgb + params.amount * diff, src.a));
}
