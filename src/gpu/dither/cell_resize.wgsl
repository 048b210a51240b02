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
  var sum = vec4<u32>(0u);
  for (var y = y0; y < y1; y = y + 1u) {
    for (var x = x0; x < x1; x = x + 1u) {
      let w = input[y * P.in_width + x];
      sum = sum + vec4<u32>(w & 0xffu, (w >> 8u) & 0xffu, (w >> 16u) & 0xffu, w >> 24u);
    }
  }
  let n = max((x1 - x0) * (y1 - y0), 1u);
  let m = sum / vec4<u32>(n);
  output[gid.y * P.out_width + gid.x] = m.x | (m.y << 8u) | (m.z << 16u) | (m.w << 24u);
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
