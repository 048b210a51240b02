// Shared by the warp and texture displacement programs: the frame size, a clamped texel
// fetch, a smoothstep whose denominator is floored, and gradient noise on the integer
// lattice with its four-octave sum mapped to 0..1.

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

fn td_hash3(x: i32, y: i32, seed: u32) -> u32 {
  var h = (bitcast<u32>(x) * 73856093u) ^ (bitcast<u32>(y) * 19349663u) ^ (seed * 83492791u);
  h = h ^ (h >> 13u);
  h = h * 1274126177u;
  h = h ^ (h >> 16u);
  return h;
}

fn td_grad(h: u32, dx: f32, dy: f32) -> f32 {
  switch (h & 3u) {
    case 0u: { return dx + dy; }
    case 1u: { return -dx + dy; }
    case 2u: { return dx - dy; }
    default: { return -dx - dy; }
  }
}

fn td_perlin2(px: f32, py: f32, seed: u32) -> f32 {
  let fx0 = floor(px);
  let fy0 = floor(py);
  let xi = i32(fx0);
  let yi = i32(fy0);
  let xf = px - fx0;
  let yf = py - fy0;
  let a = td_grad(td_hash3(xi, yi, seed), xf, yf);
  let b = td_grad(td_hash3(xi + 1, yi, seed), xf - 1.0, yf);
  let c = td_grad(td_hash3(xi, yi + 1, seed), xf, yf - 1.0);
  let d = td_grad(td_hash3(xi + 1, yi + 1, seed), xf - 1.0, yf - 1.0);
  let u = xf * xf * xf * (xf * (6.0 * xf - 15.0) + 10.0);
  let v = yf * yf * yf * (yf * (6.0 * yf - 15.0) + 10.0);
  let ac = a + (c - a) * v;
  let bd = b + (d - b) * v;
  return clamp(1.4142135 * (ac + (bd - ac) * u), -1.0, 1.0);
}

fn td_fbm01(px: f32, py: f32, seed: u32) -> f32 {
  var sum = 0.0;
  var amp = 1.0;
  var freq = 1.0;
  for (var i = 0u; i < 4u; i = i + 1u) {
    sum = sum + td_perlin2(px * freq, py * freq, seed + 131071u * i) * amp;
    amp = amp * 0.5;
    freq = freq * 2.0;
  }
  return clamp(sum / 1.875 * 0.5 + 0.5, 0.0, 1.0);
}
