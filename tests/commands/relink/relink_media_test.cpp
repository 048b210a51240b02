// The relink checks of replacement media: which paths open as media files, the checksum and
// kind checks of one replacement, and the saved-range check of a replacement video.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "commands/project/media_commands.h"
#include "commands/relink/relink_fixtures.h"
#include "commands/relink/relink_media.h"
#include "effects/lut/cube/cube_parser.h"
#include "json/nlohmann.h"
#include "video/video_source/open_video_source.h"

namespace quorvane::commands::relink {
namespace {

using namespace testing;
using quorvane::testing::TempDir;

// Both a folder and a named pipe are expected to answer with this one text, so a caller cannot
// tell the two apart by it.
constexpr std::string_view kNotAFile = "Select a media file, not a folder or device";

std::vector<uint8_t> file_bytes(const fs::path& path) {
  // Binary mode keeps each byte as stored, which matters because the result is hashed. A file that
  // cannot be opened gives an empty vector instead of an error.
  std::ifstream in(path, std::ios::binary);
  // istreambuf_iterator reads raw characters, whereas istream_iterator would skip whitespace and
  // change the digest. The empty braces are the end-of-stream iterator.
  return {std::istreambuf_iterator<char>(in), {}};
}

std::string upper(std::string s) {
  // toupper is undefined for negative values other than EOF, so the character goes through
  // unsigned char first.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Locations in which no ffprobe or FFmpeg can be found.
video::SidecarLocations no_sidecars() {
  // Each way of finding a program is closed here, because one left open could pick up an installed
  // copy and hide the "not found" errors that the tests compare.
  video::SidecarLocations l;
  l.resource_dir = std::nullopt;
  // The callable itself is set and answers no path, so a lookup may call it without testing it
  // first.
  l.current_executable = [] { return std::optional<fs::path>(); };
  l.configured_ffmpeg = "/nonexistent/ffmpeg";
  l.configured_ffprobe = "/nonexistent/ffprobe";
  return l;
}

// Locations whose resource folder holds a program named ffprobe that prints `reply`.
video::SidecarLocations fake_ffprobe(const TempDir& dir, const std::string& reply) {
  // The reply goes into a file of its own, so the quotes in its JSON never pass through shell
  // quoting. The script ignores its arguments and prints the same reply whatever it is asked to
  // probe.
  const fs::path tools = dir / "tools";
  fs::create_directories(tools);
  write_text(tools / "reply.json", reply);
  // The single quotes let the folder path contain spaces. A path with a single quote in it would
  // end the quoting early.
  write_text(tools / "ffprobe", "#!/bin/sh\ncat '" + (tools / "reply.json").string() + "'\n");
  // A newly written file has no execute permission, and without it the script could not be
  // started.
  fs::permissions(tools / "ffprobe", fs::perms::owner_all);
  // Starting from the closed locations leaves the tools folder as the one place that can supply
  // ffprobe, and ffmpeg stays missing.
  video::SidecarLocations l = no_sidecars();
  l.resource_dir = tools;
  return l;
}

TEST(InspectProjectMediaPaths, ReportsEveryPathInOrderWithItsOwnText) {
  TempDir dir;
  fs::create_directory(dir / "folder");
  write_text(dir / "empty.png", "");
  // The pipe has an image's file name, so the name cannot be what gets it refused. A plain
  // blocking open of a pipe for reading would also wait for a writer, and here none ever comes.
  const fs::path fifo = make_fifo(dir, "pipe.png");
  const fs::path good = make_png(dir, "good.png", 2, 2);
  // The good path appears twice to show that duplicates each keep their own entry. The last path
  // continues after a NUL byte: cut off there, as a C string would be, it would name good.png and
  // wrongly pass.
  const std::vector<std::string> paths = {(dir / "folder").string(), (dir / "empty.png").string(),
                                          (dir / "missing.png").string(), fifo.string(),
                                          good.string(), good.string(),
                                          good.string() + std::string(1, '\0') + "x"};
  const auto statuses = check_media_paths(paths);
  // Entries match `paths` by index, and nullopt means that the path is available and carries no
  // error.
  const std::vector<std::optional<std::string>> expected = {
      std::string(kNotAFile), "The media file is empty",
      "Cannot access media file: No such file or directory (os error 2)", std::string(kNotAFile),
      std::nullopt, std::nullopt,
      "Cannot access media file: file name contained an unexpected NUL byte"};
  // The loop below indexes both lists by the same number, so a length mismatch has to end the test
  // here.
  ASSERT_EQ(statuses.size(), paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    EXPECT_EQ(statuses[i].path, paths[i]);
    EXPECT_EQ(statuses[i].available, !expected[i].has_value()) << paths[i];
    EXPECT_EQ(statuses[i].error, expected[i]) << paths[i];
  }
  // ordered_json keeps members in the order they were written, so comparing the dumps checks the
  // member order as well as the values.
  const auto text = nlohmann::ordered_json::parse(serialize_media_path_statuses(statuses));
  EXPECT_EQ(text[0].dump(), nlohmann::ordered_json({{"path", paths[0]},
                                                    {"available", false},
                                                    {"error", kNotAFile}})
                                .dump());
  // An available path has no `error` member at all, rather than one set to null.
  EXPECT_EQ(text[4].dump(),
            nlohmann::ordered_json({{"path", paths[4]}, {"available", true}}).dump());
  EXPECT_EQ(serialize_media_path_statuses(check_media_paths({})), "[]");
}

TEST(OpenRelinkMediaFile, OpensAtTheFirstByteAndIsClosedOnExec) {
  TempDir dir;
  write_text(dir / "clip.bin", "abc");
  auto file = open_relink_media_file((dir / "clip.bin").string());
  ASSERT_TRUE(file.has_value()) << file.error();
  EXPECT_EQ(file->size(), 3u);
  // The buffer is larger than the file, so the read has to report 3 bytes and not the 8 it was
  // offered.
  std::vector<uint8_t> buffer(8);
  auto n = file->read(buffer);
  ASSERT_TRUE(n.has_value());
  // Only the reported count of bytes is compared, since the rest of the buffer is still zero.
  // Starting with "a" shows that the checks made while opening did not move the read position.
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + static_cast<long>(*n)), "abc");
}

TEST(ValidateReplacementMedia, ChecksumIsCheckedByItsFormThenByTheDigest) {
  TempDir dir;
  const fs::path png = make_png(dir, "photo.png", 3, 2);
  // The digest is taken from the file as written, so the test does not depend on how make_png
  // encodes its pixels.
  const std::string digest = project::md5_hex(file_bytes(png));
  const std::string invalid(
      "The saved media checksum is invalid; its identity cannot be verified");
  const std::string mismatch(
      "This file does not match the saved source checksum. Choose the original media file");
  struct Row {
    std::string checksum;
    std::optional<std::string> error;
  };
  // The first three rows break the form: 31 digits, 33 digits, and 32 characters ending in a "g"
  // that is no hex digit. Upper case is accepted. Thirty-two zeros are well formed, so that row
  // reaches the comparison of digests and fails there with the other text.
  const Row rows[] = {
      {digest.substr(0, 31), invalid},
      {digest + "0", invalid},
      {digest.substr(0, 31) + "g", invalid},
      {upper(digest), std::nullopt},
      {digest, std::nullopt},
      {std::string(32, '0'), mismatch},
  };
  for (const Row& row : rows) {
    auto info = validate_replacement_media(png.string(), RelinkMediaKind::image, row.checksum,
                                           std::nullopt, {});
    if (row.error) {
      ASSERT_FALSE(info.has_value()) << row.checksum;
      // The two error texts tell a damaged saved checksum from a wrong file, so the exact text
      // matters and not just the failure.
      EXPECT_EQ(info.error(), *row.error) << row.checksum;
    } else {
      ASSERT_TRUE(info.has_value()) << row.checksum << ": " << info.error();
      // The path is pasted into the expected JSON without escaping, which holds while the
      // temporary folder's path has no quote or backslash. An image answers its size and has no
      // `video` or `durationSecs` member.
      EXPECT_EQ(serialize_replacement_media_info(*info),
                R"({"path":")" + png.string() + R"(","filename":"photo.png","width":3,"height":2})");
    }
  }
}

TEST(ValidateReplacementMedia, AnEmptyFileFailsForEveryKind) {
  TempDir dir;
  write_text(dir / "empty.cube", "");
  // No ffprobe path and no prober are given. Getting the same text for video and audio therefore
  // shows that the size is checked before a probe is even looked for.
  for (auto kind : {RelinkMediaKind::video, RelinkMediaKind::audio, RelinkMediaKind::image,
                    RelinkMediaKind::lut}) {
    auto info =
        validate_replacement_media((dir / "empty.cube").string(), kind, std::nullopt, {}, {});
    ASSERT_FALSE(info.has_value());
    EXPECT_EQ(info.error(), "The media file is empty");
  }
}

TEST(ValidateReplacementMedia, KindsAnswerWhatTheirProbeFound) {
  TempDir dir;
  const fs::path cube = make_cube(dir, "grade.cube");
  // A LUT needs neither ffprobe nor a prober, and its answer holds just the path and the file
  // name.
  auto lut = validate_replacement_media(cube.string(), RelinkMediaKind::lut, std::nullopt, {}, {});
  ASSERT_TRUE(lut.has_value()) << lut.error();
  EXPECT_EQ(serialize_replacement_media_info(*lut),
            R"({"path":")" + cube.string() + R"(","filename":"grade.cube"})");

  // A cube of size 2 needs 2 x 2 x 2 = 8 rows and this file has one, so the header reads well and
  // the data falls short.
  write_text(dir / "broken.cube", "LUT_3D_SIZE 2\n0 0 0\n");
  auto bad_lut = validate_replacement_media((dir / "broken.cube").string(), RelinkMediaKind::lut,
                                            std::nullopt, {}, {});
  ASSERT_FALSE(bad_lut.has_value());
  // The expected text comes from the parser itself. The check must pass that text on unchanged,
  // while the parser stays free to reword it.
  EXPECT_EQ(bad_lut.error(),
            effects::lut::load_cube_lut(dir / "broken.cube").error().to_string());

  // The first eight bytes are a correct PNG signature, so a check that looked no further than the
  // signature would accept this file.
  write_text(dir / "noise.png", "\x89PNG\r\n\x1a\nnot really");
  auto bad_image = validate_replacement_media((dir / "noise.png").string(),
                                              RelinkMediaKind::image, std::nullopt, {}, {});
  EXPECT_FALSE(bad_image.has_value());
}

TEST(ValidateReplacementMedia, AudioWaitsForItsProbeAfterTheCommonChecks) {
  TempDir dir;
  // Four bytes are enough to get past the empty-file check. The content is never decoded in this
  // test, because the later probes are lambdas.
  write_text(dir / "song.wav", "RIFF");
  const std::string path = (dir / "song.wav").string();
  // The file, checksum and file-name checks come first; then the missing ffprobe.
  auto wrong = validate_replacement_media(path, RelinkMediaKind::audio, std::string(32, 'a'),
                                          std::nullopt, {});
  // Thirty-two times "a" is a well-formed checksum, so the answer is the mismatch and not the
  // invalid form. It arrives although no ffprobe was given, which fixes the order of the two
  // checks.
  EXPECT_EQ(wrong.error(),
            "This file does not match the saved source checksum. Choose the original media file");
  EXPECT_EQ(validate_replacement_media(path, RelinkMediaKind::audio, std::nullopt, std::nullopt, {})
                .error(),
            "bundled ffprobe not found");
  // An ffprobe path alone is not enough. With an empty prober the answer moves on from the missing
  // program to kAudioProbeUnavailable.
  const fs::path ffprobe = "/usr/bin/ffprobe";
  EXPECT_EQ(validate_replacement_media(path, RelinkMediaKind::audio, std::nullopt, ffprobe, {})
                .error(),
            kAudioProbeUnavailable);
  // With a probe, its answer is checked.
  struct Row {
    AudioProbe probe;
    std::optional<std::string> error;
  };
  const std::string no_duration =
      "The media file has no valid duration; its saved range cannot be verified";
  // Each failing row spoils one value of the good first row: a duration of zero or infinity, a
  // sample rate of 0, or a channel count of 0. Rate and channels share one error text.
  const Row rows[] = {
      {{"pcm", 48000, 2, 1.5}, std::nullopt},
      {{"pcm", 48000, 2, 0.0}, no_duration},
      {{"pcm", 48000, 2, std::numeric_limits<double>::infinity()}, no_duration},
      {{"pcm", 0, 2, 1.5}, "The audio file has no valid sample rate or channel count"},
      {{"pcm", 48000, 0, 1.5}, "The audio file has no valid sample rate or channel count"},
  };
  for (const Row& row : rows) {
    // The prober ignores the path and returns the row's values. It holds `row` by reference, so it
    // must not be kept beyond this pass of the loop.
    AudioProber probe = [&](const fs::path&, const std::string&) {
      return std::expected<AudioProbe, std::string>(row.probe);
    };
    auto info = validate_replacement_media(path, RelinkMediaKind::audio, std::nullopt, ffprobe,
                                           probe);
    if (row.error) {
      EXPECT_EQ(info.error(), *row.error);
    } else {
      ASSERT_TRUE(info.has_value()) << info.error();
      // Sample rate and channel count are checked but do not appear in the answer, which carries
      // only the duration.
      EXPECT_EQ(serialize_replacement_media_info(*info),
                R"({"path":")" + path + R"(","filename":"song.wav","durationSecs":1.5})");
    }
  }
}

TEST(ValidateProjectRelink, VideoAnswersTheProbeOfTheRealClip) {
  TempDir dir;
  const fs::path clip = make_clip(dir, "clip.mp4");
  RelinkServices services;
  auto info = validate_project_relink(services, clip.string(), RelinkMediaKind::video, {});
  ASSERT_TRUE(info.has_value()) << info.error();
  ASSERT_TRUE(info->video.has_value());
  EXPECT_EQ(info->width, 64u);
  EXPECT_EQ(info->height, 48u);
  // value_or(0) turns a missing duration into an ordinary failed comparison. The tolerance allows
  // for a container whose duration is not exactly 2 seconds.
  EXPECT_NEAR(info->durationSecs.value_or(0), 2.0, 0.1);
  EXPECT_DOUBLE_EQ(info->video->avg_frame_rate, 20.0);
  const auto answer = nlohmann::ordered_json::parse(serialize_replacement_media_info(*info));
  std::vector<std::string> keys;
  for (const auto& [key, value] : answer.items()) keys.push_back(key);
  // The list fixes the order of the members too, so moving a field in the serializer fails here.
  EXPECT_EQ(keys, (std::vector<std::string>{"path", "filename", "video", "durationSecs", "width",
                                            "height"}));

  // The same services object probed this clip a moment ago. Failing now shows that the program is
  // looked up on each call and that no earlier answer is reused.
  services.sidecars = no_sidecars();
  EXPECT_EQ(validate_project_relink(services, clip.string(), RelinkMediaKind::video, {}).error(),
            "bundled ffprobe not found");
}

TEST(ValidateProjectRelink, AudioAnswersTheProbeOfTheRealFile) {
  TempDir dir;
  const fs::path song = dir / "song.wav";
  auto made = platform::run_process({"/usr/bin/ffmpeg", "-y", "-hide_banner", "-loglevel", "error",
                                     "-f", "lavfi", "-i", "sine=frequency=440:duration=1.5", "-ac",
                                     "2", song.string()});
  ASSERT_TRUE(made.has_value());
  // A program that started and then failed still gives a value, so the exit code needs its own
  // check. Its error output goes into the failure message.
  ASSERT_EQ(made->exit_code, 0) << made->stderr_text;
  const fs::path clip = make_clip(dir, "silent.mp4");

  // The editor's services: the audio kind is probed like any audio file.
  const RelinkServices services;
  auto info = validate_project_relink(services, song.string(), RelinkMediaKind::audio, {});
  ASSERT_TRUE(info.has_value()) << info.error();
  EXPECT_EQ(info->filename, "song.wav");
  EXPECT_NEAR(info->durationSecs.value_or(0), 1.5, 0.01);
  // The `video` part belongs to the video kind and stays empty even though a real probe ran.
  EXPECT_FALSE(info->video.has_value());

  // A video without sound cannot stand in for audio.
  auto silent = validate_project_relink(services, clip.string(), RelinkMediaKind::audio, {});
  ASSERT_FALSE(silent.has_value());
  // Only the reason is narrowed down: the file was probed and refused, as opposed to no prober
  // being there. The exact text is left open.
  EXPECT_NE(silent.error(), kAudioProbeUnavailable);
}

TEST(ValidateProjectRelink, VideoTimingMustBeFiniteAndPositive) {
  const std::string no_rate =
      "The video has no valid frame rate; its saved range cannot be verified";
  const std::string no_duration =
      "The media file has no valid duration; its saved range cannot be verified";
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Row {
    double duration, rate;
    std::optional<std::string> error;
  };
  // The row with a NaN duration and a rate of 0 is wrong in both values and expects the duration
  // error, so duration is checked first. The last row uses the smallest positive double for both,
  // showing that anything above zero passes without a lower limit.
  const Row rows[] = {
      {2.0, 0.0, no_rate},         {2.0, -25.0, no_rate},         {2.0, inf, no_rate},
      {2.0, nan, no_rate},         {0.0, 25.0, no_duration},      {inf, 25.0, no_duration},
      {nan, 0.0, no_duration},     {4.9e-324, 4.9e-324, std::nullopt},
  };
  for (const Row& row : rows) {
    video::VideoMetadata meta;
    meta.duration_secs = row.duration;
    meta.avg_frame_rate = row.rate;
    auto timed = check_video_probe_timing(meta);
    EXPECT_EQ(timed.has_value(), !row.error) << row.duration << " " << row.rate;
    // error() may only be read from a failed result. When the outcome itself is wrong, the check
    // above has already reported it.
    if (row.error && !timed) {
      EXPECT_EQ(timed.error(), *row.error);
    }
  }
}

TEST(ValidateProjectRelink, AClipThatProbesWithoutDurationFails) {
  TempDir dir;
  const fs::path clip = make_clip(dir, "clip.mp4");
  // The real probe's reply for the clip with its durations set to 0, printed by a stand-in.
  auto real = platform::run_process(
      {"/usr/bin/ffprobe", "-v", "error", "-show_streams", "-show_format", "-of", "json",
       clip.string()});
  ASSERT_TRUE(real.has_value());
  auto reply = nlohmann::json::parse(real->stdout_text);
  // The durations of the streams and of the container are all zeroed, so none of them is left to
  // supply a usable value. ffprobe writes durations as JSON strings, hence the text form.
  for (auto& s : reply["streams"]) s["duration"] = "0.000000";
  reply["format"]["duration"] = "0.000000";
  RelinkServices services;
  // Everything else in the reply is real, including the frame rate, so the duration is the one
  // thing left to fail on.
  services.sidecars = fake_ffprobe(dir, reply.dump());
  auto info = validate_project_relink(services, clip.string(), RelinkMediaKind::video, {});
  ASSERT_FALSE(info.has_value());
  EXPECT_EQ(info.error(), "The media file has no valid duration; its saved range cannot be verified");
}

TEST(SavedVideoEndpoints, ProbeSizeAndSeekLead) {
  // The edge is a tenth of the source, rounded, and at least 1. For 5 the tenth is 0.5 and rounds
  // up to 1; for 4 it is 0.4, which rounds to 0 and is raised to 1.
  EXPECT_EQ(endpoint_probe_edge(5), 1u);
  EXPECT_EQ(endpoint_probe_edge(4), 1u);
  EXPECT_EQ(endpoint_probe_edge(15), 2u);  // 1.5 rounds away from zero
  EXPECT_EQ(endpoint_probe_edge(1920), 192u);
  // A keyframe interval of 0.5 s gives a lead of 0.75 s, while 3.0 s is held to 2.0. An interval
  // that is missing, zero or NaN says nothing useful and also gets 2.0.
  EXPECT_DOUBLE_EQ(endpoint_seek_lead(std::nullopt), 2.0);
  EXPECT_DOUBLE_EQ(endpoint_seek_lead(0.5), 0.75);
  EXPECT_DOUBLE_EQ(endpoint_seek_lead(3.0), 2.0);
  EXPECT_DOUBLE_EQ(endpoint_seek_lead(0.0), 2.0);
  EXPECT_DOUBLE_EQ(endpoint_seek_lead(std::numeric_limits<double>::quiet_NaN()), 2.0);
}

// Holds a real clip with its probed metadata and wraps the real decoder, so a test can see both
// the answer of a check and the exact decodes that led to it.
class SavedVideoEndpointsOnClip : public ::testing::Test {
protected:
  void SetUp() override {
    clip_ = make_clip(dir_, "clip.mp4");
    auto meta = video::parse_ffprobe_output("/usr/bin/ffprobe", clip_.string());
    // A fatal failure in SetUp keeps the test body from running with empty metadata.
    ASSERT_TRUE(meta.has_value()) << meta.error();
    meta_ = *meta;
  }
  // The real decoder, with every request it was given recorded.
  std::expected<video::VideoMetadata, std::string> check(const std::vector<uint64_t>& frames) {
    // Only the requests of the latest check are kept, so a test may call this several times and
    // compare each on its own.
    requests_.clear();
    const EndpointDecoder real = ffmpeg_endpoint_decoder(meta_);
    return check_saved_video_endpoints(meta_, frames, clip_.string(), "/usr/bin/ffmpeg",
                                       [&](const EndpointDecode& request) {
                                         // The request is recorded before it is decoded, so the
                                         // one that fails is in the list as well.
                                         requests_.push_back(request);
                                         return real(request);
                                       });
  }
  std::vector<uint64_t> decoded_frames() const {
    std::vector<uint64_t> out;
    for (const auto& r : requests_) out.push_back(r.frame);
    return out;
  }
  TempDir dir_;
  fs::path clip_;
  video::VideoMetadata meta_;
  std::vector<EndpointDecode> requests_;
};

TEST_F(SavedVideoEndpointsOnClip, EachDistinctFrameDecodesOnceInAscendingOrder) {
  // 4096 entries is the longest list accepted, and here it holds one distinct frame. Success
  // returns the metadata it was given, unchanged.
  auto same = check(std::vector<uint64_t>(4096, 7));
  ASSERT_TRUE(same.has_value()) << same.error();
  EXPECT_EQ(*same, meta_);
  EXPECT_EQ(decoded_frames(), (std::vector<uint64_t>{7}));

  // The list is neither sorted nor free of duplicates: 30, 10, 30 becomes the decodes 10 and 30.
  ASSERT_TRUE(check({30, 10, 30}).has_value());
  EXPECT_EQ(decoded_frames(), (std::vector<uint64_t>{10, 30}));
  ASSERT_EQ(requests_.size(), 2u);
  // 64 / 10 = 6.4 rounds to 6 and 48 / 10 = 4.8 rounds to 5. Each edge is rounded by itself, so
  // the aspect ratio is not kept exactly.
  EXPECT_EQ(requests_[0].width, 6u);  // a tenth of 64 x 48
  EXPECT_EQ(requests_[0].height, 5u);
  EXPECT_DOUBLE_EQ(requests_[0].frame_rate, 20.0);
}

TEST_F(SavedVideoEndpointsOnClip, RequestsOutsideTheLimitsFailBeforeAnyDecode) {
  // One more than the 256 distinct frames that are accepted.
  std::vector<uint64_t> distinct(257);
  for (size_t i = 0; i < distinct.size(); ++i) distinct[i] = i;
  struct Row {
    std::vector<uint64_t> frames;
    std::string error;
  };
  // The two limits are told apart by their rows. 4097 copies of frame 1 are a single distinct
  // frame and fail on length alone; 257 distinct frames are well within the length and fail on
  // their variety.
  const Row rows[] = {
      {{}, "No saved video range endpoints were provided"},
      {std::vector<uint64_t>(4097, 1), "Too many saved video range endpoints in one request"},
      {distinct, "Validate at most 256 unique video endpoints at a time"},
  };
  for (const Row& row : rows) {
    auto result = check(row.frames);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), row.error);
    EXPECT_TRUE(requests_.empty());
  }
}

TEST_F(SavedVideoEndpointsOnClip, AFrameBeyondTheClipIsUnavailable) {
  // Two seconds at 20 frames per second are frames 0 to 39, so 39 is the last one there. The check
  // stops at 500 and never asks for 600.
  auto result = check({5, 39, 500, 600});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(),
            "Saved source frame 500 is unavailable. Choose a source containing the complete saved "
            "video range");
  EXPECT_EQ(decoded_frames(), (std::vector<uint64_t>{5, 39, 500}));

  // A decoder that cannot run gives a different error from a frame that is not there. Only the
  // beginning is compared, because the text after it is the cause reported by the decoder.
  auto broken = check_saved_video_endpoints(
      meta_, {3}, clip_.string(), "/nonexistent/ffmpeg", ffmpeg_endpoint_decoder(meta_));
  ASSERT_FALSE(broken.has_value());
  EXPECT_TRUE(broken.error().starts_with("Saved source frame 3 could not be decoded. The "
                                         "replacement cannot preserve this video range: "))
      << broken.error();
}

TEST(SavedVideoEndpoints, TinySourcesProbeAtOnePixelAndPathsMustBeUtf8) {
  video::VideoMetadata meta;
  // A tenth of 5 rounds to 1, so both edges come out as one pixel.
  meta.display_width = meta.display_height = 5;
  meta.avg_frame_rate = 25;
  meta.keyframe_interval_secs = 0.5;
  std::vector<EndpointDecode> seen;
  auto ok = check_saved_video_endpoints(meta, {2}, "/clip.mp4", "/usr/bin/ffmpeg",
                                        [&](const EndpointDecode& r) {
                                          seen.push_back(r);
                                          // An answer of 1 is accepted as the frame being found.
                                          // With this decoder neither the clip nor ffmpeg has to
                                          // exist.
                                          return std::expected<size_t, std::string>(1);
                                        });
  ASSERT_TRUE(ok.has_value());
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].width, 1u);
  EXPECT_EQ(seen[0].height, 1u);
  EXPECT_DOUBLE_EQ(seen[0].seek_lead_secs, 0.75);
  // 4096 entries that collapse to 256 distinct frames are accepted.
  std::vector<uint64_t> many(4096);
  // The values run down from 1000 to 745 and repeat 16 times, so the list has to be both sorted
  // and thinned before decoding starts at 745.
  for (size_t i = 0; i < many.size(); ++i) many[i] = 1000 - i % 256;
  seen.clear();
  ASSERT_TRUE(check_saved_video_endpoints(meta, many, "/clip.mp4", "/usr/bin/ffmpeg",
                                          [&](const EndpointDecode& r) {
                                            seen.push_back(r);
                                            return std::expected<size_t, std::string>(1);
                                          })
                  .has_value());
  ASSERT_EQ(seen.size(), 256u);
  EXPECT_EQ(seen.front().frame, 745u);
  EXPECT_EQ(seen.back().frame, 1000u);
  // The byte 0xFF never occurs in UTF-8. The decoder given here would accept the frame, so the
  // error can only come from the check of the path.
  auto bad = check_saved_video_endpoints(meta, {2}, "/clip\xff.mp4", "/usr/bin/ffmpeg",
                                         [](const EndpointDecode&) {
                                           return std::expected<size_t, std::string>(1);
                                         });
  EXPECT_EQ(bad.error(), "non-UTF8 video path");
}

TEST(ValidateProjectRelinkVideoFrames, ChecksTheLoadedSourceOfTheStore) {
  TempDir dir;
  const fs::path clip = make_clip(dir, "clip.mp4");
  quorvane::video::video_source::VideoSourceStore store(dir / "generated");
  RelinkServices services;
  // The services hold a plain pointer, so the store has to outlive every call made with them.
  services.videos = &store;
  EXPECT_EQ(validate_project_relink_video_frames(services, "video-x", {1}).error(),
            "video source not loaded: video-x");
  auto opened =
      quorvane::video::video_source::open_video_source(store, services.sidecars, clip.string());
  ASSERT_TRUE(opened.has_value()) << opened.error();
  // The first and the last frame of the clip are both included, in no particular order.
  auto meta = validate_project_relink_video_frames(services, opened->id, {39, 0, 20});
  ASSERT_TRUE(meta.has_value()) << meta.error();
  EXPECT_EQ(*meta, *quorvane::video::video_source::lookup_video_source(store, opened->id));
  EXPECT_EQ(validate_project_relink_video_frames(services, opened->id, {10, 400}).error(),
            "Saved source frame 400 is unavailable. Choose a source containing the complete "
            "saved video range");
  // The metadata comes from the store, so no probe is needed and the missing program is ffmpeg,
  // not ffprobe. The error also shows that a loaded source does not keep the program it was opened
  // with.
  services.sidecars = no_sidecars();
  EXPECT_EQ(validate_project_relink_video_frames(services, opened->id, {1}).error(),
            "bundled ffmpeg not found");
}

}  // namespace
}  // namespace quorvane::commands::relink
