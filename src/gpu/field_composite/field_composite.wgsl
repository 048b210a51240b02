// An effect's result over its source through a per-pixel amount (the field, clamped to
// 0..1), mixed in premultiplied linear light. Amounts within half a byte step of 0 or 1 copy
// the source or the effect word unchanged. Composed behind the "color-alpha" module.

struct FieldCompositeParams {
  width: u32,
  height: u32,
  _pad0: u32,
  _pad1: u32,
};

@group(0) @binding(0) var<uniform> params: FieldCompositeParams;
@group(0) @binding(1) var<storage, read> source_pixels: array<u32>;
@group(0) @binding(2) var<storage, read> effect_pixels: array<u32>;
@group(0) @binding(3) var<storage, read> field_values: array<f32>;
@group(0) @binding(4) var<storage, read_write> out_pixels: array<u32>;

fn linear_premultiplied(word: u32) -> vec4<f32> {
  let c = unpack4x8unorm(word);
  return eq_premultiply(vec4<f32>(eq_srgb_to_linear(c.rgb), c.a));
}

@compute @workgroup_size(16, 16, 1)
fn main(@builtin(global_invocation_id) id: vec3<u32>) {
  if (id.x >= params.width || id.y >= params.height) { return; }
  let i = id.y * params.width + id.x;
  let amount = clamp(field_values[i], 0.0, 1.0);
  if (amount <= 0.5 / 255.0) {
    out_pixels[i] = source_pixels[i];
    return;
  }
  if (amount >= 254.5 / 255.0) {
    out_pixels[i] = effect_pixels[i];
    return;
  }
  let mixed = mix(linear_premultiplied(source_pixels[i]), linear_premultiplied(effect_pixels[i]),
                  amount);
  let straight = eq_unpremultiply(mixed);
  let c = vec4<f32>(eq_linear_to_srgb(straight.rgb), straight.a);
  let v = vec4<u32>(clamp(c, vec4<f32>(0.0), vec4<f32>(1.0)) * 255.0 + vec4<f32>(0.5));
  out_pixels[i] = v.x | (v.y << 8u) | (v.z << 16u) | (v.w << 24u);
}
