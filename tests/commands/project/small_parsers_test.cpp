#include "commands/project/small_parsers.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "commands/legal_consent.h"

namespace {

using namespace quorvane::commands::project;
namespace qj = quorvane::json;

TEST(EncoderListLine, NamesFromTheSecondColumn) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {" V....D h264_nvenc           NVIDIA NVENC H.264 encoder", "h264_nvenc"},
      {"V....D libx264", "libx264"},
      {" V..... = Video", std::nullopt},
      {" ------", std::nullopt},
      {" ------ ---x", std::nullopt},
      {" V..... --", "--"},
      {"", std::nullopt},
      {"   \t ", std::nullopt},
      {" V.... h264", std::nullopt},
      {" V...... h264", std::nullopt},
      {" V....D", std::nullopt},
      {"\t V....D\u00a0hevc_vaapi\u3000VAAPI", "hevc_vaapi"},
      {"V....D\u2003av1_qsv", "av1_qsv"},
      // A malformed byte is a character of its word, not white space.
      {"V...\xff"
       "D name",
       "name"},
      {"V....\xff"
       "D name",
       std::nullopt},
      // So is an overlong form of a space or a tab.
      {"V....D\xc0\xa0name", std::nullopt},
      {"V....D\xe0\x80\x89name x", std::nullopt},
      {"V....D \xc0\xa0name", "\xc0\xa0name"},
  };
  for (const auto& [line, want] : cases) EXPECT_EQ(parse_encoder_list_line(line), want) << line;
}

TEST(SupportCategory, NamesAsStringOrSingleMemberObject) {
  const char* names[] = {"bug", "question", "account", "feature"};
  for (int i = 0; i < 4; ++i) {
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
