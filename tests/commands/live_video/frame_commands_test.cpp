// Frames of the page's own captures: sessions opened and stopped through the dispatcher, and
// every check of a pushed raw frame in its order.
#include "commands/live_video/frame_commands.h"

#include <gtest/gtest.h>

#include <future>

#include "image/color_management.h"

namespace quorvane::commands::live_video {
namespace {

// Each test gets fresh images, state and dispatcher, so sessions and canvas do not carry over. The
// commands are registered on these very objects, so a test can push through the dispatcher and
// look at the result in `state`.
struct Frames : ::testing::Test {
  image::ImageStateManager images;
  LiveVideoState state;
  shell::Dispatcher dispatcher;
  Frames() { register_live_video_frame_commands(dispatcher, images, state); }

  // The payload is either JSON text or a raw body with headers. The resolver writes to the local
  // promise by reference, which holds because the function does not return before the answer is
  // there.
  shell::CommandResult call(std::string name, std::variant<std::string, shell::RawBody> payload) {
    std::promise<shell::CommandResult> done;
    auto fut = done.get_future();
    shell::Invoke invoke{std::move(name), "main", std::move(payload),
                         shell::Resolver([&](shell::CommandResult r) { done.set_value(std::move(r)); })};
    EXPECT_TRUE(dispatcher.dispatch_command(invoke));
    return fut.get();
  }
  std::string create() {
    auto r = call("create_live_video_session", std::string("{}"));
    EXPECT_TRUE(r) << r.error();
    return json::Value::parse(r->json).get<std::string>();
  }
};

// Builds a pushed frame: width and height as 32-bit little-endian numbers, then four bytes for
// each pixel. `extra` bends the length away from what the size calls for: 2 x 2 with -1 gives 8 +
// 16 - 1 = 23 bytes, and 0 x 0 with -8 gives an empty body.
shell::RawBody frame(std::optional<std::string> session, uint32_t w, uint32_t h, int64_t extra = 0,
                     uint8_t fill = 200) {
  shell::RawBody body;
  for (uint32_t v : {w, h}) {
    for (int i = 0; i < 4; ++i) body.bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  // Multiplied in 64 bits, so large sizes do not wrap. The fill value goes only to the bytes added
  // after the eight of the header.
  body.bytes.resize(static_cast<size_t>(8 + int64_t{w} * h * 4 + extra), fill);
  if (session) body.headers.push_back({"x-capture-session", *session});
  return body;
}

TEST_F(Frames, AtMostFourSessionsAndStopFreesOne) {
  std::vector<std::string> ids;
  for (int i = 0; i < 4; ++i) ids.push_back(create());
  // 44 characters are the 8 of "capture-" and the 36 of a UUID.
  for (const auto& id : ids) EXPECT_TRUE(id.starts_with("capture-") && id.size() == 44) << id;
  auto fifth = call("create_live_video_session", std::string("{}"));
  ASSERT_FALSE(fifth);
  EXPECT_EQ(fifth.error(), "Stop a live video source before starting another (maximum four).");
  // Stopping answers null whether or not the session exists, as the unknown id on the next line
  // shows.
  EXPECT_EQ(call("stop_live_video", std::string(R"({"sessionId":")" + ids[1] + "\"}"))->json, "null");
  EXPECT_EQ(call("stop_live_video", std::string(R"({"sessionId":"capture-never"})"))->json, "null");
  EXPECT_TRUE(call("create_live_video_session", std::string("{}")));
}

TEST_F(Frames, PushChecksInOrder) {
  // A canvas is set first, so that no case can fail for want of one.
  ASSERT_TRUE(images.set_blank_canvas(4, 4, image::ColorSpace::Srgb, std::nullopt));
  const std::string id = create();
  struct Case {
    const char* name;
    std::variant<std::string, shell::RawBody> payload;
    const char* error;
  };
  // Starts from a frame that is valid but for its header, so nothing else can be the cause of the
  // error.
  shell::RawBody bad_header = frame(id, 2, 2);
  bad_header.headers[0].value = "capture-\x01";
  shell::RawBody short_body;
  // One byte short of the eight that hold the width and height.
  short_body.bytes.assign(7, 0);
  short_body.headers.push_back({"x-capture-session", id});
  const Case cases[] = {
      {"no header, before the body is looked at", frame(std::nullopt, 0, 0, -8), "Missing capture session."},
      {"a header with a control byte", bad_header, "Missing capture session."},
      {"JSON arguments", std::string(R"({"width":2})"), "Expected a raw RGBA frame."},
      {"seven bytes", short_body, "Incomplete live video frame."},
      {"one byte too many", frame(id, 2, 2, 1), "Invalid live video frame dimensions or RGBA length."},
      {"one byte too few", frame(id, 2, 2, -1), "Invalid live video frame dimensions or RGBA length."},
      {"no pixels", frame(id, 0, 100), "Invalid live video frame dimensions or RGBA length."},
      {"over 1920 x 1080 pixels", frame(id, 2073601, 1), "Invalid live video frame dimensions or RGBA length."},
      {"a stopped session", frame("capture-gone", 2, 2), "Live video capture has stopped."},
  };
  // The limit is on the pixel count, not on the edges: 1920 x 1080 is 2073600, so 2073601 x 1 is
  // one pixel too many. The stopped session comes last, with a well-formed frame, because the
  // frame's shape is checked before the session is looked up.
  for (const auto& c : cases) {
    auto r = call("push_live_video_frame", c.payload);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
  }
  // None of the refused pushes left a frame behind.
  EXPECT_FALSE(state.latest_frame(id));

  // A wide frame within the pixel limit is taken, and each push raises the sequence.
  ASSERT_EQ(call("push_live_video_frame", frame(id, 2073600, 1))->json, "null");
  ASSERT_EQ(call("push_live_video_frame", frame(id, 2, 2))->json, "null");
  auto latest = state.latest_frame(id);
  ASSERT_TRUE(latest);
  // Only the two accepted pushes are counted; the refused ones did not raise the sequence.
  EXPECT_EQ(latest->sequence, 2u);
  EXPECT_EQ(std::make_pair(latest->width, latest->height), std::make_pair(2u, 2u));
  EXPECT_EQ(*latest->pixels, std::vector<uint8_t>(16, 200));  // an sRGB canvas takes them as they are
}

TEST_F(Frames, ConvertsToTheCanvasColourSpaceAndNeedsACanvas) {
  const std::string id = create();
  // The session exists and the frame is valid, so the missing canvas is the only thing left to
  // refuse.
  auto none = call("push_live_video_frame", frame(id, 1, 1));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "No canvas loaded.");
  ASSERT_TRUE(images.set_blank_canvas(4, 4, image::ColorSpace::DisplayP3, std::nullopt));
  shell::RawBody red = frame(id, 1, 1);
  // The pixel starts at byte 8, after the width and height.
  std::copy_n(std::array<uint8_t, 4>{255, 0, 0, 255}.data(), 4, red.bytes.begin() + 8);
  ASSERT_TRUE(call("push_live_video_frame", red));
  std::vector<uint8_t> want{255, 0, 0, 255};
  // The expected pixel goes through the same table as the command's, so the last check is needed
  // to show that the conversion changes the colour at all.
  image::convert_rgba_color_space(*image::srgb_to_display_p3_table(), want);
  EXPECT_EQ(*state.latest_frame(id)->pixels, want);
  EXPECT_NE(want[1], 0);  // sRGB red lies inside Display P3
}

}  // namespace
}  // namespace quorvane::commands::live_video
