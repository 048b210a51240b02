// Four reaction-diffusion steps in one dispatch: a 24 x 24 tile (a four-cell halo around the
// workgroup's 16 x 16 cells) stepped in shared memory, each step shrinking the valid area by
// one cell a side. Isotropic diffusion only; modulation codes 1 to 5.
//
// The halo cells past the frame's edge hold the cells they stand for under the boundary rule,
// extended so that stepping them gives those cells' own next values: periodic for wrap,
// mirrored about the edge cell for reflect, mirrored about the edge line (the edge cell
// repeated) for clamp. Next to the edge this is the neighbour `sample_coord` gives a single
// step; further out a plain clamp would repeat the edge cell, and its copies would drift away
// from it step by step.

const TILE: i32 = 24;
const TILE_AREA: u32 = 576u;
const HALO: i32 = 4;
const WG_SIZE: u32 = 256u;

var<workgroup> u_a: array<f32, 576>;
var<workgroup> v_a: array<f32, 576>;
var<workgroup> u_b: array<f32, 576>;
var<workgroup> v_b: array<f32, 576>;

fn extended_coord(v: i32, n: i32) -> i32 {
  if (params.boundary == 1u) { return ((v % n) + n) % n; }
  let mirror_cell = params.boundary != 0u;
  let period = select(2 * n, 2 * (n - 1), mirror_cell);
  if (period <= 0) { return 0; }  // reflect over a single cell
  let t = ((v % period) + period) % period;
  if (t < n) { return t; }
  return select(period - 1 - t, period - t, mirror_cell);
}

// The frame cell that tile cell (tx, ty) of the workgroup at `origin` stands for.
fn tile_cell(origin: vec2<i32>, tx: i32, ty: i32) -> vec2<i32> {
  return vec2<i32>(extended_coord(origin.x + tx - HALO, i32(params.width)),
                   extended_coord(origin.y + ty - HALO, i32(params.height)));
}

fn step_tile(k: i32, origin: vec2<i32>, flat: u32, forward: bool) {
  let size = u32(TILE - 2 * k);
  let count = size * size;
  for (var j = flat; j < count; j = j + WG_SIZE) {
    let tx = k + i32(j % size);
    let ty = k + i32(j / size);
    let t = ty * TILE + tx;
    var cu: array<f32, 9>;
    var cv: array<f32, 9>;
    for (var dy = -1; dy <= 1; dy = dy + 1) {
      for (var dx = -1; dx <= 1; dx = dx + 1) {
        let n = u32(t + dy * TILE + dx);
        let slot = (dy + 1) * 3 + (dx + 1);
        if (forward) { cu[slot] = u_a[n]; cv[slot] = v_a[n]; } else { cu[slot] = u_b[n]; cv[slot] = v_b[n]; }
      }
    }
    let u = cu[4];
    let v = cv[4];
    let lap_u = 0.2 * (cu[3] + cu[5] + cu[1] + cu[7]) + 0.05 * (cu[0] + cu[2] + cu[6] + cu[8]) - u;
    let lap_v = 0.2 * (cv[3] + cv[5] + cv[1] + cv[7]) + 0.05 * (cv[0] + cv[2] + cv[6] + cv[8]) - v;
    let at = tile_cell(origin, tx, ty);
    let next = react(at.x, at.y, u, v, lap_u, lap_v, false);
    if (forward) { u_b[u32(t)] = next.x; v_b[u32(t)] = next.y; } else { u_a[u32(t)] = next.x; v_a[u32(t)] = next.y; }
  }
}

@compute @workgroup_size(16, 16, 1)
fn main(@builtin(global_invocation_id) gid: vec3<u32>, @builtin(local_invocation_id) lid: vec3<u32>,
        @builtin(workgroup_id) wid: vec3<u32>) {
  let origin = vec2<i32>(i32(wid.x) * 16, i32(wid.y) * 16);
  let flat = lid.y * 16u + lid.x;
  for (var i = flat; i < TILE_AREA; i = i + WG_SIZE) {
    let tx = i32(i % 24u);
    let ty = i32(i / 24u);
    let at = tile_cell(origin, tx, ty);
    let n = u32(at.y) * params.width + u32(at.x);
    u_a[i] = state_in[2u * n];
    v_a[i] = state_in[2u * n + 1u];
  }
  workgroupBarrier();
  step_tile(1, origin, flat, true);
  workgroupBarrier();
  step_tile(2, origin, flat, false);
  workgroupBarrier();
  step_tile(3, origin, flat, true);
  workgroupBarrier();
  step_tile(4, origin, flat, false);
  workgroupBarrier();
  if (gid.x >= params.width || gid.y >= params.height) { return; }
  let t = u32((i32(lid.y) + HALO) * TILE + i32(lid.x) + HALO);
  let cell = gid.y * params.width + gid.x;
  state_out[2u * cell] = u_a[t];
  state_out[2u * cell + 1u] = v_a[t];
}
