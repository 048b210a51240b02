/*
 * Parses filter texts and asks the result whether a level passes for a target, then checks which
 * environment variable supplies the text. A filter is a comma-separated list of target=level
 * directives and bare levels. The variables are looked up through a function, so the tests feed
 * build_log_filter from a map and leave the process environment alone. TROSSENIK_LOG comes first,
 * then QUORVANE_LOG, then the built-in default.
 */
#include "logging/filter.h"

#include <gtest/gtest.h>

#include <map>

namespace quorvane::logging {
namespace {

// The map is captured by value, so the lookup stays usable after the argument is gone. An absent
// name gives nullopt while a name set to "" gives an empty string, a difference that the order of
// sources depends on.
platform::EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

struct Case {
  std::string filter;
  Level level;
  std::string target;
  bool admitted;
};

TEST(LogFilter, DirectivesDecidePerTarget) {
  // Targets match as plain text prefixes without a "::" boundary, which is why quorvane also
  // covers quorvane_lib::x. The order of directives does not decide between targets of different
  // length: quorvane::perf=debug beats quorvane=info from either side.
  const std::vector<Case> cases = {
      // The built-in default.
      {std::string(kDefaultFilterText), Level::info, "quorvane::startup", true},
      {std::string(kDefaultFilterText), Level::info, "quorvane_lib::state", true},
      {std::string(kDefaultFilterText), Level::debug, "quorvane::startup", false},
      {std::string(kDefaultFilterText), Level::info, "dawn::native", false},
      {std::string(kDefaultFilterText), Level::warn, "dawn::native", true},
      {std::string(kDefaultFilterText), Level::info, "tint::reader", false},
      {std::string(kDefaultFilterText), Level::info, "trossenik::pixelate", false},
      {std::string(kDefaultFilterText), Level::warn, "trossenik::pixelate", true},
      // Plain prefixes; the longest matching target wins over a shorter one.
      {"quorvane=info,quorvane::perf=debug", Level::debug, "quorvane::perf", true},
      {"quorvane=info,quorvane::perf=debug", Level::debug, "quorvane::gpu", false},
      {"quorvane::perf=debug,quorvane=info", Level::debug, "quorvane::perf", true},
      {"quorvane=debug", Level::debug, "quorvane_lib::x", true},
      {"quorvane::gpu=trace", Level::trace, "quorvane::gpu", true},
      // A target without a bare level: other targets get nothing.
      {"quorvane=debug", Level::error, "other", false},
      {"quorvane=off,warn", Level::error, "quorvane::x", false},
      {"quorvane=off,warn", Level::warn, "other", true},
      {" quorvane = DEBUG , Warn ", Level::debug, "quorvane::x", true},
      {"error", Level::warn, "anything", false},
      {"info,debug", Level::debug, "anything", true},  // the later bare level holds
      // No directives at all: nothing passes.
      {"", Level::error, "quorvane::startup", false},
      {" , ", Level::error, "quorvane::startup", false},
  };
  for (const Case& c : cases) {
    auto f = Filter::parse(c.filter);
    // Applies to the empty text and " , " as well: they parse to a filter without directives and
    // are not errors.
    ASSERT_TRUE(f.has_value()) << c.filter;
    EXPECT_EQ(f->enabled(c.level, c.target), c.admitted)
        << "filter '" << c.filter << "' " << level_name(c.level) << " " << c.target;
  }
}

TEST(LogFilter, UnparsableTexts) {
  // One bad directive fails the whole text. A word without "=" is read as a level, so quorvane and
  // verbose fail here although error parses above.
  for (std::string text : {"quorvane=loud", "=info", "quorvane", "quorvane=info=debug",
                           "quorvane[span]=info", "two words=info", "verbose"}) {
    EXPECT_FALSE(Filter::parse(text).has_value()) << text;
  }
}

TEST(LogFilter, SourcesInOrder) {
  // Used as a pair: info passing and debug not passing is how the built-in default answers for
  // this target.
  auto debug_on = [](const Filter& f) { return f.enabled(Level::debug, "quorvane::startup"); };
  auto info_on = [](const Filter& f) { return f.enabled(Level::info, "quorvane::startup"); };

  // Nothing set: the built-in default.
  Filter none = build_log_filter(env_of({}));
  EXPECT_TRUE(info_on(none));
  EXPECT_FALSE(debug_on(none));
  EXPECT_FALSE(none.enabled(Level::info, "dawn"));

  EXPECT_TRUE(debug_on(build_log_filter(env_of({{"TROSSENIK_LOG", "quorvane=debug"}}))));
  // Set but empty: admits nothing, and the next source is not consulted.
  Filter empty = build_log_filter(env_of({{"TROSSENIK_LOG", ""}, {"QUORVANE_LOG", "trace"}}));
  EXPECT_FALSE(empty.enabled(Level::error, "quorvane::startup"));
  EXPECT_TRUE(empty.directives().empty());

  // Unparsable: passed over silently.
  Filter bad = build_log_filter(env_of({{"TROSSENIK_LOG", "quorvane=loud"}}));
  // Comparing the directives shows that the default itself is in use, not merely a filter that
  // gives the same answers.
  EXPECT_EQ(bad.directives(), default_filter().directives());
  EXPECT_TRUE(debug_on(
      build_log_filter(env_of({{"TROSSENIK_LOG", "loud"}, {"QUORVANE_LOG", "quorvane=debug"}}))));
  Filter both_bad =
      build_log_filter(env_of({{"TROSSENIK_LOG", "loud"}, {"QUORVANE_LOG", "louder"}}));
  EXPECT_TRUE(info_on(both_bad));
  EXPECT_FALSE(debug_on(both_bad));
  // The first variable wins over the second.
  EXPECT_FALSE(debug_on(build_log_filter(
      env_of({{"TROSSENIK_LOG", "quorvane=info"}, {"QUORVANE_LOG", "quorvane=debug"}}))));
}

}  // namespace
}  // namespace quorvane::logging
