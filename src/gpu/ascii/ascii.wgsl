// The ASCII effect on the GPU. `cell_stats`: one invocation per cell writes the cell's
// luminance and alpha-weighted mean colour. `render`: one invocation per pixel composites
// the glyph tiles of the 3 x 3 neighbouring cells (tiles may be larger than a cell) over
// the background, later cells (lower, then further right) on top.

struct AsciiParams {
  width: u32,
  height: u32,
  cell: u32,
  cols: u32,
  glyph_w: u32,
  glyph_h: u32,
  num_chars: u32,
  color_mode: u32,
  invert: u32,
  glyph_offset_x: i32,
  glyph_offset_y: i32,
  rows: u32,
  gamma: f32,
  _p0: f32,
  _p1: f32,
  _p2: f32,
  fg: vec4<f32>,
  bg: vec4<f32>,
};

@group(0) @binding(0) var<uniform> params: AsciiParams;
@group(0) @binding(1) var<storage, read> src: array<u32>;
@group(0) @binding(2) var<storage, read_write> stats_out: array<vec4<f32>>;

@compute @workgroup_size(16, 16, 1)
fn cell_stats(@builtin(global_invocation_id) id: vec3<u32>) {
  if (id.x >= params.cols || id.y >= params.rows) { return; }
  let x0 = id.x * params.cell;
  let y0 = id.y * params.cell;
  let x1 = min(x0 + params.cell, params.width);
  let y1 = min(y0 + params.cell, params.height);
  var sum = vec3<f32>(0.0);
  var n = 0.0;
  for (var y = y0; y < y1; y = y + 1u) {
    for (var x = x0; x < x1; x = x + 1u) {
      let p = src[y * params.width + x];
      let a = f32(p >> 24u) / 255.0;
      sum = sum + vec3<f32>(f32(p & 255u), f32((p >> 8u) & 255u), f32((p >> 16u) & 255u)) * a;
      n = n + a;
    }
  }
  var rec = vec4<f32>(0.0);
  if (n > 0.0) {
    let m = sum / n;
    rec = vec4<f32>(clamp((0.2126 * m.x + 0.7152 * m.y + 0.0722 * m.z) / 255.0, 0.0, 1.0), m);
  }
  stats_out[id.y * params.cols + id.x] = rec;
}
