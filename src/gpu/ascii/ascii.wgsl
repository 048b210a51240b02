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

// The render entry point binds its own buffers at 1-3 (the two entry points never share a
// pipeline, so their bindings may differ).
@group(0) @binding(1) var<storage, read> stats: array<vec4<f32>>;
@group(0) @binding(2) var<storage, read> atlas: array<u32>;
@group(0) @binding(3) var<storage, read_write> out_pixels: array<u32>;

fn char_index(lum: f32) -> u32 {
  var t = clamp(lum, 0.0, 1.0);
  if (params.gamma > 0.0 && abs(params.gamma - 1.0) > 0.000001) { t = pow(t, params.gamma); }
  if (params.invert != 0u) { t = 1.0 - t; }
  let m = max(params.num_chars, 1u);
  return min(u32(max(floor(t * f32(m)), 0.0)), m - 1u);
}

@compute @workgroup_size(16, 16, 1)
fn render(@builtin(global_invocation_id) id: vec3<u32>) {
  if (id.x >= params.width || id.y >= params.height) { return; }
  var rgb = params.bg.rgb;
  var a = params.bg.a / 255.0;
  let cell = i32(max(params.cell, 1u));
  let bx = i32(id.x) / cell;
  let by = i32(id.y) / cell;
  let tile = params.glyph_w * params.glyph_h;
  for (var oy = -1; oy <= 1; oy = oy + 1) {
    let cy = by + oy;
    if (cy < 0 || cy >= i32(params.rows)) { continue; }
    for (var ox = -1; ox <= 1; ox = ox + 1) {
      let cx = bx + ox;
      if (cx < 0 || cx >= i32(params.cols)) { continue; }
      let gx = i32(id.x) - (cx * cell + params.glyph_offset_x);
      let gy = i32(id.y) - (cy * cell + params.glyph_offset_y);
      if (gx < 0 || gy < 0 || gx >= i32(params.glyph_w) || gy >= i32(params.glyph_h)) { continue; }
      let st = stats[u32(cy) * params.cols + u32(cx)];
      let k = char_index(st.x);
      let c = f32(atlas[k * tile + u32(gy) * params.glyph_w + u32(gx)]) / 255.0;
      if (c <= 0.0) { continue; }
      var glyph = params.fg.rgb;
      if (params.color_mode != 0u) { glyph = st.yzw; }
      let s = c * params.fg.a / 255.0;
      let out_a = s + a * (1.0 - s);
      if (out_a <= 0.0) {
        rgb = vec3<f32>(0.0);
        a = 0.0;
        continue;
      }
      rgb = (glyph * s + rgb * a * (1.0 - s)) / out_a;
      a = out_a;
    }
  }
  let index = id.y * params.width + id.x;
  if (a <= 0.0) {
    out_pixels[index] = 0u;
    return;
  }
  let o = vec4<u32>(clamp(vec4<f32>(rgb, a * 255.0) + vec4<f32>(0.5), vec4<f32>(0.0), vec4<f32>(255.0)));
  out_pixels[index] = o.x | (o.y << 8u) | (o.z << 16u) | (o.w << 24u);
}
