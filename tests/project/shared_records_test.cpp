// Reading rules shared by the project records, seen through the records that lean on them.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

#include "json/record.h"
#include "project/timeline.h"

namespace {

namespace qj = quorvane::json;
using namespace quorvane::project;

std::string instance_starting(const std::string& start) {
  return R"({"id":"p","trackId":"t","presetType":"h","parameters":{},"startTime":)" + start +
         R"(,"endTime":1,"baselineValue":0})";
}

// A number beyond the 64-bit range fails wherever its decimal point stands; one below the
// smallest step reads as zero of its sign.
TEST(RecordNumbers, OutOfRangeWhereverThePointStands) {
  struct Case {
    std::string number;
    std::optional<double> value;  // none: "number out of range"
  };
  const Case cases[] = {
      {"1e309", {}},      {"0.5e309", {}},    {"0.1e400", {}},   {"-0.05e311", {}},
      {"0.0001e313", {}}, {"1e-400", 0.0},    {"0.1e-400", 0.0}, {"-0.5e-330", -0.0},
      {"0.00001e5", 1.0}, {"0.5e308", 5e307},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    const std::string json = instance_starting(c.number);
    auto p = qj::from_text<PresetInstance>(json);
    auto v = qj::parse(c.number);
    if (!c.value) {
      const size_t end = json.find(",\"endTime\"");
      ASSERT_FALSE(p.has_value()) << p->startTime;
      EXPECT_EQ(p.error(), "number out of range at line 1 column " + std::to_string(end));
      ASSERT_FALSE(v.has_value()) << qj::to_text(*v);
      EXPECT_EQ(v.error(),
                "number out of range at line 1 column " + std::to_string(c.number.size()));
      continue;
    }
    ASSERT_TRUE(p.has_value()) << p.error();
    EXPECT_EQ(p->startTime, *c.value);
    EXPECT_EQ(std::signbit(p->startTime), std::signbit(*c.value));
    ASSERT_TRUE(v.has_value()) << v.error();
    EXPECT_EQ(v->get<double>(), *c.value);
  }
}

}  // namespace
