/*
 * Answers `analyze_audio` from the store or by a fresh analysis. The command handler reads the
 * arguments, enters a run and hands the work to the blocking pool; there `analyze` builds the key,
 * claims it in the store, looks for a cached result and otherwise runs the job and publishes what
 * it gives. The claim's cancel token links the store and the runs: the run keeps it so that `stop`
 * can set it. `AudioAnalysisRuns` guards its set, its flag and the runs' tokens with one mutex.
 */
#include "commands/audio/analyze_commands.h"

#include <sys/stat.h>

#include <utility>

#include "audio/analysis/offline_analysis.h"
#include "audio/digest.h"
#include "shell/blocking_pool.h"
#include "shell/liveness.h"

namespace quorvane::commands::audio {

namespace store_ops = state::audio_analysis;
using quorvane::audio::analysis::AudioAnalysisJob;
using quorvane::audio::analysis::AudioAnalysisResult;

namespace {

shell::CommandResult answer(const AudioAnalysisResult& result) {
  return shell::Answer::from_json_text(
      quorvane::audio::analysis::audio_analysis_result_json(result));
}

shell::CommandResult analyze(const AnalyzeAudioServices& services,
                             const std::shared_ptr<AudioAnalysisRuns::Run>& run,
                             const std::string& path, effects::MusicCategory category) {
  // The tools are looked up before the store, so a missing one fails the request even when a
  // cached result exists.
  auto ffmpeg =
      quorvane::video::resolve_sidecar_path(services.sidecars, quorvane::video::kFfmpegFileName);
  if (!ffmpeg) return std::unexpected(std::string("bundled ffmpeg not found"));
  auto ffprobe =
      quorvane::video::resolve_sidecar_path(services.sidecars, quorvane::video::kFfprobeFileName);
  if (!ffprobe) return std::unexpected(std::string("bundled ffprobe not found"));
  auto key = audio_analysis_key(path, category);
  if (!key) return std::unexpected(std::move(key.error()));

  auto& store = *services.store;
  // The claim comes before the lookup, and its flag goes to the run at once, so a stop can cancel
  // from here on.
  auto flag = store_ops::register_audio_analysis_claim(store, *key, path);
  run->watch(flag);
  if (auto cached = store_ops::lookup_audio_analysis(store, *key)) {
    // `Release` below is not built yet, so this way out gives the claim back itself.
    store_ops::release_audio_analysis_claim(store, *key, flag);
    return answer(*cached);
  }

  AudioAnalysisJob job;
  if (auto events = services.events) {
    job.progress = [events](const std::string& media_path, double fraction) {
      (void)shell::emit_audio_analysis_progress(*events, kAudioAnalysisProgressEvent, media_path,
                                                fraction);
    };
  }
  job.sidecars = services.sidecars;
  job.ffprobe_path = ffprobe->string();
  job.media_path = path;
  job.ffmpeg_path = ffmpeg->string();
  job.cancel_flag = flag;
  job.requested_category = category;
  auto outcome = shell::run_blocking<AudioAnalysisResult>(
      kAnalysisWorkerFailedPrefix,
      // The job holds the run too: it ends only when the job has let go of what it uses.
      [job = std::move(job), run] { return quorvane::audio::analysis::analyze_audio_file(job); });

  // Every way out gives up this request's claim (only while it still holds it).
  struct Release {
    store_ops::AudioAnalysisStore& store;
    const std::string& key;
    const store_ops::AnalysisCancelToken& flag;
    ~Release() { store_ops::release_audio_analysis_claim(store, key, flag); }
  } release{store, *key, flag};
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  const std::string cancelled(quorvane::audio::analysis::kAnalysisCancelledText);
  // A job that finished although it was cancelled is dropped here, before it can be published.
  if (flag->load()) return std::unexpected(cancelled);
  auto shared = store_ops::publish_audio_analysis(store, *key, flag, std::move(*outcome));
  if (!shared) return std::unexpected(cancelled);
  if (services.events)
    (void)shell::emit_audio_analysis_progress(*services.events, kAudioAnalysisProgressEvent, path,
                                              1.0);
  return answer(*shared);
}

}  // namespace

std::shared_ptr<AudioAnalysisRuns::Run> AudioAnalysisRuns::enter() {
  // Needs this object to be owned by a shared_ptr. `run` is declared before `lock`, so on the way
  // out the mutex is free again before a `Run` is destroyed and `leave` takes it.
  auto run = std::make_shared<Run>(shared_from_this());
  std::lock_guard lock(mutex_);
  if (stopped_) {
    run->owner_ = nullptr;  // never counted, so it has nothing to leave
    return nullptr;
  }
  runs_.insert(run.get());
  return run;
}

void AudioAnalysisRuns::watch(Run& run, const state::audio_analysis::AnalysisCancelToken& token) {
  std::lock_guard lock(mutex_);
  run.token_ = token;
  // A stop that came between `enter` and this call found no token to set, so it is caught up here.
  if (stopped_ && token) token->store(true);
}

// Called from the destructor of `Run`, so the raw pointer leaves the set while the object still
// exists; `stop` may then follow each pointer under the mutex.
void AudioAnalysisRuns::leave(Run& run) {
  std::lock_guard lock(mutex_);
  runs_.erase(&run);
  if (runs_.empty()) ended_.notify_all();
}

bool AudioAnalysisRuns::stop(std::chrono::milliseconds bound) {
  std::unique_lock lock(mutex_);
  stopped_ = true;
  for (Run* run : runs_)
    if (run->token_) run->token_->store(true);
  // Waiting frees the mutex, without which `leave` could never empty the set. With no runs it
  // returns true at once; when `bound` passes first it returns false and the runs go on.
  return ended_.wait_for(lock, bound, [this] { return runs_.empty(); });
}

std::size_t AudioAnalysisRuns::running() const {
  std::lock_guard lock(mutex_);
  return runs_.size();
}

std::shared_ptr<AudioAnalysisRuns> managed_audio_analysis_runs() {
  static const auto runs = std::make_shared<AudioAnalysisRuns>();
  return runs;
}

bool stop_audio_analyses_for_exit(std::chrono::milliseconds bound) {
  return managed_audio_analysis_runs()->stop(bound);
}

std::string audio_source_fingerprint(std::string_view path, std::uint64_t size,
                                     std::int64_t mtime_secs, std::int64_t mtime_nanos) {
  std::string text(path);
  text += '|';
  text += std::to_string(size);
  text += '|';
  text += quorvane::audio::file_time_nanos_text(mtime_secs, mtime_nanos);
  return text;
}

std::expected<std::string, std::string> audio_analysis_key(const std::string& path,
                                                           effects::MusicCategory category) {
  struct stat facts {};
  // `c_str()` would end at an embedded NUL and `stat` would look at another, shorter path, so such
  // a path is refused first.
  if (path.find('\0') != std::string::npos || ::stat(path.c_str(), &facts) != 0)
    return std::unexpected("audio file not found: " + path);
  // Size and last-write time are part of the hashed text, so a rewritten file normally gets a new
  // key; the path is too, so two names of one file get two keys.
  const auto fingerprint = audio_source_fingerprint(path, static_cast<std::uint64_t>(facts.st_size),
                                                    facts.st_mtim.tv_sec, facts.st_mtim.tv_nsec);
  std::string key = "audio-" + quorvane::audio::md5_lower_hex(fingerprint);
  key += '|';
  key += effects::music_category_key_name(category);
  return key;
}

void register_analyze_audio_command(shell::Dispatcher& dispatcher, AnalyzeAudioServices services) {
  auto shared = std::make_shared<const AnalyzeAudioServices>(std::move(services));
  (void)dispatcher.register_deferred(
      "analyze_audio", [shared](shell::CommandCall& call, shell::Resolver resolver) {
        auto path = call.text("path");
        if (!path) return (void)resolver.resolve(std::unexpected(std::move(path.error())));
        auto category = call.optional_arg<effects::MusicCategory>("musicCategory");
        if (!category) return (void)resolver.resolve(std::unexpected(std::move(category.error())));
        // Entered before the task is queued, so a stop also waits for requests that have not begun
        // to work.
        auto run = shared->runs->enter();
        if (!run)
          return (void)resolver.resolve(
              std::unexpected(std::string(quorvane::audio::analysis::kAnalysisCancelledText)));
        // The task's run ends once it has answered and let go of its arguments.
        shell::answer_from_blocking_pool(
            std::move(resolver), std::string(kAnalysisWorkerFailedPrefix),
            [shared, run = std::move(run), path = std::move(*path),
             category = category->value_or(effects::MusicCategory::auto_detect)] {
              return analyze(*shared, run, path, category);
            });
      });
}

}  // namespace quorvane::commands::audio
