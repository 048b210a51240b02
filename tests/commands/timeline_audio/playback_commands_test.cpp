// prepare_timeline_audio_playback_source and release_timeline_audio_playback_source through
// the dispatcher, with the real FFmpeg on files it made, and the drain of every lease.
#include "commands/timeline_audio/playback_commands.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio/file_mix/file_input.h"
#include "json/nlohmann.h"
#include "platform/process.h"
#include "shell/dispatcher.h"
#include "support/audio_cache_home.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace quorvane::commands::timeline_audio {
namespace {

namespace fs = std::filesystem;
namespace tp = quorvane::audio::timeline_playback;
using nlohmann::json;

// Valid envelope in the object form, used by most tests. Its array form lists the values in this
// order: 0.5, 1.5, 0.5, null, 0.25, 0.25.
const json kEnvelope = {{"clipStartSec", 0.5}, {"clipEndSec", 1.5}, {"fadeStartSec", 0.5},
                        {"fadeEndSec", nullptr}, {"fadeInSec", 0.25}, {"fadeOutSec", 0.25}};

// A test folder holding the application cache folder and a resource folder "bin" whose FFmpeg
// counts its starts in "starts" and runs the real one.
class PlaybackFixture {
public:
  // The folder "bin" must exist before the counting script is written into it. The services share
  // state_ with the fixture, so tests can look at the ledger behind the commands.
  PlaybackFixture() {
    fs::create_directories(dir_ / "bin");
    testing::write_counting_ffmpeg(dir_ / "bin" / "ffmpeg", dir_ / "starts");
    services_.state = state_;
    services_.sidecars.resource_dir = dir_ / "bin";
    // No executable folder and configured paths that do not exist leave the resource folder as the
    // one usable place for FFmpeg, so the starts are counted.
    services_.sidecars.current_executable = [] { return std::optional<fs::path>(); };
    services_.sidecars.configured_ffmpeg = "/nonexistent/ffmpeg";
    services_.sidecars.configured_ffprobe = "/nonexistent/ffprobe";
  }

  std::string tone(const std::string& name, double secs) {
    return testing::make_tone(dir_ / name, secs);
  }
  std::size_t ffmpeg_starts() const { return testing::line_count(dir_ / "starts"); }

  shell::CommandResult call(const std::string& name, const json& args) {
    return call_text(name, args.dump());
  }
  // The arguments exactly as written, for texts a parsed value cannot hold.
  shell::CommandResult call_text(const std::string& name, const std::string& args) {
    // Each call registers the commands on a new dispatcher, so what lasts from one call to the
    // next is the shared state and the files on disk.
    shell::Dispatcher dispatcher;
    register_timeline_audio_playback_commands(dispatcher, services_);
    std::promise<shell::CommandResult> done;
    shell::Invoke invoke{name, "main", args,
                         shell::Resolver([&](shell::CommandResult r) { done.set_value(std::move(r)); })};
    EXPECT_TRUE(dispatcher.dispatch_command(invoke));
    // Blocks until the resolver sets the promise. There is no time limit here, so a command that
    // never answers hangs the test.
    return done.get_future().get();
  }

  // The envelope and the lease are JSON values so that a test can pass null for either; a null
  // path is not possible here.
  shell::CommandResult prepare(const std::string& path, const json& envelope, const json& lease) {
    return call("prepare_timeline_audio_playback_source",
                {{"path", path}, {"envelope", envelope}, {"leaseId", lease}});
  }
  shell::CommandResult release(const std::string& lease) {
    return call("release_timeline_audio_playback_source", {{"leaseId", lease}});
  }
  // Takes the lease straight from the state instead of through a command; value() throws if the
  // ledger refuses.
  std::string reserve() { return state_->reserve_lease().value(); }

  fs::path cache() const { return dir_ / "cache" / "com.quorvane.editor" / "timeline-audio"; }
  fs::path authored() const { return cache() / "authored-v1"; }

  // Declaration order matters: cache_home_ is built from dir_, and members are destroyed in
  // reverse, so the folder outlives the cache setting, the state and the services.
  testing::TempDir dir_;
  testing::CacheHome cache_home_{dir_ / "cache"};
  std::shared_ptr<tp::TimelineAudioPreparationState> state_ =
      std::make_shared<tp::TimelineAudioPreparationState>();
  PlaybackServices services_;
};

// Needs a result that holds an answer, so callers assert has_value() first.
json answer_json(const shell::CommandResult& r) { return json::parse(r->json); }

// An unexpected success becomes a text that matches none of the expected errors, so the comparison
// fails and prints the answer.
std::string error_of(const shell::CommandResult& r) { return r ? "(answered " + r->json + ")" : r.error(); }

// The WAV's facts as soxi reports them: rate, channels, bits and frames.
std::string soxi(const std::string& path) {
  // soxi runs once for each flag and the first output line is kept, followed by a space. The
  // result therefore ends in a space, as the expected texts do; a run that could not start adds "?
  // ".
  std::string facts;
  for (const char* flag : {"-r", "-c", "-b", "-s"}) {
    auto run = platform::run_process({"soxi", flag, path});
    EXPECT_TRUE(run.has_value() && run->exit_code == 0);
    facts += run ? run->stdout_text.substr(0, run->stdout_text.find('\n')) + " " : "? ";
  }
  return facts;
}

TEST(TimelineAudioPlayback, RawPreparationAnswersTheDecodedSourceOnce) {
  PlaybackFixture f;
  const auto source = f.tone("tone.flac", 2.0);
  auto first = f.prepare(source, nullptr, nullptr);
  ASSERT_TRUE(first.has_value()) << first.error();
  const auto j = answer_json(first);
  // Key order is checked on the raw text because the parsed object sorts its keys, which would put
  // "leaseId" before "path".
  EXPECT_EQ(first->json.substr(0, 8), "{\"path\":");
  EXPECT_TRUE(j["leaseId"].is_null());
  const fs::path path = j["path"].get<std::string>();
  EXPECT_EQ(path.parent_path(), f.cache());
  EXPECT_TRUE(path.filename().string().starts_with("audio-"));
  // Two seconds at 44100 frames a second are 88200 frames.
  EXPECT_EQ(soxi(path), "44100 2 16 88200 ");
  // Leaves out the envelope and the lease altogether, which must answer the same as passing null
  // for both. The start count of one below shows that the decoded file was reused.
  auto second = f.call("prepare_timeline_audio_playback_source", {{"path", source}});
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_EQ(answer_json(second), j);
  EXPECT_EQ(f.ffmpeg_starts(), 1u);
}

TEST(TimelineAudioPlayback, AuthoredPreparationRendersUnderItsLeaseUntilReleased) {
  PlaybackFixture f;
  const auto source = f.tone("tone.ogg", 2.0);
  const auto lease = f.reserve();
  // An array envelope is read like the object.
  auto prepared = f.prepare(source, json::array({0.5, 1.5, 0.5, nullptr, 0.25, 0.25}), lease);
  ASSERT_TRUE(prepared.has_value()) << prepared.error();
  const auto j = answer_json(prepared);
  EXPECT_EQ(j["leaseId"], lease);
  const fs::path path = j["path"].get<std::string>();
  EXPECT_EQ(path.parent_path(), f.authored());
  EXPECT_TRUE(path.filename().string().starts_with("authored-"));
  // The name carries 32 characters between "authored-" and ".wav", 45 in all.
  EXPECT_EQ(path.filename().string().size(), std::string("authored-.wav").size() + 32);
  // The envelope covers 0.5 to 1.5 seconds, yet the rendered file keeps the full two seconds of
  // the source: 88200 frames.
  EXPECT_EQ(soxi(path), "44100 2 16 88200 ");

  // Another lease with the same envelope (object form) answers the same file at once.
  auto again = f.prepare(source, kEnvelope, f.reserve());
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(answer_json(again)["path"], j["path"]);
  EXPECT_EQ(f.ffmpeg_starts(), 1u);

  // The lease binds once.
  EXPECT_EQ(error_of(f.prepare(source, kEnvelope, lease)), "Audio preparation lease is already bound");
  // The refused second binding neither drops the lease nor adds one: the first lease and the one
  // reserved for the repeat remain.
  EXPECT_EQ(f.state_->lease_count(), 2u);

  // Releasing is repeatable: an id that was issued and is already retired still answers true, and
  // the second round must not touch the other lease.
  for (int i = 0; i < 2; ++i) {
    auto released = f.release(lease);
    ASSERT_TRUE(released.has_value()) << released.error();
    EXPECT_EQ(released->json, "true");
  }
  EXPECT_EQ(f.state_->lease_count(), 1u);
  EXPECT_EQ(error_of(f.prepare(source, kEnvelope, lease)), "Audio source preparation lease retired");
  // Two leases were issued, so only numbers 1 and 2 belong to this instance. 0 and 3 are out of
  // range, "01" and "+1" are not the exact spelling of 1, and "another" is a different instance
  // key. These answer false, not an error.
  const auto key = f.state_->instance_key();
  for (const auto& other : std::vector<std::string>{"no colon", key + ":0", key + ":3",
                                                    key + ":01", key + ":+1", "another:1"}) {
    auto released = f.release(other);
    ASSERT_TRUE(released.has_value()) << released.error();
    EXPECT_EQ(released->json, "false") << other;
  }
}

// Another editor sharing the cache spares the files this one's leases hold: the rendered file
// and the one found already rendered stay locked until their leases are released.
TEST(TimelineAudioPlayback, AuthoredFilesAreHeldWhileTheirLeasesLive) {
  PlaybackFixture f;
  const auto source = f.tone("tone.ogg", 2.0);
  const auto rendered_by = f.reserve();
  const auto found_by = f.reserve();
  auto prepared = f.prepare(source, kEnvelope, rendered_by);
  ASSERT_TRUE(prepared.has_value()) << prepared.error();
  const fs::path path = answer_json(prepared)["path"].get<std::string>();
  // Tries the lock as another process would. flock locks belong to the open file description, so a
  // fresh open conflicts with a lock held elsewhere in this same process. LOCK_NB makes it answer
  // at once, and closing the descriptor gives up a lock it did get.
  auto taken_by_a_prune = [&] {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const bool taken = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (fd >= 0) ::close(fd);
    return taken;
  };
  EXPECT_FALSE(taken_by_a_prune());
  ASSERT_TRUE(f.prepare(source, kEnvelope, found_by).has_value());
  ASSERT_TRUE(f.release(rendered_by).has_value());
  EXPECT_FALSE(taken_by_a_prune());  // the other lease holds it still
  ASSERT_TRUE(f.release(found_by).has_value());
  // After the last release the file may be unlocked or already pruned. The probe also answers
  // false when the file cannot be opened, so a missing file needs its own check.
  EXPECT_TRUE(taken_by_a_prune() || !fs::exists(path));
}

TEST(TimelineAudioPlayback, RefusalsBeforeBindingLeaveTheLeaseAsItWas) {
  PlaybackFixture f;
  const auto source = f.tone("tone.wav", 1.0);
  const auto lease = f.reserve();
  json invalid = kEnvelope;
  invalid["clipEndSec"] = 0.25;  // before the clip's start
  struct Case {
    std::string name;
    std::string path;
    json envelope;
    json lease;
    std::string error;
  };
  // Each row breaks one rule. Only one lease has been issued, so number 9 carries the right
  // instance key but was never handed out.
  const std::vector<Case> cases = {
      {"lease without envelope", source, nullptr, lease,
       "Raw audio preparation must not reserve an authored lease"},
      {"invalid envelope", source, invalid, lease, "Invalid authored audio envelope"},
      {"envelope without lease", source, kEnvelope, nullptr,
       "Authored audio preparation requires its exact lease"},
      {"missing source", (f.dir_ / "missing.wav").string(), kEnvelope, lease,
       "audio file not found: " + (f.dir_ / "missing.wav").string()},
      {"never issued", source, kEnvelope, f.state_->instance_key() + ":9",
       "Audio source preparation lease retired"},
  };
  // The rows share one fixture and one lease, so a refusal that bound or retired the lease would
  // also show up in the rows after it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_of(f.prepare(c.path, c.envelope, c.lease)), c.error);
  }
  EXPECT_EQ(f.ffmpeg_starts(), 0u);
  EXPECT_EQ(f.state_->lease_count(), 1u);
  // Preparing under the same lease is the real proof that the refusals left it unbound, since a
  // lease binds only once.
  auto prepared = f.prepare(source, kEnvelope, lease);
  ASSERT_TRUE(prepared.has_value()) << prepared.error();
}

// The envelope is read from the argument text: a key written twice (which a parsed value
// would quietly keep once) is refused before anything is bound or decoded, while the array
// form still reads.
TEST(TimelineAudioPlayback, AnEnvelopeKeyWrittenTwiceIsRefusedBeforeBinding) {
  PlaybackFixture f;
  const auto source = f.tone("tone.wav", 1.0);
  const auto lease = f.reserve();
  // The argument object is left open after "envelope":, so each text below adds its envelope and
  // the closing brace.
  const std::string head = R"({"path":)" + json(source).dump() + R"(,"leaseId":)" +
                           json(lease).dump() + R"(,"envelope":)";
  // The six fields come without braces so that a repeated key can be put before or after them. The
  // first text gives clipStartSec as 0.75 and then 0.5; the second gives fadeEndSec as null and
  // then 1.0.
  const std::string six = R"("clipStartSec":0.5,"clipEndSec":1.5,"fadeStartSec":0.5,)"
                          R"("fadeEndSec":null,"fadeInSec":0.25,"fadeOutSec":0.25)";
  const std::string prefix =
      "invalid args `envelope` for command `prepare_timeline_audio_playback_source`: ";
  for (const std::string& repeated :
       {R"({"clipStartSec":0.75,)" + six + "}", "{" + six + R"(,"fadeEndSec":1.0})"}) {
    SCOPED_TRACE(repeated);
    const auto twice = f.call_text("prepare_timeline_audio_playback_source", head + repeated + "}");
    ASSERT_FALSE(twice.has_value()) << twice->json;
    EXPECT_TRUE(twice.error().starts_with(prefix + "duplicate field `")) << twice.error();
  }
  EXPECT_EQ(f.ffmpeg_starts(), 0u);
  auto short_array = f.call_text("prepare_timeline_audio_playback_source", head + "[0.5,1.5]}");
  EXPECT_EQ(error_of(short_array),
            prefix + "invalid length 2, expected struct AuthoredAudioEnvelope with 6 elements");
  EXPECT_EQ(f.state_->lease_count(), 1u);
  // The lease is still unbound: the array form of the same envelope prepares under it.
  auto prepared =
      f.call_text("prepare_timeline_audio_playback_source", head + "[0.5,1.5,0.5,null,0.25,0.25]}");
  ASSERT_TRUE(prepared.has_value()) << prepared.error();
  // The object form under a new lease must give the same path, so the written form of the envelope
  // has no part in choosing the file.
  EXPECT_EQ(answer_json(prepared)["path"],
            answer_json(f.prepare(source, kEnvelope, f.reserve()))["path"]);
}

// The file exists, so the request gets past the missing-source check and binds the lease; the
// failure then comes from FFmpeg itself.
TEST(TimelineAudioPlayback, FailureAfterBindingRetiresTheLeaseAndAnswersThePreparationsError) {
  PlaybackFixture f;
  const auto not_audio = (f.dir_ / "notes.wav").string();
  std::ofstream(not_audio) << "not audio at all";
  const auto lease = f.reserve();
  const auto failed = error_of(f.prepare(not_audio, kEnvelope, lease));
  EXPECT_TRUE(failed.starts_with("ffmpeg timeline audio playback decode failed (exit Some(")) << failed;
  EXPECT_EQ(f.state_->lease_count(), 0u);
  // The failure has already retired the lease, so a later release still answers true, while
  // preparing again under it is refused even with a good source.
  auto released = f.release(lease);
  ASSERT_TRUE(released.has_value()) << released.error();
  EXPECT_EQ(released->json, "true");
  EXPECT_EQ(error_of(f.prepare(f.tone("tone.wav", 1.0), kEnvelope, lease)),
            "Audio source preparation lease retired");
  // Holds both when the folder was never made and when it is there but empty: a failed preparation
  // leaves no file behind.
  EXPECT_FALSE(fs::exists(f.authored()) && !fs::is_empty(f.authored()));
}

TEST(TimelineAudioPlayback, SourceChangedDuringPreparationRetiresTheLease) {
  PlaybackFixture f;
  const auto source = f.tone("tone.wav", 1.0);
  // The source is touched after its first look, before the decode looks again.
  f.services_.ensure_source = [source](const auto& state, const auto& sidecars, auto path,
                                       const auto& run) {
    // The first entry sets the access time to now, the second sets the modification time to
    // 1,000,000 seconds after the epoch, which cannot equal that of a tone made a moment ago.
    const timespec times[2] = {{0, UTIME_NOW}, {1'000'000, 0}};
    EXPECT_EQ(::utimensat(AT_FDCWD, source.c_str(), times, 0), 0);
    return tp::ensure_timeline_audio_source(state, sidecars, path, run);
  };
  EXPECT_EQ(error_of(f.prepare(source, kEnvelope, f.reserve())),
            "Audio source changed during playback preparation");
  EXPECT_EQ(f.state_->lease_count(), 0u);
}

// Leaves the preparation ledger poisoned, as a holder that left by exception does.
void poison(tp::TimelineAudioPreparationState& state) {
  // Adds a lease of its own to the ledger, so lease counts taken after this call would include it.
  auto id = state.reserve_lease().value();
  auto bound = state.bind_lease(id, "/nowhere/poison.wav").value();
  // The exception passes through while_current and reaches the caller. Later tasks that use the
  // ledger then fail with "timeline audio preparation ledger", the text the tests below expect
  // after each prefix.
  EXPECT_THROW((void)state.while_current(bound, bound.cache_path,
                                         [] { throw std::runtime_error("holder failed"); }),
               std::runtime_error);
}

TEST(TimelineAudioPlayback, ATaskThatThrowsAnswersItsRowsPrefix) {
  {
    SCOPED_TRACE("decode task");
    PlaybackFixture f;
    f.services_.ensure_source = [](const auto&, const auto&, auto,
                                   const tp::InstallRunner& run) -> std::expected<fs::path, std::string> {
      // The throwing install goes through the runner the command supplies, because it is the
      // runner that must turn the exception into an error with the decode prefix.
      auto r = run([]() -> tp::InstallResult { throw std::runtime_error("decoder gone"); });
      if (!r) return std::unexpected(r.error());
      return fs::path();
    };
    EXPECT_EQ(error_of(f.prepare(f.tone("tone.wav", 1.0), nullptr, nullptr)),
              "timeline audio playback worker failed: decoder gone");
  }
  {
    // The render's ledger is poisoned after binding: the render task throws, and so does the
    // retirement after it, whose failure is not what the command answers.
    SCOPED_TRACE("render task");
    PlaybackFixture f;
    f.services_.ensure_source = [shared = f.state_](const auto& state, const auto& sidecars,
                                                    auto path, const auto& run) {
      // The decode finishes before the ledger is poisoned, so the first step to meet the poison is
      // the render.
      auto decoded = tp::ensure_timeline_audio_source(state, sidecars, path, run);
      poison(*shared);
      return decoded;
    };
    EXPECT_EQ(error_of(f.prepare(f.tone("tone.wav", 1.0), kEnvelope, f.reserve())),
              "authored audio playback worker failed: timeline audio preparation ledger");
  }
  {
    SCOPED_TRACE("retirement task");
    PlaybackFixture f;
    // The lease is reserved before the ledger is poisoned, so the release is the step that fails.
    const auto lease = f.reserve();
    poison(*f.state_);
    EXPECT_EQ(error_of(f.release(lease)),
              "audio source retirement failed: timeline audio preparation ledger");
  }
}

TEST(TimelineAudioPlayback, DrainRetiresEveryLeaseAndPrunesTheAuthoredFolder) {
  PlaybackFixture f;
  const auto source = f.tone("tone.wav", 1.0);
  // One lease gets bound to a rendered file and the other stays merely reserved, so the drain is
  // checked on both kinds.
  const auto bound = f.reserve();
  const auto reserved = f.reserve();
  auto prepared = f.prepare(source, kEnvelope, bound);
  ASSERT_TRUE(prepared.has_value()) << prepared.error();
  for (int i = 0; i < 4; ++i) {
    const auto old = f.authored() / ("authored-old" + std::to_string(i) + ".wav");
    std::ofstream(old) << "old";
    // The files date from 10, 9, 8 and 7 hours ago, so each is older than the clip just rendered.
    fs::last_write_time(old, fs::file_time_type::clock::now() - std::chrono::hours(10 - i));
  }
  release_all_timeline_audio_leases(f.state_);
  EXPECT_EQ(f.state_->lease_count(), 0u);
  // Of the five unreferenced files (the clip included, now the newest) three stay.
  auto wavs = [&] {
    std::size_t n = 0;
    // The comparison adds 1 for a .wav file and 0 for anything else, so other files in the folder
    // do not disturb the count.
    for (const auto& e : fs::directory_iterator(f.authored())) n += e.path().extension() == ".wav";
    return n;
  };
  // Polled because the pruning may still be going on when the drain call returns, whereas the
  // lease count is already zero by then.
  EXPECT_TRUE(test_support::eventually([&] { return wavs() == 3; })) << wavs();
  EXPECT_TRUE(fs::exists(answer_json(prepared)["path"].get<std::string>()));
  // Both ids stay known as retired after the drain, so a late prepare is refused instead of
  // binding again.
  for (const auto& id : {bound, reserved}) {
    EXPECT_EQ(error_of(f.prepare(source, kEnvelope, id)), "Audio source preparation lease retired");
  }
}

}  // namespace
}  // namespace quorvane::commands::timeline_audio
