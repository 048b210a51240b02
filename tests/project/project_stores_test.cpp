/*
 * Checks how stored data around a project is read and written: recent file lists, stock search
 * filters, preset files, asset metadata lists and audio analysis records. Reading rules are laid
 * out as tables that pair an input text with the error it must give. Writing rules compare whole
 * output texts, so member order and number spelling are fixed too. Two tests reach beyond their
 * own variables: one installs a log sink to count warnings, the other builds a scratch directory.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "logging/writer.h"
#include "project/project_stores.h"
#include "project_forms.h"

namespace {

namespace qj = quorvane::json;
namespace pf = project_forms;
using namespace quorvane::project;

template <class T>
using Cases = std::vector<pf::Case<T>>;

// Members of an entry without the surrounding braces, so a case can close it as it is or first
// append a kind. The path carries a backslash, quotes and a non-ASCII letter, which have to
// survive escaping.
const std::string k_entry =
    R"("path":"C:\\a \"b\" é","name":"n","thumbnail":"","last_opened":5,"width":1,"height":2)";

TEST(RecentFiles, ReadsTheStoredList) {
  // An empty second string stands for input that must be read. Left out, kind falls back to image,
  // yet an explicit null is refused. In the array form the first six elements are enough, while
  // one is too few and eight are too many. The limit of the 32-bit width is tested from both
  // sides: 4294967295 fits and 4294967296 does not.
  pf::run<std::vector<RecentFile>>(
      Cases<std::vector<RecentFile>>{
          {"[]", ""},
          {"{}", "invalid type: map, expected a sequence"},
          {"null", "invalid type: null, expected a sequence"},
          {"[{" + k_entry + "}]", "", "", "", "",
           [](const std::vector<RecentFile>& l) { EXPECT_EQ(l[0].kind, RecentFileKind::image); }},
          {"[{" + k_entry + R"(,"kind":{"project":null}}])", "", "", "", "",
           [](const std::vector<RecentFile>& l) { EXPECT_EQ(l[0].kind, RecentFileKind::project); }},
          {"[{" + k_entry + R"(,"kind":"Project"}])",
           "unknown variant `Project`, expected `image` or `project`"},
          {"[{" + k_entry + R"(,"kind":null}])", "invalid type: null, expected string or map"},
          {R"([{"path":"p"}])", "missing field `name`"},
          {R"([["p","n","t",1,2,3,"project",0]])",
           "invalid length 8, expected fewer elements in array"},
          {R"([["p"]])", "invalid length 1, expected struct RecentFile with 7 elements"},
          {R"([["p","n","t",18446744073709551615,4294967295,0]])", ""},
          {R"([["p","n","t",12.5,1,1]])", "invalid type: floating point `12.5`, expected u64"},
          {R"([["p","n","t",-1,1,1]])", "invalid value: integer `-1`, expected u64"},
          {R"([["p","n","t",1,4294967296,1]])",
           "invalid value: integer `4294967296`, expected u32"},
      },
      pf::values);
  EXPECT_FALSE(deserialize_recent_file_entry(*qj::parse("[1]")).has_value());
}

TEST(RecentFiles, WritesEntriesInKeyOrder) {
  EXPECT_EQ(qj::to_text(recent_files_to_json({})), "[]");
  const std::vector<RecentFile> list = {
      {"C:\\a \"b\" é", "n", "", 5, 1, 2, RecentFileKind::project}, {"p", "m", "t", 1, 0, 0}};
  const qj::Value v = recent_files_to_json(list);
  EXPECT_EQ(
      qj::to_text(v[0]),
      R"({"height":2,"kind":"project","last_opened":5,"name":"n","path":"C:\\a \"b\" é","thumbnail":"","width":1})");
  EXPECT_EQ(deserialize_recent_file(v), list);
}

TEST(StockSearch, WritesThePresentFilters) {
  EXPECT_EQ(qj::to_text(serialize_stock_search_filters({})), "{}");
  EXPECT_EQ(qj::to_text(serialize_stock_search_filters({.minHeight = 720})),
            R"({"minHeight":720})");
  const StockSearchFilters all{"popular", true, 1, 2, "horizontal", "red", "film"};
  EXPECT_EQ(
      qj::to_text(serialize_stock_search_filters(all)),
      R"({"color":"red","editorsChoice":true,"minHeight":2,"minWidth":1,"order":"popular","orientation":"horizontal","videoType":"film"})");
  EXPECT_EQ(qj::to_text(serialize_stock_media_kind(StockMediaKind::video)), R"("video")");
}

TEST(PresetFiles, ReadBothShapes) {
  // The record may be an object or an array of one element, so in [[]] the outer array is the
  // record and the inner one its presets. That is also why [] fails: it is a record of length 0,
  // not an empty preset list. Unknown members such as version are skipped.
  pf::run<BuiltinFile>(
      Cases<BuiltinFile>{
          {R"({"presets":[],"version":2})", ""},
          {"[[]]", ""},
          {"[]", "invalid length 0, expected struct BuiltinFile with 1 element"},
          {"true", "invalid type: boolean `true`, expected struct BuiltinFile"},
          {"{}", "missing field `presets`"},
      },
      pf::all);
  EXPECT_FALSE(deserialize_builtin_file(R"({"presets":[]} x)").has_value());
  // A repeated key is an error; the later value does not replace the earlier one.
  EXPECT_FALSE(deserialize_builtin_file(R"({"presets":[],"presets":[]})").has_value());

  EXPECT_EQ(presets_from_file_text("f.json", "[]").value().size(), 0u);
  EXPECT_EQ(presets_from_file_text("f.json", R"([{"id":"a"}])").value().size(), 1u);
  // An object without presets is reported with the error of the attempt to read it as an array,
  // hence the complaint about a map at column 1.
  auto items = presets_from_file_text("f.json", R"({"items": []})");
  ASSERT_FALSE(items.has_value());
  EXPECT_EQ(items.error(),
            "Failed to parse f.json: not a preset array or {\"presets\": [...]}: invalid type: "
            "map, expected a sequence at line 1 column 1");

  auto capture = std::make_shared<quorvane::logging::CaptureSink>();
  // The sink must be in place before the catalogs are read, since the checks below count what
  // those reads log. A filter at info lets warnings through.
  quorvane::logging::install_single_sink(capture, *quorvane::logging::Filter::parse("info"));
  const auto joined = read_builtin_catalogs(R"({"presets":[1,2]})", R"({"presets":[3]})");
  EXPECT_EQ(qj::to_text(qj::Value(joined)), "[1,2,3]");
  EXPECT_TRUE(capture->records().empty());
  // Either catalogue unreadable: no built-in presets at all, and the warning each time.
  EXPECT_TRUE(read_builtin_catalogs(R"({"presets":[1,2]})", "{").empty());
  // A bare array counts as unreadable here, although presets_from_file_text accepts one.
  EXPECT_TRUE(read_builtin_catalogs("[]", R"({"presets":[3]})").empty());
  const auto warnings =
      capture->with_message("failed to parse bundled preset catalogs — gallery will be empty");
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0].target, "quorvane::presets");
  EXPECT_EQ(warnings[0].level, quorvane::logging::Level::warn);
  quorvane::logging::install_pipeline(nullptr);
}

TEST(PresetFiles, ImportReadsOnlyBoundedRegularFiles) {
  // The process id keeps runs that share the temporary directory apart.
  const auto dir =
      std::filesystem::temp_directory_path() / ("qv-presets-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string file = (dir / "p.json").string(), fifo = (dir / "fifo").string(),
                    big = (dir / "big.json").string(), latin = (dir / "latin.json").string();
  std::ofstream(file) << R"({"presets":[{"id":"x"}]})";
  std::ofstream(latin) << "[\"\xE9\"]";
  // Opening a FIFO for reading normally blocks until a writer appears, so the import has to turn
  // it away without waiting.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::ofstream(big).put('[');
  // One byte over the limit is the smallest size that must be refused.
  std::filesystem::resize_file(big, k_preset_file_limit + 1);
  EXPECT_EQ(import_presets_file(file).value().size(), 1u);
  // A hand-edited file saved with a byte order mark, in both shapes.
  for (const char* text :
       {"\xEF\xBB\xBF{\"presets\":[{\"id\":\"x\"}]}", "\xEF\xBB\xBF [{\"id\":\"x\"}]"}) {
    const std::string marked = (dir / "marked.json").string();
    std::ofstream(marked) << text;
    auto r = import_presets_file(marked);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->size(), 1u);
  }
  const std::vector<std::pair<std::string, std::string>> refused = {
      {fifo, "not a regular file"},
      {"/dev/zero", "not a regular file"},
      {dir.string(), "not a regular file"},
      {big, "file is larger than 64 MiB"},
      {latin, "stream did not contain valid UTF-8"},
      {(dir / "none").string(), "No such file or directory"},
      // The system would stop at the NUL byte and read p.json, a file the path does not name.
      {file + std::string(1, '\0') + ".png", "file name contained an unexpected NUL byte"},
  };
  for (const auto& [path, reason] : refused) {
    auto r = import_presets_file(path);
    ASSERT_FALSE(r.has_value()) << path;
    EXPECT_EQ(r.error(), "Failed to read " + path + ": " + reason);
  }
  std::filesystem::remove_all(dir);
}

TEST(AssetMetaList, ReadsFromEntryText) {
  const std::string six =
      R"({"assetId":"a","filename":"f","mime":"m","width":0,"height":0,"byteLen":4294967296)";
  // A null warning reads as none, whereas a null relatedAssetIds is refused below.
  auto ok = deserialize_asset_meta_list("[" + six + R"(,"warning":null}])");
  ASSERT_TRUE(ok.has_value()) << ok.error();
  EXPECT_EQ((*ok)[0].byteLen, 4294967296u);
  EXPECT_TRUE((*ok)[0].relatedAssetIds.empty() && !(*ok)[0].warning);
  struct Case {
    std::string text, error;
  };
  // Columns count from 1 and point at where reading stopped: in the first text column 18 is the
  // bracket that closes the inner array, and in the fifth column 75 is the last digit of -1.
  for (const Case& c : std::vector<Case>{
           {R"([["a","f","m",1,1]])",
            "invalid length 5, expected struct AssetMeta with 10 elements at line 1 column 18"},
           {"[" + six + R"(,"relatedAssetIds":null}])",
            "invalid type: null, expected a sequence at line 1 column 106"},
           {"[" + six + R"(,"modelAnimations":[[0,"x","2"]]}])",
            "invalid type: string \"2\", expected f32 at line 1 column 113"},
           {"{}", "invalid type: map, expected a sequence at line 1 column 1"},
           {R"([{"assetId":"a","filename":"f","mime":"m","width":0,"height":0,"byteLen":-1}])",
            "invalid value: integer `-1`, expected usize at line 1 column 75"},
           {R"([["a","f","m",0,0,1.5]])",
            "invalid type: floating point `1.5`, expected usize at line 1 column 21"},
       }) {
    auto r = deserialize_asset_meta_list(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST(AudioAnalysis, WritesRecordsWithShortFloats) {
  std::string out;
  qj::TextOutput text(out);
  // The three writers append to the same string with nothing in between. A 32-bit 0.1 is written
  // in its short form, not widened to 0.10000000149011612, and NaN becomes null.
  write_audio_onset({1.5, 0.25f}, text);
  write_audio_beat({2.0, 0.1f, 0}, text);
  write_tempo_candidate({120.0, 0.5f, std::numeric_limits<float>::quiet_NaN(), 1.0f, 3}, text);
  EXPECT_EQ(out, R"({"time":1.5,"strength":0.25})"
                 R"({"time":2.0,"strength":0.1,"index":0})"
                 R"({"bpm":120.0,"confidence":0.5,"support":null,"coverage":1.0,"windows":3})");
}

}  // namespace
