// Pixelate: every pixel takes one colour of its block. The blocks come from per-axis tables
// (one cell per pixel of the axis: lo, hi, centre, span_start), so the GPU assigns pixels
// to blocks exactly as the CPU does. `centre` copies the block's centre pixel;
// `mean_blocks` writes, at each block's first pixel, the truncated per-channel mean over
// the block's rectangle (64-bit sums, so nothing overflows), and `mean_fill` copies it to
// the block's pixels.

struct PixelateParams {
  width: u32,
  height: u32,
  sample_mode: u32,  // 1 centre, 0 mean
  _pad: u32,
};

@group(0) @binding(0) var<uniform> params: PixelateParams;
@group(0) @binding(1) var<storage, read> src: array<u32>;
@group(0) @binding(2) var<storage, read> x_cells: array<vec4<u32>>;
@group(0) @binding(3) var<storage, read> y_cells: array<vec4<u32>>;
@group(0) @binding(4) var<storage, read_write> dst: array<u32>;

// (lo, hi) + v with carry.
fn add64(s: vec2<u32>, v: u32) -> vec2<u32> {
  let lo = s.x + v;
  return vec2<u32>(lo, s.y + select(0u, 1u, lo < v));
}

// floor((hi * 2^32 + lo) / d) for a quotient below 2^32 (a mean of bytes).
fn div64(s: vec2<u32>, d: u32) -> u32 {
  var rem = 0u;
  var q = 0u;
  for (var i = 63i; i >= 0i; i = i - 1i) {
    var bit = 0u;
    if (i >= 32i) { bit = (s.y >> u32(i - 32i)) & 1u; } else { bit = (s.x >> u32(i)) & 1u; }
    let carry = (rem >> 31u) & 1u;
    rem = (rem << 1u) | bit;
    if (carry == 1u || rem >= d) {
      rem = rem - d;
      if (i < 32i) { q = q | (1u << u32(i)); }
    }
  }
  return q;
}

@compute @workgroup_size(16, 16, 1)
fn centre(@builtin(global_invocation_id) id: vec3<u32>) {
  if (id.x >= params.width || id.y >= params.height) { return; }
  let cx = x_cells[id.x];
  let cy = y_cells[id.y];
  dst[id.y * params.width + id.x] = src[cy.z * params.width + cx.z];
}

@compute @workgroup_size(16, 16, 1)
fn mean_blocks(@builtin(global_invocation_id) id: vec3<u32>) {
  if (id.x >= params.width || id.y >= params.height) { return; }
  let cx = x_cells[id.x];
  let cy = y_cells[id.y];
  if (id.x != cx.w || id.y != cy.w) { return; }
  var r = vec2<u32>(0u);
  var g = vec2<u32>(0u);
  var b = vec2<u32>(0u);
  var a = vec2<u32>(0u);
  for (var y = cy.x; y < cy.y; y = y + 1u) {
    var row = vec4<u32>(0u);
    for (var x = cx.x; x < cx.y; x = x + 1u) {
      let p = src[y * params.width + x];
      row = row + vec4<u32>(p & 255u, (p >> 8u) & 255u, (p >> 16u) & 255u, p >> 24u);
    }
    r = add64(r, row.x);
    g = add64(g, row.y);
    b = add64(b, row.z);
    a = add64(a, row.w);
  }
  let count = (cx.y - cx.x) * (cy.y - cy.x);
  var out = 0u;
  if (count > 0u) {
    out = div64(r, count) | (div64(g, count) << 8u) | (div64(b, count) << 16u) |
          (div64(a, count) << 24u);
  }
  dst[id.y * params.width + id.x] = out;
}

@compute @workgroup_size(16, 16, 1)
fn mean_fill(@builtin(global_invocation_id) id: vec3<u32>) {
  if (id.x >= params.width || id.y >= params.height) { return; }
  dst[id.y * params.width + id.x] = src[y_cells[id.y].w * params.width + x_cells[id.x].w];
}
