// The sort key of every pixel, with the sort direction folded in (inv = +1 or -1): one
// signed word a pixel, the pixel index folded over rows of row_stride invocations.
struct KeygenParams {
  n: u32,
  sort_mode: i32,
  inv: i32,
  row_stride: u32,
};

@group(0) @binding(0) var<uniform> params: KeygenParams;
@group(0) @binding(1) var<storage, read> pixels: array<u32>;
@group(0) @binding(2) var<storage, read_write> keys: array<i32>;

fn byte_of(c: u32, k: u32) -> u32 { return (c >> (8u * k)) & 0xFFu; }

fn key_of(c: u32) -> i32 {
  let r = byte_of(c, 0u);
  let g = byte_of(c, 1u);
  let b = byte_of(c, 2u);
  let hi = max(r, max(g, b));
  let lo = min(r, min(g, b));
  switch (params.sort_mode) {
    case 1: {
      let rf = f32(r) / 255.0;
      let gf = f32(g) / 255.0;
      let bf = f32(b) / 255.0;
      let mx = f32(hi) / 255.0;
      let mn = f32(lo) / 255.0;
      if (mx == mn) { return 0; }
      let d = mx - mn;
      var h = 0.0;
      if (rf == mx) { h = (gf - bf) / d * 60.0 + 360.0; }
      else if (gf != mx) { h = (rf - gf) / d * 60.0 + 240.0; }
      else { h = (bf - rf) / d * 60.0 + 120.0; }
      // The remainder keeps the sign of the dividend (h is never negative here).
      h = h - trunc(h / 360.0) * 360.0;
      return i32(h);
    }
    case 2: {
      if (hi == 0u) { return 0; }
      let mx = f32(hi) / 255.0;
      let mn = f32(lo) / 255.0;
      return i32((mx - mn) / mx * 255.0);
    }
    case 3: { return i32(hi); }
    case 4: { return i32(r); }
    case 5: { return i32(g); }
    case 6: { return i32(b); }
    case 7: { return i32(r + g + b); }
    case 8: { return i32(lo); }
    case 9: { return i32(byte_of(c, 3u)); }
    default: { return 0; }
  }
}

@compute @workgroup_size(256, 1, 1)
fn main(@builtin(global_invocation_id) gid: vec3<u32>) {
  let i = gid.y * params.row_stride + gid.x;
  if (i >= params.n) { return; }
  keys[i] = params.inv * key_of(pixels[i]);
}
