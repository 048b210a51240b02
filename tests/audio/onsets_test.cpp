#include "audio/analysis/onsets.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace quorvane::audio::analysis;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

double frame_time(size_t i) {
  return static_cast<double>(i) / 86.1328125 + 0.023219954648526078;
}

// A flux series of `n` zeros with the given values placed.
std::vector<float> flux_with(size_t n, std::vector<std::pair<size_t, float>> values) {
  std::vector<float> flux(n, 0.0f);
  for (auto [i, v] : values) flux[i] = v;
  return flux;
}

std::vector<size_t> onset_frames(const std::vector<TimedStrength>& onsets) {
  std::vector<size_t> frames;
  for (const auto& o : onsets)
    frames.push_back(
        static_cast<size_t>(std::lround((o.time - 0.023219954648526078) * 86.1328125)));
  return frames;
}

TEST(OfflineOnsets, PickingTable) {
  // Ten values whose upper median (rank 5) is 1 and whose lower median is 0: a peak of 1.5
  // at frame 1 stays under 1.5 x 1 + 0.01, one of 1.6 passes.
  const auto even_count = [](float peak) {
    return std::vector<float>{0, peak, 0, 0, 0, 0, 1, 1, 1, 1};
  };
  // Around a peak at frame 9: within 7 frames six values of 1 and eight of 0.8, at 8 frames
  // two of 1, at 9 frames two of 0.8. Only the 17 frames from 1 to 17 have the median 1 (15
  // or 19 frames would give 0.8), so a peak of 1.5 stays under 1.5 x 1 + 0.01.
  const auto seventeen = [](float peak) {
    std::vector<float> flux(19, 0.8f);
    for (size_t i : {1, 2, 3, 4, 5, 6, 7, 17}) flux[i] = 1.0f;
    flux[9] = peak;
    return flux;
  };
  struct Case {
    std::string name;
    std::vector<float> flux;
    std::vector<size_t> frames;
  };
  const std::vector<Case> cases = {
      {"empty", {}, {}},
      {"one value", {5.0f}, {}},
      {"one zero", {0.0f}, {}},
      {"silence", std::vector<float>(40, 0.0f), {}},
      {"equal peaks 2 frames apart", flux_with(40, {{10, 1}, {12, 1}}), {10}},
      {"equal peaks 3 frames apart", flux_with(40, {{10, 1}, {13, 1}}), {10, 13}},
      {"a larger value within 3 frames", flux_with(40, {{10, 1}, {13, 2}}), {13}},
      {"a larger value 4 frames away", flux_with(40, {{10, 1}, {14, 2}}), {10, 14}},
      {"at the first and the last frame", flux_with(20, {{0, 1}, {19, 1}}), {0, 19}},
      {"just above the floor 0.01", flux_with(20, {{5, 0.0101f}}), {5}},
      {"at the floor 0.01", flux_with(20, {{5, 0.01f}}), {}},
      {"upper median of an even count, under", even_count(1.5f), {}},
      {"upper median of an even count, over", even_count(1.6f), {1}},
      {"median of 17, under", seventeen(1.5f), {}},
      {"median of 17, over", seventeen(1.6f), {9}},
      {"a NaN beside a peak", flux_with(40, {{10, 1}, {12, kNaN}, {30, 1}}), {10, 30}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(onset_frames(detect_onsets(c.flux)), c.frames) << c.name;
  }
}

TEST(OfflineOnsets, StrengthIsTheExcessOverTheLargestAndTimesAreFrameCentres) {
  // Median 0 everywhere, so each threshold is 0.01.
  const auto onsets = detect_onsets(flux_with(60, {{10, 1.0f}, {30, 0.5f}, {50, 0.01f}}));
  ASSERT_EQ(onsets.size(), 2u);
  EXPECT_DOUBLE_EQ(onsets[0].time, frame_time(10));
  EXPECT_DOUBLE_EQ(onsets[1].time, frame_time(30));
  EXPECT_FLOAT_EQ(onsets[0].strength, 1.0f);
  EXPECT_FLOAT_EQ(onsets[1].strength, (0.5f - 0.01f) / (1.0f - 0.01f));
  // Quiet files are normalised to themselves.
  const auto quiet = detect_onsets(flux_with(60, {{10, 0.02f}}));
  ASSERT_EQ(quiet.size(), 1u);
  EXPECT_FLOAT_EQ(quiet[0].strength, 1.0f);
}

TEST(BandEnergyInRange, Table) {
  // Three bands: 100-200, 200-400, 400-800 Hz.
  const std::vector<float> edges = {100, 200, 400, 800};
  const std::vector<std::vector<float>> series = {
      {3, 0, 0, 0, 0},
      {1, 2, 8, 4, 16},
      {0, 0, 0, 0, 100},
  };
  struct Case {
    std::string name;
    size_t frame;
    float low, high;
    float expected;
  };
  const std::vector<Case> cases = {
      {"frame 0 reads frames 0 and 1", 0, 200, 400, 2},
      {"a middle frame reads 3 frames", 1, 200, 400, 8},
      {"the last frame reads the last two", 4, 200, 400, 16},
      {"a frame one past the end reads the last", 5, 200, 400, 16},
      {"a frame further out reads nothing", 6, 200, 400, 0},
      {"reversed range", 1, 400, 200, 8},
      {"half a band counts half", 1, 150, 200, 1.5f},
      {"a quarter of the top band", 4, 700, 5000, 25},
      {"bands summed per frame, then the largest frame", 0, 100, 400, 4},
      {"range below the edges", 1, 10, 100, 0},
      {"range above the edges", 1, 800, 2000, 0},
      {"empty range", 1, 300, 300, 0},
  };
  for (const auto& c : cases) {
    EXPECT_FLOAT_EQ(band_energy_in_range(series, edges, c.frame, c.low, c.high), c.expected)
        << c.name;
  }
  // Edges that do not fit the lists, no lists, an empty list.
  EXPECT_EQ(band_energy_in_range(series, std::vector<float>{100, 200, 400}, 1, 100, 800), 0);
  EXPECT_EQ(band_energy_in_range({}, std::vector<float>{100}, 0, 0, 1000), 0);
  const std::vector<std::vector<float>> one_empty = {{1, 2}, {}, {3, 4}};
  EXPECT_EQ(band_energy_in_range(one_empty, edges, 0, 100, 800), 0);
  // The shortest list sets the frames; a band of no width is skipped.
  const std::vector<std::vector<float>> uneven = {{1, 2, 3}, {5, 6}, {7, 8, 9}};
  EXPECT_FLOAT_EQ(band_energy_in_range(uneven, edges, 2, 100, 800), 2 + 6 + 8);
  EXPECT_FLOAT_EQ(band_energy_in_range(uneven, std::vector<float>{100, 200, 200, 800}, 1, 100, 800),
                  2 + 8);
}

// Detailed bands on the analysis's 32 logarithmic edges, `frames` long, all silent.
struct DetailedBands {
  std::vector<float> edges;
  std::vector<std::vector<float>> series;

  explicit DetailedBands(size_t frames) : series(32, std::vector<float>(frames, 0.0f)) {
    for (int i = 0; i <= 32; ++i) {
      edges.push_back(static_cast<float>(20.0 * std::exp(i * std::log(1102.5) / 32)));
    }
    edges.front() = 20;
    edges.back() = 22050;
  }
  // The first band lying wholly inside low..high.
  size_t band_inside(float low, float high) const {
    for (size_t j = 0; j < 32; ++j) {
      if (edges[j] >= low && edges[j + 1] <= high) return j;
    }
    ADD_FAILURE() << "no band inside " << low << "-" << high;
    return 0;
  }
  // Places energy at `frame`: low (35-180 Hz), body (180-2,500 Hz), high (8-18 kHz, beyond
  // the snare's crack range).
  void hit(size_t frame, float low, float body, float high) {
    series[band_inside(35, 180)][frame] = low;
    series[band_inside(180, 2500)][frame] = body;
    series[band_inside(8000, 18000)][frame] = high;
  }
};

struct Hit {
  size_t frame;
  float strength;
  bool operator==(const Hit&) const = default;
};
std::vector<Hit> hits_of(const std::vector<TimedStrength>& list) {
  std::vector<Hit> out;
  for (const auto& h : list) {
    out.push_back({static_cast<size_t>(std::lround((h.time - 0.023219954648526078) * 86.1328125)),
                   h.strength});
  }
  return out;
}
void PrintTo(const Hit& h, std::ostream* os) {
  *os << "{" << h.frame << ", " << h.strength << "}";
}

TEST(DrumHits, ClassifiesOnsetsFoundInTheFlux) {
  // Two onsets of equal flux: a pure low hit at frame 10, and at frame 30 half low, half high
  // energy with a quarter of the first's low energy.
  DetailedBands d(40);
  d.hit(10, 4, 0, 0);
  d.hit(30, 1, 0, 1);
  const auto onsets = detect_onsets(flux_with(40, {{10, 1}, {30, 1}}));
  ASSERT_EQ(onsets.size(), 2u);
  const DrumHits hits = classify_drum_hits(onsets, d.series, d.edges);
  // Kick: both full shares; the second at sqrt(1/4) of the file's loudest low energy.
  EXPECT_EQ(hits_of(hits.kick), (std::vector<Hit>{{10, 1.0f}, {30, 0.5f}}));
  // No mid energy anywhere: no snare.
  EXPECT_TRUE(hits.snare.empty());
  // Hi-hat only at the second (the first is all low), normalised to 1.
  EXPECT_EQ(hits_of(hits.hihat), (std::vector<Hit>{{30, 1.0f}}));
}

TEST(DrumHits, SharesAndNormalisationTable) {
  struct Onset {
    size_t frame;
    float low, body, high;
  };
  struct Case {
    std::string name;
    std::vector<Onset> onsets;
    std::vector<Hit> kick, snare, hihat;
  };
  const std::vector<Case> cases = {
      {"one onset: every list that is not empty holds 1.0",
       {{10, 3, 3, 4}},
       {{10, 1.0f}},
       {{10, 1.0f}},
       {{10, 1.0f}}},
      {"a low share of 65 % or more is no snare and no hi-hat",
       {{10, 65, 35, 0}, {30, 0, 1, 0}},
       {{10, 1.0f}},
       {{30, 1.0f}},
       {}},
      {"low shares at or below 22 % give no kick",
       {{10, 11, 39, 0}, {30, 1, 9, 0}},
       {},
       {{10, 1.0f}, {30, std::sqrt(9.0f / 39.0f)}},
       {}},
      {"a hit under 0.12 of the loudest is dropped",
       {{10, 0, 100, 0}, {30, 0, 1, 0}},
       {},
       {{10, 1.0f}},
       {}},
  };
  for (const auto& c : cases) {
    DetailedBands d(40);
    std::vector<TimedStrength> onsets;
    for (const auto& o : c.onsets) {
      d.hit(o.frame, o.low, o.body, o.high);
      onsets.push_back({frame_time(o.frame), 1.0f});
    }
    const DrumHits hits = classify_drum_hits(onsets, d.series, d.edges);
    EXPECT_EQ(hits_of(hits.kick), c.kick) << c.name;
    EXPECT_EQ(hits_of(hits.snare), c.snare) << c.name;
    EXPECT_EQ(hits_of(hits.hihat), c.hihat) << c.name;
  }
}

TEST(DrumHits, OnsetsAtTheEdgesAndMissingInput) {
  // An onset before the first frame or past the last reads the nearest frames; its strength
  // is clamped to 1 and scales the score before normalisation.
  DetailedBands d(20);
  d.hit(0, 1, 0, 0);
  d.hit(19, 1, 0, 0);
  const std::vector<TimedStrength> onsets = {{-1.0, 0.5f}, {100.0, 2.0f}};
  const DrumHits hits = classify_drum_hits(onsets, d.series, d.edges);
  ASSERT_EQ(hits.kick.size(), 2u);
  EXPECT_FLOAT_EQ(hits.kick[0].strength, 0.5f);
  EXPECT_FLOAT_EQ(hits.kick[1].strength, 1.0f);
  EXPECT_DOUBLE_EQ(hits.kick[0].time, -1.0);
  // No onsets, or detailed lists without frames, give three empty lists.
  for (const DrumHits& none : {classify_drum_hits({}, d.series, d.edges),
                               classify_drum_hits(onsets, DetailedBands(0).series, d.edges)}) {
    EXPECT_TRUE(none.kick.empty() && none.snare.empty() && none.hihat.empty());
  }
}

}  // namespace
