#pragma once
// The locked updates of a live render pump run's status record that the pump's frame loop
// makes: phase-dependent frame counters, skipped deadlines, temporal copy totals, the test
// whether a run is still the current running one, and the release of a wait latch.
// Counter additions saturate at 2^64 - 1. A mutex whose holder failed is used anyway: these
// operations never fail and never log.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>

namespace quorvane::shell {

enum class LivePumpCounter : std::uint8_t {
  renderedFrames,
  presentedFrames,
  droppedPresentations,
  skippedDeadlines,
  staleOutputs,
  gpuResidentFrames,
  cpuMaterializedFrames,
  tailReadbacks,
  seedUploads,
  editorNativeGpuSubmissions,
  editorNativeByteSubmissions,
  editorSharedBufferWrites,
  outputReadbacks,
  temporalPreviousCaptures,
  temporalHistoryRingCopies,
  temporalHistoryRingCopyBytes,
};
inline constexpr std::size_t kLivePumpCounterCount = 16;

enum class LivePumpStopReason : std::uint8_t {
  requested = 0,
  superseded = 1,
  completed = 2,
  startupFailed = 3,
  renderFailed = 4,
  presentFailed = 5,
  none = 255,
};

enum class LivePumpPhase : std::uint8_t { prepared = 0, running = 1, stopped = 2 };

struct LiveRenderPumpRunStatus {
  std::array<std::uint64_t, kLivePumpCounterCount> counters{};
  std::uint64_t runId = 0;
  LivePumpStopReason stopReason = LivePumpStopReason::none;
  LivePumpPhase phase = LivePumpPhase::prepared;
  std::uint8_t presentationContract = 0;

  std::uint64_t& counter(LivePumpCounter c) { return counters[static_cast<std::size_t>(c)]; }
  std::uint64_t counter(LivePumpCounter c) const { return counters[static_cast<std::size_t>(c)]; }
};

// The status record behind its mutex, shared by the frame loop and the status command.
struct SharedRunStatus {
  std::mutex mutex;
  LiveRenderPumpRunStatus status;
};

// The pump's generation marker: the generation of the run currently registered, 0 when none.
struct PumpGenerationMarker {
  std::atomic<std::uint64_t> current{0};
};

struct LivePumpRunHandle {
  std::shared_ptr<PumpGenerationMarker> marker;
  std::shared_ptr<SharedRunStatus> status;
  std::uint64_t generation = 0;
};

struct PumpWaitLatch {
  std::atomic<std::uint32_t> notification{0};
  std::mutex mutex;
  std::uint8_t status = 0;  // 0 pending, 3 released without an outcome, others set by the pump
};

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b);

bool live_pump_run_is_current(const LivePumpRunHandle& run);
bool count_dropped_or_stale_presentation(SharedRunStatus& run);
bool count_presented_or_stale(SharedRunStatus& run);
bool add_skipped_deadlines_if_current(const LivePumpRunHandle& run, std::uint64_t count);
void count_stale_output_unless_requested(const PumpGenerationMarker& marker, SharedRunStatus& run);
void add_temporal_copy_totals(SharedRunStatus& run, std::uint64_t previous_captures,
                              std::uint64_t ring_copies, std::uint64_t ring_copy_bytes);
void wake_pump_state_waiters(PumpWaitLatch& latch, bool settled);

}  // namespace quorvane::shell
