// The particle field program (after particle_common.wgsl): grains that sit in a field
// computed per particle (cymatic sand 6, magnetic filings 10, stipple fields 12) and the
// one connected liquid surface (faraday liquid 11).

fn hash3(x: u32, y: u32, s: u32) -> u32 {
  var h = x * 0x27d4eb2du + y * 0x9e3779b9u + s * 0x85ebca6bu;
  h ^= h >> 15u;
  h *= 0x85ebca6bu;
  h ^= h >> 13u;
  h *= 0xc2b2ae35u;
  h ^= h >> 16u;
  return h;
}

fn cell_rand(cell: vec2i, salt: u32) -> f32 {
  return f32(hash3(bitcast<u32>(cell.x), bitcast<u32>(cell.y), P.seed + salt) & 0xFFFFFFu) /
         16777215.0;
}

fn q4(a: f32, b: f32, c: f32, d: f32) -> f32 {
  var q = array(a, b, c, d);
  return q[min(P.quality, 3u)];
}

// Nearest-pixel source sample (rounded, clamped).
fn source_nearest(p: vec2f) -> vec4f {
  return pixel_at(i32(round(p.x - 0.5)), i32(round(p.y - 0.5)));
}

fn source_luma01(p: vec2f) -> f32 {
  let f = fract(p - 0.5);
  let base = floor(p - 0.5) + 0.5;
  let a = source_nearest(base);
  let b = source_nearest(base + vec2f(1.0, 0.0));
  let c = source_nearest(base + vec2f(0.0, 1.0));
  let d = source_nearest(base + vec2f(1.0, 1.0));
  let m = mix(mix(vec4f(a.rgb * a.a, a.a), vec4f(b.rgb * b.a, b.a), f.x),
              mix(vec4f(c.rgb * c.a, c.a), vec4f(d.rgb * d.a, d.a), f.x), f.y);
  if (m.a <= 0.00001) { return 0.0; }
  return luma(m.rgb / m.a);
}

// ---- cymatic plate ----

// The eased phase: three stable intervals, smoothstep inside each. Returns (interval, p).
fn cymatic_phase() -> vec2f {
  let x = fract(P.phase) * 3.0;
  let k = floor(x);
  return vec2f(k, smoothstep(0.0, 1.0, x - k));
}

// The standing value of one variant of one pattern family at the normalised position q.
fn family(pattern: u32, q: vec2f, f: f32, variant: f32, span: f32) -> f32 {
  let r = length(q);
  let th = atan2(q.y, q.x);
  let a = floor(f * (1.0 + 0.5 * variant)) + 1.0;
  let b = a + 1.0 + variant;
  let ox = span * sin(variant * 2.1);
  let oy = span * cos(variant * 1.7);
  switch (pattern) {
    case 1u: { return sin(TAU * f * (1.0 + 0.35 * variant) * r + ox); }
    case 2u: { return sin(TAU * f * r + ox) * cos((3.0 + 2.0 * variant) * th + oy); }
    case 3u: {
      let u = (q.x + q.y) * 0.7071;
      let v = (q.x - q.y) * 0.7071;
      return sin(PI * a * u + 0.4 * sin(PI * v) + ox) * sin(PI * a * v + oy);
    }
    case 4u: {
      let plate = cos(a * PI * q.x) * cos(b * PI * q.y) - cos(b * PI * q.x) * cos(a * PI * q.y);
      let buzz = sin(TAU * f * 3.0 * q.x) * sin(TAU * f * 3.0 * q.y) + sin(TAU * f * 4.0 * r);
      return mix(buzz * 0.5, plate, 0.7);
    }
    case 5u: {
      let c = cos(PI / 8.0);
      let s = sin(PI / 8.0);
      let q2 = vec2f(c * q.x - s * q.y, s * q.x + c * q.y);
      return 0.5 * (cos(PI * a * q.x + ox) * cos(PI * a * q.y + oy) + cos(PI * a * q2.x) * cos(PI * a * q2.y));
    }
    case 6u: {
      let k = TAU * f * (1.0 + 0.3 * variant);
      return cos(k * r + ox) * cos((2.0 + variant) * th) / sqrt(1.0 + 0.42 * k * r);
    }
    case 7u: {
      let aspect = f32(P.width) / max(f32(P.height), 1.0);
      return sin(PI * a * (q.x / aspect + 0.5) + ox) * sin(PI * b * (q.y * aspect + 0.5) + oy);
    }
    case 8u: {
      var w1 = 0.0;
      var w2 = 0.0;
      for (var i = 0; i < 3; i++) {
        let ang = f32(i) * TAU / 3.0;
        let ang2 = ang + PI / 12.0;
        w1 += cos(TAU * f * dot(q, vec2f(cos(ang), sin(ang))) + ox);
        w2 += cos(TAU * f * dot(q, vec2f(cos(ang2), sin(ang2))) + oy);
      }
      return (w1 - w2) / 3.0;
    }
    default: {
      let chladni = cos(a * PI * q.x + ox) * cos(b * PI * q.y + oy) - cos(b * PI * q.x + ox) * cos(a * PI * q.y + oy);
      return 0.5 * (chladni + sin(PI * a * q.x) * sin(PI * b * q.y));
    }
  }
}

fn plate_value(p: vec2f) -> f32 {
  let q = (p - centre()) / min_dim();
  let f = max(P.frequency, 0.25);
  let span = mix(0.12, 0.68, P.drive) * sin(TAU * fract(P.phase));
  let ph = cymatic_phase();
  var w = vec3f(1.0 - ph.y, ph.y, 0.0);
  if (ph.x == 1.0) { w = vec3f(0.0, 1.0 - ph.y, ph.y); }
  if (ph.x == 2.0) { w = vec3f(ph.y, 0.0, 1.0 - ph.y); }
  let pat = P.cymatic_pattern;
  var v = w.x * family(pat, q, f, 0.0, span) + w.y * family(pat, q, f, 1.0, span) +
          w.z * family(pat, q, f, 2.0, span);
  if (pat == 0u) { v = mix(v, sin(TAU * f * length(q)), 0.72 * P.wave_mix * 0.5); }
  if (pat == 1u) { v = mix(v, family(0u, q, f, 0.0, span), 0.22 * P.wave_mix); }
  if (pat == 3u) { v = mix(v, family(0u, q, f, 1.0, span), 0.3 * P.wave_mix); }
  return v;
}

fn plate_vibration() -> f32 {
  var vib = mix(0.82, 1.2, sin(TAU * fract(P.phase)) * 0.5 + 0.5);
  if (P.cymatic_pattern == 1u) { vib *= 1.15; }
  if (P.cymatic_pattern == 4u) { vib *= 0.85 + 0.3 * (0.5 + 0.5 * sin(8.0 * TAU * fract(P.phase))); }
  return vib;
}

fn plate_gains() -> vec3f {
  var g = array(vec3f(0.14, 0.16, 1.0), vec3f(1.18, 0.42, 2.0), vec3f(0.52, 0.38, 1.0),
                vec3f(0.28, 0.32, 1.0), vec3f(0.58, 1.65, 3.0), vec3f(0.38, 0.34, 2.0),
                vec3f(0.92, 0.36, 2.0), vec3f(0.3, 0.28, 1.0), vec3f(0.72, 0.52, 2.0));
  return g[min(P.cymatic_pattern, 8u)];
}

// ---- magnetic field ----

struct Magnet {
  dir: vec2f,
  strength: f32,
  line: f32,
  // The offset that moves a grain onto the nearest field line (in pixels).
  snap: vec2f,
};

fn magnet_at(p: vec2f) -> Magnet {
  let md = min_dim();
  let axis = angle_dir();
  let a = centre() + axis * md * mix(0.06, 0.32, P.spread);
  let b = centre() - axis * md * mix(0.06, 0.32, P.spread);
  let floor2 = 0.00035 * md * md;
  let da = p - a;
  let db = p - b;
  let side = vec2f(-axis.y, axis.x);
  let t = TAU * fract(P.phase);
  let field = da / max(dot(da, da), floor2) - db / max(dot(db, db), floor2) +
              axis * (0.0008 + 0.0018 * P.coherence) +
              side * sin((p.x + p.y) * 0.006 + t) * 0.0012 * P.turbulence;
  var m: Magnet;
  m.dir = normalize(field + vec2f(1e-9, 0.0));
  m.strength = clamp(length(field) * md * mix(18.0, 74.0, P.coherence), 0.0, 1.0);
  let potential = log(length(da) + 1.0) - log(length(db) + 1.0);
  let k = mix(4.5, 18.0, P.coherence);
  let arg = potential * k + sin(t) * mix(0.08, 0.46, P.speed);
  m.line = pow(1.0 - abs(sin(arg)), mix(3.4, 0.72, P.turbulence));
  let grad = da / max(length(da) * (length(da) + 1.0), 1e-6) - db / max(length(db) * (length(db) + 1.0), 1e-6);
  let g2 = max(dot(grad, grad), 1e-12);
  let residual = arg - round(arg / PI) * PI;
  m.snap = -grad * (residual / k) / g2;
  return m;
}

// ---- stipple maps ----

fn value_noise(p: vec2f) -> f32 {
  let i = vec2i(floor(p));
  let f = fract(p);
  let u = f * f * (3.0 - 2.0 * f);
  let a = cell_rand(i, 911u);
  let b = cell_rand(i + vec2i(1, 0), 911u);
  let c = cell_rand(i + vec2i(0, 1), 911u);
  let d = cell_rand(i + vec2i(1, 1), 911u);
  return mix(mix(a, b, u.x), mix(c, d, u.x), u.y);
}

fn stipple_centre() -> vec2f {
  if (P.field_source != 0u || P.stipple_pattern == 3u || P.stipple_pattern == 5u) {
    return vec2f(f32(P.width), f32(P.height)) * 0.5;
  }
  return centre();
}

fn stipple_scalar(pos: vec2f) -> f32 {
  let md = min_dim();
  let p = (pos - stipple_centre()) / md;
  let uv = pos / vec2f(f32(P.width), f32(P.height));
  let r = length(p);
  let th = atan2(p.y, p.x);
  let F = max(P.frequency, 0.25);
  let t = TAU * fract(P.phase);
  switch (P.stipple_pattern) {
    case 1u: {
      let loop_offset = 0.35 * vec2f(cos(t), sin(t));
      let w = p * F * 3.0 + loop_offset;
      let warp = vec2f(value_noise(w + 7.1), value_noise(w + 3.3)) - 0.5;
      let q = w + warp * 1.2;
      let n = 0.62 * value_noise(q) + 0.27 * value_noise(q * 2.03) + 0.11 * value_noise(q * 4.1);
      return (n - 0.5) * 4.2;
    }
    case 2u: {
      return sin(TAU * 1.45 * F * r - t) + 0.72 * cos(mix(5.0, 13.0, P.coherence) * th) * exp(-r * 2.0) +
             0.32 * sin(TAU * F * 1.07 * (p.x * 0.8 + p.y * 0.6) + t * 0.5);
    }
    case 3u: {
      let bend = 0.08 * sin(TAU * p.y * 1.3 + t);
      return sin(TAU * F * (p.x + bend)) + 0.25 * p.y + 0.18 * cos(18.0 * p.y + t);
    }
    case 4u: {
      let trunk = exp(-abs(p.x + 0.1 * sin(p.y * 6.0 + t)) * 12.0);
      let branch = pow(abs(cos(2.5 * th + r * F * 4.0)), 8.0) * exp(-r * 2.5);
      let eddy = 0.3 * sin(TAU * F * r * 2.0 - t);
      return 1.6 * (trunk + branch) + eddy - 0.4;
    }
    case 5u: {
      return (sin(TAU * F * p.x + t) + sin(TAU * F * (0.5 * p.x + 0.866 * p.y) - t * 0.7) +
              sin(TAU * F * (-0.5 * p.x + 0.866 * p.y) + t * 0.4)) / 1.5;
    }
    default: {
      let swirl = sin(3.0 * th + TAU * F * r - t) * exp(-r * 1.5);
      return 0.6 * sin(TAU * F * (uv.x + 0.15 * sin(TAU * uv.y + t))) +
             0.5 * sin(TAU * F * 1.3 * (uv.y + 0.12 * cos(TAU * uv.x - t))) + 0.6 * swirl;
    }
  }
}

// (gate, gradient x, gradient y, scalar)
fn stipple_field(pos: vec2f) -> vec4f {
  let e = max(1.0, 0.0025 * min_dim());
  let contour_sharp = mix(0.22, 0.075, P.coherence);
  var s = stipple_scalar(pos);
  var g = vec2f(stipple_scalar(pos + vec2f(e, 0.0)) - stipple_scalar(pos - vec2f(e, 0.0)),
                stipple_scalar(pos + vec2f(0.0, e)) - stipple_scalar(pos - vec2f(0.0, e))) / (2.0 * e);
  // Contour bands: closeness of the scalar to its nearest whole level.
  let contour = 1.0 - smoothstep(contour_sharp * 0.5, contour_sharp, abs(fract(s + 0.5) - 0.5));
  var gate = max(0.72 * smoothstep(-0.35, 0.85, s), contour * mix(0.35, 0.95, P.drive));
  if (P.stipple_pattern == 1u) { gate = contour; }
  if (P.stipple_pattern == 3u) { gate = smoothstep(0.55, 0.95, s); }
  if (P.field_source != 0u) {
    let l = source_luma01(pos);
    let le = vec2f(source_luma01(pos + vec2f(e, 0.0)) - source_luma01(pos - vec2f(e, 0.0)),
                   source_luma01(pos + vec2f(0.0, e)) - source_luma01(pos - vec2f(0.0, e))) / (2.0 * e);
    let edge = clamp(length(le) * e * 3.2, 0.0, 1.0);
    let lc = 1.0 - smoothstep(contour_sharp * 0.5, contour_sharp, abs(fract(l * max(P.frequency, 0.25) + 0.5) - 0.5));
    let src_gate = clamp(max(max(l, edge), lc * 0.5), 0.0, 1.0);
    if (P.field_source == 1u) {
      gate = src_gate;
      g = le * min_dim();
      s = l;
    } else {
      gate = max(0.76 * gate, src_gate);
      g = mix(g, le * min_dim(), 0.52);
    }
  }
  return vec4f(clamp(gate, 0.0, 1.0), g, s);
}

// ---- vertex stage ----

fn cap_offset(offset: vec2f, pitch: f32, envelope: f32, margin: f32) -> vec2f {
  let cap = pitch * max(0.35, envelope - margin);
  let len = length(offset);
  if (len <= cap) { return offset; }
  return offset * (cap / len);
}

fn grain_tint(r: f32, src: vec3f, t: f32, fallback: vec3f) -> vec3f {
  return with_source(mode_tint(r, src, t, select(fallback, src, P.color_mode == 0u && P.mode == 12u)), src);
}

fn liquid_quad(vi: u32) -> VOut {
  var o = rejected();
  let c = quad_corner(vi);
  o.pos = vec4f(c, 0.0, 1.0);
  o.local = vec2f((c.x * 0.5 + 0.5) * f32(P.width), (0.5 - c.y * 0.5) * f32(P.height));
  o.extra = vec4f(0.0, 0.0, 11.0, 0.0);
  return o;
}

@vertex
fn field_vs(@builtin(vertex_index) vi: u32, @builtin(instance_index) instance: u32) -> VOut {
  if (P.mode == 11u) { return liquid_quad(vi); }
  let lanes = select(1u, 2u, P.mode == 6u);
  let lane = instance % lanes;
  let cell_index = instance / lanes;
  let gw = max(P.raster_grid_width, 1u);
  let cell = vec2i(i32(cell_index % gw), i32(cell_index / gw)) - i32(P.raster_grid_padding);
  let salt = 409u * lane;
  if (lane == 1u && P.loose_grains <= 0.0001) { return rejected(); }
  let md = min_dim();

  var pitch: f32;
  var envelope: f32;
  var margin = 1.4;
  if (P.mode == 6u) {
    pitch = max(2.0, P.particle_size * mix(5.7, 2.35, P.density) * q4(1.38, 1.15, 0.95, 0.82));
    envelope = f32(min(P.quality, 3u) + 1u);
    margin = 0.75;
  } else if (P.mode == 10u) {
    pitch = max(1.8, P.particle_size * mix(5.2, 1.85, P.density) * q4(1.18, 1.0, 0.86, 0.72));
    envelope = 0.0;  // from the filing's footprint, below
    margin = 2.25 + 0.35 * P.coherence;
  } else {
    pitch = max(2.0, P.particle_size * mix(6.4, 2.45, P.density) * q4(1.2, 1.0, 0.9, 0.82));
    envelope = f32(min(P.quality, 3u) + 3u);
  }
  let jitter = vec2f(cell_rand(cell, 11u + salt), cell_rand(cell, 13u + salt));
  let base = (vec2f(cell) + 0.5) * pitch + (jitter - 0.5) * pitch * mix(0.35, 1.15, P.spread);
  let r = cell_rand(cell, 17u + salt);
  var radius = max(0.4, P.particle_size * (0.65 + r * mix(0.25, 1.15, P.spread)));
  var gate = clamp(P.density * 1.08 + 0.08, 0.0, 1.0);
  let a = cell_rand(cell, 19u + salt);
  var offset = vec2f(0.0);
  var dir = angle_dir();
  var alpha = 1.0;
  var field = vec4f(0.0);
  var t_value = 0.0;
  var fallback = vec3f(1.0);
  var half = vec2f(radius * 1.65 + 0.75);
  var curvature = 0.0;  // of a streak filing's centre line, per pixel along it
  let t = TAU * fract(P.phase);

  if (P.mode == 6u) {
    let e = 0.5;
    let v = plate_value(base);
    let vib = plate_vibration();
    let g = vec2f(plate_value(base + vec2f(e, 0.0)) - plate_value(base - vec2f(e, 0.0)),
                  plate_value(base + vec2f(0.0, e)) - plate_value(base - vec2f(0.0, e))) / (2.0 * e) * md;
    let energy = clamp(abs(v) * vib, 0.0, 1.0);
    let node = 1.0 - smoothstep(0.0, mix(0.5, 0.045, P.node_sharpness), energy);
    let gs = g * sign(v);
    field = vec4f(node, energy, gs / max(1.0, length(gs)));
    let gains = plate_gains();
    let rel = base - centre();
    let radial = normalize(rel + vec2f(1e-4, 0.0));
    let mobility = mix(1.0, 0.15, node * P.settling);
    // A projection towards the nearest node line (a Newton step on the standing value).
    let settle = -gs * energy / (dot(gs, gs) + 0.25) * md * P.settling * mix(0.15, 1.0, P.drive);
    let pulse = sin(length(rel) / md * P.frequency * TAU * mix(1.0, 2.4, P.drive) - t * gains.z);
    let tremor = (vec2f(cell_rand(cell, 23u + salt), cell_rand(cell, 29u + salt)) - 0.5) * sin(t * 7.0 + r * TAU);
    offset = settle + (tremor * pitch * 0.3 + radial * pulse * pitch * 0.2 * gains.x +
                       vec2f(sin(t * 16.0 + r * 40.0), cos(t * 13.0 + r * 31.0)) * pitch * 0.08 * gains.y) * mobility * energy;
    alpha *= mix(0.06, 1.9, pow(node, mix(0.35, 2.65, P.node_sharpness))) * mix(0.72, 1.18, P.drive);
    if (lane == 1u) {
      let pulse_cell = mix(0.7, 1.85, cell_rand(cell, 31u + salt));
      gate = P.loose_grains * mix(0.035, 0.19, P.density) * mix(0.95, 1.55, P.drive) * pulse_cell;
      let pressure = smoothstep(0.12, 1.0, energy);
      offset = (gs / max(length(gs), 1e-3) + radial) * pressure * pitch * (0.5 + r) * (1.0 - node);
      radius *= mix(0.34, 0.64, P.loose_grains);
      alpha = 0.6 + 0.4 * sin(t * 9.0 + r * TAU);
      half = vec2f(radius * 1.65 + 0.75);
    }
    fallback = vec3f(214.0 + 24.0 * r, 194.0 + 20.0 * r, 142.0 + 16.0 * r) / 255.0;
    t_value = select(energy, node, P.gradient_source == 3u);
  } else if (P.mode == 10u) {
    let m = magnet_at(base);
    dir = m.dir;
    let side = vec2f(-dir.y, dir.x);
    let slide = dir * sin(t + r * TAU) * pitch * mix(0.2, 1.2, P.speed);
    let chatter = side * (cell_rand(cell, 37u) - 0.5) * pitch * 0.3 * P.turbulence;
    offset = slide + chatter + m.snap * mix(0.2, 0.8, P.coherence);
    alpha *= mix(0.78, 1.24, P.coherence) * (0.72 + 0.38 * max(m.strength, m.line));
    field = vec4f(m.strength, m.line, dir);
    let half_len = radius * mix(0.8, 2.3, P.coherence) * mix(0.55, 1.25, r);
    half = vec2f(max(half_len + 0.75, radius * 1.65 + 0.75), radius * 1.65 + 0.75);
    var outer = half.x;
    if (P.particle_shape == 6u) {
      // A streak: the filing drawn out along its field line, the longer the stronger and more
      // ordered the field and the faster the grain slides, within the streak footprint of
      // radius x 12 + 1. It bends with the field line: the turn of the field direction
      // between its two ends over its length is its curvature.
      let chain = half_len * (1.0 + (2.0 + 3.0 * P.coherence) * max(m.strength, m.line));
      let trail = abs(cos(t + r * TAU)) * pitch * mix(0.2, 1.2, P.speed) * 0.5;
      outer = radius * 12.0 + 1.0;
      half.x = min(max(chain + trail, half_len) + 0.75, outer);
      let reach = half.x - 0.75;
      let front = magnet_at(base + dir * reach).dir;
      let back = magnet_at(base - dir * reach).dir;
      let turn = clamp(atan2(back.x * front.y - back.y * front.x, dot(back, front)), -1.2, 1.2);
      curvature = turn / max(2.0 * reach, 1.0);
      half.y += abs(0.5 * curvature * reach * reach);
    }
    envelope = min(9.0, max(f32(min(P.quality, 3u) + 4u), ceil(outer / pitch) + 4.0));
    fallback = vec3f(0.42, 0.44, 0.47) + vec3f(0.35) * m.line;
    t_value = m.strength;
  } else {
    let pop = value_noise(base / (pitch * 6.0) + 3.7);
    let warp = (vec2f(value_noise(base / (pitch * 9.0)), value_noise(base / (pitch * 9.0) + 5.2)) - 0.5) * pitch * 3.0 * P.spread;
    let pbase = base + warp;
    let fs = stipple_field(pbase);
    gate *= mix(0.62, 1.22, pop) * mix(0.18, 1.36, fs.x);
    alpha *= smoothstep(0.0, 0.04, fs.x);
    var drift = vec2f(0.0);
    for (var k = 0u; k < 3u; k++) {
      let vc = vec2f(f32(P.width) * cell_rand(vec2i(i32(k), 0), 53u), f32(P.height) * cell_rand(vec2i(i32(k), 1), 53u));
      let rel = pbase - vc;
      let w = exp(-dot(rel, rel) / (0.08 * md * md));
      let hand = select(-1.0, 1.0, cell_rand(vec2i(i32(k), 2), 59u) > 0.5);
      drift += vec2f(-rel.y, rel.x) * hand * w * 0.35 * sin(t + f32(k));
    }
    let gdir = normalize(fs.yz + vec2f(1e-6, 0.0));
    drift += angle_dir() * md * 0.03 * P.speed * sin(t + r * TAU) +
            mix(gdir, vec2f(-gdir.y, gdir.x), P.wave_mix) * md * 0.02 * P.drive;
    let lim = 0.27 * md;
    if (length(drift) > lim) { drift *= lim / length(drift); }
    offset = warp + drift * (1.0 - P.reassembly);
    let vel = clamp(length(drift) / (0.75 * md) * 8.0, 0.0, 1.0);
    radius *= mix(1.0, mix(0.72, 1.82, vel), P.velocity_size);
    half = vec2f(radius * 0.5 + 1.35);
    field = vec4f(fs.x, vel, fs.w, 0.0);
    t_value = select(fs.x, vel, P.gradient_source == 4u);
  }
  alpha *= smoothstep(a - 0.035, a + 0.035, gate);
  if (alpha <= 0.0001) { return rejected(); }
  if (P.mode != 12u) { offset = cap_offset(offset, pitch, envelope, margin); }
  var pos = base + offset;
  // Reassembly returns grains to their base; stipple dots already scale their motion by it.
  if (P.mode != 12u) { pos = mix(pos, base, clamp(P.reassembly, 0.0, 1.0)); }
  let src = source_nearest(pos).rgb;
  if (P.gradient_source == 0u) { t_value = luma(src); }
  if (P.gradient_source == 1u) { t_value = r; }
  var o = place_quad(vi, pos, dir, half);
  o.shape = vec4f(radius, curvature, r, fract(P.phase));
  o.color = vec4f(grain_tint(r, src, t_value, fallback), clamp(alpha, 0.0, 1.0));
  o.extra = vec4f(half, f32(P.mode), f32(lane));
  o.field = field;
  return o;
}

// ---- fragment stage ----

fn soft_disc(d: f32, radius: f32, soft: f32) -> f32 {
  return 1.0 - smoothstep(radius - soft, radius + soft, d);
}

fn grain_surface(v: VOut) -> vec2f {
  let d = length(v.local);
  let th = atan2(v.local.y, v.local.x);
  let radius = v.shape.x;
  let facet = radius * (0.82 + 0.18 * cos(6.0 * th + v.shape.z * TAU));
  let light = 0.7 + 0.4 * dot(normalize(v.local + vec2f(1e-4)), vec2f(-0.6, -0.8));
  return vec2f(soft_disc(d, facet, 0.75), light);
}

fn decode_srgb(c: vec3f) -> vec3f {
  return select(pow((c + 0.055) / 1.055, vec3f(2.4)), c / 12.92, c <= vec3f(0.04045));
}

fn encode_srgb(c: vec3f) -> vec3f {
  let x = clamp(c, vec3f(0.0), vec3f(1.0));
  return select(1.055 * pow(x, vec3f(1.0 / 2.4)) - 0.055, x * 12.92, x <= vec3f(0.0031308));
}

fn liquid_height(p: vec2f) -> f32 {
  let md = min_dim();
  let f = max(0.25, P.frequency) * mix(0.72, 1.42, P.coherence);
  let a = radians(P.angle);
  let rel = (p - centre()) / md;
  let u = vec2f(cos(a) * rel.x + sin(a) * rel.y, -sin(a) * rel.x + cos(a) * rel.y);
  let shift = vec2f(cell_rand(vec2i(0, 0), 61u), cell_rand(vec2i(1, 0), 61u)) * 0.25;
  let t = TAU * fract(P.phase);
  let dist = P.turbulence * 0.15 * vec2f(sin(u.y * 9.0 + t), cos(u.x * 7.0 - t));
  let w = u + shift + dist;
  let stripes = 0.5 * (cos(TAU * f * w.x + t) + cos(TAU * f * w.x * 1.03 - t));
  let cells = 0.25 * (cos(TAU * f * w.x + t) + cos(TAU * f * w.y - t) +
                      cos(TAU * f * (w.x + w.y) * 0.7071) + cos(TAU * f * (w.x - w.y) * 0.7071 + t));
  let wave = mix(stripes, cells, clamp(P.depth, 0.0, 1.0));
  let ripple = P.particle_size * P.spread * 0.075 * sin(TAU * f * 6.0 * length(w) - 2.0 * t);
  return (md * mix(0.008, 0.032, P.density) * cos(PI * wave) + ripple) * (1.0 - P.reassembly);
}

fn linear_source(p: vec2f) -> vec4f {
  let s = source_at(p);
  return vec4f(decode_srgb(s.rgb) * s.a, s.a);
}

fn liquid_fs(p: vec2f) -> vec4f {
  let md = min_dim();
  let e = max(0.75, md / 1500.0);
  let h = liquid_height(p);
  let hx = liquid_height(p + vec2f(e, 0.0));
  let hy = liquid_height(p + vec2f(0.0, e));
  let n = normalize(vec3f(-(hx - h) / e, -(hy - h) / e, 1.0));
  let l = normalize(vec3f(-0.42, -0.6, 0.72));
  let fresnel = 0.025 + 0.975 * pow(1.0 - n.z, 5.0);
  let hv = normalize(l + vec3f(0.0, 0.0, 1.0));
  let highlight = pow(max(dot(n, hv), 0.0), mix(24.0, 120.0, P.coherence)) * mix(0.12, 0.85, P.glow);
  let refr = linear_source(p + n.xy * md * 0.025 * P.depth);
  let field = clamp(h / (0.04 * md) + 0.5, 0.0, 1.0);
  let absorb = exp(-vec3f(0.22, 0.095, 0.06) * P.depth * mix(0.4, 1.5, field));
  let src = source_at(p).rgb;
  let deep = mix(vec3f(0.02, 0.1, 0.3), vec3f(0.92, 0.97, 1.0), field);
  let tint = decode_srgb(with_source(mode_tint(field, src, field, deep), src));
  let body = mix(refr.rgb / max(refr.a, 1e-4) * absorb, tint, (1.0 - P.source_influence) * 0.45);
  let colour = body + vec3f(0.035, 0.06, 0.075) * fresnel + vec3f(highlight) + tint * 0.025 * P.depth;
  let coverage = mix(0.12, 0.88, P.density) * mix(0.82, 1.0, field) * smoothstep(0.0, 0.08, P.density);
  return vec4f(encode_srgb(colour), clamp(coverage, 0.0, 1.0));
}

@fragment
fn field_fs(v: VOut) -> @location(0) vec4f {
  if (u32(v.extra.z) == 11u) {
    let c = liquid_fs(v.local);
    if (c.a <= 0.0001) { discard; }
    return vec4f(c.rgb, c.a);
  }
  var cov = vec2f(0.0, 1.0);
  var material = v.color.rgb;
  let mode = u32(v.extra.z);
  let d = length(v.local);
  let radius = v.shape.x;
  if (mode == 6u) {
    cov = grain_surface(v);
  } else if (mode == 10u) {
    let half_len = max(v.extra.x - 0.75, radius);
    let wobble = sin(v.local.x / max(half_len, 0.5) * PI * 2.0 + v.shape.z * TAU) * radius * 0.08;
    let half_w = radius * mix(0.22, 0.48, 1.0 - 0.45 * P.coherence);
    // A streak's centre line follows the field line (curvature 0 for the other shapes).
    let bend = 0.5 * v.shape.y * v.local.x * v.local.x;
    let q = vec2f(max(abs(v.local.x) - (half_len - half_w), 0.0), v.local.y - wobble - bend);
    if (P.particle_shape == 6u) {
      cov.x = 1.0 - smoothstep(half_w - 0.35, half_w + 0.35, length(q));
    } else if (P.particle_shape == 2u) {
      cov.x = soft_disc(length(q), half_w, 0.9);
    } else if (P.particle_shape == 3u) {
      cov.x = clamp(soft_disc(length(q), half_w * 0.7, 0.7) + exp(-pow((length(q) - half_w) / 0.6, 2.0)) * 0.6, 0.0, 1.0);
    } else if (P.particle_shape == 4u) {
      cov.x = clamp(soft_disc(length(q), half_w * 0.5, 0.6) + exp(-length(q) / max(half_w, 0.5)) * (0.5 + 0.5 * sin(P.phase * TAU * 3.0 + v.shape.z * 20.0)), 0.0, 1.0);
    } else if (P.particle_shape == 5u) {
      cov.x = soft_disc(length(q), half_w, 1.6) * 0.7;
    } else {
      cov.x = soft_disc(length(q), half_w, 0.75);
    }
    let across = clamp(v.local.y / max(half_w, 0.3), -1.0, 1.0);
    let nrm = vec3f(0.0, across, sqrt(max(0.0, 1.0 - across * across)));
    let ld = max(dot(nrm, normalize(vec3f(-0.3, -0.5, 0.8))), 0.0);
    let steel = mix(vec3f(0.08, 0.085, 0.09), 0.22 * v.color.rgb, 0.45) * (0.55 + 0.65 * ld) +
                v.color.rgb * 0.6;
    let highlight = pow(ld, mix(18.0, 64.0, P.coherence)) * mix(0.1, 0.45, P.glow);
    material = steel + vec3f(highlight);
    cov.x *= mix(0.12, 1.0, pow(v.field.y, 1.1));
  } else {
    cov.x = 1.0 - smoothstep(radius * 0.5 - 0.3, radius * 0.5 + 0.3, d);
  }
  let alpha = clamp(cov.x * v.color.a, 0.0, 1.0);
  if (alpha <= 0.0001) { discard; }
  return vec4f(material * cov.y, alpha);
}
