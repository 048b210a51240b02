// A layer placed into a canvas of another size at a signed offset; canvas pixels that the
// layer does not cover are transparent black.

struct PlaceParams {
  canvas_width: u32,
  canvas_height: u32,
  layer_width: u32,
  layer_height: u32,
  offset_x: i32,
  offset_y: i32,
  _pad0: u32,
  _pad1: u32,
};

@group(0) @binding(0) var<uniform> params: PlaceParams;
@group(0) @binding(1) var<storage, read> layer_pixels: array<u32>;
@group(0) @binding(2) var<storage, read_write> out_pixels: array<u32>;

@compute @workgroup_size(16, 16, 1)
fn main(@builtin(global_invocation_id) gid: vec3<u32>) {
  if (gid.x >= params.canvas_width || gid.y >= params.canvas_height) {
    return;
  }
  let lx = i32(gid.x) - params.offset_x;
  let ly = i32(gid.y) - params.offset_y;
  var word = 0u;
  if (lx >= 0 && ly >= 0 && lx < i32(params.layer_width) && ly < i32(params.layer_height)) {
    word = layer_pixels[u32(ly) * params.layer_width + u32(lx)];
  }
  out_pixels[gid.y * params.canvas_width + gid.x] = word;
}
