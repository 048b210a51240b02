// One level of the frosted-glass transmission pyramid (composed behind "color-alpha"): each
// output pixel averages the up to four input pixels it covers that lie inside the input, as
// premultiplied linear RGBA; the first level reads the packed frame, later ones the level
// before, so invisible colour and sRGB averaging cannot darken the glass.

struct TransmissionReduction {
  in_width: u32,
  in_height: u32,
  out_width: u32,
  out_height: u32,
  from_packed: u32,
  _pad0: u32,
  _pad1: u32,
  _pad2: u32,
};

@group(0) @binding(0) var<uniform> reduction: TransmissionReduction;
@group(0) @binding(1) var<storage, read> packed_source: array<u32>;
@group(0) @binding(2) var<storage, read> linear_source: array<vec4<f32>>;
@group(0) @binding(3) var<storage, read_write> filtered: array<vec4<f32>>;

fn source_texel(x: u32, y: u32) -> vec4<f32> {
  let i = y * reduction.in_width + x;
  if (reduction.from_packed == 1u) {
    let w = packed_source[i];
    let c = vec4<f32>(f32(w & 0xffu), f32((w >> 8u) & 0xffu), f32((w >> 16u) & 0xffu),
                      f32(w >> 24u)) / 255.0;
    return eq_premultiply(vec4<f32>(eq_srgb_to_linear(c.rgb), c.a));
  }
  return linear_source[i];
}

@compute @workgroup_size(16, 16, 1)
fn reduce_transmission(@builtin(global_invocation_id) id: vec3<u32>) {
  if (id.x >= reduction.out_width || id.y >= reduction.out_height) { return; }
  var sum = vec4<f32>(0.0);
  var count = 0.0;
  for (var j = 0u; j < 2u; j = j + 1u) {
    for (var i = 0u; i < 2u; i = i + 1u) {
      let x = 2u * id.x + i;
      let y = 2u * id.y + j;
      if (x < reduction.in_width && y < reduction.in_height) {
        sum = sum + source_texel(x, y);
        count = count + 1.0;
      }
    }
  }
  filtered[id.y * reduction.out_width + id.x] = sum / max(count, 1.0);
}
