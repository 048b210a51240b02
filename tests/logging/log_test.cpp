#include "logging/log.h"

#include <gtest/gtest.h>

#include "logging/writer.h"

namespace quorvane::logging {
namespace {

using namespace std::chrono;

system_clock::time_point at(int y, unsigned m, unsigned d, int hh, int mm, int ss, int us = 0) {
  return sys_days(year_month_day(year(y), month(m), day(d))) + hours(hh) + minutes(mm) +
         seconds(ss) + microseconds(us);
}

TEST(LogLine, LayoutWithoutColour) {
  const std::filesystem::path dir("/tmp/logs");
  Field fields[] = {{"log_dir", dir},
                    {"env_var", "TROSSENIK_LOG"},
                    {"elapsed_ms", std::uint64_t{42}},
                    {"delta", -3},
                    {"ok", true},
                    {"ratio", 0.5},
                    {"adapter", quoted("llvm \"pipe\"\n")}};
  Event e{Level::info, "quorvane::startup", "logging initialised", fields,
          at(2026, 3, 9, 7, 5, 3, 120)};
  EXPECT_EQ(format_line(e, false),
            "2026-03-09T07:05:03.000120Z  INFO quorvane::startup: logging initialised "
            "log_dir=/tmp/logs env_var=TROSSENIK_LOG elapsed_ms=42 delta=-3 ok=true ratio=0.5 "
            "adapter=\"llvm \\\"pipe\\\"\\n\"");
  Event warn{Level::warn, "t", "m", {}, at(1999, 12, 31, 23, 59, 59, 999999)};
  EXPECT_EQ(format_line(warn, false), "1999-12-31T23:59:59.999999Z  WARN t: m");
  EXPECT_EQ(format_line(warn, true).find('\x1b') != std::string::npos, true);
  EXPECT_EQ(format_line(warn, false).find('\x1b'), std::string::npos);
}

TEST(LogCallSite, CacheFollowsTheInstalledPipeline) {
  auto capture = std::make_shared<CaptureSink>();
  install_single_sink(capture, *Filter::parse("quorvane=info"));
  auto probe = [] { return QV_LOG_ENABLED(Level::debug, "quorvane::test"); };
  EXPECT_FALSE(probe());
  QV_DEBUG("quorvane::test", "hidden", {"n", 1});
  QV_INFO("quorvane::test", "shown", {"n", 2});

  install_single_sink(capture, *Filter::parse("quorvane=debug"));
  EXPECT_TRUE(probe());
  QV_DEBUG("quorvane::test", "now shown");

  auto records = capture->records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].message, "shown");
  EXPECT_EQ(records[0].field("n"), "2");
  EXPECT_EQ(records[1].message, "now shown");

  // Field expressions of a filtered-out event are not evaluated.
  install_single_sink(capture, *Filter::parse("off"));
  int evaluated = 0;
  auto touch = [&] { return ++evaluated; };
  QV_ERROR("quorvane::test", "never", {"n", touch()});
  EXPECT_EQ(evaluated, 0);
}

}  // namespace
}  // namespace quorvane::logging
