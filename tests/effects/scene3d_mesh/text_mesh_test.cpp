#include "effects/scene3d/mesh/text_mesh.h"

#include <gtest/gtest.h>

#include "effects/scene3d/mesh/mesh_items.h"

namespace quorvane::effects::scene3d {
namespace {

float max_x(const SceneMesh& m) {
  float x = -1e9f;
  for (const Vec3& p : m.positions) x = std::max(x, p[0]);
  return x;
}

TEST(TextMesh, BlankTextFontSizesAndReveal) {
  for (const char* blank : {"", "   ", "\n"}) {
    auto m = build_text_mesh({{"text", blank}}, 100, 100);
    ASSERT_TRUE(m.has_value()) << m.error();
    EXPECT_TRUE(m->positions.empty());
  }
  struct Case {
    qj::Value params;
    float px;
  } sizes[] = {
      {{{"fontSizePx", 10}, {"fontSizeUnit", "%"}}, 108.0f},
      {{{"fontSizePx", 10}, {"fontSizeUnit", "cm"}}, 10.0f},
      {{{"fontSizePx", "12"}}, 12.0f},
  };
  for (const Case& c : sizes) EXPECT_FLOAT_EQ(resolve_font_size_px(c.params, 1920, 1080), c.px);

  // An uninstalled family falls back to an installed one; front faces at +depth / 2.
  auto word = build_text_mesh({{"text", "Mesh"}, {"fontFamily", "No Such Family"}, {"depth", 0.25}}, 64, 64);
  ASSERT_TRUE(word.has_value()) << word.error();
  EXPECT_FALSE(word->triangles.empty());
  ASSERT_TRUE(word->layout_bounds.has_value());
  EXPECT_FLOAT_EQ(word->layout_bounds->max[2], 8.0f);  // 0.25 x 64 / 2
  // Half revealed: the first two letters only, within the full layout box.
  auto half = build_text_mesh({{"text", "Mesh"}, {"typewriter", 0.5}, {"depth", 0.25}}, 64, 64);
  EXPECT_LT(max_x(*half), max_x(*word));
  EXPECT_EQ(half->layout_bounds, word->layout_bounds);
  // A share that is not a number reveals the whole text, like the default; "inf" reveals all.
  auto whole = build_text_mesh({{"text", "Mesh"}, {"depth", 0.25}}, 64, 64);
  ASSERT_TRUE(whole.has_value()) << whole.error();
  for (const char* share : {"nan", "NaN", "inf"}) {
    auto shown =
        build_text_mesh({{"text", "Mesh"}, {"typewriter", share}, {"depth", 0.25}}, 64, 64);
    ASSERT_TRUE(shown.has_value()) << share << ": " << shown.error();
    EXPECT_EQ(shown->positions, whole->positions) << share;
  }
  // Nothing revealed is not a failure, and draws no bars.
  auto none = build_text_mesh({{"text", "Mesh"}, {"typewriter", 0}, {"underline", true}}, 64, 64);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->triangles.empty());
}

TEST(TextMesh, AlignmentDecorationsAndCase) {
  auto left = build_text_mesh({{"text", "i\nwwww"}}, 64, 64);
  auto right = build_text_mesh({{"text", "i\nwwww"}, {"textAlign", "right"}}, 64, 64);
  ASSERT_TRUE(left && right);
  // The first line moves right by the width difference; the box stays the block's.
  EXPECT_GT(right->positions[0][0], left->positions[0][0] + 50.0f);
  auto plain = build_text_mesh({{"text", "ab"}}, 64, 64);
  auto underlined = build_text_mesh({{"text", "ab"}, {"underline", true}, {"strikethrough", true}}, 64, 64);
  EXPECT_EQ(underlined->positions.size(), plain->positions.size() + 2 * 24);  // two bars of one box each
  auto lower = build_text_mesh({{"text", "AB"}, {"letterCase", "lower"}}, 64, 64);
  auto already = build_text_mesh({{"text", "ab"}}, 64, 64);
  EXPECT_EQ(lower->positions, already->positions);
  auto title = build_text_mesh({{"text", "hELLO wORLD-2nd"}, {"letterCase", "title"}}, 64, 64);
  auto want = build_text_mesh({{"text", "Hello World-2nd"}}, 64, 64);
  EXPECT_EQ(title->positions, want->positions);
  // "italic" as the text "true" is ignored.
  auto italic_text = build_text_mesh({{"text", "ab"}, {"italic", "true"}}, 64, 64);
  EXPECT_EQ(italic_text->positions, plain->positions);
}

TEST(TextMesh, GlyphsOfZeroAdvanceAddNoSpace) {
  // A combining accent or a zero-width space that the font maps moves the pen by its advance,
  // which is zero: the letter after it stands where it would stand without it.
  const auto right_edge = [](const char* text) {
    auto m = build_text_mesh({{"text", text}, {"fontFamily", "DejaVu Sans"}}, 64, 64);
    EXPECT_TRUE(m.has_value()) << text << ": " << m.error();
    return m && m->layout_bounds ? m->layout_bounds->max[0] : 0.0f;
  };
  struct Case {
    const char* text;
    const char* same_as;
  } cases[] = {
      {"n\u0301n", "\u0144n"},  // n and a combining acute, the precomposed letter
      {"n\u200bn", "nn"},        // a zero-width space
  };
  // Kerning stops at the inserted glyph, so only a small difference is allowed (half the
  // size, 32 here, would be the gap of an advance taken as missing).
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_NEAR(right_edge(c.text), right_edge(c.same_as), 2.0f);
  }
}

}  // namespace
}  // namespace quorvane::effects::scene3d
