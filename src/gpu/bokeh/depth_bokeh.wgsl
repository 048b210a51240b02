// Depth bokeh: each pixel gathers an aperture-shaped disc (circle, hexagon, octagon or a
// bladed polygon) whose radius follows the depth field, in premultiplied linear light, plus a
// highlight bloom from bright taps; rims are brighter. The output keeps the source alpha.
// Composed behind the "color-alpha" fragment.

struct DepthBokehParams {
  width: u32,
  height: u32,
  shape_id: u32,
  sides: u32,
  tap_count: u32,
  _pad0: u32,
  _pad1: u32,
  _pad2: u32,
  max_radius: f32,
  rotation: f32,
  threshold: f32,
  gain: f32,
  power: f32,
  rim_strength: f32,
  _pad3: f32,
  _pad4: f32,
};

@group(0) @binding(0) var<uniform> params: DepthBokehParams;
@group(0) @binding(1) var<storage, read> in_pixels: array<u32>;
@group(0) @binding(2) var<storage, read> depth_field: array<f32>;
@group(0) @binding(3) var<storage, read_write> out_pixels: array<u32>;

fn unpack(word: u32) -> vec4<f32> {
  return vec4<f32>(f32(word & 0xffu), f32((word >> 8u) & 0xffu), f32((word >> 16u) & 0xffu),
                   f32(word >> 24u)) / 255.0;
}

fn fetch(x: i32, y: i32) -> vec4<f32> {
  let cx = u32(clamp(x, 0, i32(params.width) - 1));
  let cy = u32(clamp(y, 0, i32(params.height) - 1));
  return unpack(in_pixels[cy * params.width + cx]);
}

fn sample_bilinear(p: vec2<f32>) -> vec4<f32> {
  let q = clamp(p, vec2<f32>(0.0), vec2<f32>(f32(params.width - 1u), f32(params.height - 1u)));
  let base = floor(q);
  let f = q - base;
  let ix = i32(base.x);
  let iy = i32(base.y);
  let top = mix(fetch(ix, iy), fetch(ix + 1, iy), f.x);
  let bottom = mix(fetch(ix, iy + 1), fetch(ix + 1, iy + 1), f.x);
  return mix(top, bottom, f.y);
}

fn inside_polygon(o: vec2<f32>, n: f32) -> bool {
  let sector = 6.2831855 / n;
  let a = atan2(o.y, o.x) - sector / 2.0;
  let folded = a - round(a / sector) * sector;
  return length(o) * cos(folded) <= cos(3.14159265 / n);
}

fn aperture_weight(offset: vec2<f32>) -> f32 {
  let c = cos(-params.rotation);
  let s = sin(-params.rotation);
  let o = vec2<f32>(c * offset.x - s * offset.y, s * offset.x + c * offset.y);
  let r = length(o);
  if (r > 1.0) { return 0.0; }
  var inside = true;
  if (params.shape_id == 1u) { inside = inside_polygon(o, 6.0); }
  if (params.shape_id == 2u) { inside = inside_polygon(o, 8.0); }
  if (params.shape_id == 3u && params.sides >= 3u) { inside = inside_polygon(o, f32(params.sides)); }
  if (!inside) { return 0.0; }
  return 1.0 + max(params.rim_strength, 0.0) * smoothstep(0.55, 1.0, r);
}

@compute @workgroup_size(16, 16, 1)
fn main(@builtin(global_invocation_id) id: vec3<u32>) {
  if (id.x >= params.width || id.y >= params.height) { return; }
  let index = id.y * params.width + id.x;
  let radius = max(params.max_radius, 0.0) * clamp(depth_field[index], 0.0, 1.0);
  if (radius < 0.5) {
    out_pixels[index] = in_pixels[index];
    return;
  }
  let taps = min(max(min(u32(ceil(3.14159265 * radius * radius)), params.tap_count), 12u), 256u);
  var sum = vec4<f32>(0.0);
  var bloom = vec3<f32>(0.0);
  var total = 0.0;
  for (var i = 0u; i < taps; i = i + 1u) {
    let r = sqrt((f32(i) + 0.5) / f32(taps));
    let angle = f32(i) * 2.39996322973;
    let o = vec2<f32>(cos(angle), sin(angle)) * r;
    let w = aperture_weight(o);
    if (w <= 0.0) { continue; }
    let s = sample_bilinear(vec2<f32>(f32(id.x), f32(id.y)) + o * radius);
    let lin = eq_srgb_to_linear(s.rgb);
    sum = sum + vec4<f32>(lin * s.a, s.a) * w;
    let excess = max(eq_linear_luminance(lin) * s.a - params.threshold, 0.0);
    bloom = bloom + lin * s.a * params.gain * pow(excess, params.power) * w;
    total = total + w;
  }
  if (total <= 0.0) {
    out_pixels[index] = in_pixels[index];
    return;
  }
  let gathered = eq_unpremultiply(sum / total);
  let rgb = clamp(eq_linear_to_srgb(gathered.rgb + bloom / total), vec3<f32>(0.0), vec3<f32>(1.0));
  let q = vec3<u32>(rgb * 255.0 + vec3<f32>(0.5));
  out_pixels[index] = q.x | (q.y << 8u) | (q.z << 16u) | (in_pixels[index] & 0xff000000u);
}
