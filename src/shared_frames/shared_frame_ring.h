// The shared-frame rings: memory that the native side shares with a page, so that frame
// pixels never travel through the page's IPC channel.
//
// Each of the two pages that show frames gets a ring of slots: the editor page (8 slots,
// bound to a document generation) and the Canvas Output page (2 slots, bound to the page's
// identity). A frame travels as one copy into a slot plus a short notification that names
// the slot; the notification belongs to the writer.
//
// A slot holds the 24-byte header (little-endian: u64 `generation` at 0, u32 width at 8,
// u32 height at 12, the colour-space byte at 16, 7 zero bytes) followed by the RGBA8 rows.
// `generation` is 0 while the slot is being written and the frame's token after it.
//
// Writers either post ordinarily (the slots in a cycle, nobody acknowledges) or, for a live
// run that has claimed the editor ring, into a free slot that stays in flight until the page
// reports the frame presented or dropped. Every operation holds the ring's mutex for its
// whole duration, the pixel copy included.
//
// The memory comes from the page's host behind `SharedBufferHost`. A host without shared
// buffers fails the set-up, and the page keeps receiving frames inline.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/poisonable.h"

namespace quorvane::shared_frames {

inline constexpr std::string_view kSharedFrameLogTarget = "quorvane::windows_shared_frame";
// The size every slot is requested with.
inline constexpr std::uint64_t kSharedFrameSlotBytes = 50331648;
inline constexpr std::size_t kSharedFrameHeaderBytes = 24;

// ---------------------------------------------------------------------------------------
// The host's shared memory.

// One buffer that the host shares with a page.
class SharedBuffer {
public:
  virtual ~SharedBuffer() = default;
  // The buffer's bytes; null is refused by the set-up.
  virtual std::expected<std::uint8_t*, std::string> memory() = 0;
  // The size the buffer reports (its capacity).
  virtual std::expected<std::uint64_t, std::string> size() = 0;
  // Withdraws the buffer from the page. A failure is logged and skipped by the caller.
  virtual std::expected<void, std::string> close() = 0;
};

// The web view's shared-buffer facility, used on the web view's own thread. Each call answers
// the host's text of the failure.
class SharedBufferHost {
public:
  virtual ~SharedBufferHost() = default;
  // The three interfaces the transport needs, in the order they are asked for.
  virtual std::expected<void, std::string> environment12() = 0;
  virtual std::expected<void, std::string> core_webview() = 0;
  virtual std::expected<void, std::string> core_webview17() = 0;
  // A new buffer of `size` bytes; null counts as a failure.
  virtual std::expected<std::shared_ptr<SharedBuffer>, std::string> create_shared_buffer(
      std::uint64_t size) = 0;
  // Posts the buffer to the page, read-only, with its metadata JSON.
  virtual std::expected<void, std::string> post_shared_buffer_to_script(
      SharedBuffer& buffer, std::string_view metadata_json) = 0;
};

// The host of our web views: they have no shared buffers, so the first interface fails.
SharedBufferHost& unavailable_shared_buffer_host();

// ---------------------------------------------------------------------------------------
// The rings.

struct SharedFrameSlot {
  std::shared_ptr<SharedBuffer> buffer;
  std::uint8_t* memory = nullptr;
  std::uint64_t capacity = 0;
};

enum class SharedFrameSlotStatus : std::uint8_t { in_flight = 0, on_screen = 1, free = 2 };

struct SharedFrameSlotState {
  std::uint64_t run_id = 0;
  std::uint64_t ordinal = 0;
  SharedFrameSlotStatus status = SharedFrameSlotStatus::free;
  bool operator==(const SharedFrameSlotState&) const = default;
};

// The identity of a Canvas Output page.
struct RealtimeOutputIdentity {
  std::string document_generation;
  std::uint64_t activation_generation = 0;
  std::uint64_t transport_nonce = 0;
  bool operator==(const RealtimeOutputIdentity&) const = default;
};

struct SharedFrameRing {
  std::optional<std::uint64_t> installing_revision;  // Canvas Output set-up revision
  std::optional<std::uint64_t> claim;                // the live run that owns the editor ring
  std::vector<SharedFrameSlotState> slot_states;     // one per slot
  std::vector<SharedFrameSlot> slots;
  std::optional<std::string> document_generation;  // editor ring
  std::optional<RealtimeOutputIdentity> output_identity;  // Canvas Output ring
  std::uint64_t cursor = 0;                               // the slot to try next
};

// A ring's process-wide state: absent means that the page has no shared-frame transport.
using SharedFrameRingState = base::Poisonable<std::optional<SharedFrameRing>>;

// Both rings and their set-up revision counters. The process has one (`shared_frame_rings`);
// tests make their own.
struct SharedFrameRings {
  SharedFrameRingState editor;
  SharedFrameRingState realtime_output;
  std::atomic<std::uint64_t> editor_init_revision{0};
  std::atomic<std::uint64_t> realtime_output_init_revision{0};
};

SharedFrameRings& shared_frame_rings();
inline SharedFrameRingState& editor_shared_frame_ring() { return shared_frame_rings().editor; }
inline SharedFrameRingState& realtime_output_shared_frame_ring() {
  return shared_frame_rings().realtime_output;
}

// Adds 1 to `counter` and answers the new value; a counter that wraps to 0 answers 1.
std::uint64_t take_ring_init_revision(std::atomic<std::uint64_t>& counter);

enum class SharedFrameRingKind : std::uint8_t { editor, realtime_output };

struct SharedFrameRingTraits {
  std::string_view buffer_name;      // posted as `kind`
  std::string_view transport_label;  // in log lines
  std::size_t slot_count;
};
SharedFrameRingTraits shared_frame_ring_traits(SharedFrameRingKind kind);

// ---------------------------------------------------------------------------------------
// Slot format.

struct SharedFrameSlotHeader {
  std::uint64_t generation = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t color_space = 0;  // 0 sRGB, 1 Display P3
};

// Reads the header at the start of `slot` (at least 24 bytes).
SharedFrameSlotHeader read_shared_frame_slot_header(std::span<const std::uint8_t> slot);

// Fills a slot: `generation` 0, then the rest of the header, the payload at offset 24 and
// `generation` last. The caller holds the ring's lock and made sure the payload fits.
void write_shared_frame_slot(SharedFrameSlot& slot, std::uint64_t generation, std::uint32_t width,
                             std::uint32_t height, std::uint8_t color_space,
                             std::span<const std::uint8_t> payload);

// The compact metadata JSON posted with a slot's buffer, keys in ascending byte order.
// `identity` is given for the Canvas Output ring (its document generation then is the
// identity's), `document_generation` for the editor ring.
std::string shared_frame_metadata_json(SharedFrameRingKind kind, std::uint64_t capacity,
                                       std::size_t slot, std::string_view document_generation,
                                       const RealtimeOutputIdentity* identity);

// Closes every buffer in slot order, logging a failed close and going on.
void close_shared_frame_ring(SharedFrameRing& ring);
// Drops the ring's references to its buffers and its arrays, without closing.
void release_shared_frame_ring(SharedFrameRing& ring);

// ---------------------------------------------------------------------------------------
// Setting a ring up (on the web view's thread).

// The one-shot answer of a set-up: success, a failure text, or nothing at all when the last
// copy is dropped unanswered.
class SharedFrameRingCompletion {
public:
  // `answered` receives the outcome, or none when the job was dropped unanswered.
  using Fn = std::function<void(std::optional<std::expected<void, std::string>>)>;
  SharedFrameRingCompletion() = default;
  explicit SharedFrameRingCompletion(Fn answered);
  // Later sends after the first are ignored.
  void send(std::expected<void, std::string> outcome) const;

private:
  struct State;
  std::shared_ptr<State> state_;
};

struct SharedFrameRingRequest {
  SharedFrameRings* rings = nullptr;
  SharedFrameRingKind target = SharedFrameRingKind::editor;
  std::optional<std::uint64_t> editor_revision;
  std::optional<std::uint64_t> realtime_output_revision;
  std::optional<RealtimeOutputIdentity> output_identity;
  // With an identity: whether it is still the Canvas Output page's current one; an error
  // when the state cannot be reached.
  std::function<std::expected<bool, std::string>(const RealtimeOutputIdentity&)>
      output_identity_current;
  std::optional<std::string> document_generation;
  SharedFrameRingCompletion completion;
};

// The set-up job: owner checks, removal of the old ring, interfaces, buffers, re-checks and
// installation. Its outcome goes to the request's completion.
void install_shared_frame_ring(SharedFrameRingRequest request, SharedBufferHost& host);

// ---------------------------------------------------------------------------------------
// Posting.

struct SharedFramePosted {
  bool posted = false;
  std::uint8_t slot = 0;
};

// Ordinary posting into the next slot of the cycle; not posted means the frame goes inline.
// Only a poisoned lock is an error.
std::expected<SharedFramePosted, std::string> post_shared_frame(
    SharedFrameRingState& ring, bool ignore_claim,
    std::optional<std::string_view> document_generation, const RealtimeOutputIdentity* identity,
    std::uint64_t generation, std::uint32_t width, std::uint32_t height, std::uint8_t color_space,
    std::span<const std::uint8_t> payload);

inline constexpr std::uint8_t kLivePostPosted = 1;
inline constexpr std::uint8_t kLivePostNoFreeSlot = 2;
inline constexpr std::uint8_t kLivePostNotPosted = 3;

// A live post. A caller that sets `outcome` to 0 disarms it for `release_live_shared_frame`.
struct LiveSharedFramePost {
  std::uint64_t run_id = 0;
  std::uint64_t ordinal = 0;
  std::uint8_t slot = 0;
  std::uint8_t outcome = kLivePostNotPosted;
};

// Live posting on the editor ring claimed by `run_id`; `ordinal` is the frame's sequence
// number in the run (0 is refused).
LiveSharedFramePost post_live_shared_frame(SharedFrameRingState& ring,
                                           std::string_view document_generation,
                                           std::uint64_t run_id, std::uint64_t ordinal,
                                           std::uint64_t generation, std::uint32_t width,
                                           std::uint32_t height, std::uint8_t color_space,
                                           std::span<const std::uint8_t> payload);

// The token of the next live frame, from one process-wide counter.
std::uint64_t next_live_shared_frame_generation();

// The live frame loop's post of a frame's bytes: the post when it was posted or found no free
// slot (the due frame is then skipped), or the text that ends the run when the ring cannot
// take the frame at all ("Windows SharedBuffer unavailable or too small for WxH").
struct LiveFrameBytesPost {
  LiveSharedFramePost post;
  std::uint64_t generation = 0;  // the token written into the slot
};
std::expected<LiveFrameBytesPost, std::string> post_live_frame_bytes(
    SharedFrameRingState& ring, std::string_view document_generation, std::uint64_t run_id,
    std::uint64_t ordinal, std::uint32_t width, std::uint32_t height, std::uint8_t color_space,
    std::span<const std::uint8_t> payload);

// With the ring's lock held: the first free slot from `start` on, when the ring is claimed
// by `run_id`.
std::optional<std::size_t> find_free_shared_frame_slot(const SharedFrameRing& ring,
                                                       std::uint64_t run_id, std::uint64_t start);

inline constexpr std::uint8_t kLiveRingSlotFree = 0;
inline constexpr std::uint8_t kLiveRingFull = 1;
inline constexpr std::uint8_t kLiveRingUnusable = 2;

// 0 a slot is free, 1 every slot is in flight or on screen, 2 the ring is absent, bound to
// another document, has no slots or is not claimed by `run_id`.
std::uint8_t live_shared_frame_ring_state(SharedFrameRingState& ring,
                                          std::string_view document_generation,
                                          std::uint64_t run_id);

// Frees the slot of an abandoned live post (nothing when its outcome byte is 0).
void release_live_shared_frame(SharedFrameRingState& ring, const LiveSharedFramePost& post);

// Claims the editor ring for a live run: only while every slot is free; true when the run
// already holds it.
bool claim_shared_frame_ring(SharedFrameRingState& ring, std::string_view document_generation,
                             std::uint64_t run_id);

// The page's report for the run's frame `ordinal`: presented puts it on screen and frees the
// earlier ones; dropped frees it and the earlier frames still in flight.
void settle_shared_frame_slots(SharedFrameRingState& ring, std::uint64_t run_id,
                               std::uint64_t ordinal, bool dropped);

// The end of a run's hold: when the ring is claimed by `run_id`, every slot becomes free and
// the claim is dropped; otherwise nothing.
void release_shared_frame_run(SharedFrameRingState& ring, std::uint64_t run_id);

// A live run's worker as it leaves: when the ring is claimed by `run_id` and every slot is
// free, the claim is dropped. Answers whether the run still holds the ring (a slot of it is
// still in flight or on screen, to be freed by its release later).
bool drop_idle_shared_frame_claim(SharedFrameRingState& ring, std::uint64_t run_id);

// The ring is present, has slots and holds exactly this document generation.
bool shared_frame_document_matches(SharedFrameRingState& ring,
                                   std::string_view document_generation);

}  // namespace quorvane::shared_frames
