// Linear RGBA fields: one vec4<f32> a pixel (premultiplied linear-light colour, coverage in
// alpha). `blur` and `directional` convolve with the caller's normalised weights (axis taps
// clamp to the edge; directional taps are bilinear samples one pixel apart along (dx, dy));
// `downsample` averages integer blocks (edge blocks average what exists); `upsample` samples
// bilinearly at cell-centre-aligned points.

struct BlurParams {
  width: u32,
  height: u32,
  radius: u32,
  axis: u32,
};

struct DirectionalParams {
  width: u32,
  height: u32,
  radius: u32,
  _pad0: u32,
  dx: f32,
  dy: f32,
  _pad1: f32,
  _pad2: f32,
};

struct ResizeParams {
  src_width: u32,
  src_height: u32,
  dst_width: u32,
  dst_height: u32,
  scale_x: u32,
  scale_y: u32,
  _pad0: u32,
  _pad1: u32,
};

@group(0) @binding(0) var<uniform> blur_params: BlurParams;
@group(0) @binding(1) var<storage, read> blur_input: array<vec4<f32>>;
@group(0) @binding(2) var<storage, read> blur_weights: array<f32>;
@group(0) @binding(3) var<storage, read_write> blur_output: array<vec4<f32>>;

@group(0) @binding(0) var<uniform> dir_params: DirectionalParams;
@group(0) @binding(1) var<storage, read> dir_input: array<vec4<f32>>;
@group(0) @binding(2) var<storage, read> dir_weights: array<f32>;
@group(0) @binding(3) var<storage, read_write> dir_output: array<vec4<f32>>;

@group(0) @binding(0) var<uniform> resize_params: ResizeParams;
@group(0) @binding(1) var<storage, read> resize_input: array<vec4<f32>>;
@group(0) @binding(2) var<storage, read_write> resize_output: array<vec4<f32>>;

@compute @workgroup_size(16, 16, 1)
fn blur(@builtin(global_invocation_id) id: vec3<u32>) {
  if (id.x >= blur_params.width || id.y >= blur_params.height) { return; }
  let r = i32(blur_params.radius);
  var acc = vec4<f32>(0.0);
  for (var tap = -r; tap <= r; tap = tap + 1) {
    var x = i32(id.x);
    var y = i32(id.y);
    if (blur_params.axis == 0u) {
      x = clamp(x + tap, 0, i32(blur_params.width) - 1);
    } else {
      y = clamp(y + tap, 0, i32(blur_params.height) - 1);
    }
    acc = acc + blur_input[u32(y) * blur_params.width + u32(x)] * blur_weights[u32(tap + r)];
  }
  blur_output[id.y * blur_params.width + id.x] = acc;
}

fn dir_at(x: u32, y: u32) -> vec4<f32> {
  return dir_input[y * dir_params.width + x];
}

@compute @workgroup_size(16, 16, 1)
fn directional(@builtin(global_invocation_id) id: vec3<u32>) {
  if (id.x >= dir_params.width || id.y >= dir_params.height) { return; }
  let r = i32(dir_params.radius);
  let last = vec2<f32>(f32(dir_params.width - 1u), f32(dir_params.height - 1u));
  var acc = vec4<f32>(0.0);
  for (var tap = -r; tap <= r; tap = tap + 1) {
    let p = clamp(vec2<f32>(f32(id.x), f32(id.y)) + vec2<f32>(dir_params.dx, dir_params.dy) *
                      f32(tap), vec2<f32>(0.0), last);
    let base = floor(p);
    let t = p - base;
    let x0 = u32(base.x);
    let y0 = u32(base.y);
    let x1 = min(x0 + 1u, dir_params.width - 1u);
    let y1 = min(y0 + 1u, dir_params.height - 1u);
    let top = mix(dir_at(x0, y0), dir_at(x1, y0), t.x);
    let bottom = mix(dir_at(x0, y1), dir_at(x1, y1), t.x);
    acc = acc + mix(top, bottom, t.y) * dir_weights[u32(tap + r)];
  }
  dir_output[id.y * dir_params.width + id.x] = acc;
}

@compute @workgroup_size(16, 16, 1)
fn downsample(@builtin(global_invocation_id) id: vec3<u32>) {
  let p = resize_params;
  if (id.x >= p.dst_width || id.y >= p.dst_height) { return; }
  let x_end = min(id.x * p.scale_x + p.scale_x, p.src_width);
  let y_end = min(id.y * p.scale_y + p.scale_y, p.src_height);
  var sum = vec4<f32>(0.0);
  var count = 0u;
  for (var y = id.y * p.scale_y; y < y_end; y = y + 1u) {
    for (var x = id.x * p.scale_x; x < x_end; x = x + 1u) {
      sum = sum + resize_input[y * p.src_width + x];
      count = count + 1u;
    }
  }
  resize_output[id.y * p.dst_width + id.x] = sum / f32(max(count, 1u));
}

fn resize_at(x: u32, y: u32) -> vec4<f32> {
  return resize_input[y * resize_params.src_width + x];
}

@compute @workgroup_size(16, 16, 1)
fn upsample(@builtin(global_invocation_id) id: vec3<u32>) {
  let p = resize_params;
  if (id.x >= p.dst_width || id.y >= p.dst_height) { return; }
  let src = vec2<f32>(f32(p.src_width), f32(p.src_height));
  let dst = vec2<f32>(f32(p.dst_width), f32(p.dst_height));
  let point = clamp((vec2<f32>(f32(id.x), f32(id.y)) + 0.5) * src / dst - 0.5, vec2<f32>(0.0),
                    src - 1.0);
  let base = floor(point);
  let t = point - base;
  let x0 = u32(base.x);
  let y0 = u32(base.y);
  let x1 = min(x0 + 1u, p.src_width - 1u);
  let y1 = min(y0 + 1u, p.src_height - 1u);
  let top = mix(resize_at(x0, y0), resize_at(x1, y0), t.x);
  let bottom = mix(resize_at(x0, y1), resize_at(x1, y1), t.x);
  resize_output[id.y * p.dst_width + id.x] = mix(top, bottom, t.y);
}
