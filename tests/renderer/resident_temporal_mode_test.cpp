// The resident temporal mode of the render entry on lavapipe: a live-playback sequence whose
// site histories live in the GPU-resident history gives, frame by frame, the frames of the
// same sequence through the CPU frame store; the history is kept only for the newest
// committed generation and reset otherwise; a reset checks the stack against the device
// and the live history budget; a commit that fails publishes nothing.
#include <gtest/gtest.h>

#include "gpu/context/gpu_context.h"
#include "renderer/render/cancellation.h"
#include "renderer/render/render_entry.h"
#include "renderer/resident/resident_walk.h"
#include "resident_test_effects.h"

namespace quorvane::renderer {
namespace {

using namespace resident_test;

constexpr uint32_t kW = 19;
constexpr uint32_t kH = 11;

StackItem item(std::string id, std::string type, qj::Value params, int32_t order) {
  EffectDescriptor d;
  d.id = std::move(id);
  d.type = std::move(type);
  d.enabled = true;
  d.order = order;
  d.parameters = std::move(params);
  return StackItem{std::move(d)};
}

// A picture tinted differently on every frame, then the temporal effect.
// The temporal effect's id is "t" unless given.
std::vector<StackItem> moving_stack(const std::string& type, int frame,
                                    const qj::Value& params = qj::Value::object(),
                                    std::string id = "t") {
  const int k = frame * 37;
  return {item("photo", "lut", qj::Value::object(), 0),
          item("tint", "glow", qj::Value{{"r", 255 - k % 200}, {"g", 90 + k % 160}, {"b", 200}}, 1),
          item(std::move(id), type, params, 2)};
}

class ResidentTemporalMode : public ::testing::Test {
protected:
  void SetUp() override {
    reset_render_generations_for_tests();
    auto e = shared_resident_env();
    ASSERT_TRUE(e.has_value()) << e.error();
    env = *e;
    env.eligible = editor_eligible;
    env.stats = &stats;
    register_resident_stack_walker(ResidentStackWalker{
        [] { return true; },
        [this](const StackRenderRequest& r, const StackRenderOptions& o) {
          ++walks;
          return render_stack_resident(r, o, env);
        }});
    resize(kW, kH);
  }
  void TearDown() override {
    register_resident_stack_walker(std::nullopt);
    set_gpu_residency(true);
  }
  void resize(uint32_t w, uint32_t h) {
    ASSERT_TRUE(image.set_blank_canvas(w, h, image::ColorSpace::Srgb, std::nullopt).has_value());
  }

  // One live-playback frame; its generation becomes the previous one of the next frame.
  std::expected<std::vector<uint8_t>, std::string> frame(std::vector<StackItem> items,
                                                         std::optional<uint64_t> previous,
                                                         bool realtime = true) {
    RenderInputs in;
    in.items = std::move(items);
    in.image_state = &image;
    in.last_render = &last_render;
    in.last_stack = &last_stack;
    in.temporal_frames = &store;
    in.services = &walk_services();
    in.for_animation = true;
    in.realtime_playback = realtime;
    in.policy = StackStorePolicy::skip;
    in.store_temporal_frame = true;
    in.temporal_previous_generation = previous;
    in.generation = take_render_generation();
    announce_render(in.generation, false);
    RenderScope scope(in.generation, false);
    last_generation = in.generation;
    auto out = render_stack_temporal(in);
    if (!out) return out;
    out->erase(out->begin(), out->begin() + kRenderResponseHeaderBytes);
    return out;
  }
  // A sequence of `n` frames of one temporal kind, each naming the one before.
  std::vector<std::vector<uint8_t>> sequence(const std::string& type, int n,
                                             const qj::Value& params = qj::Value::object()) {
    std::vector<std::vector<uint8_t>> out;
    std::optional<uint64_t> previous;
    for (int f = 0; f < n; ++f) {
      // The CPU frame store reads every older entry, so each kind has its own site.
      auto r = frame(moving_stack(type, f, params, type), previous);
      EXPECT_TRUE(r.has_value()) << type << " frame " << f << ": " << r.error();
      if (!r) break;
      out.push_back(std::move(*r));
      previous = last_generation;
    }
    return out;
  }
  size_t records() { return (**store.resident().lock()).records.size(); }
  const ResidentSiteEntry* site(const std::string& id) {
    auto guard = store.resident().lock();
    auto it = (**guard).sites.find(id);
    return it == (**guard).sites.end() ? nullptr : &it->second;
  }

  ResidentEnv env;
  ResidentWalkStats stats;
  int walks = 0;
  image::ImageStateManager image;
  LastRenderState last_render;
  LastStackState last_stack;
  TemporalFrameStore store;
  uint64_t last_generation = 0;
};

TEST_F(ResidentTemporalMode, EveryKindGivesTheCpuFrameStoresFramesFromTheGpuHistory) {
  struct Case {
    const char* type;
    qj::Value params;
  };
  const Case cases[] = {
      {"temporal_difference", qj::Value::object()},
      {"temporal_feedback_warp", qj::Value::object()},
      {"temporal_rgb_delay", qj::Value::object()},
      {"temporal_pixel_smear", qj::Value::object()},
      {"temporal_freeze_holdout", qj::Value::object()},
      {"temporal_slit_scan", qj::Value::object()},
      {"temporal_long_exposure", qj::Value::object()},
      {"temporal_frame_echo", qj::Value::object()},
      {"temporal_time_shear", qj::Value::object()},
      {"temporal_phosphor_persistence", qj::Value::object()},
      {"temporal_motion_trails",
       qj::Value{{"highlightThreshold", 0.2}, {"length", 12}, {"decay", 0.7}}},
      {"temporal_data_mosh", qj::Value{{"trail", 0.4}}},
      {"temporal_pixel_sort", qj::Value{{"threshold", 0.05}}},
  };
  constexpr int kFrames = 5;
  int history_read = 0;  // kinds whose later frames differ from a history-less render
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    set_gpu_residency(false);
    walks = 0;
    const size_t committed = records();
    const auto cpu = sequence(c.type, kFrames, c.params);
    EXPECT_EQ(walks, 0);
    EXPECT_EQ(records(), committed) << "the CPU mode commits nothing to the GPU history";
    set_gpu_residency(true);
    const uint64_t store_entries = store.size();
    stats = {};
    const auto resident = sequence(c.type, kFrames, c.params);
    EXPECT_EQ(walks, kFrames);
    EXPECT_EQ(store.size(), store_entries) << "the resident mode writes no CPU frames";
    // At most the final frame of each render is read back (a first frame that passes its
    // CPU input through reads back nothing).
    EXPECT_LE(stats.downloads, static_cast<uint32_t>(kFrames)) << "the final frames only";
    EXPECT_GE(stats.downloads, static_cast<uint32_t>(kFrames - 1));
    ASSERT_EQ(cpu.size(), static_cast<size_t>(kFrames));
    ASSERT_EQ(resident.size(), static_cast<size_t>(kFrames));
    for (int f = 0; f < kFrames; ++f) EXPECT_EQ(cpu[f], resident[f]) << "frame " << f;
    // The last frame once more, as the first of a fresh chain: no history to read.
    auto alone = frame(moving_stack(c.type, kFrames - 1, c.params, c.type), std::nullopt);
    ASSERT_TRUE(alone.has_value()) << alone.error();
    if (*alone != resident.back()) ++history_read;
  }
  EXPECT_GE(history_read, 11) << "too few kinds read their history to tell the modes apart";
}

// Playing the same frames again from the start gives the same frames in both modes: the
// CPU frame store, like the GPU history, does not hand the new run the frames of the last.
TEST_F(ResidentTemporalMode, APlaybackStartedAgainGivesTheSameFrames) {
  const char* kinds[] = {"temporal_long_exposure", "temporal_frame_echo", "temporal_time_shear",
                         "temporal_phosphor_persistence", "temporal_rgb_delay"};
  const qj::Value params{{"frames", 8}, {"delay", 3}, {"depth", 8}};
  for (bool resident : {false, true}) {
    for (const char* kind : kinds) {
      SCOPED_TRACE(std::string(kind) + (resident ? " resident" : " cpu"));
      set_gpu_residency(resident);
      const auto first = sequence(kind, 4, params);
      const auto again = sequence(kind, 4, params);
      ASSERT_EQ(first.size(), 4u);
      ASSERT_EQ(again.size(), 4u);
      for (int f = 0; f < 4; ++f) EXPECT_EQ(first[f], again[f]) << "frame " << f;
    }
  }
}

TEST_F(ResidentTemporalMode, TheHistoryIsKeptOnlyForTheNewestCommittedGeneration) {
  ASSERT_TRUE(frame(moving_stack("temporal_frame_echo", 0), std::nullopt));
  const uint64_t first = last_generation;
  ASSERT_TRUE(frame(moving_stack("temporal_frame_echo", 1), first));
  const uint64_t second = last_generation;
  ASSERT_TRUE(frame(moving_stack("temporal_frame_echo", 2), second));
  EXPECT_EQ(records(), 3u);
  ASSERT_NE(site("effect:t"), nullptr);
  EXPECT_EQ(std::get<ResidentRingEntry>(*site("effect:t")).generation_count, 3u);

  // A seek: the frame names an older generation, so the history starts again.
  ASSERT_TRUE(frame(moving_stack("temporal_frame_echo", 3), first));
  EXPECT_EQ(records(), 1u);
  EXPECT_EQ(std::get<ResidentRingEntry>(*site("effect:t")).generation_count, 1u);
  // No previous generation at all: the same.
  ASSERT_TRUE(frame(moving_stack("temporal_frame_echo", 4), std::nullopt));
  EXPECT_EQ(records(), 1u);
}

TEST_F(ResidentTemporalMode, SizeAndEffectChangesOfAKeptHistory) {
  struct Case {
    const char* name;
    const char* first_type;
    const char* second_type;
    bool resize;
    bool seek;  // the second frame names no previous generation
    std::string error;
  };
  const Case cases[] = {
      {"ring site resized", "temporal_frame_echo", "temporal_frame_echo", true, false,
       "Resident temporal history dimensions 19x11 do not match 23x11"},
      {"ring site resized after a seek", "temporal_frame_echo", "temporal_frame_echo", true, true,
       ""},
      {"previous-frame site resized", "temporal_rgb_delay", "temporal_rgb_delay", true, false, ""},
      {"ring site became a previous-frame site", "temporal_frame_echo", "temporal_rgb_delay",
       false, false,
       "Resident temporal site effect:t changed from multi-frame to previous-frame history"},
      {"previous-frame site became a ring site", "temporal_rgb_delay", "temporal_frame_echo",
       false, false,
       "Resident temporal site effect:t changed from previous-frame to multi-frame history"},
      {"effect changed after a seek", "temporal_frame_echo", "temporal_rgb_delay", false, true,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resize(kW, kH);
    ASSERT_TRUE(frame(moving_stack(c.first_type, 0), std::nullopt));
    const uint64_t committed = last_generation;
    if (c.resize) resize(kW + 4, kH);
    auto r = frame(moving_stack(c.second_type, 1),
                   c.seek ? std::nullopt : std::optional<uint64_t>(committed));
    if (c.error.empty()) {
      EXPECT_TRUE(r.has_value()) << r.error();
      EXPECT_EQ((**store.resident().lock()).records.front().generation, last_generation);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), c.error);
      // Nothing was committed.
      EXPECT_EQ((**store.resident().lock()).records.front().generation, committed);
    }
  }
}

// Frames played outside the resident mode (animation playback that is not live) continue
// the GPU-resident history only for the chain they name, as resident frames do: a new chain
// drops what an earlier live run left, whatever kind or size its site had under the same id.
TEST_F(ResidentTemporalMode, FramesOutsideTheResidentModeStartTheirOwnGpuHistory) {
  struct Case {
    const char* live_type;  // the kind the live run left in the resident history
    const char* played_type;
    bool resize;  // the canvas changes size between the runs
  };
  const Case cases[] = {
      {"temporal_rgb_delay", "temporal_long_exposure", false},
      {"temporal_slit_scan", "temporal_frame_echo", false},
      {"temporal_frame_echo", "temporal_difference", false},
      {"temporal_time_shear", "temporal_pixel_smear", false},
      {"temporal_phosphor_persistence", "temporal_phosphor_persistence", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.live_type) + " then " + c.played_type);
    resize(kW, kH);
    ASSERT_TRUE(frame(moving_stack(c.live_type, 0), std::nullopt));
    if (c.resize) resize(kW + 4, kH);
    std::optional<uint64_t> previous;
    for (int f = 0; f < 3; ++f) {
      auto r = frame(moving_stack(c.played_type, f), previous, false);
      ASSERT_TRUE(r.has_value()) << "frame " << f << ": " << r.error();
      previous = last_generation;
    }
    EXPECT_EQ(records(), 3u);
    EXPECT_EQ((**store.resident().lock()).records.front().generation, last_generation);
  }
}

TEST_F(ResidentTemporalMode, AResetChecksTheSitesAgainstTheLiveHistoryBudget) {
  // Twenty frame echo sites of 1000 x 1000: 64 MB of ring each, 1.28 GB together.
  resize(1000, 1000);
  std::vector<StackItem> items;
  for (int i = 0; i < 20; ++i) {
    items.push_back(item("e" + std::to_string(i), "temporal_frame_echo", qj::Value::object(), i));
  }
  auto r = frame(items, std::nullopt);
  ASSERT_FALSE(r.has_value());
  auto context = gpu::shared_gpu_context();
  ASSERT_TRUE(context.has_value());
  const ResidentDeviceLimits limits = resident_device_limits(**context);
  if (std::min(limits.max_buffer_size, limits.max_storage_binding) >= 64000000u) {
    EXPECT_EQ(r.error(),
              "Resident temporal sites require 1280000000 GPU bytes, exceeding the Live history "
              "budget of 1073741824 bytes");
  } else {
    EXPECT_TRUE(r.error().starts_with("Resident temporal site effect:e0 requires 64000000 GPU "
                                      "bytes at 1000x1000, exceeding device limits"))
        << r.error();
  }
  EXPECT_EQ(walks, 0);
  EXPECT_EQ(records(), 0u);
  // With residency off the CPU frame store serves the same stack.
  set_gpu_residency(false);
  resize(kW, kH);
  EXPECT_TRUE(frame(items, std::nullopt).has_value());
}

TEST(ResidentTemporalPreparation, NeedsACanvasOnlyAfterAReset) {
  ResidentTemporalPreparation p;
  EXPECT_EQ(check_resident_preparation(p).error(), "Resident temporal history requires a canvas");
  p.kept = true;
  EXPECT_TRUE(check_resident_preparation(p).has_value());
  p.kept = false;
  p.output = std::pair{4u, 4u};
  p.temporal_pipeline = std::unexpected(std::string("no adapter"));
  EXPECT_EQ(check_resident_preparation(p).error(),
            "GPU temporal pipeline initialization failed: no adapter");
}

}  // namespace
}  // namespace quorvane::renderer

namespace quorvane::renderer {
namespace {

// A resident context's fingerprint follows the identity of what its sites read.
TEST_F(ResidentTemporalMode, TheResidentFingerprintFollowsTheSharedStorage) {
  auto px = [](uint8_t v) {
    return gpu::layer_frame_from_cpu_pixels(share_bytes(std::vector<uint8_t>(16, v)), 2, 2);
  };
  auto views = [](std::optional<gpu::LayerFrame> previous) {
    ResidentTemporalViews v;
    if (previous) v.sites["effect:d"].previous = std::move(previous);
    return v;
  };
  const gpu::LayerFrame a = px(1);
  const TemporalRenderContext empty(views(std::nullopt), 1, 0, false);
  const TemporalRenderContext first(views(a), 1, 0, false);
  const TemporalRenderContext again(views(a), 1, 0, false);
  const TemporalRenderContext equal_bytes(views(px(1)), 1, 0, false);
  EXPECT_EQ(fingerprint_temporal_histories(empty), 0u);
  EXPECT_NE(fingerprint_temporal_histories(first), 0u);
  EXPECT_EQ(fingerprint_temporal_histories(first), fingerprint_temporal_histories(again));
  EXPECT_NE(fingerprint_temporal_histories(first), fingerprint_temporal_histories(equal_bytes));
  TemporalHistories cpu;
  cpu["effect:d"] = {StoredFrame{a.bytes, 0, 0.0, 2, 2, 0}};
  const TemporalRenderContext cpu_context(std::move(cpu), 0, false);
  EXPECT_NE(fingerprint_temporal_histories(first), fingerprint_temporal_histories(cpu_context));
}

// In the resident mode a temporal effect the lane cannot serve fails instead of running
// without its history.
TEST_F(ResidentTemporalMode, TheHistoryLaneRefusesTemporalEffectsItCannotServe) {
  for (const auto& [type, params] :
       {std::pair{"temporal_glimmer", qj::Value::object()},
        std::pair{"glow", qj::Value{{"usesTemporalFrames", true}}}}) {
    SCOPED_TRACE(type);
    StackRenderRequest r;
    r.items = {item("x", type, params, 0)};
    r.width = kW;
    r.height = kH;
    r.cache_enabled = false;
    TemporalRenderContext temporal(ResidentTemporalViews{}, 1, 0, true);
    StackRenderOptions o;
    o.services = &walk_services();
    o.temporal = &temporal;
    auto out = render_stack_resident(r, o, env);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error(), "Temporal effect " + std::string(type) +
                               " is not supported by the resident Live history lane");
  }
}

}  // namespace
}  // namespace quorvane::renderer
