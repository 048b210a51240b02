// Edge-line drawing of the wireframe effect, in four passes over one frame: `edge` (the Sobel
// magnitude of the luma turned into a line coverage), `dilate_x` and `dilate_y` (running
// maxima over +-radius, the edge buffers swapped between them) and `compose` (the line colour
// over the source, a solid colour or transparency by the coverage as a byte).

struct WireframeParams {
  width: u32,
  height: u32,
  radius: u32,
  background: u32,  // 0 the source, 1 bg_color, 2 transparent
  threshold: f32,
  antialias_band: f32,
  _pad0: f32,
  _pad1: f32,
  bg_color: vec4<f32>,
  line_color: vec4<f32>,
};

@group(0) @binding(0) var<uniform> params: WireframeParams;
@group(0) @binding(1) var<storage, read> in_pixels: array<u32>;
@group(0) @binding(2) var<storage, read> edge_in: array<f32>;
@group(0) @binding(3) var<storage, read_write> edge_out: array<f32>;
@group(0) @binding(4) var<storage, read_write> out_pixels: array<u32>;

fn luma_at(x: i32, y: i32) -> f32 {
  let cx = u32(clamp(x, 0, i32(params.width) - 1));
  let cy = u32(clamp(y, 0, i32(params.height) - 1));
  let c = unpack_rgba(in_pixels[cy * params.width + cx]);
  return 0.299 * c.r + 0.587 * c.g + 0.114 * c.b;
}

@compute @workgroup_size(16, 16, 1)
fn edge(@builtin(global_invocation_id) id: vec3<u32>) {
  if (id.x >= params.width || id.y >= params.height) { return; }
  let x = i32(id.x);
  let y = i32(id.y);
  let gx = (luma_at(x + 1, y - 1) + 2.0 * luma_at(x + 1, y) + luma_at(x + 1, y + 1)) -
           (luma_at(x - 1, y - 1) + 2.0 * luma_at(x - 1, y) + luma_at(x - 1, y + 1));
  let gy = (luma_at(x - 1, y + 1) + 2.0 * luma_at(x, y + 1) + luma_at(x + 1, y + 1)) -
           (luma_at(x - 1, y - 1) + 2.0 * luma_at(x, y - 1) + luma_at(x + 1, y - 1));
  let m = sqrt(gx * gx + gy * gy);
  let t = params.threshold;
  let band = params.antialias_band;
  var cover = 0.0;
  if (band > 0.0) {
    let lo = max(t - band, 0.0);
    if (m <= lo) {
      cover = 0.0;
    } else if (m >= t + band) {
      cover = 1.0;
    } else {
      cover = (m - lo) / (t + band - lo);
    }
  } else if (m >= t) {
    cover = 1.0;
  }
  edge_out[id.y * params.width + id.x] = cover;
}

@compute @workgroup_size(16, 16, 1)
fn dilate_x(@builtin(global_invocation_id) id: vec3<u32>) {
  if (id.x >= params.width || id.y >= params.height) { return; }
  let r = i32(params.radius);
  var best = 0.0;
  for (var k = -r; k <= r; k = k + 1) {
    let xx = u32(clamp(i32(id.x) + k, 0, i32(params.width) - 1));
    best = max(best, edge_in[id.y * params.width + xx]);
  }
  edge_out[id.y * params.width + id.x] = best;
}

@compute @workgroup_size(16, 16, 1)
fn dilate_y(@builtin(global_invocation_id) id: vec3<u32>) {
  if (id.x >= params.width || id.y >= params.height) { return; }
  let r = i32(params.radius);
  var best = 0.0;
  for (var k = -r; k <= r; k = k + 1) {
    let yy = u32(clamp(i32(id.y) + k, 0, i32(params.height) - 1));
    best = max(best, edge_in[yy * params.width + id.x]);
  }
  edge_out[id.y * params.width + id.x] = best;
}

@compute @workgroup_size(16, 16, 1)
fn compose(@builtin(global_invocation_id) id: vec3<u32>) {
  if (id.x >= params.width || id.y >= params.height) { return; }
  let index = id.y * params.width + id.x;
  let m = floor(clamp(edge_in[index], 0.0, 1.0) * 255.0 + 0.5);
  let u = min(m / 255.0, 1.0);
  var back = unpack_rgba(in_pixels[index]);
  if (params.background == 1u) {
    back = params.bg_color;
  } else if (params.background == 2u) {
    back = vec4<f32>(0.0);
  }
  out_pixels[index] = pack_rgba(params.line_color * u + back * (1.0 - u));
}
