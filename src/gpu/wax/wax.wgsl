// Wax: a glossy, slightly chromatic glaze on bright regions. `blur_horizontal` is the first
// half of the Gaussian softening (alpha-weighted); `main` fuses the vertical half with the
// composite: lift and screen towards the softened, colour-split copy inside the wax mask and
// a specular sheen along the edge mask. Composed behind the packed-rgba helpers.

struct WaxParams {
  width: u32,
  height: u32,
  blur_radius: u32,
  pad0: u32,
  brightness: f32,
  aberration_px: f32,
  glow: f32,
  mix_amount: f32,
};

@group(0) @binding(0) var<uniform> params: WaxParams;
@group(0) @binding(1) var<storage, read> source_pixels: array<u32>;
@group(0) @binding(2) var<storage, read> softened_pixels: array<u32>;
@group(0) @binding(3) var<storage, read> wax_mask: array<f32>;
@group(0) @binding(4) var<storage, read> edge_mask: array<f32>;
@group(0) @binding(5) var<storage, read_write> out_pixels: array<u32>;
@group(0) @binding(6) var<storage, read> blur_weights: array<f32>;

fn at(x: i32, y: i32) -> u32 {
  let cx = clamp(x, 0, i32(params.width) - 1);
  let cy = clamp(y, 0, i32(params.height) - 1);
  return u32(cy) * params.width + u32(cx);
}

fn weighted(sum: vec4<f32>) -> vec4<f32> {
  if (sum.a <= 0.000001) { return vec4<f32>(0.0); }
  return vec4<f32>(sum.rgb / sum.a, sum.a);
}

@compute @workgroup_size(16, 16, 1)
fn blur_horizontal(@builtin(global_invocation_id) id: vec3<u32>) {
  if (id.x >= params.width || id.y >= params.height) { return; }
  let t = i32(params.blur_radius);
  var sum = vec4<f32>(0.0);
  for (var k = -t; k <= t; k = k + 1) {
    let tap = unpack_rgba(source_pixels[at(i32(id.x) + k, i32(id.y))]);
    let w = blur_weights[u32(k + t)];
    sum = sum + vec4<f32>(tap.rgb * tap.a * w, tap.a * w);
  }
  out_pixels[id.y * params.width + id.x] = pack_rgba(weighted(sum));
}

fn mask_at(x: i32, y: i32) -> f32 {
  return clamp(wax_mask[at(x, y)], 0.0, 1.0);
}

// Alpha-weighted bilinear sample of the source, coordinates clamped to the frame.
fn source_bilinear(p: vec2<f32>) -> vec4<f32> {
  let q = clamp(p, vec2<f32>(0.0), vec2<f32>(f32(params.width) - 1.0, f32(params.height) - 1.0));
  let f = floor(q);
  let t = q - f;
  let x = i32(f.x);
  let y = i32(f.y);
  let a = unpack_rgba(source_pixels[at(x, y)]);
  let b = unpack_rgba(source_pixels[at(x + 1, y)]);
  let c = unpack_rgba(source_pixels[at(x, y + 1)]);
  let d = unpack_rgba(source_pixels[at(x + 1, y + 1)]);
  let wa = (1.0 - t.x) * (1.0 - t.y);
  let wb = t.x * (1.0 - t.y);
  let wc = (1.0 - t.x) * t.y;
  let wd = t.x * t.y;
  let sum = vec4<f32>(a.rgb * a.a * wa + b.rgb * b.a * wb + c.rgb * c.a * wc + d.rgb * d.a * wd,
                      a.a * wa + b.a * wb + c.a * wc + d.a * wd);
  return weighted(sum);
}

@compute @workgroup_size(16, 16, 1)
fn main(@builtin(global_invocation_id) id: vec3<u32>) {
  if (id.x >= params.width || id.y >= params.height) { return; }
  let i = id.y * params.width + id.x;
  let x = i32(id.x);
  let y = i32(id.y);
  let src = unpack_rgba(source_pixels[i]);
  if (src.a <= 0.0) {
    out_pixels[i] = 0u;
    return;
  }
  let mask = clamp(wax_mask[i], 0.0, 1.0);
  if (mask <= 0.001) {
    out_pixels[i] = source_pixels[i];
    return;
  }
  let t = i32(params.blur_radius);
  var soft = unpack_rgba(softened_pixels[i]);
  if (t > 0) {
    var sum = vec4<f32>(0.0);
    for (var k = -t; k <= t; k = k + 1) {
      let tap = unpack_rgba(softened_pixels[at(x, y + k)]);
      let w = blur_weights[u32(k + t)];
      sum = sum + vec4<f32>(tap.rgb * tap.a * w, tap.a * w);
    }
    soft = weighted(sum);
  }
  let edge = clamp(edge_mask[i], 0.0, 1.0);
  let g = vec2<f32>(mask_at(x + 1, y) - mask_at(x - 1, y), mask_at(x, y + 1) - mask_at(x, y - 1));
  let len = length(g);
  var d = vec2<f32>(0.0);
  if (len > 0.001) { d = g / len; }
  var chroma = soft.rgb;
  if (params.aberration_px > 0.000001 && len > 0.001) {
    let spread = params.aberration_px * (0.25 + 0.75 * mask);
    let p = vec2<f32>(f32(x), f32(y));
    chroma = vec3<f32>(source_bilinear(p + d * spread).r, soft.g, source_bilinear(p - d * spread).b);
  }
  let pm = pow(mask, 0.85);
  let screen_opacity = clamp(params.glow * (0.2 + 0.8 * pm) * 0.55 + edge * pm * 0.2, 0.0, 1.0);
  let local_mix = clamp(params.mix_amount * pm, 0.0, 1.0);
  let specular = 255.0 * edge * pm * params.glow * 0.22;
  var out = src.rgb;
  for (var c = 0; c < 3; c = c + 1) {
    let base = src[c];
    let ch = chroma[c];
    let body = ch + (255.0 - ch) * params.brightness * 0.2 * pm;
    let maxed = max(base, clamp(body, 0.0, 255.0));
    let screened = 255.0 - (255.0 - base) * (255.0 - maxed) / 255.0;
    let glossy = maxed + (screened - maxed) * screen_opacity;
    let stylised = clamp(glossy + specular, 0.0, 255.0);
    out[c] = clamp(base + (stylised - base) * local_mix, 0.0, 255.0);
  }
  out_pixels[i] = pack_rgba(vec4<f32>(out, src.a));
}
