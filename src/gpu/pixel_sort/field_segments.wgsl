// Per-pixel field segments: for every pixel the cells crossed by a short RK4 walk forward
// and backward along an analytic vector field (at most eight each), a parity bit and an
// enable flag. Records of 20 words: forward[8], backward[8], pos, enable, 0, 0. The
// shared walk and record come from field_segments_common.wgsl, the noise from
// perlin_noise.wgsl.

struct Params {
  width: u32, height: u32, mode_id: u32, seed: u32,
  feature_size: f32, octaves: u32, lacunarity: f32, persistence: f32,
  dipole_a_x: f32, dipole_a_y: f32, dipole_b_x: f32, dipole_b_y: f32,
  dipole_sign: u32, karman_angle: f32, karman_spacing: f32, karman_radius: f32,
  karman_strength: f32, karman_offset: f32, obstacle_angle: f32, obstacle_x: f32,
  obstacle_y: f32, obstacle_radius: f32, threshold_lower: i32, threshold_upper: i32,
  target_mode: u32, trigger_mode: u32, invert_field: u32, force_enable_all: u32,
  substep_count: u32, substep_size: f32, spiral_cx: f32, spiral_cy: f32,
  spiral_tightness: f32, snap_directions: u32, _pad0: u32, _pad1: u32,
};

@group(0) @binding(0) var<uniform> params: Params;
@group(0) @binding(1) var<storage, read> pixels: array<u32>;
@group(0) @binding(2) var<storage, read_write> records: array<u32>;

fn unit_or_zero(v: vec2<f32>) -> vec2<f32> {
  let l2 = dot(v, v);
  if (l2 < 1e-12) { return vec2<f32>(0.0); }
  return v / sqrt(l2);
}

fn fbm(p: vec2<f32>) -> f32 {
  return fbm_with(p, params.octaves, params.seed, params.lacunarity, params.persistence);
}

fn raw_dir(p: vec2<f32>) -> vec2<f32> {
  let w = f32(params.width);
  let h = f32(params.height);
  let m = max(w, h);
  switch (params.mode_id) {
    case 0u: {
      let n = fbm(p / params.feature_size);
      let a = n * TAU;
      return vec2<f32>(cos(a), sin(a));
    }
    case 4u: {
      let fs = params.feature_size;
      let gx = (fbm(vec2<f32>(p.x + 1.0, p.y) / fs) - fbm(vec2<f32>(p.x - 1.0, p.y) / fs)) * 0.5;
      let gy = (fbm(vec2<f32>(p.x, p.y + 1.0) / fs) - fbm(vec2<f32>(p.x, p.y - 1.0) / fs)) * 0.5;
      if (gx * gx + gy * gy < 1e-12) { return vec2<f32>(0.0); }
      return unit_or_zero(vec2<f32>(-gy, gx));
    }
    case 1u: {
      var sa = -1.0;
      var sb = 1.0;
      if (params.dipole_sign == 1u) { sb = -1.0; }
      if (params.dipole_sign == 2u) { sa = 1.0; }
      let da = p - vec2<f32>(params.dipole_a_x * w, params.dipole_a_y * h);
      let db = p - vec2<f32>(params.dipole_b_x * w, params.dipole_b_y * h);
      let v = sa * da / max(dot(da, da), 1.0) + sb * db / max(dot(db, db), 1.0);
      return unit_or_zero(v);
    }
    case 3u: {
      let sp = max(params.karman_spacing * m, 4.0);
      let r = max(params.karman_radius * m, 2.0);
      let th = params.karman_angle;
      let dir = vec2<f32>(cos(th), sin(th));
      var v = dir;
      let line = vec2<f32>(w / 2.0, h / 2.0) + vec2<f32>(-sin(th), cos(th)) * params.karman_offset * m;
      let n = i32(min(ceil((sqrt(w * w + h * h) / 2.0) / sp) + 2.0, 512.0));
      for (var i = -n; i <= n; i = i + 1) {
        let rv = p - (line + dir * (f32(i) * sp));
        let d2 = dot(rv, rv);
        if (d2 > 9.0 * r * r) { continue; }
        var spin = 1.0;
        if ((i & 1) != 0) { spin = -1.0; }
        v = v + vec2<f32>(-rv.y * spin, rv.x * spin) * exp(-d2 / (r * r)) * params.karman_strength;
      }
      return unit_or_zero(v);
    }
    case 2u: {
      let c = vec2<f32>(params.obstacle_x * w, params.obstacle_y * h);
      let r = max(params.obstacle_radius * m, 1.0);
      let rv = p - c;
      let rho2 = dot(rv, rv);
      if (rho2 < r * r) { return vec2<f32>(0.0); }
      let u = vec2<f32>(cos(params.obstacle_angle), sin(params.obstacle_angle));
      let k = r * r / rho2;
      let q = (rv.x * rv.x - rv.y * rv.y) / rho2;
      let s = 2.0 * rv.x * rv.y / rho2;
      return unit_or_zero(vec2<f32>(u.x * (1.0 - k * q) - u.y * k * s, u.y * (1.0 + k * q) - u.x * k * s));
    }
    case 5u: {
      let d = p - vec2<f32>(params.spiral_cx * w, params.spiral_cy * h);
      if (dot(d, d) < 1.0) { return vec2<f32>(0.0); }
      let rh = normalize(d);
      let t = vec2<f32>(-rh.y, rh.x);
      let pitch = clamp(params.spiral_tightness, -2.0, 2.0) * 0.78539816;
      let v = cos(pitch) * t + sin(pitch) * rh;
      if (length(v) < 1e-6) { return vec2<f32>(0.0); }
      return normalize(v);
    }
    default: { return vec2<f32>(0.0); }
  }
}

fn field_dir(p: vec2<f32>) -> vec2<f32> {
  var v = raw_dir(p);
  if (params.invert_field == 1u) { v = -v; }
  return snap(v, params.snap_directions);
}

// Whether the field vanishes at the pixel's centre.
fn still_at(gid: vec3<u32>) -> bool {
  let d = field_dir(vec2<f32>(f32(gid.x) + 0.5, f32(gid.y) + 0.5));
  return d.x == 0.0 && d.y == 0.0;
}
