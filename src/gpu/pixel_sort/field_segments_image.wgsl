// Per-pixel field segments of the image-derived field: the bilinear luminance gradient (or,
// isophote, its lines of equal brightness) followed by short RK4 walks forward and backward,
// recording the cells entered (at most eight each way). Records of 20 words: forward[8],
// backward[8], pos, enable, 0, 0. The shared walk and record come from
// field_segments_common.wgsl.

struct Params {
  width: u32, height: u32, isophote: u32, threshold_lower: i32,
  threshold_upper: i32, target_mode: u32, trigger_mode: u32, force_enable_all: u32,
  substep_count: u32, substep_size: f32, snap_directions: u32, _pad1: u32,
};

@group(0) @binding(0) var<uniform> params: Params;
@group(0) @binding(1) var<storage, read> pixels: array<u32>;
@group(0) @binding(2) var<storage, read> gradient: array<vec2<f32>>;
@group(0) @binding(3) var<storage, read_write> records: array<u32>;

fn grad_at(x: i32, y: i32) -> vec2<f32> {
  let cx = clamp(x, 0, i32(params.width) - 1);
  let cy = clamp(y, 0, i32(params.height) - 1);
  return gradient[u32(cy) * params.width + u32(cx)];
}

fn field_dir(p: vec2<f32>) -> vec2<f32> {
  let x0 = clamp(i32(floor(p.x)), 0, i32(params.width) - 1);
  let y0 = clamp(i32(floor(p.y)), 0, i32(params.height) - 1);
  let fx = clamp(p.x - f32(x0), 0.0, 1.0);
  let fy = clamp(p.y - f32(y0), 0.0, 1.0);
  let top = mix(grad_at(x0, y0), grad_at(x0 + 1, y0), fx);
  let bottom = mix(grad_at(x0, y0 + 1), grad_at(x0 + 1, y0 + 1), fx);
  let g = mix(top, bottom, fy);
  if (dot(g, g) < 1e-12) { return vec2<f32>(0.0); }
  var v = normalize(g);
  if (params.isophote == 1u) { v = vec2<f32>(-v.y, v.x); }
  return snap(v, params.snap_directions);
}

// Whether the gradient vanishes at the pixel.
fn still_at(gid: vec3<u32>) -> bool {
  let own = gradient[gid.y * params.width + gid.x];
  return dot(own, own) < 1e-12;
}
