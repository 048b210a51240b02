// The rings with their buffers in process memory: the slot format, the metadata, the set-up
// job and both posting regimes.
#include "shared_frames/shared_frame_ring.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "logging/filter.h"
#include "logging/writer.h"
#include "shared_frames/in_process_buffers.h"

namespace quorvane::shared_frames {
namespace {

constexpr std::string_view kDocument = "doc-1";

using Outcome = std::optional<std::expected<void, std::string>>;

// Runs one set-up job and answers what its completion received.
Outcome run_setup(SharedFrameRingRequest request, SharedBufferHost& host) {
  // The outer optional records whether the completion was called at all, the Outcome inside it
  // what it received. The storage is shared with the callback, so it stays valid however long a
  // copy of the completion lives.
  auto received = std::make_shared<std::optional<Outcome>>();
  request.completion = SharedFrameRingCompletion([received](Outcome o) { *received = o; });
  install_shared_frame_ring(std::move(request), host);
  // Flattens the two layers: a completion that was not called and one that was called with nothing
  // both come back as an empty Outcome.
  return received->value_or(Outcome{});
}

// The revision is taken when the request is built and not when it runs. Of two editor requests the
// one built last is therefore the current one, whatever order they are run in.
SharedFrameRingRequest editor_request(SharedFrameRings& rings, std::string_view document) {
  SharedFrameRingRequest request;
  request.rings = &rings;
  request.target = SharedFrameRingKind::editor;
  request.editor_revision = take_ring_init_revision(rings.editor_init_revision);
  request.document_generation = std::string(document);
  return request;
}

// One fixed identity, so that tests can build a request and later compare or change a single
// member.
RealtimeOutputIdentity output_identity() {
  return {.document_generation = "out-doc", .activation_generation = 4, .transport_nonce = 9};
}

// The given function is asked at every identity check, so a test can change its answer between the
// check before the buffers are made and the one after.
SharedFrameRingRequest output_request(SharedFrameRings& rings, std::function<bool()> current) {
  SharedFrameRingRequest request;
  request.rings = &rings;
  request.target = SharedFrameRingKind::realtime_output;
  request.realtime_output_revision = take_ring_init_revision(rings.realtime_output_init_revision);
  request.output_identity = output_identity();
  request.output_identity_current =
      [current](const RealtimeOutputIdentity&) -> std::expected<bool, std::string> {
    return current();
  };
  return request;
}

// An editor ring whose slots hold `capacity` bytes each.
std::shared_ptr<InProcessSharedBufferHost> install_editor_ring(SharedFrameRings& rings,
                                                               std::uint64_t capacity = 4096,
                                                               std::string_view document = kDocument) {
  // The capacity counts the 24 header bytes, so the default of 4096 leaves 4072 for pixels.
  // Callers may drop the returned host, as the ring goes on working without it; they keep it to
  // look at the buffers.
  auto host = std::make_shared<InProcessSharedBufferHost>(
      InProcessSharedBufferHost::Options{.buffer_bytes = capacity});
  auto outcome = run_setup(editor_request(rings, document), *host);
  EXPECT_TRUE(outcome && *outcome);
  return host;
}

// Widens to size_t before multiplying, so large frames do not overflow 32 bits. A pixel takes four
// bytes.
std::vector<std::uint8_t> pixels(std::uint32_t width, std::uint32_t height, std::uint8_t value) {
  return std::vector<std::uint8_t>(std::size_t{width} * height * 4, value);
}

// Copies the states while holding the lock and lets go of it on return, so a test can post or
// settle right afterwards. Without a ring the result is empty.
std::vector<SharedFrameSlotState> slot_states(SharedFrameRingState& ring) {
  auto locked = ring.lock_ignoring_poison();
  return (*locked) ? (*locked)->slot_states : std::vector<SharedFrameSlotState>{};
}

std::vector<SharedFrameSlotStatus> statuses(SharedFrameRingState& ring) {
  std::vector<SharedFrameSlotStatus> out;
  for (const auto& s : slot_states(ring)) out.push_back(s.status);
  return out;
}

// The lock is held by a temporary and released at the end of the expression. The answer is a
// snapshot.
bool ring_present(SharedFrameRingState& ring) {
  return ring.lock_ignoring_poison()->has_value();
}

class CapturedLog : public ::testing::Test {
protected:
  void SetUp() override {
    logging::install_single_sink(log, *logging::Filter::parse("quorvane=debug"));
  }
  std::shared_ptr<logging::CaptureSink> log = std::make_shared<logging::CaptureSink>();
};

// ---------------------------------------------------------------------------------------
// Slot format and metadata.

TEST(SharedFrameSlotFormat, HeaderIsLittleEndianAndPayloadFollowsAtTwentyFour) {
  InProcessSharedBuffer buffer(64);
  // The slot is put together by hand around plain memory. Writing needs the memory and the
  // capacity but not the buffer object, which is null here.
  SharedFrameSlot slot{.buffer = nullptr, .memory = *buffer.memory(), .capacity = 64};
  std::memset(slot.memory, 0xAA, 64);  // the reserved bytes must be cleared
  const std::vector<std::uint8_t> payload = {1, 2, 3, 4, 5, 6, 7, 8};
  // Every byte of the three numbers is different within its field, so a swapped byte order or a
  // shifted field would show in the comparison.
  write_shared_frame_slot(slot, 0x0102030405060708ull, 0x11223344u, 0x55667788u, 1, payload);

  const std::vector<std::uint8_t> expected = {
      0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,  // generation
      0x44, 0x33, 0x22, 0x11,                          // width
      0x88, 0x77, 0x66, 0x55,                          // height
      0x01,                                            // colour space
      0, 0, 0, 0, 0, 0, 0,                             // reserved
      1, 2, 3, 4, 5, 6, 7, 8};                         // payload
  // The header takes 8 + 4 + 4 + 1 + 7 = 24 bytes, and with 8 bytes of payload the written part
  // ends at 32.
  const auto& bytes = buffer.bytes();
  ASSERT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 32), expected);
  // Exactly payload + 24 bytes are written; the rest of the slot is untouched.
  for (std::size_t i = 32; i < 64; ++i) EXPECT_EQ(bytes[i], 0xAA) << i;

  // Reads the fields back with the matching reader, after the bytes themselves have been checked.
  // A mistake shared by writer and reader could not hide this way.
  const auto header = read_shared_frame_slot_header(bytes);
  EXPECT_EQ(header.generation, 0x0102030405060708ull);
  EXPECT_EQ(header.width, 0x11223344u);
  EXPECT_EQ(header.height, 0x55667788u);
  EXPECT_EQ(header.color_space, 1);
}

TEST(SharedFrameSlotFormat, LargePayloadIsCopiedWhole) {
  // Large frames take another copy path; its start, its 64-byte blocks and its tail must all
  // arrive, whatever the payload's length.
  for (const std::size_t bytes : {std::size_t{1} << 20, (std::size_t{1} << 20) + 37}) {
    // Leaves 64 bytes behind the payload, so that a copy running too far lands in memory the test
    // can inspect. 1 << 20 is a multiple of 64; adding 37 leaves a tail.
    InProcessSharedBuffer buffer(bytes + 24 + 64);
    SharedFrameSlot slot{.buffer = nullptr, .memory = *buffer.memory(), .capacity = bytes + 88};
    std::memset(slot.memory, 0xAA, bytes + 88);
    std::vector<std::uint8_t> payload(bytes);
    // Since 131 is odd, the pattern goes through all 256 byte values before it repeats. A block
    // copied to a place that is off by less than 256 bytes would not match.
    for (std::size_t i = 0; i < bytes; ++i) payload[i] = static_cast<std::uint8_t>(i * 131 + 7);
    write_shared_frame_slot(slot, 42, 1, 1, 0, payload);
    const auto& written = buffer.bytes();
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), written.begin() + 24)) << bytes;
    // The first byte after the payload must keep its filling, so the copy may not be rounded up to
    // whole blocks.
    EXPECT_EQ(written[24 + bytes], 0xAA) << bytes;
    EXPECT_EQ(read_shared_frame_slot_header(written).generation, 42u);
  }
}

// The page gets the metadata as text, and the tests compare it as text, so the key order is part
// of what is fixed here.
TEST(SharedFrameSlotFormat, MetadataKeysInByteOrder) {
  EXPECT_EQ(shared_frame_metadata_json(SharedFrameRingKind::editor, 50331648, 3, "gen-7", nullptr),
            R"({"capacity":50331648,"documentGeneration":"gen-7","headerBytes":24,)"
            R"("kind":"quorvane-shared-frame-buffer","slot":3})");
  const auto identity = output_identity();
  // With an identity the document generation is taken from it, and the argument "ignored" does not
  // appear in the result.
  EXPECT_EQ(shared_frame_metadata_json(SharedFrameRingKind::realtime_output, 1000, 1, "ignored",
                                       &identity),
            R"({"activationGeneration":4,"capacity":1000,"documentGeneration":"out-doc",)"
            R"("headerBytes":24,"kind":"quorvane-realtime-output-shared-frame-buffer",)"
            R"("slot":1,"transportNonce":9})");
  // A document generation is a string of the page's; it is escaped, never spliced in.
  EXPECT_EQ(shared_frame_metadata_json(SharedFrameRingKind::editor, 1, 0, "a\"b\\c\n", nullptr),
            R"({"capacity":1,"documentGeneration":"a\"b\\c\n","headerBytes":24,)"
            R"("kind":"quorvane-shared-frame-buffer","slot":0})");
}

TEST(SharedFrameRevisions, TakeAddsOneAndSkipsZero) {
  std::atomic<std::uint64_t> counter{0};
  EXPECT_EQ(take_ring_init_revision(counter), 1u);
  EXPECT_EQ(take_ring_init_revision(counter), 2u);
  // Adding one to the largest value wraps to 0, which is skipped, so the next revision is 1. A
  // counter at 0 thus means that no set-up has begun.
  counter = UINT64_MAX;
  EXPECT_EQ(take_ring_init_revision(counter), 1u);
}

// ---------------------------------------------------------------------------------------
// The set-up job.

TEST_F(CapturedLog, SetUpPostsEverySlotAndInstallsTheRing) {
  SharedFrameRings rings;
  // The host makes buffers of 256 bytes whatever is asked for, which keeps the test small. The
  // metadata and the slots must then state 256, the size really received.
  InProcessSharedBufferHost host({.buffer_bytes = 256});
  auto outcome = run_setup(editor_request(rings, kDocument), host);
  ASSERT_TRUE(outcome && *outcome);

  const auto created = host.created();
  ASSERT_EQ(created.size(), 8u);
  for (std::size_t i = 0; i < created.size(); ++i) {
    EXPECT_EQ(created[i].posted_metadata,
              shared_frame_metadata_json(SharedFrameRingKind::editor, 256, i, kDocument, nullptr));
  }
  {
    // The lock lives in its own block and is released before the second set-up below, which needs
    // the same ring.
    auto locked = rings.editor.lock_ignoring_poison();
    ASSERT_TRUE(locked->has_value());
    const SharedFrameRing& ring = **locked;
    EXPECT_EQ(ring.slots.size(), 8u);
    EXPECT_EQ(ring.slots[0].capacity, 256u);
    EXPECT_FALSE(ring.claim);
    // An editor ring carries no installing revision; the one for Canvas Output does, as a later
    // test checks.
    EXPECT_FALSE(ring.installing_revision);
    EXPECT_EQ(ring.cursor, 0u);
    EXPECT_EQ(ring.document_generation, std::string(kDocument));
    EXPECT_EQ(ring.slot_states, std::vector<SharedFrameSlotState>(8));
  }
  const auto ready = log->with_message("Windows shared-frame transport ready");
  ASSERT_EQ(ready.size(), 1u);
  EXPECT_EQ(ready[0].field("slots"), "8");
  // The log states the requested slot size, 48 * 1024 * 1024 bytes, and not the 256 bytes that
  // this host handed out.
  EXPECT_EQ(ready[0].field("slot_capacity"), "50331648");
  EXPECT_EQ(ready[0].field("transport"), "editor");

  // The next set-up closes the ring it replaces.
  InProcessSharedBufferHost second({.buffer_bytes = 256});
  ASSERT_TRUE(*run_setup(editor_request(rings, "doc-2"), second));
  // Closing the old buffers is part of replacing a ring, and the old document no longer matches
  // afterwards.
  for (const auto& c : created) EXPECT_TRUE(c.buffer->closed());
  EXPECT_TRUE(shared_frame_document_matches(rings.editor, "doc-2"));
  EXPECT_FALSE(shared_frame_document_matches(rings.editor, kDocument));
}

// A request that is out of date, or that has no revision at all, is refused before anything is
// touched. No buffer is made, and the page keeps the ring it has.
TEST(SharedFrameSetUp, OwnerChecksLeaveTheInstalledRing) {
  SharedFrameRings rings;
  install_editor_ring(rings);
  InProcessSharedBufferHost host({.buffer_bytes = 256});

  auto stale = editor_request(rings, "doc-2");
  // Read before the request is moved into the job. The first ring took revision 1, so this request
  // holds 2 and the line below makes 3 the current one.
  const std::uint64_t revision = *stale.editor_revision;
  take_ring_init_revision(rings.editor_init_revision);  // a newer set-up has begun
  auto outcome = run_setup(std::move(stale), host);
  ASSERT_TRUE(outcome && !*outcome);
  EXPECT_EQ(outcome->error(), "obsolete editor SharedBuffer init revision " + std::to_string(revision));

  auto stale_output = output_request(rings, [] { return true; });
  take_ring_init_revision(rings.realtime_output_init_revision);
  outcome = run_setup(std::move(stale_output), host);
  EXPECT_EQ(outcome->error(), "obsolete realtime-output SharedBuffer init revision 1");

  // This request names neither an editor nor a Canvas Output revision, so there is nothing to tell
  // whether it is still current.
  SharedFrameRingRequest ownerless;
  ownerless.rings = &rings;
  ownerless.document_generation = "doc-2";
  EXPECT_EQ(run_setup(std::move(ownerless), host)->error(),
            "shared-frame transport init has no lifecycle owner");

  EXPECT_TRUE(host.created().empty());
  EXPECT_TRUE(shared_frame_document_matches(rings.editor, kDocument));
}

TEST(SharedFrameSetUp, OlderSetUpSupersededWhileCreatingBuffers) {
  SharedFrameRings rings;
  auto first_ring = install_editor_ring(rings);
  InProcessSharedBufferHost host({.buffer_bytes = 256, .before_create = [&](std::size_t index)
                                                           -> std::expected<void, std::string> {
    // A newer set-up begins while buffer 4 is being made. The job still creates all eight and
    // notices the change before it installs them.
    if (index == 4) take_ring_init_revision(rings.editor_init_revision);
    return {};
  }});
  auto outcome = run_setup(editor_request(rings, "doc-2"), host);
  ASSERT_TRUE(outcome && !*outcome);
  EXPECT_EQ(outcome->error(), "editor SharedBuffer init was superseded");
  // Its own buffers were closed again, and the ring it replaced is gone too.
  const auto created = host.created();
  ASSERT_EQ(created.size(), 8u);
  for (const auto& c : created) EXPECT_TRUE(c.buffer->closed());
  // The previous ring is taken out before the new buffers are made, so a set-up that fails from
  // there on leaves no ring behind, unlike the refusals of the previous test.
  for (const auto& c : first_ring->created()) EXPECT_TRUE(c.buffer->closed());
  EXPECT_FALSE(ring_present(rings.editor));
}

TEST(SharedFrameSetUp, FailedBufferLeavesThePageWithoutARing) {
  SharedFrameRings rings;
  install_editor_ring(rings);
  InProcessSharedBufferHost host({.buffer_bytes = 256, .before_create = [](std::size_t index)
                                                           -> std::expected<void, std::string> {
    // Slots are numbered from 0, so a failure at 5 means that slots 0 to 4 exist, which are the
    // five buffers counted below.
    if (index == 5) return std::unexpected(std::string("out of memory"));
    return {};
  }});
  auto outcome = run_setup(editor_request(rings, "doc-2"), host);
  EXPECT_EQ(outcome->error(), "CreateSharedBuffer(slot 5): out of memory");
  // The five buffers made are dropped without a close: they were never part of a ring.
  const auto created = host.created();
  ASSERT_EQ(created.size(), 5u);
  for (const auto& c : created) EXPECT_FALSE(c.buffer->closed());
  EXPECT_FALSE(ring_present(rings.editor));
  std::vector<std::uint8_t> px = pixels(2, 2, 1);
  // Posting without a ring succeeds as a call and reports posted as false, which tells the caller
  // to send the frame another way.
  EXPECT_FALSE(post_shared_frame(rings.editor, false, std::nullopt, nullptr, 1, 2, 2, 0, px)->posted);
}

TEST(SharedFrameSetUp, CanvasOutputIdentityChecks) {
  SharedFrameRings rings;
  InProcessSharedBufferHost host({.buffer_bytes = 256});
  // The first identity check comes before any buffer is made, so an outdated activation costs
  // nothing.
  EXPECT_EQ(run_setup(output_request(rings, [] { return false; }), host)->error(),
            "obsolete realtime-output activation before SharedBuffer posting");
  EXPECT_TRUE(host.created().empty());

  int asked = 0;
  // Agrees at the first check and disagrees from the second on, as if the page changed while the
  // buffers were made. These buffers have been posted by then and must be closed.
  auto changed = output_request(rings, [&asked] { return ++asked == 1; });
  EXPECT_EQ(run_setup(std::move(changed), host)->error(),
            "realtime-output activation changed during SharedBuffer init");
  for (const auto& c : host.created()) EXPECT_TRUE(c.buffer->closed());
  EXPECT_FALSE(ring_present(rings.realtime_output));

  InProcessSharedBufferHost good({.buffer_bytes = 256});
  auto request = output_request(rings, [] { return true; });
  // Kept aside because the request is moved away on the next line. The installed ring has to carry
  // exactly this revision.
  const std::uint64_t revision = *request.realtime_output_revision;
  ASSERT_TRUE(*run_setup(std::move(request), good));
  const auto created = good.created();
  ASSERT_EQ(created.size(), 2u);
  const auto identity = output_identity();
  EXPECT_EQ(created[1].posted_metadata,
            shared_frame_metadata_json(SharedFrameRingKind::realtime_output, 256, 1, "",
                                       &identity));
  auto locked = rings.realtime_output.lock_ignoring_poison();
  EXPECT_EQ((*locked)->installing_revision, revision);
  EXPECT_EQ((*locked)->output_identity, output_identity());
}

// The host fails at the first interface it lacks. The old ring is already gone then, so the page
// is left without one and posts go inline.
TEST(SharedFrameSetUp, HostWithoutSharedBuffersFailsAtTheInterfaces) {
  SharedFrameRings rings;
  install_editor_ring(rings);
  auto outcome = run_setup(editor_request(rings, "doc-2"), unavailable_shared_buffer_host());
  ASSERT_TRUE(outcome && !*outcome);
  EXPECT_TRUE(outcome->error().starts_with("ICoreWebView2Environment12 unavailable: "))
      << outcome->error();
  EXPECT_FALSE(ring_present(rings.editor));
}

// A completion that is destroyed without having been called reports this itself, with an empty
// Outcome. Otherwise a command waiting for a dropped job would wait forever.
TEST(SharedFrameSetUp, DroppedJobAnswersNothing) {
  std::optional<Outcome> received;
  {
    SharedFrameRingCompletion completion([&received](Outcome o) { received = o; });
    // Both copies end with this block and the callback must have run by then. A copy still alive
    // elsewhere could yet answer.
    SharedFrameRingCompletion copy = completion;
  }
  ASSERT_TRUE(received.has_value());
  EXPECT_FALSE(received->has_value());
}

// ---------------------------------------------------------------------------------------
// Ordinary posting.

TEST(SharedFramePosting, NinthPostLandsInSlotZero) {
  SharedFrameRings rings;
  install_editor_ring(rings);
  // Ordinary posts take the slots in turn and overwrite what is there, without waiting for a
  // report. With eight slots, post number 9 has i = 8 and lands in slot 8 % 8 = 0.
  for (std::uint64_t i = 0; i < 9; ++i) {
    auto px = pixels(2, 1, static_cast<std::uint8_t>(i));
    auto posted = post_shared_frame(rings.editor, false, std::nullopt, nullptr, 100 + i, 2, 1, 0, px);
    ASSERT_TRUE(posted && posted->posted);
    EXPECT_EQ(posted->slot, i % 8);
  }
  auto locked = rings.editor.lock_ignoring_poison();
  const auto& slot0 = (*locked)->slots[0];
  const auto header = read_shared_frame_slot_header({slot0.memory, slot0.capacity});
  // The generation 100 + 8 and the pixel value 8 show that slot 0 holds the ninth frame and no
  // longer the first. The cursor has moved on to 1.
  EXPECT_EQ(header.generation, 108u);
  EXPECT_EQ(slot0.memory[24], 8);
  EXPECT_EQ((*locked)->cursor, 1u);
}

TEST_F(CapturedLog, OrdinaryPostFallsBackInline) {
  SharedFrameRings rings;
  // 40 bytes per slot: the 24-byte header and one frame of 2 x 2 pixels.
  install_editor_ring(rings, 24 + 16);
  InProcessSharedBufferHost output_host({.buffer_bytes = 64});
  ASSERT_TRUE(*run_setup(output_request(rings, [] { return true; }), output_host));
  auto px = pixels(2, 2, 3);  // 16 bytes: fits exactly
  auto other_nonce = output_identity();
  other_nonce.transport_nonce = 10;
  auto identity = output_identity();

  // One row is one post. The ring, the claim rule, the document, the identity and the size vary,
  // and posted tells whether the frame may go into a slot.
  struct Case {
    const char* what;
    SharedFrameRingState* ring;
    bool ignore_claim;
    std::optional<std::string_view> document;
    const RealtimeOutputIdentity* identity;
    std::size_t payload_bytes;
    bool posted;
  };
  // Each refused row differs from an accepted one in a single point. "doc-1x" begins with the
  // ring's document, so it shows that the whole text is compared and not a prefix.
  const Case cases[] = {
      {"fits exactly", &rings.editor, false, std::nullopt, nullptr, 16, true},
      {"same document", &rings.editor, false, kDocument, nullptr, 16, true},
      {"other document", &rings.editor, false, "doc-9", nullptr, 16, false},
      {"longer document", &rings.editor, false, "doc-1x", nullptr, 16, false},
      {"one byte too many", &rings.editor, false, std::nullopt, nullptr, 17, false},
      {"identity on the editor ring", &rings.editor, false, std::nullopt, &identity, 16, false},
      {"Canvas Output identity", &rings.realtime_output, true, std::nullopt, &identity, 16, true},
      {"other nonce", &rings.realtime_output, true, std::nullopt, &other_nonce, 16, false},
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> payload(c.payload_bytes, 1);
    auto posted = post_shared_frame(*c.ring, c.ignore_claim, c.document, c.identity, 5, 2, 2, 0,
                                    payload);
    // A frame that does not go into the ring is still a successful call, since the caller has the
    // inline way left.
    ASSERT_TRUE(posted) << c.what;
    EXPECT_EQ(posted->posted, c.posted) << c.what;
  }
  const auto too_big =
      log->with_message("shared-frame payload exceeds slot capacity; falling back to inline IPC");
  // Among the refusals only the size is logged, and only one row is too large: 24 + 17 = 41 bytes
  // for a slot of 40.
  ASSERT_EQ(too_big.size(), 1u);
  EXPECT_EQ(too_big[0].field("required"), "41");

  // While a live run holds the editor ring, ordinary posts go inline; ignoring the claim
  // posts anyway.
  ASSERT_TRUE(claim_shared_frame_ring(rings.editor, kDocument, 7));
  // Neither the document nor the size stands in the way here. The claim alone sends the frame
  // inline, as the next call shows by ignoring it.
  EXPECT_FALSE(post_shared_frame(rings.editor, false, std::nullopt, nullptr, 5, 2, 2, 0, px)->posted);
  EXPECT_TRUE(post_shared_frame(rings.editor, true, std::nullopt, nullptr, 5, 2, 2, 0, px)->posted);
}

TEST(SharedFramePosting, LargestFrameThatFitsASlot) {
  SharedFrameRings rings;
  InProcessSharedBufferHost host;  // buffers of the requested 48 MiB
  ASSERT_TRUE(*run_setup(output_request(rings, [] { return true; }), host));
  const auto identity = output_identity();
  // 4096 * 3072 * 4 is 50331648 bytes, exactly the 48 MiB of a slot, so there is no room for the
  // header.
  std::vector<std::uint8_t> payload(std::size_t{4096} * 3072 * 4, 0);
  EXPECT_FALSE(post_shared_frame(rings.realtime_output, true, std::nullopt, &identity, 1, 4096,
                                 3072, 0, payload)
                   ->posted);
  // One row less frees 4096 * 4 = 16384 bytes, more than the 24 that the header needs.
  payload.resize(std::size_t{4096} * 3071 * 4);
  EXPECT_TRUE(post_shared_frame(rings.realtime_output, true, std::nullopt, &identity, 1, 4096,
                                3071, 0, payload)
                  ->posted);
}

TEST(SharedFramePosting, PoisonedLockIsAnErrorOnlyForOrdinaryPosts) {
  SharedFrameRings rings;
  install_editor_ring(rings);
  // The exception leaves the block while the lock is held. Its guard is destroyed during
  // unwinding, and this marks the lock as poisoned.
  try {
    auto locked = rings.editor.lock();
    throw 1;
  } catch (int) {
  }
  auto px = pixels(1, 1, 0);
  auto posted = post_shared_frame(rings.editor, false, std::nullopt, nullptr, 1, 1, 1, 0, px);
  // Ordinary posts report the poisoned lock as an error, which differs from a frame that just was
  // not posted. The document check answers false for it.
  ASSERT_FALSE(posted);
  EXPECT_EQ(posted.error(), "poisoned lock: another task failed inside");
  EXPECT_FALSE(shared_frame_document_matches(rings.editor, kDocument));
  // The live operations use the ring as if the lock were sound.
  EXPECT_TRUE(claim_shared_frame_ring(rings.editor, kDocument, 3));
  EXPECT_EQ(post_live_shared_frame(rings.editor, kDocument, 3, 1, 1, 1, 1, 0, px).outcome,
            kLivePostPosted);
}

// ---------------------------------------------------------------------------------------
// Live posting, settlement and release.

class LiveRing : public ::testing::Test {
protected:
  // The host is kept in a member, and the claim is made under the same document that post uses. A
  // different document there would make every post fail.
  void SetUp() override {
    host = install_editor_ring(rings);
    ASSERT_TRUE(claim_shared_frame_ring(rings.editor, kDocument, kRun));
  }
  // Sends a frame of 64 bytes, far below the slot size, so a refusal in these tests comes from the
  // state of the ring. The generation is derived from the ordinal.
  LiveSharedFramePost post(std::uint64_t ordinal, std::uint64_t run = kRun) {
    return post_live_shared_frame(rings.editor, kDocument, run, ordinal, 1000 + ordinal, 4, 4, 0,
                                  frame);
  }
  // Looks a frame up by run and ordinal, not by slot number. A frame that is no longer recorded
  // counts as free, so the answer also holds after its slot was given to another frame.
  SharedFrameSlotStatus status_of(std::uint64_t ordinal) {
    for (const auto& s : slot_states(rings.editor)) {
      if (s.run_id == kRun && s.ordinal == ordinal) return s.status;
    }
    return SharedFrameSlotStatus::free;
  }

  static constexpr std::uint64_t kRun = 5;
  SharedFrameRings rings;
  std::shared_ptr<InProcessSharedBufferHost> host;
  std::vector<std::uint8_t> frame = pixels(4, 4, 9);
};

TEST_F(LiveRing, FullRingRefusesUntilAPresentedReport) {
  // Live posts wait for a free slot instead of overwriting. The state is asked before each post,
  // so it must still say free before the eighth and full after it.
  for (std::uint64_t ordinal = 1; ordinal <= 8; ++ordinal) {
    EXPECT_EQ(live_shared_frame_ring_state(rings.editor, kDocument, kRun), kLiveRingSlotFree);
    const auto p = post(ordinal);
    ASSERT_EQ(p.outcome, kLivePostPosted);
    EXPECT_EQ(p.slot, ordinal - 1);
  }
  EXPECT_EQ(live_shared_frame_ring_state(rings.editor, kDocument, kRun), kLiveRingFull);
  EXPECT_EQ(post(9).outcome, kLivePostNoFreeSlot);

  // Presenting frame 5 means that frames 1 to 4 are no longer needed, even without reports of
  // their own. Frame 5 stays in use while it is shown, and 6 to 8 are still on their way.
  settle_shared_frame_slots(rings.editor, kRun, 5, false);
  for (std::uint64_t ordinal = 1; ordinal <= 4; ++ordinal) {
    EXPECT_EQ(status_of(ordinal), SharedFrameSlotStatus::free);
  }
  EXPECT_EQ(status_of(5), SharedFrameSlotStatus::on_screen);
  EXPECT_EQ(status_of(6), SharedFrameSlotStatus::in_flight);
  // The search starts at the cursor, which wrapped to slot 0.
  const auto next = post(9);
  EXPECT_EQ(next.outcome, kLivePostPosted);
  // Slots 0 to 3 are free again, and the search takes the first one from the cursor on.
  EXPECT_EQ(next.slot, 0);
}

TEST_F(LiveRing, DroppedReportKeepsTheFrameOnScreen) {
  post(1);
  post(2);
  post(3);
  // Presents frame 2, which frees frame 1 and leaves frame 3 in flight.
  settle_shared_frame_slots(rings.editor, kRun, 2, false);
  ASSERT_EQ(status_of(2), SharedFrameSlotStatus::on_screen);
  // A dropped frame was not shown, so the page still shows frame 2. Freeing its slot here would
  // let the next post overwrite the picture on screen.
  settle_shared_frame_slots(rings.editor, kRun, 3, true);
  EXPECT_EQ(status_of(3), SharedFrameSlotStatus::free);
  EXPECT_EQ(status_of(2), SharedFrameSlotStatus::on_screen);
  // A dropped report frees an earlier frame that is still in flight.
  post(4);
  post(5);
  // The report names frame 5, but frame 4 was sent earlier and will not be shown any more, so its
  // slot is freed too. Frame 2 is older still and stays, because it is on screen.
  settle_shared_frame_slots(rings.editor, kRun, 5, true);
  EXPECT_EQ(status_of(4), SharedFrameSlotStatus::free);
  EXPECT_EQ(status_of(2), SharedFrameSlotStatus::on_screen);
  // A later presented frame takes its place.
  post(6);
  settle_shared_frame_slots(rings.editor, kRun, 6, false);
  EXPECT_EQ(status_of(2), SharedFrameSlotStatus::free);
  EXPECT_EQ(status_of(6), SharedFrameSlotStatus::on_screen);
  // Reports of another run change nothing.
  settle_shared_frame_slots(rings.editor, kRun + 1, 99, false);
  EXPECT_EQ(status_of(6), SharedFrameSlotStatus::on_screen);
}

// Ordinals begin at 1. The refusal must come before a slot is marked, so all eight are still free
// afterwards.
TEST_F(LiveRing, OrdinalZeroIsNotPosted) {
  const auto p = post(0);
  EXPECT_EQ(p.outcome, kLivePostNotPosted);
  EXPECT_EQ(statuses(rings.editor), std::vector<SharedFrameSlotStatus>(8, SharedFrameSlotStatus::free));
}

// Here the answer is "not posted" and not "no free slot": waiting for a report would not help,
// since the document, the claim or the size does not fit.
TEST_F(LiveRing, NotPostedWhenTheRingCannotTakeTheFrame) {
  std::vector<std::uint8_t> px = pixels(1, 1, 0);
  EXPECT_EQ(post_live_shared_frame(rings.editor, "doc-2", kRun, 1, 1, 1, 1, 0, px).outcome,
            kLivePostNotPosted);
  EXPECT_EQ(post(1, kRun + 1).outcome, kLivePostNotPosted);  // another run's claim
  EXPECT_EQ(live_shared_frame_ring_state(rings.editor, "doc-2", kRun), kLiveRingUnusable);
  EXPECT_EQ(live_shared_frame_ring_state(rings.editor, kDocument, kRun + 1), kLiveRingUnusable);

  // A 3840 x 2160 frame into slots of 4096 bytes ends the run with the size in its text.
  std::vector<std::uint8_t> uhd(std::size_t{3840} * 2160 * 4, 0);
  auto live = post_live_frame_bytes(rings.editor, kDocument, kRun, 1, 3840, 2160, 0, uhd);
  ASSERT_FALSE(live);
  // This wrapper turns "not posted" into an error text with the frame size, and no slot may stay
  // marked after the failed attempt.
  EXPECT_EQ(live.error(), "Windows SharedBuffer unavailable or too small for 3840x2160");
  EXPECT_EQ(statuses(rings.editor), std::vector<SharedFrameSlotStatus>(8, SharedFrameSlotStatus::free));

  // A frame that fits carries the token it was written with.
  auto fits = post_live_frame_bytes(rings.editor, kDocument, kRun, 1, 4, 4, 1, frame);
  ASSERT_TRUE(fits);
  EXPECT_EQ(fits->post.outcome, kLivePostPosted);
  auto locked = rings.editor.lock_ignoring_poison();
  const auto& slot = (*locked)->slots[fits->post.slot];
  const auto header = read_shared_frame_slot_header({slot.memory, slot.capacity});
  EXPECT_EQ(header.generation, fits->generation);
  EXPECT_EQ(header.color_space, 1);
}

// Run 6 cannot have the ring while run 5 holds it with a frame on screen. A release in the name of
// run 6 changes nothing, so a run cannot free slots that belong to another one.
TEST_F(LiveRing, ClaimWaitsForTheFrameOnScreen) {
  post(1);
  settle_shared_frame_slots(rings.editor, kRun, 1, false);
  EXPECT_FALSE(claim_shared_frame_ring(rings.editor, kDocument, kRun + 1));
  release_shared_frame_run(rings.editor, kRun + 1);  // not the holder: nothing changes
  EXPECT_EQ(status_of(1), SharedFrameSlotStatus::on_screen);
  EXPECT_FALSE(claim_shared_frame_ring(rings.editor, kDocument, kRun + 1));

  // The holder's own release frees the slot and gives up the claim together, so the next claim
  // succeeds at once.
  release_shared_frame_run(rings.editor, kRun);
  EXPECT_EQ(status_of(1), SharedFrameSlotStatus::free);
  EXPECT_TRUE(claim_shared_frame_ring(rings.editor, kDocument, kRun + 1));
  // Claiming again with the same run is accepted and can be repeated. The former holder is refused
  // from now on.
  EXPECT_TRUE(claim_shared_frame_ring(rings.editor, kDocument, kRun + 1));  // already held
  EXPECT_FALSE(claim_shared_frame_ring(rings.editor, kDocument, kRun));
}

TEST_F(LiveRing, LeavingWorkerKeepsTheClaimWhileAFrameIsOut) {
  post(1);
  settle_shared_frame_slots(rings.editor, kRun, 1, false);
  // True means that the claim stays because a frame is still out. The false further down for run 6
  // means that it had no claim to keep.
  EXPECT_TRUE(drop_idle_shared_frame_claim(rings.editor, kRun));
  EXPECT_EQ(status_of(1), SharedFrameSlotStatus::on_screen);
  EXPECT_FALSE(claim_shared_frame_ring(rings.editor, kDocument, kRun + 1));
  EXPECT_FALSE(drop_idle_shared_frame_claim(rings.editor, kRun + 1));  // not its claim

  // The report names the very frame that is on screen and marks it as dropped, which frees it. A
  // dropped report for a later frame would have left it alone.
  settle_shared_frame_slots(rings.editor, kRun, 1, true);
  // With no frame out the claim is given up, so the answer is false and the next run can take the
  // ring.
  EXPECT_FALSE(drop_idle_shared_frame_claim(rings.editor, kRun));
  EXPECT_TRUE(claim_shared_frame_ring(rings.editor, kDocument, kRun + 1));
}

// A claim needs an installed ring, the document of that ring and a run number other than 0. The
// attempts fail on these one after the other, before one that meets all three.
TEST(SharedFrameClaim, RefusedWithoutAUsableRing) {
  SharedFrameRings rings;
  EXPECT_FALSE(claim_shared_frame_ring(rings.editor, kDocument, 1));
  install_editor_ring(rings);
  EXPECT_FALSE(claim_shared_frame_ring(rings.editor, "doc-2", 1));
  EXPECT_FALSE(claim_shared_frame_ring(rings.editor, kDocument, 0));
  EXPECT_TRUE(claim_shared_frame_ring(rings.editor, kDocument, 1));
  // A new set-up comes without the claim: the old run finds the ring unusable.
  install_editor_ring(rings);
  // The document is the same as before, so it is the missing claim that makes the new ring
  // unusable for run 1.
  EXPECT_EQ(live_shared_frame_ring_state(rings.editor, kDocument, 1), kLiveRingUnusable);
}

TEST_F(LiveRing, ReleasingAnAbandonedPost) {
  auto first = post(1);
  auto second = post(2);
  // Gives back the slot of this one post, for a frame whose sending was abandoned. The frame
  // posted after it keeps its slot.
  release_live_shared_frame(rings.editor, first);
  EXPECT_EQ(status_of(1), SharedFrameSlotStatus::free);
  EXPECT_EQ(status_of(2), SharedFrameSlotStatus::in_flight);
  // Clearing the outcome turns the release into a no-op. From here on the page's report settles
  // the slot, and freeing it now could let another frame overwrite pixels still to be shown.
  second.outcome = 0;  // disarmed once its report went out
  release_live_shared_frame(rings.editor, second);
  EXPECT_EQ(status_of(2), SharedFrameSlotStatus::in_flight);
  // The end of the run frees everything and drops the claim.
  release_shared_frame_run(rings.editor, kRun);
  EXPECT_EQ(statuses(rings.editor), std::vector<SharedFrameSlotStatus>(8, SharedFrameSlotStatus::free));
  EXPECT_EQ(live_shared_frame_ring_state(rings.editor, kDocument, kRun), kLiveRingUnusable);
  std::vector<std::uint8_t> px = pixels(1, 1, 0);
  // This post does not ignore claims, so it gets through only because the claim is really gone.
  EXPECT_TRUE(post_shared_frame(rings.editor, false, std::nullopt, nullptr, 1, 1, 1, 0, px)->posted);
}

}  // namespace
}  // namespace quorvane::shared_frames
