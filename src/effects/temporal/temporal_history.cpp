/*
 * Classifies effect type names as temporal or not, joins a list of frames into one buffer, and
 * offers two pixel functions that keep no state. Packing hashes the frame lengths and addresses,
 * then compares the bytes, and only when both agree does it hand back the buffer cached for the
 * calling thread. Otherwise it copies the frames and replaces that thread's single entry, so no
 * lock is needed.
 */
#include "effects/temporal/temporal_history.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string_view>

#include "base/sip_hasher.h"

namespace quorvane::effects {

namespace {
constexpr std::string_view kHistoryKinds[] = {"temporal_frame_echo", "temporal_time_shear",
                                              "temporal_long_exposure",
                                              "temporal_phosphor_persistence"};
constexpr std::string_view kPreviousFrameKinds[] = {
    "temporal_motion_trails", "temporal_data_mosh",     "temporal_difference",
    "temporal_feedback_warp", "temporal_rgb_delay",     "temporal_pixel_smear",
    "temporal_pixel_sort",    "temporal_freeze_holdout", "temporal_slit_scan"};

struct HistoryCacheEntry {
  uint64_t key = 0;
  PackedHistory buffer;
};
thread_local HistoryCacheEntry history_cache;

// Whether `packed` still equals the frames back to back. The key names the frame buffers by
// address only: once a frame is freed, the next frame may be given the same memory, and the
// cached buffer then holds the bytes of the frame that went before.
bool still_holds(const std::vector<uint8_t>& packed,
                 std::span<const std::span<const uint8_t>> frames) {
  // `at` never passes `packed.size()`, so the subtraction cannot wrap. Two 4-byte frames against
  // 12 packed bytes match up to 8, and the final size test then refuses the leftover 4.
  size_t at = 0;
  for (const auto& f : frames) {
    if (packed.size() - at < f.size() || !std::equal(f.begin(), f.end(), packed.begin() + at)) {
      return false;
    }
    at += f.size();
  }
  return at == packed.size();
}
}  // namespace

bool is_temporal_history_kind(std::string_view type) {
  return std::ranges::find(kHistoryKinds, type) != std::end(kHistoryKinds);
}

bool is_temporal_effect_kind(std::string_view type) {
  return is_temporal_history_kind(type) ||
         std::ranges::find(kPreviousFrameKinds, type) != std::end(kPreviousFrameKinds);
}

PackedHistory pack_temporal_history(uint64_t frame_length,
                                    std::span<const std::span<const uint8_t>> frames) {
  base::SipHasher h;
  h.write_text("temporal-packed-history");
  h.write_u64(frame_length);
  h.write_u64(frames.size());
  for (const auto& f : frames) {
    h.write_u64(f.size());
    h.write_u64(reinterpret_cast<uintptr_t>(f.data()));
  }
  const uint64_t key = h.finish();
  // The key test comes first because it is cheap; the byte comparison runs only on a key match.
  if (history_cache.buffer && history_cache.key == key &&
      still_holds(*history_cache.buffer, frames)) {
    return history_cache.buffer;
  }
  auto packed = std::make_shared<std::vector<uint8_t>>();
  // `frame_length` affects the key and this reservation only; the bytes copied follow each frame's
  // own size.
  packed->reserve(frames.size() * frame_length);
  for (const auto& f : frames) packed->insert(packed->end(), f.begin(), f.end());
  // Replacing the entry drops just the cache's reference, so a buffer returned earlier lives on
  // while its caller holds it.
  history_cache = {key, packed};
  return packed;
}

float temporal_pixel_difference(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  // Widening to int keeps the difference signed: 10 against 20 gives 10, not a wrapped byte. The
  // weights add up to 1, and both spans need at least three bytes.
  auto term = [&](int c, float weight) {
    return (static_cast<float>(std::abs(int{a[c]} - int{b[c]})) / 255.0f) * weight;
  };
  return term(0, 0.2126f) + term(1, 0.7152f) + term(2, 0.0722f);
}

std::array<float, 4> temporal_sample_bilinear(std::span<const uint8_t> frame, uint32_t width,
                                              uint32_t height, float x, float y) {
  // A position that is not a number (0 x infinity) reads as 0, as in the other samplers.
  x = std::isnan(x) ? 0.0f : std::clamp(x, 0.0f, static_cast<float>(width - 1));
  y = std::isnan(y) ? 0.0f : std::clamp(y, 0.0f, static_cast<float>(height - 1));
  const float fx0 = std::floor(x);
  const float fy0 = std::floor(y);
  const uint32_t x0 = static_cast<uint32_t>(fx0);
  const uint32_t y0 = static_cast<uint32_t>(fy0);
  // On the last column or row the neighbour is the pixel itself, which keeps the read inside the
  // frame. With width 4, x = 2.25 blends columns 2 and 3 at 0.25, so 100 and 200 give 125.
  const uint32_t x1 = std::min(x0 + 1, width - 1);
  const uint32_t y1 = std::min(y0 + 1, height - 1);
  const float fx = x - fx0;
  const float fy = y - fy0;
  auto p = [&](uint32_t col, uint32_t row, int c) {
    return static_cast<float>(frame[(size_t{row} * width + col) * 4 + c]);
  };
  std::array<float, 4> out{};
  for (int c = 0; c < 4; ++c) {
    const float top = p(x0, y0, c) + (p(x1, y0, c) - p(x0, y0, c)) * fx;
    const float bottom = p(x0, y1, c) + (p(x1, y1, c) - p(x0, y1, c)) * fx;
    out[c] = top + (bottom - top) * fy;
  }
  return out;
}

}  // namespace quorvane::effects
