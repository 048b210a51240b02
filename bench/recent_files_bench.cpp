// deps: qv_commands
// Adding a project archive to the recent-files list against `unzip -p archive manifest.json`
// on the same 1 GB archive: both read the central directory and the manifest only. The
// archive's 1 GB entry is a hole in the file (no disk space, same layout as a written one);
// the document carries its thumbnail, so no image is decoded. Each side reports the bytes it
// read per iteration ("read_bytes": the process's rchar for ours, the child's for unzip).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "../tests/support/sparse_zip.h"
#include "bench_support.h"
#include "commands/recent/recent_files.h"
#include "project/manifest_peek.h"

extern char** environ;

namespace {

namespace sz = quorvane::testing::sparse_zip;
namespace rc = quorvane::commands::recent;

struct Setup {
  std::filesystem::path dir;
  std::filesystem::path archive;
  std::filesystem::path store;
  Setup() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qvbench-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    archive = dir / "large.qvane";
    store = dir / "recent-files.json";
    // A thumbnail of about 24 KB, as a document written by the editor carries.
    const std::string thumbnail = "data:image/jpeg;base64," + std::string(24000, 'A');
    const std::string doc =
        R"({"version":"1","id":"p","name":"large","createdAt":"","updatedAt":"",)"
        R"("thumbnail":")" + thumbnail + R"(",)"
        R"("media":{"primary":{"type":"video","referenceType":"embedded","filename":"big.mp4",)"
        R"("mimeType":"video/mp4","dimensions":{"width":1920,"height":1080}}},)"
        R"("canvas":{},"items":[],"animation":{"enabled":false}})";
    const uint64_t big = quorvane::bench::smoke() ? (16ull << 20) : (1ull << 30);
    sz::write(archive, {{"manifest.json", doc}, {"media/sources/big.bin", "", big}});
  }
  ~Setup() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

void BM_AddRecentProject(benchmark::State& state) {
  auto& s = setup();
  rc::RecentFilesContext context{
      .open_store = [&] { return quorvane::platform::KvStore::open_at(s.store); },
      .now_seconds = [] { return uint64_t{1}; }};
  uint64_t read = 0;
  for (auto _ : state) {
    const uint64_t before = sz::process_read_bytes();
    auto added = rc::add_recent_project(context, s.archive.string(), std::nullopt);
    read += sz::process_read_bytes() - before;
    if (!added) state.SkipWithError(added.error().c_str());
  }
  state.counters["read_bytes"] =
      benchmark::Counter(static_cast<double>(read), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_AddRecentProject)->Unit(benchmark::kMillisecond);

void BM_ReadRecentProjectInfo(benchmark::State& state) {
  auto& s = setup();
  for (auto _ : state) {
    auto doc = quorvane::project::read_recent_project_info(s.archive);
    if (!doc) state.SkipWithError(doc.error().c_str());
    benchmark::DoNotOptimize(doc);
  }
}
BENCHMARK(BM_ReadRecentProjectInfo)->Unit(benchmark::kMillisecond);

// rchar of a finished child, from its /proc entry before it is reaped.
uint64_t child_read_bytes(pid_t pid) {
  siginfo_t info{};
  ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
  std::ifstream in("/proc/" + std::to_string(pid) + "/io");
  std::string key;
  uint64_t value = 0;
  while (in >> key >> value) {
    if (key == "rchar:") return value;
  }
  return 0;
}

void BM_UnzipManifest(benchmark::State& state) {
  auto& s = setup();
  const std::string archive = s.archive.string();
  uint64_t read = 0;
  for (auto _ : state) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>("unzip"), const_cast<char*>("-p"),
                    const_cast<char*>(archive.c_str()), const_cast<char*>("manifest.json"),
                    nullptr};
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, "unzip", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
      state.SkipWithError("unzip could not be started");
      break;
    }
    read += child_read_bytes(pid);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("unzip failed");
  }
  state.counters["read_bytes"] =
      benchmark::Counter(static_cast<double>(read), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_UnzipManifest)->Unit(benchmark::kMillisecond);

}  // namespace
