// The mesh raster of 3D scenes as render pipelines. Shading is linear and unclamped into an
// RGBA16F colour target (one or four samples) with a Depth32Float depth target; the output
// program (mesh_output.wgsl) applies exposure, tone mapping and sRGB encoding at the end.
//
// The vertex programs read the triangles from storage (three vertices a triangle, the
// triangle's number passed on flat with the corner's barycentric weights), so that every
// fragment knows its triangle, its object and where it lies in the triangle: the material
// library interpolates the vertex attributes there and, through the weights' screen
// derivatives, one pixel right and below. Positions
// leave the vertex program as (x, y, depth x z, z) with z the view depth and depth the view
// depth mapped from [near, far] to [0, 1]: the GPU clips triangles at the near and far planes
// and interpolates perspective-correctly.
//
// Entries: `shadow_vs` (the depth of the shadow casters along the light, in a pass of its
// own), `bg_vs` / `bg_fs` (the background with the ground catcher's shadow), `vs_main` with
// `fs_main` (opaque items), `fs_none` (the depth of a translucent item, colour untouched) and
// `fs_alpha` / `fs_transmissive` (the nearest surface of a translucent item over the frame
// before it, or refracting it, read from the opaque copy).

struct RasterParams {
  width: u32,
  height: u32,
  triangle_count: u32,
  output_mode: u32,      // 0 beauty, 1 depth, 2 normals
  background_mode: u32,  // 0 transparent, 1 solid, 2 input, 3 gradient, 4 environment
  tonemap: u32,          // 0 none, 1 ACES
  padding0: u32,
  padding1: u32,
  view: vec4<f32>,  // aspect, tan(fov / 2), near, far
  camera_pos: vec4<f32>,
  camera_right: vec4<f32>,
  camera_up: vec4<f32>,
  camera_forward: vec4<f32>,
  light_dir: vec4<f32>,    // unit direction towards the light, intensity
  light_color: vec4<f32>,  // sRGB
  ambient: vec4<f32>,      // sRGB colour, intensity
  background_color: vec4<f32>,
  gradient_a: vec4<f32>,
  gradient_b: vec4<f32>,
  gradient: vec4<f32>,  // direction x, direction y, offset, exposure factor
  environment: vec4<f32>,       // intensity, rotation (turns), highest specular level, 0
  environment_size: vec4<f32>,  // irradiance width, height, base width, height
  shadow_right: vec4<f32>,      // light-space right, snapped centre x
  shadow_up: vec4<f32>,         // light-space up, snapped centre y
  shadow_forward: vec4<f32>,    // light-space forward, minimum depth
  shadow_params: vec4<f32>,     // 1 / half width, 1 / half height, 1 / depth span, 1 / size
  shadow_filter: vec4<f32>,     // enabled, softness, constant bias, normal bias
  shadow_quality: vec4<f32>,    // taps, filter radius in texels, map size, 0
  ground_center: vec4<f32>,     // centre x, height, centre z, enabled
  ground_extent: vec4<f32>,     // half size x, half size z
  ground_style: vec4<f32>,      // sRGB shadow colour, opacity
};

struct MeshObject {
  base_color: vec4<f32>,  // sRGB, alpha = opacity
  // Roughness, metallic, specular, flags (1 casts, 2 receives, 4 translucent, 8 masked).
  surface: vec4<f32>,
  emissive: vec4<f32>,    // sRGB colour, strength
  // Environment strength; the field operator's normal tilt (strength x normal strength x 4,
  // 0 for none), its channel (+ 8 inverted) and the frame it samples (1 input, 4 field).
  finish: vec4<f32>,
};

@group(0) @binding(0) var<uniform> p: RasterParams;
// Per vertex: the world position, the world normal, the vertex colour (a linear multiplier).
@group(0) @binding(1) var<storage, read> vertices: array<vec4<f32>>;
@group(0) @binding(2) var<storage, read> triangles: array<vec4<u32>>;  // a, b, c, object
@group(0) @binding(3) var<storage, read> objects: array<MeshObject>;
@group(0) @binding(4) var<storage, read> input_pixels: array<u32>;
// The shadow map (light-space depth, 0..1) and the frame before a translucent item.
@group(0) @binding(5) var shadow_map: texture_2d<f32>;
@group(0) @binding(6) var opaque_copy: texture_2d<f32>;
// The layer's field frame (packed like the input), which field operators may sample.
@group(0) @binding(7) var<storage, read> field_pixels: array<u32>;
// The environment's textures, read by the environment lighting module.
@group(1) @binding(0) var environment_specular_texture: texture_2d<f32>;
@group(1) @binding(1) var environment_irradiance_texture: texture_2d<f32>;
@group(1) @binding(2) var environment_sampler: sampler;
// The drawn object's material maps, read by the material maps module.
@group(2) @binding(0) var base_color_map: texture_2d<f32>;
@group(2) @binding(1) var normal_map: texture_2d<f32>;
@group(2) @binding(2) var orm_map: texture_2d<f32>;
@group(2) @binding(3) var emissive_map: texture_2d<f32>;
@group(2) @binding(4) var material_map_sampler: sampler;

fn position_of(v: u32) -> vec3<f32> { return vertices[3u * v].xyz; }
fn normal_of(v: u32) -> vec3<f32> { return vertices[3u * v + 1u].xyz; }
fn colour_of(v: u32) -> vec4<f32> { return vertices[3u * v + 2u]; }
fn pixel_count() -> u32 { return p.width * p.height; }
fn shadow_size() -> u32 { return u32(p.shadow_quality.z); }

fn finite3(v: vec3<f32>) -> bool { return all(abs(v) < vec3<f32>(3.0e38)); }

// Corner `vertex % 3` of triangle `vertex / 3`, w 0 when not finite (the runner makes every
// triangle with a non-finite corner one of a single repeated vertex, so it draws nothing).
fn corner_of(vertex: u32) -> vec4<f32> {
  let tri = triangles[vertex / 3u];
  let k = vertex % 3u;
  let w = position_of(select(select(tri.z, tri.y, k == 1u), tri.x, k == 0u));
  if (!finite3(w)) { return vec4<f32>(0.0); }
  return vec4<f32>(w, 1.0);
}

const kOutside: vec4<f32> = vec4<f32>(0.0, 0.0, 2.0, 1.0);

// ---- Shadow map ----

@vertex
fn shadow_vs(@builtin(vertex_index) vertex: u32) -> @builtin(position) vec4<f32> {
  let w = corner_of(vertex);
  if (w.w == 0.0) { return kOutside; }
  let x = (dot(w.xyz, p.shadow_right.xyz) - p.shadow_right.w) * p.shadow_params.x;
  let y = (dot(w.xyz, p.shadow_up.xyz) - p.shadow_up.w) * p.shadow_params.y;
  let d = (dot(w.xyz, p.shadow_forward.xyz) - p.shadow_forward.w) * p.shadow_params.z;
  return vec4<f32>(x, y, clamp(d, 0.0, 1.0), 1.0);
}

// ---- Camera ----

struct MeshVertex {
  @builtin(position) @invariant position: vec4<f32>,
  @location(0) @interpolate(flat) triangle: u32,
  // The barycentric weights of the triangle's second and third corner.
  @location(1) weights: vec2<f32>,
};

@vertex
fn vs_main(@builtin(vertex_index) vertex: u32) -> MeshVertex {
  var out: MeshVertex;
  out.triangle = vertex / 3u;
  let k = vertex % 3u;
  out.weights = vec2<f32>(select(0.0, 1.0, k == 1u), select(0.0, 1.0, k == 2u));
  let w = corner_of(vertex);
  if (w.w == 0.0) {
    out.position = kOutside;
    return out;
  }
  let rel = w.xyz - p.camera_pos.xyz;
  let z = dot(rel, p.camera_forward.xyz);
  let depth = (z - p.view.z) / max(p.view.w - p.view.z, 0.0001);
  out.position = vec4<f32>(dot(rel, p.camera_right.xyz) / (p.view.y * p.view.x),
                           dot(rel, p.camera_up.xyz) / p.view.y, depth * z, z);
  return out;
}

fn pixel_ray(x: u32, y: u32) -> vec3<f32> {
  let uv = vec2<f32>((f32(x) + 0.5) / f32(p.width), (f32(y) + 0.5) / f32(p.height));
  let ndc = vec2<f32>(2.0 * uv.x - 1.0, 1.0 - 2.0 * uv.y);
  return normalize(p.camera_forward.xyz + p.camera_right.xyz * ndc.x * p.view.x * p.view.y +
                   p.camera_up.xyz * ndc.y * p.view.y);
}

// ---- Environment ----

// What the environment lighting module reads of the frame.
fn environment_settings() -> vec4<f32> {
  return vec4<f32>(p.environment.x, p.environment.y * 6.28318531, p.environment.z, p.environment.w);
}
fn environment_key_light() -> vec4<f32> { return p.light_dir; }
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
  if (p.output_mode != 0u) { return vec4<f32>(0.0); }
  if (p.background_mode == 1u) { return p.background_color; }
  if (p.background_mode == 4u) {
    // The surrounding itself, as the camera sees it.
    return vec4<f32>(display_of(environment_background(ray)), 1.0);
  }
  if (p.background_mode == 2u) { return unpack_rgba(input_pixels[y * p.width + x]) / 255.0; }
  if (p.background_mode == 3u) {
    let t = clamp(dot(uv - vec2<f32>(0.5), p.gradient.xy) + 0.5 + p.gradient.z, 0.0, 1.0);
    return mix(p.gradient_a, p.gradient_b, t);
  }
  return vec4<f32>(0.0);
}

// The ground catcher: the shadow of the casters on the ground rectangle, over `under`.
fn with_ground(under: vec4<f32>, ray: vec3<f32>) -> vec4<f32> {
  if (p.ground_center.w < 0.5 || p.output_mode != 0u || abs(ray.y) < 1e-6) { return under; }
  let t = (p.ground_center.y - p.camera_pos.y) / ray.y;
  if (!(t > 0.0)) { return under; }
  let hit = p.camera_pos.xyz + ray * t;
  if (abs(hit.x - p.ground_center.x) > p.ground_extent.x ||
      abs(hit.z - p.ground_center.z) > p.ground_extent.y) {
    return under;
  }
  let up = vec3<f32>(0.0, 1.0, 0.0);
  let shadow = p.ground_style.w * (1.0 - light_visibility(hit, up, dot(up, p.light_dir.xyz)));
  if (shadow <= 0.0) { return under; }
  let a = shadow + under.a * (1.0 - shadow);
  return vec4<f32>((p.ground_style.rgb * shadow + under.rgb * under.a * (1.0 - shadow)) / a, a);
}

// Light as the output pass shows it: exposed, tone-mapped, clamped and encoded.
fn display_of(light: vec3<f32>) -> vec3<f32> {
  var lit = max(light, vec3<f32>(0.0)) * p.gradient.w;
  if (p.tonemap == 1u) { lit = aces(lit); }
  return linear_to_srgb(clamp(lit, vec3<f32>(0.0), vec3<f32>(1.0)));
}

// The light that `display_of` shows as `c` (0..1): the sRGB curve, the fitted ACES curve
// (solved for its input) and the exposure undone.
fn light_of_display(c: vec3<f32>) -> vec3<f32> {
  var l = srgb_to_linear(clamp(c, vec3<f32>(0.0), vec3<f32>(1.0)));
  if (p.tonemap == 1u) {
    let qa = 2.43 * l - vec3<f32>(2.51);
    let qb = 0.59 * l - vec3<f32>(0.03);
    let qc = 0.14 * l;
    l = (-qb - sqrt(max(qb * qb - 4.0 * qa * qc, vec3<f32>(0.0)))) / (2.0 * qa);
  }
  return l / max(p.gradient.w, 1e-30);
}

@vertex
fn bg_vs(@builtin(vertex_index) vertex: u32) -> @builtin(position) vec4<f32> {
  let c = array<vec2<f32>, 3>(vec2<f32>(-1.0, -1.0), vec2<f32>(3.0, -1.0), vec2<f32>(-1.0, 3.0));
  return vec4<f32>(c[vertex], 1.0, 1.0);
}

@fragment
fn bg_fs(@builtin(position) at: vec4<f32>) -> @location(0) vec4<f32> {
  let x = min(u32(at.x), p.width - 1u);
  let y = min(u32(at.y), p.height - 1u);
  let uv = vec2<f32>((f32(x) + 0.5) / f32(p.width), (f32(y) + 0.5) / f32(p.height));
  let ray = pixel_ray(x, y);
  let shown = with_ground(background(x, y, uv, ray), ray);
  return vec4<f32>(light_of_display(shown.rgb), shown.a);
}

// ---- Surfaces ----

// The surface of triangle `t` at the fragment (`begin_fragment`): (normal, view depth,
// vertex colour).
struct Hit {
  normal: vec3<f32>,
  depth: f32,
  colour: vec4<f32>,
};

fn surface(t: u32, ray: vec3<f32>) -> Hit {
  let tri = triangles[t];
  let w = g_weights;
  let a = position_of(tri.x);
  let world = world_at(t, w);
  // Vertex normals are taken as they are (a back face seen past a silhouette stays turned
  // away); only the face normal of a mesh without normals is turned towards the camera.
  var n = normal_of(tri.x) * (1.0 - w.x - w.y) + normal_of(tri.y) * w.x + normal_of(tri.z) * w.y;
  if (length(n) < 1e-6) {
    n = cross(position_of(tri.y) - a, position_of(tri.z) - a);
    if (dot(n, -ray) < 0.0) { n = -n; }
  }
  let colour = colour_of(tri.x) * (1.0 - w.x - w.y) + colour_of(tri.y) * w.x + colour_of(tri.z) * w.y;
  return Hit(normalize(n), dot(world - p.camera_pos.xyz, p.camera_forward.xyz),
             clamp(colour, vec4<f32>(0.0), vec4<f32>(1.0)));
}

// The share of the directional light that reaches a receiver's surface point (1 for others).
fn hit_visibility(t: u32, ray: vec3<f32>, sf: Hit) -> f32 {
  if ((u32(objects[triangles[t].w].surface.w) & 2u) == 0u) { return 1.0; }
  return light_visibility(p.camera_pos.xyz + ray * (sf.depth / dot(ray, p.camera_forward.xyz)), sf.normal,
                          dot(sf.normal, p.light_dir.xyz));
}

// The lit surface of triangle t along `ray` as light with straight alpha (the depth or the
// normal for those outputs); alpha 0 where a masked material leaves it out.
fn shade_hit(t: u32, ray: vec3<f32>) -> vec4<f32> {
  let sf = surface(t, ray);
  if (p.output_mode == 1u) {
    return vec4<f32>(vec3<f32>(1.0 - clamp((sf.depth - p.view.z) / max(p.view.w - p.view.z, 1e-6), 0.0, 1.0)), 1.0);
  }
  if (p.output_mode == 2u) { return vec4<f32>(sf.normal * 0.5 + vec3<f32>(0.5), 1.0); }
  let lit = shade_material(t, ray, sf.normal, sf.colour, hit_visibility(t, ray, sf));
  return vec4<f32>(max(lit.rgb, vec3<f32>(0.0)), clamp(lit.a, 0.0, 1.0));
}

// Opaque items: `fs_main` never discards, so the GPU can reject hidden fragments before
// shading them; `fs_masked` leaves out what a mask cutoff removes.
@fragment
fn fs_main(v: MeshVertex) -> @location(0) vec4<f32> {
  begin_fragment(v.weights);
  return shade_hit(v.triangle, pixel_ray(u32(v.position.x), u32(v.position.y)));
}

@fragment
fn fs_masked(v: MeshVertex) -> @location(0) vec4<f32> {
  begin_fragment(v.weights);
  let out = shade_hit(v.triangle, pixel_ray(u32(v.position.x), u32(v.position.y)));
  if (out.a <= 0.0) { discard; }
  return out;
}

@fragment
fn fs_none(v: MeshVertex) -> @location(0) vec4<f32> { return vec4<f32>(0.0); }

// ---- Field operators ----

// One channel of texel (x, y) of the input (source 1) or the field frame: 0 luminance, 1 to 4
// red, green, blue, alpha.
fn field_texel(source: u32, x: u32, y: u32, channel: f32) -> f32 {
  let i = y * p.width + x;
  var c = unpack_rgba(input_pixels[i]) / 255.0;
  if (source == 4u) { c = unpack_rgba(field_pixels[i]) / 255.0; }
  if (channel < 0.5) { return dot(c.rgb, vec3<f32>(0.2126, 0.7152, 0.0722)); }
  if (channel < 1.5) { return c.r; }
  if (channel < 2.5) { return c.g; }
  if (channel < 3.5) { return c.b; }
  return c.a;
}

// The field at uv (clamped to 0..1), bilinear between texel centres, clamped at the edges.
fn field_value(source: u32, uv: vec2<f32>, channel: f32, invert: bool) -> f32 {
  let q = clamp(uv, vec2<f32>(0.0), vec2<f32>(1.0)) * vec2<f32>(f32(p.width), f32(p.height)) - vec2<f32>(0.5);
  let q0 = floor(q);
  let f = q - q0;
  let top_left = vec2<u32>(clamp(q0, vec2<f32>(0.0), vec2<f32>(f32(p.width - 1u), f32(p.height - 1u))));
  let bottom_right = vec2<u32>(clamp(q0 + vec2<f32>(1.0), vec2<f32>(0.0), vec2<f32>(f32(p.width - 1u), f32(p.height - 1u))));
  let top = mix(field_texel(source, top_left.x, top_left.y, channel),
                field_texel(source, bottom_right.x, top_left.y, channel), f.x);
  let bottom = mix(field_texel(source, top_left.x, bottom_right.y, channel),
                   field_texel(source, bottom_right.x, bottom_right.y, channel), f.x);
  let v = mix(top, bottom, f.y);
  return select(v, 1.0 - v, invert);
}

// Per fragment: the normal tilted over the tangent frame by the field's central-difference
// slope one texel apart (right - left, down - up), scaled by the object's tilt; without a
// usable tangent the frame is built around an axis away from n.
fn field_bent_normal(object: u32, n: vec3<f32>, tangent: vec4<f32>, uv: vec2<f32>) -> vec3<f32> {
  let op = objects[object].finish;
  if (!(op.y > 0.0)) { return n; }
  let invert = op.z >= 8.0;
  let channel = select(op.z, op.z - 8.0, invert);
  let source = u32(op.w);
  let texel = vec2<f32>(1.0 / f32(p.width), 1.0 / f32(p.height));
  let g = vec2<f32>(field_value(source, uv + vec2<f32>(texel.x, 0.0), channel, invert) -
                        field_value(source, uv - vec2<f32>(texel.x, 0.0), channel, invert),
                    field_value(source, uv + vec2<f32>(0.0, texel.y), channel, invert) -
                        field_value(source, uv - vec2<f32>(0.0, texel.y), channel, invert)) * op.y;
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

// ---- Translucent items ----

// The frame before the translucent item, as light with straight alpha, for the material
// library's refraction.
fn opaque_at(q: vec2<f32>) -> vec4<f32> {
  let x = i32(clamp(round(q.x), 0.0, f32(p.width - 1u)));
  let y = i32(clamp(round(q.y), 0.0, f32(p.height - 1u)));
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
  return over(shade_hit(v.triangle, pixel_ray(x, y)), opaque_at(vec2<f32>(f32(x), f32(y))));
}

@fragment
fn fs_alpha(v: MeshVertex) -> @location(0) vec4<f32> {
  begin_fragment(v.weights);
  return layered_over(v);
}

@fragment
fn fs_transmissive(v: MeshVertex) -> @location(0) vec4<f32> {
  begin_fragment(v.weights);
  if (p.output_mode != 0u) { return layered_over(v); }
  let x = u32(v.position.x);
  let y = u32(v.position.y);
  let ray = pixel_ray(x, y);
  let sf = surface(v.triangle, ray);
  return shade_transmissive(v.triangle, ray, sf.normal, sf.colour, hit_visibility(v.triangle, ray, sf),
                            vec2<u32>(x, y));
}
