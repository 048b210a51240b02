#include "commands/audio/live_take_commands.h"

#include <chrono>
#include <cmath>
#include <utility>

#include "audio/capture/take_wav.h"
#include "json/nlohmann.h"
#include "platform/folders.h"
#include "shell/blocking_pool.h"

namespace quorvane::commands::audio {

namespace {

namespace capture = quorvane::audio::capture;
namespace la = state::live_audio;

shell::CommandResult fail(std::string_view text) { return std::unexpected(std::string(text)); }

std::expected<std::filesystem::path, std::string> resolve_app_data(const LiveTakeServices& services) {
  if (services.app_data_dir) return services.app_data_dir();
  return platform::known_folder(platform::KnownFolder::AppData);
}

shell::CommandResult start_take(const LiveTakeServices& services, double start_timeline_sec) {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  if (since_epoch.count() < 0) {
    return fail("could not timestamp live take: the system clock is before 1970-01-01");
  }
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  std::string filename = "recorded-take-" + std::to_string(millis) + ".wav";
  auto app_data = resolve_app_data(services);
  if (!app_data) return fail("could not resolve app data dir for live take: " + app_data.error());
  std::filesystem::path path = *app_data / kLiveTakesFolder / filename;

  auto session = services.state->lock_session();
  if (!session->has_value()) return fail(kNotMonitoring);
  if (!std::isfinite(start_timeline_sec) || start_timeline_sec < 0.0) return fail(kInvalidTakeStart);
  capture::LiveCaptureShared& shared = *(*session)->shared;
  auto take = shared.take.lock();
  if (!take) return fail(kTakeLockPoisoned);
  (*take)->emplace(capture::LiveTakeRecorder{.path = std::move(path),
                                             .filename = std::move(filename),
                                             .samples = {},
                                             .start_timeline_sec = start_timeline_sec,
                                             .sample_rate = capture::kCaptureSampleRate});
  capture::count_guarded(shared, capture::LiveCounter::takeRecordingStarts);
  return shell::Answer::null();
}

std::string take_answer(const std::filesystem::path& path, const capture::LiveTakeRecorder& take) {
  nlohmann::ordered_json answer = nlohmann::ordered_json::object();
  answer["path"] = path.string();
  answer["filename"] = take.filename;
  answer["durationSecs"] =
      static_cast<double>(take.samples.size()) / static_cast<double>(take.sample_rate);
  answer["sampleRate"] = take.sample_rate;
  answer["startTimelineSec"] = take.start_timeline_sec;
  return answer.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

shell::CommandResult finish_take(la::LiveAudioState& state) {
  auto session = state.lock_session();  // held until the file is written
  if (!session->has_value()) return shell::Answer::null();
  capture::LiveCaptureShared& shared = *(*session)->shared;
  capture::LiveTakeRecorder take;
  {
    auto slot = shared.take.lock();
    if (!slot) return fail(kTakeLockPoisoned);
    if (!**slot) return shell::Answer::null();
    if ((**slot)->samples.empty()) {
      (*slot)->reset();
      return shell::Answer::null();
    }
    // The take ends here: what the capture thread hears from now on is not recorded, and a
    // failed write does not leave it growing in memory.
    take = std::move(***slot);
    (*slot)->reset();
  }
  auto written = capture::write_take_file(take.path.parent_path(), take.filename, take.samples,
                                          take.sample_rate);
  if (!written) return std::unexpected(std::move(written.error()));
  return shell::Answer::from_json_text(take_answer(*written, take));
}

shell::CommandResult cancel_take(la::LiveAudioState& state) {
  auto session = state.lock_session();
  if (!session->has_value()) return shell::Answer::null();
  if (auto slot = (*session)->shared->take.lock()) (*slot)->reset();
  return shell::Answer::null();
}

}  // namespace

void register_live_take_commands(shell::Dispatcher& dispatcher, LiveTakeServices services) {
  auto shared = std::make_shared<const LiveTakeServices>(std::move(services));
  auto state = shared->state;
  (void)dispatcher.register_command(
      "start_live_audio_take_recording", [shared](shell::CommandCall& call) -> shell::CommandResult {
        auto start = call.arg<double>("startTimelineSec");
        if (!start) return std::unexpected(std::move(start.error()));
        return start_take(*shared, *start);
      });
  (void)dispatcher.register_deferred(
      "finish_live_audio_take_recording", [state](shell::CommandCall&, shell::Resolver resolver) {
        shell::answer_from_blocking_pool(std::move(resolver), [state] { return finish_take(*state); });
      });
  (void)dispatcher.register_command(
      "cancel_live_audio_take_recording",
      [state](shell::CommandCall&) { return cancel_take(*state); });
}

}  // namespace quorvane::commands::audio
