#include "commands/audio/mix_commands.h"

#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "audio/file_mix/mix_job.h"
#include "audio/timeline_playback/cache_prune.h"
#include "audio/timeline_playback/timeline_cache.h"
#include "base/unique_fd.h"
#include "json/nlohmann.h"
#include "shell/blocking_pool.h"

namespace quorvane::commands::audio {

namespace {

namespace fm = quorvane::audio::file_mix;
namespace tp = quorvane::audio::timeline_playback;

shell::CommandResult mix_answer(const std::filesystem::path& mix) {
  nlohmann::ordered_json answer = nlohmann::ordered_json::object();
  answer["path"] = mix.string();
  answer["leaseId"] = nullptr;
  return shell::Answer::from_json_text(
      answer.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

// The mix this editor answered last stays locked until the next one is answered, so that the
// prunes of another editor sharing the cache folder spare it (its own prune keeps it anyway):
// the page keeps its path, and an export reads the file later.
void hold_answered_mix(const std::filesystem::path& mix) {
  static std::mutex mutex;
  static base::UniqueFd held;
  base::UniqueFd next = tp::hold_audio_cache_file(mix);
  std::lock_guard lock(mutex);
  held = std::move(next);
}

shell::CommandResult prepare_mix(std::shared_ptr<const tp::TimelineAudioPreparationState> state,
                                 const quorvane::video::SidecarLocations& sidecars,
                                 std::vector<fm::FileInput> inputs) {
  if (auto valid = fm::validate_audio_inputs(inputs); !valid) {
    return std::unexpected(std::move(valid.error()));
  }
  auto ffmpeg = quorvane::video::resolve_sidecar_path(sidecars, quorvane::video::kFfmpegFileName);
  if (!ffmpeg) return std::unexpected(std::string("bundled ffmpeg not found"));
  auto ffprobe =
      quorvane::video::resolve_sidecar_path(sidecars, quorvane::video::kFfprobeFileName);
  if (!ffprobe) return std::unexpected(std::string("bundled ffprobe not found"));
  // Read before the cache is looked at, so a missing source fails even with its mix cached.
  auto key = fm::audio_mix_key(inputs);
  if (!key) return std::unexpected(std::move(key.error()));
  auto folder = fm::audio_mix_cache_dir();
  if (!folder) return std::unexpected(std::move(folder.error()));
  std::error_code created;
  std::filesystem::create_directories(*folder, created);
  if (created) return std::unexpected(created.message());
  const auto mix = fm::audio_mix_file(*folder, *key);

  std::error_code looked;
  if (!std::filesystem::exists(mix, looked)) {
    std::vector<std::string> paths;
    paths.reserve(inputs.size());
    for (const auto& input : inputs) paths.push_back(input.path);
    auto sources = tp::collect_audio_source_cache_entries(paths);
    if (!sources) return std::unexpected(std::move(sources.error()));
    fm::AudioMixJob job{.inputs = std::move(inputs),
                        .sources = std::move(*sources),
                        .ffprobe_path = *ffprobe,
                        .ffmpeg_path = *ffmpeg,
                        .temp_path = tp::timeline_audio_temp_path(*folder, mix),
                        .final_path = mix,
                        .state = std::move(state)};
    // Rendered in place, in this task on the blocking pool: a task that waited there for one
    // of its own could, with every thread of the pool doing the same, wait forever. A failure
    // of the task itself is answered with its own text.
    auto built = fm::build_audio_mix(job);
    if (!built) return std::unexpected(std::move(built.error()));
  }
  hold_answered_mix(mix);
  fm::prune_audio_mixes(*folder, mix);
  return mix_answer(mix);
}

}  // namespace

void register_audio_mix_commands(shell::Dispatcher& dispatcher,
                                 std::shared_ptr<tp::TimelineAudioPreparationState> state,
                                 quorvane::video::SidecarLocations sidecars) {
  auto locations = std::make_shared<const quorvane::video::SidecarLocations>(std::move(sidecars));
  (void)dispatcher.register_deferred(
      "prepare_audio_mix",
      [state = std::move(state), locations](shell::CommandCall& call, shell::Resolver resolver) {
        auto inputs = call.arg<std::vector<fm::FileInput>>("inputs");
        if (!inputs) return (void)resolver.resolve(std::unexpected(std::move(inputs.error())));
        // The file reads, the folder and the mix wait on one another, so they run one after
        // the other in one task.
        shell::answer_from_blocking_pool(
            std::move(resolver), [state, locations, inputs = std::move(*inputs)]() mutable {
              return prepare_mix(state, *locations, std::move(inputs));
            });
      });
}

}  // namespace quorvane::commands::audio
