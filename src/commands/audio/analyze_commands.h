#pragma once
// `analyze_audio` {path, musicCategory?}: the offline analysis of a media file, answered
// from the process's analysis store when the same file (same path, size and last-write
// time) was analysed with the same category before, otherwise run on the blocking pool.
// A newer request for the same path or key cancels the older one, which answers "audio
// analysis cancelled". A fresh result is followed by one progress event of fraction 1.0; a
// cached one sends none.
//
// Every request holds a run of `AudioAnalysisRuns` while its task and its analysis job work.
// At exit `stop_audio_analyses_for_exit` cancels the running ones and waits for them to end,
// so that no analysis still reads FFmpeg's output or sends progress while the process tears
// down what they use; a request after that answers "audio analysis cancelled" at once.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <string>
#include <string_view>

#include "effects/shared/enumerations.h"
#include "shell/app_exit.h"
#include "shell/dispatcher.h"
#include "state/audio_analysis/audio_analysis_store.h"
#include "video/sidecar.h"

namespace quorvane::commands::audio {

inline constexpr std::string_view kAudioAnalysisProgressEvent = "quorvane:audio-analysis-progress";
inline constexpr std::string_view kAnalysisWorkerFailedPrefix = "audio analysis worker failed: ";
// How long the exit waits for running analyses to end before it goes on without them.
inline constexpr std::chrono::milliseconds kAudioAnalysisExitWait{5000};

// The requests of `analyze_audio` that are still working.
class AudioAnalysisRuns : public std::enable_shared_from_this<AudioAnalysisRuns> {
public:
  class Run;
  // A run for a new request; none once the runs were stopped.
  std::shared_ptr<Run> enter();
  // Cancels every run (and every later one's analysis at once), then waits at most `bound`
  // until none is left; true when none is.
  bool stop(std::chrono::milliseconds bound);
  std::size_t running() const;

private:
  void watch(Run& run, const state::audio_analysis::AnalysisCancelToken& token);
  void leave(Run& run);

  mutable std::mutex mutex_;
  std::condition_variable ended_;
  std::unordered_set<Run*> runs_;
  bool stopped_ = false;
};

class AudioAnalysisRuns::Run {
public:
  explicit Run(std::shared_ptr<AudioAnalysisRuns> owner) : owner_(std::move(owner)) {}
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;
  ~Run() {
    if (owner_) owner_->leave(*this);
  }
  // The run's analysis stops with `token`, which a stop of the runs sets.
  void watch(const state::audio_analysis::AnalysisCancelToken& token) { owner_->watch(*this, token); }

private:
  friend class AudioAnalysisRuns;
  std::shared_ptr<AudioAnalysisRuns> owner_;
  state::audio_analysis::AnalysisCancelToken token_;
};

// The process's runs, which the command uses unless told otherwise.
std::shared_ptr<AudioAnalysisRuns> managed_audio_analysis_runs();

// The exit's share: stops the process's runs within `bound`; true when none is left.
bool stop_audio_analyses_for_exit(std::chrono::milliseconds bound = kAudioAnalysisExitWait);

struct AnalyzeAudioServices {
  std::shared_ptr<state::audio_analysis::AudioAnalysisStore> store =
      state::audio_analysis::managed_audio_analysis_store();
  std::shared_ptr<shell::ShellFramework> events;  // none: progress is not sent
  std::shared_ptr<AudioAnalysisRuns> runs = managed_audio_analysis_runs();
  quorvane::video::SidecarLocations sidecars = quorvane::video::default_sidecar_locations();
};

// "path|size|mtime": the last-write time in nanoseconds since 1970, 0 before it.
std::string audio_source_fingerprint(std::string_view path, std::uint64_t size,
                                     std::int64_t mtime_secs, std::int64_t mtime_nanos);
// "audio-" + the lower-case hex MD5 of the file's fingerprint, "|", the category's key name;
// "audio file not found: " + path when the file's metadata cannot be read.
std::expected<std::string, std::string> audio_analysis_key(const std::string& path,
                                                           effects::MusicCategory category);

void register_analyze_audio_command(shell::Dispatcher& dispatcher, AnalyzeAudioServices services);

}  // namespace quorvane::commands::audio
