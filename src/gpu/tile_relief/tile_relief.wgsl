// The relief kernels of the per-pixel block: bevelled mosaic tiles (kernel 19), the shape
// grid (kernel 33) and the paper tear with its fibres, darkened band and fold (kernel 45). One invocation computes one
// output pixel; any other kernel id passes the pixel through. A program of its own beside
// the shared per-pixel program, placed behind the shared cell helpers (tess_cells.wgsl: the
// pixel fetch, the alpha-weighted blend and the paper value noise).

const KERNEL_SHAPE_GRID: u32 = 33u;
const KERNEL_MOSAIC: u32 = 19u;
const KERNEL_PAPER_FOLD: u32 = 45u;

fn hard_smoothstep(e0: f32, e1: f32, x: f32) -> f32 {
  if (e1 <= e0) { return select(0.0, 1.0, x >= e0); }
  let t = clamp((x - e0) / (e1 - e0), 0.0, 1.0);
  return t * t * (3.0 - 2.0 * t);
}

// ---------------------------------------------------------------------------------------
// Mosaic

struct MosaicTile {
  centre: vec2<f32>,  // pixels
  slope: vec2<f32>,   // outward bevel slope in frame axes
  edge: f32,          // 0 at the centre, 1 on the tile border
  stud_top: f32,      // 1 on the flat top of a stud
};

// Bevel slope and edge metric of a rectangle of half extents `half` around its centre, with
// a bevel band of `bevel` of the shorter half extent.
fn rect_relief(q: vec2<f32>, half: vec2<f32>, bevel: f32) -> vec3<f32> {
  let h = min(half.x, half.y);
  let inner = (half - abs(q)) / h;  // distance to each side in shorter half extents
  let ramp = clamp((vec2<f32>(bevel) - inner) / bevel, vec2<f32>(0.0), vec2<f32>(1.0));
  let slope = sign(q) * ramp;
  return vec3<f32>(slope, 1.0 - min(inner.x, inner.y));
}

fn mosaic_square(p: vec2<f32>, block: f32, bevel: f32) -> MosaicTile {
  var t: MosaicTile;
  t.centre = (floor(p / block) + 0.5) * block;
  let r = rect_relief(p - t.centre, vec2<f32>(block * 0.5), bevel);
  t.slope = r.xy;
  t.edge = r.z;
  return t;
}

fn mosaic_brick(p: vec2<f32>, block: f32, bevel: f32) -> MosaicTile {
  var t: MosaicTile;
  let row = floor(p.y / block);
  let shift = select(0.0, block, (i32(row) & 1) == 1);
  let col = floor((p.x - shift) / (2.0 * block));
  t.centre = vec2<f32>((col + 0.5) * 2.0 * block + shift, (row + 0.5) * block);
  let r = rect_relief(p - t.centre, vec2<f32>(block, block * 0.5), bevel);
  t.slope = r.xy;
  t.edge = r.z;
  return t;
}

fn mosaic_hex(p: vec2<f32>, block: f32, bevel: f32) -> MosaicTile {
  var t: MosaicTile;
  let period = vec2<f32>(block, block * 1.7320508);
  let a = (floor(p / period) + 0.5) * period;
  let b = (floor((p - 0.5 * period) / period) + 0.5) * period + 0.5 * period;
  let da = p - a;
  let db = p - b;
  t.centre = select(a, b, dot(db, db) < dot(da, da));
  let q = p - t.centre;
  let aq = abs(q);
  let side = 0.5 * aq.x + 0.866 * aq.y;
  let m = max(aq.x, side) / (block * 0.5);
  let ramp = clamp((m - (1.0 - bevel)) / bevel, 0.0, 1.0);
  let sx = select(1.0, -1.0, q.x < 0.0);
  let sy = select(1.0, -1.0, q.y < 0.0);
  var dir = vec2<f32>(sx, 0.0);
  if (side > aq.x) { dir = vec2<f32>(0.5 * sx, 0.866 * sy); }
  t.slope = dir * ramp;
  t.edge = m;
  return t;
}

fn mosaic_diamond(p: vec2<f32>, block: f32, bevel: f32) -> MosaicTile {
  let k = 0.70710678;
  let r = vec2<f32>((p.x + p.y) * k, (p.y - p.x) * k);
  var t = mosaic_square(r, block, bevel);
  let c = t.centre;
  t.centre = vec2<f32>((c.x - c.y) * k, (c.x + c.y) * k);
  let s = t.slope;
  t.slope = vec2<f32>((s.x - s.y) * k, (s.x + s.y) * k);
  return t;
}

fn mosaic_blocks(p: vec2<f32>, block: f32, bevel: f32) -> MosaicTile {
  var t = mosaic_brick(p, block, bevel);
  let half = block * 0.5;
  let left = t.centre - vec2<f32>(half, 0.0);
  let right = t.centre + vec2<f32>(half, 0.0);
  let stud = select(right, left, p.x < t.centre.x);
  let s = (p - stud) / half;
  let radius = 0.28;
  let rim = clamp(0.08 + 0.08 * bevel, 0.08, 0.18);
  let d = length(s);
  if (d < radius) {
    if (d >= radius - rim) {
      let u = (d - (radius - rim)) / rim;
      t.slope = t.slope + (s / max(d, 1e-6)) * 1.25 * 4.0 * u * (1.0 - u);
    } else {
      t.stud_top = 1.0;
    }
  }
  return t;
}

fn mosaic_tile(p: vec2<f32>, block: f32, bevel: f32, pattern: u32) -> MosaicTile {
  switch (pattern) {
    case 1u: { return mosaic_brick(p, block, bevel); }
    case 2u: { return mosaic_hex(p, block, bevel); }
    case 3u: { return mosaic_diamond(p, block, bevel); }
    case 4u: { return mosaic_blocks(p, block, bevel); }
    default: { return mosaic_square(p, block, bevel); }
  }
}

fn tile_centre_pixel(c: vec2<f32>) -> vec4<f32> {
  return fetch_pixel(i32(c.x), i32(c.y));
}

fn mosaic(x: u32, y: u32) -> vec4<f32> {
  let block = max(params.params_a.x, 2.0);
  let depth = params.params_a.y;
  let bevel = clamp(params.params_a.z, 0.02, 1.0);
  let dispersion = params.params_a.w;
  let grout = clamp(params.params_b.z, 0.0, 0.9);
  let pattern = u32(max(params.params_b.w, 0.0));
  let p = vec2<f32>(f32(x), f32(y)) + 0.5;
  let t = mosaic_tile(p, block, bevel, pattern);
  let n = normalize(vec3<f32>(-t.slope * depth, 1.0));
  let l = normalize(vec3<f32>(params.params_b.x, params.params_b.y, 0.65));
  let diffuse = max(dot(n, l), 0.0);
  let h = normalize(l + vec3<f32>(0.0, 0.0, 1.0));
  let specular = pow(max(dot(n, h), 0.0), 28.0) * depth;
  var shade = 0.5 + 0.5 * diffuse;
  shade = shade * (1.0 - hard_smoothstep(1.0 - grout, 1.0, t.edge));
  shade = shade + 0.08 * depth * t.stud_top;
  let green = tile_centre_pixel(t.centre);
  var colour = green;
  if (dispersion > 0.0) {
    let off = n.xy * dispersion * block;
    colour.r = tile_centre_pixel(mosaic_tile(p + off, block, bevel, pattern).centre).r;
    colour.b = tile_centre_pixel(mosaic_tile(p - off, block, bevel, pattern).centre).b;
  }
  let rgb = clamp(colour.rgb * shade + vec3<f32>(specular * 255.0), vec3<f32>(0.0),
                  vec3<f32>(255.0));
  return vec4<f32>(rgb, green.a);
}

// ---------------------------------------------------------------------------------------
// Shape grid

fn box_distance(q: vec2<f32>, half: vec2<f32>) -> f32 {
  let d = abs(q) - half;
  return length(max(d, vec2<f32>(0.0))) + min(max(d.x, d.y), 0.0);
}

fn triangle_distance(q: vec2<f32>, r: f32) -> f32 {
  let k = 1.7320508;
  var p = vec2<f32>(abs(q.x) - r, -q.y + r / k);
  if (p.x + k * p.y > 0.0) { p = vec2<f32>(p.x - k * p.y, -k * p.x - p.y) / 2.0; }
  p.x = p.x - clamp(p.x, -2.0 * r, 0.0);
  return -length(p) * sign(p.y);
}

fn cell_shape_hash(cell: vec2<i32>) -> u32 {
  var h = (bitcast<u32>(cell.x) * 0x9e3779b9u) ^ (bitcast<u32>(cell.y) * 0x85ebca6bu);
  h = h ^ (h >> 16u);
  h = h * 0x7feb352du;
  h = h ^ (h >> 15u);
  h = h * 0x846ca68bu;
  h = h ^ (h >> 16u);
  return h;
}

// Signed distance (negative inside) of shape `kind` at amount `a` in cell coordinates, and
// the coverage weight of its inside (the domino body is drawn at 0.36).
fn grid_shape(kind: u32, q: vec2<f32>, a: f32, aa: f32) -> vec2<f32> {
  switch (kind) {
    case 1u: {
      let w = clamp(0.08 + 0.18 * a, 0.06, 0.26);
      let l = clamp(0.22 + 0.58 * a, 0.18, 0.82);
      return vec2<f32>(min(box_distance(q, vec2<f32>(l, w)), box_distance(q, vec2<f32>(w, l))), 1.0);
    }
    case 2u: {
      let w = clamp(0.06 + 0.22 * a, 0.05, 0.3);
      let l = clamp(0.25 + 0.6 * a, 0.22, 0.86);
      return vec2<f32>(box_distance(q, vec2<f32>(l, w)), 1.0);
    }
    case 3u: {
      let r = clamp(0.2 + 0.78 * a, 0.16, 0.92);
      return vec2<f32>((abs(q.x) + abs(q.y) - r) * 0.70710678, 1.0);
    }
    case 4u: {
      let r = clamp(0.035 + 0.095 * a, 0.03, 0.13);
      let pips = min(length(q - vec2<f32>(0.3, 0.0)), length(q + vec2<f32>(0.3, 0.0))) - r;
      if (pips < aa) { return vec2<f32>(pips, 1.0); }
      return vec2<f32>(box_distance(q, vec2<f32>(0.72, 0.42)), 0.36);
    }
    case 5u: {
      let r = clamp(0.28 + 0.54 * a, 0.24, 0.82);
      let t = clamp(0.045 + 0.14 * a, 0.04, 0.18);
      return vec2<f32>(abs(length(q) - r) - t, 1.0);
    }
    case 6u: {
      return vec2<f32>(triangle_distance(q, clamp(0.24 + 0.68 * a, 0.2, 0.9)), 1.0);
    }
    case 7u: {
      let r = clamp(0.2 + 0.68 * a, 0.18, 0.88);
      let wide = (0.72 * abs(q.x) + 2.4 * abs(q.y)) / 2.4;
      let tall = (2.4 * abs(q.x) + 0.72 * abs(q.y)) / 2.4;
      return vec2<f32>((min(wide, tall) - r) * 0.9578263, 1.0);
    }
    default: {
      return vec2<f32>(length(q) - clamp(0.16 + 0.72 * a, 0.12, 0.86), 1.0);
    }
  }
}

fn shape_grid(x: u32, y: u32, src: vec4<f32>) -> vec4<f32> {
  let cell = max(params.params_a.x, 4.0);
  let angle = params.params_a.y;
  let shape_set = u32(max(params.params_a.z, 0.0));
  let gap = clamp(params.params_a.w, 0.0, 0.7);
  let density = clamp(params.params_b.x, 0.0, 1.5);
  let relief = clamp(params.params_b.y, 0.0, 1.0);
  let centre = vec2<f32>(f32(params.width), f32(params.height)) * 0.5;
  let c = cos(angle);
  let s = sin(angle);
  let d = vec2<f32>(f32(x), f32(y)) + 0.5 - centre;
  let r = vec2<f32>(c * d.x + s * d.y, -s * d.x + c * d.y);  // rotated by -angle
  let cell_f = floor(r / cell);
  let q = (r / cell - cell_f - 0.5) * 2.0;
  let rc = (cell_f + 0.5) * cell;
  let back = vec2<f32>(c * rc.x - s * rc.y, s * rc.x + c * rc.y) + centre;
  let cell_px = fetch_pixel(i32(floor(back.x)), i32(floor(back.y)));
  let inner = max(0.12, 1.0 - gap);
  let qg = q / inner;
  let aa = clamp(1.25 / cell / inner, 0.012, 0.08);
  let luma = dot(cell_px.rgb, vec3<f32>(0.2126, 0.7152, 0.0722)) / 255.0;
  let amount = clamp(pow(max(1.0 - luma, 0.0), 0.82) * density, 0.02, 0.98);
  var kind = shape_set - 1u;
  if (shape_set == 0u || shape_set > 8u) {
    kind = cell_shape_hash(vec2<i32>(cell_f)) % 8u;
  }
  let shape = grid_shape(kind, qg, amount, aa);
  let coverage = (1.0 - hard_smoothstep(-aa, aa, shape.x)) * shape.y;
  var ink = cell_px.rgb;
  if (params.params_c.x >= 0.5) { ink = params.params_d.rgb; }
  var rgb = mix(params.params_e.rgb, ink, coverage);
  if (relief > 0.0 && coverage > 0.0) {
    let strength = 1.0 - hard_smoothstep(0.0, 6.0 * aa, abs(shape.x));
    let dir = qg / max(length(qg), 1e-6);
    let n = normalize(vec3<f32>(dir * strength * relief, 1.0));
    let l = normalize(vec3<f32>(params.params_b.z, params.params_b.w, 0.72));
    let diffuse = max(dot(n, l), 0.0);
    let shade = 0.58 + 0.42 * diffuse;
    let h = normalize(l + vec3<f32>(0.0, 0.0, 1.0));
    let specular = pow(max(dot(n, h), 0.0), 32.0) * relief * coverage * 52.0;
    rgb = rgb * mix(1.0, shade, coverage) + vec3<f32>(specular);
  }
  let line = hard_smoothstep(0.985, 1.0, max(abs(q.x), abs(q.y))) * 0.08;
  rgb = rgb * (1.0 - line);
  return vec4<f32>(clamp(rgb, vec3<f32>(0.0), vec3<f32>(255.0)), src.a);
}

// ---------------------------------------------------------------------------------------
// Paper tear

fn signed_fbm(along: f32, seed: u32, salt: u32, offset: f32) -> f32 {
  return (fg_fbm_noise(vec2<f32>(along + offset, offset * 0.37), seed, salt) - 0.5) * 2.0;
}

// Across-axis position of the tear line at `along` (pixels from the frame centre).
fn tear_line(along: f32, base_line: f32, seed: u32) -> f32 {
  let frequency = params.params_a.z;
  let base = signed_fbm(along * frequency, seed, 0x705f1du, 17.31);
  let middle = signed_fbm(along * frequency * 2.35, seed, 0x317a4bu, 41.7);
  let micro = signed_fbm(along * frequency * 7.1, seed, 0xa53c9eu, 73.9);
  return base_line + (0.72 * base + 0.28 * middle) * params.params_b.x +
         micro * params.params_b.y;
}

fn fibre_field(p: vec2<f32>, seed: u32) -> f32 {
  let f = params.params_c.x;
  return clamp(0.78 * fg_fbm_noise(p * f, seed, 0x4f1bbcdcu) +
               0.22 * fg_fbm_noise(p * f * 3.1, seed, 0x91e10da5u), 0.0, 1.0);
}

fn paper_fold(x: u32, y: u32, src: vec4<f32>) -> vec4<f32> {
  let w = f32(params.width);
  let h = f32(params.height);
  let seed = bitcast<u32>(params.params_c.w);
  let angle = params.params_a.y;
  let dir = vec2<f32>(cos(angle), sin(angle));
  let nrm = vec2<f32>(-dir.y, dir.x);
  let p = vec2<f32>(f32(x), f32(y)) + 0.5;
  let d = p - vec2<f32>(w, h) * 0.5;
  let along = dot(d, dir);
  let across = dot(d, nrm);
  let base_line = (clamp(params.params_a.x, 0.0, 1.0) - 0.5) * sqrt(w * w + h * h);
  let line = tear_line(along, base_line, seed);
  let slope = (tear_line(along + 0.5, base_line, seed) - tear_line(along - 0.5, base_line, seed));
  let footprint = min(sqrt(1.0 + slope * slope), 2.0);
  let keep_below = params.params_a.w >= 0.5;
  let side = select(-1.0, 1.0, keep_below);
  let kept = (across - line) * side / footprint;  // > 0 on the kept side, pixels
  let fibre_width = max(params.params_b.z, 0.0);
  let density = clamp(params.params_b.w, 0.0, 1.0);
  let fibre_colour = params.params_d;
  let fibre = fibre_field(vec2<f32>(along, across), seed);

  // The removed side: the backing with fibres near the line.
  var removed = params.params_e;
  let reach = 0.4 * fibre_width;
  if (kept < 0.0 && -kept < reach) {
    let closeness = 1.0 - (-kept) / reach;
    removed = tess_blend(removed, fibre_colour, fibre * fibre * closeness * density * 0.7);
  }
  if (kept < -1.0) { return removed; }

  // The kept side: darkened band, fibres and the fold.
  var rgb = src.rgb;
  let dist = max(kept, 0.0);
  let darken_width = max(params.params_c.z, 0.0);
  let darken_strength = clamp(params.params_c.y, 0.0, 1.0);
  if (darken_width > 0.0 && dist < fibre_width + darken_width) {
    let u = max(dist - fibre_width, 0.0) / darken_width;
    rgb = rgb * (1.0 - darken_strength * (1.0 - u * u));
  }
  var kept_px = vec4<f32>(rgb, src.a);
  if (fibre_width > 0.0 && dist < fibre_width) {
    kept_px = tess_blend(kept_px, fibre_colour, fibre * fibre * (1.0 - dist / fibre_width) * density);
  }
  let relief = clamp(params.params_f.x, 0.0, 1.0);
  let fold_reach = fibre_width + 2.0 * darken_width;
  if (relief > 0.0 && fold_reach > 0.0 && dist < fold_reach) {
    let closeness = 1.0 - dist / fold_reach;
    let edge_local = normalize(vec2<f32>(-slope, 1.0)) * side;
    let edge = edge_local.x * dir + edge_local.y * nrm;
    let n = normalize(vec3<f32>(edge * relief * closeness, 1.0));
    let la = params.params_f.y;
    let l = normalize(vec3<f32>(cos(la), -sin(la), 0.72));
    let diffuse = max(dot(n, l), 0.0);
    let shade = 0.84 + diffuse * (0.22 + 0.12 * relief);
    let crease = (1.0 - diffuse) * closeness * relief * 22.0;
    let hv = normalize(l + vec3<f32>(0.0, 0.0, 1.0));
    let specular = pow(max(dot(n, hv), 0.0), 36.0) * clamp(params.params_f.z, 0.0, 1.0) * closeness;
    kept_px = vec4<f32>(kept_px.rgb * shade - vec3<f32>(crease) + vec3<f32>(specular * 255.0),
                        kept_px.a);
  }
  kept_px = clamp(kept_px, vec4<f32>(0.0), vec4<f32>(255.0));
  let coverage = clamp(0.5 + kept, 0.0, 1.0);
  return tess_blend(removed, kept_px, coverage);
}

@compute @workgroup_size(16, 16, 1)
fn main(@builtin(global_invocation_id) id: vec3<u32>) {
  if (id.x >= params.width || id.y >= params.height) { return; }
  let index = id.y * params.width + id.x;
  let word = in_pixels[index];
  switch (params.kernel_id) {
    case KERNEL_MOSAIC: {
      out_pixels[index] = pack_rgba(mosaic(id.x, id.y));
    }
    case KERNEL_SHAPE_GRID: {
      out_pixels[index] = pack_rgba(shape_grid(id.x, id.y, unpack_rgba(word)));
    }
    case KERNEL_PAPER_FOLD: {
      out_pixels[index] = pack_rgba(paper_fold(id.x, id.y, unpack_rgba(word)));
    }
    default: {
      out_pixels[index] = word;
    }
  }
}
