// The one way CPU kernels run in parallel: a frame's rows (or a run of pixels) are cut into
// blocks of at least a minimum size and the blocks run on the data-parallel pool (oneTBB).
// The cut depends only on the counts and the minimum, never on the number of threads, and
// every block writes only its own rows, so results never depend on the thread count.
// Kernels themselves never create threads or take locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace quorvane::effects::runtime {

// Rows per block so that a block covers at least `min_pixels` pixels (at least one row).
size_t rows_per_block(uint32_t width, size_t min_pixels = 16384);

// Runs fn(first_row, end_row) over [0, rows) in blocks of `block_rows` rows (the last may be
// shorter); returns when every block is done.
void parallel_row_blocks(size_t rows, size_t block_rows,
                         const std::function<void(size_t, size_t)>& fn);

// The same with the block size chosen for a frame of this width.
inline void parallel_rows(uint32_t width, uint32_t height,
                          const std::function<void(size_t, size_t)>& fn) {
  parallel_row_blocks(height, rows_per_block(width), fn);
}

// Runs fn(first, end) over [0, count) items in blocks of `block` items.
inline void parallel_ranges(size_t count, size_t block,
                            const std::function<void(size_t, size_t)>& fn) {
  parallel_row_blocks(count, block, fn);
}

// A changed copy of an RGBA8 frame, made in one parallel pass: the copy is a kept buffer of
// the frame pool (no fresh pages), and each block of `block_pixels` pixels is copied and then
// handed to fn(out, first, end), which changes pixels [first, end) of `out` in place while
// they are still in the cache. Bytes after the last whole pixel are copied as they are.
std::vector<uint8_t> map_pixel_copy(
    std::span<const uint8_t> pixels, size_t block_pixels,
    const std::function<void(uint8_t* out, size_t first, size_t end)>& fn);

}  // namespace quorvane::effects::runtime
