// 3D shatter on the per-pixel block (kernel 43): the frame breaks into jittered Voronoi
// shards that fly away from an origin as glass plates (travel, fall, spin, depth scale and
// tilt grow with the eased progress); each output pixel searches the 5 x 5 shards around
// where its source most likely came from, keeps the frontmost that covers it, and lights it
// with bevels, glints, cracks and dispersion. Pixels no shard covers show the dark backing.
// Placed behind the shared cell helpers; any other kernel id passes the pixel through.

const KERNEL_SHATTER_3D: u32 = 43u;
const S3_SALT_RX: u32 = 0x1f123bb5u;
const S3_SALT_RY: u32 = 0x6d2b79f5u;
const S3_SALT_RZ: u32 = 0x94d049bbu;
const S3_SALT_RA: u32 = 0xc2b2ae35u;
const S3_SALT_RS: u32 = 0x27d4eb2fu;
const S3_TAU: f32 = 6.2831855;

fn s3_unit(v: vec2<f32>, fallback: vec2<f32>) -> vec2<f32> {
  let len = length(v);
  if (!(len > 1e-6)) { return fallback; }
  return v / len;
}

// 1 at or below `inner`, 0 at or beyond `outer`, a Hermite ramp between (inner < outer); with
// no room between the two (a bevel of 0) a step: 1 only below `inner`, so nothing is bevelled.
fn s3_fade(inner: f32, outer: f32, x: f32) -> f32 {
  if (!(outer > inner)) { return select(0.0, 1.0, x < inner); }
  return 1.0 - smoothstep(inner, outer, x);
}

struct Shard {
  centre: vec2<f32>,
  offset: vec2<f32>,
  angle: f32,
  z: f32,
  scale: f32,
  tilt: vec2<f32>,
};

fn s3_shard(cell: vec2<i32>, seed: u32, jitter: f32, size: f32, eased: f32) -> Shard {
  let a = params.params_a;
  let b = params.params_b;
  let c = params.params_c;
  let progress = clamp(a.x, 0.0, 1.0);
  let origin = a.yz;
  let rx = tess_hash01(cell.x, cell.y, seed ^ S3_SALT_RX);
  let ry = tess_hash01(cell.x, cell.y, seed ^ S3_SALT_RY);
  let rz = tess_hash01(cell.x, cell.y, seed ^ S3_SALT_RZ);
  let ra = tess_hash01(cell.x, cell.y, seed ^ S3_SALT_RA);
  let rs = tess_hash01(cell.x, cell.y, seed ^ S3_SALT_RS);
  var s: Shard;
  s.centre = tess_feature_point(cell, seed, jitter, size);
  let random_dir = vec2<f32>(cos(S3_TAU * rx), sin(S3_TAU * rx));
  let away = s.centre - origin;
  let dir = s3_unit(away, random_dir);
  let tangent = vec2<f32>(-dir.y, dir.x);
  let scatter = s3_unit(dir + tangent * (ry - 0.5) * 0.42 + random_dir * 0.16, dir);
  let half_diag = 0.5 * length(vec2<f32>(f32(params.width), f32(params.height)));
  let dist = clamp(length(away) / max(half_diag, 1.0), 0.0, 1.0);
  let travel = b.y * eased * (0.35 + 0.92 * rz + 0.38 * dist);
  let fall = b.z * progress * progress * (0.45 + 0.75 * ry);
  s.offset = scatter * travel + vec2<f32>(0.0, fall);
  s.angle = (ra - 0.5) * 2.0 * b.w * eased;
  let depth = clamp(c.y, 0.0, 1.0);
  s.z = (rs - 0.5) * 2.0 * depth * eased;
  s.scale = clamp(1.0 + 0.28 * s.z - 0.08 * depth * eased, 0.45, 1.35);
  let tilt_angle = S3_TAU * (0.73 * rx + 0.27 * ry);
  s.tilt = vec2<f32>(cos(tilt_angle), sin(tilt_angle)) * (0.24 + 0.92 * rz) *
           clamp(c.x, 0.0, 1.0) * progress;
  return s;
}

struct ShardHit {
  found: bool,
  score: f32,
  colour: vec4<f32>,
};

fn s3_candidate(cell: vec2<i32>, p: vec2<f32>, seed: u32, jitter: f32, size: f32,
                eased: f32) -> ShardHit {
  let a = params.params_a;
  let c = params.params_c;
  let d = params.params_d;
  let e = params.params_e;
  let progress = clamp(a.x, 0.0, 1.0);
  var hit: ShardHit;
  hit.found = false;
  let s = s3_shard(cell, seed, jitter, size, eased);
  let l = (p - s.centre - s.offset) / s.scale;
  let cs = cos(s.angle);
  let sn = sin(s.angle);
  let source = vec2<f32>(cs * l.x + sn * l.y, -sn * l.x + cs * l.y) + s.centre;
  if (length(source - s.centre) > 1.4142135 * size) { return hit; }
  let v = tess_voronoi_nearest(source, seed, jitter, size);
  if (v.cell.x != cell.x || v.cell.y != cell.y) { return hit; }
  let gap = max(c.z, 0.0) * progress;
  let edge = max((v.f2 - v.f1) / 2.0, 0.0) * s.scale;
  if (edge < gap) { return hit; }
  let bevel = max(c.w, 0.0) * (0.25 + 0.75 * progress);
  let other = tess_feature_point(v.cell2, seed, jitter, size);
  let edge_normal = s3_unit(other - v.centre, vec2<f32>(1.0, 0.0));
  let edge_alpha = s3_fade(gap, bevel + gap, edge);
  let ridge = 1.0 - clamp(abs(edge - (gap + 0.34 * bevel)) / max(0.34 * bevel, 0.5), 0.0, 1.0);
  let nxy = s.tilt + edge_normal * edge_alpha * 0.85;
  let refraction = (0.55 * bevel + 0.35 * gap) * progress;
  let at = source - vec2<f32>(0.5) + nxy * refraction;
  var sample = tess_sample_bilinear(at.x, at.y);
  let dispersion = max(d.w, 0.0) * progress;
  if (dispersion > 0.001) {
    let u = s3_unit(nxy, vec2<f32>(0.0)) * dispersion;
    sample.r = tess_sample_bilinear(at.x + u.x, at.y + u.y).r;
    sample.b = tess_sample_bilinear(at.x - u.x, at.y - u.y).b;
  }
  let light = normalize(vec3<f32>(cos(e.y), sin(e.y), 0.74));
  let n = normalize(vec3<f32>(nxy, 1.0));
  let half_vector = normalize(light + vec3<f32>(0.0, 0.0, 1.0));
  let diffuse = max(dot(n, light), 0.0);
  let ambient = clamp(d.y, 0.0, 1.0);
  let shade = clamp(ambient + diffuse * (1.0 - ambient) * 1.18, 0.34, 1.36);
  let specular = pow(max(dot(n, half_vector), 0.0), 34.0 + 18.0 * s.scale) * d.x *
                 (0.26 + 0.74 * progress);
  let glint = ridge * ridge * max(dot(normalize(vec3<f32>(edge_normal, 0.36)), light), 0.0) *
              d.x * (0.4 + 0.8 * progress);
  let crack = clamp(s3_fade(gap, gap + 1.7 * bevel + 1.0, edge) * d.z * progress, 0.0, 1.0);
  var rgb = sample.rgb * shade + vec3<f32>((specular + glint) * 255.0);
  rgb = mix(rgb, rgb * 0.22, crack);
  hit.found = true;
  hit.score = s.z + 0.015 * edge_alpha;
  hit.colour = vec4<f32>(rgb, sample.a);
  return hit;
}

fn shatter_3d(x: u32, y: u32, src: vec4<f32>) -> vec4<f32> {
  let a = params.params_a;
  let b = params.params_b;
  let progress = clamp(a.x, 0.0, 1.0);
  if (progress <= 0.0001) { return src; }
  let eased = progress * progress * (3.0 - 2.0 * progress);
  let size = max(a.w, 2.0);
  let jitter = clamp(b.x, 0.0, 1.0);
  let seed = bitcast<u32>(params.params_e.x);
  let p = vec2<f32>(f32(x) + 0.5, f32(y) + 0.5);
  let away = s3_unit(p - a.yz, vec2<f32>(1.0, 0.0));
  let estimate = p - away * b.y * eased - vec2<f32>(0.0, 0.7 * b.z * progress * progress);
  let base = vec2<i32>(floor(estimate / size));
  var best: ShardHit;
  best.found = false;
  for (var dy = -2; dy <= 2; dy = dy + 1) {
    for (var dx = -2; dx <= 2; dx = dx + 1) {
      let hit = s3_candidate(base + vec2<i32>(dx, dy), p, seed, jitter, size, eased);
      if (hit.found && (!best.found || hit.score > best.score)) { best = hit; }
    }
  }
  if (best.found) { return best.colour; }
  let t = clamp(progress * (0.72 + 0.2 * clamp(params.params_d.z, 0.0, 1.0)), 0.0, 0.92);
  return vec4<f32>(mix(src.rgb, vec3<f32>(4.0, 5.0, 7.0), t), src.a);
}

@compute @workgroup_size(16, 16, 1)
fn main(@builtin(global_invocation_id) id: vec3<u32>) {
  if (id.x >= params.width || id.y >= params.height) { return; }
  let index = id.y * params.width + id.x;
  let word = in_pixels[index];
  if (params.kernel_id == KERNEL_SHATTER_3D) {
    out_pixels[index] = pack_rgba(shatter_3d(id.x, id.y, unpack_rgba(word)));
  } else {
    out_pixels[index] = word;
  }
}
