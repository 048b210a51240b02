// Triangulation: each pixel takes the colour under the centroid of the first triangle that
// contains its centre, optionally shaded as a pyramid and outlined.
struct TriangulationParams {
  width: u32,
  height: u32,
  triangle_count: u32,
  flags: u32,
  depth: f32,
  _pad0: f32,
  _pad1: f32,
  _pad2: f32,
  light: vec4<f32>,
  half_vec: vec4<f32>,
  edge_color: vec4<f32>,
};

struct Triangle {
  a: vec4<f32>,
  b: vec4<f32>,
};

@group(0) @binding(0) var<uniform> params: TriangulationParams;
@group(0) @binding(1) var<storage, read> in_pixels: array<u32>;
@group(0) @binding(2) var<storage, read> triangles: array<Triangle>;
@group(0) @binding(3) var<storage, read_write> out_pixels: array<u32>;

fn edge_fn(p: vec2<f32>, u: vec2<f32>, v: vec2<f32>) -> f32 {
  return (p.x - v.x) * (u.y - v.y) - (u.x - v.x) * (p.y - v.y);
}

fn segment_distance(p: vec2<f32>, a: vec2<f32>, b: vec2<f32>) -> f32 {
  let d = b - a;
  let len2 = dot(d, d);
  var t = 0.0;
  if (len2 >= 1e-12) {
    t = clamp(dot(p - a, d) / len2, 0.0, 1.0);
  }
  return length(a + t * d - p);
}

@compute @workgroup_size(16, 16, 1)
fn main(@builtin(global_invocation_id) gid: vec3<u32>) {
  if (gid.x >= params.width || gid.y >= params.height) {
    return;
  }
  let index = gid.y * params.width + gid.x;
  let p = vec2<f32>(f32(gid.x) + 0.5, f32(gid.y) + 0.5);
  for (var i = 0u; i < params.triangle_count; i = i + 1u) {
    let t = triangles[i];
    let a = t.a.xy;
    let b = t.a.zw;
    let c = t.b.xy;
    let d1 = edge_fn(p, a, b);
    let d2 = edge_fn(p, b, c);
    let d3 = edge_fn(p, c, a);
    let neg = d1 < 0.0 || d2 < 0.0 || d3 < 0.0;
    let pos = d1 > 0.0 || d2 > 0.0 || d3 > 0.0;
    if (neg && pos) {
      continue;
    }
    let col = u32(min(max(t.b.z, 0.0), f32(params.width - 1u)));
    let row = u32(min(max(t.b.w, 0.0), f32(params.height - 1u)));
    var colour = unpack_rgba(in_pixels[row * params.width + col]);
    if ((params.flags & 2u) != 0u && params.depth > 0.0) {
      let den = (b.y - c.y) * (a.x - c.x) + (c.x - b.x) * (a.y - c.y);
      if (abs(den) >= 1e-9) {
        let wa = ((b.y - c.y) * (p.x - c.x) + (c.x - b.x) * (p.y - c.y)) / den;
        let wb = ((c.y - a.y) * (p.x - c.x) + (a.x - c.x) * (p.y - c.y)) / den;
        let wc = 1.0 - wa - wb;
        let grad_a = vec2<f32>((b.y - c.y) / den, (c.x - b.x) / den);
        let grad_b = vec2<f32>((c.y - a.y) / den, (a.x - c.x) / den);
        var g = -(grad_a + grad_b);
        if (wa <= wb && wa <= wc) {
          g = grad_a;
        } else if (wb <= wc) {
          g = grad_b;
        }
        let scale = max((length(b - a) + length(c - b) + length(a - c)) / 3.0, 1.0);
        let slope = params.depth * scale * 1.1;
        let n = normalize(vec3<f32>(-3.0 * slope * g.x, -3.0 * slope * g.y, 1.0));
        var shade = 0.45 + 0.55 * max(dot(n, params.light.xyz), 0.0);
        let specular = pow(max(dot(n, params.half_vec.xyz), 0.0), 30.0) * params.depth * 0.45;
        let apex = clamp(3.0 * min(wa, min(wb, wc)), 0.0, 1.0);
        shade = shade + pow(apex, 1.5) * params.depth * 0.08;
        let rgb = clamp(colour.xyz * shade + vec3<f32>(specular * 255.0), vec3<f32>(0.0), vec3<f32>(255.0));
        colour = vec4<f32>(rgb, colour.w);
      }
    }
    if ((params.flags & 1u) != 0u) {
      let dist = min(segment_distance(p, a, b), min(segment_distance(p, b, c), segment_distance(p, c, a)));
      if (dist < 0.7) {
        colour = params.edge_color;
      }
    }
    out_pixels[index] = pack_rgba(colour);
    return;
  }
  out_pixels[index] = 0u;
}
