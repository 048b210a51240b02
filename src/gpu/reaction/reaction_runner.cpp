/*
 * Runs a reaction-diffusion simulation on the GPU and turns its final state into pixels. A run
 * looks for a checkpoint under a key hashed from the seed, point and step blocks, then either maps
 * the stored state at once or fills a Simulation, from a checkpoint or by seeding, and steps it
 * between two buffers. Stepping goes in timed batches that end at multiples of 256 steps or at the
 * target, where a copy of the state enters the shared cache if it fits the budget. The output
 * program then maps the current buffer, and a resize follows when the simulation and frame sizes
 * differ.
 */
#include "gpu/reaction/reaction_runner.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "base/sip_hasher.h"
#include "gpu/layer/pass_support.h"
#include "gpu/pipeline_registry.h"
#include "gpu/resize/resize_pass.h"
#include "gpu/resize/triangle_resize.h"

namespace quorvane::gpu {
namespace {

constexpr std::string_view kSeedWgsl =
#include "gpu/reaction/rd_seed.wgsl.inc"
    ;
constexpr std::string_view kStepCommonWgsl =
#include "gpu/reaction/rd_step_common.wgsl.inc"
    ;
constexpr std::string_view kStepWgsl =
#include "gpu/reaction/rd_step.wgsl.inc"
    ;
constexpr std::string_view kStepMultiWgsl =
#include "gpu/reaction/rd_step_multi.wgsl.inc"
    ;
constexpr std::string_view kOutputWgsl =
#include "gpu/reaction/rd_output.wgsl.inc"
    ;

// Equals the cache's default budget of 128 MiB. At eight bytes a cell a 4096 x 4096 state is
// exactly this size and can still be kept, though it then fills the cache alone.
constexpr uint64_t kCheckpointBudget = 134217728;

// The registry's four programs (kept alive by the process-wide registry).
struct ReactionPipelines {
  std::shared_ptr<const PassPipeline> seed, step, step_multi, output;
};

constexpr std::string_view kEntry[] = {"main"};

using PipelinesOutcome = std::expected<std::shared_ptr<const ReactionPipelines>, std::string>;

// Fetches the four programs by name and fails on the first one the registry cannot give, so a
// caller never gets a partly filled set. The names must match those passed to build_entry_group
// below.
PipelinesOutcome shared_reaction_pipelines() {
  auto out = std::make_shared<ReactionPipelines>();
  const std::pair<std::string_view, std::shared_ptr<const PassPipeline>*> rows[] = {
      {"rd.seed", &out->seed},
      {"rd.step", &out->step},
      {"rd.step_multi", &out->step_multi},
      {"rd.output", &out->output}};
  for (const auto& [key, slot] : rows) {
    auto got = registry_entry_pipeline(key, kEntry[0]);
    if (!got) return std::unexpected(got.error());
    *slot = *got;
  }
  return std::shared_ptr<const ReactionPipelines>(std::move(out));
}

// One report per thread, so concurrent runs do not overwrite each other's figures; it has to be
// read on the thread that made the run.
thread_local RdRunReport t_report;

// Views a block as raw bytes for hashing. This needs types without compiler-inserted padding,
// which holds for the blocks here because they consist of 32-bit fields and name their padding
// explicitly. Values are compared by bits, so 0.0 and -0.0 give different keys.
template <class Block>
std::span<const uint8_t> bytes_of(const Block& b) {
  return std::span(reinterpret_cast<const uint8_t*>(&b), sizeof(Block));
}

// Waits until the queue has run everything submitted so far (a readback of one word).
std::expected<void, std::string> wait_queue(const GpuContext& context, const LayerBuffer& any) {
  auto read = read_back_layer_buffer(context, any, any.size(), 1, 1);
  if (!read) return std::unexpected(read.error());
  return {};
}

// The buffers and bind groups of one simulation at sw x sh.
struct Simulation {
  // Context and pipelines are held by reference and must outlive the simulation.
  const GpuContext& context;
  const ReactionPipelines& pipes;
  uint32_t sw, sh;
  uint64_t state_bytes;
  LayerBuffer a, b;
  BufferHandle step_params;
  BindGroupHandle ab, ba;
  bool current_is_a = true;

  // Members are initialized in declaration order, so the buffers and the uniform exist before the
  // bind groups that refer to them. Group ab reads a and writes b, and ba does the reverse. The
  // step block is uploaded once here, so later changes to g.step do not reach this simulation.
  Simulation(const GpuContext& c, const ReactionPipelines& p, const ReactionDiffusionGpuParams& g,
             const LayerBuffer& source)
      : context(c), pipes(p), sw(g.seed.width), sh(g.seed.height),
        state_bytes(uint64_t{g.seed.width} * g.seed.height * 8),
        a(make_gpu_buffer(c, state_bytes, kLayerUsage, "trossenik.gpu.rd.state_a"), state_bytes),
        b(make_gpu_buffer(c, state_bytes, kLayerUsage, "trossenik.gpu.rd.state_b"), state_bytes),
        step_params(make_uniform(c, g.step, "trossenik.gpu.rd.step.params")),
        ab(bind_buffers(c, p.step->layout.get(), "trossenik.gpu.rd.step.bg_ab",
                        {step_params.get(), a.get(), b.get(), source.get()})),
        ba(bind_buffers(c, p.step->layout.get(), "trossenik.gpu.rd.step.bg_ba",
                        {step_params.get(), b.get(), a.get(), source.get()})) {}

  const LayerBuffer& current() const { return current_is_a ? a : b; }

  // Writes the starting state into a, whatever the buffers held before, and points current() at it
  // so that the first step uses group ab.
  void seed(const ReactionDiffusionGpuParams& g, const LayerBuffer& source) {
    BufferHandle params = make_uniform(context, g.seed, "trossenik.gpu.rd.seed.params");
    BufferHandle points = make_storage_with(context, std::span<const RdSeedPoint>(g.points),
                                            "trossenik.gpu.rd.seed.points");
    BindGroupHandle group = bind_buffers(context, pipes.seed->layout.get(), "trossenik.gpu.rd.seed.bg",
                                         {params.get(), source.get(), a.get(), points.get()});
    CommandEncoderHandle enc = make_encoder(context, "trossenik.gpu.rd.encoder.seed");
    record_compute_pass(enc.get(), "trossenik.gpu.rd.seed.pass", pipes.seed->pipeline.get(), group.get(),
                        workgroups_16(sw), workgroups_16(sh));
    submit_encoder(context, std::move(enc));
    current_is_a = true;
  }

  // Copies the cached state instead of binding it, because stepping writes to both state buffers
  // and would otherwise destroy the checkpoint. The cached buffer must hold state_bytes, which
  // follows from the simulation size being part of the cache key.
  void start_from(const LayerBuffer& cached) {
    CommandEncoderHandle enc = make_encoder(context, "trossenik.gpu.rd.encoder.cache_hit");
    wgpu::api().CommandEncoderCopyBufferToBuffer(enc.get(), cached.get(), 0, a.get(), 0, state_bytes);
    submit_encoder(context, std::move(enc));
    current_is_a = true;
  }

  // `n` dispatches of one program in one submission.
  void dispatch(uint32_t n, bool fused) {
    CommandEncoderHandle enc = make_encoder(context, "trossenik.gpu.rd.encoder.step");
    const PassPipeline& pipeline = fused ? *pipes.step_multi : *pipes.step;
    for (uint32_t i = 0; i < n; ++i) {
      // Each dispatch reads what the one before it wrote, and the roles swap once per dispatch,
      // also for a fused one that advances four steps. Three dispatches starting from a go a to b,
      // b to a, a to b, and leave b current.
      record_compute_pass(enc.get(), "trossenik.gpu.rd.step.pass", pipeline.pipeline.get(),
                          current_is_a ? ab.get() : ba.get(), workgroups_16(sw), workgroups_16(sh));
      current_is_a = !current_is_a;
    }
    submit_encoder(context, std::move(enc));
  }

  std::expected<LayerBuffer, std::string> checkpoint() {
    // The checkpoint needs its own buffer since the next batches overwrite a and b. The wait below
    // means that a copy is handed out only after the queue has run it, and that a failed readback
    // keeps it out of the cache.
    LayerBuffer copy(make_gpu_buffer(context, state_bytes, kLayerUsage, "trossenik.gpu.rd.checkpoint"),
                     state_bytes);
    CommandEncoderHandle enc = make_encoder(context, "trossenik.gpu.rd.encoder.checkpoint");
    wgpu::api().CommandEncoderCopyBufferToBuffer(enc.get(), current().get(), 0, copy.get(), 0,
                                                 state_bytes);
    submit_encoder(context, std::move(enc));
    auto waited = wait_queue(context, copy);
    if (!waited) return std::unexpected(waited.error());
    return copy;
  }
};

// Maps a state to pixels at the simulation size, not the frame size. The work is submitted but not
// waited for; later submissions to the same queue run after it.
LayerBuffer run_output(const GpuContext& context, const ReactionPipelines& pipes,
                       const ReactionDiffusionGpuParams& g, const LayerBuffer& state,
                       const LayerBuffer& source) {
  const uint32_t sw = g.seed.width;
  const uint32_t sh = g.seed.height;
  BufferHandle lut = make_storage_with(context, std::span<const uint32_t>(g.lut), "trossenik.gpu.rd.lut");
  const uint64_t size = frame_buffer_size(sw, sh);
  LayerBuffer out(make_gpu_buffer(context, size, kLayerUsage, "trossenik.gpu.rd.out_pixels"), size);
  BufferHandle params = make_uniform(context, g.output, "trossenik.gpu.rd.output.params");
  BindGroupHandle group = bind_buffers(context, pipes.output->layout.get(), "trossenik.gpu.rd.output.bg",
                                       {params.get(), state.get(), source.get(), out.get(), lut.get()});
  CommandEncoderHandle enc = make_encoder(context, "trossenik.gpu.rd.encoder.output");
  record_compute_pass(enc.get(), "trossenik.gpu.rd.output.pass", pipes.output->pipeline.get(), group.get(),
                      workgroups_16(sw), workgroups_16(sh));
  submit_encoder(context, std::move(enc));
  return out;
}

}  // namespace

namespace {

using K = BindingKind;
// The order is the binding order of the bind groups: the seed and step programs write only through
// the third binding. Seeding binds parameters, source, state and points; stepping binds
// parameters, old state, new state and source.
constexpr BindingKind kStateBindings[] = {K::Uniform, K::ReadStorage, K::ReadWriteStorage, K::ReadStorage};
constexpr BindingKind kOutputBindings[] = {K::Uniform, K::ReadStorage, K::ReadStorage,
                                           K::ReadWriteStorage, K::ReadStorage};

}  // namespace

void build_rd_seed_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry) {
  build_entry_group(builder, registry, "rd.seed", kSeedWgsl, kStateBindings, kEntry);
}

void build_rd_step_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry) {
  // The common text is put in front of the program so that both step variants share one set of
  // declarations. The joined string is a temporary that lives until this call ends.
  build_entry_group(builder, registry, "rd.step",
                    std::string(kStepCommonWgsl) + std::string(kStepWgsl), kStateBindings, kEntry);
}

// The same four bindings as rd.step, so the step's bind groups serve the fused variant.
void build_rd_step_multi_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry) {
  build_entry_group(builder, registry, "rd.step_multi",
                    std::string(kStepCommonWgsl) + std::string(kStepMultiWgsl), kStateBindings, kEntry);
}

void build_rd_output_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry) {
  build_entry_group(builder, registry, "rd.output", kOutputWgsl, kOutputBindings, kEntry);
}

uint64_t rd_source_fingerprint(std::span<const uint8_t> bytes) {
  base::SipHasher h;
  h.write_u64(bytes.size());
  h.write_u64(bytes.size());
  h.write_bytes(bytes);
  return h.finish();
}

// Decides whether the image fingerprint enters the cache key. A wrong false would let runs on
// different images share checkpoints, while a wrong true only costs reuse, so a new use of the
// source in the seed or step program must be added here.
bool rd_state_depends_on_source(const ReactionDiffusionGpuParams& g) {
  const RdStepParams& s = g.step;
  if (g.seed.seed_mode != 4 && g.seed.seed_mode != 5 && g.seed.spiral_init == 0) return true;
  // Written as a negated comparison so that a NaN strength also counts as modulation.
  if (!(s.modulation_strength == 0.0f)) {
    // Model 0 reads the source in modes 1 to 6, the other models only in modes 3 and 4. With
    // strength 0.5 and mode 5, model 0 depends on the image and model 1 does not.
    if (s.model == 0 && s.modulate_mode >= 1 && s.modulate_mode <= 6) return true;
    if (s.model != 0 && (s.modulate_mode == 3 || s.modulate_mode == 4)) return true;
  }
  return s.flow_mode == 2 && s.flow_strength > 0.0f;
}

// Leaves out the output block, the colour table and the iteration count, so a change of colours or
// lighting reuses the state and a higher step count resumes from a lower one. A new parameter that
// affects the state must be part of one of the hashed blocks.
uint64_t rd_cache_key(const ReactionDiffusionGpuParams& g, uint64_t fingerprint) {
  base::SipHasher h;
  const bool depends = rd_state_depends_on_source(g);
  h.write_u8(depends ? 1 : 0);
  if (depends) h.write_u64(fingerprint);
  h.write_u64(sizeof(g.seed));
  h.write_bytes(bytes_of(g.seed));
  h.write_u64(sizeof(g.points));
  h.write_bytes(bytes_of(g.points));
  h.write_u64(sizeof(g.step));
  h.write_bytes(bytes_of(g.step));
  return h.finish();
}

// Looks at the modes alone, so a nonzero flow mode takes single steps even when its strength is
// zero.
bool rd_fused_usable(const RdStepParams& step) {
  return step.flow_mode == 0 && step.modulate_mode != 6;
}

std::optional<RdCheckpointCache::Entry> RdCheckpointCache::lookup(uint64_t key, uint32_t steps,
                                                                  bool fused) {
  std::lock_guard lock(mutex_);
  auto best = entries_.end();
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->key != key || it->steps > steps) continue;
    // Resuming a fused run off the four-step grid would shift where its fused dispatches start. A
    // checkpoint at 1002 serves a target of 1002, but for 1024 the search falls back to one such
    // as 768.
    if (fused && it->steps != steps && it->steps % 4 != 0) continue;
    if (best == entries_.end() || it->steps > best->steps) best = it;
  }
  if (best == entries_.end()) return std::nullopt;
  // The copy must be taken before the erase, which invalidates the iterator. Moving the entry to
  // the back is what keeps the deque in order of use.
  Entry chosen = *best;
  entries_.erase(best);
  entries_.push_back(chosen);
  return chosen;
}

void RdCheckpointCache::insert(Entry entry) {
  std::lock_guard lock(mutex_);
  // Checked before anything is evicted, so an entry that can never fit does not empty the cache.
  if (entry.bytes > budget_) return;
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    // A state with the same key and step count is replaced, which keeps such pairs unique and the
    // byte total right.
    if (it->key == entry.key && it->steps == entry.steps) {
      total_ -= it->bytes;
      entries_.erase(it);
      break;
    }
  }
  // Drops the least recently used entries until both limits leave room for one more.
  while ((total_ + entry.bytes > budget_ || entries_.size() >= max_entries_) && !entries_.empty()) {
    total_ -= entries_.front().bytes;
    entries_.pop_front();
  }
  total_ += entry.bytes;
  entries_.push_back(std::move(entry));
}

std::vector<uint32_t> RdCheckpointCache::steps_held(uint64_t key) const {
  std::lock_guard lock(mutex_);
  std::vector<uint32_t> out;
  for (const Entry& e : entries_) {
    if (e.key == key) out.push_back(e.steps);
  }
  return out;
}

uint64_t RdCheckpointCache::bytes_held() const {
  std::lock_guard lock(mutex_);
  return total_;
}

void RdCheckpointCache::clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
  total_ = 0;
}

RdCheckpointCache& rd_checkpoint_cache() {
  // Allocated once and never deleted, so no static destructor releases GPU buffers while the
  // process shuts down.
  static auto* cache = new RdCheckpointCache();
  return *cache;
}

RdRunReport last_rd_run_report() { return t_report; }

std::expected<LayerBuffer, std::string> gpu_reaction_diffusion_to_buffer(
    uint32_t width, uint32_t height, const ReactionDiffusionGpuParams& g, const LayerBuffer& source,
    uint64_t fingerprint, const RdCancelled& cancelled, const RdProgress& progress) {
  // Cleared before the first check, so a failed run does not leave the figures of an earlier one.
  t_report = {};
  const uint32_t sw = g.seed.width;
  const uint32_t sh = g.seed.height;
  if (width == 0 || height == 0 || sw == 0 || sh == 0) {
    return std::unexpected("gpu_reaction_diffusion_to_buffer: zero-sized dispatch");
  }
  auto context_outcome = shared_gpu_context();
  if (!context_outcome) return std::unexpected(context_outcome.error());
  auto pipes_outcome = shared_reaction_pipelines();
  if (!pipes_outcome) return std::unexpected(pipes_outcome.error());
  const GpuContext& context = **context_outcome;
  const ReactionPipelines& pipes = **pipes_outcome;
  // The frame and the two state buffers (eight bytes a cell) must each fit one storage
  // binding: beyond it the device rejects the bind groups and the passes would leave a
  // transparent frame, so the run fails (the effect then simulates on the CPU).
  if (auto fits = check_frame_binding(context, "gpu_reaction_diffusion_to_buffer", width, height);
      !fits) {
    return std::unexpected(std::move(fits.error()));
  }
  if (auto fits = check_working_binding(context, "gpu_reaction_diffusion_to_buffer", sw, sh, 8);
      !fits) {
    return std::unexpected(std::move(fits.error()));
  }
  const bool resized = sw != width || sh != height;
  LayerBuffer sim_source = source;
  if (resized) {
    auto small = encode_triangle_resize(context, source, width, height, sw, sh);
    if (!small) return std::unexpected(small.error());
    sim_source = *small;
  }
  const uint64_t key = rd_cache_key(g, fingerprint);
  const bool fused = rd_fused_usable(g.step);
  const uint32_t target = g.iterations;
  RdCheckpointCache& cache = rd_checkpoint_cache();
  const std::optional<RdCheckpointCache::Entry> hit = cache.lookup(key, target, fused);
  // An empty callback means the run cannot be cancelled; calling an empty std::function would
  // throw.
  const auto is_cancelled = [&] { return cancelled && cancelled(); };

  LayerBuffer out;
  if (hit && hit->steps == target) {
    t_report.exact_hit = true;
    t_report.resumed_from = target;
    t_report.steps_reached = target;
    out = run_output(context, pipes, g, hit->buffer, sim_source);
  } else {
    Simulation sim(context, pipes, g, sim_source);
    uint32_t count = 0;
    if (hit) {
      sim.start_from(hit->buffer);
      // Waiting here keeps the copy out of the time measured for the first batch.
      auto waited = wait_queue(context, sim.a);
      if (!waited) return std::unexpected(waited.error());
      count = hit->steps;
    } else {
      sim.seed(g, sim_source);
    }
    t_report.resumed_from = count;
    t_report.fused = fused;
    uint32_t fused_batch = 4;
    uint32_t single_batch = 8;
    // Steers batches towards 80 to 180 ms, so that cancellation and progress are served regularly
    // without a wait after every few steps. A fused batch of 4 that takes 50 ms becomes 8; at 200
    // ms it becomes 2. The size never falls below one.
    const auto adapt = [](uint32_t& batch, uint32_t cap, std::chrono::steady_clock::duration took) {
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
      if (ms < 80) batch = std::min(batch * 2, cap);
      else if (ms > 180) batch = std::max(batch / 2, 1u);
    };
    const auto run_batch = [&](uint32_t n, bool use_fused, uint32_t& batch,
                               uint32_t cap) -> std::expected<void, std::string> {
      const auto start = std::chrono::steady_clock::now();
      sim.dispatch(n, use_fused);
      auto waited = wait_queue(context, sim.current());
      if (!waited) return std::unexpected(waited.error());
      t_report.step_dispatches += n;
      adapt(batch, cap, std::chrono::steady_clock::now() - start);
      // Count is still the value before this batch, so the batch's steps are added here. A fused
      // dispatch counts as four.
      if (progress) progress(static_cast<float>(count + (use_fused ? 4 * n : n)) / static_cast<float>(target));
      return {};
    };
    while (count < target) {
      if (is_cancelled()) break;
      // The next multiple of 256 above count, limited to the target: a run to 600 stops at 256,
      // 512 and 600. The first case avoids the wrap to zero that the multiplication would give
      // near the top of the 32-bit range.
      uint32_t boundary = count >= 0xffffff00u ? 0xffffffffu : (count / 256 + 1) * 256;
      boundary = std::min(boundary, target);
      if (fused) {
        while (count + 4 <= boundary && !is_cancelled()) {
          const uint32_t n = std::min(fused_batch, (boundary - count) / 4);
          auto done = run_batch(n, true, fused_batch, 64);
          if (!done) return std::unexpected(done.error());
          count += 4 * n;
        }
      }
      // Takes the steps left over by the fused loop, or all of them when fusing is not usable. A
      // fused run to 1002 does 1000 steps fused and the last two singly.
      while (count < boundary && !is_cancelled()) {
        const uint32_t n = std::min(single_batch, boundary - count);
        auto done = run_batch(n, false, single_batch, 128);
        if (!done) return std::unexpected(done.error());
        count += n;
      }
      // Also reached after a cancellation, so the steps done so far can be resumed. A bare seeding
      // is not stored, nor is a state larger than the budget, which spares a copy the cache would
      // refuse.
      if (sim.state_bytes <= kCheckpointBudget && count != 0) {
        auto copy = sim.checkpoint();
        if (!copy) return std::unexpected(copy.error());
        cache.insert({*copy, key, count, sim.state_bytes});
      }
    }
    t_report.steps_reached = count;
    out = run_output(context, pipes, g, sim.current(), sim_source);
  }
  if (!resized) return out;
  return encode_triangle_resize(context, out, sw, sh, width, height);
}

std::expected<std::vector<uint8_t>, std::string> gpu_reaction_diffusion(
    uint32_t width, uint32_t height, const ReactionDiffusionGpuParams& g,
    std::span<const uint8_t> bytes, const RdCancelled& cancelled, const RdProgress& progress) {
  // Widened before multiplying, since a 65536 x 65536 frame would wrap to zero in 32 bits.
  const uint64_t expected = uint64_t{width} * height * 4;
  if (bytes.size() != expected) {
    return std::unexpected(fmt::format(
        "gpu_reaction_diffusion: input {} bytes does not match {}x{} RGBA ({} bytes)", bytes.size(),
        width, height, expected));
  }
  auto context = shared_gpu_context();
  if (!context) return std::unexpected(context.error());
  // Hashing the whole image is skipped when the state does not read it; rd_cache_key makes the
  // same test and then ignores the zero passed here.
  const uint64_t fingerprint = rd_state_depends_on_source(g) ? rd_source_fingerprint(bytes) : 0;
  LayerBuffer source = upload_layer_buffer(**context, bytes);
  auto out = gpu_reaction_diffusion_to_buffer(width, height, g, source, fingerprint, cancelled, progress);
  if (!out) return std::unexpected(out.error());
  return read_back_layer_buffer(**context, *out, out->size(), width, height);
}

std::expected<std::vector<float>, std::string> gpu_reaction_diffusion_state(
    const ReactionDiffusionGpuParams& g, std::span<const uint8_t> sim_source, uint32_t steps,
    bool fused) {
  auto context_outcome = shared_gpu_context();
  if (!context_outcome) return std::unexpected(context_outcome.error());
  auto pipes_outcome = shared_reaction_pipelines();
  if (!pipes_outcome) return std::unexpected(pipes_outcome.error());
  const GpuContext& context = **context_outcome;
  LayerBuffer source = upload_layer_buffer(context, sim_source);
  Simulation sim(context, **pipes_outcome, g, source);
  sim.seed(g, source);
  // A fused dispatch covers four steps, so 12 steps take 3 dispatches.
  if (steps > 0) sim.dispatch(fused ? steps / 4 : steps, fused);
  // The readback counts four-byte pixels and a cell holds two floats, hence the doubled width: 128
  // x 128 cells are read as 256 x 128.
  auto read = read_back_layer_buffer(context, sim.current(), sim.state_bytes, g.seed.width * 2,
                                     g.seed.height);
  if (!read) return std::unexpected(read.error());
  std::vector<float> state(read->size() / 4);
  std::memcpy(state.data(), read->data(), state.size() * 4);
  return state;
}

}  // namespace quorvane::gpu
