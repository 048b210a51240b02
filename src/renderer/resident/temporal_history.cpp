/*
 * Ages and updates the table of temporal sites once per render generation and gives render passes
 * their read access to it. A commit applies the eviction of the oldest record to a copied table,
 * folds each capture into that copy and puts it in place at the end. Records and sites have to
 * change together, because a ring's generation count stands for the number of retained records
 * that name it. The view functions hand out handles to shared frames, while the two input
 * functions turn such handles or CPU bytes into buffers that a pass can bind. No function here
 * takes a lock.
 */
#include "renderer/resident/temporal_history.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "gpu/layer/pass_support.h"

namespace quorvane::renderer {
namespace {

// Clamps at UINT64_MAX where a plain sum would wrap round to a small value, so a revision or a
// statistic cannot appear to go backwards.
uint64_t saturating_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// Drops the oldest of 16 retained records from the worked copy of the site table.
void evict_oldest(const ResidentGenerationRecord& oldest,
                  std::map<std::string, ResidentSiteEntry, std::less<>>& sites) {
  // The record names sites of both kinds, so the variant decides how each one ages; a name that is
  // no longer in the table is skipped.
  for (const std::string& id : oldest.sites) {
    auto it = sites.find(id);
    if (it == sites.end()) continue;
    if (auto* ring = std::get_if<ResidentRingEntry>(&it->second)) {
      // A count of 1 means the evicted record was the last one naming this site, so the ring goes
      // too; a count of 5 becomes 4 and the slots stay as they are. The revision still moves,
      // since the number of readable frames may have dropped. The erase comes last because `ring`
      // points into the erased entry.
      const bool last = ring->generation_count <= 1;
      ring->generation_count = ring->generation_count == 0 ? 0 : ring->generation_count - 1;
      ring->revision = saturating_add(ring->revision, 1);
      if (last) sites.erase(it);
    } else if (std::get<ResidentPreviousEntry>(it->second).generation == oldest.generation) {
      // The single kept frame goes only if it came from the evicted generation. When generation 3
      // is evicted but the site was captured again at 9, the entry carries 9 and stays.
      sites.erase(it);
    }
  }
}

}  // namespace

std::expected<ResidentCommitResult, std::string> commit_resident_temporal_history(
    ResidentTemporalHistory& history, const gpu::GpuContext& context, uint64_t generation,
    std::span<const ResidentCapture> captures) {
  if (generation == 0) {
    return std::unexpected(std::string("Resident temporal generation must be greater than zero"));
  }
  // With the newest record at the front, one comparison keeps generations strictly increasing. If
  // the front is 41, both 41 and 40 fail, while 45 passes: gaps are allowed.
  if (!history.records.empty() && history.records.front().generation >= generation) {
    return std::unexpected(
        fmt::format("Resident temporal generation {} must be newer than committed generation {}",
                    generation, history.records.front().generation));
  }
  // The set serves twice: it finds duplicates here and becomes the new record's site list at the
  // end. A duplicate would advance a ring twice for one record and leave its count higher than the
  // records that name it.
  std::set<std::string> ids;
  for (const ResidentCapture& c : captures) {
    if (!ids.insert(c.site_id).second) {
      return std::unexpected(fmt::format("Resident temporal generation {} contains duplicate site {}",
                                         generation, c.site_id));
    }
  }

  // Everything below works on copies; the history changes only after the last check.
  auto sites = history.sites;
  // Eviction runs before the captures are applied, so a site named only by the oldest record is
  // already gone when its capture arrives and starts afresh, even with another size or kind.
  const bool full = history.records.size() >= kResidentHistoryRecords;
  if (full) evict_oldest(history.records.back(), sites);

  const gpu::wgpu::WGPULimits limits = context.limits();
  const uint64_t limit = std::min<uint64_t>(limits.maxBufferSize, limits.maxStorageBufferBindingSize);
  gpu::CommandEncoderHandle encoder;
  ResidentCommitResult result;
  for (const ResidentCapture& c : captures) {
    const std::string& id = c.site_id;
    auto it = sites.find(id);
    if (!c.multi_frame) {
      if (it != sites.end() && std::holds_alternative<ResidentRingEntry>(it->second)) {
        return std::unexpected(fmt::format(
            "Resident temporal site {} changed from multi-frame to previous-frame history", id));
      }
      // The captured frame replaces the earlier one whatever its size or residency, so a
      // previous-frame site may change size between commits; `previous_frame_gpu_buffer` compares
      // sizes when the frame is read.
      sites.insert_or_assign(id, ResidentPreviousEntry{c.frame, c.frame.width, c.frame.height,
                                                       generation, c.source_frame_index});
      result.previous_frame_updates = saturating_add(result.previous_frame_updates, 1);
      continue;
    }
    // The ring is filled by a buffer-to-buffer copy, which needs a GPU buffer as its source.
    if (c.frame.residency != gpu::FrameResidency::gpu_resident) {
      return std::unexpected(
          fmt::format("Multi-frame resident temporal site {} captured a CPU buffer", id));
    }
    const uint32_t w = c.frame.width;
    const uint32_t h = c.frame.height;
    const unsigned __int128 pixels = static_cast<unsigned __int128>(w) * h;
    // Two 32-bit sides can give almost 2^64 pixels. The bound of 2^62 - 1 is the largest count
    // whose four-byte pixels still fit in 64 bits.
    if (pixels > (uint64_t{1} << 62) - 1) {
      return std::unexpected(fmt::format("Resident temporal frame size overflowed for {}x{}", w, h));
    }
    if (pixels == 0) {
      return std::unexpected(
          fmt::format("Resident temporal history requires non-zero dimensions, got {}x{}", w, h));
    }
    const uint64_t frame_bytes = static_cast<uint64_t>(pixels) * 4;
    // A larger source buffer is accepted, as only its first `frame_bytes` bytes are copied.
    if (c.frame.buffer.size() < frame_bytes) {
      return std::unexpected(
          fmt::format("Resident temporal site {} source buffer has {} bytes; expected at least {}",
                      id, c.frame.buffer.size(), frame_bytes));
    }
    uint32_t target = 0;
    if (it != sites.end()) {
      auto* ring = std::get_if<ResidentRingEntry>(&it->second);
      if (ring == nullptr) {
        return std::unexpected(fmt::format(
            "Resident temporal site {} changed from previous-frame to multi-frame history", id));
      }
      // A GPU buffer is usable only with the device that made it, so the ring is tied to its
      // context by pointer identity.
      if (ring->context != &context) {
        return std::unexpected(
            fmt::format("Resident temporal site {} belongs to a different GPU context", id));
      }
      // Slot offsets are multiples of the frame size, so a ring cannot take frames of another
      // size. The site has to leave the table, by eviction or reset, before it can return with new
      // dimensions.
      if (ring->width != w || ring->height != h) {
        return std::unexpected(fmt::format(
            "Resident temporal site {} changed dimensions from {}x{} to {}x{}", id, ring->width,
            ring->height, w, h));
      }
      // The slot after the newest is the oldest once the ring is full, so the write wraps over it:
      // with 4 slots and the newest at 3, the target is (3 + 1) % 4 = 0.
      target = (ring->newest_slot + 1) % ring->slot_count;
      ring->newest_slot = target;
      // Counts records, not slots, so it may exceed `slot_count`. At 16 full records a site in all
      // of them drops to 15 in the eviction and returns to 16 here.
      ring->generation_count = std::min<uint32_t>(ring->generation_count + 1, kResidentRingSlots);
      ring->revision = saturating_add(ring->revision, 1);
      ring->last_generation = generation;
      ring->source_frame_index = c.source_frame_index;
      it->second = *ring;
    } else {
      if (frame_bytes > limit) {
        return std::unexpected(fmt::format(
            "One resident temporal frame requires {} GPU bytes, exceeding device limits (buffer {}, "
            "storage binding {})",
            frame_bytes, limits.maxBufferSize, limits.maxStorageBufferBindingSize));
      }
      // The ring shrinks to what one buffer and one storage binding can hold. A 3840x2160 frame
      // takes 33,177,600 bytes, so a limit of 134,217,728 gives 4 slots and a ring of 132,710,400
      // bytes. The check above guarantees at least one slot.
      const uint32_t slots =
          static_cast<uint32_t>(std::min<uint64_t>(kResidentRingSlots, limit / frame_bytes));
      const uint64_t size = uint64_t{slots} * frame_bytes;
      ResidentRingEntry ring;
      ring.ring = gpu::LayerBuffer(
          gpu::make_gpu_buffer(context, size, gpu::kLayerUsage,
                               "quorvane.gpu.temporal_history.resident_ring"),
          size);
      ring.context = &context;
      ring.width = w;
      ring.height = h;
      ring.frame_bytes = frame_bytes;
      ring.slot_count = slots;
      ring.generation_count = 1;
      ring.last_generation = generation;
      ring.source_frame_index = c.source_frame_index;
      it = sites.insert_or_assign(id, std::move(ring)).first;
    }
    const auto& ring = std::get<ResidentRingEntry>(it->second);
    // Created at the first ring copy, so a commit of previous-frame captures alone submits
    // nothing. The copied table shares its ring buffers with the live history, so these copies
    // must stay unsubmitted while a later capture can still fail.
    if (!encoder) encoder = gpu::make_encoder(context, "quorvane.gpu.temporal_history.commit.enc");
    gpu::wgpu::api().CommandEncoderCopyBufferToBuffer(encoder.get(), c.frame.buffer.get(), 0,
                                                ring.ring.get(), uint64_t{target} * frame_bytes,
                                                frame_bytes);
    result.ring_copies = saturating_add(result.ring_copies, 1);
    result.bytes_copied = saturating_add(result.bytes_copied, frame_bytes);
  }

  // Every check has passed: submit the copies and take over the worked table.
  if (encoder) gpu::submit_encoder(context, std::move(encoder));
  history.sites = std::move(sites);
  // The pop matches the eviction done on the copied table and keeps the deque at 16 records. A
  // record is pushed even for an empty capture list, so sites that are no longer captured still
  // age out.
  if (full) history.records.pop_back();
  history.records.push_front(ResidentGenerationRecord{generation, std::move(ids)});
  return result;
}

std::expected<ResidentCommitResult, std::string> commit_then_publish(
    ResidentTemporalHistory& history, const gpu::GpuContext& context, uint64_t generation,
    std::span<const ResidentCapture> captures, const std::function<void()>& publish) {
  auto committed = commit_resident_temporal_history(history, context, generation, captures);
  // An empty `publish` is allowed and skipped; the commit's result is returned unchanged either
  // way.
  if (committed && publish) publish();
  return committed;
}

// An unknown site and a previous-frame site both give no lane, so the caller cannot tell them
// apart from the result.
std::optional<ResidentHistoryLane> history_lane(const ResidentTemporalHistory& history,
                                                std::string_view site_id) {
  auto it = history.sites.find(site_id);
  if (it == history.sites.end()) return std::nullopt;
  const auto* ring = std::get_if<ResidentRingEntry>(&it->second);
  if (ring == nullptr) return std::nullopt;
  return ResidentHistoryLane{ring->ring,      ring->context,     ring->width,
                             ring->height,    ring->newest_slot, ring->slot_count};
}

// The numbers in a view are a snapshot, but the ring behind it is shared: a later commit writes
// its next slot into the same GPU buffer.
ResidentSiteViews resident_site_views(const ResidentTemporalHistory& history) {
  ResidentSiteViews views;
  for (const auto& [id, entry] : history.sites) {
    ResidentSiteView view;
    if (const auto* ring = std::get_if<ResidentRingEntry>(&entry)) {
      view.ring = ResidentHistoryLane{ring->ring,   ring->context,     ring->width,
                                      ring->height, ring->newest_slot, ring->slot_count};
      // Retained generations can outnumber slots: 16 records over a ring of 4 slots leave only 4
      // readable frames.
      view.committed = std::min(ring->generation_count, ring->slot_count);
      view.revision = ring->revision;
      view.last_generation = ring->last_generation;
      view.source_frame_index = ring->source_frame_index;
    } else {
      const auto& previous = std::get<ResidentPreviousEntry>(entry);
      view.previous = previous.frame;
      view.previous_generation = previous.generation;
      view.source_frame_index = previous.source_frame_index;
    }
    views.emplace(id, std::move(view));
  }
  return views;
}

bool keep_or_reset_resident_history(ResidentTemporalHistory& history,
                                    std::optional<uint64_t> previous_generation) {
  // The history must continue exactly from the render the caller builds on: with 41 as the newest
  // record, a previous generation of 40 or none at all resets it. After a reset the next commit
  // may use any generation above zero.
  if (!history.records.empty() && previous_generation &&
      *previous_generation == history.records.front().generation) {
    return true;
  }
  history.records.clear();
  history.sites.clear();
  return false;
}

std::expected<std::optional<gpu::LayerBuffer>, std::string> resident_temporal_history_input(
    const gpu::GpuContext& context, std::span<const HistoryBytes> stored,
    const std::optional<ResidentHistoryLane>& lane, bool resident_lane,
    TemporalHistoryParams& params, uint32_t width, uint32_t height) {
  // Comes before the lane checks, so an effect that wants no frames succeeds even when its lane is
  // missing.
  if (params.history_count == 0) return std::optional<gpu::LayerBuffer>{};
  if (resident_lane) {
    if (!lane) {
      return std::unexpected(
          std::string("Resident temporal history was unavailable after reporting committed frames"));
    }
    if (lane->width != width || lane->height != height) {
      return std::unexpected(fmt::format("Resident temporal history dimensions {}x{} do not match {}x{}",
                                         lane->width, lane->height, width, height));
    }
    if (lane->context != &context) {
      return std::unexpected(
          std::string("Resident temporal history belongs to a different GPU context"));
    }
    // Asking for more frames than there are slots would make the pass read some slots twice as it
    // wraps round the ring.
    if (params.history_count > lane->ring_capacity) {
      return std::unexpected(fmt::format(
          "Temporal effect requests {} history frames, but this GPU can bind only {} at {}x{}",
          params.history_count, lane->ring_capacity, width, height));
    }
    // The ring is bound in place, so the pass needs the newest slot and the slot count to find
    // frames by age. These fields are written only on this path.
    params.history_ring_head = lane->ring_head;
    params.history_ring_capacity = lane->ring_capacity;
    return std::optional<gpu::LayerBuffer>(lane->ring);
  }
  const size_t count = std::min<size_t>(params.history_count, stored.size());
  if (uint64_t{width} * count > UINT32_MAX) {
    return std::unexpected(std::string("Temporal packed-history width overflowed"));
  }
  const size_t frame = size_t{width} * height * 4;
  // Frame i starts at i times the frame length, so the packed buffer needs no ring head. Zero
  // filling matters: an entry without bytes, or the tail of a short one, reads as transparent
  // black.
  std::vector<uint8_t> packed(frame * count, 0);
  for (size_t i = 0; i < count; ++i) {
    const auto& f = stored[i];
    if (f.bytes) std::memcpy(packed.data() + i * frame, f.bytes->data(), std::min(frame, f.bytes->size()));
  }
  return std::optional<gpu::LayerBuffer>(gpu::upload_layer_buffer(context, packed));
}

std::optional<gpu::LayerBuffer> previous_frame_gpu_buffer(
    const gpu::GpuContext& context, uint32_t width, uint32_t height,
    const std::optional<gpu::LayerFrame>& resident_previous,
    const std::optional<HistoryBytes>& stored) {
  // A resident previous frame takes precedence outright: if its size differs the result is none,
  // and the stored frame is not tried.
  if (resident_previous) {
    if (resident_previous->width != width || resident_previous->height != height) {
      return std::nullopt;
    }
    return gpu::ensure_gpu_resident(*resident_previous, context);
  }
  if (stored && stored->bytes && stored->width == width && stored->height == height &&
      stored->bytes->size() == size_t{width} * height * 4) {
    return gpu::upload_layer_buffer(context, *stored->bytes);
  }
  return std::nullopt;
}

}  // namespace quorvane::renderer
