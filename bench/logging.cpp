// deps: qv_logging
// The cost of logging on the calling thread: an event the filter rejects, an event written
// to the daily file (formatted here, queued for the writer thread), the editor's console and
// file pair, and disabled render telemetry.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>
#include <filesystem>

#include "logging/init.h"
#include "logging/perf.h"
#include "logging/writer.h"

namespace {

using namespace quorvane::logging;

std::filesystem::path bench_dir() {
  // Made on the first call and kept for the process, so the file writers share one folder and
  // `main` removes that same one. `mkdtemp` replaces the X's in place, which is why the template
  // is a mutable string.
  static std::filesystem::path dir = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qvbench-log-XXXXXX").string();
    return std::filesystem::path(::mkdtemp(tmpl.data()));
  }();
  return dir;
}

std::shared_ptr<NonBlockingWriter> file_writer() {
  auto out = DailyFileWriter::create({.dir = bench_dir()});
  if (!out) std::abort();
  return std::make_shared<NonBlockingWriter>(std::move(*out));
}

void BM_FilteredOutEvent(benchmark::State& state) {
  install_single_sink(std::make_shared<FileSink>(file_writer()), default_filter());
  std::uint64_t n = 0;
  for (auto _ : state) {
    QV_DEBUG("quorvane::renderer", "layer walked", {"layer", n}, {"elapsed_ms", 1.5});
    benchmark::DoNotOptimize(++n);
  }
}
BENCHMARK(BM_FilteredOutEvent);

void BM_DisabledRenderTelemetry(benchmark::State& state) {
  install_single_sink(std::make_shared<FileSink>(file_writer()), default_filter());
  for (auto _ : state) record_bare_composite_time(PerfDuration{0, 1000});
}
BENCHMARK(BM_DisabledRenderTelemetry);

void BM_EmittedToFile(benchmark::State& state) {
  // Kept in a local as well as in the sink, so the same writer can be asked for its count and
  // waited on after the loop.
  auto writer = file_writer();
  install_single_sink(std::make_shared<FileSink>(writer), default_filter());
  std::uint64_t n = 0;
  for (auto _ : state) {
    QV_INFO("quorvane::renderer", "frame rendered", {"frame", n++}, {"elapsed_ms", 16},
            {"label", "main"});
  }
  state.counters["dropped"] = static_cast<double>(writer->dropped());
  // Waiting for the queue comes after the timed loop, so the figure covers the calling thread's
  // share and not the backlog.
  writer->wait_idle();
}
BENCHMARK(BM_EmittedToFile);

void BM_EmittedToConsoleAndFile(benchmark::State& state) {
  auto writer = file_writer();
  // Console output goes to the null device, so no terminal's speed enters the figure.
  int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  auto p = std::make_shared<Pipeline>();
  p->sinks.push_back({default_filter(), std::make_shared<ConsoleSink>(devnull, false)});
  p->sinks.push_back({default_filter(), std::make_shared<FileSink>(writer)});
  install_pipeline(p);
  std::uint64_t n = 0;
  for (auto _ : state) {
    QV_INFO("quorvane::renderer", "frame rendered", {"frame", n++}, {"elapsed_ms", 16},
            {"label", "main"});
  }
  state.counters["dropped"] = static_cast<double>(writer->dropped());
  writer->wait_idle();
  // Uninstalled before the descriptor is closed, otherwise a later event could reach a console
  // sink whose descriptor number is closed or reused.
  install_pipeline(nullptr);
  ::close(devnull);
}
BENCHMARK(BM_EmittedToConsoleAndFile);

}  // namespace

// Written out instead of `BENCHMARK_MAIN()` because the folder has to be removed after the last
// benchmark.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The last sinks end (their writers drain and stop) before their folder is removed.
  install_pipeline(nullptr);
  std::error_code ec;
  // With the error code overload a failed removal does not throw, and the exit status stays 0. If
  // no benchmark asked for the folder, this call creates it and removes it at once.
  std::filesystem::remove_all(bench_dir(), ec);
  return 0;
}
