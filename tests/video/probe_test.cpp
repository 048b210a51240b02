/*
 * Checks the reading of ffprobe's answers, the refusal of unfit paths and the JSON form of the
 * resulting record. Most tests use a fake ffprobe steered by environment variables: QV_FAKE_STDOUT
 * names the file it prints, QV_FAKE_STDERR and QV_FAKE_EXIT set how it fails, and QV_FAKE_LOG
 * collects its argument lists. A fixture travels from reply() through probe_fixture() into
 * parse_ffprobe_output(), and a check per case then reads the record. The variables have to be in
 * place before the probe starts, so a ScopedEnv stays alive around the call. The refusal tests
 * work the other way round and take a log that was not created as proof that no tool started.
 */
#include "video/probe.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cmath>
#include <functional>

#include "support/temp_dir.h"
#include "video/decode.h"
#include "video/keyframes.h"
#include "video/opening.h"
#include "video_test_support.h"

using namespace quorvane::video;
using quorvane::testing::ScopedEnv;
using quorvane::testing::TempDir;

namespace {

// One ffprobe reply: a video stream with the given members (JSON text without braces).
std::string reply(const std::string& video_members, const std::string& extra_streams = "",
                  const std::string& format = R"({"duration":"12.5"})") {
  // extra_streams is pasted in front of the video stream, so a caller that passes one must end it
  // with a comma. The video stream therefore comes last, which lets a case show that an earlier
  // audio stream does not get in its way.
  return R"({"streams":[)" + extra_streams + R"({"codec_type":"video",)" + video_members +
         R"(}],"format":)" + format + "}";
}

// Runs the fake ffprobe printing `json` and parses its reply.
std::expected<VideoMetadata, std::string> probe_fixture(const TempDir& dir,
                                                        const std::string& json) {
  // The reply goes through a file, so the variable holds only a path and the JSON needs no
  // quoting. The same file is overwritten for the next case. The clip path only has to be
  // absolute: the fake answers without opening it, and a path with nothing behind it is not
  // refused beforehand.
  quorvane::testing::write_file(dir / "reply.json", json);
  ScopedEnv env({{"QV_FAKE_STDOUT", (dir / "reply.json").string()}});
  return parse_ffprobe_output(quorvane::testing::video_fakes_dir() / "ffprobe", "/clips/a.mp4");
}

}  // namespace

// Each case pairs a reply with the members it is meant to settle. Members left out of a reply
// exercise the defaults as well.
TEST(VideoProbe, FixtureRepliesGiveTheRecord) {
  TempDir dir;
  const std::string hd = R"("width":1920,"height":1080,)";
  struct Case {
    std::string name;
    std::string json;
    std::function<void(const VideoMetadata&)> check;
  } cases[] = {
      {"average rate 0/0 falls to the real rate",
       reply(hd + R"("avg_frame_rate":"0/0","r_frame_rate":"25/1")"),
       [](const VideoMetadata& m) {
         // 0/0 is no rate, so the average is taken from the real rate, 25/1.
         EXPECT_EQ(m.avg_frame_rate, 25.0);
         EXPECT_EQ(m.r_frame_rate, 25.0);
       }},
      {"no usable rate is 30 and 0", reply(hd + R"("avg_frame_rate":"0/0","r_frame_rate":"0/0")"),
       [](const VideoMetadata& m) {
         // The two rates end differently: the average gets a default of 30 so that it can be used
         // for arithmetic, while the real rate stays 0 to show that nothing was given.
         EXPECT_EQ(m.avg_frame_rate, 30.0);
         EXPECT_EQ(m.r_frame_rate, 0.0);
       }},
      {"a zero denominator counts as absent",
       reply(hd + R"("avg_frame_rate":"5/0","r_frame_rate":"24/1")"),
       [](const VideoMetadata& m) { EXPECT_EQ(m.avg_frame_rate, 24.0); }},
      {"frame count derived from duration and rate",
       reply(hd + R"("avg_frame_rate":"25/1","duration":"10.0")"),
       [](const VideoMetadata& m) {
         // 10.0 s × 25 = 250. The stream's own duration goes before the container's 12.5 s, which
         // would have given more than 312 frames.
         EXPECT_EQ(m.nb_frames, 250u);
         EXPECT_TRUE(m.nb_frames_derived);
       }},
      {"no duration at all gives one frame",
       reply(hd + R"("avg_frame_rate":"25/1","nb_frames":"0")", "", "{}"),
       [](const VideoMetadata& m) {
         // A frame count of "0" is treated as absent, and without a duration there is nothing to
         // multiply. The count still ends at 1 and not 0, and the derived flag marks it as no
         // count from the file.
         EXPECT_EQ(m.nb_frames, 1u);
         EXPECT_TRUE(m.nb_frames_derived);
         EXPECT_EQ(m.duration_secs, 0.0);
       }},
      {"stream duration N/A takes the container's",
       reply(hd + R"("duration":"N/A","nb_frames":"7")"),
       [](const VideoMetadata& m) {
         // N/A is text where a number is expected, so the container's 12.5 s steps in. The
         // stream's count of 7 is kept as it is, although it does not fit that duration.
         EXPECT_EQ(m.duration_secs, 12.5);
         EXPECT_EQ(m.nb_frames, 7u);
         EXPECT_FALSE(m.nb_frames_derived);
       }},
      {"side-data rotation -90 turns the display",
       reply(
           hd +
           R"("side_data_list":[{"side_data_type":"x"},{"rotation":-90}],"tags":{"rotate":"180"})"),
       [](const VideoMetadata& m) {
         // −90 becomes 270 in the range 0 to 359, and a quarter turn swaps 1920x1080 to 1080x1920.
         // The side-data entry without a rotation is skipped, and the tag's 180 loses to the side
         // data.
         EXPECT_EQ(m.display_width, 1080u);
         EXPECT_EQ(m.display_height, 1920u);
         EXPECT_EQ(m.rotation, 270u);
       }},
      {"rotation tag without side data", reply(hd + R"("tags":{"rotate":"44.9"})"),
       [](const VideoMetadata& m) { EXPECT_EQ(m.rotation, 0u); }},
      {"sample aspect ratio 16:15 widens the display",
       reply(R"("width":720,"height":576,"sample_aspect_ratio":"16:15")"),
       [](const VideoMetadata& m) {
         // Only the width is stretched: 720 × 16 / 15 = 768. The height stays at 576.
         EXPECT_EQ(m.display_width, 768u);
         EXPECT_EQ(m.display_height, 576u);
         EXPECT_EQ(m.sample_aspect_ratio, std::pair(16u, 15u));
       }},
      {"sample aspect ratio 0:1 is 1:1",
       reply(R"("width":720,"height":576,"sample_aspect_ratio":"0:1")"),
       [](const VideoMetadata& m) {
         // A zero in the ratio would shrink the display width to nothing, so the pair is replaced
         // by 1:1 and the width stays 720.
         EXPECT_EQ(m.display_width, 720u);
         EXPECT_EQ(m.sample_aspect_ratio, std::pair(1u, 1u));
       }},
      {"the largest area passes", reply(R"("width":16384,"height":4096)"),
       [](const VideoMetadata& m) { EXPECT_EQ(m.display_width, 16384u); }},
      {"bits per raw sample 10", reply(hd + R"("bits_per_raw_sample":"10","pix_fmt":"yuv420p")"),
       [](const VideoMetadata& m) {
         // The stated sample depth goes before the pixel format, whose name alone would mean 8
         // bits.
         EXPECT_EQ(m.bits_per_raw_sample, 10);
         EXPECT_EQ(m.bit_depth, 10);
       }},
      {"bits per raw sample 300 is null",
       reply(hd + R"("bits_per_raw_sample":"300","pix_fmt":"yuv420p10le")"),
       [](const VideoMetadata& m) {
         // An implausible depth is dropped instead of being cut down to fit, and the bit depth
         // then comes from the 10 in the pixel format's name.
         EXPECT_EQ(m.bits_per_raw_sample, std::nullopt);
         EXPECT_EQ(m.bit_depth, 10);
       }},
      {"bits per raw sample N/A is null", reply(hd + R"("bits_per_raw_sample":"N/A")"),
       [](const VideoMetadata& m) { EXPECT_EQ(m.bits_per_raw_sample, std::nullopt); }},
      {"bits per raw sample 0 is null", reply(hd + R"("bits_per_raw_sample":"0")"),
       [](const VideoMetadata& m) { EXPECT_EQ(m.bits_per_raw_sample, std::nullopt); }},
      {"video starting after the container",
       reply(hd + R"("start_time":"1.900000")", "",
             R"({"duration":"12.5","start_time":"1.400000"})"),
       [](const VideoMetadata& m) { EXPECT_DOUBLE_EQ(m.video_start_secs, 0.5); }},
      {"a late video's own frame count gains the frames before its start",
       reply(hd + R"("avg_frame_rate":"30/1","nb_frames":"90","start_time":"1.900000")", "",
             R"({"duration":"3.5","start_time":"1.400000"})"),
       [](const VideoMetadata& m) {
         // The video starts 1.9 − 1.4 = 0.5 s after the container, which is 15 frames at 30 fps:
         // 90 + 15 = 105. The added frames do not make the count a derived one, since its base was
         // read from the file.
         EXPECT_EQ(m.nb_frames, 105u);
         EXPECT_FALSE(m.nb_frames_derived);
       }},
      {"so does a count from a late video's own duration",
       reply(hd + R"("avg_frame_rate":"30/1","duration":"3.0","start_time":"1.900000")", "",
             R"({"duration":"3.5","start_time":"1.400000"})"),
       [](const VideoMetadata& m) {
         // 3.0 s × 30 = 90, plus the same 15 frames for the late start. In the next case the
         // container's 3.5 s × 30 is already 105, and adding the 15 there would count them twice.
         EXPECT_EQ(m.nb_frames, 105u);
         EXPECT_TRUE(m.nb_frames_derived);
       }},
      {"a count from the container's duration already holds them",
       reply(hd + R"("avg_frame_rate":"30/1","start_time":"1.900000")", "",
             R"({"duration":"3.5","start_time":"1.400000"})"),
       [](const VideoMetadata& m) { EXPECT_EQ(m.nb_frames, 105u); }},
      {"video starting with the container",
       reply(hd + R"("start_time":"0.000000")", "", R"({"start_time":"0.000000"})"),
       [](const VideoMetadata& m) { EXPECT_EQ(m.video_start_secs, 0.0); }},
      {"no container start", reply(hd + R"("start_time":"0.500000")"),
       [](const VideoMetadata& m) { EXPECT_EQ(m.video_start_secs, 0.0); }},
      {"video start N/A", reply(hd + R"("start_time":"N/A")", "", R"({"start_time":"0.0"})"),
       [](const VideoMetadata& m) { EXPECT_EQ(m.video_start_secs, 0.0); }},
      {"video before the container start counts as 0",
       reply(hd + R"("start_time":"0.2")", "", R"({"start_time":"0.5"})"),
       [](const VideoMetadata& m) { EXPECT_EQ(m.video_start_secs, 0.0); }},
      {"audio before video",
       reply(hd + R"("codec_name":"h264")", R"({"codec_type":"audio","codec_name":"aac"},)"),
       [](const VideoMetadata& m) {
         // Streams are picked by codec_type and not by position. The keyframe interval stays empty
         // because it comes from a separate probe, which parse_ffprobe_output() does not run.
         EXPECT_TRUE(m.has_audio);
         EXPECT_EQ(m.audio_codec, "aac");
         EXPECT_EQ(m.video_codec, "h264");
         EXPECT_EQ(m.keyframe_interval_secs, std::nullopt);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto meta = probe_fixture(dir, c.json);
    ASSERT_TRUE(meta.has_value()) << meta.error();
    c.check(*meta);
  }
}

// Checks the exact error texts, and through them the order of the checks, since some replies break
// more than one rule.
TEST(VideoProbe, FixtureRepliesThatFail) {
  TempDir dir;
  // 16384 × 4096 is exactly 67108864, so one more row is over the area. 8192x4096 passes as coded
  // size, but a 3:1 ratio widens it to 24576, past the edge limit. 1920.0 is not an integer in
  // JSON and −5 is not an unsigned one, so both count as zero. 4294967295 still fits 32 bits, so
  // that reply gets past the width's range check and fails on the height, before the edge limit is
  // looked at.
  const std::pair<std::string, std::string> cases[] = {
      {reply(R"("width":16384,"height":4097)"),
       "Video coded frame dimensions exceed maximum area of 67108864 pixels"},
      {reply(R"("width":16385,"height":16)"),
       "Video coded frame dimensions exceed maximum edge of 16384 px"},
      {reply(R"("width":8192,"height":4096,"sample_aspect_ratio":"3:1")"),
       "Video display frame dimensions exceed maximum edge of 16384 px"},
      {reply(R"("width":1920.0,"height":1080)"), "video stream had zero dimensions"},
      {reply(R"("width":-5,"height":1080)"), "video stream had zero dimensions"},
      {reply(R"("width":4294967296,"height":1080)"), "video width exceeds supported dimensions"},
      {reply(R"("width":4294967295,"height":4294967296)"),
       "video height exceeds supported dimensions"},
      {R"({"streams":[]})", "no video stream found"},
      {R"({"streams":[{"codec_type":"audio"}]})", "no video stream found"},
      {R"({"format":{}})", "ffprobe output had no streams array"},
  };
  for (const auto& [json, error] : cases) {
    auto meta = probe_fixture(dir, json);
    ASSERT_FALSE(meta.has_value()) << json;
    EXPECT_EQ(meta.error(), error) << json;
  }
  // The parser's own message follows the prefix, so only the prefix is compared.
  auto bad = probe_fixture(dir, "not json");
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().starts_with("ffprobe JSON parse error: ")) << bad.error();
}

TEST(VideoProbe, DisplayWidthOverflowIsRefused) {
  // Past the coded checks only through the function itself.
  auto size = video_display_size(16384, 1, {4294967295u, 1}, 0);
  // 16384 × 4294967295 does not fit 32 bits. The text differs from the one for the edge limit, so
  // the range is checked first and a wrapped width cannot slip under that limit.
  ASSERT_FALSE(size.has_value());
  EXPECT_EQ(size.error(), "Video display width exceeds supported dimensions");
}

TEST(VideoProbe, ReadersOfRatiosAndRotation) {
  // Both separators are accepted, the slash of frame rates and the colon of aspect ratios.
  EXPECT_EQ(parse_ffprobe_ratio("30000/1001"), std::pair(30000u, 1001u));
  // Spaces around a number and a leading plus are allowed, and what follows a second separator is
  // ignored.
  EXPECT_EQ(parse_ffprobe_ratio(" +1 : 1 :9"), std::pair(1u, 1u));
  // In turn: no second number, a negative one, an empty first part, a value one past 32 bits, a
  // sign without digits, and a letter. A single bad half rejects the whole pair.
  for (const char* bad : {"30", "-1/2", "/2", "1/4294967296", "+/1", "1/x"}) {
    EXPECT_EQ(parse_ffprobe_ratio(bad), std::nullopt) << bad;
  }
  // Angles are rounded to the nearest quarter turn and brought into 0 to 270. 45 is half a quarter
  // and goes up to 90, while 44.9 goes down to 0. 315 rounds to a full turn and so becomes 0, and
  // −450 plus two turns is 270.
  const std::pair<double, std::uint32_t> rotations[] = {{-90, 270}, {45, 90},    {44.9, 0},
                                                        {315, 0},   {-450, 270}, {180, 180}};
  for (const auto& [raw, degrees] : rotations) {
    quorvane::json::Value stream = {{"side_data_list", {{{"rotation", raw}}}}};
    EXPECT_EQ(ffprobe_rotation_degrees(stream), degrees) << raw;
  }
  // A tag that is no number means no rotation, not an error.
  EXPECT_EQ(ffprobe_rotation_degrees({{"tags", {{"rotate", "x"}}}}), 0u);
}

// Separates a tool that ran and failed from one that could not be started.
TEST(VideoProbe, FailedRunReportsItsExitAndTrimmedError) {
  ScopedEnv env({{"QV_FAKE_EXIT", "1"}, {"QV_FAKE_STDERR", "  /clips/a.mp4: No such file\n\n"}});
  auto meta =
      parse_ffprobe_output(quorvane::testing::video_fakes_dir() / "ffprobe", "/clips/a.mp4");
  ASSERT_FALSE(meta.has_value());
  // The spaces and line ends around the fake's error output are gone, so the message can be shown
  // on one line.
  EXPECT_EQ(meta.error(), "ffprobe failed (exit Some(1)): /clips/a.mp4: No such file");
  auto missing = parse_ffprobe_output("/nonexistent/ffprobe", "/clips/a.mp4");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().starts_with("Failed to spawn ffprobe: ")) << missing.error();
}

// The fake exits with 1 because only its arguments matter here, and both results are thrown away.
TEST(VideoProbe, ArgumentsNameTheFileThroughTheFileProtocolOnly) {
  TempDir dir;
  ScopedEnv env({{"QV_FAKE_LOG", (dir / "log").string()}, {"QV_FAKE_EXIT", "1"}});
  const auto fake = quorvane::testing::video_fakes_dir() / "ffprobe";
  (void)parse_ffprobe_output(fake, "/clips/a b.mp4");
  (void)probe_keyframe_interval(fake, "/clips/a b.mp4");
  auto starts = quorvane::testing::fake_starts(dir / "log");
  ASSERT_EQ(starts.size(), 2u);
  // The path stays one argument, space included, as no shell splits it. The file: prefix keeps a
  // colon or dash in a name from being read as a protocol or an option, and the whitelist keeps
  // the tool to local files and pipes.
  EXPECT_EQ(starts[0], (std::vector<std::string>{"-v", "error", "-print_format", "json",
                                                 "-show_format", "-show_streams", "-show_entries",
                                                 "stream_side_data", "-protocol_whitelist",
                                                 "file,pipe", "-i", "file:/clips/a b.mp4"}));
  // The keyframe probe asks only for packet times and flags of the first video stream, and "%+20"
  // stops it after 20 seconds, so a long clip does not have to be read to its end.
  EXPECT_EQ(starts[1],
            (std::vector<std::string>{"-v", "error", "-select_streams", "v:0", "-show_entries",
                                      "packet=pts_time,flags", "-of", "csv=print_section=0",
                                      "-read_intervals", "%+20", "-protocol_whitelist", "file,pipe",
                                      "-i", "file:/clips/a b.mp4"}));
}

// The three entry points share one path rule, and each must apply it before it starts a process.
TEST(VideoProbe, PathsThatAreNotAbsoluteAreRefusedBeforeAnyStart) {
  TempDir dir;
  ScopedEnv env({{"QV_FAKE_LOG", (dir / "log").string()}});
  const auto fake = quorvane::testing::video_fakes_dir();
  // The last path begins with a slash but holds a zero byte. Passed on as a C string it would end
  // there and name /a, a different file, so it is refused with the rest. The explicit length 4
  // keeps the byte in the string.
  for (const std::string& path :
       std::vector<std::string>{"clip.mp4", "-i", "http://127.0.0.1:9/x.mp4",
                                "concat:/a.mp4|/b.mp4", "", std::string("/a\0b", 4)}) {
    auto meta = parse_ffprobe_output(fake / "ffprobe", path);
    ASSERT_FALSE(meta.has_value());
    EXPECT_EQ(meta.error(), "video path is not an absolute path: " + path);
    // This probe has no error text to give, so a refusal looks the same as an interval that is not
    // known.
    EXPECT_EQ(probe_keyframe_interval(fake / "ffprobe", path), std::nullopt);
    VideoDecodeRequest request{fake / "ffmpeg", path, 0, 30.0, 1.0, 4, 16, 16};
    auto frames = decode_video_frames(request, false);
    ASSERT_FALSE(frames.has_value());
    EXPECT_EQ(frames.error(), "video path is not an absolute path: " + path);
  }
  // The fake writes the log when it starts, so a missing log shows that none of the calls got that
  // far.
  EXPECT_FALSE(std::filesystem::exists(dir / "log"));
}

// A FIFO would hold the probe (and the command with it) until a writer came, forever; a
// device or a folder is no video either. Each is refused before any tool starts.
TEST(VideoProbe, EntriesThatAreNotRegularFilesAreRefusedBeforeAnyStart) {
  TempDir dir;
  ScopedEnv env({{"QV_FAKE_LOG", (dir / "log").string()}});
  const auto fake = quorvane::testing::video_fakes_dir();
  const std::string fifo = (dir / "clip.mp4").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string folder = (dir / "folder.mp4").string();
  std::filesystem::create_directory(folder);
  // The link leads to the FIFO, so the check has to follow links and judge the target. The error
  // still names the path that was asked for.
  const std::string link = (dir / "link.mp4").string();
  std::filesystem::create_symlink(fifo, link);
  for (const std::string& path : {fifo, folder, link, std::string("/dev/zero")}) {
    auto meta = parse_ffprobe_output(fake / "ffprobe", path);
    ASSERT_FALSE(meta.has_value()) << path;
    EXPECT_EQ(meta.error(), "video path is not a regular file: " + path);
    EXPECT_EQ(probe_keyframe_interval(fake / "ffprobe", path), std::nullopt);
    VideoDecodeRequest request{fake / "ffmpeg", path, 0, 30.0, 1.0, 4, 16, 16};
    auto frames = decode_video_frames(request, false);
    ASSERT_FALSE(frames.has_value()) << path;
    EXPECT_EQ(frames.error(), "video path is not a regular file: " + path);
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "log"));
}

// Checks against a real socket that a URL is refused by the opening and by the decode, here with
// the real tools and not the fakes.
TEST(VideoProbe, NetworkAddressNeverReachesTheListener) {
  // A loopback listener stands for a server a project file might name.
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is left at 0, so the system picks a free one. getsockname() then writes it back into
  // addr, from which the URL is built.
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/x.mp4";

  SidecarLocations real;  // the configured Debian executables
  auto opened = prepare_video_source(real, url);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error(), "video path is not an absolute path: " + url);
  VideoDecodeRequest request{"/usr/bin/ffmpeg", url, 0, 30.0, 1.0, 2, 16, 16};
  EXPECT_FALSE(decode_video_frames(request, false).has_value());
  // The kernel completes a connection into the backlog even before accept() is called, so one made
  // during the calls above would be waiting here. The socket is non-blocking, so an empty queue
  // fails at once with EAGAIN instead of hanging the test.
  EXPECT_LT(::accept(listener, nullptr, nullptr), 0);
  EXPECT_EQ(errno, EAGAIN);
  ::close(listener);
}

// Fixes the names, the order and the null forms that a reader of the JSON relies on.
TEST(VideoProbe, RecordSerialisesIn23MembersInOrder) {
  VideoMetadata m;
  m.width = 2;
  m.height = 1;
  m.display_width = 2;
  m.display_height = 1;
  // JSON has no NaN, so the duration must come out as null.
  m.duration_secs = std::nan("");
  m.avg_frame_rate = 25.0;
  m.nb_frames = 250;
  m.nb_frames_derived = true;
  m.pix_fmt = "yuv420p";
  m.bits_per_raw_sample = 8;
  m.sample_aspect_ratio = {16, 15};
  m.has_audio = true;
  m.video_codec = "h264";
  m.keyframe_interval_secs = 0.5;
  m.video_start_secs = 0.25;  // not part of the JSON form
  // The text already in the string must survive, which shows that the serialiser appends and does
  // not overwrite.
  std::string out = "x";
  serialize_video_probe_info(m, out);
  // A whole-number rate keeps its decimal (25.0), counts have none. Unset text members print as
  // "", but an unset audio codec prints as null.
  EXPECT_EQ(out,
            R"(x{"width":2,"height":1,"displayWidth":2,"displayHeight":1,"durationSecs":null,)"
            R"("avgFrameRate":25.0,"rFrameRate":0.0,"nbFrames":250,"nbFramesDerived":true,)"
            R"("pixFmt":"yuv420p","colorRange":"","colorSpace":"","colorPrimaries":"",)"
            R"("colorTransfer":"","profile":"","bitsPerRawSample":8,"bitDepth":8,"rotation":0,)"
            R"("sampleAspectRatio":[16,15],"hasAudio":true,"audioCodec":null,"videoCodec":"h264",)"
            R"("keyframeIntervalSecs":0.5})");
  auto reply = serialize_video_import_result({"video-abc", m});
  ASSERT_TRUE(reply.has_value());
  // substr(1) drops the leading x, so the import reply must hold the very same text for the
  // record.
  EXPECT_EQ(*reply, R"({"videoId":"video-abc","meta":)" + out.substr(1) + "}");
}
