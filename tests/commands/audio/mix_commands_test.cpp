#include "commands/audio/mix_commands.h"

#include <fcntl.h>
#include <sys/file.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <latch>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "audio/timeline_playback/cache_prune.h"
#include "base/unique_fd.h"
#include "json/nlohmann.h"
#include "platform/process.h"
#include "shell/blocking_pool.h"
#include "shell/dispatcher.h"
#include "support/audio_cache_home.h"
#include "support/temp_dir.h"

namespace quorvane::commands::audio {
namespace {

namespace fs = std::filesystem;
namespace tp = quorvane::audio::timeline_playback;

// A test folder with the application cache folder inside it and a resource folder "bin"
// holding the real ffprobe and an FFmpeg that counts its starts in "starts".
class MixFixture {
public:
  MixFixture() {
    fs::create_directories(dir_ / "bin");
    testing::write_counting_ffmpeg(dir_ / "bin" / "ffmpeg", dir_ / "starts");
    fs::create_symlink("/usr/bin/ffprobe", dir_ / "bin" / "ffprobe");
    register_audio_mix_commands(dispatcher_, state_, testing::sidecars_in(dir_ / "bin"));
  }

  std::string tone(const std::string& name, double secs) { return testing::make_tone(dir_ / name, secs); }
  std::size_t ffmpeg_starts() const { return testing::line_count(dir_ / "starts"); }

  // Sends the call and answers a future of its result.
  std::future<shell::CommandResult> send(const nlohmann::json& inputs) {
    auto done = std::make_shared<std::promise<shell::CommandResult>>();
    auto result = done->get_future();
    shell::Invoke call{"prepare_audio_mix", "main", nlohmann::json{{"inputs", inputs}}.dump(),
                       shell::Resolver([done](shell::CommandResult r) {
                         done->set_value(std::move(r));
                       })};
    EXPECT_TRUE(dispatcher_.dispatch_command(call));
    return result;
  }
  shell::CommandResult mix(const nlohmann::json& inputs) { return send(inputs).get(); }

  fs::path mix_folder() const { return dir_ / "cache" / "com.quorvane.editor" / "audio-mixes"; }
  std::vector<std::string> mix_folder_names() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(mix_folder(), ec)) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

private:
  testing::TempDir dir_;
  testing::CacheHome cache_home_{dir_ / "cache"};
  std::shared_ptr<tp::TimelineAudioPreparationState> state_ =
      std::make_shared<tp::TimelineAudioPreparationState>();
  shell::Dispatcher dispatcher_;
};

nlohmann::json input(const std::string& path, double offset = 0, const std::string& id = "a") {
  return {{"path", path}, {"offsetSec", offset}, {"id", id}, {"gain", 1.0}, {"muted", false}};
}

// Keeps every thread of the blocking pool but one busy until it is destroyed.
class MixPoolHold {
public:
  MixPoolHold() {
    for (std::size_t i = 0; i + 1 < shell::kMaxBlockingThreads; ++i) {
      shell::post_blocking([state = state_] {
        state->started.count_down();
        state->release.wait();
      });
    }
    state_->started.wait();
  }
  ~MixPoolHold() { state_->open.set_value(); }

private:
  struct State {
    std::latch started{static_cast<std::ptrdiff_t>(shell::kMaxBlockingThreads - 1)};
    std::promise<void> open;
    std::shared_future<void> release = open.get_future().share();
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// The mix file of an answer, checked to be {path, leaseId: null}.
fs::path mix_path(const shell::CommandResult& r) {
  EXPECT_TRUE(r.has_value()) << r.error();
  if (!r) return {};
  const auto j = nlohmann::json::parse(r->json);
  EXPECT_EQ(j.size(), 2u);
  EXPECT_TRUE(j["leaseId"].is_null());
  return j["path"].get<std::string>();
}

// Frames of a WAV as Python's own reader counts them.
std::string frames_by_python(const fs::path& wav) {
  auto r = platform::run_process(
      {"/usr/bin/python3", "-c",
       "import wave,sys\nw=wave.open(sys.argv[1])\n"
       "print(w.getnchannels(),w.getsampwidth(),w.getframerate(),w.getnframes())",
       wav.string()});
  if (!r || r->exit_code != 0) return "unreadable";
  std::string out = r->stdout_text;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST(PrepareAudioMix, SameInputsRenderOnceAndTheMixLastsUntilTheLaterInputEnds) {
  MixFixture f;
  const auto a = f.tone("a.flac", 2.0);
  const auto b = f.tone("b.wav", 1.0);
  const nlohmann::json inputs = {input(a), input(b, -1.5, "b")};
  const auto first = mix_path(f.mix(inputs));
  EXPECT_EQ(first.parent_path(), f.mix_folder());
  EXPECT_EQ(frames_by_python(first), "2 2 44100 110250");  // b ends at 2.5 s
  EXPECT_EQ(f.ffmpeg_starts(), 2u);
  // Again: answered from the mix cache, nothing decoded or rendered.
  const auto written = fs::last_write_time(first);
  EXPECT_EQ(mix_path(f.mix(inputs)), first);
  EXPECT_EQ(fs::last_write_time(first), written);
  EXPECT_EQ(f.ffmpeg_starts(), 2u);
  EXPECT_EQ(f.mix_folder_names(), std::vector<std::string>{first.filename().string()});

  // A source that is gone fails, though its mix is cached.
  fs::remove(b);
  EXPECT_EQ(f.mix(inputs).error(), "audio file not found: " + b);
}

TEST(PrepareAudioMix, ChangedInputsGiveNewMixesAndThePruneKeepsTheCurrentOne) {
  MixFixture f;
  const auto a = f.tone("a.wav", 0.5);
  const auto b = f.tone("b.wav", 0.5);
  std::vector<fs::path> mixes;
  mixes.push_back(mix_path(f.mix({input(a), input(b, 0, "b")})));
  fs::last_write_time(a, fs::last_write_time(a) + std::chrono::seconds(5));  // touched
  mixes.push_back(mix_path(f.mix({input(a), input(b, 0, "b")})));
  mixes.push_back(mix_path(f.mix({input(b, 0, "b"), input(a)})));  // swapped
  mixes.push_back(mix_path(f.mix({input(a, 0, "c"), input(b, 0, "b")})));  // another id
  mixes.push_back(mix_path(f.mix({input(a, -0.25), input(b, 0, "b")})));  // another offset
  for (std::size_t i = 0; i < mixes.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) EXPECT_NE(mixes[i], mixes[j]) << i << " " << j;
  }
  // Each call keeps its own mix and the three newest others: the first is gone.
  auto names = [&](std::initializer_list<std::size_t> kept) {
    std::vector<std::string> n;
    for (auto i : kept) n.push_back(mixes[i].filename().string());
    std::sort(n.begin(), n.end());
    return n;
  };
  EXPECT_EQ(f.mix_folder_names(), names({1, 2, 3, 4}));
  // The oldest mix, answered from the cache, survives its own prune beside three others;
  // the next new mix prunes it.
  EXPECT_EQ(mix_path(f.mix({input(a), input(b, 0, "b")})), mixes[1]);
  EXPECT_EQ(f.mix_folder_names(), names({1, 2, 3, 4}));
  mixes.push_back(mix_path(f.mix({input(a, -0.5), input(b, 0, "b")})));
  EXPECT_EQ(f.mix_folder_names(), names({2, 3, 4, 5}));
}

// Two editors share the mix folder: the mix an editor answered last is held until its next
// one, so the other editor's prunes leave it for a later export to read.
TEST(PrepareAudioMix, TheAnsweredMixIsHeldAgainstAnotherEditorsPrune) {
  MixFixture f;
  const auto a = f.tone("a.wav", 0.5);
  const auto first = mix_path(f.mix(nlohmann::json::array({input(a)})));
  auto taken_by_a_prune = [](const fs::path& p) {
    const base::UniqueFd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
    return fd && ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0;
  };
  EXPECT_FALSE(taken_by_a_prune(first));
  // Four older mixes of the other editor, then its prune: this editor's mix stays.
  for (int i = 0; i < 4; ++i) {
    std::ofstream(f.mix_folder() / ("other" + std::to_string(i) + ".wav")) << "RIFF";
  }
  tp::prune_audio_cache_dir(f.mix_folder(), {f.mix_folder() / "other0.wav"});
  EXPECT_TRUE(fs::exists(first));
  // The next mix of this editor takes the hold over, and its own prune then removes the
  // first, the oldest of the mixes nobody uses.
  const auto second = mix_path(f.mix(nlohmann::json::array({input(a, 0, "b")})));
  EXPECT_FALSE(taken_by_a_prune(second));
  EXPECT_FALSE(fs::exists(first));
}

TEST(PrepareAudioMix, InputsAreCheckedBeforeAnyFileIsRead) {
  MixFixture f;
  nlohmann::json nine = nlohmann::json::array();
  for (int i = 0; i < 9; ++i) nine.push_back(input("/no/such/file.wav"));
  auto gain = input("/no/such/file.wav");
  gain["gain"] = 1.5;
  struct Case {
    const char* what;
    nlohmann::json inputs;
    std::string error;
  };
  const Case cases[] = {
      {"nine inputs", nine, "Too many audio inputs"},
      {"gain 1.5", nlohmann::json::array({gain}), "Invalid audio mix input"},
      {"offset 20000", nlohmann::json::array({input("/no/such/file.wav", 20000)}), "Invalid audio mix input"},
      {"offset -300 passes", nlohmann::json::array({input("/no/such/file.wav", -300)}),
       "audio file not found: /no/such/file.wav"},
      {"a protocol is a file name", nlohmann::json::array({input("concat:a.wav|b.wav")}),
       "audio file not found: concat:a.wav|b.wav"},
      {"an option is a file name", nlohmann::json::array({input("-f")}), "audio file not found: -f"},
      {"no inputs", nlohmann::json::array(), "No file inputs to mix"},
  };
  for (const Case& c : cases) {
    auto r = f.mix(c.inputs);
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what;
  }
  EXPECT_EQ(f.ffmpeg_starts(), 0u);
  // No failure left a file behind.
  EXPECT_EQ(f.mix_folder_names(), std::vector<std::string>{});
}

TEST(PrepareAudioMix, SimultaneousMixesOfANewSourceShareOneDecode) {
  MixFixture f;
  const auto src = f.tone("shared.flac", 1.0);
  std::vector<std::future<shell::CommandResult>> calls;
  for (const char* id : {"x", "y", "z"}) calls.push_back(f.send(nlohmann::json::array({input(src, 0, id)})));
  for (auto& c : calls) EXPECT_EQ(frames_by_python(mix_path(c.get())), "2 2 44100 44100");
  EXPECT_EQ(f.ffmpeg_starts(), 1u);
  EXPECT_EQ(f.mix_folder_names().size(), 3u);
}

// The decode and the mix run in the command's own task: with a single thread of the pool
// left, a new mix is still rendered (a task handed to the pool again would wait for a thread
// that never comes).
TEST(PrepareAudioMix, RendersWithOneThreadOfTheBlockingPoolLeft) {
  MixFixture f;
  const auto src = f.tone("held.wav", 1.0);
  MixPoolHold hold;
  EXPECT_EQ(frames_by_python(mix_path(f.mix(nlohmann::json::array({input(src)})))),
            "2 2 44100 44100");
  EXPECT_EQ(f.ffmpeg_starts(), 1u);
}

}  // namespace
}  // namespace quorvane::commands::audio
