// deps: qv_live qv_assets
// Frames per second of the live render pump on a 1920 x 1080 photo (an image layer of an
// imported PNG asset, over a canvas source of the same size) under five CPU effects
// (image correction, Gaussian blur sigma 2, posterize 5 levels, ordered dither bayer4 and a
// vignette), with GPU residency off (QUORVANE_DISABLE_GPU=1) and the effect cache switched off
// on both sides, so every frame is a whole new render of the five effects:
//   - Pump: an armed shared-buffer run at targetFps 120 on its own worker, publishing into an
//     in-process editor ring whose page settles every frame at once (a thread of the benchmark
//     settles each posted frame within 0.1 ms of its post). One iteration is the wall time of the
//     pump rendering and publishing 10 frames (read from its renderedFrames counter); the row
//     reports fps = rendered frames per second and the skipped deadlines of the timed frames.
//   - Loop: the same stack rendered back to back with render_live_temporal_frame on the
//     benchmark's thread, a new sample time each iteration; one iteration is one render. The
//     limit the pump is held against (goal: Pump fps at least 0.9x of Loop fps).
// Run pinned (taskset -c 0-7). QV_BENCH_SMOKE=1 shrinks the frame and runs each row once.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <png.h>

#include "assets/asset_import.h"
#include "assets/asset_store.h"
#include "bench_support.h"
#include "image/image_state.h"
#include "live/live_arm.h"
#include "live/live_frame_step.h"
#include "live/live_prepare.h"
#include "live/live_render_input.h"
#include "live/presentation_latch.h"
#include "renderer/cache/effect_cache.h"
#include "renderer/stack/stack_items.h"
#include "shared_frames/in_process_buffers.h"
#include "shared_frames/shared_frame_ring.h"
#include "shell/app_exit.h"
#include "shell/live_pump_runtime.h"

namespace {

using namespace quorvane;

constexpr std::string_view kDocument = "bench-doc";
constexpr std::uint64_t kFramesPerIteration = 10;
// How often the page and the timing thread look at the run's counters: often enough against
// frames of tens of milliseconds, rarely enough to leave the render its cores (spinning
// threads would take them from the renderer's workers).
constexpr std::chrono::microseconds kPoll{100};

const char* kEffects =
    R"({"kind":"effect","id":"ic","type":"image_correction","enabled":true,"order":1,)"
    R"("parameters":{"brightnessContrast":{"brightness":20,"contrast":10}}},)"
    R"({"kind":"effect","id":"blur","type":"filter","enabled":true,"order":2,)"
    R"("parameters":{"effectType":"gaussian_blur","sigma":2}},)"
    R"({"kind":"effect","id":"post","type":"filter","enabled":true,"order":3,)"
    R"("parameters":{"effectType":"posterize","posterizeLevels":5}},)"
    R"({"kind":"effect","id":"dith","type":"texture","enabled":true,"order":4,)"
    R"("parameters":{"effectType":"dither","method":"ordered","pattern":"bayer4","levels":4}},)"
    R"({"kind":"effect","id":"vig","type":"surface","enabled":true,"order":5,)"
    R"("parameters":{"effectType":"vignette","amount":0.6,"radius":50,"softness":0.7}}])";

std::string stack_text(const std::string& asset) {
  return R"([{"kind":"effect","id":"img","type":"image","enabled":true,"order":0,)"
         R"("parameters":{"assetId":")" + asset + R"("}},)" + kEffects;
}

std::vector<renderer::StackItem> stack_items(const std::string& asset) {
  auto items = renderer::stack_items_from_text(stack_text(asset));
  if (!items) std::abort();
  return *items;
}

// A frame-report sink that keeps nothing.
class DiscardingFramework final : public shell::ShellFramework {
public:
  void request_exit(std::int32_t) override {}
  std::expected<void, std::string> emit(std::string_view, std::string_view,
                                        std::string_view) override {
    return {};
  }
  bool has_webview(std::string_view) override { return true; }
  std::expected<void, std::string> reload_webview(std::string_view) override { return {}; }
  void spawn(std::function<void()> task) override { task(); }
};

// The bytes of the stack `items` over `source` at sample time 0 (CPU frames only: GPU is off).
std::vector<std::uint8_t> rendered_bytes(const std::vector<renderer::StackItem>& items,
                                         const image::ImageStateManager& source,
                                         renderer::EffectCache& cache) {
  live::LiveFrameRender render;
  render.effect_cache = &cache;
  auto frame = live::render_live_temporal_frame(items, source, render);
  if (!frame) std::abort();
  auto bytes = live::materialize_frame_to_bytes(frame->rendered);
  if (!bytes || !bytes->bytes) std::abort();
  return *bytes->bytes;
}

// The photo-like source both sides render over, and a cache that is switched off.
struct Source {
  image::ImageStateManager images;
  renderer::EffectCache cache;
  std::string asset;
  Source() {
    const std::uint32_t w = bench::dimension(1920), h = bench::dimension(1080);
    std::vector<std::uint8_t> pixels = bench::photo_like_frame(w, h);
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = w;
    png.height = h;
    png.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&png, nullptr, &size, 0, pixels.data(), 0, nullptr)) std::abort();
    std::vector<std::uint8_t> encoded(size);
    if (!png_image_write_to_memory(&png, encoded.data(), &size, 0, pixels.data(), 0, nullptr)) {
      std::abort();
    }
    encoded.resize(size);
    auto meta = assets::store_asset_bytes(assets::managed_asset_store(), std::move(encoded),
                                          "photo.png");
    if (!meta) std::abort();
    asset = meta->assetId;
    images.store_loaded(*image::RgbaFrame::from_bytes(w, h, std::move(pixels)));
    cache.set_enabled(false);
  }

  std::vector<renderer::StackItem> items() const { return stack_items(asset); }

  // True when the stack renders and leaving out any one of its items changes the frame: no
  // item of it is passed over for an unknown kind or parameter.
  bool every_item_renders() {
    const auto items = this->items();
    const auto whole = rendered_bytes(items, images, cache);
    for (std::size_t i = 0; i < items.size(); ++i) {
      auto without = items;
      without.erase(without.begin() + static_cast<std::ptrdiff_t>(i));
      if (rendered_bytes(without, images, cache) == whole) return false;
    }
    return true;
  }
};

// An armed shared-buffer run of the stack on its worker, with the settling page beside it.
class PumpRun {
public:
  explicit PumpRun(Source& source) : source_(source) {
    if (!install_ring()) std::abort();
    auto prepared = std::make_shared<live::PreparedLivePumpRun>();
    prepared->request.scale = 1.0f;
    prepared->request.targetFps = 120;
    prepared->request.project.duration = 36000;
    prepared->request.project.frameRate = 30;
    prepared->source_generation = source_.images.generation();

    live::LiveFrameStepServices step;
    step.image_state = &source_.images;
    step.effect_cache = &source_.cache;
    step.framework = &framework_;
    step.editor_ring = ring_.get();
    auto worker = std::make_shared<live::LiveWorkerServices>();
    worker->editor_ring = ring_.get();
    worker->emit_stopped = [](const shell::LiveRenderPumpStopResult&) {};
    worker->loop = live::make_live_frame_loop(step);

    auto registered = shell::register_live_pump_run(
        state_, shell::WindowsSharedBufferTransport{std::string(kDocument)},
        std::make_shared<const shell::LiveStackItems>(source_.items()), prepared);
    if (!registered) std::abort();
    run_ = registered->run;

    page_ = std::thread([this] { settle_until_stopped(); });
    live::LiveArmServices arm;
    arm.worker = worker;
    auto armed = live::arm_live_render_pump(state_, arm, {run_->run_id, {}, {}}, "main");
    if (!armed || !*armed) std::abort();
  }

  ~PumpRun() {
    auto request = shell::request_live_pump_stop(state_, false, 0);
    (void)live::wait_presentation_latches(std::move(request.latches), 0);
    stopping_.store(true);
    page_.join();
    (void)shell::supersede_and_collect_live_runs(state_);
    (void)shell::wait_for_live_pump_threads(std::chrono::seconds(20));
  }

  std::uint64_t counter(shell::LivePumpCounter c) const {
    return shell::read_live_pump_run_status(*run_).counter(c);
  }

private:
  bool install_ring() {
    shared_frames::SharedFrameRingRequest request;
    request.rings = rings_.get();
    request.target = shared_frames::SharedFrameRingKind::editor;
    request.editor_revision = shared_frames::take_ring_init_revision(rings_->editor_init_revision);
    request.document_generation = std::string(kDocument);
    bool installed = false;
    request.completion = shared_frames::SharedFrameRingCompletion(
        [&](std::optional<std::expected<void, std::string>> outcome) {
          installed = outcome && outcome->has_value();
        });
    shared_frames::install_shared_frame_ring(std::move(request), host_);
    return installed;
  }

  // The page: every frame posted is settled as soon as it is seen.
  void settle_until_stopped() {
    while (!stopping_.load()) {
      const std::uint64_t posted = run_->posted_frames.load();
      if (posted > run_->settled_frames.load()) {
        shared_frames::settle_shared_frame_slots(*ring_, run_->run_id, posted, false);
        run_->settled_frames.store(posted);
      } else {
        std::this_thread::sleep_for(kPoll);
      }
    }
  }

  Source& source_;
  std::shared_ptr<shared_frames::SharedFrameRings> rings_ =
      std::make_shared<shared_frames::SharedFrameRings>();
  std::shared_ptr<shared_frames::SharedFrameRingState> ring_{rings_, &rings_->editor};
  shared_frames::InProcessSharedBufferHost host_{
      {.buffer_bytes = std::uint64_t{1920} * 1080 * 4 + shared_frames::kSharedFrameHeaderBytes}};
  shell::LiveRenderPumpRuntimeState state_{ring_};
  DiscardingFramework framework_;
  std::shared_ptr<shell::LivePumpRun> run_;
  std::atomic<bool> stopping_{false};
  std::thread page_;
};

void BM_LiveRenderPump_Pump(benchmark::State& state) {
  Source source;
  PumpRun pump(source);
  using C = shell::LivePumpCounter;
  const std::uint64_t per_iteration = bench::smoke() ? 1 : kFramesPerIteration;
  auto wait_for = [&](std::uint64_t frames) {
    while (pump.counter(C::renderedFrames) < frames) std::this_thread::sleep_for(kPoll);
  };
  wait_for(3);  // past the start-up
  std::uint64_t frames = 0, skipped = 0;
  for (auto _ : state) {
    const std::uint64_t start_frames = pump.counter(C::renderedFrames);
    const std::uint64_t start_skipped = pump.counter(C::skippedDeadlines);
    wait_for(start_frames + per_iteration);
    frames += pump.counter(C::renderedFrames) - start_frames;
    skipped += pump.counter(C::skippedDeadlines) - start_skipped;
  }
  state.counters["fps"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
  state.counters["frames"] = static_cast<double>(frames);
  state.counters["skipped_deadlines"] = static_cast<double>(skipped);
  state.counters["published"] = static_cast<double>(pump.counter(C::editorSharedBufferWrites));
}

void BM_LiveRenderPump_Loop(benchmark::State& state) {
  Source source;
  const auto items = source.items();
  live::LiveFrameRender render;
  render.scale = 1.0f;
  render.effect_cache = &source.cache;
  if (!source.every_item_renders()) {
    state.SkipWithError("an item of the stack leaves the frame unchanged");
    return;
  }
  std::uint64_t frames = 0;
  for (auto _ : state) {
    render.sample_time = static_cast<double>(frames) / 120.0;
    auto frame = live::render_live_temporal_frame(items, source.images, render);
    if (!frame) {
      state.SkipWithError(frame.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(frame->rendered);
    ++frames;
  }
  state.counters["fps"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QUORVANE_DISABLE_GPU", "1", 1);
  for (auto [name, fn] : {std::pair{"BM_LiveRenderPump_Pump", &BM_LiveRenderPump_Pump},
                          std::pair{"BM_LiveRenderPump_Loop", &BM_LiveRenderPump_Loop}}) {
    auto* b = benchmark::RegisterBenchmark(name, fn)->UseRealTime()->Unit(benchmark::kMillisecond);
    if (bench::smoke()) {
      b->Iterations(1);
    } else {
      b->MinTime(5.0);
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
