// The previous-frame temporal effects: one invocation a pixel mixes the current frame with
// the previous frame of the same site; `mode` picks the look (0 difference, 1 feedback
// warp, 2 RGB delay, 3 pixel smear, 4 freeze/holdout, 5 slit scan; any other code copies
// the current pixel). Angles are radians, lengths pixels; the program applies the ranges of
// its slots itself. The output alpha is the current pixel's.

struct TemporalParams {
  mode: u32,
  width: u32,
  height: u32,
  flags: u32,
  a: vec4<f32>,
  b: vec4<f32>,
  c: vec4<f32>,
};

@group(0) @binding(0) var<uniform> params: TemporalParams;
@group(0) @binding(1) var<storage, read> current_pixels: array<u32>;
@group(0) @binding(2) var<storage, read> previous_pixels: array<u32>;
@group(0) @binding(3) var<storage, read_write> out_pixels: array<u32>;

fn motion(cur: vec3<f32>, prev: vec3<f32>) -> f32 {
  let d = abs(cur - prev);
  return (d.x / 255.0) * 0.2126 + (d.y / 255.0) * 0.7152 + (d.z / 255.0) * 0.0722;
}

fn step_smooth(e0: f32, e1: f32, v: f32) -> f32 {
  if (e0 >= e1) { return select(0.0, 1.0, v >= e1); }
  let t = clamp((v - e0) / (e1 - e0), 0.0, 1.0);
  return t * t * (3.0 - 2.0 * t);
}

fn prev_at(x: u32, y: u32) -> vec4<f32> {
  return unpack_rgba(previous_pixels[y * params.width + x]);
}

fn sample_bilinear(px: f32, py: f32) -> vec4<f32> {
  let x = clamp(px, 0.0, f32(params.width - 1u));
  let y = clamp(py, 0.0, f32(params.height - 1u));
  let x0 = u32(floor(x));
  let y0 = u32(floor(y));
  let x1 = min(x0 + 1u, params.width - 1u);
  let y1 = min(y0 + 1u, params.height - 1u);
  let fx = x - f32(x0);
  let fy = y - f32(y0);
  let p00 = prev_at(x0, y0);
  let top = p00 + (prev_at(x1, y0) - p00) * fx;
  let p01 = prev_at(x0, y1);
  let bottom = p01 + (prev_at(x1, y1) - p01) * fx;
  return top + (bottom - top) * fy;
}

// Halves round away from zero, as on the CPU.
fn nearest_index(v: f32, n: u32) -> u32 {
  let r = sign(v) * floor(abs(v) + 0.5);
  return u32(clamp(r, 0.0, f32(n - 1u)));
}

fn wrap01(v: f32) -> f32 {
  let p = v - trunc(v);
  return select(p, p + 1.0, p < 0.0);
}

fn mix_to(cur: vec3<f32>, goal: vec3<f32>, k: f32) -> vec3<f32> {
  return cur + (goal - cur) * k;
}

@compute @workgroup_size(16, 16, 1)
fn main(@builtin(global_invocation_id) id: vec3<u32>) {
  if (id.x >= params.width || id.y >= params.height) { return; }
  let index = id.y * params.width + id.x;
  let cur4 = unpack_rgba(current_pixels[index]);
  let cur = cur4.rgb;
  let prev = unpack_rgba(previous_pixels[index]).rgb;
  let a = params.a;
  let b = params.b;
  let c = params.c;
  let x = f32(id.x);
  let y = f32(id.y);
  var out = cur;
  switch params.mode {
    case 0u: {
      let threshold = clamp(a.x, 0.0, 1.0);
      let gain = max(a.y, 0.0);
      var m = clamp((motion(cur, prev) - threshold) * gain, 0.0, 1.0);
      if (a.w > 0.5) { m = 1.0 - m; }
      var goal = vec3<f32>(m * 255.0);
      if (b.x > 0.5) { goal = clamp(abs(cur - prev) * gain, vec3<f32>(0.0), vec3<f32>(255.0)); }
      out = mix_to(cur, goal, clamp(a.z, 0.0, 1.0));
    }
    case 1u: {
      var sx: f32;
      var sy: f32;
      if (c.x > 0.5) {
        let distance = max(c.y, 0.0);
        sx = x - cos(c.z) * distance;
        sy = y - sin(c.z) * distance;
      } else {
        let cx = f32(params.width - 1u) * 0.5;
        let cy = f32(params.height - 1u) * 0.5;
        let zoom = max(a.y, 0.05);
        let qx = (x - cx - b.x) / zoom;
        let qy = (y - cy - b.y) / zoom;
        let s = sin(-a.z);
        let k = cos(-a.z);
        sx = cx + (qx * k - qy * s);
        sy = cy + (qx * s + qy * k);
      }
      let p = sample_bilinear(sx, sy).rgb * clamp(a.w, 0.0, 1.25);
      out = mix_to(cur, p, clamp(a.x, 0.0, 1.0) * clamp(b.z, 0.0, 1.0));
    }
    case 2u: {
      let px = nearest_index(x - b.x, params.width);
      let py = nearest_index(y - b.y, params.height);
      let p = prev_at(px, py).rgb;
      let lag = clamp(a.xyz, vec3<f32>(0.0), vec3<f32>(1.0));
      out = cur + (p - cur) * lag;
    }
    case 3u: {
      let threshold = clamp(a.x, 0.0, 1.0);
      let m = step_smooth(threshold, min(1.0, threshold + 0.25), motion(cur, prev));
      let distance = max(a.y, 0.0) * m;
      let s = sample_bilinear(x - cos(a.z) * distance, y - sin(a.z) * distance).rgb;
      out = mix_to(cur, s * clamp(b.x, 0.0, 1.25), clamp(clamp(a.w, 0.0, 1.0) * m, 0.0, 1.0));
    }
    case 4u: {
      let threshold = clamp(a.x, 0.0, 1.0);
      let moving = step_smooth(threshold, min(1.0, threshold + 0.2), motion(cur, prev));
      let held = select(1.0 - moving, moving, b.x > 0.5);
      let h = clamp(held * clamp(a.y, 0.0, 1.0) * (1.0 - clamp(a.z, 0.0, 1.0)), 0.0, 1.0);
      out = mix_to(cur, prev * clamp(a.w, 0.0, 1.25), h);
    }
    case 5u: {
      let vertical = a.x > 0.5;
      let coord = select(y, x, vertical);
      let n = select(params.height, params.width, vertical);
      let t = wrap01(coord / f32(max(n, 2u) - 1u));
      let centre = wrap01(a.y + b.y);
      let width = max(a.z, 0.0001);
      var d = abs(t - centre);
      d = min(d, 1.0 - d);
      let band = 1.0 - step_smooth(width, width + max(b.x, 0.0001), d);
      out = mix_to(cur, prev, clamp(band * clamp(a.w, 0.0, 1.0), 0.0, 1.0));
    }
    default: {}
  }
  out_pixels[index] = pack_rgba(vec4<f32>(out, cur4.a));
}
