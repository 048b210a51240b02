// The displacement and shading of the texture displacement programs, behind a map function
// of each program's own, `td_raw(x, y)` (the raw map value in 0..1 at a frame pixel): the
// smoothed map, the offset by the scalar, gradient or curl rule, the bilinear sample with
// the boundary and the optional glass finish. Reads `params` (the 160-byte block),
// `in_pixels` and `out_pixels` and the helpers of warp_common.wgsl.

fn td_channel(c: vec4<f32>, channel: u32) -> f32 {
  switch (channel) {
    case 1u: { return c.r / 255.0; }
    case 2u: { return c.g / 255.0; }
    case 3u: { return c.b / 255.0; }
    case 4u: { return c.a / 255.0; }
    default: { return (0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b) / 255.0; }
  }
}

fn td_map(x: i32, y: i32) -> f32 {
  let r = i32(params.params_c.x);
  if (r == 0) { return td_raw(x, y); }
  var sum = 0.0;
  for (var v = -r; v <= r; v = v + 1) {
    for (var u = -r; u <= r; u = u + 1) { sum = sum + td_raw(x + u, y + v); }
  }
  return sum / f32((2 * r + 1) * (2 * r + 1));
}

fn td_sample(p: vec2<f32>) -> vec4<f32> {
  let boundary = u32(params.params_b.x);
  let size = frame_size();
  if (boundary == 2u && !(p.x >= 0.0 && p.y >= 0.0 && p.x <= size.x - 1.0 && p.y <= size.y - 1.0)) {
    return vec4<f32>(0.0);
  }
  var q = p;
  if (q.x != q.x) { q.x = 0.0; }
  if (q.y != q.y) { q.y = 0.0; }
  q = clamp(q, vec2<f32>(-2147483648.0), vec2<f32>(2147483520.0));
  let base = floor(q);
  let t = q - base;
  let x0 = i32(base.x);
  let y0 = i32(base.y);
  var xs = vec2<i32>(x0, x0 + 1);
  var ys = vec2<i32>(y0, y0 + 1);
  if (boundary == 1u) {
    let w = i32(params.width);
    let h = i32(params.height);
    xs = vec2<i32>(((xs.x % w) + w) % w, ((xs.y % w) + w) % w);
    ys = vec2<i32>(((ys.x % h) + h) % h, ((ys.y % h) + h) % h);
  }
  let top = mix(fetch(xs.x, ys.x), fetch(xs.y, ys.x), t.x);
  let bottom = mix(fetch(xs.x, ys.y), fetch(xs.y, ys.y), t.x);
  return mix(top, bottom, t.y);
}

fn td_blurred(p: vec2<f32>, blur: f32) -> vec4<f32> {
  if (blur <= 0.05) { return td_sample(p); }
  let r = min(blur, 10.0);
  var sum = 0.42 * td_sample(p);
  var steps = array<vec2<f32>, 4>(vec2<f32>(1.0, 0.0), vec2<f32>(-1.0, 0.0), vec2<f32>(0.0, 1.0),
                                  vec2<f32>(0.0, -1.0));
  for (var k = 0; k < 4; k = k + 1) { sum = sum + 0.145 * td_sample(p + steps[k] * r); }
  return sum;
}

fn texture_displacement(x: u32, y: u32) -> vec4<f32> {
  let ix = i32(x);
  let iy = i32(y);
  let strength = params.params_a.x;
  let mode = u32(params.params_a.w);
  let glass = params.params_f.w > 0.5;
  // The smoothed map at the pixel and its four neighbours, in one loop so that the map code
  // appears once in the program: 0 centre, 1 right, 2 left, 3 below, 4 above.
  var m: array<f32, 5>;
  var offsets = array<vec2<i32>, 5>(vec2<i32>(0, 0), vec2<i32>(1, 0), vec2<i32>(-1, 0),
                                    vec2<i32>(0, 1), vec2<i32>(0, -1));
  for (var k = 0; k < 5; k = k + 1) {
    let wanted = (k == 0 && mode == 0u) || (k > 0 && (mode != 0u || glass));
    if (!wanted) { continue; }
    m[k] = td_map(ix + offsets[k].x, iy + offsets[k].y);
  }
  let g = vec2<f32>(m[1] - m[2], m[3] - m[4]);
  var o = vec2<f32>(0.0);
  if (mode == 0u) {
    let d = (m[0] - 0.5) * 2.0 * strength;
    o = d * vec2<f32>(cos(params.params_a.y), sin(params.params_a.y));
  } else if (mode == 1u) {
    o = g * strength;
  } else {
    let len = max(length(g), 0.0001);
    let amp = sqrt(min(len, 1.0));
    o = vec2<f32>(g.y / len, -g.x / len) * strength * amp;
  }
  let p = vec2<f32>(f32(x), f32(y));
  if (!glass) { return td_sample(p + o); }
  let e = params.params_e;
  let split = 0.24 * e.x;
  let blur = 4.0 * e.y;
  var taps: array<vec4<f32>, 3>;
  for (var c = 0; c < 3; c = c + 1) {
    taps[c] = td_blurred(p + o * (1.0 + split * f32(1 - c)), blur);
  }
  let ns = clamp(strength / 48.0, 0.0, 4.0);
  let nv = vec3<f32>(-g.x * ns, -g.y * ns, 1.0);
  let n = nv / max(length(nv), 0.000001);
  let lv = vec3<f32>(params.params_f.y, params.params_f.z, 0.62);
  let l = lv / max(length(lv), 0.000001);
  let diffuse = max(dot(n, l), 0.0);
  let hv = vec3<f32>(l.x, l.y, l.z + 1.0);
  let hh = hv / max(length(hv), 0.000001);
  let shine = pow(max(dot(n, hh), 0.0), 18.0 + 72.0 * (1.0 - e.y)) * e.z;
  let fres = pow(1.0 - max(n.z, 0.0), 2.2) * e.w;
  var a = 1.0;
  if (params.params_f.x > 0.0) { a = params.params_f.x; }
  let shade = clamp(a + (1.0 - a) * diffuse, 0.0, 1.12);
  let highlight = clamp(0.65 * shine + 0.45 * fres, 0.0, 0.46);
  let c = vec3<f32>(taps[0].r, taps[1].g, taps[2].b) * shade;
  return vec4<f32>(c + (vec3<f32>(255.0) - c) * highlight,
                   clamp((taps[0].a + taps[1].a + taps[2].a) / 3.0, 0.0, 255.0));
}

@compute @workgroup_size(16, 16, 1)
fn main(@builtin(global_invocation_id) id: vec3<u32>) {
  if (id.x >= params.width || id.y >= params.height) { return; }
  out_pixels[id.y * params.width + id.x] = pack_rgba(texture_displacement(id.x, id.y));
}
