/*
 * Answers the page commands about Canvas Output diagnostics and derives the figures from the
 * telemetry kept in the core. A request for figures first collects telemetry, then takes the main
 * lock and hands the core and the current time to output_diagnostics_at, which reads no clock
 * itself. Setting the mode stores it and then announces it to both windows. Each command checks
 * the calling window before it touches the state.
 */
#include "realtime_output/diagnostics_commands.h"

#include <chrono>

#include "json/record.h"
#include "realtime_output/frame_take.h"
#include "realtime_output/native_scheduling.h"
#include "realtime_output/telemetry_records.h"

namespace quorvane::realtime_output {

namespace {

constexpr std::string_view kMainWindow = "main";

void add_saturating(uint64_t& sum, uint64_t amount) {
  // Compares with the room left, because the sum itself would wrap before it could be tested. With
  // 2 left below the maximum, adding 5 gives the maximum.
  sum = amount > UINT64_MAX - sum ? UINT64_MAX : sum + amount;
}

// The key is written even without a value, with null, so the object has the same members every
// time. The member pointer selects the writer for the value's type.
template <typename T>
void optional_member(json::Output& out, std::string_view key, const std::optional<T>& value,
                     void (json::Output::*write)(T)) {
  out.key(key);
  if (value) {
    (out.*write)(*value);
  } else {
    out.null();
  }
}

}  // namespace

uint64_t system_clock_ms() {
  auto since_epoch = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  // A system clock set before 1970 gives a negative count, which the cast would turn into a huge
  // time; it becomes 0 instead.
  return since_epoch.count() < 0 ? 0 : static_cast<uint64_t>(since_epoch.count());
}

OutputDiagnostics output_diagnostics_at(const RealtimeOutputCore& core, uint64_t now_ms) {
  const auto& t = core.telemetry;
  OutputDiagnostics d;
  if (t.last_accepted_size) d.size = t.last_accepted_size;
  for (uint64_t count : t.error_counts) add_saturating(d.presentation_errors, count);
  // With dropped samples only the size and the error count are reported; skipped frames, rate and
  // interval are left unset.
  if (t.client_dropped_samples != 0) return d;

  d.skipped_frames = t.skipped_sequences;
  const auto& stamps = t.recent_stamps;
  // A newest stamp later than now counts as 0 ms old.
  if (stamps.empty() || (now_ms > stamps.back() && now_ms - stamps.back() >= kDiagnosticsIdleMs)) {
    // An idle output reports a rate of 0 and no interval, while too few samples further down leave
    // both unset.
    d.fps = 0.0;
    return d;
  }
  std::optional<uint64_t> first;
  uint64_t last = 0;
  uint64_t samples = 0;
  for (uint64_t stamp : stamps) {
    // The test for a later stamp comes first because the unsigned subtraction would wrap. A stamp
    // exactly kDiagnosticsWindowMs old still counts.
    if (stamp > now_ms || now_ms - stamp > kDiagnosticsWindowMs) continue;
    if (!first) first = stamp;
    last = stamp;
    ++samples;
  }
  // Two samples guarantee that first is set, and a later last keeps the interval above 0, so the
  // division for the rate is defined.
  if (samples >= 2 && last > *first) {
    // A run of n stamps spans n - 1 gaps: 1000, 1020, 1040 and 1060 give 60 / 3 = 20 ms and so 50
    // fps.
    d.frame_interval_ms = static_cast<double>(last - *first) / static_cast<double>(samples - 1);
    d.fps = 1000.0 / *d.frame_interval_ms;
  }
  return d;
}

void write_output_diagnostics(json::Output& out, const OutputDiagnostics& d) {
  out.begin_object();
  optional_member(out, "fps", d.fps, &json::Output::f64);
  optional_member(out, "frameIntervalMs", d.frame_interval_ms, &json::Output::f64);
  out.key("size");
  if (d.size) {
    out.begin_array();
    out.u64(d.size->first);
    out.u64(d.size->second);
    out.end_array();
  } else {
    out.null();
  }
  optional_member(out, "skippedFrames", d.skipped_frames, &json::Output::u64);
  out.key("presentationErrors");
  out.u64(d.presentation_errors);
  out.end_object();
}

std::expected<OutputDiagnosticsMode, std::string> get_output_diagnostics_mode(
    RealtimeOutputState& state, std::string_view window) {
  // Both windows may read the mode, but only the main one may set it.
  if (window != kMainWindow && window != kCanvasOutputWindow) {
    return std::unexpected(std::string(kDiagnosticsModeWindowsText));
  }
  return diagnostics_mode(state);
}

std::expected<void, std::string> set_output_diagnostics_mode(RealtimeOutputState& state,
                                                             std::string_view window,
                                                             OutputDiagnosticsMode mode,
                                                             shell::ShellFramework& framework) {
  if (window != kMainWindow) return std::unexpected(canvas_output_command_refused(window));
  // Stored before the events go out, so a page that asks for the mode on receiving one reads the
  // new value. An error from the loop concerns the announcement only: the mode stays set, and a
  // failure for the main window returns before the other is tried.
  set_diagnostics_mode(state, mode);
  const std::string payload = json::to_text(mode);
  for (std::string_view label : {kMainWindow, kCanvasOutputWindow}) {
    if (auto emitted = framework.emit(kOutputDiagnosticsModeEvent, payload, label); !emitted) {
      return emitted;
    }
  }
  return {};
}

std::expected<OutputDiagnostics, std::string> get_output_diagnostics(RealtimeOutputState& state,
                                                                     std::string_view window,
                                                                     const WallClockMs& clock) {
  if (window != kCanvasOutputWindow) return std::unexpected(canvas_output_command_refused(window));
  // Done before the lock is taken below, so the figures are read from the core after the
  // collection.
  collect_realtime_output_telemetry(state);
  auto core = state.lock_main();
  // The clock is read with the lock already held, so time spent waiting for it counts towards the
  // age of the stamps.
  return output_diagnostics_at(*core, clock());
}

std::expected<bool, std::string> get_realtime_output_enabled(RealtimeOutputState& state,
                                                             std::string_view window) {
  if (window != kMainWindow) return std::unexpected(canvas_output_command_refused(window));
  return realtime_output_enabled(state);
}

std::expected<bool, std::string> invalidate_realtime_output_frames(RealtimeOutputState& state,
                                                                   std::string_view window) {
  if (window != kMainWindow) return std::unexpected(canvas_output_command_refused(window));
  auto core = state.lock_main();
  // Both frames go under one lock, so no other holder of it sees one dropped and the other still
  // there.
  core->latest_frame.reset();
  core->retained_shared_frame.reset();
  // Tells whether the output is open and ready, not whether there was a frame to drop.
  return core->open && core->ready;
}

}  // namespace quorvane::realtime_output
