// Every fuzz target over every file of its corpus (seeds and kept regression inputs), in
// builds without libFuzzer. A target that finds a broken rule aborts, so a failure names
// the last "replaying" line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/replay/replay_table.h"

namespace {

namespace fs = std::filesystem;
using fuzz_replay::Entry;

class Replay : public testing::TestWithParam<Entry> {};

TEST_P(Replay, EveryCorpusFile) {
  const Entry& e = GetParam();
  ASSERT_TRUE(fs::is_directory(e.corpus)) << "no corpus folder " << e.corpus;
  std::vector<fs::path> files;
  for (const auto& f : fs::directory_iterator(e.corpus))
    if (f.is_regular_file()) files.push_back(f.path());
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty()) << "empty corpus " << e.corpus;
  for (const fs::path& f : files) {
    std::ifstream in(f, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
    std::fprintf(stderr, "replaying %s\n", f.c_str());
    EXPECT_EQ(e.one_input(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), 0)
        << f;
  }
}

INSTANTIATE_TEST_SUITE_P(Corpus, Replay, testing::ValuesIn(fuzz_replay::entries()),
                         [](const testing::TestParamInfo<Entry>& p) { return std::string(p.param.name); });

}  // namespace
