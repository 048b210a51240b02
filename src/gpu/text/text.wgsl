// The text pass: every frame pixel is mapped into the placed layout's bitmap (translate,
// rotate, inverse scale, anchor), clipped to the bitmap's box, optionally wrapped along the
// scroll axis, sampled bilinearly (bitmap pixel i at coordinate i) and composited over the
// frame pixel source-over with straight alpha, each value clamped to 0..255 and truncated.
// A pixel outside the box or with a sampled alpha of 0 is copied unchanged.

struct TextParams {
  width: u32,
  height: u32,
  off_w: u32,
  off_h: u32,
  scroll_mode: u32,  // 0 none, 1 horizontal, 2 vertical
  _p0: u32,
  _p1: u32,
  _p2: u32,
  transform_a: vec4<f32>,  // world x, world y, anchor x, anchor y (bitmap pixels)
  transform_b: vec4<f32>,  // cos, sin, inverse scale x, inverse scale y
  scroll: vec4<f32>,       // scroll dx, scroll dy, 0, 0
};

@group(0) @binding(0) var<uniform> params: TextParams;
@group(0) @binding(1) var<storage, read> in_pixels: array<u32>;
@group(0) @binding(2) var<storage, read> bitmap: array<u32>;
@group(0) @binding(3) var<storage, read_write> out_pixels: array<u32>;

struct Taps {
  i0: i32,
  i1: i32,
  f: f32,
};

fn axis_taps(pos: f32, shift: f32, size: i32, wrap: bool) -> Taps {
  let n = f32(size);
  var t: Taps;
  if (wrap) {
    // WGSL's float remainder keeps the dividend's sign, as fmod does.
    var w = (pos + shift) % n;
    if (w < 0.0) { w = w + n; }
    if (!(w < n)) { w = 0.0; }
    let base = floor(w);
    t.i0 = i32(base);
    t.i1 = ((t.i0 + 1) % size + size) % size;
    t.f = w - base;
  } else {
    let base = floor(pos);
    t.i0 = i32(base);
    t.i1 = min(t.i0 + 1, size - 1);
    t.f = pos - base;
  }
  t.i0 = clamp(t.i0, 0, size - 1);
  t.i1 = clamp(t.i1, 0, size - 1);
  return t;
}

fn texel(x: i32, y: i32) -> vec4<f32> {
  return unpack_rgba(bitmap[u32(y) * params.off_w + u32(x)]);
}

fn to_byte(v: f32) -> u32 {
  if (!(v > 0.0)) { return 0u; }
  if (v >= 255.0) { return 255u; }
  return u32(v);
}

@compute @workgroup_size(16, 16, 1)
fn main(@builtin(global_invocation_id) gid: vec3<u32>) {
  if (gid.x >= params.width || gid.y >= params.height) { return; }
  let index = gid.y * params.width + gid.x;
  let word = in_pixels[index];
  out_pixels[index] = word;
  let w = i32(params.off_w);
  let h = i32(params.off_h);
  let a = params.transform_a;
  let b = params.transform_b;
  let dx = f32(gid.x) + 0.5 - a.x;
  let dy = f32(gid.y) + 0.5 - a.y;
  let u = (dx * b.x + dy * b.y) * b.z + a.z;
  let v = (dy * b.x - dx * b.y) * b.w + a.w;
  // Written so that a NaN position leaves the pixel too.
  if (!(u >= -0.5 && v >= -0.5 && u < f32(w) - 0.5 && v < f32(h) - 0.5)) { return; }
  let tx = axis_taps(u, params.scroll.x, w, params.scroll_mode == 1u);
  let ty = axis_taps(v, params.scroll.y, h, params.scroll_mode == 2u);
  let p00 = texel(tx.i0, ty.i0);
  let p10 = texel(tx.i1, ty.i0);
  let p01 = texel(tx.i0, ty.i1);
  let p11 = texel(tx.i1, ty.i1);
  let top = p00 + (p10 - p00) * tx.f;
  let bottom = p01 + (p11 - p01) * tx.f;
  let s = top + (bottom - top) * ty.f;
  let alpha = s.w / 255.0;
  if (!(alpha > 0.0)) { return; }
  let dst = unpack_rgba(word);
  let q = dst.w / 255.0;
  let n = alpha + q * (1.0 - alpha);
  if (!(n > 0.0)) { return; }
  let rgb = (alpha * s.xyz + (1.0 - alpha) * q * dst.xyz) / n;
  out_pixels[index] = to_byte(rgb.x) | (to_byte(rgb.y) << 8u) | (to_byte(rgb.z) << 16u) |
                      (to_byte(n * 255.0) << 24u);
}
