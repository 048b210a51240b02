#include "platform/font_substitution.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

// fontconfig keeps allocations of its once-built, process-wide configuration that the leak
// checker cannot see as reachable.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}

namespace quorvane::platform {
namespace {

namespace fs = std::filesystem;
using Families = std::vector<std::string>;

const fs::path kDejaVuDir = "/usr/share/fonts/truetype/dejavu";

// A fontconfig configuration of its own over copies of DejaVu Sans and DejaVu Sans Mono: one
// family bound as the same font as two others, one bound weakly, and a fallback for every
// other name (as the systems' "sans-serif" fallback).
class FontSubstitution : public ::testing::Test {
protected:
  void SetUp() override {
    fs::create_directories(dir / "fonts");
    for (const char* name : {"DejaVuSans.ttf", "DejaVuSansMono.ttf"}) {
      fs::copy_file(kDejaVuDir / name, dir / "fonts" / name);
    }
    std::ofstream(config) << R"(<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <dir>)" << (dir / "fonts").string()
                          << R"(</dir>
  <cachedir>)" << (dir / "cache").string()
                          << R"(</cachedir>
  <alias binding="same">
    <family>Made Up Sans</family>
    <accept><family>Substitute Sans</family><family>DejaVu Sans</family></accept>
  </alias>
  <alias>
    <family>Weakly Bound</family>
    <prefer><family>DejaVu Sans</family></prefer>
  </alias>
  <match target="pattern">
    <edit name="family" mode="append_last"><string>DejaVu Sans Mono</string></edit>
  </match>
</fontconfig>
)";
  }

  quorvane::testing::TempDir dir;
  const fs::path config = dir / "fonts.conf";
};

TEST_F(FontSubstitution, OnlyFamiliesTheRulesKnowGetStandIns) {
  struct Case {
    std::string family;
    Families substitutes;
  } cases[] = {
      // The installed font that matches first, then the rules' families in their order.
      {"Made Up Sans", {"DejaVu Sans", "Substitute Sans", "DejaVu Sans Mono"}},
      {"made up SANS", {"DejaVu Sans", "Substitute Sans", "DejaVu Sans Mono"}},
      // Bound weakly, or reached only through the fallback for any name: no stand-in.
      {"Weakly Bound", {}},
      {"No Such Family", {}},
      {"", {}},
      {std::string("Made Up Sans\0x", 14), {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(font_family_substitutes(c.family, config), c.substitutes) << c.family;
  }
}

TEST_F(FontSubstitution, AConfigurationThatCannotBeReadGivesNone) {
  EXPECT_EQ(font_family_substitutes("Made Up Sans", dir / "missing.conf"), Families{});
  std::ofstream(dir / "broken.conf") << "<fontconfig><alias>";
  EXPECT_EQ(font_family_substitutes("Made Up Sans", dir / "broken.conf"), Families{});
}

TEST(SystemFontSubstitution, AnUnknownNameGetsNoStandIn) {
  EXPECT_EQ(font_family_substitutes("No Such Family 1234"), Families{});
}

}  // namespace
}  // namespace quorvane::platform
