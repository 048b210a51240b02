// The flow field helpers both mosh programs share (they declare `fp` with width, height and
// noise_seed, and the source pixels `src_pixels`): packed channels, the source luminance with
// clamp to edge, the seeded two-dimensional gradient noise and the Sobel vector along an edge.

fn channels(p: u32) -> vec4<f32> {
  return vec4<f32>(f32(p & 255u), f32((p >> 8u) & 255u), f32((p >> 16u) & 255u), f32(p >> 24u));
}

fn luma_of(c: vec4<f32>) -> f32 {
  return 0.299 * c.x + 0.587 * c.y + 0.114 * c.z;
}

fn src_luma(x: i32, y: i32) -> f32 {
  let cx = u32(clamp(x, 0, i32(fp.width) - 1));
  let cy = u32(clamp(y, 0, i32(fp.height) - 1));
  return luma_of(channels(src_pixels[cy * fp.width + cx]));
}

fn mosh_corner(xi: i32, yi: i32, dx: f32, dy: f32) -> f32 {
  var h = (bitcast<u32>(xi) * 73856093u) ^ (bitcast<u32>(yi) * 19349663u) ^
          (fp.noise_seed * 83492791u);
  h = h ^ (h >> 13u);
  h = h * 1274126177u;
  h = h ^ (h >> 16u);
  switch (h & 3u) {
    case 0u: { return dx + dy; }
    case 1u: { return -dx + dy; }
    case 2u: { return dx - dy; }
    default: { return -dx - dy; }
  }
}

fn mosh_fade(t: f32) -> f32 {
  return t * t * t * (t * (6.0 * t - 15.0) + 10.0);
}

// The gradient noise in -1..1 at (x, y) with the field's seed.
fn mosh_perlin2(x: f32, y: f32) -> f32 {
  let xf = floor(x);
  let yf = floor(y);
  let xi = i32(xf);
  let yi = i32(yf);
  let fx = x - xf;
  let fy = y - yf;
  let c00 = mosh_corner(xi, yi, fx, fy);
  let c10 = mosh_corner(xi + 1, yi, fx - 1.0, fy);
  let c01 = mosh_corner(xi, yi + 1, fx, fy - 1.0);
  let c11 = mosh_corner(xi + 1, yi + 1, fx - 1.0, fy - 1.0);
  let u = mosh_fade(fx);
  let v = mosh_fade(fy);
  return clamp(mix(mix(c00, c01, v), mix(c10, c11, v), u) * 1.4142135, -1.0, 1.0);
}

// The unit vector along the source's edge at (x, y) (perpendicular to the Sobel gradient of
// its luminance), or zero where the gradient is below 0.001.
fn mosh_edge_vector(x: i32, y: i32) -> vec2<f32> {
  let gx = -src_luma(x - 1, y - 1) + src_luma(x + 1, y - 1) - 2.0 * src_luma(x - 1, y) +
           2.0 * src_luma(x + 1, y) - src_luma(x - 1, y + 1) + src_luma(x + 1, y + 1);
  let gy = -src_luma(x - 1, y - 1) - 2.0 * src_luma(x, y - 1) - src_luma(x + 1, y - 1) +
           src_luma(x - 1, y + 1) + 2.0 * src_luma(x, y + 1) + src_luma(x + 1, y + 1);
  let len = sqrt(gx * gx + gy * gy);
  if (len > 0.001) { return vec2<f32>(-gy / len, gx / len); }
  return vec2<f32>(0.0);
}
