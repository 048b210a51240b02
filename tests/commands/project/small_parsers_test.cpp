/*
 * Checks that a support category parses from a bare string or from a one-member object holding
 * null, that bad input gives exact error texts, and that the consent file path gets one separator
 * whether or not the folder already ends in one.
 */
#include "commands/project/small_parsers.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "commands/legal_consent.h"

namespace {

using namespace quorvane::commands::project;
namespace qj = quorvane::json;

TEST(SupportCategory, NamesAsStringOrSingleMemberObject) {
  const char* names[] = {"bug", "question", "account", "feature"};
  for (int i = 0; i < 4; ++i) {
    // The index is cast to the enum, so the order of names must follow the enumerator values:
    // "account", at index 2, must parse to the kind whose value is 2.
    EXPECT_EQ(parse_support_category(qj::Value(names[i])), static_cast<SupportTicketKind>(i));
    EXPECT_EQ(parse_support_category(qj::Value::parse(std::string("{\"") + names[i] + "\":null}")),
              static_cast<SupportTicketKind>(i));
  }
  const std::vector<std::pair<std::string, std::string>> failures = {
      {R"("Bug")",
       "unknown variant `Bug`, expected one of `bug`, `question`, `account`, `feature`"},
      {R"({"Feature":null})",
       "unknown variant `Feature`, expected one of `bug`, `question`, `account`, `feature`"},
      {R"({"bug":1})", "invalid type: integer `1`, expected unit"},
      {R"(3)", "invalid type: integer `3`, expected string or map"},
  };
  for (const auto& [text, want] : failures) {
    auto r = parse_support_category(qj::Value::parse(text));
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), want) << text;
  }
}

TEST(LegalConsentPath, OneSeparatorBeforeTheFileName) {
  using quorvane::commands::legal_consent_file_path;
  EXPECT_EQ(legal_consent_file_path("/home/u/.config/quorvane").string(),
            "/home/u/.config/quorvane/legal_consent.json");
  EXPECT_EQ(legal_consent_file_path("/home/u/.config/quorvane/").string(),
            "/home/u/.config/quorvane/legal_consent.json");
}

}  // namespace
