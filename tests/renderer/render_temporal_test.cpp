// Temporal sites, the CPU frame store, the history fingerprint and the salt.
#include <gtest/gtest.h>

#include "render_test_support.h"
#include "renderer/render/temporal.h"

namespace quorvane::renderer {
namespace {

using namespace test;

TEST(RenderTemporal, DisabledAndMaskedOffSitesAreIgnored) {
  StackItem echo = effect("echo", "temporal_frame_echo");
  EXPECT_TRUE(stack_needs_temporal_frames({echo}));
  StackItem off = echo;
  as_effect(off).enabled = false;
  EXPECT_FALSE(stack_needs_temporal_frames({off}));
  EXPECT_TRUE(classify_stack_temporal_sites({off}, 4, 4, 1.0f).empty());

  StackItem host = fill("host", 1, 1, 1);
  as_effect(host).mask = MaskGroup{"m", {echo}, {}, {}, {}, false, true};  // disabled mask
  EXPECT_FALSE(stack_needs_temporal_frames({host}));
  EXPECT_TRUE(classify_stack_temporal_sites({host}, 4, 4, 1.0f).empty());
  as_effect(host).mask->disabled = false;
  EXPECT_TRUE(stack_needs_temporal_frames({host}));
  as_effect(host).enabled = false;
  EXPECT_FALSE(stack_needs_temporal_frames({host}));
  EXPECT_TRUE(
      stack_needs_temporal_frames({effect("x", "glow", qj::Value{{"usesTemporalFrames", true}})}));
}

TEST(RenderTemporal, SitesOfASelfContainedGroupUseItsLimitedSize) {
  StackItem g =
      group("g",
            {effect("img", "image", qj::Value{{"assetWidth", 20000}, {"assetHeight", 10000}}),
             effect("echo", "temporal_frame_echo"), effect("rgb", "temporal_rgb_delay")},
            true);
  auto sites =
      classify_stack_temporal_sites({g, effect("after", "temporal_difference")}, 640, 360, 1.0f);
  ASSERT_EQ(sites.size(), 3u);
  EXPECT_EQ(sites[0].id, "echo");
  EXPECT_EQ(sites[0].width, 16384u);
  EXPECT_EQ(sites[0].height, 8192u);
  EXPECT_TRUE(sites[0].multi_frame);
  EXPECT_FALSE(sites[1].multi_frame);
  EXPECT_EQ(sites[2].width, 640u);  // the self-contained group leaves the size as it was
}

std::vector<CapturedFrame> one_capture(std::string site, uint8_t v) {
  return {CapturedFrame{std::move(site), std::vector<uint8_t>(4, v), 1, 1, 0}};
}

TEST(RenderTemporal, FrameStoreStartsWithoutHistoriesAndWithItsLocksFree) {
  TemporalFrameStore store;
  EXPECT_EQ(store.size(), 0u);
  EXPECT_TRUE(store.build_temporal_histories(0).empty());
  auto resident = store.resident().try_lock();
  ASSERT_TRUE(resident.has_value());
  ASSERT_TRUE(resident->has_value());
  EXPECT_TRUE((**resident)->records.empty());
  EXPECT_TRUE((**resident)->sites.empty());
}

TEST(RenderTemporal, FrameStoreKeepsSixteenGenerationsNewestFirst) {
  TemporalFrameStore store;
  const std::vector<uint8_t> out(4, 0);
  for (uint64_t g = 1; g <= 17; ++g) {
    store.store_temporal_captures(g, out, 1, 1, 0,
                                  one_capture("effect:s", static_cast<uint8_t>(g)));
  }
  EXPECT_EQ(store.size(), 16u);
  EXPECT_TRUE(store.build_temporal_histories(1).empty());  // pushed out
  EXPECT_TRUE(store.build_temporal_histories(0).empty());
  auto h = store.build_temporal_histories(17);
  ASSERT_EQ(h["effect:s"].size(), 16u);
  EXPECT_EQ(h["effect:s"][0].generation, 17u);
  EXPECT_EQ(h["effect:s"][15].generation, 2u);
  // A second store under the same generation replaces the entry.
  store.store_temporal_captures(17, out, 1, 1, 0, one_capture("effect:s", 200));
  EXPECT_EQ(store.size(), 16u);
  EXPECT_EQ((*store.build_temporal_histories(17)["effect:s"][0].bytes)[0], 200);
}

// A history follows the chain of renders that led to the named generation: a render that
// started a chain of its own (a seek, a new playback) or read a generation the store no
// longer holds ends it, so the frames of another run never enter it.
TEST(RenderTemporal, FrameStoreHistoriesFollowTheirChain) {
  TemporalFrameStore store;
  const std::vector<uint8_t> out(4, 0);
  // generation, the generation its render read (0: none, -1: not said)
  const std::pair<uint64_t, int64_t> renders[] = {
      {1, 0},   {2, 1},   {3, 2}, {4, 3},  // a first playback
      {5, 0},   {6, 5},                    // played again from the start
      {7, 2},                              // a render that read generation 2 again
      {8, 100},                            // read a generation never stored
      {9, -1},  {10, -1},                  // callers that do not say
  };
  for (const auto& [g, read] : renders) {
    store.store_temporal_captures(g, out, 1, 1, 0, one_capture("effect:s", static_cast<uint8_t>(g)),
                                  0.0, read < 0 ? std::nullopt : std::optional<uint64_t>(read));
  }
  const std::pair<uint64_t, std::vector<uint64_t>> cases[] = {
      {4, {4, 3, 2, 1}}, {6, {6, 5}}, {7, {7, 2, 1}}, {8, {8}}, {10, {10, 9, 8}},
  };
  for (const auto& [named, want] : cases) {
    SCOPED_TRACE(named);
    auto h = store.build_temporal_histories(named);
    std::vector<uint64_t> got;
    for (const StoredFrame& f : h["effect:s"]) got.push_back(f.generation);
    EXPECT_EQ(got, want);
  }
}

TEST(RenderTemporal, CapturesKeepTheLastPerSiteSortedById) {
  TemporalRenderContext ctx({}, 3, true);
  capture_temporal_site(&ctx, "effect:b", std::vector<uint8_t>(4, 1), 1, 1);
  capture_temporal_site(&ctx, "effect:a", std::vector<uint8_t>(4, 2), 1, 1);
  capture_temporal_site(&ctx, "effect:b", std::vector<uint8_t>(4, 3), 1, 1);
  auto caps = record_temporal_captures(&ctx);
  ASSERT_EQ(caps.size(), 2u);
  EXPECT_EQ(caps[0].site_id, "effect:a");
  EXPECT_EQ(caps[1].bytes[0], 3);
  EXPECT_EQ(caps[1].source_frame_index, 3u);
  EXPECT_TRUE(record_temporal_captures(&ctx).empty());
  TemporalRenderContext no_collect({}, 0, false);
  capture_temporal_site(&no_collect, "effect:a", std::vector<uint8_t>(4, 1), 1, 1);
  EXPECT_TRUE(record_temporal_captures(&no_collect).empty());
}

StoredFrame stored(uint64_t gen, SharedBytes bytes = nullptr) {
  if (!bytes) bytes = share_bytes(std::vector<uint8_t>(4, 0));
  return StoredFrame{bytes, gen, 0.0, 1, 1, 0};
}

TEST(RenderTemporal, FingerprintAndSalt) {
  EXPECT_EQ(salt_cache_key(1234, 0), 1234u);
  EXPECT_NE(salt_cache_key(1234, 1), 1234u);
  EXPECT_EQ(temporal_salt_of(nullptr), 0u);
  TemporalRenderContext empty({}, 0, false, 77);
  EXPECT_EQ(temporal_salt_of(&empty), 77u);

  auto a = share_bytes(std::vector<uint8_t>(4, 0));
  auto b = share_bytes(std::vector<uint8_t>(4, 0));
  TemporalHistories h1;
  h1["effect:x"] = {stored(1, a)};
  h1["effect:y"] = {stored(2, b)};
  TemporalHistories h2;
  h2["effect:y"] = {stored(2, b)};
  h2["effect:x"] = {stored(1, a)};
  const uint64_t fp = fingerprint_temporal_histories(TemporalRenderContext(h1, 0, false));
  EXPECT_EQ(fingerprint_temporal_histories(TemporalRenderContext(h2, 0, false)), fp);
  // Same contents in a new buffer change the fingerprint.
  TemporalHistories h3 = h1;
  h3["effect:x"] = {stored(1, share_bytes(std::vector<uint8_t>(4, 0)))};
  EXPECT_NE(fingerprint_temporal_histories(TemporalRenderContext(h3, 0, false)), fp);
  // Beyond sixteen frames only the count enters.
  TemporalHistories long1, long2;
  for (int i = 0; i < 17; ++i) long1["effect:x"].push_back(stored(i, a));
  long2 = long1;
  long2["effect:x"][16] = stored(99, b);
  EXPECT_EQ(fingerprint_temporal_histories(TemporalRenderContext(long1, 0, false)),
            fingerprint_temporal_histories(TemporalRenderContext(long2, 0, false)));
}

// The resident budget: missing GPU parts first, then each site against the smaller device
// limit (16 frames for a multi-frame site), its size overflow, and the sum against 1 GiB
// (exactly the budget fits).
TEST(RenderTemporal, ResidentBudgetChecksEachSiteAndTheirSum) {
  using Device = std::expected<ResidentDeviceLimits, std::string>;
  const Device roomy = ResidentDeviceLimits{UINT64_MAX, UINT64_MAX};
  const std::expected<void, std::string> ready;
  const TemporalSite quarter{"q", 8192, 8192, false};  // 268435456 bytes
  struct Case {
    std::vector<TemporalSite> sites;
    Device device;
    std::expected<void, std::string> pipeline;
    std::expected<uint64_t, std::string> want;
  };
  const Case cases[] = {
      {{{"a", 100, 100, true}, {"b", 10, 10, false}}, roomy, ready, 640400},
      {{}, std::unexpected("no adapter"), std::unexpected("no program"),
       std::unexpected("GPU context initialization failed: no adapter")},
      {{}, roomy, std::unexpected("no program"),
       std::unexpected("GPU temporal pipeline initialization failed: no program")},
      {{{"s", 16, 8, false}}, ResidentDeviceLimits{1000, 500}, ready,
       std::unexpected("Resident temporal site s requires 512 GPU bytes at 16x8, exceeding "
                       "device limits (buffer 1000, storage binding 500)")},
      {{{"s", 4, 4, true}}, ResidentDeviceLimits{1024, 4096}, ready, 1024},
      {{{"big", UINT32_MAX, UINT32_MAX, true}}, roomy, ready,
       std::unexpected("Resident temporal history size overflowed for site big at "
                       "4294967295x4294967295 with 16 retained frames")},
      {{quarter, quarter, quarter, {"m", 2048, 2048, true}}, roomy, ready, 1073741824},
      {{quarter, quarter, quarter, {"m", 2048, 2048, true}, {"one", 1, 1, false}}, roomy, ready,
       std::unexpected("Resident temporal sites require 1073741828 GPU bytes, exceeding the Live "
                       "history budget of 1073741824 bytes")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(check_resident_temporal_budget(c.sites, c.device, c.pipeline), c.want)
        << (c.want ? std::to_string(*c.want) : c.want.error());
  }
}

}  // namespace
}  // namespace quorvane::renderer
