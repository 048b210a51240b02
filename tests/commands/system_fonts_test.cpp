#include "assets/system_fonts.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "assets/asset_fixtures.h"
#include "commands/assets/asset_commands.h"
#include "commands/font_fixtures.h"
#include "test_paths.h"

namespace {

namespace fs = std::filesystem;
using namespace quorvane::commands::assets;
using Bytes = std::vector<uint8_t>;
using namespace quorvane::commands::testing::fonts;

const fs::path kDejaVu = "/usr/share/fonts/truetype/dejavu";

Bytes read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
void write_bytes(const fs::path& p, const Bytes& b) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary)
      .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}
class SystemFonts : public ::testing::Test {
protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("qv_system_fonts_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  void copy_font(const std::string& name, const fs::path& to) {
    write_bytes(dir_ / to, read_bytes(kDejaVu / name));
  }
  // Builds a fresh cache over the fixture folder; the log line's fields.
  std::string build(quorvane::assets::SystemFontCache& cache) {
    auto log = quorvane::assets::testing::LogCapture::install();
    const std::vector<fs::path> folders{dir_ / "missing", dir_};
    EXPECT_TRUE(cache.build(folders));
    const auto events = log->events("system font cache built");
    return events.size() == 1 ? events[0].fields : "";
  }
  std::optional<uint32_t> found_index(quorvane::assets::SystemFontCache& cache, std::string_view family, bool italic,
                                      uint32_t weight) {
    auto found = cache.find(family, italic, weight);
    EXPECT_TRUE(found);
    if (!found || !*found) return std::nullopt;
    return (*found)->index;
  }

  fs::path dir_;
};

TEST_F(SystemFonts, ScansFoldersByExtension) {
  copy_font("DejaVuSans.ttf", "Sans.TTF");                  // upper-case extension
  copy_font("DejaVuSans-Bold.ttf", "nested/deeper/b.ttf");  // folders are scanned
  copy_font("DejaVuSansMono.ttf", "mono.woff");             // not a font extension
  copy_font("DejaVuSerif.ttf", ".ttf");                     // no extension at all
  copy_font("DejaVuSerif-Bold.ttf", "plain.ttc");           // a collection without header
  write_bytes(dir_ / "coll.Otc", collection({{u"Mixed Case"}}, 1));
  write_bytes(dir_ / "accent.ttc", collection({{u"\u00C9mile"}}, 1));
  write_bytes(dir_ / "broken.ttf", Bytes{1, 2, 3});              // not registered
  fs::create_directory_symlink(dir_, dir_ / "nested" / "loop");  // a cycle is entered once

  quorvane::assets::SystemFontCache cache;
  const std::string fields = build(cache);
  // Sans, Bold, the headerless collection and the two others.
  EXPECT_NE(fields.find("family_count=3 face_count=5 elapsed_ms="), std::string::npos) << fields;
  auto names = cache.sorted_family_names();
  ASSERT_TRUE(names);
  EXPECT_EQ(*names, (std::vector<std::string>{"DejaVu Sans", "Mixed Case", "\u00C9mile"}));

  auto regular = cache.find("DejaVu Sans", false, 400);
  ASSERT_TRUE(regular && *regular);
  EXPECT_EQ((*regular)->data, read_bytes(kDejaVu / "DejaVuSans.ttf"));  // read from "Sans.TTF"
  auto bold = cache.find("dejavu SANS", false, 700);
  ASSERT_TRUE(bold && *bold);
  EXPECT_EQ((*bold)->family, "DejaVu Sans");
  EXPECT_EQ((*bold)->data, read_bytes(kDejaVu / "DejaVuSans-Bold.ttf"));
  EXPECT_EQ((*bold)->index, 0u);
  EXPECT_FALSE(*cache.find("DejaVu Sans Mono", false, 400));
  // Only A-Z fold: the accented capital matches itself, not its small letter.
  EXPECT_TRUE(*cache.find("\u00C9MILE", false, 400));
  EXPECT_FALSE(*cache.find("\u00E9mile", false, 400));
}

TEST_F(SystemFonts, OnlyRegularFilesAreRead) {
  copy_font("DejaVuSans.ttf", "real/Sans.ttf");
  fs::create_symlink(dir_ / "real" / "Sans.ttf", dir_ / "linked.ttf");  // a link to a font counts
  const fs::path pipe = dir_ / "pipe.ttf";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);

  quorvane::assets::SystemFontCache cache;
  auto built = std::async(std::launch::async, [&] { return build(cache); });
  // Opening the pipe to read it would wait for a writer for ever (and every text layer with
  // it): the scan must never open it. A writer that gets in finds the scan waiting there and,
  // by closing again, lets it go on.
  bool scan_opened_pipe = false;
  while (built.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
    const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      scan_opened_pipe = true;
      ::close(fd);
    }
  }
  EXPECT_FALSE(scan_opened_pipe);
  EXPECT_NE(built.get().find("family_count=1 "), std::string::npos);
  auto names = cache.sorted_family_names();
  ASSERT_TRUE(names);
  EXPECT_EQ(*names, (std::vector<std::string>{"DejaVu Sans"}));
}

TEST_F(SystemFonts, WeightAndItalicChoice) {
  copy_font("DejaVuSans.ttf", "regular.ttf");
  copy_font("DejaVuSans-Bold.ttf", "bold.ttf");
  quorvane::assets::SystemFontCache cache;
  build(cache);
  const Bytes regular = read_bytes(kDejaVu / "DejaVuSans.ttf");
  struct Case {
    bool italic;
    uint32_t weight;
    bool regular;
  } cases[] = {
      {false, 0, true},     // clamped to 100
      {false, 550, true},   // 400 is nearer than 700
      {false, 950, false},  // clamped to 900
      {true, 400, true},    // no italic face: the nearest upright one
      {true, 690, false},
  };
  for (const auto& c : cases) {
    auto found = cache.find("DejaVu Sans", c.italic, c.weight);
    ASSERT_TRUE(found && *found);
    EXPECT_EQ((*found)->data == regular, c.regular) << c.weight;
  }
}

// DejaVu Sans Condensed names its faces with the typographic family "DejaVu Sans", at the same
// weights as the normal faces. Found first, a condensed face does not stand in for the normal
// one of the same weight; it is still the nearest weight when the normal width lacks one.
TEST_F(SystemFonts, NormalWidthWinsAmongEquallyNearFaces) {
  copy_font("DejaVuSansCondensed-Bold.ttf", "condensed/bold.ttf");
  copy_font("DejaVuSansCondensed-BoldOblique.ttf", "condensed/bold-oblique.ttf");
  copy_font("DejaVuSans.ttf", "normal/book.ttf");
  copy_font("DejaVuSans-BoldOblique.ttf", "normal/bold-oblique.ttf");
  quorvane::assets::SystemFontCache cache;
  const std::vector<fs::path> folders{dir_ / "condensed", dir_ / "normal"};
  ASSERT_TRUE(cache.build(folders));
  struct Case {
    bool italic;
    uint32_t weight;
    const char* file;
  } cases[] = {
      {true, 700, "DejaVuSans-BoldOblique.ttf"},
      {true, 900, "DejaVuSans-BoldOblique.ttf"},
      {false, 400, "DejaVuSans.ttf"},
      {false, 700, "DejaVuSansCondensed-Bold.ttf"},  // the only upright bold
  };
  for (const auto& c : cases) {
    auto found = cache.find("DejaVu Sans", c.italic, c.weight);
    ASSERT_TRUE(found && *found);
    EXPECT_TRUE((*found)->data == read_bytes(kDejaVu / c.file))
        << c.italic << " " << c.weight << " should be " << c.file;
  }
}

TEST_F(SystemFonts, TypographicFamilyNameWins) {
  copy_font("DejaVuSans-ExtraLight.ttf", "light.ttf");  // name ID 16 "DejaVu Sans"
  quorvane::assets::SystemFontCache cache;
  build(cache);
  EXPECT_TRUE(*cache.find("DejaVu Sans", false, 200));
  EXPECT_FALSE(*cache.find("DejaVu Sans Light", false, 200));
}

TEST_F(SystemFonts, FaceStyleRules) {
  // Face 0 of each collection is a plain reference face; face 1 is the face under test. A
  // lookup that answers index 1 proves the rule.
  const auto os2 = [](uint16_t version, uint16_t weight, uint16_t selection) {
    return std::optional<Bytes>(os2_table(version, weight, selection));
  };
  struct Case {
    const char* what;
    FaceSpec reference;
    FaceSpec face;
    bool italic;
    uint32_t weight;
    uint32_t expected;
  } cases[] = {
      {"italic bit", {}, {.os2 = os2(3, 400, 0x0001)}, true, 400, 1},
      {"italic angle", {}, {.post = post_table(0xFFF40000)}, true, 400, 1},
      {"oblique bit, version 4", {}, {.os2 = os2(4, 400, 0x0200)}, true, 400, 1},
      {"oblique bit, version 3", {}, {.os2 = os2(3, 400, 0x0200)}, true, 400, 0},
      {"no OS/2 is 400", {.os2 = os2(3, 500, 0)}, {.os2 = std::nullopt}, false, 400, 1},
      {"short OS/2 is 0", {}, {.os2 = Bytes(5, 0)}, false, 100, 1},
      {"tie: earlier wins", {.os2 = os2(3, 300, 0)}, {.os2 = os2(3, 500, 0)}, false, 400, 0},
      {"tie: earlier wins (reversed)",
       {.os2 = os2(3, 500, 0)},
       {.os2 = os2(3, 300, 0)},
       false,
       400,
       0},
  };
  const auto family_of = [](size_t i) { return std::string("Case ") + static_cast<char>('A' + i); };
  for (size_t i = 0; i < std::size(cases); ++i) {
    FaceSpec a = cases[i].reference, b = cases[i].face;
    a.family = b.family = u"Case " + std::u16string(1, static_cast<char16_t>(u'A' + i));
    write_bytes(dir_ / (std::to_string(i) + ".ttc"), collection({a, b}, 2));
  }
  quorvane::assets::SystemFontCache cache;
  build(cache);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    EXPECT_EQ(found_index(cache, family_of(i), c.italic, c.weight), c.expected) << c.what;
  }
}

TEST_F(SystemFonts, CollectionFacesAreCapped) {
  // 500 faces declared: faces 0-127 of weight 400, every later one of weight 900.
  std::vector<FaceSpec> faces(128, FaceSpec{u"Many"});
  faces.push_back(FaceSpec{u"Many", os2_table(3, 900, 0)});
  write_bytes(dir_ / "many.ttc", collection(faces, 500));
  quorvane::assets::SystemFontCache cache;
  const std::string fields = build(cache);
  EXPECT_NE(fields.find("family_count=1 face_count=1 "), std::string::npos) << fields;
  // Only the first 128 faces exist, so the heavy ones past the cap are never chosen.
  EXPECT_EQ(found_index(cache, "Many", false, 900), 0u);
}

TEST_F(SystemFonts, NothingBeforeTheBuild) {
  copy_font("DejaVuSans.ttf", "a.ttf");
  quorvane::assets::SystemFontCache cache;
  EXPECT_FALSE(*cache.find("DejaVu Sans", false, 400));
  EXPECT_TRUE(cache.family_names()->empty());
  build(cache);
  EXPECT_TRUE(*cache.find("DejaVu Sans", false, 400));
  // Built once: a second build with other folders changes nothing.
  const std::vector<fs::path> none;
  EXPECT_TRUE(cache.build(none));
  EXPECT_TRUE(*cache.find("DejaVu Sans", false, 400));
}

TEST_F(SystemFonts, BuiltInFontsComeFirstAndAreFoundByTheirFamily) {
  // A folder font of a built-in family adds its face after the built-in one.
  write_bytes(dir_ / "anton-bold.ttf", sfnt(tables_of(FaceSpec{u"Anton", os2_table(3, 700, 0)})));
  quorvane::assets::SystemFontCache cache(quorvane::assets::builtin_fonts());
  const std::string fields = build(cache);
  EXPECT_NE(fields.find("family_count=12 face_count=13 "), std::string::npos) << fields;
  const std::pair<const char*, const char*> fonts[] = {
      {"Anton", "Anton-Regular"},
      {"Bebas Neue", "BebasNeue-Regular"},
      {"Bungee", "Bungee-Regular"},
      {"Archivo Black", "ArchivoBlack-Regular"},
      {"Rubik Mono One", "RubikMonoOne-Regular"},
      {"Press Start 2P", "PressStart2P-Regular"},
      {"Monoton", "Monoton-Regular"},
      {"Audiowide", "Audiowide-Regular"},
      {"Black Ops One", "BlackOpsOne-Regular"},
      {"Righteous", "Righteous-Regular"},
      {"Abril Fatface", "AbrilFatface-Regular"},
      {"Limelight", "Limelight-Regular"}};
  const auto table = quorvane::assets::builtin_fonts();
  ASSERT_EQ(table.size(), std::size(fonts));
  for (size_t i = 0; i < table.size(); ++i) {
    const auto [label, file] = fonts[i];
    EXPECT_EQ(table[i].label, label) << i;
    const Bytes bytes =
        read_bytes(fs::path(QV_SOURCE_DIR) / "src/assets/fonts" / (std::string(file) + ".ttf"));
    EXPECT_TRUE(std::equal(table[i].bytes.begin(), table[i].bytes.end(), bytes.begin(),
                           bytes.end()))
        << label;
    // Upright faces of weight 400: an italic request of any weight finds the one face.
    auto found = cache.find(label, true, 900);
    ASSERT_TRUE(found && *found) << label;
    EXPECT_EQ((*found)->family, label);
    EXPECT_EQ((*found)->index, 0u);
    if (std::string_view(label) != "Anton") EXPECT_EQ((*found)->data, bytes) << label;
  }
  auto regular = cache.find("ANTON", false, 400);
  ASSERT_TRUE(regular && *regular);
  EXPECT_EQ((*regular)->data.size(), table[0].bytes.size());
  auto bold = cache.find("anton", false, 700);
  ASSERT_TRUE(bold && *bold);
  EXPECT_EQ((*bold)->data, read_bytes(dir_ / "anton-bold.ttf"));
}

TEST(SystemFontFolders, LinuxFolderOrder) {
  const char* old_home = std::getenv("HOME");
  const char* old_data = std::getenv("XDG_DATA_HOME");
  const std::string home = old_home ? old_home : "";
  const std::optional<std::string> data =
      old_data ? std::optional<std::string>(old_data) : std::nullopt;
  ::setenv("HOME", "/home/u", 1);
  ::unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(quorvane::assets::system_font_folders(),
            (std::vector<fs::path>{"/home/u/.local/share/fonts", "/home/u/.fonts",
                                   "/usr/local/share/fonts", "/usr/share/fonts"}));
  ::setenv("XDG_DATA_HOME", "/data", 1);
  EXPECT_EQ(quorvane::assets::system_font_folders().front(), fs::path("/data/fonts"));
  ::setenv("HOME", home.c_str(), 1);
  if (data) {
    ::setenv("XDG_DATA_HOME", data->c_str(), 1);
  } else {
    ::unsetenv("XDG_DATA_HOME");
  }
}

TEST(SystemFontFolders, ListCommandIsSorted) {
  // The process-wide cache over this machine's folders holds the installed DejaVu families.
  auto answer = quorvane::assets::list_system_fonts();
  ASSERT_TRUE(answer);
  const auto& families = (*answer)["families"];
  ASSERT_TRUE(families.is_array());
  std::vector<std::string> names = families.get<std::vector<std::string>>();
  EXPECT_NE(std::find(names.begin(), names.end(), "DejaVu Sans"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "Press Start 2P"), names.end());
  std::vector<std::string> keys;
  for (const auto& n : names) keys.push_back(quorvane::assets::font_family_key(n));
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));

  quorvane::shell::Dispatcher dispatcher;
  register_system_font_commands(dispatcher);
  const auto waiting = dispatcher.waiting_commands();
  EXPECT_EQ(std::find(waiting.begin(), waiting.end(), "list_system_fonts"), waiting.end());
}

}  // namespace
