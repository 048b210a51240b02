// The lens flare pass: an anchor flare (hot core, veiling glow, oriented streak, broad halo,
// ghost blooms along the optical axis, diffraction haze) and flares from a coarse grid of
// the frame's own highlights mirrored through the optical centre, screened over the source
// in linear light. Alpha passes through.

struct LensFlareParams {
  width: u32, height: u32, ghost_count: u32, blades: u32,
  source_mode: u32, _pad_u0: u32, _pad_u1: u32, _pad_u2: u32,
  ax: f32, ay: f32, ox: f32, oy: f32,
  intensity: f32, flare_angle: f32, cos_a: f32, sin_a: f32,
  threshold: f32, falloff: f32, squeeze: f32, coating: f32,
  dirt: f32, ghost_falloff: f32, veiling_glare: f32, starburst: f32,
  core_sigma: f32, glow_sigma: f32, streak_sx: f32, streak_sy: f32,
  halo_r: f32, halo_sigma: f32, glow: f32, halo: f32,
  streak: f32, dispersion: f32, starburst_rays: u32, starburst_len: f32,
  core_r: f32, core_g: f32, core_b: f32,
  tint_r: f32, tint_g: f32, tint_b: f32,
  streak_r: f32, streak_g: f32, streak_b: f32,
  _pad0: f32, _pad1: f32,
};

struct GhostGpu {
  gx: f32, gy: f32, radius: f32, rotation: f32,
  amp: f32, color_r: f32, color_g: f32, color_b: f32,
};

@group(0) @binding(0) var<uniform> params: LensFlareParams;
@group(0) @binding(1) var<storage, read> in_pixels: array<u32>;
@group(0) @binding(2) var<storage, read_write> out_pixels: array<u32>;
@group(0) @binding(3) var<storage, read> ghosts: array<GhostGpu>;

fn unpack(word: u32) -> vec4<f32> {
  return vec4<f32>(f32(word & 0xffu), f32((word >> 8u) & 0xffu), f32((word >> 16u) & 0xffu),
                   f32(word >> 24u)) / 255.0;
}

fn decode_channel(v: f32) -> f32 {
  let c = clamp(v, 0.0, 1.0);
  if (c <= 0.04045) { return c / 12.92; }
  return pow((c + 0.055) / 1.055, 2.4);
}

fn decode(c: vec3<f32>) -> vec3<f32> {
  return vec3<f32>(decode_channel(c.r), decode_channel(c.g), decode_channel(c.b));
}

fn encode_channel(v: f32) -> f32 {
  let c = clamp(v, 0.0, 1.0);
  if (c <= 0.0031308) { return c * 12.92; }
  return 1.055 * pow(c, 1.0 / 2.4) - 0.055;
}

fn gauss(r2: f32, sigma: f32) -> f32 {
  return exp(-r2 / (2.0 * sigma * sigma));
}

fn hash(p: vec2<f32>) -> f32 {
  return fract(sin(p.x * 127.1 + p.y * 311.7) * 43758.5453);
}

fn spectral(h: f32) -> vec3<f32> {
  let tau = 6.2831855;
  let s = vec3<f32>(0.5 + 0.5 * cos(tau * h), 0.5 + 0.5 * cos(tau * (h + 0.33)),
                    0.5 + 0.5 * cos(tau * (h + 0.67)));
  return s / max(max(max(s.r, s.g), s.b), 0.0001);
}

fn bloom(delta: vec2<f32>, radius: f32, axis: vec2<f32>, color: vec3<f32>, amp: f32) -> vec3<f32> {
  let sigma = max(radius, 1.0);
  var dir = vec2<f32>(1.0, 0.0);
  if (length(axis) > 0.001) { dir = axis / length(axis); }
  let shift = params.dispersion * (0.35 + 0.45 * params.coating) * sigma * 0.32;
  let dr = delta - dir * shift;
  let db = delta + dir * shift;
  let channels = vec3<f32>(gauss(dot(dr, dr), sigma), gauss(dot(delta, delta), sigma),
                           gauss(dot(db, db), sigma));
  let wide = gauss(dot(delta, delta), 1.45 * sigma);
  return color * (channels * 0.18 * amp + vec3<f32>(wide * 0.035 * amp));
}

fn rotate(d: vec2<f32>) -> vec2<f32> {
  return vec2<f32>(d.x * params.cos_a + d.y * params.sin_a, -d.x * params.sin_a + d.y * params.cos_a);
}

@compute @workgroup_size(16, 16, 1)
fn main(@builtin(global_invocation_id) id: vec3<u32>) {
  if (id.x >= params.width || id.y >= params.height) { return; }
  let idx = id.y * params.width + id.x;
  let src = unpack(in_pixels[idx]);
  let p = vec2<f32>(f32(id.x) + 0.5, f32(id.y) + 0.5);
  let tint = decode(vec3<f32>(params.tint_r, params.tint_g, params.tint_b));
  let core = decode(vec3<f32>(params.core_r, params.core_g, params.core_b));
  let streak_color = decode(vec3<f32>(params.streak_r, params.streak_g, params.streak_b));
  let centre = vec2<f32>(params.ox, params.oy);
  var soft = vec3<f32>(0.0);
  var hot = vec3<f32>(0.0);

  if (params.source_mode != 1u) {
    let d = p - vec2<f32>(params.ax, params.ay);
    let r2 = dot(d, d);
    hot = hot + core * gauss(r2, params.core_sigma) * 1.3;
    soft = soft + tint * gauss(r2, params.glow_sigma) *
                      (0.10 + 0.38 * params.glow + 0.18 * params.veiling_glare);
    if (params.streak > 0.001) {
      let l = rotate(d);
      soft = soft + streak_color * exp(-l.x * l.x / (2.0 * params.streak_sx * params.streak_sx) -
                                       l.y * l.y / (2.0 * params.streak_sy * params.streak_sy)) *
                        params.streak;
    }
    if (params.halo > 0.001) {
      let sh = max(max(params.halo_sigma, params.halo_r), 1.15 * params.glow_sigma);
      let si = max(0.38 * params.halo_sigma, 1.0);
      let halo_color = tint + (vec3<f32>(1.0) - tint) * 0.35;
      soft = soft + halo_color * (0.12 * gauss(r2, sh) + 0.04 * gauss(r2, si)) * params.halo;
    }
    for (var i = 0u; i < params.ghost_count; i = i + 1u) {
      let g = ghosts[i];
      let radius = max(g.radius * (1.25 + 0.10 * params.squeeze), 1.0);
      let delta = p - vec2<f32>(g.gx, g.gy);
      if (dot(delta, delta) > 22.0 * radius * radius) { continue; }
      let axis = vec2<f32>(g.gx, g.gy) - centre;
      soft = soft + bloom(delta, radius, axis, decode(vec3<f32>(g.color_r, g.color_g, g.color_b)),
                          max(g.amp, 0.0));
    }
    if (params.starburst > 0.001 && params.starburst_len > 0.0) {
      let sd = max(0.42 * params.starburst_len, 4.0 * params.core_sigma);
      soft = soft + (tint + (core - tint) * 0.45) * gauss(r2, sd) * params.starburst * 0.045;
    }
  }

  if (params.source_mode > 0u) {
    let tau = decode_channel(params.threshold);
    let w = f32(params.width);
    let h = f32(params.height);
    for (var gy = 0u; gy < 6u; gy = gy + 1u) {
      for (var gx = 0u; gx < 10u; gx = gx + 1u) {
        let fx = f32(gx);
        let fy = f32(gy);
        let jitter = vec2<f32>(hash(vec2<f32>(fx + 13.0, fy + 7.0)) - 0.5,
                               hash(vec2<f32>(fx + 3.0, fy + 19.0)) - 0.5) * 0.35;
        let sx = clamp((fx + 0.5 + jitter.x) / 10.0 * w, 0.0, w - 1.0);
        let sy = clamp((fy + 0.5 + jitter.y) / 6.0 * h, 0.0, h - 1.0);
        let ix = min(u32(floor(sx)), params.width - 1u);
        let iy = min(u32(floor(sy)), params.height - 1u);
        let sample = unpack(in_pixels[iy * params.width + ix]);
        let lin = decode(sample.rgb);
        let luma = 0.2126 * lin.r + 0.7152 * lin.g + 0.0722 * lin.b;
        let lift = pow(clamp((luma - tau) / max(1.0 - tau, 0.001), 0.0, 1.0),
                       max(params.falloff, 0.001)) * sample.a;
        if (lift <= 0.002) { continue; }
        let source_tint = lin + (streak_color - lin) * (0.35 + 0.35 * params.coating);
        let sd = p - vec2<f32>(sx, sy);
        let sv = max(params.glow_sigma * (0.35 + 0.35 * params.veiling_glare), 2.0);
        soft = soft + source_tint * gauss(dot(sd, sd), sv) * lift *
                          (0.025 + 0.06 * params.veiling_glare);
        if (params.streak > 0.001) {
          let l = rotate(sd);
          let sgx = max(0.72 * params.streak_sx, 2.0);
          let sgy = max(1.25 * params.streak_sy, 0.75);
          soft = soft + source_tint * exp(-l.x * l.x / (2.0 * sgx * sgx) - l.y * l.y / (2.0 * sgy * sgy)) *
                            lift * params.streak * 0.18;
        }
        let axis = vec2<f32>(sx, sy) - centre;
        for (var k = 0u; k < 4u; k = k + 1u) {
          let fk = f32(k);
          let c = centre - axis * (0.38 + 0.36 * fk);
          let radius = max(params.core_sigma * (5.0 + 2.2 * fk) * (0.85 + 0.18 * params.squeeze), 4.0);
          let delta = p - c;
          if (dot(delta, delta) > 22.0 * radius * radius) { continue; }
          let amp = lift * pow(params.ghost_falloff, fk + 1.0) * (0.04 + 0.04 * params.coating);
          let color = source_tint +
                      (decode(spectral(0.23 * fk + 0.21 * lift)) - source_tint) * 0.30 * params.dispersion;
          soft = soft + bloom(delta, radius, axis, color, amp);
        }
      }
    }
  }

  if (params.dirt > 0.0001) {
    let uv = p / vec2<f32>(f32(params.width), f32(params.height));
    let smudge = 0.5 + 0.5 * sin(31.0 * uv.x + 17.0 * uv.y + 2.0 * sin(9.0 * uv.x + 13.0 * uv.y));
    let t = clamp((length(uv - vec2<f32>(0.5)) - 0.95) / (0.10 - 0.95), 0.0, 1.0);
    let vignette = t * t * (3.0 - 2.0 * t);
    let gain = clamp(1.0 + params.dirt * vignette * (smudge - 0.5) * 0.10, 0.94, 1.06);
    soft = soft * gain;
    hot = hot * (1.0 + (gain - 1.0) * 0.35);
  }

  var c = decode(src.rgb);
  let s = clamp(soft * params.intensity, vec3<f32>(0.0), vec3<f32>(1.0));
  c = vec3<f32>(1.0) - (vec3<f32>(1.0) - c) * (vec3<f32>(1.0) - s);
  c = clamp(c + hot * params.intensity, vec3<f32>(0.0), vec3<f32>(1.0));
  let e = vec3<f32>(encode_channel(c.r), encode_channel(c.g), encode_channel(c.b));
  let q = vec3<u32>(clamp(round(e * 255.0), vec3<f32>(0.0), vec3<f32>(255.0)));
  out_pixels[idx] = q.x | (q.y << 8u) | (q.z << 16u) | (in_pixels[idx] & 0xff000000u);
}
