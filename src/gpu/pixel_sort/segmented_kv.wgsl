// Stable key/value sort of contiguous segments: one workgroup sorts one segment of at most
// 1024 elements in workgroup memory with a bitonic network over (key, index) pairs.
struct SortParams {
  segment_count: u32,
  total_keys: u32,
  x_stride: u32,
  _pad1: u32,
};

@group(0) @binding(0) var<uniform> params: SortParams;
@group(0) @binding(1) var<storage, read> keys: array<i32>;
@group(0) @binding(2) var<storage, read> values: array<u32>;
@group(0) @binding(3) var<storage, read> offsets: array<u32>;
@group(0) @binding(4) var<storage, read_write> sorted_values: array<u32>;

var<workgroup> sh_val: array<u32, 1024>;

fn swap_payload(lo: u32, hi: u32) {
  let v = sh_val[lo];
  sh_val[lo] = sh_val[hi];
  sh_val[hi] = v;
}

@compute @workgroup_size(1024, 1, 1)
fn main(@builtin(workgroup_id) wg: vec3<u32>, @builtin(local_invocation_id) lid: vec3<u32>) {
  let seg = wg.y * params.x_stride + wg.x;
  // Every invocation of a workgroup takes the same early return.
  if (seg >= params.segment_count) {
    return;
  }
  let start = offsets[seg];
  let end = offsets[seg + 1u];
  if (end <= start || end - start > WG_SIZE) {
    return;
  }
  let n = end - start;
  let t = lid.x;
  if (t < n) {
    sh_key[t] = bitcast<u32>(keys[start + t]) ^ 0x80000000u;
    sh_idx[t] = t;
    sh_val[t] = values[start + t];
  } else {
    sh_key[t] = SENTINEL_KEY_HI;
    sh_idx[t] = 0xFFFFFFFFu;
    sh_val[t] = 0u;
  }
  workgroupBarrier();
  bitonic_network(t);
  if (t < n) {
    sorted_values[start + t] = sh_val[t];
  }
}
