// The raw-body frame commands and the promotion of staged frames: header parsing, body
// validation with its texts, admission, and the pending-frame queue of 3.
#include <gtest/gtest.h>

#include "native_present/frame_commands.h"
#include "native_present/render_presenter.h"

namespace quorvane::native_present {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Writes the low byte first, so 0x01020304 goes out as 04 03 02 01, whatever the byte order of the
// machine running the test.
void put_u32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Builds a 9-byte header (two sizes and a zero byte) followed by `pixel_bytes` bytes of value 9.
// The pixel count is deliberately not derived from `w` and `h`, so a test can ask for a mismatch:
// `frame_body(1, 1, 3)` is 12 bytes long, one short of a full 1x1 frame.
Bytes frame_body(std::uint32_t w, std::uint32_t h, std::size_t pixel_bytes) {
  Bytes b;
  put_u32(b, w);
  put_u32(b, h);
  b.push_back(0);
  b.resize(b.size() + pixel_bytes, 9);
  return b;
}

// The render header is 18 bytes: 4 + 4 for the sizes, 1, 8 zero bytes, and the transport kind as
// the last byte, at offset 17. `extra` counts what follows it: pixels for kinds 0 and 1, a single
// byte for kind 2, nothing for kind 3.
Bytes render_body(std::uint32_t w, std::uint32_t h, std::uint8_t kind, std::size_t extra) {
  Bytes b;
  put_u32(b, w);
  put_u32(b, h);
  b.push_back(1);
  for (int i = 0; i < 8; ++i) b.push_back(0);
  b.push_back(kind);
  b.resize(b.size() + extra, 3);
  return b;
}

// A call of a frame command as the host hands it over: its payload and request headers.
shell::CommandCall request(std::variant<std::string, shell::RawBody> payload,
                           std::vector<shell::Header> headers = {}) {
  // The command name is fixed, even for calls that a test passes to another handler. The handlers
  // are called directly here, so the name does not route anything.
  return shell::CommandCall("native_present_frame", "main", std::move(payload), std::move(headers));
}

std::vector<shell::Header> identity_headers(std::string session, std::string nonce) {
  return {{std::string(kSessionHeader), std::move(session)},
          {std::string(kHandoffNonceHeader), std::move(nonce)}};
}

// The default session is the one `SetUp` begins, so a test that leaves both arguments out gets
// past the identity checks and reaches the body checks.
shell::CommandCall raw(Bytes bytes, std::string session = "5", std::string nonce = "1") {
  return request(shell::RawBody{std::move(bytes), {}},
                 identity_headers(std::move(session), std::move(nonce)));
}

// Gives each test its own presentation, already in session 5 with its mailbox bound to that
// session. gtest constructs the fixture anew for each test, so admitted nonces and staged frames
// do not carry over.
class FrameCommands : public ::testing::Test {
protected:
  void SetUp() override {
    // The lock is held across both calls, so the identity and the mailbox move to session 5 as one
    // step of the lifecycle.
    std::lock_guard lifecycle(presentation_.identity.lifecycle_mutex);
    begin_identity_session(presentation_.identity, 5);
    ASSERT_TRUE(rebind_native_present_mailbox(presentation_, 5));
  }
  // Looks at the mailbox through its summary and leaves the frame there; `take()` would remove it.
  bool frame_pending() { return presentation_.mailbox()->summary().frame_pending; }
  std::uint64_t admitted() { return snapshot_identity(presentation_.identity).admitted_handoff_nonce; }
  // Stages a 1x1 frame under the identity that is current at this moment, so a refusal cannot come
  // from a stale token. The four pixel bytes hold the low byte of `generation`, which tells frames
  // apart.
  bool stage(std::uint8_t lane, std::uint64_t generation) {
    const IdentitySnapshot s = snapshot_identity(presentation_.identity);
    StagedNativeFrame f{lane, {s.session, s.epoch, s.admitted_handoff_nonce}, generation, 1, 1, 0,
                        Bytes(4, static_cast<std::uint8_t>(generation))};
    // Staging returns the frame when it refuses it and nothing when it keeps it, hence the
    // negation: true means staged.
    return !stage_pending_native_frame(presentation_.identity, presentation_.pending_frames,
                                       std::move(f));
  }

  NativePresentation presentation_{std::make_shared<NativePresentMailbox>()};
};

TEST(NativePresentHeaders, PositiveDecimalValues) {
  const std::string_view name = kSessionHeader;
  const std::string invalid = "invalid x-quorvane-native-present-session request header";
  struct Case {
    std::string_view value;
    std::expected<std::uint64_t, std::string> result;
  };
  // One leading plus and leading zeros are accepted. The largest 64-bit value still parses, and
  // one more gets the same text as malformed input. Zero is well formed but has a text of its own,
  // so callers can tell the two apart.
  const Case cases[] = {
      {"+5", 5},
      {"007", 7},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::unexpected(invalid)},
      {"-5", std::unexpected(invalid)},
      {"5 ", std::unexpected(invalid)},
      {"", std::unexpected(invalid)},
      {"+", std::unexpected(invalid)},
      {"++5", std::unexpected(invalid)},
      {"0", std::unexpected("x-quorvane-native-present-session request header must be positive")},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_positive_header(c.value, name), c.result) << c.value;
}

TEST(NativePresentHeaders, MissingAndUnprintableHeadersInOrder) {
  const std::string missing_session =
      "missing required x-quorvane-native-present-session request header";
  EXPECT_EQ(read_native_present_headers(request(shell::RawBody{Bytes(9), {}})).error(),
            missing_session);
  EXPECT_EQ(read_native_present_headers(request("{}")).error(), missing_session);
  const auto only_session =
      request(shell::RawBody{Bytes(9), {}}, {{std::string(kSessionHeader), "5"}});
  EXPECT_EQ(read_native_present_headers(only_session).error(),
            "missing required x-quorvane-native-present-handoff-nonce request header");
  // Both headers are bad here, and the session's error is the one reported. That pins the order:
  // the nonce is not judged until the session has passed.
  const auto unprintable = raw({}, "5\x01", "x");
  EXPECT_EQ(read_native_present_headers(unprintable).error(),
            "invalid x-quorvane-native-present-session request header");
  const auto tab = raw({}, "5\t", "0");  // a tab is printable, but no digit
  EXPECT_EQ(read_native_present_headers(tab).error(),
            "invalid x-quorvane-native-present-session request header");
  const auto zero_nonce = raw({}, "5", "0");
  EXPECT_EQ(read_native_present_headers(zero_nonce).error(),
            "x-quorvane-native-present-handoff-nonce request header must be positive");
  // The body is empty, yet the headers are read: body length is not this function's concern. The
  // result is the pair of session and nonce, in that order.
  const auto body = raw({}, "+5", "007");
  EXPECT_EQ(read_native_present_headers(body), (std::pair<std::uint64_t, std::uint64_t>{5, 7}));
}

// The identity headers come with the call whatever its body, and are checked first: a JSON
// call that carries valid ones is refused for its body, one without them for the header.
TEST_F(FrameCommands, AJsonCallIsCheckedForItsHeadersBeforeItsBody) {
  using Command =
      std::expected<void, std::string> (*)(NativePresentation&, const shell::CommandCall&);
  struct Case {
    Command command;
    std::vector<shell::Header> headers;
    std::string error;
  };
  const std::string missing = "missing required x-quorvane-native-present-session request header";
  // Each handler puts its own name in the body error. The second row shows it, since the call made
  // by `request` carries the other command's name.
  const Case cases[] = {
      {native_present_frame, identity_headers("5", "1"),
       "native_present_frame expects a raw byte body"},
      {native_present_render_payload, identity_headers("5", "1"),
       "native_present_render_payload expects a raw byte body"},
      {native_present_frame, {}, missing},
      {native_present_render_payload, {}, missing},
      {native_present_frame, identity_headers("0", "1"),
       "x-quorvane-native-present-session request header must be positive"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.command(presentation_, request("{}", c.headers)).error(), c.error);
  }
  EXPECT_FALSE(frame_pending());
}

TEST_F(FrameCommands, FrameBodies) {
  struct Case {
    Bytes body;
    std::optional<std::string> error;
  };
  // The overflow row needs care: 2^31 x 2^31 x 4 is 2^64, which wraps to 0 in 64 bits and would
  // then match the empty pixel part. The check has to catch the product itself, not rely on the
  // length comparison. The valid body comes last because nothing empties the mailbox between rows,
  // and the failing rows expect it to be empty.
  const Case cases[] = {
      {Bytes(8), "frame payload too short: 8 bytes (need at least 9)"},
      {frame_body(0, 0, 0), "degenerate frame dims: 0x0"},
      {frame_body(1, 1, 3), "frame byte length 3 != 1x1x4 (4)"},
      {frame_body(1u << 31, 1u << 31, 0), "frame dims overflow: 2147483648x2147483648"},
      {frame_body(1, 1, 4), std::nullopt},
  };
  for (const Case& c : cases) {
    const auto body = raw(c.body);
    auto result = native_present_frame(presentation_, body);
    if (c.error) {
      EXPECT_EQ(result.error(), *c.error);
      EXPECT_FALSE(frame_pending());
    } else {
      EXPECT_TRUE(result.has_value());
      EXPECT_TRUE(frame_pending());
    }
  }
  EXPECT_EQ(native_present_frame(presentation_, request("{}")).error(),
            "missing required x-quorvane-native-present-session request header");
}

TEST_F(FrameCommands, ADisplacedFramesBufferCarriesOnlyTheNewPixels) {
  // The frames shrink from 16 to 8 to 4 pixel bytes, so a reused buffer has more room than the
  // last frame needs. All three posts carry nonce 1: repeating the admitted nonce is allowed.
  Bytes big = frame_body(2, 2, 16);
  const auto first = raw(big);
  ASSERT_TRUE(native_present_frame(presentation_, first));
  Bytes small = frame_body(1, 2, 0);
  for (std::uint8_t v : {1, 2, 3, 4, 5, 6, 7, 8}) small.push_back(v);
  const auto second = raw(small);
  ASSERT_TRUE(native_present_frame(presentation_, second));  // displaces the first
  const auto third = raw(frame_body(1, 1, 4));
  ASSERT_TRUE(native_present_frame(presentation_, third));  // may reuse the first's buffer
  auto work = presentation_.mailbox()->take();
  ASSERT_TRUE(work && work->frame);
  // Comparing whole vectors checks the length too. A buffer that kept its old size would fail here
  // even though the first frame's bytes are also 9.
  EXPECT_EQ(std::get<Bytes>(work->frame->source), Bytes(4, 9));
  EXPECT_EQ(work->frame->width, 1u);
}

// A page that outpaces the worker keeps one frame buffer: each post copies into the buffer of
// the frame it displaces.
TEST_F(FrameCommands, APostCopiesIntoTheBufferOfTheFrameItDisplaces) {
  auto& mailbox = *presentation_.mailbox();
  Bytes spare(4);
  // Moving a vector hands over its storage, so this address still identifies the buffer after the
  // mailbox owns it. It is kept for comparison and is not read through.
  const std::uint8_t* buffer = spare.data();
  mailbox.recycle(std::move(spare));
  for (std::uint8_t v : {1, 2}) {
    Bytes body = frame_body(1, 1, 0);
    // Both frames are 4 bytes, exactly the size of the spare, so copying into it needs no
    // reallocation. A larger frame could change the address and defeat the check below.
    body.resize(body.size() + 4, v);
    const auto call = raw(std::move(body));
    ASSERT_TRUE(native_present_frame(presentation_, call));
  }
  auto work = mailbox.take();
  ASSERT_TRUE(work && work->frame);
  const auto& pixels = std::get<Bytes>(work->frame->source);
  EXPECT_EQ(pixels, Bytes(4, 2));
  // Equal addresses after two posts show that the pixels were copied into the recycled storage and
  // that the second post got it back from the first. The call's own bytes live in a different
  // allocation.
  EXPECT_EQ(pixels.data(), buffer);
}

TEST_F(FrameCommands, HandoffNoncesOfFrames) {
  auto post = [&](std::string nonce) {
    const auto body = raw(frame_body(1, 1, 4), "5", std::move(nonce));
    return native_present_frame(presentation_, body);
  };
  // The first nonce may skip ahead; nonces need not be consecutive. The frame is then taken out,
  // so an empty mailbox after the next post proves that the post with nonce 3 was dropped.
  ASSERT_TRUE(post("4"));
  EXPECT_EQ(admitted(), 4u);
  (void)presentation_.mailbox()->take();
  ASSERT_TRUE(post("3"));  // superseded: answered, dropped
  EXPECT_FALSE(frame_pending());
  EXPECT_EQ(admitted(), 4u);
  ASSERT_TRUE(post("9"));
  EXPECT_EQ(admitted(), 9u);
  EXPECT_TRUE(frame_pending());
  // The nonce 10 is higher than the admitted 9, so it is the session that stops this frame. The
  // call still succeeds, and the admitted nonce must not move.
  const auto other = raw(frame_body(1, 1, 4), "6", "10");
  ASSERT_TRUE(native_present_frame(presentation_, other));  // another session: dropped
  EXPECT_EQ(admitted(), 9u);
}

TEST_F(FrameCommands, RenderPayloadBodies) {
  struct Case {
    Bytes body;
    std::optional<std::string> error;
    bool posted;
  };
  // The length rule depends on the kind: kind 2 needs exactly 19 bytes, kind 3 exactly 18, and
  // kinds 0 and 1 need 18 plus width x height x 4. The 0x1 row has a matching length, since 0 x 1
  // x 4 is 0, and is refused for its size alone. The 0x0 row shows that kind 3, which carries no
  // pixels, is held to the same rule.
  const Case cases[] = {
      {Bytes(17), "render payload too short: 17 bytes (need at least 18)", false},
      {render_body(2, 1, 2, 2), "shared render ack length 20 != 19", false},
      {render_body(2, 1, 3, 1), "native render ack length 19 != 18", false},
      {render_body(2, 1, 7, 0), "unknown render transport flag: 7", false},
      {render_body(1u << 31, 1u << 31, 0, 0), "render dims overflow: 2147483648x2147483648", false},
      {render_body(2, 1, 1, 4), "render byte length 4 != 2x1x4 (8)", false},
      {render_body(0, 1, 0, 0), "degenerate render frame dims: 0x1", false},
      {render_body(0, 0, 3, 0), "degenerate render frame dims: 0x0", false},
      {render_body(2, 1, 0, 8), std::nullopt, true},
      {render_body(2, 1, 1, 8), std::nullopt, true},
      {render_body(2, 1, 2, 1), std::nullopt, true},
      {render_body(2, 1, 3, 0), std::nullopt, true},
  };
  for (const Case& c : cases) {
    (void)presentation_.mailbox()->rebind(5);  // empties the slot
    // The call must carry session 5, the one the mailbox was just rebound to.
    const auto body = raw(c.body);
    auto result = native_present_render_payload(presentation_, body);
    if (c.error) {
      EXPECT_EQ(result.error(), *c.error);
    } else {
      EXPECT_TRUE(result.has_value());
    }
    EXPECT_EQ(frame_pending(), c.posted);
  }
}

TEST_F(FrameCommands, PromotingStagedFrames) {
  ASSERT_TRUE(admit_native_present_handoff(presentation_.identity, 5, 2));
  // Lane and generation together form the key, so the same generation can wait in both lanes.
  ASSERT_TRUE(stage(0, 11));
  ASSERT_TRUE(stage(1, 11));
  EXPECT_FALSE(stage(0, 0));  // generation 0 is never staged
  EXPECT_EQ(present_pending_frame(presentation_, 11, 2, 5, 2).error(),
            "unknown native present lane: 2");
  EXPECT_EQ(present_pending_frame(presentation_, 11, std::nullopt, 5, 3), false);  // nonce not admitted
  // Without a lane the frame in lane 0 is promoted: asking for lane 0 afterwards finds nothing,
  // while one entry for 11 is left, the one in lane 1.
  EXPECT_EQ(present_pending_frame(presentation_, 11, std::nullopt, 5, 2), true);
  EXPECT_EQ(present_pending_frame(presentation_, 11, 0, 5, 2), false);  // already promoted
  EXPECT_EQ(presentation_.pending_frames.generations(), (std::vector<std::uint64_t>{11}));

  // A fourth staged frame pushes out the oldest; restaging a key replaces it in place.
  ASSERT_TRUE(stage(1, 12));
  ASSERT_TRUE(stage(1, 13));
  // The queue held 11, 12 and 13 before this call, so 11 goes.
  ASSERT_TRUE(stage(1, 14));
  EXPECT_EQ(presentation_.pending_frames.generations(), (std::vector<std::uint64_t>{12, 13, 14}));
  ASSERT_TRUE(stage(1, 12));
  // The restaged 12 now counts as the newest, and 13 is at the old end.
  EXPECT_EQ(presentation_.pending_frames.generations(), (std::vector<std::uint64_t>{13, 14, 12}));

  // Advancing the epoch empties the queue; nothing staged before can be promoted.
  {
    // The lifecycle mutex is taken before the identity lock; keep that order wherever both are
    // needed. The inner scope releases them before the queue and the identity are used again.
    std::lock_guard lifecycle(presentation_.identity.lifecycle_mutex);
    std::unique_lock write(presentation_.identity.lock);
    advance_native_present_epoch(presentation_.identity);
  }
  EXPECT_EQ(presentation_.pending_frames.size(), 0u);
  EXPECT_EQ(present_pending_frame(presentation_, 13, 1, 5, 2), false);
}

TEST_F(FrameCommands, PromotionArgumentsAreReadBeforeAnythingElse) {
  auto call = [&](std::string args) {
    shell::CommandCall c("present_pending_frame", "main", std::move(args));
    return present_pending_frame_call(presentation_, c);
  };
  // 300 does not fit the 8-bit lane, so it fails while the arguments are read. A lane of 2 does
  // fit and is refused later, with a different text.
  const auto wide = call(R"({"generation":1,"lane":300,"expectedSession":5,"expectedHandoffNonce":1})");
  ASSERT_FALSE(wide);
  EXPECT_TRUE(wide.error().starts_with("invalid args `lane` for command `present_pending_frame`"))
      << wide.error();
  EXPECT_FALSE(call(R"({"lane":2,"expectedSession":5,"expectedHandoffNonce":1})"));
  // A null lane reads as no lane given. Nothing is staged, so the answer is a plain false and not
  // an error.
  EXPECT_EQ(call(R"({"generation":1,"lane":null,"expectedSession":5,"expectedHandoffNonce":1})"),
            json::Value(false));
}

TEST_F(FrameCommands, StagingNeedsTheCurrentIdentity) {
  ASSERT_TRUE(admit_native_present_handoff(presentation_.identity, 5, 2));
  const IdentitySnapshot s = snapshot_identity(presentation_.identity);
  // Each token is wrong in one field: the session, the epoch, then the nonce. A match on the other
  // two is not enough.
  for (const NativePresentAdmissionToken token :
       {NativePresentAdmissionToken{0, s.epoch, 2}, {5, s.epoch + 1, 2}, {5, s.epoch, 0}}) {
    StagedNativeFrame f{1, token, 3, 1, 1, 0, Bytes(4, 1)};
    // The refused frame comes back with its pixels intact, so the caller can still use the buffer.
    auto back = stage_pending_native_frame(presentation_.identity, presentation_.pending_frames, f);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->bytes, Bytes(4, 1));
  }
  EXPECT_EQ(presentation_.pending_frames.size(), 0u);
}

TEST_F(FrameCommands, RendersStageIntoTheTwoLanesUnderTheirIdentity) {
  ASSERT_TRUE(admit_native_present_handoff(presentation_.identity, 5, 2));
  auto identity = current_render_identity(presentation_, 5, 2);
  ASSERT_TRUE(identity);
  // Nonce 1 is older than the admitted 2, so no identity is given out for it.
  EXPECT_FALSE(current_render_identity(presentation_, 5, 1));
  // The presenter is given the identity once, at construction, and does not pick up later
  // hand-offs. The stale check further down depends on that.
  PendingFramePresenter presenter(presentation_, {identity->session, identity->epoch, identity->handoff_nonce});
  const Bytes pixels(4, 200);
  EXPECT_TRUE(presenter.present(pixels, 21, 1, 1, 0, false));  // lane 0
  EXPECT_TRUE(presenter.park(pixels, 21, 1, 1, 0));            // lane 1, the same generation
  // Shared posting is refused and leaves no trace in the queue, as the two entries below show.
  EXPECT_FALSE(presenter.post_shared(pixels, 21, 1, 1, 0));
  EXPECT_EQ(presentation_.pending_frames.generations(), (std::vector<std::uint64_t>{21, 21}));
  EXPECT_EQ(present_pending_frame(presentation_, 21, 1, 5, 2), true);
  EXPECT_EQ(presentation_.pending_frames.generations(), (std::vector<std::uint64_t>{21}));

  // A newer hand-off makes the render's identity stale: nothing more is staged.
  ASSERT_TRUE(admit_native_present_handoff(presentation_.identity, 5, 3));
  // The presenter still carries nonce 2 while 3 is admitted. The frame staged earlier for 21 stays
  // queued, because a newer nonce, unlike a new epoch, does not empty the queue.
  EXPECT_FALSE(presenter.park(pixels, 22, 1, 1, 0));
  // The byte hand-off of the renderer shares the queue's key and limit.
  const NativePresentAdmissionToken current{5, identity->epoch, 3};
  for (std::uint64_t key : {31, 32, 33, 33}) {
    EXPECT_TRUE(offer_native_present_bytes(presentation_, current, key, 1, 1, 0, pixels));
  }
  // Key 0 is refused here just as generation 0 is when staging directly, and the queue stays as it
  // was.
  EXPECT_FALSE(offer_native_present_bytes(presentation_, current, 0, 1, 1, 0, pixels));
  // 21 is pushed out by the third; the repeated key 33 replaces its entry.
  EXPECT_EQ(presentation_.pending_frames.generations(), (std::vector<std::uint64_t>{31, 32, 33}));
}

}  // namespace
}  // namespace quorvane::native_present
