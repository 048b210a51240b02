/*
 * Pins down how a project and its parts turn into JSON values and into text. Writers that build a
 * value give keys in byte order and widen 32-bit floats to 64 bits, while record writers that go
 * straight to text keep a member order of their own. The first test compares a whole fixture
 * project, the second runs small writers one at a time, and the last covers the direct text form.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <sstream>

#include "project/project_value.h"
#include "test_paths.h"

namespace {

namespace qj = quorvane::json;
using namespace quorvane::project;

// Binary mode keeps the bytes as stored. A file that cannot be opened yields an empty string, so
// the failure shows up in the caller's parse.
std::string fixture(const std::string& name) {
  std::ifstream in(std::string(QV_PROJECT_FIXTURES) + "/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(ProjectValue, WritesTheProjectStateWithoutMasks) {
  auto p = parse_project_document(fixture("full_project.compact.json"));
  ASSERT_TRUE(p.has_value()) << p.error();
  const qj::Value v = project_state_to_json_value(*p);
  EXPECT_FALSE(v.contains("masks"));
  // The same members as the text, but in byte order of the keys; the 32-bit 0.1 widened.
  qj::Value expected = *qj::parse(fixture("full_project.compact.json"));
  expected.erase("masks");
  expected["audio"]["beatSettings"]["bpm"] = static_cast<double>(0.1f);
  EXPECT_EQ(v, expected);
  EXPECT_EQ(
      qj::to_text(v["audio"]["beatSettings"]),
      R"({"bpm":0.10000000149011612,"changeConfirmSecs":0.5,"holdSecs":1.75,"phaseSecs":0.25,"tempoMode":"manual"})");
}

TEST(ProjectValue, MemberWritersFollowTheValueRules) {
  struct Case {
    // A plain function pointer, so the lambdas below cannot capture and each builds its own data.
    std::string (*make)();
    std::string want;
  };
  const std::vector<Case> cases = {
      {[] {
         // Channel values pass through 32-bit floats, so 0.1 comes back as 0.10000000149011612;
         // the integers 1 and 0 come back as 1.0 and 0.0.
         auto items = quorvane::renderer::stack_items_from_text(
             R"([{"kind":"group","id":"g","name":"G","enabled":true,"order":0,"children":[],"channelOpacity":{"red":1,"green":0.1,"blue":0,"alpha":1}}])");
         if (!items) return items.error();
         return qj::to_text(
             quorvane::renderer::stack_items_to_json_value(*items)[0]["channelOpacity"]);
       },
       R"({"alpha":1.0,"blue":0.0,"green":0.10000000149011612,"red":1.0})"},
      {[] {
         quorvane::renderer::Scene3DRenderSettings s;
         // A non-finite number has no JSON spelling and becomes null here instead of an error.
         s.exposure = std::numeric_limits<float>::infinity();
         return qj::to_text(qj::to_value(s));
       },
       R"({"exposure":null,"msaaSamples":1,"outputPass":"beauty","performanceTier":"strict60","pipelineVersion":2,"tonemap":"aces"})"},
      {[] {
         auto b = read_control_bindings(*qj::parse(
             R"([{"id":"b","enabled":true,"target":{"kind":"parameter","effectId":"e","parameterPath":"p","valueOptions":[1,"a"]}},
                 {"id":"c","enabled":false,"target":{"kind":"transport","action":"previousFrame"}}])"));
         // The serialize functions add their own key to an object the caller supplies, so it has
         // to exist first.
         qj::Value o = qj::Value::object();
         serialize_control_bindings(o, *b);
         return qj::to_text(o["controlBindings"][0]["target"]["valueOptions"]) +
                qj::to_text(o["controlBindings"][1]["target"]);
       },
       R"([1.0,"a"]{"action":"previousFrame","kind":"transport"})"},
      {[] {
         // The value member keeps the integer 3 as given, whereas timestamp 1 is written as 1.0.
         Keyframe k{.id = "k", .timestamp = 1, .value = 3, .interpolation = "linear"};
         k.bezier = {0.25, std::numeric_limits<double>::quiet_NaN(), 0.75, 1};
         qj::Value o = qj::Value::object();
         serialize_animation_tracks(o, {AnimationTrack{.id = "t", .keyframes = {k}}});
         return qj::to_text(o["tracks"][0]["keyframes"][0]);
       },
       R"({"bezier":[0.25,null,0.75,1.0],"id":"k","interpolation":"linear","timestamp":1.0,"value":3})"},
      {[] {
         qj::Value o = qj::Value::object();
         serialize_canvas_settings(o, CanvasSettings{});
         serialize_animation_settings(o, AnimationSettings{});
         serialize_export_config(
             o, ExportConfig{.format = "png", .settings = std::map<std::string, qj::Value>{}});
         serialize_recent_file_kind(o, RecentFileKind::project);
         serialize_media_assets(o, MediaAssets{});
         return qj::to_text(o);
       },
       R"({"animation":{"enabled":false},"canvas":{},"exportSettings":{"format":"png","quality":0,"settings":{}},"kind":"project","media":{"primary":{"dimensions":{"height":0,"width":0},"filename":"","mimeType":"","referenceType":"embedded","type":"image"}}})"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.make(), c.want);
}

TEST(ProjectValue, RecordWritersKeepTheirMemberOrder) {
  std::string out;
  qj::TextOutput text(out);
  // Parameters go in as b, a and come out as a, b: the free-form value is sorted even inside a
  // record writer.
  quorvane::renderer::Scene3DNode node{.id = "n", .parameters = *qj::parse(R"({"b":1,"a":2})")};
  write_scene3d_node(node, text);
  EXPECT_NE(out.find(R"("parameters":{"a":2,"b":1})"), std::string::npos) << out;
  // The output object appends to this string, so it is emptied before the next record is compared.
  out.clear();
  write_preset_instance(PresetInstance{.id = "p", .trackId = "t", .presetType = "x"}, text);
  EXPECT_EQ(
      out,
      R"({"id":"p","trackId":"t","presetType":"x","parameters":{},"startTime":0.0,"endTime":0.0,"baselineValue":0.0})");
}

}  // namespace
