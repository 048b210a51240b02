/*
 * Resamples RGBA8 frames with a tent filter, first along the height and then along the width, on
 * the CPU or in two compute passes. Both routes take their taps from triangle_resize_weights; the
 * GPU route uploads them once per size and keeps them in a small cache inside TriangleResizeState,
 * guarded by its mutex. The pipelines are built into the registry first, then fetched through the
 * shared_ functions. triangle_resize_gpu only records into an encoder, while
 * encode_triangle_resize also creates and submits one.
 */
#include "gpu/resize/triangle_resize.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorvane::gpu {
namespace {

// Converting NaN or an out-of-range float to int64_t is undefined in C++, so those cases are
// settled before the cast. The bound is 2^63, which a float holds exactly, unlike the largest
// int64_t.
int64_t saturate_i64(float v) {
  if (std::isnan(v)) return 0;
  if (v >= 9.2233720368547758e18f) return std::numeric_limits<int64_t>::max();
  if (v <= -9.2233720368547758e18f) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

// Halves round up, as the rounding of positive values does.
uint8_t to_byte(float v) {
  // The fraction is compared with 0.5 instead of adding 0.5 before the floor, because that
  // addition can itself round up: the float just below 0.5 would become 1. Here 127.5 gives 128,
  // and 255 has no fraction, so the result cannot pass 255.
  v = std::clamp(v, 0.0f, 255.0f);
  const float f = std::floor(v);
  return static_cast<uint8_t>(v - f >= 0.5f ? f + 1.0f : f);
}

}  // namespace

// Each output sample is mapped to a centre on the source axis and gathers the source samples under
// a tent around it. For 4 samples to 2, ratio and support are 2; output 0 has centre 1, so it
// covers sources 0 to 2 with raw weights 0.75, 0.75 and 0.25, which become 3/7, 3/7 and 1/7.
// `in_len` must be at least 1, or the clamp of `left` gets an inverted range.
void triangle_resize_weights(uint32_t in_len, uint32_t out_len, std::vector<TriangleSpan>& spans,
                             std::vector<float>& weights) {
  if (out_len == 0) return;
  const float ratio = static_cast<float>(in_len) / static_cast<float>(out_len);
  // Shrinking widens the tent with the ratio so that skipped-over samples still contribute.
  // Enlarging keeps it at 1, which blends neighbouring samples linearly.
  const float support = std::max(1.0f, ratio);
  const int64_t n = in_len;
  for (uint32_t i = 0; i < out_len; ++i) {
    const float centre = (static_cast<float>(i) + 0.5f) * ratio;
    const int64_t left = std::clamp<int64_t>(saturate_i64(std::floor(centre - support)), 0, n - 1);
    int64_t right = saturate_i64(std::ceil(support + centre));
    // `right` is exclusive. It is capped at the axis length and kept above `left`, so a span has
    // at least one tap.
    right = right > left ? std::min(right, n) : left + 1;
    // Sample j has its centre at j + 0.5; taking the half off here lets the loop compare plain
    // indices.
    const float c = centre - 0.5f;
    const size_t first_weight = weights.size();
    float sum = +0.0f;
    for (int64_t j = left; j < right; ++j) {
      const float x = (static_cast<float>(j) - c) / support;
      // Taps on or beyond the tent's edge stay in the list with weight 0. At equal sizes an inner
      // sample therefore gets 0, 1, 0 and is copied unchanged.
      const float w = std::fabs(x) < 1.0f ? 1.0f - std::fabs(x) : 0.0f;
      weights.push_back(w);
      sum += w;
    }
    // Dividing by the sum keeps flat areas at their level, also at the borders where part of the
    // tent is cut off. It starts at `first_weight` because the vector already holds the weights of
    // earlier spans.
    for (size_t k = first_weight; k < weights.size(); ++k) weights[k] /= sum;
    // `weight_index` counts from the start of the whole list, so a second axis can be appended to
    // the same vectors and its spans still point at their own weights.
    spans.push_back({static_cast<uint32_t>(left), static_cast<uint32_t>(first_weight),
                     static_cast<uint32_t>(right - left), 0});
  }
}

std::vector<uint8_t> triangle_resize_cpu(std::span<const uint8_t> src, uint32_t width,
                                         uint32_t height, uint32_t out_width, uint32_t out_height) {
  std::vector<TriangleSpan> vs, hs;
  std::vector<float> vw, hw;
  // The axes use separate lists here, so `vs` is indexed by output row and `hs` by output column
  // directly.
  triangle_resize_weights(height, out_height, vs, vw);
  triangle_resize_weights(width, out_width, hs, hw);
  // Vertical: out_height rows of `width` four-channel sums.
  std::vector<float> scratch(static_cast<size_t>(width) * out_height * 4);
  for (uint32_t y = 0; y < out_height; ++y) {
    const TriangleSpan& s = vs[y];
    for (uint32_t x = 0; x < width; ++x) {
      float acc[4] = {0.0f, 0.0f, 0.0f, 0.0f};
      for (uint32_t i = 0; i < s.count; ++i) {
        // The index is widened to size_t before multiplying, so large frames do not wrap in 32
        // bits.
        const uint8_t* p = &src[((static_cast<size_t>(s.first) + i) * width + x) * 4];
        const float w = vw[s.weight_index + i];
        for (int c = 0; c < 4; ++c) {
          const float prod = static_cast<float>(p[c]) * w;
          acc[c] += prod;
        }
      }
      // The sums are stored as floats without rounding; the only rounding to bytes is after the
      // horizontal step, so errors do not add up twice.
      std::copy_n(acc, 4, &scratch[(static_cast<size_t>(y) * width + x) * 4]);
    }
  }
  std::vector<uint8_t> out(static_cast<size_t>(out_width) * out_height * 4);
  for (uint32_t y = 0; y < out_height; ++y) {
    for (uint32_t x = 0; x < out_width; ++x) {
      const TriangleSpan& s = hs[x];
      float acc[4] = {0.0f, 0.0f, 0.0f, 0.0f};
      for (uint32_t i = 0; i < s.count; ++i) {
        // Rows of `scratch` are already output rows, so only the column comes from the span, and
        // the stride is still the source width.
        const float* p = &scratch[(static_cast<size_t>(y) * width + s.first + i) * 4];
        const float w = hw[s.weight_index + i];
        for (int c = 0; c < 4; ++c) {
          const float prod = p[c] * w;
          acc[c] += prod;
        }
      }
      uint8_t* o = &out[(static_cast<size_t>(y) * out_width + x) * 4];
      for (int c = 0; c < 4; ++c) o[c] = to_byte(acc[c]);
    }
  }
  return out;
}

}  // namespace quorvane::gpu

// ---------------------------------------------------------------------------------------

#include <fmt/format.h>

#include "gpu/fft/fft_eq_pass.h"
#include "gpu/layer/pass_support.h"

namespace quorvane::gpu {
namespace {

constexpr std::string_view kResizeWgsl =
#include "gpu/resize/triangle_resize.wgsl.inc"
    ;

constexpr std::string_view kStem = "triangle_resize";
// The order fixes the pipeline indices: triangle_resize_gpu runs 0 as the vertical pass and 1 as
// the horizontal one.
constexpr std::string_view kEntries[] = {"vertical", "horizontal"};

// Returns the uploaded taps for a size, from the cache or newly made. The lock is held through the
// upload, so two threads asking for the same new size do not both build it.
std::shared_ptr<const TriangleCoefficients> coefficients(const TriangleResizeState& state,
                                                         const GpuContext& context,
                                                         std::array<uint32_t, 4> key) {
  std::lock_guard lock(state.mutex);
  auto& cache = state.cache;
  for (auto it = cache.begin(); it != cache.end(); ++it) {
    if ((*it)->key == key) {
      // The pointer is copied before the erase, which destroys the cache's own copy and
      // invalidates `it`. Pushing it to the back marks it as the most recently used.
      auto hit = *it;
      cache.erase(it);
      cache.push_back(hit);
      return hit;
    }
  }
  std::vector<TriangleSpan> spans;
  std::vector<float> weights;
  // The key is width, height, out_width, out_height, so this call is the vertical axis and the
  // next the horizontal. Both share one list: for an output of 4 x 3, spans 0 to 2 belong to rows
  // and 3 to 6 to columns. Swapping the calls would move both ranges.
  triangle_resize_weights(key[1], key[3], spans, weights);
  triangle_resize_weights(key[0], key[2], spans, weights);
  auto entry = std::make_shared<TriangleCoefficients>();
  entry->key = key;
  entry->spans = make_storage_with(context, std::span<const TriangleSpan>(spans),
                                   "quorvane.gpu.triangle_resize.spans");
  entry->weights = make_storage_with(context, std::span<const float>(weights),
                                     "quorvane.gpu.triangle_resize.weights");
  // A fifth size pushes out the front entry. Callers hold shared pointers, so an entry evicted
  // while in use lives until they let go of it.
  cache.push_back(entry);
  while (cache.size() > 4) cache.pop_front();
  return entry;
}

using StateOutcome = std::expected<const TriangleResizeState*, std::string>;

constexpr std::string_view kSecondKey = "fft_eq.triangle_resize";

}  // namespace

std::vector<std::array<uint32_t, 4>> TriangleResizeState::cached_sizes() const {
  std::lock_guard lock(mutex);
  std::vector<std::array<uint32_t, 4>> out;
  for (const auto& entry : cache) out.push_back(entry->key);
  return out;
}

std::shared_ptr<TriangleResizeState> create_triangle_resize_pipelines(PipelineGroupBuilder& builder) {
  using K = BindingKind;
  // These slots must match the buffer order in triangle_resize_gpu: sizes, input, scratch, output,
  // spans, weights.
  static constexpr LayoutEntry kLayout[] = {{0, K::Uniform},          {1, K::ReadStorage},
                                            {2, K::ReadWriteStorage}, {3, K::ReadWriteStorage},
                                            {4, K::ReadStorage},      {5, K::ReadStorage}};
  auto state = std::make_shared<TriangleResizeState>();
  // The labels below are written out in full, so the builder's prefix is cleared before the first
  // of them is used.
  builder.set_label_prefix("");
  state->layout = builder.bind_group_layout("quorvane.gpu.triangle_resize", kLayout);
  state->pipelines = create_fft_eq_pipeline_set(builder, state->layout.get(), kResizeWgsl, kEntries);
  return state;
}

void build_triangle_resize_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry) {
  auto state = create_triangle_resize_pipelines(builder);
  // The set is published only when the builder accepts the group; otherwise the registry field is
  // left alone and `state` is released.
  if (builder.finish()) registry.triangle_resize = std::move(state);
}

// Builds the same pipelines as the other row, but as a separate state with its own mutex and
// cache, so the sizes used by one set do not evict those of the other.
void build_fft_eq_triangle_resize_group(PipelineGroupBuilder& builder,
                                        GpuPipelineRegistry& registry) {
  auto state = create_triangle_resize_pipelines(builder);
  if (builder.finish()) registry.fft_eq_triangle_resize = std::move(state);
}

StateOutcome shared_triangle_resize_state() {
  return shared_registry_record(&GpuPipelineRegistry::triangle_resize, kStem);
}

StateOutcome shared_fft_eq_triangle_resize_state() {
  return shared_registry_record(&GpuPipelineRegistry::fft_eq_triangle_resize, kSecondKey);
}

std::expected<LayerBuffer, std::string> triangle_resize_gpu(const TriangleResizeState& state,
                                                            const GpuContext& context,
                                                            wgpu::WGPUCommandEncoder encoder,
                                                            const LayerBuffer& input,
                                                            uint32_t width, uint32_t height,
                                                            uint32_t out_width,
                                                            uint32_t out_height) {
  // Widening the first factor makes the whole product 64-bit: 65536 x 65536 x 4 is 17179869184,
  // which would wrap to 0 in 32 bits.
  const uint64_t needed = uint64_t{width} * height * 4;
  if (input.size() < needed) {
    return std::unexpected(fmt::format("Triangle resize input buffer has {} bytes, expected at least {}",
                                       input.size(), needed));
  }
  const uint32_t size_block[4] = {width, height, out_width, out_height};
  BufferHandle params = make_uniform(context, size_block, "quorvane.fft_eq.params");
  // The local shared pointer keeps both buffers alive until the bind group is made, even if
  // another thread evicts this size meanwhile.
  auto coeff = coefficients(state, context, {width, height, out_width, out_height});
  // The intermediate image has the source width and the output height, with four floats per pixel:
  // 1920 x 1080 to a height of 540 needs 16588800 bytes. The minimum of 16 avoids an empty buffer.
  const uint64_t scratch_size = std::max<uint64_t>(uint64_t{width} * out_height * 16, 16);
  const wgpu::WGPULimits limits = context.limits();
  // The scratch is bound whole, so it must fit the binding limit as well as the buffer limit.
  // Checking first turns an oversized request into an error text instead of a failed allocation.
  if (scratch_size > limits.maxStorageBufferBindingSize || scratch_size > limits.maxBufferSize) {
    return std::unexpected(
        fmt::format("FFT EQ scratch buffer ({} bytes) exceeds the GPU buffer limit", scratch_size));
  }
  BufferHandle scratch = make_gpu_buffer(context, scratch_size, wgpu::BufferUsage::Storage,
                                         "quorvane.fft_eq.scratch");
  const uint64_t out_size = frame_buffer_size(out_width, out_height);
  LayerBuffer out(make_gpu_buffer(context, out_size, kLayerUsage, "quorvane.gpu.triangle_resize.output"),
                  out_size);
  BindGroupHandle group = bind_buffers(context, state.layout.get(), "quorvane.fft_eq.bind",
                                       {params.get(), input.get(), scratch.get(), out.get(),
                                        coeff->spans.get(), coeff->weights.get()});
  // The vertical pass covers the scratch image, hence source width by output height. It must be
  // recorded first, because the horizontal pass reads what it writes.
  record_compute_pass(encoder, "quorvane.fft_eq.pass", state.pipelines[0].get(), group.get(),
                      workgroups_16(width), workgroups_16(out_height));
  record_compute_pass(encoder, "quorvane.fft_eq.pass", state.pipelines[1].get(), group.get(),
                      workgroups_16(out_width), workgroups_16(out_height));
  return out;
}

std::expected<LayerBuffer, std::string> encode_triangle_resize(const TriangleResizeState& state,
                                                               const GpuContext& context,
                                                               const LayerBuffer& input,
                                                               uint32_t width, uint32_t height,
                                                               uint32_t out_width,
                                                               uint32_t out_height) {
  CommandEncoderHandle encoder = make_encoder(context, "quorvane.gpu.triangle_resize.encoder");
  auto out = triangle_resize_gpu(state, context, encoder.get(), input, width, height, out_width,
                                 out_height);
  if (out) submit_encoder(context, std::move(encoder));
  return out;
}

std::expected<LayerBuffer, std::string> encode_triangle_resize(const GpuContext& context,
                                                               const LayerBuffer& input,
                                                               uint32_t width, uint32_t height,
                                                               uint32_t out_width,
                                                               uint32_t out_height) {
  auto state = shared_triangle_resize_state();
  // A registry or device error is passed on before an encoder exists.
  if (!state) return std::unexpected(state.error());
  return encode_triangle_resize(**state, context, input, width, height, out_width, out_height);
}

}  // namespace quorvane::gpu
