/*
 * Sends get_audio_waveform through a dispatcher and checks the JSON it answers, its error texts
 * and how often FFmpeg was started. A test builds a fixture, makes a source file, then requests
 * its waveform and blocks until the resolver delivers the result. Starts are counted by the script
 * in the fixture's bin folder; the source is made by calling ffmpeg by name, so it does not add to
 * the count. Requests of one fixture share its preparation state and cache folder. The fixture
 * changes XDG_CACHE_HOME for the whole process, so fixtures have to live one after another.
 */
#include "commands/audio/waveform_commands.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <latch>
#include <memory>

#include <gtest/gtest.h>

#include "json/nlohmann.h"
#include "platform/process.h"
#include "shell/blocking_pool.h"
#include "shell/dispatcher.h"
#include "support/temp_dir.h"

namespace quorvane::commands::audio {
namespace {

namespace fs = std::filesystem;
namespace tp = quorvane::audio::timeline_playback;

// A test folder with the application cache folder inside it and a resource folder "bin"
// holding the FFmpeg and ffprobe the command finds: the real ones, an FFmpeg that counts its
// starts in "starts", or an ffprobe that prints a given report.
class WaveformFixture {
public:
  WaveformFixture() {
    // Copied before setenv, which may invalidate the storage getenv points to. An unset variable
    // leaves the optional empty, so the destructor can tell it from one set to an empty text.
    if (const char* old = std::getenv("XDG_CACHE_HOME")) old_cache_ = old;
    ::setenv("XDG_CACHE_HOME", (dir_ / "cache").c_str(), 1);
    fs::create_directories(dir_ / "bin");
    // exec replaces the shell, so the exit code and output the command sees are FFmpeg's own. The
    // quoted "$@" keeps arguments with spaces whole.
    script("ffmpeg", "echo start >> '" + (dir_ / "starts").string() +
                         "'\nexec /usr/bin/ffmpeg \"$@\"\n");
    fs::create_symlink("/usr/bin/ffprobe", dir_ / "bin" / "ffprobe");
  }
  ~WaveformFixture() {
    if (old_cache_) ::setenv("XDG_CACHE_HOME", old_cache_->c_str(), 1);
    else ::unsetenv("XDG_CACHE_HOME");
  }

  // ffprobe answers a report of one audio stream lasting `duration`.
  void probe_reports(const std::string& duration) {
    // The link has to go first: opening it for writing would follow it to /usr/bin/ffprobe.
    // Removing a symlink leaves its target alone.
    fs::remove(dir_ / "bin" / "ffprobe");
    const auto report = dir_ / "report.json";
    // The temporary stream closes at the end of the statement, so the report is complete before a
    // script can print it.
    std::ofstream(report) << R"({"streams":[{"codec_type":"audio","codec_name":"pcm_s16le",)"
                          << R"("sample_rate":"44100","channels":2,"duration":")" << duration
                          << R"("}],"format":{}})";
    script("ffprobe", "cat '" + report.string() + "'\n");
  }

  std::string tone(const std::string& name, double secs) {
    const auto path = (dir_ / name).string();
    auto made = platform::run_process({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi",
                                       "-i", "sine=frequency=300:sample_rate=44100:duration=" +
                                                 std::to_string(secs),
                                       "-ac", "2", path});
    EXPECT_TRUE(made.has_value() && made->exit_code == 0);
    return path;
  }

  std::size_t ffmpeg_starts() const {
    // Before the first start the file does not exist; the stream then fails to open, the loop
    // never runs and the count is 0.
    std::ifstream in(dir_ / "starts");
    std::size_t n = 0;
    for (std::string l; std::getline(in, l);) ++n;
    return n;
  }

  // The dispatcher is new for each request while state_ carries over, so a repeat request meets
  // the same preparation state. A command that never resolves blocks here in get().
  shell::CommandResult waveform(const std::string& path) {
    shell::Dispatcher dispatcher;
    register_audio_waveform_commands(dispatcher, state_, sidecars());
    std::promise<shell::CommandResult> done;
    shell::Invoke call{"get_audio_waveform", "main", nlohmann::json{{"path", path}}.dump(),
                       shell::Resolver([&](shell::CommandResult r) { done.set_value(std::move(r)); })};
    EXPECT_TRUE(dispatcher.dispatch_command(call));
    return done.get_future().get();
  }

  fs::path cache_folder() const { return dir_ / "cache" / "com.quorvane.editor" / "timeline-audio"; }

private:
  void script(const std::string& name, const std::string& body) {
    const auto p = dir_ / "bin" / name;
    std::ofstream(p) << "#!/bin/sh\n" << body;
    fs::permissions(p, fs::perms::owner_all);
  }
  quorvane::video::SidecarLocations sidecars() const {
    quorvane::video::SidecarLocations l;
    l.resource_dir = dir_ / "bin";
    l.current_executable = [] { return std::optional<fs::path>(); };
    // Neither configured path exists, and no executable path is given, which leaves resource_dir
    // as the place that holds the tools.
    l.configured_ffmpeg = "/nonexistent/ffmpeg";
    l.configured_ffprobe = "/nonexistent/ffprobe";
    return l;
  }

  testing::TempDir dir_;
  std::optional<std::string> old_cache_;
  std::shared_ptr<tp::TimelineAudioPreparationState> state_ =
      std::make_shared<tp::TimelineAudioPreparationState>();
};

nlohmann::json answer_json(const shell::CommandResult& r) {
  return nlohmann::json::parse(r->json);
}

// Keeps every thread of the blocking pool but one busy until it is destroyed.
class WaveformPoolHold {
public:
  WaveformPoolHold() {
    // Posts one task fewer than the pool has threads: with a limit of 4, i runs from 0 to 2. Each
    // task holds its own reference to the state, which may therefore outlive this object.
    for (std::size_t i = 0; i + 1 < shell::kMaxBlockingThreads; ++i) {
      shell::post_blocking([state = state_] {
        state->started.count_down();
        state->release.wait();
      });
    }
    // Posted tasks may still be queued; only when all have counted down are their threads known to
    // be taken.
    state_->started.wait();
  }
  ~WaveformPoolHold() { state_->open.set_value(); }

private:
  struct State {
    std::latch started{static_cast<std::ptrdiff_t>(shell::kMaxBlockingThreads - 1)};
    std::promise<void> open;
    // Declared after `open` because members are initialised in order and this one is made from it.
    std::shared_future<void> release = open.get_future().share();
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

TEST(GetAudioWaveform, TenSecondSourceGivesOneHundredBucketsASecond) {
  WaveformFixture f;
  const auto source = f.tone("ten.flac", 10.0);
  auto first = f.waveform(source);
  ASSERT_TRUE(first.has_value()) << first.error();
  const auto j = answer_json(first);
  EXPECT_EQ(j.size(), 3u);
  EXPECT_DOUBLE_EQ(j["durationSecs"].get<double>(), 10.0);
  EXPECT_DOUBLE_EQ(j["rateHz"].get<double>(), 100.0);
  // Peaks are a flat list of lowest and highest value per bucket: 10 s x 100 buckets x 2 = 2000
  // numbers.
  ASSERT_EQ(j["peaks"].size(), 2000u);
  // A sine of FFmpeg's default amplitude (1/8, spread to two channels at -3 dB) swings
  // both ways in every bucket of three periods.
  for (std::size_t i = 0; i < 2000; i += 2) {
    ASSERT_NEAR(j["peaks"][i].get<double>(), -0.0884, 0.002) << i;
    ASSERT_NEAR(j["peaks"][i + 1].get<double>(), 0.0884, 0.002) << i;
  }
  // A second request decodes nothing.
  auto second = f.waveform(source);
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_EQ(answer_json(second), j);
  EXPECT_EQ(f.ffmpeg_starts(), 1u);
}

TEST(GetAudioWaveform, FourHoursAreProcessedAndLongerIsRefusedBeforeAnyDecode) {
  struct Case {
    std::string duration;
    bool accepted;
  };
  // Four hours is 4 x 3600 = 14400 s and still accepted; half a second more is refused. A duration
  // that is no number does not stop the decode. The peaks follow the decoded second of sound, not
  // the report: 1 x 100 x 2 = 200.
  for (const Case& c : {Case{"14400.000000", true}, Case{"14400.500000", false},
                        Case{"N/A", true}}) {
    SCOPED_TRACE(c.duration);
    WaveformFixture f;
    f.probe_reports(c.duration);
    auto got = f.waveform(f.tone("short.wav", 1.0));
    if (c.accepted) {
      ASSERT_TRUE(got.has_value()) << got.error();
      EXPECT_EQ(answer_json(got)["peaks"].size(), 200u);
      EXPECT_EQ(f.ffmpeg_starts(), 1u);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), "Audio input exceeds four hours");
      EXPECT_EQ(f.ffmpeg_starts(), 0u);
      EXPECT_FALSE(fs::exists(f.cache_folder()));
    }
  }
}

TEST(GetAudioWaveform, DeletedSourceFailsWithTheProbesMessageThoughItsCacheFileRemains) {
  WaveformFixture f;
  const auto source = f.tone("kept.wav", 1.0);
  ASSERT_TRUE(f.waveform(source).has_value());
  ASSERT_EQ(std::distance(fs::directory_iterator(f.cache_folder()), fs::directory_iterator()), 1);
  fs::remove(source);
  auto got = f.waveform(source);
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().starts_with("ffprobe failed (exit Some(1)): ")) << got.error();
  // Still the one start of the first request.
  EXPECT_EQ(f.ffmpeg_starts(), 1u);
}

TEST(GetAudioWaveform, FailuresOfTheDecodeAreAnsweredUnchanged) {
  WaveformFixture f;
  auto folder = f.waveform("/");
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error(), "audio file not found: /");
  EXPECT_EQ(f.ffmpeg_starts(), 0u);
}

// The probe, the decode and the peaks run in the command's own task: with a single thread of
// the pool left, the command still answers (a step handed to the pool again would wait for a
// thread that never comes).
TEST(GetAudioWaveform, AnswersWithOneThreadOfTheBlockingPoolLeft) {
  WaveformFixture f;
  const auto source = f.tone("held.wav", 1.0);
  // Declared after the fixture, so it is destroyed first and frees the threads.
  WaveformPoolHold hold;
  auto answered = f.waveform(source);
  ASSERT_TRUE(answered.has_value()) << answered.error();
  EXPECT_EQ(answer_json(answered)["peaks"].size(), 200u);
  EXPECT_EQ(f.ffmpeg_starts(), 1u);
}

}  // namespace
}  // namespace quorvane::commands::audio
