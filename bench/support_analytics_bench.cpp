// deps: qv_commands qv_product_analytics
// Product analytics and support, side by side with the plain tools doing the same work:
// - BM_RecordCollectionEvent: one `record_collection_event` (append, limits, persist through
//   a pending file, fsync and rename) into a queue held near its 1,000-event and 1 MiB limits;
//   against BM_AtomicWriteQueueBytes, `base::atomic_write_file` of the same queue text.
//   Goal: within 1.3x.
// - BM_SupportBundle: `support_bundle_write_worker` of a project whose layers link about
//   100 MiB of generated media files (the files read, one ZIP in memory at Deflate level 6,
//   written through a temporary file); against BM_ZipCommand, Debian's `zip -q -r -6` over
//   the same files. Goal: within 1.2x.
// - BM_AttachmentDigests: `check_support_upload` (names, categories, SHA-256) of 20 MiB of
//   attachments in ten files; against BM_Sha256sumCommand, `sha256sum` of the same ten files.
//   Goal: within 1.1x.
// Smoke mode (scripts/bench --smoke) shrinks the inputs and runs each once.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "base/atomic_file.h"
#include "bench_support.h"
#include "commands/support/support_bundle.h"
#include "commands/support/support_ticket.h"
#include "platform/process.h"
#include "product_analytics/collection.h"

namespace {

namespace fs = std::filesystem;
namespace pa = quorvane::product_analytics;
namespace support = quorvane::commands::support;
namespace qb = quorvane::bench;

constexpr const char* kRevision = "5d1f2e3a-4b5c-4d6e-8f70-8192a3b4c5d6";

fs::path bench_dir(const std::string& name) {
  const fs::path dir = fs::temp_directory_path() / ("qv-support-bench-" + std::to_string(::getpid())) / name;
  fs::create_directories(dir);
  return dir;
}

// Bytes that compress like real media does poorly, from a fixed linear congruential sequence
// with runs, so both ZIP writers do the same work.
std::string media_bytes(size_t size, uint32_t seed) {
  std::string out(size, '\0');
  uint32_t s = seed;
  for (size_t i = 0; i < size; ++i) {
    if (i % 64 == 0) s = s * 1664525u + 1013904223u;
    out[i] = static_cast<char>((s >> ((i % 4) * 8)) + (i % 64 < 16 ? 0 : i));
  }
  return out;
}

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// An active collection whose queue holds 999 events of about 1 KiB each.
struct NearFullQueue {
  pa::AnalyticsCollection c;
  NearFullQueue() {
    const fs::path dir = bench_dir("queue") / "product-analytics";
    fs::create_directories(dir);
    c.enabled = true;
    c.storage_dir = dir;
    c.session_id = kRevision;
    c.queue = pa::new_persisted_queue(std::nullopt, kRevision);
    const auto now = std::chrono::system_clock::now();
    for (int i = 0; i < 999; ++i) {
      pa::append_queued_event(*c.queue, pa::ProductEvent{quorvane::records::ProjectSavedProperties{true, false}},
                              kRevision, now);
      c.queue->events.back().app_version = std::string(qb::smoke() ? 10 : 700, 'v');
    }
    pa::apply_queue_limits(*c.queue, now);
  }
};

void BM_RecordCollectionEvent(benchmark::State& state) {
  NearFullQueue q;
  for (auto _ : state) {
    auto r = pa::record_collection_event(q.c, pa::ProductEvent{quorvane::records::ProjectSavedProperties{true, false}},
                                         std::chrono::system_clock::now());
    if (!r) return state.SkipWithError("record failed");
  }
  state.counters["events"] = static_cast<double>(q.c.queue->events.size());
}
BENCHMARK(BM_RecordCollectionEvent)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AtomicWriteQueueBytes(benchmark::State& state) {
  NearFullQueue q;
  (void)pa::record_collection_event(q.c, pa::ProductEvent{quorvane::records::ProjectSavedProperties{true, false}},
                                    std::chrono::system_clock::now());
  const std::string text = pa::serialize_persisted_queue(*q.c.queue);
  const fs::path target = bench_dir("plain") / "queue.json";
  for (auto _ : state) {
    if (!quorvane::base::atomic_write_file(target, text)) return state.SkipWithError("write failed");
  }
  state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_AtomicWriteQueueBytes)->Unit(benchmark::kMillisecond)->UseRealTime();

// Ten generated media files of `total` bytes in all, under one folder.
struct MediaFolder {
  fs::path dir;
  std::vector<fs::path> files;
  MediaFolder(const std::string& name, size_t total, const std::string& prefix = {}) : dir(bench_dir(name)) {
    for (int i = 0; i < 10; ++i) {
      files.push_back(dir / ("clip" + std::to_string(i) + ".mp4"));
      write_file(files.back(), prefix + media_bytes(total / 10 - prefix.size(), 7 + i));
    }
  }
};

size_t bundle_media_bytes() { return qb::smoke() ? (1u << 20) : (100u << 20) - (64u << 10); }

void BM_SupportBundle(benchmark::State& state) {
  static const MediaFolder media("bundle-media", bundle_media_bytes());
  std::string items;
  for (const auto& f : media.files) {
    items += (items.empty() ? "" : ",") +
             std::string(R"({"kind":"effect","id":"v","type":"image","enabled":true,"parameters":{"videoPath":")") +
             f.string() + R"("},"order":0,"blendMode":null,"opacity":null})";
  }
  auto project = quorvane::project::parse_project_document(
      R"({"version":"1","id":"p","name":"demo","createdAt":"","updatedAt":"","media":{"primary":{"type":"image",)"
      R"("referenceType":"embedded","filename":"a.png","mimeType":"image/png","dimensions":{"width":2,"height":2}}},)"
      R"("canvas":{},"items":[)" +
      items + R"(],"animation":{"enabled":false}})");
  if (!project) return state.SkipWithError(project.error().c_str());
  const fs::path target = bench_dir("bundle-out") / "bundle.zip";
  const auto store = quorvane::assets::new_asset_store();
  for (auto _ : state) {
    support::SupportRequest r;
    r.project = &*project;
    r.selection = {.project = true, .logs = false, .media = true};
    r.assets = &store;
    auto written = support::support_bundle_write_worker(target, r);
    if (!written) return state.SkipWithError(written.error().c_str());
  }
}
BENCHMARK(BM_SupportBundle)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(qb::iterations(3));

void BM_ZipCommand(benchmark::State& state) {
  static const MediaFolder media("bundle-media", bundle_media_bytes());
  const fs::path target = bench_dir("zip-out") / "bundle.zip";
  for (auto _ : state) {
    fs::remove(target);
    auto r = quorvane::platform::run_process({"zip", "-q", "-r", "-6", target.string(), media.dir.string()}, {},
                                             std::chrono::minutes(10));
    if (!r || r->exit_code != 0) return state.SkipWithError("zip failed");
  }
}
BENCHMARK(BM_ZipCommand)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(qb::iterations(3));

size_t digest_bytes() { return qb::smoke() ? (1u << 20) : 20u << 20; }

const MediaFolder& digest_media() {
  static const MediaFolder media("digest-media", digest_bytes(), std::string("\x89PNG\r\n\x1a\n", 8));
  return media;
}

void BM_AttachmentDigests(benchmark::State& state) {
  std::vector<support::SupportFile> files;
  for (size_t i = 0; i < digest_media().files.size(); ++i) {
    std::ifstream in(digest_media().files[i], std::ios::binary);
    std::string name = std::to_string(i);
    name.insert(0, "m");
    name += ".png";
    files.push_back({std::move(name), std::string(std::istreambuf_iterator<char>(in), {})});
  }
  for (auto _ : state) {
    state.PauseTiming();
    auto copy = files;
    state.ResumeTiming();
    auto checked = support::check_support_upload(std::move(copy), {.media = true});
    if (!checked) return state.SkipWithError(checked.error().c_str());
    benchmark::DoNotOptimize(checked);
  }
}
BENCHMARK(BM_AttachmentDigests)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Sha256sumCommand(benchmark::State& state) {
  std::vector<std::string> argv = {"sha256sum"};
  for (const auto& f : digest_media().files) argv.push_back(f.string());
  for (auto _ : state) {
    auto r = quorvane::platform::run_process(argv, {}, std::chrono::minutes(5));
    if (!r || r->exit_code != 0) return state.SkipWithError("sha256sum failed");
  }
}
BENCHMARK(BM_Sha256sumCommand)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(fs::temp_directory_path() / ("qv-support-bench-" + std::to_string(::getpid())), ec);
  return 0;
}
