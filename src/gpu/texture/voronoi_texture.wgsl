struct TexParams {
  width: u32, height: u32, seed: u32, palette_mode: u32,
  cell_size: f32, jitter: f32, saturation: f32, lightness_floor: f32,
  phase: f32, _phase_pad0: f32, _phase_pad1: f32, _phase_pad2: f32,
}
@group(0) @binding(0) var<uniform> params: TexParams;
@group(0) @binding(1) var<storage, read_write> out_pixels: array<u32>;

@compute @workgroup_size(16, 16, 1)
fn main(@builtin(global_invocation_id) gid: vec3<u32>) {
  if (gid.x >= params.width || gid.y >= params.height) { return; }
  let cell = max(params.cell_size, 1.0);
  let j = clamp(params.jitter, 0.0, 1.0);
  let p = vec2<f32>(f32(gid.x), f32(gid.y));
  let c = vec2<i32>(i32(floor(p.x / cell)), i32(floor(p.y / cell)));
  var best = 1e20;
  var winner = c;
  for (var dy = -1; dy <= 1; dy = dy + 1) {
    for (var dx = -1; dx <= 1; dx = dx + 1) {
      let n = c + vec2<i32>(dx, dy);
      let d = p - feature_point(n.x, n.y, params.seed, params.phase, cell, j);
      let d2 = dot(d, d);
      if (d2 < best) { best = d2; winner = n; }
    }
  }
  if (ring_bound(p, c, cell, j) < best) {
    for (var dy = -2; dy <= 2; dy = dy + 1) {
      for (var dx = -2; dx <= 2; dx = dx + 1) {
        if (abs(dx) != 2 && abs(dy) != 2) { continue; }
        let n = c + vec2<i32>(dx, dy);
        if (box_distance2(p, n.x, n.y, cell, j) >= best) { continue; }
        let d = p - feature_point(n.x, n.y, params.seed, params.phase, cell, j);
        let d2 = dot(d, d);
        if (d2 < best) { best = d2; winner = n; }
      }
    }
  }
  let wx = bitcast<u32>(winner.x);
  let wy = bitcast<u32>(winner.y);
  let raw = vec3<f32>(unit_of(lattice_hash(wx, wy, params.seed ^ 0xA341316Cu)),
                      unit_of(lattice_hash(wx, wy, params.seed ^ 0xC8013EA4u)),
                      unit_of(lattice_hash(wx, wy, params.seed ^ 0xAD90777Du)));
  let floor_v = clamp(params.lightness_floor, 0.0, 0.95);
  let scale = 1.0 - floor_v;
  var rgb: vec3<f32>;
  if (params.palette_mode == 1u) {
    rgb = vec3<f32>(floor_v + raw.x * scale);
  } else {
    let ch = vec3<f32>(floor_v) + raw * scale;
    let luma = 0.2126 * ch.x + 0.7152 * ch.y + 0.0722 * ch.z;
    rgb = vec3<f32>(luma) + (ch - vec3<f32>(luma)) * clamp(params.saturation, 0.0, 1.0);
  }
  out_pixels[gid.y * params.width + gid.x] = pack_opaque(rgb);
}
