// Geometric crop with rotation, canvas rotation and flips: each output pixel maps back into
// the input and samples it bilinearly between pixel centres; points and taps outside the
// input are transparent black, so the input's edge fades over one pixel.
// Composed behind the "packed-rgba" fragment (unpack_rgba, pack_rgba).

struct CropParams {
  in_width: u32,
  in_height: u32,
  out_width: u32,
  out_height: u32,
  rect_w: f32,
  rect_h: f32,
  anchor_local_x: f32,
  anchor_local_y: f32,
  anchor_world_x: f32,
  anchor_world_y: f32,
  cos_t: f32,
  sin_t: f32,
  canvas_rotate: u32,
  flip_horizontal: u32,
  flip_vertical: u32,
  _pad: u32,
};

@group(0) @binding(0) var<uniform> params: CropParams;
@group(0) @binding(1) var<storage, read> in_pixels: array<u32>;
@group(0) @binding(2) var<storage, read_write> out_pixels: array<u32>;

fn tap(x: i32, y: i32) -> vec4<f32> {
  if (x < 0 || y < 0 || x >= i32(params.in_width) || y >= i32(params.in_height)) {
    return vec4<f32>(0.0);
  }
  return unpack_rgba(in_pixels[u32(y) * params.in_width + u32(x)]);
}

@compute @workgroup_size(16, 16, 1)
fn main(@builtin(global_invocation_id) id: vec3<u32>) {
  if (id.x >= params.out_width || id.y >= params.out_height) { return; }
  var x = f32(id.x) + 0.5;
  var y = f32(id.y) + 0.5;
  if (params.flip_horizontal != 0u) { x = f32(params.out_width) - x; }
  if (params.flip_vertical != 0u) { y = f32(params.out_height) - y; }
  var r = vec2<f32>(x, y);
  if (params.canvas_rotate == 1u) {
    r = vec2<f32>(y, params.rect_h - x);
  } else if (params.canvas_rotate == 2u) {
    r = vec2<f32>(params.rect_w - x, params.rect_h - y);
  } else if (params.canvas_rotate == 3u) {
    r = vec2<f32>(params.rect_w - y, x);
  }
  let d = r - vec2<f32>(params.anchor_local_x, params.anchor_local_y);
  let world = vec2<f32>(params.cos_t * d.x - params.sin_t * d.y,
                        params.sin_t * d.x + params.cos_t * d.y) +
              vec2<f32>(params.anchor_world_x, params.anchor_world_y);
  let index = id.y * params.out_width + id.x;
  if (!(world.x >= 0.0 && world.y >= 0.0 && world.x < f32(params.in_width) &&
        world.y < f32(params.in_height))) {
    out_pixels[index] = 0u;
    return;
  }
  let p = world - vec2<f32>(0.5);
  let base = floor(p);
  let t = p - base;
  let ix = i32(base.x);
  let iy = i32(base.y);
  let top = mix(tap(ix, iy), tap(ix + 1, iy), t.x);
  let bottom = mix(tap(ix, iy + 1), tap(ix + 1, iy + 1), t.x);
  out_pixels[index] = pack_rgba(mix(top, bottom, t.y));
}
