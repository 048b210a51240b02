// Temporal data mosh: `search` estimates one motion vector per block between the current
// and the previous frame by block matching (one workgroup of 64 lanes a block sharing the
// candidates, then one reduction); `reconstruct` rebuilds the current frame from the
// previous frame moved along those vectors, mixed with a residual of the current frame.
// Seeded blocks refresh to the current frame (a pattern fixed per seed).

struct Params {
  width: u32,
  height: u32,
  block_px: u32,
  search_px: i32,
  motion_scale: f32,
  residual: f32,
  trail: f32,
  refresh: f32,
  seed: u32,
  blocks_x: u32,
  pad0: u32,
  pad1: u32,
};

@group(0) @binding(0) var<uniform> params: Params;
@group(0) @binding(1) var<storage, read> current: array<u32>;
@group(0) @binding(2) var<storage, read> previous: array<u32>;
@group(0) @binding(3) var<storage, read_write> vectors: array<vec2<i32>>;
@group(0) @binding(4) var<storage, read_write> output: array<u32>;

fn refreshes(bx: u32, by: u32) -> bool {
  if (params.refresh >= 1.0) { return true; }
  var h = bx * 374761393u + by * 668265263u + params.seed * 2246822519u;
  h = (h ^ (h >> 13u)) * 1274126177u;
  h = h ^ (h >> 16u);
  return f32(h & 0xFFFFFFu) / 16777215.0 < params.refresh;
}

fn bytes_of(word: u32) -> vec3<i32> {
  return vec3<i32>(i32(word & 0xffu), i32((word >> 8u) & 0xffu), i32((word >> 16u) & 0xffu));
}

// Sum of |current - previous at + d| over R, G, B on a grid of the block; stops as soon as
// it exceeds `cutoff`.
fn block_cost(ox: u32, oy: u32, sw: u32, sh: u32, d: vec2<i32>, cutoff: u32) -> u32 {
  let stride = clamp(min(sw, sh) / 4u, 1u, 8u);
  let last = vec2<i32>(i32(params.width) - 1, i32(params.height) - 1);
  var sum = 0u;
  for (var y = 0u; y < sh; y = y + stride) {
    for (var x = 0u; x < sw; x = x + stride) {
      let cx = ox + x;
      let cy = oy + y;
      let q = clamp(vec2<i32>(i32(cx), i32(cy)) + d, vec2<i32>(0), last);
      let diff = abs(bytes_of(current[cy * params.width + cx]) -
                     bytes_of(previous[u32(q.y) * params.width + u32(q.x)]));
      sum = sum + u32(diff.x + diff.y + diff.z);
      if (sum > cutoff) { return sum; }
    }
  }
  return sum;
}

var<workgroup> wg_cost: array<u32, 64>;
var<workgroup> wg_dist: array<u32, 64>;
var<workgroup> wg_key: array<u32, 64>;
var<workgroup> wg_offset: array<vec2<i32>, 64>;
var<workgroup> wg_zero: u32;

// Lower cost, then the shorter offset, then the earlier rank.
fn better(c: u32, dd: u32, key: u32, bc: u32, bdd: u32, bkey: u32) -> bool {
  if (c != bc) { return c < bc; }
  if (dd != bdd) { return dd < bdd; }
  return key < bkey;
}

@compute @workgroup_size(64, 1, 1)
fn search(@builtin(workgroup_id) wid: vec3<u32>, @builtin(local_invocation_index) li: u32) {
  let bx = wid.x;
  let by = wid.y;
  let slot = by * params.blocks_x + bx;
  if (params.search_px <= 0 || params.motion_scale == 0.0 || params.residual == 1.0 ||
      refreshes(bx, by)) {
    if (li == 0u) { vectors[slot] = vec2<i32>(0); }
    return;
  }
  let ox = bx * params.block_px;
  let oy = by * params.block_px;
  let sw = min(params.block_px, params.width - ox);
  let sh = min(params.block_px, params.height - oy);
  if (li == 0u) { wg_zero = block_cost(ox, oy, sw, sh, vec2<i32>(0), 0xffffffffu); }
  let zero = workgroupUniformLoad(&wg_zero);
  if (zero == 0u) {
    if (li == 0u) { vectors[slot] = vec2<i32>(0); }
    return;
  }
  let radius = params.search_px;
  let step = clamp(radius / 8, 1, 6);
  let side = u32((2 * radius) / step + 1);
  var best_cost = zero;
  var best_dist = 0u;
  var best_key = 0u;
  var best_offset = vec2<i32>(0);
  for (var r = li; r < side * side; r = r + 64u) {
    let d = vec2<i32>(i32(r % side) * step - radius, i32(r / side) * step - radius);
    let c = block_cost(ox, oy, sw, sh, d, best_cost);
    let dd = u32(d.x * d.x + d.y * d.y);
    if (better(c, dd, r + 1u, best_cost, best_dist, best_key)) {
      best_cost = c;
      best_dist = dd;
      best_key = r + 1u;
      best_offset = d;
    }
  }
  wg_cost[li] = best_cost;
  wg_dist[li] = best_dist;
  wg_key[li] = best_key;
  wg_offset[li] = best_offset;
  workgroupBarrier();
  for (var stride = 32u; stride > 0u; stride = stride / 2u) {
    if (li < stride) {
      let o = li + stride;
      if (better(wg_cost[o], wg_dist[o], wg_key[o], wg_cost[li], wg_dist[li], wg_key[li])) {
        wg_cost[li] = wg_cost[o];
        wg_dist[li] = wg_dist[o];
        wg_key[li] = wg_key[o];
        wg_offset[li] = wg_offset[o];
      }
    }
    workgroupBarrier();
  }
  if (li == 0u) { vectors[slot] = wg_offset[0]; }
}

fn previous_at(q: vec2<i32>) -> vec4<f32> {
  let c = clamp(q, vec2<i32>(0), vec2<i32>(i32(params.width) - 1, i32(params.height) - 1));
  return unpack_rgba(previous[u32(c.y) * params.width + u32(c.x)]);
}

@compute @workgroup_size(16, 16, 1)
fn reconstruct(@builtin(global_invocation_id) id: vec3<u32>) {
  if (id.x >= params.width || id.y >= params.height) { return; }
  let index = id.y * params.width + id.x;
  let word = current[index];
  let bx = id.x / params.block_px;
  let by = id.y / params.block_px;
  if (refreshes(bx, by) || (params.residual >= 1.0 && params.trail <= 0.0)) {
    output[index] = word;
    return;
  }
  let cur = unpack_rgba(word);
  let p = vec2<i32>(i32(id.x), i32(id.y));
  let mv = vec2<f32>(vectors[by * params.blocks_x + bx]) * params.motion_scale;
  var moved: vec4<f32>;
  let whole = floor(mv + vec2<f32>(0.5));
  if (all(abs(mv - whole) <= vec2<f32>(0.0001))) {
    moved = previous_at(p + vec2<i32>(whole));
  } else {
    let q = clamp(vec2<f32>(p) + mv, vec2<f32>(0.0),
                  vec2<f32>(f32(params.width - 1u), f32(params.height - 1u)));
    let q0 = vec2<i32>(floor(q));
    let f = q - floor(q);
    let top = mix(previous_at(q0), previous_at(q0 + vec2<i32>(1, 0)), f.x);
    let bottom = mix(previous_at(q0 + vec2<i32>(0, 1)), previous_at(q0 + vec2<i32>(1, 1)), f.x);
    moved = mix(top, bottom, f.y);
  }
  let here = unpack_rgba(previous[index]);
  var carried = cur.rgb;
  if (moved.a > 0.5 || here.a != 0.0) {
    carried = moved.rgb * (1.0 - params.trail) + here.rgb * params.trail;
  }
  let rgb = vec3<u32>(clamp(carried * (1.0 - params.residual) + cur.rgb * params.residual +
                                vec3<f32>(0.5), vec3<f32>(0.0), vec3<f32>(255.0)));
  output[index] = rgb.x | (rgb.y << 8u) | (rgb.z << 16u) | (word & 0xff000000u);
}
