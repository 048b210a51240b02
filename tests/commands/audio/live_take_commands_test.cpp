/*
 * Runs the live take commands against a live audio session and checks both their JSON answers and
 * the files they leave on disk. The LiveTakes fixture stands in for the capture thread: its append
 * puts samples straight into the locked take slot that the session shares with the commands. A
 * take can begin only after start() has the session monitoring, so the tests call start(), then
 * take_start(), append and finish or cancel. A finish or a plain cancel empties the slot, and
 * later samples are then dropped.
 */
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "audio/capture/take_wav.h"
#include "live_audio_fixture.h"
#include "support/file_size_limit.h"

namespace quorvane::commands::audio::testing {
namespace {

namespace fs = std::filesystem;

std::vector<unsigned char> file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
// Copies the bytes because the offset need not be aligned for the type. The value comes out in
// host byte order, which matches WAV's little-endian fields on a little-endian machine. Nothing
// checks the range, so the size must be asserted first.
uint32_t u32_at(const std::vector<unsigned char>& b, size_t offset) {
  uint32_t v = 0;
  std::memcpy(&v, b.data() + offset, 4);
  return v;
}
int16_t i16_at(const std::vector<unsigned char>& b, size_t offset) {
  int16_t v = 0;
  std::memcpy(&v, b.data() + offset, 2);
  return v;
}

struct LiveTakes : LiveAudioCommands {
  fs::path takes() const { return app_data.path() / "live-takes"; }
  // The text is pasted into the JSON unquoted, so a test chooses the exact number literal that
  // gets parsed: "2.5", "3" or "-0.0".
  std::string take_start(const std::string& at = "0") {
    return answer("start_live_audio_take_recording", R"({"startTimelineSec":)" + at + "}");
  }
  // What the capture thread does after each drained block.
  void append(const std::vector<float>& samples) {
    // The outer value is the lock, held until append returns; what it guards is an optional take.
    // A failed assertion here leaves append only, not the calling test.
    auto slot = shared()->take.lock();
    ASSERT_TRUE(slot.has_value());
    if (**slot) capture::append_take_samples((**slot)->samples, samples);
  }
};

TEST_F(LiveTakes, FinishWithNothingToWriteAnswersNullAndCreatesNothing) {
  EXPECT_EQ(answer("finish_live_audio_take_recording"), "null");  // no session
  EXPECT_EQ(answer("cancel_live_audio_take_recording"), "null");
  EXPECT_EQ(take_start(), "error: live audio is not monitoring");
  ASSERT_EQ(start(), "null");
  EXPECT_EQ(answer("finish_live_audio_take_recording"), "null");  // no take
  ASSERT_EQ(take_start(), "null");
  EXPECT_EQ(answer("finish_live_audio_take_recording"), "null");  // no samples
  // The folder is made only when there are samples to write, so none of the finishes above may
  // have created it.
  EXPECT_FALSE(fs::exists(takes()));
  EXPECT_EQ(status()["takeRecordingActive"], false);
}

TEST_F(LiveTakes, ATakeIsWrittenAsSixteenBitMonoWav) {
  ASSERT_EQ(start(), "null");
  ASSERT_EQ(take_start("2.5"), "null");
  EXPECT_EQ(status()["takeRecordingActive"], true);
  // 44100 samples at 44100 Hz last exactly 1.0 s. The first four cover a value in range, one too
  // high, one too low and NaN.
  std::vector<float> second(44100, 0.0f);
  second[0] = 0.5f;
  second[1] = 1.5f;
  second[2] = -1.5f;
  second[3] = std::numeric_limits<float>::quiet_NaN();
  append(second);
  const auto answered = nlohmann::json::parse(answer("finish_live_audio_take_recording"));
  const std::string name = answered["filename"];
  EXPECT_EQ(name.rfind("recorded-take-", 0), 0u);
  EXPECT_EQ(answered["path"], (takes() / name).string());
  EXPECT_EQ(answered["durationSecs"], 1.0);
  EXPECT_EQ(answered["sampleRate"], 44100);
  EXPECT_EQ(answered["startTimelineSec"], 2.5);
  const auto bytes = file_bytes(takes() / name);
  // A 44-byte header and 44100 samples of 2 bytes make 88244. The size at offset 4 leaves out the
  // first 8 bytes (88236); offset 28 is the byte rate, 44100 * 2, and offset 40 the length of the
  // sample data.
  ASSERT_EQ(bytes.size(), 88244u);
  EXPECT_EQ(u32_at(bytes, 4), 88236u);
  EXPECT_EQ(u32_at(bytes, 24), 44100u);
  EXPECT_EQ(u32_at(bytes, 28), 88200u);
  EXPECT_EQ(u32_at(bytes, 40), 88200u);
  // With a scale of 32767, 0.5 gives 16383.5 and rounds to 16384. Values beyond 1.0 are clamped
  // first, so the lowest sample is -32767 and not -32768, and NaN becomes silence.
  EXPECT_EQ((std::vector<int16_t>{i16_at(bytes, 44), i16_at(bytes, 46), i16_at(bytes, 48),
                                  i16_at(bytes, 50)}),
            (std::vector<int16_t>{16384, 32767, -32767, 0}));
  // Only the take's own file is in the folder: nothing temporary is left.
  EXPECT_EQ(std::distance(fs::directory_iterator(takes()), fs::directory_iterator()), 1);
  EXPECT_EQ(status()["takeRecordingActive"], false);
  EXPECT_EQ(answer("finish_live_audio_take_recording"), "null");
}

TEST_F(LiveTakes, ASecondStartDiscardsTheFirstTake) {
  ASSERT_EQ(start(), "null");
  // Position 1 is right after the opening brace, so "active" must be the first member of the
  // answer.
  ASSERT_EQ(answer("configure_live_audio_performance", R"({"enabled":true})").find("\"active\":true"),
            1u);
  ASSERT_EQ(take_start("1"), "null");
  append(std::vector<float>(300, 0.1f));
  ASSERT_EQ(take_start("4"), "null");
  append(std::vector<float>(441, 0.2f));
  EXPECT_EQ(status()["takeRecordingStarts"], 2);
  const auto answered = nlohmann::json::parse(answer("finish_live_audio_take_recording"));
  EXPECT_EQ(answered["startTimelineSec"], 4.0);
  // 441 / 44100 = 0.01 s. Had the first take's 300 samples survived, the length would come from
  // 741.
  EXPECT_EQ(answered["durationSecs"], 0.01);
  EXPECT_EQ(file_bytes(answered["path"].get<std::string>()).size(), 44u + 2 * 441);
  EXPECT_EQ(std::distance(fs::directory_iterator(takes()), fs::directory_iterator()), 1);
}

TEST_F(LiveTakes, TheTimelineStartMustBeFiniteAndNotNegative) {
  ASSERT_EQ(start(), "null");
  // Negative zero compares equal to zero, so it passes the check for negative starts.
  ASSERT_EQ(take_start("-0.0"), "null");
  append(std::vector<float>(10, 0.1f));
  EXPECT_EQ(take_start("-0.5"), "error: invalid take recording timeline start");
  EXPECT_EQ(take_start("3"), "null");  // integers are accepted
  EXPECT_FALSE(call("start_live_audio_take_recording", R"({"startTimelineSec":"0"})").has_value());
  // The refused starts left the take recording with its samples.
  ASSERT_EQ(take_start("-1"), "error: invalid take recording timeline start");
  // The start at 3 replaced the take that held ten samples, so these five are all that the finish
  // writes.
  append(std::vector<float>(5, 0.1f));
  EXPECT_EQ(nlohmann::json::parse(answer("finish_live_audio_take_recording"))["durationSecs"],
            5.0 / 44100);
}

// A finish whose file cannot be written (the folder cannot be made; the disk takes only part
// of the file) answers why, leaves nothing in the folder and ends the take: what the capture
// thread hears afterwards is not kept, and a later finish has nothing to write.
TEST_F(LiveTakes, AFailedFinishEndsTheTakeAndLeavesNoFile) {
  struct Case {
    const char* name;
    std::function<void()> break_disk;
    std::string message_start;
  };
  // The first case puts a plain file where the folder should go. The second changes nothing on
  // disk, as the size limit around the finish does the breaking.
  const std::vector<Case> cases = {
      {"folder is a file", [&] { std::ofstream(takes()) << "not a folder"; },
       "error: could not create live take directory '" + takes().string() + "': "},
      {"file too large", [] {}, "error: could not write live take WAV '" + takes().string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(start(), "null");
    ASSERT_EQ(take_start(), "null");
    append(std::vector<float>(44100, 0.1f));
    c.break_disk();
    const std::string failed = [&] {
      // The take needs 88244 bytes, so a limit of 10000 stops the write part of the way. The limit
      // ends with the lambda and does not touch the rest of the test.
      quorvane::testing::ScopedFileSizeLimit limit(10000);
      EXPECT_TRUE(limit.ok());
      return answer("finish_live_audio_take_recording");
    }();
    EXPECT_EQ(failed.rfind(c.message_start, 0), 0u) << failed;
    EXPECT_EQ(status()["takeRecordingActive"], false);
    append(std::vector<float>(50, 0.1f));
    {
      // The braces let go of the slot's lock before the next command runs.
      auto slot = shared()->take.lock();
      ASSERT_TRUE(slot.has_value());
      EXPECT_FALSE((**slot).has_value());
    }
    EXPECT_EQ(answer("finish_live_audio_take_recording"), "null");
    // In the first case this path is still the plain file, so only the second case has a folder to
    // count.
    if (fs::is_directory(takes())) {
      EXPECT_EQ(std::distance(fs::directory_iterator(takes()), fs::directory_iterator()), 0);
    }
    ASSERT_EQ(answer("stop_live_audio"), "null");
    // Removes the plain file as well as a folder, so the next case starts from a clean path.
    fs::remove_all(takes());
  }
}

TEST_F(LiveTakes, CancelAndTheEndOfTheSessionDropTheTake) {
  ASSERT_EQ(start(), "null");
  ASSERT_EQ(take_start(), "null");
  append(std::vector<float>(10, 0.1f));
  EXPECT_EQ(answer("cancel_live_audio_take_recording"), "null");
  EXPECT_EQ(answer("cancel_live_audio_take_recording"), "null");
  EXPECT_EQ(answer("finish_live_audio_take_recording"), "null");
  ASSERT_EQ(take_start(), "null");
  append(std::vector<float>(10, 0.1f));
  ASSERT_EQ(answer("stop_live_audio"), "null");
  EXPECT_EQ(answer("finish_live_audio_take_recording"), "null");
  EXPECT_FALSE(fs::exists(takes()));
}

TEST_F(LiveTakes, CancelWithAPathRemovesAWrittenTakeAndLeavesTheOneRecording) {
  ASSERT_EQ(start(), "null");
  ASSERT_EQ(take_start(), "null");
  append(std::vector<float>(100, 0.1f));
  const auto written = nlohmann::json::parse(answer("finish_live_audio_take_recording"));
  const std::string path = written["path"];
  ASSERT_TRUE(fs::exists(path));
  // The next take records while the page learns that nothing uses the first one.
  ASSERT_EQ(take_start("1"), "null");
  append(std::vector<float>(50, 0.1f));
  // With a path, cancel acts on that file and leaves the slot alone; without one it drops the take
  // being recorded.
  const std::string args = nlohmann::json{{"path", path}}.dump();
  EXPECT_EQ(answer("cancel_live_audio_take_recording", args), "null");
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(answer("cancel_live_audio_take_recording", args), "null");  // already gone
  const auto next = nlohmann::json::parse(answer("finish_live_audio_take_recording"));
  EXPECT_EQ(next["durationSecs"], 50.0 / 44100.0);
  EXPECT_TRUE(fs::exists(std::string(next["path"])));
}

TEST_F(LiveTakes, CancelWithAPathRemovesNothingButATakeFileOfTheTakesFolder) {
  fs::create_directories(takes());
  fs::create_directories(app_data.path() / "other");
  const auto write = [](const fs::path& p) { std::ofstream(p) << "RIFF"; };
  // The files really exist, so each refusal comes from the path itself: a proper take path with no
  // file behind it answers null, as the test above shows.
  write(app_data.path() / "recorded-take-1.wav");
  write(app_data.path() / "other" / "recorded-take-2.wav");
  write(takes() / "notes.wav");
  write(takes() / "recorded-take-3a.wav");
  fs::create_symlink(app_data.path() / "recorded-take-1.wav", takes() / "recorded-take-4.wav");
  fs::create_directories(takes() / "recorded-take-5.wav");
  const std::string refused[] = {
      "recorded-take-1.wav",                                                  // relative
      (app_data.path() / "recorded-take-1.wav").string(),                     // another folder
      (takes() / ".." / "other" / "recorded-take-2.wav").string(),            // leaves the folder
      (takes() / "notes.wav").string(),                                       // not a take's name
      (takes() / "recorded-take-3a.wav").string(),
      (takes() / "recorded-take-4.wav").string(),                             // a link
      (takes() / "recorded-take-5.wav").string(),                             // a folder
  };
  for (const auto& path : refused) {
    EXPECT_EQ(answer("cancel_live_audio_take_recording", nlohmann::json{{"path", path}}.dump()),
              "error: not a live take file")
        << path;
  }
  EXPECT_TRUE(fs::exists(app_data.path() / "recorded-take-1.wav"));
  EXPECT_TRUE(fs::exists(app_data.path() / "other" / "recorded-take-2.wav"));
  EXPECT_TRUE(fs::exists(takes() / "notes.wav"));
  EXPECT_TRUE(fs::exists(takes() / "recorded-take-3a.wav"));
  EXPECT_TRUE(fs::is_symlink(takes() / "recorded-take-4.wav"));
  EXPECT_TRUE(fs::is_directory(takes() / "recorded-take-5.wav"));
  // A path of the wrong type is an error and is not taken for a cancel without a path.
  EXPECT_EQ(answer("cancel_live_audio_take_recording", R"({"path":7})").rfind("error: ", 0), 0u);
}

}  // namespace
}  // namespace quorvane::commands::audio::testing
