/*
 * Checks the reading of .cube colour tables at two levels: the parser, given text in memory, and
 * the probe, which reads a file and returns a short description of it as JSON. The parser tests
 * fix the accepted syntax, the size limits and the exact error texts. The probe tests write files
 * to a temporary directory and cover what only a file can bring: a byte order mark, paths that
 * cannot be read and files that are too large. A parser error passes through the probe unchanged,
 * while a failed read gets a prefix with the path, so both sets of texts are part of what callers
 * see.
 */
#include "commands/lut_probe.h"

#include <sys/stat.h>
#include <unistd.h>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "effects/lut/cube/cube_parser.h"
#include "support/temp_dir.h"

namespace quorvane::commands {
namespace {

using effects::lut::CubeLutKind;
using effects::lut::parse_cube_lut;

// The rows are all alike because the tests that use them depend on their number, not their values.
std::string rows(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "0.1 0.2 0.3\n";
  return s;
}

// Text that parses gives "<ok>", so a case that should have failed shows up as a plain difference
// between strings.
std::string parse_error(const std::string& text) {
  auto r = parse_cube_lut(text);
  return r ? std::string("<ok>") : r.error().to_string();
}

// A 3D table of size 2 has 2 * 2 * 2 = 8 rows. Without DOMAIN lines the domain runs from 0 to 1
// and there is no title.
TEST(CubeLutParse, SmallThreeDTableWithDefaults) {
  auto lut = parse_cube_lut("LUT_3D_SIZE 2\n" + rows(8));
  ASSERT_TRUE(lut) << lut.error().to_string();
  EXPECT_EQ(lut->kind, CubeLutKind::three_d);
  EXPECT_EQ(lut->size, 2u);
  EXPECT_EQ(lut->data.size(), 8u);
  EXPECT_EQ(lut->domainMin, (effects::lut::CubeRow{0, 0, 0}));
  EXPECT_EQ(lut->domainMax, (effects::lut::CubeRow{1, 1, 1}));
  EXPECT_FALSE(lut->title);
}

TEST(CubeLutParse, CommentsBlankLinesCrlfAndLowerCaseKeywords) {
  auto lut = parse_cube_lut(
      "# comment\r\n\r\ntitle \"Warm\"\r\nlut_1d_size 2\r\ndomain_min 0 0 0\r\n"
      "  1 2 3  \r\n4 word 5 6 7\r\n");
  ASSERT_TRUE(lut) << lut.error().to_string();
  EXPECT_EQ(lut->kind, CubeLutKind::one_d);
  EXPECT_EQ(lut->title, "Warm");
  ASSERT_EQ(lut->data.size(), 2u);
  EXPECT_EQ(lut->data[1], (effects::lut::CubeRow{4, 5, 6}));  // word skipped, fourth ignored
  // Line numbers count comments and blank lines.
  EXPECT_EQ(parse_error("# c\n\nLUT_3D_SIZE 2\n1 2\n"),
            "LUT data row at line 4 is malformed: expected three floats, found 2 (1 2)");
}

// Only the outer pair of quotes is removed, so inner ones stay. An empty title counts as none, and
// a later empty TITLE line clears an earlier title.
TEST(CubeLutParse, Titles) {
  auto quoted = parse_cube_lut("TITLE \"a \"b\"\"\nLUT_1D_SIZE 2\n" + rows(2));
  EXPECT_EQ(quoted->title, "a \"b\"");
  for (const char* line : {"TITLE\n", "TITLE \"\"\n", "TITLE x\nTITLE\n"}) {
    auto lut = parse_cube_lut(std::string(line) + "LUT_1D_SIZE 2\n" + rows(2));
    ASSERT_TRUE(lut);
    EXPECT_FALSE(lut->title) << line;
  }
}

// Both upper limits with full data: 65536 rows for 1D and 65 * 65 * 65 = 274625 for 3D. The size
// may have a plus sign and leading zeros.
TEST(CubeLutParse, SizeLimitsAccepted) {
  EXPECT_TRUE(parse_cube_lut("LUT_1D_SIZE 65536\n" + rows(65536)));
  EXPECT_TRUE(parse_cube_lut("LUT_3D_SIZE +065\n" + rows(65 * 65 * 65)));
}

// Some cases look alike but reach different checks. 4294967296 is one more than 32 bits hold, so
// it fails as a number before the range is tested. 1e40 is too large for a float and counts as
// non-finite. An unknown keyword such as LUT_2D_SIZE is read as a data row, in which only the 1
// and 2 are numbers.
TEST(CubeLutParse, EveryErrorText) {
  const std::string dash = "\u2014";
  // Row counts are checked the same way when the data comes before the size header: nine rows and
  // then size 2 give the same error as the usual order. A domain is refused if one channel is
  // reversed, as with 0.5 above 0.4 for green.
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {"", "LUT file is missing a LUT_1D_SIZE or LUT_3D_SIZE header."},
      {rows(3), "LUT file is missing a LUT_1D_SIZE or LUT_3D_SIZE header."},
      {"LUT_1D_SIZE 2\nLUT_3D_SIZE 2\n" + rows(8),
       "LUT file declares both LUT_1D_SIZE and LUT_3D_SIZE " + dash + " only one is allowed."},
      {"LUT_3D_SIZE 66\n", "LUT size 66 is out of the supported range (2 to 65)."},
      {"LUT_1D_SIZE 1\n", "LUT size 1 is out of the supported range (2 to 65536)."},
      {"LUT_3D_SIZE 2 3\n",
       "LUT header at line 1 is malformed: expected an integer after `LUT_3D_SIZE`: invalid digit "
       "found in string (LUT_3D_SIZE 2 3)"},
      {"lut_3d_size\n",
       "LUT header at line 1 is malformed: expected an integer after `lut_3d_size`: cannot parse "
       "integer from empty string (lut_3d_size)"},
      {"LUT_1D_SIZE 4294967296\n",
       "LUT header at line 1 is malformed: expected an integer after `LUT_1D_SIZE`: number too "
       "large to fit in target type (LUT_1D_SIZE 4294967296)"},
      {"LUT_1D_SIZE -2\n",
       "LUT header at line 1 is malformed: expected an integer after `LUT_1D_SIZE`: invalid digit "
       "found in string (LUT_1D_SIZE -2)"},
      {"LUT_1D_SIZE 2\n0.1 nan 0.3\n",
       "LUT data row at line 2 is malformed: non-finite value `nan` (0.1 nan 0.3)"},
      {"LUT_1D_SIZE 2\n0.1 1e40 0.3\n",
       "LUT data row at line 2 is malformed: non-finite value `1e40` (0.1 1e40 0.3)"},
      {"LUT_1D_SIZE 2\nLUT_2D_SIZE 1 2\n",
       "LUT data row at line 2 is malformed: expected three floats, found 2 (LUT_2D_SIZE 1 2)"},
      {"DOMAIN_MAX 1 1\n",
       "LUT data row at line 1 is malformed: expected three floats, found 2 (DOMAIN_MAX 1 1)"},
      {"DOMAIN_MIN 0 0.5 0\nDOMAIN_MAX 1 0.4 1\nLUT_1D_SIZE 2\n" + rows(2),
       "LUT header at line 2 is malformed: DOMAIN_MIN is greater than DOMAIN_MAX (DOMAIN_MAX 1 "
       "0.4 1)"},
      {"DOMAIN_MIN 2 2 2\nLUT_1D_SIZE 2\n" + rows(2),
       "LUT header at line 1 is malformed: DOMAIN_MIN is greater than DOMAIN_MAX (DOMAIN_MIN 2 2 "
       "2)"},
      {"LUT_3D_SIZE 2\n" + rows(9), "LUT file has more data rows than its size header allows " +
                                        dash + " expected 8, found at least 9."},
      {"LUT_3D_SIZE 2\n" + rows(7),
       "LUT file ended early " + dash + " expected 8 data rows, found 7."},
      {rows(9) + "LUT_3D_SIZE 2\n", "LUT file has more data rows than its size header allows " +
                                        dash + " expected 8, found at least 9."},
  };
  // The text is cut to 40 characters in the failure message, since some cases carry many rows.
  for (const auto& c : cases) EXPECT_EQ(parse_error(c.text), c.error) << c.text.substr(0, 40);
}

TEST(CubeLutParse, DomainRowsReplaceDefaults) {
  auto lut = parse_cube_lut("DOMAIN_MIN -1 -1 -1\nDOMAIN_MAX 2 2 2\nLUT_1D_SIZE 2\n" + rows(2));
  ASSERT_TRUE(lut);
  EXPECT_EQ(lut->domainMin, (effects::lut::CubeRow{-1, -1, -1}));
  EXPECT_EQ(lut->domainMax, (effects::lut::CubeRow{2, 2, 2}));
  // A minimum above the default maximum is fine once a later line raises the maximum.
  auto raised = parse_cube_lut("DOMAIN_MIN 2 2 2\nDOMAIN_MAX 3 3 3\nLUT_1D_SIZE 2\n" + rows(2));
  ASSERT_TRUE(raised) << raised.error().to_string();
  EXPECT_EQ(raised->domainMin, (effects::lut::CubeRow{2, 2, 2}));
}

class LutProbe : public ::testing::Test {
protected:
  // Written in binary mode so that line ends and odd bytes reach the file exactly as given.
  std::string write(const std::string& name, const std::string& text) {
    auto path = (dir.path() / name).string();
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  quorvane::testing::TempDir dir;
};

TEST_F(LutProbe, DescribesThreeDAndOneDFiles) {
  // 33 * 33 * 33 is 35937 rows, but the size reported is the 33 of the header.
  auto p3 = write("a.cube", "TITLE \"Film look\"\nLUT_3D_SIZE 33\n" + rows(33 * 33 * 33));
  auto info = probe_cube_file(p3);
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(qj::to_text(*info),
            R"({"title":"Film look","size":33,"kind":"3D","path":")" + p3 + "\"}");
  // A missing title is written as null, not left out.
  auto p1 = write("b.cube", "LUT_1D_SIZE 1024\n" + rows(1024));
  EXPECT_EQ(qj::to_text(*probe_cube_file(p1)),
            R"({"title":null,"size":1024,"kind":"1D","path":")" + p1 + "\"}");
}

TEST_F(LutProbe, FileWithByteOrderMarkAndCrlfReadsAsItsText) {
  std::string text = "TITLE \"Notepad\"\r\nLUT_3D_SIZE 2\r\n";
  for (int i = 0; i < 8; ++i) text += "0.1 0.2 0.3\r\n";
  auto info = probe_cube_file(write("bom.cube", "\xEF\xBB\xBF" + text));
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->title, "Notepad");
  EXPECT_EQ(info->size, 2u);
  // Only a leading mark is the file's signature; one inside a line is text as before.
  auto inner = probe_cube_file(write("inner.cube", text + "\xEF\xBB\xBF" "0.1 0.2 0.3\r\n"));
  ASSERT_FALSE(inner);
  EXPECT_TRUE(inner.error().starts_with("LUT data row at line 11 is malformed")) << inner.error();
}

TEST_F(LutProbe, ReadFailures) {
  auto missing = (dir.path() / "none.cube").string();
  EXPECT_EQ(probe_cube_file(missing).error(),
            "Couldn't read LUT file: " + missing + ": No such file or directory");
  EXPECT_EQ(probe_cube_file(dir.path().string()).error(),
            "Couldn't read LUT file: " + dir.path().string() + ": not a regular file");
  // A name with a NUL byte names no file, not the file named by the part before the NUL.
  auto nul = write("ok.cube", "LUT_1D_SIZE 2\n" + rows(2)) + std::string("\0x", 2);
  // The file named by the part before the NUL exists and is a valid table, so a path cut short
  // there would succeed and be noticed.
  auto cut = probe_cube_file(nul);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error(), "Couldn't read LUT file: " + nul + ": Invalid argument");
  auto fifo = (dir.path() / "pipe.cube").string();
  // Nobody writes to this pipe, so a plain blocking open for reading would wait forever; the probe
  // has to answer without that.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(probe_cube_file(fifo).error(),
            "Couldn't read LUT file: " + fifo + ": not a regular file");
  // The byte 0xff does not occur in UTF-8, so this is reported as a failed read and not as a parse
  // error.
  auto bad_utf8 = write("bad.cube", "TITLE \xff\nLUT_1D_SIZE 2\n" + rows(2));
  EXPECT_TRUE(probe_cube_file(bad_utf8).error().starts_with("Couldn't read LUT file: " + bad_utf8));
  auto both = write("both.cube", "LUT_1D_SIZE 2\nLUT_3D_SIZE 2\n" + rows(8));
  EXPECT_EQ(probe_cube_file(both).error(),
            "LUT file declares both LUT_1D_SIZE and LUT_3D_SIZE \u2014 only one is allowed.");
  auto big = write("big.cube", "LUT_3D_SIZE 66\n");
  EXPECT_EQ(probe_cube_file(big).error(), "LUT size 66 is out of the supported range (2 to 65).");
}

TEST_F(LutProbe, OversizedFileIsRefusedUnread) {
  auto path = (dir.path() / "huge.cube").string();
  { std::ofstream(path) << "LUT_3D_SIZE 2\n"; }
  // One byte over the limit. The stream above is closed by its own block first, so its text is on
  // disk before the file is extended.
  ASSERT_EQ(::truncate(path.c_str(), effects::lut::kMaxCubeFileBytes + 1), 0);  // sparse
  // The text alone would give "ended early", as it has no rows; the size error shows that the
  // length is checked before the contents.
  auto err = probe_cube_file(path).error();
  EXPECT_TRUE(err.starts_with("Couldn't read LUT file: " + path + ": file is too large")) << err;
}

}  // namespace
}  // namespace quorvane::commands
