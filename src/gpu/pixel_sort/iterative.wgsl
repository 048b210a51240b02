// One pass of the odd-even compare-swap along chains of pixels: each pixel names its
// forward and backward partner, its place in the chain (or only the parity of it) and
// whether it takes part; a pair swaps only when both point at each other and their places
// differ in parity, the forward one's place even in even passes and odd in odd ones.
struct CmpSwapParams {
  n: u32,
  parity: u32,
  inv: i32,
  row_stride: u32,
};

@group(0) @binding(0) var<uniform> params: CmpSwapParams;
@group(0) @binding(1) var<storage, read> field: array<vec4<u32>>;
@group(0) @binding(2) var<storage, read> keys_in: array<i32>;
@group(0) @binding(3) var<storage, read> values_in: array<u32>;
@group(0) @binding(4) var<storage, read_write> keys_out: array<i32>;
@group(0) @binding(5) var<storage, read_write> values_out: array<u32>;
@group(0) @binding(6) var<storage, read_write> swap_flag: array<atomic<u32>>;

@compute @workgroup_size(256, 1, 1)
fn main(@builtin(global_invocation_id) gid: vec3<u32>) {
  let i = gid.y * params.row_stride + gid.x;
  if (i >= params.n) {
    return;
  }
  let f = field[i];
  let next = f.x;
  let prev = f.y;
  let pos = f.z;
  var key = keys_in[i];
  var value = values_in[i];
  if (f.w == 1u) {
    let self_key = params.inv * keys_in[i];
    if (pos % 2u == params.parity) {
      if (next != i) {
        let g = field[next];
        if (g.w == 1u && g.y == i && (g.z & 1u) == ((pos + 1u) & 1u) && self_key > params.inv * keys_in[next]) {
          key = keys_in[next];
          value = values_in[next];
          atomicStore(&swap_flag[0], 1u);
        }
      }
    } else if (prev != i) {
      let g = field[prev];
      if (g.w == 1u && g.x == i && ((g.z + 1u) & 1u) == (pos & 1u) && params.inv * keys_in[prev] > self_key) {
        key = keys_in[prev];
        value = values_in[prev];
        atomicStore(&swap_flag[0], 1u);
      }
    }
  }
  keys_out[i] = key;
  values_out[i] = value;
}
