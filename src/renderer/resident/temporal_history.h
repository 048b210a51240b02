// The GPU-resident temporal history of live playback.
//
// Each multi-frame temporal site owns a ring of frame slots in one GPU storage buffer
// (slot k holds bytes k x frame bytes .. (k + 1) x frame bytes - 1, packed RGBA8); each
// previous-frame site keeps a reference to its last captured frame. Every rendered frame is
// committed under its render generation; at most 16 generation records are retained, and a
// site leaves the table once no retained record includes it.
//
// A commit is all or nothing: it works on a copy of the site table and records its ring
// copies into one encoder that is submitted only after every check has passed, so on any
// error the history is exactly as it was and no copy reaches the GPU.
//
// The history's input for one temporal effect (`resident_temporal_history_input`) and the
// previous-frame buffer (`previous_frame_gpu_buffer`) are the views the resident temporal
// passes bind.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "gpu/layer/layer_buffer.h"

namespace quorvane::renderer {

inline constexpr size_t kResidentHistoryRecords = 16;
inline constexpr uint32_t kResidentRingSlots = 16;

struct ResidentRingEntry {
  gpu::LayerBuffer ring;
  const gpu::GpuContext* context = nullptr;  // identity of the context that made the ring
  uint32_t width = 0;
  uint32_t height = 0;
  uint64_t frame_bytes = 0;
  uint32_t slot_count = 0;
  uint32_t newest_slot = 0;
  uint32_t generation_count = 0;  // retained records that include the site, at most 16
  uint64_t revision = 0;
  uint64_t last_generation = 0;
  uint32_t source_frame_index = 0;
};

struct ResidentPreviousEntry {
  gpu::LayerFrame frame;  // the capture itself, shared
  uint32_t width = 0;
  uint32_t height = 0;
  uint64_t generation = 0;
  uint32_t source_frame_index = 0;
};

using ResidentSiteEntry = std::variant<ResidentRingEntry, ResidentPreviousEntry>;

struct ResidentGenerationRecord {
  uint64_t generation = 0;
  std::set<std::string> sites;
};

struct ResidentTemporalHistory {
  std::deque<ResidentGenerationRecord> records;  // newest first
  std::map<std::string, ResidentSiteEntry, std::less<>> sites;
};

// One site's output of a render, to be committed.
struct ResidentCapture {
  std::string site_id;
  gpu::LayerFrame frame;
  bool multi_frame = false;
  uint32_t source_frame_index = 0;
};

struct ResidentCommitResult {
  uint64_t previous_frame_updates = 0;
  uint64_t ring_copies = 0;
  uint64_t bytes_copied = 0;
};

// Commits the captures (sorted by site id) under `generation`. The caller holds the
// history's lock.
std::expected<ResidentCommitResult, std::string> commit_resident_temporal_history(
    ResidentTemporalHistory& history, const gpu::GpuContext& context, uint64_t generation,
    std::span<const ResidentCapture> captures);

// Commits the captures and only then publishes the render (the caller's update of the last
// rendered stack): a failed commit returns its error before anything was published, so a
// failed render never leaves a stack behind that the history does not match.
std::expected<ResidentCommitResult, std::string> commit_then_publish(
    ResidentTemporalHistory& history, const gpu::GpuContext& context, uint64_t generation,
    std::span<const ResidentCapture> captures, const std::function<void()>& publish);

// --- Views for the temporal passes ------------------------------------------------------------

// The ring view of a multi-frame site, as the temporal history pass binds it.
struct ResidentHistoryLane {
  gpu::LayerBuffer ring;
  const gpu::GpuContext* context = nullptr;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t ring_head = 0;      // the newest slot
  uint32_t ring_capacity = 0;  // the slot count
};
std::optional<ResidentHistoryLane> history_lane(const ResidentTemporalHistory& history,
                                                std::string_view site_id);

// What one render reads of a site's resident history: the ring of a multi-frame site with
// the number of frames it holds (the smaller of its retained generations and its slots), or
// the previous frame of a previous-frame site. Copies share the ring and the frame.
struct ResidentSiteView {
  std::optional<ResidentHistoryLane> ring;
  uint32_t committed = 0;  // frames the ring holds
  uint64_t revision = 0;
  uint64_t last_generation = 0;
  uint32_t source_frame_index = 0;
  std::optional<gpu::LayerFrame> previous;
  uint64_t previous_generation = 0;
};
using ResidentSiteViews = std::map<std::string, ResidentSiteView, std::less<>>;

// The views of every site of the history.
ResidentSiteViews resident_site_views(const ResidentTemporalHistory& history);

// Keep or reset before a resident render: the history is kept only when it holds a record,
// a previous generation is given and it is the newest record's generation; otherwise every
// record and site is dropped (their rings are released). True when it was kept.
bool keep_or_reset_resident_history(ResidentTemporalHistory& history,
                                    std::optional<uint64_t> previous_generation);

// The parameter block of the multi-frame temporal history pass, 64 bytes.
struct TemporalHistoryParams {
  uint32_t mode = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t history_count = 0;
  uint32_t history_ring_head = 0;
  uint32_t history_ring_capacity = 0;
  uint32_t pad0 = 0;
  uint32_t pad1 = 0;
  std::array<float, 4> payload_a{};
  std::array<float, 4> payload_b{};
};

// A stored CPU history frame (newest first).
struct HistoryBytes {
  std::shared_ptr<const std::vector<uint8_t>> bytes;
  uint32_t width = 0;
  uint32_t height = 0;
};

// The history buffer a temporal effect binds: none when it asks for no frames; with the
// resident lane, the lane's ring (after its checks; the ring head and capacity are written
// into `params`); otherwise the first `history_count` stored frames packed newest first and
// uploaded.
std::expected<std::optional<gpu::LayerBuffer>, std::string> resident_temporal_history_input(
    const gpu::GpuContext& context, std::span<const HistoryBytes> stored,
    const std::optional<ResidentHistoryLane>& lane, bool resident_lane, TemporalHistoryParams& params,
    uint32_t width, uint32_t height);

// The previous frame as a GPU buffer: the resident previous frame when its size matches
// (shared, or uploaded when it holds bytes); else a stored CPU frame of exactly the expected
// size and byte length, uploaded; else none.
std::optional<gpu::LayerBuffer> previous_frame_gpu_buffer(
    const gpu::GpuContext& context, uint32_t width, uint32_t height,
    const std::optional<gpu::LayerFrame>& resident_previous, const std::optional<HistoryBytes>& stored);

}  // namespace quorvane::renderer
