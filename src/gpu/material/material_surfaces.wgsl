// Plastic wrap (kernel 41) and cracked ice (kernel 46) on the per-pixel block: a procedural
// height field over the image gives a normal that refracts, disperses and lights the pixel.
// The field is costly, so each 16 x 16 workgroup first computes it once per cell of a 22 x 22
// tile (its pixels and a 3-pixel halo, each cell at its pixel centre) into workgroup memory;
// only after the barrier do invocations outside the frame return, so edge workgroups still
// fill their halo. A pixel reads the tile bilinearly at its own cell, and at that cell plus
// and minus a small step for the gradient. Placed behind the shared cell and surface
// helpers; any other kernel id passes the pixel through.

const KERNEL_PLASTIC_WRAP: u32 = 41u;
const KERNEL_CRACKED_ICE: u32 = 46u;
const TILE: u32 = 22u;
const TILE_CELLS: u32 = 484u;
const HALO: i32 = 3;

var<workgroup> material_tile: array<vec4<f32>, 484>;
var<workgroup> material_tile_caustic: array<f32, 484>;

// ---------------------------------------------------------------------------------------
// Plastic wrap: a = (scale px, refraction px, tension angle, stretch), b = (crinkle,
// highlight, roughness, dispersion px), c = (haze, light angle, seed bits, tint R),
// d = (tint G, tint B, tint alpha 0..255, gradient gain).

// (height x crinkle, ridge, signed micro noise, 0) at p.
fn plastic_field(p: vec2<f32>) -> vec4<f32> {
  let a = params.params_a;
  let b = params.params_b;
  let seed = bitcast<u32>(params.params_c.z);
  let scale = max(a.x, 2.0);
  let stretch = clamp(a.w, 0.0, 1.0);
  let crinkle = clamp(b.x, 0.0, 1.0);
  let rough = clamp(b.z, 0.0, 1.0);
  let ca = cos(a.z);
  let sa = sin(a.z);
  let along = (p.x * ca + p.y * sa) / (scale * (1.65 + 5.4 * stretch));
  let across = (-p.x * sa + p.y * ca) / max(scale * (1.0 - 0.58 * stretch), 0.75);
  var height = (td_fbm01(0.62 * along, 0.62 * across, seed ^ 0x517cc1b7u) - 0.5) * 0.26;
  var ridge = 0.0;
  var total = 0.0;
  for (var i = 0u; i < 5u; i = i + 1u) {
    let salt = 83u * i;
    let frequency = 0.72 + 1.35 * surface_hash01(seed, 13u + salt) + 0.42 * f32(i);
    let skew = (surface_hash01(seed, 29u + salt) - 0.5) * mix(0.55, 1.55, stretch);
    let phase = surface_hash01(seed, 47u + salt);
    let drift = sin(along * (1.25 + 2.4 * surface_hash01(seed, 61u + salt)) + 0.37 * phase) *
                (0.08 + 0.16 * stretch);
    let q = (across + drift) * frequency + along * skew + phase;
    let s = sin(6.2831855 * q);
    let crease = pow(1.0 - abs(s), mix(8.5, 2.7, rough));
    let weight = 0.48 + 0.74 * surface_hash01(seed, 71u + salt);
    height = height + (0.075 * s + 0.38 * crease) * weight;
    ridge = ridge + crease * weight;
    total = total + weight;
  }
  let micro_scale = scale * mix(0.18, 0.34, rough);
  let micro = td_fbm01(p.x / micro_scale, p.y / micro_scale, seed ^ 0xa341316cu) - 0.5;
  height = height + micro * (0.09 + 0.08 * rough);
  return vec4<f32>(height * crinkle, clamp(ridge / total * crinkle, 0.0, 1.0), micro, 0.0);
}

// ---------------------------------------------------------------------------------------
// Cracked ice: a = (scale px, refraction px, crack width px, crack density), b = (branching,
// frost, absorption, caustics), c = (dispersion px, light angle, specular, ambient),
// d = tint bytes, e = (seed bits, relief, gradient gain).

struct IceCell {
  field: vec4<f32>,  // (height, crack, rim, frost)
  caustic: f32,
};

struct Line {
  core: f32,
  halo: f32,
  edge: f32,
};

// A soft line at `distance` from its centre: core within the width, halo out to `reach`,
// edge a band just outside the core.
fn line_terms(distance: f32, width: f32, reach: f32) -> Line {
  var l: Line;
  l.core = 1.0 - smoothstep(0.0, width, distance);
  l.halo = 1.0 - smoothstep(0.0, reach, distance);
  let band = (distance - 1.6 * width) / max(0.9 * width, 0.35);
  l.edge = exp(-band * band);
  return l;
}

fn ice_field(p: vec2<f32>) -> IceCell {
  let a = params.params_a;
  let b = params.params_b;
  let seed = bitcast<u32>(params.params_e.x);
  let scale = max(a.x, 2.0);
  let width = max(a.z, 0.0);
  let density = clamp(a.w, 0.0, 1.0);
  let branching = clamp(b.x, 0.0, 1.0);
  let frost_amount = clamp(b.y, 0.0, 1.0);
  var core = 0.0;
  var halo = 0.0;
  var rim = 0.0;
  var branch_core = 0.0;
  var branch_caustic = 0.0;
  if (width > 0.0001 && density > 0.0001) {
    let warp = (fg_fbm_noise(p / max(scale / 2.0, 1.0), seed ^ 0x4a6d3u, 7u) - 0.5) * scale * 0.1 *
               density;
    let q = p + vec2<f32>(warp, -0.63 * warp);
    let vseed = seed ^ 0x9f6c2d1u;
    let v = tess_voronoi_nearest(q, vseed, 0.82, scale);
    let border = max((v.f2 - v.f1) / 2.0, 0.0);
    let major = max(width * mix(0.78, 2.1, tess_hash01(v.cell.x, v.cell.y, vseed ^ 0x51u)),
                    0.38);
    let m = line_terms(border, major, major * (5.0 + 4.5 * density));
    core = m.core * density;
    halo = m.halo * density;
    rim = m.edge * density;
    let weights = array<f32, 4>(1.0, 0.42, 0.58, 0.42);
    let present = clamp(0.12 + 0.42 * density + 0.34 * branching, 0.0, 0.95);
    for (var i = 0u; i < 4u; i = i + 1u) {
      let ls = (seed ^ 0x6d2b79f5u) + i * 1013904223u;
      let angle = surface_hash01(ls, 11u) * 3.1415927 + 0.93 * f32(i);
      let dir = vec2<f32>(cos(angle), sin(angle));
      let along = dot(q, dir);
      let across = dot(q, vec2<f32>(-dir.y, dir.x));
      let pitch = max(scale * mix(0.28, 0.7, surface_hash01(ls, 23u)), 1.25);
      let row = i32(floor(across / pitch));
      let row_hash = tess_hash01(row, 0, ls);
      if (row_hash >= present) { continue; }
      let seg_len = max(scale * mix(0.55, 1.9, surface_hash01(ls, 37u)), 3.0);
      let seg = i32(floor(along / seg_len));
      if (tess_hash01(row, seg, ls ^ 0x5eu) >= present + 0.08) { continue; }
      let wiggle = (fg_fbm_noise(vec2<f32>(along / scale, f32(row) * 1.37), ls, 19u) - 0.5) * 1.7 *
                   width;
      let distance = abs(across - (f32(row) + 0.5) * pitch - wiggle);
      let bw = max(0.6 * width, 0.3);
      let l = line_terms(distance, bw, bw * 4.0);
      let k = weights[i] * branching * mix(0.54, 1.0, tess_hash01(row, seg, ls ^ 0x77u));
      branch_core = branch_core + l.core * k;
      branch_caustic = branch_caustic + (l.edge + 0.35 * l.halo) * k;
    }
  }
  let frost_scale = max(scale * mix(0.18, 0.34, frost_amount) * (0.62 + 0.55 * frost_amount),
                        0.5);
  let frost = 0.72 * fg_fbm_noise(p / frost_scale, seed, 41u) +
              0.28 * fg_fbm_noise(p * 2.1 / frost_scale, seed, 53u);
  var cell: IceCell;
  let crack = clamp(0.88 * core + 0.38 * halo + branch_core, 0.0, 1.0);
  rim = clamp(rim, 0.0, 1.0);
  cell.caustic = clamp(0.72 * rim + 0.95 * branch_caustic + 0.45 * pow(max(frost - 0.52, 0.0), 2.4),
                       0.0, 1.0);
  let height = (frost - 0.5) * frost_amount * 0.26 - crack * (0.58 + 0.28 * density) + 0.36 * rim;
  cell.field = vec4<f32>(height, crack, rim, frost);
  return cell;
}

// ---------------------------------------------------------------------------------------
// The tile and the shading shared by both kernels.

struct TileTaps {
  index: vec4<u32>,
  weight: vec4<f32>,
};

// The four cells around local cell position l (capped at cell 21) and their bilinear weights.
fn tile_taps(l: vec2<f32>) -> TileTaps {
  let c = clamp(l, vec2<f32>(0.0), vec2<f32>(f32(TILE - 1u)));
  let x0 = u32(floor(c.x));
  let y0 = u32(floor(c.y));
  let x1 = min(x0 + 1u, TILE - 1u);
  let y1 = min(y0 + 1u, TILE - 1u);
  let t = c - floor(c);
  var taps: TileTaps;
  taps.index = vec4<u32>(y0 * TILE + x0, y0 * TILE + x1, y1 * TILE + x0, y1 * TILE + x1);
  taps.weight = vec4<f32>((1.0 - t.x) * (1.0 - t.y), t.x * (1.0 - t.y), (1.0 - t.x) * t.y, t.x * t.y);
  return taps;
}

fn tile_sample(l: vec2<f32>) -> vec4<f32> {
  let k = tile_taps(l);
  return material_tile[k.index.x] * k.weight.x + material_tile[k.index.y] * k.weight.y +
         material_tile[k.index.z] * k.weight.z + material_tile[k.index.w] * k.weight.w;
}

fn caustic_sample(l: vec2<f32>) -> f32 {
  let k = tile_taps(l);
  let v = vec4<f32>(material_tile_caustic[k.index.x], material_tile_caustic[k.index.y],
                    material_tile_caustic[k.index.z], material_tile_caustic[k.index.w]);
  return dot(v, k.weight);
}

// Central differences of the stored height around l, `eps` cells apart.
fn tile_gradient(l: vec2<f32>, eps: f32) -> vec2<f32> {
  let dx = tile_sample(l + vec2<f32>(eps, 0.0)).x - tile_sample(l - vec2<f32>(eps, 0.0)).x;
  let dy = tile_sample(l + vec2<f32>(0.0, eps)).x - tile_sample(l - vec2<f32>(0.0, eps)).x;
  return vec2<f32>(dx, dy) / (2.0 * eps);
}

// The refracted sample at p + n x refraction, with red and blue pulled along +-n.
fn refracted_sample(p: vec2<f32>, n: vec2<f32>, refraction: f32, dispersion: f32) -> vec4<f32> {
  let at = p + n * refraction;
  var s = tess_sample_bilinear(at.x, at.y);
  let len = length(n);
  if (dispersion > 0.0001 && len > 1e-6) {
    let u = n / len * dispersion;
    s.r = tess_sample_bilinear(at.x + u.x, at.y + u.y).r;
    s.b = tess_sample_bilinear(at.x - u.x, at.y - u.y).b;
  }
  return s;
}

fn plastic_wrap(x: u32, y: u32, l: vec2<f32>, src: vec4<f32>) -> vec4<f32> {
  if (src.a <= 0.0) { return src; }
  let a = params.params_a;
  let b = params.params_b;
  let c = params.params_c;
  let d = params.params_d;
  let crinkle = clamp(b.x, 0.0, 1.0);
  let highlight = clamp(b.y, 0.0, 1.0);
  let rough = clamp(b.z, 0.0, 1.0);
  let cell = tile_sample(l);
  let eps = clamp(0.085 * max(a.x, 2.0), 0.65, 2.5);
  let gain = (2.25 + 3.2 * crinkle) * (1.0 - 0.32 * rough) * d.w;
  let nxy = -tile_gradient(l, eps) * gain;
  let s = refracted_sample(vec2<f32>(f32(x), f32(y)), nxy, max(a.y, 0.0), max(b.w, 0.0));
  let light = normalize(vec3<f32>(cos(c.y), sin(c.y), 0.78));
  let n = normalize(vec3<f32>(nxy, 1.0));
  let diffuse = max(dot(n, light), 0.0);
  let shade = clamp(0.76 + diffuse * (0.28 + 0.18 * crinkle), 0.68, 1.24);
  let half_vector = normalize(light + vec3<f32>(0.0, 0.0, 1.0));
  let ridge = cell.y;
  let gloss = pow(max(dot(n, half_vector), 0.0), mix(126.0, 24.0, rough)) * highlight *
              (0.28 + 1.55 * ridge) * (1.08 - 0.48 * rough);
  let glint = pow(ridge, mix(7.0, 2.15, rough)) * highlight *
              (0.42 + 0.88 * max(dot(n.xy, light.xy), 0.0));
  let micro = max(cell.z, 0.0) * ridge * highlight * (1.0 - rough) * 0.18;
  let crease = ridge * crinkle * mix(0.075, 0.025, rough);
  let tint = vec3<f32>(c.w, d.x, d.y);
  let tint_alpha = clamp(d.z / 255.0, 0.0, 1.0);
  let haze = clamp(c.x, 0.0, 1.0) * tint_alpha * (0.34 + 0.34 * ridge);
  var rgb = mix(s.rgb * shade * (1.0 - crease), tint, haze);
  rgb = rgb + mix(vec3<f32>(255.0), tint, 0.16 * tint_alpha) * (gloss + glint + micro);
  return vec4<f32>(clamp(rgb, vec3<f32>(0.0), vec3<f32>(255.0)), s.a);
}

fn cracked_ice(x: u32, y: u32, l: vec2<f32>, src: vec4<f32>) -> vec4<f32> {
  if (src.a <= 0.0) { return src; }
  let a = params.params_a;
  let b = params.params_b;
  let c = params.params_c;
  let e = params.params_e;
  let density = clamp(a.w, 0.0, 1.0);
  let frost_amount = clamp(b.y, 0.0, 1.0);
  let absorption_amount = clamp(b.z, 0.0, 1.0);
  let cell = tile_sample(l);
  let crack = cell.y;
  let rim = cell.z;
  let frost = cell.w;
  let eps = clamp(0.065 * max(a.x, 2.0), 0.7, 2.5);
  let gain = (2.1 + 3.4 * density + 1.2 * frost_amount) * clamp(e.y, 0.0, 1.0) * e.z;
  let nxy = -tile_gradient(l, eps) * gain;
  let refraction = max(a.y, 0.0) * (0.42 + 0.88 * crack + 0.36 * rim + 0.18 * frost);
  let dispersion = max(c.x, 0.0) * (0.38 + crack + 0.7 * rim);
  let s = refracted_sample(vec2<f32>(f32(x), f32(y)), nxy, refraction, dispersion);
  let light = normalize(vec3<f32>(cos(c.y), sin(c.y), 0.7));
  let n = normalize(vec3<f32>(nxy, 1.0));
  let diffuse = max(dot(n, light), 0.0);
  let ambient = clamp(c.w, 0.0, 1.0);
  let shade = clamp(ambient + diffuse * (1.0 - ambient) * (0.78 + 0.22 * density), 0.48, 1.2);
  let half_vector = normalize(light + vec3<f32>(0.0, 0.0, 1.0));
  let specular = pow(max(dot(n, half_vector), 0.0), mix(62.0, 24.0, frost_amount)) *
                 clamp(c.z, 0.0, 1.0) * (0.22 + 1.45 * rim + 0.52 * crack);
  let internal = caustic_sample(l) * clamp(b.w, 0.0, 1.0) * (0.55 + 0.45 * diffuse);
  let tint = params.params_d.rgb;
  let tint_alpha = clamp(params.params_d.a / 255.0, 0.0, 1.0);
  let veil = frost_amount * (0.18 + 0.38 * frost) * tint_alpha;
  let absorption = absorption_amount * tint_alpha * (0.24 + 0.34 * crack + 0.2 * frost);
  let shadow = crack * (0.12 + 0.16 * absorption_amount);
  var rgb = mix(s.rgb * shade, tint, absorption) * (1.0 - shadow);
  rgb = mix(rgb, tint, veil);
  rgb = rgb + vec3<f32>(205.0, 246.0, 255.0) * internal +
        mix(vec3<f32>(255.0), tint, 0.18) * specular + vec3<f32>(rim * specular * 58.0);
  return vec4<f32>(clamp(rgb, vec3<f32>(0.0), vec3<f32>(255.0)), s.a);
}

@compute @workgroup_size(16, 16, 1)
fn main(@builtin(global_invocation_id) id: vec3<u32>,
        @builtin(local_invocation_index) lane: u32,
        @builtin(workgroup_id) group: vec3<u32>) {
  let origin = vec2<i32>(i32(group.x * 16u), i32(group.y * 16u)) - vec2<i32>(HALO);
  let kid = params.kernel_id;
  for (var i = lane; i < TILE_CELLS; i = i + 256u) {
    let p = vec2<f32>(origin + vec2<i32>(i32(i % TILE), i32(i / TILE))) + vec2<f32>(0.5);
    if (kid == KERNEL_PLASTIC_WRAP) {
      material_tile[i] = plastic_field(p);
      material_tile_caustic[i] = 0.0;
    } else if (kid == KERNEL_CRACKED_ICE) {
      let cell = ice_field(p);
      material_tile[i] = cell.field;
      material_tile_caustic[i] = cell.caustic;
    }
  }
  workgroupBarrier();
  if (id.x >= params.width || id.y >= params.height) { return; }
  let index = id.y * params.width + id.x;
  let word = in_pixels[index];
  let l = vec2<f32>(f32(id.x % 16u) + f32(HALO), f32(id.y % 16u) + f32(HALO));
  if (kid == KERNEL_PLASTIC_WRAP) {
    out_pixels[index] = pack_rgba(plastic_wrap(id.x, id.y, l, unpack_rgba(word)));
  } else if (kid == KERNEL_CRACKED_ICE) {
    out_pixels[index] = pack_rgba(cracked_ice(id.x, id.y, l, unpack_rgba(word)));
  } else {
    out_pixels[index] = word;
  }
}
