// Client registry entries, parameter patches and live-audio report members.
#include "renderer/stack/neighbour_records.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace {

namespace qj = quorvane::json;
namespace r = quorvane::renderer;

// Pins the exact JSON text written for client entries and live-audio reports, and how effect
// parameter patches are read. The writers append through a TextOutput to a string the test owns;
// the readers take a parsed Value and give either a record or an error text. Outputs and messages
// are compared whole, so a change in member order, indentation, number format or wording fails a
// test.
std::string write_clients(const std::vector<r::Client>& clients) {
  std::string out;
  qj::TextOutput text(out, qj::Layout::indented);
  text.begin_array();
  for (const auto& c : clients) {
    auto written = r::serialize_client(c, text);
    EXPECT_TRUE(written) << written.error();
  }
  text.end_array();
  return out;
}

TEST(ClientRecord, IndentedMembersInDeclarationOrder) {
  // An empty array stays on one line even in the indented layout, as the empty root lists below
  // do.
  EXPECT_EQ(write_clients({}), "[]");
  r::Client none{.id = "5f0c", .name = "Agent", .edit = false, .token = "ab12"};
  r::Client roots{.id = "id2",
                  .name = "Writer \"2\"",
                  .edit = true,
                  .readRoots = {"/home/u/in", "/srv/media"},
                  .writeRoots = {"/home/u/out"},
                  .token = "cd34"};
  EXPECT_EQ(write_clients({none, roots}), R"([
  {
    "id": "5f0c",
    "name": "Agent",
    "edit": false,
    "readRoots": [],
    "writeRoots": [],
    "token": "ab12"
  },
  {
    "id": "id2",
    "name": "Writer \"2\"",
    "edit": true,
    "readRoots": [
      "/home/u/in",
      "/srv/media"
    ],
    "writeRoots": [
      "/home/u/out"
    ],
    "token": "cd34"
  }
])");
}

TEST(ClientRecord, RootThatIsNotUtf8FailsAndWritesNothing) {
  // In order: a byte that never occurs in UTF-8, a two-byte lead with nothing after it, an encoded
  // surrogate (U+D800), and an overlong form of '/'.
  for (std::string bad : {std::string("/tmp/\xff"), std::string("/tmp/\xc3"),
                          std::string("/tmp/\xed\xa0\x80"), std::string("/tmp/\xc0\xaf")}) {
    // The bad path sits behind valid members and a valid root, so the empty output shows that
    // nothing is emitted before the failure is found.
    r::Client c{.id = "i", .name = "n", .writeRoots = {"/ok", bad}};
    std::string out;
    qj::TextOutput text(out, qj::Layout::indented);
    auto written = r::serialize_client(c, text);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "path contains invalid UTF-8 characters");
    EXPECT_TRUE(out.empty());
  }
  r::Client ok{.id = "i", .name = "n", .readRoots = {"/home/u/Müsik/\xe2\x82\xac"}};
  std::string out;
  qj::TextOutput text(out);
  EXPECT_TRUE(r::serialize_client(ok, text));
}

TEST(EffectParamPatchRecord, ObjectAndArrayForms) {
  auto only_id = r::parse_effect_param_patch(qj::Value::parse(R"({"layerId":"l1"})"));
  ASSERT_TRUE(only_id);
  EXPECT_EQ(only_id->layerId, "l1");
  EXPECT_FALSE(only_id->params || only_id->composite);
  // An explicit null reads like an absent member, and the unknown member x is ignored.
  EXPECT_EQ(r::parse_effect_param_patch(
                qj::Value::parse(R"({"layerId":"l1","params":null,"composite":null,"x":1})")),
            *only_id);
  // The array form is positional and needs all three places: ["l1"] alone is an error below.
  EXPECT_EQ(r::parse_effect_param_patch(qj::Value::parse(R"(["l1",null,null])")), *only_id);

  // These values are kept unchanged; even an empty object counts as present, unlike null.
  for (const char* params : {"5", R"("text")", "[1,2]", "{}"}) {
    auto p = r::parse_effect_param_patch(
        qj::Value::parse(std::string(R"({"layerId":"l","params":)") + params + "}"));
    ASSERT_TRUE(p) << params;
    EXPECT_EQ(p->params, qj::Value::parse(params));
  }
  // Reading neither clamps nor validates here: opacity 2 and the blend mode "nope" are kept. The
  // unknown gamma is dropped, and the channels not named become 1.
  auto with_composite = r::parse_effect_param_patch(qj::Value::parse(
      R"({"layerId":"l","composite":{"enabled":true,"opacity":2,"blendMode":"nope",)"
      R"("channelOpacity":{"alpha":0.5,"gamma":1}}})"));
  ASSERT_TRUE(with_composite) << with_composite.error();
  EXPECT_EQ(with_composite->composite,
            (r::LayerCompositeState{true, 2.0f, "nope", quorvane::pixel::ChannelOpacity{1, 1, 1, 0.5f}}));
  // The channel array may be short: [0.25,0.5] fills the first two channels and leaves the others
  // at 1. The patch and composite arrays around it must be complete.
  auto array_composite = r::parse_effect_param_patch(
      qj::Value::parse(R"(["l",{"a":1},[false,0.5,"screen",[0.25,0.5]]])"));
  ASSERT_TRUE(array_composite) << array_composite.error();
  EXPECT_EQ(array_composite->composite,
            (r::LayerCompositeState{false, 0.5f, "screen", quorvane::pixel::ChannelOpacity{0.25f, 0.5f, 1, 1}}));

  struct Case {
    const char* json;
    const char* error;
  };
  // A patch or composite array that is too short is reported with the record name and its element
  // count, one that is too long only with its length.
  const Case cases[] = {
      {R"({"params":{}})", "missing field `layerId`"},
      {R"({"layerId":7})", "invalid type: integer `7`, expected a string"},
      {R"(["l1"])", "invalid length 1, expected struct EffectParamPatch with 3 elements"},
      {"[]", "invalid length 0, expected struct EffectParamPatch with 3 elements"},
      {R"(["l1",null,null,null])", "invalid length 4, expected fewer elements in array"},
      {R"("l1")", "invalid type: string \"l1\", expected struct EffectParamPatch"},
      // Errors of the composite state reader come through unchanged.
      {R"({"layerId":"l","composite":{}})", "missing field `enabled`"},
      {R"({"layerId":"l","composite":{"enabled":true}})", "missing field `opacity`"},
      {R"({"layerId":"l","composite":{"enabled":true,"opacity":1}})", "missing field `blendMode`"},
      {R"({"layerId":"l","composite":{"enabled":null,"opacity":1,"blendMode":""}})",
       "invalid type: null, expected a boolean"},
      {R"({"layerId":"l","composite":{"enabled":true,"opacity":"1","blendMode":""}})",
       "invalid type: string \"1\", expected f32"},
      {R"({"layerId":"l","composite":[true,1,"normal"]})",
       "invalid length 3, expected struct LayerCompositeState with 4 elements"},
      {R"({"layerId":"l","composite":[true,1,"normal",null,null]})",
       "invalid length 5, expected fewer elements in array"},
      {R"({"layerId":"l","composite":3})",
       "invalid type: integer `3`, expected struct LayerCompositeState"},
      {R"({"layerId":"l","composite":[true,1,"n",[1,1,1,1,1]]})",
       "invalid length 5, expected fewer elements in array"},
      {R"({"layerId":"l","composite":[true,1,"n",{"red":null}]})",
       "invalid type: null, expected f32"},
      {R"({"layerId":"l","composite":[true,1,"n",true]})",
       "invalid type: boolean `true`, expected struct ChannelOpacity"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(r::parse_effect_param_patch(qj::Value::parse(c.json)).error(), c.error) << c.json;
  }
  // A null state is a successful read that holds no state, not an error.
  EXPECT_EQ(r::parse_layer_composite_state(qj::Value()), std::nullopt);
  // An empty channel array yields the default record, whereas [] as a patch fails with length 0.
  EXPECT_EQ(r::parse_channel_opacity(qj::Value::parse("[]")), quorvane::pixel::ChannelOpacity{});
}

TEST(LiveAudioRecords, CompactShortestNumbers) {
  auto write = [](const auto& record, auto writer) {
    std::string out;
    qj::TextOutput text(out);
    writer(record, text);
    return out;
  };
  EXPECT_EQ(write(r::LiveAudioValue{"i", "t", "p.q", 0.25}, r::serialize_live_audio_value),
            R"({"instanceId":"i","targetId":"t","parameterPath":"p.q","value":0.25})");
  EXPECT_EQ(write(r::LiveAudioValue{"i", "t", "p", 1}, r::serialize_live_audio_value),
            R"({"instanceId":"i","targetId":"t","parameterPath":"p","value":1.0})");
  // JSON has no infinity or NaN; both are written as null, so these number members can hold null.
  EXPECT_EQ(write(r::LiveAudioValue{"i", "t", "p", std::numeric_limits<double>::infinity()},
                  r::serialize_live_audio_value),
            R"({"instanceId":"i","targetId":"t","parameterPath":"p","value":null})");
  // 0.1f is written in its shortest float form; widened to double first, it would come out as
  // 0.10000000149011612.
  EXPECT_EQ(write(r::LiveAudioBeat{0, 1.5f, 0.1f}, r::serialize_live_audio_beat),
            R"({"index":0,"ageSecs":1.5,"strength":0.1})");
  // The index is the largest 64-bit unsigned value; passing through a double would round it up to
  // 18446744073709551616.
  EXPECT_EQ(write(r::LiveAudioBeat{18446744073709551615u, std::nanf(""), 1.0f},
                  r::serialize_live_audio_beat),
            R"({"index":18446744073709551615,"ageSecs":null,"strength":1.0})");
}

}  // namespace
