struct TexParams {
  width: u32, height: u32, seed: u32, mode: u32,
  cell_size: f32, jitter: f32, phase: f32, _pad1: f32,
}
@group(0) @binding(0) var<uniform> params: TexParams;
@group(0) @binding(1) var<storage, read_write> out_pixels: array<u32>;

var<private> f1: f32;
var<private> f2: f32;

fn consider(d2: f32) {
  if (d2 < f1) { f2 = f1; f1 = d2; } else if (d2 < f2) { f2 = d2; }
}

@compute @workgroup_size(16, 16, 1)
fn main(@builtin(global_invocation_id) gid: vec3<u32>) {
  if (gid.x >= params.width || gid.y >= params.height) { return; }
  let cell = max(params.cell_size, 1.0);
  let j = clamp(params.jitter, 0.0, 1.0);
  let p = vec2<f32>(f32(gid.x), f32(gid.y));
  let c = vec2<i32>(i32(floor(p.x / cell)), i32(floor(p.y / cell)));
  f1 = 1e20;
  f2 = 1e20;
  for (var dy = -1; dy <= 1; dy = dy + 1) {
    for (var dx = -1; dx <= 1; dx = dx + 1) {
      let n = c + vec2<i32>(dx, dy);
      let d = p - feature_point(n.x, n.y, params.seed, params.phase, cell, j);
      consider(dot(d, d));
    }
  }
  var threshold = select(f2, f1, params.mode == 0u);
  if (ring_bound(p, c, cell, j) < threshold) {
    for (var dy = -2; dy <= 2; dy = dy + 1) {
      for (var dx = -2; dx <= 2; dx = dx + 1) {
        if (abs(dx) != 2 && abs(dy) != 2) { continue; }
        let n = c + vec2<i32>(dx, dy);
        threshold = select(f2, f1, params.mode == 0u);
        if (box_distance2(p, n.x, n.y, cell, j) >= threshold) { continue; }
        let d = p - feature_point(n.x, n.y, params.seed, params.phase, cell, j);
        consider(dot(d, d));
      }
    }
  }
  let d1 = sqrt(f1) / cell;
  let d2 = sqrt(f2) / cell;
  var v: f32;
  if (params.mode == 0u) { v = clamp(d1, 0.0, 1.0); }
  else if (params.mode == 1u) { v = clamp(d2 - d1, 0.0, 1.0); }
  else { v = clamp(d2 * 0.5, 0.0, 1.0); }
  out_pixels[gid.y * params.width + gid.x] = pack_opaque(vec3<f32>(v));
}
