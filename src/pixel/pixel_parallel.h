// The one way the renderer's CPU kernels run in parallel: a range of whole pixels is cut
// into fixed blocks of `kPixelBlock` pixels that run on the oneTBB pool. Block boundaries do
// not depend on the number of threads, and every kernel writes only its own pixels, so
// results are the same on any machine. A range of one block runs on the calling thread.
#pragma once

#include <cstddef>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>

namespace quorvane::pixel {

inline constexpr size_t kPixelBlock = 16384;

// Calls fn(first, last) for consecutive runs of pixels covering [0, count).
template <class Fn>
void for_pixel_blocks(size_t count, Fn&& fn) {
  if (count == 0) return;
  if (count <= kPixelBlock) {
    fn(size_t{0}, count);
    return;
  }
  const size_t blocks = (count + kPixelBlock - 1) / kPixelBlock;
  tbb::parallel_for(
      tbb::blocked_range<size_t>(0, blocks, 1),
      [&](const tbb::blocked_range<size_t>& r) {
        for (size_t b = r.begin(); b != r.end(); ++b) {
          const size_t first = b * kPixelBlock;
          const size_t last = first + kPixelBlock < count ? first + kPixelBlock : count;
          fn(first, last);
        }
      },
      tbb::simple_partitioner());
}

}  // namespace quorvane::pixel
