/*
 * Reduces an RGBA frame to a few colours and answers them as hex texts. `extract_palette` checks
 * the buffer, thins it to opaque enough samples, hands these to one of two clustering routines and
 * sorts the result by luminance. Both commands end in that function and differ only in where the
 * pixels come from. The clustering routines rely on its checks: they get at least one sample and a
 * count of 1 to 256.
 */
#include "commands/palette.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace quorvane::commands {
namespace {

using Rgb = std::array<uint8_t, 3>;
using Vec3 = std::array<float, 3>;

// Takes every `step`-th pixel in row order. The division rounds down, so the sample count can pass
// 65536: 1920 x 1080 is 2073600 pixels, step 31, up to 66891 samples. The caller must have checked
// that `rgba` holds n * 4 bytes.
std::vector<Rgb> sample_pixels(std::span<const uint8_t> rgba, uint64_t n) {
  const uint64_t step = std::max<uint64_t>(1, n / 65536);
  std::vector<Rgb> samples;
  samples.reserve(static_cast<size_t>(std::min<uint64_t>(n, 131072)));
  for (uint64_t i = 0; i < n; i += step) {
    const uint8_t* p = rgba.data() + i * 4;
    if (p[3] > 8) samples.push_back({p[0], p[1], p[2]});
  }
  return samples;
}

float distance2(const Vec3& a, const Vec3& b) {
  const float dr = a[0] - b[0], dg = a[1] - b[1], db = a[2] - b[2];
  return dr * dr + dg * dg + db * db;
}

uint8_t round_channel(float v) {
  return static_cast<uint8_t>(std::clamp(std::round(v), 0.0f, 255.0f));
}

// The fixed-seed generator of the k-means seeding: a 64-bit linear congruential step, its top
// 31 bits as a number in [0, 1).
class SeedGenerator {
public:
  // The state advances before it is read. Each `kmeans` call makes its own generator, so equal
  // input draws equal numbers.
  float next() {
    state_ = state_ * 0x5851F42D4C957F2Dull + 0x14057B7EF767814Full;
    return static_cast<float>(static_cast<double>(state_ >> 33) * 0x1p-31);
  }

private:
  uint64_t state_ = 0x9E3779B97F4A7C15ull;
};

// Needs a non-empty `samples` and k of at least 1, since the seeding takes an index modulo the
// sample count. Returns exactly min(k, sample count) colours, which may repeat.
std::vector<Rgb> kmeans(const std::vector<Rgb>& samples, uint32_t k) {
  const size_t s = samples.size();
  std::vector<Vec3> points(s);
  for (size_t i = 0; i < s; ++i) {
    points[i] = {float(samples[i][0]), float(samples[i][1]), float(samples[i][2])};
  }
  const size_t m = std::min<size_t>(k, s);
  // One cluster is just the mean of all samples, so seeding and iterating are skipped.
  if (m == 1) {
    std::array<double, 3> sum{};
    for (const auto& p : points) {
      for (int c = 0; c < 3; ++c) sum[c] += p[c];
    }
    Rgb mean;
    for (int c = 0; c < 3; ++c) mean[c] = round_channel(static_cast<float>(sum[c] / double(s)));
    return {mean};
  }

  SeedGenerator rng;
  std::vector<Vec3> centroids;
  centroids.reserve(m);
  {
    const float r = rng.next();
    const auto first = static_cast<size_t>(std::floor(float(s - 1) * r)) % s;
    centroids.push_back(points[first]);
  }
  // D2[i] is the squared distance of sample i to its nearest centroid so far. Folding in one
  // new centroid at a time gives exactly the minimum over all centroids that a full
  // recomputation at every step would give, at s distance tests per step instead of s * j.
  std::vector<float> d2(s);
  for (size_t i = 0; i < s; ++i) d2[i] = distance2(points[i], centroids[0]);
  for (size_t j = 1; j < m; ++j) {
    // The distances to the first centroid are already in `d2`, so folding starts with the second
    // one.
    if (j > 1) {
      const Vec3& newest = centroids.back();
      for (size_t i = 0; i < s; ++i) d2[i] = std::min(d2[i], distance2(points[i], newest));
    }
    float total = 0.0f;
    for (size_t i = 0; i < s; ++i) total += d2[i];
    // A zero total means every sample equals a chosen centroid, so there is nothing to weight by.
    // Four identical samples with k = 3 get three identical centroids here.
    size_t pick = j % s;
    if (total > 0.0f) {
      // Picks a sample with a chance proportional to its squared distance. With distances 0, 100,
      // 300 and a draw of 0.5, t runs 200, 200, 100, -200 and sample 2 is taken.
      float t = total * rng.next();
      // The last sample stands in when float rounding leaves t above zero after all the
      // subtractions.
      pick = s - 1;
      for (size_t i = 0; i < s; ++i) {
        t -= d2[i];
        if (t <= 0.0f) {
          pick = i;
          break;
        }
      }
    }
    centroids.push_back(points[pick]);
  }

  std::vector<uint32_t> assignment(s, 0);
  std::vector<std::array<float, 3>> sums(m);
  std::vector<uint32_t> members(m);
  for (int iteration = 0; iteration < 24; ++iteration) {
    bool changed = false;
    for (size_t i = 0; i < s; ++i) {
      uint32_t best = 0;
      float best_d = distance2(points[i], centroids[0]);
      for (size_t c = 1; c < m; ++c) {
        // The strict comparison gives a tie to the lowest centroid index, so duplicate centroids
        // after the first get no members.
        const float d = distance2(points[i], centroids[c]);
        if (d < best_d) {
          best_d = d;
          best = static_cast<uint32_t>(c);
        }
      }
      if (assignment[i] != best) {
        assignment[i] = best;
        changed = true;
      }
    }
    std::fill(sums.begin(), sums.end(), std::array<float, 3>{});
    std::fill(members.begin(), members.end(), 0);
    for (size_t i = 0; i < s; ++i) {
      auto& sum = sums[assignment[i]];
      for (int c = 0; c < 3; ++c) sum[c] += points[i][c];
      ++members[assignment[i]];
    }
    for (size_t c = 0; c < m; ++c) {
      // An empty cluster keeps its centroid, which also avoids a division by zero.
      if (members[c] == 0) continue;
      for (int ch = 0; ch < 3; ++ch) centroids[c][ch] = sums[c][ch] / float(members[c]);
    }
    // Tested after the centroids are updated: a first pass that leaves every sample in cluster 0
    // counts as unchanged, yet centroid 0 must still move to the mean.
    if (!changed) break;
  }

  std::vector<Rgb> colours(m);
  for (size_t c = 0; c < m; ++c) {
    for (int ch = 0; ch < 3; ++ch) colours[c][ch] = round_channel(centroids[c][ch]);
  }
  return colours;
}

int channel_range(const std::vector<Rgb>& box, int channel) {
  uint8_t lo = 255, hi = 0;
  for (const auto& p : box) {
    lo = std::min(lo, p[channel]);
    hi = std::max(hi, p[channel]);
  }
  // Without the test an empty box would give 0 - 255.
  return box.empty() ? 0 : hi - lo;
}

// Repeatedly splits the box with the widest single-channel range until there are k boxes. It may
// return fewer colours than k, because a box of one sample or of one colour is not split.
std::vector<Rgb> median_cut(std::vector<Rgb> samples, uint32_t k) {
  std::vector<std::vector<Rgb>> boxes;
  boxes.push_back(std::move(samples));
  while (boxes.size() < k) {
    // The box count serves as "none found", as it is no valid index. On equal ranges the earlier
    // box wins.
    size_t best = boxes.size();
    int best_range = 0;
    std::array<int, 3> best_ranges{};
    for (size_t b = 0; b < boxes.size(); ++b) {
      if (boxes[b].size() < 2) continue;
      const std::array<int, 3> ranges{channel_range(boxes[b], 0), channel_range(boxes[b], 1),
                                      channel_range(boxes[b], 2)};
      const int range = std::max({ranges[0], ranges[1], ranges[2]});
      if (best == boxes.size() || range > best_range) {
        best = b;
        best_range = range;
        best_ranges = ranges;
      }
    }
    if (best == boxes.size() || best_range <= 0) break;

    // The box is moved out first, since its slot is refilled from the back and the appends below
    // may reallocate `boxes`.
    std::vector<Rgb> box = std::move(boxes[best]);
    boxes[best] = std::move(boxes.back());
    boxes.pop_back();

    int channel = 0;
    // Blue must beat both others and green must beat red, so ties go to red, then green: ranges
    // 10, 40, 40 cut on green and 40, 10, 40 on red.
    if (best_ranges[2] > best_ranges[0] && best_ranges[2] > best_ranges[1]) {
      channel = 2;
    } else if (best_ranges[1] > best_ranges[0]) {
      channel = 1;
    }
    std::stable_sort(box.begin(), box.end(),
                     [channel](const Rgb& a, const Rgb& b) { return a[channel] < b[channel]; });
    // Cuts by count, not by value: 5 samples split into 2 and 3, and equal values may land on both
    // sides. With at least 2 samples neither half is empty.
    const size_t half = box.size() / 2;
    boxes.emplace_back(box.begin(), box.begin() + static_cast<std::ptrdiff_t>(half));
    boxes.emplace_back(box.begin() + static_cast<std::ptrdiff_t>(half), box.end());
  }

  std::vector<Rgb> colours;
  colours.reserve(boxes.size());
  for (const auto& box : boxes) {
    std::array<uint64_t, 3> sum{};
    for (const auto& p : box) {
      for (int c = 0; c < 3; ++c) sum[c] += p[c];
    }
    Rgb mean{};
    if (!box.empty()) {
      // Integer division rounds down, unlike `kmeans`: 10 and 11 average to 10 here and to 11
      // there.
      for (int c = 0; c < 3; ++c) mean[c] = static_cast<uint8_t>(sum[c] / box.size());
    }
    colours.push_back(mean);
  }
  return colours;
}

// Weights the stored channel bytes as they are, without linearising them; the result is used only
// as a sort key.
float luminance(const Rgb& c) {
  return 0.2126f * float(c[0]) + 0.7152f * float(c[1]) + 0.0722f * float(c[2]);
}

std::string hex_text(const Rgb& c) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string s = "#";
  for (uint8_t v : c) {
    s += digits[v >> 4];
    s += digits[v & 15];
  }
  return s;
}

json::Value palette_value(const std::vector<std::string>& colours) {
  json::Value out = json::Value::array();
  for (const auto& c : colours) out.push_back(c);
  return out;
}

}  // namespace

std::expected<std::vector<std::string>, std::string> extract_palette(std::span<const uint8_t> rgba,
                                                                     uint32_t width,
                                                                     uint32_t height,
                                                                     uint32_t count,
                                                                     std::string_view method) {
  const uint64_t n = uint64_t{width} * height;
  // Below this bound n * 4 cannot wrap in 64 bits, so the size test that follows can be relied on.
  // The product of two 32-bit sides itself always fits.
  if (n >= (uint64_t{1} << 62)) {
    return std::unexpected(std::string("Palette extraction buffer is too large"));
  }
  // A longer buffer is accepted and its tail ignored. A zero width or height passes too and ends
  // in the fallback pair.
  if (rgba.size() < n * 4) {
    return std::unexpected("Palette extraction expected " + std::to_string(n * 4) +
                           " RGBA bytes for " + std::to_string(width) + "x" +
                           std::to_string(height) + ", got " + std::to_string(rgba.size()));
  }
  const uint32_t k = std::clamp<uint32_t>(count, 1, 256);
  auto samples = sample_pixels(rgba, n);
  // The pair is returned whatever `count` is, even 1.
  if (samples.empty()) return std::vector<std::string>{"#000000", "#ffffff"};

  auto colours = method == "kmeans" ? kmeans(samples, k) : median_cut(std::move(samples), k);
  // Colours of equal luminance keep the order the clustering gave them, which keeps the output
  // repeatable.
  std::stable_sort(colours.begin(), colours.end(),
                   [](const Rgb& a, const Rgb& b) { return luminance(a) < luminance(b); });
  std::vector<std::string> out;
  out.reserve(colours.size());
  for (const auto& c : colours) out.push_back(hex_text(c));
  return out;
}

// The source handler keeps a reference to `images`, which must outlive the registered command.
void register_palette_commands(shell::Dispatcher& dispatcher, image::ImageStateManager& images) {
  using shell::CommandCall;
  (void)dispatcher.register_json(
      "extract_palette_from_source",
      [&images](CommandCall& call) -> std::expected<json::Value, std::string> {
        auto count = call.arg<uint32_t>("count");
        if (!count) return std::unexpected(std::move(count.error()));
        auto method = call.text("method");
        if (!method) return std::unexpected(std::move(method.error()));
        // The pixels are cloned only once both arguments have been read, so a malformed call costs
        // no frame copy.
        auto frame = images.clone_pixels();
        if (!frame) return std::unexpected(std::move(frame.error()));
        auto colours = extract_palette(frame->pixels, frame->width, frame->height, *count, *method);
        if (!colours) return std::unexpected(std::move(colours.error()));
        return palette_value(*colours);
      });
  (void)dispatcher.register_json("extract_palette_from_rgba",
                                 [](CommandCall& call) -> std::expected<json::Value, std::string> {
                                   auto rgba = call.arg<std::vector<uint8_t>>("rgba");
                                   if (!rgba) return std::unexpected(std::move(rgba.error()));
                                   auto width = call.arg<uint32_t>("width");
                                   if (!width) return std::unexpected(std::move(width.error()));
                                   auto height = call.arg<uint32_t>("height");
                                   if (!height) return std::unexpected(std::move(height.error()));
                                   auto count = call.arg<uint32_t>("count");
                                   if (!count) return std::unexpected(std::move(count.error()));
                                   auto method = call.text("method");
                                   if (!method) return std::unexpected(std::move(method.error()));
                                   auto colours =
                                       extract_palette(*rgba, *width, *height, *count, *method);
                                   if (!colours) return std::unexpected(std::move(colours.error()));
                                   return palette_value(*colours);
                                 });
}

}  // namespace quorvane::commands
