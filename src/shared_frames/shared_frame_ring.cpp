/*
 * Builds, fills and tears down the rings of shared memory slots through which frames reach a page.
 * A set-up job replaces a ring in steps and checks its revision and identity at the start and
 * again before installation. Two ways of posting share the ring's lock, its cursor and the slot
 * writer: plain posts overwrite slots in turn, while live posts need a claim by their run and take
 * only free slots. Settling, releasing or ending the run makes those slots free again.
 */
#include "shared_frames/shared_frame_ring.h"

#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "json/output.h"
#include "logging/log.h"

namespace quorvane::shared_frames {

namespace {

// Writes the lowest byte first whatever the machine's byte order: 0x0102 becomes 02 01 followed by
// six zero bytes.
void put_u64(std::uint8_t* at, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void put_u32(std::uint8_t* at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint64_t get_u64(const std::uint8_t* at) {
  std::uint64_t v = 0;
  // Each byte is widened before the shift, since shifting a plain int by 32 or more is undefined.
  for (int i = 0; i < 8; ++i) v |= std::uint64_t{at[i]} << (8 * i);
  return v;
}
std::uint32_t get_u32(const std::uint8_t* at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= std::uint32_t{at[i]} << (8 * i);
  return v;
}

// Frames from this size on bypass the cache on their way into a slot: the page reads them from
// another process, and the ring's slots together are larger than the cache, so a cached write
// would first read every line it overwrites.
constexpr std::size_t kStreamingCopyBytes = std::size_t{1} << 20;

void copy_payload(std::uint8_t* to, const std::uint8_t* from, std::size_t n) {
#if defined(__SSE2__)
  if (n >= kStreamingCopyBytes) {
    // The streaming store needs a target aligned to 16 bytes, so the bytes before the next
    // boundary are copied normally. An address ending in hex 5 gives 16 - 5 = 11; an aligned one
    // gives 16, which the outer mask turns into 0.
    const std::size_t head = (16 - (reinterpret_cast<std::uintptr_t>(to) & 15)) & 15;
    std::memcpy(to, from, head);
    to += head;
    from += head;
    n -= head;
    const std::size_t blocks = n / 64;
    for (std::size_t i = 0; i < blocks; ++i) {
      const auto* src = reinterpret_cast<const __m128i*>(from);
      auto* dst = reinterpret_cast<__m128i*>(to);
      // Unaligned loads, because the head was chosen to align the target and the source may still
      // sit at any offset.
      const __m128i a = _mm_loadu_si128(src);
      const __m128i b = _mm_loadu_si128(src + 1);
      const __m128i c = _mm_loadu_si128(src + 2);
      const __m128i d = _mm_loadu_si128(src + 3);
      _mm_stream_si128(dst, a);
      _mm_stream_si128(dst + 1, b);
      _mm_stream_si128(dst + 2, c);
      _mm_stream_si128(dst + 3, d);
      to += 64;
      from += 64;
    }
    // The tail holds 0 to 63 bytes. For 1048576 bytes with a head of 11, n is now 1048565, which
    // makes 16383 blocks and leaves 53 bytes.
    std::memcpy(to, from, n - blocks * 64);
    // The streamed bytes are visible before anything stored after them (the token).
    _mm_sfence();
    return;
  }
#endif
  std::memcpy(to, from, n);
}

// Holds no state and fails each request with the same text, so one instance can serve all callers
// and a set-up ends at its first interface check.
class UnavailableSharedBufferHost final : public SharedBufferHost {
public:
  static constexpr std::string_view kReason = "this web view has no shared buffers";
  std::expected<void, std::string> environment12() override {
    return std::unexpected(std::string(kReason));
  }
  std::expected<void, std::string> core_webview() override {
    return std::unexpected(std::string(kReason));
  }
  std::expected<void, std::string> core_webview17() override {
    return std::unexpected(std::string(kReason));
  }
  std::expected<std::shared_ptr<SharedBuffer>, std::string> create_shared_buffer(
      std::uint64_t) override {
    return std::unexpected(std::string(kReason));
  }
  std::expected<void, std::string> post_shared_buffer_to_script(SharedBuffer&,
                                                                std::string_view) override {
    return std::unexpected(std::string(kReason));
  }
};

}  // namespace

SharedBufferHost& unavailable_shared_buffer_host() {
  static UnavailableSharedBufferHost host;
  return host;
}

SharedFrameRings& shared_frame_rings() {
  // Created at first use, and by the language's rule only once even when several threads arrive
  // together.
  static SharedFrameRings rings;
  return rings;
}

std::uint64_t take_ring_init_revision(std::atomic<std::uint64_t>& counter) {
  // fetch_add returns the old value, so one is added to get the value the counter now holds: a
  // counter at 4 becomes 5 and 5 is returned. The next call moves it to 6, and revision 5 no
  // longer matches.
  const std::uint64_t taken = counter.fetch_add(1, std::memory_order_acq_rel) + 1;
  return taken == 0 ? 1 : taken;
}

// The number is the slot count, which sets how many buffers run_install creates and how many
// frames a plain writer can post before it overwrites the first.
SharedFrameRingTraits shared_frame_ring_traits(SharedFrameRingKind kind) {
  if (kind == SharedFrameRingKind::editor) {
    return {"quorvane-shared-frame-buffer", "editor", 8};
  }
  return {"quorvane-realtime-output-shared-frame-buffer", "realtime output", 2};
}

// The caller must pass at least 17 bytes. The offsets have to agree with write_shared_frame_slot:
// generation at 0, width at 8, height at 12 and colour space at 16.
SharedFrameSlotHeader read_shared_frame_slot_header(std::span<const std::uint8_t> slot) {
  return {.generation = get_u64(slot.data()),
          .width = get_u32(slot.data() + 8),
          .height = get_u32(slot.data() + 12),
          .color_space = slot[16]};
}

// The slot must be aligned for a 64-bit atomic, have room for header and payload, and have no
// other writer. The posting functions see to the room with payload_fits and keep other writers out
// by holding the ring's lock.
void write_shared_frame_slot(SharedFrameSlot& slot, std::uint64_t generation, std::uint32_t width,
                             std::uint32_t height, std::uint8_t color_space,
                             std::span<const std::uint8_t> payload) {
  std::uint8_t* at = slot.memory;
  // The page tells a slot in the middle of a write by its zero generation; the token goes in
  // last, after every other byte of the frame.
  std::atomic_ref<std::uint64_t> word(*reinterpret_cast<std::uint64_t*>(at));
  word.store(0, std::memory_order_release);
  put_u32(at + 8, width);
  put_u32(at + 12, height);
  at[16] = color_space;
  // Clears bytes 17 to 23 so that they carry nothing over from earlier use.
  std::memset(at + 17, 0, 7);
  // An empty span may have a null pointer, which memcpy must not be given even for zero bytes.
  if (!payload.empty()) copy_payload(at + kSharedFrameHeaderBytes, payload.data(), payload.size());
  std::uint8_t token[8];
  // Going through bytes makes the word little-endian in memory on any machine, while it is still
  // written by a single atomic store.
  put_u64(token, generation);
  std::uint64_t native = 0;
  std::memcpy(&native, token, 8);
  word.store(native, std::memory_order_release);
}

// Builds the object by hand with its keys in alphabetical order, the two identity keys at either
// end. With an identity, its own document generation replaces the argument, so the caller may pass
// an empty one.
std::string shared_frame_metadata_json(SharedFrameRingKind kind, std::uint64_t capacity,
                                       std::size_t slot, std::string_view document_generation,
                                       const RealtimeOutputIdentity* identity) {
  const auto traits = shared_frame_ring_traits(kind);
  std::string out = "{";
  if (identity != nullptr) {
    out += "\"activationGeneration\":" + std::to_string(identity->activation_generation) + ",";
    document_generation = identity->document_generation;
  }
  out += "\"capacity\":" + std::to_string(capacity);
  out += ",\"documentGeneration\":";
  json::append_quoted(out, document_generation);
  out += ",\"headerBytes\":" + std::to_string(kSharedFrameHeaderBytes);
  out += ",\"kind\":";
  json::append_quoted(out, traits.buffer_name);
  out += ",\"slot\":" + std::to_string(slot);
  if (identity != nullptr) {
    out += ",\"transportNonce\":" + std::to_string(identity->transport_nonce);
  }
  out += "}";
  return out;
}

// A slot that fails to close is logged and the loop goes on, so one error does not leave the
// others open. This has to come before release_shared_frame_ring, which drops the buffers needed
// here.
void close_shared_frame_ring(SharedFrameRing& ring) {
  for (auto& slot : ring.slots) {
    if (!slot.buffer) continue;
    if (auto closed = slot.buffer->close(); !closed) {
      QV_DEBUG(kSharedFrameLogTarget, "failed to close WebView2 SharedBuffer",
               {"error", closed.error()});
    }
  }
}

// Clearing the slots drops the ring's references to its buffers, and shrinking asks for the
// vectors' storage back as well. Claim and cursor keep their values, so a released ring is meant
// to be discarded, as the callers here do.
void release_shared_frame_ring(SharedFrameRing& ring) {
  ring.slots.clear();
  ring.slots.shrink_to_fit();
  ring.slot_states.clear();
  ring.slot_states.shrink_to_fit();
  ring.document_generation.reset();
  ring.output_identity.reset();
}

// ---------------------------------------------------------------------------------------
// The set-up job.

struct SharedFrameRingCompletion::State {
  Fn answered;
  std::atomic<bool> sent{false};
  // Runs when the last copy of the completion goes. If nothing was sent by then, the callback
  // hears of it through an empty outcome, so a job thrown away before it ran is still reported.
  ~State() {
    if (!sent.load() && answered) answered(std::nullopt);
  }
};

SharedFrameRingCompletion::SharedFrameRingCompletion(Fn answered)
    : state_(std::make_shared<State>()) {
  state_->answered = std::move(answered);
}

void SharedFrameRingCompletion::send(std::expected<void, std::string> outcome) const {
  // The exchange lets one sender through even when two threads send at once. It also marks the
  // state as sent before the callback runs, which keeps the destructor silent later.
  if (!state_ || state_->sent.exchange(true)) return;
  if (state_->answered) state_->answered(std::move(outcome));
}

namespace {

// Does nothing for an empty optional and leaves a full one empty, so a second call is harmless.
void close_and_release(std::optional<SharedFrameRing>& ring) {
  if (!ring) return;
  close_shared_frame_ring(*ring);
  release_shared_frame_ring(*ring);
  ring.reset();
}

// Tests for equality rather than order: a later request moves the counter on, and the older one
// then fails. The acquire load pairs with the add in take_ring_init_revision.
bool revision_current(std::atomic<std::uint64_t>& counter, std::uint64_t revision) {
  return counter.load(std::memory_order_acquire) == revision;
}

// A failure before step 3 leaves the installed ring alone. After that step the old ring is gone,
// so a failure means this set-up leaves nothing in its place. Locks are held only for the two
// swaps, not while the host creates buffers, which is why the checks are repeated in step 7.
std::expected<void, std::string> run_install(SharedFrameRingRequest& request,
                                             SharedBufferHost& host) {
  SharedFrameRings& rings = *request.rings;
  SharedFrameRingState& target =
      request.target == SharedFrameRingKind::editor ? rings.editor : rings.realtime_output;
  const auto traits = shared_frame_ring_traits(request.target);
  // A missing check, an error from it and a plain no all count as not current. It reads the output
  // identity without testing it, so both uses test that first.
  const auto identity_current = [&]() -> bool {
    if (!request.output_identity_current) return false;
    auto current = request.output_identity_current(*request.output_identity);
    return current.has_value() && *current;
  };

  // 1. The Canvas Output page must still be the current one.
  if (request.output_identity && !identity_current()) {
    return std::unexpected(
        std::string("obsolete realtime-output activation before SharedBuffer posting"));
  }
  // 2. Only the newest set-up of a ring may replace it.
  if (request.editor_revision) {
    // If revisions 5 and 6 are both taken before the job for 5 runs, that job stops here and the
    // installed ring stays untouched for 6 to replace.
    if (!revision_current(rings.editor_init_revision, *request.editor_revision)) {
      return std::unexpected("obsolete editor SharedBuffer init revision " +
                             std::to_string(*request.editor_revision));
    }
  } else if (request.realtime_output_revision) {
    if (!revision_current(rings.realtime_output_init_revision,
                          *request.realtime_output_revision)) {
      return std::unexpected("obsolete realtime-output SharedBuffer init revision " +
                             std::to_string(*request.realtime_output_revision));
    }
  } else {
    return std::unexpected(std::string("shared-frame transport init has no lifecycle owner"));
  }
  // 3. The old ring goes; until the new one is in, writers send their frames inline.
  {
    std::optional<SharedFrameRing> old;
    {
      auto locked = target.lock();
      if (!locked) return std::unexpected(std::move(locked.error()));
      // The swap empties the target under the lock; closing the buffers follows outside it, so
      // writers are not held up by the host.
      old = std::exchange(**locked, std::nullopt);
    }
    close_and_release(old);
  }
  // 4. The interfaces.
  if (auto ok = host.environment12(); !ok) {
    return std::unexpected("ICoreWebView2Environment12 unavailable: " + ok.error());
  }
  if (auto ok = host.core_webview(); !ok) {
    return std::unexpected("CoreWebView2 unavailable: " + ok.error());
  }
  if (auto ok = host.core_webview17(); !ok) {
    return std::unexpected("ICoreWebView2_17 unavailable: " + ok.error());
  }
  // 5. The buffers; on a failure the ones made so far are dropped without closing.
  std::vector<SharedFrameSlot> slots;
  slots.reserve(traits.slot_count);
  for (std::size_t i = 0; i < traits.slot_count; ++i) {
    const std::string index = std::to_string(i);
    auto buffer = host.create_shared_buffer(kSharedFrameSlotBytes);
    // A call that succeeds but yields a null buffer counts as a failure too, with a text of its
    // own.
    if (!buffer || !*buffer) {
      return std::unexpected("CreateSharedBuffer(slot " + index +
                             "): " + (buffer ? std::string("Invalid pointer") : buffer.error()));
    }
    auto memory = (*buffer)->memory();
    if (!memory) return std::unexpected("SharedBuffer.Buffer(slot " + index + "): " + memory.error());
    auto size = (*buffer)->size();
    if (!size) return std::unexpected("SharedBuffer.Size(slot " + index + "): " + size.error());
    if (*memory == nullptr) {
      return std::unexpected("SharedBuffer slot " + index + " returned a null pointer");
    }
    // The page is told the size the buffer reports, which may differ from the size requested. The
    // slot keeps the same number as its capacity, and payload_fits tests against it.
    const std::string metadata = shared_frame_metadata_json(
        request.target, *size, i, request.document_generation.value_or(std::string()),
        request.output_identity ? &*request.output_identity : nullptr);
    // Buffers are posted before the ring is installed, so no frame can be written to a slot that
    // has not been posted to the page.
    if (auto posted = host.post_shared_buffer_to_script(**buffer, metadata); !posted) {
      return std::unexpected("PostSharedBufferToScript(slot " + index + "): " + posted.error());
    }
    // Moved only now because the calls above still use the buffer. The raw memory pointer beside
    // it depends on that buffer staying alive.
    slots.push_back({.buffer = std::move(*buffer), .memory = *memory, .capacity = *size});
  }
  // 6. The new ring.
  std::optional<SharedFrameRing> ring(std::in_place);
  ring->installing_revision = request.realtime_output_revision;
  // States and slots share their index, so the two lists must have the same length. The size is
  // read before the next line moves the slots away.
  ring->slot_states.assign(slots.size(), SharedFrameSlotState{});
  ring->slots = std::move(slots);
  ring->document_generation = request.document_generation;
  ring->output_identity = request.output_identity;
  // 7. A newer set-up or a new Canvas Output page since the start makes it obsolete.
  std::optional<std::string> stale;
  if (request.editor_revision &&
      !revision_current(rings.editor_init_revision, *request.editor_revision)) {
    stale = "editor SharedBuffer init was superseded";
  } else if (request.realtime_output_revision &&
             !revision_current(rings.realtime_output_init_revision,
                               *request.realtime_output_revision)) {
    stale = "realtime-output SharedBuffer init was superseded";
  } else if (request.output_identity && !identity_current()) {
    stale = "realtime-output activation changed during SharedBuffer init";
  }
  if (stale) {
    // Every buffer was created and posted by now, so this ring is closed as a whole, unlike the
    // partial set of a failure in step 5.
    close_and_release(ring);
    return std::unexpected(std::move(*stale));
  }
  // 8. Installation.
  std::optional<SharedFrameRing> previous;
  {
    auto locked = target.lock();
    if (!locked) {
      release_shared_frame_ring(*ring);
      return std::unexpected(std::move(locked.error()));
    }
    // The target was emptied in step 3, so a ring found here was put in by another job since then.
    // It is carried out of the lock and closed below.
    previous = std::exchange(**locked, std::move(ring));
  }
  close_and_release(previous);
  QV_INFO(kSharedFrameLogTarget, "Windows shared-frame transport ready",
          {"slots", static_cast<std::uint64_t>(traits.slot_count)},
          {"slot_capacity", kSharedFrameSlotBytes}, {"transport", traits.transport_label});
  return {};
}

}  // namespace

void install_shared_frame_ring(SharedFrameRingRequest request, SharedBufferHost& host) {
  if (request.rings == nullptr) request.rings = &shared_frame_rings();
  auto outcome = run_install(request, host);
  // Sent after run_install has returned and given up its locks, so the callback may lock the ring
  // itself, for example to take it out again.
  request.completion.send(std::move(outcome));
}

// ---------------------------------------------------------------------------------------
// Posting.

namespace {

// A ring without a document generation matches nothing, not even an empty string.
bool document_equals(const SharedFrameRing& ring, std::string_view document_generation) {
  return ring.document_generation && *ring.document_generation == document_generation;
}

// All slots must have room, not just the next one, so the result does not depend on where the
// cursor stands: slots of 100 and 60 bytes refuse a frame that needs 80. An empty ring would pass,
// so callers test for that first.
bool payload_fits(const SharedFrameRing& ring, std::uint64_t required) {
  for (const auto& slot : ring.slots) {
    if (slot.capacity < required) return false;
  }
  return true;
}

bool claimed_by(const SharedFrameRing& ring, std::uint64_t run_id) {
  return ring.claim && *ring.claim == run_id;
}

}  // namespace

// An error means only that the lock could not be had. Each other refusal, such as a missing ring,
// another document or identity, a claim or too large a frame, returns a default result.
std::expected<SharedFramePosted, std::string> post_shared_frame(
    SharedFrameRingState& ring_state, bool ignore_claim,
    std::optional<std::string_view> document_generation, const RealtimeOutputIdentity* identity,
    std::uint64_t generation, std::uint32_t width, std::uint32_t height, std::uint8_t color_space,
    std::span<const std::uint8_t> payload) {
  // Held through the copy, so a set-up or reset cannot take the ring out and close its buffers
  // while the slot is being written.
  auto locked = ring_state.lock();
  if (!locked) return std::unexpected(std::move(locked.error()));
  std::optional<SharedFrameRing>& ring = **locked;
  if (!ring) return SharedFramePosted{};
  if (document_generation && !document_equals(*ring, *document_generation)) {
    return SharedFramePosted{};
  }
  if (identity != nullptr && (!ring->output_identity || *ring->output_identity != *identity)) {
    return SharedFramePosted{};
  }
  if (ring->slots.empty()) return SharedFramePosted{};
  // A claimed ring belongs to its live run. With `ignore_claim` the frame is written all the same,
  // and slot states are neither read nor changed on this path.
  if (!ignore_claim && ring->claim) return SharedFramePosted{};
  const std::uint64_t required = std::uint64_t{payload.size()} + kSharedFrameHeaderBytes;
  if (!payload_fits(*ring, required)) {
    QV_DEBUG(kSharedFrameLogTarget,
             "shared-frame payload exceeds slot capacity; falling back to inline IPC",
             {"required", required});
    return SharedFramePosted{};
  }
  // In a ring of 8, cursor 7 writes slot 7 and then returns to 0. No slot is skipped, so a ninth
  // frame overwrites the first.
  const std::size_t index = ring->cursor % ring->slots.size();
  write_shared_frame_slot(ring->slots[index], generation, width, height, color_space, payload);
  ring->cursor = (index + 1) % ring->slots.size();
  return SharedFramePosted{.posted = true, .slot = static_cast<std::uint8_t>(index)};
}

// Searches once round the ring from `start`: with 8 slots and start 13 it looks at 5, 6, 7, then 0
// to 4. Reducing `start` first keeps the addition from overflowing. The caller must hold the
// ring's lock, or the slot found could be taken by another post.
std::optional<std::size_t> find_free_shared_frame_slot(const SharedFrameRing& ring,
                                                       std::uint64_t run_id,
                                                       std::uint64_t start) {
  if (!claimed_by(ring, run_id) || ring.slots.empty()) return std::nullopt;
  const std::size_t count = ring.slots.size();
  for (std::size_t k = 0; k < count; ++k) {
    const std::size_t index = static_cast<std::size_t>((start % count + k) % count);
    if (index < ring.slot_states.size() &&
        ring.slot_states[index].status == SharedFrameSlotStatus::free) {
      return index;
    }
  }
  return std::nullopt;
}

// Takes the lock that ignores poison, so there is no lock error to return. The result keeps a ring
// that cannot be used apart from one whose slots are all busy, since a busy ring may have room
// again later.
LiveSharedFramePost post_live_shared_frame(SharedFrameRingState& ring_state,
                                           std::string_view document_generation,
                                           std::uint64_t run_id, std::uint64_t ordinal,
                                           std::uint64_t generation, std::uint32_t width,
                                           std::uint32_t height, std::uint8_t color_space,
                                           std::span<const std::uint8_t> payload) {
  LiveSharedFramePost post{.run_id = run_id, .ordinal = ordinal};
  auto locked = ring_state.lock_ignoring_poison();
  std::optional<SharedFrameRing>& ring = *locked;
  const std::uint64_t required = std::uint64_t{payload.size()} + kSharedFrameHeaderBytes;
  if (!ring || !document_equals(*ring, document_generation) || ring->slots.empty() ||
      !claimed_by(*ring, run_id) || !payload_fits(*ring, required)) {
    return post;
  }
  // The cursor is only a starting point here: with cursor 2 and slots 2 and 3 busy, a free slot 4
  // is taken and the cursor moves to 5.
  const auto slot = find_free_shared_frame_slot(*ring, run_id, ring->cursor);
  if (!slot) {
    post.outcome = kLivePostNoFreeSlot;
    return post;
  }
  // Ordinal 0 never names a frame of a run (its settlement could not be told apart from no
  // report), so it is refused and the slot stays free; the copy is not made for it.
  if (ordinal == 0) return post;
  write_shared_frame_slot(ring->slots[*slot], generation, width, height, color_space, payload);
  // Marked under the same lock as the write, so another live post cannot pick this slot until it
  // has been settled or released. Run and ordinal are the key by which those calls find it.
  ring->slot_states[*slot] = {
      .run_id = run_id, .ordinal = ordinal, .status = SharedFrameSlotStatus::in_flight};
  ring->cursor = (*slot + 1) % ring->slots.size();
  post.slot = static_cast<std::uint8_t>(*slot);
  post.outcome = kLivePostPosted;
  return post;
}

// Counts from 1, because a zero generation in a slot means a write under way. Relaxed order is
// enough for distinct numbers; the release store in the slot publishes the frame.
std::uint64_t next_live_shared_frame_generation() {
  static std::atomic<std::uint64_t> counter{0};
  return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

std::expected<LiveFrameBytesPost, std::string> post_live_frame_bytes(
    SharedFrameRingState& ring, std::string_view document_generation, std::uint64_t run_id,
    std::uint64_t ordinal, std::uint32_t width, std::uint32_t height, std::uint8_t color_space,
    std::span<const std::uint8_t> payload) {
  // Taken before the outcome is known, so a refused frame uses up a number and the generations on
  // the page may have gaps.
  const std::uint64_t generation = next_live_shared_frame_generation();
  LiveSharedFramePost post = post_live_shared_frame(ring, document_generation, run_id, ordinal,
                                                    generation, width, height, color_space,
                                                    payload);
  // A ring with no free slot is not an error: it comes back as an ordinary result with its own
  // outcome.
  if (post.outcome == kLivePostNotPosted) {
    return std::unexpected("Windows SharedBuffer unavailable or too small for " +
                           std::to_string(width) + "x" + std::to_string(height));
  }
  return LiveFrameBytesPost{.post = post, .generation = generation};
}

// Tests what a live post tests except the payload size, which is not known here. The answer holds
// only while the lock is held, so a later post can still find the ring full or gone.
std::uint8_t live_shared_frame_ring_state(SharedFrameRingState& ring_state,
                                          std::string_view document_generation,
                                          std::uint64_t run_id) {
  auto locked = ring_state.lock_ignoring_poison();
  const std::optional<SharedFrameRing>& ring = *locked;
  if (!ring || !document_equals(*ring, document_generation) || ring->slots.empty() ||
      !claimed_by(*ring, run_id)) {
    return kLiveRingUnusable;
  }
  for (const auto& state : ring->slot_states) {
    if (state.status == SharedFrameSlotStatus::free) return kLiveRingSlotFree;
  }
  return kLiveRingFull;
}

// Finds the slot by run and ordinal, not by its number. If the slot has since gone to another
// frame, a late release matches nothing and that frame stays protected.
void release_live_shared_frame(SharedFrameRingState& ring_state, const LiveSharedFramePost& post) {
  if (post.outcome == 0) return;
  auto locked = ring_state.lock_ignoring_poison();
  std::optional<SharedFrameRing>& ring = *locked;
  if (!ring) return;
  for (auto& state : ring->slot_states) {
    if (state.status != SharedFrameSlotStatus::free && state.run_id == post.run_id &&
        state.ordinal == post.ordinal) {
      state.status = SharedFrameSlotStatus::free;
    }
  }
}

bool claim_shared_frame_ring(SharedFrameRingState& ring_state,
                             std::string_view document_generation, std::uint64_t run_id) {
  auto locked = ring_state.lock_ignoring_poison();
  std::optional<SharedFrameRing>& ring = *locked;
  if (!ring || !document_equals(*ring, document_generation) || ring->slots.empty() ||
      run_id == 0) {
    return false;
  }
  // A repeated claim by the holder succeeds and changes nothing; another run is refused until the
  // claim is given up.
  if (ring->claim) return *ring->claim == run_id;
  // A new claim starts only when all slots are free, so a run does not take over busy slots that
  // it could not settle under its own id.
  for (const auto& state : ring->slot_states) {
    if (state.status != SharedFrameSlotStatus::free) return false;
  }
  ring->claim = run_id;
  return true;
}

// Say a run has frame 3 on screen and 4 and 5 in flight. Settling 5 as shown puts it on screen and
// frees 3 and 4. Settling 5 as dropped frees 4 and 5 but keeps 3, which is still showing. Frames
// later than the settled one and those of other runs are left as they are.
void settle_shared_frame_slots(SharedFrameRingState& ring_state, std::uint64_t run_id,
                               std::uint64_t ordinal, bool dropped) {
  auto locked = ring_state.lock_ignoring_poison();
  std::optional<SharedFrameRing>& ring = *locked;
  if (!ring) return;
  for (auto& state : ring->slot_states) {
    if (state.run_id != run_id || state.status == SharedFrameSlotStatus::free) continue;
    if (state.ordinal == ordinal) {
      state.status = dropped ? SharedFrameSlotStatus::free : SharedFrameSlotStatus::on_screen;
    } else if (state.ordinal < ordinal) {
      // A dropped frame leaves the frame on screen showing.
      if (!dropped || state.status == SharedFrameSlotStatus::in_flight) {
        state.status = SharedFrameSlotStatus::free;
      }
    }
  }
}

// Ends the run at once: slots in flight or on screen are freed with the rest. A run that does not
// hold the claim changes nothing, so a late call cannot disturb its successor.
void release_shared_frame_run(SharedFrameRingState& ring_state, std::uint64_t run_id) {
  auto locked = ring_state.lock_ignoring_poison();
  std::optional<SharedFrameRing>& ring = *locked;
  if (!ring || !claimed_by(*ring, run_id)) return;
  for (auto& state : ring->slot_states) state = SharedFrameSlotState{};
  ring->claim.reset();
}

// Gives up the claim only when no slot is busy. True means that the claim is still held; false
// covers both a claim just dropped and one this run did not hold, so the call can be repeated
// until it returns false.
bool drop_idle_shared_frame_claim(SharedFrameRingState& ring_state, std::uint64_t run_id) {
  auto locked = ring_state.lock_ignoring_poison();
  std::optional<SharedFrameRing>& ring = *locked;
  if (!ring || !claimed_by(*ring, run_id)) return false;
  for (const auto& state : ring->slot_states) {
    if (state.status != SharedFrameSlotStatus::free) return true;
  }
  ring->claim.reset();
  return false;
}

// A lock that cannot be had counts as no match, as do a missing ring and one without slots. The
// ring may change once the lock is released, so post_shared_frame compares the document again
// under its own lock.
bool shared_frame_document_matches(SharedFrameRingState& ring_state,
                                   std::string_view document_generation) {
  auto locked = ring_state.lock();
  if (!locked) return false;
  const std::optional<SharedFrameRing>& ring = **locked;
  return ring && !ring->slots.empty() && document_equals(*ring, document_generation);
}

}  // namespace quorvane::shared_frames
