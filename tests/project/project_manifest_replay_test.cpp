// The manifest fuzz target's oracle over a seed corpus and a bounded, seeded mutation run of
// it (byte flips, truncations, duplicated keys, deep nesting, changed numbers), for builds without
// libFuzzer.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

#include "fuzz/project_manifest_oracle.h"
#include "test_paths.h"

namespace {

using quorvane::project::parse_project_document;

std::string fixture(const std::string& name) {
  std::ifstream in(std::string(QV_PROJECT_FIXTURES) + "/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> corpus() {
  std::vector<std::string> c;
  for (const char* name : {"full_project.compact.json", "full_project.indented.json",
                           "required_only.compact.json", "required_only.indented.json"})
    c.push_back(fixture(name));
  const std::string minimal = c[2];
  const std::string head = minimal.substr(0, minimal.size() - 1);
  for (const std::string more :
       {R"(,"audio":{"source":"file","beatSettings":{"bpm":1e39}})",
        R"(,"canvas":{"previewQuality":1e400})", R"(,"masks":{"a":"1","a":"2"})",
        R"(,"masks":null)", R"(,"exportSettings":null,"thumbnail":null)",
        R"(,"controlInput":[null,9000,true])", R"(,"items":[{"kind":"nope"}])", R"(,"x":[[[[]]]])"})
    c.push_back(head + more + "}");
  // A group nested in a group, and one in a mask, rendered as local output: the flag is not
  // written, so the document reads back with it off.
  std::string local = minimal;
  const std::string group = R"({"kind":"group","id":"g","name":"G","enabled":true,"order":0,)"
                            R"("renderLocalOutput":true,"children":[]})";
  local.replace(local.find(R"("items":[])"), 10,
                R"("items":[{"kind":"group","id":"o","name":"O","enabled":true,"order":0,)"
                R"("renderLocalOutput":true,"mask":{"id":"m","children":[)" + group +
                    R"(]},"children":[)" + group + "]}]");
  c.push_back(local);
  for (const std::string& other :
       std::vector<std::string>{"", "{}", "[]", "null", "\xEF\xBB\xBF{}", "{\"version\":2}",
                                std::string(200, '['), minimal + " x", "[\"1\",\"p\"]"})
    c.push_back(other);
  return c;
}

std::string mutate(const std::string& seed, std::mt19937_64& rng) {
  std::string s = seed;
  auto pick = [&](size_t n) { return n ? static_cast<size_t>(rng() % n) : 0; };
  switch (rng() % 7) {
    case 5:    // digits changed: numbers move, beyond their ranges now and then
    case 6: {  // or grow: 1e39 in a 32-bit member, 256 in an 8-bit one
      for (int tries = 0; tries < 64 && !s.empty(); ++tries) {
        const size_t at = pick(s.size());
        if (s[at] < '0' || s[at] > '9') continue;
        if (rng() % 2)
          s[at] = static_cast<char>('0' + rng() % 10);
        else
          s.insert(at, rng() % 2 ? "99" : "e3");
        break;
      }
      break;
    }
    case 0:  // byte flips
      for (int i = 0, n = 1 + static_cast<int>(rng() % 4); i < n && !s.empty(); ++i)
        s[pick(s.size())] ^= static_cast<char>(1u << (rng() % 8));
      break;
    case 1:  // truncation
      s.resize(pick(s.size() + 1));
      break;
    case 2: {  // a key given twice
      const size_t q = s.find("\":", pick(s.size()));
      const size_t k = q == std::string::npos ? std::string::npos : s.rfind('"', q - 1);
      const size_t end = q == std::string::npos ? q : s.find_first_of(",}", q);
      if (k != std::string::npos && end != std::string::npos)
        s.insert(end, "," + s.substr(k, end - k));
      break;
    }
    case 3: {  // deep nesting at a value position
      const size_t at = s.find(':', pick(s.size()));
      const size_t depth = 100 + pick(100);
      if (at != std::string::npos) s.insert(at + 1, std::string(depth, '['));
      break;
    }
    default: {  // a span copied elsewhere
      if (s.empty()) break;
      const size_t from = pick(s.size()), len = pick(std::min<size_t>(64, s.size() - from));
      s.insert(pick(s.size()), s.substr(from, len));
    }
  }
  return s;
}

TEST(ManifestOracle, HoldsOverTheSeedCorpus) {
  for (const std::string& seed : corpus()) EXPECT_EQ(manifest_oracle::check(seed), "") << seed;
}

TEST(ManifestOracle, HoldsOverSeededMutations) {
  std::mt19937_64 rng(20261219);
  const auto seeds = corpus();
  int read = 0;
  for (int i = 0; i < 3000; ++i) {
    const std::string input = mutate(seeds[rng() % seeds.size()], rng);
    const std::string failure = manifest_oracle::check(input);
    ASSERT_EQ(failure, "") << "mutation " << i << ":\n" << input;
    read += parse_project_document(input).has_value();
  }
  // The run reaches the writers, not only the readers' errors.
  EXPECT_GT(read, 300);
}

}  // namespace
