// 3D text in a family that is not installed uses the installed family that the system's font
// substitution gives for it, before the default family and the first installed one.
#include <gtest/gtest.h>

#include <string>

#include "assets/system_fonts.h"
#include "effects/scene3d/mesh/text_mesh.h"
#include "platform/font_substitution.h"

namespace quorvane::effects::scene3d {
namespace {

TEST(TextMeshFontSubstitution, AFamilyThatIsNotInstalledUsesItsStandIn) {
  ASSERT_TRUE(assets::system_font_cache());
  const std::string family = "Arial";
  std::string installed;
  if (auto held = assets::find_system_font(family, false, 400); held && *held) {
    installed = (*held)->family;
  } else {
    for (const auto& substitute : platform::font_family_substitutes(family)) {
      if (auto found = assets::find_system_font(substitute, false, 400); found && *found) {
        installed = (*found)->family;
        break;
      }
    }
  }
  if (installed.empty()) GTEST_SKIP() << "no installed stand-in for " << family;

  auto asked = build_text_mesh({{"text", "Mesh"}, {"fontFamily", family}}, 64, 64);
  auto direct = build_text_mesh({{"text", "Mesh"}, {"fontFamily", installed}}, 64, 64);
  ASSERT_TRUE(asked && direct);
  ASSERT_FALSE(asked->positions.empty());
  EXPECT_EQ(asked->positions, direct->positions) << family << " built as " << installed;
  EXPECT_EQ(asked->layout_bounds, direct->layout_bounds);
}

}  // namespace
}  // namespace quorvane::effects::scene3d
