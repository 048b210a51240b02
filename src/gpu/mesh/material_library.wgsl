// The material and lighting library of the mesh raster: the procedural material model
// (`sample_material`: the object's values and a preset code turned into colour, roughness,
// metallic, specular, a relief normal and the optical values), the material maps, the
// specular, sheen and clear-coat lobes and the environment lighting.
//
// Screen derivatives are those of the fragment's interpolated attributes to the next pixels
// right and below (dpdx and dpdy, taken by the fragment entry in uniform control flow before
// it shades, `g_fragment`). Noise octaves and periodic terms fade by the footprint of their
// own domain per pixel.
//
// The drawn item's values come from its object block (group 3, `ObjectParams`: translate,
// rotate, scale, color, material, pattern, finish, optical, attenuation, mapped, emissive,
// field).

const kTau: f32 = 6.28318531;
const kPiM: f32 = 3.14159265;

struct MaterialObject {
  translate: vec4<f32>,
  rotate: vec4<f32>,
  scale: vec4<f32>,
  color: vec4<f32>,
  material: vec4<f32>,
  pattern: vec4<f32>,
  finish: vec4<f32>,
  optical: vec4<f32>,
  attenuation: vec4<f32>,
  mapped: vec4<f32>,
  emissive: vec4<f32>,
  field: vec4<f32>,
};

@group(3) @binding(0) var<uniform> object: MaterialObject;

fn material_object() -> MaterialObject { return object; }

// ---- Noise ----

// Footprints per pixel of the texture-space position, set once per fragment.
var<private> g_dpx: vec3<f32>;
var<private> g_dpy: vec3<f32>;

// Footprint of a position scaled per axis by s (a permutation of the axes keeps it).
fn fp_scaled(s: vec3<f32>) -> f32 { return max(length(s * g_dpx), length(s * g_dpy)); }
fn fp_uniform(k: f32) -> f32 { return k * max(length(g_dpx), length(g_dpy)); }

fn hash_noise(q: vec3<f32>) -> f32 {
  return fract(sin(dot(floor(q), vec3<f32>(127.1, 311.7, 74.7))) * 43758.547);
}

fn lattice(i: vec3<f32>) -> f32 { return fract(sin(dot(i, vec3<f32>(127.1, 311.7, 74.7))) * 43758.547); }

fn value_noise(q: vec3<f32>) -> f32 {
  let i = floor(q);
  let f = fract(q);
  let u = f * f * (vec3<f32>(3.0) - 2.0 * f);
  let a = mix(lattice(i), lattice(i + vec3<f32>(1.0, 0.0, 0.0)), u.x);
  let b = mix(lattice(i + vec3<f32>(0.0, 1.0, 0.0)), lattice(i + vec3<f32>(1.0, 1.0, 0.0)), u.x);
  let c = mix(lattice(i + vec3<f32>(0.0, 0.0, 1.0)), lattice(i + vec3<f32>(1.0, 0.0, 1.0)), u.x);
  let d = mix(lattice(i + vec3<f32>(0.0, 1.0, 1.0)), lattice(i + vec3<f32>(1.0, 1.0, 1.0)), u.x);
  return mix(mix(a, b, u.y), mix(c, d, u.y), u.z);
}

// The value with its analytic gradient (xyz gradient, w value).
fn value_noise_gradient(q: vec3<f32>) -> vec4<f32> {
  let i = floor(q);
  let f = fract(q);
  let u = f * f * (vec3<f32>(3.0) - 2.0 * f);
  let du = 6.0 * f * (vec3<f32>(1.0) - f);
  let n000 = lattice(i);
  let n100 = lattice(i + vec3<f32>(1.0, 0.0, 0.0));
  let n010 = lattice(i + vec3<f32>(0.0, 1.0, 0.0));
  let n110 = lattice(i + vec3<f32>(1.0, 1.0, 0.0));
  let n001 = lattice(i + vec3<f32>(0.0, 0.0, 1.0));
  let n101 = lattice(i + vec3<f32>(1.0, 0.0, 1.0));
  let n011 = lattice(i + vec3<f32>(0.0, 1.0, 1.0));
  let n111 = lattice(i + vec3<f32>(1.0, 1.0, 1.0));
  let k1 = n100 - n000;
  let k2 = n010 - n000;
  let k3 = n001 - n000;
  let k4 = n000 - n100 - n010 + n110;
  let k5 = n000 - n010 - n001 + n011;
  let k6 = n000 - n100 - n001 + n101;
  let k7 = -n000 + n100 + n010 - n110 + n001 - n101 - n011 + n111;
  let value = n000 + k1 * u.x + k2 * u.y + k3 * u.z + k4 * u.x * u.y + k5 * u.y * u.z + k6 * u.z * u.x +
              k7 * u.x * u.y * u.z;
  let grad = du * vec3<f32>(k1 + k4 * u.y + k6 * u.z + k7 * u.y * u.z,
                            k2 + k5 * u.z + k4 * u.x + k7 * u.z * u.x,
                            k3 + k6 * u.x + k5 * u.y + k7 * u.x * u.y);
  return vec4<f32>(grad, value);
}

fn octave_weight(footprint: f32) -> f32 { return 1.0 - smoothstep(0.18, 0.62, footprint); }

// Four octaves; `footprint` is that of `q` per pixel.
fn fbm(q: vec3<f32>, footprint: f32) -> f32 {
  var pos = q;
  var fp = footprint;
  var amp = 0.5;
  var sum = 0.0;
  var total = 0.0;
  for (var i = 0; i < 4; i = i + 1) {
    sum = sum + amp * mix(0.5, value_noise(pos), octave_weight(fp));
    total = total + amp;
    pos = pos * 2.03 + vec3<f32>(17.1, 31.7, 11.3);
    fp = fp * 2.03;
    amp = amp * 0.5;
  }
  return sum / total;
}

fn fbm_gradient(q: vec3<f32>, footprint: f32) -> vec4<f32> {
  var pos = q;
  var fp = footprint;
  var amp = 0.5;
  var freq = 1.0;
  var sum = vec4<f32>(0.0);
  var total = 0.0;
  for (var i = 0; i < 4; i = i + 1) {
    let w = octave_weight(fp);
    let n = value_noise_gradient(pos);
    sum = sum + vec4<f32>(n.xyz * freq * w, mix(0.5, n.w, w)) * amp;
    total = total + amp;
    pos = pos * 2.03 + vec3<f32>(17.1, 31.7, 11.3);
    fp = fp * 2.03;
    freq = freq * 2.03;
    amp = amp * 0.5;
  }
  return sum / total;
}

fn organic_fbm(q: vec3<f32>) -> f32 {
  let p1 = vec3<f32>(q.y * 1.37 - q.z * 0.51, q.z * 1.29 + q.x * 0.63, q.x * 1.33 - q.y * 0.47) +
           vec3<f32>(11.7, -4.3, 7.9);
  let p2 = vec3<f32>(p1.z * 1.31 - p1.x * 0.43, p1.x * 1.25 + p1.y * 0.57, p1.y * 1.35 - p1.z * 0.39) +
           vec3<f32>(-6.1, 13.4, 3.8);
  let p3 = vec3<f32>(p2.y * 1.21 + p2.x * 0.49, p2.z * 1.27 - p2.y * 0.45, p2.x * 1.39 + p2.z * 0.37) +
           vec3<f32>(4.6, 8.2, -10.3);
  return value_noise(q) * 0.52 + value_noise(p1) * 0.27 + value_noise(p2) * 0.14 + value_noise(p3) * 0.07;
}

// A phase whose gradient in texture space is k: its detail weight per pixel.
fn periodic_weight(k: vec3<f32>) -> f32 {
  return 1.0 - smoothstep(0.65, 2.35, max(abs(dot(k, g_dpx)), abs(dot(k, g_dpy))));
}
fn filtered_sin(phase: f32, k: vec3<f32>) -> f32 { return sin(phase) * periodic_weight(k); }
fn filtered_abs_sin(phase: f32, k: vec3<f32>) -> f32 {
  return mix(0.63661977, abs(sin(phase)), periodic_weight(k));
}

fn hash33(q: vec3<f32>) -> vec3<f32> {
  return fract(sin(vec3<f32>(dot(q, vec3<f32>(127.1, 311.7, 74.7)), dot(q, vec3<f32>(269.5, 183.3, 246.1)),
                             dot(q, vec3<f32>(113.5, 271.9, 124.6)))) * 43758.547);
}

fn cellular_f1_f2(q: vec3<f32>) -> vec2<f32> {
  let cell = floor(q);
  var f1 = 1000.0;
  var f2 = 1000.0;
  for (var z = -1; z <= 1; z = z + 1) {
    for (var y = -1; y <= 1; y = y + 1) {
      for (var x = -1; x <= 1; x = x + 1) {
        let o = vec3<f32>(f32(x), f32(y), f32(z));
        let d = length(cell + o + hash33(cell + o) - q);
        if (d < f1) {
          f2 = f1;
          f1 = d;
        } else if (d < f2) {
          f2 = d;
        }
      }
    }
  }
  return vec2<f32>(f1, f2);
}

fn sparse_metal_dents(q: vec3<f32>, seed: vec3<f32>, footprint: f32) -> f32 {
  let cell = floor(q);
  var nearest = 1000.0;
  for (var z = -1; z <= 1; z = z + 1) {
    for (var y = -1; y <= 1; y = y + 1) {
      for (var x = -1; x <= 1; x = x + 1) {
        let o = vec3<f32>(f32(x), f32(y), f32(z));
        let h = hash33(cell + o + seed);
        if (h.z > 0.70) { nearest = min(nearest, length(cell + o + h - q)); }
      }
    }
  }
  return (1.0 - smoothstep(0.075, 0.31, nearest)) * (1.0 - smoothstep(0.16, 0.72, footprint));
}

fn tint_color(base: vec3<f32>, tint: vec3<f32>, amount: f32) -> vec3<f32> {
  let tinted = clamp(base * mix(vec3<f32>(1.0), clamp(tint * 1.12, vec3<f32>(0.0), vec3<f32>(1.35)), 0.7),
                     vec3<f32>(0.0), vec3<f32>(1.0));
  return mix(base, tinted, clamp(amount, 0.0, 1.0));
}

// ---- Presets ----

struct MaterialSample {
  color: vec3<f32>,
  roughness: f32,
  metallic: f32,
  specular: f32,
  alpha: f32,
  normal: vec3<f32>,
  transmission: f32,
  ior: f32,
  thickness: f32,
  dispersion: f32,
  attenuation_color: vec3<f32>,
  attenuation_distance: f32,
  environment_strength: f32,
  anisotropy: f32,
  sheen: f32,
};

// What a preset makes of the start values at one texture-space point.
struct PresetOut {
  color: vec3<f32>,
  roughness: f32,
  metallic: f32,
  specular: f32,
  transmission: f32,
  ior: f32,
  dispersion: f32,
  environment_strength: f32,
  anisotropy: f32,
  sheen: f32,
  bump: f32,
  bias: vec2<f32>,
  gradient: vec3<f32>,  // code 0: the stored noise gradient
};

fn is_code(code: f32, k: f32) -> bool { return abs(code - k) < 0.5; }

// The preset code an object shades with: 0 in the programs built for custom materials only
// (`CUSTOM_MATERIAL`, set by the text before this library), which leave the catalogue out.
fn preset_code(o: MaterialObject) -> f32 {
  if (CUSTOM_MATERIAL) { return 0.0; }
  return o.pattern.x;
}

// Aluminium, copper and gold: fine streaks along x bent by a slow guide (or by the polish
// when the guide has no frequencies), a slow organic polish and sparse dents.
struct StreakedMetal {
  metallic: f32,
  specular: f32,
  streak: vec3<f32>,       // streak frequencies along x, y, z
  bend: f32,               // how far the guide (or polish) bends the streaks along x
  guide: vec3<f32>,        // guide frequencies, applied to (z, y, x)
  guide_offset: vec3<f32>,
  polish: f32,
  polish_offset: vec3<f32>,
  dents: f32,
  seed: vec3<f32>,
  tone: vec4<f32>,         // base, polish, streak and dent weights (dents darken)
  dark: vec3<f32>,
  light: vec3<f32>,
  tint: f32,
  rough: vec4<f32>,        // factor, offset, streak and dent weights
  rough_range: vec2<f32>,
  bump: vec3<f32>,         // streak, polish and dent weights (dents sink)
  bias: vec2<f32>,         // anisotropy and streak weights
};

fn streaked_metal(s: PresetOut, p: vec3<f32>, g: f32, k: StreakedMetal) -> PresetOut {
  var o = s;
  o.metallic = max(s.metallic, k.metallic);
  o.specular = max(s.specular, k.specular);
  let polish = organic_fbm(k.polish * p + k.polish_offset) - 0.5;
  var bend_by = polish;
  if (k.guide.x > 0.0) {
    bend_by = fbm(vec3<f32>(k.guide.x * p.z, k.guide.y * p.y, k.guide.z * p.x) + k.guide_offset,
                  fp_scaled(k.guide.zyx));
  }
  let streak = fbm(vec3<f32>(k.streak.x * p.x + k.bend * bend_by, k.streak.y * p.y, k.streak.z * p.z),
                   fp_scaled(k.streak)) - 0.5;
  let dents = sparse_metal_dents(k.dents * p, k.seed, fp_uniform(k.dents));
  let tone = clamp(k.tone.x + k.tone.y * polish + k.tone.z * streak - k.tone.w * dents, 0.0, 1.0);
  o.color = tint_color(mix(k.dark, k.light, tone), s.color, k.tint);
  o.roughness = clamp(k.rough.x * s.roughness + k.rough.y + k.rough.z * abs(streak) * g + k.rough.w * dents * g,
                      k.rough_range.x, k.rough_range.y);
  o.bump = (k.bump.x * streak + k.bump.y * polish - k.bump.z * dents) * g;
  o.bias = vec2<f32>(k.bias.x * s.anisotropy, k.bias.y * streak * g);
  return o;
}

fn apply_preset(code: f32, p: vec3<f32>, s: PresetOut, g: f32, scale: f32) -> PresetOut {
  var o = s;
  o.bump = 0.0;
  o.bias = vec2<f32>(0.0);
  o.gradient = vec3<f32>(0.0);
  var r = s.roughness;
  var m = s.metallic;
  var sp = s.specular;
  if (CUSTOM_MATERIAL || is_code(code, 0.0)) {
    let n = fbm_gradient(1.2 * p, fp_uniform(1.2));
    o.gradient = n.xyz * (1.2 * scale * 0.18 * g);
    o.roughness = clamp(r + (n.w - 0.5) * g * 0.12, 0.02, 1.0);
    o.bump = (n.w - 0.5) * 0.18 * g;
  } else if (is_code(code, 1.0)) {
    o.metallic = max(m, 0.92);
    o.specular = max(sp, 0.72);
    let flow = fbm(vec3<f32>(0.42 * p.z, 0.18 * p.y, 0.12 * p.x) + vec3<f32>(1.7, 4.2, 8.3),
                   fp_scaled(vec3<f32>(0.12, 0.18, 0.42)));
    let hair = fbm(vec3<f32>(19.0 * p.x + 4.2 * flow, 0.52 * p.y, 1.6 * p.z), fp_scaled(vec3<f32>(19.0, 0.52, 1.6))) - 0.5;
    let mid = fbm(vec3<f32>(6.8 * p.x + 1.4 * flow, 0.86 * p.y, 2.2 * p.z), fp_scaled(vec3<f32>(6.8, 0.86, 2.2))) - 0.5;
    let broken = fbm(vec3<f32>(34.0 * p.x + 7.0 * flow, 0.24 * p.y, 3.4 * p.z), fp_scaled(vec3<f32>(34.0, 0.24, 3.4))) - 0.5;
    let cr = fbm(2.7 * p + vec3<f32>(12.2, -3.1, 5.8), fp_uniform(2.7)) - 0.5;
    let ripple = filtered_sin(kTau * (0.42 * p.x + 1.35 * flow + 0.85 * cr), kTau * vec3<f32>(0.42, 0.0, 0.0));
    let scratch = 0.50 * hair + 0.27 * mid + 0.16 * broken + 0.07 * cr;
    let tone = clamp(0.60 + 0.10 * (flow - 0.5) + 0.045 * scratch + 0.018 * ripple, 0.0, 1.0);
    o.color = tint_color(mix(vec3<f32>(0.62, 0.64, 0.66), vec3<f32>(0.80, 0.82, 0.83), tone), s.color, 0.18);
    o.roughness = clamp(0.68 * r + 0.08 + 0.075 * abs(mid) + 0.035 * abs(broken) * g + 0.020 * abs(ripple), 0.07, 0.42);
    o.bump = (0.052 * scratch + 0.15 * ripple + 0.026 * (flow - 0.5)) * g;
    o.bias = vec2<f32>(0.0, 0.010 * hair * g);
  } else if (is_code(code, 2.0)) {
    o.color = tint_color(vec3<f32>(0.9, 0.92, 0.94), s.color, 0.16);
    o.roughness = min(r, 0.085);
    o.metallic = 1.0;
    o.specular = max(sp, 0.9);
    o.bump = (fbm(1.4 * p, fp_uniform(1.4)) - 0.5) * 0.025 * g;
  } else if (is_code(code, 3.0)) {
    o = streaked_metal(o, p, g, StreakedMetal(0.94, 0.68, vec3<f32>(15.0, 0.34, 1.45), 3.8,
                                              vec3<f32>(0.26, 0.15, 0.08), vec3<f32>(2.1, 5.7, -4.2),
                                              0.18, vec3<f32>(7.4, -1.8, 3.1), 1.65, vec3<f32>(17.0, 3.0, 29.0),
                                              vec4<f32>(0.68, 0.045, 0.028, 0.018), vec3<f32>(0.69, 0.71, 0.72),
                                              vec3<f32>(0.89, 0.90, 0.90), 0.16, vec4<f32>(0.62, 0.105, 0.040, 0.045),
                                              vec2<f32>(0.085, 0.42), vec3<f32>(0.030, 0.014, 0.085),
                                              vec2<f32>(0.24, 0.010)));
  } else if (is_code(code, 4.0)) {
    o = streaked_metal(o, p, g, StreakedMetal(0.94, 0.70, vec3<f32>(17.0, 0.30, 1.35), 4.4,
                                              vec3<f32>(0.24, 0.12, 0.08), vec3<f32>(-6.2, 8.4, 1.7),
                                              0.16, vec3<f32>(5.1, 12.7, -2.6), 1.45, vec3<f32>(31.0, 11.0, 7.0),
                                              vec4<f32>(0.57, 0.055, 0.035, 0.028), vec3<f32>(0.63, 0.27, 0.13),
                                              vec3<f32>(0.96, 0.55, 0.30), 0.20, vec4<f32>(0.60, 0.095, 0.045, 0.055),
                                              vec2<f32>(0.075, 0.42), vec3<f32>(0.034, 0.014, 0.12),
                                              vec2<f32>(0.20, 0.010)));
  } else if (is_code(code, 5.0)) {
    // Gold's hairlines bend with its polish instead of a guide.
    o = streaked_metal(o, p, g, StreakedMetal(0.95, 0.78, vec3<f32>(15.0, 0.26, 1.25), 3.2,
                                              vec3<f32>(0.0), vec3<f32>(0.0),
                                              0.14, vec3<f32>(-3.7, 9.1, 14.2), 1.55, vec3<f32>(13.0, 37.0, 19.0),
                                              vec4<f32>(0.66, 0.050, 0.025, 0.032), vec3<f32>(0.80, 0.51, 0.14),
                                              vec3<f32>(1.0, 0.79, 0.31), 0.17, vec4<f32>(0.60, 0.072, 0.028, 0.060),
                                              vec2<f32>(0.055, 0.32), vec3<f32>(0.020, 0.010, 0.16),
                                              vec2<f32>(0.12, 0.008)));
  } else if (is_code(code, 6.0) || is_code(code, 7.0)) {
    o.metallic = 0.0;
    o.specular = min(sp, 0.55);
    let flow = organic_fbm(vec3<f32>(0.18 * p.y, 0.24 * p.x, 0.31 * p.z) + vec3<f32>(1.2, 5.7, -2.4));
    let figure = organic_fbm(vec3<f32>(0.42 * p.x, 0.13 * p.y, 0.48 * p.z) + vec3<f32>(8.1, -3.4, 4.6));
    let ring_k = kTau * vec3<f32>(0.72, 0.0, 0.38);
    let phase = kTau * (0.72 * p.x + 0.38 * p.z + 1.85 * (flow - 0.5) + 0.72 * (figure - 0.5));
    let band = 0.78 * filtered_sin(phase, ring_k) + 0.22 * filtered_sin(1.93 * phase + 2.4 * (flow - 0.5), 1.93 * ring_k);
    let earlywood = smoothstep(-0.72, 0.58, band);
    let latewood = smoothstep(0.70, 0.96, 0.5 + 0.5 * filtered_sin(phase + 0.86 * (figure - 0.5), ring_k));
    let fibre = organic_fbm(vec3<f32>(6.8 * p.x + 1.35 * (figure - 0.5), 0.48 * p.y, 6.2 * p.z + 1.10 * (flow - 0.5)) +
                            vec3<f32>(9.2, 1.4, -6.7));
    let fil_phase = kTau * (5.35 * p.x + 1.72 * p.z + 3.1 * (flow - 0.5) + 2.2 * (figure - 0.5) + 0.72 * (fibre - 0.5));
    let filament = smoothstep(0.80, 0.985, 0.5 + 0.5 * filtered_sin(fil_phase, kTau * vec3<f32>(5.35, 0.0, 1.72)));
    let vessel_noise = organic_fbm(vec3<f32>(8.6 * p.x, 0.44 * p.y, 8.2 * p.z) + vec3<f32>(-4.8, 7.3, 2.2));
    let vessels = smoothstep(0.70, 0.88, vessel_noise) * smoothstep(0.46, 0.80, fibre);
    let broad = clamp(0.30 * (earlywood - 0.5) + 0.78 * (figure - 0.5), -0.40, 0.40);
    var light = vec3<f32>(0.72, 0.57, 0.40);
    var dark = vec3<f32>(0.31, 0.20, 0.11);
    if (is_code(code, 7.0)) {
      light = vec3<f32>(0.57, 0.37, 0.20);
      dark = vec3<f32>(0.16, 0.065, 0.025);
    }
    let t = clamp(0.58 + 0.44 * broad + 0.30 * (fibre - 0.5) - 0.10 * vessels, 0.0, 1.0);
    o.color = clamp(tint_color(mix(dark, light, t), s.color, 0.10) * (1.0 - 0.25 * latewood * g) *
                    (1.0 - 0.12 * filament * g) * (1.0 - 0.11 * vessels * g), vec3<f32>(0.0), vec3<f32>(1.0));
    o.roughness = clamp(0.66 * r + 0.15 + 0.035 * vessels + 0.04 * abs(broad) + 0.025 * latewood, 0.34, 0.68);
    o.bump = (0.030 * broad + 0.060 * (fibre - 0.5) - 0.125 * latewood - 0.055 * filament - 0.035 * vessels) * g;
    o.bias = vec2<f32>(0.0, 0.012 * (figure - 0.5));
  } else if (is_code(code, 8.0)) {
    o.metallic = 0.0;
    o.specular = clamp(sp, 0.62, 0.74);
    let ku = 0.70710678 * vec3<f32>(1.0, 1.0, 0.24);
    let kv = 0.70710678 * vec3<f32>(-1.0, 1.0, 0.18);
    let grid = 3.20 * vec2<f32>(dot(ku, p), dot(kv, p));
    let cell = floor(grid);
    let local = fract(grid);
    let gx = 3.20 * vec2<f32>(dot(ku, g_dpx), dot(kv, g_dpx));
    let gy = 3.20 * vec2<f32>(dot(ku, g_dpy), dot(kv, g_dpy));
    let footprint = max(length(gx), length(gy));
    let detail = 1.0 - smoothstep(0.32, 0.88, footprint);
    let raw_parity = 2.0 * fract((cell.x + cell.y) / 2.0);
    let parity = mix(0.5, raw_parity, detail);
    let edge_w = clamp(1.35 * footprint, 0.035, 0.14);
    let across = mix(local.y, local.x, parity);
    let along = mix(local.x, local.y, parity);
    let tow_mask = mix(0.90, smoothstep(0.0, edge_w, min(across, 1.0 - across)), detail);
    let warp = fbm(0.58 * p + vec3<f32>(4.3, -6.1, 8.7), fp_uniform(0.58));
    let strands = smoothstep(0.12, 0.94, filtered_abs_sin(kTau * (3.0 * across + 0.24 * (warp - 0.5)), kTau * 3.0 * 3.20 * ku));
    let crown = mix(0.63661977, sin(kPiM * across), detail);
    let arch = mix(0.84, 1.0, sin(kPiM * along));
    let height = tow_mask * crown * arch;
    let fibre = fbm(2.4 * p + vec3<f32>(-8.2, 1.7, 6.5), fp_uniform(2.4));
    let shade = mix(0.92, 1.0, raw_parity);
    let tow = clamp(0.08 + tow_mask * (0.46 + 0.31 * strands) * shade + 0.07 * (fibre - 0.5), 0.0, 1.0);
    o.color = tint_color(mix(vec3<f32>(0.006, 0.008, 0.012), vec3<f32>(0.125, 0.135, 0.15), tow), s.color, 0.06);
    o.roughness = clamp(0.45 * r + 0.36 + 0.16 * (1.0 - height) + 0.04 * abs(fibre - 0.5), 0.48, 0.76);
    o.bump = (0.09 * (height - 0.48) + 0.025 * (strands - 0.63661977) * tow_mask + 0.006 * (fibre - 0.5)) * g;
    o.anisotropy = s.anisotropy * 0.12;
    o.sheen = 0.05;
  } else if (is_code(code, 9.0)) {
    o.metallic = 0.0;
    o.roughness = max(r, 0.58);
    o.color = mix(s.color, vec3<f32>(0.95), 0.08);
    o.bump = (fbm(1.8 * p, fp_uniform(1.8)) - 0.5) * 0.14 * g;
  } else if (is_code(code, 10.0)) {
    o.metallic = 0.0;
    o.roughness = min(r, 0.28);
    o.specular = max(sp, 0.55);
    o.bump = (fbm(1.6 * p, fp_uniform(1.6)) - 0.5) * 0.05 * g;
  } else if (is_code(code, 11.0)) {
    o.metallic = 0.0;
    o.specular = min(sp, 0.25);
    o.roughness = max(r, 0.78);
    o.color = mix(s.color, vec3<f32>(0.02, 0.022, 0.024), 0.55);
    o.bump = (fbm(2.2 * p, fp_uniform(2.2)) - 0.5) * 0.26 * g;
  } else if (is_code(code, 12.0)) {
    o.metallic = 0.0;
    o.roughness = clamp(r, 0.18, 0.46);
    o.specular = max(sp, 0.62);
    let speckle = fbm(3.0 * p, fp_uniform(3.0));
    o.color = mix(s.color, vec3<f32>(1.0, 0.98, 0.92), 0.18 + 0.08 * speckle);
    o.bump = (speckle - 0.5) * 0.08 * g;
  } else if (is_code(code, 13.0) || is_code(code, 18.0)) {
    o.metallic = 0.0;
    if (is_code(code, 13.0)) {
      o.roughness = max(r, 0.72);
      o.transmission = max(s.transmission, 0.72);
    } else {
      o.roughness = max(r, 0.48);
      o.transmission = max(s.transmission, 0.88);
    }
    o.specular = max(sp, 0.75);
    o.color = tint_color(vec3<f32>(0.82, 0.94, 1.0), s.color, 0.24);
    o.bump = (fbm(2.0 * p, fp_uniform(2.0)) - 0.5) * 0.3 * g;
  } else if (is_code(code, 16.0) || is_code(code, 17.0) || is_code(code, 19.0)) {
    o.metallic = 0.0;
    o.transmission = max(s.transmission, 0.88);
    o.specular = max(sp, 0.88);
    if (is_code(code, 17.0)) {
      o.roughness = min(r, 0.08);
      o.color = tint_color(vec3<f32>(0.52, 0.58, 0.62), s.color, 0.18);
    } else if (is_code(code, 19.0)) {
      o.roughness = min(r, 0.035);
      o.ior = max(s.ior, 1.72);
      o.dispersion = max(s.dispersion, 0.28);
      o.color = tint_color(vec3<f32>(0.92, 0.98, 1.0), s.color, 0.18);
    } else {
      o.roughness = min(r, 0.035);
      o.color = tint_color(vec3<f32>(1.0), s.color, 0.18);
    }
    o.bump = (fbm(1.6 * p, fp_uniform(1.6)) - 0.5) * 0.035 * g;
  } else if (is_code(code, 14.0)) {
    o.color = tint_color(vec3<f32>(0.94, 0.97, 1.0), s.color, 0.08);
    o.roughness = min(r, 0.028);
    o.metallic = 1.0;
    o.specular = max(sp, 0.98);
    o.environment_strength = max(s.environment_strength, 2.0);
    o.bump = (fbm(1.2 * p, fp_uniform(1.2)) - 0.5) * 0.012 * g;
  } else if (is_code(code, 15.0)) {
    o.metallic = max(m, 0.96);
    o.specular = max(sp, 0.92);
    let guide = fbm(vec3<f32>(0.34 * p.z, 0.16 * p.y, 0.10 * p.x) + vec3<f32>(5.2, 2.9, -7.4), fp_scaled(vec3<f32>(0.10, 0.16, 0.34)));
    let hair = fbm(vec3<f32>(8.5 * p.x + 4.8 * guide, 0.40 * p.y, 1.8 * p.z), fp_scaled(vec3<f32>(8.5, 0.40, 1.8))) - 0.5;
    let band = fbm(vec3<f32>(2.8 * p.x + 1.5 * guide, 0.74 * p.y, 2.5 * p.z), fp_scaled(vec3<f32>(2.8, 0.74, 2.5))) - 0.5;
    let ripple = filtered_sin(kTau * (0.34 * p.x + 1.6 * guide + 0.65 * band), kTau * vec3<f32>(0.34, 0.0, 0.0));
    let polish = smoothstep(0.10, 0.47, abs(hair));
    o.color = tint_color(mix(vec3<f32>(0.82, 0.85, 0.88), vec3<f32>(0.96, 0.98, 1.0),
                             clamp(0.62 + 0.08 * polish + 0.025 * band + 0.012 * ripple, 0.0, 1.0)), s.color, 0.12);
    o.roughness = clamp(0.50 * r + 0.055 + 0.025 * (1.0 - polish) + 0.018 * abs(band) * g + 0.012 * abs(ripple), 0.026, 0.26);
    o.bump = (0.060 * hair + 0.032 * band + 0.12 * ripple + 0.020 * (guide - 0.5)) * g;
    o.bias = vec2<f32>(0.0, 0.008 * hair * g);
    o.environment_strength = max(s.environment_strength, 1.45);
  } else if (is_code(code, 20.0)) {
    o.metallic = 0.0;
    let r0 = max(r, 0.62);
    let broad = organic_fbm(0.38 * p + vec3<f32>(2.1, -5.4, 7.3));
    let warp = vec3<f32>(organic_fbm(0.44 * p + vec3<f32>(3.1, -7.2, 5.4)), organic_fbm(0.49 * p + vec3<f32>(-4.8, 2.6, 8.9)),
                         organic_fbm(0.41 * p + vec3<f32>(7.7, 1.3, -6.2))) - vec3<f32>(0.5);
    let hide = organic_fbm(1.75 * p + 1.45 * warp);
    let cells = cellular_f1_f2(5.1 * p + 2.35 * warp + vec3<f32>(0.84 * hide));
    let pebble = smoothstep(0.018, 0.34, clamp(cells.y - cells.x, 0.0, 1.0));
    let pores = organic_fbm(7.2 * p + 1.65 * warp);
    let micro = organic_fbm(13.6 * p + vec3<f32>(4.1, 9.3, -2.7));
    let tone = clamp(0.50 + 0.32 * (broad - 0.5) + 0.18 * (hide - 0.5) + 0.10 * (pores - 0.5), 0.24, 0.76);
    o.color = tint_color(mix(vec3<f32>(0.12, 0.035, 0.019), vec3<f32>(0.31, 0.092, 0.046), tone), s.color, 0.34);
    o.roughness = clamp(r0 + 0.060 * (micro - 0.5) * g + 0.018 * (1.0 - pebble), 0.54, 0.88);
    o.bump = (0.050 * (pebble - 0.52) + 0.090 * (hide - 0.5) + 0.060 * (pores - 0.5) + 0.030 * (micro - 0.5)) * g;
  } else if (is_code(code, 21.0)) {
    o.metallic = 0.0;
    let r0 = max(r, 0.82);
    let aggregate = fbm(3.8 * p, fp_uniform(3.8));
    let pits = fbm(15.0 * p, fp_uniform(15.0));
    let fines = fbm(34.0 * p + vec3<f32>(7.3, -3.1, 5.9), fp_uniform(34.0));
    o.color = tint_color(mix(vec3<f32>(0.28, 0.29, 0.30), vec3<f32>(0.68, 0.66, 0.62),
                             clamp(0.82 * aggregate + 0.18 * fines, 0.0, 1.0)), s.color, 0.24);
    o.roughness = clamp(r0 + 0.08 * (pits - 0.5) * g, 0.68, 1.0);
    o.bump = (0.18 * (aggregate - 0.5) + 0.12 * (pits - 0.5) + 0.055 * (fines - 0.5)) * g;
  } else if (is_code(code, 22.0)) {
    o.metallic = 0.0;
    o.specular = max(sp, 0.58);
    o.roughness = clamp(r, 0.18, 0.42);
    let turbulence = fbm(vec3<f32>(1.5 * p.x, 1.1 * p.y, 1.5 * p.z), fp_scaled(vec3<f32>(1.5, 1.1, 1.5)));
    let secondary = fbm(vec3<f32>(3.4 * p.x + 8.2, 1.8 * p.y, 3.0 * p.z - 4.5), fp_scaled(vec3<f32>(3.4, 1.8, 3.0)));
    let vein = smoothstep(0.76, 0.98, filtered_abs_sin(kPiM * (2.8 * p.x + 1.7 * p.z + 3.0 * turbulence + 0.7 * secondary),
                                                       kPiM * vec3<f32>(2.8, 0.0, 1.7)));
    o.color = tint_color(mix(vec3<f32>(0.92, 0.90, 0.85), vec3<f32>(0.20, 0.22, 0.25), vein), s.color, 0.18);
    o.bump = (0.07 * (vein - 0.20) + 0.018 * (secondary - 0.5)) * g;
  } else if (is_code(code, 23.0)) {
    o.metallic = 0.0;
    o.roughness = max(r, 0.48);
    let chips = fbm(18.0 * p, fp_uniform(18.0));
    let chip = smoothstep(0.72, 0.90, chips);
    let fleck = fbm(41.0 * p + vec3<f32>(2.0, 11.0, -5.0), fp_uniform(41.0));
    let chip_colour = mix(vec3<f32>(0.18, 0.42, 0.52), vec3<f32>(0.72, 0.30, 0.18), smoothstep(0.58, 0.84, fleck));
    o.color = tint_color(mix(vec3<f32>(0.74, 0.70, 0.65), chip_colour, chip), s.color, 0.24);
    o.bump = (0.10 * (chips - 0.5) + 0.045 * (fleck - 0.5)) * g;
  } else if (is_code(code, 24.0) || is_code(code, 25.0)) {
    o.metallic = 0.0;
    let drift = fbm(0.62 * p + vec3<f32>(2.4, 7.9, -5.1), fp_uniform(0.62));
    let kw = kTau * 7.4 * vec3<f32>(1.0, 0.0, 0.47);
    let kf = kTau * 6.8 * vec3<f32>(0.0, 1.0, -0.31);
    let warp = filtered_sin(kTau * 7.4 * (p.x + 0.47 * p.z) + 2.0 * drift, kw);
    let weft = filtered_sin(kTau * 6.8 * (p.y - 0.31 * p.z) - 1.7 * drift, kf);
    let weave = warp * weft;
    let fibre = fbm(2.8 * p + vec3<f32>(-3.6, 9.2, 4.1), fp_uniform(2.8));
    if (is_code(code, 25.0)) {
      let r0 = max(r, 0.82);
      o.specular = min(sp, 0.38);
      o.color = tint_color(vec3<f32>(0.24, 0.025, 0.10), s.color, 0.58) * (0.76 + 0.34 * fibre * g);
      o.roughness = clamp(r0 + 0.075 * (fibre - 0.5) * g, 0.74, 0.96);
      o.bump = (0.034 * (fibre - 0.5) + 0.004 * weave) * g;
      o.sheen = 0.96;
    } else {
      let r0 = clamp(r, 0.30, 0.48);
      o.specular = max(sp, 0.64);
      o.bias = vec2<f32>(max(s.anisotropy, 0.48) * 0.18, 0.0);
      o.color = s.color * (1.0 + 0.030 * weave * g + 0.025 * (fibre - 0.5) * g);
      o.roughness = clamp(r0 + 0.035 * abs(weave) * g, 0.30, 0.52);
      o.bump = (0.052 * weave + 0.024 * (fibre - 0.5)) * g;
      o.sheen = 0.36;
    }
  } else if (is_code(code, 26.0) || is_code(code, 27.0) || is_code(code, 28.0)) {
    if (is_code(code, 26.0)) { o.metallic = max(m, 0.65); } else { o.metallic = min(m, 0.18); }
    o.roughness = min(r, 0.20);
    o.specular = max(sp, 0.86);
    let flow = fbm(0.8 * p, fp_uniform(0.8));
    let phase = 0.5 + 0.5 * filtered_sin(1.7 * p.x + 1.1 * p.y + 2.3 * p.z + 1.8 * flow, vec3<f32>(1.7, 1.1, 2.3));
    let spectral = vec3<f32>(0.35) + 0.65 * vec3<f32>(abs(sin(kTau * phase)), abs(sin(kTau * (phase + 0.33))),
                                                      abs(sin(kTau * (phase + 0.66))));
    var amount = 0.28;
    if (is_code(code, 26.0)) { amount = 0.35; }
    if (is_code(code, 27.0)) { amount = 0.18; }
    o.color = tint_color(spectral, s.color, amount);
    o.bump = (fbm(2.0 * p, fp_uniform(2.0)) - 0.5) * 0.04 * g;
  } else if (is_code(code, 29.0)) {
    o.metallic = 0.0;
    o.roughness = min(r, 0.16);
    o.specular = max(sp, 0.72);
    o.color = tint_color(vec3<f32>(0.03, 1.0, 0.86), s.color, 0.42);
    o.bump = (fbm(1.4 * p, fp_uniform(1.4)) - 0.5) * 0.02 * g;
  } else if (is_code(code, 30.0)) {
    o.metallic = max(m, 0.72);
    o.specular = max(sp, 0.68);
    let r0 = clamp(r, 0.16, 0.42);
    let peel = fbm(12.0 * p, fp_uniform(12.0));
    let micro = fbm(31.0 * p + vec3<f32>(6.7, -2.3, 9.1), fp_uniform(31.0));
    o.color = tint_color(s.color, vec3<f32>(0.92, 0.96, 1.0), clamp(0.06 * peel + 0.025 * micro, 0.0, 0.09));
    o.roughness = clamp(r0 + 0.07 * (peel - 0.5) * g, 0.12, 0.48);
    o.bump = (0.035 * (peel - 0.5) + 0.012 * (micro - 0.5)) * g;
  }
  return o;
}

fn relief_gain(code: f32) -> f32 {
  if (is_code(code, 6.0) || is_code(code, 7.0)) { return 0.075; }
  if (is_code(code, 30.0)) { return 0.032; }
  if (is_code(code, 20.0) || is_code(code, 21.0) || is_code(code, 23.0)) { return 0.085; }
  if (is_code(code, 24.0) || is_code(code, 25.0)) { return 0.035; }
  return 0.05;
}

fn rotate_euler(v: vec3<f32>, r: vec3<f32>) -> vec3<f32> {
  var q = vec3<f32>(v.x * cos(r.y) + v.z * sin(r.y), v.y, -v.x * sin(r.y) + v.z * cos(r.y));
  q = vec3<f32>(q.x, q.y * cos(r.x) - q.z * sin(r.x), q.y * sin(r.x) + q.z * cos(r.x));
  return vec3<f32>(q.x * cos(r.z) - q.y * sin(r.z), q.x * sin(r.z) + q.y * cos(r.z), q.z);
}

// Texture space: rotated about the object's z axis, then scaled.
fn texture_point(local: vec3<f32>, o: MaterialObject) -> vec3<f32> {
  let a = o.pattern.z * 0.0174532925;
  let c = cos(a);
  let s = sin(a);
  return vec3<f32>(local.x * c - local.y * s, local.x * s + local.y * c, local.z) * max(o.pattern.y, 0.01);
}

fn limit_length(v: vec3<f32>, most: f32) -> vec3<f32> {
  let l = length(v);
  if (l > most) { return v * (most / l); }
  return v;
}

// The surface of one object at a fragment: `local` and its per-pixel steps in object space,
// `world_dx` / `world_dy` the world position's, `n` the two-sided world normal.
fn sample_material(o: MaterialObject, local: vec3<f32>, local_dx: vec3<f32>, local_dy: vec3<f32>,
                   world_dx: vec3<f32>, world_dy: vec3<f32>, n: vec3<f32>) -> MaterialSample {
  var start: PresetOut;
  start.color = o.color.rgb;
  start.roughness = clamp(o.material.x, 0.02, 1.0);
  start.metallic = clamp(o.material.z, 0.0, 1.0);
  start.specular = clamp(o.material.y, 0.0, 1.0);
  start.transmission = clamp(o.optical.x, 0.0, 1.0);
  start.ior = clamp(o.optical.y, 1.0, 2.5);
  start.dispersion = clamp(o.optical.w, 0.0, 1.0);
  start.environment_strength = clamp(o.finish.y, 0.0, 3.0);
  start.anisotropy = clamp(o.finish.x, 0.0, 1.0);
  start.sheen = 0.0;
  let code = preset_code(o);
  let grain = clamp(o.pattern.w, 0.0, 1.0);
  let scale = max(o.pattern.y, 0.01);
  let pt = texture_point(local, o);
  g_dpx = texture_point(local + local_dx, o) - pt;
  g_dpy = texture_point(local + local_dy, o) - pt;
  let strength = clamp(o.material.w, 0.0, 2.0);
  let gain = relief_gain(code) / max(scale, 1.0);
  let in_catalogue = code > -0.5 && code < 30.5;
  let relief = in_catalogue && strength > 0.0001;
  // The preset at the fragment and, for the relief's screen slope, at the next pixels to the
  // right and below (one call site in a loop keeps the program small).
  var got: PresetOut;
  var heights = array<f32, 3>(0.0, 0.0, 0.0);
  for (var k = 0; k < 3; k = k + 1) {
    var q = pt;
    if (k == 1) { q = pt + g_dpx; }
    if (k == 2) { q = pt + g_dpy; }
    let r = apply_preset(code, q, start, grain, scale);
    heights[k] = r.bump * gain;
    if (k == 0) {
      got = r;
      if (!relief || is_code(code, 0.0)) { break; }
    }
  }
  var normal = n;
  if (relief) {
    if (is_code(code, 0.0)) {
      // The analytic gradient, from texture space back to the world.
      let a = -o.pattern.z * 0.0174532925;
      let gv = got.gradient;
      let back = vec3<f32>(gv.x * cos(a) - gv.y * sin(a), gv.x * sin(a) + gv.y * cos(a), gv.z);
      var slope = rotate_euler(back / max(o.scale.xyz, vec3<f32>(0.0001)), o.rotate.xyz) * gain;
      slope = limit_length(slope - n * dot(slope, n), 1.8);
      normal = normalize(n - slope * strength);
    } else {
      let r1 = cross(world_dy, n);
      let r2 = cross(n, world_dx);
      let det = dot(world_dx, r1);
      if (abs(det) > 0.0000001) {
        let dh = vec2<f32>(heights[1] - heights[0], heights[2] - heights[0]);
        let slope = limit_length(sign(det) * (dh.x * r1 + dh.y * r2) / max(abs(det), 0.0000001), 1.8);
        normal = normalize(n - slope * strength);
      }
    }
  }
  if (in_catalogue && strength * 0.35 > 0.0001) {
    var up = vec3<f32>(1.0, 0.0, 0.0);
    if (abs(normal.y) < 0.9) { up = vec3<f32>(0.0, 1.0, 0.0); }
    let t = normalize(cross(up, normal));
    let b = normalize(cross(normal, t));
    normal = normalize(normal + (t * got.bias.x + b * got.bias.y) * strength * 0.35);
  }
  var out: MaterialSample;
  out.color = got.color;
  out.roughness = got.roughness;
  out.metallic = got.metallic;
  out.specular = got.specular;
  out.alpha = clamp(o.color.a, 0.0, 1.0);
  out.normal = normal;
  out.transmission = got.transmission * (1.0 - got.metallic);
  out.ior = got.ior;
  out.thickness = max(o.optical.z, 0.0);
  out.dispersion = got.dispersion;
  out.attenuation_color = clamp(o.attenuation.rgb, vec3<f32>(0.0), vec3<f32>(1.0));
  out.attenuation_distance = clamp(o.attenuation.a, 0.001, 1000.0);
  out.environment_strength = got.environment_strength;
  out.anisotropy = got.anisotropy;
  out.sheen = got.sheen;
  return out;
}

// ---- Material maps ----

// Map k of object o (0 base colour, 1 normal, 2 ORM, 3 emissive) at uv with per-pixel uv
// steps duv_x / duv_y, from the object's maps group that the program binds (the material
// maps module): trilinear and anisotropic, colour maps in linear light; a slot without a map
// reads the neutral value (white; the flat normal).
fn sample_map(o: u32, k: u32, uv: vec2<f32>, duv_x: vec2<f32>, duv_y: vec2<f32>) -> vec4<f32> {
  return material_map_sample(k, uv, duv_x, duv_y);
}

fn map_uv(o: MaterialObject, uv: vec2<f32>) -> vec2<f32> {
  let a = o.mapped.y;
  let q = uv - vec2<f32>(0.5);
  let r = vec2<f32>(q.x * cos(a) - q.y * sin(a), q.x * sin(a) + q.y * cos(a));
  return r * max(o.mapped.x, 0.01) + vec2<f32>(0.5);
}

// ---- Lighting ----

// The environment's light (`environment_specular`, `environment_irradiance`,
// `environment_sheen_radiance`, `environment_lights`) comes from the environment lighting
// module, which the program includes.

fn split_sum(r: f32, no_v: f32) -> vec2<f32> {
  let q = r * vec4<f32>(-1.0, -0.0275, -0.572, 0.022) + vec4<f32>(1.0, 0.0425, 1.04, -0.04);
  let k = min(q.x * q.x, exp2(-9.28 * no_v)) * q.x + q.y;
  return vec2<f32>(-1.04 * k + q.z, 1.04 * k + q.w);
}

// The prefiltered reflection through the split-sum factor; anisotropy adds two reflections
// about normals leaning along the bitangent.
fn environment_specular_term(n: vec3<f32>, v: vec3<f32>, b: vec3<f32>, r: f32, a: f32, f0: vec3<f32>,
                             footprint: f32) -> vec3<f32> {
  let no_v = max(dot(n, v), 0.001);
  let sample_r = clamp(r * (1.0 - a * 0.28), 0.015, 1.0);
  var pre = environment_specular(reflect(-v, n), sample_r, footprint);
  if (a > 0.001) {
    let spread = r * a * 0.34;
    let ra = reflect(-v, normalize(n + b * spread));
    let rb = reflect(-v, normalize(n - b * spread));
    pre = 0.46 * pre + 0.27 * (environment_specular(ra, sample_r, footprint) + environment_specular(rb, sample_r, footprint));
  }
  let brdf = split_sum(r, no_v);
  return pre * (f0 * brdf.x + vec3<f32>(brdf.y));
}

fn environment_sheen(n: vec3<f32>, v: vec3<f32>, base: vec3<f32>, strength: f32, footprint: f32) -> vec3<f32> {
  let no_v = max(dot(n, v), 0.0);
  let radiance = environment_sheen_radiance(n, v, footprint);
  let grazing = pow(1.0 - no_v, 0.62);
  let tint = mix(vec3<f32>(0.035), sqrt(max(base, vec3<f32>(0.0))), 0.94);
  return (radiance * tint * (0.18 + 1.42 * grazing) + tint * grazing * grazing * 0.12) * clamp(strength, 0.0, 3.0);
}

// The world tangent frame for anisotropy, turned by the texture rotation.
fn material_frame(n: vec3<f32>, tangent: vec4<f32>, rotation_degrees: f32) -> array<vec3<f32>, 2> {
  var t = tangent.xyz - n * dot(n, tangent.xyz);
  if (length(t) < 0.0001) {
    var axis = vec3<f32>(1.0, 0.0, 0.0);
    if (abs(n.x) > 0.86) { axis = vec3<f32>(0.0, 1.0, 0.0); }
    t = cross(axis, n);
  }
  t = normalize(t);
  var b = normalize(cross(n, t));
  if (tangent.w < 0.0) { b = -b; }
  let a = rotation_degrees * 0.0174532925;
  t = normalize(t * cos(a) + b * sin(a));
  b = normalize(cross(n, t));
  return array<vec3<f32>, 2>(t, b);
}

fn smith_lambda(to: f32, bo: f32, no: f32, at: f32, ab: f32) -> f32 {
  let nc = max(no, 0.001);
  return 0.5 * (-1.0 + sqrt(1.0 + (to * to * at * at + bo * bo * ab * ab) / max(nc * nc, 0.000001)));
}

// Everything about the surface point that the shading needs.
struct Fragment {
  local: vec3<f32>,
  local_dx: vec3<f32>,
  local_dy: vec3<f32>,
  world: vec3<f32>,
  world_dx: vec3<f32>,
  world_dy: vec3<f32>,
  normal: vec3<f32>,     // interpolated world normal
  normal_dx: vec3<f32>,
  normal_dy: vec3<f32>,
  uv: vec2<f32>,
  uv_dx: vec2<f32>,
  uv_dy: vec2<f32>,
  tangent: vec4<f32>,
};

// The fragment being shaded, set by the fragment entry (`begin_fragment`) in uniform control
// flow.
var<private> g_fragment: Fragment;

// What the lighting needs of one fragment: its material sample, maps applied, and the
// directions. A transmissive surface keeps smoother roughness (down to 0.01 instead of 0.04).
struct Surface {
  s: MaterialSample,
  code: f32,
  n: vec3<f32>,
  v: vec3<f32>,
  l: vec3<f32>,
  tangent: vec3<f32>,
  bitangent: vec3<f32>,
  base: vec3<f32>,
  emitted: vec3<f32>,
  orm: vec3<f32>,
  map_alpha: f32,
  roughness: f32,
  metallic: f32,
  light: vec3<f32>,
  ambient_colour: vec3<f32>,
  ambient: f32,
  footprint: f32,  // of the reflected direction per pixel
  masked: bool,    // left out by the base map's alpha cutoff
};

fn surface_of(ray: vec3<f32>, surface_normal: vec3<f32>, vertex_colour: vec4<f32>,
              transmissive: bool) -> Surface {
  let o = material_object();
  var u: Surface;
  u.code = preset_code(o);
  u.v = -ray;
  // Vertex normals are taken as they are: a back face seen past a silhouette stays turned
  // away, so that closed meshes do not light their insides there.
  var f = g_fragment;
  f.normal = surface_normal;
  u.s = sample_material(o, f.local, f.local_dx, f.local_dy, f.world_dx, f.world_dy, surface_normal);
  var n = u.s.normal;
  // A uvWarp field moves the map coordinate by its slope (the program's `field_uv_warp`).
  let muv = map_uv(o, f.uv) + field_uv_warp(f.uv);
  let scale = max(o.mapped.x, 0.01);
  let duv_x = f.uv_dx * scale;
  let duv_y = f.uv_dy * scale;
  let base_map = sample_map(0u, 0u, muv, duv_x, duv_y);
  u.masked = o.mapped.w >= 0.0 && base_map.a < o.mapped.w;
  u.map_alpha = base_map.a;
  if (o.mapped.w > -2.5 && o.mapped.w < -1.5) { u.map_alpha = 1.0; }
  u.orm = sample_map(0u, 2u, muv, duv_x, duv_y).rgb;
  let frame0 = material_frame(n, f.tangent, 0.0);
  let tn = sample_map(0u, 1u, muv, duv_x, duv_y).rgb * 2.0 - vec3<f32>(1.0);
  let tnz = normalize(vec3<f32>(tn.xy * clamp(o.mapped.z, 0.0, 2.0), tn.z));
  n = normalize(frame0[0] * tnz.x + frame0[1] * tnz.y + n * tnz.z);
  // The object's field operator tilts the normal by the field's slope (the program's
  // `field_bent_normal`).
  n = field_bent_normal(n, f.tangent, f.uv);
  u.n = n;
  u.emitted = sample_map(0u, 3u, muv, duv_x, duv_y).rgb *
              srgb_to_linear(max(o.emissive.rgb, vec3<f32>(0.0))) * max(o.emissive.a, 0.0);
  u.base = srgb_to_linear(max(u.s.color, vec3<f32>(0.0))) *
           clamp(vertex_colour.rgb, vec3<f32>(0.0), vec3<f32>(1.0)) * base_map.rgb;
  u.l = normalize(p.light_dir.xyz);
  u.light = srgb_to_linear(max(p.light_color.rgb, vec3<f32>(0.0))) * clamp(p.lighting.y, 0.0, 10.0);
  u.ambient_colour = srgb_to_linear(max(p.ambient_color.rgb, vec3<f32>(0.0)));
  u.ambient = clamp(p.lighting.x, 0.0, 10.0);
  let frame = material_frame(n, f.tangent, o.pattern.z);
  u.tangent = frame[0];
  u.bitangent = frame[1];
  // Specular anti-aliasing from the normal's change per pixel.
  let variance = min(max(dot(f.normal_dx, f.normal_dx), dot(f.normal_dy, f.normal_dy)) * 0.42, 0.32);
  u.roughness = clamp(sqrt(u.s.roughness * u.s.roughness + variance) * u.orm.g, select(0.04, 0.01, transmissive), 1.0);
  u.metallic = clamp(u.s.metallic * u.orm.b, 0.0, 1.0);
  let refl = reflect(-u.v, n);
  let dist = max(length(p.camera_pos.xyz - f.world), 1e-6);
  let refl_x = reflect(-normalize(u.v - f.world_dx / dist), normalize(n + f.normal_dx));
  let refl_y = reflect(-normalize(u.v - f.world_dy / dist), normalize(n + f.normal_dy));
  u.footprint = max(length(refl_x - refl), length(refl_y - refl));
  return u;
}

// The directional light's diffuse (scaled by kd) and anisotropic GGX lobes, with the sheen
// lobe when asked, at NoV `no_v`.
fn direct_light(u: Surface, f0: vec3<f32>, kd: vec3<f32>, no_v: f32, with_sheen: bool) -> vec3<f32> {
  let h = normalize(u.l + u.v);
  let no_l = max(dot(u.n, u.l), 0.0);
  let no_h = max(dot(u.n, h), 0.0);
  let vo_h = max(dot(u.v, h), 0.0);
  let fresnel = f0 + (vec3<f32>(1.0) - f0) * pow(1.0 - vo_h, 5.0);
  let alpha = max(u.roughness * u.roughness, 0.002);
  let aspect = sqrt(max(1.0 - clamp(u.s.anisotropy, 0.0, 1.0) * 0.88, 0.12));
  let at = max(alpha / aspect, 0.002);
  let ab = max(alpha * aspect, 0.002);
  let to_h = dot(u.tangent, h);
  let bo_h = dot(u.bitangent, h);
  let dd = to_h * to_h / (at * at) + bo_h * bo_h / (ab * ab) + no_h * no_h;
  let distribution = 1.0 / (kPiM * at * ab * dd * dd + 0.000001);
  let g = 1.0 / (1.0 + smith_lambda(dot(u.tangent, u.v), dot(u.bitangent, u.v), no_v, at, ab) +
                 smith_lambda(dot(u.tangent, u.l), dot(u.bitangent, u.l), no_l, at, ab));
  var direct = ((vec3<f32>(1.0) - fresnel) * kd * u.base / kPiM +
                fresnel * distribution * g / (4.0 * no_v * no_l + 0.001)) * u.light * no_l;
  if (with_sheen) {
    // Charlie distribution, Neubelt visibility.
    let sr = max(u.roughness, 0.08);
    let d_charlie = (2.0 + 1.0 / sr) * pow(max(1.0 - no_h * no_h, 0.0001), 0.5 / sr) / kTau;
    let v_neubelt = 1.0 / max(4.0 * (no_l + no_v - no_l * no_v), 0.0001);
    direct = direct + mix(vec3<f32>(0.9), u.base, 0.78) * u.s.sheen * d_charlie * v_neubelt * u.light * no_l;
  }
  return direct;
}

// Irradiance under the ambient light and the prefiltered reflection, scaled by occlusion.
fn environment_light(u: Surface, f0: vec3<f32>, no_v: f32) -> vec3<f32> {
  if (!environment_lights()) { return vec3<f32>(0.0); }
  let fr = f0 + (max(vec3<f32>(1.0 - u.roughness), f0) - f0) * pow(1.0 - no_v, 5.0);
  let env = environment_irradiance(u.n) * u.ambient_colour * u.base * (vec3<f32>(1.0) - fr) * (1.0 - u.metallic) *
                u.ambient +
            environment_specular_term(u.n, u.v, u.bitangent, u.roughness, u.s.anisotropy, f0, u.footprint) *
                u.s.environment_strength;
  return env * clamp(u.orm.r, 0.0, 1.0);
}

// The lit fragment in linear light (rgb) with its alpha, before exposure and tone mapping;
// `visible` is the share of the directional light that reaches the point. Alpha 0 marks a
// fragment that a masked material leaves out.
fn shade_material(ray: vec3<f32>, surface_normal: vec3<f32>, vertex_colour: vec4<f32>,
                  receive_visibility: f32) -> vec4<f32> {
  let u = surface_of(ray, surface_normal, vertex_colour, false);
  if (u.masked) { return vec4<f32>(0.0); }
  let no_v = max(dot(u.n, u.v), 0.001);
  let f0 = mix(vec3<f32>(0.02 + clamp(u.s.specular, 0.0, 1.0) * 0.06), u.base, u.metallic);
  var shaded = direct_light(u, f0, vec3<f32>(1.0 - u.metallic), no_v, true) * receive_visibility;
  shaded = shaded + environment_light(u, f0, no_v);
  // The resin clear coat of carbon fibre.
  if (is_code(u.code, 8.0) && environment_lights()) {
    shaded = shaded + environment_specular_term(u.n, u.v, u.bitangent, 0.11, u.s.anisotropy * 0.24, vec3<f32>(0.045),
                                                u.footprint) * u.s.environment_strength * 0.025;
  }
  shaded = shaded + mix(vec3<f32>(0.85), u.base, 0.72) * u.ambient_colour * u.ambient * u.s.sheen * pow(1.0 - no_v, 1.4) *
                    0.18;
  if (u.s.sheen > 0.001 && environment_lights()) {
    shaded = shaded + environment_sheen(u.n, u.v, u.base, u.s.environment_strength, u.footprint) * u.s.sheen;
  }
  return vec4<f32>(max(shaded + u.emitted, vec3<f32>(0.0)), u.s.alpha * u.map_alpha);
}

// ---- Transmission ----

// The program that includes this library gives the frame drawn before the translucent item:
// `opaque_at`(pixel position) as the frame holds it (straight alpha), `opaque_light` its
// colour as light, `surface_light` a surface's lit colour in the same light, and `light_out`
// that light as the frame holds it.
//
// One tap (blur at most 0.25) or nine, in linear display light.
fn opaque_blurred(q: vec2<f32>, blur: f32) -> vec3<f32> {
  if (blur <= 0.25) { return opaque_light(q); }
  var sum = opaque_light(q) * 0.34;
  let b = blur;
  let c = blur * 0.72;
  sum = sum + (opaque_light(q + vec2<f32>(b, 0.0)) + opaque_light(q - vec2<f32>(b, 0.0)) +
               opaque_light(q + vec2<f32>(0.0, b)) + opaque_light(q - vec2<f32>(0.0, b))) * 0.13;
  sum = sum + (opaque_light(q + vec2<f32>(c, c)) + opaque_light(q + vec2<f32>(-c, c)) +
               opaque_light(q + vec2<f32>(c, -c)) + opaque_light(q + vec2<f32>(-c, -c))) * 0.07;
  return sum / 1.14;
}

// A transmissive fragment at pixel `pixel`: its lit surface mixed with the refracted, blurred
// and absorbed frame behind it, display-encoded with straight alpha. The frame behind is
// already tone-mapped, so the mix happens in linear display light: the surface's own light
// goes through exposure and tone mapping first.
fn shade_transmissive(ray: vec3<f32>, surface_normal: vec3<f32>, vertex_colour: vec4<f32>,
                      receive_visibility: f32, pixel: vec2<u32>) -> vec4<f32> {
  let u = surface_of(ray, surface_normal, vertex_colour, true);
  let here = vec2<f32>(pixel);
  let behind = opaque_at(here);
  if (u.masked) { return behind; }
  let no_v = max(abs(dot(u.n, u.v)), 0.05);
  let ior = clamp(u.s.ior, 1.0, 2.5);
  let f0_scalar = pow((ior - 1.0) / max(ior + 1.0, 0.0001), 2.0);
  let f0 = mix(vec3<f32>(max(f0_scalar * (0.5 + 0.7 * u.s.specular), 0.02)), u.base, u.metallic);
  let fv = f0 + (vec3<f32>(1.0) - f0) * pow(1.0 - no_v, 5.0);
  let fresnel = clamp((fv.x + fv.y + fv.z) / 3.0, 0.0, 1.0);
  let kd = (vec3<f32>(1.0) - fv) * (1.0 - u.metallic) * (1.0 - u.s.transmission);
  let direct = direct_light(u, f0, kd, no_v, false) * receive_visibility;
  let lit = direct + environment_light(u, f0, no_v);
  // Refraction: the frame behind, moved along the bent ray.
  let refr = refract(-u.v, u.n, 1.0 / max(ior, 1.0001));
  let screen_normal = vec2<f32>(dot(u.n, p.camera_right.xyz), -dot(u.n, p.camera_up.xyz));
  let screen_refraction = vec2<f32>(dot(refr, p.camera_right.xyz), -dot(refr, p.camera_up.xyz));
  let bend = max(u.s.thickness, 0.02) * (ior - 1.0) * 74.0;
  let offset = (screen_normal * 0.74 + screen_refraction * 0.26) * bend;
  let blur = u.roughness * u.roughness * 8.0 + u.s.thickness * 1.5;
  var refracted = opaque_blurred(here + offset, blur);
  let d = u.s.dispersion * (ior - 1.0) * 9.0;
  if (d > 0.001) {
    refracted.r = opaque_blurred(here + offset * (1.0 + 0.18 * d), blur).r;
    refracted.b = opaque_blurred(here + offset * (1.0 - 0.18 * d), blur).b;
  }
  let path = max(u.s.thickness, 0.0) / no_v;
  let transmitted = refracted * pow(clamp(srgb_to_linear(u.s.attenuation_color), vec3<f32>(0.001), vec3<f32>(1.0)),
                                    vec3<f32>(path / max(u.s.attenuation_distance, 0.001)));
  let reflected = environment_specular_term(u.n, u.v, u.bitangent, u.roughness, u.s.anisotropy, f0, u.footprint) *
                  u.s.environment_strength * select(0.0, 1.0, environment_lights()) + direct * 0.28;
  let tr = clamp(u.s.transmission, 0.0, 1.0) * (1.0 - u.metallic);
  let lit_display = surface_light(max(lit + u.emitted, vec3<f32>(0.0)));
  let reflected_display = surface_light(max(reflected + u.emitted, vec3<f32>(0.0)));
  let optical = transmitted * (1.0 - fresnel) + reflected_display;
  let colour = mix(lit_display, optical, tr);
  let alpha = max(behind.a, u.s.alpha * u.map_alpha * clamp(0.18 + 0.64 * fresnel + 0.18 * u.roughness, 0.0, 1.0));
  return vec4<f32>(light_out(colour), clamp(alpha, 0.0, 1.0));
}
