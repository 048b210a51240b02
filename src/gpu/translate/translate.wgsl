// The translate warp: each output pixel centre goes through the inverse 3 x 3 map (rows
// inv_row0..2, a projective divide by the third row) to a source position in pixel-index
// space, sampled nearest (half away from zero) or bilinearly; each tap coordinate is
// resolved per axis by the boundary (0 transparent, 1 clamp, 2 mirror repeating the edge
// pixel, 3 tile). A vanishing divisor gives a transparent pixel.
// Composed behind the "packed-rgba" fragment (unpack_rgba, pack_rgba).

struct Params {
  input_width: u32,
  input_height: u32,
  output_width: u32,
  output_height: u32,
  boundary: u32,
  interpolation: u32,
  _pad0: u32,
  _pad1: u32,
  inv_row0: vec4<f32>,
  inv_row1: vec4<f32>,
  inv_row2: vec4<f32>,
};

@group(0) @binding(0) var<uniform> params: Params;
@group(0) @binding(1) var<storage, read> input: array<u32>;
@group(0) @binding(2) var<storage, read_write> output: array<u32>;

// The coordinate inside 0..d-1, or -1 for a transparent tap.
fn resolve(c: i32, d: i32) -> i32 {
  if (c >= 0 && c < d) { return c; }
  switch params.boundary {
    case 1u: { return clamp(c, 0, d - 1); }
    case 2u: {
      let period = 2 * d;
      var m = c % period;
      if (m < 0) { m = m + period; }
      if (m >= d) { m = 2 * d - 1 - m; }
      return clamp(m, 0, d - 1);
    }
    case 3u: {
      var m = c % d;
      if (m < 0) { m = m + d; }
      return m;
    }
    default: { return -1; }
  }
}

fn tap(x: i32, y: i32) -> vec4<f32> {
  let cx = resolve(x, i32(params.input_width));
  let cy = resolve(y, i32(params.input_height));
  if (cx < 0 || cy < 0) { return vec4<f32>(0.0); }
  return unpack_rgba(input[u32(cy) * params.input_width + u32(cx)]);
}

fn round_half_away(v: f32) -> f32 {
  if (v >= 0.0) { return floor(v + 0.5); }
  return ceil(v - 0.5);
}

@compute @workgroup_size(16, 16, 1)
fn main(@builtin(global_invocation_id) id: vec3<u32>) {
  if (id.x >= params.output_width || id.y >= params.output_height) { return; }
  let index = id.y * params.output_width + id.x;
  let p = vec3<f32>(f32(id.x) + 0.5, f32(id.y) + 0.5, 1.0);
  let w = dot(params.inv_row2.xyz, p);
  if (abs(w) < 1e-12) {
    output[index] = 0u;
    return;
  }
  let sx = dot(params.inv_row0.xyz, p) / w - 0.5;
  let sy = dot(params.inv_row1.xyz, p) / w - 0.5;
  if (params.interpolation == 1u) {
    output[index] = pack_rgba(tap(i32(round_half_away(sx)), i32(round_half_away(sy))));
    return;
  }
  let fx = floor(sx);
  let fy = floor(sy);
  let dx = sx - fx;
  let dy = sy - fy;
  let ix = i32(fx);
  let iy = i32(fy);
  let top = mix(tap(ix, iy), tap(ix + 1, iy), dx);
  let bottom = mix(tap(ix, iy + 1), tap(ix + 1, iy + 1), dx);
  output[index] = pack_rgba(mix(top, bottom, dy));
}
