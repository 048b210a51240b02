// The timeline preview commands through the dispatcher: argument errors, the empty batch,
// the colour-space byte, one frame equal to the batch's frame, an absurd scale answered as a
// crashed render; and the batch layout with a transport double that accepts (8 posted at
// most, declined frames inline and not counted, sequences unique across threads).
#include "commands/animation/animation_preview.h"

#include <cstring>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

namespace quorvane::commands::animation {
namespace {

// Copies the bytes out because the fields sit at unaligned offsets such as 9; the value is read in
// host byte order, and the caller must know that four bytes exist at the offset.
uint32_t u32_at(const std::vector<uint8_t>& b, size_t at) {
  uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
uint64_t u64_at(const std::vector<uint8_t>& b, size_t at) {
  uint64_t v;
  std::memcpy(&v, b.data() + at, 8);
  return v;
}

// Brightness runs linearly from 0 at 0 s to 40 at 1 s, so at 24 frames a second frame 12 lies at
// 0.5 s and has brightness 20.
const std::string kProject =
    R"({"id":"p","name":"P","duration":1,"frameRate":24,"frameStep":1,"createdAt":"",)"
    R"("updatedAt":"","tracks":[{"id":"t","effectId":"bc","parameterPath":)"
    R"("brightnessContrast.brightness","keyframes":[{"id":"k0","timestamp":0,"value":0,)"
    R"("interpolation":"linear"},{"id":"k1","timestamp":1,"value":40,"interpolation":"linear"}]}]})";
// The unanimated invert layer lies below the animated one, and the stored brightness of 0 is what
// the track overrides.
const std::string kItems =
    R"([{"kind":"effect","id":"inv","type":"filter","enabled":true,"order":0,)"
    R"("parameters":{"effectType":"invert"}},{"kind":"effect","id":"bc","type":"image_correction",)"
    R"("enabled":true,"order":1,"parameters":{"brightnessContrast":{"brightness":0,"contrast":0}}}])";

class AnimationPreviewCommands : public ::testing::Test {
protected:
  void SetUp() override {
    register_animation_preview_commands(
        dispatcher, {.images = images,
                     .warm = warm,
                     .send_event = [this](std::string_view event, std::string_view) {
                       // The lock lets the event arrive on a thread other than the test's.
                       std::lock_guard lock(mutex);
                       events.emplace_back(event);
                       return std::expected<void, std::string>{};
                     }});
    ASSERT_TRUE(images.set_blank_canvas(6, 4, image::ColorSpace::Srgb,
                                        image::RgbaColor{10, 20, 30, 255}));
  }
  // Turns the resolver callback into a blocking call: get() waits until the command has answered,
  // which also keeps the locals captured by reference alive until then.
  shell::CommandResult call(const std::string& name, const std::string& args) {
    std::promise<shell::CommandResult> done;
    shell::Invoke invoke{name, "main", args, shell::Resolver([&](shell::CommandResult r) {
                           done.set_value(std::move(r));
                         })};
    EXPECT_TRUE(dispatcher.dispatch_command(invoke));
    return done.get_future().get();
  }
  // Both arguments are pasted in as raw JSON, so a test can pass malformed values such as [3.5] or
  // a bare 7.
  std::string batch_args(const std::string& frames, const std::string& scale = "1") {
    return R"({"project":)" + kProject + R"(,"items":)" + kItems + R"(,"frameNumbers":)" + frames +
           R"(,"previewScale":)" + scale + R"(,"sharedFrameTransport":true})";
  }
  std::string frame_args(const std::string& frame, const std::string& scale = "1") {
    return R"({"project":)" + kProject + R"(,"items":)" + kItems + R"(,"frameNumber":)" + frame +
           R"(,"previewScale":)" + scale + "}";
  }

  image::ImageStateManager images;
  renderer::PreviewWarmState warm;
  shell::Dispatcher dispatcher;
  std::mutex mutex;
  std::vector<std::string> events;
};

TEST_F(AnimationPreviewCommands, ArgumentsAndTheEmptyBatch) {
  auto empty = call("render_animation_preview_frames", batch_args("[]"));
  ASSERT_TRUE(empty) << empty.error();
  // An empty batch is still a valid one: the four-byte record count, zero, and nothing after it.
  EXPECT_EQ(*empty->bytes, (std::vector<uint8_t>{0, 0, 0, 0}));
  // A fraction, a negative and 2^32, the first value too large for a u32; the error must name both
  // the field and the type.
  for (const char* bad : {"[3.5]", "[-1]", "[4294967296]"}) {
    auto r = call("render_animation_preview_frames", batch_args(bad));
    ASSERT_FALSE(r) << bad;
    EXPECT_NE(r.error().find("frameNumbers"), std::string::npos) << r.error();
    EXPECT_NE(r.error().find("u32"), std::string::npos) << r.error();
  }
  auto not_array = call("render_animation_preview_frames", batch_args("7"));
  ASSERT_FALSE(not_array);
  EXPECT_NE(not_array.error().find("a sequence"), std::string::npos) << not_array.error();
  // The largest u32 is accepted although it lies far past the one-second project; offset 4 skips
  // the record count and reads the frame number of the first record.
  auto last = call("render_animation_preview_frames", batch_args("[4294967295]"));
  ASSERT_TRUE(last) << last.error();
  EXPECT_EQ(u32_at(*last->bytes, 4), 4294967295u);
  auto missing = call("render_animation_preview_frame", R"({"project":)" + kProject + "}");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("frameNumber"), std::string::npos) << missing.error();
}

TEST_F(AnimationPreviewCommands, OneFrameEqualsTheBatchFrameWithTheColourByte) {
  // The colour space of the canvas decides the byte after width and height: 0 for sRGB, 1 for
  // Display P3.
  for (auto [space, byte] : {std::pair{image::ColorSpace::Srgb, 0}, {image::ColorSpace::DisplayP3, 1}}) {
    ASSERT_TRUE(images.set_blank_canvas(6, 4, space, image::RgbaColor{10, 20, 30, 255}));
    auto one = call("render_animation_preview_frame", frame_args("12", "0.5"));
    ASSERT_TRUE(one) << one.error();
    const auto& a = *one->bytes;
    // Half of the 6 x 4 canvas is 3 x 2 at four bytes a pixel, so 24 bytes follow the 9-byte
    // header of width, height and colour byte.
    ASSERT_EQ(a.size(), 9u + 3 * 2 * 4);
    EXPECT_EQ(u32_at(a, 0), 3u);
    EXPECT_EQ(u32_at(a, 4), 2u);
    EXPECT_EQ(a[8], byte);
    auto batch = call("render_animation_preview_frames", batch_args("[12,0]", "0.5"));
    ASSERT_TRUE(batch) << batch.error();
    const auto& b = *batch->bytes;
    // Records keep the requested order, 12 before 0, not ascending order.
    ASSERT_EQ(u32_at(b, 0), 2u);
    EXPECT_EQ(u32_at(b, 4), 12u);
    EXPECT_EQ(b[8], kInlineFrameRecord);  // this build's transport declines
    EXPECT_EQ(u32_at(b, 9), a.size());
    // The frame starts at 13: 4 bytes of batch count, then a record header of 4 for the frame
    // number, 1 for the kind and 4 for the length.
    EXPECT_TRUE(std::equal(a.begin(), a.end(), b.begin() + 13));
    // The pixels of frame 0 start at 13 + 33 + 9 + 9 = 64, past the first frame, the second record
    // header and the second frame header. They must differ, or the equality above could hold with
    // the animation ignored.
    EXPECT_FALSE(std::equal(a.begin() + 9, a.end(), b.begin() + 13 + a.size() + 9 + 9));
  }
}

TEST_F(AnimationPreviewCommands, AbsurdScaleIsAnErrorNotACrash) {
  for (const std::string& name : {"render_animation_preview_frame", "render_animation_preview_frames"}) {
    // The last letter tells the plural command from the single one, since they take different
    // arguments.
    auto r = call(name, name.back() == 's' ? batch_args("[0]", "1e30") : frame_args("0", "1e30"));
    ASSERT_FALSE(r);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(r.error().rfind(kRendererCrashPrefix, 0), 0u) << r.error();
  }
  // One event for each of the two failed commands.
  EXPECT_EQ(events, (std::vector<std::string>(2, std::string(kRendererCrashedEvent))));
  // An ordinary render must still work after the two failures.
  EXPECT_EQ(call("render_animation_preview_frame", frame_args("0")).has_value(), true);
}

// A track that holds one value (a single keyframe) puts that value on its layer in every
// frame, as the page shows it, whether or not an animated layer lies below it: the layer is
// part of the prefix that is rendered once, and the value was left out of it.
TEST_F(AnimationPreviewCommands, ATrackOfOneValueAppliesInTheStaticPrefix) {
  // The only keyframe is at 0.5 s while frame 3 lies at 0.125 s, so the value must also hold
  // before its keyframe.
  const std::string one_key =
      R"({"id":"p","name":"P","duration":1,"frameRate":24,"frameStep":1,"createdAt":"",)"
      R"("updatedAt":"","tracks":[{"id":"t","effectId":"bc","parameterPath":)"
      R"("brightnessContrast.brightness","keyframes":[{"id":"k0","timestamp":0.5,"value":40,)"
      R"("interpolation":"linear"}]}]})";
  const std::string no_tracks =
      R"({"id":"p","name":"P","duration":1,"frameRate":24,"frameStep":1,"createdAt":"",)"
      R"("updatedAt":"","tracks":[]})";
  auto stack = [](int brightness) {
    return R"([{"kind":"effect","id":"bc","type":"image_correction","enabled":true,"order":0,)"
           R"("parameters":{"brightnessContrast":{"brightness":)" +
           std::to_string(brightness) + R"(,"contrast":0}}}])";
  };
  // A failed call returns no bytes instead of reading an absent result, and the size check below
  // then stops the test.
  auto frame = [&](const std::string& project, const std::string& items) {
    auto r =
        call("render_animation_preview_frame", R"({"project":)" + project + R"(,"items":)" + items +
                                                   R"(,"frameNumber":3,"previewScale":1})");
    EXPECT_TRUE(r) << r.error();
    return r ? *r->bytes : std::vector<uint8_t>{};
  };
  auto batch_frame = [&](const std::string& project, const std::string& items) {
    auto r = call("render_animation_preview_frames",
                  R"({"project":)" + project + R"(,"items":)" + items +
                      R"(,"frameNumbers":[3],"previewScale":1,"sharedFrameTransport":false})");
    EXPECT_TRUE(r) << r.error();
    // Drops the batch count and the record header; with one inline record, the rest is exactly the
    // frame that the single command returns.
    return r ? std::vector<uint8_t>(r->bytes->begin() + 13, r->bytes->end())
             : std::vector<uint8_t>{};
  };
  // The reference has the brightness stored in the layer itself and no track, so the keyed renders
  // are compared with a plain static one.
  const auto keyed = frame(no_tracks, stack(40));
  ASSERT_EQ(keyed.size(), 9u + 6 * 4 * 4);
  EXPECT_NE(keyed, frame(no_tracks, stack(0)));  // the value shows
  EXPECT_EQ(frame(one_key, stack(0)), keyed);
  EXPECT_EQ(batch_frame(one_key, stack(0)), keyed);
}

// Accepts every frame except the numbered attempts it is told to decline.
class TransportDouble : public SharedFrameTransport {
public:
  // Attempts count from 1 and are recorded before the outcome is chosen, so sequences also holds
  // the declined and failed ones. An empty optional is a decline, an unexpected value an error,
  // and a number the slot, here attempt modulo 4.
  std::expected<std::optional<uint8_t>, std::string> post(uint64_t sequence, uint32_t, uint32_t,
                                                          uint8_t, std::span<const uint8_t>) override {
    std::lock_guard lock(mutex);
    sequences.push_back(sequence);
    const size_t attempt = sequences.size();
    if (declined.contains(attempt)) return std::optional<uint8_t>{};
    if (failing.contains(attempt)) return std::unexpected(std::string("poisoned"));
    return std::optional<uint8_t>(static_cast<uint8_t>(attempt % 4));
  }
  std::mutex mutex;
  std::vector<uint64_t> sequences;
  std::set<size_t> declined;
  std::set<size_t> failing;
};

// Frames are 1 x 1 with four bytes equal to the frame number, so each inline frame can be told
// from the others.
std::vector<renderer::PreviewFrame> frames_of(size_t n) {
  std::vector<renderer::PreviewFrame> out;
  for (uint32_t i = 0; i < n; ++i) {
    out.push_back({i, 1, 1, std::make_shared<const std::vector<uint8_t>>(4, uint8_t(i))});
  }
  return out;
}

// Walks the batch record by record, adding the 9-byte header and the stated length each time.
// Ending exactly at the size shows that the lengths are right and no bytes trail.
std::vector<uint8_t> kinds_of(const std::vector<uint8_t>& batch) {
  std::vector<uint8_t> kinds;
  size_t at = 4;
  for (uint32_t i = 0; i < u32_at(batch, 0); ++i) {
    kinds.push_back(batch[at + 4]);
    at += 9 + u32_at(batch, at + 5);
  }
  EXPECT_EQ(at, batch.size());
  return kinds;
}

TEST(PreviewFrameBatch, AtMostEightPostedDeclinedFramesInline) {
  TransportDouble all;
  const auto frames = frames_of(10);
  const auto batch = preview_frame_batch(frames, 1, true, &all);
  // Ten frames against a limit of eight: the last two go inline without being offered to the
  // transport, hence eight recorded sequences below.
  EXPECT_EQ(kinds_of(batch), (std::vector<uint8_t>{2, 2, 2, 2, 2, 2, 2, 2, 0, 0}));
  // The first record: frame 0, kind 2, length 18, sequence, slot, 1 x 1, colour byte.
  EXPECT_EQ(u32_at(batch, 9), 18u);
  EXPECT_EQ(u64_at(batch, 13), all.sequences[0]);
  EXPECT_GE(all.sequences[0], kPreviewSequenceStart);
  // The slot of attempt 1, after the eight sequence bytes at 13 to 20.
  EXPECT_EQ(batch[21], 1);
  // The colour byte passed in, after width at 22 and height at 26; it is the last of the 18 bytes.
  EXPECT_EQ(batch[30], 1);
  EXPECT_EQ(all.sequences.size(), 8u);

  TransportDouble some;
  some.declined = {2};
  some.failing = {4};
  // Attempts 2 and 4 fall back to inline, an error just like a decline. Neither uses up the limit,
  // so attempts 1, 3 and 5 to 10 make eight posted frames and all ten are tried.
  EXPECT_EQ(kinds_of(preview_frame_batch(frames, 0, true, &some)),
            (std::vector<uint8_t>{2, 0, 2, 0, 2, 2, 2, 2, 2, 2}));
  EXPECT_EQ(some.sequences.size(), 10u);
  TransportDouble off;
  // With sharing switched off the transport is never called, even though one is supplied.
  EXPECT_EQ(kinds_of(preview_frame_batch(frames, 0, false, &off)), std::vector<uint8_t>(10, 0));
  EXPECT_TRUE(off.sequences.empty());
}

TEST(PreviewFrameBatch, SequencesOfConcurrentBatchesNeverRepeat) {
  TransportDouble transport;
  // Eight frames stay within the limit of one batch, so every frame is posted and the total can be
  // computed.
  const auto frames = frames_of(8);
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20; ++i) (void)preview_frame_batch(frames, 0, true, &transport);
    });
  }
  // Joining first makes it sound to read the sequences without the lock.
  for (auto& t : threads) t.join();
  const std::set<uint64_t> unique(transport.sequences.begin(), transport.sequences.end());
  EXPECT_EQ(unique.size(), transport.sequences.size());
  // 6 threads x 20 batches x 8 frames = 960, which also rules out a pass in which few or no frames
  // were posted.
  EXPECT_EQ(unique.size(), 6u * 20 * 8);
}

}  // namespace
}  // namespace quorvane::commands::animation
