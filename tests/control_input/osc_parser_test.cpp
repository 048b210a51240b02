/*
 * Feeds hand-built OSC packets to the parser and compares either the decoded messages or the exact
 * refusal text. A small helper folds both outcomes into one string, which lets the tables hold one
 * expected text per packet. Accepted messages come first, then padding, single refusals, bundle
 * limits and finally lengths that reach past their element. The packets go straight to the parser,
 * with no socket or session in between.
 */
#include "control_input/osc_parser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>

#include "control_input/osc_packets.h"

namespace quorvane::control_input {
namespace {

using testing::osc_bundle;
using testing::osc_float;
using testing::osc_int;
using testing::Packet;

// A packet that parses gives the word accepted, so a case that passes unexpectedly shows up as a
// plain text mismatch.
std::string reason(const Packet& p) {
  auto r = parse_osc_control_packet(p);
  return r ? std::string("accepted") : r.error();
}

TEST(OscParser, AcceptsTransportAndControlMessages) {
  auto play = parse_osc_control_packet(osc_int("/quorvane/transport/play", 1));
  ASSERT_TRUE(play.has_value()) << play.error();
  ASSERT_EQ(play->size(), 1u);
  EXPECT_EQ((*play)[0].address, "/quorvane/transport/play");
  EXPECT_EQ((*play)[0].value, 1.0);

  auto fader = parse_osc_control_packet(osc_float("/quorvane/controls/fader_1", 0.25f));
  ASSERT_TRUE(fader.has_value());
  // 0.25 has an exact binary form, so widening the float to double leaves it equal to the literal.
  EXPECT_EQ((*fader)[0].value, 0.25);
  auto negative = parse_osc_control_packet(osc_int("/quorvane/controls/fader_1", -3));
  ASSERT_TRUE(negative.has_value());
  EXPECT_EQ((*negative)[0].value, -3.0);

  for (std::string_view action :
       {"pause", "stop", "playPause", "previousFrame", "nextFrame", "start", "end", "loop"}) {
    EXPECT_EQ(reason(osc_int(std::string("/quorvane/transport/") + std::string(action), 1)),
              "accepted")
        << action;
  }
  EXPECT_EQ(reason(osc_int("/quorvane/controls/" + std::string(128, 'a'), 1)), "accepted");
}

TEST(OscParser, PaddingFollowsTheFourByteRule) {
  // 23 bytes and one NUL end at 24; 24 bytes need four NULs and end at 28.
  EXPECT_EQ(osc_int("/quorvane/transport/end", 1).size(), 24u + 4 + 4);
  EXPECT_EQ(osc_int("/quorvane/transport/stop", 1).size(), 28u + 4 + 4);
  EXPECT_EQ(reason(osc_int("/quorvane/transport/stop", 1)), "accepted");

  Packet stop = osc_int("/quorvane/transport/stop", 1);
  // The address fills bytes 0 to 23 and byte 24 is its NUL, so byte 26 lies in the padding and the
  // string itself is still terminated.
  stop[26] = 7;  // a padding byte after the NUL
  EXPECT_EQ(reason(stop), "Invalid OSC padding");
  Packet truncated = osc_int("/quorvane/transport/stop", 1);
  // The length stays divisible by four, so the missing terminator is the one thing wrong with it.
  truncated.resize(24);
  // "/quorvane/transport/stop" without any NUL in its element.
  EXPECT_EQ(reason(truncated), "Unterminated OSC string");
}

// Comparing the text, and not just the failure, shows which check refused the packet. Reordering
// the checks in the parser can therefore change results here.
TEST(OscParser, RejectionReasonsTable) {
  // Takes the tag and the argument length separately so that they can disagree: ",i" with 0 bytes
  // announces an argument that is not there.
  auto with_tag = [](std::string_view tag, std::size_t argument_bytes) {
    Packet p;
    testing::put_string(p, "/quorvane/controls/x");
    testing::put_string(p, tag);
    p.resize(p.size() + argument_bytes, 0);
    return p;
  };
  // Ends right behind the padded address, at byte 24, so the read of the type tag starts with no
  // bytes left.
  Packet no_tag;
  testing::put_string(no_tag, "/quorvane/controls/x");
  // The NUL at index 6 calls for padding up to 8 bytes, but the packet has 7.
  Packet truncated_padding = {'/', 'q', 'u', 'o', 'r', 'v', 0};
  // The byte 0xFF cannot occur in UTF-8; the string is otherwise terminated and padded as usual.
  Packet bad_utf8;
  testing::put_string(bad_utf8, "/quorvane/controls/\xff");
  testing::put_string(bad_utf8, ",i");
  testing::put_be32(bad_utf8, 1);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  Packet bundle_size_zero = osc_bundle({});
  testing::put_be32(bundle_size_zero, 0);
  Packet bundle_size_odd = osc_bundle({});
  // Eight bytes follow the size field, so 6 would fit the packet; what is wrong with it is that it
  // is not a multiple of four.
  testing::put_be32(bundle_size_odd, 6);
  bundle_size_odd.resize(bundle_size_odd.size() + 8);
  Packet bundle_size_past_end = osc_bundle({});
  testing::put_be32(bundle_size_past_end, 64);
  Packet bundle_size_negative = osc_bundle({});
  // Read as a signed 32-bit number this is negative, read as unsigned it is 2147483648; either way
  // it has to be refused.
  testing::put_be32(bundle_size_negative, 0x80000000u);
  Packet bundle_truncated_size = osc_bundle({});
  bundle_truncated_size.resize(bundle_truncated_size.size() + 2);  // not reachable by size checks

  struct Case {
    const char* name;
    Packet packet;
    const char* reason;
  } cases[] = {
      {"transport float", osc_float("/quorvane/transport/play", 1.0f),
       "OSC transport requires integer 1"},
      {"transport 2", osc_int("/quorvane/transport/play", 2), "OSC transport requires integer 1"},
      {"capital P", osc_int("/quorvane/transport/Play", 1), "Unsupported OSC address"},
      {"empty id", osc_int("/quorvane/controls/", 1), "Unsupported OSC address"},
      {"id of 129", osc_int("/quorvane/controls/" + std::string(129, 'a'), 1),
       "Unsupported OSC address"},
      {"id with stop", osc_int("/quorvane/controls/a.b", 1), "Unsupported OSC address"},
      {"id with slash", osc_int("/quorvane/controls/a/b", 1), "Unsupported OSC address"},
      {"other product", osc_int("/other/transport/play", 1), "Unsupported OSC address"},
      {"no type tag", no_tag, "Unterminated OSC string"},
      {"padding past end", truncated_padding, "Truncated OSC padding"},
      {"bad utf-8", bad_utf8, "Invalid OSC string"},
      {",ii with 8 bytes", with_tag(",ii", 8), "OSC requires exactly one numeric argument"},
      {",i without argument", with_tag(",i", 0), "OSC requires exactly one numeric argument"},
      {",s", with_tag(",s", 4), "OSC requires one int32 or float32 argument"},
      {"NaN", osc_float("/quorvane/controls/x", nan), "Non-finite OSC argument"},
      {"infinity", osc_float("/quorvane/controls/x", inf), "Non-finite OSC argument"},
      {"time tag 2", osc_bundle({osc_int("/quorvane/transport/play", 1)}, 2),
       "Only bounded immediate OSC bundles are supported"},
      {"bundle header only", Packet{'#', 'b', 'u', 'n', 'd', 'l', 'e', 0},
       "Only bounded immediate OSC bundles are supported"},
      {"element size 0", bundle_size_zero, "Invalid OSC bundle element size"},
      {"element size 6", bundle_size_odd, "Invalid OSC bundle element size"},
      {"element past end", bundle_size_past_end, "Invalid OSC bundle element size"},
      {"element size 2^31", bundle_size_negative, "Invalid OSC bundle element size"},
      {"size field cut", bundle_truncated_size, "Truncated OSC number"},
  };
  for (const auto& c : cases) EXPECT_EQ(reason(c.packet), c.reason) << c.name;
}

TEST(OscParser, BundlesFlattenInOrderAndAreBounded) {
  const Packet a = osc_int("/quorvane/transport/play", 1);
  const Packet b = osc_float("/quorvane/controls/b", 0.5f);
  const Packet c = osc_float("/quorvane/controls/c", 0.75f);
  // The inner bundle's message lands between its neighbours: nested bundles are expanded in place,
  // not appended at the end.
  auto two = parse_osc_control_packet(osc_bundle({a, osc_bundle({b}), c}));
  ASSERT_TRUE(two.has_value()) << two.error();
  ASSERT_EQ(two->size(), 3u);
  EXPECT_EQ((*two)[0].address, "/quorvane/transport/play");
  EXPECT_EQ((*two)[1].address, "/quorvane/controls/b");
  EXPECT_EQ((*two)[2].address, "/quorvane/controls/c");

  Packet nested = a;
  // The loop leaves three bundle levels around the message; the two checks below add one and two
  // more.
  for (int depth = 1; depth <= 3; ++depth) nested = osc_bundle({nested});
  EXPECT_EQ(reason(osc_bundle({nested})), "accepted");  // four bundle levels
  EXPECT_EQ(reason(osc_bundle({osc_bundle({nested})})),
            "Only bounded immediate OSC bundles are supported");  // five

  EXPECT_EQ(reason(osc_bundle({})), "accepted");
  EXPECT_TRUE(parse_osc_control_packet(osc_bundle({}))->empty());

  // The whole datagram or nothing.
  Packet bad = osc_int("/quorvane/controls/x", 1);
  bad[bad.size() - 6] = 's';  // ",s"
  EXPECT_EQ(reason(osc_bundle({a, bad})), "OSC requires one int32 or float32 argument");

  std::vector<Packet> many(128, b);
  // 128 messages are still accepted; one more refuses the whole bundle instead of cutting the list
  // short.
  EXPECT_EQ(parse_osc_control_packet(osc_bundle(many))->size(), 128u);
  many.push_back(b);
  EXPECT_EQ(reason(osc_bundle(many)), "Too many OSC messages");

  // 513 bundle elements (empty bundles count as elements too).
  std::vector<Packet> empties(513, osc_bundle({}));
  // Empty bundles produce no messages, so the message limit cannot be what refuses this packet.
  EXPECT_EQ(reason(osc_bundle(empties)), "Too many OSC bundle elements");
}

// Every length inside a bundle is checked against its own element, never against the bytes
// of the datagram that happen to follow it.
TEST(OscParser, LyingLengthsStayInsideTheirElement) {
  // This message takes 36 bytes: 28 for the address, 4 for the tag, 4 for the argument. The false
  // size below is thus 2 * 36 + 4 = 76, which spans the element, the next size field and the next
  // element, and ends exactly where the datagram ends.
  const Packet a = osc_int("/quorvane/transport/play", 1);
  // Works on a copy. The first element's size sits at offset 16, after the 8-byte bundle name and
  // the 8-byte time tag.
  auto size_field_at = [](Packet p, std::size_t at, std::uint32_t size) {
    p[at] = static_cast<std::uint8_t>(size >> 24);
    p[at + 1] = static_cast<std::uint8_t>(size >> 16);
    p[at + 2] = static_cast<std::uint8_t>(size >> 8);
    p[at + 3] = static_cast<std::uint8_t>(size);
    return p;
  };
  // The inner bundle claims its element runs on into the outer bundle's next element.
  const Packet lying_inner =
      size_field_at(osc_bundle({a}), 16, static_cast<std::uint32_t>(2 * a.size() + 4));
  Packet unterminated(20, 'a');  // an address whose NUL would be in the next element
  // The 19 copied characters and the remaining 'a' give a 20-byte element, a valid size. The size
  // field that follows it, 36 stored big-endian, starts with a zero byte that a read past the end
  // would take for the terminator.
  std::memcpy(unterminated.data(), "/quorvane/controls/", 19);
  // Stops after the type tag, at 28 bytes. The next four bytes in the bundle are a size field that
  // could pass for an int32 argument of 36.
  Packet no_argument;
  testing::put_string(no_argument, "/quorvane/controls/x");
  testing::put_string(no_argument, ",i");
  Packet no_type_tag;
  testing::put_string(no_type_tag, "/quorvane/controls/x");

  struct Case {
    const char* name;
    Packet packet;
    const char* reason;
  } cases[] = {
      {"nested size past its bundle", osc_bundle({lying_inner, a}),
       "Invalid OSC bundle element size"},
      {"address NUL only in the next element", osc_bundle({unterminated, a}),
       "Unterminated OSC string"},
      {"argument only in the next element", osc_bundle({no_argument, a}),
       "OSC requires exactly one numeric argument"},
      {"type tag only in the next element", osc_bundle({no_type_tag, a}),
       "Unterminated OSC string"},
      {"inner time tag 2", osc_bundle({a, osc_bundle({a}, 2)}),
       "Only bounded immediate OSC bundles are supported"},
  };
  for (const auto& c : cases) EXPECT_EQ(reason(c.packet), c.reason) << c.name;
}

}  // namespace
}  // namespace quorvane::control_input
