// One reaction-diffusion step: 16 x 16 cells a workgroup with a one-cell halo in shared
// memory (U and V in separate tiles).

var<workgroup> tile_u: array<f32, 324>;
var<workgroup> tile_v: array<f32, 324>;

fn load(tx: i32, ty: i32, gx: i32, gy: i32) {
  let i = neighbour_index(gx, gy);
  let t = u32(ty * 18 + tx);
  tile_u[t] = state_in[2u * i];
  tile_v[t] = state_in[2u * i + 1u];
}

fn tu(tx: i32, ty: i32) -> f32 { return tile_u[u32(ty * 18 + tx)]; }
fn tv(tx: i32, ty: i32) -> f32 { return tile_v[u32(ty * 18 + tx)]; }

@compute @workgroup_size(16, 16, 1)
fn main(@builtin(global_invocation_id) gid: vec3<u32>, @builtin(local_invocation_id) lid: vec3<u32>) {
  let x = i32(gid.x);
  let y = i32(gid.y);
  let lx = i32(lid.x) + 1;
  let ly = i32(lid.y) + 1;
  load(lx, ly, x, y);
  if (lid.x == 0u) { load(0, ly, x - 1, y); }
  if (lid.x == 15u) { load(17, ly, x + 1, y); }
  if (lid.y == 0u) { load(lx, 0, x, y - 1); }
  if (lid.y == 15u) { load(lx, 17, x, y + 1); }
  if (lid.x == 0u && lid.y == 0u) { load(0, 0, x - 1, y - 1); }
  if (lid.x == 15u && lid.y == 0u) { load(17, 0, x + 1, y - 1); }
  if (lid.x == 0u && lid.y == 15u) { load(0, 17, x - 1, y + 1); }
  if (lid.x == 15u && lid.y == 15u) { load(17, 17, x + 1, y + 1); }
  workgroupBarrier();
  if (gid.x >= params.width || gid.y >= params.height) { return; }

  let u = tu(lx, ly);
  let v = tv(lx, ly);
  var lap_u = 0.2 * (tu(lx - 1, ly) + tu(lx + 1, ly) + tu(lx, ly - 1) + tu(lx, ly + 1)) +
              0.05 * (tu(lx - 1, ly - 1) + tu(lx + 1, ly - 1) + tu(lx - 1, ly + 1) + tu(lx + 1, ly + 1)) - u;
  var lap_v = 0.2 * (tv(lx - 1, ly) + tv(lx + 1, ly) + tv(lx, ly - 1) + tv(lx, ly + 1)) +
              0.05 * (tv(lx - 1, ly - 1) + tv(lx + 1, ly - 1) + tv(lx - 1, ly + 1) + tv(lx + 1, ly + 1)) - v;
  if (params.flow_mode != 0u && params.flow_strength > 0.0) {
    var d = vec2<f32>(cos(params.flow_angle), sin(params.flow_angle));
    if (params.flow_mode == 2u) {
      let gx = (luma_at(x + 1, y) - luma_at(x - 1, y)) / 2.0;
      let gy = (luma_at(x, y + 1) - luma_at(x, y - 1)) / 2.0;
      let g = sqrt(gx * gx + gy * gy);
      if (g > 0.00001) { d = vec2<f32>(-gy / g, gx / g); }
    }
    let ox = array<i32, 8>(-1, 1, 0, 0, -1, 1, -1, 1);
    let oy = array<i32, 8>(0, 0, -1, 1, -1, -1, 1, 1);
    var wsum = 0.0;
    var su = 0.0;
    var sv = 0.0;
    for (var i = 0; i < 8; i = i + 1) {
      let scale = select(0.70710678118654752, 1.0, i < 4);
      let dot_nd = f32(ox[i]) * scale * d.x + f32(oy[i]) * scale * d.y;
      let wt = dot_nd * dot_nd;
      wsum = wsum + wt;
      su = su + wt * tu(lx + ox[i], ly + oy[i]);
      sv = sv + wt * tv(lx + ox[i], ly + oy[i]);
    }
    if (wsum > 0.00001) {
      let s = clamp(params.flow_strength, 0.0, 1.0);
      lap_u = lap_u + s * ((su / wsum - u) - lap_u);
      lap_v = lap_v + s * ((sv / wsum - v) - lap_v);
    }
  }
  let next = react(x, y, u, v, lap_u, lap_v, true);
  let cell = gid.y * params.width + gid.x;
  state_out[2u * cell] = next.x;
  state_out[2u * cell + 1u] = next.y;
}
