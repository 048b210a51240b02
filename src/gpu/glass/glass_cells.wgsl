// The cell, tile, shard, facet, reed and scratch kernels of the per-pixel block: one
// invocation computes one output pixel from the input frame and the kernel chosen by
// `kernel_id` (shatter 12, glass tiles 13, cells displacement 14, reeded glass 15, crystal
// facets 40, scratched glass 42, broken glass 44; any other id passes the pixel through).
// A program of its own beside the shared per-pixel program, so that neither pays the other's
// compile time. Composed behind the "packed-rgba" and "per-pixel-block" fragments.

const KERNEL_SHATTER: u32 = 12u;
const KERNEL_GLASS_TILES: u32 = 13u;
const KERNEL_CELLS_DISPLACEMENT: u32 = 14u;
const KERNEL_CRYSTAL_FACETS: u32 = 40u;
const KERNEL_REEDED_GLASS: u32 = 15u;
const KERNEL_BROKEN_GLASS: u32 = 44u;
const KERNEL_SCRATCHED_GLASS: u32 = 42u;
const SALT_MAGNITUDE: u32 = 0xAD90777Du;

fn lane_u32(v: f32) -> u32 {
  return u32(max(v, 0.0) + 0.5);
}

fn shatter(x: u32, y: u32) -> vec4<f32> {
  let a = params.params_a;
  let b = params.params_b;
  let seed = bitcast<u32>(b.w);
  let p = vec2<f32>(f32(x) + 0.5, f32(y) + 0.5);
  let v = tess_voronoi_nearest(p, seed, a.y, a.x);
  let theta = tess_cell_signed(v.cell, seed, SALT_ROTATION, a.w);
  let offset = vec2<f32>(tess_cell_signed(v.cell, seed, SALT_JITTER_X, a.z),
                         tess_cell_signed(v.cell, seed, SALT_JITTER_Y, a.z));
  let l = p - v.centre - offset;
  let c = cos(theta);
  let s = sin(theta);
  let source = vec2<f32>(c * l.x + s * l.y, -s * l.x + c * l.y) + v.centre;
  var out = tess_sample_bilinear(source.x - 0.5, source.y - 0.5);
  let edge = (v.f2 - v.f1) / 2.0;
  if (b.y > 0.0 && b.z > 0.0 && edge < b.y + b.x) {
    out = tess_blend(out, params.params_e, clamp((b.y + b.x - edge) / b.y, 0.0, 1.0) * b.z);
  }
  if (b.x > 0.0) {
    out = tess_blend(out, params.params_d, 1.0 - smoothstep(max(b.x - 0.5, 0.0), b.x + 0.5, edge));
  }
  return out;
}

// Glass tiles: the shatter transform per grid tile, a gap band of the gap colour and a lit
// bevel whose slope points out of the tile toward its nearer sides.
fn glass_tiles(x: u32, y: u32) -> vec4<f32> {
  let a = params.params_a;
  let b = params.params_b;
  let c = params.params_c;
  let seed = bitcast<u32>(b.w);
  let tile = a.xy;
  let gap = b.x;
  let bevel = b.y;
  let strength = b.z;
  let p = vec2<f32>(f32(x) + 0.5, f32(y) + 0.5);
  let q = p - c.xy;
  let cell = vec2<i32>(floor(q / tile));
  let uv = q - vec2<f32>(cell) * tile;
  let centre = (vec2<f32>(cell) + vec2<f32>(0.5)) * tile + c.xy;
  let theta = tess_cell_signed(cell, seed, SALT_ROTATION, a.w);
  let l = p - centre - vec2<f32>(tess_cell_signed(cell, seed, SALT_JITTER_X, a.z),
                                  tess_cell_signed(cell, seed, SALT_JITTER_Y, a.z));
  let co = cos(theta);
  let si = sin(theta);
  let s = vec2<f32>(co * l.x + si * l.y, -si * l.x + co * l.y) + centre - vec2<f32>(0.5);
  let edge = min(uv, tile - uv);
  if (gap > 0.0 && min(edge.x, edge.y) < gap) { return params.params_d; }
  var out = tess_sample_bilinear(s.x, s.y);
  if (bevel > 0.0 && strength > 0.0) {
    let r = smoothstep(vec2<f32>(0.0), vec2<f32>(1.0),
                       clamp((vec2<f32>(bevel + gap) - edge) / bevel, vec2<f32>(0.0), vec2<f32>(1.0)));
    let t = max(r.x, r.y);
    if (t > 0.0) {
      let slope = select(r, -r, uv < tile * 0.5) * strength;
      let n = normalize(vec3<f32>(-2.4 * slope, 1.0));
      if (params.params_f.x > 0.0) {
        let shift = params.params_f.x * t * strength * max(bevel, 0.05 * min(tile.x, tile.y));
        out.r = tess_sample_bilinear(s.x + n.x * shift, s.y + n.y * shift).r;
        out.b = tess_sample_bilinear(s.x - n.x * shift, s.y - n.y * shift).b;
      }
      let light = normalize(vec3<f32>(cos(c.z), -sin(c.z), 0.72));
      let half_vector = normalize(light + vec3<f32>(0.0, 0.0, 1.0));
      let diffuse = max(dot(n, light), 0.0);
      let shade = 0.76 + diffuse * (0.30 + 0.18 * strength);
      let shadow = (1.0 - diffuse) * t * strength * 30.0;
      let highlight = pow(max(dot(n, half_vector), 0.0), 42.0) * c.w * strength * t * 255.0;
      let k = t * strength * 0.20 * params.params_e.w / 255.0;
      let lit = clamp(out.rgb * shade - vec3<f32>(shadow) + vec3<f32>(highlight), vec3<f32>(0.0),
                      vec3<f32>(255.0));
      out = vec4<f32>(lit + (params.params_e.rgb - lit) * k, out.a);
    }
  }
  return out;
}

// The offset of one cell: hashed (mode 0), or along the line from the frame's centre to its
// feature point, outward (1) or inward (2).
fn cells_offset(c: vec2<i32>, feature: vec2<f32>, seed: u32) -> vec2<f32> {
  let amount = params.params_a.z;
  let mode = lane_u32(params.params_a.w);
  if (mode == 0u) {
    return vec2<f32>(tess_cell_signed(c, seed, SALT_JITTER_X, amount),
                     tess_cell_signed(c, seed, SALT_JITTER_Y, amount));
  }
  let d = feature - params.params_b.yz;
  let len = sqrt(d.x * d.x + d.y * d.y);
  if (!(len > 0.0)) { return vec2<f32>(0.0); }
  var k = amount / len;
  if (mode == 2u) { k = -amount / len; }
  return d * k;
}

fn cells_displacement(x: u32, y: u32) -> vec4<f32> {
  let a = params.params_a;
  let b = params.params_b;
  let seed = bitcast<u32>(b.w);
  let p = vec2<f32>(f32(x) + 0.5, f32(y) + 0.5);
  let v = tess_voronoi_nearest(p, seed, a.y, a.x);
  var o = cells_offset(v.cell, v.centre, seed);
  if (b.x > 0.0) {
    let o2 = cells_offset(v.cell2, tess_feature_point(v.cell2, seed, a.y, a.x), seed);
    let w = clamp((v.f2 - v.f1) / 2.0 / b.x, 0.0, 1.0);
    o = o * w + o2 * (1.0 - w);
  }
  return tess_sample_bilinear(p.x + o.x, p.y + o.y);
}

fn facet_sample(p: vec2<f32>) -> vec4<f32> {
  return clamp(floor(tess_sample_bilinear(p.x - 0.5, p.y - 0.5) + vec4<f32>(0.5)), vec4<f32>(0.0),
               vec4<f32>(255.0));
}

// Crystal facets: each Voronoi facet tilted by a hashed normal that refracts and lights it;
// bevels along the facet edges push the refraction outward and catch a glint.
fn crystal_facets(x: u32, y: u32) -> vec4<f32> {
  let a = params.params_a;
  let b = params.params_b;
  let c = params.params_c;
  let seed = bitcast<u32>(c.z);
  let size = max(a.x, 2.0);
  let jitter = clamp(a.y, 0.0, 1.0);
  let light = normalize(vec3<f32>(cos(b.z), sin(b.z), 0.72));
  let half_vector = normalize(light + vec3<f32>(0.0, 0.0, 1.0));
  let p = vec2<f32>(f32(x) + 0.5, f32(y) + 0.5);
  let v = tess_voronoi_nearest(p, seed, jitter, size);
  let turn = 6.2831855 * tess_hash01(v.cell.x, v.cell.y, seed ^ SALT_ROTATION);
  let m = (0.35 + 0.75 * tess_hash01(v.cell.x, v.cell.y, seed ^ SALT_MAGNITUDE)) * b.y;
  let tilt = vec2<f32>(cos(turn), sin(turn)) * m;
  let n = normalize(vec3<f32>(tilt, 1.0));
  let diffuse = max(dot(n, light), 0.0);
  let shade = clamp(c.x + diffuse * (1.0 - c.x) * 1.18, 0.45, 1.42);
  let shine = pow(max(dot(n, half_vector), 0.0), 54.0) * b.w * (0.25 + b.y);
  var e = vec2<f32>(0.0);
  var edge_alpha = 0.0;
  var glint = 0.0;
  if (a.w > 0.001) {
    let d2 = tess_feature_point(v.cell2, seed, jitter, size) - v.centre;
    let len = sqrt(d2.x * d2.x + d2.y * d2.y);
    if (len > 0.0) { e = d2 / len; }
    let d = (v.f2 - v.f1) / 2.0;
    let t = clamp(d / a.w, 0.0, 1.0);
    edge_alpha = 1.0 - t * t * (3.0 - 2.0 * t);
    let ridge = 1.0 - clamp(abs(d - 0.32 * a.w) / max(0.32 * a.w, 0.5), 0.0, 1.0);
    glint = ridge * ridge * max(e.x * cos(b.z) + e.y * sin(b.z), 0.0) * (0.45 + b.w);
  }
  let push = edge_alpha * a.z * 0.45;
  let sp = p + tilt * a.z + e * push;
  var s = facet_sample(sp);
  if (b.x > 0.0) {
    let dd = (tilt + e * edge_alpha) * b.x;
    s.r = facet_sample(sp + dd).r;
    s.b = facet_sample(sp - dd).b;
  }
  let keep = 1.0 - 0.16 * edge_alpha;
  let rgb = (s.rgb * shade + vec3<f32>(shine * 255.0)) * keep + vec3<f32>(255.0 * glint * c.y);
  return vec4<f32>(rgb, s.a);
}

// Bilinear with the point clamped to the frame; plain when all four alphas agree and are above
// 0, else alpha-weighted (transparent black without coverage).
fn glass_sample_bilinear(sx: f32, sy: f32) -> vec4<f32> {
  let fx = clamp(sx, 0.0, f32(params.width - 1u));
  let fy = clamp(sy, 0.0, f32(params.height - 1u));
  let x0 = floor(fx);
  let y0 = floor(fy);
  let tx = fx - x0;
  let ty = fy - y0;
  let ix = i32(x0);
  let iy = i32(y0);
  let t0 = fetch_pixel(ix, iy);
  let t1 = fetch_pixel(ix + 1, iy);
  let t2 = fetch_pixel(ix, iy + 1);
  let t3 = fetch_pixel(ix + 1, iy + 1);
  let w = vec4<f32>((1.0 - tx) * (1.0 - ty), tx * (1.0 - ty), (1.0 - tx) * ty, tx * ty);
  if (t0.a == t1.a && t0.a == t2.a && t0.a == t3.a && t0.a > 0.0) {
    return vec4<f32>(t0.rgb * w.x + t1.rgb * w.y + t2.rgb * w.z + t3.rgb * w.w, t0.a);
  }
  let k = w * vec4<f32>(t0.a, t1.a, t2.a, t3.a) / 255.0;
  let total = k.x + k.y + k.z + k.w;
  if (total <= 0.0001) { return vec4<f32>(0.0); }
  let rgb = t0.rgb * k.x + t1.rgb * k.y + t2.rgb * k.z + t3.rgb * k.w;
  return vec4<f32>(rgb / total, total * 255.0);
}

fn reed_profile(f: f32, profile: u32) -> f32 {
  if (profile == 1u) { return sin(6.2831855 * f); }
  if (profile == 2u) { return 2.0 * f; }
  return clamp(f / sqrt(max(0.25 - f * f, 0.02)), -1.0, 1.0);
}

fn reed_cylinder_slope(f: f32, sharpness: f32) -> f32 {
  let q = clamp(2.0 * f, -0.975, 0.975);
  return clamp(q / max(sqrt(1.0 - q * q), mix(0.26, 0.07, sharpness)), -3.0, 3.0);
}

fn reed_slope(f: f32, profile: u32, sharpness: f32) -> f32 {
  if (profile == 1u) { return sin(6.2831855 * f) * (0.95 + 0.45 * sharpness); }
  if (profile == 2u) { return 0.95 + 0.55 * sharpness; }
  return reed_cylinder_slope(f, sharpness);
}

// Reeded glass: strips across the angle displace the image by their profile (red and blue
// further and less far with dispersion) and light their ridged surface.
fn reeded_glass(x: u32, y: u32) -> vec4<f32> {
  let a = params.params_a;
  let b = params.params_b;
  let c = params.params_c;
  let profile = lane_u32(a.w);
  let mode = lane_u32(c.y);
  let sharpness = c.w;
  let depth = b.y;
  let along_dir = vec2<f32>(cos(a.y), sin(a.y));
  let across_dir = vec2<f32>(-sin(a.y), cos(a.y));
  let p = vec2<f32>(f32(x), f32(y));
  let width = max(a.z, 1.0);
  let f = fract(dot(p, across_dir) / width) - 0.5;
  let shift = reed_profile(f, profile) * a.x;
  var out = glass_sample_bilinear(p.x + across_dir.x * shift, p.y + across_dir.y * shift);
  if (b.x > 0.0 && a.x != 0.0) {
    let red = p + across_dir * shift * (1.0 + b.x);
    let blue = p + across_dir * shift * (1.0 - b.x);
    out.r = glass_sample_bilinear(red.x, red.y).r;
    out.b = glass_sample_bilinear(blue.x, blue.y).b;
  }
  if (depth > 0.001) {
    let fa = fract(dot(p, along_dir) / width) - 0.5;
    var slope = vec2<f32>(reed_slope(f, profile, sharpness) * 0.85, 0.0);
    if (mode == 1u) { slope = vec2<f32>(reed_cylinder_slope(f, 0.35 + 0.65 * sharpness) * 1.2, 0.0); }
    if (mode == 2u) { slope = vec2<f32>(reed_profile(f, profile), 0.72 * reed_profile(fa, profile)); }
    slope = slope * depth * mix(1.65, 3.05, sharpness);
    let n = normalize(vec3<f32>(-(across_dir * slope.x + along_dir * slope.y), 1.0));
    let light = normalize(vec3<f32>(b.z, b.w, mix(0.9, 0.56, depth)));
    let half_vector = normalize(light + vec3<f32>(0.0, 0.0, 1.0));
    let diffuse = max(dot(n, light), 0.0);
    let shade = c.z + diffuse * (1.0 - c.z) * (0.82 + 0.18 * depth);
    let specular = pow(max(dot(n, half_vector), 0.0), mix(22.0, 96.0, sharpness)) * c.x * depth *
                   mix(54.0, 140.0, sharpness);
    var ridge = smoothstep(0.36, 0.5, abs(f));
    if (mode == 1u) { ridge = 1.0 - smoothstep(0.04, 0.32, abs(f)); }
    if (mode == 2u) { ridge = max(ridge, 0.65 * smoothstep(0.36, 0.5, abs(fa))); }
    let glint = ridge * c.x * depth * mix(8.0, 24.0, sharpness);
    let seam = smoothstep(0.43, 0.5, abs(f)) * depth * mix(0.05, 0.17, sharpness);
    out = vec4<f32>(clamp(out.rgb * shade * (1.0 - seam) + vec3<f32>(specular + glint),
                          vec3<f32>(0.0), vec3<f32>(255.0)), out.a);
  }
  return out;
}

struct CrackHit {
  distance: f32,
  normal: vec2<f32>,
  strength: f32,
};

// One crack line from `root` along `angle`: the nearest wins (the earlier on ties).
fn broken_glass_line(p: vec2<f32>, root: vec2<f32>, angle: f32, len: f32, jaggedness: f32,
                     phase: f32, line_strength: f32, best: ptr<function, CrackHit>) {
  let dir = vec2<f32>(cos(angle), sin(angle));
  let perp = vec2<f32>(-dir.y, dir.x);
  let d = p - root;
  let along = dot(d, dir);
  if (!(along > 0.0 && along < len)) { return; }
  let t = along / len;
  let fade = smoothstep(0.0, 0.035, t) * (1.0 - smoothstep(0.82, 1.0, t));
  let wander = (sin(11.7 * t + phase) + 0.52 * sin(27.1 * t + 1.73 * phase) +
                0.16 * sin(67.0 * t + 0.31 * phase)) * jaggedness * fade * (0.34 + 0.42 * t);
  let side = dot(d, perp);
  let dist = abs(side - wander);
  if (dist < (*best).distance) {
    (*best).distance = dist;
    (*best).normal = perp * select(-1.0, 1.0, side >= wander);
    (*best).strength = (0.26 + 0.74 * fade) * line_strength;
  }
}

// Broken glass: radial cracks with forks from the impact, a radially warped Voronoi field of
// plates that shift, turn and catch light, and cracks drawn with gap, highlight, shadow, rim
// light and caustic line.
fn broken_glass(x: u32, y: u32, src: vec4<f32>) -> vec4<f32> {
  let a = params.params_a;
  let b = params.params_b;
  let c = params.params_c;
  let d = params.params_d;
  let h = params.params_h;
  let seed = bitcast<u32>(b.w);
  let moves = d.x > 0.001 || abs(d.y) > 0.001 || d.z > 0.001 || c.w > 0.001;
  let lines = max(c.x, c.y) > 0.001 && (params.params_f.w > 0.001 || params.params_e.w > 0.001);
  if (!moves && !lines) { return src; }
  let p = vec2<f32>(f32(x) + 0.5, f32(y) + 0.5);
  let impact = a.xy;
  let tau = 6.2831855;
  var hit = CrackHit(3.4e38, vec2<f32>(1.0, 0.0), 0.0);

  // 1. Radial cracks and their forks.
  let count = u32(clamp(round(b.z), 0.0, 16.0));
  let radial_length = max(a.w, 1.0);
  for (var i = 0u; i < count; i = i + 1u) {
    let ii = i32(i);
    let sector = tau / f32(count);
    let jitter = tess_hash01(ii, 23, seed ^ 0x6b8b4567u) - 0.5;
    let phase = tau * tess_hash01(ii, 41, seed ^ 0x327b23c6u);
    let len = radial_length * (0.72 + 0.38 * tess_hash01(ii, 59, seed ^ 0xb5297a4du));
    let angle = f32(i) * sector + jitter * sector * 0.58 + 0.035 * phase;
    broken_glass_line(p, impact, angle, len, h.x, phase, 1.0, &hit);
    let dir = vec2<f32>(cos(angle), sin(angle));
    for (var j = 0u; j < 2u; j = j + 1u) {
      let salt = i32(17u * i + 61u * j);
      let fj = f32(j);
      let turn = select(-1.0, 1.0, tess_hash01(salt, 83, seed ^ 0x9e3779b9u) > 0.5);
      let fork_angle = angle + turn * (0.32 + 0.48 * tess_hash01(salt, 97, seed ^ 0xa341316cu));
      let root = impact + dir * a.w * (0.14 + 0.18 * fj + 0.16 * tess_hash01(salt, 107, seed));
      let fork_len = a.w * (0.18 + 0.28 * tess_hash01(salt, 113, seed));
      broken_glass_line(p, root, fork_angle, fork_len, h.x * (0.42 + 0.12 * fj),
                        phase + 1.71 + 0.91 * fj, 0.58 - 0.12 * fj, &hit);
    }
  }

  // 2. Plates of the radially warped shard field.
  var out = src;
  let r = length(p - impact);
  if (a.z > 1.0 && params.params_i.y >= 3.0) {
    let cluster = a.z;
    let scale = max(0.025 * cluster, 1.0);
    let gamma = mix(1.0, 0.15, b.y);
    let gain = cluster * gamma / (scale * (pow(1.0 + cluster / scale, gamma) - 1.0));
    let warp = scale * gain / gamma * (pow(1.0 + r / scale, gamma) - 1.0);
    let slope = max(gain * pow(1.0 + r / scale, gamma - 1.0), 0.0001);
    var radial = vec2<f32>(1.0, 0.0);
    if (r > 0.000001) { radial = (p - impact) / r; }
    let q = impact + radial * warp;
    let plate_seed = seed ^ 0x72524f43u;
    let v = tess_voronoi_nearest(q, plate_seed, 0.92, max(b.x, 2.0));
    let border = (v.f2 - v.f1) / 2.0 / slope;
    if (border < hit.distance) {
      let across = tess_feature_point(v.cell2, plate_seed, 0.92, max(b.x, 2.0)) - v.centre;
      hit.distance = border;
      hit.normal = across / max(length(across), 0.000001);
      hit.strength = 1.0;
    }
    // The plate's centre back in screen space.
    let cq = v.centre - impact;
    let cr = length(cq);
    let rc = scale * (pow(cr * gamma / (scale * gain) + 1.0, 1.0 / gamma) - 1.0);
    var centre = impact;
    var outward = vec2<f32>(1.0, 0.0);
    if (cr > 0.000001) {
      outward = cq / cr;
      centre = impact + outward * rc;
    }
    let h0 = tess_hash01(v.cell.x, v.cell.y, plate_seed ^ 0x1f123bb5u);
    let h1 = tess_hash01(v.cell.x, v.cell.y, plate_seed ^ 0x6d2b79f5u);
    let h2 = tess_hash01(v.cell.x, v.cell.y, plate_seed ^ 0x94d049bbu);
    let stress = 1.0 - smoothstep(0.0, cluster, rc);
    let turn = (h0 - 0.5) * 0.55;
    let dir = vec2<f32>(outward.x * cos(turn) - outward.y * sin(turn),
                        outward.x * sin(turn) + outward.y * cos(turn));
    let shift = ((h1 - 0.5) * 2.0 * d.x + stress * d.x * 0.62) * (0.5 + 0.5 * stress);
    let spin = ((h2 - 0.5) * 2.0 + stress * (h0 - 0.5) * 0.22) * d.y * (0.5 + 0.5 * stress);
    let l = p - centre - dir * shift;
    let co = cos(spin);
    let si = sin(spin);
    let source = vec2<f32>(co * l.x + si * l.y, -si * l.x + co * l.y) + centre;
    let bend = dir * (0.038 * b.x + 0.34 * c.w + 0.95 + 2.2 * stress) * d.z;
    let s = source + bend - vec2<f32>(0.5);
    out = glass_sample_bilinear(s.x, s.y);
    let spread = (0.024 * b.x + 0.18 * c.w + 0.7 * stress) * d.z * d.w;
    if (spread > 0.0) {
      out.r = glass_sample_bilinear(s.x + dir.x * spread, s.y + dir.y * spread).r;
      out.b = glass_sample_bilinear(s.x - dir.x * spread, s.y - dir.y * spread).b;
    }
    if (d.z > 0.0) {
      let n = normalize(vec3<f32>(-dir * d.z * (0.35 + 0.65 * h2), 1.0));
      let light = normalize(vec3<f32>(cos(h.w), sin(h.w), 0.72));
      let half_vector = normalize(light + vec3<f32>(0.0, 0.0, 1.0));
      let diffuse = max(dot(n, light), 0.0);
      let shade = mix(1.0, clamp(0.58 + 1.46 * diffuse * 0.42, 0.48, 1.36), d.z);
      let shine = pow(max(dot(n, half_vector), 0.0), 26.0 + 34.0 * h2) * d.w * d.z * 160.0;
      var rgb = out.rgb * shade * mix(vec3<f32>(1.0), vec3<f32>(0.94, 0.985, 1.045), d.z) +
                vec3<f32>(shine);
      rgb = mix(rgb, vec3<f32>(230.0, 246.0, 255.0), 0.32 * stress * d.z);
      out = vec4<f32>(rgb, out.a);
    }
  }

  // 3. Thickness, thinner away from the impact, varied along the cracks.
  var thickness = max(c.y + (c.x - c.y) * exp(-r / max(params.params_i.x, 1.0)), 0.1);
  let n = td_perlin2(p.x * h.z, p.y * h.z, seed);
  thickness = max(thickness * (1.0 + 0.62 * n * h.y), 0.15);

  // 4. The crack itself.
  let dist = hit.distance;
  let strength = hit.strength;
  let gap = c.w;
  let gap_mode = lane_u32(params.params_g.w);
  if (gap_mode > 0u) {
    let gap_alpha = (1.0 - smoothstep(gap - 0.5, gap + 0.5, dist)) * strength;
    if (gap_mode == 1u) { out.a = out.a * (1.0 - gap_alpha); }
    if (gap_mode == 2u) { out = vec4<f32>(mix(out.rgb, params.params_g.rgb, gap_alpha), out.a); }
    if (gap_mode == 3u) { out = vec4<f32>(mix(out.rgb, params.params_f.rgb, gap_alpha), out.a); }
  }
  let half_width = thickness * 0.5;
  let shadow_width = half_width + c.z;
  let shadow_band = 1.0 - smoothstep(shadow_width - 0.5, shadow_width + 0.5, dist);
  let core_band = 1.0 - smoothstep(half_width - 0.5, half_width + 0.5, dist);
  let shadow = min(shadow_band * strength * params.params_f.w, 0.82);
  var rgb = mix(out.rgb, params.params_f.rgb, shadow);
  let highlight = min(core_band * strength * params.params_e.w, 0.92);
  rgb = mix(rgb, params.params_e.rgb, highlight);
  let lit = max(dot(hit.normal, vec2<f32>(cos(h.w), sin(h.w))), 0.0) * shadow_band * strength;
  rgb = rgb + vec3<f32>(190.0, 185.0, 225.0) * pow(lit, 1.7) * d.w * d.z;
  let caustic = (1.0 - smoothstep(0.0, 1.0, abs(dist - shadow_width))) * strength * d.z * d.w;
  rgb = rgb + vec3<f32>(68.0, 82.0, 112.0) * caustic;
  return vec4<f32>(clamp(rgb, vec3<f32>(0.0), vec3<f32>(255.0)), out.a);
}

// Scratched glass: three layers of scratch rows across the angle, each row present by its
// hash and the density, cut into faded segments with chatter and wear; the scratches refract,
// disperse, shade and glint, and a haze lifts toward the tint. Transparent pixels pass.
fn scratched_glass(x: u32, y: u32, src: vec4<f32>) -> vec4<f32> {
  if (src.a <= 0.0) { return src; }
  let a = params.params_a;
  let b = params.params_b;
  let c = params.params_c;
  let seed = bitcast<u32>(c.w);
  let density = a.y;
  let p = vec2<f32>(f32(x) + 0.5, f32(y) + 0.5);
  var mask = 0.0;
  var edge = 0.0;
  var normal = vec2<f32>(0.0);
  for (var layer = 0u; layer < 3u; layer = layer + 1u) {
    let li = i32(layer);
    let fl = f32(layer);
    let s = seed + layer * 1013904223u;
    let angle = a.x + (tess_hash01(li, 1, s) - 0.5) * 0.24 * fl;
    let width = max(a.w * mix(0.74, 1.48, tess_hash01(li, 2, s)) * (1.0 + 0.18 * fl), 0.25);
    let pitch = max(2.3 * width * (1.0 + 0.52 * fl), 0.85);
    let dir = vec2<f32>(cos(angle), sin(angle));
    let perp = vec2<f32>(-dir.y, dir.x);
    let across = dot(p, perp);
    let along = dot(p, dir);
    let row = i32(floor(across / pitch));
    let limit = density * 2.3 / mix(9.0, 2.3, density);
    var present = 1.0 - smoothstep(limit - 0.025, limit + 0.025, tess_hash01(row, 3, s));
    if (density <= 0.0) { present = 0.0; }
    let centre = (f32(row) + 0.5) * pitch + (tess_hash01(row, 4, s) - 0.5) * 0.72 * pitch;
    let side = across - centre;
    let profile = 1.0 - smoothstep(width, 2.75 * width, abs(side));
    let seg_len = max(a.z * mix(0.55, 1.9, tess_hash01(row, 5, s)) * (1.0 + 0.22 * fl), 2.0);
    let u = along / seg_len + tess_hash01(row, 6, s);
    let seg = i32(floor(u));
    let chance = 0.42 + 0.52 * density;
    let exists = 1.0 - smoothstep(chance - 0.04, chance + 0.04, tess_hash01(seg, row, s ^ 0x5bd1e995u));
    let t = u - floor(u);
    let fade = smoothstep(0.0, 0.16, t) * (1.0 - smoothstep(0.84, 1.0, t));
    let chatter = mix(0.46, 1.0, tess_hash01(i32(floor(along / (3.5 * width))), row, s ^ 0x27d4eb2du));
    let wear = mix(0.58, 1.22, tess_hash01(seg, row, s ^ 0x165667b1u));
    let m = profile * present * exists * fade * chatter * wear *
            select(select(0.34, 0.58, layer == 1u), 1.0, layer == 0u);
    mask = mask + m;
    edge = edge + smoothstep(0.34, 1.05, abs(side) / width) * m;
    normal = normal + (perp * clamp(side / width, -1.0, 1.0) + dir * 0.2 * (chatter - 0.73)) * m;
  }
  mask = min(mask, 1.0);
  edge = min(edge, 1.0);
  let n2 = normal * b.x;
  let offset = n2 * b.y * (0.32 + 0.68 * mask);
  var out = glass_sample_bilinear(p.x + offset.x - 0.5, p.y + offset.y - 0.5);
  let spread = b.z * (0.4 + mask);
  let len2 = length(n2);
  if (spread > 0.0 && len2 > 0.000001) {
    let k = n2 / len2 * spread;
    out.r = glass_sample_bilinear(p.x + offset.x + k.x - 0.5, p.y + offset.y + k.y - 0.5).r;
    out.b = glass_sample_bilinear(p.x + offset.x - k.x - 0.5, p.y + offset.y - k.y - 0.5).b;
  }
  let n = normalize(vec3<f32>(-n2, 1.0));
  let light = normalize(vec3<f32>(cos(c.y), sin(c.y), 0.32));
  let half_vector = normalize(light + vec3<f32>(0.0, 0.0, 1.0));
  let diffuse = max(dot(n, light), 0.0);
  let shade = mix(1.0, clamp(c.z + diffuse * (1.0 - c.z) * 0.82, 0.58, 1.18), mask * b.x);
  let shine = pow(max(dot(n, half_vector), 0.0), mix(96.0, 38.0, b.x)) * b.w * b.x *
              (0.35 + 1.4 * mask) * 255.0;
  let glint = edge * b.w * b.x * 0.72 * 180.0;
  let scuff = mask * b.x * 18.0;
  var rgb = out.rgb * shade + vec3<f32>(shine + glint + scuff);
  let haze = c.x * params.params_d.w / 255.0 * clamp(0.35 + 0.75 * mask + 0.2 * density, 0.0, 1.0);
  rgb = mix(rgb, params.params_d.rgb, haze);
  return vec4<f32>(clamp(rgb, vec3<f32>(0.0), vec3<f32>(255.0)), src.a);
}


@compute @workgroup_size(16, 16, 1)
fn main(@builtin(global_invocation_id) id: vec3<u32>) {
  if (id.x >= params.width || id.y >= params.height) { return; }
  let index = id.y * params.width + id.x;
  let word = in_pixels[index];
  let src = unpack_rgba(word);
  switch (params.kernel_id) {
    case KERNEL_GLASS_TILES: {
      out_pixels[index] = pack_rgba(glass_tiles(id.x, id.y));
    }
    case KERNEL_CELLS_DISPLACEMENT: {
      out_pixels[index] = pack_rgba(cells_displacement(id.x, id.y));
    }
    case KERNEL_CRYSTAL_FACETS: {
      out_pixels[index] = pack_rgba(crystal_facets(id.x, id.y));
    }
    case KERNEL_REEDED_GLASS: {
      out_pixels[index] = pack_rgba(reeded_glass(id.x, id.y));
    }
    case KERNEL_BROKEN_GLASS: {
      out_pixels[index] = pack_rgba(broken_glass(id.x, id.y, src));
    }
    case KERNEL_SCRATCHED_GLASS: {
      out_pixels[index] = pack_rgba(scratched_glass(id.x, id.y, src));
    }
    case KERNEL_SHATTER: {
      out_pixels[index] = pack_rgba(shatter(id.x, id.y));
    }
    default: {
      out_pixels[index] = word;
    }
  }
}
