/*
 * Runs analyze_audio end to end on generated media, with the real FFmpeg behind a shell wrapper
 * that the tests can count and hold. A request goes from the dispatcher to a claim in the store,
 * then through two FFmpeg passes into the cache, while progress reaches the recording framework.
 * Removing the gate file holds newly started wrappers, the line count of the run log tells when
 * one has started, and writing the gate again lets them go on. The last test checks the cache key
 * by itself, from path, size, write time and category.
 */
#include "commands/audio/analyze_commands.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "shell/dispatcher.h"
#include "shell/lifecycle_fakes.h"
#include "support/temp_dir.h"
#include "test_paths.h"

namespace quorvane::commands::audio {
namespace {

namespace fs = std::filesystem;
using quorvane::testing::TempDir;

// Calls OpenSSL directly, so the expected keys do not come from the code they check. The high
// nibble goes first: byte 0x0A gives 0a.
std::string md5_hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    static constexpr char kHex[] = "0123456789abcdef";
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0xF];
  }
  return hex;
}

// The length is appended as a further lavfi option, so a source ending in a=0.3 with 5.0 seconds
// ends in a=0.3:d=5.000000. This names plain ffmpeg instead of the wrapper, so making media does
// not add to the run count. A failed ASSERT leaves just this helper; the calling test goes on.
void make_media(const std::string& source, double secs, const std::string& path) {
  auto made = platform::run_process({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                     source + ":d=" + std::to_string(secs), "-ac", "1", path});
  ASSERT_TRUE(made.has_value() && made->exit_code == 0);
}

// A resource folder with the shipped beat models, the real ffprobe and an FFmpeg wrapper that
// counts its runs and holds each one until the gate file exists; the command runs with its
// own store and a recording framework.
class AnalyzeAudio : public ::testing::Test {
protected:
  void SetUp() override {
    fs::create_directory(dir / "resources");
    fs::create_symlink(fs::path(QV_BINARY_DIR) / "src/app/models", dir / "resources" / "models");
    fs::create_symlink("/usr/bin/ffprobe", dir / "resources" / "ffprobe");
    const auto wrapper = dir / "resources" / "ffmpeg";
    // The gate starts open, so a test that never removes it runs FFmpeg without a pause.
    std::ofstream(gate_file) << "open";
    // The run is logged before the wait, so it counts as started even while the gate holds it. The
    // exec keeps the process id, so from then on signals and the exit code are FFmpeg's own.
    std::ofstream(wrapper) << "#!/bin/sh\necho run >> '" << runs_file.string() << "'\nwhile [ ! -e '"
                           << gate_file.string() << "' ]; do sleep 0.01; done\nexec /usr/bin/ffmpeg \"$@\"\n";
    // The temporary stream above is closed at the end of its statement, so the script is complete,
    // and no longer open for writing, before it can be run.
    fs::permissions(wrapper, fs::perms::owner_all);
    AnalyzeAudioServices services;
    services.store = store;
    services.events = framework;
    services.runs = runs;
    services.sidecars.resource_dir = dir / "resources";
    // With no executable path and configured tools that point nowhere, the lookup has to reach the
    // resource folder, where the wrapper is.
    services.sidecars.current_executable = [] { return std::optional<fs::path>(); };
    services.sidecars.configured_ffmpeg = "/nonexistent/ffmpeg";
    services.sidecars.configured_ffprobe = "/nonexistent/ffprobe";
    register_analyze_audio_command(dispatcher, std::move(services));
  }

  std::future<shell::CommandResult> start(const std::string& payload) {
    // Shared with the resolver because this function returns before the command has answered; a
    // promise on the stack would be gone by then.
    auto done = std::make_shared<std::promise<shell::CommandResult>>();
    auto answer = done->get_future();
    shell::Invoke call{"analyze_audio", "main", payload,
                       shell::Resolver([done](shell::CommandResult r) { done->set_value(std::move(r)); })};
    EXPECT_TRUE(dispatcher.dispatch_command(call));
    return answer;
  }
  shell::CommandResult run(const std::string& payload) { return start(payload).get(); }

  // One line for each wrapper start. Before the first run the log does not exist, the stream fails
  // to open and the count is 0, so tests can poll from the beginning.
  std::size_t ffmpeg_runs() const {
    std::ifstream in(runs_file);
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
  }
  std::vector<std::string> progress_events() { return framework->sent(); }

  TempDir dir;
  fs::path runs_file = dir / "ffmpeg-runs.txt";
  fs::path gate_file = dir / "ffmpeg-gate";
  std::shared_ptr<state::audio_analysis::AudioAnalysisStore> store =
      std::make_shared<state::audio_analysis::AudioAnalysisStore>();
  std::shared_ptr<shell::testing::FakeFramework> framework =
      std::make_shared<shell::testing::FakeFramework>();
  std::shared_ptr<AudioAnalysisRuns> runs = std::make_shared<AudioAnalysisRuns>();
  shell::Dispatcher dispatcher;
};

TEST_F(AnalyzeAudio, ARepeatIsAnsweredFromTheCacheWithoutFfmpegOrProgress) {
  const auto media = (dir / "tone.wav").string();
  make_media("sine=frequency=440:sample_rate=44100", 2.0, media);
  auto first = run(R"({"path":")" + media + R"("})");
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_NE(first->json.find(R"("requestedMusicCategory":"auto")"), std::string::npos);
  EXPECT_EQ(ffmpeg_runs(), 2u);  // the two passes
  const auto events = progress_events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), "quorvane:audio-analysis-progress {\"path\":\"" + media +
                               "\",\"fraction\":1.0} -> *");
  // Completion is reported once for the whole analysis, not once for each pass.
  EXPECT_EQ(std::ranges::count_if(events, [](const std::string& e) {
              return e.find("\"fraction\":1.0}") != std::string::npos;
            }),
            1);

  // Absent, null and "auto" are one key.
  for (const auto* category : {"", R"(,"musicCategory":null)", R"(,"musicCategory":"auto")"}) {
    auto again = run(R"({"path":")" + media + "\"" + category + "}");
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(again->json, first->json) << category;
  }
  EXPECT_EQ(ffmpeg_runs(), 2u);
  EXPECT_EQ(progress_events().size(), events.size());
  EXPECT_TRUE(store->in_flight.lock_ignoring_poison()->empty());

  // Another category is another analysis.
  auto hip_hop = run(R"({"path":")" + media + R"(","musicCategory":"hipHop"})");
  ASSERT_TRUE(hip_hop.has_value()) << hip_hop.error();
  EXPECT_NE(hip_hop->json.find(R"("musicCategory":"hipHop")"), std::string::npos);
  // Two more passes for the new key make 2 + 2, and the auto result stays cached beside the new
  // one.
  EXPECT_EQ(ffmpeg_runs(), 4u);
  EXPECT_EQ(store->cache.lock_ignoring_poison()->size(), 2u);
}

TEST_F(AnalyzeAudio, ASecondRequestForARunningPathCancelsTheFirst) {
  const auto media = (dir / "noise.wav").string();
  make_media("anoisesrc=c=pink:r=44100:a=0.3", 5.0, media);
  // Closing the gate first keeps the rock run inside its wrapper, so it cannot finish before the
  // second request arrives. That request names no category and so has another key: cancelling goes
  // by path, not by key.
  fs::remove(gate_file);
  auto first = start(R"({"path":")" + media + R"(","musicCategory":"rock"})");
  while (ffmpeg_runs() < 1) std::this_thread::yield();
  // The second has registered (withdrawing the first's claim) once its FFmpeg starts.
  auto second = start(R"({"path":")" + media + R"("})");
  while (ffmpeg_runs() < 2) std::this_thread::yield();
  std::ofstream(gate_file) << "open";
  auto cancelled = first.get();
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error(), "audio analysis cancelled");
  auto answered = second.get();
  ASSERT_TRUE(answered.has_value()) << answered.error();
  EXPECT_EQ(store->cache.lock_ignoring_poison()->size(), 1u);
  EXPECT_TRUE(store->in_flight.lock_ignoring_poison()->empty());
}

TEST_F(AnalyzeAudio, ACacheHitStillCancelsARunningAnalysisOfThePath) {
  const auto media = (dir / "tone.wav").string();
  make_media("sine=frequency=440:sample_rate=44100", 2.0, media);
  auto cached = run(R"({"path":")" + media + R"("})");
  ASSERT_TRUE(cached.has_value()) << cached.error();
  fs::remove(gate_file);
  // Runs 1 and 2 produced the cached result, so a count of 3 means the rock analysis has begun its
  // first pass.
  auto rock = start(R"({"path":")" + media + R"(","musicCategory":"rock"})");
  while (ffmpeg_runs() < 3) std::this_thread::yield();
  // The gate is still closed, so an answer here must come from the cache; a new FFmpeg would wait
  // and block the test.
  auto hit = run(R"({"path":")" + media + R"("})");
  ASSERT_TRUE(hit.has_value()) << hit.error();
  EXPECT_EQ(hit->json, cached->json);
  std::ofstream(gate_file) << "open";
  auto cancelled = rock.get();
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error(), "audio analysis cancelled");
  // The one entry is the earlier auto result; the cancelled rock run stored nothing.
  EXPECT_EQ(store->cache.lock_ignoring_poison()->size(), 1u);
  EXPECT_TRUE(store->in_flight.lock_ignoring_poison()->empty());
}

// The exit's stop: a run whose FFmpeg has written nothing yet is cancelled and has answered
// when the stop returns; a request after the stop answers at once without starting FFmpeg.
TEST_F(AnalyzeAudio, AStopCancelsARunningAnalysisAndWaitsForItsEnd) {
  const auto media = (dir / "noise.wav").string();
  make_media("anoisesrc=c=pink:r=44100:a=0.3", 5.0, media);
  fs::remove(gate_file);
  auto running = start(R"({"path":")" + media + R"("})");
  while (ffmpeg_runs() < 1) std::this_thread::yield();
  EXPECT_EQ(runs->running(), 1u);
  // With the gate closed the run cannot end by finishing, so a true answer within ten seconds
  // shows that the cancel reached it.
  ASSERT_TRUE(runs->stop(std::chrono::seconds(10)));
  EXPECT_EQ(runs->running(), 0u);
  // A zero wait just asks whether the answer is already there, which pins that it was delivered
  // before stop returned.
  ASSERT_EQ(running.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  auto cancelled = running.get();
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error(), "audio analysis cancelled");
  EXPECT_TRUE(store->in_flight.lock_ignoring_poison()->empty());

  // Opened again so that an FFmpeg started by mistake would end and show up in the count instead
  // of hanging the test.
  std::ofstream(gate_file) << "open";
  auto later = run(R"({"path":")" + media + R"("})");
  ASSERT_FALSE(later.has_value());
  EXPECT_EQ(later.error(), "audio analysis cancelled");
  EXPECT_EQ(ffmpeg_runs(), 1u);
  EXPECT_TRUE(store->cache.lock_ignoring_poison()->empty());
}

TEST_F(AnalyzeAudio, ErrorsLeaveTheStoreAsItWas) {
  const auto missing = (dir / "missing.wav").string();
  auto absent = run(R"({"path":")" + missing + R"("})");
  ASSERT_FALSE(absent.has_value());
  EXPECT_EQ(absent.error(), "audio file not found: " + missing);
  // This file exists, so it gets past the check that refused the missing one and fails one step
  // later, in ffprobe.
  const auto text = (dir / "notes.txt").string();
  std::ofstream(text) << "not audio";
  auto refused = run(R"({"path":")" + text + R"("})");
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().starts_with("ffprobe failed")) << refused.error();
  EXPECT_TRUE(store->in_flight.lock_ignoring_poison()->empty());
  EXPECT_TRUE(store->cache.lock_ignoring_poison()->empty());
  EXPECT_TRUE(progress_events().empty());
}

TEST(AudioAnalysisKey, FingerprintsPathSizeAndWriteTime) {
  // The parts are path, size and write time in nanoseconds since 1970: 1 s and 5 ns give
  // 1000000005. A time before 1970 counts as 0.
  EXPECT_EQ(audio_source_fingerprint("C:/a b/x.wav", 12, 1, 5), "C:/a b/x.wav|12|1000000005");
  EXPECT_EQ(audio_source_fingerprint("x", 0, -86400, 0), "x|0|0");
  // Beyond 64 bits of nanoseconds.
  EXPECT_EQ(audio_source_fingerprint("x", 1, 20000000000, 7), "x|1|20000000000000000007");

  TempDir dir;
  const auto path = (dir / "old.wav").string();
  std::ofstream(path) << "abc";
  // The pair is access time, then write time. The write time lies a day before 1970 plus 500 ns,
  // and the key below still gets 0 for it.
  const timespec before_1970[2] = {{-86400, 0}, {-86400, 500}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), before_1970, 0), 0);
  // Size 3 is the abc written above. The category follows the hash, so keys for one unchanged file
  // differ just after the bar.
  const auto source = "audio-" + md5_hex(path + "|3|0");
  EXPECT_EQ(audio_analysis_key(path, effects::MusicCategory::auto_detect), source + "|Auto");
  EXPECT_EQ(audio_analysis_key(path, effects::MusicCategory::hip_hop), source + "|HipHop");

  // The two times differ by 123 ns, so a key built from the access time, or from whole seconds,
  // would not match.
  const timespec later[2] = {{1700000000, 0}, {1700000000, 123}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), later, 0), 0);
  EXPECT_EQ(audio_analysis_key(path, effects::MusicCategory::rock),
            "audio-" + md5_hex(path + "|3|1700000000000000123") + "|Rock");
}

}  // namespace
}  // namespace quorvane::commands::audio
