/*
 * Checks the cache of decoded timeline audio with real FFmpeg runs: how a source file maps to a
 * cache file, how requests share a decode, which temporary files get removed, and what errors come
 * back. The tests share a fixture that puts the cache folder and a wrapper script for FFmpeg in
 * one temporary folder. Requests mostly go through ensure_timeline_audio_source, which takes the
 * fixture's state as the ledger of decodes and a runner that executes the work. The wrapper logs a
 * line before it does anything else, so counting lines tells a decode from a cache hit. Marker
 * files steer the timing: "hold" must exist before a request that should wait, and "go" must
 * follow or that decode does not end.
 */
#include "audio/timeline_playback/timeline_cache.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "audio/file_mix/file_input.h"
#include "platform/process.h"
#include "support/temp_dir.h"
#include "tools/media_tool_standin.h"
#include "late_audio_fixtures.h"

namespace quorvane::audio::timeline_playback {
namespace {

namespace fs = std::filesystem;

// Points the application cache folder into the test's folder for the test's lifetime.
class CacheHome {
public:
  explicit CacheHome(const fs::path& dir) {
    // The value is copied into a string because the setenv below may invalidate the pointer that
    // getenv returned.
    if (const char* old = std::getenv("XDG_CACHE_HOME")) old_ = old;
    ::setenv("XDG_CACHE_HOME", dir.c_str(), 1);
  }
  // An absent variable is unset again rather than set to empty, so later code sees the same
  // environment as before.
  ~CacheHome() {
    if (old_)
      ::setenv("XDG_CACHE_HOME", old_->c_str(), 1);
    else
      ::unsetenv("XDG_CACHE_HOME");
  }

private:
  std::optional<std::string> old_;
};

// An FFmpeg in the resource folder that counts its starts in "starts", waits for a file
// "go" when "hold" exists, then runs the real one.
video::SidecarLocations counting_ffmpeg(const testing::TempDir& dir) {
  fs::create_directories(dir / "bin");
  const auto script = dir / "bin" / "ffmpeg";
  // The stream is a temporary that closes at the end of this statement, so the script is complete
  // on disk before it is made executable and run. The start is logged before the wait, which lets
  // a test see a held decode as started. exec then replaces the shell, so FFmpeg's exit status
  // reaches the caller unchanged.
  std::ofstream(script) << "#!/bin/sh\necho start >> '" << (dir / "starts").string() << "'\n"
                        << "if [ -e '" << (dir / "hold").string() << "' ]; then\n"
                        << "  while [ ! -e '" << (dir / "go").string()
                        << "' ]; do sleep 0.01; done\n"
                        << "fi\nexec /usr/bin/ffmpeg \"$@\"\n";
  fs::permissions(script, fs::perms::owner_all);
  video::SidecarLocations l;
  l.resource_dir = dir / "bin";
  // No executable path and two configured paths that do not exist leave the script in the resource
  // folder as the one usable FFmpeg here, so a decode cannot slip past the count.
  l.current_executable = [] { return std::optional<fs::path>(); };
  l.configured_ffmpeg = "/nonexistent/ffmpeg";
  l.configured_ffprobe = "/nonexistent/ffprobe";
  return l;
}

// Tests also expect 0 before the first start, when the "starts" file has not been created.
std::size_t starts(const testing::TempDir& dir) {
  return testing::MediaToolStandin::lines_of((dir / "starts").string()).size();
}

// Runs the work on a new thread and blocks until its result is there, so the caller sees a plain
// synchronous call. An exception from the work would come out of get().
InstallResult run_on_thread(std::function<InstallResult()> work) {
  return std::async(std::launch::async, std::move(work)).get();
}

// The error code makes a folder that cannot be opened yield an empty list instead of an exception.
// An empty result therefore means either no files or no folder.
std::vector<fs::path> files_in(const fs::path& folder) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) found.push_back(e.path());
  return found;
}

// The file name's extension picks the format. The 48 kHz rate differs from the cache's 44.1 kHz on
// purpose of the checks, since a mere copy of the source would show up as the wrong rate.
std::string make_tone(const testing::TempDir& dir, const std::string& name, double secs = 0.5) {
  const auto path = (dir / name).string();
  testing::make_with_ffmpeg(
      {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=" + std::to_string(secs),
       path});
  return path;
}

// A test folder holding the application cache folder and the counting FFmpeg.
class TimelineAudioCache : public ::testing::Test {
protected:
  // Members are built in this order: the folder must exist before the cache variable and the
  // script that point into it. Destruction runs backwards, so the variable is restored before the
  // folder object goes.
  testing::TempDir dir;
  CacheHome home{dir / "cache"};
  TimelineAudioPreparationState state;
  video::SidecarLocations sidecars = counting_ffmpeg(dir);
};

TEST_F(TimelineAudioCache, SourceKeyIsMd5OfPathSizeAndModificationTime) {
  const auto source = (dir / "a b.wav").string();
  std::ofstream(source) << "twelve bytes";
  // A time past 2262 needs more than 64 bits of nanoseconds.
  const struct {
    // The nanoseconds are padded to nine digits when joined to the seconds: 10413792000 s and 5 ns
    // give 10413792000000000005. That is above 9223372036854775807, the largest signed 64-bit
    // value, so the key has to be computed in a wider type.
    struct timespec time;
    const char* nanos;
  } kSourceKeyTimes[] = {
      {{1'700'000'000, 123'456'789}, "1700000000123456789"},
      {{10'413'792'000, 5}, "10413792000000000005"},
  };
  // Both variables outlive the loop and hold the values of its last round, which the checks on the
  // folder and the temporary name use.
  std::optional<DecodedSourceEntry> entry;
  std::string expected;
  for (const auto& [time, nanos] : kSourceKeyTimes) {
    SCOPED_TRACE(nanos);
    // utimensat takes the access time first and the modification time second. Both get the same
    // value, and the modification time is the one in the key.
    const struct timespec times[2] = {time, time};
    ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), times, 0), 0);
    const std::string text = source + "|12|" + nanos;
    // An independent MD5 from openssl confirms the key. The text travels as "$1", so the space in
    // "a b.wav" and any shell characters stay literal, and printf adds no newline that would
    // change the hash. The -r form prints the digest first, hence the 32 characters taken below.
    auto md5 =
        platform::run_process({"sh", "-c", "printf '%s' \"$1\" | openssl md5 -r", "sh", text});
    ASSERT_TRUE(md5.has_value());
    ASSERT_EQ(md5->exit_code, 0) << md5->stderr_text;
    expected = "audio-" + md5->stdout_text.substr(0, 32);

    auto found = timeline_audio_source_cache_entry(source);
    ASSERT_TRUE(found.has_value()) << found.error();
    EXPECT_EQ(found->path, found->folder / (expected + ".wav"));
    entry = std::move(*found);
  }
  EXPECT_EQ(entry->folder, dir / "cache" / "com.quorvane.editor" / "timeline-audio");
  EXPECT_EQ(*authored_audio_cache_dir(), entry->folder / "authored-v1");
  // Before 1970 the time counts as 0.
  EXPECT_EQ(timeline_audio_source_key("x", 3, -1, 999'999'995),
            timeline_audio_source_key("x", 3, 0, 0));

  const auto temp = timeline_audio_temp_path(entry->folder, entry->path).filename().string();
  const std::string prefix = expected + "." + std::to_string(::getpid()) + ".";
  EXPECT_TRUE(temp.starts_with(prefix)) << temp;
  EXPECT_TRUE(temp.ends_with(".tmp.wav")) << temp;
  // What remains between the prefix and the 8 characters of ".tmp.wav" must be a number. The
  // separate check for empty is needed because find_first_not_of also returns npos for an empty
  // string.
  const auto ns = temp.substr(prefix.size(), temp.size() - prefix.size() - 8);
  EXPECT_FALSE(ns.empty());
  EXPECT_EQ(ns.find_first_not_of("0123456789"), std::string::npos) << ns;
  // A final path without a stem borrows the folder's name.
  EXPECT_TRUE(timeline_audio_temp_path("/f", "/f/")
                  .filename()
                  .string()
                  .starts_with("timeline-audio." + std::to_string(::getpid()) + "."));
}

TEST_F(TimelineAudioCache, MissingSourceFailsBeforeAnyFfmpeg) {
  const auto missing = (dir / "gone.wav").string();
  auto got = ensure_timeline_audio_source(state, sidecars, missing, run_on_thread);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), "audio file not found: " + missing);
  EXPECT_EQ(starts(dir), 0u);
  // One missing source fails the whole collection, even though the other one exists.
  auto all = collect_audio_source_cache_entries({make_tone(dir, "t.wav"), missing});
  ASSERT_FALSE(all.has_value());
  EXPECT_EQ(all.error(), "audio file not found: " + missing);
}

TEST_F(TimelineAudioCache, DecodesOnceAndTouchingGivesANewFileBesideTheOld) {
  const auto source = make_tone(dir, "tone.flac");

  auto first = ensure_timeline_audio_source(state, sidecars, source, run_on_thread);
  ASSERT_TRUE(first.has_value()) << first.error();
  auto again = ensure_timeline_audio_source(state, sidecars, source, run_on_thread);
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(starts(dir), 1u);
  // The cached file is 44.1 kHz stereo 16-bit PCM.
  auto probe = platform::run_process({"ffprobe", "-v", "error", "-show_entries",
                                      "stream=sample_rate,channels,codec_name", "-of", "csv=p=0",
                                      first->string()});
  ASSERT_TRUE(probe.has_value());
  EXPECT_EQ(probe->stdout_text, "pcm_s16le,44100,2\n");

  // Only the timestamp changes, not the contents, yet the key differs and so a second decode runs.
  // The old cache file is left in place.
  const struct timespec times[2] = {{1'600'000'000, 0}, {1'600'000'000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), times, 0), 0);
  auto touched = ensure_timeline_audio_source(state, sidecars, source, run_on_thread);
  ASSERT_TRUE(touched.has_value()) << touched.error();
  EXPECT_NE(*touched, *first);
  EXPECT_TRUE(fs::exists(*first));
  EXPECT_TRUE(fs::exists(*touched));
  EXPECT_EQ(starts(dir), 2u);
  // Exactly the two finished files are there, which also shows that neither decode left its
  // temporary file.
  EXPECT_EQ(files_in(first->parent_path()).size(), 2u);
}

TEST_F(TimelineAudioCache, SimultaneousRequestsShareOneFfmpeg) {
  const auto source = make_tone(dir, "tone.wav");
  // Without this the first decode could finish before the second request arrives, and the test
  // would see a plain cache hit instead of a shared decode.
  std::ofstream(dir / "hold") << "";

  auto request = [&] {
    return ensure_timeline_audio_source(state, sidecars, source, run_on_thread);
  };
  auto a = std::async(std::launch::async, request);
  auto b = std::async(std::launch::async, request);
  // Both requests are in the ledger before the decode may go on.
  auto ready = [](auto& f) {
    // A zero wait only polls. The loop below also stops when a request ends early, so a failure
    // shows up in the checks instead of spinning forever.
    return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  };
  while (state.normalization()->pending() < 2 && !ready(a) && !ready(b)) std::this_thread::yield();
  std::ofstream(dir / "go") << "";
  auto pa = a.get();
  auto pb = b.get();
  ASSERT_TRUE(pa.has_value()) << pa.error();
  ASSERT_TRUE(pb.has_value()) << pb.error();
  EXPECT_EQ(*pa, *pb);
  EXPECT_EQ(starts(dir), 1u);
  EXPECT_EQ(state.normalization()->pending(), 0u);
  EXPECT_EQ(state.normalization()->active(), 0u);
  // One finished file and no temporary one: the second request was answered with the first one's
  // result.
  EXPECT_EQ(files_in(pa->parent_path()), std::vector<fs::path>{*pa});
}

// The temporary files of decodes that the program's end cut off (a crash, a kill) go with the
// next decode into the folder; a decode still writing its file keeps it, and nothing that is
// not a decode's temporary file is touched.
TEST_F(TimelineAudioCache, ADecodeRemovesWhatCutOffDecodesLeftAndKeepsADecodeInProgress) {
  const auto first = make_tone(dir, "first.wav");
  const auto second = make_tone(dir, "second.wav", 0.3);
  auto entry = timeline_audio_source_cache_entry(first);
  ASSERT_TRUE(entry.has_value()) << entry.error();
  const fs::path folder = entry->folder;
  fs::create_directories(folder);
  const std::string hex = "0123456789abcdef0123456789abcdef";
  // A decode's temporary file is named "audio-", 32 hex digits, two numbers and ".tmp.wav", joined
  // by dots. This name fits that form, while the names kept below each break it somewhere.
  const fs::path left_behind = folder / ("audio-" + hex + ".999999.1799088588.tmp.wav");
  std::ofstream(left_behind) << "cut off";
  const fs::path outside = dir / "mine.wav";
  std::ofstream(outside) << "the person's file";
  const std::vector<fs::path> kept = {
      folder / ("audio-" + hex + ".wav"),           // a finished cache file
      folder / ("audio-" + hex + ".12.x.tmp.wav"),  // not a decode's name
      folder / ("AUDIO-" + hex + ".12.34.tmp.wav"),
      folder / "notes.tmp.wav",
  };
  for (const auto& p : kept) std::ofstream(p) << "kept";
  // The link's name does fit the form of a temporary file, so it survives because it is a link and
  // not a regular file. Its target lies outside the cache folder and must keep its contents too.
  const fs::path link = folder / ("audio-" + hex + ".7.8.tmp.wav");
  fs::create_symlink(outside, link);

  // The first decode waits in FFmpeg, its temporary file made, while the second runs.
  std::ofstream(dir / "hold") << "";
  auto held = std::async(std::launch::async, [&] {
    return ensure_timeline_audio_source(state, sidecars, first, run_on_thread);
  });
  // Let go of the first decode however the test ends, so that a failure does not wait for it.
  struct Release {
    fs::path go;
    void now() const { std::ofstream(go) << ""; }
    // release is declared after held and so is destroyed first. The future's destructor waits for
    // its task, so in the opposite order a failed ASSERT would block there with "go" never
    // written.
    ~Release() { now(); }
  } release{dir / "go"};
  // Waits for the script's log line, or for the request to end early, in which case the checks
  // below fail instead of the loop hanging.
  while (starts(dir) < 1 && held.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    std::this_thread::yield();
  }
  const std::string in_progress_prefix = entry->path.stem().string() + ".";
  auto in_progress = [&] {
    std::vector<fs::path> found;
    for (const auto& p : files_in(folder)) {
      // Both ends are needed: the finished file "audio-<hash>.wav" also starts with this prefix,
      // and other decodes' temporary files share the suffix.
      if (p.filename().string().starts_with(in_progress_prefix) &&
          p.filename().string().ends_with(".tmp.wav")) {
        found.push_back(p);
      }
    }
    return found;
  };
  // The held script has not handed over to the real FFmpeg, so this file was made by the cache
  // code before the start.
  ASSERT_EQ(in_progress().size(), 1u);
  // With "hold" gone the second decode's script goes straight to FFmpeg. A script already in its
  // wait loop looks only for "go" and stays held.
  fs::remove(dir / "hold");
  auto done = ensure_timeline_audio_source(state, sidecars, second, run_on_thread);
  ASSERT_TRUE(done.has_value()) << done.error();

  // symlink_status looks at the name itself and does not follow links.
  EXPECT_FALSE(fs::exists(fs::symlink_status(left_behind)));
  for (const auto& p : kept) EXPECT_TRUE(fs::exists(p)) << p;
  EXPECT_TRUE(fs::is_symlink(link));
  std::ifstream target(outside);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(target), {}), "the person's file");
  EXPECT_EQ(in_progress().size(), 1u);

  release.now();
  auto finished = held.get();
  ASSERT_TRUE(finished.has_value()) << finished.error();
  EXPECT_EQ(*finished, entry->path);
  EXPECT_TRUE(in_progress().empty());
  EXPECT_EQ(starts(dir), 2u);
}

// The time of the first left sample of a prepared WAV louder than half scale.
std::optional<double> first_loud_secs(const fs::path& wav) {
  file_mix::FileInput input;
  input.path = wav.string();
  input.level = {"probe", 1.0f, false};
  // ASSERT macros need a void function, so failures here are recorded with EXPECT and followed by
  // an early return.
  auto reader = file_mix::open_prepared_wav(input);
  EXPECT_TRUE(reader.has_value()) << reader.error();
  if (!reader) return std::nullopt;
  auto span = file_mix::read_input_span(*reader, reader->total_frames(), 0.0);
  EXPECT_TRUE(span.has_value()) << span.error();
  if (!span) return std::nullopt;
  const auto bytes = reader->samples();
  for (uint64_t i = 0; i < span->count; ++i) {
    int16_t left = 0;
    // A frame is 4 bytes, a 16-bit left and a 16-bit right sample, so frame i starts at byte i *
    // 4. memcpy reads it without relying on alignment. A hit at frame 22050 of a span that starts
    // at 0 returns 0.5 seconds.
    std::memcpy(&left, bytes.data() + i * 4, sizeof left);
    if (std::abs(static_cast<int>(left)) > 16384)
      return static_cast<double>(span->first + i) / 44100.0;
  }
  return std::nullopt;
}

// The decoded source runs on the file's own clock, the one its video frames are placed on:
// audio that starts after the file's start is preceded by silence, while an audio-only file
// with odd timestamps starts with its first sample.
TEST_F(TimelineAudioCache, DecodedSourceKeepsTheAudiosPlaceOnTheFilesClock) {
  const auto cases = quorvane::testing::late_audio_fixtures();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto args = c.args;
    // The fixture's arguments lack the output path, which FFmpeg expects last.
    args.push_back((dir / c.name).string());
    testing::make_with_ffmpeg(args);
    auto got =
        ensure_timeline_audio_source(state, sidecars, (dir / c.name).string(), run_on_thread);
    ASSERT_TRUE(got.has_value()) << got.error();
    auto at = first_loud_secs(*got);
    ASSERT_TRUE(at.has_value());
    // The tolerance of 2 ms is about 88 frames at 44.1 kHz.
    EXPECT_NEAR(*at, c.click_secs, 0.002);
  }
}

TEST_F(TimelineAudioCache, SourceWithoutAudioFailsWithFfmpegsMessageAndLeavesNoFile) {
  const auto video = (dir / "picture.mkv").string();
  testing::make_with_ffmpeg(
      {"-f", "lavfi", "-i", "testsrc=size=32x32:rate=5:duration=1", "-c:v", "ffv1", video});
  auto got = ensure_timeline_audio_source(state, sidecars, video, run_on_thread);
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().starts_with("ffmpeg timeline audio playback decode failed (exit Some("))
      << got.error();
  EXPECT_NE(got.error().find("matches no streams"), std::string::npos) << got.error();
  auto entry = timeline_audio_source_cache_entry(video);
  ASSERT_TRUE(entry.has_value());
  EXPECT_TRUE(files_in(entry->folder).empty());
  // The failure is not remembered: the next request decodes again.
  EXPECT_FALSE(ensure_timeline_audio_source(state, sidecars, video, run_on_thread));
  EXPECT_EQ(starts(dir), 2u);
}

// FFmpeg ends with status 0 although it could not write the end of the file, as on a full
// disk: here its writes stop at 8 KiB ("File too large"). The decode fails and nothing is
// cached, so the audio is not cut short for good; the next request decodes it whole.
TEST_F(TimelineAudioCache, ADecodeFfmpegCouldNotFinishIsNotCached) {
  const auto source = make_tone(dir, "tone.flac");
  fs::create_directories(dir / "limited");
  // ulimit counts in 512-byte blocks, so 16 gives 8192 bytes, while half a second of 44.1 kHz
  // stereo 16-bit audio needs 88200. The ignored XFSZ signal stays ignored across exec, so FFmpeg
  // gets a write error instead of being killed.
  std::ofstream(dir / "limited" / "ffmpeg")
      << "#!/bin/sh\ntrap '' XFSZ\nulimit -f 16\nexec /usr/bin/ffmpeg \"$@\"\n";
  fs::permissions(dir / "limited" / "ffmpeg", fs::perms::owner_all);
  video::SidecarLocations limited = sidecars;
  limited.resource_dir = dir / "limited";

  auto got = ensure_timeline_audio_source(state, limited, source, run_on_thread);
  ASSERT_FALSE(got.has_value());
  // The temporary name contains a process id and a number that changes from run to run, so only
  // the two ends of the message are compared.
  EXPECT_TRUE(got.error().starts_with(
      "ffmpeg timeline audio playback decode failed: could not write " + (dir / "cache").string()))
      << got.error();
  EXPECT_TRUE(got.error().ends_with(".tmp.wav: File too large")) << got.error();
  auto entry = timeline_audio_source_cache_entry(source);
  ASSERT_TRUE(entry.has_value());
  EXPECT_TRUE(files_in(entry->folder).empty());

  // The same state is used again, so this also shows that the failed decode does not block or
  // answer a later request for the same source.
  auto whole = ensure_timeline_audio_source(state, sidecars, source, run_on_thread);
  ASSERT_TRUE(whole.has_value()) << whole.error();
  auto probe = platform::run_process({"ffprobe", "-v", "error", "-show_entries", "format=duration",
                                      "-of", "csv=p=0", whole->string()});
  ASSERT_TRUE(probe.has_value());
  EXPECT_EQ(probe->stdout_text, "0.500000\n");
}

TEST_F(TimelineAudioCache, FailedTaskIsAnsweredAndLeavesTheLedgerEmpty) {
  const auto source = make_tone(dir, "tone.wav");
  // This runner drops the work without calling it, as a cancelled task would. The request must
  // still return the runner's error and clear its own ledger entry, or later requests for this
  // file would wait on a decode that does not exist.
  auto got = ensure_timeline_audio_source(
      state, sidecars, source, [](std::function<InstallResult()>) -> InstallResult {
        return std::unexpected(std::string(kTimelineAudioWorkerFailed) + "task was cancelled");
      });
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), "timeline audio playback worker failed: task was cancelled");
  EXPECT_EQ(state.normalization()->pending(), 0u);
  EXPECT_EQ(state.normalization()->active(), 0u);
  EXPECT_EQ(starts(dir), 0u);
}

TEST_F(TimelineAudioCache, InstallSkipsAnExistingFileAndReportsAFailedRename) {
  const auto source = make_tone(dir, "tone.wav");
  const auto ffmpeg = dir / "bin" / "ffmpeg";
  const auto existing = dir / "existing.wav";
  std::ofstream(existing) << "installed by another run";
  struct Case {
    fs::path final_path;
    std::string error;  // empty: success
  };
  const Case cases[] = {
      {existing, ""},
      {dir / "no-folder" / "x.wav", "could not install timeline audio playback cache " +
                                        (dir / "no-folder" / "x.wav").string() +
                                        ": No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.final_path);
    // Each case has its own final path, so each join finds no earlier request and becomes the
    // leader, the one that installs.
    auto ticket = join_audio_normalization(state, c.final_path);
    ASSERT_TRUE(ticket.has_value());
    ASSERT_TRUE(ticket->leader());
    // The temporary file goes into the existing test folder, so in the second case the decode
    // succeeds and the rename into the missing folder is what fails.
    const auto temp = timeline_audio_temp_path(dir.path(), c.final_path);
    auto got = install_timeline_audio_source(*ticket, c.final_path, ffmpeg, source, temp);
    // The ticket is completed on success and on failure alike, so requests that wait on it get an
    // answer either way.
    EXPECT_TRUE(ticket->completed());
    if (c.error.empty())
      EXPECT_TRUE(got.has_value()) << got.error();
    else
      EXPECT_EQ(got.error(), c.error);
    EXPECT_FALSE(fs::exists(temp));
  }
  EXPECT_EQ(starts(dir), 1u);  // only the second case decoded
  EXPECT_EQ(state.normalization()->active(), 0u);
}

}  // namespace
}  // namespace quorvane::audio::timeline_playback
