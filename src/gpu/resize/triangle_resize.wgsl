// Triangle-filter resampling, vertical then horizontal, with the weights computed on the
// CPU. Every product is rounded on its own and summed by an exact single-precision addition
// done on bit patterns (non-negative normal numbers and zero), so that no multiply-add is
// fused and the bytes equal the CPU resampler's.

struct Size { width: u32, height: u32, out_width: u32, out_height: u32, }

@group(0) @binding(0) var<uniform> size: Size;
@group(0) @binding(1) var<storage, read> src: array<u32>;
@group(0) @binding(2) var<storage, read_write> scratch: array<vec4<f32>>;
@group(0) @binding(3) var<storage, read_write> dst: array<u32>;
@group(0) @binding(4) var<storage, read> spans: array<vec4<u32>>;
@group(0) @binding(5) var<storage, read> weights: array<f32>;

fn add_exact(x: u32, y: u32) -> u32 {
  let big = max(x, y);
  let small = min(x, y);
  if (small == 0u) { return big; }
  let eb = big >> 23u;
  let delta = eb - (small >> 23u);
  let mb = ((big & 0x7fffffu) | 0x800000u) << 3u;
  var ms = ((small & 0x7fffffu) | 0x800000u) << 3u;
  if (delta >= 32u) {
    ms = 1u;
  } else if (delta > 0u) {
    let shift = min(delta, 31u);
    let lost = ms & ((1u << shift) - 1u);
    ms = (ms >> shift) | select(0u, 1u, lost != 0u);
  }
  var sum = mb + ms;
  var e = eb;
  if (sum >= 0x8000000u) {
    sum = (sum >> 1u) | (sum & 1u);
    e = e + 1u;
  }
  let guard = sum & 7u;
  var m = sum >> 3u;
  if (guard > 4u || (guard == 4u && (m & 1u) == 1u)) { m = m + 1u; }
  if (m >= 0x1000000u) {
    m = m >> 1u;
    e = e + 1u;
  }
  return (e << 23u) | (m & 0x7fffffu);
}

fn add4(acc: vec4<u32>, v: vec4<f32>) -> vec4<u32> {
  let b = bitcast<vec4<u32>>(v);
  return vec4<u32>(add_exact(acc.x, b.x), add_exact(acc.y, b.y), add_exact(acc.z, b.z), add_exact(acc.w, b.w));
}

fn unpack(word: u32) -> vec4<f32> {
  return vec4<f32>(f32(word & 0xffu), f32((word >> 8u) & 0xffu), f32((word >> 16u) & 0xffu), f32(word >> 24u));
}

fn to_byte(v: f32) -> u32 {
  let c = clamp(v, 0.0, 255.0);
  let f = floor(c);
  return u32(f) + select(0u, 1u, c - f >= 0.5);
}

@compute @workgroup_size(16, 16, 1)
fn vertical(@builtin(global_invocation_id) gid: vec3<u32>) {
  if (gid.x >= size.width || gid.y >= size.out_height) { return; }
  let span = spans[gid.y];
  var acc = vec4<u32>(0u);
  for (var i = 0u; i < span.z; i = i + 1u) {
    let p = unpack(src[(span.x + i) * size.width + gid.x]) * weights[span.y + i];
    acc = add4(acc, p);
  }
  scratch[gid.y * size.width + gid.x] = bitcast<vec4<f32>>(acc);
}

@compute @workgroup_size(16, 16, 1)
fn horizontal(@builtin(global_invocation_id) gid: vec3<u32>) {
  if (gid.x >= size.out_width || gid.y >= size.out_height) { return; }
  let span = spans[size.out_height + gid.x];
  var acc = vec4<u32>(0u);
  for (var i = 0u; i < span.z; i = i + 1u) {
    let p = scratch[gid.y * size.width + span.x + i] * weights[span.y + i];
    acc = add4(acc, p);
  }
  let s = bitcast<vec4<f32>>(acc);
  dst[gid.y * size.out_width + gid.x] =
      to_byte(s.x) | (to_byte(s.y) << 8u) | (to_byte(s.z) << 16u) | (to_byte(s.w) << 24u);
}
