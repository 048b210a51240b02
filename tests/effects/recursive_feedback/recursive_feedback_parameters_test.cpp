/*
 * Checks how JSON becomes the RecursiveFeedbackParameters and WaxParameters records. Each record
 * has a borrowed and an owned reader, and both are handed to the same case table and the same
 * field sweep. A case pairs a JSON text with the error it must give; where that error is empty, a
 * small check inspects the parsed record. Arrays fill fields by position, objects by exact key,
 * and fields not given keep their defaults.
 */
#include "effects/recursive_feedback/recursive_feedback_parameters.h"

#include <gtest/gtest.h>

#include "effects/reaction_diffusion/reader_forms.h"

namespace {

using namespace quorvane::effects;
using F = RecursiveFeedbackParameters;
using W = WaxParameters;

// The same parser name initialises both constants of a record; the declared type on the left
// selects the overload.
constexpr record_cases::BorrowedReader<F> feedback = &parse_recursive_feedback_parameters;
constexpr record_cases::OwnedReader<F> feedback_owned = &parse_recursive_feedback_parameters;
constexpr record_cases::BorrowedReader<W> wax = &parse_wax_parameters;
constexpr record_cases::OwnedReader<W> wax_owned = &parse_wax_parameters;

TEST(RecursiveFeedbackParameters, Defaults) {
  reader_forms::expect_defaults<F>(
      feedback, R"({"feedbackZoom":0.98,"feedbackRotate":2.0,"feedbackHue":0.0,"feedbackMix":0.5,)"
                R"("feedbackDecay":0.92,"feedbackIterations":20,"centerX":0.5,"centerY":0.5})");
  reader_forms::expect_defaults<W>(
      wax, R"({"waxBrightness":0.7,"waxAberration":0.2,"waxBlur":0.13,"waxGlow":0.65})");
}

TEST(RecursiveFeedbackParameters, Table) {
  // Elements are read before surplus ones are counted, so the nine-element array with null in
  // sixth place reports the null and not the length. The iteration count is an unsigned integer
  // read from any number: 7.5 becomes 8, -3 stops at 0 and 1e12 at 4294967295.
  std::vector<reader_forms::Case<F>> cases = {
      {"[1, 2, 3, 4, 5, 12]", "",
       [](const F& r) {
         // Six elements reach as far as feedbackIterations, which takes the 12; the two centre
         // fields after it keep 0.5.
         EXPECT_EQ(
             qj::to_text(r),
             R"({"feedbackZoom":1.0,"feedbackRotate":2.0,"feedbackHue":3.0,"feedbackMix":4.0,)"
             R"("feedbackDecay":5.0,"feedbackIterations":12,"centerX":0.5,"centerY":0.5})");
       }},
      {"[1, 2, 3, 4, 5, 6, 7, 8]", "", [](const F& r) { EXPECT_EQ(r.centerY, 8.0f); }},
      {"[1, 2, 3, 4, 5, 6, 7, 8, 9]", "invalid length 9, expected fewer elements in array"},
      {"[1, 2, 3, 4, 5, null, 7, 8, 9]", "expected numeric value"},
      {R"({"feedbackIterations": 7.5})", "",
       [](const F& r) { EXPECT_EQ(r.feedbackIterations, 8u); }},
      {R"({"feedbackIterations": -3})", "",
       [](const F& r) { EXPECT_EQ(r.feedbackIterations, 0u); }},
      {R"({"feedbackIterations": 1e12})", "",
       [](const F& r) { EXPECT_EQ(r.feedbackIterations, 4294967295u); }},
      {R"({"feedbackIterations": "20"})", "expected numeric value"},
      {R"({"feedbackZoom": null})", "invalid type: null, expected f32"},
      {R"({"FeedbackZoom": 3, "feedbackzoom": 3})", "",
       [](const F& r) { EXPECT_EQ(r.feedbackZoom, 0.98f); }},
      {R"({"centerX": -2, "feedbackDecay": 7})", "",
       [](const F& r) {
         // Parsing applies no range to these floats: a centre left of the frame and a decay above
         // 1 are stored as given.
         EXPECT_EQ(r.centerX, -2.0f);
         EXPECT_EQ(r.feedbackDecay, 7.0f);
       }},
      // "centerY" sorts before "feedbackIterations".
      {R"({"feedbackIterations": "x", "centerY": "y"})",
       "invalid type: string \"y\", expected f32"},
      {"[[]]", "invalid type: sequence, expected f32"},
      {"false", "invalid type: boolean `false`, expected struct RecursiveFeedbackParameters"},
  };
  reader_forms::run(cases, feedback, feedback_owned);

  // All four wax fields are floats, so the string in third place fails before the surplus fifth
  // element is noticed. "WaxGlow" differs in case from the real key and is ignored, which leaves
  // 0.65.
  std::vector<reader_forms::Case<W>> wax_cases = {
      {"[1, 0.5]", "",
       [](const W& r) {
         EXPECT_EQ(qj::to_text(r),
                   R"({"waxBrightness":1.0,"waxAberration":0.5,"waxBlur":0.13,"waxGlow":0.65})");
       }},
      {"[1, 2, 3, 4]", "", [](const W& r) { EXPECT_EQ(r.waxGlow, 4.0f); }},
      {"[1, 2, 3, 4, 5]", "invalid length 5, expected fewer elements in array"},
      {"[1, 2, \"3\", 4, 5]", "invalid type: string \"3\", expected f32"},
      {R"({"waxGlow": null})", "invalid type: null, expected f32"},
      {R"({"WaxGlow": 0.1})", "", [](const W& r) { EXPECT_EQ(r.waxGlow, 0.65f); }},
      {R"({"waxBlur": 2})", "", [](const W& r) { EXPECT_EQ(r.waxBlur, 2.0f); }},
      {"\"wax\"", "invalid type: string \"wax\", expected struct WaxParameters"},
      {"null", "invalid type: null, expected struct WaxParameters"},
  };
  reader_forms::run(wax_cases, wax, wax_owned);
}

TEST(RecursiveFeedbackParameters, SharedRulesFieldByField) {
  reader_forms::sweep<F>(feedback, feedback_owned);
  reader_forms::sweep<W>(wax, wax_owned);
}

}  // namespace
