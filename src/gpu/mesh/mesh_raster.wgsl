// The mesh raster of 3D scenes, in compute passes over storage buffers.
//
// `clear` resets the depth and triangle-id buffers; `raster_depth` runs one invocation per
// triangle and keeps the nearest view depth of every covered pixel centre (the depth's f32
// bits, which order like the depths since they are positive); `raster_id` runs the same
// coverage again and marks, at the pixels where the triangle holds the nearest depth, its
// number + 1 (the largest on ties, so the result does not depend on the order invocations
// run in); `shade` intersects each pixel's ray with its triangle, interpolates the normal and
// lights the surface in linear light (first directional light, ambient light and the
// environment's irradiance and prefiltered reflection), then applies
// exposure, the optional ACES fit and sRGB encoding, over the background. Triangles with a
// vertex nearer than the near plane are left out.

struct RasterParams {
  width: u32,
  height: u32,
  triangle_count: u32,
  output_mode: u32,      // 0 beauty, 1 depth, 2 normals
  background_mode: u32,  // 0 transparent, 1 solid, 2 input, 3 gradient
  tonemap: u32,          // 0 none, 1 ACES
  groups_x: u32,
  pad: u32,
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
};

struct MeshObject {
  base_color: vec4<f32>,  // sRGB, alpha = opacity
  surface: vec4<f32>,     // roughness, metallic, specular, 0
};

@group(0) @binding(0) var<uniform> p: RasterParams;
@group(0) @binding(1) var<storage, read> positions: array<vec4<f32>>;
@group(0) @binding(2) var<storage, read> normals: array<vec4<f32>>;
@group(0) @binding(3) var<storage, read> triangles: array<vec4<u32>>;  // a, b, c, object
@group(0) @binding(4) var<storage, read> objects: array<MeshObject>;
@group(0) @binding(5) var<storage, read> input_pixels: array<u32>;
@group(0) @binding(6) var<storage, read_write> depth: array<atomic<u32>>;
@group(0) @binding(7) var<storage, read_write> ids: array<atomic<u32>>;
@group(0) @binding(8) var<storage, read_write> output_pixels: array<u32>;
// The irradiance map, then the specular levels from the largest, rows top to bottom.
@group(0) @binding(9) var<storage, read> environment_texels: array<vec4<f32>>;

const kFar: u32 = 0x7f800000u;  // +infinity: nothing drawn

@compute @workgroup_size(16, 16, 1)
fn clear(@builtin(global_invocation_id) id: vec3<u32>) {
  if (id.x >= p.width || id.y >= p.height) { return; }
  let i = id.y * p.width + id.x;
  atomicStore(&depth[i], kFar);
  atomicStore(&ids[i], 0u);
}

// Screen position (pixels) and view depth of a world point.
fn project(w: vec3<f32>) -> vec3<f32> {
  let v = w - p.camera_pos.xyz;
  let z = dot(v, p.camera_forward.xyz);
  let x = dot(v, p.camera_right.xyz) / (z * p.view.y * p.view.x);
  let y = dot(v, p.camera_up.xyz) / (z * p.view.y);
  return vec3<f32>((x * 0.5 + 0.5) * f32(p.width), (0.5 - y * 0.5) * f32(p.height), z);
}

fn edge(a: vec2<f32>, b: vec2<f32>, c: vec2<f32>) -> f32 {
  return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

fn rasterise(t: u32, mark: bool) {
  let tri = triangles[t];
  let a = project(positions[tri.x].xyz);
  let b = project(positions[tri.y].xyz);
  let c = project(positions[tri.z].xyz);
  let near = p.view.z;
  if (!(a.z >= near && b.z >= near && c.z >= near)) { return; }
  let area = edge(a.xy, b.xy, c.xy);
  if (!(abs(area) > 1e-9)) { return; }
  let lo = max(floor(min(min(a.xy, b.xy), c.xy) - vec2<f32>(0.5)), vec2<f32>(0.0));
  let hi = min(ceil(max(max(a.xy, b.xy), c.xy) - vec2<f32>(0.5)),
               vec2<f32>(f32(p.width) - 1.0, f32(p.height) - 1.0));
  if (lo.x > hi.x || lo.y > hi.y) { return; }
  let x0 = u32(lo.x);
  let x1 = u32(hi.x);
  let y0 = u32(lo.y);
  let y1 = u32(hi.y);
  let inv_area = 1.0 / area;
  // A triangle whose vertex normals turn away from the camera loses depth ties, so that the
  // back faces of closed meshes never show through at their silhouettes.
  let centre = (positions[tri.x].xyz + positions[tri.y].xyz + positions[tri.z].xyz) / 3.0;
  let facing = normals[tri.x].xyz + normals[tri.y].xyz + normals[tri.z].xyz;
  let bias = select(0u, 64u, dot(facing, p.camera_pos.xyz - centre) < 0.0);
  for (var y = y0; y <= y1; y = y + 1u) {
    for (var x = x0; x <= x1; x = x + 1u) {
      let s = vec2<f32>(f32(x) + 0.5, f32(y) + 0.5);
      let w0 = edge(b.xy, c.xy, s) * inv_area;
      let w1 = edge(c.xy, a.xy, s) * inv_area;
      let w2 = edge(a.xy, b.xy, s) * inv_area;
      if (w0 < 0.0 || w1 < 0.0 || w2 < 0.0) { continue; }
      let z = 1.0 / (w0 / a.z + w1 / b.z + w2 / c.z);
      if (!(z <= p.view.w)) { continue; }
      let key = bitcast<u32>(z) + bias;
      let i = y * p.width + x;
      if (mark) {
        if (atomicLoad(&depth[i]) == key) { atomicMax(&ids[i], t + 1u); }
      } else {
        atomicMin(&depth[i], key);
      }
    }
  }
}

@compute @workgroup_size(64, 1, 1)
fn raster_depth(@builtin(global_invocation_id) id: vec3<u32>) {
  let t = id.y * p.groups_x * 64u + id.x;
  if (t >= p.triangle_count) { return; }
  rasterise(t, false);
}

@compute @workgroup_size(64, 1, 1)
fn raster_id(@builtin(global_invocation_id) id: vec3<u32>) {
  let t = id.y * p.groups_x * 64u + id.x;
  if (t >= p.triangle_count) { return; }
  rasterise(t, true);
}

fn background(x: u32, y: u32, uv: vec2<f32>) -> vec4<f32> {
  if (p.output_mode != 0u) { return vec4<f32>(0.0); }
  if (p.background_mode == 1u) { return p.background_color; }
  if (p.background_mode == 2u) { return unpack_rgba(input_pixels[y * p.width + x]) / 255.0; }
  if (p.background_mode == 3u) {
    let t = clamp(dot(uv - vec2<f32>(0.5), p.gradient.xy) + 0.5 + p.gradient.z, 0.0, 1.0);
    return mix(p.gradient_a, p.gradient_b, t);
  }
  return vec4<f32>(0.0);
}

// Bilinear lookup of direction `d` in the equirectangular map of w x h texels at `offset`:
// around the seam in u, clamped at the poles in v.
fn environment_at(offset: u32, w: u32, h: u32, d: vec3<f32>) -> vec3<f32> {
  let u = fract(0.5 + atan2(d.x, d.z) / 6.28318531 - p.environment.y);
  let v = acos(clamp(d.y, -1.0, 1.0)) / 3.14159265;
  let x = f32(w) * u - 0.5;
  let y = f32(h) * v - 0.5;
  let x0 = floor(x);
  let y0 = floor(y);
  let fx = x - x0;
  let fy = y - y0;
  let c0 = u32((i32(x0) % i32(w) + i32(w)) % i32(w));
  let c1 = (c0 + 1u) % w;
  let r0 = u32(clamp(i32(y0), 0, i32(h) - 1));
  let r1 = u32(clamp(i32(y0) + 1, 0, i32(h) - 1));
  let top = mix(environment_texels[offset + r0 * w + c0].rgb, environment_texels[offset + r0 * w + c1].rgb, fx);
  let bottom = mix(environment_texels[offset + r1 * w + c0].rgb, environment_texels[offset + r1 * w + c1].rgb, fx);
  return mix(top, bottom, fy);
}

fn irradiance_at(n: vec3<f32>) -> vec3<f32> {
  return environment_at(0u, u32(p.environment_size.x), u32(p.environment_size.y), n);
}

// The specular level `level` (0 the base); levels halve down to one texel per axis.
fn specular_level_at(level: u32, d: vec3<f32>) -> vec3<f32> {
  var offset = u32(p.environment_size.x) * u32(p.environment_size.y);
  var w = u32(p.environment_size.z);
  var h = u32(p.environment_size.w);
  for (var i = 0u; i < level; i = i + 1u) {
    offset = offset + w * h;
    w = max(w / 2u, 1u);
    h = max(h / 2u, 1u);
  }
  return environment_at(offset, w, h, d);
}

fn specular_at(roughness: f32, d: vec3<f32>) -> vec3<f32> {
  let level = clamp(roughness, 0.0, 1.0) * p.environment.z;
  let lo = u32(floor(level));
  let hi = min(lo + 1u, u32(p.environment.z));
  return mix(specular_level_at(lo, d), specular_level_at(hi, d), level - floor(level));
}

// The surface seen along `ray` on triangle `t`: (normal, view depth); depth < 0 for a miss.
fn surface(t: u32, ray: vec3<f32>) -> vec4<f32> {
  let tri = triangles[t];
  let a = positions[tri.x].xyz;
  let b = positions[tri.y].xyz;
  let c = positions[tri.z].xyz;
  let e1 = b - a;
  let e2 = c - a;
  let q = cross(ray, e2);
  let det = dot(e1, q);
  let face = normalize(cross(e1, e2));
  if (abs(det) < 1e-12) { return vec4<f32>(face, dot(a - p.camera_pos.xyz, p.camera_forward.xyz)); }
  let s = p.camera_pos.xyz - a;
  let u = dot(s, q) / det;
  let r = cross(s, e1);
  let v = dot(ray, r) / det;
  let dist = dot(e2, r) / det;
  // Vertex normals are taken as they are (a back face seen past a silhouette stays turned
  // away); only the face normal of a mesh without normals is turned towards the camera.
  var n = normals[tri.x].xyz * (1.0 - u - v) + normals[tri.y].xyz * u + normals[tri.z].xyz * v;
  if (length(n) < 1e-6) {
    n = face;
    if (dot(n, -ray) < 0.0) { n = -n; }
  }
  n = normalize(n);
  return vec4<f32>(n, dist * dot(ray, p.camera_forward.xyz));
}

@compute @workgroup_size(16, 16, 1)
fn shade(@builtin(global_invocation_id) id: vec3<u32>) {
  if (id.x >= p.width || id.y >= p.height) { return; }
  let i = id.y * p.width + id.x;
  let uv = vec2<f32>((f32(id.x) + 0.5) / f32(p.width), (f32(id.y) + 0.5) / f32(p.height));
  let bg = background(id.x, id.y, uv);
  let hit = atomicLoad(&ids[i]);
  var out = bg;
  if (hit > 0u) {
    let ndc = vec2<f32>(2.0 * uv.x - 1.0, 1.0 - 2.0 * uv.y);
    let ray = normalize(p.camera_forward.xyz + p.camera_right.xyz * ndc.x * p.view.x * p.view.y +
                        p.camera_up.xyz * ndc.y * p.view.y);
    let t = hit - 1u;
    let sf = surface(t, ray);
    let n = sf.xyz;
    let object = objects[triangles[t].w];
    var colour = vec3<f32>(0.0);
    var alpha = 1.0;
    if (p.output_mode == 1u) {
      let z = bitcast<f32>(atomicLoad(&depth[i]));
      colour = vec3<f32>(1.0 - clamp((z - p.view.z) / max(p.view.w - p.view.z, 1e-6), 0.0, 1.0));
    } else if (p.output_mode == 2u) {
      colour = n * 0.5 + vec3<f32>(0.5);
    } else {
      let base = srgb_to_linear(object.base_color.rgb);
      let metallic = clamp(object.surface.y, 0.0, 1.0);
      let l = p.light_dir.xyz;
      let light = srgb_to_linear(p.light_color.rgb) * p.light_dir.w;
      let ambient = srgb_to_linear(p.ambient.rgb) * p.ambient.w;
      let diffuse = max(dot(n, l), 0.0);
      let r = clamp(object.surface.x, 0.02, 1.0);
      let half_dir = normalize(l - ray);
      let spec = pow(max(dot(n, half_dir), 0.0), mix(96.0, 8.0, r)) * object.surface.z;
      let spec_colour = mix(vec3<f32>(1.0), base, metallic);
      var lit = base * (1.0 - metallic) * (ambient + light * diffuse) + spec_colour * light * spec;
      if (p.environment.x > 0.0) {
        let reflected = reflect(ray, n);
        lit = lit + base * (1.0 - metallic) * irradiance_at(n) * p.environment.x +
              spec_colour * specular_at(r, reflected) * object.surface.z * p.environment.x;
      }
      lit = lit * p.gradient.w;
      if (p.tonemap == 1u) { lit = aces(lit); }
      colour = linear_to_srgb(clamp(lit, vec3<f32>(0.0), vec3<f32>(1.0)));
      alpha = clamp(object.base_color.a, 0.0, 1.0);
    }
    let out_a = alpha + bg.a * (1.0 - alpha);
    if (out_a <= 0.000001) {
      out = vec4<f32>(0.0);
    } else {
      out = vec4<f32>((colour * alpha + bg.rgb * bg.a * (1.0 - alpha)) / out_a, out_a);
    }
  }
  output_pixels[i] = pack_rgba(clamp(out, vec4<f32>(0.0), vec4<f32>(1.0)) * 255.0);
}
