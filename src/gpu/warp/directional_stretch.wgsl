// Directional stretch gather (mode 3 of the directional-gather block): each output pixel
// averages taps along a ray (forward, backward, both ways, or away from a centre) with
// geometric decay, an optional luminance gate and a chromatic split of red and blue.
// Composed behind the "packed-rgba" fragment (unpack_rgba, pack_rgba).

struct DirGatherParams {
  width: u32,
  height: u32,
  mode: u32,
  samples: u32,
  dir_x: f32,
  dir_y: f32,
  length_px: f32,
  p0: f32, p1: f32, p2: f32, p3: f32, p4: f32, p5: f32, p6: f32, p7: f32, p8: f32,
  ink_r: f32, ink_g: f32, ink_b: f32, blend_mode: f32,
};

@group(0) @binding(0) var<uniform> params: DirGatherParams;
@group(0) @binding(1) var<storage, read> in_pixels: array<u32>;
@group(0) @binding(2) var<storage, read_write> out_pixels: array<u32>;

fn fetch_pixel(x: i32, y: i32) -> vec4<f32> {
  let cx = u32(clamp(x, 0, i32(params.width) - 1));
  let cy = u32(clamp(y, 0, i32(params.height) - 1));
  return unpack_rgba(in_pixels[cy * params.width + cx]);
}

fn bilinear(p: vec2<f32>) -> vec4<f32> {
  let base = floor(p);
  let t = p - base;
  let x0 = i32(base.x);
  let y0 = i32(base.y);
  let x1 = min(x0 + 1, i32(params.width) - 1);
  let y1 = min(y0 + 1, i32(params.height) - 1);
  let top = mix(fetch_pixel(x0, y0), fetch_pixel(x1, y0), t.x);
  let bottom = mix(fetch_pixel(x0, y1), fetch_pixel(x1, y1), t.x);
  return mix(top, bottom, t.y);
}

fn luma(c: vec4<f32>) -> f32 {
  return (0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b) / 255.0;
}

fn highlight_mask(l: f32, threshold: f32, knee: f32) -> f32 {
  if (knee <= 0.0) { return select(0.0, 1.0, l >= threshold); }
  let t = clamp((l - (threshold - knee)) / (2.0 * knee), 0.0, 1.0);
  return t * t * (3.0 - 2.0 * t);
}

@compute @workgroup_size(16, 16, 1)
fn main(@builtin(global_invocation_id) id: vec3<u32>) {
  if (id.x >= params.width || id.y >= params.height) { return; }
  let index = id.y * params.width + id.x;
  let src = unpack_rgba(in_pixels[index]);
  let decay = clamp(params.p0, 0.0, 1.0);
  let threshold = clamp(params.p1, 0.0, 1.0);
  let knee = clamp(params.p2, 0.0, 0.5);
  let dmode = u32(clamp(params.p3 + 0.5, 0.0, 3.0));
  let chroma = clamp(params.p4, 0.0, 1.0) * params.length_px * 0.16;
  let pos = vec2<f32>(f32(id.x), f32(id.y));
  var dir = vec2<f32>(params.dir_x, params.dir_y);
  if (dmode == 3u) {
    let centre = vec2<f32>(clamp(params.p5, 0.0, 1.0) * f32(params.width - 1u),
                           clamp(params.p6, 0.0, 1.0) * f32(params.height - 1u));
    let d = pos - centre;
    let len = length(d);
    dir = vec2<f32>(1.0, 0.0);
    if (len > 0.0) { dir = d / len; }
  }
  let n = max(params.samples, 1u);
  let step = params.length_px / f32(n);
  var accum = src;
  var total = 1.0;
  var weight = 1.0;
  for (var i = 1u; i <= n; i = i + 1u) {
    weight = weight * decay;
    let d = step * f32(i);
    var sides = 1u;
    if (dmode == 2u) { sides = 2u; }
    for (var s = 0u; s < sides; s = s + 1u) {
      var signed_d = -d;
      if (dmode == 1u || (dmode == 2u && s == 1u)) { signed_d = d; }
      let p = pos + dir * signed_d;
      var tap = bilinear(p);
      if (chroma > 0.0001) {
        tap.r = bilinear(p + dir * chroma).r;
        tap.b = bilinear(p - dir * chroma).b;
      }
      var gate = tap.a / 255.0;
      if (threshold > 0.0001) { gate = highlight_mask(luma(tap), threshold, knee) * tap.a / 255.0; }
      let w = max(weight * gate, 0.0);
      accum = accum + tap * w;
      total = total + w;
    }
  }
  out_pixels[index] = pack_rgba(accum / max(total, 0.000001));
}
