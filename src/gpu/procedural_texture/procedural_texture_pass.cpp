/*
 * Fills a frame on the GPU either from a built-in kernel or by interpreting four per-channel op
 * lists. For the interpreter, the encode call looks the lists up by key, compiles and uploads them
 * on a miss, and writes their positions into the parameter block before binding. The cache and a
 * placeholder buffer live in one process-wide state whose mutex guards the cache, while the
 * pipeline comes from the registry. When tracing is on, each completed call also adds its timings
 * to shared counters that are logged and reset periodically.
 */
#include "gpu/procedural_texture/procedural_texture_pass.h"

#include <chrono>
#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "gpu/layer/pass_support.h"
#include "gpu/once_cell.h"
#include "gpu/pipeline_registry.h"
#include "gpu/resize/resize_pass.h"
#include "logging/log.h"
#include "logging/perf.h"

#include <fmt/format.h>

namespace quorvane::gpu {
namespace {

constexpr std::string_view kWgsl =
#include "gpu/procedural_texture/procedural_texture.wgsl.inc"
    ;
constexpr size_t kCacheCapacity = 32;

// One buffer holds the four channel lists back to back in R, G, B, A order. `offset` and `count`
// are measured in ops, not bytes.
struct CompiledProgram {
  BufferHandle ops;
  std::array<uint32_t, 4> offset{};
  std::array<uint32_t, 4> count{};
};

constexpr std::string_view kStem = "procedural_texture";
constexpr std::string_view kEntry[] = {"main"};

// The placeholder op list and the cache of compiled programs, beside the registry's pipeline.
struct ProceduralState {
  // Bound in the op slot when a built-in kernel runs, because the layout has a storage binding
  // there that must be filled even without a program.
  BufferHandle placeholder;
  // Guards both `programs` and `order`, which must change together: each cached key stands in
  // `order` exactly once.
  std::mutex mutex;
  std::map<ProceduralKey, std::shared_ptr<const CompiledProgram>> programs;
  // Keys in insertion order, oldest at the front. A cache hit does not move its key, so a
  // frequently used program is evicted by age like the others.
  std::deque<ProceduralKey> order;
};

using StateOutcome = std::expected<std::shared_ptr<ProceduralState>, std::string>;

StateOutcome shared_state(const GpuContext& context) {
  // The cell is allocated once and not deleted, so no static destructor releases its GPU buffers
  // at process exit. The placeholder belongs to the context of the call that built the state;
  // later calls get that state whatever context they pass.
  static auto* cell = new OnceCell<StateOutcome>();
  return cell->get_or_build([&]() -> StateOutcome {
    auto state = std::make_shared<ProceduralState>();
    const ProceduralOp none{};
    state->placeholder = make_storage_with(context, std::span<const ProceduralOp>(&none, 1),
                                           "quorvane.gpu.procedural_texture.ops.placeholder");
    return state;
  });
}

// Despite its name this builds the state if no encode has done so yet. The cache queries turn its
// nullopt into 0 or false, so a missing GPU looks the same as an empty cache.
std::optional<std::shared_ptr<ProceduralState>> peek_state() {
  auto context = shared_gpu_context();
  if (!context) return std::nullopt;
  auto state = shared_state(**context);
  if (!state) return std::nullopt;
  return *state;
}

using Clock = std::chrono::steady_clock;

logging::PerfDuration since(Clock::time_point start, Clock::time_point end) {
  return logging::PerfDuration::from(std::chrono::duration_cast<std::chrono::nanoseconds>(end - start));
}

// One call's share of the performance summary.
struct ProceduralCall {
  uint32_t width = 0, height = 0;
  bool native = false, cache_hit = false, mono_single = false;
  uint64_t ops = 0;
  logging::PerfDuration bytecode, setup, submit;
};

// Adds the call to the process-wide counters (a poisoned lock skips it); past 59 frames
// writes the summary and empties the counters.
void record_procedural_perf(const ProceduralCall& call) {
  auto guard = logging::render_perf().lock();
  if (!guard) return;
  logging::ProceduralTexturePerf& perf = (*guard)->procedural_texture;
  perf.frames += 1;
  // Width and height are overwritten on each call, so the summary shows the size of the latest
  // frame, not an average.
  perf.width = call.width;
  perf.height = call.height;
  perf.native += call.native ? 1 : 0;
  perf.interpreter = perf.frames - perf.native;
  perf.cache_hits += call.cache_hit ? 1 : 0;
  perf.mono_single += call.mono_single ? 1 : 0;
  perf.ops.count += 1;
  perf.ops.total_us += call.ops;  // the op counts, summed
  perf.ops.max_us = std::max(perf.ops.max_us, call.ops);
  perf.bytecode.add(call.bytecode);
  perf.setup.add(call.setup);
  perf.submit.add(call.submit);
  // `frames` was raised above, so the 60th recorded call is the one that logs. `ops.count` is then
  // at least 1, which keeps the mean's division valid.
  if (perf.frames <= 59) return;
  const auto ms = [](double v) { return fmt::format("{:.3f}", v); };
  const double ops_mean = static_cast<double>(perf.ops.total_us) / static_cast<double>(perf.ops.count);
  QV_DEBUG(logging::kPerfTarget, "procedural texture perf summary", {"frames", perf.frames},
           {"width", perf.width}, {"height", perf.height}, {"native", perf.native},
           {"interpreter", perf.interpreter}, {"cache_hits", perf.cache_hits},
           {"mono_single", perf.mono_single}, {"ops_mean", fmt::format("{:.1f}", ops_mean)},
           {"ops_max", perf.ops.max_us}, {"bytecode_mean_ms", ms(perf.bytecode.mean_ms())},
           {"bytecode_max_ms", ms(perf.bytecode.max_ms())}, {"setup_mean_ms", ms(perf.setup.mean_ms())},
           {"setup_max_ms", ms(perf.setup.max_ms())}, {"submit_mean_ms", ms(perf.submit.mean_ms())},
           {"submit_max_ms", ms(perf.submit.max_ms())});
  perf = logging::ProceduralTexturePerf{};
}

}  // namespace

void build_procedural_texture_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry) {
  using K = BindingKind;
  static constexpr BindingKind kBindings[] = {K::Uniform, K::ReadStorage, K::ReadStorage,
                                              K::ReadWriteStorage};
  build_entry_group(builder, registry, kStem, kWgsl, kBindings, kEntry);
}

std::expected<LayerBuffer, std::string> encode_procedural_texture(
    const GpuContext& context, ProceduralTextureBlock block, const ProceduralKey& key,
    const ProceduralCompile& compile, const LayerBuffer& source) {
  auto pass = registry_entry_pipeline(kStem, kEntry[0]);
  if (!pass) return std::unexpected(pass.error());
  auto state_outcome = shared_state(context);
  if (!state_outcome) return std::unexpected(state_outcome.error());
  ProceduralState& state = **state_outcome;
  const bool perf = logging::perf_tracing_enabled();
  // The positional values are width, height, native, cache_hit and mono_single. A nonzero kernel
  // counts as native and keeps cache_hit false and ops 0, since it skips the program lookup.
  ProceduralCall call{block.width, block.height, block.kernel_id != 0, false, block.output_mode == 2};
  const Clock::time_point start = perf ? Clock::now() : Clock::time_point{};
  // This shared reference keeps the op buffer alive through binding even if another thread evicts
  // the entry in the meantime.
  std::shared_ptr<const CompiledProgram> program;
  if (block.kernel_id == 0) {
    {
      // The lock covers only the lookup. Compiling and uploading run unlocked, so a slow compile
      // does not block other callers, but two threads can compile the same key at once.
      std::lock_guard lock(state.mutex);
      auto it = state.programs.find(key);
      if (it != state.programs.end()) program = it->second;
    }
    call.cache_hit = program != nullptr;
    if (!program) {
      auto compiled = compile();
      // A failed compile is not cached, so the next call with this key runs the compiler again.
      if (!compiled) return std::unexpected(compiled.error());
      auto fresh = std::make_shared<CompiledProgram>();
      std::vector<ProceduralOp> all;
      for (size_t c = 0; c < 4; ++c) {
        // The offset is taken before the channel's ops are appended. Lists of 3, 0, 2 and 1 ops
        // give offsets 0, 3, 3 and 5, and an empty channel simply has count 0.
        fresh->offset[c] = static_cast<uint32_t>(all.size());
        fresh->count[c] = static_cast<uint32_t>((*compiled)[c].size());
        all.insert(all.end(), (*compiled)[c].begin(), (*compiled)[c].end());
      }
      // Four empty lists would ask for a zero-sized buffer, which cannot be bound. The one default
      // op fills the slot while all counts stay 0.
      if (all.empty()) all.push_back({});
      fresh->ops = make_gpu_buffer_with(
          context,
          std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(all.data()), all.size() * sizeof(ProceduralOp)),
          kReadOnlyDataUsage, "quorvane.gpu.procedural_texture.ops.cached");
      std::lock_guard lock(state.mutex);
      // If another thread stored this key first, emplace keeps that entry, `it` points to it and
      // `fresh` is dropped. The key is then already in `order` and must not be queued twice.
      auto [it, inserted] = state.programs.emplace(key, fresh);
      if (inserted) {
        state.order.push_back(key);
        // Inserting a 33rd program removes the oldest one. The new key sits at the back, so it is
        // not the one evicted, and erasing another map element leaves `it` valid.
        while (state.programs.size() > kCacheCapacity) {
          state.programs.erase(state.order.front());
          state.order.pop_front();
        }
      }
      program = it->second;
    }
    // `block` is this function's own copy, so the caller's block is unchanged and any offsets or
    // counts it held are replaced here.
    block.r_offset = program->offset[0];
    block.r_count = program->count[0];
    block.g_offset = program->offset[1];
    block.g_count = program->count[1];
    block.b_offset = program->offset[2];
    block.b_count = program->count[2];
    block.a_offset = program->offset[3];
    block.a_count = program->count[3];
    call.ops = uint64_t{block.r_count} + block.g_count + block.b_count + block.a_count;
  }
  const Clock::time_point compiled = perf ? Clock::now() : Clock::time_point{};
  // A frame beyond one storage binding would be refused with the bind group and come back
  // transparent black: the effect, which has no CPU path, fails with the limit instead.
  if (auto fits = check_frame_binding(context, "gpu_procedural_texture", block.width, block.height);
      !fits) {
    // This check comes after the program step, so a program compiled for a frame that is too large
    // still stays in the cache.
    return std::unexpected(std::move(fits.error()));
  }
  const uint64_t size = frame_buffer_size(block.width, block.height);
  LayerBuffer out(make_gpu_buffer(context, size, kLayerUsage, "quorvane.gpu.procedural_texture.out"), size);
  BufferHandle params = make_uniform(context, block, "quorvane.gpu.procedural_texture.params");
  const wgpu::WGPUBuffer ops = program ? program->ops.get() : state.placeholder.get();
  // The order must match kBindings: uniform block, source, ops, output.
  BindGroupHandle group = bind_buffers(context, (*pass)->layout.get(), "quorvane.gpu.procedural_texture.bg",
                                       {params.get(), source.get(), ops, out.get()});
  const Clock::time_point bound = perf ? Clock::now() : Clock::time_point{};
  CommandEncoderHandle enc = make_encoder(context, "quorvane.gpu.procedural_texture.enc");
  record_compute_pass(enc.get(), "quorvane.gpu.procedural_texture.pass", (*pass)->pipeline.get(), group.get(),
                      workgroups_16(block.width), workgroups_16(block.height));
  submit_encoder(context, std::move(enc));
  if (perf) {
    // A native call keeps the default bytecode duration, which is still added to the statistics.
    // On a cache hit the span covers just the lookup and filling the block.
    if (!call.native) call.bytecode = since(start, compiled);
    call.setup = since(compiled, bound);
    call.submit = since(bound, Clock::now());
    record_procedural_perf(call);
  }
  return out;
}

size_t procedural_program_cache_size() {
  auto state = peek_state();
  if (!state) return 0;
  std::lock_guard lock((*state)->mutex);
  return (*state)->programs.size();
}

bool procedural_program_cached(const ProceduralKey& key) {
  auto state = peek_state();
  if (!state) return false;
  std::lock_guard lock((*state)->mutex);
  return (*state)->programs.contains(key);
}

}  // namespace quorvane::gpu
