// The live tempo tracker: a running estimate of the tempo and beat grid of the captured
// music, built from the onset-strength history that the live analysis block appends every
// hop (512 samples at 44,100 Hz).
//
// Every eighth hop an estimation pass scores the tempos 55 to 210 BPM on the newest 6 s of
// history and runs a small state machine: a first tempo (with a check for half the tempo),
// refinement by agreeing passes, tempo changes confirmed over several passes (many more
// while locked), a lock that starts the beat grid, a hold budget that lets a locked grid
// coast through weak passages, and resets after repeated misses or silence. Every hop the
// silence rule runs and the beats that fell due are scheduled (at most 4 a hop, the newest
// 4 kept). In manual mode the grid simply runs at the tempo and phase of the settings.
//
// The state belongs to the capture thread that feeds it: nothing is locked, nothing fails,
// and every buffer is allocated at creation. All times are seconds on the session's
// analysis clock, in single precision unless a field says otherwise.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "audio/tempo_correlation/tempo_correlation.h"
#include "renderer/stack/audio_bindings.h"

namespace quorvane::audio::live_tempo {

using tempo_correlation::OnsetStrengthRecord;
using tempo_correlation::TempoCorrelator;

// One hop of 512 samples and one frame of 2048 samples, in seconds.
inline constexpr float kHopSecs = tempo_correlation::hop_secs;  // 0.011609977 s
inline constexpr float kFrameSecs = 0.046439909f;
// The onset history keeps the newest 1034 records (12.0 s of hops).
inline constexpr std::size_t kOnsetHistoryRecords = 1034;
// The schedule keeps the newest 4 beats.
inline constexpr std::size_t kScheduledBeatsKept = 4;
// One score per integer tempo from 55 to 210 BPM, index B - 55.
inline constexpr std::size_t kTempoScoreCount = tempo_correlation::tempo_count;

// A fixed-capacity list that keeps the newest `Keep` values, oldest first. It is always
// contiguous (every value is stored twice, `Keep` apart), so it reads as one span; pushing
// never allocates.
template <typename T, std::size_t Keep>
class RecentRing {
public:
  RecentRing() : storage_(2 * Keep) {}

  void push_back(const T& value) {
    const std::size_t slot = (start_ + size_) % Keep;
    storage_[slot] = value;
    storage_[slot + Keep] = value;
    if (size_ < Keep) {
      ++size_;
    } else {
      start_ = (start_ + 1) % Keep;
    }
  }
  void clear() {
    start_ = 0;
    size_ = 0;
  }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  static constexpr std::size_t capacity() { return Keep; }
  const T& operator[](std::size_t i) const { return storage_[start_ + i]; }
  const T& front() const { return storage_[start_]; }
  const T& back() const { return storage_[start_ + size_ - 1]; }
  std::span<const T> view() const { return {storage_.data() + start_, size_}; }
  auto begin() const { return view().begin(); }
  auto end() const { return view().end(); }

private:
  std::vector<T> storage_;
  std::size_t start_ = 0;
  std::size_t size_ = 0;
};

// A beat the grid emitted.
struct ScheduledBeat {
  uint64_t index = 0;
  float time_secs = 0.0f;
  float strength = 0.0f;  // in [0.2, 1]
  bool operator==(const ScheduledBeat&) const = default;
};

// A tempo change proposed by the beat model and not yet confirmed.
struct ModelTempoCandidate {
  double since_secs = 0.0;  // the analysis time of the model's first proposal of this tempo
  float bpm = 0.0f;         // the latest proposed tempo
  double seen_secs = 0.0;   // the analysis time of the latest proposal
};

struct LiveTempoState {
  // Onset history, appended by the live analysis block every hop.
  RecentRing<OnsetStrengthRecord, kOnsetHistoryRecords> onset_history;
  uint64_t hop_count = 0;  // hops appended so far; hop h's record makes it h + 1
  std::optional<uint64_t> last_signal_hop;
  std::optional<uint64_t> last_active_hop;
  // The onset-signal memory of the live analysis block (low, mid, high, broadband), kept
  // here because the silence rule clears it.
  std::array<float, 32> previous_log_detailed{};
  std::array<float, 4> signal_means{};
  std::array<float, 4> signal_peaks{};

  // Settings, after `apply_beat_settings` limited them.
  renderer::BeatSettings settings;
  bool enabled = true;             // the tempo grid switch of the session
  float phase_offset_secs = 0.0f;  // added to every beat-phase estimate

  // Estimation.
  TempoCorrelator correlator;
  std::array<float, kTempoScoreCount> scores{};
  std::optional<float> tempo_bpm;
  float confidence = 0.0f;
  uint32_t confirm_count = 0;
  uint32_t stable_count = 0;  // 0 to 24
  std::optional<float> pending_bpm;
  uint32_t pending_count = 0;
  uint32_t miss_count = 0;
  uint32_t hold_budget = 0;  // 0 to 64
  std::optional<ModelTempoCandidate> model_candidate;
  std::optional<double> model_lockout_secs;

  // Beat grid.
  float period_secs = 0.5f;
  float phase_secs = 0.0f;
  bool phase_known = false;
  bool grid_active = false;
  bool locked = false;
  bool publish_only_with_grid = false;
  std::optional<float> next_beat_secs;
  RecentRing<ScheduledBeat, kScheduledBeatsKept> scheduled_beats;
  uint64_t beat_index = 0;
};

LiveTempoState create_live_tempo_state();

// Limits and stores the settings (bpm 40 to 300, phase within one beat, hold 0 to 12 s,
// change confirmation 0 to 6 s; non-finite values take 120, 0, 1.75 and 0). A change of
// mode, or of manual tempo or phase, resets the tracker and runs an estimation pass.
void apply_beat_settings(LiveTempoState& state, const renderer::BeatSettings& settings);
// Switching on runs a pass, the silence rule and the schedule at once; off resets.
void set_tempo_grid_enabled(LiveTempoState& state, bool enabled);
// Run after the hop's record was appended and `hop_count` and the last-hop indices set.
void tempo_hop_step(LiveTempoState& state);
void estimate_tempo_autocorrelation(LiveTempoState& state);
void check_silence(LiveTempoState& state);
void schedule_beats(LiveTempoState& state);

// Clears the tempo, counters, grid and schedule; keeps the history, hop counters,
// settings, switch, phase offset and beat index.
void reset_tracker(LiveTempoState& state);

// Derived values.
float analysis_now(const LiveTempoState& state);             // the end of the newest frame
float silence_secs(const LiveTempoState& state);             // time since the last hop with signal
float activity_gap_secs(const LiveTempoState& state);        // time since the last active hop
float next_grid_time(const LiveTempoState& state, float t);  // first grid point at or after t
float held_confidence(const LiveTempoState& state);

// The published tempo of a live-audio frame.
struct LiveTempoInfo {
  float bpm = 0.0f;
  float confidence = 0.0f;
  float intervalSecs = 0.0f;
  float phaseSecs = 0.0f;
  bool locked = false;  // whether the beat grid is running now
  bool operator==(const LiveTempoInfo&) const = default;
};

// A beat of the live beat model's latest result.
struct ModelBeat {
  double time_secs = 0.0;
  float strength = 0.0f;
};

// Absent while the grid is off, without a tempo, or after a lost lock until the grid runs.
std::optional<LiveTempoInfo> live_tempo_info(const LiveTempoState& state);
// Takes the beat model's beats (oldest first) of a result at analysis time `t`: recent,
// regular and confident beats set the tempo, period and phase, start the grid and pause
// the estimation passes for 2.25 s. Anything else changes nothing.
void update_live_tempo(LiveTempoState& state, std::span<const ModelBeat> beats, double t);

}  // namespace quorvane::audio::live_tempo
