// Liquify: every output pixel sums the Gaussian-weighted displacements of the brush anchors
// near it (forward warp, twirl, pucker, bloat), maps the source position by the boundary
// and samples it, nearest or bilinear. The same walk as the CPU liquify kernel.
// Composed behind the "packed-rgba" fragment (unpack_rgba, pack_rgba).

struct LiquifyParams {
  width: u32,
  height: u32,
  anchor_count: u32,
  boundary: u32,
  bilinear: u32,
  _pad0: u32,
  _pad1: u32,
  _pad2: u32,
};

struct LiquifyAnchor {
  kind_meta: vec4<u32>,
  center_push: vec4<f32>,
  strength_params: vec4<f32>,
};

@group(0) @binding(0) var<uniform> params: LiquifyParams;
@group(0) @binding(1) var<storage, read> in_pixels: array<u32>;
@group(0) @binding(2) var<storage, read_write> out_pixels: array<u32>;
@group(0) @binding(3) var<storage, read> anchors: array<LiquifyAnchor>;

fn bound(s: f32, n: f32) -> f32 {
  if (n <= 0.0) { return 0.0; }
  if (params.boundary == 1u) {
    var r = s - n * floor(s / n);
    if (r >= n) { r = 0.0; }
    return r;
  }
  if (params.boundary == 2u) {
    let m = s - 2.0 * n * floor(s / (2.0 * n));
    if (m < n) { return m; }
    return clamp(2.0 * n - 1.0 - m, 0.0, n - 1.0);
  }
  return clamp(s, 0.0, n - 1.0);
}

fn fetch(x: i32, y: i32) -> vec4<f32> {
  let cx = u32(clamp(x, 0, i32(params.width) - 1));
  let cy = u32(clamp(y, 0, i32(params.height) - 1));
  return unpack_rgba(in_pixels[cy * params.width + cx]);
}

@compute @workgroup_size(16, 16, 1)
fn main(@builtin(global_invocation_id) id: vec3<u32>) {
  if (id.x >= params.width || id.y >= params.height) { return; }
  let p = vec2<f32>(f32(id.x), f32(id.y));
  var d = vec2<f32>(0.0);
  for (var i = 0u; i < params.anchor_count; i = i + 1u) {
    let a = anchors[i];
    let e = p - a.center_push.xy;
    let q = dot(e, e);
    let sp = a.strength_params;
    if (q > sp.w) { continue; }
    var w = exp(-q * sp.y);
    if (q > sp.z) {
      let t = clamp((q - sp.z) / max(sp.w - sp.z, 0.000001), 0.0, 1.0);
      w = w * (1.0 - t * t * (3.0 - 2.0 * t));
    }
    switch (a.kind_meta.x) {
      case 0u: { d = d - a.center_push.zw * w; }
      case 1u: {
        let th = sp.x * w;
        let r = vec2<f32>(cos(th) * e.x - sin(th) * e.y, sin(th) * e.x + cos(th) * e.y);
        d = d + (r - e);
      }
      case 2u: { d = d + e * (sp.x * w); }
      case 3u: { d = d - e * (sp.x * w); }
      default: {}
    }
  }
  let w = f32(params.width);
  let h = f32(params.height);
  let s = vec2<f32>(bound(p.x + d.x, w), bound(p.y + d.y, h));
  let x0 = clamp(i32(floor(s.x)), 0, i32(params.width) - 1);
  let y0 = clamp(i32(floor(s.y)), 0, i32(params.height) - 1);
  let index = id.y * params.width + id.x;
  if (params.bilinear == 0u) {
    out_pixels[index] = pack_rgba(fetch(x0, y0));
    return;
  }
  let x1 = min(x0 + 1, i32(params.width) - 1);
  let y1 = min(y0 + 1, i32(params.height) - 1);
  let fx = clamp(s.x - f32(x0), 0.0, 1.0);
  let fy = clamp(s.y - f32(y0), 0.0, 1.0);
  let top = mix(fetch(x0, y0), fetch(x1, y0), fx);
  let bottom = mix(fetch(x0, y1), fetch(x1, y1), fx);
  out_pixels[index] = pack_rgba(mix(top, bottom, fy));
}
