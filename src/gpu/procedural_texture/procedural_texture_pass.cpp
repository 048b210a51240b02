#include "gpu/procedural_texture/procedural_texture_pass.h"

#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "gpu/layer/pass_support.h"
#include "gpu/once_cell.h"
#include "gpu/pipeline_registry.h"

namespace quorvane::gpu {
namespace {

constexpr std::string_view kWgsl =
#include "gpu/procedural_texture/procedural_texture.wgsl.inc"
    ;
constexpr size_t kCacheCapacity = 32;

struct CompiledProgram {
  BufferHandle ops;
  std::array<uint32_t, 4> offset{};
  std::array<uint32_t, 4> count{};
};

struct ProceduralState {
  BindGroupLayoutHandle layout;
  ComputePipelineHandle pipeline;
  BufferHandle placeholder;
  std::mutex mutex;
  std::map<ProceduralKey, std::shared_ptr<const CompiledProgram>> programs;
  std::deque<ProceduralKey> order;
};

using StateOutcome = std::expected<std::shared_ptr<ProceduralState>, std::string>;

StateOutcome shared_state(const GpuContext& context) {
  static auto* cell = new OnceCell<StateOutcome>();
  return cell->get_or_build([&]() -> StateOutcome {
    PipelineGroupBuilder b(context, "procedural_texture");
    auto state = std::make_shared<ProceduralState>();
    using K = BindingKind;
    const LayoutEntry entries[] = {
        {0, K::Uniform}, {1, K::ReadStorage}, {2, K::ReadStorage}, {3, K::ReadWriteStorage}};
    state->layout = b.bind_group_layout("bgl", entries);
    const wgpu::WGPUBindGroupLayout layouts[] = {state->layout.get()};
    auto pl = b.pipeline_layout("pl", layouts);
    auto module = b.module("shader", kWgsl);
    state->pipeline = b.compute_pipeline("pipeline", pl, module, "main");
    auto done = b.finish();
    if (!done) return std::unexpected(done.error());
    const ProceduralOp none{};
    state->placeholder = make_storage_with(context, std::span<const ProceduralOp>(&none, 1),
                                           "quorvane.gpu.procedural_texture.ops.placeholder");
    return state;
  });
}

std::optional<std::shared_ptr<ProceduralState>> peek_state() {
  auto context = shared_gpu_context();
  if (!context) return std::nullopt;
  auto state = shared_state(**context);
  if (!state) return std::nullopt;
  return *state;
}

}  // namespace

std::expected<LayerBuffer, std::string> encode_procedural_texture(
    const GpuContext& context, ProceduralTextureBlock block, const ProceduralKey& key,
    const ProceduralCompile& compile, const LayerBuffer& source) {
  auto state_outcome = shared_state(context);
  if (!state_outcome) return std::unexpected(state_outcome.error());
  ProceduralState& state = **state_outcome;
  std::shared_ptr<const CompiledProgram> program;
  if (block.kernel_id == 0) {
    {
      std::lock_guard lock(state.mutex);
      auto it = state.programs.find(key);
      if (it != state.programs.end()) program = it->second;
    }
    if (!program) {
      auto compiled = compile();
      if (!compiled) return std::unexpected(compiled.error());
      auto fresh = std::make_shared<CompiledProgram>();
      std::vector<ProceduralOp> all;
      for (size_t c = 0; c < 4; ++c) {
        fresh->offset[c] = static_cast<uint32_t>(all.size());
        fresh->count[c] = static_cast<uint32_t>((*compiled)[c].size());
        all.insert(all.end(), (*compiled)[c].begin(), (*compiled)[c].end());
      }
      if (all.empty()) all.push_back({});
      fresh->ops = make_gpu_buffer_with(
          context,
          std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(all.data()), all.size() * sizeof(ProceduralOp)),
          kReadOnlyDataUsage, "quorvane.gpu.procedural_texture.ops.cached");
      std::lock_guard lock(state.mutex);
      auto [it, inserted] = state.programs.emplace(key, fresh);
      if (inserted) {
        state.order.push_back(key);
        while (state.programs.size() > kCacheCapacity) {
          state.programs.erase(state.order.front());
          state.order.pop_front();
        }
      }
      program = it->second;
    }
    block.r_offset = program->offset[0];
    block.r_count = program->count[0];
    block.g_offset = program->offset[1];
    block.g_count = program->count[1];
    block.b_offset = program->offset[2];
    block.b_count = program->count[2];
    block.a_offset = program->offset[3];
    block.a_count = program->count[3];
  }
  const uint64_t size = frame_buffer_size(block.width, block.height);
  LayerBuffer out(make_gpu_buffer(context, size, kLayerUsage, "quorvane.gpu.procedural_texture.out"), size);
  BufferHandle params = make_uniform(context, block, "quorvane.gpu.procedural_texture.params");
  const wgpu::WGPUBuffer ops = program ? program->ops.get() : state.placeholder.get();
  BindGroupHandle group = bind_buffers(context, state.layout.get(), "quorvane.gpu.procedural_texture.bg",
                                       {params.get(), source.get(), ops, out.get()});
  CommandEncoderHandle enc = make_encoder(context, "quorvane.gpu.procedural_texture.enc");
  record_compute_pass(enc.get(), "quorvane.gpu.procedural_texture.pass", state.pipeline.get(), group.get(),
                      workgroups_16(block.width), workgroups_16(block.height));
  submit_encoder(context, std::move(enc));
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
