#pragma once
// The installed fonts of the text tests: the process-wide font cache is built once from a
// temporary folder holding copies of DejaVu Sans (Book and Bold) and DejaVu Sans Mono, so
// the faces chosen never depend on what else the machine has installed, and one indexed face
// that FreeType cannot open (family "Broken Face").

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "assets/system_fonts.h"
#include "commands/font_fixtures.h"

namespace quorvane::effects::testing {

inline const std::filesystem::path kDejaVuDir = "/usr/share/fonts/truetype/dejavu";

inline void use_test_fonts() {
  static std::once_flag once;
  std::call_once(once, [] {
    namespace fs = std::filesystem;
    const fs::path dir =
        fs::temp_directory_path() / ("qv_text_fonts_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    for (const char* name : {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf", "DejaVuSansMono.ttf"}) {
      fs::copy_file(kDejaVuDir / name, dir / name, fs::copy_options::overwrite_existing);
    }
    namespace ff = commands::testing::fonts;
    const ff::Bytes broken = ff::sfnt(ff::tables_of(ff::FaceSpec{u"Broken Face"}));
    std::ofstream(dir / "broken.ttf", std::ios::binary)
        .write(reinterpret_cast<const char*>(broken.data()),
               static_cast<std::streamsize>(broken.size()));
    const std::vector<fs::path> folders{dir};
    (void)quorvane::assets::shared_system_font_cache().build(folders);
    fs::remove_all(dir);
  });
}

}  // namespace quorvane::effects::testing
