#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "assets/asset_fixtures.h"
#include "assets/system_fonts.h"
#include "platform/font_substitution.h"
#include "support/temp_dir.h"

namespace quorvane::assets {
namespace {

namespace fs = std::filesystem;

const fs::path kDejaVuDir = "/usr/share/fonts/truetype/dejavu";

std::vector<uint8_t> file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A cache of DejaVu Sans (Book and Bold) and the substitution rules of a fontconfig
// configuration of its own, whose fonts are DejaVu Sans and DejaVu Sans Mono: "Made Up Sans"
// stands for DejaVu Sans, "Made Up Mono" for DejaVu Sans Mono, which the cache does not hold.
class SystemFontSubstitution : public ::testing::Test {
protected:
  void SetUp() override {
    fs::create_directories(dir / "cached");
    fs::create_directories(dir / "fontconfig");
    for (const char* name : {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf"}) {
      fs::copy_file(kDejaVuDir / name, dir / "cached" / name);
    }
    for (const char* name : {"DejaVuSans.ttf", "DejaVuSansMono.ttf"}) {
      fs::copy_file(kDejaVuDir / name, dir / "fontconfig" / name);
    }
    std::ofstream(config) << R"(<?xml version="1.0"?>
<fontconfig>
  <dir>)" << (dir / "fontconfig").string()
                          << R"(</dir>
  <cachedir>)" << (dir / "cache").string()
                          << R"(</cachedir>
  <alias binding="same"><family>Made Up Sans</family><accept><family>DejaVu Sans</family></accept></alias>
  <alias binding="same"><family>Made Up Mono</family><accept><family>DejaVu Sans Mono</family></accept></alias>
</fontconfig>
)";
  }

  std::expected<std::optional<SystemFont>, std::string> find(std::string_view family,
                                                             uint32_t weight = 400) {
    return cache.find_or_substitute(family, false, weight, substitutes);
  }

  quorvane::testing::TempDir dir;
  const fs::path config = dir / "fonts.conf";
  std::vector<std::string> asked;
  FontFamilySubstitutes substitutes = [this](std::string_view family) {
    asked.emplace_back(family);
    return platform::font_family_substitutes(family, config);
  };
  SystemFontCache cache;
};

TEST_F(SystemFontSubstitution, AFamilyNotHeldUsesItsStandInOnceChosen) {
  const std::vector<fs::path> folders{dir / "cached"};
  // Before the build nothing is found and nothing is asked.
  EXPECT_EQ(find("Made Up Sans").value(), std::nullopt);
  EXPECT_TRUE(asked.empty());
  ASSERT_TRUE(cache.build(folders));

  auto log = testing::LogCapture::install();
  struct Case {
    const char* family;
    uint32_t weight;
    const char* file;  // the face answered; none when nothing is
  } cases[] = {
      {"DejaVu Sans", 400, "DejaVuSans.ttf"},   // held: used as it is, nothing asked
      {"Made Up Sans", 400, "DejaVuSans.ttf"},  // its stand-in, with the usual face choice
      {"Made Up Sans", 700, "DejaVuSans-Bold.ttf"},
      {"made up sans", 700, "DejaVuSans-Bold.ttf"},
      {"Made Up Mono", 400, nullptr},  // stands for a family the cache does not hold
      {"Made Up Mono", 400, nullptr},
      {"No Such Family", 400, nullptr},  // the rules do not know it
  };
  for (const auto& c : cases) {
    auto found = find(c.family, c.weight);
    ASSERT_TRUE(found) << found.error();
    if (c.file == nullptr) {
      EXPECT_EQ(*found, std::nullopt) << c.family;
      continue;
    }
    ASSERT_TRUE(found->has_value()) << c.family;
    EXPECT_EQ((*found)->family, "DejaVu Sans") << c.family;
    EXPECT_EQ((*found)->data, file_bytes(kDejaVuDir / c.file)) << c.family;
  }
  // Each family not held is asked about once (ASCII case ignored), and logged once.
  EXPECT_EQ(asked, (std::vector<std::string>{"Made Up Sans", "Made Up Mono", "No Such Family"}));
  const auto events = log->events("font family substituted");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].fields, "family=Made Up Sans substitute=DejaVu Sans ");
  // A plain lookup still finds only what is held.
  EXPECT_EQ(cache.find("Made Up Sans", false, 400).value(), std::nullopt);
}

}  // namespace
}  // namespace quorvane::assets
