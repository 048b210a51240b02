/*
 * Checks the table of built-in palettes and the lookup by id. One test walks the whole table and
 * compares order, ids, sizes and end colours; the other looks at full contents, repeated colours,
 * exact matching of ids and the independence of returned copies. Colours are compared as hex text,
 * which makes a failure readable.
 */
#include "effects/shared/builtin_palettes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

using namespace quorvane::effects;

std::string hex(const PaletteColor& c) {
  // Six hex digits and the closing null take 7 bytes, so the buffer of 8 is large enough for three
  // byte-sized channels.
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02X%02X%02X", c[0], c[1], c[2]);
  return buf;
}

TEST(BuiltinPalettes, TableOfIdsSizesAndEnds) {
  // Only the size and the two end colours are listed per palette, so a changed colour in the
  // middle passes this test unless the next one checks it.
  struct Row {
    const char* id;
    size_t count;
    const char* first;
    const char* last;
  };
  const Row rows[] = {
      {"gameboy", 4, "0F380F", "9BBC0F"},        {"gameboyPocket", 4, "2B2B26", "E0DBCD"},
      {"pico8", 16, "000000", "FFCCAA"},         {"c64", 16, "000000", "959595"},
      {"nes", 55, "7C7C7C", "F8D8F8"},           {"cga16", 16, "000000", "FFFFFF"},
      {"cgaCyan", 4, "000000", "FFFFFF"},        {"cgaGreen", 4, "000000", "FFFF55"},
      {"zxSpectrum", 15, "000000", "FFFFFF"},    {"appleII", 16, "000000", "FFFFFF"},
      {"risoPinkBlack", 3, "FFFFFF", "000000"},  {"risoBluePink", 4, "FFFFFF", "002284"},
      {"risoYellowPink", 4, "FFFFFF", "FF4200"}, {"risoTealRed", 4, "FFFFFF", "003433"},
      {"cyanotypePrint", 4, "01184A", "C8DBE7"}, {"sepiaPrint", 4, "2B1C0E", "E8D2A8"},
      {"newsprintGrey", 4, "1A1A1A", "F0EFE7"},
  };
  // This has to stop the test on a mismatch, because the loop indexes the table by row number and
  // a shorter table would be read past its end.
  ASSERT_EQ(builtin_palettes().size(), std::size(rows));
  for (size_t i = 0; i < std::size(rows); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.id);
    // Checks the position in the table as well as the id, so reordering the palettes fails even
    // when each lookup still works.
    EXPECT_EQ(builtin_palettes()[i].id, row.id);
    auto p = builtin_palette_by_id(row.id);
    ASSERT_TRUE(p.has_value());
    ASSERT_EQ(p->size(), row.count);
    EXPECT_EQ(hex(p->front()), row.first);
    EXPECT_EQ(hex(p->back()), row.last);
  }
}

TEST(BuiltinPalettes, OrderRepeatsAndExactIds) {
  auto gameboy = builtin_palette_by_id("gameboy");
  ASSERT_TRUE(gameboy);
  std::string all;
  // Each colour adds a space after it, which is why the expected text ends in one.
  for (const auto& c : *gameboy) all += hex(c) + " ";
  EXPECT_EQ(all, "0F380F 306230 8BAC0F 9BBC0F ");

  auto apple = builtin_palette_by_id("appleII");
  ASSERT_TRUE(apple);
  // The same grey stands at indexes 5 and 10 and must stay twice; dropping the repeat would shift
  // the later colours and shrink the palette below its 16 entries.
  EXPECT_EQ(hex((*apple)[5]), "808080");
  EXPECT_EQ(hex((*apple)[10]), "808080");

  auto nes = builtin_palette_by_id("nes");
  ASSERT_TRUE(nes);
  // Two entries from inside the palette, which the check of the first and last colours cannot see.
  EXPECT_EQ(hex((*nes)[13]), "000000");
  EXPECT_EQ(hex((*nes)[40]), "787878");

  // Ids are compared as they stand, with no case folding and no trimming: a capital, a trailing
  // space or a line break is enough to find nothing. An unknown id gives an empty optional.
  for (const char* id : {"Gameboy", "gameboy ", "", "custom", "GAMEBOY", "nes\n"}) {
    EXPECT_FALSE(builtin_palette_by_id(id).has_value()) << '"' << id << '"';
  }
  // The caller owns its copy.
  gameboy->clear();
  EXPECT_EQ(builtin_palette_by_id("gameboy")->size(), 4u);
}

}  // namespace
