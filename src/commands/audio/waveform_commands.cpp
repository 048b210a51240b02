#include "commands/audio/waveform_commands.h"

#include <string>

#include "audio/decode/probe.h"
#include "audio/timeline_playback/timeline_cache.h"
#include "audio/waveform/waveform.h"
#include "json/nlohmann.h"
#include "shell/blocking_pool.h"

namespace quorvane::commands::audio {

namespace {

namespace tp = quorvane::audio::timeline_playback;
namespace wf = quorvane::audio::waveform;

shell::CommandResult waveform_of(const tp::TimelineAudioPreparationState& state,
                                 const quorvane::video::SidecarLocations& sidecars,
                                 const std::string& path) {
  auto ffprobe = quorvane::video::resolve_sidecar_path(sidecars, quorvane::video::kFfprobeFileName);
  if (!ffprobe) return std::unexpected(std::string("bundled ffprobe not found"));
  auto probe = shell::run_blocking<quorvane::audio::decode::AudioSourceProbe>(
      "audio waveform probe failed: ",
      [ffprobe = ffprobe->string(), path] {
        return quorvane::audio::decode::probe_audio_file(ffprobe, path);
      });
  if (!probe) return std::unexpected(std::move(probe.error()));
  // NaN compares false and passes, as does 0 for a probe that found no duration.
  if (probe->duration_secs > kMaxWaveformSourceSecs) {
    return std::unexpected(std::string("Audio input exceeds four hours"));
  }
  auto wav = tp::ensure_timeline_audio_source(
      state, sidecars, path, [](std::function<tp::InstallResult()> install) {
        return shell::run_blocking<void>(tp::kTimelineAudioWorkerFailed, std::move(install));
      });
  if (!wav) return std::unexpected(std::move(wav.error()));
  auto peaks = shell::run_blocking<wf::AudioWaveform>(
      "audio waveform worker failed: ",
      [wav = wav->string()] { return wf::compute_waveform_peaks(wav); });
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
        // The steps wait on one another, so they run in one task of their own that hands
        // each step to the pool in turn.
        shell::answer_from_blocking_pool(
            std::move(resolver), [state, locations, path = std::move(*path)] {
              return waveform_of(*state, *locations, path);
            });
      });
}

}  // namespace quorvane::commands::audio
