/*
 * Checks how JSON becomes a SonificationParameters record and which records may run resident. A
 * table of texts goes through the borrowed and the owned reader, pairing each text with either a
 * check on the record or the exact error message. Records are compared through their serialised
 * text, so one string covers the whole set of members. The last two tests cover key lookup, the
 * residency decision and a sweep over the fields starting from a plain echo record.
 */
#include "effects/sonification/sonification_parameters.h"

#include <gtest/gtest.h>

#include "effects/reaction_diffusion/reader_forms.h"

namespace {

using namespace quorvane::effects;
using R = SonificationParameters;

// The declared pointer types choose which form of the parse function each constant refers to, so
// both forms go through the same cases.
constexpr record_cases::BorrowedReader<R> borrowed = &parse_sonification_parameters;
constexpr record_cases::OwnedReader<R> owned = &parse_sonification_parameters;

// Member order matters here: it is the order of the array form, and counting from zero gives the
// indexes checked in the key test, such as shape at 14 and speedUnit at 32. Optional numbers left
// unset are written as null, while units and processingMode carry real defaults.
const std::string echo_defaults =
    R"({"effectType":"echo","scanDirection":null,"ignoreAlpha":false,"phase":null,)"
    R"("processingMode":"interleaved","inGain":null,"outGain":null,"delay":null,"decay":null,)"
    R"("gain":null,"depth":null,"regen":null,"width":null,"speed":null,"shape":null,"freq":null,)"
    R"("levelIn":null,"levelOut":null,"amount":null,"tempo":null,"attack":null,"softKnee":null,)"
    R"("threshold":null,"ratio":null,"makeup":null,"frequency":null,"bits":null,"mix":null,)"
    R"("delayUnit":"%","depthUnit":"%","freqUnit":"%","frequencyUnit":"%","speedUnit":"%"})";

TEST(SonificationParameters, Table) {
  R echo;
  echo.effectType = "echo";
  R full = echo;
  full.effectType = "flanger";
  full.scanDirection = 90.0f;
  full.shape = "triangle";
  full.mix = 0.25f;
  full.speedUnit = "px";
  // This text serves as both input and expected output below, so reading it and writing it again
  // must reproduce it exactly.
  const std::string full_text = qj::to_text(full);
  const auto is_echo_defaults = [](const R& r) { EXPECT_EQ(qj::to_text(r), echo_defaults); };

  // Entries with a lambda must read successfully and then pass that check; entries without one
  // must fail with the message given.
  std::vector<reader_forms::Case<R>> cases = {
      {R"({"effectType": "echo"})", "", is_echo_defaults},
      {R"(["echo"])", "", is_echo_defaults},
      {reader_forms::array_form(echo), "", is_echo_defaults},
      {reader_forms::array_form(full), "",
       [&](const R& r) { EXPECT_EQ(qj::to_text(r), full_text); }},
      {full_text, "", [&](const R& r) { EXPECT_EQ(qj::to_text(r), full_text); }},
      {"{}", "missing field `effectType`"},
      {"[]", "invalid length 0, expected struct SonificationParameters with 33 elements"},
      {reader_forms::array_form_plus_one(echo),
       "invalid length 34, expected fewer elements in array"},
      // Members are read before the missing key is reported.
      {R"({"bits": "8"})", "invalid type: string \"8\", expected f32"},
      {R"({"EffectType": "echo", "tolerance": 3})", "missing field `effectType`"},
      {R"({"effectType": "echo", "scanDirection": null, "shape": null, "tolerance": 3})", "",
       is_echo_defaults},
      {R"({"effectType": "echo", "ignoreAlpha": null})", "invalid type: null, expected a boolean"},
      {R"({"effectType": "echo", "processingMode": null})",
       "invalid type: null, expected a string"},
      {R"({"effectType": null})", "invalid type: null, expected a string"},
      {R"({"effectType": "flanger", "shape": 1})", "invalid type: integer `1`, expected a string"},
      {R"({"effectType": "echo", "delay": true})", "invalid type: boolean `true`, expected f32"},
      {R"({"effectType": "echo", "delayUnit": null})", "invalid type: null, expected a string"},
      // Values and names are stored as given.
      {R"({"effectType": "acrusher", "bits": 7.9, "threshold": -20, "frequency": 18446744073709551615})",
       "",
       [](const R& r) {
         EXPECT_EQ(r.bits, 7.9f);
         EXPECT_EQ(r.threshold, -20.0f);
         // 18446744073709551615 is 2^64 - 1, which a float cannot hold exactly; it rounds to 2^64,
         // about 1.8446744e19, and is accepted rather than refused as out of range.
         EXPECT_EQ(r.frequency, 1.8446744e19f);
       }},
      {R"({"effectType": "reverb", "delayUnit": "ms", "processingMode": "per_channel"})", "",
       [](const R& r) {
         EXPECT_EQ(r.effectType, "reverb");
         EXPECT_EQ(r.delayUnit, "ms");
         EXPECT_EQ(r.processingMode, "per_channel");
       }},
      {R"([5])", "invalid type: integer `5`, expected a string"},
      {"5", "invalid type: integer `5`, expected struct SonificationParameters"},
      {"null", "invalid type: null, expected struct SonificationParameters"},
  };
  reader_forms::run(cases, borrowed, owned);
}

TEST(SonificationParameters, KeyTableAndResidency) {
  EXPECT_EQ(visit_sonification_parameter_field("effectType"), 0u);
  EXPECT_EQ(visit_sonification_parameter_field("shape"), 14u);
  EXPECT_EQ(visit_sonification_parameter_field("mix"), 27u);
  EXPECT_EQ(visit_sonification_parameter_field("speedUnit"), 32u);
  // Lookup is exact: a different case or a trailing space makes a key unknown, and unknown keys
  // map to the ignored marker instead of an error.
  for (const char* key : {"EffectType", "tolerance", "", "mix "})
    EXPECT_EQ(visit_sonification_parameter_field(key), sonification_ignored_field) << key;

  for (const char* type :
       {"echo", "bass", "treble", "phaser", "chorus", "flanger", "vibrato", "tremolo", "lowpass",
        "acrusher", "highpass", "distortion", "compressor", "time_stretch"}) {
    EXPECT_TRUE(sonification_can_run_resident(qj::Value{{"effectType", type}})) << type;
  }
  EXPECT_FALSE(sonification_can_run_resident(*qj::parse(R"({"effectType": "Echo"})")));
  // The reader accepts reverb as a type, so this refusal comes from the residency decision and not
  // from parsing.
  EXPECT_FALSE(sonification_can_run_resident(*qj::parse(R"({"effectType": "reverb"})")));
  EXPECT_FALSE(sonification_can_run_resident(*qj::parse("{}")));
  // A supported type is not enough: the bits string makes the record unreadable, and that counts
  // as not resident.
  EXPECT_FALSE(sonification_can_run_resident(*qj::parse(R"({"effectType": "echo", "bits": "8"})")));
  EXPECT_TRUE(sonification_can_run_resident(*qj::parse(R"(["chorus"])")));
}

TEST(SonificationParameters, SharedRulesFieldByField) {
  R echo;
  echo.effectType = "echo";
  // The last argument is the member an object needs in order to be read at all, and it agrees with
  // the effectType of the base record.
  reader_forms::sweep<R>(borrowed, owned, echo, R"("effectType":"echo")");
}

}  // namespace
