#pragma once
// The model-run steps that the matte and the prompt-segmentation chains share (internal to
// the smart-mask library).

#include <cmath>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "smart_mask/smart_mask_inference.h"

namespace quorvane::smart_mask {

// A tensor over the caller's values (no copy); throws Ort::Exception.
Ort::Value float_tensor(std::span<const float> values, std::span<const int64_t> shape);
Ort::Value int64_tensor(std::span<const int64_t> values, std::span<const int64_t> shape);

// Creates the run options of one run ("<code>run options failed: ..."), attaches them to the
// entry and fails with the cancelled text when the entry is cancelled.
std::expected<SharedRunOptions, std::string> start_model_run(const SmartMaskCancellationEntry* entry,
                                                             std::string_view code);

// Every output of a run, by name.
struct RunOutputs {
  std::vector<std::string> names;
  std::vector<Ort::Value> values;
  const Ort::Value* find(std::string_view name) const;
};

// Runs the session with the named inputs and asks for all of its outputs; the runtime's text
// on failure.
std::expected<RunOutputs, std::string> run_session(Ort::Session& session,
                                                   const Ort::RunOptions& run_options,
                                                   std::span<const char* const> input_names,
                                                   std::span<Ort::Value> inputs);

// Dims and a copy of the values of a float tensor, or a text naming the element type found.
std::expected<FloatTensor, std::string> read_float_tensor(const Ort::Value& value);

// Round half away from zero, saturated into u32 (negative and NaN give 0).
inline uint32_t round_u32(float v) {
  const float r = std::round(v);
  if (!(r > 0.0f)) return 0;
  if (r >= 4294967295.0f) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(r);
}

// a x b, or nothing when the product does not fit in 64 bits.
inline std::optional<uint64_t> checked_mul(uint64_t a, uint64_t b) {
  uint64_t out = 0;
  if (__builtin_mul_overflow(a, b, &out)) return std::nullopt;
  return out;
}

// The element count of a shape, or nothing when a dimension is negative or the count does not
// fit in 64 bits.
inline std::optional<uint64_t> checked_element_count(std::span<const int64_t> dims) {
  uint64_t count = 1;
  for (int64_t d : dims) {
    if (d < 0) return std::nullopt;
    auto next = checked_mul(count, static_cast<uint64_t>(d));
    if (!next) return std::nullopt;
    count = *next;
  }
  return count;
}

// The largest mask plane a model may give, in pixels: the largest input side squared.
inline constexpr uint64_t kMaxMaskPlanePixels = uint64_t{kMaxModelInputSide} * kMaxModelInputSide;

// "[1, 256, 64]".
std::string dims_text(std::span<const int64_t> dims);

// Separable Lanczos3 resize of a grey matte.
GrayMatte resize_gray_lanczos3(const GrayMatte& matte, uint32_t width, uint32_t height);

}  // namespace quorvane::smart_mask
