// Colour replace: `build_mask` selects the pixels within the tolerance of the seed pixel's
// colour (0 or 255 a pixel), `blur_x` and `blur_y` soften the mask with a clamp-to-edge box
// of 2 x feather + 1 taps, `apply` moves the selected pixels toward the solid colour, the
// shifted hue or the colourised hue. Mirrors `effects::color_replace_kernel`.

struct ColorReplaceParams {
  width: u32,
  height: u32,
  seed_x: u32,
  seed_y: u32,
  tolerance_sq: f32,
  feather: u32,
  mode: u32,
  preserve_luminance: u32,
  has_seed: u32,
  _pad0: u32,
  _pad1: u32,
  _pad2: u32,
  replace_rgb: vec4<f32>,
  replace_hsl: vec4<f32>,
  hue_shift: vec4<f32>,
};

@group(0) @binding(0) var<uniform> params: ColorReplaceParams;
@group(0) @binding(1) var<storage, read> in_pixels: array<u32>;
@group(0) @binding(2) var<storage, read> mask_in: array<u32>;
@group(0) @binding(3) var<storage, read_write> mask_out: array<u32>;
@group(0) @binding(4) var<storage, read_write> out_pixels: array<u32>;

fn rgb_to_hsl(c: vec3<f32>) -> vec3<f32> {
  let mx = max(c.r, max(c.g, c.b));
  let mn = min(c.r, min(c.g, c.b));
  let l = (mx + mn) / 2.0;
  let d = mx - mn;
  if (abs(d) < 0.000001) { return vec3<f32>(0.0, 0.0, l); }
  var s = d / (2.0 - mx - mn);
  if (l <= 0.5) { s = d / (mx + mn); }
  var h = 0.0;
  if (abs(mx - c.r) < 0.000001) {
    h = (c.g - c.b) / d;
    if (c.g < c.b) { h = h + 6.0; }
  } else if (abs(mx - c.g) < 0.000001) {
    h = (c.b - c.r) / d + 2.0;
  } else {
    h = (c.r - c.g) / d + 4.0;
  }
  return vec3<f32>(h / 6.0, s, l);
}

fn hue_channel(p: f32, q: f32, t0: f32) -> f32 {
  let t = t0 - floor(t0);
  if (t < 1.0 / 6.0) { return p + (q - p) * 6.0 * t; }
  if (t < 0.5) { return q; }
  if (t < 2.0 / 3.0) { return p + (q - p) * (2.0 / 3.0 - t) * 6.0; }
  return p;
}

fn hsl_to_rgb(hsl: vec3<f32>) -> vec3<f32> {
  let h = hsl.x;
  let s = hsl.y;
  let l = hsl.z;
  if (abs(s) < 0.000001) { return vec3<f32>(l, l, l); }
  var q = l + s - l * s;
  if (l < 0.5) { q = l * (1.0 + s); }
  let p = 2.0 * l - q;
  return vec3<f32>(hue_channel(p, q, h + 1.0 / 3.0), hue_channel(p, q, h),
                   hue_channel(p, q, h - 1.0 / 3.0));
}

fn unpack(word: u32) -> vec4<f32> {
  return vec4<f32>(f32(word & 0xffu), f32((word >> 8u) & 0xffu), f32((word >> 16u) & 0xffu),
                   f32(word >> 24u));
}

@compute @workgroup_size(16, 16, 1)
fn build_mask(@builtin(global_invocation_id) id: vec3<u32>) {
  if (id.x >= params.width || id.y >= params.height) { return; }
  let i = id.y * params.width + id.x;
  if (params.has_seed == 0u) {
    mask_out[i] = 0u;
    return;
  }
  let seed = unpack(in_pixels[params.seed_y * params.width + params.seed_x]).rgb;
  let d = unpack(in_pixels[i]).rgb - seed;
  mask_out[i] = select(0u, 255u, dot(d, d) <= params.tolerance_sq);
}

// The clamp-to-edge box mean at position `pos` of a line of `n` mask values (`base` the first,
// `stride` apart): the in-line part of the window is summed, and the window positions beyond
// either end repeat that end's value. A feather far wider than the frame thus costs one line
// and never wraps the window or its tap count around.
fn box_mean(base: u32, stride: u32, n: u32, pos: u32) -> u32 {
  let r = params.feather;
  let last = n - 1u;
  let lo = select(0u, pos - r, pos > r);
  let hi = select(last, pos + r, r < last - pos);
  var inner = 0u;
  for (var j = lo; j <= hi; j = j + 1u) {
    inner = inner + mask_in[base + j * stride];
  }
  let before = select(0u, r - pos, r > pos);
  let after = select(0u, r - (last - pos), r > last - pos);
  let sum = f32(inner) + f32(before) * f32(mask_in[base]) +
            f32(after) * f32(mask_in[base + last * stride]);
  let taps = 2.0 * f32(r) + 1.0;
  return u32(clamp(floor(sum / taps + 0.5), 0.0, 255.0));
}

@compute @workgroup_size(16, 16, 1)
fn blur_x(@builtin(global_invocation_id) id: vec3<u32>) {
  if (id.x >= params.width || id.y >= params.height) { return; }
  mask_out[id.y * params.width + id.x] =
      box_mean(id.y * params.width, 1u, params.width, id.x);
}

@compute @workgroup_size(16, 16, 1)
fn blur_y(@builtin(global_invocation_id) id: vec3<u32>) {
  if (id.x >= params.width || id.y >= params.height) { return; }
  mask_out[id.y * params.width + id.x] = box_mean(id.x, params.width, params.height, id.y);
}

@compute @workgroup_size(16, 16, 1)
fn apply(@builtin(global_invocation_id) id: vec3<u32>) {
  if (id.x >= params.width || id.y >= params.height) { return; }
  let i = id.y * params.width + id.x;
  let px = unpack(in_pixels[i]);
  let m = f32(mask_in[i]) / 255.0;
  if (m < 1.0 / 255.0) {
    out_pixels[i] = in_pixels[i];
    return;
  }
  let s = px.rgb / 255.0;
  var goal = s;
  if (params.mode == 0u) {
    goal = params.replace_rgb.rgb;
  } else if (params.mode == 1u) {
    let hsl = rgb_to_hsl(s);
    goal = hsl_to_rgb(vec3<f32>(hsl.x + params.hue_shift.x, hsl.y, hsl.z));
  } else if (params.mode == 2u) {
    var l = params.replace_hsl.z;
    if (params.preserve_luminance != 0u) { l = rgb_to_hsl(s).z; }
    goal = hsl_to_rgb(vec3<f32>(params.replace_hsl.x, params.replace_hsl.y, l));
  }
  let rgb = (s * (1.0 - m) + goal * m) * 255.0;
  let v = vec4<u32>(floor(clamp(vec4<f32>(rgb, px.a) + vec4<f32>(0.5), vec4<f32>(0.0),
                                vec4<f32>(255.0))));
  out_pixels[i] = v.x | (v.y << 8u) | (v.z << 16u) | (v.w << 24u);
}
