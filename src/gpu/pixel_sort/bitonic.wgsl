// The bitonic network of the segmented sorts over the WG_SIZE slots of one workgroup, on
// (key, index) pairs in workgroup memory; each program moves its own payload with its
// `swap_payload(lo, hi)`. Unused slots hold the sentinel key and index, which sort behind
// every real element.
const WG_SIZE: u32 = 1024u;
const SENTINEL_KEY_HI: u32 = 0xFFFFFFFFu;

var<workgroup> sh_key: array<u32, 1024>;
var<workgroup> sh_idx: array<u32, 1024>;

// Orders slots lo and hi by (key, index), the smaller pair first.
fn compare_exchange(lo: u32, hi: u32) {
  let klo = sh_key[lo];
  let khi = sh_key[hi];
  let ordered = klo < khi || (klo == khi && sh_idx[lo] < sh_idx[hi]);
  if (!ordered) {
    sh_key[lo] = khi;
    sh_key[hi] = klo;
    let i = sh_idx[lo];
    sh_idx[lo] = sh_idx[hi];
    sh_idx[hi] = i;
    swap_payload(lo, hi);
  }
}

// For k = 2, 4, ..., WG_SIZE and j = k / 2, ..., 1, invocation t compare-exchanges slots t
// and t ^ j (ascending where t & k is 0, else descending), with a workgroup barrier after
// every step. Every invocation of the workgroup calls it.
fn bitonic_network(t: u32) {
  var k = 2u;
  loop {
    if (k > WG_SIZE) {
      break;
    }
    var j = k / 2u;
    loop {
      if (j == 0u) {
        break;
      }
      let p = t ^ j;
      if (p > t) {
        if ((t & k) == 0u) {
          compare_exchange(t, p);
        } else {
          compare_exchange(p, t);
        }
      }
      workgroupBarrier();
      j = j / 2u;
    }
    k = k * 2u;
  }
}
