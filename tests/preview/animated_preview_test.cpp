// Animated previews: the size and frame-time rules, the composition over the background,
// and whole encodes, through a stand-in FFmpeg that keeps the raw frames it was given (so the
// frames themselves are checked) and through Debian's FFmpeg (so the WebP is checked).
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "image/image_export_codec.h"
#include "platform/process.h"
#include "preview/animated_preview.h"
#include "renderer/stack/stack_items.h"
#include "support/temp_dir.h"

namespace quorvane::preview {
namespace {

using animation::AnimationTrack;
using animation::Keyframe;

// The longer edge becomes `size` and the shorter one keeps the ratio: 1000 x 500 at 256 gives 500
// x 256 / 1000 = 128. An edge never falls below 1, so 3 x 1000 at 10 gives 1 x 10 although 3 x 10
// / 1000 is 0.03, and a size of 0 gives 1 x 1.
TEST(PreviewSize, LongerEdgeIsTheSize) {
  struct Case { uint32_t w, h, size, W, H; };
  for (const Case c : {Case{1000, 500, 256, 256, 128}, Case{500, 1000, 256, 128, 256},
                       Case{300, 300, 256, 256, 256}, Case{1000, 500, 0, 1, 1},
                       Case{3, 1000, 10, 1, 10}, Case{1000, 3, 10, 10, 1}}) {
    EXPECT_EQ(preview_size(c.w, c.h, c.size), std::make_pair(c.W, c.H)) << c.w << "x" << c.h;
  }
}

// Frame i sits at i x duration / frames, so the duration itself is not sampled: the last of 24
// frames over 2 s is at 23/12 s. A duration of 0 puts every frame at 0, and a count of 0 still
// yields one frame.
TEST(PreviewFrameTimes, StepsOfTheDurationOrAllAtZero) {
  const auto t24 = preview_frame_times(24, 2.0);
  ASSERT_EQ(t24.size(), 24u);
  for (size_t i = 0; i < 24; ++i) EXPECT_DOUBLE_EQ(t24[i], i / 12.0);
  EXPECT_EQ(preview_frame_times(4, 0.0), std::vector<double>(4, 0.0));
  EXPECT_EQ(preview_frame_times(0, 2.0), std::vector<double>{0.0});
  EXPECT_EQ(preview_frame_times(1, 2.0), std::vector<double>{0.0});
}

// A frame whose time is a keyframe's time lands on it exactly, not a hair before (where a
// held value would still show the keyframe before it).
TEST(PreviewFrameTimes, FramesOnAKeyframeTimeHitItExactly) {
  struct Case {
    uint32_t frames;
    double duration;
    size_t index;
    double time;
  };
  // In the first row 90 x 5.5 = 495 and 495 / 132 = 3.75, both exact in a double. The step 5.5 /
  // 132 on its own has to be rounded, so adding it up or multiplying it by 90 could miss 3.75.
  for (const Case c : {Case{132, 5.5, 90, 3.75}, Case{150, 6.25, 42, 1.75},
                       Case{150, 6.25, 84, 3.5}, Case{210, 8.75, 174, 7.25}}) {
    // Compared with EXPECT_EQ, because EXPECT_DOUBLE_EQ accepts a few units in the last place,
    // which is just the miss this test looks for.
    EXPECT_EQ(preview_frame_times(c.frames, c.duration)[c.index], c.time)
        << c.frames << " frames over " << c.duration << " s";
  }
}

TEST(PreviewCompose, AlphaBlendsOverAnOpaqueBackground) {
  const uint32_t bg = 0x1a1a1a | 0xff000000u;  // the top byte is ignored
  // 2 x 1: transparent, opaque red; then one half-transparent white pixel.
  const std::vector<uint8_t> two = {9, 9, 9, 0, 255, 0, 0, 255};
  // The 9, 9, 9 under alpha 0 must not show through: the result is the background alone, 0x1a = 26
  // per channel. Output alpha is 255 everywhere.
  EXPECT_EQ(compose_preview_frame(two, 2, 1, 2, 1, bg),
            (std::vector<uint8_t>{26, 26, 26, 255, 255, 0, 0, 255}));
  const std::vector<uint8_t> half = {255, 255, 255, 128};
  // 26 x (1 - 128/255) + 255 x 128/255 = 140.95
  EXPECT_EQ(compose_preview_frame(half, 1, 1, 1, 1, 0x1a1a1a),
            (std::vector<uint8_t>{141, 141, 141, 255}));
  // A 1 x 1 frame on a 3 x 3 canvas lands in the middle.
  const auto centred = compose_preview_frame(std::vector<uint8_t>{0, 0, 255, 255}, 1, 1, 3, 3, 0);
  // Pixel 4 is row 1, column 1 of the 3 x 3 canvas. Only there is the blue byte set; the border
  // pixels are black but still opaque.
  for (size_t i = 0; i < 9; ++i) {
    EXPECT_EQ(centred[i * 4 + 2], i == 4 ? 255 : 0) << i;
    EXPECT_EQ(centred[i * 4 + 3], 255);
  }
}

class Encode : public ::testing::Test {
protected:
  // A 40 x 20 picture: left half black, right half white, opaque.
  static std::vector<uint8_t> base_png() {
    // Starting from all 255 makes the right half white and every alpha opaque, so the loops only
    // have to blacken the colour bytes of columns 0 to 19.
    std::vector<uint8_t> px(40 * 20 * 4, 255);
    for (uint32_t y = 0; y < 20; ++y) {
      for (uint32_t x = 0; x < 20; ++x) {
        uint8_t* p = &px[(y * 40 + x) * 4];
        p[0] = p[1] = p[2] = 0;
      }
    }
    auto png = image::encode_export_image(px, 40, 20, image::ExportFormat::png, std::nullopt, 0);
    EXPECT_TRUE(png) << png.error();
    return png ? *png : std::vector<uint8_t>{};
  }
  // A stand-in FFmpeg: keeps its arguments and raw input, writes `webp`, exits with `code`.
  std::filesystem::path fake_ffmpeg(int code, std::string_view err = "") {
    // The script records one argument per line, takes the last one as the output, and strips the
    // `file:` prefix from paths. It has to copy the .raw input while it runs, since the encoder
    // removes that file afterwards. `err` is pasted into a single-quoted printf format, so it must
    // be plain text without quotes or percent signs.
    const auto script = dir / "ffmpeg";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << (dir / "args").string()
                          << "'\nfor a; do last=$a; done\n"
                          << "for a; do case $a in file:*.raw) cp \"${a#file:}\" '"
                          << (dir / "frames.raw").string() << "';; esac; done\n"
                          << "printf 'RIFFxxxxWEBP' > \"${last#file:}\"\n"
                          << "printf '  " << err << "\\n' >&2\nexit " << code << "\n";
    // The stream above is a temporary, closed at the end of its statement, so the script is
    // complete on disk before it is made executable and run.
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    return script;
  }
  PreviewEnvironment env(std::optional<std::filesystem::path> ffmpeg) {
    PreviewEnvironment e;
    // Captures the path by value, since the callback is called after this function has returned.
    // An empty optional plays a machine without FFmpeg.
    e.find_ffmpeg = [ffmpeg] { return ffmpeg; };
    e.temp_folder = temp;
    return e;
  }
  std::string read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  bool temp_empty() { return std::filesystem::is_empty(temp); }

  static std::vector<renderer::StackItem> invert_stack(bool with_image_layer = false) {
    std::string text = R"({"kind":"effect","id":"fx","type":"filter","enabled":true,"order":1,)"
                       R"("parameters":{"effectType":"invert"}})";
    // The extra layer is listed second but has the lower order, 0, and its asset id belongs to no
    // asset set up here.
    if (with_image_layer) {
      text += R"(,{"kind":"effect","id":"pic","type":"image","enabled":true,"order":0,)"
              R"("parameters":{"sourceKind":"image","assetId":"none"}})";
    }
    auto items = renderer::stack_items_from_text("[" + text + "]");
    EXPECT_TRUE(items) << items.error();
    return items ? *items : std::vector<renderer::StackItem>{};
  }
  static AnimationTrack opacity_ramp() {
    // The track names the effect `fx`, the id used in invert_stack(); the two must stay equal for
    // the ramp to drive that effect. Opacity goes from 0 at 0 s to 1 at 2 s.
    AnimationTrack t{"trk", "fx", "opacity", {}};
    t.keyframes.push_back(Keyframe{"a", std::nullopt, 0.0, json::Value(0.0)});
    t.keyframes.push_back(Keyframe{"b", std::nullopt, 2.0, json::Value(1.0)});
    return t;
  }

  // Must stay declared before `temp`, whose initializer creates a folder inside it.
  quorvane::testing::TempDir dir;
  std::filesystem::path temp = [this] {
    std::filesystem::create_directories(dir / "tmp");
    return dir / "tmp";
  }();
};

TEST_F(Encode, FramesAreRenderedAnimatedAndComposedInOrder) {
  AnimatedPreviewOptions o;
  o.base_image = base_png();
  o.size = 20;  // 40 x 20 -> 20 x 10
  o.frame_count = 4;
  o.background = 0x1a1a1a;
  o.quality = 77;
  const AnimationTrack track = opacity_ramp();
  auto webp = encode_animated_preview(invert_stack(true), std::span(&track, 1), 2.0, o,
                                      env(fake_ffmpeg(0)));
  ASSERT_TRUE(webp) << webp.error();
  EXPECT_EQ(std::string(webp->begin(), webp->end()), "RIFFxxxxWEBP");
  const std::string args = read(dir / "args");
  // The frame rate is count / duration: 4 frames over 2 s is 2.
  EXPECT_NE(args.find("-s\n20x10\n-framerate\n2\n-i\nfile:"), std::string::npos) << args;
  EXPECT_NE(args.find("-quality\n77\n-compression_level\n6\n"), std::string::npos) << args;
  // Opacity 0, 0.25, 0.5, 0.75 of the inverted picture; the image layer was left out.
  const std::string raw = read(dir / "frames.raw");
  ASSERT_EQ(raw.size(), 4u * 20 * 10 * 4);
  for (int f = 0; f < 4; ++f) {
    // One frame is 20 x 10 x 4 = 800 bytes. The two samples are in row 5 at columns 15 and 2, well
    // away from the black and white border at column 10, where scaling may mix the halves.
    const auto* frame = reinterpret_cast<const uint8_t*>(raw.data()) + f * 800;
    const int white_side = frame[(5 * 20 + 15) * 4];  // white, going darker
    const int black_side = frame[(5 * 20 + 2) * 4];   // black, going lighter
    // Inverting at opacity f/4 moves each side towards the other: for f = 1 white falls to 191.25
    // and black rises to 63.75. The tolerance of 2 leaves room for rounding.
    EXPECT_NEAR(white_side, 255 - 255 * f / 4.0, 2) << f;
    EXPECT_NEAR(black_side, 255 * f / 4.0, 2) << f;
    EXPECT_EQ(frame[3], 255);
  }
  EXPECT_TRUE(temp_empty());  // both temporary files went
}

TEST_F(Encode, FailuresAndTheirTexts) {
  AnimatedPreviewOptions o;
  o.base_image = base_png();
  o.size = 8;
  o.frame_count = 3;
  const auto stack = invert_stack();
  auto none = encode_animated_preview(stack, {}, 1.0, o, env(std::nullopt));
  EXPECT_EQ(none.error(), "preview encode: bundled ffmpeg not found");
  auto failed = encode_animated_preview(stack, {}, 1.0, o, env(fake_ffmpeg(1, "bad thing")));
  EXPECT_EQ(failed.error(), "preview encode: ffmpeg exited exit code: 1: bad thing");
  EXPECT_TRUE(temp_empty());

  o.base_image = std::vector<uint8_t>{1, 2, 3};
  auto bad = encode_animated_preview(stack, {}, 1.0, o, env(fake_ffmpeg(0)));
  EXPECT_TRUE(bad.error().starts_with("preview base decode failed: ")) << bad.error();

  // A good picture again, so that the next failure can only come from the keyframe.
  o.base_image = base_png();
  AnimationTrack broken = opacity_ramp();
  // The two keyframes before it are valid, yet the bad one is already reported for the first
  // frame, at 0 s: a single non-finite time spoils the whole track.
  broken.keyframes.push_back(Keyframe{"bad", std::nullopt, std::nan(""), json::Value(1.0)});
  auto sampled = encode_animated_preview(stack, std::span(&broken, 1), 2.0, o, env(fake_ffmpeg(0)));
  EXPECT_EQ(sampled.error(),
            "Invalid keyframe interpolation for track 'trk' (effect 'fx', parameter 'opacity') at "
            "0.000000s: keyframe 'bad' has non-finite timestamp");
  EXPECT_TRUE(temp_empty());
}

// With a duration of 0, count / duration gives no rate, so `fps` is used. All four frames are
// still written, each 8 x 4 pixels because 40 x 20 is scaled to a longer edge of 8.
TEST_F(Encode, OneFrameWithoutDurationUsesTheFallbackRate) {
  AnimatedPreviewOptions o;
  o.base_image = base_png();
  o.size = 8;
  o.frame_count = 4;
  o.fps = 12;
  auto webp = encode_animated_preview(invert_stack(), {}, 0.0, o, env(fake_ffmpeg(0)));
  ASSERT_TRUE(webp) << webp.error();
  EXPECT_NE(read(dir / "args").find("-framerate\n12\n"), std::string::npos);
  EXPECT_EQ(read(dir / "frames.raw").size(), 4u * 8 * 4 * 4);
}

TEST_F(Encode, DebianFfmpegWritesALoopingAnimatedWebp) {
  AnimatedPreviewOptions o;
  o.base_image = base_png();
  o.size = 64;
  o.frame_count = 5;
  o.quality = 80;
  // The ramp makes all five frames differ (opacity 0, 0.2, 0.4, 0.6, 0.8). An animated WebP
  // encoder may merge equal neighbours, which would upset the frame count below.
  const AnimationTrack track = opacity_ramp();
  auto webp = encode_animated_preview(invert_stack(), std::span(&track, 1), 2.0, o,
                                      env(std::filesystem::path("/usr/bin/ffmpeg")));
  ASSERT_TRUE(webp) << webp.error();
  // Guards the iterator ranges below: a WebP starts with "RIFF", four bytes of size, then "WEBP".
  ASSERT_GT(webp->size(), 12u);
  EXPECT_EQ(std::string(webp->begin(), webp->begin() + 4), "RIFF");
  EXPECT_EQ(std::string(webp->begin() + 8, webp->begin() + 12), "WEBP");
  const auto file = dir / "out.webp";
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(webp->data()),
                                              static_cast<std::streamsize>(webp->size()));
  auto info = platform::run_process({"/usr/bin/webpmux", "-info", file.string()});
  ASSERT_TRUE(info) << info.error();
  // 40 x 20 at size 64 is enlarged to 64 x 32. A loop count of 0 means that the animation repeats
  // forever.
  EXPECT_NE(info->stdout_text.find("Canvas size: 64 x 32"), std::string::npos) << info->stdout_text;
  EXPECT_NE(info->stdout_text.find("Number of frames: 5"), std::string::npos) << info->stdout_text;
  EXPECT_NE(info->stdout_text.find("Loop Count : 0"), std::string::npos) << info->stdout_text;
  EXPECT_TRUE(temp_empty());
}

// FFmpeg ends with status 0 although it could not write the end of the WebP, as in a full
// temporary folder: here its writes stop at 512 bytes ("File too large"). The cut-off
// picture is no preview: the encode fails and leaves no file.
TEST_F(Encode, AWebpFfmpegCouldNotFinishIsAFailure) {
  const auto script = dir / "limited-ffmpeg";
  // Ignoring XFSZ survives the exec, so a write past the limit fails with an error instead of
  // killing FFmpeg. The limit binds only this process, so the raw frames written by the test are
  // not cut.
  std::ofstream(script) << "#!/bin/sh\ntrap '' XFSZ\nulimit -f 1\nexec /usr/bin/ffmpeg \"$@\"\n";
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  // A noisy 64 x 64 picture: its WebP is several KiB.
  std::vector<uint8_t> noise(64 * 64 * 4, 255);
  // A fixed seed gives the same noise on each run. The unsigned product wraps at 32 bits, the top
  // byte is taken, and every fourth byte, the alpha, stays 255.
  uint32_t seed = 7;
  for (size_t i = 0; i < noise.size(); ++i) {
    if (i % 4 != 3) noise[i] = static_cast<uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
  }
  auto png = image::encode_export_image(noise, 64, 64, image::ExportFormat::png, std::nullopt, 0);
  ASSERT_TRUE(png) << png.error();
  AnimatedPreviewOptions o;
  o.base_image = *png;
  o.size = 64;
  o.frame_count = 5;
  const AnimationTrack track = opacity_ramp();
  auto webp = encode_animated_preview(invert_stack(), std::span(&track, 1), 2.0, o, env(script));
  ASSERT_FALSE(webp) << webp->size() << " bytes";
  // The part of the file name after this prefix is left open, so the message is checked from its
  // two ends.
  EXPECT_TRUE(webp.error().starts_with("preview encode: ffmpeg could not write " +
                                       (temp / "quorvane_preview_").string()))
      << webp.error();
  EXPECT_TRUE(webp.error().ends_with(".webp: File too large")) << webp.error();
  EXPECT_TRUE(temp_empty());
}

}  // namespace
}  // namespace quorvane::preview
