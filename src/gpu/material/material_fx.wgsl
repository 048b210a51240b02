// The material finishes (kernel 48) on the per-pixel block: holographic foil (0), liquid
// chrome (1), topographic relief (2) and neon tube bloom (3), each mixed with the source by
// the mix lane and keeping the source alpha. a = (mode, mix, scale px, seed bits); b, c and
// d by finish (see each function). Luma is BT.601 on 0..1; colours work on 0..1 unless said.
// Also the glass surfaces of the same program: frosted glass (kernel 38) and caustic glass
// (kernel 39), on the byte scale. Placed behind the shared cell and surface helpers; any
// other kernel id passes the pixel through.

const KERNEL_MATERIAL_FX: u32 = 48u;
const KERNEL_FROSTED_GLASS: u32 = 38u;
const KERNEL_CAUSTIC_GLASS: u32 = 39u;
const MF_TAU: f32 = 6.2831855;

fn mf_luma(c: vec3<f32>) -> f32 {
  return dot(c, vec3<f32>(0.299, 0.587, 0.114));
}

fn mf_pixel(x: i32, y: i32) -> vec3<f32> {
  return fetch_pixel(x, y).rgb / 255.0;
}

// Central differences of the luma around (x, y), per pixel.
fn mf_luma_gradient(x: i32, y: i32) -> vec2<f32> {
  let gx = mf_luma(mf_pixel(x + 1, y)) - mf_luma(mf_pixel(x - 1, y));
  let gy = mf_luma(mf_pixel(x, y + 1)) - mf_luma(mf_pixel(x, y - 1));
  return vec2<f32>(gx, gy) * 0.5;
}

fn mf_screen(a: vec3<f32>, b: vec3<f32>) -> vec3<f32> {
  return vec3<f32>(1.0) - (vec3<f32>(1.0) - a) * (vec3<f32>(1.0) - b);
}

// HSV with the hue in degrees and S, V in 0..1.
fn mf_rgb_to_hsv(c: vec3<f32>) -> vec3<f32> {
  let v = max(c.r, max(c.g, c.b));
  let delta = v - min(c.r, min(c.g, c.b));
  var s = 0.0;
  if (v > 0.0) { s = delta / v; }
  var h = 0.0;
  if (delta > 0.0) {
    if (v == c.r) {
      let t = (c.g - c.b) / delta;
      h = 60.0 * (t - 6.0 * floor(t / 6.0));
    } else if (v == c.g) {
      h = 60.0 * ((c.b - c.r) / delta + 2.0);
    } else {
      h = 60.0 * ((c.r - c.g) / delta + 4.0);
    }
  }
  if (h < 0.0) { h = h + 360.0; }
  return vec3<f32>(h, s, v);
}

fn mf_hsv_to_rgb(hsv: vec3<f32>) -> vec3<f32> {
  let h = hsv.x - 360.0 * floor(hsv.x / 360.0);
  let sector = h / 60.0;
  let chroma = hsv.z * hsv.y;
  let x = chroma * (1.0 - abs(sector - 2.0 * floor(sector / 2.0) - 1.0));
  var rgb = vec3<f32>(chroma, 0.0, x);
  if (sector < 1.0) {
    rgb = vec3<f32>(chroma, x, 0.0);
  } else if (sector < 2.0) {
    rgb = vec3<f32>(x, chroma, 0.0);
  } else if (sector < 3.0) {
    rgb = vec3<f32>(0.0, chroma, x);
  } else if (sector < 4.0) {
    rgb = vec3<f32>(0.0, x, chroma);
  } else if (sector < 5.0) {
    rgb = vec3<f32>(x, 0.0, chroma);
  }
  return rgb + vec3<f32>(hsv.z - chroma);
}

fn mf_sample(p: vec2<f32>) -> vec3<f32> {
  return tess_sample_bilinear(p.x, p.y).rgb / 255.0;
}

// b = (angle, intensity 0..2, hue shift turns, saturation), c.x grain.
fn holographic_foil(x: i32, y: i32, src: vec3<f32>) -> vec3<f32> {
  let a = params.params_a;
  let b = params.params_b;
  let seed = bitcast<u32>(a.w);
  let scale = max(a.z, 1.0);
  let p = vec2<f32>(f32(x), f32(y));
  let u = (p.x * cos(b.x) + p.y * sin(b.x)) / scale;
  let v = (-p.x * sin(b.x) + p.y * cos(b.x)) / scale;
  let n = td_fbm01(0.72 * u + 11.7, 0.72 * v - 4.1, seed);
  let fine = tess_hash01(x, y, seed ^ 0x484f4c4fu);
  let shift = b.z;
  let carrier = sin(MF_TAU * (u + 6.0 * shift + 0.85 * n)) +
                0.45 * sin(MF_TAU * (0.62 * v - 3.0 * shift + 0.37 * n)) +
                0.18 * sin(MF_TAU * (3.1 * u + 0.22 * v + 2.0 * shift));
  let hue = fract(0.59 + 0.115 * carrier + 0.24 * n + shift);
  let saturation = clamp(b.w, 0.0, 1.0);
  let foil = mf_hsv_to_rgb(vec3<f32>(hue * 360.0, saturation, 1.0));
  let luma = mf_luma(src);
  let edge = clamp(3.0 * length(mf_luma_gradient(x, y)), 0.0, 1.0);
  let grazing = pow(clamp(0.48 * abs(carrier) + 0.42 * edge + 0.35 * smoothstep(0.42, 0.95, luma),
                          0.0, 1.0), 1.8) * clamp(b.y, 0.0, 2.0);
  let grain = clamp(params.params_c.x, 0.0, 1.0);
  var flakes = 0.0;
  if (grain > 0.001) { flakes = smoothstep(1.0 - 0.16 * grain, 1.0, fine) * (0.35 + 0.65 * edge); }
  let glow = foil * clamp(grazing + flakes, 0.0, 1.5);
  let lit = mf_screen(clamp(src * 1.06, vec3<f32>(0.0), vec3<f32>(1.0)), clamp(glow, vec3<f32>(0.0), vec3<f32>(1.0)));
  let metallic = src * (0.82 + 0.16 * luma) + foil * (0.05 + 0.12 * luma) * saturation +
                 vec3<f32>((fine - 0.5) * grain * 11.0 / 255.0);
  return mix(metallic, lit, clamp(0.35 + 0.48 * grazing + 0.25 * flakes, 0.0, 1.0));
}

fn chrome_height(q: vec2<f32>, seed: u32, smoothness: f32) -> f32 {
  let h1 = td_fbm01(0.7 * q.x, 0.7 * q.y, seed);
  let h2 = td_fbm01(1.8 * q.x, 1.8 * q.y, seed + 977u);
  return mix(h1, h2, 0.32 * (1.0 - smoothness));
}

// b = (-, reflectivity 0..1.5, warp px, contrast 0.2..3), c = (smoothness, flow turns),
// d = tint bytes.
fn liquid_chrome(x: i32, y: i32, src: vec3<f32>) -> vec3<f32> {
  let a = params.params_a;
  let b = params.params_b;
  let c = params.params_c;
  let seed = bitcast<u32>(a.w) ^ 0x43524f4du;
  let scale = max(a.z, 1.0);
  let smoothness = clamp(c.x, 0.0, 1.0);
  let reflectivity = clamp(b.y, 0.0, 1.5);
  let contrast = clamp(b.w, 0.2, 3.0);
  let flow = MF_TAU * c.y;
  let p = vec2<f32>(f32(x), f32(y));
  let drift = 0.72 * vec2<f32>(cos(flow), sin(flow));
  let h = chrome_height(p / scale + drift, seed, smoothness);
  let dstep = 0.65 + 1.35 * smoothness;
  let hx = chrome_height((p + vec2<f32>(dstep, 0.0)) / scale + drift, seed, smoothness);
  let hy = chrome_height((p + vec2<f32>(0.0, dstep)) / scale + drift, seed, smoothness);
  let slope = vec2<f32>(hx - h, hy - h) / (dstep / scale) * (2.2 - 1.05 * smoothness) +
              0.34 * mf_luma_gradient(x, y) * scale;
  let n = normalize(vec3<f32>(-slope * contrast, 1.0));
  let env = pow(clamp(0.52 + 0.32 * n.x - 0.36 * n.y + 0.2 * n.z +
                      0.2 * sin(8.0 * (1.7 * n.x - 1.1 * n.y + h) + flow), 0.0, 1.0),
                mix(3.1, 1.0, smoothness));
  let sample = mf_sample(p + n.xy * max(b.z, 0.0));
  let tint = params.params_d.rgb / 255.0;
  let mirror = mix(tint * (0.08 + 0.2 * mf_luma(sample)), mix(tint, vec3<f32>(1.0), 0.74), env);
  let specular = pow(max(dot(n, normalize(vec3<f32>(-0.42, -0.64, 0.84))), 0.0),
                     mix(22.0, 74.0, smoothness)) * reflectivity * 160.0 / 255.0;
  let shadow = pow(1.0 - env, 1.2) * contrast * 26.0 / 255.0;
  return mirror * (0.66 + 0.36 * reflectivity) + sample * (0.2 + 0.14 * smoothness) +
         vec3<f32>(specular - shadow);
}

// Distance of v to the nearest whole number.
fn mf_line_distance(v: f32) -> f32 {
  return abs(fract(v + 0.5) - 0.5);
}

// b = (light angle, height 0..2, ink strength, contour width px), c = (posterize, frame
// size px), d = ink bytes; the scale lane is the contour spacing.
fn topographic_relief(x: i32, y: i32, src: vec3<f32>) -> vec3<f32> {
  let a = params.params_a;
  let b = params.params_b;
  let c = params.params_c;
  let seed = bitcast<u32>(a.w) ^ 0x544f504fu;
  let spacing = max(a.z, 1.0);
  let levels = clamp(255.0 / spacing, 5.0, 86.0);
  let posterize = clamp(c.x, 0.0, 1.0);
  let height = clamp(b.y, 0.0, 2.0);
  let p = vec2<f32>(f32(x), f32(y));
  let f = 1.0 / (2.3 * spacing);
  let lift = 0.035 + 0.035 * posterize;
  let fbm = td_fbm01(p.x * f, p.y * f, seed);
  let terrain_luma = mf_luma(src) + (fbm - 0.5) * lift;
  let fbm_gradient = vec2<f32>(td_fbm01((p.x + 1.0) * f, p.y * f, seed) - fbm,
                               td_fbm01(p.x * f, (p.y + 1.0) * f, seed) - fbm) * lift;
  let gradient = mf_luma_gradient(x, y) + 0.08 * fbm_gradient;
  let width = clamp(max(b.w, 0.05) / spacing, 0.006, 0.35);
  let aa = clamp(length(gradient) * levels * 0.035, 0.018, 0.095);
  let level = terrain_luma * levels;
  let minor = 1.0 - smoothstep(width, width + aa, mf_line_distance(level));
  let major = 1.0 - smoothstep(1.9 * width, 1.9 * width + aa, mf_line_distance(level / 5.0) * 5.0);
  let line = clamp(0.48 * minor + major, 0.0, 1.0);
  let depth = 3.8 * height * max(c.y, 1.0) / 256.0;
  let n = normalize(vec3<f32>(-gradient * depth, 1.0));
  let light = normalize(vec3<f32>(cos(b.x), -sin(b.x), 0.72));
  let shade = 0.36 + 0.64 * max(dot(n, light), 0.0);
  let half_vector = normalize(light + vec3<f32>(0.0, 0.0, 1.0));
  let specular = pow(max(dot(n, half_vector), 0.0), 38.0) * 0.35 * height * 82.0 / 255.0;
  let terrain = src * (0.68 + 0.5 * shade) + vec3<f32>(specular);
  let poster = floor(clamp(terrain_luma, 0.0, 1.0) * 6.0 + 0.5) / 6.0;
  let paper = vec3<f32>(235.0, 238.0, 225.0) / 255.0 * (0.46 + 0.42 * poster) + 0.18 * src;
  let washed = mix(terrain, paper, 0.48 * posterize);
  let ink = params.params_d.rgb / 255.0 * (0.28 + 0.72 * clamp(terrain_luma, 0.0, 1.0));
  return mix(washed, ink, line * clamp(b.z, 0.0, 1.0));
}

fn neon_core(x: i32, y: i32, threshold: f32) -> f32 {
  let signal = max(mf_luma(mf_pixel(x, y)),
                   clamp(2.75 * length(mf_luma_gradient(x, y)), 0.0, 1.0));
  return smoothstep(threshold - 0.06, threshold + 0.18, signal);
}

// b = (-, intensity 0..3, threshold, distortion px), c = (hue shift turns, edge width px),
// d = tint bytes; the scale lane is the glow radius.
fn neon_tube_bloom(x: i32, y: i32, src: vec3<f32>) -> vec3<f32> {
  let a = params.params_a;
  let b = params.params_b;
  let c = params.params_c;
  let threshold = clamp(b.z, 0.0, 1.0);
  let intensity = clamp(b.y, 0.0, 3.0);
  let edge_width = clamp(c.y, 0.25, 12.0);
  let radius = max(a.z, 1.0);
  let core = neon_core(x, y, threshold);
  let tube_step = max(0.55 * edge_width, 0.75);
  let tube_falloff = max(0.72 * edge_width * edge_width, 0.75);
  var tube = 0.0;
  for (var j = -2; j <= 2; j = j + 1) {
    for (var i = -2; i <= 2; i = i + 1) {
      let d = vec2<f32>(f32(i), f32(j)) * tube_step;
      let q = vec2<i32>(round(vec2<f32>(f32(x), f32(y)) + d));
      tube = max(tube, neon_core(q.x, q.y, threshold) * exp(-dot(d, d) / tube_falloff));
    }
  }
  let glow_step = max(radius / 4.0, 1.0);
  let glow_falloff = max(0.42 * radius * radius, 1.0);
  var glow_sum = 0.0;
  var weight_sum = 0.0;
  for (var j = -4; j <= 4; j = j + 1) {
    for (var i = -4; i <= 4; i = i + 1) {
      let d = vec2<f32>(f32(i), f32(j)) * glow_step;
      let q = vec2<i32>(round(vec2<f32>(f32(x), f32(y)) + d));
      let w = exp(-dot(d, d) / glow_falloff);
      glow_sum = glow_sum + neon_core(q.x, q.y, threshold) * w;
      weight_sum = weight_sum + w;
    }
  }
  let glow = glow_sum / weight_sum;
  let g = mf_luma_gradient(x, y);
  var dir = vec2<f32>(0.0);
  if (length(g) > 1e-6) { dir = g / length(g); }
  let p = vec2<f32>(f32(x), f32(y));
  let sample = mf_sample(p + dir * max(b.w, 0.0) * (0.72 * tube + 0.28 * core));
  var hsv = mf_rgb_to_hsv(params.params_d.rgb / 255.0);
  hsv = vec3<f32>(hsv.x + c.x * 360.0, max(hsv.y, 0.55), max(hsv.z, 0.65));
  let neon = mf_hsv_to_rgb(hsv);
  let glow_colour = neon * (1.55 * glow * intensity + 1.05 * tube * intensity) +
                    vec3<f32>(48.0 / 255.0 * tube * intensity);
  return mf_screen(sample, clamp(glow_colour, vec3<f32>(0.0), vec3<f32>(1.0)));
}

fn material_fx(x: u32, y: u32, src: vec4<f32>) -> vec4<f32> {
  let a = params.params_a;
  let amount = clamp(a.y, 0.0, 1.0);
  if (amount <= 0.0) { return src; }
  let s = src.rgb / 255.0;
  let ix = i32(x);
  let iy = i32(y);
  var finish = s;
  if (a.x < 0.5) {
    finish = holographic_foil(ix, iy, s);
  } else if (a.x < 1.5) {
    finish = liquid_chrome(ix, iy, s);
  } else if (a.x < 2.5) {
    finish = topographic_relief(ix, iy, s);
  } else {
    finish = neon_tube_bloom(ix, iy, s);
  }
  let rgb = mix(s, clamp(finish, vec3<f32>(0.0), vec3<f32>(1.0)), amount) * 255.0;
  return vec4<f32>(rgb, src.a);
}


// ---------------------------------------------------------------------------------------
// Frosted glass: a = (blur px, refraction px, roughness, grain scale px), b = (grain
// strength, anisotropy, haze, light angle), c = (specular, ambient, seed bits).

struct FrostHeight {
  height: f32,
  gradient: vec2<f32>,
};

fn frost_noise(p: vec2<f32>, seed: u32) -> f32 {
  let b = params.params_b;
  let gs = max(params.params_a.w, 1.5);
  let ca = cos(b.w);
  let sa = sin(b.w);
  let aniso = clamp(b.y, 0.0, 1.0);
  let u = (p.x * ca + p.y * sa) / (gs * (1.0 + 5.0 * aniso));
  let v = (-p.x * sa + p.y * ca) / max(gs * (1.0 - 0.55 * aniso), 0.5);
  let strength = max(b.x, 0.0);
  return clamp((fg_fbm_noise(vec2<f32>(u, v), seed, 17u) - 0.5) * (1.0 + 0.55 * strength) + 0.5,
               0.0, 1.0);
}

fn frost_height(p: vec2<f32>, seed: u32) -> FrostHeight {
  let gs = max(params.params_a.w, 1.5);
  let eps = clamp(0.16 * gs, 0.75, 2.5);
  var f: FrostHeight;
  f.height = frost_noise(p, seed);
  let gx = frost_noise(p + vec2<f32>(eps, 0.0), seed) - frost_noise(p - vec2<f32>(eps, 0.0), seed);
  let gy = frost_noise(p + vec2<f32>(0.0, eps), seed) - frost_noise(p - vec2<f32>(0.0, eps), seed);
  f.gradient = vec2<f32>(gx, gy) / (2.0 * eps) * (2.4 + 2.2 * max(params.params_b.x, 0.0));
  return f;
}

// Bilinear with the edge clamped, colour weighted by alpha: (premultiplied RGB, alpha).
fn premultiplied_sample(pt: vec2<f32>) -> vec4<f32> {
  let f = floor(pt);
  let t = pt - f;
  let c = vec2<i32>(f);
  var taps = array<vec4<f32>, 4>(fetch_pixel(c.x, c.y), fetch_pixel(c.x + 1, c.y),
                                 fetch_pixel(c.x, c.y + 1), fetch_pixel(c.x + 1, c.y + 1));
  let w = vec4<f32>((1.0 - t.x) * (1.0 - t.y), t.x * (1.0 - t.y), (1.0 - t.x) * t.y, t.x * t.y);
  var sum = vec4<f32>(0.0);
  for (var k = 0; k < 4; k = k + 1) {
    let a = taps[k].a / 255.0;
    sum = sum + vec4<f32>(taps[k].rgb * a, a) * w[k];
  }
  return sum;
}

fn frosted_glass(x: u32, y: u32, src: vec4<f32>) -> vec4<f32> {
  if (src.a <= 0.0) { return src; }
  let a = params.params_a;
  let b = params.params_b;
  let c = params.params_c;
  let seed = bitcast<u32>(c.z);
  let rough = clamp(a.z, 0.0, 1.0);
  let aniso = clamp(b.y, 0.0, 1.0);
  let p = vec2<f32>(f32(x), f32(y));
  let field = frost_height(p + vec2<f32>(0.5), seed);
  let grain = field.height - 0.5;
  let nxy = field.gradient * rough;
  let at = p + nxy * max(a.y, 0.0);
  var sum = premultiplied_sample(at);
  var weight = 1.0;
  if (a.x > 0.001) {
    let radius = a.x * (0.72 + 0.58 * rough + 0.18 * abs(grain));
    let rotation = fg_hash_grid(i32(x), i32(y), seed, 29u) * MF_TAU;
    let axis = vec2<f32>(cos(b.w), sin(b.w));
    let side = vec2<f32>(-axis.y, axis.x);
    sum = sum * 1.35;
    weight = 1.35;
    for (var i = 0u; i < 16u; i = i + 1u) {
      let t = (f32(i) + 0.5) / 16.0;
      let angle = t * MF_TAU * 2.399963 + rotation;
      let r = radius * sqrt(t);
      let o = vec2<f32>(cos(angle), sin(angle)) * r;
      let stretched = axis * (o.x * (1.0 + 2.4 * aniso)) + side * (o.y * max(1.0 - 0.48 * aniso, 0.32));
      let w = 1.0 - 0.28 * t;
      sum = sum + premultiplied_sample(at + stretched) * w;
      weight = weight + w;
    }
  }
  var rgb = vec3<f32>(0.0);
  if (sum.a > 0.000001) { rgb = sum.rgb / sum.a; }
  let light = normalize(vec3<f32>(cos(b.w), sin(b.w), 0.68));
  let n = normalize(vec3<f32>(nxy, 1.0));
  let diffuse = max(dot(n, light), 0.0);
  let ambient = clamp(c.y, 0.0, 1.0);
  let shade = clamp(ambient + diffuse * (1.0 - ambient) * 0.62, 0.62, 1.16);
  let gate = clamp(1.24 * field.height - 0.18, 0.0, 1.0);
  let half_vector = normalize(light + vec3<f32>(0.0, 0.0, 1.0));
  let specular = pow(max(dot(n, half_vector), 0.0), 18.0 + 22.0 * (1.0 - rough)) * max(c.x, 0.0) *
                 (0.25 + 0.75 * rough) * gate;
  let lift = grain * max(b.x, 0.0) * 24.0;
  let haze = clamp(b.z, 0.0, 1.0) * (0.68 + 0.24 * rough);
  let lit = rgb * shade + vec3<f32>(specular * 255.0 + lift);
  let hazed = lit * (1.0 - haze) + vec3<f32>(244.0, 248.0, 252.0) * haze;
  return vec4<f32>(clamp(hazed, vec3<f32>(0.0), vec3<f32>(255.0)), src.a);
}

// ---------------------------------------------------------------------------------------
// Caustic glass: a = (scale px, refraction px, caustic strength, sharpness), b = (flow,
// flow depth, dispersion px, relief), c = (light angle, specular, ambient, seed bits),
// d.x the field angle.

fn byte_sample(pt: vec2<f32>) -> vec4<f32> {
  return floor(tess_sample_bilinear(pt.x, pt.y) + vec4<f32>(0.5));
}

fn caustic_glass(x: u32, y: u32) -> vec4<f32> {
  let a = params.params_a;
  let b = params.params_b;
  let c = params.params_c;
  let seed = bitcast<u32>(c.w);
  let sharp = clamp(a.w, 0.0, 1.0);
  let p = vec2<f32>(f32(x), f32(y));
  let phase = MF_TAU * fract(b.x);
  let depth = clamp(b.y, 0.0, 3.0);
  let drift = vec2<f32>(cos(phase), sin(phase)) * depth +
              vec2<f32>(-sin(2.0 * phase), cos(2.0 * phase)) * 0.28 * depth;
  let q = p / max(a.x, 2.0) + drift;
  let ca = cos(params.params_d.x);
  let sa = sin(params.params_d.x);
  let uv = vec2<f32>(q.x * ca + q.y * sa, -q.x * sa + q.y * ca);
  var gradient = vec2<f32>(0.0);
  var streak = 0.0;
  var total = 0.0;
  for (var i = 0u; i < 5u; i = i + 1u) {
    let salt = 97u * i;
    let frequency = 1.05 + 1.75 * surface_hash01(seed, 23u + salt) + 0.18 * f32(i);
    let weight = 0.58 + 0.62 * surface_hash01(seed, 37u + salt);
    let offset = MF_TAU * surface_hash01(seed, 53u + salt);
    var dir = vec2<f32>(1.0, 0.0);
    var speed = 1.0;
    if ((i & 1u) == 1u) {
      dir = vec2<f32>(0.0, 1.0);
      speed = -2.0;
    }
    let t = dot(uv, dir) * frequency * MF_TAU + speed * phase + offset;
    let crest = pow(0.5 + 0.5 * sin(t), 5.0 + 36.0 * sharp);
    let focus = pow(max(-sin(t), 0.0), 2.0 + 4.0 * sharp);
    gradient = gradient + cos(t) * dir * frequency * weight;
    streak = streak + (0.72 * crest + 0.28 * focus) * weight;
    total = total + weight;
  }
  gradient = gradient / total;
  streak = streak / total;
  gradient = vec2<f32>(gradient.x * ca - gradient.y * sa, gradient.x * sa + gradient.y * ca);
  let relief = max(b.w, 0.0);
  let nxy = -gradient * relief;
  let at = p + nxy * max(a.y, 0.0);
  var s = byte_sample(at);
  let len = length(nxy);
  if (b.z > 0.0001 && len > 1e-6) {
    let u = nxy / len * b.z;
    s.r = byte_sample(at + u).r;
    s.b = byte_sample(at - u).b;
  }
  let light = normalize(vec3<f32>(cos(c.x), sin(c.x), 0.74));
  let n = normalize(vec3<f32>(nxy, 1.0));
  let diffuse = max(dot(n, light), 0.0);
  let ambient = clamp(c.z, 0.0, 1.0);
  let shade = clamp(ambient + diffuse * (1.0 - ambient) * 1.08, 0.42, 1.24);
  let half_vector = normalize(light + vec3<f32>(0.0, 0.0, 1.0));
  let specular = pow(max(dot(n, half_vector), 0.0), 38.0) * max(c.y, 0.0) * (0.35 + relief);
  let focus = streak * max(a.z, 0.0) * (0.72 + 0.42 * diffuse);
  let rgb = s.rgb * shade + vec3<f32>(specular * 255.0) + vec3<f32>(218.0, 244.0, 255.0) * focus;
  return vec4<f32>(clamp(rgb, vec3<f32>(0.0), vec3<f32>(255.0)), s.a);
}

@compute @workgroup_size(16, 16, 1)
fn main(@builtin(global_invocation_id) id: vec3<u32>) {
  if (id.x >= params.width || id.y >= params.height) { return; }
  let index = id.y * params.width + id.x;
  let word = in_pixels[index];
  switch (params.kernel_id) {
    case KERNEL_MATERIAL_FX: {
      out_pixels[index] = pack_rgba(material_fx(id.x, id.y, unpack_rgba(word)));
    }
    case KERNEL_FROSTED_GLASS: {
      out_pixels[index] = pack_rgba(frosted_glass(id.x, id.y, unpack_rgba(word)));
    }
    case KERNEL_CAUSTIC_GLASS: {
      out_pixels[index] = pack_rgba(caustic_glass(id.x, id.y));
    }
    default: {
      out_pixels[index] = word;
    }
  }
}
