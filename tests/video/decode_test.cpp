/*
 * Checks video decoding from the choice of backend down to the pixels, with a fake ffmpeg in place
 * of the real one. The first tests call pure functions that pick a mode, split a seek and build
 * the argument list. The later ones start the fake, which takes its output, exit code and delays
 * from QV_FAKE_ variables and logs its starts, so a test must set its ScopedEnv before it decodes.
 * Frames are compared after the same colour conversion that the decoder applies. The process tests
 * use FfmpegFrameReader directly to check that no child outlives its reader.
 */
#include "video/decode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <thread>

#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "video_test_support.h"

using namespace quorvane::video;
using quorvane::testing::ScopedEnv;
using quorvane::testing::TempDir;

namespace {

std::filesystem::path fake_ffmpeg() {
  return quorvane::testing::video_fakes_dir() / "ffmpeg";
}

// Frames of 4 × 2 pixels whose bytes count up from `first`.
std::string frame_bytes(int count, int first = 0) {
  // One frame is 4 × 2 pixels of 4 bytes, so 32 bytes. Three frames hold the values 0 to 95, which
  // makes a frame cut at a wrong offset differ from the expected one; the values wrap after 255.
  std::string out;
  for (int i = 0; i < count * 32; ++i) out += static_cast<char>((first + i) & 0xff);
  return out;
}

VideoDecodeRequest small_request(std::uint32_t count) {
  // Starts at frame 0 with 30 frames a second, which the argument list later shows as "-ss 0" and
  // "fps=30". The count becomes the "-frames:v" value.
  return {
      fake_ffmpeg(), "/clips/a.mp4", 0, 30.0, 1.0, count, 4, 2, VideoDecodeMode::SidecarSoftware};
}

// What a decoded frame holds for the raw bytes FFmpeg wrote: the Display P3 table's values.
std::vector<std::uint8_t> displayed(const std::string& raw) {
  std::vector<std::uint8_t> px(raw.begin(), raw.end());
  // The expected pixels go through the decoder's own conversion, so a comparison checks how the
  // stream was cut and that it was converted, not the table's values. Those are checked in the
  // LiveVideoFrame test.
  EXPECT_TRUE(convert_live_video_frame(px, true).has_value());
  return px;
}

}  // namespace

TEST(VideoDecodeBackend, EnvironmentAndStreamChoose) {
  VideoMetadata h264;
  h264.video_codec = "H264";
  VideoMetadata prores;
  prores.video_codec = "prores";
  VideoMetadata deep = h264;
  deep.bit_depth = 10;
  VideoMetadata pq = h264;
  pq.color_transfer = "SMPTE2084";
  VideoMetadata hlg = h264;
  hlg.color_transfer = "arib-std-b67";
  const auto hw = VideoDecodeMode::SidecarD3d11va;
  const auto sw = VideoDecodeMode::SidecarSoftware;
  // Names that force hardware are paired with prores, which gets software when nothing is set, and
  // names that force software with h264, which gets hardware. Each result therefore shows that the
  // variable won over the stream. " hardware" with its leading space and "sidecar-software" are
  // not recognised, so they give the same mode as an unset variable.
  struct Case {
    std::optional<std::string_view> env;
    const VideoMetadata* meta;
    VideoDecodeMode mode;
  } cases[] = {
      {"Sidecar-HW", &prores, hw},     {" hardware", &prores, sw},
      {"D3D11VA", &prores, hw},        {"sidecar-d3d11va", &prores, hw},
      {"native", &prores, hw},         {"ffmpeg", &h264, sw},
      {"SOFTWARE", &h264, sw},         {"sidecar", &h264, sw},
      {"sidecar-software", &h264, hw}, {std::nullopt, &h264, hw},
      {std::nullopt, &deep, sw},       {std::nullopt, &pq, sw},
      {std::nullopt, &hlg, sw},        {std::nullopt, &prores, sw},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(select_video_decode_backend(*c.meta, c.env), c.mode)
        << c.env.value_or("(unset)") << " " << c.meta->video_codec;
  }
  // Without a second argument the function reads the process's environment. Prores alone would
  // give software, so hardware here can come only from the variable.
  ScopedEnv env({{std::string(kVideoBackendEnv), "Hardware"}});
  EXPECT_EQ(select_video_decode_backend(prores), hw);
}

TEST(VideoDecodeBackend, BitDepthFromFormatAndProfile) {
  // A known depth wins even over a format that says otherwise: yuv420p10le with a known 8 stays 8.
  // Next comes the number in the pixel format, then the one in the profile, and 8 when neither
  // names a depth. The 420 in yuv420p is not a depth, and RGB48LE counts 48 bits over three
  // channels, so 16.
  struct Case {
    const char* format;
    const char* profile;
    std::optional<std::uint8_t> known;
    std::uint8_t depth;
  } cases[] = {
      {"yuv420p10le", "", {}, 10}, {"p010le", "", {}, 10},         {"yuv444p12le", "", {}, 12},
      {"gbrp16le", "", {}, 16},    {"yuv420p", "Main 10", {}, 10}, {"yuv420p", "High", {}, 8},
      {"RGB48LE", "", {}, 16},     {"yuv420p9", "", {}, 9},        {"yuv420p", "High 12", {}, 12},
      {"yuv420p10le", "", 8, 8},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pixel_format_bit_depth(c.format, c.profile, c.known), c.depth) << c.format;
  }
}

TEST(VideoDecodeArgs, SeekSplitAndNumberTexts) {
  // The split goes back from the wanted frame by the keyframe interval, at most 2 seconds and
  // never past the start, and coarse plus fine is again the wanted time. Frame 300 at 30 a second
  // is 10 s: an interval of 5 is cut to 2, so 60 frames back, coarse 8 and fine 2. An interval of
  // 0.5 gives 15 frames, 9.5 and 0.5. Zero, negative and NaN intervals count as 2 seconds; a rate
  // of zero or NaN gives zeros throughout.
  struct Case {
    std::uint64_t start;
    double rate;
    double interval;
    std::uint64_t back;
    double coarse;
    double fine;
  } cases[] = {
      {300, 30, 5.0, 60, 8, 2},     {10, 30, 5.0, 10, 0, 10.0 / 30},
      {300, 0, 5.0, 0, 0, 0},       {300, 30, 0.0, 60, 8, 2},
      {300, 30, -1.0, 60, 8, 2},    {300, 30, std::nan(""), 60, 8, 2},
      {300, 30, 0.5, 15, 9.5, 0.5}, {300, NAN, 1.0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    auto split = video_seek_split(c.start, c.rate, c.interval);
    EXPECT_EQ(split.back, c.back) << c.start << " " << c.rate << " " << c.interval;
    EXPECT_DOUBLE_EQ(split.coarse_secs, c.coarse);
    EXPECT_DOUBLE_EQ(split.fine_secs, c.fine);
  }
  // The text is the shortest one that reads back as the same double, and it has no exponent
  // however small or large the value is: 1e-7 is written out with its zeros.
  const std::pair<double, const char*> numbers[] = {
      {30.0, "30"}, {2.5, "2.5"},        {1.0 / 30, "0.03333333333333333"}, {29.97, "29.97"},
      {0.0, "0"},   {1e-7, "0.0000001"}, {1e21, "1000000000000000000000"}};
  for (const auto& [value, text] : numbers) EXPECT_EQ(format_decode_number(value), text);
  EXPECT_EQ(video_decode_filter(29.97, 480, 270), "fps=29.97,scale=480:270:flags=bicubic,setsar=1");
}

// A run that would start at the container's start of a file whose video starts later seeks
// to a point before the first video frame instead, and moves the frames' times back by it.
TEST(VideoDecodeArgs, SeekBeforeALateVideoStart) {
  // The seek is the smaller of half a frame and half the lead. At 30 frames a second half a frame
  // is 1/60 s: a lead of 0.5 gives 1/60, while 0.02 gives 0.01, which still lies before the first
  // picture. Negative or non-finite leads and unusable rates give 0, and a seek of 0 gives an
  // empty prefix, so the filter stays as it was.
  struct Case {
    double lead;
    double rate;
    double seek;
    const char* prefix;
  } cases[] = {
      {0.5, 30, 1.0 / 60, "setpts=PTS+0.016666666666666666/TB,"},
      {0.02, 30, 0.01, "setpts=PTS+0.01/TB,"},  // 0.6 of a frame: half the lead
      {0.01, 30, 0, ""},                        // under half a frame moves no frame
      {0, 30, 0, ""},
      {-0.5, 30, 0, ""},
      {0.5, 0, 0, ""},
      {0.5, NAN, 0, ""},
      {NAN, 30, 0, ""},
      {INFINITY, 30, 0, ""},
  };
  for (const auto& c : cases) {
    const double seek = video_start_seek_secs(c.lead, c.rate);
    EXPECT_DOUBLE_EQ(seek, c.seek) << c.lead << " at " << c.rate;
    EXPECT_EQ(video_start_filter_prefix(seek), c.prefix) << c.lead << " at " << c.rate;
  }
}

TEST(VideoDecodeArgs, WholeLists) {
  // Order matters, because ffmpeg applies an option to the next file named. The "-ss" before "-i"
  // seeks in the input; the one after it decodes and drops pictures up to the exact time. The
  // hardware decoder is an input option too, so it must also come before "-i".
  auto hw = build_video_decode_args("8", "/v/a.mp4", "2", "F", "12", true);
  ASSERT_TRUE(hw.has_value());
  EXPECT_EQ(*hw, (std::vector<std::string>{"-hide_banner",
                                           "-loglevel",
                                           "error",
                                           "-hwaccel",
                                           "vaapi",
                                           "-ss",
                                           "8",
                                           "-protocol_whitelist",
                                           "file,pipe",
                                           "-i",
                                           "file:/v/a.mp4",
                                           "-ss",
                                           "2",
                                           "-vf",
                                           "F",
                                           "-frames:v",
                                           "12",
                                           "-map",
                                           "0:v:0",
                                           "-f",
                                           "rawvideo",
                                           "-pix_fmt",
                                           "rgba",
                                           "-"}));
  // A coarse seek of "0" leaves out the first "-ss", a missing count leaves out "-frames:v", and
  // false leaves out the hardware decoder. The fine "-ss" stays even at 0.
  auto sw = build_video_decode_args("0", "/v/a.mp4", "0", "F", std::nullopt, false);
  ASSERT_TRUE(sw.has_value());
  EXPECT_EQ(*sw, (std::vector<std::string>{"-hide_banner",
                                           "-loglevel",
                                           "error",
                                           "-protocol_whitelist",
                                           "file,pipe",
                                           "-i",
                                           "file:/v/a.mp4",
                                           "-ss",
                                           "0",
                                           "-vf",
                                           "F",
                                           "-map",
                                           "0:v:0",
                                           "-f",
                                           "rawvideo",
                                           "-pix_fmt",
                                           "rgba",
                                           "-"}));
  // The alpha decoder is named before the input and replaces the hardware decoder.
  auto alpha = build_video_decode_args("8", "/v/a.webm", "2", "F", "1", true, "libvpx-vp9");
  ASSERT_TRUE(alpha.has_value());
  EXPECT_EQ(std::vector<std::string>(alpha->begin(), alpha->begin() + 10),
            (std::vector<std::string>{"-hide_banner", "-loglevel", "error", "-ss", "8", "-c:v",
                                      "libvpx-vp9", "-protocol_whitelist", "file,pipe", "-i"}));
  // A path that is not absolute gives an error instead of a list; "-y" also has the form of an
  // ffmpeg option.
  auto refused = build_video_decode_args("0", "-y", "0", "F", std::nullopt, false);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "video path is not an absolute path: -y");
}

TEST(VideoDecode, SizeChecksRunBeforeAnyStart) {
  TempDir dir;
  ScopedEnv env({{"QV_FAKE_LOG", (dir / "log").string()}});
  // The last row keeps both edges within 16384, so only the area check can refuse it: 16384 × 4097
  // is 67125248, one row of 16384 pixels over the limit.
  const std::tuple<std::uint32_t, std::uint32_t, const char*> cases[] = {
      {0, 16, "Video decode dimensions must be positive"},
      {16, 0, "Video decode dimensions must be positive"},
      {16385, 1, "Video decode dimensions exceed maximum edge of 16384 px"},
      {16384, 4097, "Video decode dimensions exceed maximum area of 67108864 pixels"},
  };
  for (const auto& [w, h, error] : cases) {
    VideoDecodeRequest request = small_request(4);
    request.width = w;
    request.height = h;
    auto frames = decode_video_frames_with_fallback(request);
    ASSERT_FALSE(frames.has_value());
    EXPECT_EQ(frames.error(), error);
  }
  // The largest allowed area at 4 bytes a pixel: 67108864 × 4.
  EXPECT_EQ(video_decode_frame_bytes(16384, 4096), 268435456u);
  // A frame count of 0 starts nothing either.
  auto none = decode_video_frames_with_fallback(small_request(0));
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
  // The fake creates its log when it starts, so a missing file shows that neither the refused
  // sizes nor the zero count started a process.
  EXPECT_FALSE(std::filesystem::exists(dir / "log"));
}

TEST(VideoDecode, ShortStreamGivesTheWholeFramesRead) {
  TempDir dir;
  // 106 bytes: three whole frames and 10 bytes of a fourth. Eight frames are asked for, yet an
  // early end with exit code 0 is a success that returns the three and drops the rest.
  const std::string raw = frame_bytes(3) + std::string(10, 'x');
  quorvane::testing::write_file(dir / "out", raw);
  ScopedEnv env(
      {{"QV_FAKE_STDOUT", (dir / "out").string()}, {"QV_FAKE_LOG", (dir / "log").string()}});
  auto frames = decode_video_frames(small_request(8), false);
  ASSERT_TRUE(frames.has_value()) << frames.error();
  ASSERT_EQ(frames->size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ((*frames)[i], displayed(raw.substr(i * 32, 32))) << i;
  }
  auto starts = quorvane::testing::fake_starts(dir / "log");
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0], (std::vector<std::string>{"-hide_banner",
                                                 "-loglevel",
                                                 "error",
                                                 "-protocol_whitelist",
                                                 "file,pipe",
                                                 "-i",
                                                 "file:/clips/a.mp4",
                                                 "-ss",
                                                 "0",
                                                 "-vf",
                                                 "fps=30,scale=4:2:flags=bicubic,setsar=1",
                                                 "-frames:v",
                                                 "8",
                                                 "-map",
                                                 "0:v:0",
                                                 "-f",
                                                 "rawvideo",
                                                 "-pix_fmt",
                                                 "rgba",
                                                 "-"}));
}

TEST(VideoDecode, NonZeroExitFailsEvenWithFramesRead) {
  TempDir dir;
  // Both requested frames arrive in full, so the exit code alone makes this decode fail. The
  // message carries the error output with its surrounding blanks and line breaks trimmed.
  quorvane::testing::write_file(dir / "out", frame_bytes(2));
  ScopedEnv env({{"QV_FAKE_STDOUT", (dir / "out").string()},
                 {"QV_FAKE_EXIT", "3"},
                 {"QV_FAKE_STDERR", "\n  decoder broke  \n"}});
  auto frames = decode_video_frames(small_request(2), false);
  ASSERT_FALSE(frames.has_value());
  EXPECT_EQ(frames.error(), "ffmpeg decode failed (exit Some(3)): decoder broke");
  auto missing = small_request(2);
  missing.ffmpeg_path = "/nonexistent/ffmpeg";
  frames = decode_video_frames(missing, false);
  ASSERT_FALSE(frames.has_value());
  // A program that cannot be started has its own error text; just its beginning is compared, as
  // the reason after it comes from the system.
  EXPECT_TRUE(frames.error().starts_with("Failed to spawn ffmpeg for decode: ")) << frames.error();
}

TEST(VideoDecode, FailedHardwareDecodeRetriesOnceInSoftware) {
  TempDir dir;
  quorvane::testing::write_file(dir / "out", frame_bytes(2));
  // The QV_FAKE_HW_ values answer a start that asks for hardware, the plain ones a software start.
  // Their different exit codes and texts show which run an error came from.
  ScopedEnv env({{"QV_FAKE_LOG", (dir / "log").string()},
                 {"QV_FAKE_HW_EXIT", "1"},
                 {"QV_FAKE_HW_STDERR", "no VAAPI device"},
                 {"QV_FAKE_EXIT", "2"},
                 {"QV_FAKE_STDERR", "software failed too"}});
  auto request = small_request(2);
  request.mode = VideoDecodeMode::SidecarD3d11va;
  quorvane::test_support::LogCapture log;
  auto frames = decode_video_frames_with_fallback(request);
  ASSERT_FALSE(frames.has_value());
  // When both runs fail, the caller gets the software error; the hardware failure shows up as one
  // warning in the log.
  EXPECT_EQ(frames.error(), "ffmpeg decode failed (exit Some(2)): software failed too");
  auto retries = log.with_message("hardware video decode failed; retrying with software sidecar");
  ASSERT_EQ(retries.size(), 1u);
  EXPECT_EQ(retries[0].level, quorvane::logging::Level::warn);
  auto starts = quorvane::testing::fake_starts(dir / "log");
  ASSERT_EQ(starts.size(), 2u);
  // Index 3 follows "-hide_banner -loglevel error". The mode is called SidecarD3d11va, but the
  // arguments name vaapi.
  EXPECT_EQ(starts[0][3], "-hwaccel");
  EXPECT_EQ(starts[0][4], "vaapi");
  EXPECT_EQ(std::count(starts[1].begin(), starts[1].end(), "-hwaccel"), 0);

  // Hardware still fails with exit code 1; now the software run succeeds, and its two frames are
  // returned as if nothing had gone wrong.
  env.set("QV_FAKE_EXIT", "0");
  env.set("QV_FAKE_STDOUT", (dir / "out").string());
  frames = decode_video_frames_with_fallback(request);
  ASSERT_TRUE(frames.has_value()) << frames.error();
  EXPECT_EQ(frames->size(), 2u);
  // A software source never tries hardware.
  request.mode = VideoDecodeMode::SidecarSoftware;
  env.set("QV_FAKE_EXIT", "2");
  EXPECT_FALSE(decode_video_frames_with_fallback(request).has_value());
  // Two starts from the first call, two from the second, and one from the software request, which
  // has nothing to fall back to.
  EXPECT_EQ(quorvane::testing::fake_starts(dir / "log").size(), 5u);
}

TEST(VideoDecode, ChattyStandardErrorDoesNotStallTheFrames) {
  TempDir dir;
  quorvane::testing::write_file(dir / "out", frame_bytes(2));
  // Far more than a pipe holds, written before the first frame.
  ScopedEnv env({{"QV_FAKE_STDOUT", (dir / "out").string()}, {"QV_FAKE_STDERR_BYTES", "1048576"}});
  // Standard error has to be drained while the frames are read. Otherwise the child would block on
  // a full error pipe before writing a frame, and the reader would wait for that frame without
  // end.
  auto frames = decode_video_frames(small_request(2), false);
  ASSERT_TRUE(frames.has_value()) << frames.error();
  EXPECT_EQ(frames->size(), 2u);
}

TEST(VideoDecoderProcess, KillEndsABlockedReadAndTheChildIsReaped) {
  ScopedEnv env({{"QV_FAKE_HANG", "1"}});
  auto reader = FfmpegFrameReader::start(fake_ffmpeg(), {});
  ASSERT_TRUE(reader.has_value()) << reader.error();
  const pid_t pid = reader->pid();
  // The kill may come before or during the read; both orders must end the read the same way.
  std::thread killer([&] { reader->kill(); });
  std::vector<std::uint8_t> frame(32);
  auto whole = reader->read_frame(frame);
  // Joined before the next ASSERT, since a failed one returns from the test, and destroying a
  // thread that is still joinable ends the program.
  killer.join();
  ASSERT_TRUE(whole.has_value());
  // A killed child looks like the end of the stream: the read succeeds and reports that no whole
  // frame came.
  EXPECT_FALSE(*whole);
  auto exit = reader->finish();
  ASSERT_TRUE(exit.has_value()) << exit.error();
  // Death by a signal is reported in the shell's manner, here 128 + 9 = 137.
  EXPECT_EQ(exit->status, 128 + SIGKILL);
  // Signal 0 sends nothing and just asks whether the pid exists. An unreaped child would still be
  // found, so -1 shows that it was waited for.
  EXPECT_EQ(::kill(pid, 0), -1);  // reaped: the pid is gone
}

TEST(VideoDecoderProcess, DroppedReaderLeavesNoProcess) {
  ScopedEnv env({{"QV_FAKE_HANG", "1"}});
  pid_t pid = -1;
  {
    auto reader = FfmpegFrameReader::start(fake_ffmpeg(), {});
    ASSERT_TRUE(reader.has_value()) << reader.error();
    // Copied out because the reader is gone after this block. Its destructor has to end and reap
    // the hanging child, as neither kill() nor finish() is called.
    pid = reader->pid();
  }
  EXPECT_EQ(::kill(pid, 0), -1);
}

TEST(LiveVideoFrame, ConvertsOnlyWhenAsked) {
  ASSERT_NE(video_color_table(), nullptr);
  // Two RGBA pixels. The second has an alpha of 40, so a conversion that touched alpha would show.
  std::vector<std::uint8_t> px = {255, 0, 0, 255, 10, 20, 30, 40};
  const auto original = px;
  ASSERT_TRUE(convert_live_video_frame(px, false).has_value());
  EXPECT_EQ(px, original);
  ASSERT_TRUE(convert_live_video_frame(px, true).has_value());
  const auto& table = *video_color_table();
  // The table holds three output values for each input colour, and one step of red spans 65536
  // colours. Pure red therefore starts at 255 × 65536 × 3 = 50135040.
  const std::size_t red = 255u * 65536u * 3u;
  EXPECT_EQ(px[0], table[red]);
  EXPECT_EQ(px[1], table[red + 1]);
  EXPECT_EQ(px[2], table[red + 2]);
  EXPECT_EQ(px[3], 255);
  EXPECT_EQ(px[7], 40);   // alpha stays
  EXPECT_NE(px[0], 255);  // Display P3 red is less saturated than sRGB red
}
