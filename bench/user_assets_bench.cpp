// deps: qv_commands
// The user asset library and model import, each side by side with a command-line tool:
//   - `list_user_assets` over a library of 10,000 assets, each "entry.json" holding a 192 px
//     thumbnail data URL, against `jq -c . user-assets/*/entry.json > /dev/null` and `cat` of
//     the same files (goals: faster than jq, within 3x of cat);
//   - importing a 200 MB GLB with four 4K textures in its BIN chunk against `sha256sum` of
//     the same file (the import hashes the images and the bundled model and copies the
//     buffers once; goal: within 3x).
// All sides read from the page cache (the first run warms it). Smoke runs use 100 assets
// and a small GLB.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "assets/asset_store.h"
#include "bench_support.h"
#include "commands/assets/asset_commands.h"
#include "commands/assets/model_import.h"
#include "commands/user_assets/user_assets.h"
#include "platform/process.h"
#include "records/status_records.h"

namespace {

namespace fs = std::filesystem;
namespace assets = quorvane::assets;
namespace user_assets = quorvane::commands::user_assets;
using quorvane::bench::smoke;

// Makes a new, uniquely named folder under TMPDIR, or under /tmp when that is unset or empty.
// mkdtemp replaces the six X characters in place, so the template must be a writable string and
// its final content is the path returned.
fs::path make_temp_dir(const char* name) {
  const char* tmp = std::getenv("TMPDIR");
  const fs::path base = tmp != nullptr && *tmp ? tmp : "/tmp";
  std::string tmpl = (base / name).string() + "-XXXXXX";
  return ::mkdtemp(tmpl.data());
}

// A stream that failed to open stays failed through the write, so the one test after it covers
// both cases. Binary mode matters because the GLB goes through here too.
void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// The generated library on disk, together with the services that point the listing at it. It owns
// `dir`: everything the tools and the listing read lies below it and goes away with the object.
struct Library {
  fs::path dir;
  user_assets::LibraryServices services;
  size_t count = smoke() ? 100 : 10000;

  Library() {
    dir = make_temp_dir("qv-user-assets-bench");
    // The env lookup below hands out `dir` as XDG_DATA_HOME, and shell() changes into the same
    // application folder, so the three places must agree on this layout.
    const fs::path root = dir / "com.quorvane.editor" / "user-assets";
    // Encoded once and shared by every entry, which keeps the setup of 10,000 entries down to
    // writing small files.
    const auto thumb = quorvane::commands::assets::encode_rgba_png(quorvane::bench::photo_like_frame(192, 128), 192, 128);
    const std::string url = "data:image/png;base64," + quorvane::commands::assets::base64_encode(*thumb);
    for (size_t i = 0; i < count; ++i) {
      quorvane::records::UserAsset a;
      char id[40];
      // Entry 255 becomes "000000ff-0000-4000-8000-000000000000": 36 characters and the
      // terminator, which fit in the 40 bytes. The padded index keeps the ids, and so the folders,
      // distinct.
      std::snprintf(id, sizeof id, "%08zx-0000-4000-8000-000000000000", i);
      a.id = id;
      a.title = "Photo " + std::to_string(i);
      a.kind = "image";
      a.filename = a.title + ".png";
      // One higher for each entry, so no two share a creation time.
      a.createdAt = 1700000000000ull + i;
      a.thumbnailUrl = url;
      fs::create_directories(root / a.id);
      write_file(root / a.id / "entry.json", quorvane::records::write_user_asset(a));
    }
    const std::string data = dir.string();
    // The lambda keeps its own copy of the path, since it is called long after this constructor's
    // locals are gone. Any other variable reads as unset, so the caller's environment does not
    // reach the listing through this lookup.
    services.env = [data](std::string_view name) -> std::optional<std::string> {
      if (name == "XDG_DATA_HOME") return data;
      return std::nullopt;
    };
  }
  // The error_code overload reports a failed removal without throwing, which a destructor must not
  // do.
  ~Library() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  // Changing folder first lets the glob expand to short relative paths: 59 characters each, about
  // 600 KB of arguments for 10,000 entries. With `&&` a failed cd gives a nonzero exit, which
  // run_tool reports.
  std::string shell(std::string_view tool) const {
    return "cd '" + (dir / "com.quorvane.editor").string() + "' && " + std::string(tool) +
           " user-assets/*/entry.json > /dev/null";
  }
};

// Built on the first call, not at program start, so a filtered run that needs no library does not
// pay for one. Callers fetch it before their timing loop to keep the setup untimed.
Library& library() {
  static Library l;
  return l;
}

void BM_ListUserAssets(benchmark::State& state) {
  Library& l = library();
  for (auto _ : state) {
    auto list = user_assets::list_user_assets(l.services);
    // An empty listing could still count as success, so the size is checked as well: at least 100
    // per asset, or 1,000,000 for the full library.
    if (!list || list->size() < l.count * 100) {
      state.SkipWithError("listing failed");
      break;
    }
    benchmark::DoNotOptimize(list);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * l.count));
}

void run_tool(benchmark::State& state, std::string_view tool) {
  Library& l = library();
  for (auto _ : state) {
    // The glob and the redirection need a shell, so its start and the expansion of the paths are
    // part of the measured time.
    auto run = quorvane::platform::run_process({"/bin/sh", "-c", l.shell(tool)});
    if (!run || run->exit_code != 0) {
      state.SkipWithError("the tool failed");
      break;
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * l.count));
}
void BM_JqEntries(benchmark::State& state) { run_tool(state, "jq -c ."); }
void BM_CatEntries(benchmark::State& state) { run_tool(state, "cat"); }

// Appends the low 32 bits with the lowest byte first, as GLB requires: 0x0102 is written as 02 01
// 00 00. Higher bits are dropped, so lengths must stay below 4 GiB.
void put_u32(std::string& out, uint64_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}

struct Model {
  fs::path dir;
  fs::path file;
  uint64_t bytes = 0;

  Model() {
    dir = make_temp_dir("qv-model-import-bench");
    file = dir / "model.glb";
    const uint32_t side = smoke() ? 256 : 4096;
    const uint64_t total_target = smoke() ? (uint64_t{4} << 20) : (uint64_t{200} << 20);
    std::string bin;
    std::string views = "[";
    std::string images = "[";
    for (unsigned t = 0; t < 4; ++t) {
      auto png = quorvane::commands::assets::encode_rgba_png(quorvane::bench::photo_like_frame(side, side, 20 + t), side, side);
      while (bin.size() % 4 != 0) bin.push_back('\0');
      // The offset is read after the padding and before the image is appended, so it is exactly
      // where the image starts. If the first PNG has 1001 bytes, the second starts at 1004, while
      // the first view's length stays 1001.
      views += (t ? "," : "") + std::string(R"({"buffer":0,"byteOffset":)") +
               std::to_string(bin.size()) + R"(,"byteLength":)" + std::to_string(png->size()) + "}";
      images += (t ? "," : "") + std::string(R"({"bufferView":)") + std::to_string(t) +
                R"(,"mimeType":"image/png"})";
      bin.append(reinterpret_cast<const char*>(png->data()), png->size());
    }
    while (bin.size() % 4 != 0) bin.push_back('\0');
    // The rest is vertex data.
    const uint64_t vertex_bytes = total_target > bin.size() ? total_target - bin.size() : 0;
    // This fifth view covers the filler that brings the chunk up to the target size. The images
    // are padded and the target is a multiple of 4, so the filler leaves the chunk aligned.
    views += R"(,{"buffer":0,"byteOffset":)" + std::to_string(bin.size()) + R"(,"byteLength":)" +
             std::to_string(vertex_bytes) + "}]";
    images += "]";
    // A fixed start gives the same bytes in every run. It must not be zero, because the xorshift
    // steps below would then produce only zeros.
    uint64_t x = 88172645463325252ull;
    bin.reserve(bin.size() + vertex_bytes);
    for (uint64_t i = 0; i < vertex_bytes; ++i) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      bin.push_back(static_cast<char>(x));
    }
    // A buffer without a URI refers to the BIN chunk, so its length is that of `bin`. Texture n
    // uses image n, which uses view n, and the material refers to all four textures.
    std::string json = R"({"asset":{"version":"2.0"},"buffers":[{"byteLength":)" +
                       std::to_string(bin.size()) + R"(}],"bufferViews":)" + views +
                       R"(,"images":)" + images +
                       R"(,"textures":[{"source":0},{"source":1},{"source":2},{"source":3}],)"
                       R"("materials":[{"pbrMetallicRoughness":{"baseColorTexture":{"index":0},)"
                       R"("metallicRoughnessTexture":{"index":1}},"normalTexture":{"index":2},)"
                       R"("emissiveTexture":{"index":3}}]})";
    while (json.size() % 4 != 0) json.push_back(' ');
    std::string glb = "glTF";
    put_u32(glb, 2);
    // The total counts the 12-byte header and an 8-byte header per chunk: 1000 bytes of JSON and
    // 4000 of BIN give 5028. The JSON must already be padded here, since its length is written
    // next as well.
    put_u32(glb, 12 + 8 + json.size() + 8 + bin.size());
    put_u32(glb, json.size());
    glb += "JSON" + json;
    put_u32(glb, bin.size());
    // The explicit length keeps the closing zero byte; built from the literal alone, the string
    // would end after three characters.
    glb += std::string("BIN\0", 4);
    glb += bin;
    write_file(file, glb);
    bytes = glb.size();
  }
  ~Model() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

Model& model() {
  static Model m;
  return m;
}

void BM_ImportModelGlb(benchmark::State& state) {
  Model& m = model();
  for (auto _ : state) {
    // A new store for each iteration, so no import finds the textures of the one before in its
    // store. Creating and destroying it is part of the measured time.
    const assets::AssetStore store = assets::new_asset_store();
    auto meta = quorvane::commands::assets::import_model_file(store, m.file);
    if (!meta || meta->relatedAssetIds.size() != 4) {
      state.SkipWithError(meta ? "textures missing" : meta.error().c_str());
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * m.bytes));
}

// Counts the same bytes per iteration as the import row, so the two throughput figures compare
// directly. Starting the process is included.
void BM_Sha256sumGlb(benchmark::State& state) {
  Model& m = model();
  for (auto _ : state) {
    auto run = quorvane::platform::run_process({"/usr/bin/sha256sum", m.file.string()});
    if (!run || run->exit_code != 0) {
      state.SkipWithError("sha256sum failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * m.bytes));
}

// Wall time is used because the tools work in child processes, whose CPU time would not show in
// this process's own figure.
BENCHMARK(BM_ListUserAssets)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(quorvane::bench::iterations(5));
BENCHMARK(BM_JqEntries)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(quorvane::bench::iterations(5));
BENCHMARK(BM_CatEntries)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(quorvane::bench::iterations(5));
BENCHMARK(BM_ImportModelGlb)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(quorvane::bench::iterations(5));
BENCHMARK(BM_Sha256sumGlb)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(quorvane::bench::iterations(5));

}  // namespace

BENCHMARK_MAIN();
