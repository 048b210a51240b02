// The warp kernels on the per-pixel parameter block: distortion (kernel 1, eighteen modes),
// mirror tile (3), slit-scan (7), datamosh smear and flow field (16), tiny planet (17) and
// Droste (18). Every output pixel gathers from a computed source position of the input; the
// warps sample bilinearly (mirror tile copies whole pixels, slit-scan without its bilinear
// flag takes the pixel below and left). Other kernel ids pass the pixel through.
// Composed behind the "packed-rgba" and "per-pixel-block" fragments and warp_common.wgsl.

const PI: f32 = 3.1415927;

// Bilinear between the four taps around p, each clamped to the frame.
fn bilinear_at(p: vec2<f32>) -> vec4<f32> {
  var q = p;
  if (q.x != q.x) { q.x = 0.0; }
  if (q.y != q.y) { q.y = 0.0; }
  q = clamp(q, vec2<f32>(-1.0), frame_size() + vec2<f32>(1.0));
  let base = floor(q);
  let t = q - base;
  let ix = i32(base.x);
  let iy = i32(base.y);
  let top = mix(fetch(ix, iy), fetch(ix + 1, iy), t.x);
  let bottom = mix(fetch(ix, iy + 1), fetch(ix + 1, iy + 1), t.x);
  return mix(top, bottom, t.y);
}

fn wrap_axis(v: f32, n: f32) -> f32 {
  var r = v % n;
  if (r < 0.0) { r = r + abs(n); }
  return r;
}

fn mirror_axis(v: f32, n: f32) -> f32 {
  if (n <= 0.0) { return 0.0; }
  var q = v % (2.0 * n);
  if (q < 0.0) { q = q + 2.0 * n; }
  if (q < n) { return q; }
  return 2.0 * n - q - 1.0;
}

struct Tap {
  value: vec4<f32>,
  inside: bool,
};

// The edge rule (0 clamp, 1 wrap, 2 mirror, 3 transparent), then the bilinear sample.
fn edge_sample(p: vec2<f32>, edge: u32) -> Tap {
  let size = frame_size();
  var q = p;
  if (edge == 1u) {
    q = vec2<f32>(wrap_axis(q.x, size.x), wrap_axis(q.y, size.y));
  } else if (edge == 2u) {
    q = vec2<f32>(mirror_axis(q.x, size.x), mirror_axis(q.y, size.y));
  } else if (edge >= 3u) {
    if (!(q.x >= 0.0 && q.y >= 0.0 && q.x < size.x && q.y < size.y)) {
      return Tap(vec4<f32>(0.0), false);
    }
  }
  q = clamp(q, vec2<f32>(0.0), size - vec2<f32>(1.0));
  return Tap(bilinear_at(q), true);
}

fn phoenix_hash21(x: f32, y: f32) -> f32 {
  let v = sin(x * 127.1 + y * 311.7) * 43758.547;
  return v - floor(v);
}

fn phoenix_fbm_signed(p0: vec2<f32>) -> f32 {
  var p = p0;
  var sum = 0.0;
  var w = 0.5;
  for (var o = 0; o < 4; o = o + 1) {
    let i = floor(p);
    let f = p - i;
    let u = f * f * (3.0 - 2.0 * f);
    let a = phoenix_hash21(i.x, i.y);
    let b = phoenix_hash21(i.x + 1.0, i.y);
    let c = phoenix_hash21(i.x, i.y + 1.0);
    let d = phoenix_hash21(i.x + 1.0, i.y + 1.0);
    let v = mix(mix(a, b, u.x), mix(c, d, u.x), u.y);
    sum = sum + (2.0 * v - 1.0) * w;
    w = w * 0.5;
    p = vec2<f32>(1.62 * p.x - 1.18 * p.y + 13.17, 1.18 * p.x + 1.62 * p.y - 7.31);
  }
  return clamp(sum / 0.9375, -1.0, 1.0);
}

// Height and gradient of the four-octave value noise.
fn glass_fbm_gradient(p0: vec2<f32>) -> vec3<f32> {
  var p = p0;
  var amp = 0.5;
  var sum = vec3<f32>(0.0);
  var norm = 0.0;
  var X = vec2<f32>(1.0, 0.0);
  var Y = vec2<f32>(0.0, 1.0);
  for (var o = 0; o < 4; o = o + 1) {
    let i = floor(p);
    let e = p - i;
    let u = e * e * (3.0 - 2.0 * e);
    let du = 6.0 * e * (1.0 - e);
    let c00 = phoenix_hash21(i.x, i.y);
    let c10 = phoenix_hash21(i.x + 1.0, i.y);
    let c01 = phoenix_hash21(i.x, i.y + 1.0);
    let c11 = phoenix_hash21(i.x + 1.0, i.y + 1.0);
    let value = mix(mix(c00, c10, u.x), mix(c01, c11, u.x), u.y);
    let q = vec2<f32>(mix(c10 - c00, c11 - c01, u.y) * du.x, mix(c01 - c00, c11 - c10, u.x) * du.y);
    sum = sum + vec3<f32>(value * 2.0 - 1.0, 2.0 * dot(q, X), 2.0 * dot(q, Y)) * amp;
    norm = norm + amp;
    p = vec2<f32>(1.62 * p.x - 1.18 * p.y + 13.17, 1.18 * p.x + 1.62 * p.y - 7.31);
    X = vec2<f32>(1.62 * X.x - 1.18 * X.y, 1.18 * X.x + 1.62 * X.y);
    Y = vec2<f32>(1.62 * Y.x - 1.18 * Y.y, 1.18 * Y.x + 1.62 * Y.y);
    amp = amp * 0.5;
  }
  return sum / norm;
}

fn wave_eval(waveform: u32, t: f32) -> f32 {
  if (waveform == 1u) { return 0.63661975 * asin(clamp(sin(t), -1.0, 1.0)); }
  if (waveform == 2u) { if (sin(t) >= 0.0) { return 1.0; } return -1.0; }
  if (waveform == 3u) { return 2.0 * (t - TWO_PI * floor(t / TWO_PI)) / TWO_PI - 1.0; }
  return sin(t);
}

fn lens_mask(t: f32, sm: f32) -> f32 {
  if (sm <= 0.0001) { return 1.0; }
  let e = min(max(1.0 - sm, 0.0), 0.999);
  let s = clamp((t - e) / max(abs(1.0 - e), 0.000001), 0.0, 1.0);
  return 1.0 - s * s * (3.0 - 2.0 * s);
}

fn rotate_about(c: vec2<f32>, d: vec2<f32>, beta: f32) -> vec2<f32> {
  let cs = cos(beta);
  let sn = sin(beta);
  return c + vec2<f32>(d.x * cs - d.y * sn, d.x * sn + d.y * cs);
}

// The angle of d about the origin, 0 at the origin itself (where the arctangent of the
// device is undefined), as the CPU kernels' atan2 gives it.
fn polar_angle(d: vec2<f32>) -> f32 {
  if (d.x == 0.0 && d.y == 0.0) { return 0.0; }
  return atan2(d.y, d.x);
}

fn half_diagonal() -> f32 {
  return max(length(frame_size()) * 0.5, 1.0);
}

fn starburst_coord(p: vec2<f32>, k: f32) -> vec2<f32> {
  let c = params.params_a.yz;
  let b = params.params_b;
  let rays = b.x;
  let scale = b.y;
  let power = b.z;
  let g = b.w;
  let rotation = params.params_c.x;
  let kind = params.params_c.y;
  let d = p - c;
  let dist = length(d);
  if (scale <= 0.0001 || dist <= 0.0001) { return p; }
  let rn = min(dist / half_diagonal(), 1.5);
  let theta0 = atan2(d.y, d.x);
  let seg = TWO_PI / max(rays, 2.0);
  let half_seg = seg / 2.0;
  var tf = theta0 - rotation;
  if (kind == 2.0) { tf = tf + g * rn * 2.4; }
  var q = tf % seg;
  if (q < 0.0) { q = q + seg; }
  if (q > half_seg) { q = seg - q; }
  let alignment = 1.0 - clamp(q / max(half_seg, 0.0001), 0.0, 1.0);
  let ray = pow(max(alignment, 0.0), power);
  let radial = clamp(pow(clamp(1.0 - 0.22 * rn, 0.0, 1.0), 0.55) * (0.55 + 0.45 * pow(min(rn, 1.0), 0.18)), 0.0, 1.0);
  let bias = clamp(1.0 + g * (0.5 - rn) * 1.35, 0.1, 2.0);
  let disp = max(k, 0.0) * scale * ray * radial * bias;
  let rho = max(dist - disp, 0.0);
  let kk = disp / max(dist, 1.0);
  var theta = theta0;
  if (kind == 1.0) {
    theta = mix(theta0, q + rotation, clamp((0.65 + 0.35 * ray) * kk, 0.0, 1.0));
  } else if (kind == 2.0) {
    var sg = 1.0;
    if (g < 0.0) { sg = -1.0; }
    theta = theta0 + sg * (abs(g) + 1.0) * (rn + 1.2) * kk;
  }
  return c + rho * vec2<f32>(cos(theta), sin(theta));
}

fn luma_at(p: vec2<f32>, edge: u32) -> f32 {
  let t = edge_sample(p, edge);
  if (!t.inside) { return 0.0; }
  return (0.2126 * t.value.r + 0.7152 * t.value.g + 0.0722 * t.value.b) / 255.0;
}

struct WarpMap {
  r: vec2<f32>,
  g: vec2<f32>,
  b: vec2<f32>,
  highlight: f32,
};

fn all3(p: vec2<f32>) -> WarpMap {
  return WarpMap(p, p, p, 0.0);
}

fn distortion_map(pos: vec2<f32>, src: vec4<f32>) -> WarpMap {
  let a = params.params_a;
  let b = params.params_b;
  let c = params.params_c;
  let dd = params.params_d;
  let mode = u32(a.w);
  let centre = a.yz;
  let d = pos - centre;
  let d2 = dot(d, d);
  let dist = sqrt(d2);
  let hd = half_diagonal();
  var m = all3(pos);
  let bias = vec3<f32>(1.0, 0.0, -1.0);
  switch (mode) {
    case 0u: {
      let cs = cos(b.y);
      let sn = sin(b.y);
      let perp = pos.y * cs - pos.x * sn;
      let wf = u32(c.x);
      let sr = a.x * wave_eval(wf, b.w + b.z + perp * b.x);
      let sg = a.x * wave_eval(wf, b.w + perp * b.x);
      let sb = a.x * wave_eval(wf, b.w - b.z + perp * b.x);
      m.r = pos + sr * vec2<f32>(cs, sn);
      m.g = pos + sg * vec2<f32>(cs, sn);
      m.b = pos + sb * vec2<f32>(cs, sn);
    }
    case 1u: {
      if (d2 > 0.0) {
        let att = exp(-b.w * min(dist / hd, 2.0));
        let u = d / dist;
        let wf = u32(b.y);
        m.r = pos + u * (att * wave_eval(wf, dist * b.z + b.x) * a.x);
        m.g = pos + u * (att * wave_eval(wf, dist * b.z) * a.x);
        m.b = pos + u * (att * wave_eval(wf, dist * b.z - b.x) * a.x);
      }
    }
    case 2u: {
      if (dist < c.x) {
        let q = 1.0 - dist / c.x;
        var g = 1.0 - q * q * c.y;
        if (!(g >= 0.05)) { g = 0.05; }
        m = all3(centre + d * g);
      }
    }
    case 3u: {
      if (d2 > 0.0 && dist < c.z) {
        m = all3(rotate_about(centre, d, c.w * (1.0 - dist / c.z)));
      }
    }
    case 4u: {
      if (dist < b.y) {
        let g = max(1.0 - b.x * pow(1.0 - dist / b.y, b.z), 0.05);
        m = all3(centre + d * g);
      }
    }
    case 5u: {
      if (u32(b.w) >= 3u && dist >= b.z) {
        m = all3(vec2<f32>(-1.0, -1.0));
      } else {
        let r = d / b.y;
        m = all3(centre + d * max(1.0 + b.x * dot(r, r), 0.05));
      }
    }
    case 6u: {
      if (d2 > 0.0 && dist < b.y) {
        m = all3(rotate_about(centre, d, b.x * pow(1.0 - dist / b.y, b.z)));
      }
    }
    case 7u: {
      let rho = dist * b.z;
      var ang = polar_angle(d) - b.y;
      let seg = TWO_PI / b.x;
      ang = ang % seg;
      if (ang < 0.0) { ang = ang + abs(seg); }
      if (ang > seg * 0.5) { ang = seg - ang; }
      ang = ang + b.y;
      m = all3(centre + rho * vec2<f32>(cos(ang), sin(ang)));
    }
    case 8u, 14u, 15u: {
      let R = b.x;
      if (d2 == 0.0 || dist >= R) { break; }
      let t = clamp(dist / R, 0.0, 1.0);
      let lam = lens_mask(t, b.y);
      if (lam <= 0.0001) { break; }
      let z = sqrt(max(1.0 - t * t, 0.0));
      let P = b.z;
      let Z = c.x;
      let S = c.z;
      let Q = c.w;
      var coords: array<vec2<f32>, 3>;
      if (mode == 8u) {
        let bend = 1.0 - z;
        for (var k = 0; k < 3; k = k + 1) {
          let bk = bias[k] * c.y;
          let Pk = P * (1.0 + bk * 0.35);
          let Zk = max(Z * (1.0 + bk * 0.08), 0.05);
          let rk = max(1.0 - Pk * bend, 0.02);
          coords[k] = centre + d * (1.0 + lam * (rk / Zk - 1.0));
        }
        let nz = z + 0.12;
        let len = max(sqrt(0.72 * (d.x / R) * (d.x / R) + 0.72 * (d.y / R) * (d.y / R) + nz * nz), 0.0001);
        let n = vec3<f32>(-0.85 * d.x / R, -0.85 * d.y / R, nz) / len;
        let cc = max(dot(n, vec3<f32>(-0.411934, -0.549245, 0.726304)), 0.0);
        let shine = pow(cc, 72.0 - 40.0 * abs(P)) * S * 165.0 * lam;
        let rim = smooth_step(0.58, 0.9, t) * (1.0 - smooth_step(0.9, 1.0, t)) * Q * 95.0;
        m.highlight = shine + rim;
      } else if (mode == 14u) {
        let bend = pow(1.0 - z, 0.72);
        let compress = 1.0 + abs(P) * pow(t, 2.4) * 0.2;
        for (var k = 0; k < 3; k = k + 1) {
          let bk = bias[k] * c.y;
          let Pk = P * (1.0 + bk * 0.28);
          let Zk = max(Z * (1.0 + bk * 0.06), 0.05);
          let ck = max(1.0 - Pk * bend * 1.08, 0.035);
          coords[k] = centre + d * (1.0 + lam * (ck * compress / Zk - 1.0));
        }
        let nv = vec3<f32>(-0.95 * d.x / R, -0.95 * d.y / R, z + 0.06);
        let n = nv / max(length(nv), 0.0001);
        let shine = pow(max(dot(n, vec3<f32>(-0.338643, -0.620846, 0.706346)), 0.0), 112.0) * S * 220.0 * lam;
        let band = smooth_step(0.72, 0.94, t) * (1.0 - smooth_step(0.94, 1.0, t));
        let fresnel = pow(1.0 - z, 2.2) * Q * 44.0 * lam;
        m.highlight = shine + band * Q * 125.0 + fresnel;
      } else {
        let bowl = 1.0 - z;
        let cp = abs(P);
        let u = d / max(dist, 0.0001);
        let tau = vec2<f32>(-u.y, u.x);
        let an = vec2<f32>(d.x * cp * bowl * lam * 0.18, -d.y * cp * bowl * lam * 0.1);
        let wm = R * cp * lam * (1.0 - t) * 0.06;
        for (var k = 0; k < 3; k = k + 1) {
          let bk = bias[k] * c.y;
          let Zk = max(Z * (1.0 + bk * 0.06), 0.05);
          let base = (1.0 + cp * bowl * 1.65) / Zk;
          let pull = 1.0 + cp * pow(t, 2.2) * 0.22;
          let g = 1.0 + lam * (base * pull - 1.0);
          coords[k] = centre + d * g + an + tau * wm * (1.0 + bk * 0.42);
        }
        let shine = pow(max(dot(u, vec2<f32>(-0.552, -0.834)), 0.0), 20.0) * S * 170.0 * lam;
        let crescent = pow(max(dot(u, vec2<f32>(0.848, -0.53)), 0.0), 42.0) * S * 80.0 * lam;
        let band = smooth_step(0.64, 0.93, t) * (1.0 - smooth_step(0.93, 1.0, t));
        m.highlight = shine + crescent + band * Q * 110.0;
      }
      m.r = coords[0];
      m.g = coords[1];
      m.b = coords[2];
    }
    case 13u: {
      let R = b.x;
      let Z = c.x;
      // The centre pixel too: the glass field's offset does not vanish there.
      if (dist >= 1.08 * R) { break; }
      let f = max(R * 0.26 / Z, 1.0);
      let p = d / f + vec2<f32>(2.7, -1.9);
      let beta = clamp(1.0 + phoenix_fbm_signed(p * 0.7 + vec2<f32>(5.1, -3.7)) * 0.085, 0.78, 1.12);
      let t = min(dist / max(R * beta, 1.0), 1.0);
      if (dist > R * beta && t >= 1.0) { break; }
      let lam = lens_mask(t, b.y);
      if (lam <= 0.0001) { break; }
      let hg = glass_fbm_gradient(p);
      let z = sqrt(max(1.0 - t * t, 0.0));
      let u = d / max(dist, 0.0001);
      let s = R * b.z * 0.18 * lam;
      let o = u * ((1.0 - z) * s) - hg.yz * (s * 0.72);
      var coords: array<vec2<f32>, 3>;
      for (var k = 0; k < 3; k = k + 1) {
        let bk = bias[k] * c.y;
        let Zk = max(Z * (1.0 + bk * 0.05), 0.05);
        let gk = 1.0 + (1.0 / Zk - 1.0) * lam * 0.45;
        coords[k] = centre + d * gk - o * (1.0 + bk * 0.48);
      }
      m.r = coords[0];
      m.g = coords[1];
      m.b = coords[2];
      let nv = vec3<f32>(-0.9 * hg.y, -0.9 * hg.z, 1.0);
      let n = nv / max(length(nv), 0.0001);
      let wet = pow(max(dot(n, vec3<f32>(-0.514496, -0.514496, 0.685994)), 0.0), 48.0) * c.z * (135.0 + max(hg.x, 0.0) * 55.0);
      let band = smooth_step(0.66, 0.94, t) * (1.0 - smooth_step(0.94, 1.0, t));
      m.highlight = (wet + band * c.w * 120.0) * lam;
    }
    case 11u: {
      let L = b.y;
      if (L <= 0.0001) { break; }
      let ca = cos(b.x);
      let sa = sin(b.x);
      let along = ca * d.x + sa * d.y;
      let across = -sa * d.x + ca * d.y;
      let N = c.x;
      let period = max(2.0 * hd / N, 1.0);
      let kappa = across / period + N * c.z;
      let cell = floor(kappa);
      let local = kappa - cell - 0.5;
      let j = phoenix_hash21(cell, N) - 0.5;
      let micro = sin(along / period * TWO_PI + j * PI);
      let slope = clamp(2.0 * local + 0.35 * j + 0.18 * micro, -1.6, 1.6);
      let seam = smooth_step(0.34, 0.5, abs(local)) * c.y;
      let r = vec2<f32>(-sa + 0.22 * j * ca, ca + 0.22 * j * sa);
      m.r = pos + r * (L * slope * (1.0 + b.z * 0.55));
      m.g = pos + r * (L * slope);
      m.b = pos + r * (L * slope * (1.0 - b.z * 0.55));
      let size = frame_size();
      m.highlight = seam * min(0.16 + L / max(min(size.x, size.y), 1.0) * 1.15, 0.75);
    }
    case 9u: {
      m = all3(starburst_coord(pos, 1.0));
      let chroma = c.z;
      if (chroma > 0.0001) {
        m.r = starburst_coord(pos, 1.0 + chroma);
        m.b = starburst_coord(pos, max(1.0 - chroma, 0.0));
      }
    }
    case 10u: {
      let W = b.x;
      if (W <= 0.0 || dist <= 0.0001) { break; }
      let n = min(dist / hd, 2.0);
      let falloff = 1.0 - smooth_step(0.05, 1.05, n);
      if (falloff <= 0.0) { break; }
      let cr = cos(c.x);
      let sr = sin(c.x);
      let steps = i32(min(max(round(b.w), 0.0), 12.0));
      let u = d / dist;
      let tau = vec2<f32>(-u.y, u.x);
      let guard = smooth_step(0.0, 0.12, n);
      let offsets = vec3<f32>(0.25 * c.z, 0.0, -0.25 * c.z);
      var coords: array<vec2<f32>, 3>;
      for (var k = 0; k < 3; k = k + 1) {
        let ph = offsets[k] + b.z;
        let psi = (ph - floor(ph)) * TWO_PI;
        let cp = cos(psi);
        let sp = sin(psi);
        var p = vec2<f32>((d.x * cr - d.y * sr) / b.y + 0.55 * cp, (d.x * sr + d.y * cr) / b.y + 0.55 * sp);
        for (var i = 0; i < steps; i = i + 1) {
          let fi = f32(i);
          let e1 = phoenix_fbm_signed(vec2<f32>(p.x + 11.17 + 1.37 * fi, p.y - 3.91 + 0.5 * sp));
          let e2 = phoenix_fbm_signed(vec2<f32>(p.y + 5.23 - 0.4 * cp, p.x - 8.31 + 1.11 * fi));
          p = p + vec2<f32>(e2, -e1) * (0.38 / (1.0 + 0.4 * fi));
        }
        let noise = phoenix_fbm_signed(vec2<f32>(1.15 * p.x + 0.73, 1.15 * p.y - 0.41));
        let band = sin(2.0 * (atan2(d.y, d.x) + c.x) + 7.5 * n + 2.8 * noise + psi);
        let swirl = W * falloff * guard * (0.72 + 0.28 * band);
        let push = W * falloff * c.y * (0.35 + 0.65 * abs(noise));
        coords[k] = pos + tau * swirl + u * push;
      }
      m.r = coords[0];
      m.g = coords[1];
      m.b = coords[2];
    }
    case 12u: {
      let M = b.x;
      if (M <= 0.0001) { break; }
      let psi = b.z * TWO_PI;
      let p = pos / b.y + 0.37 * vec2<f32>(cos(psi), sin(psi));
      let e1 = phoenix_fbm_signed(p + vec2<f32>(3.1, -1.7));
      let e2 = phoenix_fbm_signed(1.7 * p + vec2<f32>(-8.4, 2.6));
      let band = sin(psi + 8.0 * pos.y / b.y + 2.4 * e1);
      let yn = min(pos.y / max(f32(params.height), 1.0), 1.0);
      let bt = (b.w + 1.0) * 0.5;
      let weight = clamp((1.0 - yn) * (1.0 - bt) + yn * bt, 0.15, 1.0);
      let shimmer = weight * (0.64 * e1 + 0.26 * e2 + 0.22 * band);
      let wind = 0.22 * b.w + 0.16 * e2;
      let chroma = 0.38 * c.x * e2;
      m.r = vec2<f32>(pos.x + M * (shimmer + chroma), pos.y + M * wind);
      m.g = vec2<f32>(pos.x + M * shimmer, pos.y + M * wind);
      m.b = vec2<f32>(pos.x + M * (shimmer - chroma), pos.y + M * wind);
    }
    case 16u: {
      let dist_t = b.y;
      let density = b.w;
      let jag = c.x;
      let seed = dd.y;
      let phase = dd.x;
      if (dist_t <= 0.0001 || density <= 0.0001) { break; }
      let luma = (0.2126 * src.r + 0.7152 * src.g + 0.0722 * src.b) / 255.0;
      let u = vec2<f32>(cos(b.x), sin(b.x));
      let nrm = vec2<f32>(-u.y, u.x);
      let along = dot(u, pos);
      let across = dot(nrm, pos);
      let s = b.z;
      let kappa = across / s + phase * (2.0 + 6.0 * density);
      let cell = floor(kappa);
      let local = kappa - cell;
      let ac = floor(along / s * (1.0 + 4.0 * jag) + 17.0 * phase);
      let h0 = phoenix_hash21(cell + 17.13 * seed, 3.71 * seed);
      let act = smooth_step(h0 - 0.08, h0 + 0.08, density);
      if (act <= 0.0001) { break; }
      let shard_end = clamp(0.36 + 0.48 * phoenix_hash21(5.31 * cell + seed, 1.73 * ac), 0.18, 0.92);
      let ew = 0.04 + 0.11 * jag;
      let band = smooth_step(0.0, ew, local) * (1.0 - smooth_step(shard_end, 1.0, local));
      let gate = smooth_step(c.y, min(c.y + 0.35, 1.0001), luma);
      let tooth = phoenix_hash21(11.7 * cell + 2.31 * ac + 19.0 * seed, ac - 7.0 * cell);
      let serrate = clamp(1.0 + jag * (1.7 * tooth - 0.85), 0.1, 1.65);
      let tear = clamp(act * band * gate * serrate, 0.0, 1.35);
      if (tear <= 0.0001) { break; }
      var sg = 1.0;
      if (phoenix_hash21(cell - 2.3 * seed, 41.0) < 0.18) { sg = -1.0; }
      let lam = phoenix_hash21(cell + 31.0, ac + 13.0 * seed);
      let jg = (tooth - 0.5) * jag * dist_t * 0.24 * tear;
      var coords: array<vec2<f32>, 3>;
      for (var k = 0; k < 3; k = k + 1) {
        let total = (dist_t * tear * (0.42 + 0.9 * lam) + bias[k] * c.z * dist_t * (0.16 + 0.54 * tear)) * sg;
        coords[k] = pos - u * total + nrm * jg;
      }
      m.r = coords[0];
      m.g = coords[1];
      m.b = coords[2];
    }
    case 17u: {
      let dist_t = b.y;
      let density = b.w;
      let jag = c.x;
      let seed = dd.y;
      let edge = u32(c.w);
      if (dist_t <= 0.0001 || density <= 0.0001) { break; }
      let luma = (0.2126 * src.r + 0.7152 * src.g + 0.0722 * src.b) / 255.0;
      let u = vec2<f32>(cos(b.x), sin(b.x));
      let nrm = vec2<f32>(-u.y, u.x);
      let fr = vec4<f32>(0.12, 0.32, 0.58, 0.86);
      var l: array<f32, 4>;
      var upstream = 0.0;
      var slope = 0.0;
      var lsum = 0.0;
      var weighted = 0.0;
      for (var j = 0; j < 4; j = j + 1) {
        l[j] = luma_at(pos - u * dist_t * fr[j], edge);
        upstream = max(upstream, l[j]);
        slope = max(slope, l[j] - luma);
        lsum = lsum + l[j];
        weighted = weighted + fr[j] * l[j];
      }
      let gate = smooth_step(c.y, min(c.y + 0.18, 1.0001), max(upstream, 1.35 * slope));
      if (gate <= 0.0001) { break; }
      let s = max(b.z, 0.75);
      let along = dot(u, pos);
      let across = dot(nrm, pos);
      let psi = dd.x * TWO_PI;
      let q = 1.7 * vec2<f32>(cos(psi), sin(psi));
      let flow = phoenix_fbm_signed(vec2<f32>(across / (7.5 * s) + 0.071 * seed + q.x, along / max(0.65 * dist_t + 8.0 * s, 1.0) + 0.113 * seed + q.y));
      let slow = phoenix_fbm_signed(vec2<f32>(across / (18.0 * s) - 0.043 * seed + q.y, along / max(1.35 * dist_t + 22.0 * s, 1.0) + 0.059 * seed - q.x));
      let A = sin((across + flow * s * jag * 3.5) / s * TWO_PI + psi + 1.8 * slow);
      let B = sin(across / max(0.47 * s, 0.25) * TWO_PI + 0.73 * psi + 2.4 * flow);
      let filament = clamp(0.82 + density * (0.16 * A + 0.07 * B) + 0.12 * slow * jag, 0.48, 1.22);
      let tap_average = weighted / max(lsum, 0.0001);
      let pull_fraction = 0.5 * (0.28 + 0.36 * upstream) + 0.5 * tap_average;
      let pull = clamp(dist_t * pull_fraction * gate * (0.45 + 0.55 * density) * filament, 0.0, 1.08 * dist_t);
      if (pull <= 0.0001) { break; }
      let normal_shift = (0.65 * flow + 0.22 * A + 0.13 * B) * dist_t * gate * jag * (0.025 + 0.045 * density);
      let cpull = c.z * dist_t * gate * (0.012 + 0.082 * density) * (0.72 + 0.22 * filament);
      let cnormal = c.z * dist_t * gate * jag * 0.012 * (B + 0.5 * slow);
      var coords: array<vec2<f32>, 3>;
      for (var k = 0; k < 3; k = k + 1) {
        coords[k] = pos - u * (pull + bias[k] * cpull) + nrm * (normal_shift + bias[k] * cnormal);
      }
      m.r = coords[0];
      m.g = coords[1];
      m.b = coords[2];
    }
    default: {}
  }
  return m;
}

// The edge lane of each mode (modes 0 to 3 clamp).
fn distortion_edge(mode: u32) -> u32 {
  let b = params.params_b;
  let c = params.params_c;
  switch (mode) {
    case 4u, 5u, 6u, 7u, 8u, 11u, 13u, 14u, 15u: { return u32(b.w); }
    case 9u, 10u, 16u, 17u: { return u32(c.w); }
    case 12u: { return u32(c.y); }
    default: { return 0u; }
  }
}

fn distortion(x: u32, y: u32, src: vec4<f32>) -> vec4<f32> {
  let mode = u32(params.params_a.w);
  if (mode >= 18u) { return src; }
  let pos = vec2<f32>(f32(x), f32(y));
  let m = distortion_map(pos, src);
  let edge = distortion_edge(mode);
  let tr = edge_sample(m.r, edge);
  let tg = edge_sample(m.g, edge);
  let tb = edge_sample(m.b, edge);
  var out = vec4<f32>(tr.value.r, tg.value.g, tb.value.b, tg.value.a);
  if (mode == 11u || mode == 13u) {
    out.a = src.a;
    if (!tg.inside) { out.a = 0.0; }
  }
  if (m.highlight > 0.0) {
    var rgb = out.rgb + vec3<f32>(m.highlight);
    if (mode == 11u) { rgb = out.rgb + (vec3<f32>(255.0) - out.rgb) * m.highlight; }
    out = vec4<f32>(rgb, out.a);
  }
  return out;
}

// a = (axis x, axis y, 0, mode).
fn mirror_tile(x: u32, y: u32) -> vec4<f32> {
  let mode = u32(params.params_a.w);
  var sx = i32(x);
  var sy = i32(y);
  if (mode != 1u && f32(x) >= params.params_a.x) { sx = i32(2.0 * params.params_a.x - f32(x)); }
  if (mode != 0u && f32(y) >= params.params_a.y) { sy = i32(2.0 * params.params_a.y - f32(y)); }
  return fetch(sx, sy);
}

// a = (cx, cy, mapping, edge), b = (outer radius, inner fraction, rotation, 0).
fn tiny_planet(x: u32, y: u32) -> vec4<f32> {
  let a = params.params_a;
  let b = params.params_b;
  let size = frame_size();
  let outer = b.x;
  let inner = b.y;
  let p = vec2<f32>(f32(x), f32(y)) + vec2<f32>(0.5);
  var s: vec2<f32>;
  if (u32(a.z) == 2u) {
    let theta = (p.x / size.x) * TWO_PI - b.z;
    let r = inner * outer + (p.y / size.y) * outer * (1.0 - inner);
    s = a.xy + r * vec2<f32>(cos(theta), sin(theta));
  } else {
    let d = p - a.xy;
    let theta = polar_angle(d) + b.z;
    var u = (theta / TWO_PI) % 1.0;
    if (u < 0.0) { u = u + 1.0; }
    var v = (length(d) - inner * outer) / ((1.0 - inner) * outer);
    if (u32(a.z) == 1u) { v = 1.0 - v; }
    s = vec2<f32>(u * size.x, v * size.y);
    // The tube's innermost circle reads the far edge of the source, which closes its last row.
    if (u32(a.z) == 1u && s.y == size.y) { s.y = size.y - 1.0; }
  }
  return edge_sample(s, u32(a.w)).value;
}

// a = (cx, cy, edge, 0), b = (inner radius, period, twist, zoom).
fn droste(x: u32, y: u32) -> vec4<f32> {
  let a = params.params_a;
  let b = params.params_b;
  let d = vec2<f32>(f32(x), f32(y)) + vec2<f32>(0.5) - a.xy;
  let theta = polar_angle(d);
  let l = log(max(length(d), 0.000001) / b.x) + b.z * theta / TWO_PI;
  var e = l % b.y;
  if (e < 0.0) { e = e + abs(b.y); }
  let r = exp(e) * b.x / b.w;
  return edge_sample(a.xy + r * vec2<f32>(cos(theta), sin(theta)), u32(a.z)).value;
}

fn luma601(c: vec4<f32>) -> f32 {
  return (0.299 * c.r + 0.587 * c.g + 0.114 * c.b) / 255.0;
}

// Bilinear between the four clamped taps; premultiplied by alpha unless all four are opaque.
fn slit_bilinear(q: vec2<f32>) -> vec4<f32> {
  let base = floor(q);
  let t = q - base;
  let ix = i32(base.x);
  let iy = i32(base.y);
  let p00 = fetch(ix, iy);
  let p10 = fetch(ix + 1, iy);
  let p01 = fetch(ix, iy + 1);
  let p11 = fetch(ix + 1, iy + 1);
  let w00 = (1.0 - t.x) * (1.0 - t.y);
  let w10 = t.x * (1.0 - t.y);
  let w01 = (1.0 - t.x) * t.y;
  let w11 = t.x * t.y;
  if (min(min(p00.a, p10.a), min(p01.a, p11.a)) >= 255.0) {
    return p00 * w00 + p10 * w10 + p01 * w01 + p11 * w11;
  }
  let alpha = p00.a * w00 + p10.a * w10 + p01.a * w01 + p11.a * w11;
  if (alpha <= 0.0001) { return vec4<f32>(0.0); }
  let rgb = (p00.rgb * (p00.a * w00) + p10.rgb * (p10.a * w10) + p01.rgb * (p01.a * w01) +
             p11.rgb * (p11.a * w11)) / alpha;
  return vec4<f32>(rgb, alpha);
}

// Slit-scan (kernel 7): a = (amount px, axis: 0 linear, 1 radial, control: 0 luma gradient,
// 1 perlin, 2 radial, boundary: 0 clamp, 1 wrap, 2 mirror), b = (phase, noise step, centre),
// c = (half diagonal, bilinear flag, linear direction), d.x = the noise seed's bits.
fn slit_scan(x: u32, y: u32, src: vec4<f32>) -> vec4<f32> {
  let a = params.params_a;
  let b = params.params_b;
  let c = params.params_c;
  let size = frame_size();
  let p = vec2<f32>(f32(x), f32(y));
  let control_source = u32(a.z);
  var control = luma601(src) * 2.0 - 1.0;
  if (control_source == 1u) {
    control = td_perlin2(p.x * b.y, p.y * b.y, bitcast<u32>(params.params_d.x));
  } else if (control_source == 2u) {
    control = length(p - b.zw) / c.x * 2.0 - 1.0;
  }
  let q = clamp(control * 0.5 + 0.5, 0.0, 1.0);
  let d = a.x * sin(TWO_PI * (q - b.x));
  var dir = c.zw;
  if (u32(a.y) == 1u) {
    let r = p - b.zw;
    let l = length(r);
    dir = select(vec2<f32>(0.0), r / max(l, 0.000001), l > 0.000001);
  }
  var s = p + dir * d;
  let boundary = u32(a.w);
  if (boundary == 1u) {
    s = s - size * floor(s / size);
    if (!(s.x >= 0.0 && s.x < size.x)) { s.x = 0.0; }
    if (!(s.y >= 0.0 && s.y < size.y)) { s.y = 0.0; }
  } else if (boundary == 2u) {
    s = vec2<f32>(mirror_axis(s.x, size.x), mirror_axis(s.y, size.y));
  }
  if (s.x != s.x) { s.x = 0.0; }
  if (s.y != s.y) { s.y = 0.0; }
  s = clamp(s, vec2<f32>(0.0), size - vec2<f32>(1.0));
  if (c.y > 0.5) { return slit_bilinear(s); }
  return fetch(i32(floor(s.x)), i32(floor(s.y)));
}

// Datamosh (kernel 16): a = (mode: 0 smear, 1 flow field, amount px, angle, weight: 0
// luminance, 1 noise), b = (noise scale, seed offset), c = (flow offset).
fn datamosh(x: u32, y: u32, src: vec4<f32>) -> vec4<f32> {
  let a = params.params_a;
  let b = params.params_b;
  let size = frame_size();
  let p = vec2<f32>(f32(x), f32(y));
  let np = p / max(size.x, size.y) * b.x + b.yz + params.params_c.xy;
  var offset: vec2<f32>;
  if (a.x > 0.5) {
    let angle = td_perlin2(np.x, np.y, 0u) * TWO_PI;
    offset = a.y * vec2<f32>(cos(angle), sin(angle));
  } else {
    var weight = luma601(src);
    if (a.w > 0.5) { weight = td_fbm01(np.x, np.y, 0u); }
    offset = -a.y * weight * vec2<f32>(cos(a.z), sin(a.z));
  }
  return bilinear_at(clamp(p + offset, vec2<f32>(0.0), size - vec2<f32>(1.0)));
}

@compute @workgroup_size(16, 16, 1)
fn main(@builtin(global_invocation_id) id: vec3<u32>) {
  if (id.x >= params.width || id.y >= params.height) { return; }
  let index = id.y * params.width + id.x;
  let src = unpack_rgba(in_pixels[index]);
  switch (params.kernel_id) {
    case 1u: { out_pixels[index] = pack_rgba(distortion(id.x, id.y, src)); }
    case 3u: { out_pixels[index] = pack_rgba(mirror_tile(id.x, id.y)); }
    case 7u: { out_pixels[index] = pack_rgba(slit_scan(id.x, id.y, src)); }
    case 16u: { out_pixels[index] = pack_rgba(datamosh(id.x, id.y, src)); }
    case 17u: { out_pixels[index] = pack_rgba(tiny_planet(id.x, id.y)); }
    case 18u: { out_pixels[index] = pack_rgba(droste(id.x, id.y)); }
    default: { out_pixels[index] = in_pixels[index]; }
  }
}
