// Ratio resize of packed RGBA8 frames: `downsample` averages the source box that each output
// pixel covers (out <= in), `upsample` samples bilinearly at the output pixel's centre and
// `nearest` copies the source pixel under it. Sums run in row order, so every caller of
// these entry points gets the same bytes.
// Composed behind the "packed-rgba" fragment (unpack_rgba, pack_rgba).

struct ResizeParams {
  in_width: u32,
  in_height: u32,
  out_width: u32,
  out_height: u32,
};

@group(0) @binding(0) var<uniform> params: ResizeParams;
@group(0) @binding(1) var<storage, read> input: array<u32>;
@group(0) @binding(2) var<storage, read_write> output: array<u32>;

fn texel(x: u32, y: u32) -> vec4<f32> {
  return unpack_rgba(input[y * params.in_width + x]);
}

fn scales() -> vec2<f32> {
  return vec2<f32>(f32(params.in_width) / f32(params.out_width),
                   f32(params.in_height) / f32(params.out_height));
}

@compute @workgroup_size(16, 16, 1)
fn downsample(@builtin(global_invocation_id) gid: vec3<u32>) {
  if (gid.x >= params.out_width || gid.y >= params.out_height) {
    return;
  }
  let s = scales();
  let x0 = min(u32(floor(f32(gid.x) * s.x)), params.in_width - 1u);
  let y0 = min(u32(floor(f32(gid.y) * s.y)), params.in_height - 1u);
  let x1 = clamp(u32(ceil(f32(gid.x + 1u) * s.x)), x0 + 1u, params.in_width);
  let y1 = clamp(u32(ceil(f32(gid.y + 1u) * s.y)), y0 + 1u, params.in_height);
  var sum = vec4<f32>(0.0);
  for (var y = y0; y < y1; y = y + 1u) {
    for (var x = x0; x < x1; x = x + 1u) {
      sum = sum + texel(x, y);
    }
  }
  let n = f32((x1 - x0) * (y1 - y0));
  output[gid.y * params.out_width + gid.x] = pack_rgba(sum / n);
}

@compute @workgroup_size(16, 16, 1)
fn upsample(@builtin(global_invocation_id) gid: vec3<u32>) {
  if (gid.x >= params.out_width || gid.y >= params.out_height) {
    return;
  }
  let s = scales();
  let fx = (f32(gid.x) + 0.5) * s.x - 0.5;
  let fy = (f32(gid.y) + 0.5) * s.y - 0.5;
  let bx = floor(fx);
  let by = floor(fy);
  let tx = fx - bx;
  let ty = fy - by;
  let max_x = i32(params.in_width) - 1;
  let max_y = i32(params.in_height) - 1;
  let x0 = u32(clamp(i32(bx), 0, max_x));
  let x1 = u32(clamp(i32(bx) + 1, 0, max_x));
  let y0 = u32(clamp(i32(by), 0, max_y));
  let y1 = u32(clamp(i32(by) + 1, 0, max_y));
  let top = texel(x0, y0) * (1.0 - tx) + texel(x1, y0) * tx;
  let bottom = texel(x0, y1) * (1.0 - tx) + texel(x1, y1) * tx;
  output[gid.y * params.out_width + gid.x] = pack_rgba(top * (1.0 - ty) + bottom * ty);
}

// floor((o + 0.5) * in / out) in whole numbers, as (2o + 1) * in / (2 out): a rounded ratio
// would land an output centre that sits exactly on a source pixel's edge on the pixel before
// it. The product is split on the quotient of in by 2 out so that it fits 32 bits for every
// output side below 32768.
fn nearest_source(o: u32, in_size: u32, out_size: u32) -> u32 {
  let d = 2u * out_size;
  let n = 2u * o + 1u;
  return min(n * (in_size / d) + (n * (in_size % d)) / d, in_size - 1u);
}

@compute @workgroup_size(16, 16, 1)
fn nearest(@builtin(global_invocation_id) gid: vec3<u32>) {
  if (gid.x >= params.out_width || gid.y >= params.out_height) {
    return;
  }
  let sx = nearest_source(gid.x, params.in_width, params.out_width);
  let sy = nearest_source(gid.y, params.in_height, params.out_height);
  output[gid.y * params.out_width + gid.x] = input[sy * params.in_width + sx];
}
