// The authored clip envelope: its validation, its two JSON forms and the clip cache key.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>

#include "audio/timeline_playback/authored_envelope.h"
#include "json/record.h"

namespace quorvane::audio::timeline_playback {
namespace {

// NaN is neither below nor above any bound, so a check that only refuses values outside the range
// would let it pass. The cases below demand that it is refused.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A valid starting point from which a case changes only what it tests. Both ends are set to 0 and
// not left open, so raising a start alone already inverts its range.
AuthoredAudioEnvelope zeros() { return {0.0, 0.0, 0.0, 0.0, 0.0, 0.0}; }

// Clip positions run from 0 to 43200 seconds and fade lengths from 0 to 14400, with both limits
// included. Fade positions may be negative, down to -43200. An end may equal its start but not lie
// below it, and an open end skips that comparison.
TEST(AuthoredEnvelopeValidation, BoundsEveryTimeAndRefusesInvertedRanges) {
  struct Case {
    const char* name;
    AuthoredAudioEnvelope envelope;
    bool valid;
  };
  // A plain function pointer: g++ 12 at -O3 fails inlining the generic form of this helper.
  const auto with = [](void (*change)(AuthoredAudioEnvelope&)) {
    // Each case gets a fresh envelope, so no change carries over. The case lambdas capture
    // nothing, which is what lets them convert to a function pointer; kNaN and kInf are namespace
    // constants and need no capture.
    auto e = zeros();
    change(e);
    return e;
  };
  const Case cases[] = {
      {"all zeros", zeros(), true},
      {"open ends", {5.0, std::nullopt, -3.0, std::nullopt, 1.0, 1.0}, true},
      {"clip start -0.0", with([](auto& e) { e.clipStartSec = -0.0; }), true},
      {"clip start -0.001", with([](auto& e) { e.clipStartSec = -0.001; }), false},
      {"clip start NaN", with([](auto& e) { e.clipStartSec = kNaN; }), false},
      {"clip end 43200", with([](auto& e) { e.clipEndSec = 43200.0; }), true},
      {"clip end 43200.5", with([](auto& e) { e.clipEndSec = 43200.5; }), false},
      {"clip end infinite", with([](auto& e) { e.clipEndSec = kInf; }), false},
      {"clip start 43200.5 without end", with([](auto& e) {
         // The end is removed as well: with the end at 0 the start would be refused for the
         // inverted range, and the upper bound of the start would go untested.
         e.clipStartSec = 43200.5;
         e.clipEndSec.reset();
       }), false},
      {"fade start -43200", with([](auto& e) { e.fadeStartSec = -43200.0; }), true},
      {"fade start -43200.5", with([](auto& e) { e.fadeStartSec = -43200.5; }), false},
      {"negative fade end above fade start", with([](auto& e) {
         // Both values are negative but in order, so the end is compared with the start and not
         // with zero.
         e.fadeStartSec = -10.0;
         e.fadeEndSec = -2.0;
       }), true},
      {"fade end 43200.5", with([](auto& e) { e.fadeEndSec = 43200.5; }), false},
      {"fade end below fade start", with([](auto& e) {
         // Each value is within its bounds; only their order is wrong.
         e.fadeStartSec = 4.0;
         e.fadeEndSec = 3.0;
       }), false},
      {"fade in 14400", with([](auto& e) { e.fadeInSec = 14400.0; }), true},
      {"fade in 14401", with([](auto& e) { e.fadeInSec = 14401.0; }), false},
      {"fade in 14400.5", with([](auto& e) { e.fadeInSec = 14400.5; }), false},
      {"fade out negative", with([](auto& e) { e.fadeOutSec = -1.0; }), false},
      {"fade out NaN", with([](auto& e) { e.fadeOutSec = kNaN; }), false},
      {"clip 10 to 5", with([](auto& e) {
         e.clipStartSec = 10.0;
         e.clipEndSec = 5.0;
       }), false},
      {"clip 10 to 10", with([](auto& e) {
         // Equal start and end are accepted, so a clip of no length is valid.
         e.clipStartSec = 10.0;
         e.clipEndSec = 10.0;
       }), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = validate_authored_audio_envelope(c.envelope);
    EXPECT_EQ(result.has_value(), c.valid);
    if (!result) {
      EXPECT_EQ(result.error(), "Invalid authored audio envelope");
    }
    // Making the key validates again with the same message, so an invalid envelope never gets a
    // cache key.
    const auto key = authored_audio_key(c.envelope, "audio-0123");
    EXPECT_EQ(key.has_value(), c.valid);
    if (!key) {
      EXPECT_EQ(key.error(), "Invalid authored audio envelope");
    }
  }
}

TEST(AuthoredEnvelopeReading, ReadsExactlySixKeysOrSixElements) {
  // Whole numbers are accepted for the double fields, and null for an end means that it is open.
  const auto object = json::from_text<AuthoredAudioEnvelope>(
      R"({"clipStartSec":1,"clipEndSec":null,"fadeStartSec":-2.5,"fadeEndSec":8,"fadeInSec":0.5,"fadeOutSec":1})");
  ASSERT_TRUE(object.has_value()) << object.error();
  EXPECT_EQ(object->clipStartSec, 1.0);
  EXPECT_FALSE(object->clipEndSec.has_value());
  EXPECT_EQ(object->fadeStartSec, -2.5);
  EXPECT_EQ(object->fadeEndSec, 8.0);
  EXPECT_EQ(object->fadeInSec, 0.5);
  EXPECT_EQ(object->fadeOutSec, 1.0);

  // The array form goes by position: clip start and end, fade start and end, fade in, fade out.
  // The numbers all differ, so two swapped fields would show.
  const auto array = json::from_text<AuthoredAudioEnvelope>("[1, null, 2, null, 3, 4]");
  ASSERT_TRUE(array.has_value()) << array.error();
  EXPECT_EQ(array->clipStartSec, 1.0);
  EXPECT_FALSE(array->clipEndSec.has_value());
  EXPECT_EQ(array->fadeStartSec, 2.0);
  EXPECT_FALSE(array->fadeEndSec.has_value());
  EXPECT_EQ(array->fadeInSec, 3.0);
  EXPECT_EQ(array->fadeOutSec, 4.0);

  struct Case {
    const char* name;
    const char* text;
    const char* error_part;
  };
  // An end may be null but not left out, and the array form needs all six elements. Unknown and
  // repeated keys are errors, and key names must match in letter case.
  const Case failures[] = {
      {"no clipEndSec", R"({"clipStartSec":0,"fadeStartSec":0,"fadeEndSec":0,"fadeInSec":0,"fadeOutSec":0})",
       "missing field `clipEndSec`"},
      {"a seventh key",
       R"({"clipStartSec":0,"clipEndSec":0,"fadeStartSec":0,"fadeEndSec":0,"fadeInSec":0,"fadeOutSec":0,"gain":1})",
       "unknown field `gain`"},
      {"another letter case",
       R"({"ClipStartSec":0,"clipEndSec":0,"fadeStartSec":0,"fadeEndSec":0,"fadeInSec":0,"fadeOutSec":0})",
       "unknown field `ClipStartSec`"},
      {"a key twice",
       R"({"clipStartSec":0,"clipStartSec":0,"clipEndSec":0,"fadeStartSec":0,"fadeEndSec":0,"fadeInSec":0,"fadeOutSec":0})",
       "duplicate field `clipStartSec`"},
      {"five elements", "[0,0,0,0,0]", "struct AuthoredAudioEnvelope with 6 elements"},
      {"seven elements", "[0,0,0,0,0,0,0]", ""},  // the reader's own words
      {"null start", "[null,0,0,0,0,0]", "invalid type"},
      {"text value", R"([0,0,0,0,"1",0])", "invalid type"},
      {"a number", "5", "invalid type"},
  };
  for (const auto& c : failures) {
    SCOPED_TRACE(c.name);
    const auto read = json::from_text<AuthoredAudioEnvelope>(c.text);
    ASSERT_FALSE(read.has_value());
    // The expected words may stand anywhere in the message. An empty part matches every message,
    // so the case of seven elements checks only that the text is refused.
    EXPECT_NE(read.error().find(c.error_part), std::string::npos) << read.error();
  }
}

TEST(AuthoredEnvelopeReading, KeysMapToTheirPositionsAndOthersAreRefused) {
  const char* keys[] = {"clipStartSec", "clipEndSec", "fadeStartSec",
                        "fadeEndSec",   "fadeInSec",  "fadeOutSec"};
  // The number returned for a key is its position in the array form, so fadeInSec gives 4. The
  // keys above must stay in that order.
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(authored_audio_clip_field_for_key(keys[i]).value(), i);
  // One letter in the wrong case is enough to be refused. The whole message is compared, so it
  // must list the six names in their order.
  EXPECT_EQ(authored_audio_clip_field_for_key("fadeinSec").error(),
            "unknown field `fadeinSec`, expected one of `clipStartSec`, `clipEndSec`, "
            "`fadeStartSec`, `fadeEndSec`, `fadeInSec`, `fadeOutSec`");
}

// Gives the MD5 of a text as lower-case hexadecimal, so that the tests can build the expected key
// from its parts.
std::string md5_hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
  std::string hex;
  // Room for two digits and the terminating null. The format keeps a leading zero, so byte 5
  // becomes 05; without it the text could fall short of 32 digits.
  char byte[3];
  for (unsigned int i = 0; i < length; ++i) {
    std::snprintf(byte, sizeof byte, "%02x", digest[i]);
    hex += byte;
  }
  return hex;
}

TEST(AuthoredClipKey, IsTheDigestOfTheSourceKeyAndTheCompactJson) {
  // The values probe the number format: 2.0 keeps its decimal, -0.0 its sign, 1e-6 takes the
  // exponent form and the open end becomes null. The envelope must also be valid, or no key would
  // be made from it below.
  const AuthoredAudioEnvelope e{2.0, std::nullopt, -0.0, 1e-6, 0.25, 14400.0};
  const auto json = authored_envelope_json(e);
  EXPECT_EQ(json,
            R"({"clipStartSec":2.0,"clipEndSec":null,"fadeStartSec":-0.0,"fadeEndSec":1e-6,"fadeInSec":0.25,"fadeOutSec":14400.0})");
  const auto key = authored_audio_key(e, "audio-5d41402abc4b2a76b9719d911017c592");
  ASSERT_TRUE(key.has_value());
  // The well-known digest of the empty text anchors the digest itself.
  EXPECT_EQ(md5_hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  // The digest covers a fixed tag, the source key as given and the envelope's JSON, joined by
  // bars. Any change to the number format or the member order therefore changes the keys and
  // misses clips cached under the old ones.
  EXPECT_EQ(*key, "authored-" + md5_hex("authored-envelope-v1|audio-5d41402abc4b2a76b9719d911017c592|" + json));
  EXPECT_EQ(key->size(), 9U + 32U);
}

TEST(AuthoredClipKey, EqualValuesShareAKeyAndAnyChangeGivesAnother) {
  // 2 and 2.0 read as the same double, and the key is built from the envelope and not from the
  // text that was read, so the spelling of a number does not matter.
  const auto integral = json::from_text<AuthoredAudioEnvelope>("[2, 5, 0, null, 1, 1]").value();
  const auto decimal = json::from_text<AuthoredAudioEnvelope>("[2.0, 5.0, 0.0, null, 1.0, 1.0]").value();
  const auto base = authored_audio_key(integral, "audio-a").value();
  EXPECT_EQ(authored_audio_key(decimal, "audio-a").value(), base);
  EXPECT_NE(authored_audio_key(integral, "audio-b").value(), base);
  // -0.0 compares equal to 0.0 but is written with its sign, so the key differs although the two
  // envelopes hold equal numbers.
  auto negative_zero = integral;
  negative_zero.fadeStartSec = -0.0;
  EXPECT_NE(authored_audio_key(negative_zero, "audio-a").value(), base);
  // An open end is written as null in place of 5.0 and so gives a key of its own.
  auto open_end = integral;
  open_end.clipEndSec.reset();
  EXPECT_NE(authored_audio_key(open_end, "audio-a").value(), base);
  auto later_fade = integral;
  later_fade.fadeOutSec = 1.5;
  EXPECT_NE(authored_audio_key(later_fade, "audio-a").value(), base);
}

}  // namespace
}  // namespace quorvane::audio::timeline_playback
