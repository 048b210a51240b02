// The encoder probe against stand-in executables (hardware this machine lacks) and against
// Debian's FFmpeg.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "animation/encoder_caps.h"
#include "animation/ffmpeg_fixtures.h"
#include "support/scoped_env_var.h"

namespace {

using namespace quorvane::animation;
using quorvane::animation::testing::LogCapture;
using quorvane::animation::testing::ScratchDir;
using Names = std::vector<std::string>;

TEST(EncoderList, LineReading) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {" V....D libx264              libx264 H.264", "libx264"},
      {" V....D h264_nvenc           NVIDIA NVENC H.264 encoder", "h264_nvenc"},
      {"V....D libx264", "libx264"},
      {"\tA..X.. aac\tAAC", "aac"},
      {" V..... = Video", std::nullopt},
      {" ------", std::nullopt},
      {" ------ ---", std::nullopt},
      {" ------ ---x", std::nullopt},
      {" V..... --", "--"},
      {" VFS..D", std::nullopt},
      {"Encoders:", std::nullopt},
      {"", std::nullopt},
      {"   \t ", std::nullopt},
      {" V...D libx264 short flags", std::nullopt},
      {" V...... h264", std::nullopt},
      // Words end at any Unicode white space.
      {"\t V....D\u00a0hevc_vaapi\u3000VAAPI", "hevc_vaapi"},
      {"V....D\u2003av1_qsv", "av1_qsv"},
      // A malformed byte reads as U+FFFD, a character of its word: an overlong form of a space
      // or a tab splits nothing.
      {"V....D\xc0\xa0name", std::nullopt},
      {"V....D\xe0\x80\x89name x", std::nullopt},
      {"V....\xff"
       "D name",
       std::nullopt},
      {"V....D \xc0\xa0name", "\ufffd\ufffdname"},
  };
  for (const auto& [line, want] : cases) EXPECT_EQ(parse_encoder_list_line(line), want) << line;
}

TEST(SupportedFormats, FollowCapabilities) {
  EXPECT_EQ(supported_export_formats({}), (Names{"gif"}));
  EncoderCapabilities h265_only{std::nullopt, "hevc_qsv", false, false};
  EXPECT_EQ(supported_export_formats(h265_only), (Names{"mp4", "mov", "gif"}));
  EXPECT_EQ(*supported_codecs(h265_only, "mov"), (Names{"h265"}));
  EncoderCapabilities all{"libx264", "libx265", true, true};
  EXPECT_EQ(supported_export_formats(all), (Names{"mp4", "mov", "webm", "gif"}));
  EXPECT_EQ(*supported_codecs(all, "mov"), (Names{"h264", "h265", "prores"}));
  EXPECT_EQ(*supported_codecs(all, "mp4"), (Names{"h264", "h265"}));
  EXPECT_EQ(*supported_codecs(all, "webm"), (Names{"vp9"}));
  EXPECT_EQ(*supported_codecs(all, "gif"), Names{});
  EXPECT_EQ(supported_codecs(all, "MP4").error(), "Unsupported format: MP4");
  EXPECT_EQ(supported_export_formats(EncoderCapabilities{std::nullopt, std::nullopt, true, false}),
            (Names{"mov", "gif"}));
}

// A stand-in FFmpeg: "-encoders" prints `listing`; a check of encoder E runs `case` arms.
std::filesystem::path fake_ffmpeg(const ScratchDir& dir, const std::string& listing,
                                  const std::string& checks) {
  std::ofstream(dir / "listing.txt") << listing;
  return dir.script("ffmpeg",
                    "if [ \"$2\" = -encoders ]; then cat '" + (dir / "listing.txt").string() +
                        "'; exit 0; fi\n"
                        "echo run >> '" + (dir / "runs.txt").string() + "'\n"
                        "enc=''; prev=''\n"
                        "for a in \"$@\"; do [ \"$prev\" = -c:v ] && enc=$a; prev=$a; done\n"
                        "case $enc in\n" + checks + "\n*) exit 0;;\nesac\n");
}

size_t runs(const ScratchDir& dir) {
  std::ifstream in(dir / "runs.txt");
  size_t n = 0;
  for (std::string l; std::getline(in, l);) ++n;
  return n;
}

const char* kListing =
    "Encoders:\n V..... = Video\n ------\n V....D h264_nvenc  NVIDIA\n V....D h264_qsv  QSV\r\n"
    " V....D prores_ks  ProRes\n";

TEST(EncoderProbe, FirstPassingCandidateAndOneWarningPerFailure) {
  ScratchDir dir;
  // A temporary root of this test's own, so that probes of other tests running at the same
  // time cannot be mistaken for a file left behind.
  std::filesystem::create_directories(dir / "tmp");
  quorvane::testing::ScopedEnvVar tmpdir("TMPDIR", (dir / "tmp").string());
  auto logs = LogCapture::install();
  auto ffmpeg = fake_ffmpeg(dir, kListing, "h264_nvenc) exit 1;;\nh264_qsv) exit 0;;");
  EncoderCapsCache cache;
  auto caps = cache.probe(ffmpeg);
  EXPECT_EQ(caps, (EncoderCapabilities{"h264_qsv", std::nullopt, true, false}));
  auto warnings = logs->matching({"hardware encoder failed its runtime check"});
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("encoder=h264_nvenc"), std::string::npos);
  EXPECT_NE(warnings[0].find("encoder check exited with exit code: 1"), std::string::npos);
  EXPECT_EQ(runs(dir), 2u);
  // A second probe runs nothing and answers the stored value.
  EXPECT_EQ(cache.probe(ffmpeg), caps);
  EXPECT_EQ(runs(dir), 2u);
  // No probe file is left behind in the temporary root.
  for (auto& e : std::filesystem::directory_iterator(*quorvane::platform::temp_root())) {
    EXPECT_EQ(e.path().filename().string().find("quorvane_encoder_probe_"), std::string::npos);
  }
}

TEST(EncoderProbe, HangingCheckIsKilledAndTheNextCandidateTried) {
  ScratchDir dir;
  auto ffmpeg = fake_ffmpeg(dir, kListing, "h264_nvenc) exec sleep 30;;\nh264_qsv) exit 0;;");
  auto start = std::chrono::steady_clock::now();
  auto checked = check_encoder(ffmpeg, "h264_nvenc");
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(checked.error(), "encoder check timed out");
  EXPECT_EQ(select_hardware_encoder({"h264_nvenc", "h264_qsv"}, kH264Candidates, ffmpeg,
                                    std::chrono::milliseconds(300)),
            "h264_qsv");
}

// A process that exits while a check runs (the editor closed during its start-up probe)
// leaves no probe frame behind.
TEST(EncoderProbe, AnExitDuringACheckLeavesNoProbeFrame) {
  // The exit runs in a process started afresh: a forked copy of this one would hold the
  // data-parallel pool that earlier tests started, without its threads, and the pool's
  // teardown at exit aborts there. That process runs this test from the top; it finds the
  // folder of the one that started it in the environment.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  constexpr const char* kSharedFolder = "QV_TEST_PROBE_EXIT_FOLDER";
  std::optional<ScratchDir> made;
  const char* inherited = std::getenv(kSharedFolder);
  if (inherited == nullptr) made.emplace();
  const std::filesystem::path folder = made ? made->path() : std::filesystem::path(inherited);
  quorvane::testing::ScopedEnvVar share(kSharedFolder, folder.string());
  std::filesystem::create_directories(folder / "tmp");
  quorvane::testing::ScopedEnvVar tmpdir("TMPDIR", (folder / "tmp").string());
  const auto root = *quorvane::platform::temp_root();
  // The size of the probe frames written in full (the frame is written after the check
  // has registered its file).
  auto written_frames = [root] {
    std::vector<uintmax_t> sizes;
    for (auto& e : std::filesystem::directory_iterator(root)) {
      if (e.path().filename().string().starts_with("quorvane_encoder_probe_")) sizes.push_back(e.file_size());
    }
    return sizes;
  };
  const std::filesystem::path ffmpeg =
      made ? fake_ffmpeg(*made, kListing, "h264_nvenc) exec sleep 1;;") : folder / "ffmpeg";
  EXPECT_EXIT(
      {
        std::thread([ffmpeg] { (void)check_encoder(ffmpeg, "h264_nvenc"); }).detach();
        while (written_frames() != std::vector<uintmax_t>{256 * 256 * 4}) {
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_TRUE(written_frames().empty());
}

TEST(EncoderProbe, SoftwareEncoderWhenNoHardwarePasses) {
  ScratchDir dir;
  auto ffmpeg = fake_ffmpeg(dir, " V....D h264_nvenc x\n V....D libx264 x\n V....D libx265 x\n",
                            "h264_nvenc) exit 1;;\nlibx265) exit 3;;");
  EncoderCapsCache cache;
  EXPECT_EQ(cache.probe(ffmpeg), (EncoderCapabilities{"libx264", std::nullopt, false, false}));
}

TEST(EncoderProbe, FailedListingLeavesTheCacheEmpty) {
  ScratchDir dir;
  auto logs = LogCapture::install();
  auto ffmpeg = dir.script("ffmpeg", "exit 1\n");
  EncoderCapsCache cache;
  EXPECT_EQ(cache.probe(ffmpeg), EncoderCapabilities{});
  EXPECT_FALSE(cache.filled());
  auto warnings = logs->matching({"ffmpeg encoder probe failed; leaving caps cache empty"});
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("ffmpeg -encoders returned non-zero exit Some(1)"), std::string::npos);
  EXPECT_FALSE(cache.probe(dir / "missing").h264);
}

// An exit code above 128 is the program's own code; an ending by a signal has none.
TEST(EncoderProbe, FailedListingNamesTheExitCodeOrNone) {
  struct Case {
    const char* script;
    const char* code;
  };
  const Case cases[] = {
      {"exit 200\n", "Some(200)"}, {"exit 137\n", "Some(137)"}, {"kill -9 $$\n", "None"}};
  for (const Case& c : cases) {
    ScratchDir dir;
    auto logs = LogCapture::install();
    EncoderCapsCache cache;
    EXPECT_EQ(cache.probe(dir.script("ffmpeg", c.script)), EncoderCapabilities{});
    auto warnings = logs->matching({"ffmpeg encoder probe failed; leaving caps cache empty"});
    ASSERT_EQ(warnings.size(), 1u) << c.script;
    EXPECT_NE(warnings[0].find(std::string("ffmpeg -encoders returned non-zero exit ") + c.code),
              std::string::npos)
        << warnings[0];
  }
}

TEST(EncoderProbe, DebianFfmpeg) {
  EncoderCapsCache cache;
  auto caps = cache.probe(quorvane::animation::testing::kDebianFfmpeg);
  EXPECT_EQ(caps, (EncoderCapabilities{"libx264", "libx265", true, true}));
  EXPECT_EQ(supported_export_formats(caps), (Names{"mp4", "mov", "webm", "gif"}));
}

}  // namespace
