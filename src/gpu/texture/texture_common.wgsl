// Shared by the texture generators: the lattice hash, packing, the animated feature-point
// grid of Voronoi and Worley, and the fractal gradient noise of Perlin and plasma.

const TAU: f32 = 6.283185307179586;

fn lattice_hash(x: u32, y: u32, seed: u32) -> u32 {
  var h = (x * 73856093u) ^ (y * 19349663u) ^ (seed * 83492791u);
  h = h ^ (h >> 13u);
  h = h * 1274126177u;
  h = h ^ (h >> 16u);
  return h;
}

fn unit_of(h: u32) -> f32 { return f32(h) / 4294967295.0; }

fn pack_opaque(c: vec3<f32>) -> u32 {
  let v = vec3<u32>(clamp(c, vec3<f32>(0.0), vec3<f32>(1.0)) * 255.0);
  return v.x | (v.y << 8u) | (v.z << 16u) | (255u << 24u);
}

fn site_coord(cx: i32, cy: i32, seed: u32, phase: f32) -> f32 {
  let h = lattice_hash(bitcast<u32>(cx), bitcast<u32>(cy), seed);
  let v = unit_of(h);
  if (phase == 0.0) { return v; }
  let angle = TAU * phase;
  let direction = select(-1.0, 1.0, (h & 1u) == 1u);
  return clamp(0.5 + (v - 0.5) * cos(angle) + sqrt(max(v * (1.0 - v), 0.0)) * sin(angle) * direction, 0.0, 1.0);
}

fn feature_point(cx: i32, cy: i32, seed: u32, phase: f32, cell: f32, j: f32) -> vec2<f32> {
  let hx = site_coord(cx, cy, seed, phase);
  let hy = site_coord(cx, cy, seed ^ 0x9E3779B9u, phase);
  return vec2<f32>((f32(cx) + 0.5 + (hx - 0.5) * j) * cell, (f32(cy) + 0.5 + (hy - 0.5) * j) * cell);
}

// The squared distance from p to the jitter box of cell (cx, cy).
fn box_distance2(p: vec2<f32>, cx: i32, cy: i32, cell: f32, j: f32) -> f32 {
  let lo = vec2<f32>(f32(cx) + 0.5 - j / 2.0, f32(cy) + 0.5 - j / 2.0) * cell;
  let hi = vec2<f32>(f32(cx) + 0.5 + j / 2.0, f32(cy) + 0.5 + j / 2.0) * cell;
  let d = max(max(lo - p, p - hi), vec2<f32>(0.0));
  return dot(d, d);
}

// The squared distance below which no cell two away can hold a nearer point.
fn ring_bound(p: vec2<f32>, c: vec2<i32>, cell: f32, j: f32) -> f32 {
  let lo = (vec2<f32>(c) - 2.0 + 0.5 + j / 2.0) * cell;
  let hi = (vec2<f32>(c) + 2.0 + 0.5 - j / 2.0) * cell;
  let m = min(min(p.x - lo.x, hi.x - p.x), min(p.y - lo.y, hi.y - p.y));
  let r = max(m, 0.0);
  return r * r;
}

fn grad_corner(h: u32, d: vec2<f32>, phase: f32) -> f32 {
  let a = TAU * phase;
  let x = d.x * cos(a) + d.y * sin(a);
  let y = -d.x * sin(a) + d.y * cos(a);
  switch (h & 3u) {
    case 0u: { return x + y; }
    case 1u: { return -x + y; }
    case 2u: { return x - y; }
    default: { return -x - y; }
  }
}

fn fade(t: f32) -> f32 { return t * t * t * (t * (6.0 * t - 15.0) + 10.0); }

fn gradient_noise(p: vec2<f32>, seed: u32, phase: f32) -> f32 {
  let c = floor(p);
  let f = p - c;
  let ix = i32(c.x);
  let iy = i32(c.y);
  let n00 = grad_corner(lattice_hash(bitcast<u32>(ix), bitcast<u32>(iy), seed), f, phase);
  let n10 = grad_corner(lattice_hash(bitcast<u32>(ix + 1), bitcast<u32>(iy), seed), f - vec2<f32>(1.0, 0.0), phase);
  let n01 = grad_corner(lattice_hash(bitcast<u32>(ix), bitcast<u32>(iy + 1), seed), f - vec2<f32>(0.0, 1.0), phase);
  let n11 = grad_corner(lattice_hash(bitcast<u32>(ix + 1), bitcast<u32>(iy + 1), seed), f - vec2<f32>(1.0, 1.0), phase);
  let u = fade(f.x);
  let v = fade(f.y);
  let a = n00 + (n01 - n00) * v;
  let b = n10 + (n11 - n10) * v;
  return clamp((a + (b - a) * u) * 1.4142135, -1.0, 1.0);
}

fn fractal(p: vec2<f32>, octaves: u32, seed: u32, lacunarity: f32, persistence: f32, phase: f32) -> f32 {
  let count = clamp(octaves, 1u, 8u);
  var frequency = 1.0;
  var amplitude = 1.0;
  var sum = 0.0;
  var total = 0.0;
  for (var i = 0u; i < count; i = i + 1u) {
    sum = sum + amplitude * gradient_noise(p * frequency, seed + i * 131071u, phase);
    total = total + amplitude;
    frequency = frequency * lacunarity;
    amplitude = amplitude * persistence;
  }
  if (total > 0.0) { return sum / total; }
  return sum;
}
