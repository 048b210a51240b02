// Shape: a bounded table of signed-distance primitives composited over a packed RGBA8 frame,
// source over in table order (rectangle and line boxes, ellipses, and triangles, stars and
// polygons of up to 32 vertices). A pixel that no primitive paints keeps its word.
// Composed behind the "packed-rgba" fragment.

struct ShapeParams {
  width: u32,
  height: u32,
  shape_count: u32,
  _pad: u32,
};

struct ShapePrimitive {
  geom: vec4<f32>,      // centre x, centre y, half width, half height
  misc: vec4<f32>,      // bounding half size, stroke width, cos rotation, sin rotation
  softness: vec4<f32>,  // .x feather
  color: vec4<f32>,     // red, green, blue, effective alpha (0..1)
  tags: vec4<u32>,      // kind, fill, anti-alias, vertex count
  verts: array<vec2<f32>, 32>,
};

@group(0) @binding(0) var<uniform> P: ShapeParams;
@group(0) @binding(1) var<storage, read> in_pixels: array<u32>;
@group(0) @binding(2) var<storage, read> shapes: array<ShapePrimitive>;
@group(0) @binding(3) var<storage, read_write> out_pixels: array<u32>;

fn box_distance(l: vec2<f32>, half: vec2<f32>) -> f32 {
  let q = abs(l) - half;
  return min(max(q.x, q.y), 0.0) + length(max(q, vec2<f32>(0.0)));
}

fn polygon_distance(index: u32, p: vec2<f32>) -> f32 {
  let n = min(shapes[index].tags.w, 32u);
  var best = dot(p - shapes[index].verts[0], p - shapes[index].verts[0]);
  var sign = 1.0;
  var j = n - 1u;
  for (var i = 0u; i < n; i = i + 1u) {
    let vi = shapes[index].verts[i];
    let vj = shapes[index].verts[j];
    let e = vj - vi;
    let q = p - vi;
    let len = dot(e, e);
    var t = 0.0;
    if (len > 0.0) { t = clamp(dot(q, e) / len, 0.0, 1.0); }
    let b = q - e * t;
    best = min(best, dot(b, b));
    let c1 = vi.y <= p.y;
    let c2 = vj.y > p.y;
    let c3 = e.x * q.y > e.y * q.x;
    if ((c1 && c2 && c3) || (!c1 && !c2 && !c3)) { sign = -sign; }
    j = i;
  }
  return sign * sqrt(best);
}

fn signed_distance(index: u32, l: vec2<f32>) -> f32 {
  let s = shapes[index];
  let kind = s.tags.x;
  if (kind == 0u || kind == 2u) { return box_distance(l, s.geom.zw); }
  if (kind == 1u) {
    let hx = s.geom.z;
    let hy = s.geom.w;
    if (!(hx > 0.0) || !(hy > 0.0)) { return 3.0e38; }
    let k1 = length(vec2<f32>(l.x / (hx * hx), l.y / (hy * hy)));
    if (k1 <= 1e-12) { return -min(hx, hy); }
    let k0 = length(vec2<f32>(l.x / hx, l.y / hy));
    return k0 * (k0 - 1.0) / k1;
  }
  if (s.tags.w < 3u) { return 3.0e38; }
  return polygon_distance(index, l);
}

@compute @workgroup_size(16, 16, 1)
fn main(@builtin(global_invocation_id) id: vec3<u32>) {
  if (id.x >= P.width || id.y >= P.height) { return; }
  let index = id.y * P.width + id.x;
  let word = in_pixels[index];
  var d = unpack_rgba(word) / 255.0;
  var touched = false;
  let p = vec2<f32>(f32(id.x), f32(id.y)) + 0.5;
  for (var k = 0u; k < P.shape_count; k = k + 1u) {
    let s = shapes[k];
    let delta = p - s.geom.xy;
    if (abs(delta.x) > s.misc.x || abs(delta.y) > s.misc.x) { continue; }
    let c = s.misc.z;
    let sn = s.misc.w;
    let l = vec2<f32>(delta.x * c + delta.y * sn, -delta.x * sn + delta.y * c);
    var sd = signed_distance(k, l);
    let stroke = s.misc.y;
    if (s.tags.y == 0u && s.tags.x != 2u) { sd = abs(sd + stroke / 2.0) - stroke / 2.0; }
    var cover = 0.0;
    let f = s.softness.x;
    if (f > 0.0) {
      let t = clamp((f - sd) / (2.0 * f), 0.0, 1.0);
      cover = t * t * (3.0 - 2.0 * t);
    } else if (s.tags.z != 0u) {
      cover = clamp(0.5 - sd, 0.0, 1.0);
    } else if (sd <= 0.0) {
      cover = 1.0;
    }
    let a = cover * s.color.a;
    if (!(cover > 0.0) || !(a > 0.0001)) { continue; }
    // Straight colours over straight colours: the pixel under the shape counts by its alpha
    // (over an opaque pixel, the plain mix by a).
    let alpha = 1.0 - (1.0 - d.a) * (1.0 - a);
    d = vec4<f32>((s.color.rgb * a + d.rgb * d.a * (1.0 - a)) / alpha, alpha);
    touched = true;
  }
  if (!touched) {
    out_pixels[index] = word;
    return;
  }
  out_pixels[index] = pack_rgba(clamp(d, vec4<f32>(0.0), vec4<f32>(1.0)) * 255.0);
}
