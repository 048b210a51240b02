// Re-checks our WebGPU declarations against the debug information of the library itself:
// every record's size and every member's offset as pahole reads them from its DWARF data.
#include <gtest/gtest.h>

#include <cstddef>
#include <map>
#include <sstream>
#include <string>

#include "gpu/webgpu_api.h"
#include "platform/process.h"
#include "test_paths.h"

namespace quorvane::gpu::wgpu {
namespace {

struct Layout {
  size_t size = 0;
  std::map<std::string, size_t> offsets;
};

// pahole's view of `cimport.struct_WGPU<record>` in the library.
Layout library_layout(const std::string& record) {
  auto run = platform::run_process(
      {"pahole", "-C", "cimport.struct_WGPU" + record, QV_WEBGPU_LIBRARY_PATH});
  Layout out;
  if (!run) {
    ADD_FAILURE() << "pahole: " << run.error();
    return out;
  }
  // Member lines end in "/*  offset  size */"; the record's size is in "/* size: N, ...".
  std::istringstream lines(run->stdout_text);
  std::string line;
  while (std::getline(lines, line)) {
    if (auto at = line.find("/* size: "); at != std::string::npos) {
      out.size = std::stoul(line.substr(at + 9));
      continue;
    }
    const auto semi = line.find(';');
    const auto open = line.find("/*", semi == std::string::npos ? 0 : semi);
    if (semi == std::string::npos || open == std::string::npos) continue;
    // The member name is the last word before ';' (ahead of any attribute).
    std::string decl = line.substr(0, semi);
    if (auto attr = decl.find(" __attribute__"); attr != std::string::npos) decl.resize(attr);
    const auto name_start = decl.find_last_of(" \t*") + 1;
    std::istringstream nums(line.substr(open + 2));
    size_t offset = 0;
    if (nums >> offset) out.offsets[decl.substr(name_start)] = offset;
  }
  return out;
}

TEST(WebGpuLayout, DeclarationsMatchTheLibrarysDebugInformation) {
  std::map<std::string, Layout> ours;
#define QV_RECORD(record, bytes) ours[#record].size = sizeof(WGPU##record);
#define QV_MEMBER(record, name, offset) ours[#record].offsets[#name] = offsetof(WGPU##record, name);
  QV_WGPU_RECORDS(QV_RECORD)
  QV_WGPU_MEMBERS(QV_MEMBER)
  QV_WGPU_RENDER_RECORDS(QV_RECORD)
  QV_WGPU_RENDER_MEMBERS(QV_MEMBER)
#undef QV_RECORD
#undef QV_MEMBER
  for (const auto& [record, layout] : ours) {
    const Layout lib = library_layout(record);
    ASSERT_GT(lib.size, 0u) << "pahole does not know WGPU" << record;
    EXPECT_EQ(layout.size, lib.size) << "size of WGPU" << record;
    // Every member of the library's record is declared, at the same offset.
    EXPECT_EQ(layout.offsets, lib.offsets) << "members of WGPU" << record;
  }
}

}  // namespace
}  // namespace quorvane::gpu::wgpu
