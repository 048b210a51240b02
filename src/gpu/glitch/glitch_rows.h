// Shapes of the glitch programs' table rows beyond one module with one layout: a program whose
// passes each have a layout of their own (the mosh programs), and the lookup of several
// pipelines of one row at once.
#pragma once

#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "gpu/layer/pass_support.h"

namespace quorvane::gpu {

// One pass of a program with a layout per pass: its word, its entry point and exactly the
// bindings its entry point uses.
struct LayeredPass {
  std::string_view word;
  std::string_view entry;
  std::span<const LayoutEntry> entries;
};

// The row: one module `shader` of `wgsl` as given, per pass a layout `<word>.bgl`, a pipeline
// layout `<word>.pl` and a pipeline `<word>.pipeline`. Each pass is kept in the registry's
// `pass_programs` under "<key>.<word>" when the device accepts the whole group.
void build_layered_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry,
                         std::string_view key, std::string_view wgsl,
                         std::span<const LayeredPass> passes);

// Fills `slots[i]` with the pipeline kept under "<key>.<words[i]>" in the shared registry;
// the registry's or the device's error text when one is missing.
std::expected<void, std::string> shared_row_pipelines(
    std::string_view key, std::span<const std::string_view> words,
    std::span<std::shared_ptr<const PassPipeline>* const> slots);

}  // namespace quorvane::gpu
