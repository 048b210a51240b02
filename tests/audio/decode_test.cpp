#include "audio/decode/decode_stream.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <csignal>
#include <limits>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "audio/decode/media_child.h"
#include "support/temp_dir.h"
#include "tools/media_tool_standin.h"
#include "late_audio_fixtures.h"

using namespace quorvane::audio::decode;
using quorvane::testing::MediaToolStandin;
using quorvane::testing::TempDir;

namespace {

struct Decoded {
  std::expected<std::uint64_t, std::string> result;
  std::vector<float> samples;
  std::size_t blocks = 0;
};

// Runs one decode to its end and collects what it delivers. The cancel flag is fixed before the
// call, so a cancel in mid-stream needs a direct call with a flag the callback can set.
Decoded decode(const std::string& ffmpeg, const std::string& media, std::uint32_t rate = 44100,
               bool cancelled = false) {
  std::atomic<bool> cancel{cancelled};
  Decoded d;
  d.result = decode_audio_stream(ffmpeg, media, rate, cancel, [&](std::span<const float> block) {
    EXPECT_FALSE(block.empty());
    d.samples.insert(d.samples.end(), block.begin(), block.end());
    ++d.blocks;
  });
  return d;
}

// Copies the floats bit for bit, so NaN and infinities survive. The bytes are in host order, which
// matches f32le on a little-endian machine.
std::string float_bytes(const std::vector<float>& values) {
  std::string bytes(values.size() * 4, '\0');
  std::memcpy(bytes.data(), values.data(), bytes.size());
  return bytes;
}

}  // namespace

// A sample cut across two reads has to be joined again, non-finite samples must come out as 0.0 in
// place, and one to three surplus bytes at the end must add nothing.
TEST(DecodeStream, SamplesDoNotDependOnHowThePipeSplitsTheStream) {
  TempDir dir;
  MediaToolStandin ffmpeg(dir, "ffmpeg");
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<float> values;
  for (int i = 0; i < 40000; ++i) values.push_back(std::sin(static_cast<float>(i) * 0.01f));
  values[0] = nan;
  values[7] = inf;
  values[39999] = -inf;
  std::vector<float> expected = values;
  expected[0] = expected[7] = expected[39999] = 0.0f;
  // 40,000 samples are 160,000 bytes: more than two full reads.
  struct Case {
    std::string splits;
    std::string trailing;
  };
  // Taken as successive lengths, 3, 5, 2 and 7 end at bytes 3, 8, 10 and 17, of which only 8 is a
  // sample boundary. The lengths near 65,536 bring cuts close to the read size.
  const Case cases[] = {{"", ""},
                        {"1,1,1,1,1,2,3,4", "\x01"},
                        {"3,5,2,7,65535,1,9", "\x01\x02"},
                        {"2,65536,3", "\x01\x02\x03"}};
  for (const auto& c : cases) {
    SCOPED_TRACE("splits " + c.splits);
    const auto stream = ffmpeg.file("stream.f32", float_bytes(values) + c.trailing);
    ffmpeg.plan({"stdout " + stream, c.splits.empty() ? "" : "splits " + c.splits});
    auto d = decode(ffmpeg.path(), (dir / "in.wav").string());
    ASSERT_TRUE(d.result.has_value()) << d.result.error();
    EXPECT_EQ(*d.result, expected.size());
    ASSERT_EQ(d.samples.size(), expected.size());
    // Comparing bytes is stricter than comparing floats: a replaced infinity must be +0.0, because
    // -0.0 has another bit pattern.
    EXPECT_EQ(std::memcmp(d.samples.data(), expected.data(), expected.size() * 4), 0);
    // A read holds at most 64 KiB, so each block at most 16,384 samples.
    EXPECT_GE(d.blocks, 3u);
  }
}

// Exit status, error output and the sample count decide the text together. A non-zero exit or a
// signal wins even after a sample was delivered. Exit 0 without samples quotes the error output if
// it has usable text and otherwise names the media path. Exit 0 with a sample succeeds whatever
// was printed.
TEST(DecodeStream, ExitStatusAndErrorOutputMakeTheFailureTexts) {
  TempDir dir;
  MediaToolStandin ffmpeg(dir, "ffmpeg");
  const std::string media = (dir / "in.wav").string();
  const auto one_sample = ffmpeg.file("one.f32", float_bytes({0.5f}));
  const auto three_bytes = ffmpeg.file("three.f32", "abc");
  const auto words = ffmpeg.file("words.txt", "  \nInvalid data found when processing input\n\n");
  // The bytes 0xff and 0xfe never occur in UTF-8. The expected texts drop the whole message,
  // readable words included, as if nothing had been printed.
  const auto bad_utf8 = ffmpeg.file("bad.txt", "broken \xff\xfe text\n");
  struct Case {
    std::vector<std::string> plan;
    std::string error;  // empty: success with one sample
  };
  const Case cases[] = {
      {{"exit 0"}, "ffmpeg decoded no audio samples from " + media},
      {{"stdout " + three_bytes}, "ffmpeg decoded no audio samples from " + media},
      {{"stderr " + words}, "ffmpeg decoded no audio samples: Invalid data found when processing input"},
      {{"stderr " + words, "exit 1"},
       "ffmpeg audio decode failed (exit Some(1)): Invalid data found when processing input"},
      {{"stdout " + one_sample, "stderr " + words, "exit 1"},
       "ffmpeg audio decode failed (exit Some(1)): Invalid data found when processing input"},
      {{"exit 255"}, "ffmpeg audio decode failed (exit Some(255)): "},
      {{"stderr " + words, "signal 9"},
       "ffmpeg audio decode failed (exit None): Invalid data found when processing input"},
      {{"signal 15"}, "ffmpeg audio decode failed (exit None): "},
      {{"stderr " + bad_utf8, "exit 1"}, "ffmpeg audio decode failed (exit Some(1)): "},
      {{"stderr " + bad_utf8}, "ffmpeg decoded no audio samples from " + media},
      {{"stdout " + one_sample, "stderr " + words}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.plan.front());
    ffmpeg.plan(c.plan);
    auto d = decode(ffmpeg.path(), media);
    if (c.error.empty()) {
      ASSERT_TRUE(d.result.has_value()) << d.result.error();
      EXPECT_EQ(*d.result, 1u);
    } else {
      ASSERT_FALSE(d.result.has_value());
      EXPECT_EQ(d.result.error(), c.error);
    }
  }
  EXPECT_TRUE(quorvane::testing::no_child_left());
}

// With EmptyDecode::accepted, exit 0 without samples is a success that answers 0, even if the
// child printed an error. A non-zero exit still fails with its usual text.
TEST(DecodeStream, AnAcceptedEmptyDecodeAnswersNoSamplesButKeepsTheExitFailure) {
  TempDir dir;
  MediaToolStandin ffmpeg(dir, "ffmpeg");
  const std::string media = (dir / "in.wav").string();
  const auto words = ffmpeg.file("words.txt", "Invalid data found when processing input\n");
  struct Case {
    std::vector<std::string> plan;
    std::string error;  // empty: success with no sample
  };
  const Case cases[] = {
      {{"exit 0"}, ""},
      {{"stderr " + words}, ""},
      {{"stderr " + words, "exit 1"},
       "ffmpeg audio decode failed (exit Some(1)): Invalid data found when processing input"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.plan.front());
    ffmpeg.plan(c.plan);
    std::atomic<bool> cancel{false};
    std::size_t blocks = 0;
    // Called directly because decode() leaves the last argument at its default, under which an
    // empty decode is an error.
    auto result = decode_audio_stream(
        ffmpeg.path().string(), media, 22050, cancel, [&](std::span<const float>) { ++blocks; },
        EmptyDecode::accepted);
    EXPECT_EQ(blocks, 0u);
    if (c.error.empty()) {
      ASSERT_TRUE(result.has_value()) << result.error();
      EXPECT_EQ(*result, 0u);
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), c.error);
    }
  }
  EXPECT_TRUE(quorvane::testing::no_child_left());
}

// Eight million bytes are far more than a pipe buffers, so the child can reach its exit only if
// its error output is still drained once the kept part is full.
TEST(DecodeStream, FloodedErrorOutputIsCappedAndNeverBlocksTheChild) {
  TempDir dir;
  MediaToolStandin ffmpeg(dir, "ffmpeg");
  ffmpeg.plan({"stderr_flood 8000000", "exit 1"});
  auto d = decode(ffmpeg.path(), (dir / "in.wav").string());
  ASSERT_FALSE(d.result.has_value());
  const std::string prefix = "ffmpeg audio decode failed (exit Some(1)): ";
  EXPECT_EQ(d.result.error(), prefix + std::string(kStderrKeptBytes, 'e'));

  // A multi-byte character cut by the cap is dropped; the text before it stays.
  const auto cut = ffmpeg.file("cut.txt", std::string(kStderrKeptBytes - 1, 'x') + "\xc3\xa9 more");
  // The two-byte character starts on the last kept byte, so the cap splits it. Invalid bytes
  // inside a message empty the whole text, but a character cut at the end costs only itself.
  ffmpeg.plan({"stderr " + cut, "exit 1"});
  d = decode(ffmpeg.path(), (dir / "in.wav").string());
  ASSERT_FALSE(d.result.has_value());
  EXPECT_EQ(d.result.error(), prefix + std::string(kStderrKeptBytes - 1, 'x'));
}

TEST(DecodeStream, CancellationKillsAndReapsTheChild) {
  TempDir dir;
  MediaToolStandin ffmpeg(dir, "ffmpeg");
  const std::string media = (dir / "in.wav").string();
  // A cancel before the first read: the child is started first (a missing program fails to
  // start before the flag is read), then killed and reaped.
  auto missing = decode((dir / "no-ffmpeg").string(), media, 44100, true);
  ASSERT_FALSE(missing.result.has_value());
  EXPECT_TRUE(missing.result.error().starts_with("Failed to spawn ffmpeg: ")) << missing.result.error();

  ffmpeg.plan({"hang"});
  auto before = decode(ffmpeg.path(), media, 44100, true);
  ASSERT_FALSE(before.result.has_value());
  EXPECT_EQ(before.result.error(), "audio analysis cancelled");
  EXPECT_EQ(before.blocks, 0u);
  EXPECT_TRUE(quorvane::testing::no_child_left());

  // A cancel raised by the caller while the child keeps running.
  const auto pid_file = (dir / "pid").string();
  const auto stream = ffmpeg.file("stream.f32", float_bytes(std::vector<float>(1000, 0.25f)));
  // The pid is written before the samples, so it is on disk when the cancel comes. The child then
  // hangs silently, and the flag has to be noticed while no output arrives.
  ffmpeg.plan({"pid " + pid_file, "stdout " + stream, "hang"});
  std::atomic<bool> cancel{false};
  std::size_t delivered = 0;
  auto during = decode_audio_stream(ffmpeg.path().string(), media, 44100, cancel,
                                    [&](std::span<const float> block) {
                                      delivered += block.size();
                                      if (delivered == 1000) cancel = true;
                                    });
  ASSERT_FALSE(during.has_value());
  EXPECT_EQ(during.error(), "audio analysis cancelled");
  EXPECT_EQ(delivered, 1000u);
  const pid_t pid = std::stoi(MediaToolStandin::lines_of(pid_file).at(0));
  // Signal 0 sends nothing and just tests whether the pid exists. A killed but unreaped child
  // would still be found, so ESRCH also shows the reaping.
  EXPECT_NE(::kill(pid, 0), 0);
  EXPECT_EQ(errno, ESRCH);
  EXPECT_TRUE(quorvane::testing::no_child_left());
}

TEST(DecodeStream, InputsAreFilePathsBehindAFileOnlyWhitelist) {
  TempDir dir;
  MediaToolStandin ffmpeg(dir, "ffmpeg");
  const auto args = (dir / "args").string();
  ffmpeg.plan({"args " + args});
  const std::string cwd = std::filesystem::current_path().string();
  struct Case {
    std::string path;
    std::string input;
  };
  const Case cases[] = {{(dir / "a b.wav").string(), "file:" + (dir / "a b.wav").string()},
                        {"concat:a.wav|b.wav", "file:" + cwd + "/concat:a.wav|b.wav"},
                        {"-f", "file:" + cwd + "/-f"},
                        {"http://host/x", "file:" + cwd + "/http://host/x"}};
  for (const auto& c : cases) {
    (void)decode(ffmpeg.path(), c.path, 22050);
    const std::vector<std::string> expected = {
        "-hide_banner", "-loglevel", "error", "-protocol_whitelist", "file", "-i", c.input, "-vn",
        "-map", "a:0", "-af", "aresample=async=1:first_pts=0", "-f", "f32le", "-ac", "1",
        "-ar", "22050", "pipe:1"};
    EXPECT_EQ(MediaToolStandin::lines_of(args), expected);
  }
}

// The plan makes any started child write a pid file, so its absence at the end shows that no
// refused path got that far.
TEST(DecodeStream, PathsThatAreNotRegularFilesAreRefusedBeforeAnyChildStarts) {
  TempDir dir;
  MediaToolStandin ffmpeg(dir, "ffmpeg");
  const auto pid_file = (dir / "pid").string();
  ffmpeg.plan({"pid " + pid_file});
  const auto fifo = (dir / "pipe.wav").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_directory(dir / "folder.wav");
  std::filesystem::create_symlink(dir / "folder.wav", dir / "link.wav");
  const std::vector<std::string> refused = {(dir / "folder.wav").string(), fifo,
                                            (dir / "link.wav").string(), "/dev/null", ""};
  for (const auto& path : refused) {
    auto d = decode(ffmpeg.path(), path);
    ASSERT_FALSE(d.result.has_value());
    EXPECT_EQ(d.result.error(), "audio file not found: " + path);
  }
  EXPECT_FALSE(std::filesystem::exists(pid_file));
}

TEST(DecodeStream, RealFfmpegDecodesGeneratedFilesAndRefusesOtherNames) {
  TempDir dir;
  const auto wav = (dir / "sine.wav").string();
  const auto video = (dir / "video only.nut").string();
  quorvane::testing::make_with_ffmpeg(
      {"-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=44100:duration=1", "-ac", "2", wav});
  // A file with video alone leaves the a:0 mapping nothing to select, so ffmpeg itself exits with
  // an error.
  quorvane::testing::make_with_ffmpeg(
      {"-f", "lavfi", "-i", "testsrc=size=32x32:rate=5:duration=1", "-c:v", "rawvideo", video});
  // One second of sound gives about as many samples as the rate. The 1% margin is 441 samples at
  // 44,100 Hz.
  for (std::uint32_t rate : {44100u, 22050u}) {
    auto d = decode("/usr/bin/ffmpeg", wav, rate);
    ASSERT_TRUE(d.result.has_value()) << d.result.error();
    EXPECT_NEAR(static_cast<double>(*d.result), rate, rate / 100.0);
    float peak = 0;
    for (float s : d.samples) peak = std::max(peak, std::abs(s));
    // FFmpeg's sine source has amplitude 1/8; both channels carry it.
    EXPECT_NEAR(peak, 0.125f, 0.01f);
  }
  auto none = decode("/usr/bin/ffmpeg", video);
  ASSERT_FALSE(none.result.has_value());
  EXPECT_TRUE(none.result.error().starts_with("ffmpeg audio decode failed (exit Some(")) << none.result.error();
  // Missing names are not refused beforehand; ffmpeg reports them. Its message shows that concat:
  // and -f were looked up as file names.
  const std::vector<std::string> missing = {"concat:a.wav|b.wav", "-f", (dir / "missing.wav").string()};
  for (const auto& name : missing) {
    auto d = decode("/usr/bin/ffmpeg", name);
    ASSERT_FALSE(d.result.has_value());
    EXPECT_TRUE(d.result.error().starts_with("ffmpeg audio decode failed (exit Some(")) << d.result.error();
    EXPECT_NE(d.result.error().find("No such file or directory"), std::string::npos) << d.result.error();
  }
  EXPECT_TRUE(quorvane::testing::no_child_left());
}

// The samples run on the file's own clock, as the timeline's decoded source does: audio that
// starts after the file's start is preceded by silence, while an audio-only file with odd
// timestamps starts with its first sample. Analysis times are then the times the timeline
// plays the sounds at.
TEST(DecodeStream, SamplesKeepTheAudiosPlaceOnTheFilesClock) {
  TempDir dir;
  const auto cases = quorvane::testing::late_audio_fixtures();
  for (const auto& c : cases) {
    auto args = c.args;
    args.push_back((dir / c.name).string());
    quorvane::testing::make_with_ffmpeg(args);
    for (std::uint32_t rate : {44100u, 22050u}) {
      SCOPED_TRACE(c.name + " at " + std::to_string(rate));
      auto d = decode("/usr/bin/ffmpeg", (dir / c.name).string(), rate);
      ASSERT_TRUE(d.result.has_value()) << d.result.error();
      const auto loud = std::find_if(d.samples.begin(), d.samples.end(),
                                     [](float s) { return std::abs(s) > 0.3f; });
      ASSERT_NE(loud, d.samples.end());
      // Sample index divided by rate gives seconds; the 0.002 s margin is about 88 samples at
      // 44,100 Hz and 44 at 22,050 Hz.
      EXPECT_NEAR(static_cast<double>(loud - d.samples.begin()) / rate, c.click_secs, 0.002);
    }
  }
  EXPECT_TRUE(quorvane::testing::no_child_left());
}
