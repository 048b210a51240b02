// Editor present program. The background program (fs_bg) is drawn across the surface, and
// the frame program (fs_main) inside the clipped canvas viewport, over a checkerboard.

struct PresentParams {
  uv_rect: vec4<f32>,
  checker_a: vec4<f32>,
  checker_b: vec4<f32>,
  rect_origin_cell: vec4<f32>,
  grid_color: vec4<f32>,
  background: vec4<f32>,
  grid_params: vec4<f32>,
  color_params: vec4<u32>,
};

@group(0) @binding(0) var frame_texture: texture_2d<f32>;
@group(0) @binding(1) var frame_sampler: sampler;
@group(0) @binding(2) var<uniform> params: PresentParams;

fn surface_rgb(v: vec3<f32>) -> vec3<f32> {
  let c = clamp(v, vec3<f32>(0.0), vec3<f32>(1.0));
  if (params.color_params.y == 1u) {
    return transfer_decode(c);
  }
  return c;
}

@fragment
fn fs_main(in: VsOut) -> @location(0) vec4<f32> {
  let sample = textureSample(frame_texture, frame_sampler, mix(params.uv_rect.xy, params.uv_rect.zw, in.uv));
  var source = sample.rgb;
  if (params.color_params.x == 1u) {
    source = transfer_encode(display_p3_to_linear_srgb(source));
  }
  let local = in.position.xy - params.rect_origin_cell.xy;
  let square = max(params.rect_origin_cell.zw * 0.5, vec2<f32>(1.0, 1.0));
  let ix = i32(floor(local.x / square.x));
  let iy = i32(floor(local.y / square.y));
  var checker = params.checker_b.rgb;
  if (((ix + iy) & 1) == 0) {
    checker = params.checker_a.rgb;
  }
  let encoded = source * sample.a + checker * (1.0 - sample.a);
  return vec4<f32>(surface_rgb(encoded), 1.0);
}

@fragment
fn fs_bg(in: VsOut) -> @location(0) vec4<f32> {
  let p = in.position.xy;
  let spacing = max(params.grid_params.xy, vec2<f32>(1.0, 1.0));
  let line = params.grid_params.zw;
  let mx = p.x - floor(p.x / spacing.x) * spacing.x;
  let my = p.y - floor(p.y / spacing.y) * spacing.y;
  let on_line = (line.x > 0.0 && mx < line.x) || (line.y > 0.0 && my < line.y);
  let line_color = mix(params.background.rgb, params.grid_color.rgb, params.grid_color.a);
  var rgb = params.background.rgb;
  if (on_line) {
    rgb = line_color;
  }
  return vec4<f32>(surface_rgb(rgb), 1.0);
}
