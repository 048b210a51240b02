/*
 * Builds table rows whose passes each have their own layout but share one shader module, and reads
 * several pipelines of a row back by name. Both sides meet on the key made of the row's name, a
 * dot and the pass's word.
 */
#include "gpu/glitch/glitch_rows.h"

#include <vector>

#include "gpu/resize/resize_pass.h"

namespace quorvane::gpu {

void build_layered_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry,
                         std::string_view key, std::string_view wgsl,
                         std::span<const LayeredPass> passes) {
  auto module = builder.module("shader", wgsl);
  // Records wait here until the whole group is accepted, so a failed build leaves the registry's
  // earlier entries untouched.
  std::vector<std::shared_ptr<PassPipeline>> made;
  for (const LayeredPass& pass : passes) {
    const std::string word(pass.word);
    auto record = std::make_shared<PassPipeline>();
    record->layout = builder.bind_group_layout(word + ".bgl", pass.entries);
    const wgpu::WGPUBindGroupLayout layouts[] = {record->layout.get()};
    auto layout = builder.pipeline_layout(word + ".pl", layouts);
    record->pipeline = builder.compute_pipeline(word + ".pipeline", layout, module, pass.entry);
    made.push_back(std::move(record));
  }
  if (!builder.finish()) return;
  for (size_t i = 0; i < passes.size(); ++i) {
    // Building a row again replaces its old entry under the same key, for example
    // "data_mosh.step".
    registry.pass_programs.insert_or_assign(std::string(key) + "." + std::string(passes[i].word),
                                            std::move(made[i]));
  }
}

std::expected<void, std::string> shared_row_pipelines(
    std::string_view key, std::span<const std::string_view> words,
    std::span<std::shared_ptr<const PassPipeline>* const> slots) {
  // Stops at the shorter list. On an error the slots before it stay filled, so callers drop the
  // whole set.
  for (size_t i = 0; i < words.size() && i < slots.size(); ++i) {
    auto got = registry_entry_pipeline(key, words[i]);
    if (!got) return std::unexpected(std::move(got.error()));
    *slots[i] = std::move(*got);
  }
  return {};
}

}  // namespace quorvane::gpu
