#include "commands/audio/waveform_commands.h"

#include <exception>
#include <string>
#include <string_view>
#include <utility>

#include "audio/decode/probe.h"
#include "audio/timeline_playback/timeline_cache.h"
#include "audio/waveform/waveform.h"
#include "json/nlohmann.h"
#include "shell/blocking_pool.h"

namespace quorvane::commands::audio {

namespace {

namespace tp = quorvane::audio::timeline_playback;
namespace wf = quorvane::audio::waveform;

// Runs one step in place, in the command's own task on the blocking pool. Handing it to the
// pool again would hold this thread while the step waits for one of its own: once every
// thread of the pool held such a wait, no step would ever start again. A step that throws
// fails as its own task would, with `prefix` and the failure's text.
template <class T, class Step>
std::expected<T, std::string> run_step(std::string_view prefix, Step&& step) {
  try {
    return std::forward<Step>(step)();
  } catch (const std::exception& e) {
    return std::unexpected(std::string(prefix) + e.what());
  } catch (...) {
    return std::unexpected(std::string(prefix) + std::string(shell::kTaskPanicked));
  }
}

shell::CommandResult waveform_of(const tp::TimelineAudioPreparationState& state,
                                 const quorvane::video::SidecarLocations& sidecars,
                                 const std::string& path) {
  auto ffprobe = quorvane::video::resolve_sidecar_path(sidecars, quorvane::video::kFfprobeFileName);
  if (!ffprobe) return std::unexpected(std::string("bundled ffprobe not found"));
  auto probe = run_step<quorvane::audio::decode::AudioSourceProbe>(
      "audio waveform probe failed: ", [&ffprobe, &path] {
        return quorvane::audio::decode::probe_audio_file(ffprobe->string(), path);
      });
  if (!probe) return std::unexpected(std::move(probe.error()));
  // NaN compares false and passes, as does 0 for a probe that found no duration.
  if (probe->duration_secs > kMaxWaveformSourceSecs) {
    return std::unexpected(std::string("Audio input exceeds four hours"));
  }
  auto wav = tp::ensure_timeline_audio_source(
      state, sidecars, path, [](std::function<tp::InstallResult()> install) {
        return run_step<void>(tp::kTimelineAudioWorkerFailed, std::move(install));
      });
  if (!wav) return std::unexpected(std::move(wav.error()));
  auto peaks = run_step<wf::AudioWaveform>("audio waveform worker failed: ", [&wav] {
    return wf::compute_waveform_peaks(wav->string());
  });
  if (!peaks) return std::unexpected(std::move(peaks.error()));
  nlohmann::ordered_json answer = nlohmann::ordered_json::object();
  answer["durationSecs"] = peaks->durationSecs;
  answer["rateHz"] = peaks->rateHz;
  answer["peaks"] = peaks->peaks;
  return shell::Answer::from_json_text(
      answer.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

}  // namespace

void register_audio_waveform_commands(shell::Dispatcher& dispatcher,
                                      std::shared_ptr<tp::TimelineAudioPreparationState> state,
                                      quorvane::video::SidecarLocations sidecars) {
  auto locations = std::make_shared<const quorvane::video::SidecarLocations>(std::move(sidecars));
  (void)dispatcher.register_deferred(
      "get_audio_waveform",
      [state = std::move(state), locations](shell::CommandCall& call, shell::Resolver resolver) {
        auto path = call.text("path");
        if (!path) return (void)resolver.resolve(std::unexpected(std::move(path.error())));
        // The steps wait on one another, so they run one after the other in one task.
        shell::answer_from_blocking_pool(
            std::move(resolver), [state, locations, path = std::move(*path)] {
              return waveform_of(*state, *locations, path);
            });
      });
}

}  // namespace quorvane::commands::audio
