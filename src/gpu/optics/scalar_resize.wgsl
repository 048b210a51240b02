// Resizing of scalar f32 fields: `downsample` takes the mean of each block of factor_x x
// factor_y source values (blocks at the right and bottom edges hold fewer), `upsample` samples
// the source bilinearly at the destination's pixel centres, clamped to the edge.

struct ResizeParams {
  src_width: u32,
  src_height: u32,
  dst_width: u32,
  dst_height: u32,
  factor_x: u32,
  factor_y: u32,
  _pad0: u32,
  _pad1: u32,
};

@group(0) @binding(0) var<uniform> params: ResizeParams;
@group(0) @binding(1) var<storage, read> in_field: array<f32>;
@group(0) @binding(2) var<storage, read_write> out_field: array<f32>;

@compute @workgroup_size(16, 16, 1)
fn downsample(@builtin(global_invocation_id) id: vec3<u32>) {
  if (id.x >= params.dst_width || id.y >= params.dst_height) { return; }
  let x0 = id.x * params.factor_x;
  let y0 = id.y * params.factor_y;
  let x1 = min(x0 + params.factor_x, params.src_width);
  let y1 = min(y0 + params.factor_y, params.src_height);
  var sum = 0.0;
  for (var y = y0; y < y1; y = y + 1u) {
    for (var x = x0; x < x1; x = x + 1u) {
      sum = sum + in_field[y * params.src_width + x];
    }
  }
  out_field[id.y * params.dst_width + id.x] = sum / f32((x1 - x0) * (y1 - y0));
}

fn tap(x: u32, y: u32) -> f32 {
  return in_field[y * params.src_width + x];
}

@compute @workgroup_size(16, 16, 1)
fn upsample(@builtin(global_invocation_id) id: vec3<u32>) {
  if (id.x >= params.dst_width || id.y >= params.dst_height) { return; }
  let sx = clamp((f32(id.x) + 0.5) * f32(params.src_width) / f32(params.dst_width) - 0.5, 0.0,
                 f32(params.src_width - 1u));
  let sy = clamp((f32(id.y) + 0.5) * f32(params.src_height) / f32(params.dst_height) - 0.5, 0.0,
                 f32(params.src_height - 1u));
  let x0 = u32(floor(sx));
  let y0 = u32(floor(sy));
  let x1 = min(x0 + 1u, params.src_width - 1u);
  let y1 = min(y0 + 1u, params.src_height - 1u);
  let fx = sx - f32(x0);
  let fy = sy - f32(y0);
  let top = mix(tap(x0, y0), tap(x1, y0), fx);
  let bottom = mix(tap(x0, y1), tap(x1, y1), fx);
  out_field[id.y * params.dst_width + id.x] = mix(top, bottom, fy);
}
