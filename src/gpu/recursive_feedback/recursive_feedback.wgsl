// One step of the recursive feedback: every output pixel samples the previous result at the
// point that the zoom-and-rotate about the pivot carries onto it (bilinear, clamped to the
// frame, so the border smears outward), turns its hue, lets its colour decay and mixes the
// source back in.

struct StepParams {
  width: u32,
  height: u32,
  pivot_x: f32,
  pivot_y: f32,
  inv_a: f32,
  inv_b: f32,
  inv_c: f32,
  inv_d: f32,
  hue: f32,
  decay: f32,
  mix: f32,
  _pad0: f32,
};

@group(0) @binding(0) var<uniform> sp: StepParams;
@group(0) @binding(1) var<storage, read> src_pixels: array<u32>;
@group(0) @binding(2) var<storage, read> prev_pixels: array<u32>;
@group(0) @binding(3) var<storage, read_write> write_pixels: array<u32>;

fn prev_at(x: u32, y: u32) -> vec4<f32> {
  return unpack_rgba(prev_pixels[y * sp.width + x]);
}

fn rotate_hue(c: vec3<f32>, degrees: f32) -> vec3<f32> {
  let rgb = c / 255.0;
  let mx = max(rgb.r, max(rgb.g, rgb.b));
  let mn = min(rgb.r, min(rgb.g, rgb.b));
  let delta = mx - mn;
  let v = mx;
  var s = 0.0;
  if (mx > 0.0) { s = delta / mx; }
  var h = 0.0;
  if (delta > 0.0) {
    if (mx == rgb.r) {
      let seg = (rgb.g - rgb.b) / delta;
      h = 60.0 * (seg - 6.0 * floor(seg / 6.0));
    } else if (mx == rgb.g) {
      h = 60.0 * ((rgb.b - rgb.r) / delta + 2.0);
    } else {
      h = 60.0 * ((rgb.r - rgb.g) / delta + 4.0);
    }
    if (h < 0.0) { h = h + 360.0; }
  }
  h = h + degrees;
  let hw = h - 360.0 * floor(h / 360.0);
  let hh = hw / 60.0;
  let ch = v * s;
  let x = ch * (1.0 - abs((hh - 2.0 * floor(hh / 2.0)) - 1.0));
  let m = v - ch;
  var out: vec3<f32>;
  if (hh < 1.0) {
    out = vec3<f32>(ch, x, 0.0);
  } else if (hh < 2.0) {
    out = vec3<f32>(x, ch, 0.0);
  } else if (hh < 3.0) {
    out = vec3<f32>(0.0, ch, x);
  } else if (hh < 4.0) {
    out = vec3<f32>(0.0, x, ch);
  } else if (hh < 5.0) {
    out = vec3<f32>(x, 0.0, ch);
  } else {
    out = vec3<f32>(ch, 0.0, x);
  }
  return (out + vec3<f32>(m)) * 255.0;
}

@compute @workgroup_size(16, 16, 1)
fn feedback_step(@builtin(global_invocation_id) id: vec3<u32>) {
  if (id.x >= sp.width || id.y >= sp.height) { return; }
  let dx = f32(id.x) - sp.pivot_x;
  let dy = f32(id.y) - sp.pivot_y;
  let sx = clamp(sp.pivot_x + sp.inv_a * dx + sp.inv_b * dy, 0.0, f32(sp.width - 1u));
  let sy = clamp(sp.pivot_y + sp.inv_c * dx + sp.inv_d * dy, 0.0, f32(sp.height - 1u));
  let x0 = u32(floor(sx));
  let y0 = u32(floor(sy));
  let x1 = min(x0 + 1u, sp.width - 1u);
  let y1 = min(y0 + 1u, sp.height - 1u);
  let fx = sx - f32(x0);
  let fy = sy - f32(y0);
  let p00 = prev_at(x0, y0);
  let top = p00 + (prev_at(x1, y0) - p00) * fx;
  let p01 = prev_at(x0, y1);
  let bottom = p01 + (prev_at(x1, y1) - p01) * fx;
  var fed = top + (bottom - top) * fy;
  if (sp.hue != 0.0) { fed = vec4<f32>(rotate_hue(fed.rgb, sp.hue), fed.a); }
  fed = vec4<f32>(fed.rgb * sp.decay, fed.a);
  let index = id.y * sp.width + id.x;
  let out = fed * (1.0 - sp.mix) + unpack_rgba(src_pixels[index]) * sp.mix;
  write_pixels[index] = pack_rgba(out);
}
