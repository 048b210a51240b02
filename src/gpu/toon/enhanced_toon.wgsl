// Enhanced toon: posterised shading with dark ink along coherent edges, in linear light with
// premultiplied alpha. Three entry points in order: `build_coherent_edges` (a soft edge mask
// from the Sobel gradient of a blurred, alpha-weighted linear luminance, reinforced by
// neighbouring gradients that point the same way), `composite_toon` (luminance posterised,
// hue kept, darkened by the mask, into a linear premultiplied field) and `pack_toon` (back to
// straight sRGB bytes). Composed behind the "color-alpha" fragment and the packed-rgba helpers.

struct EnhancedToonParams {
  width: u32,
  height: u32,
  levels: u32,
  aa_samples: u32,
  edge_threshold: f32,
  edge_strength: f32,
  mix_value: f32,
  coherence: f32,
};

@group(0) @binding(0) var<uniform> params: EnhancedToonParams;
@group(0) @binding(1) var<storage, read> source_pixels: array<u32>;
@group(0) @binding(2) var<storage, read_write> edge_field: array<f32>;
@group(0) @binding(3) var<storage, read_write> media_pixels: array<vec4<f32>>;
@group(0) @binding(4) var<storage, read_write> out_pixels: array<u32>;

fn source_at(x: i32, y: i32) -> vec4<f32> {
  let cx = clamp(x, 0, i32(params.width) - 1);
  let cy = clamp(y, 0, i32(params.height) - 1);
  return unpack_rgba(source_pixels[u32(cy) * params.width + u32(cx)]) / 255.0;
}

fn weighted_luminance(x: i32, y: i32) -> f32 {
  let c = source_at(x, y);
  return eq_linear_luminance(eq_srgb_to_linear(c.rgb)) * c.a;
}

fn blurred(x: i32, y: i32) -> f32 {
  var sum = 0.0;
  for (var dy = -1; dy <= 1; dy = dy + 1) {
    for (var dx = -1; dx <= 1; dx = dx + 1) {
      let w = f32((2 - abs(dx)) * (2 - abs(dy)));
      sum = sum + w * weighted_luminance(x + dx, y + dy);
    }
  }
  return sum / 16.0;
}

fn gradient(x: i32, y: i32) -> vec2<f32> {
  let tl = blurred(x - 1, y - 1);
  let tc = blurred(x, y - 1);
  let tr = blurred(x + 1, y - 1);
  let ml = blurred(x - 1, y);
  let mr = blurred(x + 1, y);
  let bl = blurred(x - 1, y + 1);
  let bc = blurred(x, y + 1);
  let br = blurred(x + 1, y + 1);
  return vec2<f32>(-tl + tr - 2.0 * ml + 2.0 * mr - bl + br,
                   -tl - 2.0 * tc - tr + bl + 2.0 * bc + br);
}

@compute @workgroup_size(16, 16, 1)
fn build_coherent_edges(@builtin(global_invocation_id) id: vec3<u32>) {
  if (id.x >= params.width || id.y >= params.height) { return; }
  let x = i32(id.x);
  let y = i32(id.y);
  let g = gradient(x, y);
  let m = clamp(length(g) * 0.25, 0.0, 1.0);
  var consensus = m;
  var count = 1.0;
  if (params.aa_samples >= 2u && m > 0.000001) {
    let direction = g / length(g);
    var neighbours = array<vec2<i32>, 4>(vec2<i32>(1, 0), vec2<i32>(-1, 0), vec2<i32>(0, 1),
                                         vec2<i32>(0, -1));
    var n = 2u;
    if (params.aa_samples >= 4u) { n = 4u; }
    for (var k = 0u; k < n; k = k + 1u) {
      let gn = gradient(x + neighbours[k].x, y + neighbours[k].y);
      consensus = consensus + length(gn) * 0.25 *
                  max(dot(direction, normalize(gn + vec2<f32>(0.000001))), 0.0);
      count = count + 1.0;
    }
  }
  let coherent_value = mix(m, consensus / count, clamp(params.coherence, 0.0, 1.0));
  let t = params.edge_threshold;
  let hi = min(t + 0.14, 1.0);
  var mask = select(0.0, 1.0, coherent_value >= hi);
  if (hi > t) { mask = smoothstep(t, hi, coherent_value); }
  edge_field[id.y * params.width + id.x] = mask;
}

@compute @workgroup_size(16, 16, 1)
fn composite_toon(@builtin(global_invocation_id) id: vec3<u32>) {
  if (id.x >= params.width || id.y >= params.height) { return; }
  let i = id.y * params.width + id.x;
  let src = unpack_rgba(source_pixels[i]) / 255.0;
  let linear = eq_srgb_to_linear(src.rgb);
  if (params.mix_value <= 0.0 || src.a <= 0.0) {
    media_pixels[i] = eq_premultiply(vec4<f32>(linear, src.a));
    return;
  }
  let l = eq_linear_luminance(linear);
  let n = f32(max(params.levels, 2u) - 1u);
  let q = round(l * n) / n;
  let posterised = clamp(linear * (q + 0.015) / (l + 0.015), vec3<f32>(0.0), vec3<f32>(1.0));
  let ink = 1.0 - clamp(edge_field[i] * params.edge_strength, 0.0, 1.0);
  let result = mix(linear, posterised * ink, clamp(params.mix_value, 0.0, 1.0));
  media_pixels[i] = eq_premultiply(vec4<f32>(result, src.a));
}

@compute @workgroup_size(16, 16, 1)
fn pack_toon(@builtin(global_invocation_id) id: vec3<u32>) {
  if (id.x >= params.width || id.y >= params.height) { return; }
  let i = id.y * params.width + id.x;
  let c = eq_unpremultiply(media_pixels[i]);
  let rgb = clamp(eq_linear_to_srgb(c.rgb), vec3<f32>(0.0), vec3<f32>(1.0));
  let v = vec4<u32>(vec4<f32>(rgb, clamp(c.a, 0.0, 1.0)) * 255.0 + vec4<f32>(0.5));
  out_pixels[i] = v.x | (v.y << 8u) | (v.z << 16u) | (v.w << 24u);
}
