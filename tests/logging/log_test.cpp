/*
 * Checks how an event becomes a line of text and how the logging macros follow the installed
 * filter. The layout tests build events with a fixed time and pass them straight to format_line,
 * so they need no sink. The macro test installs a capturing sink together with a filter, logs
 * through the macros and reads the records back. That pipeline is global, so each install replaces
 * the one before it.
 */
#include "logging/log.h"

#include <gtest/gtest.h>

#include "logging/writer.h"

namespace quorvane::logging {
namespace {

using namespace std::chrono;

// Builds the time in UTC from calendar parts, so the expected lines do not depend on the machine's
// time zone.
system_clock::time_point at(int y, unsigned m, unsigned d, int hh, int mm, int ss, int us = 0) {
  return sys_days(year_month_day(year(y), month(m), day(d))) + hours(hh) + minutes(mm) +
         seconds(ss) + microseconds(us);
}

TEST(LogLine, LayoutWithoutColour) {
  const std::filesystem::path dir("/tmp/logs");
  // Only the value wrapped in quoted() gets quotation marks and has its inner quotes escaped; the
  // path and the plain string are written bare.
  Field fields[] = {{"log_dir", dir},
                    {"env_var", "TROSSENIK_LOG"},
                    {"elapsed_ms", std::uint64_t{42}},
                    {"delta", -3},
                    {"ok", true},
                    {"ratio", 0.5},
                    {"adapter", quoted("llvm \"pipe\"\n")}};
  // 120 microseconds are written as .000120, and INFO is padded to five columns, hence two spaces
  // after the Z.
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

TEST(LogLine, ControlCharactersOfOutsideTextAreEscaped) {
  // Text that comes from outside (a page's record, a file name, a library's message) can
  // neither start a line of its own nor carry a terminal escape sequence into a sink.
  struct Case {
    std::string_view text;
    std::string_view written;
  };
  // Some literals are split, as in "\x9b" "31mred", because a hex escape takes in every hex digit
  // that follows and would swallow the 31.
  const Case cases[] = {
      {"plain C:\\path \"as is\"", "plain C:\\path \"as is\""},
      {"one\n2026-03-09T07:05:03.000000Z ERROR quorvane::auth: forged",
       "one\\n2026-03-09T07:05:03.000000Z ERROR quorvane::auth: forged"},
      {"cr\rtab\t", "cr\\rtab\\t"},
      {"\x1b[31mred\x1b[0m\x07\x7f", "\\u{1b}[31mred\\u{1b}[0m\\u{7}\\u{7f}"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      // C1 controls: U+009B opens an escape sequence as ESC "[" does, U+0085 breaks a line;
      // other two-byte characters (U+00A0, U+00E9) and a lone lead byte stay as they are.
      {"\xc2\x9b" "31mred\xc2\x85next\xc2\x80", "\\u{9b}31mred\\u{85}next\\u{80}"},
      {"nb\xc2\xa0sp \xc3\xa9 end\xc2", "nb\xc2\xa0sp \xc3\xa9 end\xc2"},
  };
  for (const Case& c : cases) {
    Field fields[] = {{"error", c.text}};
    // The text is used as target, message and field value at once, so its escaped form has to
    // appear three times in the line.
    Event e{Level::warn, c.text, c.text, fields, at(2026, 3, 9, 7, 5, 3)};
    const std::string expected = "2026-03-09T07:05:03.000000Z  WARN " + std::string(c.written) +
                                 ": " + std::string(c.written) + " error=" + std::string(c.written);
    EXPECT_EQ(format_line(e, false), expected);
    const std::string coloured = format_line(e, true);
    EXPECT_EQ(coloured.find('\n'), std::string::npos);
    // The coloured line has escape characters of its own, so the search is for the exact sequence
    // carried by the text and not for any escape.
    EXPECT_EQ(coloured.find("\x1b[31m"), std::string::npos) << coloured;
    EXPECT_EQ(coloured.find("\xc2\x9b"), std::string::npos) << coloured;
  }
  Field quoted_field[] = {{"adapter", quoted("\xc2\x9b" "2J\xc3\xa9")}};
  Event q{Level::warn, "t", "m", quoted_field, at(2026, 3, 9, 7, 5, 3)};
  EXPECT_EQ(format_line(q, false),
            "2026-03-09T07:05:03.000000Z  WARN t: m adapter=\"\\u{9b}2J\xc3\xa9\"");
}

TEST(LogCallSite, CacheFollowsTheInstalledPipeline) {
  auto capture = std::make_shared<CaptureSink>();
  install_single_sink(capture, *Filter::parse("quorvane=info"));
  // Both calls of the lambda go through the same expansion of the macro, so a decision kept there
  // from the first filter would still answer false after the second install.
  auto probe = [] { return QV_LOG_ENABLED(Level::debug, "quorvane::test"); };
  EXPECT_FALSE(probe());
  QV_DEBUG("quorvane::test", "hidden", {"n", 1});
  QV_INFO("quorvane::test", "shown", {"n", 2});

  install_single_sink(capture, *Filter::parse("quorvane=debug"));
  EXPECT_TRUE(probe());
  QV_DEBUG("quorvane::test", "now shown");

  // The sink is shared by both installs and keeps its records, so "shown" and "now shown" are both
  // here and "hidden" is not.
  auto records = capture->records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].message, "shown");
  EXPECT_EQ(records[0].field("n"), "2");
  EXPECT_EQ(records[1].message, "now shown");

  // Field expressions of a filtered-out event are not evaluated.
  install_single_sink(capture, *Filter::parse("off"));
  int evaluated = 0;
  // Counts its own calls, so a field evaluated for a dropped event would leave a value other than
  // 0.
  auto touch = [&] { return ++evaluated; };
  QV_ERROR("quorvane::test", "never", {"n", touch()});
  EXPECT_EQ(evaluated, 0);
}

}  // namespace
}  // namespace quorvane::logging
