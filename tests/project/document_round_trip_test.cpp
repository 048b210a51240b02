// Short positional forms of the canvas and animation settings, and animated documents that
// come back from a save and an open exactly as they were written.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "project/project_document.h"
#include "project/project_stores.h"
#include "project_forms.h"

namespace {

namespace qj = quorvane::json;
using namespace quorvane::project;

template <class T>
std::string text_read(std::string_view text) {
  auto r = qj::from_text<T>(text);
  return r ? "ok " + qj::to_text(*r) : r.error();
}
template <class T>
std::string value_read(std::string_view text) {
  auto r = qj::from_value<T>(*qj::parse(text));
  return r ? "ok " + qj::to_text(*r) : r.error();
}

// A short array names the number of elements it holds, also when it stops before a member
// that may be null.
TEST(DocumentSettingsArrays, ShortFormsCountTheElementsGiven) {
  struct Case {
    std::string got;
    std::string want;
  };
  const Case cases[] = {
      {text_read<CanvasSettings>("[]"),
       "invalid length 0, expected struct CanvasSettings with 4 elements at line 1 column 2"},
      {value_read<CanvasSettings>("[]"),
       "invalid length 0, expected struct CanvasSettings with 4 elements"},
      {value_read<CanvasSettings>("[null]"),
       "invalid length 1, expected struct CanvasSettings with 4 elements"},
      {value_read<CanvasSettings>("[null,null]"),
       "invalid length 2, expected struct CanvasSettings with 4 elements"},
      {value_read<CanvasSettings>("[null,null,null]"), "ok {}"},
      {value_read<CanvasSettings>("[\"srgb\",null,0.5,\"#fff\"]"),
       "ok {\"blankColorSpace\":\"srgb\",\"previewQuality\":0.5,\"backgroundColor\":\"#fff\"}"},
      {text_read<AnimationSettings>("[true]"),
       "invalid length 1, expected struct AnimationSettings with 3 elements at line 1 column 6"},
      {value_read<AnimationSettings>("[true]"),
       "invalid length 1, expected struct AnimationSettings with 3 elements"},
      {value_read<AnimationSettings>("[true,null]"),
       "invalid length 2, expected struct AnimationSettings with 3 elements"},
      {value_read<AnimationSettings>("[true,\"still\",null]"),
       "ok {\"enabled\":true,\"previewMode\":\"still\"}"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// Compact documents in the writer's own form: read from text or from a JSON value and written
// again in either layout, they give the same text, and the indented text reads back equal.
TEST(DocumentRoundTrip, AnimatedDocumentsComeBackAsWritten) {
  const std::string head =
      R"({"version":"2","id":"p","name":"Anim","createdAt":"c","updatedAt":"u",)"
      R"("media":{"primary":{"type":"video","referenceType":"filepath","path":"/m/v.mp4",)"
      R"("filename":"v.mp4","mimeType":"video/mp4","dimensions":{"width":640,"height":360},)"
      R"("duration":2.5,"frameRate":24.0,"trimIn":0},"additional":[]},"canvas":{},"items":[],)";
  const std::string documents[] = {
      // Keyframes, a preset driven by MIDI and OSC, collapsed groups.
      head +
          R"("animation":{"enabled":true,"previewMode":"animation","project":{"id":"t","name":"T",)"
          R"("duration":4.0,"frameRate":30.0,"frameStep":1,"tracks":[{"id":"tr","effectId":"e",)"
          R"("parameterPath":"a.b","keyframes":[{"id":"k1","timestamp":0.0,"value":[1,2.5],)"
          R"("interpolation":"step"},{"id":"k2","name":"n","timestamp":1e-7,"value":{"x":null},)"
          R"("interpolation":"custom","bezier":[0.1,0.2,0.3,0.4],"presetInstanceId":"pi",)"
          R"("disabled":true}]}],"presetInstances":[{"id":"pi","trackId":"tr","presetType":"lfo",)"
          R"("midiInput":{"source":{"mode":"relative","channel":15,"message":"cc","number":1,)"
          R"("sensitivity":0.25},"range":{"min":0.0,"max":1.0,"invert":true,"discrete":false}},)"
          R"("oscInput":{"inputRange":{"min":10.0,"max":0.0},"range":{"min":-1.0,"max":1.0,)"
          R"("invert":false,"discrete":true}},"controlValueOptions":[],"parameters":{"rate":2},)"
          R"("startTime":0.5,"endTime":3.5,"baselineValue":0.0,"parameterRange":{"max":2.0},)"
          R"("audioDriverMode":"direct","motionHitAccelSec":0.0,"timelineGroupCollapsed":false}],)"
          R"("timelineCollapsedGroups":["g"],"createdAt":"c","updatedAt":"u"}}})",
      // An audio mix with every kind of input, beat settings in 32 bits, bindings and input.
      head +
          R"("animation":{"enabled":false},"audio":{"inputs":[{"id":"a","kind":"file",)"
          R"("referenceType":"relative","path":"media/audio/a.wav","filename":"a.wav",)"
          R"("durationSecs":61.25,"offsetSec":0.0,"clipStartSec":0.0,"clipEndSec":60.0,)"
          R"("fadeInSec":0.1,"fadeOutSec":1e-6,"gain":1.0,"muted":false},{"id":"l","kind":"live",)"
          R"("deviceId":"dev","deviceName":"Mic","offsetSec":-0.5,"gain":0.3,"muted":true}],)"
          R"("beatSettings":{"tempoMode":"manual","bpm":128.5,"phaseSecs":0.1,"holdSecs":1.75,)"
          R"("changeConfirmSecs":3.3},"musicCategory":"electronic","source":"mix","offsetSecs":0.0},)"
          R"("controlBindings":[{"id":"b1","enabled":true,"target":{"kind":"parameter",)"
          R"("effectId":"e","parameterPath":"mode","valueOptions":[]},"midi":{"mode":"switch",)"
          R"("channel":0,"message":"note","number":127}},{"id":"b2","enabled":false,)"
          R"("target":{"kind":"transport","action":"nextFrame"},"range":{"min":5.0,"max":-5.0,)"
          R"("invert":false,"discrete":false},"osc":{"address":"/transport/next"}}],)"
          R"("controlInput":{"midiDevice":{"id":"m"},"oscPort":0,"connected":false,"enabled":true}})",
  };
  for (const std::string& text : documents) {
    auto from_text = parse_project_document(text);
    ASSERT_TRUE(from_text.has_value()) << from_text.error();
    auto from_value = parse_project_document(*qj::parse(text));
    ASSERT_TRUE(from_value.has_value()) << from_value.error();
    EXPECT_TRUE(*from_value == *from_text);
    EXPECT_EQ(*serialize_project_document(*from_text, JsonLayout::compact), text);
    EXPECT_EQ(*serialize_project_document(*from_value, JsonLayout::compact), text);
    const std::string indented = *serialize_project_document(*from_text, JsonLayout::indented);
    auto saved = parse_project_document(indented);
    ASSERT_TRUE(saved.has_value()) << saved.error();
    EXPECT_TRUE(*saved == *from_text);
    EXPECT_EQ(*serialize_project_document(*saved, JsonLayout::indented), indented);
  }
}

// The canvas resizes of a source come back from a save and an open in their order; a document
// written before they were kept reads with none and writes as it was.
TEST(DocumentRoundTrip, CanvasResizesComeBackAsWritten) {
  const std::string head =
      R"({"version":"1.0.0","id":"p","name":"Shot","createdAt":"c","updatedAt":"u",)"
      R"("media":{"primary":{"type":"image","referenceType":"filepath",)"
      R"("path":"/m/a.png","filename":"a.png","mimeType":"image/png",)"
      R"("dimensions":{"width":64,"height":48}}},"canvas":)";
  const std::string tail = R"(,"items":[],"animation":{"enabled":false}})";
  struct Case {
    std::string canvas;
    std::vector<CanvasResize> resizes;
  };
  const Case cases[] = {
      {R"({"previewQuality":0.5})", {}},
      {R"({"previewQuality":1.0,"sourceResizes":[{"width":104,"height":48,"anchor":"tl",)"
       R"("fillMode":"solid","fillColor":"#00ff00"},{"width":90,"height":30,"anchor":"br",)"
       R"("fillMode":"transparent"}]})",
       {{104, 48, "tl", "solid", "#00ff00"}, {90, 30, "br", "transparent", std::nullopt}}},
  };
  for (const Case& c : cases) {
    const std::string text = head + c.canvas + tail;
    SCOPED_TRACE(text);
    auto from_text = parse_project_document(text);
    ASSERT_TRUE(from_text.has_value()) << from_text.error();
    auto from_value = parse_project_document(*qj::parse(text));
    ASSERT_TRUE(from_value.has_value()) << from_value.error();
    EXPECT_EQ(from_text->canvas.sourceResizes, c.resizes);
    EXPECT_TRUE(*from_value == *from_text);
    EXPECT_EQ(*serialize_project_document(*from_text, JsonLayout::compact), text);
    auto reopened =
        parse_project_document(*serialize_project_document(*from_text, JsonLayout::indented));
    ASSERT_TRUE(reopened.has_value()) << reopened.error();
    EXPECT_EQ(reopened->canvas.sourceResizes, c.resizes);
  }
  // The array form holds the four settings only, as it always did.
  EXPECT_EQ(value_read<CanvasSettings>(R"([null,null,null,null,[]])"),
            "invalid length 5, expected fewer elements in array");
  EXPECT_EQ(text_read<CanvasSettings>(R"([null,null,null,null,[]])"),
            "trailing characters at line 1 column 22");
  // The page hands a resize without a fill colour as null; a resize missing a member, or with
  // a negative size, fails the read.
  auto null_fill = qj::from_value<CanvasSettings>(*qj::parse(
      R"({"sourceResizes":[{"width":8,"height":4,"anchor":"cc","fillMode":"mirror","fillColor":null}]})"));
  ASSERT_TRUE(null_fill.has_value()) << null_fill.error();
  EXPECT_EQ(null_fill->sourceResizes,
            (std::vector<CanvasResize>{{8, 4, "cc", "mirror", std::nullopt}}));
  EXPECT_EQ(qj::from_value<CanvasSettings>(
                *qj::parse(R"({"sourceResizes":[{"width":8,"height":4,"fillMode":"mirror"}]})"))
                .error(),
            "missing field `anchor`");
  EXPECT_EQ(
      qj::from_value<CanvasSettings>(
          *qj::parse(
              R"({"sourceResizes":[{"width":-8,"height":4,"anchor":"cc","fillMode":"mirror"}]})"))
          .error(),
      "invalid value: integer `-8`, expected u32");
}

namespace pf = project_forms;

// Sampled member records with every member set come back equal from every input form,
// buffered content included (the whole document: ProjectWriter.RoundTripsGeneratedDocuments).
// The sampler may build a group macro that holds null, which no reader gives (null reads as
// none), so stack items are first taken as one read gives them back.
template <class T>
void settled_round_trip(int samples) {
  for (int seed = 1; seed <= samples; ++seed) {
    auto settled =
        qj::from_text<T>(qj::to_text(qj::sample<T>(static_cast<uint64_t>(seed) * 7919u)));
    ASSERT_TRUE(settled.has_value()) << settled.error();
    for (auto layout : {qj::Layout::compact, qj::Layout::indented}) {
      const std::string json = qj::to_text(*settled, layout);
      SCOPED_TRACE(json);
      for (unsigned f : {pf::text, pf::borrowed, pf::owned, pf::content}) {
        SCOPED_TRACE(pf::form_name(f));
        auto r = pf::read<T>(f, json);
        ASSERT_TRUE(r.has_value()) << r.error();
        EXPECT_TRUE(*r == *settled) << qj::to_text(*r);
      }
    }
  }
}

TEST(DocumentRoundTrip, SampledRecordsReadBackEqual) {
  pf::round_trip<MediaAsset>(pf::all);
  pf::round_trip<MediaAssets>(pf::all);
  pf::round_trip<CanvasSettings>(pf::all);
  pf::round_trip<AnimationSettings>(pf::all, 20);
  pf::round_trip<ExportConfig>(pf::all);
  pf::round_trip<AudioMixerInput>(pf::all);
  pf::round_trip<AudioSettings>(pf::all);
  pf::round_trip<ProjectControlInput>(pf::all);
  pf::round_trip<RecentFile>(pf::all);
  settled_round_trip<StackItem>(20);
}

// A document from outside: each hostile member is refused with the reader's words, from
// text and from a value, however deep or large it is.
TEST(DocumentHostile, RefusesWithTheReadersWords) {
  const std::string head = R"({"version":"1","id":"p","name":"n","createdAt":"c","updatedAt":"u",)"
                           R"("media":{"primary":{"type":"image","referenceType":"embedded",)"
                           R"("filename":"a.png","mimeType":"image/png","dimensions":{"width":1,)"
                           R"("height":1}}},"canvas":{},)";
  auto nested_groups = [](int depth) {
    std::string s;
    for (int i = 0; i < depth; ++i)
      s += R"({"kind":"group","id":"g","name":"g","enabled":true,"order":0,"blendMode":null,)"
           R"("opacity":null,"children":[)";
    for (int i = 0; i < depth; ++i) s += "]}";
    return s;
  };
  const struct {
    std::string json;
    std::string error;  // how the value forms' error begins; empty: it reads
  } cases[] = {
      {head + R"("items":[],"animation":{"enabled":false}})", ""},
      {head + R"("items":[)" + nested_groups(20) + R"(],"animation":{"enabled":false}})", ""},
      {head + R"("items":[)" + nested_groups(100) + R"(],"animation":{"enabled":false}})",
       "recursion limit exceeded"},
      {head + R"("items":[],"animation":{"enabled":false,"project":{"id":"t","name":"t",)"
              R"("duration":1e400,"frameRate":30,"frameStep":1,"tracks":[],"createdAt":"c",)"
              R"("updatedAt":"u"}}})",
       "number out of range"},
      {head + R"("items":[],"animation":{"enabled":false,"project":{"id":"t","name":"t",)"
              R"("duration":1,"frameRate":30,"frameStep":4294967296,"tracks":[],"createdAt":"c",)"
              R"("updatedAt":"u"}}})",
       "invalid value: integer `4294967296`, expected u32"},
      {head + R"("items":[],"animation":{"enabled":false},"controlInput":{"oscPort":-1,)"
              R"("connected":false,"enabled":false}})",
       "invalid value: integer `-1`, expected u16"},
      {head + R"("items":[],"animation":{"enabled":false},"exportSettings":{"format":"png",)"
              R"("quality":18446744073709551616}})",
       "invalid type: floating point `1.8446744073709552e19`, expected u32"},
      {head + R"("items":[],"animation":{"enabled":false},"masks":null})",
       "invalid type: null, expected a map"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json.substr(0, 300));
    auto text = parse_project_document(c.json);
    auto value = qj::parse(c.json);
    if (c.error.empty()) {
      ASSERT_TRUE(text.has_value()) << text.error();
      ASSERT_TRUE(value.has_value()) << value.error();
      auto from_value = parse_project_document(*value);
      ASSERT_TRUE(from_value.has_value()) << from_value.error();
      EXPECT_TRUE(*from_value == *text);
      auto written = serialize_project_document(*text, JsonLayout::indented);
      ASSERT_TRUE(written.has_value()) << written.error();
      auto back = parse_project_document(*written);
      ASSERT_TRUE(back.has_value()) << back.error();
      EXPECT_TRUE(*back == *text);
      continue;
    }
    ASSERT_FALSE(text.has_value());
    EXPECT_TRUE(text.error().starts_with(c.error)) << text.error();
    if (value) {
      auto from_value = parse_project_document(*value);
      ASSERT_FALSE(from_value.has_value());
      EXPECT_TRUE(from_value.error().starts_with(c.error)) << from_value.error();
    }
  }
}

// An unknown member is skipped from text however deep it is; the value parser refuses it.
TEST(DocumentHostile, DeepUnknownMembersAreSkippedFromText) {
  const std::string text = R"({"version":"1","id":"p","name":"n","createdAt":"c","updatedAt":"u",)"
                           R"("media":{"primary":{"type":"image","referenceType":"embedded",)"
                           R"("filename":"a.png","mimeType":"image/png","dimensions":{"width":1,)"
                           R"("height":1}}},"canvas":{},"items":[],"animation":{"enabled":false},)"
                           R"("zz":)" +
                           std::string(100000, '[') + std::string(100000, ']') + "}";
  auto r = parse_project_document(text);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->name, "n");
  EXPECT_EQ(qj::parse(text).error().substr(0, 24), "recursion limit exceeded");
}

// A value built in memory (the page's argument) nested far beyond the text limit is refused,
// not followed down the stack.
TEST(DocumentHostile, DeepValuesAreRefused) {
  qj::Value deep = qj::Value::array();
  for (int i = 0; i < 100000; ++i) {
    qj::Value outer = qj::Value::array();
    outer.push_back(std::move(deep));
    deep = std::move(outer);
  }
  auto doc = *qj::parse(R"({"version":"1","id":"p","name":"n","createdAt":"c","updatedAt":"u",)"
                        R"("media":{"primary":{"type":"image","referenceType":"embedded",)"
                        R"("filename":"a.png","mimeType":"image/png","dimensions":{"width":1,)"
                        R"("height":1}}},"canvas":{},"animation":{"enabled":false},"items":[{)"
                        R"("kind":"effect","id":"e","type":"filter","enabled":true,"order":0}]})");
  doc["items"][0]["parameters"] = std::move(deep);
  auto r = parse_project_document(doc);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "recursion limit exceeded");
  doc["zz"] = std::move(doc["items"][0]["parameters"]);
  doc["items"][0]["parameters"] = nullptr;
  EXPECT_TRUE(parse_project_document(doc).has_value());
}

}  // namespace
