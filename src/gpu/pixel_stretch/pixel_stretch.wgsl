// Pixel stretch: each output pixel inverts the warp quad, a Coons patch S(u, v) of four
// boundary cubics (optionally twisted about its spine), by Newton iteration seeded from the
// bilinear inverse of the corners, and paints the colour of the base strip at u. Colours
// are premultiplied while filtered and mixed. Composed behind the "packed-rgba" fragment.

struct PixelStretchParams {
  width: u32, height: u32,
  c00x: f32, c00y: f32, c10x: f32, c10y: f32, c01x: f32, c01y: f32, c11x: f32, c11y: f32,
  v0h0x: f32, v0h0y: f32, v0h1x: f32, v0h1y: f32,
  v1h0x: f32, v1h0y: f32, v1h1x: f32, v1h1y: f32,
  u0h0x: f32, u0h0y: f32, u0h1x: f32, u0h1y: f32,
  u1h0x: f32, u1h0y: f32, u1h1x: f32, u1h1y: f32,
  base_nx: f32, base_ny: f32,
  sample_offset_px: f32, extent: f32, feather_px: f32, band_px: f32,
  band_taps: u32, bilinear: u32, self_overlap: u32, twist_count: u32, twist_smooth: u32,
  start_feather_px: f32, end_feather_px: f32, _pad2: u32,
  twist_v: array<vec4<f32>, 2>,
  twist_a: array<vec4<f32>, 2>,
};

@group(0) @binding(0) var<uniform> params: PixelStretchParams;
@group(0) @binding(1) var<storage, read> in_pixels: array<u32>;
@group(0) @binding(2) var<storage, read_write> out_pixels: array<u32>;

fn c00() -> vec2<f32> { return vec2<f32>(params.c00x, params.c00y); }
fn c10() -> vec2<f32> { return vec2<f32>(params.c10x, params.c10y); }
fn c01() -> vec2<f32> { return vec2<f32>(params.c01x, params.c01y); }
fn c11() -> vec2<f32> { return vec2<f32>(params.c11x, params.c11y); }

fn bez(p0: vec2<f32>, h0: vec2<f32>, h1: vec2<f32>, p3: vec2<f32>, t: f32) -> vec2<f32> {
  let s = 1.0 - t;
  return s * s * s * p0 + 3.0 * s * s * t * h0 + 3.0 * s * t * t * h1 + t * t * t * p3;
}

fn bez_d(p0: vec2<f32>, h0: vec2<f32>, h1: vec2<f32>, p3: vec2<f32>, t: f32) -> vec2<f32> {
  let s = 1.0 - t;
  return 3.0 * s * s * (h0 - p0) + 6.0 * s * t * (h1 - h0) + 3.0 * t * t * (p3 - h1);
}

fn c_v0(u: f32) -> vec2<f32> { return bez(c00(), vec2<f32>(params.v0h0x, params.v0h0y), vec2<f32>(params.v0h1x, params.v0h1y), c10(), u); }
fn c_v1(u: f32) -> vec2<f32> { return bez(c01(), vec2<f32>(params.v1h0x, params.v1h0y), vec2<f32>(params.v1h1x, params.v1h1y), c11(), u); }
fn c_u0(v: f32) -> vec2<f32> { return bez(c00(), vec2<f32>(params.u0h0x, params.u0h0y), vec2<f32>(params.u0h1x, params.u0h1y), c01(), v); }
fn c_u1(v: f32) -> vec2<f32> { return bez(c10(), vec2<f32>(params.u1h0x, params.u1h0y), vec2<f32>(params.u1h1x, params.u1h1y), c11(), v); }
fn d_v0(u: f32) -> vec2<f32> { return bez_d(c00(), vec2<f32>(params.v0h0x, params.v0h0y), vec2<f32>(params.v0h1x, params.v0h1y), c10(), u); }
fn d_v1(u: f32) -> vec2<f32> { return bez_d(c01(), vec2<f32>(params.v1h0x, params.v1h0y), vec2<f32>(params.v1h1x, params.v1h1y), c11(), u); }
fn d_u0(v: f32) -> vec2<f32> { return bez_d(c00(), vec2<f32>(params.u0h0x, params.u0h0y), vec2<f32>(params.u0h1x, params.u0h1y), c01(), v); }
fn d_u1(v: f32) -> vec2<f32> { return bez_d(c10(), vec2<f32>(params.u1h0x, params.u1h0y), vec2<f32>(params.u1h1x, params.u1h1y), c11(), v); }

fn patch_eval(u: f32, v: f32) -> vec2<f32> {
  return (1.0 - v) * c_v0(u) + v * c_v1(u) + (1.0 - u) * c_u0(v) + u * c_u1(v) -
         ((1.0 - u) * (1.0 - v) * c00() + u * (1.0 - v) * c10() + (1.0 - u) * v * c01() + u * v * c11());
}

fn patch_du(u: f32, v: f32) -> vec2<f32> {
  return (1.0 - v) * d_v0(u) + v * d_v1(u) + (c_u1(v) - c_u0(v)) -
         (-(1.0 - v) * c00() + (1.0 - v) * c10() - v * c01() + v * c11());
}

fn patch_dv(u: f32, v: f32) -> vec2<f32> {
  return (c_v1(u) - c_v0(u)) + (1.0 - u) * d_u0(v) + u * d_u1(v) -
         (-(1.0 - u) * c00() - u * c10() + (1.0 - u) * c01() + u * c11());
}

fn stop_v(i: u32) -> f32 { return params.twist_v[i / 4u][i % 4u]; }
fn stop_a(i: u32) -> f32 { return params.twist_a[i / 4u][i % 4u]; }

fn ease(t: f32) -> f32 {
  if (params.twist_smooth != 0u) { return t * t * (3.0 - 2.0 * t); }
  return t;
}

fn twist_angle(v: f32) -> f32 {
  let n = params.twist_count;
  if (n == 0u) { return 0.0; }
  if (v <= stop_v(0u)) { return stop_a(0u); }
  if (v >= stop_v(n - 1u)) { return stop_a(n - 1u); }
  for (var i = 0u; i + 1u < n; i = i + 1u) {
    let lo = stop_v(i);
    let hi = stop_v(i + 1u);
    if (v >= lo && v <= hi) {
      let t = ease((v - lo) / max(hi - lo, 0.000001));
      return stop_a(i) + (stop_a(i + 1u) - stop_a(i)) * t;
    }
  }
  return stop_a(n - 1u);
}

fn twist_rate(v: f32) -> f32 {
  let n = params.twist_count;
  if (n < 2u || v <= stop_v(0u) || v >= stop_v(n - 1u)) { return 0.0; }
  for (var i = 0u; i + 1u < n; i = i + 1u) {
    let lo = stop_v(i);
    let hi = stop_v(i + 1u);
    if (v >= lo && v <= hi) {
      let t = (v - lo) / max(hi - lo, 0.000001);
      var k = 1.0;
      if (params.twist_smooth != 0u) { k = 6.0 * t * (1.0 - t); }
      return (stop_a(i + 1u) - stop_a(i)) * k / max(hi - lo, 0.000001);
    }
  }
  return 0.0;
}

fn rot(a: f32, p: vec2<f32>) -> vec2<f32> {
  return vec2<f32>(p.x * cos(a) - p.y * sin(a), p.x * sin(a) + p.y * cos(a));
}

fn spine(v: f32) -> vec2<f32> { return 0.5 * (c_u0(v) + c_u1(v)); }
fn spine_d(v: f32) -> vec2<f32> { return 0.5 * (d_u0(v) + d_u1(v)); }

fn s_eval(u: f32, v: f32) -> vec2<f32> {
  let plain = patch_eval(u, v);
  if (params.twist_count == 0u) { return plain; }
  let a = twist_angle(v);
  if (a == 0.0) { return plain; }
  let sp = spine(v);
  return sp + rot(a, plain - sp);
}

fn s_du(u: f32, v: f32) -> vec2<f32> {
  if (params.twist_count == 0u) { return patch_du(u, v); }
  return rot(twist_angle(v), patch_du(u, v));
}

fn s_dv(u: f32, v: f32) -> vec2<f32> {
  let plain = patch_dv(u, v);
  if (params.twist_count == 0u) { return plain; }
  let a = twist_angle(v);
  let rate = twist_rate(v);
  if (a == 0.0 && rate == 0.0) { return plain; }
  let sd = spine_d(v);
  let off = patch_eval(u, v) - spine(v);
  let turned = rot(a, off);
  return sd + rot(a, plain - sd) + rate * vec2<f32>(-turned.y, turned.x);
}

fn bilinear_inverse(p: vec2<f32>) -> vec2<f32> {
  let a = c00();
  let b = c10() - a;
  let c = c01() - a;
  let d = a - c10() - c01() + c11();
  let e = p - a;
  let qa = c.y * d.x - c.x * d.y;
  let qb = (c.y * b.x - c.x * b.y) + (e.y * d.x - e.x * d.y);
  let qc = e.y * b.x - e.x * b.y;
  var v = 0.5;
  if (abs(qa) < 1e-9) {
    if (abs(qb) >= 1e-9) { v = -qc / qb; }
  } else {
    let disc = qb * qb - 4.0 * qa * qc;
    if (disc >= 0.0) {
      let r1 = (-qb + sqrt(disc)) / (2.0 * qa);
      let r2 = (-qb - sqrt(disc)) / (2.0 * qa);
      v = r1;
      if (abs(r2 - 0.5) < abs(r1 - 0.5)) { v = r2; }
    }
  }
  var u = 0.5;
  if (abs(b.x + d.x * v) >= 1e-9) {
    u = (e.x - c.x * v) / (b.x + d.x * v);
  } else if (abs(b.y + d.y * v) >= 1e-9) {
    u = (e.y - c.y * v) / (b.y + d.y * v);
  }
  return vec2<f32>(u, v);
}

struct Root {
  uv: vec2<f32>,
  ok: bool,
};

fn newton(p: vec2<f32>, seed: vec2<f32>, robust: bool) -> Root {
  var uv = clamp(seed, vec2<f32>(0.0), vec2<f32>(1.0));
  var steps = 12;
  if (robust) { steps = 16; }
  for (var i = 0; i < steps; i = i + 1) {
    var f: vec2<f32>;
    var ju: vec2<f32>;
    var jv: vec2<f32>;
    if (robust) {
      f = s_eval(uv.x, uv.y) - p;
      ju = s_du(uv.x, uv.y);
      jv = s_dv(uv.x, uv.y);
    } else {
      f = patch_eval(uv.x, uv.y) - p;
      ju = patch_du(uv.x, uv.y);
      jv = patch_dv(uv.x, uv.y);
    }
    if (dot(f, f) < 0.000001) { break; }
    var det = ju.x * jv.y - ju.y * jv.x;
    if (robust) {
      if (abs(det) < 0.001) {
        if (det < 0.0) { det = -0.001; } else { det = 0.001; }
      }
    } else if (abs(det) < 1e-9) {
      return Root(uv, false);
    }
    let du = (-f.x * jv.y + f.y * jv.x) / det;
    let dv = (-ju.x * f.y + ju.y * f.x) / det;
    uv = clamp(uv + vec2<f32>(du, dv), vec2<f32>(-0.5), vec2<f32>(1.5));
  }
  var f: vec2<f32>;
  if (robust) { f = s_eval(uv.x, uv.y) - p; } else { f = patch_eval(uv.x, uv.y) - p; }
  let ok = dot(f, f) < 0.0001 && uv.x >= -0.001 && uv.x <= 1.001 && uv.y >= -0.001 && uv.y <= 1.001;
  return Root(clamp(uv, vec2<f32>(0.0), vec2<f32>(1.0)), ok);
}

fn premul(c: vec4<f32>) -> vec4<f32> {
  return vec4<f32>(c.rgb * c.a, c.a);
}

fn texel(x: i32, y: i32) -> vec4<f32> {
  let cx = u32(clamp(x, 0, i32(params.width) - 1));
  let cy = u32(clamp(y, 0, i32(params.height) - 1));
  return premul(unpack_rgba(in_pixels[cy * params.width + cx]) / 255.0);
}

fn sample_source(p: vec2<f32>) -> vec4<f32> {
  if (params.bilinear == 0u) { return texel(i32(floor(p.x)), i32(floor(p.y))); }
  let f = p - vec2<f32>(0.5);
  let base = floor(f);
  let t = f - base;
  let ix = i32(base.x);
  let iy = i32(base.y);
  let top = mix(texel(ix, iy), texel(ix + 1, iy), t.x);
  let bottom = mix(texel(ix, iy + 1), texel(ix + 1, iy + 1), t.x);
  return mix(top, bottom, t.y);
}

fn sample_strip(u: f32) -> vec4<f32> {
  let centre = c_v0(u) + vec2<f32>(params.base_nx, params.base_ny) * params.sample_offset_px;
  let taps = max(params.band_taps, 1u);
  if (taps <= 1u) { return sample_source(centre); }
  let t = d_v0(u);
  let dir = t / max(length(t), 0.000001);
  var sum = vec4<f32>(0.0);
  for (var k = 0u; k < taps; k = k + 1u) {
    sum = sum + sample_source(centre + dir * ((f32(k) / f32(taps - 1u) - 0.5) * params.band_px));
  }
  return sum / f32(taps);
}

fn s01(x: f32) -> f32 {
  let t = clamp(x, 0.0, 1.0);
  return t * t * (3.0 - 2.0 * t);
}

@compute @workgroup_size(16, 16, 1)
fn main(@builtin(global_invocation_id) id: vec3<u32>) {
  if (id.x >= params.width || id.y >= params.height) { return; }
  let index = id.y * params.width + id.x;
  let passthrough = in_pixels[index];
  let p = vec2<f32>(f32(id.x) + 0.5, f32(id.y) + 0.5);
  let seed0 = bilinear_inverse(p);
  let robust = params.self_overlap != 0u;
  var best = Root(vec2<f32>(0.0), false);
  var first = newton(p, seed0, robust);
  if (first.ok) { best = first; }
  if (!robust) {
    for (var k = 0; k < 4; k = k + 1) {
      let r = newton(p, vec2<f32>(seed0.x, 0.125 + 0.25 * f32(k)), false);
      if (r.ok && (!best.ok || r.uv.y > best.uv.y)) { best = r; }
    }
  } else {
    for (var i = 0; i < 4; i = i + 1) {
      var us = array<f32, 4>(0.15, 0.4, 0.6, 0.85);
      for (var j = 0; j < 6; j = j + 1) {
        var vs = array<f32, 6>(0.08, 0.25, 0.42, 0.58, 0.75, 0.92);
        let r = newton(p, vec2<f32>(us[i], vs[j]), true);
        if (r.ok && (!best.ok || r.uv.y > best.uv.y)) { best = r; }
      }
    }
  }
  if (!best.ok || best.uv.y > params.extent) {
    out_pixels[index] = passthrough;
    return;
  }
  let u = best.uv.x;
  let v = best.uv.y;
  var su: f32;
  var sv: f32;
  if (robust) {
    su = length(s_du(u, v));
    sv = length(s_dv(u, v));
  } else {
    su = length(patch_du(u, v));
    sv = length(patch_dv(u, v));
  }
  let side = min(u, 1.0 - u) * max(su, 0.001);
  let base_d = v * max(sv, 0.001);
  let cut_d = (params.extent - v) * max(sv, 0.001);
  var alpha = min(s01(side + 0.5), min(s01(base_d + 0.5), s01(cut_d + 0.5)));
  if (params.feather_px > 0.5) { alpha = min(alpha, s01(side / params.feather_px)); }
  if (params.start_feather_px > 0.5) { alpha = min(alpha, s01(base_d / params.start_feather_px)); }
  if (params.end_feather_px > 0.5) { alpha = min(alpha, s01(cut_d / params.end_feather_px)); }
  if (alpha <= 0.0) {
    out_pixels[index] = passthrough;
    return;
  }
  let ribbon = sample_strip(u);
  let mixed = mix(premul(unpack_rgba(passthrough) / 255.0), ribbon, alpha);
  var outc = vec4<f32>(0.0);
  if (mixed.a > 0.0) { outc = vec4<f32>(mixed.rgb / mixed.a, mixed.a); }
  out_pixels[index] = pack_rgba(clamp(outc, vec4<f32>(0.0), vec4<f32>(1.0)) * 255.0);
}
