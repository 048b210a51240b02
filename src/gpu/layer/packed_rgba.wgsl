// Packed RGBA8 pixels: one u32 a pixel, red in the low byte, then green, blue and alpha.
// Channels are floats on the 0..255 scale; packing rounds half up and clamps.

fn unpack_rgba(word: u32) -> vec4<f32> {
  return vec4<f32>(f32(word & 0xffu), f32((word >> 8u) & 0xffu), f32((word >> 16u) & 0xffu),
                   f32(word >> 24u));
}

fn pack_rgba(c: vec4<f32>) -> u32 {
  let v = vec4<u32>(clamp(c + vec4<f32>(0.5), vec4<f32>(0.0), vec4<f32>(255.0)));
  return v.x | (v.y << 8u) | (v.z << 16u) | (v.w << 24u);
}
