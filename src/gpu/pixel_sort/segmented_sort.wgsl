// Segmented bitonic-sort-by-key. One workgroup sorts one segment of at most 1024 keys in
// workgroup memory and writes, for each sorted place, the segment-local index of the key
// that belongs there; the host moves its values by these indices. Keys arrive biased (the
// signed key XOR 0x80000000), so unsigned order is signed order; equal keys keep their
// order through the index tie-break. A longer segment is skipped: the host sorts it.
struct SortParams {
  segment_count: u32,
  total_keys: u32,
  _pad0: u32,
  _pad1: u32,
};

@group(0) @binding(0) var<uniform> params: SortParams;
@group(0) @binding(1) var<storage, read> keys: array<u32>;
@group(0) @binding(2) var<storage, read> offsets: array<u32>;
@group(0) @binding(3) var<storage, read_write> out_indices: array<u32>;

// The indices are the only payload.
fn swap_payload(lo: u32, hi: u32) {}

@compute @workgroup_size(1024, 1, 1)
fn main(@builtin(workgroup_id) wg: vec3<u32>, @builtin(local_invocation_id) lid: vec3<u32>) {
  let seg = wg.x;
  // Every invocation of a workgroup takes the same early return.
  if (seg >= params.segment_count) {
    return;
  }
  let start = offsets[seg];
  let end = offsets[seg + 1u];
  if (end <= start || end - start > WG_SIZE || end > params.total_keys) {
    return;
  }
  let n = end - start;
  let t = lid.x;
  if (t < n) {
    sh_key[t] = keys[start + t];
    sh_idx[t] = t;
  } else {
    sh_key[t] = SENTINEL_KEY_HI;
    sh_idx[t] = 0xFFFFFFFFu;
  }
  workgroupBarrier();
  bitonic_network(t);
  if (t < n) {
    out_indices[start + t] = sh_idx[t];
  }
}
