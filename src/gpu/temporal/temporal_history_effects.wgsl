// The multi-frame temporal effects: one invocation a pixel combines the current frame with
// up to 16 earlier frames of the same site, newest first; `mode` picks the look (0 long
// exposure, 1 frame echo, 2 time shear, 3 phosphor persistence; any other code copies the
// current pixel). The history is a packed list (capacity 0: frame k at slot k) or a ring
// (frame k at slot (head + capacity - k mod capacity) mod capacity). The output alpha is
// the current pixel's.

struct TemporalHistoryParams {
  mode: u32,
  width: u32,
  height: u32,
  history_count: u32,
  history_ring_head: u32,
  history_ring_capacity: u32,
  _padding_0: u32,
  _padding_1: u32,
  a: vec4<f32>,
  b: vec4<f32>,
  c: vec4<f32>,
};

@group(0) @binding(0) var<uniform> params: TemporalHistoryParams;
@group(0) @binding(1) var<storage, read> current_pixels: array<u32>;
@group(0) @binding(2) var<storage, read> history_pixels: array<u32>;
@group(0) @binding(3) var<storage, read_write> out_pixels: array<u32>;

const MAX_HISTORY_FRAMES: u32 = 16u;

fn valid(n: u32) -> u32 {
  return min(min(n, params.history_count), MAX_HISTORY_FRAMES);
}

fn frame_at(k: u32, index: u32) -> vec3<f32> {
  var slot = k;
  let capacity = params.history_ring_capacity;
  if (capacity != 0u) {
    slot = (params.history_ring_head + capacity - (k % capacity)) % capacity;
  }
  return unpack_rgba(history_pixels[slot * params.width * params.height + index]).rgb;
}

fn count_of(v: f32) -> u32 {
  return u32(max(v, 1.0));
}

fn step_smooth(e0: f32, e1: f32, v: f32) -> f32 {
  if (e0 >= e1) { return select(0.0, 1.0, v >= e1); }
  let t = clamp((v - e0) / (e1 - e0), 0.0, 1.0);
  return t * t * (3.0 - 2.0 * t);
}

fn wrap01(v: f32) -> f32 {
  let p = v - trunc(v);
  return select(p, p + 1.0, p < 0.0);
}

const BLACK = vec3<f32>(0.0);
const WHITE = vec3<f32>(255.0);

@compute @workgroup_size(16, 16, 1)
fn main(@builtin(global_invocation_id) id: vec3<u32>) {
  if (id.x >= params.width || id.y >= params.height) { return; }
  let index = id.y * params.width + id.x;
  let cur4 = unpack_rgba(current_pixels[index]);
  let cur = cur4.rgb;
  let a = params.a;
  let b = params.b;
  var out = cur;
  switch params.mode {
    case 0u: {
      let n = valid(count_of(a.x));
      if (n == 0u) { break; }
      let decay = clamp(a.y, 0.0, 1.25);
      let exposure = max(a.w, 0.0);
      let blend_mode = u32(max(b.x, 0.0));
      var acc = cur;
      if (blend_mode == 1u || blend_mode == 2u) {
        var w = decay;
        for (var k = 0u; k < n; k = k + 1u) {
          let h = frame_at(k, index) * w * exposure;
          acc = select(acc + h, max(acc, h), blend_mode == 1u);
          w = w * decay;
        }
      } else {
        var sum = cur;
        var total = 1.0;
        var w = decay * exposure;
        for (var k = 0u; k < n; k = k + 1u) {
          sum = sum + frame_at(k, index) * w;
          total = total + w;
          w = w * decay;
        }
        acc = sum / max(total, 0.0001);
      }
      out = cur + (clamp(acc, BLACK, WHITE) - cur) * clamp(a.z, 0.0, 1.0);
    }
    case 1u: {
      let n = valid(MAX_HISTORY_FRAMES);
      if (n == 0u) { break; }
      let h = frame_at(min(count_of(a.x) - 1u, n - 1u), index);
      let decay = clamp(a.z, 0.0, 1.25);
      let echo_mode = u32(max(a.w, 0.0));
      var e = h * decay;
      if (echo_mode == 1u) { e = max(cur, h * decay); }
      if (echo_mode == 2u) { e = abs(cur - h) * decay; }
      out = cur + (clamp(e, BLACK, WHITE) - cur) * clamp(a.y, 0.0, 1.0);
    }
    case 2u: {
      let n = valid(count_of(a.y));
      if (n == 0u) { break; }
      let vertical = a.x > 0.5;
      let coord = select(f32(id.y), f32(id.x), vertical);
      let m = select(params.height, params.width, vertical);
      let u = coord / f32(max(m, 2u) - 1u);
      let s = wrap01(u * max(a.z, 0.0001) + b.x);
      let slot = min(u32(floor(s * f32(n))), n - 1u);
      out = cur + (frame_at(slot, index) - cur) * clamp(a.w, 0.0, 1.0);
    }
    case 3u: {
      let n = valid(count_of(a.x));
      if (n == 0u) { break; }
      let threshold = clamp(a.y, 0.0, 1.0);
      let decay = clamp(a.z, 0.0, 1.25);
      var w = max(a.w, 0.0);
      var retained = BLACK;
      for (var k = 0u; k < n; k = k + 1u) {
        w = w * decay;
        let h = frame_at(k, index);
        let luma = (0.2126 * h.x + 0.7152 * h.y + 0.0722 * h.z) / 255.0;
        let glow = step_smooth(threshold, min(1.0, threshold + 0.25), luma);
        retained = max(retained, h * w * glow);
      }
      let phosphor = max(cur, clamp(retained, BLACK, WHITE));
      out = cur + (phosphor - cur) * clamp(b.x, 0.0, 1.0);
    }
    default: {}
  }
  out_pixels[index] = pack_rgba(vec4<f32>(out, cur4.a));
}
