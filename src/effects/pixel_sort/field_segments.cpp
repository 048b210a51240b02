/*
 * Cuts a frame into pixel paths that follow a vector field. Both tracers walk from a seed forward
 * and then backward through walk_cells, whose callbacks decide what to record and when to stop.
 * They keep a claim map of one byte per pixel, and a pixel is output only when its byte turns from
 * 0 to 1, which keeps paths disjoint. The dense tracer claims cells while it walks; the continuous
 * one only reads claims while workers trace, then writes them in a serial merge.
 */
#include "effects/pixel_sort/field_segments.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <mutex>
#include <vector>

#include "effects/pixel_sort/field_walk.h"
#include "effects/pixel_sort/seeded_rng.h"
#include "effects/runtime/module_frame.h"
#include "effects/runtime/parallel.h"
#include "effects/runtime/render_progress.h"

namespace quorvane::effects {

namespace rt = quorvane::effects::runtime;

namespace {

// Floor rather than truncation, so -0.3 lands in cell -1, outside the frame, and not in cell 0.
// Values saturate to the 32-bit range and NaN becomes 0; the 64-bit result lets the line code
// subtract two extreme cells without overflow.
int64_t floor_cell(float v) {
  if (std::isnan(v)) return 0;
  const float f = std::floor(v);
  if (f >= 2147483648.0f) return std::numeric_limits<int32_t>::max();
  if (f < -2147483648.0f) return std::numeric_limits<int32_t>::min();
  return static_cast<int64_t>(f);
}

enum class Cell { Next, Stop };

// Walks one direction from a pixel centre: half-pixel RK4 steps (a stagnant step ends the
// walk), and for every change of cell the 8-connected Bresenham cells after the current one
// up to the new one. `change(nx, ny)` is asked before each line (Stop ends the walk),
// `cell(x, y)` for every cell of it inside the frame (a cell outside ends the walk), and
// `done()` after each line (Stop ends the walk).
template <class Kind, class Change, class OnCell, class Done>
void walk_cells(const Kind& f, uint32_t w, uint32_t h, uint32_t seed_x, uint32_t seed_y, float direction,
                uint64_t budget, Change change, OnCell cell, Done done) {
  const float step = direction * 0.5f;
  float px = static_cast<float>(seed_x) + 0.5f, py = static_cast<float>(seed_y) + 0.5f;
  int64_t cx = seed_x, cy = seed_y;
  for (uint64_t steps = 0; steps < budget; ++steps) {
    const auto next = rk4_step_of(f, px, py, step, w, h);
    if (!next) return;
    px = next->x;
    py = next->y;
    const int64_t nx = floor_cell(px), ny = floor_cell(py);
    // A step that stays in its cell uses up budget but triggers no callback.
    if (nx == cx && ny == cy) continue;
    if (change(nx, ny) == Cell::Stop) return;
    // A jump from (3, 3) to (5, 4) visits (4, 4) and (5, 4), so fast steps leave no gaps. The
    // bounds are tested on the signed 64-bit values, before the cast could wrap a negative cell.
    const bool whole = bresenham_cells(cx, cy, nx, ny, [&](int64_t x, int64_t y) {
      if (x < 0 || y < 0 || x >= w || y >= h) return false;
      return cell(static_cast<uint32_t>(x), static_cast<uint32_t>(y)) == Cell::Next;
    });
    // Reached both when a cell lies outside and when `cell` said Stop; `done` is not asked in
    // either case.
    if (!whole) return;
    cx = nx;
    cy = ny;
    if (done() == Cell::Stop) return;
  }
}

// Backward cells were recorded outward from the seed, so they are reversed to give one run from
// end to end: backward {4, 3} and forward {5, 6} become 3, 4, 5, 6. The offset pushed is the end
// of this path.
void append_path(SegmentList& out, const std::vector<PixelPosition>& backward, const std::vector<PixelPosition>& forward) {
  out.positions.insert(out.positions.end(), backward.rbegin(), backward.rend());
  out.positions.insert(out.positions.end(), forward.begin(), forward.end());
  out.offsets.push_back(static_cast<uint32_t>(out.positions.size()));
}

template <class Kind>
SegmentList dense(const Kind& f, uint32_t w, uint32_t h, uint64_t step_limit) {
  SegmentList out;
  const size_t total = static_cast<size_t>(w) * h;
  if (total == 0) return out;
  std::vector<uint8_t> claimed(total, 0);
  out.positions.reserve(total);
  out.offsets.reserve(total / 16 + 1);
  // For 1920 × 1080 this is at most 7680 steps in each direction, which bounds walks that circle
  // without meeting a claim.
  const uint64_t budget = std::min<uint64_t>(4ull * std::max(w, h), step_limit);
  const RenderProgressReporter* progress = current_progress_reporter();
  std::vector<PixelPosition> forward, backward;
  for (size_t i = 0; i < total; ++i) {
    // Checked between seeds, so a path is appended whole or not at all.
    if (i % 1024 == 0 && rt::is_render_cancelled()) break;
    if (i % 4096 == 0 && progress != nullptr) {
      emit_render_progress(*progress, static_cast<float>(i) / static_cast<float>(total));
    }
    if (claimed[i] != 0) continue;
    // The seed is claimed before walking, so a streamline that curls back to it stops there. It
    // also makes a path of at least one pixel, so an uncancelled run covers the frame.
    claimed[i] = 1;
    const auto x = static_cast<uint32_t>(i % w), y = static_cast<uint32_t>(i / w);
    forward.assign(1, {x, y});
    backward.clear();
    for (const float d : {1.0f, -1.0f}) {
      std::vector<PixelPosition>& list = d > 0 ? forward : backward;
      walk_cells(
          f, w, h, x, y, d, budget, [](int64_t, int64_t) { return Cell::Next; },
          [&](uint32_t cx, uint32_t cy) {
            uint8_t& c = claimed[static_cast<size_t>(cy) * w + cx];
            // Also stops on cells claimed by this same path, including those the forward walk took
            // before the backward one began.
            if (c != 0) return Cell::Stop;
            c = 1;
            list.push_back({cx, cy});
            return Cell::Next;
          },
          [] { return Cell::Next; });
    }
    append_path(out, backward, forward);
  }
  return out;
}

template <class Kind>
SegmentList continuous(const Kind& f, uint32_t w, uint32_t h) {
  SegmentList out;
  const uint64_t total = static_cast<uint64_t>(w) * h;
  // Frames above 2^31 pixels get an empty list; within the limit `k` is at most 31 and the shift
  // at least 1.
  if (total == 0 || total > (1ull << 31)) return out;
  std::vector<uint8_t> claimed(total, 0);
  out.positions.reserve(total);
  out.offsets.reserve(total / 16 + 1);
  // Reversing `k` bits permutes the numbers below a power of two. Six pixels give pow2 8, k 3 and
  // shift 29, so the seeds come as 0, 4, 2, 6, 1, 5, 3, 7, and 6 and 7 are skipped as outside the
  // frame.
  const uint64_t pow2 = total < 2 ? 1 : std::bit_ceil(total);
  const int k = std::countr_zero(pow2);
  const int shift = std::min(32 - k, 31);
  const uint64_t budget = 4ull * (static_cast<uint64_t>(w) + h);
  const RenderProgressReporter* progress = current_progress_reporter();
  constexpr uint64_t chunk = 256;
  std::vector<std::vector<PixelPosition>> items(chunk);
  uint64_t chunks = 0;
  for (uint64_t c = 0; c < pow2; c += chunk) {
    if (rt::is_render_cancelled()) break;
    const uint64_t e = std::min(c + chunk, pow2);
    // Each worker writes only the `items` slots of its own range and merely reads `claimed`, so no
    // lock is needed. Claims must therefore not be written until the tracing of the chunk is over.
    rt::parallel_ranges(e - c, 16, [&](size_t first, size_t end) {
      std::vector<PixelPosition> forward, backward;
      forward.reserve(std::max(w, h));
      backward.reserve(std::max(w, h));
      for (size_t j = first; j < end; ++j) {
        // The slot still holds a path from the previous chunk, and a skipped seed has to leave it
        // empty.
        items[j].clear();
        const uint64_t pixel = uint64_t{reverse_bits32(static_cast<uint32_t>(c + j))} >> shift;
        if (pixel >= total || claimed[pixel] != 0) continue;
        const auto x = static_cast<uint32_t>(pixel % w), y = static_cast<uint32_t>(pixel / w);
        forward.assign(1, {x, y});
        backward.clear();
        for (const float d : {1.0f, -1.0f}) {
          std::vector<PixelPosition>& list = d > 0 ? forward : backward;
          bool entered = false;
          uint32_t idle = 0;
          size_t before = list.size();
          walk_cells(
              f, w, h, x, y, d, budget,
              [&](int64_t nx, int64_t ny) {
                // Only the cell a step ends in is compared with the seed; a line that merely
                // passes through the seed cell does not end the walk.
                if (entered && nx == x && ny == y) return Cell::Stop;
                entered = true;
                before = list.size();
                return Cell::Next;
              },
              [&](uint32_t cx, uint32_t cy) {
                // Nothing checks for repeats within this list, so a path crossing itself may hold
                // a cell twice; the merge keeps the first.
                if (claimed[static_cast<size_t>(cy) * w + cx] == 0) list.push_back({cx, cy});
                return Cell::Next;
              },
              [&] {
                if (list.size() > before) {
                  idle = 0;
                  return Cell::Next;
                }
                // `idle` goes from 0 to 31 over 31 barren changes, so the 32nd in a row stops the
                // walk.
                if (idle == 31) return Cell::Stop;
                ++idle;
                return Cell::Next;
              });
        }
        items[j].assign(backward.rbegin(), backward.rend());
        items[j].insert(items[j].end(), forward.begin(), forward.end());
      }
    });
    // Runs on one thread in slot order: where two paths of a chunk share a pixel, the earlier seed
    // keeps it, whichever worker finished first. Dropping a pixel closes the gap in the list, so
    // A, B, C without B becomes A, C.
    for (uint64_t j = 0; j < e - c; ++j) {
      const size_t before = out.positions.size();
      for (const PixelPosition& q : items[j]) {
        uint8_t& cl = claimed[static_cast<size_t>(q.y) * w + q.x];
        if (cl != 0) continue;
        cl = 1;
        out.positions.push_back(q);
      }
      // A path that lost all its pixels adds no offset, so no empty segment appears.
      if (out.positions.size() > before) out.offsets.push_back(static_cast<uint32_t>(out.positions.size()));
    }
    // Every 16 chunks is every 4096 seed numbers, counted against pow2 because the skipped ones
    // pass through the loop too.
    if (++chunks % 16 == 0 && progress != nullptr) {
      emit_render_progress(*progress, static_cast<float>(e) / static_cast<float>(pow2));
    }
  }
  return out;
}

}  // namespace

SegmentList trace_dense_streamlines(const VectorField& field, uint32_t width, uint32_t height, uint64_t step_limit) {
  // The field kind is resolved once per frame, so the inner steps sample a concrete type without
  // dispatching again.
  return std::visit([&](const auto& kind) { return dense(kind, width, height, step_limit); }, field.kind);
}

SegmentList trace_continuous_streamlines(const VectorField& field, uint32_t width, uint32_t height) {
  return std::visit([&](const auto& kind) { return continuous(kind, width, height); }, field.kind);
}

}  // namespace quorvane::effects
