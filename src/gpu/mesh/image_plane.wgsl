// A flat image plane of a 3D scene: one ray per pixel against the plane, the input frame
// mapped onto it, relief-shaded from its luminance (or a linked field), lit by one
// directional light and ambient light, optionally tone-mapped, over the scene background.
// Frames are packed RGBA8 buffers; sampling clamps to the edges.

struct SceneParams {
  width: u32,
  height: u32,
  tonemap: u32,
  background_mode: u32,
  view: vec4<f32>,
  camera_pos: vec4<f32>,
  camera_right: vec4<f32>,
  camera_up: vec4<f32>,
  camera_forward: vec4<f32>,
  plane_center: vec4<f32>,
  plane_u: vec4<f32>,
  plane_v: vec4<f32>,
  plane_normal: vec4<f32>,
  light_dir: vec4<f32>,
  light_color: vec4<f32>,
  ambient_color: vec4<f32>,
  background_color: vec4<f32>,
  material_tint: vec4<f32>,
  material: vec4<f32>,
  lighting: vec4<f32>,
  field: vec4<f32>,
};

@group(0) @binding(0) var<uniform> p: SceneParams;
@group(0) @binding(1) var<storage, read> input_pixels: array<u32>;
@group(0) @binding(2) var<storage, read> field_pixels: array<u32>;
@group(0) @binding(3) var<storage, read_write> output_pixels: array<u32>;

fn clamped_index(x: i32, y: i32) -> u32 {
  let cx = clamp(x, 0, i32(p.width) - 1);
  let cy = clamp(y, 0, i32(p.height) - 1);
  return u32(cy) * p.width + u32(cx);
}

fn input_texel(x: i32, y: i32) -> vec4<f32> {
  return unpack_rgba(input_pixels[clamped_index(x, y)]) / 255.0;
}

fn field_texel(x: i32, y: i32) -> vec4<f32> {
  return unpack_rgba(field_pixels[clamped_index(x, y)]) / 255.0;
}

// Bilinear, texel centres at (i + 0.5) / size.
fn sample_input(uv: vec2<f32>) -> vec4<f32> {
  let pos = uv * vec2<f32>(f32(p.width), f32(p.height)) - vec2<f32>(0.5);
  let base = floor(pos);
  let f = pos - base;
  let x0 = i32(base.x);
  let y0 = i32(base.y);
  let top = mix(input_texel(x0, y0), input_texel(x0 + 1, y0), f.x);
  let bottom = mix(input_texel(x0, y0 + 1), input_texel(x0 + 1, y0 + 1), f.x);
  return mix(top, bottom, f.y);
}

fn nearest(uv: vec2<f32>) -> vec2<i32> {
  let size = vec2<f32>(f32(p.width), f32(p.height));
  return vec2<i32>(clamp(uv, vec2<f32>(0.0), vec2<f32>(1.0)) * (size - vec2<f32>(1.0)) +
                   vec2<f32>(0.5));
}

fn luminance(c: vec4<f32>) -> f32 {
  return dot(c.rgb, vec3<f32>(0.2126, 0.7152, 0.0722));
}

fn height_at(uv: vec2<f32>) -> f32 {
  let t = nearest(uv);
  if (p.field.x > 0.5) {
    let c = field_texel(t.x, t.y);
    let code = u32(p.field.y + 0.5);
    var v = luminance(c);
    if (code == 1u) { v = c.r; }
    if (code == 2u) { v = c.g; }
    if (code == 3u) { v = c.b; }
    if (code == 4u) { v = c.a; }
    if (p.field.z > 0.5) { v = 1.0 - v; }
    return v;
  }
  return luminance(input_texel(t.x, t.y));
}

fn background(uv: vec2<f32>) -> vec4<f32> {
  if (p.background_mode == 1u) { return p.background_color; }
  if (p.background_mode == 2u) { return sample_input(uv); }
  return vec4<f32>(0.0);
}

fn shade(uv_screen: vec2<f32>) -> vec4<f32> {
  let bg = background(uv_screen);
  let ndc = vec2<f32>(2.0 * uv_screen.x - 1.0, 1.0 - 2.0 * uv_screen.y);
  let aspect = p.view.x;
  let tan_half = p.view.y;
  let ray = normalize(p.camera_forward.xyz + p.camera_right.xyz * ndc.x * aspect * tan_half +
                      p.camera_up.xyz * ndc.y * tan_half);
  let n = p.plane_normal.xyz;
  let denom = dot(ray, n);
  if (abs(denom) < 0.00001) { return bg; }
  let t = dot(p.plane_center.xyz - p.camera_pos.xyz, n) / denom;
  if (!(t > 0.0)) { return bg; }
  let hit = p.camera_pos.xyz + ray * t;
  let width_w = max(length(p.plane_u.xyz), 0.00001);
  let height_w = max(length(p.plane_v.xyz), 0.00001);
  let u_axis = p.plane_u.xyz / width_w;
  let v_axis = p.plane_v.xyz / height_w;
  let d = hit - p.plane_center.xyz;
  let uv = vec2<f32>(dot(d, u_axis) / width_w + 0.5, 0.5 - dot(d, v_axis) / height_w);
  if (!(uv.x >= 0.0 && uv.x <= 1.0 && uv.y >= 0.0 && uv.y <= 1.0)) { return bg; }
  let sample = sample_input(uv);
  let tint = p.material_tint;
  let alpha = sample.a * p.material.z * tint.a;
  if (!(alpha > 0.0)) { return bg; }

  let step = vec2<f32>(1.0 / f32(p.width), 1.0 / f32(p.height));
  var bump = p.material.x * p.material.y;
  if (p.field.x > 0.5) { bump = p.field.w; }
  let left = height_at(uv - vec2<f32>(step.x, 0.0));
  let right = height_at(uv + vec2<f32>(step.x, 0.0));
  let up = height_at(uv - vec2<f32>(0.0, step.y));
  let down = height_at(uv + vec2<f32>(0.0, step.y));
  let gradient = vec2<f32>(right - left, down - up) * bump;
  let view_dir = -ray;
  var face = n;
  if (dot(face, view_dir) < 0.0) { face = -n; }
  let normal = normalize(face - u_axis * gradient.x + v_axis * gradient.y);

  let albedo = srgb_to_linear(sample.rgb) * srgb_to_linear(tint.rgb);
  let light_dir = p.light_dir.xyz;
  let light = srgb_to_linear(p.light_color.rgb);
  let ambient = srgb_to_linear(p.ambient_color.rgb);
  let light_intensity = p.lighting.y;
  let diffuse = max(dot(normal, light_dir), 0.0);
  let r = clamp(p.lighting.z, 0.02, 1.0);
  let shininess = mix(96.0, 8.0, r);
  let half_dir = normalize(light_dir + view_dir);
  let spec = pow(max(dot(normal, half_dir), 0.0), shininess) * p.material.w * light_intensity;
  var lit = albedo * (ambient * p.lighting.x + light * diffuse * light_intensity) + light * spec;
  if (p.tonemap == 1u) { lit = aces(lit); }
  let c = linear_to_srgb(clamp(lit, vec3<f32>(0.0), vec3<f32>(1.0)));
  let a = min(alpha, 1.0);
  let out_a = a + bg.a * (1.0 - a);
  if (out_a <= 0.000001) { return vec4<f32>(0.0); }
  return vec4<f32>((c * a + bg.rgb * bg.a * (1.0 - a)) / out_a, out_a);
}

@compute @workgroup_size(16, 16, 1)
fn image_plane(@builtin(global_invocation_id) id: vec3<u32>) {
  if (id.x >= p.width || id.y >= p.height) { return; }
  let uv = vec2<f32>((f32(id.x) + 0.5) / f32(p.width), (f32(id.y) + 0.5) / f32(p.height));
  let c = clamp(shade(uv), vec4<f32>(0.0), vec4<f32>(1.0));
  output_pixels[id.y * p.width + id.x] = pack_rgba(c * 255.0);
}
