/*
 * Covers writing a project document to text and reading it back. Golden fixtures fix the exact
 * bytes of both layouts, edits of a minimal project show what is left out, and generated projects
 * check that reading and writing undo each other. The two layouts differ in more than whitespace:
 * compact writes a non-finite number as null, while indented refuses it where null would not read
 * back and names the path of the member.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

#include "project/project_document.h"
#include "test_paths.h"

namespace {

namespace qj = quorvane::json;
using namespace quorvane::project;

std::string fixture(const std::string& name) {
  std::ifstream in(std::string(QV_PROJECT_FIXTURES) + "/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// On a refused write this records a failure and returns an empty string; ASSERT cannot be used
// because it needs a function returning void.
std::string written(const QuorvaneProject& p, JsonLayout layout) {
  auto r = serialize_project_document(p, layout);
  EXPECT_TRUE(r.has_value()) << r.error();
  return r.value_or("");
}

QuorvaneProject required_only() {
  return *parse_project_document(fixture("required_only.compact.json"));
}

TEST(ProjectWriter, WritesTheGoldenDocumentsByteForByte) {
  for (const std::string name : {"full_project", "required_only"}) {
    SCOPED_TRACE(name);
    const std::string compact = fixture(name + ".compact.json");
    const std::string indented = fixture(name + ".indented.json");
    ASSERT_FALSE(compact.empty());
    auto from_compact = parse_project_document(compact);
    ASSERT_TRUE(from_compact.has_value()) << from_compact.error();
    EXPECT_EQ(written(*from_compact, JsonLayout::compact), compact);
    EXPECT_EQ(written(*from_compact, JsonLayout::indented), indented);
    auto from_indented = parse_project_document(indented);
    ASSERT_TRUE(from_indented.has_value()) << from_indented.error();
    EXPECT_TRUE(*from_indented == *from_compact);
    // The reader that takes a parsed value has to agree with the one that takes text.
    auto from_value = parse_project_document(*qj::parse(indented));
    ASSERT_TRUE(from_value.has_value()) << from_value.error();
    EXPECT_TRUE(*from_value == *from_compact);
  }
}

TEST(ProjectWriter, AppendsToTheCallersBuffer) {
  std::string buffer = "head:";
  ASSERT_TRUE(write_project_document(required_only(), buffer, JsonLayout::compact));
  EXPECT_GE(buffer.capacity(), 128u);
  EXPECT_EQ(buffer, "head:" + fixture("required_only.compact.json"));
}

TEST(ProjectWriter, LeavesOutWhatHoldsNoValue) {
  QuorvaneProject p = required_only();
  const std::string indented = written(p, JsonLayout::indented);
  // An object or list with nothing in it keeps its key and stays on one line.
  EXPECT_NE(indented.find("\n  \"canvas\": {},\n"), std::string::npos) << indented;
  EXPECT_NE(indented.find("\n  \"items\": [],\n"), std::string::npos);
  EXPECT_NE(indented.back(), '\n');

  // Whole numbers in floating fields gain a fraction when written, so duration 2 becomes 2.0,
  // while frameStep remains 2.
  AnimationProject t{.id = "t", .name = "n", .duration = 2, .frameRate = 30, .frameStep = 2};
  t.dropLastFrame = true;
  p.animation.project = t;
  p.audio = AudioSettings{.beatSettings = BeatSettings{.bpm = 0.1f}, .source = "live"};
  p.audio->inputs = std::vector<AudioMixerInput>{{.id = "i", .kind = "live", .gain = 1}};
  // Zero counts as a set value, so trimIn has to appear in the text.
  p.media.primary.trimIn = 0;
  const std::string compact = written(p, JsonLayout::compact);
  for (
      const std::string part :
      {R"("duration":2.0,"frameRate":30.0,"frameStep":2,"dropLastFrame":true,"tracks":[],"createdAt")",
       R"("bpm":0.1,)",
       R"("inputs":[{"id":"i","kind":"live","offsetSec":0.0,"gain":1.0,"muted":false}])",
       R"("dimensions":{"width":2,"height":1},"trimIn":0})"})
    EXPECT_NE(compact.find(part), std::string::npos) << part << "\n" << compact;
  // A false dropLastFrame is left out together with its key; true was written above.
  p.animation.project->dropLastFrame = false;
  EXPECT_EQ(written(p, JsonLayout::compact).find("dropLastFrame"), std::string::npos);
}

TEST(ProjectWriter, WritesStackItemsAtTheDocumentsIndentation) {
  QuorvaneProject p = required_only();
  auto items = quorvane::renderer::stack_items_from_text(
      R"([{"kind":"effect","id":"e","type":"blur","enabled":true,"parameters":{},"order":0}])");
  ASSERT_TRUE(items.has_value()) << items.error();
  p.items = *items;
  const std::string indented = written(p, JsonLayout::indented);
  // The item opens four spaces in, one level below its key, so the item writer has to follow the
  // depth of the document around it.
  EXPECT_NE(indented.find("\"items\": [\n    {\n      \"kind\": \"effect\""), std::string::npos)
      << indented;
  EXPECT_NE(indented.find("\n    }\n  ],\n  \"animation\""), std::string::npos);
}

TEST(ProjectWriter, RefusesNonFiniteNumbersThatWouldNotReadBack) {
  // 1e39 is beyond the 32-bit range of the beat settings: it reads as an infinity.
  auto value = qj::parse(fixture("required_only.compact.json"));
  (*value)["audio"] = qj::parse(R"({"source":"file","beatSettings":{"bpm":1e39}})").value();
  auto p = parse_project_document(*value);
  ASSERT_TRUE(p.has_value()) << p.error();
  // The compact layout accepts the same project that the indented one refuses below, and writes
  // the infinity as null.
  EXPECT_NE(written(*p, JsonLayout::compact).find(R"("bpm":null)"), std::string::npos);
  std::string buffer = "kept";
  auto refused = write_project_document(*p, buffer, JsonLayout::indented);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "Project holds a number that is not finite at audio.beatSettings.bpm");
  // A refused write leaves the caller's buffer as it was.
  EXPECT_EQ(buffer, "kept");

  struct Case {
    void (*set)(QuorvaneProject&);
    std::string path;  // empty: written as null and read back as none
  };
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Lambdas used as plain function pointers cannot capture locals, but they can reach statics.
  static double s_inf = inf, s_nan = nan;
  // The first two members are optional, so their null reads back as none and the write goes
  // through. In the other cases the write has to fail and name the member, with indexes counted
  // from 0.
  const std::vector<Case> cases = {
      {[](QuorvaneProject& q) { q.canvas.previewQuality = s_nan; }, ""},
      {[](QuorvaneProject& q) { q.media.primary.duration = s_inf; }, ""},
      {[](QuorvaneProject& q) {
         q.canvas.viewState = ViewState{1, s_nan, 0};
       },
       "canvas.viewState.panX"},
      {[](QuorvaneProject& q) {
         q.audio = AudioSettings{.source = "f"};
         // Two inputs with only the second one bad, so the path must carry index 1 and not 0.
         q.audio->inputs = std::vector<AudioMixerInput>(2);
         (*q.audio->inputs)[1].gain = -s_inf;
       },
       "audio.inputs[1].gain"},
      {[](QuorvaneProject& q) {
         q.canvas.previewQuality = s_nan;  // fine, and before the refused one
         q.animation.project = AnimationProject{.frameRate = s_nan};
       },
       "animation.project.frameRate"},
      {[](QuorvaneProject& q) {
         Keyframe k{.id = "k", .interpolation = "linear", .bezier = {{0, 0, s_inf, 1}}};
         // The same bad keyframe stands twice; the error names the first, and bezier[2] is the
         // third of its four numbers.
         q.animation.project = AnimationProject{.tracks = {{.keyframes = {k, k}}}};
       },
       "animation.project.tracks[0].keyframes[0].bezier[2]"},
      {[](QuorvaneProject& q) {
         quorvane::renderer::Scene3DDescriptor scene;
         scene.render.exposure = static_cast<float>(s_nan);
         q.items = {{quorvane::renderer::EffectDescriptor{}}, {scene}};
       },
       "items[1].render.exposure"},
  };
  for (const Case& c : cases) {
    // A fresh project per case keeps one case's bad number out of the next.
    QuorvaneProject q = required_only();
    c.set(q);
    auto r = serialize_project_document(q, JsonLayout::indented);
    if (c.path.empty()) {
      ASSERT_TRUE(r.has_value()) << r.error();
      auto back = parse_project_document(*r);
      ASSERT_TRUE(back.has_value()) << back.error();
      EXPECT_FALSE(back->canvas.previewQuality || back->media.primary.duration);
    } else {
      ASSERT_FALSE(r.has_value()) << *r;
      EXPECT_EQ(r.error(), "Project holds a number that is not finite at " + c.path);
    }
  }
}

TEST(ProjectWriter, RoundTripsGeneratedDocuments) {
  // The sampler is fed fixed seeds, 104729, 209458 and so on, and the loop's seed is printed on a
  // mismatch so that the round can be found again.
  for (uint64_t seed = 1; seed <= 40; ++seed) {
    // One write and read first: a sampled optional JSON value holding null reads back as none.
    auto p = *parse_project_document(
        written(qj::sample<QuorvaneProject>(seed * 104729u), JsonLayout::compact));
    for (auto layout : {JsonLayout::compact, JsonLayout::indented}) {
      const std::string text = written(p, layout);
      auto from_text = parse_project_document(text);
      ASSERT_TRUE(from_text.has_value()) << from_text.error() << "\n" << text;
      EXPECT_TRUE(*from_text == p) << seed;
      auto from_value = parse_project_document(*qj::parse(text));
      ASSERT_TRUE(from_value.has_value()) << from_value.error();
      EXPECT_TRUE(*from_value == *from_text) << seed;
      // Writing what was just read has to give the same text, so a second save changes nothing.
      EXPECT_EQ(written(*from_text, layout), text);
    }
  }
}

}  // namespace
