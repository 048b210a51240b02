/*
 * Exercises a revision gate and the request check for live audio. The gate test sends a list of
 * steps through one gate, so each result depends on the steps before it. The request test passes
 * hand-made inputs to the validator and compares the error text, including which error wins when
 * two apply.
 */
#include "state/live_audio/live_audio_state.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quorvane::state::live_audio {
namespace {

TEST(RevisionGate, AdmitsOnlyNewRevisionsOfItsOwnToken) {
  RevisionGate gate{.session_token = "abc"};
  struct Step {
    std::string token;
    uint64_t revision;
    bool admitted;
    uint64_t last_after;
  };
  // Revision 0 is refused even for the right token because last_revision starts at 0 and only a
  // higher number passes. After 5 is admitted, 3 and a second 5 are refused and 6 passes. A
  // longer, shorter or different token is refused and leaves last_revision alone.
  const std::vector<Step> steps = {
      {"abc", 0, false, 0}, {"abd", 5, false, 0}, {"ab", 5, false, 0}, {"abcd", 5, false, 0},
      {"abc", 5, true, 5},  {"abc", 3, false, 5}, {"abc", 5, false, 5}, {"abc", 6, true, 6},
  };
  for (const auto& s : steps) {
    EXPECT_EQ(gate.admit(s.token, s.revision), s.admitted) << s.token << " " << s.revision;
    EXPECT_EQ(gate.last_revision, s.last_after);
  }
}

project::LiveInput input(std::string device, std::string id, float gain) {
  return {.deviceId = std::move(device), .level = {.id = std::move(id), .gain = gain, .muted = false}};
}

TEST(LiveAudioRequest, GainsMustBeFiniteFromZeroToOne) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // The negative denormal is the float closest below zero, so it catches a check that allows any
  // tolerance. Negative zero, by contrast, compares equal to zero and is accepted below.
  for (float gain : {nan, inf, -inf, -0.1f, 1.0001f, -std::numeric_limits<float>::denorm_min()}) {
    EXPECT_EQ(validate_live_audio_request({input("Mic", "a", gain)}, {}).error(),
              "Invalid or duplicate audio input")
        << gain;
  }
  for (float gain : {0.0f, -0.0f, 1.0f, std::numeric_limits<float>::denorm_min()}) {
    EXPECT_TRUE(validate_live_audio_request({input("Mic", "a", gain)}, {}).has_value()) << gain;
  }
  // The first failing check decides: the count before the inputs, inputs before files.
  std::vector<project::FileInput> files(9, project::FileInput{.path = "/a.wav"});
  EXPECT_EQ(validate_live_audio_request({input("Mic", "a", nan)}, files).error(),
            "Invalid or duplicate audio input");
  EXPECT_EQ(validate_live_audio_request({input("Mic", "a", 1)}, files).error(),
            "Too many audio inputs");
}

}  // namespace
}  // namespace quorvane::state::live_audio
