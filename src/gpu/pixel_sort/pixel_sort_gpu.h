// The GPU sorts of the pixel sort: flat arrays of one signed key and one packed RGBA8 value
// a pixel, sorted ascending by key within each run, equal keys keeping their order.
//
//   dispatch_segmented_kv_sort   contiguous segments, one workgroup of 1024 invocations
//                                each, in workgroup memory;
//   dispatch_iterative_sort      chains given by a partner field (next, prev, place,
//                                enable), odd-even compare-swap passes until two windows
//                                of 16 passes move nothing, at most 4096 passes;
//   sort_segments_gpu            contiguous segments of any length: those of up to 1024
//                                through the segmented program, longer ones as chains
//                                through the iterative program (so that no segment comes
//                                back unsorted or as zeros); a segment longer than
//                                kIterativeSortLimit is refused with an error;
//   dispatch_segmented_sort      the older index-emitting form of the segmented program:
//                                the sorted order of each segment as segment-local indices.
// Every failure is an error text; the caller sorts on the CPU instead. The programs are rows
// of the pipeline registry, fetched from `shared_gpu_pipelines`.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "gpu/context/gpu_context.h"
#include "gpu/layer/layer_buffer.h"
#include "gpu/layer/pass_support.h"
#include "gpu/pipeline_registry.h"

namespace quorvane::gpu {

inline constexpr uint32_t kSegmentedSortLimit = 1024;
// The longest chain the iterative sort orders within its budget of at most 4096 passes
// (a chain of n needs n passes; the budget is n + 3 for a budget request of n + 1).
inline constexpr uint32_t kIterativeSortLimit = 4093;

using PartnerField = std::array<uint32_t, 4>;  // next, prev, place in chain, enable

// The pipeline table rows of the sort programs, one module, layout and pipeline each:
// "segmented_sort", "pixel_sort_iterative", "pixel_sort_antialias", "pixel_sort_keygen" and
// "pixel_sort_segmented_kv".
void build_segmented_sort_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry);
void build_pixel_sort_iterative_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry);
void build_pixel_sort_antialias_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry);
void build_pixel_sort_keygen_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry);
void build_pixel_sort_segmented_kv_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry);

// One pixel sort row: module `shader` from `wgsl` behind the "packed-rgba" fragment, layout
// `bgl` with `bindings` numbered from 0, `pl` and `pipeline` at `entry`, kept in the
// registry's `pass_programs` under the row's key when the device accepts them.
void build_pixel_sort_row(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry,
                          std::string_view key, std::string_view wgsl, std::string_view entry,
                          std::span<const BindingKind> bindings);

// The index-emitting segmented sort. `offsets` tile the keys (offsets[0] = 0, never
// decreasing, the last = keys.size()); the answer holds, for each place of each segment,
// the segment-local index of the element that belongs there, ascending by key with equal
// keys in input order. Segments of up to 1024 keys are sorted on the GPU, one workgroup
// each; longer ones by a stable sort here. Empty keys give an empty answer and fewer than
// two offsets the identity; offsets that do not tile the keys, or more segments than one
// dispatch row of 65535 workgroups holds, are refused.
std::expected<std::vector<uint32_t>, std::string> dispatch_segmented_sort(std::span<const int32_t> keys,
                                                                          std::span<const uint32_t> offsets);

std::expected<std::vector<uint32_t>, std::string> dispatch_segmented_kv_sort(
    std::span<const int32_t> keys, std::span<const uint32_t> values, std::span<const uint32_t> offsets);

std::expected<std::vector<uint32_t>, std::string> dispatch_iterative_sort(
    std::span<const int32_t> keys, std::span<const uint32_t> values, std::span<const PartnerField> field,
    uint32_t max_iter);

std::expected<std::vector<uint32_t>, std::string> sort_segments_gpu(std::span<const int32_t> keys,
                                                                   std::span<const uint32_t> values,
                                                                   std::span<const uint32_t> offsets);

// The compare-swap of `dispatch_iterative_sort` on buffers already on the GPU: the partner
// field (16 bytes a pixel), the keys and the values of n pixels; at most
// min(max_iter + 2, 4096) passes, the swap flag read back every 16 passes and after the
// last, stopping after two quiet read-backs in a row. The given key and value buffers are
// written (they are the first of each ping-pong pair); the buffer holding the values after
// the last pass is answered.
std::expected<LayerBuffer, std::string> run_iterative_compare_swap(const LayerBuffer& field, LayerBuffer keys,
                                                                   LayerBuffer values, uint64_t n,
                                                                   uint32_t max_iter);

// The key pass: for each of the n packed pixels of `input`, inv × its sort key (sort_mode a
// sort key code; codes outside 1..9 give 0), one signed word a pixel in a new buffer.
// Submitted, not waited for.
std::expected<LayerBuffer, std::string> encode_pixel_sort_keys(const LayerBuffer& input, uint64_t n,
                                                               int32_t sort_mode, int32_t inv);

// The path antialiasing pass over a W × H frame: source and sorted pixels in, the result in
// a new buffer (`strength` clamped to 0..1), on the shared context. Submitted, not waited for.
std::expected<LayerBuffer, std::string> encode_pixel_sort_antialias(const LayerBuffer& source,
                                                                    const LayerBuffer& sorted, uint32_t width,
                                                                    uint32_t height, float strength);

}  // namespace quorvane::gpu
