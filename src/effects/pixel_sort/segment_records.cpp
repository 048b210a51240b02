/*
 * Follows per-pixel records, each listing up to eight next cells forward and backward, and joins
 * them into streamlines. The guided style hands a walker to `trace_streamlines`, which draws one
 * cell at a time. Otherwise chains are walked here from every pixel in turn, with a shared claim
 * map that puts each pixel into exactly one segment.
 */
#include "effects/pixel_sort/segment_records.h"

#include <algorithm>
#include <bit>

#include "effects/pixel_sort/seeded_rng.h"
#include "effects/pixel_sort/streamlines.h"

namespace quorvane::effects {

PixelSegmentWalker::PixelSegmentWalker(std::span<const PixelSegment> records, uint32_t width, uint32_t height)
    : records_(records), width_(width), pixels_(static_cast<uint64_t>(width) * height),
      start_budget_((static_cast<uint64_t>(width) + height) * 4) {}

bool PixelSegmentWalker::reset(uint32_t x, uint32_t y, float sign) {
  const uint64_t index = static_cast<uint64_t>(y) * width_ + x;
  // Set first so that a rejected start leaves the walker ended and `next` returns nothing.
  ended_ = true;
  if (index >= pixels_ || index >= records_.size()) return false;
  forward_ = sign > 0.0f;
  current_ = last_ = static_cast<uint32_t>(index);
  slot_ = 0;
  moved_ = false;
  budget_ = start_budget_;
  ended_ = records_[index].enable_flag == 0;
  return !ended_;
}

std::optional<StreamlinePixel> PixelSegmentWalker::next() {
  while (!ended_ && budget_ > 0) {
    // After all eight cells of a record, the walk goes on with the record of the last cell
    // reached.
    if (slot_ == 8) {
      if (!moved_) break;
      current_ = last_;
      slot_ = 0;
      moved_ = false;
    }
    const PixelSegment& r = records_[current_];
    const uint32_t cell = forward_ ? r.forward[slot_] : r.backward[slot_];
    ++slot_;
    // Any unusable cell ends the walk for good, even in mid-list; only `reset` starts it again.
    if (cell == kNoCell || cell == current_ || cell >= pixels_ || cell >= records_.size() ||
        records_[cell].enable_flag == 0) {
      break;
    }
    --budget_;
    last_ = cell;
    moved_ = true;
    return StreamlinePixel{static_cast<int32_t>(cell % width_), static_cast<int32_t>(cell / width_)};
  }
  ended_ = true;
  return std::nullopt;
}

namespace {

// `budget` bounds the steps of one chain direction, revisits included, while `limit` bounds the
// cells it claims. `continuity` lets a chain pass over claimed cells.
struct ChainContext {
  std::span<const PixelSegment> records;
  uint64_t pixels, budget, limit;
  bool continuity;
};

// Appends the cells a chain claims from seed s along the records' forward or backward
// lists, in walking order.
void walk_segment_chain(const ChainContext& ctx, bool forward, uint32_t s, std::vector<uint8_t>& claimed,
                        std::vector<uint32_t>& out) {
  uint32_t c = s;
  uint64_t j = 0, taken = 0;
  uint32_t revisits = 0;
  // The shared rule for an accepted cell: claim it, or pass it as a revisit; false ends.
  const auto take = [&](uint32_t e) {
    if (claimed[e] != 0) {
      if (!ctx.continuity) return false;
      // Up to 31 claimed cells in a row may be crossed; the next one ends the chain, and a fresh
      // claim restarts the count.
      return ++revisits <= 31;
    }
    claimed[e] = 1;
    out.push_back(e);
    revisits = 0;
    return ++taken < ctx.limit;
  };
  while (true) {
    const uint32_t* list = forward ? ctx.records[c].forward : ctx.records[c].backward;
    const uint32_t first = list[0];
    // An unusable first cell leaves nowhere to go, and meeting the seed means the chain has closed
    // into a loop.
    if (first == kNoCell || first == c || first >= ctx.pixels || first == s) return;
    if (ctx.records[first].enable_flag == 0) return;
    if (++j >= ctx.budget) return;
    if (!take(first)) return;
    uint32_t f = first;
    for (int k = 1; k < 8; ++k) {
      const uint32_t e = list[k];
      // Unlike at the first cell, a gap here only ends this list: the chain goes on from the last
      // good cell f.
      if (e == kNoCell || e == f || e >= ctx.pixels) break;
      if (e == s || ctx.records[e].enable_flag == 0 || j + 1 >= ctx.budget) return;
      ++j;
      if (!take(e)) return;
      f = e;
    }
    c = f;
  }
}

}  // namespace

SegmentList streamlines_from_gpu_segments(const PixelSortParameters& p, std::span<const PixelSegment> records,
                                          uint32_t width, uint32_t height, uint32_t piece_length) {
  if (p.streamlineStyle == "guided") {
    PixelSegmentWalker walker(records, width, height);
    return trace_streamlines(walker, width, height,
                             {!p.continuousStreamlines, static_cast<float>(piece_length), 2.0f});
  }
  const uint64_t total = static_cast<uint64_t>(width) * height;
  SegmentList out;
  // The upper bound keeps pixel indices and offsets within 32 bits.
  if (records.size() != total || total == 0 || total > (1ull << 31)) return out;
  // The limit holds for each direction: a piece length of 8 allows 4 cells back, the seed and 4
  // forward, 9 in all.
  const ChainContext ctx{records, total, (static_cast<uint64_t>(width) + height) * 4,
                         p.continuousStreamlines ? UINT64_MAX : std::max<uint64_t>(1, piece_length / 2),
                         p.continuousStreamlines};
  std::vector<uint8_t> claimed(total, 0);
  out.positions.reserve(total);
  std::vector<uint32_t> back, fwd;
  const auto append = [&](uint32_t idx) { out.positions.push_back({idx % width, idx / width}); };
  const auto seed = [&](uint32_t s) {
    if (claimed[s] != 0) return;
    claimed[s] = 1;
    if (records[s].enable_flag != 0) {
      back.clear();
      fwd.clear();
      walk_segment_chain(ctx, false, s, claimed, back);
      // The backward chain was collected moving away from the seed, so it is reversed to make the
      // segment read in one direction through the seed.
      for (auto it = back.rbegin(); it != back.rend(); ++it) append(*it);
      append(s);
      walk_segment_chain(ctx, true, s, claimed, fwd);
      for (uint32_t e : fwd) append(e);
    } else {
      // A disabled pixel becomes a segment of its own, so no pixel is lost.
      append(s);
    }
    out.offsets.push_back(static_cast<uint32_t>(out.positions.size()));
  };
  if (!p.continuousStreamlines) {
    for (uint64_t s = 0; s < total; ++s) seed(static_cast<uint32_t>(s));
    return out;
  }
  // Long chains are seeded in bit-reversed order, which spreads early seeds over the frame instead
  // of letting the top rows claim everything first. For 6 pixels q is 8 and the order is 0, 4, 2,
  // 6, 1, 5, 3, 7, with 6 and 7 skipped.
  const uint64_t q = total < 2 ? 1 : std::bit_ceil(total);
  const int k = std::countr_zero(q);
  for (uint64_t t = 0; t < q; ++t) {
    const uint64_t s = k == 0 ? 0 : (uint64_t{reverse_bits32(static_cast<uint32_t>(t))} >> (32 - k));
    if (s < total) seed(static_cast<uint32_t>(s));
  }
  return out;
}

}  // namespace quorvane::effects
