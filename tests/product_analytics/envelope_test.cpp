/*
 * Checks how a queued event is written, read back and refused. An event built in memory goes
 * through serialize_queued_event, which nests the product event under an `event` member, or
 * through serialize_upload_event, which puts the event's two members straight into the envelope;
 * parse_queued_event takes the stored form back. Reading is checked by writing the result again,
 * so one compact text stands for the equality of the members. Timestamps have a table of their own
 * for offsets, fraction digits and the ends of the nanosecond clock, and the refusal table damages
 * one good text a row at a time.
 */
#include "product_analytics/envelope.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace quorvane::product_analytics {
namespace {

using namespace std::chrono;

constexpr const char* kId = "3f2a9c1e-7b4d-4e8a-9c2f-1a2b3c4d5e6f";
constexpr const char* kInstall = "0b9d6c3e-2a1f-4c5d-8e7f-6a5b4c3d2e1f";
constexpr const char* kSession = "9e8d7c6b-5a4f-4e3d-a2c1-b0a9f8e7d6c5";

QueuedEvent sample_event(AnalyticsTime at) {
  return QueuedEvent{kId, 1, kInstall, kSession, at, "1.4.3", "linux",
                     ProductEvent{records::ProjectSavedProperties{true, false}}};
}

// Layout::compact writes no white space, which is what lets the tests compare whole strings and
// cut or replace exact fragments.
std::string stored(const QueuedEvent& e) {
  std::string s;
  qj::TextOutput out(s, qj::Layout::compact);
  serialize_queued_event(e, out);
  return s;
}

// A whole second, so its text is `2026-10-21T13:04:05Z` without a fraction; Refusals searches for
// exactly that text.
const AnalyticsTime kSecond = sys_days{2026y / 10 / 21} + 13h + 4min + 5s;

TEST(QueuedEventTest, StoredAndUploadForms) {
  // The nanoseconds use all nine fraction digits, so a reader or writer that rounded to micro- or
  // milliseconds would show up here.
  const auto e = sample_event(kSecond + 123456789ns);
  const std::string tail =
      R"("occurred_at":"2026-10-21T13:04:05.123456789Z","app_version":"1.4.3","platform":"linux",)";
  const std::string head = std::string(R"({"event_id":")") + kId +
                           R"(","schema_version":1,"installation_id":")" + kInstall +
                           R"(","session_id":")" + kSession + R"(",)";
  const std::string props = R"("properties":{"first_save":true,"edited_since_open":false})";
  // The two closing braces end the nested event and the envelope; `props` already closes its own
  // object. The upload text below needs only one, because there is no nested object around the
  // type and the properties.
  EXPECT_EQ(stored(e), head + tail + R"("event":{"event_type":"project_saved",)" + props + "}}");
  std::string upload;
  qj::TextOutput out(upload, qj::Layout::compact);
  serialize_upload_event(e, out);
  EXPECT_EQ(upload, head + tail + R"("event_type":"project_saved",)" + props + "}");

  // Read back to the nanosecond, in the object form with other order and white space.
  auto back = parse_queued_event(stored(e));
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(back->occurred_at, e.occurred_at);
  EXPECT_EQ(stored(*back), stored(e));
  auto reordered = parse_queued_event(
      std::string("{\n \"event\": {\"properties\": {\"edited_since_open\": false, \"first_save\": "
                  "true}, \"event_type\": \"project_saved\"},\n \"platform\": \"linux\", "
                  "\"app_version\": \"1.4.3\", \"occurred_at\": \"2026-10-21T13:04:05.123456789Z\", "
                  "\"session_id\": \"") +
      kSession + "\", \"installation_id\": \"" + kInstall + "\", \"schema_version\": 1, " +
      "\"event_id\": \"" + kId + "\"}");
  ASSERT_TRUE(reordered.has_value()) << reordered.error();
  EXPECT_EQ(stored(*reordered), stored(e));
  // The positional form carries no names, so the order of the elements is the contract: id, schema
  // version, installation, session, time, app version, platform, event. The event inside is
  // positional as well: type, then properties.
  auto array = parse_queued_event(std::string("[\"") + kId + "\",1,\"" + kInstall + "\",\"" +
                                  kSession +
                                  R"(","2026-10-21T13:04:05.123456789Z","1.4.3","linux",)" +
                                  R"(["project_saved",{"first_save":true,"edited_since_open":false}]])");
  ASSERT_TRUE(array.has_value()) << array.error();
  EXPECT_EQ(stored(*array), stored(e));
}

TEST(QueuedEventTest, OccurredAtForms) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Output is in UTC with 0, 3, 6 or 9 fraction digits, the fewest that lose nothing: `.5` becomes
  // `.500`, `.0015` becomes `.001500`, and `.000` disappears. An offset is subtracted: 00:30:00.25
  // at -01:45 is 02:15:00.250Z. In the last row the local time lies past the clock's end, yet the
  // instant is the last one that fits, so the range has to be judged after the offset is applied.
  const Case cases[] = {
      {"2026-10-21T13:04:05Z", "2026-10-21T13:04:05Z"},
      {"2026-10-21T13:04:05.5Z", "2026-10-21T13:04:05.500Z"},
      {"2026-10-21T13:04:05.0015Z", "2026-10-21T13:04:05.001500Z"},
      {"2026-10-21T13:04:05.000000123Z", "2026-10-21T13:04:05.000000123Z"},
      {"2026-10-21T13:04:05.000Z", "2026-10-21T13:04:05Z"},
      {"2026-10-21T15:04:05+02:00", "2026-10-21T13:04:05Z"},
      {"2026-10-21T00:30:00.25-01:45", "2026-10-21T02:15:00.250Z"},
      {"2026-10-21t13:04:05z", "2026-10-21T13:04:05Z"},
      {"2024-02-29T00:00:00Z", "2024-02-29T00:00:00Z"},
      // The ends of the clock's range.
      {"1677-09-21T00:12:43.145224192Z", "1677-09-21T00:12:43.145224192Z"},
      {"2262-04-11T23:47:16.854775807Z", "2262-04-11T23:47:16.854775807Z"},
      {"2262-04-12T01:47:16.854775807+02:00", "2262-04-11T23:47:16.854775807Z"},
  };
  for (const auto& c : cases) {
    auto t = parse_occurred_at(c.in);
    ASSERT_TRUE(t.has_value()) << c.in;
    EXPECT_EQ(records::format_occurred_at(*t), c.out) << c.in;
  }
  // Compares the time point itself, since the rows above compare only texts made by the formatter.
  EXPECT_EQ(*parse_occurred_at("2026-10-21T15:04:05+02:00"), kSecond);
  for (const char* bad :
       {"2026-10-21", "2026-10-21T13:04:05", "2026-10-21T13:04:05+24:00", "2026-02-30T00:00:00Z",
        "2026-10-21T24:00:00Z", "2026-10-21T13:04:05.Z", "2026-10-21T13:04:05Zx",
        "2026-10-21 13:04:05Z", "2026-10-21T13:04:05+0200", "",
        // Beyond the clock's range: each would wrap round into another time (the third into
        // 2026-06-01T00:00:00Z, inside the retention window of that day).
        "0000-01-01T00:00:00Z", "9999-12-31T23:59:59Z", "2610-12-20T23:34:33.709551616Z",
        "2262-04-11T23:47:16.854775808Z", "2262-04-11T23:47:17Z",
        "2262-04-11T23:47:16.854775807-00:01", "1677-09-21T00:12:43.145224191Z",
        "1677-09-21T00:12:44+00:01"}) {
    EXPECT_FALSE(parse_occurred_at(bad).has_value()) << bad;
  }
}

TEST(QueuedEventTest, Refusals) {
  // Taken without a fraction, so that the `occurred_at` fragments in the table match.
  std::string good = stored(sample_event(kSecond));
  // Replaces the first occurrence only. `from` has to occur in the good text: otherwise find gives
  // npos and replace throws std::out_of_range.
  const auto with = [&](const std::string& from, const std::string& to) {
    std::string s = good;
    s.replace(s.find(from), from.size(), to);
    return parse_queued_event(s);
  };
  struct Case {
    std::string from, to, error_start;
  };
  // 256 is refused as a value, not as a type: it is an integer, but one past the largest that
  // fits. 1.0 is refused by type although it is whole. Properties must be an object here, even
  // though the event around them may be an array.
  const Case cases[] = {
      {"{\"event_id\"", "{\"extra\":1,\"event_id\"", "unknown field `extra`, expected one of `event_id`"},
      {R"("schema_version":1)", R"("schema_version":256)", "invalid value: integer `256`"},
      {R"("schema_version":1)", R"("schema_version":1.0)", "invalid type: floating point `1.0`"},
      {R"("schema_version":1)", R"("schema_version":-1)", "invalid value: integer `-1`"},
      {R"("platform":"linux")", R"("platform":7)", "invalid type: integer `7`, expected a string"},
      {R"("occurred_at":"2026-10-21T13:04:05Z")", R"("occurred_at":5)",
       "invalid type: integer `5`, expected an RFC 3339 date and time"},
      {R"("app_version":"1.4.3",)", R"("app_version":"1.4.3","app_version":"1.4.3",)",
       "duplicate field `app_version`"},
      {R"("occurred_at":"2026-10-21T13:04:05Z",)", "", "missing field `occurred_at`"},
      {R"({"first_save":true,"edited_since_open":false})", R"([true,false])",
       "invalid type: sequence, expected struct variant ProductEvent::ProjectSaved"},
  };
  for (const auto& c : cases) {
    auto r = with(c.from, c.to);
    ASSERT_FALSE(r.has_value()) << c.to;
    EXPECT_TRUE(r.error().starts_with(c.error_start)) << r.error();
  }
  // Without occurred_at and without event: the first absent in table order is named.
  std::string no_tail = good.substr(0, good.find(R"(,"occurred_at")")) + "}";
  EXPECT_TRUE(parse_queued_event(no_tail).error().starts_with("missing field `occurred_at`"));
  // schema_version 2 reads (the queue loader refuses it).
  EXPECT_TRUE(with(R"("schema_version":1)", R"("schema_version":2)").has_value());
  EXPECT_TRUE(parse_queued_event(R"("x")").error().starts_with("invalid type: string"));
  // The length in the message is the number of elements found, here the id and the schema version.
  auto short_array = parse_queued_event(std::string("[\"") + kId + "\",1]");
  ASSERT_FALSE(short_array.has_value());
  EXPECT_TRUE(short_array.error().starts_with("invalid length 2")) << short_array.error();
}

}  // namespace
}  // namespace quorvane::product_analytics
