// The GPU-resident temporal history on lavapipe: ring slots and eviction, commits that fail
// leave the history and the rings exactly as they were, the history input of a temporal
// effect and the previous-frame buffer.
#include "renderer/resident/temporal_history.h"

#include <gtest/gtest.h>

#include "gpu/context/gpu_context.h"

namespace quorvane::renderer {
namespace {

using gpu::LayerFrame;

// Each test gets an empty history and the shared GPU context. Site ids are written out in full,
// such as "effect:a", as nothing here adds the prefix.
class ResidentHistory : public ::testing::Test {
protected:
  void SetUp() override {
    auto c = gpu::shared_gpu_context();
    ASSERT_TRUE(c.has_value()) << c.error();
    ctx = *c;
  }

  // A w x h GPU frame whose every byte is `v`.
  LayerFrame frame(uint8_t v, uint32_t w = 2, uint32_t h = 2) {
    // A zero width or height gives an empty pixel list, which one of the failing commits below
    // uses.
    std::vector<uint8_t> px(size_t{w} * h * 4, v);
    return gpu::layer_frame_from_buffer(gpu::upload_layer_buffer(*ctx, px), w, h);
  }
  ResidentCapture ring_capture(std::string id, uint8_t v, uint32_t w = 2, uint32_t h = 2) {
    // `true` marks a multi-frame site, which is kept as a ResidentRingEntry; `false` marks a
    // previous-frame site, kept as a ResidentPreviousEntry.
    return ResidentCapture{std::move(id), frame(v, w, h), true, v};
  }
  std::vector<uint8_t> ring_bytes(const std::string& id) {
    // Throws if the site is missing or is a previous-frame site, so call it for ring sites only.
    const auto& ring = std::get<ResidentRingEntry>(history.sites.at(id));
    // Reads the whole ring as an image one row high. Slots follow each other without gaps, so with
    // 2x2 frames slot n starts at byte n * 16.
    auto back = gpu::read_back_layer_buffer(*ctx, ring.ring, ring.ring.size(),
                                            static_cast<uint32_t>(ring.ring.size() / 4), 1);
    EXPECT_TRUE(back.has_value());
    return back ? *back : std::vector<uint8_t>{};
  }
  std::expected<ResidentCommitResult, std::string> commit(uint64_t g,
                                                           std::vector<ResidentCapture> caps) {
    return commit_resident_temporal_history(history, *ctx, g, caps);
  }

  std::shared_ptr<const gpu::GpuContext> ctx;
  ResidentTemporalHistory history;
};

TEST_F(ResidentHistory, RingSlotsHoldTheCommittedFramesInTurn) {
  for (uint8_t g = 1; g <= 3; ++g) {
    auto r = commit(g, {ring_capture("effect:echo", static_cast<uint8_t>(10 * g)),
                        ResidentCapture{"effect:delay", frame(g), false, g}});
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->ring_copies, 1u);
    // 2 x 2 x 4 = 16 bytes, the ring copy alone. The previous-frame site is updated in the same
    // commit but adds nothing to this figure.
    EXPECT_EQ(r->bytes_copied, 16u);
    EXPECT_EQ(r->previous_frame_updates, 1u);
  }
  const auto& ring = std::get<ResidentRingEntry>(history.sites.at("effect:echo"));
  EXPECT_EQ(ring.slot_count, 16u);
  // Slots count from 0, so the third commit fills slot 2. Nothing has wrapped yet, as 3 of 16
  // slots are in use.
  EXPECT_EQ(ring.newest_slot, 2u);
  EXPECT_EQ(ring.generation_count, 3u);
  EXPECT_EQ(ring.last_generation, 3u);
  const auto bytes = ring_bytes("effect:echo");
  // Generation g wrote the byte 10 * g, so slots 0, 1 and 2 start with 10, 20 and 30.
  for (int slot = 0; slot < 3; ++slot) EXPECT_EQ(bytes[slot * 16], 10 * (slot + 1)) << slot;
  // A previous-frame site keeps just the latest frame, so its generation is that of the last
  // commit.
  EXPECT_EQ(std::get<ResidentPreviousEntry>(history.sites.at("effect:delay")).generation, 3u);
  ASSERT_EQ(history.records.size(), 3u);
  // Records are kept newest first.
  EXPECT_EQ(history.records.front().generation, 3u);
}

TEST_F(ResidentHistory, SitesLeaveWithTheirLastRetainedRecord) {
  for (uint64_t g = 1; g <= 16; ++g) ASSERT_TRUE(commit(g, {ring_capture("effect:echo", 1)}));
  // A commit without captures still adds a record and so pushes old ones out. After generation 31
  // the 16 records are 16 to 31, and 16 is the last one that names the site.
  for (uint64_t g = 17; g <= 31; ++g) {
    ASSERT_TRUE(commit(g, {}));
    ASSERT_TRUE(history.sites.contains("effect:echo")) << g;
  }
  ASSERT_TRUE(commit(32, {}));  // the 16th commit without it drops its last record
  EXPECT_FALSE(history.sites.contains("effect:echo"));
  EXPECT_EQ(history.records.size(), 16u);
}

// Every failing commit: its text, and the history (records, entries and ring contents)
// unchanged, though earlier captures of the same commit passed their checks.
TEST_F(ResidentHistory, AFailedCommitChangesNothing) {
  // The starting state: one ring site and one previous-frame site, both at generation 5, so that a
  // change of kind can be tried in both directions.
  ASSERT_TRUE(commit(5, {ring_capture("effect:a", 7), ResidentCapture{"effect:p", frame(1), false, 0}}));
  const std::vector<uint8_t> before = ring_bytes("effect:a");
  struct Case {
    uint64_t generation;
    std::vector<ResidentCapture> captures;
    std::string error;
  };
  std::vector<uint8_t> cpu_px(16, 3);
  // Several cases put a valid capture with byte 9 first. If it were copied before the later
  // captures are checked, the ring would no longer match `before`. In the "effect:s" case a
  // 16-byte buffer claims to be 4x4, which needs 4 x 4 x 4 = 64 bytes.
  Case cases[] = {
      {0, {}, "Resident temporal generation must be greater than zero"},
      {5, {}, "Resident temporal generation 5 must be newer than committed generation 5"},
      {6, {ring_capture("effect:a", 9), ring_capture("effect:a", 9)},
       "Resident temporal generation 6 contains duplicate site effect:a"},
      {6,
       {ring_capture("effect:a", 9),
        ResidentCapture{"effect:b",
                        gpu::layer_frame_from_cpu_pixels(
                            std::make_shared<const std::vector<uint8_t>>(cpu_px), 2, 2),
                        true, 0}},
       "Multi-frame resident temporal site effect:b captured a CPU buffer"},
      {6, {ring_capture("effect:a", 9), ring_capture("effect:z", 9, 0, 4)},
       "Resident temporal history requires non-zero dimensions, got 0x4"},
      {6,
       {ring_capture("effect:a", 9),
        ResidentCapture{"effect:s", gpu::layer_frame_from_buffer(frame(1).buffer, 4, 4), true, 0}},
       "Resident temporal site effect:s source buffer has 16 bytes; expected at least 64"},
      {6, {ring_capture("effect:a", 9, 4, 4)},
       "Resident temporal site effect:a changed dimensions from 2x2 to 4x4"},
      {6, {ring_capture("effect:c", 9), ring_capture("effect:p", 9)},
       "Resident temporal site effect:p changed from previous-frame to multi-frame history"},
      {6, {ResidentCapture{"effect:a", frame(9), false, 0}},
       "Resident temporal site effect:a changed from multi-frame to previous-frame history"},
  };
  // The history is not rebuilt between cases: each failure has to leave generation 5 as the
  // newest, or the next commit of generation 6 would fail with another text.
  for (Case& c : cases) {
    auto r = commit(c.generation, c.captures);
    ASSERT_FALSE(r.has_value()) << c.error;
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(history.records.size(), 1u) << c.error;
    // Still "effect:a" and "effect:p"; the valid new site "effect:c" must not remain after its
    // commit fails.
    EXPECT_EQ(history.sites.size(), 2u) << c.error;
    const auto& ring = std::get<ResidentRingEntry>(history.sites.at("effect:a"));
    // A commit that went through would have moved this to slot 1.
    EXPECT_EQ(ring.newest_slot, 0u) << c.error;
    EXPECT_EQ(ring.revision, 0u) << c.error;
    EXPECT_EQ(ring_bytes("effect:a"), before) << c.error;
  }
}

TEST_F(ResidentHistory, TheRenderIsPublishedOnlyAfterItsCommit) {
  int published = 0;
  const auto publish = [&] { ++published; };
  std::vector<ResidentCapture> caps{ring_capture("effect:a", 1)};
  ASSERT_TRUE(commit_then_publish(history, *ctx, 1, caps, publish));
  EXPECT_EQ(published, 1);
  // Generation 1 is already committed, so the same call now fails and the callback must not run.
  EXPECT_FALSE(commit_then_publish(history, *ctx, 1, caps, publish));
  EXPECT_EQ(published, 1);
}

TEST_F(ResidentHistory, AFullHdSiteGetsSixteenSlotsWithinTheDeviceLimits) {
  const auto limits = ctx->limits();
  const uint64_t frame_bytes = 1920ull * 1080 * 4;
  // The ring is one buffer bound as storage, so the smaller of the two limits applies.
  const uint64_t limit = std::min<uint64_t>(limits.maxBufferSize, limits.maxStorageBufferBindingSize);
  ASSERT_TRUE(commit(1, {ring_capture("effect:hd", 0, 1920, 1080)}));
  // A frame is 8,294,400 bytes. A limit of 134,217,728 bytes holds 16 whole frames; one of
  // 67,108,864 would give 8 slots.
  EXPECT_EQ(std::get<ResidentRingEntry>(history.sites.at("effect:hd")).slot_count,
            std::min<uint64_t>(16, limit / frame_bytes));
}

TEST_F(ResidentHistory, HistoryInputOfATemporalEffect) {
  // A lane of 640x360 frames with its newest frame in slot 3 and room for 8. The buffer itself has
  // just 32 bytes, as these cases test the figures and never read the pixels.
  const ResidentHistoryLane lane{frame(1, 4, 2).buffer, ctx.get(), 640, 360, 3, 8};
  struct Case {
    uint32_t count;
    std::optional<ResidentHistoryLane> lane;
    bool resident;
    uint32_t width, height;
    std::string error;  // empty: succeeds
  };
  // A count of 0 succeeds without a lane, since no history is asked for. A count of 8 equals the
  // lane's capacity and still passes, while 12 exceeds it.
  const Case cases[] = {
      {0, std::nullopt, true, 640, 360, ""},
      {4, std::nullopt, true, 640, 360,
       "Resident temporal history was unavailable after reporting committed frames"},
      {4, lane, true, 1280, 720, "Resident temporal history dimensions 640x360 do not match 1280x720"},
      {12, lane, true, 640, 360,
       "Temporal effect requests 12 history frames, but this GPU can bind only 8 at 640x360"},
      {8, lane, true, 640, 360, ""},
  };
  for (const Case& c : cases) {
    TemporalHistoryParams p;
    p.history_count = c.count;
    auto out = resident_temporal_history_input(*ctx, {}, c.lane, c.resident, p, c.width, c.height);
    if (c.error.empty()) {
      ASSERT_TRUE(out.has_value()) << out.error();
      EXPECT_EQ(out->has_value(), c.count != 0);
      // The call writes the lane's newest slot into the parameters, so `p` is an output as well as
      // an input.
      if (c.count != 0) EXPECT_EQ(p.history_ring_head, 3u);
    } else {
      ASSERT_FALSE(out.has_value());
      EXPECT_EQ(out.error(), c.error);
    }
  }
  ResidentHistoryLane other = lane;
  // A null context differs from the test's own, which is enough to be refused even though size and
  // count would fit.
  other.context = nullptr;
  TemporalHistoryParams p;
  p.history_count = 1;
  EXPECT_EQ(resident_temporal_history_input(*ctx, {}, other, true, p, 640, 360).error(),
            "Resident temporal history belongs to a different GPU context");

  // Without the lane the stored frames are packed newest first.
  const auto a = std::make_shared<const std::vector<uint8_t>>(16, 5);
  const auto b = std::make_shared<const std::vector<uint8_t>>(16, 6);
  const HistoryBytes stored[] = {{a, 2, 2}, {b, 2, 2}};
  p.history_count = 2;
  auto packed = resident_temporal_history_input(*ctx, stored, std::nullopt, false, p, 2, 2);
  ASSERT_TRUE(packed.has_value() && packed->has_value());
  // Two 2x2 frames of 16 bytes each are read as one 4x2 image: byte 0 belongs to the first stored
  // frame and byte 16 to the second.
  auto back = gpu::read_back_layer_buffer(*ctx, **packed, 32, 4, 2);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ((*back)[0], 5);
  EXPECT_EQ((*back)[16], 6);
}

TEST_F(ResidentHistory, PreviousFrameBuffer) {
  const auto exact = std::make_shared<const std::vector<uint8_t>>(16, 1);
  // A 2x2 frame needs exactly 16 bytes. With 15 the result is no buffer at all, not a padded one.
  const auto short_by_one = std::make_shared<const std::vector<uint8_t>>(15, 1);
  EXPECT_TRUE(previous_frame_gpu_buffer(*ctx, 2, 2, std::nullopt, HistoryBytes{exact, 2, 2}));
  EXPECT_FALSE(previous_frame_gpu_buffer(*ctx, 2, 2, std::nullopt, HistoryBytes{short_by_one, 2, 2}));
  const LayerFrame resident = frame(4);
  auto shared = previous_frame_gpu_buffer(*ctx, 2, 2, resident, std::nullopt);
  ASSERT_TRUE(shared);
  // A resident frame of the right size is handed on as the same buffer, without a copy.
  EXPECT_TRUE(shared->same_buffer(resident.buffer));
  // A resident previous frame of another size wins over a matching stored one: none.
  EXPECT_FALSE(previous_frame_gpu_buffer(*ctx, 4, 4, resident, HistoryBytes{exact, 4, 4}));
}

}  // namespace
}  // namespace quorvane::renderer
