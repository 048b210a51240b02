/*
 * A take lives as one optional recorder in the running session's shared block: start fills that
 * slot, finish moves the recorder out, writes it and answers with JSON, and cancel empties it.
 * These three take the session lock first and the take lock second, an order that new code
 * touching the slot must keep. Finish is deferred to the blocking pool because it writes a file.
 * Given a path, the cancel command leaves the slot alone and deletes a written file instead.
 */
#include "commands/audio/live_take_commands.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string_view>
#include <utility>

#include "audio/capture/take_wav.h"
#include "json/nlohmann.h"
#include "platform/folders.h"
#include "shell/blocking_pool.h"

namespace quorvane::commands::audio {

namespace {

namespace capture = quorvane::audio::capture;
namespace la = state::live_audio;

// Copies the text, so callers may pass a string concatenated on the spot.
shell::CommandResult fail(std::string_view text) { return std::unexpected(std::string(text)); }

// Start and discard both resolve through here, so the folder a take is written to and the one a
// removal is checked against agree.
std::expected<std::filesystem::path, std::string> resolve_app_data(const LiveTakeServices& services) {
  if (services.app_data_dir) return services.app_data_dir();
  return platform::known_folder(platform::KnownFolder::AppData);
}

shell::CommandResult start_take(const LiveTakeServices& services, double start_timeline_sec) {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // A negative count would put a second dash in the name, as in "recorded-take--5.wav", which
  // is_take_file_name refuses, so discard could not remove that file.
  if (since_epoch.count() < 0) {
    return fail("could not timestamp live take: the system clock is before 1970-01-01");
  }
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  std::string filename = "recorded-take-" + std::to_string(millis) + ".wav";
  auto app_data = resolve_app_data(services);
  if (!app_data) return fail("could not resolve app data dir for live take: " + app_data.error());
  // Built before `filename` is moved into the recorder below.
  std::filesystem::path path = *app_data / kLiveTakesFolder / filename;

  auto session = services.state->lock_session();
  if (!session->has_value()) return fail(kNotMonitoring);
  // The finite test is needed for NaN, which is not less than zero and would pass the second
  // comparison.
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
  // One sample is one frame in a mono take. The casts keep the fraction: 72000 samples at a rate
  // of 48000 give 1.5, where whole-number division would give 1.
  answer["durationSecs"] =
      static_cast<double>(take.samples.size()) / static_cast<double>(take.sample_rate);
  answer["sampleRate"] = take.sample_rate;
  answer["startTimelineSec"] = take.start_timeline_sec;
  // A path may hold bytes that are not UTF-8; the replace handler substitutes them where the
  // default one would throw.
  return answer.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Answers null when there is nothing to write: no session, no take, or a take without samples,
// which is also cleared.
shell::CommandResult finish_take(la::LiveAudioState& state) {
  auto session = state.lock_session();  // held until the file is written
  if (!session->has_value()) return shell::Answer::null();
  capture::LiveCaptureShared& shared = *(*session)->shared;
  capture::LiveTakeRecorder take;
  {
    // This scope drops the take lock before the slow file write, so other users of the slot wait
    // only for the move. `*slot` is the guard, `**slot` the optional and `***slot` the recorder.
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
  // Uses the folder fixed when the take started; it is not resolved again.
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

// The name finish gives a take's file: "recorded-take-", decimal digits, ".wav".
bool is_take_file_name(std::string_view name) {
  constexpr std::string_view prefix = "recorded-take-";
  constexpr std::string_view suffix = ".wav";
  // Requires at least one digit: "recorded-take-.wav" is exactly 14 + 4 characters and stops here,
  // since all_of below would accept an empty run.
  if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) ||
      !name.ends_with(suffix)) {
    return false;
  }
  // For "recorded-take-1700.wav" this is 22 - 14 - 4 = 4 characters from position 14, "1700".
  const auto digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  return std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; });
}

// Removes a written take that nothing uses. The path comes from the page: it must name a take
// file directly inside the takes folder, and a link or folder there is left alone.
shell::CommandResult discard_take_file(const LiveTakeServices& services, const std::string& text) {
  auto app_data = resolve_app_data(services);
  if (!app_data) return fail("could not resolve app data dir for live take: " + app_data.error());
  // Normalised because the page's path must be in normal form too; a ".." left in the folder would
  // make every comparison fail.
  const std::filesystem::path folder = (*app_data / kLiveTakesFolder).lexically_normal();
  const std::filesystem::path path(text);
  // Purely textual, before the disk is touched: a path with ".." differs from its normal form, and
  // a file in a subfolder has another parent.
  if (!path.is_absolute() || path.lexically_normal() != path || path.parent_path() != folder ||
      !is_take_file_name(path.filename().string())) {
    return fail(kInvalidTakePath);
  }
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(path, ec);
  // Must come before the `ec` test, as a missing file may set `ec` as well. Discarding the same
  // take twice therefore succeeds.
  if (status.type() == std::filesystem::file_type::not_found) return shell::Answer::null();
  if (ec) return fail("could not remove live take WAV '" + text + "': " + ec.message());
  if (status.type() != std::filesystem::file_type::regular) return fail(kInvalidTakePath);
  // False without an error means the file vanished after the status check, which counts as
  // removed.
  if (!std::filesystem::remove(path, ec) && ec) {
    return fail("could not remove live take WAV '" + text + "': " + ec.message());
  }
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
      "cancel_live_audio_take_recording", [shared](shell::CommandCall& call) -> shell::CommandResult {
        auto path = call.optional_arg<std::string>("path");
        if (!path) return std::unexpected(std::move(path.error()));
        // A given path always ends here, so one that is refused never falls through to cancelling
        // the take being recorded.
        if (*path) return discard_take_file(*shared, **path);
        return cancel_take(*shared->state);
      });
}

}  // namespace quorvane::commands::audio
