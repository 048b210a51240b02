// The dither cell straddle on the GPU, byte-exact with the CPU cell runner: `downsample`
// averages each cell block of the source (truncating integer means per channel, alpha
// included, edge blocks cut by the frame); `nearest_upsample` broadcasts the small frame back
// by nearest cell and takes the alpha from the full-size source frame.
// Composed behind the "packed-rgba" fragment (unpack_rgba, pack_rgba).

struct CellParams {
  in_width: u32,
  in_height: u32,
  out_width: u32,
  out_height: u32,
  cell: u32,
  pad0: u32,
  pad1: u32,
  pad2: u32,
};

@group(0) @binding(0) var<uniform> P: CellParams;
@group(0) @binding(1) var<storage, read> input: array<u32>;
@group(0) @binding(2) var<storage, read_write> output: array<u32>;
@group(0) @binding(3) var<storage, read> orig: array<u32>;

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
fn downsample(@builtin(global_invocation_id) gid: vec3<u32>) {
  if (gid.x >= P.out_width || gid.y >= P.out_height) {
    return;
  }
  let c = max(P.cell, 1u);
  let x0 = gid.x * c;
  let y0 = gid.y * c;
  let x1 = min(x0 + c, P.in_width);
  let y1 = min(y0 + c, P.in_height);
  // A row's sums fit 32 bits; the block's are carried in two words per channel, as the
  // CPU's 64-bit sums (a block of more than 2^32 / 255 pixels would wrap).
  var r = vec2<u32>(0u);
  var g = vec2<u32>(0u);
  var b = vec2<u32>(0u);
  var a = vec2<u32>(0u);
  for (var y = y0; y < y1; y = y + 1u) {
    var row = vec4<u32>(0u);
    for (var x = x0; x < x1; x = x + 1u) {
      let w = input[y * P.in_width + x];
      row = row + vec4<u32>(w & 0xffu, (w >> 8u) & 0xffu, (w >> 16u) & 0xffu, w >> 24u);
    }
    r = add64(r, row.x);
    g = add64(g, row.y);
    b = add64(b, row.z);
    a = add64(a, row.w);
  }
  let n = max((x1 - x0) * (y1 - y0), 1u);
  output[gid.y * P.out_width + gid.x] =
      div64(r, n) | (div64(g, n) << 8u) | (div64(b, n) << 16u) | (div64(a, n) << 24u);
}

@compute @workgroup_size(16, 16, 1)
fn nearest_upsample(@builtin(global_invocation_id) gid: vec3<u32>) {
  if (gid.x >= P.out_width || gid.y >= P.out_height) {
    return;
  }
  let c = max(P.cell, 1u);
  let sx = min(gid.x / c, P.in_width - 1u);
  let sy = min(gid.y / c, P.in_height - 1u);
  let colour = input[sy * P.in_width + sx] & 0x00ffffffu;
  let idx = gid.y * P.out_width + gid.x;
  output[idx] = colour | (orig[idx] & 0xff000000u);
}
