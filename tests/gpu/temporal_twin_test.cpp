// The temporal programs, the lookup-table pass and the recursive feedback steps against
// their CPU kernels on the software driver.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "core_test_frames.h"
#include "effects/dispatch/gpu_layer_buffer.h"
#include "effects/dispatch/resident_dispatch.h"
#include "effects/lut/film_looks.h"
#include "effects/lut/lut_effect.h"
#include "effects/recursive_feedback/recursive_feedback.h"
#include "effects/temporal/motion_trails.h"
#include "effects/temporal/temporal_effects.h"
#include "effects/temporal/temporal_pixel_sort.h"
#include "gpu/layer/pass_support.h"
#include "gpu/pipeline_registry.h"
#include "gpu/temporal/temporal_data_mosh_pass.h"
#include "gpu/temporal/temporal_pass.h"
#include "gpu/temporal/temporal_pixel_sort_pass.h"

namespace quorvane::gpu {
namespace {

using namespace testing;
namespace fx = effects;

// Another frame of the same size that differs from the ramp by varying amounts.
std::vector<uint8_t> moved_frame(uint32_t w, uint32_t h, uint32_t seed) {
  // The frame is a pure function of size and seed, so a failure can be reproduced. The hash n is
  // taken per pixel (i / 4), so the three colour channels of a pixel take the same branch: about a
  // third of the pixels are nudged by 0 to 22, wrapping past 255 through the cast, and the rest
  // become one grey value. Alpha is skipped and stays that of the ramp.
  std::vector<uint8_t> f = ramp_frame(w, h);
  for (size_t i = 0; i < f.size(); ++i) {
    if (i % 4 == 3) continue;
    const uint32_t n = static_cast<uint32_t>(i / 4) * 2654435761u + seed * 97u;
    f[i] = static_cast<uint8_t>((n >> 9) % 3 == 0 ? f[i] + (n >> 16) % 23 : (n >> 12) % 256);
  }
  return f;
}

// The largest per-channel difference of two frames of the same length.
int max_difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  // A length mismatch is recorded as a failure but does not stop the helper, so the loop runs to
  // the shorter length to stay inside both frames. Two empty frames give 0.
  EXPECT_EQ(a.size(), b.size());
  int d = 0;
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) d = std::max(d, std::abs(a[i] - b[i]));
  return d;
}

// Each case is a function of the size rather than a finished block, because the parameter builders
// need the width and height and the same cases run at each twin size. The index in the trace is
// the push order, so a case inserted in the middle renumbers the ones after it.
TEST(TemporalTwin, PreviousFrameModesMatchTheCpu) {
  ASSERT_TRUE(require_context());
  std::vector<std::function<TemporalParams(uint32_t, uint32_t)>> blocks;
  blocks.push_back([](uint32_t w, uint32_t h) { return fx::temporal_difference_params({}, w, h); });
  blocks.push_back([](uint32_t w, uint32_t h) {
    fx::TemporalDifferenceParameters p;
    p.colorize = false;
    p.invert = true;
    p.blend = 0.6f;
    return fx::temporal_difference_params(p, w, h);
  });
  blocks.push_back([](uint32_t w, uint32_t h) {
    fx::TemporalFeedbackWarpParameters p;
    p.rotation = 7;
    p.zoom = 1.3f;
    p.offsetX = 3;
    p.offsetY = -2;
    return fx::temporal_feedback_warp_params(p, w, h);
  });
  blocks.push_back([](uint32_t w, uint32_t h) {
    fx::TemporalFeedbackWarpParameters p;
    p.warpMode = "linear";
    p.angle = 30;
    p.linearDistance = 10;
    return fx::temporal_feedback_warp_params(p, w, h);
  });
  blocks.push_back([](uint32_t w, uint32_t h) {
    fx::TemporalRgbDelayParameters p;
    p.redLag = 1;
    p.shiftX = 5;
    p.shiftY = -3;
    p.shiftXUnit = "px";
    return fx::temporal_rgb_delay_params(p, w, h);
  });
  blocks.push_back([](uint32_t w, uint32_t h) {
    fx::TemporalPixelSmearParameters p;
    p.angle = 45;
    p.distance = 20;
    return fx::temporal_pixel_smear_params(p, w, h);
  });
  blocks.push_back([](uint32_t w, uint32_t h) {
    // An infinite distance: still pixels move 0 x infinity (no position) with weight 0.
    fx::TemporalPixelSmearParameters p;
    p.distance = std::numeric_limits<float>::infinity();
    p.distanceUnit = "px";
    return fx::temporal_pixel_smear_params(p, w, h);
  });
  blocks.push_back([](uint32_t w, uint32_t h) { return fx::temporal_freeze_holdout_params({}, w, h); });
  blocks.push_back([](uint32_t w, uint32_t h) {
    fx::TemporalFreezeHoldoutParameters p;
    p.invert = true;
    p.threshold = 1;
    return fx::temporal_freeze_holdout_params(p, w, h);
  });
  blocks.push_back([](uint32_t w, uint32_t h) { return fx::temporal_slit_scan_params({}, w, h); });
  blocks.push_back([](uint32_t w, uint32_t h) {
    fx::TemporalSlitScanParameters p;
    p.orientation = "vertical";
    p.position = 0.95f;
    p.phase = 0.1f;
    p.width = 0.05f;
    return fx::temporal_slit_scan_params(p, w, h);
  });
  blocks.push_back([](uint32_t w, uint32_t h) {
    TemporalParams b = fx::temporal_slit_scan_params({}, w, h);
    b.mode = 6;  // no such mode: the current frame
    return b;
  });
  for (auto [w, h] : kTwinSizes) {
    const auto cur = ramp_frame(w, h);
    const auto prev = moved_frame(w, h, 1);
    for (size_t i = 0; i < blocks.size(); ++i) {
      SCOPED_TRACE(::testing::Message() << "block " << i << " at " << w << "x" << h);
      const TemporalParams block = blocks[i](w, h);
      auto gpu = fx::encode_temporal_effects_pass(block, cur, prev);
      // This must be an ASSERT, since the next line dereferences the result. The tolerance of one
      // step per channel leaves room for float rounding that differs between the shader and the
      // CPU kernel.
      ASSERT_TRUE(gpu);
      EXPECT_LE(max_difference(*gpu, fx::temporal_effects_cpu(block, cur, prev)), 1);
    }
  }
}

// These modes read a stack of earlier frames instead of one, so the builders take the number of
// frames kept as a third argument. It has to agree with the length of the history passed to both
// implementations.
TEST(TemporalTwin, HistoryModesMatchTheCpu) {
  ASSERT_TRUE(require_context());
  using Block = std::function<TemporalHistoryParams(uint32_t, uint32_t, uint32_t)>;
  std::vector<Block> blocks;
  for (const char* mode : {"average", "lighten", "additive"}) {
    // The mode is captured by value because the block runs long after the loop variable is gone.
    // The pointer itself stays valid, as it refers to a string literal.
    blocks.push_back([mode](uint32_t w, uint32_t h, uint32_t n) {
      fx::TemporalLongExposureParameters p;
      p.mode = mode;
      // Forty frames is more than either history below holds (3 or 16), so this case covers a
      // request that reaches past what was kept.
      p.frames = 40;
      return fx::temporal_long_exposure_params(p, w, h, n);
    });
  }
  for (const char* mode : {"mix", "lighten", "difference"}) {
    blocks.push_back([mode](uint32_t w, uint32_t h, uint32_t n) {
      fx::TemporalFrameEchoParameters p;
      p.mode = mode;
      // With 16 frames kept a delay of 10 lies inside the history, with 3 it lies beyond it, so
      // one setting covers both situations.
      p.delay = 10;
      return fx::temporal_frame_echo_params(p, w, h, n);
    });
  }
  blocks.push_back([](uint32_t w, uint32_t h, uint32_t n) { return fx::temporal_time_shear_params({}, w, h, n); });
  blocks.push_back([](uint32_t w, uint32_t h, uint32_t n) {
    fx::TemporalTimeShearParameters p;
    p.orientation = "horizontal";
    p.amount = 2.5f;
    p.phase = -0.3f;
    return fx::temporal_time_shear_params(p, w, h, n);
  });
  blocks.push_back([](uint32_t w, uint32_t h, uint32_t n) {
    fx::TemporalPhosphorPersistenceParameters p;
    p.threshold = 0.3f;
    p.frames = 16;
    return fx::temporal_phosphor_persistence_params(p, w, h, n);
  });
  for (auto [w, h] : kTwinSizes) {
    const auto cur = ramp_frame(w, h);
    std::vector<std::vector<uint8_t>> frames;
    // The seeds run from 2 to 17, one per frame, so reading the wrong history frame changes the
    // pixels and shows up in the comparison.
    for (uint32_t k = 0; k < 16; ++k) frames.push_back(moved_frame(w, h, k + 2));
    for (uint32_t kept : {3u, 16u}) {
      // The history holds views, not copies: frames must stay alive and must not grow while the
      // spans are in use. With kept = 3 it sees just the first three of the sixteen.
      const std::vector<std::span<const uint8_t>> history(frames.begin(), frames.begin() + kept);
      for (size_t i = 0; i < blocks.size(); ++i) {
        SCOPED_TRACE(::testing::Message() << "block " << i << " with " << kept << " frames at " << w
                                          << "x" << h);
        const TemporalHistoryParams block = blocks[i](w, h, kept);
        auto gpu = fx::encode_temporal_history_effects_pass(block, cur, history);
        ASSERT_TRUE(gpu);
        EXPECT_LE(max_difference(*gpu, fx::temporal_history_effects_cpu(block, cur, history)), 1);
      }
    }
  }
  // With no history the encoder has to return no result rather than a frame. The size is a plain
  // 4x4 because nothing is compared.
  TemporalHistoryParams none = blocks[0](4, 4, 0);
  const auto cur = ramp_frame(4, 4);
  EXPECT_FALSE(fx::encode_temporal_history_effects_pass(none, cur, {}));
}

// The four temporal programs are rows of the pipeline table, in the table's order, and
// their passes take the registry's objects instead of programs of their own.
TEST(TemporalTwin, TheTemporalProgramsAreRowsOfThePipelineTable) {
  constexpr std::string_view kRows[] = {"temporal_effects", "temporal_data_mosh",
                                        "temporal_pixel_sort", "temporal_history_effects"};
  const auto table = effect_group_table();
  // Starting at -1 lets the first key sit at index 0. Each later key must lie strictly after the
  // one before it, but other rows may stand between them. The ASSERT on the iterator comes first
  // because an index computed from end() would mean nothing.
  ptrdiff_t previous = -1;
  for (std::string_view key : kRows) {
    const auto at = std::find_if(table.begin(), table.end(),
                                 [&](const EffectGroupRow& r) { return r.key == key; });
    ASSERT_NE(at, table.end()) << key;
    EXPECT_GT(at - table.begin(), previous) << key;
    previous = at - table.begin();
  }
  auto ctx = require_context();
  ASSERT_TRUE(ctx);
  auto registry = shared_gpu_pipelines();
  ASSERT_TRUE(registry) << registry.error();
  for (std::string_view key : kRows) EXPECT_EQ((*registry)->group_error(key), "") << key;
  const auto& programs = (*registry)->pass_programs;
  // Returns the raw pointer so that the checks below compare identity: a pass that built an equal
  // program of its own would still fail. An unknown key gives null instead of adding an entry to
  // the map.
  auto held = [&](const std::string& key) {
    auto it = programs.find(key);
    return it == programs.end() ? nullptr : it->second.get();
  };
  auto temporal = shared_temporal_pipelines();
  ASSERT_TRUE(temporal) << temporal.error();
  EXPECT_EQ(temporal->effects.get(), held("temporal_effects"));
  EXPECT_EQ(temporal->history.get(), held("temporal_history_effects"));
  auto mosh = shared_temporal_data_mosh_pipelines();
  ASSERT_TRUE(mosh) << mosh.error();
  EXPECT_EQ(mosh->search.get(), held("temporal_data_mosh.search"));
  EXPECT_EQ(mosh->reconstruct.get(), held("temporal_data_mosh.reconstruct"));
  auto sort = shared_temporal_pixel_sort_pipelines();
  ASSERT_TRUE(sort) << sort.error();
  EXPECT_EQ(sort->segment.get(), held("temporal_pixel_sort.segment"));
  EXPECT_EQ(sort->merge.get(), held("temporal_pixel_sort.merge"));
  EXPECT_EQ(sort->blend.get(), held("temporal_pixel_sort.blend"));
  // Two null pointers would compare equal in the identity checks above, so these programs are also
  // required to exist and to hold a built pipeline. The ASSERT guards the dereference after it.
  for (const PassPipeline* p : {mosh->search.get(), sort->segment.get(), sort->blend.get()}) {
    ASSERT_NE(p, nullptr);
    EXPECT_NE(p->pipeline.get(), nullptr);
  }
  // The entry points of one row share its one layout.
  EXPECT_EQ(mosh->search->layout.get(), mosh->reconstruct->layout.get());
  EXPECT_EQ(sort->segment->layout.get(), sort->merge->layout.get());
}

TEST(TemporalTwin, TheProgramAddressesARingNewestFirstFromItsHead) {
  auto ctx = require_context();
  ASSERT_TRUE(ctx);
  auto pipelines = shared_temporal_pipelines();
  ASSERT_TRUE(pipelines) << pipelines.error();
  // Eight one-pixel slots, slot s holding red 10 * s.
  std::vector<uint8_t> ring;
  // Slots lie back to back at four bytes each, so slot s starts at byte 4 * s. The largest red is
  // 70, and distinct tens let the read-back value name the slot it came from.
  for (uint8_t s = 0; s < 8; ++s) ring.insert(ring.end(), {static_cast<uint8_t>(10 * s), 0, 0, 255});
  const LayerBuffer ring_buffer = upload_layer_buffer(*ctx, ring);
  // The current pixel is black, so any red in the output can only have come from the ring.
  const std::vector<uint8_t> cur{0, 0, 0, 255};
  const LayerBuffer current = upload_layer_buffer(*ctx, cur);
  std::vector<int> reds;
  for (uint32_t delay = 1; delay <= 4; ++delay) {
    fx::TemporalFrameEchoParameters p;
    p.delay = delay;
    // Full blend and no decay let the echoed frame through unscaled, which the exact slot numbers
    // expected below depend on.
    p.blend = 1;
    p.decay = 1;
    TemporalHistoryParams block = fx::temporal_frame_echo_params(p, 1, 1, 8);
    // The head is the slot of the newest frame. Delay d reads slot (2 - (d - 1)) mod 8, so delays
    // 1 to 4 give 2, 1, 0 and then 7, where the index wraps around the end of the ring.
    block.history_ring_head = 2;
    block.history_ring_capacity = 8;
    CommandEncoderHandle encoder = make_encoder(*ctx, "ring test");
    const LayerBuffer out = encode_temporal_history_effects(*pipelines->history, *ctx,
                                                            encoder.get(), block, current,
                                                            ring_buffer.get());
    // The pass is only recorded until it is submitted, so the submit must come before the
    // read-back. Each delay gets its own encoder, because submitting hands the encoder over.
    submit_encoder(*ctx, std::move(encoder));
    reds.push_back(read_back_layer_buffer(*ctx, out, 4, 1, 1).value()[0] / 10);
  }
  EXPECT_EQ(reds, (std::vector<int>{2, 1, 0, 7}));
}

// The sort's rule on the CPU: segments of changed pixels, chunks of `interval`, a stable
// sort by the previous frame's luminance, the sorted colours blended in by `amount`.
std::vector<uint8_t> reference_sort(const std::vector<uint8_t>& cur, const std::vector<uint8_t>& prev,
                                    const TemporalPixelSortParams& b) {
  // Builds, for each pixel, the index of the pixel whose colour it receives, then blends the
  // colours in a second pass. It is written independently of the shader, so a change to the
  // sorting rule has to be made in both places.
  auto rgb = [](const std::vector<uint8_t>& f, uint32_t i, int c) { return float(f[i * 4 + c]); };
  auto key = [&](uint32_t i) {
    // Rec. 709 luma weights on raw 0 to 255 values. The scale does not matter here because keys
    // are only compared with each other.
    return 0.2126f * rgb(prev, i, 0) + 0.7152f * rgb(prev, i, 1) + 0.0722f * rgb(prev, i, 2);
  };
  auto changed = [&](uint32_t i) {
    float d = 0;
    const float w[3] = {0.2126f, 0.7152f, 0.0722f};
    for (int c = 0; c < 3; ++c) d += std::fabs(rgb(cur, i, c) - rgb(prev, i, c)) / 255.0f * w[c];
    // The difference is divided by 255 and the weights sum to 1, so d runs from 0 to 1 like the
    // threshold. The comparison is strict: a pixel identical in both frames does not count as
    // changed, even at a threshold of 0.
    return d > b.threshold;
  };
  const uint32_t lines = b.vertical ? b.width : b.height, n = b.vertical ? b.height : b.width;
  // Turns a line and a position along it into a pixel index. A vertical sort walks columns, so its
  // step along the line is one row, b.width pixels.
  auto at = [&](uint32_t line, uint32_t pos) { return b.vertical ? pos * b.width + line : line * b.width + pos; };
  std::vector<uint32_t> order(size_t{b.width} * b.height);
  for (uint32_t l = 0; l < lines; ++l) {
    for (uint32_t cursor = 0; cursor < n;) {
      uint32_t end = cursor + 1;
      // An unchanged pixel forms a segment of length one and therefore maps to itself. A changed
      // one extends the segment up to, but not including, the next unchanged pixel or the end of
      // the line.
      if (changed(at(l, cursor))) while (end < n && changed(at(l, end))) ++end;
      // Chunks are counted from the start of the segment, not of the line: a segment over
      // positions 3 to 11 with interval 4 splits into 3-6, 7-10 and 11. The interval must be at
      // least 1, or the loop would not advance.
      for (uint32_t chunk = cursor; chunk < end; chunk += b.interval) {
        std::vector<uint32_t> idx;
        for (uint32_t pos = chunk; pos < std::min(chunk + b.interval, end); ++pos) idx.push_back(at(l, pos));
        std::vector<uint32_t> sorted = idx;
        // Both directions use a strict comparison inside a stable sort, so equal keys keep their
        // original order when reversed too. Sorting upwards and flipping the result would turn
        // ties around.
        std::stable_sort(sorted.begin(), sorted.end(), [&](uint32_t x, uint32_t y) {
          return b.reverse ? key(x) > key(y) : key(x) < key(y);
        });
        // The segments cover each line without gaps, so every entry of order is written. The entry
        // for a destination holds its source, and colours only move within one chunk.
        for (size_t k = 0; k < idx.size(); ++k) order[idx[k]] = sorted[k];
      }
      cursor = end;
    }
  }
  // Starting from a copy of the current frame keeps its alpha, since only the three colour
  // channels are written below.
  std::vector<uint8_t> out = cur;
  for (uint32_t i = 0; i < order.size(); ++i) {
    for (int c = 0; c < 3; ++c) {
      // Both colours are read from cur, not from out, so pixels already written do not feed into
      // later ones. For example 100 with a source of 200 and an amount of 0.8 gives 180; adding
      // 0.5 and flooring rounds halves up.
      const float v = rgb(cur, i, c) + (rgb(cur, order[i], c) - rgb(cur, i, c)) * b.amount;
      out[i * 4 + c] = uint8_t(std::clamp(std::floor(v + 0.5f), 0.0f, 255.0f));
    }
  }
  return out;
}

TEST(TemporalPixelSort, SortsWhatMovedInChunksByThePreviousLuminance) {
  ASSERT_TRUE(require_context());
  for (auto [w, h] : kTwinSizes) {
    const auto cur = ramp_frame(w, h);
    const auto prev = moved_frame(w, h, 3);
    const fx::CpuFrame previous{prev, w, h};
    for (const char* direction : {"horizontal", "vertical"}) {
      for (bool reverse : {false, true}) {
        fx::TemporalPixelSortParameters p;
        p.direction = direction;
        p.reverse = reverse;
        p.interval = 7;
        p.intervalUnit = "px";
        p.amount = 0.8f;
        SCOPED_TRACE(::testing::Message() << direction << " " << reverse << " at " << w << "x" << h);
        const auto out = fx::run_temporal_pixel_sort(cur, w, h, p, &previous).value();
        // Exact equality, unlike the tolerance of one in the other twin tests: a wrong
        // permutation, a tie broken differently or another rounding must fail.
        EXPECT_EQ(out, reference_sort(cur, prev, fx::temporal_pixel_sort_params(p, w, h)));
      }
    }
    fx::TemporalPixelSortParameters p;
    // Four ways to have nothing to do follow from here: no previous frame, a previous frame equal
    // to the current one, and an amount of 0 must each return the input bytes untouched.
    EXPECT_EQ(fx::run_temporal_pixel_sort(cur, w, h, p, nullptr).value(), cur);
    const fx::CpuFrame same{cur, w, h};
    EXPECT_EQ(fx::run_temporal_pixel_sort(cur, w, h, p, &same).value(), cur);
    p.amount = 0;
    EXPECT_EQ(fx::run_temporal_pixel_sort(cur, w, h, p, &previous).value(), cur);
  }
}

TEST(TemporalPixelSort, ChunksOfARunSortApartAndEqualKeysKeepTheirOrder) {
  ASSERT_TRUE(require_context());
  // One row of 8: positions 0-5 changed (previous keys 6, 5, 4, 3, 2, 1), 6-7 unchanged.
  std::vector<uint8_t> cur(8 * 4), prev(8 * 4);
  for (uint8_t x = 0; x < 8; ++x) {
    const uint8_t c = static_cast<uint8_t>(10 * (x + 1));
    for (int k = 0; k < 3; ++k) cur[x * 4 + k] = c;
    cur[x * 4 + 3] = 255;
    // The previous values fall from 200 to 100 in steps of 20 while the current ones rise from 10
    // to 60. The smallest change, at position 5, is 40 / 255, about 0.16, still well above the
    // threshold of 0.05 set below.
    const uint8_t pv = x < 6 ? static_cast<uint8_t>(200 - 20 * x) : c;
    for (int k = 0; k < 3; ++k) prev[x * 4 + k] = pv;
    prev[x * 4 + 3] = 255;
  }
  fx::TemporalPixelSortParameters p;
  p.interval = 4;
  p.intervalUnit = "px";
  p.threshold = 0.05f;
  const fx::CpuFrame previous{prev, 8, 1};
  auto reds = [&] {
    const auto out = fx::run_temporal_pixel_sort(cur, 8, 1, p, &previous).value();
    std::vector<int> r;
    for (int x = 0; x < 8; ++x) r.push_back(out[x * 4] / 10);
    return r;
  };
  // The run of six splits into chunks 0-3 and 4-5. The keys 200, 180, 160, 140 sort upwards to 4,
  // 3, 2, 1, and 120, 100 to 6, 5. Without the split the row would start 6, 5, 4, 3, 2, 1.
  EXPECT_EQ(reds(), (std::vector<int>{4, 3, 2, 1, 6, 5, 7, 8}));
  // All keys equal: every chunk keeps its order, also reversed.
  for (int x = 0; x < 6; ++x) for (int k = 0; k < 3; ++k) prev[x * 4 + k] = 250;
  for (bool reverse : {false, true}) {
    p.reverse = reverse;
    const fx::CpuFrame flat{prev, 8, 1};
    const auto out = fx::run_temporal_pixel_sort(cur, 8, 1, p, &flat).value();
    EXPECT_EQ(out, cur);
  }
  // A previous frame of another size is treated like a missing one and gives the current frame
  // back, whereas a current frame whose byte count does not fit its stated size is an error.
  const fx::CpuFrame other{std::vector<uint8_t>(4 * 4), 4, 1};
  EXPECT_EQ(fx::run_temporal_pixel_sort(cur, 8, 1, p, &other).value(), cur);
  EXPECT_EQ(fx::run_temporal_pixel_sort(std::vector<uint8_t>(12), 2, 2, p, &other).error(),
            "Temporal Pixel Sort: image size mismatch (expected 16 bytes for 2x2 RGBA, got 12)");
}

// The chunk bounds take eight bytes a pixel: on a frame whose bytes fit one storage binding
// but whose bounds do not, the sort fails with the size instead of reading back a frame the
// GPU never wrote.
TEST(TemporalPixelSort, BoundsBeyondOneStorageBindingFailWithTheSize) {
  auto ctx = require_context();
  ASSERT_TRUE(ctx);
  const uint64_t limit = gpu::largest_storage_binding(*ctx);
  const uint32_t w = 4096;
  // The first row count whose bounds, at eight bytes a pixel, exceed the limit. With a limit of
  // 128 MiB that is 4097 rows, while the frame itself at four bytes a pixel takes about half the
  // limit.
  const auto h = static_cast<uint32_t>(limit / (uint64_t{8} * w) + 1);
  // The test needs a frame that still fits one binding, otherwise a different limit would be hit
  // first. The second condition keeps the two host frames to a reasonable size.
  if (uint64_t{w} * h * 4 > limit || limit > (uint64_t{1} << 28)) {
    GTEST_SKIP() << "the device's storage binding of " << limit << " bytes is too large";
  }
  std::vector<uint8_t> cur(size_t{w} * h * 4, 200), prev(cur.size(), 40);
  const fx::CpuFrame previous{prev, w, h};
  fx::TemporalPixelSortParameters p;
  p.interval = 8;
  p.intervalUnit = "px";
  const auto out = fx::run_temporal_pixel_sort(cur, w, h, p, &previous);
  ASSERT_FALSE(out) << "a frame of " << out->size() << " bytes";
  // Only the part naming the buffer and its size is matched, so the rest of the message can change
  // freely.
  EXPECT_NE(out.error().find("working buffer of " + std::to_string(w) + "x" + std::to_string(h)),
            std::string::npos)
      << out.error();
}

// A textured frame: every pixel differs from its neighbours.
std::vector<uint8_t> texture_frame(uint32_t w, uint32_t h, int shift_x) {
  std::vector<uint8_t> f(size_t{w} * h * 4);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      // A positive shift moves the picture to the right: column x shows source column x - shift_x.
      // Columns left of the shift repeat source column 0, as clamped edge sampling would.
      const uint32_t sx = static_cast<uint32_t>(std::clamp<int>(int(x) - shift_x, 0, int(w) - 1));
      const uint32_t n = (sx * 2654435761u) ^ (y * 40503u * 977u);
      uint8_t* p = &f[(size_t{y} * w + x) * 4];
      p[0] = static_cast<uint8_t>(n >> 8);
      p[1] = static_cast<uint8_t>(n >> 16);
      p[2] = static_cast<uint8_t>(n >> 24);
      p[3] = 255;
    }
  }
  return f;
}

TEST(TemporalDataMosh, BlocksFollowTheMotionOfThePreviousFrame) {
  ASSERT_TRUE(require_context());
  const uint32_t w = 48, h = 32;
  const auto prev = texture_frame(w, h, 0);
  // The search radius of 6 must cover this shift, and 48x32 divides evenly into 8 px blocks. With
  // residual mix and trail at 0 nothing of the current frame is blended in, so a match has to come
  // from the moved previous frame, including its clamped left edge.
  const auto cur = texture_frame(w, h, 3);  // moved 3 px to the right
  const fx::CpuFrame previous{prev, w, h};
  fx::TemporalDataMoshParameters p;
  p.moshBlockSize = 8;
  p.moshBlockSizeUnit = "px";
  p.searchRadius = 6;
  p.searchRadiusUnit = "px";
  p.residualMix = 0;
  p.trail = 0;
  auto out = fx::apply_temporal_data_mosh(cur, w, h, p, &previous).value();
  // Every block finds the offset (-3, 0): the previous frame moved along it is the current one.
  EXPECT_EQ(out, cur);

  // Half the motion falls between pixels: a bilinear blend of two previous pixels.
  p.motionScale = 0.5f;
  out = fx::apply_temporal_data_mosh(cur, w, h, p, &previous).value();
  // Pixel (20, 10) lies well inside the frame, so no clamping takes part. Half of the offset -3 is
  // -1.5, which samples column 18.5.
  const size_t i = (size_t{10} * w + 20) * 4;
  const int expected = (prev[i - 8] + prev[i - 4] + 1) / 2;  // (x - 2, x - 1) at half weight
  EXPECT_NEAR(out[i], expected, 1);

  // Radius 0: no motion, the previous frame mixed with the residual.
  p.motionScale = 1;
  p.searchRadius = 0;
  p.residualMix = 0.25f;
  out = fx::apply_temporal_data_mosh(cur, w, h, p, &previous).value();
  // Stepping by four compares the red channel only. A previous value of 100 and a current one of
  // 200 should give 125, within one step of rounding.
  for (size_t k = 0; k < out.size(); k += 4) {
    ASSERT_NEAR(out[k], prev[k] * 0.75 + cur[k] * 0.25, 1) << k;
  }
}

TEST(TemporalDataMosh, SettingsThatKeepTheCurrentFrame) {
  ASSERT_TRUE(require_context());
  const uint32_t w = 20, h = 12;
  const auto prev = texture_frame(w, h, 0);
  const auto cur = texture_frame(w, h, 2);
  const fx::CpuFrame previous{prev, w, h};
  fx::TemporalDataMoshParameters p;
  // The three cases are independent, and p is reset between them so that no setting carries over.
  // The first two use a previous frame that differs, so returning the current one is due to the
  // setting and not to equal inputs.
  p.residualMix = 1;
  p.trail = 0;
  EXPECT_EQ(fx::apply_temporal_data_mosh(cur, w, h, p, &previous).value(), cur);
  p = {};
  p.iframeRate = 1;
  EXPECT_EQ(fx::apply_temporal_data_mosh(cur, w, h, p, &previous).value(), cur);
  p = {};
  p.moshBlockSize = 500;  // one block, the whole frame
  const fx::CpuFrame same{cur, w, h};
  EXPECT_EQ(fx::apply_temporal_data_mosh(cur, w, h, p, &same).value(), cur);
}

// A frame beyond the device's largest storage binding cannot be bound: the effect (which has
// no CPU path) fails with the limit instead of reading back a frame the GPU never wrote,
// which came back as a transparent black frame answered as the result.
TEST(TemporalDataMosh, FrameBeyondTheLargestBindingFailsWithTheLimit) {
  auto ctx = require_context();
  ASSERT_TRUE(ctx);
  const uint64_t limit = (*ctx).limits().maxStorageBufferBindingSize;
  const uint32_t w = 4096;
  // The smallest row count that goes over the limit: with 128 MiB and 16384 bytes a row that is
  // 8193 rows. It is computed in 64 bits and narrowed only after the skip check has bounded it.
  const uint64_t rows = limit / (uint64_t{w} * 4) + 1;
  if (rows * w * 4 > (uint64_t{1} << 29)) {
    GTEST_SKIP() << "the device's largest storage binding (" << limit
                 << " bytes) needs too large a frame";
  }
  const auto h = static_cast<uint32_t>(rows);
  const std::vector<uint8_t> cur(size_t{w} * h * 4, 200), prev(cur.size(), 40);
  const fx::CpuFrame previous{prev, w, h};
  fx::TemporalDataMoshParameters p;
  p.searchRadius = 0;
  p.residualMix = 0.5f;
  const auto out = fx::apply_temporal_data_mosh(cur, w, h, p, &previous);
  ASSERT_FALSE(out.has_value()) << "first pixel " << int((*out)[0]) << "," << int((*out)[3]);
  // The whole message is compared, and its width is written out as 4096, so it has to change
  // together with w.
  EXPECT_EQ(out.error(), "gpu_temporal_data_mosh: frame of 4096x" + std::to_string(h) + " (" +
                             std::to_string(rows * w * 4) +
                             " bytes) exceeds the GPU's largest storage binding (" +
                             std::to_string(limit) + " bytes)");
}

TEST(LutTwin, TablesMatchTheCpuAndKeepAlpha) {
  ASSERT_TRUE(require_context());
  fx::ResolvedLut cube;
  cube.kind = fx::LutKind::Cube3d;
  cube.size = fx::kFilmLookSize;
  // The entry count has to fit the size given above, so both come from the film look definitions.
  cube.entries = fx::film_preset_lut("cinestill800T")->entries;
  fx::ResolvedLut curves;
  curves.kind = fx::LutKind::Lut1d;
  curves.size = 5;
  // Five entries to match the size of 5. The three columns have different shapes, falling, rising
  // and uneven, so mixed-up channels would not go unnoticed.
  curves.entries = {{1, 0, 0.2f}, {0.7f, 0.1f, 0.3f}, {0.5f, 0.5f, 0.3f}, {0.2f, 0.8f, 0.9f}, {0, 1, 1}};
  for (auto [w, h] : kTwinSizes) {
    const auto px = ramp_frame(w, h);
    for (const fx::ResolvedLut* lut : {&cube, &curves}) {
      for (float s : {1.0f, 0.4f}) {
        auto gpu = fx::lut_gpu(px, w, h, *lut, s);
        ASSERT_TRUE(gpu);
        std::vector<uint8_t> cpu = px;
        fx::lut_kernel(cpu, *lut, s);
        EXPECT_LE(max_difference(*gpu, cpu), 1);
        // Colours may differ by one step, but alpha has to come through exactly.
        for (size_t i = 3; i < px.size(); i += 4) ASSERT_EQ((*gpu)[i], px[i]);
      }
    }
  }
}

TEST(LutResident, RecordsThePassOrPassesThroughOrDeclines) {
  auto ctx = require_context();
  ASSERT_TRUE(ctx);
  const uint32_t w = 17, h = 13;
  const auto px = ramp_frame(w, h);
  auto run = [&](const char* json) {
    // The request stores only a pointer to the parameters, so this local must live until the
    // effect has been executed.
    const auto params = *json::parse(json);
    effects::ResidentRequest req;
    req.effect_type = "lut";
    req.input = effects::resident_frame_of(
        std::make_shared<const LayerBuffer>(upload_layer_buffer(*ctx, px)), w, h);
    req.parameters = &params;
    auto out = effects::execute_effect_resident(req);
    EXPECT_TRUE(out) << (out ? "" : out.error());
    // A failed run is already recorded above. Returning an empty outcome lets the test continue
    // without dereferencing a missing value.
    return out ? *out : effects::ResidentOutcome{};
  };
  const auto made = run(R"({"preset": "fujiVelvia50", "strength": 0.7})");
  ASSERT_EQ(made.kind, effects::ResidentOutcomeKind::frame);
  const LayerBuffer* b = effects::layer_buffer_of(made.frame);
  ASSERT_NE(b, nullptr);
  fx::LutParameters p;
  p.preset = "fujiVelvia50";
  p.strength = 0.7f;
  std::vector<uint8_t> cpu = px;
  fx::lut_kernel(cpu, *fx::film_emulation_lut(p), 0.7f);
  EXPECT_LE(max_difference(read_back_layer_buffer(*ctx, *b, b->size(), w, h).value(), cpu), 1);

  // Strength 0 wins over an unknown preset: nothing would change, so the name does not matter. A
  // custom path of blanks counts as no table at all. An unknown preset at the default strength is
  // declined with not_resident, which is an outcome and not an error.
  EXPECT_EQ(run(R"({"preset": "nope", "strength": 0})").kind, effects::ResidentOutcomeKind::unchanged);
  EXPECT_EQ(run(R"({"preset": "custom", "customPath": "  "})").kind, effects::ResidentOutcomeKind::unchanged);
  EXPECT_EQ(run(R"({"preset": "nope"})").kind, effects::ResidentOutcomeKind::not_resident);
}

TEST(RecursiveFeedbackTwin, StepsMatchTheCpu) {
  ASSERT_TRUE(require_context());
  struct Case {
    float zoom, rotate, hue, decay, mix;
    // The cases cover slight shrinking over many steps, a strong zoom without decay, and a
    // negative rotation with a hue shift.
    uint32_t iterations;
  } cases[] = {{0.98f, 2, 0, 0.92f, 0.5f, 20}, {2, 0, 0, 1, 0.2f, 9}, {1.1f, -15, 40, 0.9f, 0.3f, 5}};
  for (auto [w, h] : kTwinSizes) {
    const auto src = ramp_frame(w, h);
    for (const Case& c : cases) {
      fx::RecursiveFeedbackParameters p;
      p.feedbackZoom = c.zoom;
      p.feedbackRotate = c.rotate;
      p.feedbackHue = c.hue;
      p.feedbackDecay = c.decay;
      p.feedbackMix = c.mix;
      p.feedbackIterations = c.iterations;
      const auto gpu = fx::apply_recursive_feedback(src, w, h, p).value();
      const StepParams sp = fx::recursive_feedback_resident_params(p, w, h);
      // The feedback starts from the source itself. Each step reads src and prev and writes next,
      // and the swap then makes the newest frame the input of the following step, so the result is
      // in prev when the loop ends.
      std::vector<uint8_t> prev = src, next(src.size());
      for (uint32_t i = 0; i < c.iterations; ++i) {
        fx::recursive_feedback_step_cpu(sp, src, prev, next);
        prev.swap(next);
      }
      SCOPED_TRACE(::testing::Message() << c.zoom << " " << c.rotate << " " << c.hue << " at " << w << "x" << h);
      // The CPU stores bytes after each step, so rounding feeds back into the next one. The bound
      // stays at one even after 20 steps, which leaves no room for errors that build up.
      EXPECT_LE(max_difference(gpu, prev), 1);
    }
  }
}

}  // namespace
}  // namespace quorvane::gpu
