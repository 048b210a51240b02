// Reaction fusion: reaction-diffusion-like materials drawn without a simulation. Every pixel
// evaluates a procedural field of cellular and gradient noise, transported by a loopable
// flow and pulled by the blurred luminance of the source, and maps it to colour.

struct PatternParams {
  width: u32, height: u32, pattern: u32, output_mode: u32,
  seed: u32, invert_output: u32, invert_colormap: u32, _pad0: u32,
  scale: f32, sharpness: f32, warp: f32, inhibition: f32,
  source_influence: f32, composite_opacity: f32, contrast: f32, gamma: f32,
  composite_r: f32, composite_g: f32, composite_b: f32, phase: f32,
  detail: f32, roughness: f32, falloff: f32, warp_scale: f32,
  warp_iterations: u32, ridge_sharpness: f32, field_blend: f32, anisotropy: f32,
  aniso_angle: f32, light_angle: f32, light_elevation: f32, light_strength: f32,
  duo_r: f32, duo_g: f32, duo_b: f32, _pad1: u32,
}

@group(0) @binding(0) var<uniform> params: PatternParams;
@group(0) @binding(1) var<storage, read> in_pixels: array<u32>;
@group(0) @binding(2) var<storage, read> lut: array<u32>;
@group(0) @binding(3) var<storage, read_write> out_pixels: array<u32>;
@group(0) @binding(4) var<storage, read_write> field: array<f32>;
@group(0) @binding(5) var<storage, read> source_field: array<f32>;

const TAU: f32 = 6.283185307179586;
const PI: f32 = 3.141592653589793;

fn hash3(x: u32, y: u32, seed: u32) -> u32 {
  var h = (x * 73856093u) ^ (y * 19349663u) ^ (seed * 83492791u);
  h = h ^ (h >> 13u);
  h = h * 1274126177u;
  h = h ^ (h >> 16u);
  return h;
}

fn rand2(cell: vec2<i32>, salt: u32) -> vec2<f32> {
  let s = params.seed;
  let a = hash3(bitcast<u32>(cell.x), bitcast<u32>(cell.y), s + salt) & 0xffffu;
  let b = hash3(bitcast<u32>(cell.x + 19), bitcast<u32>(cell.y - 23), s + 17u * salt + 97u) & 0xffffu;
  return vec2<f32>(f32(a), f32(b)) / 65535.0;
}

fn grad_dot(h: u32, d: vec2<f32>) -> f32 {
  switch (h & 3u) {
    case 0u: { return d.x + d.y; }
    case 1u: { return -d.x + d.y; }
    case 2u: { return d.x - d.y; }
    default: { return -d.x - d.y; }
  }
}

fn fade(t: f32) -> f32 { return t * t * t * (t * (6.0 * t - 15.0) + 10.0); }
fn fade_d(t: f32) -> f32 { return 30.0 * t * t * (t - 1.0) * (t - 1.0); }

fn corner_hash(c: vec2<i32>, s: u32) -> u32 { return hash3(bitcast<u32>(c.x), bitcast<u32>(c.y), s); }

fn perlin2(p: vec2<f32>, s: u32) -> f32 {
  let c = vec2<i32>(floor(p));
  let f = p - floor(p);
  let n00 = grad_dot(corner_hash(c, s), f);
  let n10 = grad_dot(corner_hash(c + vec2<i32>(1, 0), s), f - vec2<f32>(1.0, 0.0));
  let n01 = grad_dot(corner_hash(c + vec2<i32>(0, 1), s), f - vec2<f32>(0.0, 1.0));
  let n11 = grad_dot(corner_hash(c + vec2<i32>(1, 1), s), f - vec2<f32>(1.0, 1.0));
  let u = fade(f.x);
  let v = fade(f.y);
  let a = n00 + (n10 - n00) * u;
  let b = n01 + (n11 - n01) * u;
  return clamp((a + (b - a) * v) * 1.4142135, -1.0, 1.0);
}

// The analytic gradient of the unclipped noise (gradients (1,1), (-1,1), (1,-1), (-1,-1)).
fn grad_vec(h: u32) -> vec2<f32> {
  switch (h & 3u) {
    case 0u: { return vec2<f32>(1.0, 1.0); }
    case 1u: { return vec2<f32>(-1.0, 1.0); }
    case 2u: { return vec2<f32>(1.0, -1.0); }
    default: { return vec2<f32>(-1.0, -1.0); }
  }
}

fn perlin2_gradient(p: vec2<f32>, s: u32) -> vec2<f32> {
  let c = vec2<i32>(floor(p));
  let f = p - floor(p);
  let g00 = grad_vec(corner_hash(c, s));
  let g10 = grad_vec(corner_hash(c + vec2<i32>(1, 0), s));
  let g01 = grad_vec(corner_hash(c + vec2<i32>(0, 1), s));
  let g11 = grad_vec(corner_hash(c + vec2<i32>(1, 1), s));
  let n00 = dot(g00, f);
  let n10 = dot(g10, f - vec2<f32>(1.0, 0.0));
  let n01 = dot(g01, f - vec2<f32>(0.0, 1.0));
  let n11 = dot(g11, f - vec2<f32>(1.0, 1.0));
  let u = fade(f.x);
  let v = fade(f.y);
  let du = fade_d(f.x);
  let dv = fade_d(f.y);
  let a = n00 + (n10 - n00) * u;
  let b = n01 + (n11 - n01) * u;
  let ga = g00 + (g10 - g00) * u + vec2<f32>((n10 - n00) * du, 0.0);
  let gb = g01 + (g11 - g01) * u + vec2<f32>((n11 - n01) * du, 0.0);
  let g = ga + (gb - ga) * v + vec2<f32>(0.0, (b - a) * dv);
  return g * 1.4142135;
}

fn coherent_noise(p: vec2<f32>, s: u32) -> f32 {
  return (perlin2(p, s) + 0.28 * perlin2(1.85 * p, s + 131071u)) / 1.28;
}

fn fbm2(p: vec2<f32>, s: u32, footprint: f32) -> f32 {
  let detail = clamp(params.detail, 1.0, 8.0);
  let roughness = clamp(params.roughness, 1.5, 3.0);
  let falloff = clamp(params.falloff, 0.2, 0.8);
  var frequency = 1.0;
  var amplitude = 1.0;
  var sum = 0.0;
  var weights = 0.0;
  for (var i = 0u; i < 8u; i = i + 1u) {
    let fraction = clamp(detail - f32(i), 0.0, 1.0);
    let nyquist = 1.0 - smoothstep(0.22, 0.50, footprint * frequency);
    if (fraction <= 0.0 || nyquist <= 0.0) { break; }
    let w = amplitude * fraction * nyquist;
    sum = sum + w * perlin2(p * frequency, s + 131071u * i);
    weights = weights + w;
    frequency = frequency * roughness;
    amplitude = amplitude * falloff;
  }
  return sum / max(weights, 0.0001);
}

fn periodic_line(value: f32, width: f32, footprint: f32) -> f32 {
  let d = abs(fract(value) - 0.5);
  let aa = max(0.001, footprint / 2.0);
  let line = 1.0 - smoothstep(max(0.0, width - aa), width + aa, d);
  return mix(clamp(2.0 * width, 0.0, 1.0), line, 1.0 - smoothstep(0.35, 0.70, footprint));
}

fn filtered_sine(cycles: f32, footprint: f32) -> f32 {
  let x = clamp(footprint, 0.0, 1.0) * PI;
  var gain = 1.0;
  if (x > 0.0001) { gain = sin(x) / x; }
  return sin(TAU * cycles) * gain;
}

struct Cellular { f1: f32, f2: f32, id: f32, }

fn cellular(p: vec2<f32>, salt: u32) -> Cellular {
  let base = vec2<i32>(floor(p));
  var f1 = 1e20;
  var f2 = 1e20;
  var id = 0.0;
  for (var dy = -1; dy <= 1; dy = dy + 1) {
    for (var dx = -1; dx <= 1; dx = dx + 1) {
      let cell = base + vec2<i32>(dx, dy);
      let j = rand2(cell, salt);
      let d = distance(p, vec2<f32>(cell) + j);
      if (d < f1) { f2 = f1; f1 = d; id = j.x; } else if (d < f2) { f2 = d; }
    }
  }
  let lo = vec2<f32>(base) - 1.0;
  let hi = vec2<f32>(base) + 2.0;
  let border = min(min(p.x - lo.x, hi.x - p.x), min(p.y - lo.y, hi.y - p.y));
  if (border * border < f2 * f2) {
    for (var dy = -2; dy <= 2; dy = dy + 1) {
      for (var dx = -2; dx <= 2; dx = dx + 1) {
        // the twelve edge cells of the 5 x 5 block (its corners lie farther than any of them)
        if ((abs(dx) != 2 && abs(dy) != 2) || (abs(dx) == 2 && abs(dy) == 2)) { continue; }
        let cell = base + vec2<i32>(dx, dy);
        let box_lo = vec2<f32>(cell);
        let gap = max(max(box_lo - p, p - (box_lo + 1.0)), vec2<f32>(0.0));
        if (length(gap) >= f2) { continue; }
        let j = rand2(cell, salt);
        let d = distance(p, vec2<f32>(cell) + j);
        if (d < f1) { f2 = f1; f1 = d; id = j.x; } else if (d < f2) { f2 = d; }
      }
    }
  }
  return Cellular(f1, f2, id);
}

fn edge_of(c: Cellular) -> f32 { return c.f2 - c.f1; }

fn anisotropic(p: vec2<f32>) -> vec2<f32> {
  let amount = clamp(params.anisotropy, 0.0, 1.0);
  if (amount <= 0.0001) { return p; }
  let c = cos(params.aniso_angle);
  let s = sin(params.aniso_angle);
  var q = vec2<f32>(c * p.x + s * p.y, -s * p.x + c * p.y);
  q = vec2<f32>(q.x / (1.0 + 3.0 * amount), q.y * (1.0 + 0.8 * amount));
  return vec2<f32>(c * q.x - s * q.y, s * q.x + c * q.y);
}

fn swirl(p: vec2<f32>, phase: f32) -> vec2<f32> {
  let t = vec2<f32>(cos(TAU * phase), sin(TAU * phase));
  let a = coherent_noise(0.48 * p + 0.55 * t + vec2<f32>(3.1, 8.4), params.seed + 101u);
  let b = coherent_noise(0.48 * p - 0.55 * t + vec2<f32>(9.2, 1.7), params.seed + 211u);
  return vec2<f32>(a - b, a + b) * 0.70710678;
}

fn velocity(q: vec2<f32>, weights: vec2<f32>) -> vec2<f32> {
  let g = 0.55 * perlin2_gradient(0.55 * q + vec2<f32>(17.3, 9.2), params.seed + 1777u) * weights.x +
          0.47 * perlin2_gradient(0.47 * q + vec2<f32>(4.8, 23.7), params.seed + 2999u) * weights.y;
  return vec2<f32>(g.y, -g.x);
}

fn transport(p: vec2<f32>, phase: f32, flow: f32) -> vec2<f32> {
  if (phase == 0.0) { return p; }
  let theta = TAU * phase;
  let weights = vec2<f32>(sin(theta), 0.5 * (1.0 - cos(theta)));
  let amount = 0.28 + 0.18 * flow;
  let mid = p - velocity(p, weights) * amount / 2.0;
  return p - velocity(mid, weights) * amount;
}

fn grid_size() -> vec2<u32> { return vec2<u32>((params.width + 3u) / 4u, (params.height + 3u) / 4u); }

struct Source { mean: f32, gradient: vec2<f32>, }

fn bspline(t: f32) -> vec4<f32> {
  let s = 1.0 - t;
  return vec4<f32>(s * s * s, 3.0 * t * t * t - 6.0 * t * t + 4.0, -3.0 * t * t * t + 3.0 * t * t + 3.0 * t + 1.0, t * t * t) / 6.0;
}
fn bspline_d(t: f32) -> vec4<f32> {
  let s = 1.0 - t;
  return vec4<f32>(-0.5 * s * s, 1.5 * t * t - 2.0 * t, -1.5 * t * t + t + 0.5, 0.5 * t * t);
}

fn source_structure(pos: vec2<f32>, scale: f32) -> Source {
  let g = grid_size();
  let q = (pos + 0.5) / 4.0 - 0.5;
  let base = vec2<i32>(floor(q));
  let t = q - floor(q);
  let wx = bspline(t.x);
  let wy = bspline(t.y);
  let dx = bspline_d(t.x);
  let dy = bspline_d(t.y);
  var mean = 0.0;
  var grad = vec2<f32>(0.0);
  for (var j = 0; j < 4; j = j + 1) {
    for (var i = 0; i < 4; i = i + 1) {
      let cx = clamp(base.x - 1 + i, 0, i32(g.x) - 1);
      let cy = clamp(base.y - 1 + j, 0, i32(g.y) - 1);
      let v = source_field[u32(cy) * g.x + u32(cx)];
      mean = mean + wx[i] * wy[j] * v;
      grad = grad + vec2<f32>(dx[i] * wy[j], wx[i] * dy[j]) * v;
    }
  }
  return Source(mean, grad * scale * 0.12 / 4.0);
}

fn frame_scale() -> f32 {
  return clamp(params.scale, 8.0, max(8.0, f32(min(params.width, params.height))));
}

fn pattern_value(pos: vec2<f32>) -> f32 {
  let scale = frame_scale();
  let flow = clamp(params.warp, 0.0, 1.0);
  let reaction = clamp(params.inhibition, 0.0, 1.0);
  let phase = fract(params.phase);
  let drift = vec2<f32>(1.0, 0.0);
  let blend = clamp(params.field_blend, 0.0, 1.0);
  let tightness = clamp(params.ridge_sharpness, 0.5, 6.0);
  let warp_scale = clamp(params.warp_scale, 0.0, 4.0);
  let iterations = clamp(params.warp_iterations, 1u, 4u);
  let amount = clamp(params.source_influence, 0.0, 1.0);
  var p = transport(anisotropic(pos / scale), phase, flow);
  if (flow > 0.0 && warp_scale > 0.0) {
    for (var k = 0u; k < iterations; k = k + 1u) {
      let kf = f32(k);
      p = p + swirl(p + kf * vec2<f32>(4.7, 2.3), 0.071 * kf) * flow * warp_scale * (1.0 / (1.0 + 0.65 * kf)) * 0.52;
    }
  }
  var pull = 0.0;
  if (amount > 0.0) {
    let src = source_structure(pos, scale);
    p = p + src.gradient * amount * 0.55;
    pull = (src.mean - 0.5) * amount;
  }
  let footprint = (pow(1.0 + 0.35 * flow * warp_scale, f32(iterations)) *
                       (1.0 + (0.28 + 0.18 * flow) * (abs(sin(TAU * phase)) + 0.5 * (1.0 - cos(TAU * phase))) * 3.0) +
                   0.35 * amount) * (1.0 + 0.8 * clamp(params.anisotropy, 0.0, 1.0)) / scale;
  let n = coherent_noise(1.05 * p + 0.28 * drift, params.seed + 307u);
  var surface = 0.0;
  let detail_factor = clamp((params.detail - 1.0) / 3.0, 0.0, 1.0);
  if (detail_factor > 0.0 && params.output_mode != 9u) {
    surface = fbm2(3.4 * p + 0.32 * drift, params.seed + 733u, 3.4 * footprint) * detail_factor * 0.065;
  }
  let st = sqrt(tightness);
  var v: f32;
  switch (params.pattern) {
    case 1u: {
      let second = coherent_noise(0.72 * p - 0.18 * drift + vec2<f32>(7.4, 3.2), params.seed + 401u);
      let w = (0.06 + 0.05 * reaction) / st;
      let sigma = sqrt(w * w + footprint * footprint / 12.0);
      let w2 = 0.8 * w;
      let sigma2 = sqrt(w2 * w2 + footprint * footprint / 12.0);
      let fold = (n + 0.12 * second - 0.16 * pull) / sigma;
      let under = (second + 0.18 * n + 0.16 - 0.10 * pull) / sigma2;
      v = 1.0 - (1.0 - 0.70 * (w / sigma) * exp(-fold * fold / 2.0)) *
                    (1.0 - 0.50 * blend * (w2 / sigma2) * exp(-under * under / 2.0));
    }
    case 2u: {
      let a = cellular(p * (0.95 + 0.25 * reaction) + 0.08 * drift, 31u);
      let b = cellular(1.85 * p - 0.10 * drift + vec2<f32>(13.7, 5.2), 79u);
      let e = mix(edge_of(a), edge_of(b), 0.28 * blend);
      let branch = 1.0 - smoothstep(0.06, 0.20, abs(e - 0.16 + 0.08 * n - 0.10 * pull) * st);
      v = max(branch, 0.32 * reaction * (1.0 - smoothstep(0.18, 0.55, b.f1)));
    }
    case 3u: {
      let a = cellular(1.15 * p + 0.08 * drift, 31u);
      let b = cellular(1.90 * p - 0.08 * drift + vec2<f32>(13.7, 5.2), 79u);
      let e = mix(edge_of(a), edge_of(b), 0.24 * blend);
      let w = (0.035 + 0.045 * reaction) / st;
      let s = 1.0 - smoothstep(max(0.0, w - 0.7 * footprint), w + 0.7 * footprint, e + 0.018 * n);
      v = s * (0.78 + 0.22 * filtered_sine(0.6 * n, footprint)) + 0.10 * pull;
    }
    case 4u: {
      let wave = 0.5 + 0.5 * filtered_sine(n * (0.95 + 0.45 * reaction), 1.4 * footprint);
      let ridge = clamp(1.0 - abs(n * tightness), 0.0, 1.0);
      v = mix(wave, ridge, 0.32 * blend) + 0.16 * pull;
    }
    case 5u: {
      let a = cellular(p * (0.85 + 0.22 * reaction) + 0.07 * drift, 31u);
      let body = 1.0 - smoothstep(0.12, 0.68, a.f1 + 0.06 * n - 0.10 * pull);
      let halo = smoothstep(0.10, 0.30, a.f1) * (1.0 - smoothstep(0.38, 0.72, a.f1));
      v = max(body, 0.58 * reaction * halo);
    }
    case 6u: {
      let bend = coherent_noise(0.52 * p + 0.16 * drift + vec2<f32>(11.4, 3.8), params.seed + 401u);
      let carrier = 0.42 * p.x + 0.17 * p.y + bend * (0.55 + 0.35 * reaction);
      let w = (0.035 + 0.025 * reaction) / st;
      let veins = periodic_line(carrier, w, footprint * (0.65 + 0.20 * reaction));
      let mineral = coherent_noise(0.70 * p - 0.12 * drift + vec2<f32>(4.1, 8.6), params.seed + 503u);
      v = 0.74 + 0.17 * n + 0.18 * blend * mineral - 0.60 * veins + 0.10 * pull;
    }
    case 7u: {
      let grain = coherent_noise(p * vec2<f32>(0.38, 1.15) + 0.10 * drift, params.seed + 503u);
      let r = length(p * vec2<f32>(0.25, 0.85) + vec2<f32>(0.24 * grain, 0.06 * n)) * (0.65 + 0.32 * reaction) + 0.12 * grain;
      v = 0.52 + 0.24 * filtered_sine(r, 1.2 * footprint) - 0.24 * blend * periodic_line(r + 0.05 * grain, 0.055, 1.3 * footprint) + 0.08 * pull;
    }
    case 8u: {
      let a = cellular(p * (0.85 + 0.30 * reaction) + 0.07 * drift, 31u);
      let w = (0.045 + 0.055 * reaction) / st;
      let crack = 1.0 - smoothstep(max(0.0, w - footprint), w + footprint, edge_of(a));
      let chamber = 1.0 - smoothstep(0.20, 0.86, a.f1);
      let heat = 0.5 + 0.5 * filtered_sine(0.70 * n, footprint);
      v = max(crack * (0.72 + 0.28 * reaction), 0.66 * blend * chamber * heat);
    }
    case 9u: {
      let shimmer = swirl(0.80 * p + 0.12 * drift, 0.0) * (0.14 + 0.18 * flow);
      let a = cellular((p + shimmer) * (1.25 + 0.50 * reaction), 149u);
      let w = (0.045 + 0.045 * reaction) / st;
      let c = 1.0 - smoothstep(max(0.0, w - footprint), w + footprint, edge_of(a));
      let lit = clamp(1.0 - a.f1, 0.0, 1.0);
      v = mix(c, max(c, 0.62 * lit * lit), blend) + 0.10 * pull;
    }
    case 10u: {
      let height = clamp(0.5 + 0.48 * n + 0.18 * pull, 0.0, 1.0);
      let levels = 4.0 + 4.0 * reaction;
      v = mix(height, periodic_line(height * levels, 0.055, 0.85 * footprint * levels), 0.45 + 0.38 * blend);
    }
    default: {
      let a = cellular(p * (0.90 + 0.30 * reaction) + 0.08 * drift, 31u);
      let b = cellular(1.85 * p - 0.08 * drift + vec2<f32>(13.7, 5.2), 79u);
      let d = mix(a.f1, b.f1, 0.25 * blend);
      v = smoothstep(0.025, 0.14, edge_of(a)) * (1.0 - smoothstep(0.28, 0.68, d + 0.035 * n - 0.08 * pull));
    }
  }
  v = clamp(v + surface, 0.0, 1.0);
  v = clamp((v - 0.5) * clamp(params.sharpness, 0.2, 4.0) + 0.5, 0.0, 1.0);
  return pow(clamp((v - 0.5) * params.contrast + 0.5, 0.0, 1.0), 1.0 / max(0.05, params.gamma));
}

fn unpack(w: u32) -> vec4<f32> {
  return vec4<f32>(f32(w & 0xffu), f32((w >> 8u) & 0xffu), f32((w >> 16u) & 0xffu), f32(w >> 24u)) / 255.0;
}

fn pack(c: vec4<f32>) -> u32 {
  let v = vec4<u32>(clamp(c, vec4<f32>(0.0), vec4<f32>(1.0)) * 255.0 + 0.5);
  return v.x | (v.y << 8u) | (v.z << 16u) | (v.w << 24u);
}

fn luma(c: vec3<f32>) -> f32 { return dot(c, vec3<f32>(0.2126, 0.7152, 0.0722)); }

@compute @workgroup_size(16, 16, 1)
fn prepare_source(@builtin(global_invocation_id) gid: vec3<u32>) {
  let g = grid_size();
  if (gid.x >= g.x || gid.y >= g.y) { return; }
  var sum = 0.0;
  var count = 0.0;
  for (var dy = 0u; dy < 4u; dy = dy + 1u) {
    for (var dx = 0u; dx < 4u; dx = dx + 1u) {
      let x = gid.x * 4u + dx;
      let y = gid.y * 4u + dy;
      if (x < params.width && y < params.height) {
        let c = unpack(in_pixels[y * params.width + x]);
        sum = sum + luma(c.xyz) * c.w;
        count = count + 1.0;
      }
    }
  }
  field[gid.y * g.x + gid.x] = sum / max(count, 1.0);
}

fn blur_along(gid: vec3<u32>, step: vec2<i32>) {
  let g = grid_size();
  if (gid.x >= g.x || gid.y >= g.y) { return; }
  let sigma = max(0.6, 0.02 * frame_scale());
  let radius = i32(min(200.0, ceil(3.0 * sigma)));
  var sum = 0.0;
  var total = 0.0;
  for (var k = -radius; k <= radius; k = k + 1) {
    let w = exp(-f32(k * k) / (2.0 * sigma * sigma));
    let x = clamp(i32(gid.x) + k * step.x, 0, i32(g.x) - 1);
    let y = clamp(i32(gid.y) + k * step.y, 0, i32(g.y) - 1);
    sum = sum + w * source_field[u32(y) * g.x + u32(x)];
    total = total + w;
  }
  field[gid.y * g.x + gid.x] = sum / total;
}

@compute @workgroup_size(16, 16, 1)
fn blur_x(@builtin(global_invocation_id) gid: vec3<u32>) { blur_along(gid, vec2<i32>(1, 0)); }

@compute @workgroup_size(16, 16, 1)
fn blur_y(@builtin(global_invocation_id) gid: vec3<u32>) { blur_along(gid, vec2<i32>(0, 1)); }

@compute @workgroup_size(16, 16, 1)
fn generate_field(@builtin(global_invocation_id) gid: vec3<u32>) {
  if (gid.x >= params.width || gid.y >= params.height) { return; }
  field[gid.y * params.width + gid.x] = pattern_value(vec2<f32>(gid.xy));
}

fn field_at(x: i32, y: i32) -> f32 {
  let cx = clamp(x, 0, i32(params.width) - 1);
  let cy = clamp(y, 0, i32(params.height) - 1);
  return field[u32(cy) * params.width + u32(cx)];
}

fn sample_premultiplied(p: vec2<f32>) -> vec4<f32> {
  let q = clamp(p, vec2<f32>(0.0), vec2<f32>(f32(params.width - 1u), f32(params.height - 1u)));
  let base = vec2<i32>(floor(q));
  let t = q - floor(q);
  var acc = vec4<f32>(0.0);
  for (var j = 0; j < 2; j = j + 1) {
    for (var i = 0; i < 2; i = i + 1) {
      let x = min(base.x + i, i32(params.width) - 1);
      let y = min(base.y + j, i32(params.height) - 1);
      let c = unpack(in_pixels[u32(y) * params.width + u32(x)]);
      let w = select(1.0 - t.x, t.x, i == 1) * select(1.0 - t.y, t.y, j == 1);
      acc = acc + vec4<f32>(c.xyz * c.w, c.w) * w;
    }
  }
  if (acc.w <= 0.000001) { return vec4<f32>(0.0); }
  return vec4<f32>(acc.xyz / acc.w, acc.w);
}

@compute @workgroup_size(16, 16, 1)
fn main(@builtin(global_invocation_id) gid: vec3<u32>) {
  if (gid.x >= params.width || gid.y >= params.height) { return; }
  let index = gid.y * params.width + gid.x;
  let mode = params.output_mode;
  if (mode == 7u && params.composite_opacity <= 0.0 && params.invert_output == 0u) {
    out_pixels[index] = in_pixels[index];
    return;
  }
  let x = i32(gid.x);
  let y = i32(gid.y);
  let uses_field = mode >= 6u && mode <= 9u;
  var v: f32;
  var gradient = vec2<f32>(0.0);
  if (uses_field) {
    v = field_at(x, y);
    gradient = vec2<f32>(field_at(x + 1, y) - field_at(x - 1, y), field_at(x, y + 1) - field_at(x, y - 1));
  } else {
    v = pattern_value(vec2<f32>(gid.xy));
  }
  let src = unpack(in_pixels[index]);
  var rgb = src.xyz;
  var alpha = src.w;
  let tint = vec3<f32>(params.composite_r, params.composite_g, params.composite_b);
  let op = params.composite_opacity;
  let scale = frame_scale();
  switch (mode) {
    case 1u: { rgb = vec3<f32>(1.0 - v); }
    case 2u: { rgb = vec3<f32>(1.0 - v, v, clamp(4.0 * v * (1.0 - v), 0.0, 1.0)); }
    case 3u: { rgb = mix(src.xyz, tint, clamp(v * op, 0.0, 1.0)); }
    case 4u: { alpha = src.w * v; }
    case 5u: {
      var i = u32(clamp(floor(v * 255.0 + 0.5), 0.0, 255.0));
      if (params.invert_colormap != 0u) { i = 255u - i; }
      rgb = mix(src.xyz, unpack(lut[i]).xyz, clamp(op, 0.0, 1.0));
    }
    case 6u: {
      let edge = clamp(2.75 * length(gradient * scale / 64.0), 0.0, 1.0);
      rgb = mix(src.xyz, tint, clamp(edge * op, 0.0, 1.0));
    }
    case 7u: {
      let gain = scale / 64.0;
      let s = sample_premultiplied(vec2<f32>(gid.xy) + gradient * gain * (op * 120.0 * gain));
      rgb = s.xyz;
      alpha = s.w;
    }
    case 8u: {
      let g = gradient * scale / 64.0;
      let el = clamp(params.light_elevation, 0.0, 1.5707964);
      let light = normalize(vec3<f32>(cos(params.light_angle) * cos(el), sin(params.light_angle) * cos(el), sin(el)));
      let strength = clamp(params.light_strength, 0.0, 2.0);
      let normal = normalize(vec3<f32>(-9.0 * g.x * strength, -9.0 * g.y * strength, 1.0));
      let shade = clamp(dot(normal, light), 0.0, 1.0);
      let relief = mix(tint * (0.32 + 0.38 * v), tint, shade);
      rgb = mix(src.xyz, relief, clamp(op, 0.0, 1.0));
    }
    case 9u: {
      let levels = 7.0 + 3.0 * clamp(params.sharpness, 0.2, 4.0) + clamp(params.detail, 1.0, 8.0);
      let footprint = (abs(gradient.x) + abs(gradient.y)) * levels / 2.0;
      rgb = mix(src.xyz, tint, clamp(periodic_line(v * levels, 0.055, footprint) * op, 0.0, 1.0));
    }
    case 10u: { rgb = mix(vec3<f32>(params.duo_r, params.duo_g, params.duo_b), tint, v); }
    default: { rgb = vec3<f32>(v); }
  }
  if (params.invert_output != 0u) { rgb = vec3<f32>(1.0) - rgb; }
  out_pixels[index] = pack(vec4<f32>(rgb, alpha));
}
