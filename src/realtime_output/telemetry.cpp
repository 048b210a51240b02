/*
 * Turns accepts and presentation reports into counts, sums, maxima and bounded sample queues, all
 * held in one `RealtimeOutputPresentationTelemetry`. `record_native_accept` stamps a sequence;
 * `ingest_presentation_batch` later checks a whole batch and passes each sample to
 * `count_presentation`, which finds the stamp and works out the lag. The accept has to come first,
 * because a sequence above the last accepted one is ignored. These functions take no lock, so
 * callers must keep their uses of one record from overlapping.
 */
#include "realtime_output/telemetry.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace quorvane::realtime_output {

namespace {

// Position ties a name to its enumerator, both when printing and when parsing, so a new enumerator
// needs its name at the index equal to its value.
constexpr std::string_view kTransportNames[kTransportCount] = {"inline", "windowsShared",
                                                               "windowsNative", "linuxNative"};
constexpr std::string_view kPresenterNames[kPresenterKindCount] = {"webgl", "canvas2d", "wgpu"};
constexpr std::string_view kStageNames[kStageCount] = {
    "framePull",  "frameParse",    "sharedConsume", "presenterSetup",
    "webglPaint", "canvas2dPaint", "nativePresent"};

// The match is exact, including case: "webgl" is found, "WebGL" gives nullopt.
template <typename E, size_t N>
std::optional<E> parse_name(const std::string_view (&names)[N], std::string_view name) {
  for (size_t i = 0; i < N; ++i) {
    if (names[i] == name) return static_cast<E>(i);
  }
  return std::nullopt;
}

// Compares with the room left, since the sum itself could wrap: adding 5 to UINT64_MAX - 1 stops
// at UINT64_MAX.
void add_saturating(uint64_t& counter, uint64_t amount) {
  counter = amount > UINT64_MAX - counter ? UINT64_MAX : counter + amount;
}

// The oldest sample makes way, but the count, sum and maximum kept beside the queue still cover
// it.
void push_bounded(std::deque<double>& samples, double value) {
  if (samples.size() >= kMaxRetainedSamples) samples.pop_front();
  samples.push_back(value);
}

void remove_stamps_through(RealtimeOutputPresentationTelemetry& t, uint64_t sequence) {
  std::erase_if(t.accept_stamps, [&](const auto& stamp) { return stamp.first <= sequence; });
}

void note_recent_stamp(RealtimeOutputPresentationTelemetry& t, double presented_at_ms) {
  // Whole milliseconds; a time beyond the 64-bit range stands at its largest value.
  constexpr double kPastLargest = 18446744073709551616.0;  // 2^64
  // The range tests come before the cast because converting a double that does not fit is
  // undefined behaviour.
  uint64_t m = presented_at_ms <= 0              ? 0
               : presented_at_ms >= kPastLargest ? UINT64_MAX
                                                 : static_cast<uint64_t>(presented_at_ms);
  // The queue must never run backwards, or the unsigned subtraction below would wrap. An earlier
  // time therefore starts the window afresh.
  if (!t.recent_stamps.empty() && t.recent_stamps.back() > m) t.recent_stamps.clear();
  t.recent_stamps.push_back(m);
  // The stamp just added differs from itself by 0, so the loop stops before the queue is empty.
  // With 1000, 2500 and 3100 the first goes, being 2100 ms old; a stamp exactly 2000 ms old stays.
  while (t.recent_stamps.size() > kMaxRecentStamps ||
         m - t.recent_stamps.front() > kRecentStampWindowMs) {
    t.recent_stamps.pop_front();
  }
}

void count_presentation(RealtimeOutputPresentationTelemetry& t,
                        const RealtimeOutputAppPresentedSample& sample) {
  uint64_t s = sample.sequence;
  double at = sample.presented_at_ms;
  uint64_t lower = t.last_presented_sequence.value_or(t.base_sequence);
  uint64_t upper = t.last_accepted_sequence.value_or(t.base_sequence);
  // Each sequence counts once and in rising order: with 10 presented and 14 accepted, 11 to 14
  // pass, while a repeated 10 or an early 15 is ignored.
  if (!(lower < s && s <= upper)) return;
  // From a gap base of 10, sequence 13 adds 2 skipped. An activation reset moves the base on its
  // own, so a sequence may lie at or below it; that one still counts as presented, and the test
  // keeps the subtraction from wrapping.
  if (s > t.gap_base) {
    add_saturating(t.skipped_sequences, s - t.gap_base - 1);
    t.gap_base = s;
    note_recent_stamp(t, at);
  }
  t.last_presented_sequence = s;
  add_saturating(t.presented_frames, 1);
  // One row per transport: `windows_native` with `wgpu` lands at 2 * 3 + 2 = 8.
  size_t path = static_cast<size_t>(sample.transport) * kPresenterKindCount +
                static_cast<size_t>(sample.presenter);
  add_saturating(t.path_counts[path], 1);

  // The first presentation only sets the reference. A time before the reference counts as skew and
  // leaves it alone, so the next interval is measured from the latest time seen.
  if (!t.last_presented_stamp) {
    t.last_presented_stamp = at;
  } else if (at >= *t.last_presented_stamp) {
    double d = at - *t.last_presented_stamp;
    add_saturating(t.interval_count, 1);
    t.interval_sum += d;
    t.max_interval = std::max(t.max_interval.value_or(d), d);
    push_bounded(t.interval_samples, d);
    t.last_presented_stamp = at;
  } else {
    add_saturating(t.timestamp_skew_samples, 1);
  }

  auto stamp = std::find_if(t.accept_stamps.begin(), t.accept_stamps.end(),
                            [&](const auto& entry) { return entry.first == s; });
  // The stamp may have been evicted by later accepts; the frame then counts as presented but gives
  // no lag.
  if (stamp != t.accept_stamps.end()) {
    if (at < stamp->second) {
      add_saturating(t.timestamp_skew_samples, 1);
    } else {
      double lag = at - stamp->second;
      add_saturating(t.lag_count, 1);
      t.lag_sum += lag;
      t.max_lag = std::max(t.max_lag.value_or(lag), lag);
      push_bounded(t.lag_samples, lag);
    }
  }
  // Sequences up to this one can no longer be counted, so the stamps of skipped frames go too.
  remove_stamps_through(t, s);
}

struct ClockAnchor {
  double system_ms;
  std::chrono::steady_clock::time_point monotonic;
};

// The local static is set once, on first use, even with several threads. Later changes to the
// system clock do not move it.
const ClockAnchor& clock_anchor() {
  static const ClockAnchor anchor = [] {
    auto now = std::chrono::system_clock::now().time_since_epoch();
    // 100 ns resolution, as milliseconds.
    auto ticks =
        std::chrono::duration_cast<std::chrono::duration<int64_t, std::ratio<1, 10000000>>>(now);
    return ClockAnchor{static_cast<double>(ticks.count()) / 10000.0,
                       std::chrono::steady_clock::now()};
  }();
  return anchor;
}

}  // namespace

std::string_view transport_name(RealtimeOutputTransport transport) {
  return kTransportNames[static_cast<size_t>(transport)];
}
std::string_view presenter_kind_name(RealtimeOutputPresenterKind kind) {
  return kPresenterNames[static_cast<size_t>(kind)];
}
std::string_view stage_name(RealtimeOutputStage stage) {
  return kStageNames[static_cast<size_t>(stage)];
}
std::optional<RealtimeOutputTransport> parse_transport(std::string_view name) {
  return parse_name<RealtimeOutputTransport>(kTransportNames, name);
}
std::optional<RealtimeOutputPresenterKind> parse_presenter_kind(std::string_view name) {
  return parse_name<RealtimeOutputPresenterKind>(kPresenterNames, name);
}
std::optional<RealtimeOutputStage> parse_stage(std::string_view name) {
  return parse_name<RealtimeOutputStage>(kStageNames, name);
}

void record_native_accept(RealtimeOutputPresentationTelemetry& t, uint64_t sequence,
                          double stamp_ms) {
  if (t.presentation_session == 0) return;
  t.last_accepted_sequence = sequence;
  add_saturating(t.accepted_frames, 1);
  if (t.accept_stamps.size() >= kMaxAcceptStamps) {
    t.accept_stamps.pop_front();
    add_saturating(t.accepted_stamp_evictions, 1);
  }
  t.accept_stamps.emplace_back(sequence, stamp_ms);
}

std::expected<uint64_t, std::string> ingest_presentation_batch(
    RealtimeOutputPresentationTelemetry& t, const RealtimeOutputPresentationBatch& batch) {
  // Presented and error samples share the limit: 20 and 13 make 33 and are refused, even when the
  // session is an old one.
  size_t total = batch.app_presented.size() + batch.errors.size();
  if (total > kMaxBatchSamples) {
    return std::unexpected(
        fmt::format("realtime output presentation batch has {} samples; maximum is {}", total,
                    kMaxBatchSamples));
  }
  // Samples of another session are dropped without an error; the answer tells the caller which
  // session is current.
  if (batch.session != t.presentation_session) return t.presentation_session;
  // Checks every time before a counter moves, so one bad sample cannot leave half a batch counted.
  for (const auto& sample : batch.app_presented) {
    if (!std::isfinite(sample.presented_at_ms) || sample.presented_at_ms < 0) {
      return std::unexpected(
          std::string("realtime output presentation timestamp must be finite and nonnegative"));
    }
  }
  add_saturating(t.client_dropped_samples, batch.dropped_samples);
  for (const auto& error : batch.errors) {
    add_saturating(t.error_counts[static_cast<size_t>(error.identity)], 1);
  }
  for (const auto& sample : batch.app_presented) count_presentation(t, sample);
  return t.presentation_session;
}

void reset_telemetry_for_activation(RealtimeOutputPresentationTelemetry& t,
                                    uint64_t native_presentation_sequence) {
  t.recent_stamps.clear();
  t.skipped_sequences = 0;
  t.last_accepted_size.reset();
  // Skips are counted from here on: with a base of 40, sequence 41 adds none and 43 adds 2.
  t.gap_base = native_presentation_sequence;
}

double realtime_output_clock_ms() {
  return realtime_output_clock_ms_at(std::chrono::steady_clock::now());
}

double realtime_output_clock_ms_at(std::chrono::steady_clock::time_point instant) {
  const auto& anchor = clock_anchor();
  // The difference is signed, so an instant before the anchor gives an earlier time.
  return anchor.system_ms +
         std::chrono::duration<double, std::milli>(instant - anchor.monotonic).count();
}

}  // namespace quorvane::realtime_output
