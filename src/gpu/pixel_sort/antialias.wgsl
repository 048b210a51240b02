// Path antialiasing of a sorted frame against its unsorted source: boundary pixels blend
// their red, green and blue toward a directional average of the 3 x 3 neighbourhood.
struct Params {
  width: u32,
  height: u32,
  strength: f32,
  _pad0: f32,
};

@group(0) @binding(0) var<uniform> params: Params;
@group(0) @binding(1) var<storage, read> source_pixels: array<u32>;
@group(0) @binding(2) var<storage, read> sorted_pixels: array<u32>;
@group(0) @binding(3) var<storage, read_write> out_pixels: array<u32>;

const EDGE_THRESHOLD: f32 = 0.025;
const MAX_EDGE_BLEND: f32 = 0.72;

fn clamp_x(x: i32) -> i32 { return clamp(x, 0, max(i32(params.width) - 1, 0)); }
fn clamp_y(y: i32) -> i32 { return clamp(y, 0, max(i32(params.height) - 1, 0)); }
fn at(x: i32, y: i32) -> u32 { return u32(clamp_y(y)) * params.width + u32(clamp_x(x)); }
fn luma(p: vec4<f32>) -> f32 { return 0.2126 * p.x + 0.7152 * p.y + 0.0722 * p.z; }

fn change_mask(x: i32, y: i32) -> f32 {
  let i = at(x, y);
  let s = unpack_rgba(source_pixels[i]);
  let t = unpack_rgba(sorted_pixels[i]);
  let luma_delta = abs(luma(t) - luma(s)) / 255.0;
  let d = abs(t - s);
  let colour_delta = (d.x + d.y + d.z) / 765.0;
  return clamp(max(luma_delta, 0.7 * colour_delta), 0.0, 1.0);
}

fn sorted_at(x: i32, y: i32) -> vec4<f32> { return unpack_rgba(sorted_pixels[at(x, y)]); }
fn contrast(a: vec4<f32>, b: vec4<f32>) -> f32 { return abs(luma(a) - luma(b)) / 255.0; }

fn smooth_step(e0: f32, e1: f32, v: f32) -> f32 {
  let u = clamp((v - e0) / (e1 - e0), 0.0, 1.0);
  return u * u * (3.0 - 2.0 * u);
}

@compute @workgroup_size(16, 16, 1)
fn main(@builtin(global_invocation_id) gid: vec3<u32>) {
  if (gid.x >= params.width || gid.y >= params.height) {
    return;
  }
  let x = i32(gid.x);
  let y = i32(gid.y);
  let index = gid.y * params.width + gid.x;
  let q_packed = sorted_pixels[index];
  if (params.strength <= 0.0) {
    out_pixels[index] = q_packed;
    return;
  }
  let ml = change_mask(x - 1, y);
  let mr = change_mask(x + 1, y);
  let mu = change_mask(x, y - 1);
  let md = change_mask(x, y + 1);
  let mul = change_mask(x - 1, y - 1);
  let mur = change_mask(x + 1, y - 1);
  let mdl = change_mask(x - 1, y + 1);
  let mdr = change_mask(x + 1, y + 1);
  let mc = change_mask(x, y);
  let mask_avg = (mc + ml + mr + mu + md + mul + mur + mdl + mdr) / 9.0;
  let mx = max(max(max(mc, ml), max(mr, mu)), max(max(md, mul), max(mur, max(mdl, mdr))));
  let mn = min(min(min(mc, ml), min(mr, mu)), min(min(md, mul), min(mur, min(mdl, mdr))));
  let mask_span = clamp(mx - mn, 0.0, 1.0);
  let change_gate = smooth_step(0.015, 0.12, max(mc, mask_avg));
  let edge_gate = clamp(max(change_gate, mask_span), 0.0, 1.0);
  let l = sorted_at(x - 1, y);
  let r = sorted_at(x + 1, y);
  let u = sorted_at(x, y - 1);
  let d = sorted_at(x, y + 1);
  let ul = sorted_at(x - 1, y - 1);
  let ur = sorted_at(x + 1, y - 1);
  let dl = sorted_at(x - 1, y + 1);
  let dr = sorted_at(x + 1, y + 1);
  let h_edge = max(abs(ml - mr), contrast(l, r) * 0.85 * edge_gate);
  let v_edge = max(abs(mu - md), contrast(u, d) * 0.85 * edge_gate);
  let d1_edge = max(abs(mul - mdr), contrast(ul, dr) * 0.85 * edge_gate);
  let d2_edge = max(abs(mur - mdl), contrast(ur, dl) * 0.85 * edge_gate);
  let edge = max(max(h_edge, v_edge), max(d1_edge, d2_edge));
  if (edge <= EDGE_THRESHOLD && mask_span <= EDGE_THRESHOLD) {
    out_pixels[index] = q_packed;
    return;
  }
  var directional: vec4<f32>;
  if (h_edge >= v_edge && h_edge >= d1_edge && h_edge >= d2_edge) {
    directional = (l + r) * 0.5;
  } else if (v_edge >= d1_edge && v_edge >= d2_edge) {
    directional = (u + d) * 0.5;
  } else if (d1_edge >= d2_edge) {
    directional = (ul + dr) * 0.5;
  } else {
    directional = (ur + dl) * 0.5;
  }
  let q = unpack_rgba(q_packed);
  let local = (q * 4.0 + (l + r + u + d) * 2.0 + ul + ur + dl + dr) * (1.0 / 16.0);
  let candidate = local * 0.45 + directional * 0.55;
  let edge_weight = clamp((edge - 0.025) / 0.975, 0.0, 1.0);
  let blend = params.strength * edge_weight * MAX_EDGE_BLEND;
  var f = q * (1.0 - blend) + candidate * blend;
  f.w = q.w;
  out_pixels[index] = pack_rgba(clamp(f, vec4<f32>(0.0), vec4<f32>(255.0)));
}
