// The spectral chromatic aberration pass: each pixel gathers taps along its aberration ray,
// each weighted by a smooth spectral response, in premultiplied linear light; the output
// keeps the source pixel's alpha. Composed behind "color-alpha", "noise" and "spectral".

struct EnhancedChromaticParams {
  width: u32,
  height: u32,
  samples: u32,
  radial: u32,
  center_x: f32,
  center_y: f32,
  strength_px: f32,
  angle_rad: f32,
  jitter: f32,
  seed: f32,
  _pad0: f32,
  _pad1: f32,
};

@group(0) @binding(0) var<uniform> params: EnhancedChromaticParams;
@group(0) @binding(1) var<storage, read> in_pixels: array<u32>;
@group(0) @binding(2) var<storage, read_write> out_pixels: array<u32>;

fn eq_unpack_rgba(word: u32) -> vec4<f32> {
  return vec4<f32>(f32(word & 0xffu), f32((word >> 8u) & 0xffu), f32((word >> 16u) & 0xffu),
                   f32(word >> 24u)) / 255.0;
}

fn eq_fetch_rgba(x: i32, y: i32) -> vec4<f32> {
  let cx = u32(clamp(x, 0, i32(params.width) - 1));
  let cy = u32(clamp(y, 0, i32(params.height) - 1));
  return eq_unpack_rgba(in_pixels[cy * params.width + cx]);
}

fn eq_aberration_vector(p: vec2<f32>) -> vec2<f32> {
  if (params.radial == 0u) {
    return vec2<f32>(cos(params.angle_rad), sin(params.angle_rad)) * params.strength_px;
  }
  let d = vec2<f32>((p.x - params.center_x) / f32(params.width),
                    (p.y - params.center_y) / f32(params.height));
  let l = length(d);
  if (l <= 0.000001) { return vec2<f32>(0.0); }
  return normalize(d) * params.strength_px * l;
}

fn eq_sample_linear_premultiplied(point: vec2<f32>) -> vec4<f32> {
  let base = floor(point);
  let f = point - base;
  let ix = i32(base.x);
  let iy = i32(base.y);
  let top = mix(eq_fetch_rgba(ix, iy), eq_fetch_rgba(ix + 1, iy), f.x);
  let bottom = mix(eq_fetch_rgba(ix, iy + 1), eq_fetch_rgba(ix + 1, iy + 1), f.x);
  let c = mix(top, bottom, f.y);
  return eq_premultiply(vec4<f32>(eq_srgb_to_linear(c.rgb), c.a));
}

@compute @workgroup_size(16, 16, 1)
fn main(@builtin(global_invocation_id) id: vec3<u32>) {
  if (id.x >= params.width || id.y >= params.height) { return; }
  let index = id.y * params.width + id.x;
  let source = eq_unpack_rgba(in_pixels[index]);
  let p = vec2<f32>(f32(id.x), f32(id.y));
  let ray = eq_aberration_vector(p);
  let n = max(params.samples, 1u);
  var sum = vec3<f32>(0.0);
  var weights = vec3<f32>(0.0);
  for (var k = 0u; k < n; k = k + 1u) {
    let base = (f32(k) + 0.5) / f32(n);
    let jitter = (eq_hash21(vec2<f32>(f32(k), params.seed + f32(index) * 0.00006103515625)) - 0.5) *
                 params.jitter / f32(n);
    let t = clamp(base + jitter, 0.0, 1.0);
    let w = eq_spectral_weight(t);
    let s = eq_sample_linear_premultiplied(p + ray * (2.0 * t - 1.0));
    sum = sum + s.rgb * w;
    weights = weights + w;
  }
  let rgb = clamp(eq_linear_to_srgb(eq_normalize_spectral(sum, weights)), vec3<f32>(0.0),
                  vec3<f32>(1.0));
  let q = vec3<u32>(floor(rgb * 255.0 + vec3<f32>(0.5)));
  out_pixels[index] = q.x | (q.y << 8u) | (q.z << 16u) | (in_pixels[index] & 0xff000000u);
}
