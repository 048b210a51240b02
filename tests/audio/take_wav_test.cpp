// Live take WAV files: header bytes, sample conversion, the size cap, and a finish that
// never leaves a half-written file nor replaces an earlier take.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <vector>

#include "audio/capture/live_capture_shared.h"
#include "audio/capture/take_wav.h"
#include "support/file_size_limit.h"
#include "support/temp_dir.h"

namespace quorvane::audio::capture {
namespace {

// Writes takes into a temporary folder and reads them back as raw bytes, so header fields are
// checked at their offsets, with soxi as an independent reader. Sample conversion, the size cap
// and the error texts are tested on their own functions, which spares the cap test a file of 4
// GiB. The failure tests list the folder afterwards, since a partial or temporary file left behind
// would appear there as an extra name.
std::vector<unsigned char> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
// Puts the value together from the lowest byte up, so the result doesn't depend on the host's byte
// order. The top byte is cast first because shifting a promoted int of 128 or more by 24 would
// leave its range. There is no bounds check, so tests assert the file size before calling.
uint32_t u32_at(const std::vector<unsigned char>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
uint16_t u16_at(const std::vector<unsigned char>& b, size_t at) {
  return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}
std::string text_at(const std::vector<unsigned char>& b, size_t at) {
  return std::string(b.begin() + static_cast<std::ptrdiff_t>(at),
                     b.begin() + static_cast<std::ptrdiff_t>(at + 4));
}
std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no defined order, so the names are sorted to make the comparisons
  // stable.
  std::sort(names.begin(), names.end());
  return names;
}
std::string soxi(const char* option, const std::filesystem::path& path) {
  const std::string command = std::string("soxi ") + option + " '" + path.string() + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return "";
  char line[256] = {};
  // No output gives an empty string, as a failed popen does, so a soxi that can't run fails the
  // comparison instead of passing.
  std::string out = std::fgets(line, sizeof line, pipe) ? line : "";
  ::pclose(pipe);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

TEST(TakeWav, OneSecondTakeHasTheCanonicalHeaderAndSoxReadsIt) {
  testing::TempDir dir;
  const std::vector<float> samples(44100, 0.25f);
  const auto folder = dir / "live-takes";
  // The folder doesn't exist yet; write_take_file has to create it.
  auto written = write_take_file(folder, "recorded-take-1.wav", samples, 44100);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(*written, folder / "recorded-take-1.wav");
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"recorded-take-1.wav"});

  const auto b = read_bytes(*written);
  // 44 header bytes plus 44100 samples of 2 bytes make 88244. The RIFF size below is 8 less, as it
  // leaves out its own field and the tag before it.
  ASSERT_EQ(b.size(), 88244u);
  EXPECT_EQ(text_at(b, 0), "RIFF");
  EXPECT_EQ(u32_at(b, 4), 88236u);
  EXPECT_EQ(text_at(b, 8), "WAVE");
  EXPECT_EQ(text_at(b, 12), "fmt ");
  EXPECT_EQ(u32_at(b, 16), 16u);
  EXPECT_EQ(u16_at(b, 20), 1u);  // PCM
  EXPECT_EQ(u16_at(b, 22), 1u);  // mono
  EXPECT_EQ(u32_at(b, 24), 44100u);
  EXPECT_EQ(u32_at(b, 28), 88200u);
  EXPECT_EQ(u16_at(b, 32), 2u);
  EXPECT_EQ(u16_at(b, 34), 16u);
  EXPECT_EQ(text_at(b, 36), "data");
  EXPECT_EQ(u32_at(b, 40), 88200u);
  EXPECT_EQ(u16_at(b, 44), 8192u);     // round(0.25 * 32767)
  EXPECT_EQ(u16_at(b, 88242), 8192u);  // the last sample

  EXPECT_EQ(soxi("-t", *written), "wav");
  EXPECT_EQ(soxi("-r", *written), "44100");
  EXPECT_EQ(soxi("-c", *written), "1");
  EXPECT_EQ(soxi("-b", *written), "16");
  EXPECT_EQ(soxi("-s", *written), "44100");
}

TEST(TakeWav, SamplesAreClampedScaledAndRoundedHalfAwayFromZero) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float in;
    int16_t out;
  };
  // The scale is 32767 on both sides, so -1 gives -32767 and -32768 is never reached. 0.5 * 32767
  // = 16383.5 rounds away from zero to 16384, and 1/65534 lands on 0.5 and becomes 1. Infinities
  // clamp like other large values, while NaN becomes 0.
  const Case cases[] = {
      {0.5f, 16384},   {1.5f, 32767}, {-1.5f, -32767}, {std::nanf(""), 0},
      {-0.5f, -16384}, {1.0f, 32767}, {-1.0f, -32767}, {inf, 32767},
      {-inf, -32767},  {0.0f, 0},     {-0.0f, 0},      {1.0f / 65534.0f, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(take_sample_to_i16(c.in), c.out) << c.in;

  // The same four values through a written file, in recording order.
  testing::TempDir dir;
  auto written =
      write_take_file(dir.path(), "t.wav", std::vector<float>{0.5f, 1.5f, -1.5f, NAN}, 44100);
  ASSERT_TRUE(written) << written.error();
  const auto b = read_bytes(*written);
  ASSERT_EQ(b.size(), 52u);
  const int16_t want[] = {16384, 32767, -32767, 0};
  // The cast restores the sign: -32767 is stored as 0x8001, which u16_at returns as 32769.
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(static_cast<int16_t>(u16_at(b, 44 + 2 * i)), want[i]);
}

TEST(TakeWav, ByteRateIsTwiceTheSampleRateAtOffset28) {
  testing::TempDir dir;
  auto written = write_take_file(dir.path(), "t.wav", std::vector<float>(480, 0.0f), 48000);
  ASSERT_TRUE(written) << written.error();
  const auto b = read_bytes(*written);
  ASSERT_GE(b.size(), 32u);
  // 48000 * 2 = 96000 = 0x17700, stored lowest byte first as 00 77 01 00.
  EXPECT_EQ(std::vector<unsigned char>(b.begin() + 28, b.begin() + 32),
            (std::vector<unsigned char>{0x00, 0x77, 0x01, 0x00}));
  EXPECT_EQ(u32_at(b, 24), 48000u);
  EXPECT_EQ(soxi("-r", *written), "48000");
}

TEST(TakeWav, TheCapIsTheLargestCountTheHeaderDescribes) {
  // The RIFF size is 36 plus two bytes per sample. 2147483629 samples give 4294967294, and one
  // more would give 4294967296, which no longer fits in 32 bits.
  EXPECT_EQ(take_riff_size(kMaxTakeSamples), std::optional<uint32_t>(4294967294u));
  EXPECT_FALSE(take_riff_size(kMaxTakeSamples + 1));
  EXPECT_EQ(take_riff_size(0), std::optional<uint32_t>(36u));

  struct Case {
    size_t held, block, kept;
  };
  // With a limit of 10, a take of 8 has room for 2 of the 5 offered. A take already at 12 keeps
  // nothing and isn't cut back, so the room left must not be computed as an unsigned 10 - 12.
  for (Case c : {Case{0, 5, 5}, Case{7, 3, 3}, Case{8, 5, 2}, Case{10, 4, 0}, Case{12, 1, 0}}) {
    std::vector<float> take(c.held, 1.0f);
    const std::vector<float> block(c.block, 2.0f);
    EXPECT_EQ(append_take_samples(take, block, 10), c.kept) << c.held << "+" << c.block;
    EXPECT_EQ(take.size(), c.held + c.kept);
  }
}

TEST(TakeWav, ErrorTextsQuoteThePathAsItDisplays) {
  const std::error_code no_space(ENOSPC, std::system_category());
  // The space and the accented letters must come through unescaped in the message.
  const std::filesystem::path path = "/data/live takes/räum é.wav";
  EXPECT_EQ(take_write_error(path, no_space),
            "could not write live take WAV '/data/live takes/räum é.wav': "
            "No space left on device (os error 28)");
  EXPECT_EQ(take_flush_error(path, no_space),
            "could not flush live take WAV '/data/live takes/räum é.wav': "
            "No space left on device (os error 28)");
}

TEST(TakeWav, AFolderThatCannotBeMadeLeavesTheSamplesForALaterFinish) {
  testing::TempDir dir;
  // A regular file occupies the folder's path, which makes creating the directory fail whatever
  // permissions the test runs with.
  const auto folder = dir / "live-takes";
  { std::ofstream(folder) << "not a folder"; }
  const std::vector<float> samples(1000, 0.5f);
  auto failed = write_take_file(folder, "recorded-take-5.wav", samples, 44100);
  ASSERT_FALSE(failed);
  const std::string prefix = "could not create live take directory '" + folder.string() + "': ";
  // rfind with position 0 matches at the start alone, so this is a prefix test. The system's
  // reason after it is required to be present, but its wording is left open.
  EXPECT_EQ(failed.error().rfind(prefix, 0), 0u) << failed.error();
  EXPECT_GT(failed.error().size(), prefix.size());
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"live-takes"});

  // Once the folder can be made, the same samples are written in full.
  std::filesystem::remove(folder);
  auto written = write_take_file(folder, "recorded-take-5.wav", samples, 44100);
  ASSERT_TRUE(written) << written.error();
  // 44 + 1000 * 2 = 2044, so the failed attempt used up none of the samples.
  EXPECT_EQ(read_bytes(*written).size(), 2044u);
}

TEST(TakeWav, AnExistingFileOfTheSameNameIsNeverReplaced) {
  testing::TempDir dir;
  const auto path = dir / "recorded-take-7.wav";
  { std::ofstream(path) << "earlier take"; }
  auto failed = write_take_file(dir.path(), "recorded-take-7.wav", std::vector<float>(64), 44100);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(),
            "could not create live take WAV '" + path.string() + "': File exists (os error 17)");
  // The message alone wouldn't show that the file was left alone, so its contents are compared
  // too.
  const auto kept = read_bytes(path);
  EXPECT_EQ(std::string(kept.begin(), kept.end()), "earlier take");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"recorded-take-7.wav"});
}

// A write that fails part-way (here the process's file size limit) answers the sample
// write's text and leaves no file behind.
TEST(TakeWav, AFailedWriteLeavesNoFile) {
  testing::TempDir dir;
  const std::vector<float> samples(44100, 0.1f);
  // The lambda confines the size limit to the write, so it is gone before the checks below run. It
  // returns a value, hence EXPECT rather than ASSERT inside.
  auto failed = [&] {
    // The take needs 88244 bytes, so at 10000 the header fits and the failure comes among the
    // samples, after the file has been created.
    testing::ScopedFileSizeLimit limit(10000);
    EXPECT_TRUE(limit.ok());
    return write_take_file(dir.path(), "recorded-take-9.wav", samples, 44100);
  }();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "could not write live take WAV '" +
                                (dir / "recorded-take-9.wav").string() +
                                "': File too large (os error 27)");
  EXPECT_TRUE(names_in(dir.path()).empty());
}

}  // namespace
}  // namespace quorvane::audio::capture
