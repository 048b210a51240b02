// Seeded two-dimensional Perlin gradient noise from an integer hash of the lattice corners
// (values in −1..1), and its fractal sum over octaves. Prefixed to the programs that use it.

fn hash2(x: i32, y: i32, s: u32) -> u32 {
  var h = (bitcast<u32>(x) * 73856093u) ^ (bitcast<u32>(y) * 19349663u) ^ (s * 83492791u);
  h = h ^ (h >> 13u);
  h = h * 1274126177u;
  h = h ^ (h >> 16u);
  return h;
}

fn grad(h: u32, x: f32, y: f32) -> f32 {
  switch (h & 3u) {
    case 0u: { return x + y; }
    case 1u: { return -x + y; }
    case 2u: { return x - y; }
    default: { return -x - y; }
  }
}

fn fade(t: f32) -> f32 { return t * t * t * (t * (t * 6.0 - 15.0) + 10.0); }

fn perlin(p: vec2<f32>, s: u32) -> f32 {
  let fl = floor(p);
  let xi = i32(fl.x);
  let yi = i32(fl.y);
  let xf = p.x - fl.x;
  let yf = p.y - fl.y;
  let a = grad(hash2(xi, yi, s), xf, yf);
  let b = grad(hash2(xi + 1, yi, s), xf - 1.0, yf);
  let c = grad(hash2(xi, yi + 1, s), xf, yf - 1.0);
  let e = grad(hash2(xi + 1, yi + 1, s), xf - 1.0, yf - 1.0);
  let u = fade(xf);
  let v = fade(yf);
  return clamp(mix(mix(a, c, v), mix(b, e, v), u) * 1.4142135, -1.0, 1.0);
}

fn fbm_with(p: vec2<f32>, octaves: u32, seed: u32, lacunarity: f32, persistence: f32) -> f32 {
  let count = clamp(octaves, 1u, 8u);
  var freq = 1.0;
  var amp = 1.0;
  var sum = 0.0;
  var total = 0.0;
  for (var i = 0u; i < count; i = i + 1u) {
    sum = sum + amp * perlin(p * freq, seed + i * 131071u);
    total = total + amp;
    freq = freq * lacunarity;
    amp = amp * persistence;
  }
  if (total > 0.0) { return sum / total; }
  return sum;
}

