// deps: qv_smart_mask qv_effects_smart_mask qv_effects qv_assets
// Smart masks: the whole-image matte chain on a decoded 1920 x 1080 frame
// (prepare_matte_input, run_smart_mask_matte, matte_output_to_mask) with a model of three
// 3 x 3 convolutions at 1024 x 1024, against ONNX Runtime's own Session::Run of the same
// model (a session with the same options) on the same prepared tensor; and the render-time
// matte's cache hit on a 3840 x 2160 frame (content key and asset lookup, no model run)
// against OpenSSL's MD5 of the same buffer. The model is written by
// tools/smart_mask_models/make_test_models.py (found above the binary) into a scratch folder.
#include <openssl/evp.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "assets/asset_import.h"
#include "bench_support.h"
#include "effects/smart_mask/smart_mask_render.h"
#include "smart_mask/smart_mask_inference.h"

namespace {

namespace sm = quorvane::smart_mask;
namespace qb = quorvane::bench;

// A scratch folder removed with everything in it at exit.
struct ScratchFolder {
  std::filesystem::path path;
  ~ScratchFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

// The stand-in models, written once per run.
const std::filesystem::path& model_folder() {
  static const ScratchFolder dir{[] {
    auto d = std::filesystem::temp_directory_path() /
             ("qv-smart-mask-bench-" + std::to_string(::getpid()));
    // The checkout holding this build tree: the first folder above the executable that has
    // the generator.
    const auto relative = std::filesystem::path("tools/smart_mask_models/make_test_models.py");
    std::filesystem::path tool;
    for (auto at = std::filesystem::read_symlink("/proc/self/exe").parent_path();
         !at.empty() && at != at.root_path(); at = at.parent_path()) {
      if (std::filesystem::exists(at / relative)) {
        tool = at / relative;
        break;
      }
    }
    if (tool.empty()) throw std::runtime_error("make_test_models.py not found above the binary");
    const std::string command = "/usr/bin/python3 '" + tool.string() + "' '" + d.string() + "'";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("model generator failed");
    return d;
  }()};
  return dir.path;
}

sm::SmartMaskModelManifest conv_manifest(uint32_t side) {
  sm::SmartMaskModelManifest m;
  m.id = std::string(sm::kMatteModelId);
  m.modelFile = "conv.onnx";
  m.inputWidth = m.inputHeight = side;
  m.mean = {0.485f, 0.456f, 0.406f};
  m.std_dev = {0.229f, 0.224f, 0.225f};
  return m;
}

quorvane::image::RgbaFrame frame(uint32_t w, uint32_t h) {
  return {w, h, qb::photo_like_frame(w, h)};
}

uint32_t model_side() { return qb::smoke() ? 64 : 1024; }

void BM_MatteChain(benchmark::State& state) {
  const auto path = model_folder() / "extra/conv.onnx";
  const auto manifest = conv_manifest(model_side());
  const auto image = frame(qb::dimension(1920), qb::dimension(1080));
  sm::SmartMaskRuntime runtime;
  {  // The session is built before timing, as it is kept between requests.
    auto warm = sm::prepare_matte_input(image, manifest);
    if (!sm::run_smart_mask_matte(runtime, manifest, path, std::move(warm.values), nullptr)) {
      state.SkipWithError("warm-up run failed");
      return;
    }
  }
  for (auto _ : state) {
    auto input = sm::prepare_matte_input(image, manifest);
    auto output = sm::run_smart_mask_matte(runtime, manifest, path, input.values, nullptr);
    auto mask = sm::matte_output_to_mask(*output, input, manifest, image.width, image.height);
    benchmark::DoNotOptimize(mask->pixels.data());
  }
}
BENCHMARK(BM_MatteChain)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareSessionRun(benchmark::State& state) {
  const auto path = model_folder() / "extra/conv.onnx";
  const auto manifest = conv_manifest(model_side());
  const auto image = frame(qb::dimension(1920), qb::dimension(1080));
  auto input = sm::prepare_matte_input(image, manifest);
  auto session = sm::build_smart_mask_session(path);
  if (!session) {
    state.SkipWithError(session.error().c_str());
    return;
  }
  const int64_t side = model_side();
  const std::array<int64_t, 4> shape{1, 3, side, side};
  auto memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  auto tensor = Ort::Value::CreateTensor<float>(memory, input.values.data(), input.values.size(),
                                                shape.data(), shape.size());
  const char* in_name = "input_image";
  const char* out_name = "output_image";
  Ort::RunOptions options;
  for (auto _ : state) {
    auto out = (*session)->Run(options, &in_name, &tensor, 1, &out_name, 1);
    benchmark::DoNotOptimize(out[0].GetTensorData<float>());
  }
}
BENCHMARK(BM_BareSessionRun)->Unit(benchmark::kMillisecond)->UseRealTime();

std::vector<uint8_t>& uhd_frame() {
  static auto px = qb::photo_like_frame(qb::dimension(3840), qb::dimension(2160));
  return px;
}

void BM_RenderCacheHit(benchmark::State& state) {
  const uint32_t w = qb::dimension(3840), h = qb::dimension(2160);
  const auto& px = uhd_frame();
  auto store = quorvane::assets::new_asset_store();
  auto app = sm::new_smart_mask_app({std::nullopt, std::nullopt}, store);
  sm::SmartMaskParameters params;
  params.autoRegenerate = true;
  const auto key = quorvane::effects::smart_mask_render_cache_key(params, sm::kMatteModelId,
                                                                  px.data(), px.size(), w, h);
  auto png = sm::encode_smart_mask_png({1, 1, {255}});
  if (!quorvane::assets::import_typed_asset_bytes(
          store, quorvane::effects::smart_mask_render_asset_id(key), *png, "m.png")) {
    state.SkipWithError("store failed");
    return;
  }
  for (auto _ : state) {
    auto hit = quorvane::effects::render_smart_mask_params(params, px.data(), px.size(), w, h,
                                                           app, store);
    if (!hit || !*hit) {
      state.SkipWithError("no cache hit");
      return;
    }
    benchmark::DoNotOptimize(hit->value().assetId.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(px.size()));
}
BENCHMARK(BM_RenderCacheHit)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenSslMd5(benchmark::State& state) {
  const auto& px = uhd_frame();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  for (auto _ : state) {
    EVP_Digest(px.data(), px.size(), digest, &size, EVP_md5(), nullptr);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(px.size()));
}
BENCHMARK(BM_OpenSslMd5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
