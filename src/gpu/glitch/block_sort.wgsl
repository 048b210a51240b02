// Spectral block sort: one workgroup per n x n block. Each colour channel goes through the
// unnormalised 2-D Walsh-Hadamard transform, its coefficients are taken in sequency order and
// permuted (serially, by one invocation), and the block is transformed back. Integer
// arithmetic throughout, so the bytes are the CPU kernel's; alpha is kept.

struct BlockSortParams {
  width: u32,
  height: u32,
  block_n: u32,
  log2_n: u32,
  blocks_x: u32,
  blocks_y: u32,
  sort_mode: u32,
  descending: u32,
  include_dc: u32,
  seed: u32,
  _pad0: u32,
  _pad1: u32,
};

@group(0) @binding(0) var<uniform> params: BlockSortParams;
@group(0) @binding(1) var<storage, read> in_pixels: array<u32>;
@group(0) @binding(2) var<storage, read> seq_order: array<u32>;
@group(0) @binding(3) var<storage, read_write> out_pixels: array<u32>;

var<workgroup> coef: array<i32, 1024>;
var<workgroup> seq_vals: array<i32, 1024>;
var<workgroup> perm_out: array<i32, 1024>;

fn bs_hash(a: u32, seed: u32) -> u32 {
  var h = a * 0x27d4eb2du + seed * 0x85ebca6bu;
  h = h ^ (h >> 15u);
  h = h * 0x85ebca6bu;
  h = h ^ (h >> 13u);
  h = h * 0xc2b2ae35u;
  h = h ^ (h >> 16u);
  return h;
}

// The natural-order Hadamard butterflies over one row or column of `coef`.
fn butterfly(start: u32, stride: u32) {
  let n = params.block_n;
  for (var len = 1u; len < n; len = len * 2u) {
    for (var i = 0u; i < n; i = i + 2u * len) {
      for (var j = 0u; j < len; j = j + 1u) {
        let ia = start + (i + j) * stride;
        let ib = start + (i + j + len) * stride;
        let a = coef[ia];
        let b = coef[ib];
        coef[ia] = a + b;
        coef[ib] = a - b;
      }
    }
  }
}

fn transform(t: u32) {
  let n = params.block_n;
  if (t < n) { butterfly(t * n, 1u); }
  workgroupBarrier();
  if (t < n) { butterfly(t, n); }
  workgroupBarrier();
}

// The sequency-ordered coefficients from `start` on, reordered by the mode into perm_out.
fn reorder(start: u32, count: u32, code: u32) {
  let len = count - start;
  for (var s = 0u; s < len; s = s + 1u) { perm_out[s] = seq_vals[start + s]; }
  if (len <= 1u) { return; }
  switch (params.sort_mode) {
    case 1u: {
      for (var s = 0u; s < len; s = s + 1u) { perm_out[s] = seq_vals[start + len - 1u - s]; }
    }
    case 2u: {
      let amt = bs_hash(code, params.seed) % len;
      for (var s = 0u; s < len; s = s + 1u) { perm_out[s] = seq_vals[start + (s + amt) % len]; }
    }
    case 3u: {
      // perm_out holds the index list first, then the values it picks.
      for (var i = 0u; i < len; i = i + 1u) { perm_out[i] = i32(i); }
      for (var i = len - 1u; i >= 1u; i = i - 1u) {
        let j = bs_hash(code + i, params.seed) % (i + 1u);
        let tmp = perm_out[i];
        perm_out[i] = perm_out[j];
        perm_out[j] = tmp;
      }
      for (var s = 0u; s < len; s = s + 1u) { perm_out[s] = seq_vals[start + u32(perm_out[s])]; }
    }
    default: {
      // Stable insertion sort by magnitude, ascending.
      for (var i = 1u; i < len; i = i + 1u) {
        let v = perm_out[i];
        var k = i;
        while (k > 0u && abs(perm_out[k - 1u]) > abs(v)) {
          perm_out[k] = perm_out[k - 1u];
          k = k - 1u;
        }
        perm_out[k] = v;
      }
      if (params.descending != 0u) {
        for (var s = 0u; s < len / 2u; s = s + 1u) {
          let tmp = perm_out[s];
          perm_out[s] = perm_out[len - 1u - s];
          perm_out[len - 1u - s] = tmp;
        }
      }
    }
  }
}

@compute @workgroup_size(256, 1, 1)
fn main(@builtin(workgroup_id) wg: vec3<u32>, @builtin(local_invocation_index) t: u32) {
  let bx = wg.x;
  let by = wg.y;
  if (bx >= params.blocks_x || by >= params.blocks_y) { return; }
  let n = params.block_n;
  let count = n * n;
  let code = (by * 73856093u) ^ bx;
  let start = select(1u, 0u, params.include_dc != 0u);
  for (var c = 0u; c < 3u; c = c + 1u) {
    for (var idx = t; idx < count; idx = idx + 256u) {
      let y = min(by * n + idx / n, params.height - 1u);
      let x = min(bx * n + idx % n, params.width - 1u);
      coef[idx] = i32((in_pixels[y * params.width + x] >> (8u * c)) & 255u) - 128;
    }
    workgroupBarrier();
    transform(t);
    if (t == 0u) {
      for (var s = 0u; s < count; s = s + 1u) { seq_vals[s] = coef[seq_order[s]]; }
      reorder(start, count, code);
      if (start == 1u) { coef[seq_order[0]] = seq_vals[0]; }
      for (var s = 0u; s + start < count; s = s + 1u) { coef[seq_order[start + s]] = perm_out[s]; }
    }
    workgroupBarrier();
    transform(t);
    for (var idx = t; idx < count; idx = idx + 256u) {
      let y = by * n + idx / n;
      let x = bx * n + idx % n;
      if (y < params.height && x < params.width) {
        let o = y * params.width + x;
        let value = u32(clamp(coef[idx] / i32(count) + 128, 0, 255));
        var word = in_pixels[o] & 0xff000000u;
        if (c > 0u) { word = out_pixels[o]; }
        word = (word & ~(255u << (8u * c))) | (value << (8u * c));
        out_pixels[o] = word;
      }
    }
    workgroupBarrier();
  }
}
