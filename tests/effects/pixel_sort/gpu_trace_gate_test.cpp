/*
 * Checks when the pixel sort may trace on the GPU, which reason is given when it may not, and what
 * goes to stderr. The record test looks at a record and a sort code alone; the gate asks the
 * environment switches first and the record after them; the residency check reads a JSON value,
 * derives the sort code and passes both to a gate. The switches belong to the whole process, so a
 * test whose result depends on them creates a Switches object before anything else.
 */
#include "effects/pixel_sort/gpu_trace_gate.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace quorvane::effects;
namespace qj = quorvane::json;

constexpr const char* kEnable = "TROSSENIK_ENABLE_GPU_FULL_IMAGE";
constexpr const char* kDisable = "TROSSENIK_DISABLE_GPU_TRACE";
constexpr const char* kDebug = "TROSSENIK_PIXEL_SORT_GPU_TRACE_DEBUG";

// Sets or clears the three switches for one test and restores them afterwards.
class Switches {
public:
  // Starts each test with all three switches unset, whatever the shell that runs it has exported.
  Switches() {
    for (const char* name : {kEnable, kDisable, kDebug}) {
      const char* v = std::getenv(name);
      // The text is copied before unsetenv, since the pointer from getenv may not outlive a change
      // to the environment.
      saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
      unsetenv(name);
    }
  }
  ~Switches() {
    for (const auto& [name, value] : saved_) {
      // An absent variable is kept as nullopt and not as an empty text, because an empty value
      // counts as set.
      if (value)
        setenv(name, value->c_str(), 1);
      else
        unsetenv(name);
    }
  }
  // Only the three names saved by the constructor are put back; a variable of another name would
  // stay set for later tests.
  void set(const char* name, const char* value) { setenv(name, value, 1); }

private:
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

// A record the lane takes: a field path mode, whole intervals, every interval sorted.
PixelSortParameters lane_record() {
  PixelSortParameters p;
  p.pathMode = "perlin";
  p.intervalMode = "all";
  // The unit keeps its default "%", so 100 stands for the whole length; the row with 12.5 below is
  // refused as "12.5 %".
  p.intervalLength = 100.0f;
  p.quantity = 100.0f;
  return p;
}

// Returns what the gate wrote to stderr and hands its answer out through the pointer, if one is
// given. GoogleTest allows one stderr capture at a time, so this must not be called while another
// capture is open.
std::string gate_output(const PixelSortParameters& p, uint32_t key, bool* answer = nullptr) {
  testing::internal::CaptureStderr();
  bool a = gpu_trace_enabled(p, key);
  if (answer) *answer = a;
  return testing::internal::GetCapturedStderr();
}

TEST(PixelSortGate, SortKeys) {
  // Names match exactly, case and blanks included. Anything else, the empty text too, gets 3, the
  // code of brightness. "random" has the code 11, outside the 1 to 9 that the record test accepts.
  const std::vector<std::pair<std::string, uint32_t>> keys = {
      {"hue", 1},   {"saturation", 2}, {"brightness", 3}, {"", 3},          {"Hue", 3},
      {"red", 4},   {"green", 5},      {"blue", 6},       {"intensity", 7}, {"minimum", 8},
      {"alpha", 9}, {"random", 11},    {"RANDOM", 3},     {"hue ", 3},
  };
  for (const auto& [name, code] : keys) {
    EXPECT_EQ(static_cast<uint32_t>(parse_sort_key(name)), code) << name;
  }
}

TEST(PixelSortGate, RecordTests) {
  using Edit = void (*)(PixelSortParameters&);
  struct Row {
    Edit edit;
    // The sort code is passed next to the record and not taken from sortBy, so a row can try 11
    // without naming a sort.
    uint32_t key;
    // The reason expected from the record test; nullopt means that the record is accepted.
    std::optional<std::string> detail;
  };
  // Each row changes one thing in a record that would be accepted, so the reason can come from
  // that change alone. Numbers are compared with a small tolerance: 99.9995 and 100.0005 pass as
  // 100, while 100.01 does not, and an offset of -0.0005 passes as 0 while -0.01 is refused.
  const std::vector<Row> rows = {
      {[](PixelSortParameters&) {}, 3, std::nullopt},
      {[](PixelSortParameters& p) { p.pathMode = "magnetic_dipole"; }, 1, std::nullopt},
      {[](PixelSortParameters& p) { p.intervalMode = "threshold"; }, 9, std::nullopt},
      {[](PixelSortParameters& p) { p.pathMode = "linear"; }, 3, "unsupported path_mode=linear"},
      {[](PixelSortParameters& p) { p.pathMode = "spiral"; }, 3, "unsupported path_mode=spiral"},
      {[](PixelSortParameters& p) { p.pathMode = "Perlin"; }, 3, "unsupported path_mode=Perlin"},
      {[](PixelSortParameters&) {}, 11, "sort_mode=11 not in 1..=9"},
      {[](PixelSortParameters& p) { p.continuousStreamlines = true; }, 3,
       "continuous_streamlines requested (GPU lane can't reproduce it)"},
      {[](PixelSortParameters& p) { p.intervalMode = ""; }, 3, "interval_mode="},
      {[](PixelSortParameters& p) { p.intervalMode = "random"; }, 3, "interval_mode=random"},
      {[](PixelSortParameters& p) { p.intervalLengthUnit = "percent"; }, 3,
       "interval_length=100 percent"},
      {[](PixelSortParameters& p) { p.intervalLength = 12.5f; }, 3, "interval_length=12.5 %"},
      {[](PixelSortParameters& p) { p.intervalLength = 99.9995f; }, 3, std::nullopt},
      {[](PixelSortParameters& p) { p.randomOffset = -0.0005f; }, 3, std::nullopt},
      {[](PixelSortParameters& p) { p.randomOffset = -0.01f; }, 3, "random_offset=-0.01"},
      {[](PixelSortParameters& p) { p.mirror = true; }, 3, "mirror || only_sorted"},
      {[](PixelSortParameters& p) { p.onlySorted = true; }, 3, "mirror || only_sorted"},
      {[](PixelSortParameters& p) { p.quantity = 100.0005f; }, 3, std::nullopt},
      {[](PixelSortParameters& p) { p.quantity = 100.01f; }, 3, "quantity=100.01"},
      {[](PixelSortParameters& p) { p.quantity = 0.0f; }, 3, "quantity=0"},
      {[](PixelSortParameters& p) { p.smoothing = 0.002f; }, 3, "post-pass set"},
      {[](PixelSortParameters& p) { p.intervalBlur = -1.0f; }, 3, "post-pass set"},
      {[](PixelSortParameters& p) { p.featherStart = 5.0f; }, 3, "post-pass set"},
      {[](PixelSortParameters& p) { p.featherMid = 5.0f; }, 3, "post-pass set"},
      {[](PixelSortParameters& p) { p.featherEnd = 5.0f; }, 3, "post-pass set"},
      {[](PixelSortParameters& p) { p.feather = true; }, 3, "post-pass set"},
      {[](PixelSortParameters& p) { p.gradient = true; }, 3, "post-pass set"},
      // Not looked at by the gate.
      {[](PixelSortParameters& p) {
         p.featherKnee = 80.0f;
         p.featherOpacity = 50.0f;
         p.pathAntialias = 0.0f;
       },
       3, std::nullopt},
      // The first refusing test wins.
      {[](PixelSortParameters& p) {
         // Each of these three would refuse the record by itself. The offset is named although it
         // is set last, so the order is that of the gate's tests and not of the edits.
         p.mirror = true;
         p.gradient = true;
         p.randomOffset = 1.0f;
       },
       3, "random_offset=1"},
  };
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    // A fresh record for each row keeps the edits from adding up.
    PixelSortParameters p = lane_record();
    rows[i].edit(p);
    EXPECT_EQ(gpu_trace_record_refusal(p, rows[i].key), rows[i].detail);
  }
}

TEST(PixelSortGate, Switches) {
  Switches env;
  const PixelSortParameters p = lane_record();
  // Starts as true, so that the false expected below must have been written by the gate.
  bool answer = true;

  // Opt-in: without the switch the gate refuses first, silently unless debugging.
  EXPECT_EQ(gate_output(p, 3, &answer), "");
  EXPECT_FALSE(answer);
  env.set(kDebug, "");
  // Code 11 would be refused by the record test as well; the message about the switch shows that
  // the switch is asked first.
  EXPECT_EQ(gate_output(p, 11, &answer),
            "[gpu_trace_enabled] rejected: full-image lane not enabled (opt-in via "
            "TROSSENIK_ENABLE_GPU_FULL_IMAGE)\n");
  EXPECT_FALSE(answer);

  // A value that is not UTF-8 leaves a switch unset; any UTF-8 value, "0" included, sets it.
  env.set(kEnable, "\xff\xfe");
  // The debug switch is still set from above, so the refusal is written out and can be searched.
  EXPECT_NE(gate_output(p, 3).find("full-image lane not enabled"), std::string::npos);
  env.set(kEnable, "0");
  env.set(kDisable, "false");
  // Both switches are set now and the disabling one wins; its text "false" is not interpreted.
  EXPECT_FALSE(gpu_trace_lane_available());
  EXPECT_EQ(gate_output(p, 3, &answer),
            "[gpu_trace_enabled] rejected: gpu streamline construction not enabled\n");
  EXPECT_FALSE(answer);
}

// With a GPU context (the software driver here) a record that suits the lane engages it.
TEST(PixelSortGate, EngagesWithAGpu) {
  Switches env;
  env.set(kEnable, "");
  // The constructor has cleared the disabling switch, so a false here comes from the machine and
  // not from the environment.
  if (!gpu_trace_lane_available()) GTEST_SKIP() << "no GPU context on this machine";
  env.set(kDebug, "yes");
  bool answer = false;
  EXPECT_EQ(gate_output(lane_record(), 3, &answer),
            "[gpu_trace_enabled] ENGAGED for path_mode=perlin\n");
  EXPECT_TRUE(answer);
  EXPECT_EQ(gate_output(lane_record(), 11, &answer),
            "[gpu_trace_enabled] rejected: sort_mode=11 not in 1..=9\n");
  EXPECT_FALSE(answer);
  // The residency check of a record read from parameters, with the lane's own gate.
  testing::internal::CaptureStderr();
  EXPECT_TRUE(pixel_sort_can_run_resident(*qj::parse(
      R"({"pathMode":"karman","intervalMode":"threshold","intervalLength":100,"quantity":100})")));
  // Only the path mode is given, so the interval mode is empty and the reason ends after the
  // equals sign. The default quantity of 0 would be refused too, but its test comes later.
  EXPECT_FALSE(pixel_sort_can_run_resident(*qj::parse(R"({"pathMode":"karman"})")));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[gpu_trace_enabled] ENGAGED for path_mode=karman\n"
            "[gpu_trace_enabled] rejected: interval_mode=\n");
}

// Records the calls the residency check makes of its gate.
std::vector<uint32_t> gate_calls;
bool recording_gate(const PixelSortParameters&, uint32_t key) {
  gate_calls.push_back(key);
  // Accepts everything, so a false from the residency check can only mean that the gate was not
  // asked.
  return true;
}

TEST(PixelSortGate, Residency) {
  struct Row {
    std::string json;
    std::vector<uint32_t> calls;  // none: the gate is not asked and the answer is false
  };
  // The two image path modes are matched exactly: a capital letter or a trailing blank is enough
  // to reach the gate. An empty array reads as a record of defaults and arrives with code 3, while
  // [1] fails because the first field is a text.
  const std::vector<Row> rows = {
      {"5", {}},
      {R"("x")", {}},
      {"null", {}},
      {"true", {}},
      {R"({"sortBy":1})", {}},
      {"[1]", {}},
      {R"({"pathMode":"image_gradient"})", {}},
      {R"({"pathMode":"image_isophote","sortBy":"hue"})", {}},
      {R"({"pathMode":"Image_gradient"})", {3}},
      {R"({"pathMode":"image_isophote "})", {3}},
      {R"({"sortBy":"random"})", {11}},
      {R"({"sortBy":""})", {3}},
      {R"({"sortBy":"brightness"})", {3}},
      {R"({"sortBy":"hue","pathMode":"perlin"})", {1}},
      {"[]", {3}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.json);
    // The list is shared by all rows, so calls left from the row before would be counted again.
    gate_calls.clear();
    bool answer = pixel_sort_can_run_resident(*qj::parse(row.json), recording_gate);
    EXPECT_EQ(gate_calls, row.calls);
    EXPECT_EQ(answer, !row.calls.empty());
  }
}

TEST(PixelSortGate, ResidencyWithTheLaneGateIsSilent) {
  Switches env;
  // The lane is opt-in: with the switches unset every record answers false, and nothing is
  // written, whether it reads or not.
  for (const char* json : {R"({"pathMode":"perlin","intervalMode":"all","intervalLength":100,
                               "quantity":100})",
                           R"({"sortBy":null})", "5"}) {
    testing::internal::CaptureStderr();
    EXPECT_FALSE(pixel_sort_can_run_resident(*qj::parse(json)));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  }
  // With the lane switched off, the debug line names the lane, not the record.
  env.set(kEnable, "1");
  env.set(kDisable, "1");
  env.set(kDebug, "1");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(pixel_sort_can_run_resident(*qj::parse(R"({"sortBy":"random"})")));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[gpu_trace_enabled] rejected: gpu streamline construction not enabled\n");
  // A record that fails to read, or an image-derived path mode, reaches no gate at all.
  testing::internal::CaptureStderr();
  // The debug switch is still set, so a gate that was reached would have written a line; silence
  // proves that none was.
  EXPECT_FALSE(pixel_sort_can_run_resident(*qj::parse(R"({"sortBy":null})")));
  EXPECT_FALSE(pixel_sort_can_run_resident(*qj::parse(R"({"pathMode":"image_gradient"})")));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
