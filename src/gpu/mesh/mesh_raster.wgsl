// The mesh raster of 3D scenes, in compute passes over storage buffers.
//
// `clear` resets the depth and triangle-id buffers (`shadow_clear` the shadow map);
// `shadow_raster` keeps, for every shadow-map texel, the nearest light-space depth of the
// shadow casters (an orthographic view along the light); `raster_depth` runs one invocation per
// triangle and keeps the nearest view depth of every covered pixel centre (the depth's f32
// bits, which order like the depths since they are positive); `raster_id` runs the same
// coverage again and marks, at the pixels where the triangle holds the nearest depth, its
// number + 1 (the largest on ties, so the result does not depend on the order invocations
// run in); `shade` intersects each pixel's ray with its triangle, interpolates the normal and
// lights the surface in linear light (first directional light, ambient light and the
// environment's irradiance and prefiltered reflection: Fresnel-Schlick, GGX and Smith for
// the light, the analytic split-sum factor for the reflection), then applies
// exposure, the optional ACES fit and sRGB encoding, over the background. Receivers take the
// directional light only where the shadow map sees them (a grid of taps around the point);
// the ground catcher darkens the frame where the ground plane under the casters is in
// shadow. Translucent items are drawn afterwards one at a time, farthest first, each over
// the frame so far (`layer_clear`, `layer_depth`, `layer_id`, `layer_blend`). Triangles
// crossing the near plane are clipped to it (one or two triangles of the same id); those
// wholly nearer are left out.

struct RasterParams {
  width: u32,
  height: u32,
  triangle_count: u32,
  output_mode: u32,      // 0 beauty, 1 depth, 2 normals
  background_mode: u32,  // 0 transparent, 1 solid, 2 input, 3 gradient, 4 environment
  tonemap: u32,          // 0 none, 1 ACES
  groups_x: u32,
  first_triangle: u32,   // the translucent item's first triangle (its passes only)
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
  environment: vec4<f32>,       // intensity, rotation (turns), highest specular level, 1 when sampled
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
  surface: vec4<f32>,     // roughness, metallic, specular, flags (1 casts, 2 receives, 4 translucent)
  emissive: vec4<f32>,    // sRGB colour, strength
  finish: vec4<f32>,    // environment strength
};

@group(0) @binding(0) var<uniform> p: RasterParams;
// Per vertex: the world position, the world normal, the vertex colour (a linear multiplier).
@group(0) @binding(1) var<storage, read> vertices: array<vec4<f32>>;
@group(0) @binding(2) var<storage, read> triangles: array<vec4<u32>>;  // a, b, c, object
@group(0) @binding(3) var<storage, read> objects: array<MeshObject>;
@group(0) @binding(4) var<storage, read> input_pixels: array<u32>;
// The environment's textures, read by the environment lighting module.
@group(1) @binding(0) var environment_specular_texture: texture_2d<f32>;
@group(1) @binding(1) var environment_irradiance_texture: texture_2d<f32>;
@group(1) @binding(2) var environment_sampler: sampler;
// Depth per pixel, triangle id per pixel, the same two for the translucent item being drawn,
// then the shadow map's texels, then the frame as it was before the translucent item.
@group(0) @binding(6) var<storage, read_write> work: array<atomic<u32>>;
@group(0) @binding(7) var<storage, read_write> output_pixels: array<u32>;

fn position_of(v: u32) -> vec3<f32> { return vertices[3u * v].xyz; }
fn normal_of(v: u32) -> vec3<f32> { return vertices[3u * v + 1u].xyz; }
fn colour_of(v: u32) -> vec4<f32> { return vertices[3u * v + 2u]; }
fn pixel_count() -> u32 { return p.width * p.height; }
fn shadow_size() -> u32 { return u32(p.shadow_quality.z); }

const kFar: u32 = 0x7f800000u;  // +infinity: nothing drawn

@compute @workgroup_size(16, 16, 1)
fn clear(@builtin(global_invocation_id) id: vec3<u32>) {
  if (id.x >= p.width || id.y >= p.height) { return; }
  let i = id.y * p.width + id.x;
  atomicStore(&work[i], kFar);
  atomicStore(&work[pixel_count() + i], 0u);
}

@compute @workgroup_size(16, 16, 1)
fn shadow_clear(@builtin(global_invocation_id) id: vec3<u32>) {
  let n = shadow_size();
  if (id.x >= n || id.y >= n) { return; }
  atomicStore(&work[4u * pixel_count() + id.y * n + id.x], kFar);
}

// Shadow-map position (texels) and light depth (0..1) of a world point.
fn project_light(w: vec3<f32>) -> vec3<f32> {
  let n = f32(shadow_size());
  let x = (dot(w, p.shadow_right.xyz) - p.shadow_right.w) * p.shadow_params.x;
  let y = (dot(w, p.shadow_up.xyz) - p.shadow_up.w) * p.shadow_params.y;
  let d = (dot(w, p.shadow_forward.xyz) - p.shadow_forward.w) * p.shadow_params.z;
  return vec3<f32>((x * 0.5 + 0.5) * n, (0.5 - y * 0.5) * n, clamp(d, 0.0, 1.0));
}

fn edge(a: vec2<f32>, b: vec2<f32>, c: vec2<f32>) -> f32 {
  return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

// Covers the screen triangle a, b, c (pixels, then the view depth or the light depth) for
// triangle t in `mode` (below); `bias` is added to the depth key of view-depth modes.
fn cover(t: u32, mode: u32, a: vec3<f32>, b: vec3<f32>, c: vec3<f32>, limit: vec2<f32>, bias: u32) {
  let shadow = mode == 2u;
  let area = edge(a.xy, b.xy, c.xy);
  if (!(abs(area) > 1e-9)) { return; }
  let lo = max(floor(min(min(a.xy, b.xy), c.xy) - vec2<f32>(0.5)), vec2<f32>(0.0));
  let hi = min(ceil(max(max(a.xy, b.xy), c.xy) - vec2<f32>(0.5)), limit - vec2<f32>(1.0));
  if (lo.x > hi.x || lo.y > hi.y) { return; }
  let x0 = u32(lo.x);
  let x1 = u32(hi.x);
  let y0 = u32(lo.y);
  let y1 = u32(hi.y);
  let inv_area = 1.0 / area;
  let row = u32(limit.x);
  for (var y = y0; y <= y1; y = y + 1u) {
    for (var x = x0; x <= x1; x = x + 1u) {
      let s = vec2<f32>(f32(x) + 0.5, f32(y) + 0.5);
      let w0 = edge(b.xy, c.xy, s) * inv_area;
      let w1 = edge(c.xy, a.xy, s) * inv_area;
      let w2 = edge(a.xy, b.xy, s) * inv_area;
      if (w0 < 0.0 || w1 < 0.0 || w2 < 0.0) { continue; }
      let i = y * row + x;
      if (shadow) {
        atomicMin(&work[4u * pixel_count() + i], bitcast<u32>(w0 * a.z + w1 * b.z + w2 * c.z));
        continue;
      }
      let z = 1.0 / (w0 / a.z + w1 / b.z + w2 / c.z);
      if (!(z <= p.view.w)) { continue; }
      let key = bitcast<u32>(z) + bias;
      let layer = select(0u, 2u * pixel_count(), mode >= 3u);
      if (mode == 1u || mode == 4u) {
        if (atomicLoad(&work[layer + i]) == key) {
          atomicMax(&work[layer + pixel_count() + i], t + 1u);
        }
      } else {
        atomicMin(&work[layer + i], key);
      }
    }
  }
}

fn view_depth(w: vec3<f32>) -> f32 { return dot(w - p.camera_pos.xyz, p.camera_forward.xyz); }

// Modes: 0 nearest view depth, 1 triangle id at the nearest depth, 2 shadow-map depth,
// 3 and 4 the same as 0 and 1 for one translucent item, in front of the opaque depth.
// Opaque passes leave translucent objects out. In the view-depth modes a triangle crossing
// the near plane is cut to the part in front of it (a triangle or a quad, drawn as two
// triangles under the same id); the surface pass intersects the whole triangle again, so
// its shading is unchanged.
fn rasterise(t: u32, mode: u32) {
  let tri = triangles[t];
  let flags = u32(objects[tri.w].surface.w);
  if (mode <= 1u && (flags & 4u) != 0u) { return; }
  if (mode == 2u) {
    if ((flags & 1u) == 0u) { return; }
    cover(t, mode, project_light(position_of(tri.x)), project_light(position_of(tri.y)),
          project_light(position_of(tri.z)), vec2<f32>(f32(shadow_size())), 0u);
    return;
  }
  var w = array<vec3<f32>, 3>(position_of(tri.x), position_of(tri.y), position_of(tri.z));
  var z = array<f32, 3>(view_depth(w[0]), view_depth(w[1]), view_depth(w[2]));
  // Non-finite depths (a NaN or infinite vertex) leave the triangle out.
  if (!(abs(z[0]) < 3.0e38 && abs(z[1]) < 3.0e38 && abs(z[2]) < 3.0e38)) { return; }
  // A triangle whose vertex normals turn away from the camera loses depth ties, so that the
  // back faces of closed meshes never show through at their silhouettes.
  let centre = (w[0] + w[1] + w[2]) / 3.0;
  let facing = normal_of(tri.x) + normal_of(tri.y) + normal_of(tri.z);
  let bias = select(0u, 64u, dot(facing, p.camera_pos.xyz - centre) < 0.0);
  let near = p.view.z;
  var poly: array<vec3<f32>, 4>;
  var n = 0u;
  for (var k = 0u; k < 3u; k = k + 1u) {
    let j = (k + 1u) % 3u;
    let inside_k = z[k] >= near;
    if (inside_k) {
      poly[n] = w[k];
      n = n + 1u;
    }
    if (inside_k != (z[j] >= near)) {
      poly[n] = mix(w[k], w[j], (near - z[k]) / (z[j] - z[k]));
      n = n + 1u;
    }
  }
  if (n < 3u) { return; }
  let limit = vec2<f32>(f32(p.width), f32(p.height));
  // The cut points lie on the near plane up to rounding: their depth is held at it.
  let a = project_clipped(poly[0], near);
  let b = project_clipped(poly[1], near);
  let c = project_clipped(poly[2], near);
  cover(t, mode, a, b, c, limit, bias);
  if (n == 4u) { cover(t, mode, a, c, project_clipped(poly[3], near), limit, bias); }
}

// Screen position (pixels) and view depth of a world point at or beyond the near plane, its
// depth held at `near` at least.
fn project_clipped(w: vec3<f32>, near: f32) -> vec3<f32> {
  let v = w - p.camera_pos.xyz;
  let z = max(dot(v, p.camera_forward.xyz), near);
  let x = dot(v, p.camera_right.xyz) / (z * p.view.y * p.view.x);
  let y = dot(v, p.camera_up.xyz) / (z * p.view.y);
  return vec3<f32>((x * 0.5 + 0.5) * f32(p.width), (0.5 - y * 0.5) * f32(p.height), z);
}

@compute @workgroup_size(64, 1, 1)
fn shadow_raster(@builtin(global_invocation_id) id: vec3<u32>) {
  let t = id.y * p.groups_x * 64u + id.x;
  if (t >= p.triangle_count) { return; }
  rasterise(t, 2u);
}

@compute @workgroup_size(64, 1, 1)
fn raster_depth(@builtin(global_invocation_id) id: vec3<u32>) {
  let t = id.y * p.groups_x * 64u + id.x;
  if (t >= p.triangle_count) { return; }
  rasterise(t, 0u);
}

@compute @workgroup_size(64, 1, 1)
fn raster_id(@builtin(global_invocation_id) id: vec3<u32>) {
  let t = id.y * p.groups_x * 64u + id.x;
  if (t >= p.triangle_count) { return; }
  rasterise(t, 1u);
}

// One translucent item: its depth starts at the opaque depth, so that only its surfaces in
// front of the opaque ones count.
@compute @workgroup_size(16, 16, 1)
fn layer_clear(@builtin(global_invocation_id) id: vec3<u32>) {
  if (id.x >= p.width || id.y >= p.height) { return; }
  let i = id.y * p.width + id.x;
  atomicStore(&work[2u * pixel_count() + i], atomicLoad(&work[i]));
  atomicStore(&work[3u * pixel_count() + i], 0u);
  // The frame so far, which a transmissive item refracts (material_library.wgsl).
  atomicStore(&work[opaque_copy_offset() + i], output_pixels[i]);
}

@compute @workgroup_size(64, 1, 1)
fn layer_depth(@builtin(global_invocation_id) id: vec3<u32>) {
  let k = id.y * p.groups_x * 64u + id.x;
  if (k >= p.triangle_count) { return; }
  rasterise(p.first_triangle + k, 3u);
}

@compute @workgroup_size(64, 1, 1)
fn layer_id(@builtin(global_invocation_id) id: vec3<u32>) {
  let k = id.y * p.groups_x * 64u + id.x;
  if (k >= p.triangle_count) { return; }
  rasterise(p.first_triangle + k, 4u);
}

fn finish_colour(linear: vec3<f32>) -> vec3<f32> {
  var lit = linear * p.gradient.w;
  if (p.tonemap == 1u) { lit = aces(lit); }
  return linear_to_srgb(clamp(lit, vec3<f32>(0.0), vec3<f32>(1.0)));
}

fn background(x: u32, y: u32, uv: vec2<f32>, ray: vec3<f32>) -> vec4<f32> {
  if (p.output_mode != 0u) { return vec4<f32>(0.0); }
  if (p.background_mode == 1u) { return p.background_color; }
  if (p.background_mode == 4u) {
    // The surrounding itself, as the camera sees it.
    return vec4<f32>(finish_colour(environment_background(ray)), 1.0);
  }
  if (p.background_mode == 2u) { return unpack_rgba(input_pixels[y * p.width + x]) / 255.0; }
  if (p.background_mode == 3u) {
    let t = clamp(dot(uv - vec2<f32>(0.5), p.gradient.xy) + 0.5 + p.gradient.z, 0.0, 1.0);
    return mix(p.gradient_a, p.gradient_b, t);
  }
  return vec4<f32>(0.0);
}

// What the environment lighting module reads of the frame.
fn environment_settings() -> vec4<f32> {
  return vec4<f32>(p.environment.x, p.environment.y * 6.28318531, p.environment.z, p.environment.w);
}
fn environment_key_light() -> vec4<f32> { return p.light_dir; }
fn environment_key_colour() -> vec3<f32> { return srgb_to_linear(max(p.light_color.rgb, vec3<f32>(0.0))); }

// The surface seen along `ray` on triangle `t`: (normal, view depth); depth < 0 for a miss.
struct Hit {
  normal: vec3<f32>,
  depth: f32,          // view depth
  colour: vec4<f32>,   // interpolated vertex colour
};

fn surface(t: u32, ray: vec3<f32>) -> Hit {
  let tri = triangles[t];
  let a = position_of(tri.x);
  let b = position_of(tri.y);
  let c = position_of(tri.z);
  let e1 = b - a;
  let e2 = c - a;
  let q = cross(ray, e2);
  let det = dot(e1, q);
  let face = normalize(cross(e1, e2));
  if (abs(det) < 1e-12) {
    return Hit(face, dot(a - p.camera_pos.xyz, p.camera_forward.xyz), colour_of(tri.x));
  }
  let s = p.camera_pos.xyz - a;
  let u = dot(s, q) / det;
  let r = cross(s, e1);
  let v = dot(ray, r) / det;
  let dist = dot(e2, r) / det;
  // Vertex normals are taken as they are (a back face seen past a silhouette stays turned
  // away); only the face normal of a mesh without normals is turned towards the camera.
  var n = normal_of(tri.x) * (1.0 - u - v) + normal_of(tri.y) * u + normal_of(tri.z) * v;
  if (length(n) < 1e-6) {
    n = face;
    if (dot(n, -ray) < 0.0) { n = -n; }
  }
  let colour = colour_of(tri.x) * (1.0 - u - v) + colour_of(tri.y) * u + colour_of(tri.z) * v;
  return Hit(normalize(n), dist * dot(ray, p.camera_forward.xyz), clamp(colour, vec4<f32>(0.0), vec4<f32>(1.0)));
}

// How much of the directional light reaches world point `w` with normal `n`: the share of a
// grid of taps around it that the shadow map sees (1 without shadows).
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
  let side = u32(round(sqrt(p.shadow_quality.x)));
  let radius = p.shadow_quality.y;
  var lit = 0.0;
  for (var j = 0u; j < side; j = j + 1u) {
    for (var i = 0u; i < side; i = i + 1u) {
      let o = (vec2<f32>(f32(i), f32(j)) / max(f32(side - 1u), 1.0) * 2.0 - vec2<f32>(1.0)) * radius;
      let t = vec2<i32>(floor(q + o));
      if (t.x < 0 || t.y < 0 || t.x >= i32(size) || t.y >= i32(size)) {
        lit = lit + 1.0;
        continue;
      }
      let stored = bitcast<f32>(atomicLoad(&work[4u * pixel_count() + u32(t.y) * size + u32(t.x)]));
      lit = lit + select(0.0, 1.0, d <= stored);
    }
  }
  return lit / f32(side * side);
}

// The ground catcher: the shadow of the casters on the ground rectangle, over `under`.
fn with_ground(under: vec4<f32>, ray: vec3<f32>, surface_depth: f32) -> vec4<f32> {
  if (p.ground_center.w < 0.5 || p.output_mode != 0u || abs(ray.y) < 1e-6) { return under; }
  let t = (p.ground_center.y - p.camera_pos.y) / ray.y;
  if (!(t > 0.0)) { return under; }
  let hit = p.camera_pos.xyz + ray * t;
  if (abs(hit.x - p.ground_center.x) > p.ground_extent.x ||
      abs(hit.z - p.ground_center.z) > p.ground_extent.y) {
    return under;
  }
  if (t * dot(ray, p.camera_forward.xyz) >= surface_depth) { return under; }
  let up = vec3<f32>(0.0, 1.0, 0.0);
  let shadow = p.ground_style.w * (1.0 - light_visibility(hit, up, dot(up, p.light_dir.xyz)));
  if (shadow <= 0.0) { return under; }
  let a = shadow + under.a * (1.0 - shadow);
  return vec4<f32>((p.ground_style.rgb * shadow + under.rgb * under.a * (1.0 - shadow)) / a, a);
}

fn pixel_ray(x: u32, y: u32) -> vec3<f32> {
  let uv = vec2<f32>((f32(x) + 0.5) / f32(p.width), (f32(y) + 0.5) / f32(p.height));
  let ndc = vec2<f32>(2.0 * uv.x - 1.0, 1.0 - 2.0 * uv.y);
  return normalize(p.camera_forward.xyz + p.camera_right.xyz * ndc.x * p.view.x * p.view.y +
                   p.camera_up.xyz * ndc.y * p.view.y);
}

// The straight-alpha colour of triangle t where `ray` meets it at view depth `z`.
fn shade_hit(t: u32, ray: vec3<f32>, z: f32) -> vec4<f32> {
  let sf = surface(t, ray);
  let n = sf.normal;
  if (p.output_mode == 1u) {
    return vec4<f32>(vec3<f32>(1.0 - clamp((z - p.view.z) / max(p.view.w - p.view.z, 1e-6), 0.0, 1.0)), 1.0);
  }
  if (p.output_mode == 2u) { return vec4<f32>(n * 0.5 + vec3<f32>(0.5), 1.0); }
  // The material model and its lighting (material_library.wgsl).
  let lit = shade_material(t, ray, n, sf.colour, hit_visibility(t, ray, sf));
  return vec4<f32>(finish_colour(lit.rgb), clamp(lit.a, 0.0, 1.0));
}

// The share of the directional light that reaches a receiver's surface point (1 for others).
fn hit_visibility(t: u32, ray: vec3<f32>, sf: Hit) -> f32 {
  if ((u32(objects[triangles[t].w].surface.w) & 2u) == 0u) { return 1.0; }
  return light_visibility(p.camera_pos.xyz + ray * (sf.depth / dot(ray, p.camera_forward.xyz)), sf.normal,
                          dot(sf.normal, p.light_dir.xyz));
}

// A transmissive item's fragment, refracting the frame drawn before it.
fn transmissive_hit(t: u32, ray: vec3<f32>, pixel: vec2<u32>) -> vec4<f32> {
  let sf = surface(t, ray);
  return shade_transmissive(t, ray, sf.normal, sf.colour, hit_visibility(t, ray, sf), pixel);
}

// Straight-alpha "over" of two sRGB-encoded colours, mixed in linear light.
fn over(c: vec4<f32>, under: vec4<f32>) -> vec4<f32> {
  let a = c.a + under.a * (1.0 - c.a);
  if (a <= 0.000001) { return vec4<f32>(0.0); }
  let mixed = (srgb_to_linear(c.rgb) * c.a + srgb_to_linear(under.rgb) * under.a * (1.0 - c.a)) / a;
  return vec4<f32>(linear_to_srgb(clamp(mixed, vec3<f32>(0.0), vec3<f32>(1.0))), a);
}

@compute @workgroup_size(16, 16, 1)
fn shade(@builtin(global_invocation_id) id: vec3<u32>) {
  if (id.x >= p.width || id.y >= p.height) { return; }
  let i = id.y * p.width + id.x;
  let uv = vec2<f32>((f32(id.x) + 0.5) / f32(p.width), (f32(id.y) + 0.5) / f32(p.height));
  let ray = pixel_ray(id.x, id.y);
  var out = with_ground(background(id.x, id.y, uv, ray), ray, 3.4e38);
  let hit = atomicLoad(&work[pixel_count() + i]);
  if (hit > 0u) { out = over(shade_hit(hit - 1u, ray, bitcast<f32>(atomicLoad(&work[i]))), out); }
  output_pixels[i] = pack_rgba(clamp(out, vec4<f32>(0.0), vec4<f32>(1.0)) * 255.0);
}

// One translucent item over the frame drawn so far.
@compute @workgroup_size(16, 16, 1)
fn layer_blend(@builtin(global_invocation_id) id: vec3<u32>) {
  if (id.x >= p.width || id.y >= p.height) { return; }
  let i = id.y * p.width + id.x;
  let hit = atomicLoad(&work[3u * pixel_count() + i]);
  if (hit == 0u) { return; }
  let z = bitcast<f32>(atomicLoad(&work[2u * pixel_count() + i]));
  let under = unpack_rgba(output_pixels[i]) / 255.0;
  var out = vec4<f32>(0.0);
  if (p.output_mode == 0u && object_transmission(triangles[hit - 1u].w) > 0.001) {
    out = transmissive_hit(hit - 1u, pixel_ray(id.x, id.y), id.xy);
  } else {
    out = over(shade_hit(hit - 1u, pixel_ray(id.x, id.y), z), under);
  }
  output_pixels[i] = pack_rgba(clamp(out, vec4<f32>(0.0), vec4<f32>(1.0)) * 255.0);
}
