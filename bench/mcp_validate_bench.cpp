// deps: qv_mcp
// Checking a call's parameters, with the input schema compiled on every call, for
// `generate_creative_asset` (the largest nested input): validate_tool_params against ajv
// (Node, draft 2020-12) compiling and validating the same schema per call. The ajv side runs
// as a child `node` process (QV_NODE, else node on PATH) running mcp_validate/ajv_side.mjs
// with ajv from tests/mcp; its figure is the mean time per call inside Node (one Ajv
// instance, the schema compiled afresh each call), reported through manual time.
// QV_BENCH_SMOKE=1 runs a few calls only.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "mcp/catalogue.h"

extern char** environ;

namespace {

using quorvane::json::Value;

const Value& params() {
  static const Value p = Value::parse(R"({
    "input": {"operation": "image_generate", "modelId": "flux-dev", "prompt": "A lighthouse at dusk, volumetric fog",
              "width": 1024, "height": 768, "numImages": 2, "seed": 42, "negativePrompt": "blurry",
              "numInferenceSteps": 28, "guidanceScale": 3.5, "aspectRatio": "4:3"},
    "maxCredits": 200, "operationId": "op-1", "expectedRevision": 7})");
  return p;
}

bool smoke() { return std::getenv("QV_BENCH_SMOKE") != nullptr; }

void BM_ValidateToolParams(benchmark::State& state) {
  (void)quorvane::mcp::tool_catalogue();  // read once per process, before timing
  for (auto _ : state) {
    auto r = quorvane::mcp::validate_tool_params("generate_creative_asset", params());
    if (!r) {
      state.SkipWithError(r.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ValidateToolParams)->Unit(benchmark::kMicrosecond);

// The checkout: CMAKE_HOME_DIRECTORY of the build tree (the binary is <tree>/bench/<binary>).
std::filesystem::path source_dir() {
  std::error_code ec;
  auto tree = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path().parent_path();
  std::ifstream cache(tree / "CMakeCache.txt");
  const std::string key = "CMAKE_HOME_DIRECTORY:INTERNAL=";
  for (std::string line; std::getline(cache, line);) {
    if (line.starts_with(key)) return line.substr(key.size());
  }
  return {};
}

// Runs node with the script, the schema and params on its standard input; its answer text.
std::string run_ajv(size_t calls) {
  std::filesystem::path script = source_dir() / "bench" / "mcp_validate" / "ajv_side.mjs";
  const char* node = std::getenv("QV_NODE");
  std::string node_path = node ? node : "node";
  char in_template[] = "/tmp/qv-mcp-bench-in-XXXXXX";
  char out_template[] = "/tmp/qv-mcp-bench-out-XXXXXX";
  int in = mkstemp(in_template);
  int out = mkstemp(out_template);
  if (in < 0 || out < 0) return "";
  const Value& tool_schema = quorvane::mcp::find_tool_by_method("generate_creative_asset")->input_schema;
  std::string input = Value{{"schema", tool_schema}, {"params", params()}}.dump();
  bool written = write(in, input.data(), input.size()) == static_cast<ssize_t>(input.size());
  lseek(in, 0, SEEK_SET);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in, 0);
  posix_spawn_file_actions_adddup2(&actions, out, 1);
  std::string calls_text = std::to_string(calls);
  std::string script_text = script.string();
  char* argv[] = {node_path.data(), script_text.data(), calls_text.data(), nullptr};
  pid_t pid = -1;
  int spawned = written ? posix_spawnp(&pid, node_path.c_str(), &actions, nullptr, argv, environ) : -1;
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  if (spawned == 0) waitpid(pid, &status, 0);
  std::string text;
  char buf[4096];
  lseek(out, 0, SEEK_SET);
  for (ssize_t n; (n = read(out, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  close(in);
  close(out);
  unlink(in_template);
  unlink(out_template);
  return spawned == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? text : "";
}

void BM_AjvCompileAndValidate(benchmark::State& state) {
  const size_t calls = smoke() ? 20 : 20000;
  for (auto _ : state) {
    std::string answer = run_ajv(calls);
    Value result = Value::parse(answer, nullptr, false);
    if (result.is_discarded() || !result.contains("nsPerCall") || result["valid"] != true) {
      state.SkipWithError(("ajv run failed: " + answer).c_str());
      return;
    }
    state.SetIterationTime(result["nsPerCall"].get<double>() * 1e-9);
  }
  state.counters["calls"] = static_cast<double>(calls);
}
BENCHMARK(BM_AjvCompileAndValidate)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);

}  // namespace
