// A decoded video frame composited over the canvas: every canvas pixel is mapped back
// through the layer's placement into the frame ("contain" fit), sampled bilinearly and put
// "over" the canvas pixel. Pixels outside the frame keep the canvas pixel exactly.

struct VideoCompositeParams {
  canvas_width: u32,
  canvas_height: u32,
  asset_width: u32,
  asset_height: u32,
  fit_offset_x: f32,
  fit_offset_y: f32,
  fit_width: f32,
  fit_height: f32,
  anchor_x: f32,
  anchor_y: f32,
  translate_x: f32,
  translate_y: f32,
  inv_cos: f32,
  inv_sin: f32,
  inv_scale_x: f32,
  inv_scale_y: f32,
  identity_blit: u32,
  _pad0: u32,
  _pad1: u32,
  _pad2: u32,
};

@group(0) @binding(0) var<uniform> params: VideoCompositeParams;
@group(0) @binding(1) var<storage, read> base_pixels: array<u32>;
@group(0) @binding(2) var<storage, read> asset_pixels: array<u32>;
@group(0) @binding(3) var<storage, read_write> out_pixels: array<u32>;

// Red, green and blue on 0..255, alpha on 0..1.
fn unpack_rgba_255(word: u32) -> vec4<f32> {
  let c = unpack_rgba(word);
  return vec4<f32>(c.rgb, c.a / 255.0);
}

// Channels clamped and truncated, as the CPU placement stores them.
fn pack_rgba_255(c: vec4<f32>) -> u32 {
  let rgb = vec3<u32>(clamp(c.rgb, vec3<f32>(0.0), vec3<f32>(255.0)));
  let a = u32(clamp(c.a * 255.0, 0.0, 255.0));
  return rgb.x | (rgb.y << 8u) | (rgb.z << 16u) | (a << 24u);
}

fn asset_at(x: u32, y: u32) -> vec4<f32> {
  return unpack_rgba_255(asset_pixels[y * params.asset_width + x]);
}

fn bilinear_sample(p: vec2<f32>) -> vec4<f32> {
  let max_x = params.asset_width - 1u;
  let max_y = params.asset_height - 1u;
  let x0 = min(u32(floor(p.x)), max_x);
  let y0 = min(u32(floor(p.y)), max_y);
  let x1 = min(x0 + 1u, max_x);
  let y1 = min(y0 + 1u, max_y);
  let fx = p.x - floor(p.x);
  let fy = p.y - floor(p.y);
  let top = mix(asset_at(x0, y0), asset_at(x1, y0), fx);
  let bottom = mix(asset_at(x0, y1), asset_at(x1, y1), fx);
  return mix(top, bottom, fy);
}

fn alpha_over(front: vec4<f32>, back: vec4<f32>) -> vec4<f32> {
  let out_a = front.a + back.a * (1.0 - front.a);
  if (out_a <= 0.0) {
    return vec4<f32>(0.0);
  }
  let rgb = (front.rgb * front.a + back.rgb * back.a * (1.0 - front.a)) / out_a;
  return vec4<f32>(rgb, out_a);
}

@compute @workgroup_size(16, 16, 1)
fn main(@builtin(global_invocation_id) gid: vec3<u32>) {
  if (gid.x >= params.canvas_width || gid.y >= params.canvas_height) {
    return;
  }
  let index = gid.y * params.canvas_width + gid.x;
  let base_packed = base_pixels[index];
  var frame: vec4<f32>;
  if (params.identity_blit == 1u) {
    frame = unpack_rgba_255(asset_pixels[index]);
  } else {
    let anchor = vec2<f32>(params.anchor_x, params.anchor_y);
    let d = vec2<f32>(f32(gid.x) + 0.5, f32(gid.y) + 0.5) -
            vec2<f32>(params.translate_x, params.translate_y) - anchor;
    let r = vec2<f32>(d.x * params.inv_cos - d.y * params.inv_sin,
                      d.x * params.inv_sin + d.y * params.inv_cos);
    let local = r * vec2<f32>(params.inv_scale_x, params.inv_scale_y) + anchor;
    let uv = (local - vec2<f32>(params.fit_offset_x, params.fit_offset_y)) /
             vec2<f32>(params.fit_width, params.fit_height);
    if (uv.x < 0.0 || uv.x > 1.0 || uv.y < 0.0 || uv.y > 1.0) {
      out_pixels[index] = base_packed;
      return;
    }
    let size = vec2<f32>(f32(params.asset_width), f32(params.asset_height));
    frame = bilinear_sample(clamp(uv * size, vec2<f32>(0.0), size - vec2<f32>(1.0)));
  }
  out_pixels[index] = pack_rgba_255(alpha_over(frame, unpack_rgba_255(base_packed)));
}
