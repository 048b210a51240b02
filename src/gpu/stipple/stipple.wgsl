// Stipple: the frame redrawn as ink marks on paper. Every pixel visits the marks of the
// nearby cells of a square grid (a jittered grid, or with distribution 1 a density-gated
// candidate field with local tone averaging), each mark sized by the darkness at its own
// centre, and mixes ink over paper by the strongest coverage. Composed behind the
// packed-rgba helpers.

struct StippleParams {
  width: u32,
  height: u32,
  seed: u32,
  pad0: u32,
  spacing: f32,
  jitter: f32,
  dot_scale: f32,
  gamma: f32,
  size_variance: f32,
  edge_emphasis: f32,
  dot_roughness: f32,
  paper_grain: f32,
  distribution: u32,
  density: f32,
  min_dot_scale: f32,
  pad1: u32,
  dot_shape: u32,
  dot_rotation: f32,
  dot_random_rotation: f32,
  pad2: u32,
  ink: vec4<f32>,
  paper: vec4<f32>,
};

@group(0) @binding(0) var<uniform> params: StippleParams;
@group(0) @binding(1) var<storage, read> in_pixels: array<u32>;
@group(0) @binding(2) var<storage, read_write> out_pixels: array<u32>;

fn cell_hash(cx: i32, cy: i32, salt: u32) -> f32 {
  var h = bitcast<u32>(cx) * 2654435769u;
  h = h ^ (bitcast<u32>(cy) * 2246822507u);
  h = h ^ ((params.seed + salt) * 3266489909u);
  h = h ^ (h >> 15u);
  h = h * 739982445u;
  h = h ^ (h >> 12u);
  h = h * 695872825u;
  h = h ^ (h >> 15u);
  return f32(h >> 8u) / 16777216.0;
}

fn darkness(p: vec2<f32>) -> f32 {
  let x = u32(clamp(p.x, 0.0, f32(params.width) - 1.0));
  let y = u32(clamp(p.y, 0.0, f32(params.height) - 1.0));
  let c = unpack_rgba(in_pixels[y * params.width + x]) / 255.0;
  return 1.0 - (0.299 * c.r + 0.587 * c.g + 0.114 * c.b);
}

fn edge_at(p: vec2<f32>, radius: f32) -> f32 {
  let r = max(radius, 1.0);
  let dx = darkness(p + vec2<f32>(r, 0.0)) - darkness(p - vec2<f32>(r, 0.0));
  let dy = darkness(p + vec2<f32>(0.0, r)) - darkness(p - vec2<f32>(0.0, r));
  return clamp(sqrt(dx * dx + dy * dy), 0.0, 1.0);
}

fn local_darkness(p: vec2<f32>, radius: f32) -> f32 {
  let r = max(radius, 1.0);
  let d = 0.7 * r;
  let axes = darkness(p + vec2<f32>(r, 0.0)) + darkness(p - vec2<f32>(r, 0.0)) +
             darkness(p + vec2<f32>(0.0, r)) + darkness(p - vec2<f32>(0.0, r));
  let diagonals = darkness(p + vec2<f32>(d, d)) + darkness(p + vec2<f32>(d, -d)) +
                  darkness(p + vec2<f32>(-d, d)) + darkness(p - vec2<f32>(d, d));
  return clamp(0.42 * darkness(p) + 0.105 * axes + 0.04 * diagonals, 0.0, 1.0);
}

fn mark_distance(v: vec2<f32>, cx: i32, cy: i32, salt: u32) -> f32 {
  let random_angle = (cell_hash(cx, cy, salt) - 0.5) * 6.28318530718 *
                     clamp(params.dot_random_rotation, 0.0, 1.0);
  let a = params.dot_rotation + random_angle;
  let c = cos(a);
  let s = sin(a);
  let q = vec2<f32>(c * v.x + s * v.y, -s * v.x + c * v.y);
  let aq = abs(q);
  switch (params.dot_shape) {
    case 1u: { return max(aq.x, aq.y); }
    case 2u: { return (aq.x + aq.y) * 0.70710678; }
    case 3u: { return max(0.72 * aq.x, 3.2 * aq.y); }
    case 4u: { return min(max(0.72 * aq.x, 3.2 * aq.y), max(3.2 * aq.x, 0.72 * aq.y)); }
    case 5u: { return length(q) * mix(1.42, 0.72, 0.5 + 0.5 * cos(5.0 * atan2(q.y, q.x))); }
    default: { return length(q); }
  }
}

fn roughened(radius: f32, v: vec2<f32>, cx: i32, cy: i32, salt: u32) -> f32 {
  if (params.dot_roughness <= 0.0001 || radius <= 0.0001) { return radius; }
  let bucket = i32(floor(atan2(v.y, v.x) * 5.0));
  let n = cell_hash(cx + bucket, cy - bucket, salt);
  return max(radius * (1.0 + (n - 0.5) * params.dot_roughness * 0.38), 0.0);
}

// The coverage of the mark of cell (cx, cy) at pixel centre p.
fn mark_coverage(p: vec2<f32>, cx: i32, cy: i32, s: f32, density_scale: f32) -> f32 {
  var centre: vec2<f32>;
  var radius: f32;
  var rough_salt: u32;
  var shape_salt: u32;
  let g = max(params.gamma, 0.01);
  if (params.distribution == 1u) {
    let hx = cell_hash(cx, cy, 211u);
    let hy = cell_hash(cx, cy, 263u);
    let qx = cell_hash(cx + i32(floor(7.0 * hy)), cy, 307u);
    let qy = cell_hash(cx, cy + i32(floor(7.0 * hx)), 353u);
    let span = mix(0.62, 0.98, clamp(params.jitter, 0.0, 1.0));
    centre = vec2<f32>((f32(cx) + 0.5 + (hx - 0.5) * span + (qy - 0.5) * 0.18) * s,
                       (f32(cy) + 0.5 + (hy - 0.5) * span + (qx - 0.5) * 0.18) * s);
    let dark = pow(clamp(local_darkness(centre, 0.32 * s), 0.0, 1.0), g);
    let detail = edge_at(centre, 0.28 * s) * params.edge_emphasis;
    let admission = clamp((dark + detail * 0.45) * density_scale, 0.0, 1.0);
    let threshold = cell_hash(cx, cy, 419u) * 0.88 + cell_hash(cx - cy, cy + cx, 467u) * 0.12;
    if (threshold > admission) { return 0.0; }
    let tone = clamp((dark * 0.86 + detail * 0.42) * density_scale, 0.0, 1.0);
    radius = max(s / 2.0 * clamp(params.min_dot_scale, 0.0, 0.5),
                 tone * s / 2.0 * max(params.dot_scale, 0.0) *
                     (1.0 - params.size_variance * cell_hash(cx, cy, 509u)));
    rough_salt = 557u;
    shape_salt = 613u;
  } else {
    centre = vec2<f32>((f32(cx) + 0.5) * s + (cell_hash(cx, cy, 0u) - 0.5) * params.jitter * s,
                       (f32(cy) + 0.5) * s + (cell_hash(cx, cy, 1u) - 0.5) * params.jitter * s);
    let dark = pow(clamp(darkness(centre), 0.0, 1.0), g);
    let edge = edge_at(centre, 0.35 * s) * params.edge_emphasis;
    let tone = clamp((dark + edge * 0.55) * density_scale, 0.0, 1.0);
    radius = tone * s / 2.0 * max(params.dot_scale, 0.0) *
             (1.0 - params.size_variance * cell_hash(cx, cy, 2u));
    rough_salt = 17u;
    shape_salt = 97u;
  }
  let v = p - centre;
  let r = roughened(radius, v, cx, cy, rough_salt);
  return 1.0 - smoothstep(r - 1.0, r + 1.0, mark_distance(v, cx, cy, shape_salt));
}

@compute @workgroup_size(16, 16, 1)
fn main(@builtin(global_invocation_id) id: vec3<u32>) {
  if (id.x >= params.width || id.y >= params.height) { return; }
  let index = id.y * params.width + id.x;
  let alpha = unpack_rgba(in_pixels[index]).a / 255.0;
  let s = max(params.spacing, 2.0);
  let p = vec2<f32>(f32(id.x) + 0.5, f32(id.y) + 0.5);
  let cell = vec2<i32>(i32(floor(f32(id.x) / s)), i32(floor(f32(id.y) / s)));
  let d = clamp(params.density, 0.0, 1.5);
  var coverage = 0.0;
  if (d > 0.0001) {
    let reach = select(1, 2, params.distribution == 1u);
    for (var oy = -reach; oy <= reach; oy = oy + 1) {
      for (var ox = -reach; ox <= reach; ox = ox + 1) {
        coverage = max(coverage, mark_coverage(p, cell.x + ox, cell.y + oy, s, d / 0.9));
      }
    }
  }
  var paper = params.paper.rgb;
  let grain = params.paper_grain;
  if (grain > 0.0001) {
    let tooth = cell_hash(i32(id.x), i32(id.y), 101u) - 0.5;
    let fleck = pow(cell_hash(i32(id.x), i32(id.y), 137u), 7.0);
    paper = clamp(paper + vec3<f32>(tooth * grain * 0.05 - fleck * grain * 0.22), vec3<f32>(0.0),
                  vec3<f32>(1.0));
  }
  let rgb = clamp(mix(paper, params.ink.rgb, coverage), vec3<f32>(0.0), vec3<f32>(1.0));
  let v = vec4<u32>(vec4<f32>(rgb, alpha) * 255.0);
  out_pixels[index] = v.x | (v.y << 8u) | (v.z << 16u) | (v.w << 24u);
}
