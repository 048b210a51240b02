/*
 * Follows a frontend log record from its JSON arguments to the logger. The arguments are decoded
 * into a FrontendLogRecord, log_from_frontend emits it, and a capture sink keeps what the filter
 * lets through. Each test installs its own sink first, since records emitted before that would not
 * be in it. Bad arguments are caught at the decoding step, before there is a record to log.
 */
#include "commands/frontend_logging.h"

#include <gtest/gtest.h>

#include "logging/writer.h"

namespace qc = quorvane::commands;
namespace qj = quorvane::json;
namespace ql = quorvane::logging;

namespace {

// The default directives pass info and above, so a debug record is dropped. The parsed filter is
// dereferenced unchecked, so the directives must be valid.
struct Captured {
  std::shared_ptr<ql::CaptureSink> sink = std::make_shared<ql::CaptureSink>();
  explicit Captured(std::string_view directives = "quorvane=info") {
    ql::install_single_sink(sink, *ql::Filter::parse(directives));
  }
};

// For arguments that should decode: a failure is recorded against the test and an empty record
// returned, so the test runs on.
qc::FrontendLogRecord read(std::string_view args_json) {
  auto r = qj::read_arg<qc::FrontendLogRecord>(qj::Value::parse(args_json), "log_from_frontend",
                                               "record");
  EXPECT_TRUE(r.has_value()) << r.error();
  return r.value_or(qc::FrontendLogRecord{});
}

}  // namespace

TEST(FrontendLogging, RecordIsEmittedUnderTheFrontendTarget) {
  Captured log;
  qc::log_from_frontend(read(R"({"record":{"level":"info","message":"booted"}})"));
  auto records = log.sink->records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].target, "quorvane::frontend");
  EXPECT_EQ(records[0].level, ql::Level::info);
  EXPECT_EQ(records[0].field("message"), "booted");
  // The input names neither a module nor fields, so this value and the empty object below are
  // defaults.
  EXPECT_EQ(records[0].field("module"), "quorvane::ui");
  EXPECT_EQ(records[0].field("fields"), "{}");

  log.sink->clear();
  // A record may also come as an array, its values in the order level, module, message, fields.
  qc::log_from_frontend(
      read(R"({"record":["warn","editor/shell","slow",{"ms":12}]})"));
  qc::log_from_frontend(read(R"({"record":{"level":"error","message":"x","fields":"text"}})"));
  records = log.sink->records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].field("module"), "editor/shell");
  EXPECT_EQ(records[0].field("fields"), R"({"ms":12})");
  // Fields are kept as JSON text, so a plain string retains its quotes.
  EXPECT_EQ(records[1].field("fields"), R"("text")");
}

TEST(FrontendLogging, FilterDecidesAndBadLevelsAreArgumentErrors) {
  Captured log;
  qc::log_from_frontend(read(R"({"record":{"level":"debug","message":"hidden"}})"));
  EXPECT_TRUE(log.sink->records().empty());

  // Level names must match exactly: neither a capital letter nor a longer spelling is accepted.
  for (const char* level : {"Info", "warning"}) {
    auto args = qj::Value::parse(std::string(R"({"record":{"level":")") + level +
                                 R"(","message":"m"}})");
    auto r = qj::read_arg<qc::FrontendLogRecord>(args, "log_from_frontend", "record");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), std::string("invalid args `record` for command `log_from_frontend`: "
                                     "unknown variant `") +
                             level + "`, expected one of `trace`, `debug`, `info`, `warn`, `error`");
  }
  auto missing = qj::read_arg<qc::FrontendLogRecord>(qj::Value::parse(R"({"record":{"level":"info"}})"),
                                                     "log_from_frontend", "record");
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().find("missing field `message`"), std::string::npos);
  // Two values reach only the level and the module, so the message is absent here too.
  auto short_array = qj::read_arg<qc::FrontendLogRecord>(
      qj::Value::parse(R"({"record":["info",null]})"), "log_from_frontend", "record");
  EXPECT_FALSE(short_array.has_value());
}
