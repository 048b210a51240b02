/*
 * Tests how a waiting frame reaches the polling page through take_realtime_output_frame. Each
 * frame test opens an activation in a RealtimeOutputState, plants frames directly in the main
 * record, takes them with an identity and an `after` sequence, and then checks both the answer
 * bytes and what stays in latest_frame and retained_shared_frame. Stub transports bound in a
 * SharedFrameTransportSlot steer the shared-buffer route: one accepts the copy, one refuses it,
 * one closes the activation in the middle of it. An empty answer means "no frame for you" and is
 * kept apart from an error, which is reserved for wrong windows and malformed identities.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "realtime_output/frame_take.h"
#include "realtime_output/stand_ins.h"

namespace quorvane::realtime_output {
namespace {

using testing::kDocument;
using testing::kGeneration;
using testing::kNonce;

const FrameIdentity kIdentity{kGeneration, kDocument, kNonce};

// Two pixels by one at four bytes each give an 8-byte payload. `fill` sets every pixel byte, so a
// test can tell from the payload which frame it received.
RealtimeOutputLatestFrame rgba_frame(uint64_t sequence, uint8_t fill = 9) {
  return {RgbaBytes{std::vector<uint8_t>(2 * 1 * 4, fill)}, sequence, 2, 1, 1};
}

// Byte i lands at bit 8 * i, so 02 00 00 00 reads as 2. The byte is widened to 64 bits before the
// shift because an int could not be shifted by 32 or more. Nothing here checks the range, so
// callers assert the answer's size first.
uint64_t read_le(const std::vector<uint8_t>& bytes, size_t at, size_t count) {
  uint64_t value = 0;
  for (size_t i = 0; i < count; ++i) value |= uint64_t{bytes[at + i]} << (8 * i);
  return value;
}

// An open activation without a native presenter. Its take() passes no shared transport, and it
// turns a failed call into a test failure plus an empty vector, so tests can read emptiness simply
// as "no frame".
struct Take {
  RealtimeOutputState state;
  Take() { testing::open_activation(state, nullptr); }
  std::vector<uint8_t> take(uint64_t after, bool shared = false, FrameIdentity id = kIdentity) {
    auto answer = take_realtime_output_frame(state, "realtime-output", id, after, shared);
    EXPECT_TRUE(answer) << answer.error();
    return answer ? *answer : std::vector<uint8_t>{};
  }
};

TEST(RealtimeOutputFrameTake, AFrameIsAnsweredInlineWithItsHeader) {
  // Asking for a shared answer changes nothing while no transport is passed: both rounds must give
  // the same inline bytes.
  for (bool shared : {false, true}) {
    Take t;
    t.state.lock_main()->latest_frame = rgba_frame(4);
    auto answer = t.take(3, shared);
    // The header is 18 bytes: width in 0 to 3, height in 4 to 7, one byte at 8, the sequence in 9
    // to 16 and the answer kind at 17. The 2 * 1 * 4 pixel bytes follow. This size check is fatal
    // because the reads below index the vector directly.
    ASSERT_EQ(answer.size(), 18u + 8u) << shared;
    EXPECT_EQ(read_le(answer, 0, 4), 2u);
    EXPECT_EQ(read_le(answer, 4, 4), 1u);
    EXPECT_EQ(answer[8], 1);
    EXPECT_EQ(read_le(answer, 9, 8), 4u);
    EXPECT_EQ(answer[17], 0);
    EXPECT_EQ(std::vector<uint8_t>(answer.begin() + 18, answer.end()), std::vector<uint8_t>(8, 9));
    EXPECT_FALSE(t.state.lock_main()->latest_frame) << "taken";
    EXPECT_FALSE(t.state.lock_main()->retained_shared_frame) << "nothing is retained inline";
    // Sequence 4 is still newer than 3, so only the removal of the frame by the first take can
    // make this answer empty.
    EXPECT_TRUE(t.take(3, shared).empty()) << "the frame was taken";
  }
}

TEST(RealtimeOutputFrameTake, AnInlineResponseKeepsItsHeaderWithTheFramesSequence) {
  Take t;
  // An InlineResponse already contains its 18 header bytes. Filling everything with 0xAB makes any
  // byte that the take rewrites stand out.
  std::vector<uint8_t> response(18 + 4, 0xAB);
  // The sequence has eight different bytes, so a wrong byte order or a cut-off value would show.
  t.state.lock_main()->latest_frame = {InlineResponse{response}, 0x0102030405060708ull, 1, 1, 0};
  auto answer = t.take(0);
  ASSERT_EQ(answer.size(), response.size());
  EXPECT_EQ(read_le(answer, 9, 8), 0x0102030405060708ull);
  // Indexes 8 and 17 border the sequence field at 9 to 16, and 18 and 21 are the first and last
  // payload bytes. Together with 0 they show that the rewrite stays within its field.
  for (size_t i : {0u, 8u, 17u, 18u, 21u}) EXPECT_EQ(answer[i], 0xAB) << i;
}

TEST(RealtimeOutputFrameTake, FramesNotNewerThanThePagesAreDropped) {
  Take t;
  // The page already has sequence 5, so frame 5 is not newer. The take discards it as well as
  // withholding it.
  t.state.lock_main()->latest_frame = rgba_frame(5);
  EXPECT_TRUE(t.take(5).empty());
  EXPECT_FALSE(t.state.lock_main()->latest_frame) << "dropped";

  // With both frames present the retained one goes first: 7 is newer than 6, so it is answered and
  // frame 8 stays in latest_frame for a later take.
  t.state.lock_main()->retained_shared_frame = rgba_frame(7, 1);
  t.state.lock_main()->latest_frame = rgba_frame(8, 2);
  auto again = t.take(6, true);
  ASSERT_FALSE(again.empty());
  EXPECT_EQ(read_le(again, 9, 8), 7u) << "the retained frame comes again";
  EXPECT_TRUE(t.state.lock_main()->latest_frame);

  // Planted again so that this step does not depend on what the previous take left behind. Now 7
  // is not newer than 7, so one call both drops the retained frame and goes on to deliver 8.
  t.state.lock_main()->retained_shared_frame = rgba_frame(7, 1);
  auto newer = t.take(7, true);
  ASSERT_FALSE(newer.empty());
  EXPECT_EQ(read_le(newer, 9, 8), 8u) << "the retained frame is dropped, the latest delivered";
  EXPECT_FALSE(t.state.lock_main()->retained_shared_frame);
}

TEST(RealtimeOutputFrameTake, AnotherIdentityGetsNoFrameAndLeavesItWaiting) {
  // The first three rows send a different identity against an unchanged record. The last three
  // send the right identity after `change` has altered the record, which happens once the frame is
  // already waiting.
  struct Case {
    const char* name;
    FrameIdentity id;
    std::function<void(RealtimeOutputState&)> change;
  } cases[] = {
      {"another activation", {kGeneration + 1, kDocument, kNonce}, [](auto&) {}},
      {"another document", {kGeneration, "doc-2", kNonce}, [](auto&) {}},
      {"another nonce", {kGeneration, kDocument, kNonce + 1}, [](auto&) {}},
      {"not live", kIdentity, [](auto& s) { s.live.store(false); }},
      {"closed", kIdentity, [](auto& s) { s.lock_main()->open = false; }},
      {"no nonce stored", kIdentity, [](auto& s) { s.lock_main()->transport_nonce.reset(); }},
  };
  for (const auto& c : cases) {
    Take t;
    t.state.lock_main()->latest_frame = rgba_frame(4);
    c.change(t.state);
    EXPECT_TRUE(t.take(0, false, c.id).empty()) << c.name;
    // A caller that does not match must not use up the frame, or the page that does match would
    // lose it.
    EXPECT_TRUE(t.state.lock_main()->latest_frame) << c.name;
  }
}

// A shared transport whose copy runs while the activation is reset under it.
class ResettingTransport final : public SharedFrameTransport {
public:
  ResettingTransport(RealtimeOutputState& state, std::optional<uint8_t> slot)
      : state_(state), slot_(slot) {}
  // Takes the main lock itself, so the take is expected not to hold that lock while it copies. The
  // activation is closed before the result is returned, so the caller sees the change only after
  // the copy.
  std::optional<uint8_t> write(const RealtimeOutputLatestFrame&) override {
    auto core = state_.lock_main();
    core->open = false;
    state_.live.store(false);
    return slot_;
  }
  std::expected<void, std::string> reset() override { return {}; }

private:
  // A plain reference: the state has to outlive the transport. In the test below the slot is
  // declared after the Take and is therefore destroyed first.
  RealtimeOutputState& state_;
  std::optional<uint8_t> slot_;
};

TEST(RealtimeOutputFrameTake, AResetDuringTheSharedCopyAnswersNoFrameAndKeepsNone) {
  // Slot 1 stands for a copy that worked, the empty value for one that found no buffer. The second
  // would normally fall back to an inline answer, so both paths must look at the activation again
  // after the copy.
  for (std::optional<uint8_t> slot : {std::optional<uint8_t>(1), std::optional<uint8_t>()}) {
    SCOPED_TRACE(slot ? "a buffer was free" : "no buffer was free");
    Take t;
    t.state.lock_main()->latest_frame = rgba_frame(3);
    SharedFrameTransportSlot transport;
    **transport.lock() = SharedFrameTransportBinding{
        kGeneration, kDocument, kNonce, std::make_shared<ResettingTransport>(t.state, slot)};
    auto answer = take_realtime_output_frame(t.state, "realtime-output", kIdentity, 0, true, transport);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_TRUE(answer->empty());
    auto core = t.state.lock_main();
    EXPECT_FALSE(core->latest_frame);
    EXPECT_FALSE(core->retained_shared_frame);
  }
}

// A shared transport with a free buffer in slot 2.
class FreeSlotTransport final : public SharedFrameTransport {
public:
  // Accepts without keeping anything, so the same frame can be sent through it repeatedly.
  std::optional<uint8_t> write(const RealtimeOutputLatestFrame&) override { return 2; }
  std::expected<void, std::string> reset() override { return {}; }
};

TEST(RealtimeOutputFrameTake, AFrameSentThroughTheSharedBufferWaitsForTheNextTake) {
  // Each row describes the second take. The first is the same for every row: frame 7 goes out
  // through the shared buffer and stays retained, because the page may not have picked it up.
  struct Case {
    const char* name;
    uint64_t after;
    bool shared;
    std::optional<uint64_t> newer;  // a newer latest frame waiting beside the retained one
    uint64_t answered;
    uint8_t kind;
    std::optional<uint64_t> retained;
  } cases[] = {
      {"the page missed it: sent again", 6, true, std::nullopt, 7, kSharedSlotFrameKind, 7},
      {"the page missed it and asks inline", 6, false, std::nullopt, 7, kInlineFrameKind,
       std::nullopt},
      {"the page has it: the newer frame comes", 7, true, 8, 8, kSharedSlotFrameKind, 8},
  };
  for (const auto& c : cases) {
    Take t;
    // The binding repeats the generation, document and nonce of kIdentity, so it belongs to the
    // page that takes the frames.
    SharedFrameTransportSlot transport;
    **transport.lock() = SharedFrameTransportBinding{kGeneration, kDocument, kNonce,
                                                     std::make_shared<FreeSlotTransport>()};
    auto take = [&](uint64_t after, bool shared) {
      auto answer = take_realtime_output_frame(t.state, "realtime-output", kIdentity, after, shared,
                                               transport);
      EXPECT_TRUE(answer) << answer.error();
      return answer ? *answer : std::vector<uint8_t>{};
    };
    t.state.lock_main()->latest_frame = rgba_frame(7);
    auto first = take(6, true);
    ASSERT_EQ(first.size(), kSharedSlotAnswerBytes) << c.name;
    // In a shared answer the byte right after the 18-byte header is the slot number that write()
    // returned; the pixels are not in the answer.
    EXPECT_EQ(first[18], 2) << c.name;
    // Planted only after the first take, so that frame 8 waits in latest_frame while 7 is the
    // retained one.
    if (c.newer) t.state.lock_main()->latest_frame = rgba_frame(*c.newer);
    auto next = take(c.after, c.shared);
    ASSERT_GE(next.size(), 18u) << c.name;
    EXPECT_EQ(read_le(next, 9, 8), c.answered) << c.name;
    EXPECT_EQ(next[17], c.kind) << c.name;
    auto core = t.state.lock_main();
    // Asked with after 6, frame 7 comes again and stays retained if shared, but is released if
    // inline, since that answer carries the pixels itself. Asked with after 7, frame 7 is dropped
    // and 8 becomes the retained one.
    EXPECT_EQ(core->retained_shared_frame ? std::optional(core->retained_shared_frame->sequence)
                                          : std::nullopt,
              c.retained)
        << c.name;
    EXPECT_FALSE(core->latest_frame) << c.name;
  }
}

// A shared transport whose buffers cannot take the frame (a canvas grown past their capacity).
class FullTransport final : public SharedFrameTransport {
public:
  std::optional<uint8_t> write(const RealtimeOutputLatestFrame&) override { return std::nullopt; }
  std::expected<void, std::string> reset() override { return {}; }
};

// Every frame the buffers refuse still reaches the page, inline: a page that waited for the
// next frame event would keep showing the old picture while the editor stands still.
TEST(RealtimeOutputFrameTake, AFrameTheSharedBuffersRefuseIsAnsweredInline) {
  Take t;
  SharedFrameTransportSlot transport;
  **transport.lock() = SharedFrameTransportBinding{kGeneration, kDocument, kNonce,
                                                   std::make_shared<FullTransport>()};
  // Two refusals in a row show that the first leaves nothing behind that would hold up the second.
  // Passing sequence - 1 as `after` makes each frame just newer than what the page has.
  for (uint64_t sequence : {5, 6}) {
    // The fill equals the sequence, so the last answer byte proves that the pixels belong to this
    // frame and not to the previous one.
    t.state.lock_main()->latest_frame = rgba_frame(sequence, static_cast<uint8_t>(sequence));
    auto answer = take_realtime_output_frame(t.state, "realtime-output", kIdentity, sequence - 1,
                                             true, transport);
    ASSERT_TRUE(answer) << answer.error();
    ASSERT_EQ(answer->size(), 18u + 2 * 1 * 4) << sequence;
    EXPECT_EQ(read_le(*answer, 9, 8), sequence);
    EXPECT_EQ((*answer)[17], kInlineFrameKind);
    EXPECT_EQ(answer->back(), sequence);
    auto core = t.state.lock_main();
    EXPECT_FALSE(core->latest_frame);
    EXPECT_FALSE(core->retained_shared_frame);
  }
}

TEST(RealtimeOutputFrameTake, WrongWindowsAndMalformedIdentitiesFail) {
  RealtimeOutputState state;
  testing::open_activation(state, nullptr);
  auto from_main = take_realtime_output_frame(state, "main", kIdentity, 0, false);
  ASSERT_FALSE(from_main);
  EXPECT_EQ(from_main.error(), "window main is not allowed to use this canvas output command");
  // A document of 129 characters is malformed and gives an error, whereas a well-formed document
  // that merely differs gives an empty answer. The same split holds for a nonce of 0 against a
  // different nonce.
  auto long_document = std::string(129, 'd');
  auto bad_document = take_realtime_output_frame(state, "realtime-output",
                                                 {kGeneration, long_document, kNonce}, 0, false);
  ASSERT_FALSE(bad_document);
  EXPECT_EQ(bad_document.error(), "invalid Canvas Output document generation");
  auto bad_nonce =
      take_realtime_output_frame(state, "realtime-output", {kGeneration, kDocument, 0}, 0, false);
  ASSERT_FALSE(bad_nonce);
  EXPECT_EQ(bad_nonce.error(), "invalid Canvas Output transport nonce");

  auto disable_main = disable_windows_realtime_output_transport(state, "main", kIdentity);
  ASSERT_FALSE(disable_main);
  EXPECT_EQ(disable_main.error(), "window main is not allowed to disable Canvas Output transport");
  // Unlike the take, the disable command answers plain false for a nonce of 0. Only the wrong
  // window is an error here.
  EXPECT_EQ(disable_windows_realtime_output_transport(state, "realtime-output",
                                                      {kGeneration, kDocument, 0}),
            false);
  EXPECT_EQ(disable_windows_realtime_output_transport(state, "realtime-output", kIdentity), false)
      << "no shared transport exists";
}

}  // namespace
}  // namespace quorvane::realtime_output
