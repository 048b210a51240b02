// deps: qv_commands
// The edit loop of a 1920 x 1080 photo under a five-item stack (image layer, image
// correction, Gaussian blur sigma 2, sharpen amount 50, image correction), driven through
// the command table as the page drives it: one full `render_effect_stack`, then
// `update_effect_params` patches of one parameter, each answered with the new frame's bytes
// (render time, no HTTP). Every changed value is one no iteration of any row rendered
// before (a process-wide counter), so the changed items really render; the rows whose items
// come from the effect cache say so in their names:
//   - FirstItemChanged: the first correction's brightness changes (four items re-render);
//     goal under 10 ms on 8 cores.
//   - LastItemChanged: the last correction's saturation changes (one item); goal under 3 ms.
//   - PageFirstItemPatch / PageFirstItemRender: the first item changed with the page's own
//     arguments, once as an `update_effect_params` patch and once as a whole
//     `render_effect_stack` of the changed stack.
//   - Cached: the same stack again (every item from the effect cache), for the answer's share.
//   - FirstItemCacheHit: the first correction cycles through 8 brightness values already
//     rendered (every item from the effect cache: their 32 frames of 8 MB fit in its 512 MiB,
//     where 40 values' 160 frames did not and were evicted before their turn came again).
// And the native half of the two browser drag benchmarks, each on its own stack:
//   - ThresholdDrag: image, image correction, Threshold; the threshold changes
//     (param_drag.mjs).
//   - LayerMove: an image layer at half size over the photo; its translation changes
//     (transform_drag.mjs).
// Each row's CPU column is the whole process's CPU time per iteration (every thread), so CPU
// over real time is how many cores were busy on average; on a loaded machine it shows the
// work when the real time shows the wait for a core.
// QV_BENCH_SMOKE=1 shrinks the frame for the smoke run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include <png.h>

#include "bench_support.h"
#include "commands/assets/asset_commands.h"
#include "commands/image_commands.h"
#include "commands/render_commands.h"
#include "shell/dispatcher.h"

namespace {

using namespace quorvane;

shell::CommandResult call(shell::Dispatcher& d, const std::string& name, const std::string& args) {
  std::promise<shell::CommandResult> done;
  auto fut = done.get_future();
  shell::Invoke invoke{name, "main", args,
                       shell::Resolver([&](shell::CommandResult r) { done.set_value(std::move(r)); })};
  d.dispatch_command(invoke);
  return fut.get();
}

// A noisy photo-like PNG in a private folder, removed at exit.
struct Photo {
  std::filesystem::path dir, path;
  uint32_t w = bench::dimension(1920), h = bench::dimension(1080);
  Photo() {
    char tmpl[] = "/tmp/qv-bench-edit-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return;
    dir = tmpl;
    path = dir / "photo.png";
    std::vector<uint8_t> px(size_t{w} * h * 4);
    uint32_t s = 99;
    for (uint32_t y = 0; y < h; ++y) {
      for (uint32_t x = 0; x < w; ++x) {
        s = s * 1664525u + 1013904223u;
        uint8_t* p = &px[(size_t{y} * w + x) * 4];
        p[0] = static_cast<uint8_t>(x * 255 / w + (s >> 28));
        p[1] = static_cast<uint8_t>(y * 255 / h + (s >> 29));
        p[2] = static_cast<uint8_t>((x + y) / 8 + (s >> 27));
        p[3] = 255;
      }
    }
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    img.width = w;
    img.height = h;
    img.format = PNG_FORMAT_RGBA;
    png_image_write_to_file(&img, path.c_str(), 0, px.data(), 0, nullptr);
  }
  ~Photo() {
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
};

std::string five_items(const std::string& asset, double brightness, double saturation) {
  return R"([{"kind":"effect","id":"img","type":"image","enabled":true,"parameters":{"assetId":")" +
         asset + R"("},"order":0},)" +
         R"({"kind":"effect","id":"ic1","type":"image_correction","enabled":true,"parameters":{"brightnessContrast":{"brightness":)" +
         std::to_string(brightness) + R"(,"contrast":10}},"order":1},)" +
         R"({"kind":"effect","id":"blur","type":"filter","enabled":true,"parameters":{"effectType":"gaussian_blur","sigma":2},"order":2},)" +
         R"({"kind":"effect","id":"sh","type":"filter","enabled":true,"parameters":{"effectType":"sharpen","amount":50},"order":3},)" +
         R"({"kind":"effect","id":"ic2","type":"image_correction","enabled":true,"parameters":{"hueSaturation":{"saturation":)" +
         std::to_string(saturation) + R"(}},"order":4}])";
}

std::string threshold_items(const std::string& asset, double threshold, double) {
  return R"([{"kind":"effect","id":"img","type":"image","enabled":true,"parameters":{"assetId":")" +
         asset + R"("},"order":0},)" +
         R"({"kind":"effect","id":"ic1","type":"image_correction","enabled":true,"parameters":{"brightnessContrast":{"brightness":20,"contrast":10}},"order":1},)" +
         R"({"kind":"effect","id":"thr","type":"filter","enabled":true,"parameters":{"effectType":"threshold","threshold":)" +
         std::to_string(threshold) + R"(},"order":2}])";
}

std::string layer_params(const std::string& asset, double x) {
  return R"({"sourceKind":"image","assetId":")" + asset + R"(","transform":{"translate":{"x":)" +
         std::to_string(x) +
         R"(,"y":0.5},"rotate":0,"scale":{"x":0.5,"y":0.5},"anchor":{"x":0.5,"y":0.5}}})";
}

std::string layer_items(const std::string& asset, double, double) {
  return R"([{"kind":"effect","id":"lay","type":"image","enabled":true,"parameters":)" +
         layer_params(asset, 0.5) + R"(,"order":0}])";
}

using Items = std::string (*)(const std::string& asset, double a, double b);

// A value no iteration rendered before: `base` plus a step per call, counted over the whole
// process (every row, every repetition).
double fresh(double base, double step) {
  static uint64_t calls = 0;
  return base + step * static_cast<double>(++calls);
}

std::string number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6f", v);
  return buf;
}

// The arguments the page adds to a whole render of the editor canvas and to a patch.
constexpr const char* kPageRenderArgs =
    R"(,"scale":1,"sourceFrame":0,"timelineTime":null,"forAnimation":false,"realtimePlayback":false,)"
    R"("seedParamMirror":false,"presentNative":false,"nativeAckOnly":false,"nativePresentImmediate":false,)"
    R"("sharedFrameTransport":false,"temporalPreviousGeneration":null,"storeTemporalFrame":false)";
constexpr const char* kPagePatchArgs =
    R"(,"expectedScale":1,"quiet":false,"realtimePlayback":false,"sourceFrame":0,"timelineTime":null,)"
    R"("sharedFrameTransport":false,"presentNative":false)";

// The frame token of a render answer's header (bytes 9..16, little endian): its generation.
uint64_t generation_of(const shell::Answer& a) {
  uint64_t g = 0;
  for (int i = 0; i < 8; ++i) g |= uint64_t{(*a.bytes)[9 + i]} << (8 * i);
  return g;
}

struct EditLoop {
  shell::Dispatcher dispatcher;
  image::ImageStateManager images;
  Photo photo;
  std::string asset;
  std::string error;
  uint64_t generation = 0;
  Items items;

  explicit EditLoop(Items stack) : items(stack) {
    commands::register_image_commands(dispatcher, images);
    commands::register_canvas_area_commands(dispatcher, images);
    commands::assets::register_asset_commands(dispatcher);
    const std::string path_arg = R"({"path":")" + photo.path.string() + R"("})";
    if (auto r = call(dispatcher, "load_and_store_image", path_arg); !r) {
      error = r.error();
      return;
    }
    auto meta = call(dispatcher, "import_asset_path", path_arg);
    if (!meta) {
      error = meta.error();
      return;
    }
    const std::string& j = meta->json;
    const auto at = j.find("asset-");
    asset = j.substr(at, j.find('"', at) - at);
    render(20, 10);
  }
  void render(double brightness, double saturation, const char* extra = R"(,"scale":1)") {
    auto r = call(dispatcher, "render_effect_stack",
                  R"({"items":)" + items(asset, brightness, saturation) + extra + "}");
    if (!r) error = r.error();
    else generation = generation_of(*r);
  }
  void patch(const std::string& layer, const std::string& params, const char* extra = "") {
    auto r = call(dispatcher, "update_effect_params",
                  R"({"changes":[{"layerId":")" + layer + R"(","params":)" + params +
                      R"(}],"expectedGeneration":)" + std::to_string(generation) + extra + "}");
    if (!r) error = r.error();
    else generation = generation_of(*r);
  }
};

EditLoop& loop() {
  static EditLoop l(five_items);
  return l;
}

std::string brightness_params(double brightness) {
  return R"({"brightnessContrast":{"brightness":)" + number(brightness) + R"(,"contrast":10}})";
}

void BM_EditLoopFirstItemChanged(benchmark::State& state) {
  auto& l = loop();
  for (auto _ : state) {
    l.patch("ic1", brightness_params(fresh(20, 0.001)));
    if (!l.error.empty()) return state.SkipWithError(l.error.c_str());
  }
}
BENCHMARK(BM_EditLoopFirstItemChanged)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_EditLoopLastItemChanged(benchmark::State& state) {
  auto& l = loop();
  for (auto _ : state) {
    l.patch("ic2", R"({"hueSaturation":{"saturation":)" + number(fresh(10, 0.001)) + "}}");
    if (!l.error.empty()) return state.SkipWithError(l.error.c_str());
  }
}
BENCHMARK(BM_EditLoopLastItemChanged)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_EditLoopPageFirstItemPatch(benchmark::State& state) {
  auto& l = loop();
  for (auto _ : state) {
    l.patch("ic1", brightness_params(fresh(20, 0.001)), kPagePatchArgs);
    if (!l.error.empty()) return state.SkipWithError(l.error.c_str());
  }
}
BENCHMARK(BM_EditLoopPageFirstItemPatch)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_EditLoopPageFirstItemRender(benchmark::State& state) {
  auto& l = loop();
  for (auto _ : state) {
    l.render(fresh(20, 0.001), 10, kPageRenderArgs);
    if (!l.error.empty()) return state.SkipWithError(l.error.c_str());
  }
}
BENCHMARK(BM_EditLoopPageFirstItemRender)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_EditLoopCached(benchmark::State& state) {
  auto& l = loop();
  l.render(20, 10);
  for (auto _ : state) {
    l.render(20, 10);
    if (!l.error.empty()) return state.SkipWithError(l.error.c_str());
  }
}
BENCHMARK(BM_EditLoopCached)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_EditLoopFirstItemCacheHit(benchmark::State& state) {
  auto& l = loop();
  // The values are rendered once first, so every iteration is an effect-cache hit.
  constexpr int kValues = 8;
  for (int k = 0; k < kValues; ++k) l.patch("ic1", brightness_params(-40 + k));
  int k = 0;
  for (auto _ : state) {
    l.patch("ic1", brightness_params(-40 + k++ % kValues));
    if (!l.error.empty()) return state.SkipWithError(l.error.c_str());
  }
}
BENCHMARK(BM_EditLoopFirstItemCacheHit)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_EditLoopThresholdDrag(benchmark::State& state) {
  static EditLoop l(threshold_items);
  for (auto _ : state) {
    l.patch("thr", R"({"effectType":"threshold","threshold":)" + number(fresh(21, 0.001)) + "}");
    if (!l.error.empty()) return state.SkipWithError(l.error.c_str());
  }
}
BENCHMARK(BM_EditLoopThresholdDrag)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_EditLoopLayerMove(benchmark::State& state) {
  static EditLoop l(layer_items);
  for (auto _ : state) {
    l.patch("lay", layer_params(l.asset, fresh(0.3, 1e-5)));
    if (!l.error.empty()) return state.SkipWithError(l.error.c_str());
  }
}
BENCHMARK(BM_EditLoopLayerMove)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace
