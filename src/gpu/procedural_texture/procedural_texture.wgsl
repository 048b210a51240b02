// The procedural texture: a built-in pattern, or four stack programs (one per channel) of
// the expression language evaluated per pixel.

struct Params {
  width: u32, height: u32, seed: u32, kernel_id: u32,
  r_offset: u32, r_count: u32, g_offset: u32, g_count: u32,
  b_offset: u32, b_count: u32, a_offset: u32, a_count: u32,
  scale: f32, phase: f32, amount: f32, output_mode: u32,
}

struct Op { opcode: u32, arg: u32, value: f32, _pad: u32, }

@group(0) @binding(0) var<uniform> params: Params;
@group(0) @binding(1) var<storage, read> in_pixels: array<u32>;
@group(0) @binding(2) var<storage, read> ops: array<Op>;
@group(0) @binding(3) var<storage, read_write> out_pixels: array<u32>;

const STACK_MAX: u32 = 64u;
const TAU: f32 = 6.283185307179586;

fn mix32(v: u32) -> u32 {
  var h = v;
  h = h ^ (h >> 15u);
  h = h * 0x85ebca6bu;
  h = h ^ (h >> 13u);
  h = h * 0xc2b2ae35u;
  h = h ^ (h >> 16u);
  return h;
}

fn hash4(a: u32, b: u32, c: u32, d: u32) -> u32 {
  return mix32(a * 0x27d4eb2du + b * 0x165667b1u + c * 0x9e3779b9u + d * 0x85ebca6bu);
}

fn white_noise(x: f32, y: f32, seed: u32) -> f32 {
  let xi = bitcast<u32>(i32(floor(x * 65536.0)));
  let yi = bitcast<u32>(i32(floor(y * 65536.0)));
  return f32(hash4(xi, yi, seed, 0u)) / 4294967296.0;
}

fn gradient(h: u32) -> vec2<f32> {
  let k = 0.7071067811865476;
  switch (h & 7u) {
    case 0u: { return vec2<f32>(1.0, 0.0); }
    case 1u: { return vec2<f32>(-1.0, 0.0); }
    case 2u: { return vec2<f32>(0.0, 1.0); }
    case 3u: { return vec2<f32>(0.0, -1.0); }
    case 4u: { return vec2<f32>(k, k); }
    case 5u: { return vec2<f32>(-k, k); }
    case 6u: { return vec2<f32>(k, -k); }
    default: { return vec2<f32>(-k, -k); }
  }
}

fn fade(t: f32) -> f32 { return t * t * t * (t * (6.0 * t - 15.0) + 10.0); }

fn perlin(x: f32, y: f32, seed: u32) -> f32 {
  let fx0 = floor(x);
  let fy0 = floor(y);
  let x0 = i32(fx0);
  let y0 = i32(fy0);
  let dx = x - fx0;
  let dy = y - fy0;
  let n00 = dot(gradient(hash4(bitcast<u32>(x0), bitcast<u32>(y0), seed, 1u)), vec2<f32>(dx, dy));
  let n10 = dot(gradient(hash4(bitcast<u32>(x0 + 1), bitcast<u32>(y0), seed, 1u)), vec2<f32>(dx - 1.0, dy));
  let n01 = dot(gradient(hash4(bitcast<u32>(x0), bitcast<u32>(y0 + 1), seed, 1u)), vec2<f32>(dx, dy - 1.0));
  let n11 = dot(gradient(hash4(bitcast<u32>(x0 + 1), bitcast<u32>(y0 + 1), seed, 1u)), vec2<f32>(dx - 1.0, dy - 1.0));
  let u = fade(dx);
  let a = n00 + (n10 - n00) * u;
  let b = n01 + (n11 - n01) * u;
  let n = a + (b - a) * fade(dy);
  return (n / 0.7071067811865476 + 1.0) * 0.5;
}

fn safe_div(a: f32, b: f32) -> f32 {
  if (abs(b) < 1e-12) { return 0.0; }
  return a / b;
}

fn unary(op: u32, a: f32) -> f32 {
  switch (op) {
    case 16u: { return sin(a); }
    case 17u: { return cos(a); }
    case 18u: { return tan(a); }
    case 19u: { return asin(a); }
    case 20u: { return acos(a); }
    case 21u: { return atan(a); }
    case 22u: { return (exp(a) - exp(-a)) * 0.5; }
    case 23u: { return (exp(a) + exp(-a)) * 0.5; }
    case 24u: {
      // Beyond |a| = 44 the quotient is already +-1 in 32-bit floats; past 88.7 both
      // exponentials overflow and inf / inf would be NaN, drawn black.
      if (abs(a) > 44.0) { return sign(a); }
      return safe_div((exp(a) - exp(-a)) * 0.5, (exp(a) + exp(-a)) * 0.5);
    }
    case 25u: { return log(a + sqrt(a * a + 1.0)); }
    case 26u: {
      let c = max(a, 1.0);
      return log(c + sqrt(max(c * c - 1.0, 0.0)));
    }
    case 27u: {
      let c = clamp(a, -0.999999, 0.999999);
      return 0.5 * log((1.0 + c) / (1.0 - c));
    }
    case 28u: { return sqrt(a); }
    case 29u: { return exp(a); }
    case 30u: { return log(a); }
    case 31u: { return log(a) / log(10.0); }
    case 32u: { return log2(a); }
    case 33u: { return abs(a); }
    case 34u: { return floor(a); }
    case 35u: { return ceil(a); }
    case 36u: { return round(a); }
    case 37u: { return sign(a); }
    default: { return a; }
  }
}

// a^b as the reference evaluator's std::pow gives it: WGSL's pow leaves a negative base, a
// zero base and a zero exponent undefined (a negative base gave NaN, drawn black), so those
// are worked out here: any base to the power 0 is 1, 0 to a positive power 0 and to a
// negative power infinity, a negative base to a whole power the power of its magnitude
// (negative for an odd power), and to a fractional power NaN.
fn power(a: f32, b: f32) -> f32 {
  if (b == 0.0) { return 1.0; }
  if (a == 0.0) {
    if (b > 0.0) { return 0.0; }
    return 1.0 / a;  // infinity
  }
  if (a > 0.0) { return pow(a, b); }
  if (a < 0.0) {
    if (floor(b) != b) { return sqrt(a); }  // NaN
    let m = pow(-a, b);
    if (floor(b * 0.5) != b * 0.5) { return -m; }
    return m;
  }
  return a;  // NaN
}

// atan2(a, b) as the reference evaluator's std::atan2 gives it: WGSL leaves the arctangent of
// (0, 0) undefined, where std::atan2 gives +-0 for b = +0 and +-pi for b = -0, signed as a.
fn arctangent(a: f32, b: f32) -> f32 {
  if (a == 0.0 && b == 0.0) {
    var r = 0.0;
    if ((bitcast<u32>(b) & 0x80000000u) != 0u) { r = 3.141592653589793; }
    if ((bitcast<u32>(a) & 0x80000000u) != 0u) { r = -r; }
    return r;
  }
  return atan2(a, b);
}

fn evaluate(offset: u32, count: u32, vars: array<f32, 15>) -> f32 {
  var stack: array<f32, 64>;
  var sp = 0u;
  var slots = vars;
  for (var i = 0u; i < count; i = i + 1u) {
    let op = ops[offset + i];
    let o = op.opcode;
    if (o == 0u || o == 1u) {
      var v = op.value;
      if (o == 1u) { v = select(0.0, slots[min(op.arg, 14u)], op.arg < 15u); }
      if (sp < STACK_MAX) { stack[sp] = v; sp = sp + 1u; }
      continue;
    }
    var arity = 0u;
    if (o >= 2u && o <= 7u) { arity = 2u; }
    else if (o == 8u || (o >= 16u && o <= 37u)) { arity = 1u; }
    else if (o >= 48u && o <= 55u) { arity = 2u; }
    else if (o >= 80u && o <= 82u) { arity = 3u; }
    if (arity == 0u) { continue; }
    var c = 0.0;
    var b = 0.0;
    var a = 0.0;
    if (arity == 3u) { if (sp > 0u) { sp = sp - 1u; c = stack[sp]; } }
    if (arity >= 2u) { if (sp > 0u) { sp = sp - 1u; b = stack[sp]; } }
    if (sp > 0u) { sp = sp - 1u; a = stack[sp]; }
    var r = 0.0;
    switch (o) {
      case 2u: { r = a + b; }
      case 3u: { r = a - b; }
      case 4u: { r = a * b; }
      case 5u: { r = safe_div(a, b); }
      case 6u: { if (abs(b) < 1e-12) { r = 0.0; } else { r = a - b * trunc(a / b); } }
      case 7u, 48u: { r = power(a, b); }
      case 8u: { r = -a; }
      case 49u: { r = arctangent(a, b); }
      case 50u: { if (abs(b) < 1e-12) { r = 0.0; } else { r = a - b * floor(a / b); } }
      case 51u: { r = min(a, b); }
      case 52u: { r = max(a, b); }
      case 53u: { r = select(1.0, 0.0, b < a); }
      case 54u: { r = perlin(a, b, params.seed); }
      case 55u: { r = white_noise(a, b, params.seed); }
      case 80u: { r = min(max(a, b), c); }
      case 81u: { r = a * (1.0 - c) + b * c; }
      case 82u: {
        if (abs(b - a) < 1e-12) { r = select(1.0, 0.0, c < a); }
        else { let t = clamp((c - a) / (b - a), 0.0, 1.0); r = t * t * (3.0 - 2.0 * t); }
      }
      default: { r = unary(o, a); }
    }
    if (sp < STACK_MAX) { stack[sp] = r; sp = sp + 1u; }
  }
  if (sp == 0u) { return 0.0; }
  return stack[sp - 1u];
}

fn channel_byte(v: f32) -> u32 {
  var c = v;
  if ((bitcast<u32>(c) & 0x7f800000u) == 0x7f800000u) { c = 0.0; }
  return u32(clamp(c, 0.0, 1.0) * 255.0 + 0.5);
}

fn mix_half(v: f32, m: f32) -> f32 { return 0.5 + (v - 0.5) * m; }

fn luma(c: vec3<f32>) -> f32 { return 0.2126 * c.x + 0.7152 * c.y + 0.0722 * c.z; }

fn source(index: u32) -> vec4<f32> {
  let w = in_pixels[index];
  return vec4<f32>(f32(w & 0xffu), f32((w >> 8u) & 0xffu), f32((w >> 16u) & 0xffu), f32(w >> 24u)) / 255.0;
}

fn pattern(nx: f32, ny: f32, index: u32) -> vec3<f32> {
  let p = params.phase * TAU;
  let s = params.scale;
  let m = params.amount;
  switch (params.kernel_id) {
    case 1u: {
      let q = vec2<f32>(nx, ny);
      let r1 = distance(q, vec2<f32>(0.32, 0.48));
      let r2 = distance(q, vec2<f32>(0.68, 0.52));
      let g1 = distance(q, vec2<f32>(0.35, 0.36));
      let g2 = distance(q, vec2<f32>(0.62, 0.64));
      let b1 = distance(q, vec2<f32>(0.28, 0.62));
      let b2 = distance(q, vec2<f32>(0.72, 0.38));
      return vec3<f32>(
          mix_half((sin(72.0 * s * r1 + p) + sin(72.0 * s * r2 - p)) * 0.25 + 0.5, m),
          mix_half((sin(68.0 * s * g1 + p + 2.094395) + sin(68.0 * s * g2 - p - 2.094395)) * 0.25 + 0.5, m),
          mix_half((sin(76.0 * s * b1 + p + 4.18879) + sin(76.0 * s * b2 - p - 4.18879)) * 0.25 + 0.5, m));
    }
    case 2u: {
      return vec3<f32>(
          mix_half(sin(48.0 * s * nx + p) * sin(50.0 * s * ny - p) * 0.5 + 0.5, m),
          mix_half(sin(44.0 * s * nx - p) * sin(46.0 * s * ny + p) * 0.5 + 0.5, m),
          mix_half(sin(34.0 * s * (nx + ny) + p) * sin(36.0 * s * (nx - ny) - p) * 0.5 + 0.5, m));
    }
    case 3u, 7u: {
      let dx = nx - 0.5;
      let dy = ny - 0.5;
      var base = 52.0 * s * sqrt(dx * dx + dy * dy) - p;
      if (params.kernel_id == 7u) { base = 6.0 * atan2(dy, dx) + 42.0 * s * sqrt(dx * dx + dy * dy) - p; }
      return vec3<f32>(mix_half(sin(base) * 0.5 + 0.5, m), mix_half(sin(base + 2.094395) * 0.5 + 0.5, m),
                       mix_half(sin(base + 4.18879) * 0.5 + 0.5, m));
    }
    case 4u: {
      let t = clamp(m + 0.25 * sin(p), 0.05, 0.95);
      let c = source(index);
      return vec3<f32>(select(1.0, 0.0, (c.x + c.y + c.z) / 3.0 < t));
    }
    case 5u: {
      var out: vec3<f32>;
      for (var k = 0u; k < 3u; k = k + 1u) {
        let a = p + f32(k) * 2.094395;
        out[k] = mix_half(perlin(5.0 * s * nx + m * cos(a), 5.0 * s * ny + m * sin(a), params.seed), m);
      }
      return out;
    }
    case 6u: {
      let base = 96.0 * s * ny + params.phase;
      let f = vec3<f32>(base, base + 0.015, base + 0.03);
      let fr = f - floor(f);
      return vec3<f32>(select(1.0, 0.0, fr.x < m), select(1.0, 0.0, fr.y < m), select(1.0, 0.0, fr.z < m));
    }
    default: { return vec3<f32>(0.0); }
  }
}

@compute @workgroup_size(16, 16, 1)
fn main(@builtin(global_invocation_id) gid: vec3<u32>) {
  if (gid.x >= params.width || gid.y >= params.height) { return; }
  let nx = (f32(gid.x) + 0.5) / f32(max(params.width, 1u));
  let ny = (f32(gid.y) + 0.5) / f32(max(params.height, 1u));
  let index = gid.y * params.width + gid.x;
  var rgb: vec3<f32>;
  var alpha = 1.0;
  if (params.kernel_id != 0u) {
    rgb = pattern(nx, ny, index);
    if (params.output_mode != 1u && params.kernel_id != 4u) { rgb = vec3<f32>(luma(rgb)); }
  } else {
    let src = source(index);
    let vars = array<f32, 15>(nx, ny, f32(params.width), f32(params.height), src.x, src.y, src.z, src.w,
                              params.scale, params.phase, params.amount, f32(params.seed),
                              3.141592653589793, 6.283185307179586, 2.718281828459045);
    let r = evaluate(params.r_offset, params.r_count, vars);
    var g = r;
    var b = r;
    if (params.output_mode != 2u) {
      g = evaluate(params.g_offset, params.g_count, vars);
      b = evaluate(params.b_offset, params.b_count, vars);
    }
    alpha = evaluate(params.a_offset, params.a_count, vars);
    rgb = vec3<f32>(r, g, b);
    if (params.output_mode == 0u) { rgb = vec3<f32>(luma(rgb)); }
  }
  out_pixels[index] = channel_byte(rgb.x) | (channel_byte(rgb.y) << 8u) | (channel_byte(rgb.z) << 16u) |
                      (channel_byte(alpha) << 24u);
}
