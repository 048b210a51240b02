// Morphogenesis pattern: a stateless organic pattern (labyrinth, veins, spots, bubbles,
// contours) from a domain-warped sum of twenty plane waves, optionally steered by the
// source image, written as a grey pattern, a duotone or a tint. Kernel 50 of the per-pixel
// block, in a program of its own beside the shared per-pixel program. Composed behind the
// "packed-rgba" and "per-pixel-block" fragments.
//
// Lanes: a = (spacing px, thickness, bend, source influence); b = (loop phase, seed low 16
// bits, seed high 16 bits, pattern); c = (foreground RGB 0..255, output); d = (background RGB
// 0..255, invert >= 0.5); e = (detail, stretch, angle rad, softness); f = (contour density).
// The pattern and output codes are truncated.

const TAU: f32 = 6.28318530718;
const PI: f32 = 3.14159265359;
const WAVES: u32 = 20u;

var<private> g_seed: u32;

fn mg_hash(v: u32) -> u32 {
  var h = v;
  h = h ^ (h >> 16u);
  h = h * 0x7feb352du;
  h = h ^ (h >> 15u);
  h = h * 0x846ca68bu;
  h = h ^ (h >> 16u);
  return h;
}

fn mg_random(salt: u32) -> f32 {
  return f32(mg_hash(g_seed ^ salt) & 16777215u) / 16777215.0;
}

fn fetch_pixel(x: i32, y: i32) -> vec4<f32> {
  let cx = u32(clamp(x, 0, i32(params.width) - 1));
  let cy = u32(clamp(y, 0, i32(params.height) - 1));
  return unpack_rgba(in_pixels[cy * params.width + cx]);
}

// The guide pair of one pixel: (luma x alpha, alpha), both 0..1.
fn guide_pair(x: i32, y: i32) -> vec2<f32> {
  let c = fetch_pixel(x, y);
  let a = c.a / 255.0;
  let luma = (0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b) / 255.0;
  return vec2<f32>(luma * a, a);
}

struct GuideTap {
  value: vec2<f32>,
  dx: vec2<f32>,
  dy: vec2<f32>,
};

// Bilinear sample of the guide pair at a clamped position, with its x and y derivatives
// from the same four taps.
fn guide_tap(pos: vec2<f32>) -> GuideTap {
  let x0 = floor(pos.x);
  let y0 = floor(pos.y);
  let fx = pos.x - x0;
  let fy = pos.y - y0;
  let ix = i32(x0);
  let iy = i32(y0);
  let p00 = guide_pair(ix, iy);
  let p10 = guide_pair(ix + 1, iy);
  let p01 = guide_pair(ix, iy + 1);
  let p11 = guide_pair(ix + 1, iy + 1);
  var t: GuideTap;
  t.value = mix(mix(p00, p10, fx), mix(p01, p11, fx), fy);
  t.dx = mix(p10 - p00, p11 - p01, fy);
  t.dy = mix(p01 - p00, p11 - p10, fx);
  return t;
}

struct Guide {
  value: f32,
  gradient: vec2<f32>,
};

fn image_guide(px: vec2<f32>, spacing: f32) -> Guide {
  let r = max(0.38 * spacing, 1.0);
  let hi = vec2<f32>(f32(params.width) - 1.0, f32(params.height) - 1.0);
  var total = vec2<f32>(0.0);
  var ddx = vec2<f32>(0.0);
  var ddy = vec2<f32>(0.0);
  for (var oy = -1; oy <= 1; oy = oy + 1) {
    for (var ox = -1; ox <= 1; ox = ox + 1) {
      let w = select(1.0, 2.0, ox == 0) * select(1.0, 2.0, oy == 0);
      let raw = px + vec2<f32>(f32(ox), f32(oy)) * r;
      let tap = guide_tap(clamp(raw, vec2<f32>(0.0), hi));
      total = total + tap.value * w;
      if (raw.x >= 0.0 && raw.x < hi.x) {
        ddx = ddx + tap.dx * w;
      }
      if (raw.y >= 0.0 && raw.y < hi.y) {
        ddy = ddy + tap.dy * w;
      }
    }
  }
  var g: Guide;
  if (total.y <= 0.00001) {
    g.value = 0.5;
    g.gradient = vec2<f32>(0.0);
    return g;
  }
  g.value = total.x / total.y;
  g.gradient = vec2<f32>(ddx.x - g.value * ddx.y, ddy.x - g.value * ddy.y) / total.y;
  return g;
}

struct Field {
  value: f32,
  gradient: vec2<f32>,  // per unit of the pattern domain
};

fn wave_field(p: vec2<f32>, loop_phase: f32, detail: f32) -> Field {
  // Domain warp: four waves, two per axis, with the Jacobian of the warp.
  let bend = params.params_a.z * 0.95;
  let k0 = vec2<f32>(0.94, 0.35) * TAU * 0.19;
  let k1 = vec2<f32>(-0.45, 0.89) * TAU * 0.23;
  let k2 = vec2<f32>(0.28, 0.96) * TAU * 0.17;
  let k3 = vec2<f32>(0.78, -0.63) * TAU * 0.21;
  let loop_angle = loop_phase * TAU;
  let t0 = dot(k0, p) + mg_random(107u) * TAU + loop_angle;
  let t1 = dot(k1, p) + mg_random(271u) * TAU - 2.0 * loop_angle;
  let t2 = dot(k2, p) + mg_random(433u) * TAU - loop_angle;
  let t3 = dot(k3, p) + mg_random(631u) * TAU + 2.0 * loop_angle;
  let q = p + vec2<f32>(0.65 * sin(t0) + 0.35 * sin(t1), 0.65 * sin(t2) + 0.35 * sin(t3)) * bend;
  // Rows of d(warp)/dp.
  let jx = (k0 * (0.65 * cos(t0)) + k1 * (0.35 * cos(t1))) * bend;
  let jy = (k2 * (0.65 * cos(t2)) + k3 * (0.35 * cos(t3))) * bend;

  let harmonic = 0.55 * detail;
  let rotation = mg_random(0u) * TAU;
  var value = 0.0;
  var grad_q = vec2<f32>(0.0);
  for (var i = 0u; i < WAVES; i = i + 1u) {
    let salt = i * 7919u;
    let angle = (f32(i) + 0.5 + (mg_random(salt + 17u) - 0.5) * 0.72) * PI / f32(WAVES) + rotation;
    let dir = vec2<f32>(cos(angle), sin(angle));
    let freq = TAU * mix(0.92, 1.08, mg_random(salt + 31u));
    let offset = mg_random(salt + 53u) * TAU;
    let speed = f32(i32(mg_hash(g_seed ^ (salt + 79u)) % 5u) - 2);
    let amp = mix(0.85, 1.15, mg_random(salt + 101u));
    let theta = freq * dot(dir, q) + offset + speed * loop_angle;
    value = value + amp * cos(theta);
    var slope = -amp * sin(theta);
    if (harmonic > 0.0) {
      let c2 = cos(2.0 * theta);
      let s2 = sin(2.0 * theta);
      value = value + harmonic * amp * (-0.1288444943 * c2 + 0.9916648105 * s2);
      slope = slope + harmonic * amp * 2.0 * (0.1288444943 * s2 + 0.9916648105 * c2);
    }
    grad_q = grad_q + dir * (slope * freq);
  }
  var norm = 0.31622776602;
  if (harmonic > 0.0) {
    norm = norm / sqrt(1.0 + harmonic * harmonic);
  }
  var f: Field;
  f.value = value * norm;
  // d(field)/dp = (I + J)^T d(field)/dq.
  let gq = grad_q * norm;
  f.gradient = gq + vec2<f32>(jx.x * gq.x + jy.x * gq.y, jx.y * gq.x + jy.y * gq.y);
  return f;
}

fn coverage_of(pattern: u32, f: Field, px: vec2<f32>) -> f32 {
  let spacing = max(params.params_a.x, 2.0);
  let thickness = params.params_a.y;
  let influence = params.params_a.w;
  let softness = params.params_e.w;

  let normaliser = sqrt(dot(f.gradient, f.gradient) + 2.25);
  var distance = f.value / normaliser;
  var footprint = max((abs(f.gradient.x) + abs(f.gradient.y)) / normaliser * 0.55 / spacing,
                      0.45 / spacing);
  var guided = f.gradient / spacing;
  var bias = 0.0;
  if (influence > 0.0) {
    let guide = image_guide(px, spacing);
    bias = (guide.value - 0.5) * influence;
    guided = guided + guide.gradient * influence * 1.6;
    distance = distance + 0.2 * bias;
    footprint = footprint + (abs(guide.gradient.x) + abs(guide.gradient.y)) * influence * 0.2 * 0.55;
  }
  let guided_footprint = max((abs(guided.x) + abs(guided.y)) * 0.55, 0.45 / spacing);
  let level_field = f.value + 1.6 * bias;

  switch pattern {
    case 1u: {
      let half_width = mix(0.012, 0.17, thickness);
      let edge = footprint + 0.12 * softness;
      return 1.0 - smoothstep(half_width - edge, half_width + edge, abs(distance));
    }
    case 2u: {
      let threshold = mix(2.1, 0.25, thickness);
      let edge = guided_footprint + 0.8 * softness;
      return smoothstep(threshold - edge, threshold + edge, level_field);
    }
    case 3u: {
      let level_distance = (level_field - 0.95) / normaliser;
      let half_width = mix(0.008, 0.10, thickness);
      let edge = guided_footprint / normaliser + 0.10 * softness;
      return 1.0 - smoothstep(half_width - edge, half_width + edge, abs(level_distance));
    }
    case 4u: {
      let frequency = params.params_f.x * 0.25;
      let level = level_field * frequency;
      let ridge = abs(fract(level + 0.5) - 0.5);
      let half_width = mix(0.025, 0.45, thickness);
      let level_footprint = guided_footprint * frequency;
      let edge = min(level_footprint, 0.25) + 0.20 * softness;
      let bands = 1.0 - smoothstep(half_width - edge, half_width + edge, ridge);
      return mix(bands, 2.0 * half_width, smoothstep(0.25, 0.65, level_footprint));
    }
    default: {
      let threshold = (0.5 - thickness) * 0.36;
      let edge = footprint + 0.16 * softness;
      return smoothstep(threshold - edge, threshold + edge, distance);
    }
  }
}

@compute @workgroup_size(16, 16, 1)
fn main(@builtin(global_invocation_id) gid: vec3<u32>) {
  if (gid.x >= params.width || gid.y >= params.height) {
    return;
  }
  let index = gid.y * params.width + gid.x;
  let source = unpack_rgba(in_pixels[index]);
  g_seed = u32(max(params.params_b.y, 0.0)) + u32(max(params.params_b.z, 0.0)) * 65536u;
  let spacing = max(params.params_a.x, 2.0);
  let size = vec2<f32>(f32(params.width), f32(params.height));
  let px = vec2<f32>(f32(gid.x), f32(gid.y));
  var p = (px + 0.5 - size * 0.5) / spacing;
  let stretch = params.params_e.y;
  if (stretch > 0.0) {
    let axis = vec2<f32>(cos(params.params_e.z), sin(params.params_e.z));
    let along = dot(p, axis);
    p = p + axis * (along / (1.0 + 5.0 * stretch) - along);
  }
  let field = wave_field(p, params.params_b.x, max(params.params_e.x, 0.0));
  let pattern = u32(max(params.params_b.w, 0.0));
  var coverage = clamp(coverage_of(pattern, field, px), 0.0, 1.0);
  if (params.params_d.w >= 0.5) {
    coverage = 1.0 - coverage;
  }
  let output = u32(max(params.params_c.w, 0.0));
  var colour: vec4<f32>;
  if (output == 1u) {
    colour = vec4<f32>(mix(params.params_d.xyz, params.params_c.xyz, coverage), 255.0);
  } else if (output == 2u) {
    let tinted = source.rgb * params.params_c.xyz / 255.0;
    colour = vec4<f32>(mix(source.rgb, tinted, coverage), source.a);
  } else {
    colour = vec4<f32>(vec3<f32>(coverage * 255.0), 255.0);
  }
  out_pixels[index] = pack_rgba(colour);
}
