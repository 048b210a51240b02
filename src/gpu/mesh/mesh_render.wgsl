// The mesh raster of 3D scenes as render pipelines. Shading is linear and unclamped into an
// RGBA16F colour target (one or four samples) with a Depth32Float depth target; the output
// program (mesh_output.wgsl) applies exposure, tone mapping and sRGB encoding at the end.
//
// The vertex programs read each item's mesh from its vertex buffer (64-byte vertices,
// locations 0 to 4) and place it by the item's object block (group 3): displaced along its
// normal by a displacement field, scaled, rotated about y, then x, then z, moved by the depth
// translate and by the canvas offset (along the camera's axes, so that it projects 2 x
// translate away in normalised device coordinates). Positions leave the vertex program as
// (x, y, depth x z, z) with z the view depth and depth the view depth mapped from [near, far]
// to [0, 1]: the GPU clips triangles at the near and far planes and interpolates
// perspective-correctly.
//
// Entries: `shadow_vs` (the depth of the shadow casters along the light, in a pass of its
// own), `bg_vs` / `bg_fs` (the background), `ground_vs` / `ground_fs` (the ground catcher's shadow
// over the pixels no item covers, in a pass of its own), `vs_main` with
// `fs_main` (opaque items), `fs_masked` (masked ones), `fs_none` (the depth of an item,
// colour untouched, drawn before it is shaded at that depth) and `fs_alpha` /
// `fs_transmissive` (the nearest surface of a translucent item over the frame before it, or
// refracting it, read from the opaque copy).

struct SceneParams {
  view: vec4<f32>,  // aspect, tan(fov / 2), near, far
  camera_pos: vec4<f32>,
  camera_right: vec4<f32>,
  camera_up: vec4<f32>,
  camera_forward: vec4<f32>,
  light_dir: vec4<f32>,      // unit direction towards the light
  light_color: vec4<f32>,    // sRGB
  ambient_color: vec4<f32>,  // sRGB
  lighting: vec4<f32>,       // ambient intensity, light intensity, version, output code
  environment_params: vec4<f32>,  // intensity, rotation (radians), highest specular level, sampled
  background_color_a: vec4<f32>,
  background_color_b: vec4<f32>,
  background_params: vec4<f32>,  // mode (1 input, 2 solid, 3 gradient, 4 environment), angle, offset
  background_view: vec4<f32>,    // width, height, 1 / width, 1 / height
  shadow_right: vec4<f32>,       // light-space right, snapped centre x
  shadow_up: vec4<f32>,          // light-space up, snapped centre y
  shadow_forward: vec4<f32>,     // light-space forward, minimum depth
  shadow_params: vec4<f32>,      // 1 / half width, 1 / half height, 1 / depth span, 1 / size
  shadow_filter: vec4<f32>,      // enabled, softness, constant bias, normal bias
  shadow_quality: vec4<f32>,     // taps, filter radius in texels, map size, 0
};

struct FrameOutput {
  tonemap: u32,      // 0 none, 1 ACES
  exposure: f32,     // the factor
  output_mode: u32,  // 0 beauty, 1 depth, 2 normals
  padding: u32,
};

struct GroundParams {
  center: vec4<f32>,  // centre x, height, centre z
  extent: vec4<f32>,  // half size x, half size z (0: no ground)
  style: vec4<f32>,   // sRGB shadow colour, opacity
};

@group(0) @binding(0) var<uniform> p: SceneParams;
@group(0) @binding(1) var<uniform> frame_output: FrameOutput;
@group(0) @binding(2) var<uniform> ground: GroundParams;
// The input frame (bridged into a texture; a transparent texel when the frame has none).
@group(0) @binding(3) var input_texture: texture_2d<f32>;
// The shadow map (light-space depth, 0..1) and the frame copied before a pass that reads it
// (the translucent items, the ground catcher).
@group(0) @binding(4) var shadow_map: texture_2d<f32>;
@group(0) @binding(5) var opaque_copy: texture_2d<f32>;
// The frame the drawn item's field operator samples (the bridged input or layer's field
// frame) and its bilinear, edge-clamped sampler.
@group(0) @binding(6) var field_texture: texture_2d<f32>;
@group(0) @binding(7) var field_sampler: sampler;
// The environment's textures, read by the environment lighting module.
@group(1) @binding(0) var environment_specular_texture: texture_2d<f32>;
@group(1) @binding(1) var environment_irradiance_texture: texture_2d<f32>;
@group(1) @binding(2) var environment_sampler: sampler;
// The drawn item's material maps, read by the material maps module.
@group(2) @binding(0) var base_color_map: texture_2d<f32>;
@group(2) @binding(1) var normal_map: texture_2d<f32>;
@group(2) @binding(2) var orm_map: texture_2d<f32>;
@group(2) @binding(3) var emissive_map: texture_2d<f32>;
@group(2) @binding(4) var material_map_sampler: sampler;
// Group 3: the drawn item's object block (`object`, in the material library).

fn frame_width() -> u32 { return u32(p.background_view.x); }
fn frame_height() -> u32 { return u32(p.background_view.y); }
fn output_mode() -> u32 { return frame_output.output_mode; }
fn shadow_size() -> u32 { return u32(p.shadow_quality.z); }

const kOutside: vec4<f32> = vec4<f32>(0.0, 0.0, 2.0, 1.0);

// ---- Field operators ----

// Whether the item's field operator is in a mode from `lo` up to `hi` (1 displacement, 2
// normal, 3 refraction, 4 uvWarp) with a strength that changes something.
fn field_mode_in(lo: f32, hi: f32) -> bool {
  return object.field.x >= lo && object.field.x < hi && object.field.y > 0.0001;
}

// The field at uv (clamped to 0..1), bilinear between texel centres, clamped at the edges,
// in one channel (0 luminance, 1 to 4 red, green, blue, alpha; + 8 inverted: 1 - value) as
// the object's `field` w says.
fn field_value(uv: vec2<f32>) -> f32 {
  let invert = object.field.w >= 8.0;
  let channel = select(object.field.w, object.field.w - 8.0, invert);
  let c = textureSampleLevel(field_texture, field_sampler, clamp(uv, vec2<f32>(0.0), vec2<f32>(1.0)), 0.0);
  var v = c.a;
  if (channel < 0.5) {
    v = dot(c.rgb, vec3<f32>(0.2126, 0.7152, 0.0722));
  } else if (channel < 1.5) {
    v = c.r;
  } else if (channel < 2.5) {
    v = c.g;
  } else if (channel < 3.5) {
    v = c.b;
  }
  return select(v, 1.0 - v, invert);
}

// Central differences one texel apart: (right - left, down - up).
fn field_gradient(uv: vec2<f32>) -> vec2<f32> {
  let texel = vec2<f32>(1.0 / f32(frame_width()), 1.0 / f32(frame_height()));
  return vec2<f32>(field_value(uv + vec2<f32>(texel.x, 0.0)) - field_value(uv - vec2<f32>(texel.x, 0.0)),
                   field_value(uv + vec2<f32>(0.0, texel.y)) - field_value(uv - vec2<f32>(0.0, texel.y)));
}

// Per fragment: "displacement", "normal" and "refraction" tilt the normal over the tangent
// frame by the field's slope scaled by strength x max(normal strength, 0) x 4; without a
// usable tangent the frame is built around an axis away from n.
fn field_bent_normal(n: vec3<f32>, tangent: vec4<f32>, uv: vec2<f32>) -> vec3<f32> {
  if (!field_mode_in(0.5, 3.5)) { return n; }
  let tilt = object.field.y * max(object.field.z, 0.0) * 4.0;
  if (!(tilt > 0.0)) { return n; }
  let g = field_gradient(uv) * tilt;
  var t = tangent.xyz - n * dot(n, tangent.xyz);
  var handedness = tangent.w;
  if (dot(t, t) < 1e-12) {
    var axis = vec3<f32>(1.0, 0.0, 0.0);
    if (abs(n.x) > 0.86) { axis = vec3<f32>(0.0, 1.0, 0.0); }
    t = cross(axis, n);
    handedness = 1.0;
  }
  t = normalize(t);
  let b = normalize(cross(n, t)) * select(1.0, -1.0, handedness < 0.0);
  let bent = n - t * g.x + b * g.y;
  return select(n, normalize(bent), dot(bent, bent) > 1e-12);
}

// Per fragment: "uvWarp" moves the map coordinate by the slope x strength x 0.08.
fn field_uv_warp(uv: vec2<f32>) -> vec2<f32> {
  if (!field_mode_in(3.5, 1e30)) { return vec2<f32>(0.0); }
  return field_gradient(uv) * object.field.y * 0.08;
}

// ---- Placement ----

struct VertexIn {
  @location(0) position: vec3<f32>,
  @location(1) normal: vec3<f32>,
  @location(2) uv: vec2<f32>,
  @location(3) tangent: vec4<f32>,
  @location(4) color: vec4<f32>,
};

fn unit_or_zero(v: vec3<f32>) -> vec3<f32> { return select(vec3<f32>(0.0), normalize(v), length(v) > 1e-6); }

// "displacement" moves the vertex along its normal by (field - 0.5) x strength x 0.3.
fn displaced(v: VertexIn) -> vec3<f32> {
  if (!field_mode_in(0.5, 1.5)) { return v.position; }
  return v.position + v.normal * ((field_value(v.uv) - 0.5) * object.field.y * 0.3);
}

fn transform_point(q: vec3<f32>) -> vec3<f32> {
  return rotate_euler(q * max(object.scale.xyz, vec3<f32>(0.0001)), object.rotate.xyz) +
         vec3<f32>(0.0, 0.0, object.translate.z);
}

// Normals and tangents follow the inverse of the scale.
fn transform_normal(n: vec3<f32>) -> vec3<f32> {
  return unit_or_zero(rotate_euler(n / max(object.scale.xyz, vec3<f32>(0.0001)), object.rotate.xyz));
}

// The canvas offset: along the camera's right and up axes, so that the point projects
// 2 x translate away in normalised device coordinates.
fn apply_canvas_offset(w: vec3<f32>) -> vec3<f32> {
  let t = object.translate.xy;
  if (abs(t.x) <= 1e-6 && abs(t.y) <= 1e-6) { return w; }
  let depth = max(dot(w - p.camera_pos.xyz, p.camera_forward.xyz), 0.0001);
  return w + p.camera_right.xyz * (t.x * 2.0 * depth * p.view.y * p.view.x) +
         p.camera_up.xyz * (t.y * 2.0 * depth * p.view.y);
}

fn finite3(v: vec3<f32>) -> bool { return all(abs(v) < vec3<f32>(3.0e38)); }


// ---- Shadow map ----

@vertex
fn shadow_vs(v: VertexIn) -> @builtin(position) vec4<f32> {
  let w = apply_canvas_offset(transform_point(displaced(v)));
  if (!finite3(w)) { return kOutside; }
  let x = (dot(w, p.shadow_right.xyz) - p.shadow_right.w) * p.shadow_params.x;
  let y = (dot(w, p.shadow_up.xyz) - p.shadow_up.w) * p.shadow_params.y;
  let d = (dot(w, p.shadow_forward.xyz) - p.shadow_forward.w) * p.shadow_params.z;
  return vec4<f32>(x, y, clamp(d, 0.0, 1.0), 1.0);
}

// ---- Camera ----

struct MeshVertex {
  @builtin(position) @invariant position: vec4<f32>,
  @location(0) world: vec3<f32>,
  @location(1) normal: vec3<f32>,
  @location(2) local: vec3<f32>,
  @location(3) uv: vec2<f32>,
  @location(4) tangent: vec4<f32>,
  @location(5) colour: vec4<f32>,
};

@vertex
fn vs_main(v: VertexIn) -> MeshVertex {
  var out: MeshVertex;
  let w = apply_canvas_offset(transform_point(displaced(v)));
  out.world = w;
  out.normal = transform_normal(v.normal);
  // Procedural materials follow the mesh's own surface, before displacement.
  out.local = v.position;
  out.uv = v.uv;
  out.tangent = vec4<f32>(transform_normal(v.tangent.xyz), v.tangent.w);
  out.colour = v.color;
  if (!finite3(w)) {
    out.position = kOutside;
    return out;
  }
  let rel = w - p.camera_pos.xyz;
  let z = dot(rel, p.camera_forward.xyz);
  let depth = (z - p.view.z) / max(p.view.w - p.view.z, 0.0001);
  out.position = vec4<f32>(dot(rel, p.camera_right.xyz) / (p.view.y * p.view.x),
                           dot(rel, p.camera_up.xyz) / p.view.y, depth * z, z);
  return out;
}

fn pixel_ray(x: u32, y: u32) -> vec3<f32> {
  let uv = vec2<f32>((f32(x) + 0.5) / f32(frame_width()), (f32(y) + 0.5) / f32(frame_height()));
  let ndc = vec2<f32>(2.0 * uv.x - 1.0, 1.0 - 2.0 * uv.y);
  return normalize(p.camera_forward.xyz + p.camera_right.xyz * ndc.x * p.view.x * p.view.y +
                   p.camera_up.xyz * ndc.y * p.view.y);
}

// ---- Environment ----

// What the environment lighting module reads of the frame.
fn environment_settings() -> vec4<f32> { return p.environment_params; }
fn environment_key_light() -> vec4<f32> { return vec4<f32>(p.light_dir.xyz, p.lighting.y); }
fn environment_key_colour() -> vec3<f32> { return srgb_to_linear(max(p.light_color.rgb, vec3<f32>(0.0))); }

// ---- Shadows ----

// The 25 offsets of the shadow filter's Poisson disc, in filter radii.
const kShadowPoisson = array<vec2<f32>, 25>(
    vec2<f32>(-0.6134, 0.6175), vec2<f32>(0.1700, -0.0403), vec2<f32>(-0.2994, 0.7919), vec2<f32>(0.6457, 0.4932),
    vec2<f32>(-0.6518, -0.7179), vec2<f32>(0.4210, 0.0271), vec2<f32>(-0.8172, -0.2711), vec2<f32>(-0.7054, 0.1966),
    vec2<f32>(0.9771, -0.1086), vec2<f32>(0.0633, 0.1424), vec2<f32>(0.2035, 0.6970), vec2<f32>(-0.6675, 0.3261),
    vec2<f32>(-0.0984, -0.2958), vec2<f32>(-0.8859, 0.2154), vec2<f32>(0.5666, 0.6052), vec2<f32>(0.0398, -0.3961),
    vec2<f32>(0.7519, 0.4534), vec2<f32>(0.0787, -0.7153), vec2<f32>(-0.0758, -0.5293), vec2<f32>(0.7245, -0.5808),
    vec2<f32>(0.2229, -0.2151), vec2<f32>(-0.4670, -0.4054), vec2<f32>(-0.2483, -0.8148), vec2<f32>(0.3544, -0.8876),
    vec2<f32>(0.1758, 0.3824));

// How much of the directional light reaches world point `w` with normal `n`: the share of the
// filter's taps around it (a 3 x 3 grid, or the first taps of the Poisson disc for more than
// 9) that the shadow map sees (1 without shadows).
fn light_visibility(w: vec3<f32>, n: vec3<f32>, no_l: f32) -> f32 {
  if (p.shadow_filter.x < 0.5) { return 1.0; }
  let size = shadow_size();
  let x = (dot(w, p.shadow_right.xyz) - p.shadow_right.w) * p.shadow_params.x;
  let y = (dot(w, p.shadow_up.xyz) - p.shadow_up.w) * p.shadow_params.y;
  let depth = (dot(w, p.shadow_forward.xyz) - p.shadow_forward.w) * p.shadow_params.z;
  let tx = 0.5 + 0.5 * x;
  let ty = 0.5 - 0.5 * y;
  if (!(tx > 0.0 && tx < 1.0 && ty > 0.0 && ty < 1.0 && depth > 0.0 && depth < 1.0)) { return 1.0; }
  // Besides the constant and normal biases, a slope-scaled one: the taps spread over
  // `radius` texels, across which a surface tilted from the light changes depth by
  // tan θ per texel; without it such surfaces shadow themselves in stripes.
  let c = clamp(no_l, 0.05, 1.0);
  let texel_depth = 2.0 / (p.shadow_params.x * f32(size)) * p.shadow_params.z;
  let slope = min(sqrt(1.0 - c * c) / c, 10.0) * (p.shadow_quality.y + 1.0) * texel_depth;
  let d = depth - p.shadow_filter.z - (1.0 - max(no_l, 0.0)) * p.shadow_filter.w - slope;
  let q = vec2<f32>(tx, ty) * f32(size);
  let taps = u32(clamp(p.shadow_quality.x, 1.0, 25.0));
  let radius = p.shadow_quality.y;
  var lit = 0.0;
  var count = 0u;
  // Up to 9 taps the 3 x 3 grid one radius apart; more take the first of the Poisson disc.
  let grid = taps <= 9u;
  let tap_count = select(taps, 9u, grid);
  for (var k = 0u; k < tap_count; k = k + 1u) {
    var o = vec2<f32>(f32(k % 3u) - 1.0, f32(k / 3u) - 1.0);
    if (!grid) { o = kShadowPoisson[k]; }
    let t = vec2<i32>(floor(q + o * radius));
    count = count + 1u;
    if (t.x < 0 || t.y < 0 || t.x >= i32(size) || t.y >= i32(size)) {
      lit = lit + 1.0;
      continue;
    }
    let stored = textureLoad(shadow_map, t, 0).r;
    lit = lit + select(0.0, 1.0, d <= stored);
  }
  return lit / f32(max(count, 1u));
}

// ---- Background ----

// The background is given as it is to appear (display-encoded, straight alpha): the ground's
// shadow is mixed over it there, and the result goes into the frame as the light that the
// output pass turns back into exactly those values (its exposure and tone curve undone).
fn background(x: u32, y: u32, uv: vec2<f32>, ray: vec3<f32>) -> vec4<f32> {
  if (output_mode() != 0u) { return vec4<f32>(0.0); }
  let mode = u32(p.background_params.x + 0.5);
  if (mode == 2u) { return p.background_color_a; }
  if (mode == 4u) {
    // The surrounding itself, as the camera sees it.
    return vec4<f32>(display_of(environment_background(ray)), 1.0);
  }
  if (mode == 1u) { return textureLoad(input_texture, vec2<i32>(i32(x), i32(y)), 0); }
  if (mode == 3u) {
    let a = p.background_params.y;
    // The ramp is sqrt 2 steeper than the frame, so its ends saturate before the edges; the
    // offset moves it by half its value.
    let t = clamp(0.5 + dot(uv - vec2<f32>(0.5), vec2<f32>(cos(a), sin(a))) * 1.41421356 +
                      p.background_params.z * 0.5, 0.0, 1.0);
    return mix(p.background_color_a, p.background_color_b, t);
  }
  return vec4<f32>(0.0);
}

// The ground catcher: how much of the casters' shadow (times its opacity) falls on the ground
// rectangle along `ray`; 0 off the rectangle.
fn ground_shadow(ray: vec3<f32>) -> f32 {
  if (!(ground.extent.x > 0.0) || output_mode() != 0u || abs(ray.y) < 1e-6) { return 0.0; }
  let t = (ground.center.y - p.camera_pos.y) / ray.y;
  if (!(t > 0.0)) { return 0.0; }
  let hit = p.camera_pos.xyz + ray * t;
  if (abs(hit.x - ground.center.x) > ground.extent.x || abs(hit.z - ground.center.z) > ground.extent.y) {
    return 0.0;
  }
  let up = vec3<f32>(0.0, 1.0, 0.0);
  return ground.style.w * (1.0 - light_visibility(hit, up, dot(up, p.light_dir.xyz)));
}

// Light as the output pass shows it: exposed, tone-mapped, clamped and encoded.
fn display_of(light: vec3<f32>) -> vec3<f32> {
  var lit = max(light, vec3<f32>(0.0)) * frame_output.exposure;
  if (frame_output.tonemap == 1u) { lit = aces(lit); }
  return linear_to_srgb(clamp(lit, vec3<f32>(0.0), vec3<f32>(1.0)));
}

// The light that `display_of` shows as `c` (0..1): the sRGB curve, the fitted ACES curve
// (solved for its input) and the exposure undone.
fn light_of_display(c: vec3<f32>) -> vec3<f32> {
  var l = srgb_to_linear(clamp(c, vec3<f32>(0.0), vec3<f32>(1.0)));
  if (frame_output.tonemap == 1u) {
    let qa = 2.43 * l - vec3<f32>(2.51);
    let qb = 0.59 * l - vec3<f32>(0.03);
    let qc = 0.14 * l;
    l = (-qb - sqrt(max(qb * qb - 4.0 * qa * qc, vec3<f32>(0.0)))) / (2.0 * qa);
  }
  return l / max(frame_output.exposure, 1e-30);
}

@vertex
fn bg_vs(@builtin(vertex_index) vertex: u32) -> @builtin(position) vec4<f32> {
  let c = array<vec2<f32>, 3>(vec2<f32>(-1.0, -1.0), vec2<f32>(3.0, -1.0), vec2<f32>(-1.0, 3.0));
  return vec4<f32>(c[vertex], 1.0, 1.0);
}

@fragment
fn bg_fs(@builtin(position) at: vec4<f32>) -> @location(0) vec4<f32> {
  let x = min(u32(at.x), frame_width() - 1u);
  let y = min(u32(at.y), frame_height() - 1u);
  let uv = vec2<f32>((f32(x) + 0.5) / f32(frame_width()), (f32(y) + 0.5) / f32(frame_height()));
  let ray = pixel_ray(x, y);
  let shown = background(x, y, uv, ray);
  return vec4<f32>(light_of_display(shown.rgb), shown.a);
}

// ---- Ground catcher ----

// Two triangles over the frame at the far plane: the depth test lets them reach only the
// pixels that no item covers.
@vertex
fn ground_vs(@builtin(vertex_index) vertex: u32) -> @builtin(position) vec4<f32> {
  let c = array<vec2<f32>, 6>(vec2<f32>(-1.0, -1.0), vec2<f32>(1.0, -1.0), vec2<f32>(-1.0, 1.0),
                              vec2<f32>(-1.0, 1.0), vec2<f32>(1.0, -1.0), vec2<f32>(1.0, 1.0));
  return vec4<f32>(c[vertex], 1.0, 1.0);
}

// The shadow mixed over the frame copied before the pass, as it is shown (display-encoded,
// straight alpha), and written back as the light that shows it.
@fragment
fn ground_fs(@builtin(position) at: vec4<f32>) -> @location(0) vec4<f32> {
  let x = min(u32(at.x), frame_width() - 1u);
  let y = min(u32(at.y), frame_height() - 1u);
  let shadow = ground_shadow(pixel_ray(x, y));
  if (shadow <= 0.0) { discard; }
  let copied = textureLoad(opaque_copy, vec2<i32>(i32(x), i32(y)), 0);
  let under = vec4<f32>(display_of(copied.rgb), copied.a);
  let a = shadow + under.a * (1.0 - shadow);
  let shown = (ground.style.rgb * shadow + under.rgb * under.a * (1.0 - shadow)) / a;
  return vec4<f32>(light_of_display(shown), a);
}

// ---- Surfaces ----

// The fragment's attributes and their steps one pixel right and below, taken first thing
// by every surface entry (in uniform control flow).
fn begin_fragment(v: MeshVertex) {
  var f: Fragment;
  f.world = v.world;
  f.world_dx = dpdx(v.world);
  f.world_dy = dpdy(v.world);
  f.local = v.local;
  f.local_dx = dpdx(v.local);
  f.local_dy = dpdy(v.local);
  let n = unit_or_zero(v.normal);
  f.normal = n;
  f.normal_dx = dpdx(n);
  f.normal_dy = dpdy(n);
  f.uv = v.uv;
  f.uv_dx = dpdx(v.uv);
  f.uv_dy = dpdy(v.uv);
  f.tangent = v.tangent;
  g_fragment = f;
}

// The surface at the fragment: (normal, view depth, vertex colour).
struct Hit {
  normal: vec3<f32>,
  depth: f32,
  colour: vec4<f32>,
};

fn surface(ray: vec3<f32>, colour: vec4<f32>) -> Hit {
  let f = g_fragment;
  // Vertex normals are taken as they are (a back face seen past a silhouette stays turned
  // away); only a surface without a normal takes its face's, turned towards the camera.
  var n = f.normal;
  if (length(n) < 1e-6) {
    n = unit_or_zero(cross(f.world_dx, f.world_dy));
    if (dot(n, -ray) < 0.0) { n = -n; }
  }
  return Hit(n, dot(f.world - p.camera_pos.xyz, p.camera_forward.xyz), clamp(colour, vec4<f32>(0.0), vec4<f32>(1.0)));
}

// The share of the directional light that reaches a receiver's surface point (1 for others).
fn hit_visibility(ray: vec3<f32>, sf: Hit) -> f32 {
  if (object.finish.z < 0.5) { return 1.0; }
  return light_visibility(p.camera_pos.xyz + ray * (sf.depth / dot(ray, p.camera_forward.xyz)), sf.normal,
                          dot(sf.normal, p.light_dir.xyz));
}

// The lit surface along `ray` as light with straight alpha (the depth or the normal for those
// outputs); alpha 0 where a masked material leaves it out.
fn shade_hit(ray: vec3<f32>, colour: vec4<f32>) -> vec4<f32> {
  let sf = surface(ray, colour);
  if (output_mode() == 1u) {
    return vec4<f32>(vec3<f32>(clamp((sf.depth - p.view.z) / max(p.view.w - p.view.z, 1e-6), 0.0, 1.0)), 1.0);
  }
  if (output_mode() == 2u) { return vec4<f32>(sf.normal * 0.5 + vec3<f32>(0.5), 1.0); }
  let lit = shade_material(ray, sf.normal, sf.colour, hit_visibility(ray, sf));
  return vec4<f32>(max(lit.rgb, vec3<f32>(0.0)), clamp(lit.a, 0.0, 1.0));
}

fn fragment_ray(v: MeshVertex) -> vec3<f32> { return pixel_ray(u32(v.position.x), u32(v.position.y)); }

// Opaque items: `fs_main` never discards, so the GPU can reject hidden fragments before
// shading them; `fs_masked` leaves out what a mask cutoff removes.
@fragment
fn fs_main(v: MeshVertex) -> @location(0) vec4<f32> {
  begin_fragment(v);
  return shade_hit(fragment_ray(v), v.colour);
}

@fragment
fn fs_masked(v: MeshVertex) -> @location(0) vec4<f32> {
  begin_fragment(v);
  let out = shade_hit(fragment_ray(v), v.colour);
  if (out.a <= 0.0) { discard; }
  return out;
}

@fragment
fn fs_none(v: MeshVertex) -> @location(0) vec4<f32> { return vec4<f32>(0.0); }

// ---- Translucent items ----

// The frame before the translucent item, as light with straight alpha, for the material
// library's refraction.
fn opaque_at(q: vec2<f32>) -> vec4<f32> {
  let x = i32(clamp(round(q.x), 0.0, f32(frame_width() - 1u)));
  let y = i32(clamp(round(q.y), 0.0, f32(frame_height() - 1u)));
  return textureLoad(opaque_copy, vec2<i32>(x, y), 0);
}
fn opaque_light(q: vec2<f32>) -> vec3<f32> { return opaque_at(q).rgb; }
fn surface_light(c: vec3<f32>) -> vec3<f32> { return c; }
fn light_out(c: vec3<f32>) -> vec3<f32> { return max(c, vec3<f32>(0.0)); }

// Straight-alpha "over" in light.
fn over(c: vec4<f32>, under: vec4<f32>) -> vec4<f32> {
  let a = c.a + under.a * (1.0 - c.a);
  if (a <= 0.000001) { return vec4<f32>(0.0); }
  return vec4<f32>((c.rgb * c.a + under.rgb * under.a * (1.0 - c.a)) / a, a);
}

// The nearest surface of one translucent item (its depth drawn just before by `fs_none`)
// over the frame before it (`fs_alpha`) or, for a transmissive material, refracting it
// (`fs_transmissive`; in the depth and normal outputs it is drawn like `fs_alpha`).
fn layered_over(v: MeshVertex) -> vec4<f32> {
  let x = u32(v.position.x);
  let y = u32(v.position.y);
  return over(shade_hit(pixel_ray(x, y), v.colour), opaque_at(vec2<f32>(f32(x), f32(y))));
}

@fragment
fn fs_alpha(v: MeshVertex) -> @location(0) vec4<f32> {
  begin_fragment(v);
  return layered_over(v);
}

@fragment
fn fs_transmissive(v: MeshVertex) -> @location(0) vec4<f32> {
  begin_fragment(v);
  if (output_mode() != 0u) { return layered_over(v); }
  let x = u32(v.position.x);
  let y = u32(v.position.y);
  let ray = pixel_ray(x, y);
  let sf = surface(ray, v.colour);
  return shade_transmissive(ray, sf.normal, sf.colour, hit_visibility(ray, sf), vec2<u32>(x, y));
}
