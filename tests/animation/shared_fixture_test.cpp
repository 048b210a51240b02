// The sampling table that the editor page's tests read as well
// (tests/fixtures/animation/sampling_cases.json): both samplers must give the same values.
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "animation/frame_count.h"
#include "animation/sampling.h"
#include "json/record.h"
#include "test_paths.h"

namespace quorvane::animation {
namespace {

// A parse failure is recorded here and an empty object returned, so the callers' ASSERT on the
// table's key ends the test before anything is read from it.
qj::Value read_fixture() {
  // The path starts at the source directory macro, so the result does not depend on the directory
  // the test is run from.
  std::ifstream in(std::string(QV_SOURCE_DIR) + "/tests/fixtures/animation/sampling_cases.json");
  std::stringstream text;
  text << in.rdbuf();
  auto v = qj::parse(text.str());
  EXPECT_TRUE(v) << (v ? "" : v.error());
  return v ? *v : qj::Value::object();
}

TEST(SharedSamplingTable, NativeSamplerGivesTheTabledValues) {
  const qj::Value fixture = read_fixture();
  ASSERT_TRUE(fixture.contains("tracks"));
  // The minimum count keeps an emptied table from passing with no track compared.
  ASSERT_GE(fixture["tracks"].size(), 5u);
  for (const auto& c : fixture["tracks"]) {
    const std::string name = c["name"].get<std::string>();
    // The track goes through the record reader, so a field that the reader rejects fails here with
    // the case's name.
    auto track = qj::from_value<AnimationTrack>(c["track"]);
    ASSERT_TRUE(track) << name << ": " << track.error();
    for (const auto& s : c["samples"]) {
      const double time = s["time"].get<double>();
      auto got = sample_keyframe_track(*track, time);
      ASSERT_TRUE(got) << name;
      const qj::Value& want = s["value"];
      // Null in the table means that sampling succeeds but yields no value. That differs from an
      // error, which the ASSERT above has already ruled out.
      if (want.is_null()) {
        EXPECT_FALSE(got->has_value()) << name << " at " << time;
        continue;
      }
      ASSERT_TRUE(got->has_value()) << name << " at " << time;
      if (want.is_number()) {
        // Numbers are compared within 1e-9 unless the sample names its own tolerance; texts and
        // booleans must match exactly.
        const double tolerance = s.contains("tolerance") ? s["tolerance"].get<double>() : 1e-9;
        ASSERT_TRUE((*got)->is_number()) << name << " at " << time << ": " << (*got)->dump();
        EXPECT_NEAR((*got)->get<double>(), want.get<double>(), tolerance) << name << " at " << time;
      } else {
        EXPECT_EQ(**got, want) << name << " at " << time;
      }
    }
  }
}

// The page takes one frame off with dropLastFrame; the native count is the whole one.
TEST(SharedSamplingTable, NativeFrameCountGivesTheTabledCounts) {
  const qj::Value fixture = read_fixture();
  ASSERT_TRUE(fixture.contains("frameCounts"));
  int checked = 0;
  for (const auto& c : fixture["frameCounts"]) {
    // Skipped rows are not counted, which is why the number of rows really compared is checked
    // after the loop.
    if (c["dropLastFrame"].get<bool>()) continue;
    const double duration = c["duration"].get<double>();
    const double rate = c["frameRate"].get<double>();
    EXPECT_EQ(ceil_frame_count(duration * rate), c["frames"].get<double>())
        << duration << " s at " << rate;
    ++checked;
  }
  EXPECT_GE(checked, 8);
}

// Rounding goes toward positive infinity, so -2.5 gives -2, but a tiny excess over a whole number
// adds no frame: 1.0000001 stays 1. The result is a double, so 4294967295.5 can become 4294967296
// without wrapping at 32 bits.
TEST(FrameCount, NonFiniteAndSmallProductsPassThrough) {
  EXPECT_TRUE(std::isnan(ceil_frame_count(std::nan(""))));
  EXPECT_EQ(ceil_frame_count(HUGE_VAL), HUGE_VAL);
  EXPECT_EQ(ceil_frame_count(0.0), 0.0);
  EXPECT_EQ(ceil_frame_count(-2.5), -2.0);
  EXPECT_EQ(ceil_frame_count(1.0000001), 1.0);
  EXPECT_EQ(ceil_frame_count(4294967295.0000002), 4294967295.0);
  EXPECT_EQ(ceil_frame_count(4294967295.5), 4294967296.0);
}

}  // namespace
}  // namespace quorvane::animation
