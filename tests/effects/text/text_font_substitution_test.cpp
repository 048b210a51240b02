// A text layer whose family is not installed (a new layer's "Arial" on most Linux systems) is
// drawn with the installed family that the system's font substitution gives for it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "assets/asset_fixtures.h"
#include "assets/system_fonts.h"
#include "effects/text/text_layout.h"
#include "effects/text/text_parameters.h"
#include "json/value.h"
#include "platform/font_substitution.h"
#include "text_test_fonts.h"

namespace quorvane::effects {
namespace {

using Pixels = std::vector<uint8_t>;

constexpr uint32_t kLayerWidth = 64;
constexpr uint32_t kLayerHeight = 32;

Pixels opaque_grey() {
  Pixels px(size_t{kLayerWidth} * kLayerHeight * 4, 90);
  for (size_t i = 3; i < px.size(); i += 4) px[i] = 255;
  return px;
}

TextParameters text_in(const std::string& family) {
  json::Value v = json::Value::parse(R"({"text":"Hi","fontSizePx":16,"color":"#ff0000"})");
  v["fontFamily"] = family;
  return *parse_text_parameters(v);
}

// The family the font cache answers for `family`: itself when installed, else the first
// stand-in of the system's substitution rules that is installed; empty when none is.
std::string installed_family_for(const std::string& family) {
  if (auto found = assets::find_system_font(family, false, 400); found && *found) {
    return (*found)->family;
  }
  for (const auto& substitute : platform::font_family_substitutes(family)) {
    if (auto found = assets::find_system_font(substitute, false, 400); found && *found) {
      return (*found)->family;
    }
  }
  return {};
}

TEST(TextFontSubstitution, AFamilyThatIsNotInstalledDrawsWithItsStandIn) {
  testing::use_test_fonts();  // DejaVu Sans and DejaVu Sans Mono only
  auto log = assets::testing::LogCapture::install();
  const Pixels frame = opaque_grey();
  for (const std::string family : {"Arial", "Courier New"}) {
    const std::string installed = installed_family_for(family);
    ASSERT_FALSE(installed.empty()) << family << " has no installed stand-in";
    const auto drawn = apply_text_effect(frame, kLayerWidth, kLayerHeight, text_in(family), 1.0f);
    ASSERT_TRUE(drawn) << drawn.error();
    EXPECT_NE(drawn->frame, frame) << family;
    ASSERT_TRUE(drawn->measurement) << family;
    const auto direct =
        apply_text_effect(frame, kLayerWidth, kLayerHeight, text_in(installed), 1.0f);
    ASSERT_TRUE(direct) << direct.error();
    EXPECT_EQ(drawn->frame, direct->frame) << family << " drawn as " << installed;
    EXPECT_EQ(drawn->measurement, direct->measurement) << family;
    if (installed != family) {
      const auto events = log->events("font family substituted");
      ASSERT_FALSE(events.empty());
      EXPECT_EQ(events.back().fields, "family=" + family + " substitute=" + installed + " ");
    }
  }
  // Once chosen, a stand-in is not chosen or logged again.
  const size_t logged = log->events("font family substituted").size();
  TextParameters again = text_in("Arial");
  again.text = "Again";
  const auto drawn = apply_text_effect(frame, kLayerWidth, kLayerHeight, again, 1.0f);
  ASSERT_TRUE(drawn) << drawn.error();
  EXPECT_NE(drawn->frame, frame);
  EXPECT_EQ(log->events("font family substituted").size(), logged);
}

}  // namespace
}  // namespace quorvane::effects
