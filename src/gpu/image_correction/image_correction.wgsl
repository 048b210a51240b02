// The image-correction chain on the GPU, stage by stage in a fixed order, each stage
// rounding its result to bytes (half up, clamped to 0..255); alpha passes through. The
// formulas are those of the CPU kernels, operation by operation. Curves stay on the CPU.
// Composed behind the "packed-rgba" fragment (unpack_rgba, pack_rgba).

struct ImageCorrectionParams {
  width: u32,
  height: u32,
  levels_channel: u32,
  channel_mono: u32,
  exposure: vec4<f32>,
  levels: vec4<f32>,
  levels_out: vec4<f32>,
  brightness: vec4<f32>,
  shadows: vec4<f32>,
  mixer_r: vec4<f32>,
  mixer_g: vec4<f32>,
  mixer_b: vec4<f32>,
  mixer_mono: vec4<f32>,
  hsl: vec4<f32>,
  cb_shadows: vec4<f32>,
  cb_midtones: vec4<f32>,
  cb_highlights: vec4<f32>,
  color_balance: vec4<f32>,
  vibrance: vec4<f32>,
  photo_filter: vec4<f32>,
  photo_filter_extra: vec4<f32>,
  black_white_weights_a: vec4<f32>,
  black_white_weights_b: vec4<f32>,
  black_white_tint: vec4<f32>,
  selective_reds: vec4<f32>,
  selective_yellows: vec4<f32>,
  selective_greens: vec4<f32>,
  selective_cyans: vec4<f32>,
  selective_blues: vec4<f32>,
  selective_magentas: vec4<f32>,
  selective_whites: vec4<f32>,
  selective_neutrals: vec4<f32>,
  selective_blacks: vec4<f32>,
};

@group(0) @binding(0) var<uniform> p: ImageCorrectionParams;
@group(0) @binding(1) var<storage, read> in_pixels: array<u32>;
@group(0) @binding(2) var<storage, read_write> out_pixels: array<u32>;

fn to_byte(v: f32) -> f32 {
  return clamp(floor(v + 0.5), 0.0, 255.0);
}

fn to_bytes(v: vec3<f32>) -> vec3<f32> {
  return vec3<f32>(to_byte(v.r), to_byte(v.g), to_byte(v.b));
}

fn luma(c: vec3<f32>) -> f32 {
  return 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b;
}

fn hue_degrees(c: vec3<f32>) -> f32 {
  let mx = max(c.r, max(c.g, c.b));
  let mn = min(c.r, min(c.g, c.b));
  let d = mx - mn;
  if (abs(d) < 0.000001) { return 0.0; }
  if (mx == c.r) {
    let h = 60.0 * ((c.g - c.b) / d);
    return select(h, h + 360.0, h < 0.0);
  }
  if (mx == c.g) { return 60.0 * ((c.b - c.r) / d + 2.0); }
  return 60.0 * ((c.r - c.g) / d + 4.0);
}

fn band_weight(h: f32, centre: f32) -> f32 {
  var d = abs(h - centre);
  if (d > 180.0) { d = 360.0 - d; }
  return max(1.0 - d / 60.0, 0.0);
}

// Saturation and lightness of the bytes / 255; the hue from the bytes themselves.
fn bytes_to_hsl(c: vec3<f32>) -> vec3<f32> {
  let u = c / 255.0;
  let mx = max(u.r, max(u.g, u.b));
  let mn = min(u.r, min(u.g, u.b));
  let d = mx - mn;
  let l = (mx + mn) / 2.0;
  var s = 0.0;
  if (abs(d) >= 0.000001) {
    s = select(d / (mx + mn), d / (2.0 - mx - mn), l > 0.5);
  }
  return vec3<f32>(hue_degrees(c), s, l);
}

fn hsl_channel(x_in: f32, p: f32, q: f32) -> f32 {
  var x = x_in;
  if (x < 0.0) { x = x + 1.0; }
  if (x > 1.0) { x = x - 1.0; }
  if (x < 1.0 / 6.0) { return p + (q - p) * 6.0 * x; }
  if (x < 0.5) { return q; }
  if (x < 2.0 / 3.0) { return p + (2.0 / 3.0 - x) * (q - p) * 6.0; }
  return p;
}

fn hsl_to_rgb(h: f32, s: f32, l: f32) -> vec3<f32> {
  if (abs(s) < 1e-6) { return vec3<f32>(l); }
  let q = select(l + s - l * s, l * (1.0 + s), l < 0.5);
  let pp = 2.0 * l - q;
  let t = h / 360.0;
  return vec3<f32>(hsl_channel(t + 1.0 / 3.0, pp, q), hsl_channel(t, pp, q),
                   hsl_channel(t - 1.0 / 3.0, pp, q));
}

fn levels_value(v: f32) -> f32 {
  let range = max(p.levels.y - p.levels.x, 1.0);
  let x = clamp((v - p.levels.x) / range, 0.0, 1.0);
  var n = 0.0;
  if (x > 0.0) { n = pow(x, p.levels.z); }
  return to_byte(n * (p.levels_out.y - p.levels_out.x) + p.levels_out.x);
}

fn black_and_white(c: vec3<f32>) -> vec3<f32> {
  var bands = array<f32, 6>(p.black_white_weights_a.x, p.black_white_weights_a.y,
                            p.black_white_weights_a.z, p.black_white_weights_a.w,
                            p.black_white_weights_b.x, p.black_white_weights_b.y);
  let h = hue_degrees(c);
  var w = array<f32, 6>(0.0, 0.0, 0.0, 0.0, 0.0, 0.0);
  var sum = 0.0;
  for (var i = 0u; i < 6u; i = i + 1u) {
    w[i] = band_weight(h, 60.0 * f32(i));
    sum = sum + w[i];
  }
  var band_mix = 0.0;
  for (var i = 0u; i < 6u; i = i + 1u) {
    var wi = w[i];
    if (sum > 0.000001) { wi = wi / sum; }
    band_mix = band_mix + wi * bands[i];
  }
  let mx = max(c.r, max(c.g, c.b));
  let mn = min(c.r, min(c.g, c.b));
  let grey = clamp((mx + mn) / 2.0 * band_mix / 50.0, 0.0, 255.0);
  let t = p.black_white_tint.w;
  if (t > 0.0) {
    return to_bytes(p.black_white_tint.rgb * (grey / 255.0) * t + (1.0 - t) * grey);
  }
  return vec3<f32>(to_byte(grey));
}

fn selective_apply(cmyk: vec4<f32>, band: vec4<f32>, w: f32) -> vec4<f32> {
  if (!(w >= 0.000001)) { return cmyk; }
  return cmyk + w * band * cmyk;
}

fn selective_color(c: vec3<f32>) -> vec3<f32> {
  let h = hue_degrees(c);
  let mx = max(c.r, max(c.g, c.b));
  let mn = min(c.r, min(c.g, c.b));
  let chroma = min(max((mx - mn) / 255.0, 0.0), 1.0);
  let u = c / 255.0;
  var k = 1.0 - max(u.r, max(u.g, u.b));
  var cmy = vec3<f32>(0.0);
  if (k < 0.999999) {
    cmy = (vec3<f32>(1.0) - u - vec3<f32>(k)) / (1.0 - k);
  } else {
    k = 1.0;
  }
  var cmyk = vec4<f32>(cmy, k);
  var bands = array<vec4<f32>, 6>(p.selective_reds, p.selective_yellows, p.selective_greens,
                                  p.selective_cyans, p.selective_blues, p.selective_magentas);
  for (var i = 0u; i < 6u; i = i + 1u) {
    cmyk = selective_apply(cmyk, bands[i], band_weight(h, 60.0 * f32(i)) * chroma);
  }
  let l = luma(c);
  let wb = min(max((96.0 - l) / 96.0, 0.0), 1.0);
  let ww = min(max((l - 159.0) / 96.0, 0.0), 1.0);
  let wn = min(max(1.0 - abs(l - 128.0) / 128.0, 0.0), 1.0);
  let j = max(wb * wb + ww * ww + wn * wn, 0.000001);
  cmyk = selective_apply(cmyk, p.selective_blacks, wb * wb / j);
  cmyk = selective_apply(cmyk, p.selective_neutrals, (1.0 - chroma) * wn * wn / j);
  cmyk = selective_apply(cmyk, p.selective_whites, ww * ww / j);
  cmyk = clamp(cmyk, vec4<f32>(0.0), vec4<f32>(1.0));
  return to_bytes(255.0 * (vec3<f32>(1.0) - cmyk.xyz) * (1.0 - cmyk.w));
}

fn with_luma_of(before: vec3<f32>, after: vec3<f32>, keep: bool) -> vec3<f32> {
  if (!keep) { return after; }
  return after + vec3<f32>(luma(before) - luma(after));
}

@compute @workgroup_size(16, 16, 1)
fn main(@builtin(global_invocation_id) id: vec3<u32>) {
  if (id.x >= p.width || id.y >= p.height) { return; }
  let index = id.y * p.width + id.x;
  let src = unpack_rgba(in_pixels[index]);
  var c = src.rgb;

  // 1. Exposure.
  c = to_bytes((c + vec3<f32>(p.exposure.y)) * p.exposure.x);
  // 2. Levels on all three channels or the selected one.
  let lv = vec3<f32>(levels_value(c.r), levels_value(c.g), levels_value(c.b));
  switch (p.levels_channel) {
    case 1u: { c.r = lv.r; }
    case 2u: { c.g = lv.g; }
    case 3u: { c.b = lv.b; }
    default: { c = lv; }
  }
  // 3. Brightness and contrast.
  c = to_bytes((c - vec3<f32>(128.0)) * p.brightness.x + vec3<f32>(128.0) +
               vec3<f32>(p.brightness.y));
  // 4. Shadows and highlights.
  {
    let l = luma(c);
    let wh = clamp((l - 95.0) / 160.0, 0.0, 1.0);
    let ws = clamp(1.0 - l / 160.0, 0.0, 1.0);
    let gain = (1.0 + p.shadows.y * 0.7 * wh * wh) * (1.0 + p.shadows.x * 0.8 * ws * ws);
    c = to_bytes(c * gain);
  }
  // 5. Channel mixer.
  if (p.channel_mono != 0u) {
    c = vec3<f32>(to_byte(dot(p.mixer_mono.xyz, c) + p.mixer_mono.w));
  } else {
    c = to_bytes(vec3<f32>(dot(p.mixer_r.xyz, c) + p.mixer_r.w, dot(p.mixer_g.xyz, c) + p.mixer_g.w,
                           dot(p.mixer_b.xyz, c) + p.mixer_b.w));
  }
  // 6. Black and white.
  if (p.black_white_weights_b.z >= 0.5) { c = black_and_white(c); }
  // 7. Hue, saturation, lightness.
  {
    let hsl = bytes_to_hsl(c);
    var h = (hsl.x + p.hsl.x) % 360.0;
    if (h < 0.0) { h = h + 360.0; }
    let s = clamp(hsl.y * p.hsl.y, 0.0, 1.0);
    let a = p.hsl.z;
    let l = clamp(select(hsl.z + hsl.z * a, hsl.z + (1.0 - hsl.z) * a, a >= 0.0), 0.0, 1.0);
    c = to_bytes(255.0 * hsl_to_rgb(h, s, l));
  }
  // 8. Colour balance.
  {
    let l = luma(c);
    var ws = max(1.0 - l / 96.0, 0.0);
    var wm = max(1.0 - abs(l - 128.0) / 64.0, 0.0);
    var wh = max(1.0 - abs(l - 255.0) / 96.0, 0.0);
    let total = max(ws + wm + wh, 0.000001);
    ws = ws / total;
    wm = wm / total;
    wh = wh / total;
    let shifted = c + (ws * p.cb_shadows.xyz + wm * p.cb_midtones.xyz + wh * p.cb_highlights.xyz);
    c = to_bytes(with_luma_of(c, shifted, p.color_balance.x >= 0.5));
  }
  // 9. Selective colour.
  c = selective_color(c);
  // 10. Vibrance.
  {
    let hsl = bytes_to_hsl(c);
    var s = hsl.y;
    let v = p.vibrance.x;
    // A grey (saturation 0) has no hue to grow toward: it keeps its colour.
    if (v > 0.0 && s > 0.0) {
      let f = select(1.0, 0.5, hsl.x >= 20.0 && hsl.x <= 50.0);
      s = s + (1.0 - s) * v * f;
    } else if (v < 0.0) {
      s = s + v * s;
    }
    s = clamp(s * p.vibrance.y, 0.0, 1.0);
    c = to_bytes(255.0 * hsl_to_rgb(hsl.x, s, hsl.z));
  }
  // 11. Photo filter.
  {
    let d = p.photo_filter.w;
    let mul = vec3<f32>(1.0 - d) + d * p.photo_filter.rgb / 255.0;
    c = to_bytes(with_luma_of(c, c * mul, p.photo_filter_extra.x >= 0.5));
  }
  out_pixels[index] = pack_rgba(vec4<f32>(c, src.a));
}
