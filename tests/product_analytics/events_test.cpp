/*
 * Checks the reading and writing of product events, a type name with a set of properties that
 * depends on it. Two readers are compared: one takes JSON text directly, the other a value parsed
 * beforehand, and both must give the same event or the same message. They differ in what they can
 * see: the text reader meets members in document order and adds a position to its errors, while
 * the value reader meets keys sorted. Results are compared as text, with product_event_text
 * supplying the canonical form and an `error: ` prefix marking a refusal.
 */
#include "product_analytics/events.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvane::product_analytics {
namespace {

using records::ExportCompletedProperties;

// Folds the event or its error into one string, so that a single comparison covers both outcomes.
// The JSON must be well formed: a syntax error would come from qj::parse and never reach the code
// under test.
std::string read_value(const std::string& json) {
  auto v = qj::parse(json);
  EXPECT_TRUE(v.has_value()) << json;
  auto ev = deserialize_product_event(*v);
  return ev ? product_event_text(*ev) : "error: " + ev.error();
}

// The std::string_view argument picks the overload that reads the text itself, without building a
// value first.
std::string read_text(const std::string& json) {
  auto ev = deserialize_product_event(std::string_view(json));
  return ev ? product_event_text(*ev) : "error: " + ev.error();
}

TEST(ProductEventTest, FirstSaveIsWrittenExactlyInBothForms) {
  ProductEvent ev{records::ProjectSavedProperties{.first_save = true, .edited_since_open = false}};
  EXPECT_EQ(product_event_text(ev),
            R"({"event_type":"project_saved","properties":{"first_save":true,"edited_since_open":false}})");
  std::string flat;
  qj::TextOutput out(flat, qj::Layout::compact);
  out.begin_object();
  out.key("platform");
  out.string("linux");
  // Writes only the two members into an object that is already open. The caller keeps control of
  // the braces and may put members of its own before them, as `platform` here.
  write_product_event_members(ev, out);
  out.end_object();
  EXPECT_EQ(flat,
            R"({"platform":"linux","event_type":"project_saved","properties":{"first_save":true,"edited_since_open":false}})");
}

// Every member of every set, in every variant, read back from text and from a value.
TEST(ProductEventTest, EveryVariantAndMemberRoundTrips) {
  // Holds 137 events in the end: 39 from the first loop (13 for each i), 8 from opened and saved
  // projects, 60 exports and 30 failures. The loop bounds are written by hand, so a new enumerator
  // is covered only once its bound is raised.
  std::vector<ProductEvent> events;
  for (uint8_t i = 0; i < 3; ++i) {
    events.push_back({records::SessionStartedProperties{static_cast<records::CollectionStart>(i)}});
    events.push_back(
        {records::MediaImportCompletedProperties{static_cast<records::ImportedMediaKind>(i)}});
    for (uint8_t j = 0; j < 3; ++j) {
      for (uint8_t k = 0; k < 3; ++k) {
        events.push_back({records::WorkflowActivityProperties{
            static_cast<records::WorkflowMode>(i), static_cast<records::ActivityDurationBucket>(j),
            static_cast<records::ActivityKind>(k)}});
      }
    }
    for (uint8_t j = 0; j < 2; ++j) {
      events.push_back({records::ProjectCreatedProperties{
          static_cast<records::ProjectCreatedOrigin>(i), static_cast<records::InitiatedBy>(j)}});
    }
  }
  for (uint8_t i = 0; i < 2; ++i) {
    for (uint8_t j = 0; j < 2; ++j) {
      events.push_back({records::ProjectOpenedProperties{
          static_cast<records::ProjectOpenedOrigin>(i), static_cast<records::InitiatedBy>(j)}});
      // i and j serve as the two flags, which gives the four combinations of true and false.
      events.push_back({records::ProjectSavedProperties{i == 1, j == 1}});
    }
  }
  for (uint8_t f = 0; f < 12; ++f) {
    for (uint8_t d = 0; d < 5; ++d) {
      // Not the full product, which would be 240 events. Each format meets every duration and both
      // values of the last flag, but just one media kind, chosen by the parity of f. No rule ties
      // the kind to the format, so whatever pair results must read back.
      events.push_back({ExportCompletedProperties{static_cast<records::ExportedMediaKind>(f % 2),
                                                  static_cast<records::ExportFormat>(f),
                                                  static_cast<records::ExportDurationBucket>(d),
                                                  d % 2 == 0}});
    }
  }
  for (uint8_t o = 0; o < 5; ++o) {
    for (uint8_t c = 0; c < 6; ++c) {
      events.push_back({records::OperationFailedProperties{
          static_cast<records::FailedOperation>(o), static_cast<records::OperationErrorCode>(c)}});
    }
  }
  for (const auto& ev : events) {
    // The writer's own text is input and expectation at once. A reader that lost or swapped a
    // member would give another text.
    const std::string text = product_event_text(ev);
    EXPECT_EQ(read_text(text), text);
    EXPECT_EQ(read_value(text), text);
  }
}

TEST(ProductEventTest, AcceptedForms) {
  const std::string saved =
      R"({"event_type":"project_saved","properties":{"first_save":true,"edited_since_open":false}})";
  const std::string session =
      R"({"event_type":"session_started","properties":{"collection_start":"enabled_now"}})";
  // Three spellings of one event: members in reverse order, the type as an object with a single
  // key whose value is null, and the positional array. All three come out in the canonical form,
  // with the type first.
  for (const std::string in : {
           R"({"properties":{"edited_since_open":false,"first_save":true},"event_type":"project_saved"})",
           R"( { "event_type" : {"project_saved":null}, "properties" : {"first_save":true,"edited_since_open":false} } )",
           R"(["project_saved",{"first_save":true,"edited_since_open":false}])",
       }) {
    EXPECT_EQ(read_text(in), saved) << in;
    EXPECT_EQ(read_value(in), saved) << in;
  }
  // The one-key object form also holds for an enum inside the properties, not only for the event
  // type.
  EXPECT_EQ(read_text(R"(["session_started",{"collection_start":{"enabled_now":null}}])"), session);
}

struct Refusal {
  const char* json;
  const char* text;  // from a parsed value; from text the same with a position
};

TEST(ProductEventTest, RefusalsNameTheFirstFault) {
  // Each row pins down which fault wins when there are several. `{}` lacks both members and names
  // the type. Unknown names are compared exactly, so `PNG` is no `png`, and the list of expected
  // names changes its wording with its length: one name stands bare, two are joined by `or`, three
  // or more follow `one of`. Sets with similar names stay apart: `lt1s` is a duration for exports
  // but not for workflow activity, and `saved` is an origin for opening a project but not for
  // creating one.
  const Refusal cases[] = {
      {"{}", "missing field `event_type`"},
      {R"({"properties":{"collection_start":"enabled_now"}})", "missing field `event_type`"},
      {R"({"event_type":"session_started"})", "missing field `properties`"},
      {R"({"event_type":"session_started","properties":{"collection_start":"enabled_now"},"x":1})",
       R"(invalid value: string "x", expected "event_type" or "properties")"},
      {R"({"event_type":"Session_started","properties":{}})",
       "unknown variant `Session_started`, expected one of `session_started`, `project_created`, "
       "`project_opened`, `project_saved`, `media_import_completed`, `workflow_activity`, "
       "`export_completed`, `operation_failed`"},
      {R"("project_saved")",
       R"(invalid type: string "project_saved", expected adjacently tagged enum ProductEvent)"},
      {"null", "invalid type: null, expected adjacently tagged enum ProductEvent"},
      {"[]", "invalid length 0, expected adjacently tagged enum ProductEvent"},
      {R"(["session_started"])", "invalid length 1, expected adjacently tagged enum ProductEvent"},
      {R"([7,{}])", "invalid type: integer `7`, expected variant identifier"},
      {R"({"event_type":"session_started","properties":null})",
       "invalid type: null, expected struct variant ProductEvent::SessionStarted"},
      {R"({"event_type":"operation_failed","properties":["project_open","io"]})",
       "invalid type: sequence, expected struct variant ProductEvent::OperationFailed"},
      {R"({"event_type":"project_saved","properties":{}})", "missing field `first_save`"},
      {R"({"event_type":"project_saved","properties":{"first_save":"yes","edited_since_open":true}})",
       R"(invalid type: string "yes", expected a boolean)"},
      {R"({"event_type":"project_saved","properties":{"first_save":1,"edited_since_open":true}})",
       "invalid type: integer `1`, expected a boolean"},
      {R"({"event_type":"media_import_completed","properties":{"media_kind":"image","extra":true}})",
       "unknown field `extra`, expected `media_kind`"},
      {R"({"event_type":"session_started","properties":{"collection":"enabled_now"}})",
       "unknown field `collection`, expected `collection_start`"},
      {R"({"event_type":"export_completed","properties":{"media_kind":"image","format":"PNG","duration_bucket":"lt1s","edited_since_open":true}})",
       "unknown variant `PNG`, expected one of `png`, `jpeg`, `webp`, `bmp`, `gif`, `tiff`, "
       "`tga`, `exr`, `mp4`, `webm`, `mov`, `mkv`"},
      {R"({"event_type":"export_completed","properties":{"media_kind":"image","format":3,"duration_bucket":"lt1s","edited_since_open":true}})",
       "invalid type: integer `3`, expected string or map"},
      {R"({"event_type":"export_completed","properties":{"media_kind":"audio","format":"png","duration_bucket":"lt1s","edited_since_open":true}})",
       "unknown variant `audio`, expected `image` or `video`"},
      {R"({"event_type":"export_completed","properties":{"media_kind":"image","format":{"png":true},"duration_bucket":"lt1s","edited_since_open":true}})",
       "invalid type: boolean `true`, expected unit"},
      {R"({"event_type":"export_completed","properties":{"media_kind":"image","format":{"png":null,"gif":null},"duration_bucket":"lt1s","edited_since_open":true}})",
       "invalid value: map, expected map with a single key"},
      {R"({"event_type":"workflow_activity","properties":{"mode":"live","duration_bucket":"lt1s","activity_kind":"editing"}})",
       "unknown variant `lt1s`, expected one of `1_15s`, `16_30s`, `31_60s`"},
      {R"({"event_type":"project_opened","properties":{"origin":"opened","initiated_by":"user"}})",
       "unknown variant `opened`, expected `saved` or `example`"},
      {R"({"event_type":"project_opened","properties":{"origin":"blank","initiated_by":"user"}})",
       "unknown variant `blank`, expected `saved` or `example`"},
      {R"({"event_type":"project_created","properties":{"origin":"saved","initiated_by":"user"}})",
       "unknown variant `saved`, expected one of `blank`, `media`, `example`"},
      {R"({"event_type":"operation_failed","properties":{"operation":"project_open"}})",
       "missing field `error_code`"},
      // Sorted keys: "error" is met before "operation" from a value.
      {R"({"event_type":"operation_failed","properties":{"operation":"nope","error":"io"}})",
       "unknown field `error`, expected `operation` or `error_code`"},
  };
  for (const auto& c : cases) {
    // Whole messages can be compared here because a parsed value has no position to append.
    EXPECT_EQ(read_value(c.json), std::string("error: ") + c.text) << c.json;
  }
  // From text the same texts, each followed by its position; members in document order.
  EXPECT_EQ(read_text(R"({"event_type":"session_started"})")
                .starts_with("error: missing field `properties` at line 1 column"),
            true);
  // The same input as the last row of the table, with another answer: in document order the bad
  // value of `operation` comes before the unknown `error`.
  EXPECT_EQ(read_text(R"({"event_type":"operation_failed","properties":{"operation":"nope","error":"io"}})")
                .starts_with("error: unknown variant `nope`"),
            true);
  // Refused although both values are equal; the repeated name is enough.
  EXPECT_EQ(read_text(R"({"event_type":"project_saved","properties":{"first_save":true,"first_save":true,"edited_since_open":false}})")
                .starts_with("error: duplicate field `first_save`"),
            true);
  // The repeated type is reported at once, before the missing `properties` could be noticed at the
  // end of the object.
  EXPECT_EQ(read_text(R"({"event_type":"project_saved","event_type":"project_saved"})")
                .starts_with("error: duplicate field `event_type`"),
            true);
  // Properties that arrive before the type have to be held back, and a second set is refused as a
  // duplicate even though no type has been seen yet.
  EXPECT_EQ(read_text(R"({"properties":{},"properties":{}})")
                .starts_with("error: duplicate field `properties`"),
            true);
  // Faults inside properties held before the type are met once the type is known.
  EXPECT_EQ(read_text(R"({"properties":{"first_save":1},"event_type":"project_saved"})")
                .starts_with("error: invalid type: integer `1`, expected a boolean"),
            true);
  // The text reader takes two elements and then finds something other than the closing bracket.
  // The value reader below knows the length of the array, so it can report 3 instead.
  EXPECT_EQ(read_text(R"(["session_started",{"collection_start":"enabled_now"},1])")
                .starts_with("error: trailing characters"),
            true);
  EXPECT_EQ(read_value(R"(["session_started",{"collection_start":"enabled_now"},1])"),
            "error: invalid length 3, expected fewer elements in array");
}

TEST(ProductEventTest, TypeFromStrMatchesExactly) {
  EXPECT_EQ(product_event_type_from_str("workflow_activity").value(),
            ProductEventType::workflow_activity);
  // Neither case nor surrounding space is adjusted, and the message quotes the input as it came,
  // so an empty name appears as an empty pair of backquotes.
  for (const char* bad : {"Workflow_activity", " workflow_activity", ""}) {
    auto r = product_event_type_from_str(bad);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "unknown variant `" + std::string(bad) +
                             "`, expected one of `session_started`, `project_created`, "
                             "`project_opened`, `project_saved`, `media_import_completed`, "
                             "`workflow_activity`, `export_completed`, `operation_failed`");
  }
}

}  // namespace
}  // namespace quorvane::product_analytics
