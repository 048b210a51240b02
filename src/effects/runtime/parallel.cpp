/*
 * Cuts a count of rows or pixels into fixed blocks and runs them on the oneTBB pool, returning
 * when all are done. `map_pixel_copy` builds on the same cut, copying each block just before its
 * callback changes it.
 */
#include "effects/runtime/parallel.h"

#include <algorithm>
#include <cstring>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>

#include "pixel/frame_pool.h"

namespace quorvane::effects::runtime {

size_t rows_per_block(uint32_t width, size_t min_pixels) {
  if (width == 0) return 1;
  // Rounds up: width 1920 with 16384 pixels gives 9 rows, or 17280 pixels.
  return std::max<size_t>(1, (min_pixels + width - 1) / width);
}

void parallel_row_blocks(size_t rows, size_t block_rows,
                         const std::function<void(size_t, size_t)>& fn) {
  if (rows == 0) return;
  block_rows = std::max<size_t>(1, block_rows);
  const size_t blocks = (rows + block_rows - 1) / block_rows;
  // A single block runs directly on the calling thread.
  if (blocks == 1) {
    fn(0, rows);
    return;
  }
  // Fixed blocks: one task per block index, whatever the pool's size.
  tbb::parallel_for(
      tbb::blocked_range<size_t>(0, blocks, 1),
      [&](const tbb::blocked_range<size_t>& r) {
        for (size_t b = r.begin(); b != r.end(); ++b) {
          const size_t first = b * block_rows;
          // The last block is cut short: 1000 rows in blocks of 300 end with 900 to 1000.
          fn(first, std::min(rows, first + block_rows));
        }
      },
      tbb::simple_partitioner());
}

std::vector<uint8_t> map_pixel_copy(
    std::span<const uint8_t> pixels, size_t block_pixels,
    const std::function<void(uint8_t* out, size_t first, size_t end)>& fn) {
  std::vector<uint8_t> out = pixel::frame_pool().acquire(pixels.size());
  const size_t count = pixels.size() / 4;
  parallel_row_blocks(count, block_pixels, [&](size_t first, size_t end) {
    std::memcpy(out.data() + first * 4, pixels.data() + first * 4, (end - first) * 4);
    fn(out.data(), first, end);
  });
  // For 10 bytes, two pixels go through the blocks and bytes 8 and 9 are copied here.
  if (const size_t tail = count * 4; tail < pixels.size()) {
    std::memcpy(out.data() + tail, pixels.data() + tail, pixels.size() - tail);
  }
  return out;
}

}  // namespace quorvane::effects::runtime
