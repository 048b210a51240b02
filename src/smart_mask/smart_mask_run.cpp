/*
 * Carries one model run from plain arrays to plain arrays: inputs are wrapped as tensors, run
 * options are tied to the request's cancellation entry, the session runs, and an output is found
 * by name and copied out. ONNX Runtime reports failures by throwing; the run and the reading turn
 * that into text, while the two tensor makers let it through.
 */
#include "smart_mask/smart_mask_run.h"

namespace quorvane::smart_mask {

namespace {

const Ort::MemoryInfo& cpu_memory() {
  static const Ort::MemoryInfo info =
      Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  return info;
}

}  // namespace

// The tensor borrows `values`, so that memory must stay alive and in place until the run that uses
// it has ended.
Ort::Value float_tensor(std::span<const float> values, std::span<const int64_t> shape) {
  // Inputs are only read by the runtime.
  return Ort::Value::CreateTensor<float>(cpu_memory(), const_cast<float*>(values.data()),
                                         values.size(), shape.data(), shape.size());
}

Ort::Value int64_tensor(std::span<const int64_t> values, std::span<const int64_t> shape) {
  return Ort::Value::CreateTensor<int64_t>(cpu_memory(), const_cast<int64_t*>(values.data()),
                                           values.size(), shape.data(), shape.size());
}

std::expected<SharedRunOptions, std::string> start_model_run(const SmartMaskCancellationEntry* entry,
                                                             std::string_view code) {
  SharedRunOptions run_options;
  try {
    run_options = std::make_shared<Ort::RunOptions>();
  } catch (const std::exception& e) {
    return std::unexpected(std::string(code) + "run options failed: " + e.what());
  }
  if (entry != nullptr) {
    // Attach before checking: a cancel up to the check gives the cancelled text, and a later one
    // finds these options and stops the run. The other way round, a cancel between the two steps
    // would surface only as a terminated run.
    attach_run_options(const_cast<SmartMaskCancellationEntry&>(*entry), run_options);
    if (auto live = check_smart_mask_cancellation(entry); !live) {
      return std::unexpected(std::move(live.error()));
    }
  }
  return run_options;
}

const Ort::Value* RunOutputs::find(std::string_view name) const {
  for (size_t i = 0; i < names.size(); ++i) {
    // `names[i]` belongs to `values[i]`; the pointer is valid while this object's values stay in
    // place.
    if (names[i] == name) return &values[i];
  }
  return nullptr;
}

std::expected<RunOutputs, std::string> run_session(Ort::Session& session,
                                                   const Ort::RunOptions& run_options,
                                                   std::span<const char* const> input_names,
                                                   std::span<Ort::Value> inputs) {
  try {
    RunOutputs out;
    Ort::AllocatorWithDefaultOptions allocator;
    const size_t count = session.GetOutputCount();
    std::vector<const char*> names;
    for (size_t i = 0; i < count; ++i) {
      out.names.emplace_back(session.GetOutputNameAllocated(i, allocator).get());
    }
    // Pointers are taken once the list is complete: while it grows, strings move, and a short
    // string's characters move with it.
    for (const auto& n : out.names) names.push_back(n.c_str());
    out.values = session.Run(run_options, input_names.data(), inputs.data(), inputs.size(),
                             names.data(), names.size());
    return out;
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

std::expected<FloatTensor, std::string> read_float_tensor(const Ort::Value& value) {
  try {
    if (!value.IsTensor()) return std::unexpected(std::string("the output is not a tensor"));
    auto info = value.GetTensorTypeAndShapeInfo();
    // A half-precision output, for example, gives "tensor element type 10 is not float (1)".
    if (info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
      return std::unexpected("tensor element type " +
                             std::to_string(static_cast<int>(info.GetElementType())) +
                             " is not float (1)");
    }
    FloatTensor out;
    out.dims = info.GetShape();
    const size_t count = info.GetElementCount();
    const float* data = value.GetTensorData<float>();
    out.values.assign(data, data + count);
    return out;
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace quorvane::smart_mask
