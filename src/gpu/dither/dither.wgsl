// Screen dithering of one frame: per pixel a threshold (ordered matrix per cell, a hash of
// the cell and the seed, or the procedural field at the full-resolution pixel) biases the
// tone-curved colour, which snaps to the nearest target (levels per channel, a luminance
// band, or a palette by rgb, weighted, luminance or OKLab distance; ties keep the first
// entry; palette cycling rotates the colour written). The CPU twin is the dither effect's
// screen kernel; only the random hash differs from it.
// Composed behind the "packed-rgba" fragment (unpack_rgba, pack_rgba).

struct DitherParams {
  width: u32,
  height: u32,
  matrix_size: u32,
  count: u32,
  quant_mode: u32,
  distance_mode: u32,
  random: u32,
  seed_lo: u32,
  seed_hi: u32,
  cell: u32,
  identity_gamma: u32,
  cycle_offset: u32,
  gamma: f32,
  spacing: f32,
  strength: f32,
  luminance_threshold: f32,
  procedural: u32,
  field_pattern_id: u32,
  field_cos: f32,
  field_sin: f32,
  field_inv_scale: f32,
  field_coord_scale: f32,
  field_cx: f32,
  field_cy: f32,
  field_intensity: f32,
  field_phase: f32,
  field_warp_source: u32,
  field_warp_amount: f32,
  field_blend_mode: u32,
  field_secondary_pattern_id: u32,
  field_secondary_inv_scale: f32,
  field_secondary_cos: f32,
  field_secondary_sin: f32,
  field_secondary_intensity: f32,
  field_secondary_phase: f32,
  bg_r: f32,
  bg_g: f32,
  bg_b: f32,
  palette_band: u32,
  pad2: f32,
  pad3: f32,
};

@group(0) @binding(0) var<uniform> P: DitherParams;
@group(0) @binding(1) var<storage, read> in_px: array<u32>;
@group(0) @binding(2) var<storage, read> thresholds: array<f32>;
@group(0) @binding(3) var<storage, read> pal_adj: array<vec4<f32>>;
@group(0) @binding(4) var<storage, read> pal_orig: array<vec4<f32>>;
@group(0) @binding(5) var<storage, read_write> out_px: array<u32>;

const TAU: f32 = 6.2831853;

fn luma(c: vec3<f32>) -> f32 {
  return 0.2126 * c.x + 0.7152 * c.y + 0.0722 * c.z;
}

fn luma_at(x: i32, y: i32) -> f32 {
  let cx = clamp(x, 0, i32(P.width) - 1);
  let cy = clamp(y, 0, i32(P.height) - 1);
  return luma(unpack_rgba(in_px[u32(cy) * P.width + u32(cx)]).xyz) / 255.0;
}

fn hash01(ix: i32, iy: i32) -> f32 {
  var h: u32 = (bitcast<u32>(ix) * 0x9E3779B9u) ^ (bitcast<u32>(iy) * 0x85EBCA6Bu);
  h = h ^ (h >> 15u);
  h = h * 0x2C1B3C6Du;
  h = h ^ (h >> 12u);
  h = h * 0x297A2D39u;
  h = h ^ (h >> 15u);
  return f32(h >> 8u) / 16777216.0;
}

fn random_threshold(cx: u32, cy: u32) -> f32 {
  var h: u32 = cx * 0x9E3779B9u;
  h = h ^ (cy * 0x85EBCA6Bu);
  h = h ^ (P.seed_lo * 0xC2B2AE35u);
  h = h ^ (P.seed_hi * 0x27D4EB2Fu);
  h = h ^ (h >> 15u);
  h = h * 0x2C1B3C6Du;
  h = h ^ (h >> 12u);
  h = h * 0x297A2D39u;
  h = h ^ (h >> 15u);
  return (f32(h >> 8u) + 0.5) / 16777216.0;
}

fn value_noise(p: vec2<f32>) -> f32 {
  let f = floor(p);
  let ix = i32(f.x);
  let iy = i32(f.y);
  let t = p - f;
  let s = t * t * (vec2<f32>(3.0) - 2.0 * t);
  let a = hash01(ix, iy);
  let b = hash01(ix + 1, iy);
  let c = hash01(ix, iy + 1);
  let d = hash01(ix + 1, iy + 1);
  let top = a + (b - a) * s.x;
  let bottom = c + (d - c) * s.x;
  return top + (bottom - top) * s.y;
}

fn cell_distances(p: vec2<f32>, ph: f32) -> vec2<f32> {
  var d1: f32 = 1e20;
  var d2: f32 = 1e20;
  let bx = i32(floor(p.x));
  let by = i32(floor(p.y));
  for (var oy: i32 = -1; oy <= 1; oy = oy + 1) {
    for (var ox: i32 = -1; ox <= 1; ox = ox + 1) {
      let ix = bx + ox;
      let iy = by + oy;
      let jx = hash01(ix, iy) - 0.5;
      let jy = hash01(ix + 37, iy - 17) - 0.5;
      let orbit = TAU * (ph + hash01(ix - 91, iy + 53));
      let seed = vec2<f32>(f32(ix) + 0.5 + 0.56 * jx + 0.08 * cos(orbit),
                           f32(iy) + 0.5 + 0.56 * jy + 0.08 * sin(orbit));
      let d = length(p - seed);
      if (d < d1) {
        d2 = d1;
        d1 = d;
      } else if (d < d2) {
        d2 = d;
      }
    }
  }
  return vec2<f32>(d1, d2);
}

// The angle of d about the origin, 0 at the origin itself (where the arctangent of the
// device is undefined), as the CPU kernels' atan2 gives it.
fn polar_angle(d: vec2<f32>) -> f32 {
  if (d.x == 0.0 && d.y == 0.0) { return 0.0; }
  return atan2(d.y, d.x);
}

fn pattern(id: u32, inv: f32, c: f32, s: f32, ph: f32, x: f32, y: f32, l: f32) -> f32 {
  let u = x * c + y * s;
  let v = -x * s + y * c;
  let dx = x - P.field_cx;
  let dy = y - P.field_cy;
  switch id {
    case 1u: {
      return 0.5 + 0.5 * sin(TAU * (u * inv + ph)) * sin(TAU * (v * inv + ph));
    }
    case 2u: {
      let c2 = c * 0.8660254 - s * 0.5;
      let s2 = s * 0.8660254 + c * 0.5;
      let u2 = x * c2 + y * s2;
      return 0.5 + 0.25 * (sin(TAU * (u * inv + ph)) + sin(TAU * (u2 * inv + ph)));
    }
    case 3u: {
      let r = sqrt(dx * dx + dy * dy);
      return 0.5 + 0.5 * sin(TAU * r * inv + polar_angle(vec2<f32>(dx, dy)) + TAU * ph);
    }
    case 4u: {
      let r = sqrt(dx * dx + dy * dy);
      return 0.5 + 0.5 * sin(TAU * r * inv * 0.5 + 5.0 * polar_angle(vec2<f32>(dx, dy)) + TAU * ph);
    }
    case 5u: {
      let r = sqrt(dx * dx + dy * dy);
      return 0.5 + 0.5 * sin(TAU * (r * inv + ph));
    }
    case 6u: {
      return fract(u * inv - ph);
    }
    case 9u: {
      return value_noise(vec2<f32>(x * inv + cos(TAU * ph), y * inv + sin(TAU * ph)));
    }
    case 10u: {
      let cu = i32(floor(u * inv + ph));
      let cv = i32(floor(v * inv + ph));
      if (((cu + cv) & 1) == 0) {
        return 0.25;
      }
      return 0.75;
    }
    case 11u: {
      return clamp(abs(fract(u * inv + ph) - 0.5) + abs(fract(v * inv + ph) - 0.5), 0.0, 1.0);
    }
    case 12u: {
      let p = vec2<f32>(x * inv + cos(TAU * ph), y * inv + sin(TAU * ph));
      let f = 0.6667 * value_noise(p) + 0.3333 * value_noise(2.0 * p);
      return clamp(abs(fract(f * 5.0) - 0.5) * 2.0, 0.0, 1.0);
    }
    case 13u: {
      return smoothstep(0.06, 0.78, cell_distances(vec2<f32>(u * inv, v * inv), ph).x);
    }
    case 14u: {
      let d = cell_distances(vec2<f32>(u * inv, v * inv), ph);
      return 1.0 - smoothstep(0.025, 0.22, clamp(d.y - d.x, 0.0, 1.0));
    }
    case 15u: {
      let a = abs(fract(u * inv + ph) - 0.5);
      let b = abs(fract((0.5 * u + 0.8660254 * v) * inv + ph) - 0.5);
      let cc = abs(fract((-0.5 * u + 0.8660254 * v) * inv + ph) - 0.5);
      return 1.0 - smoothstep(0.04, 0.24, 2.0 * min(a, min(b, cc)));
    }
    case 16u: {
      let d1 = cell_distances(vec2<f32>(u * inv, v * inv), ph).x;
      let ring = 0.5 + 0.5 * cos(TAU * (3.25 * d1 - ph));
      return 0.5 + (ring - 0.5) * smoothstep(0.30, 0.88, clamp(l, 0.0, 1.0));
    }
    default: {
      return 0.5 + 0.5 * sin(TAU * (u * inv + ph));
    }
  }
}

fn procedural_threshold(ix: i32, iy: i32, l: f32) -> f32 {
  var x = f32(ix) * P.field_coord_scale;
  var y = f32(iy) * P.field_coord_scale;
  let mx = clamp(l, 0.0, 1.0);
  var my: f32 = 0.0;
  var ex: f32 = 0.0;
  var ey: f32 = 0.0;
  if (P.field_warp_amount > 0.0 && (P.field_warp_source == 2u || P.field_warp_source == 3u)) {
    let left = luma_at(ix - 1, iy);
    let right = luma_at(ix + 1, iy);
    let up = luma_at(ix, iy - 1);
    let down = luma_at(ix, iy + 1);
    ex = (right - left) / 2.0;
    ey = (down - up) / 2.0;
    my = clamp((abs(l - left) + abs(l - right) + abs(l - up) + abs(l - down)) / 2.0, 0.0, 1.0);
  }
  if (P.field_warp_amount > 0.0 && P.field_warp_source != 0u) {
    let scale_px = max(1.0 / max(P.field_inv_scale, 0.000001), 1.0);
    let shift = P.field_warp_amount * scale_px * 0.75;
    if (P.field_warp_source == 1u) {
      let k = (mx - 0.5) * 2.0 * shift;
      x = x + P.field_cos * k;
      y = y + P.field_sin * k;
    } else if (P.field_warp_source == 2u) {
      let k = clamp(my, 0.0, 1.0) * shift;
      x = x + P.field_cos * k;
      y = y + P.field_sin * k;
    } else {
      let g = sqrt(ex * ex + ey * ey);
      if (g > 0.000001) {
        let k = clamp(3.0 * g, 0.0, 1.0) * shift / g;
        x = x + ex * k;
        y = y + ey * k;
      }
    }
  }
  let a = pattern(P.field_pattern_id, P.field_inv_scale, P.field_cos, P.field_sin, P.field_phase, x, y, mx);
  var f = a;
  if (P.field_blend_mode != 0u && P.field_secondary_intensity > 0.0) {
    let b = pattern(P.field_secondary_pattern_id, P.field_secondary_inv_scale, P.field_secondary_cos,
                    P.field_secondary_sin, P.field_secondary_phase, x, y, mx);
    var op: f32;
    switch P.field_blend_mode {
      case 1u: { op = clamp(a + b - 0.5, 0.0, 1.0); }
      case 2u: { op = clamp(2.0 * a * b, 0.0, 1.0); }
      case 3u: { op = min(a, b); }
      case 4u: { op = max(a, b); }
      default: { op = abs(a - b); }
    }
    f = clamp(a + (op - a) * P.field_secondary_intensity, 0.0, 1.0);
  }
  return clamp(0.5 + 0.998 * P.field_intensity * (f - 0.5), 0.0, 1.0);
}

fn adjust(v: f32) -> f32 {
  if (P.identity_gamma == 1u) {
    return v;
  }
  return pow(clamp(v / 255.0, 0.0, 1.0), P.gamma) * 255.0;
}

fn srgb_decode(c: f32) -> f32 {
  if (c <= 0.04045) {
    return c / 12.92;
  }
  return pow((c + 0.055) / 1.055, 2.4);
}

fn oklab(c: vec3<f32>) -> vec3<f32> {
  let s = clamp(c / 255.0, vec3<f32>(0.0), vec3<f32>(1.0));
  let r = srgb_decode(s.x);
  let g = srgb_decode(s.y);
  let b = srgb_decode(s.z);
  let l = pow(0.41222146 * r + 0.53633255 * g + 0.051445995 * b, 1.0 / 3.0);
  let m = pow(0.2119035 * r + 0.6806995 * g + 0.10739696 * b, 1.0 / 3.0);
  let q = pow(0.08830246 * r + 0.28171885 * g + 0.6299787 * b, 1.0 / 3.0);
  return vec3<f32>(0.21045426 * l + 0.7936178 * m - 0.004072047 * q,
                   1.9779985 * l - 2.4285922 * m + 0.4505937 * q,
                   0.025904037 * l + 0.78277177 * m - 0.80867577 * q);
}

fn distance_to(adj: vec3<f32>, lab: vec3<f32>, t: vec3<f32>) -> f32 {
  let d = adj - t;
  switch P.distance_mode {
    case 1u: {
      // The red mean as a level of 0..255, as the CPU snap holds it.
      let m = clamp((adj.x + t.x) / 2.0, 0.0, 255.0);
      return (2.0 + m / 256.0) * d.x * d.x + 4.0 * d.y * d.y + (2.0 + (255.0 - m) / 256.0) * d.z * d.z;
    }
    case 2u: {
      let dy = luma(adj) - luma(t);
      return dy * dy;
    }
    case 3u: {
      let e = lab - t;
      return dot(e, e);
    }
    default: {
      return dot(d, d);
    }
  }
}

@compute @workgroup_size(16, 16, 1)
fn main(@builtin(global_invocation_id) gid: vec3<u32>) {
  if (gid.x >= P.width || gid.y >= P.height) {
    return;
  }
  let idx = gid.y * P.width + gid.x;
  let src = unpack_rgba(in_px[idx]);
  if (P.luminance_threshold > 0.0 && luma(src.xyz) / 255.0 < P.luminance_threshold) {
    out_px[idx] = pack_rgba(vec4<f32>(P.bg_r, P.bg_g, P.bg_b, src.w));
    return;
  }
  let c = max(P.cell, 1u);
  let cx = gid.x / c;
  let cy = gid.y / c;
  var t: f32;
  if (P.procedural == 1u) {
    t = procedural_threshold(i32(gid.x), i32(gid.y), luma(src.xyz) / 255.0);
  } else if (P.random == 1u) {
    t = random_threshold(cx, cy);
  } else {
    let n = max(P.matrix_size, 1u);
    t = thresholds[(cy % n) * n + (cx % n)];
  }
  let bias = (t - 0.5) * P.spacing * P.strength;
  let adj = vec3<f32>(adjust(src.x), adjust(src.y), adjust(src.z)) + vec3<f32>(bias);
  var res: vec3<f32>;
  if (P.quant_mode == 0u) {
    for (var ch: u32 = 0u; ch < 3u; ch = ch + 1u) {
      var best: u32 = 0u;
      var bd: f32 = abs(adj[ch] - pal_adj[0].x);
      for (var i: u32 = 1u; i < P.count; i = i + 1u) {
        let d = abs(adj[ch] - pal_adj[i].x);
        if (d < bd) {
          bd = d;
          best = i;
        }
      }
      res[ch] = pal_orig[best].x;
    }
  } else {
    var best: u32 = 0u;
    if (P.palette_band == 1u && P.count > 0u) {
      let l = clamp(luma(adj) / 255.0, 0.0, 1.0);
      best = min(u32(floor(l * f32(P.count - 1u) + 0.5)), P.count - 1u);
    } else {
      var lab = vec3<f32>(0.0);
      if (P.distance_mode == 3u) {
        lab = oklab(adj);
      }
      var bd: f32 = distance_to(adj, lab, pal_adj[0].xyz);
      for (var i: u32 = 1u; i < P.count; i = i + 1u) {
        let d = distance_to(adj, lab, pal_adj[i].xyz);
        if (d < bd) {
          bd = d;
          best = i;
        }
      }
    }
    if (P.cycle_offset != 0u && P.count > 0u) {
      best = (best + P.cycle_offset) % P.count;
    }
    res = pal_orig[best].xyz;
  }
  out_px[idx] = pack_rgba(vec4<f32>(res, src.w));
}
