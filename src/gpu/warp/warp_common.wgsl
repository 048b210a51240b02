// Shared by the warp and texture displacement programs: the frame size, a clamped texel
// fetch and a smoothstep whose denominator is floored.

const TWO_PI: f32 = 6.2831855;

fn frame_size() -> vec2<f32> {
  return vec2<f32>(f32(params.width), f32(params.height));
}

fn fetch(x: i32, y: i32) -> vec4<f32> {
  let cx = u32(clamp(x, 0, i32(params.width) - 1));
  let cy = u32(clamp(y, 0, i32(params.height) - 1));
  return unpack_rgba(in_pixels[cy * params.width + cx]);
}

fn smooth_step(a: f32, b: f32, x: f32) -> f32 {
  let s = clamp((x - a) / max(b - a, 0.000001), 0.0, 1.0);
  return s * s * (3.0 - 2.0 * s);
}
