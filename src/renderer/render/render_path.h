// Render-path diagnostics of one probed render.
//
// A render started with a probe collects, under the probe's own lock, which walker ran and
// one record per effect run: whether the effect produced a GPU-resident frame or CPU bytes
// and where its input and output lived, with counters of fallbacks, transitions and
// read-backs. The render commands own the registry that hands the result out; the walk
// only writes into the probe it is given (or nothing, without one).
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.h"

namespace quorvane::renderer {

struct RenderPathRecord {
  std::string effectId;
  std::string effectType;
  std::string path;             // "gpuResident" or "cpuBytes"
  std::string inputResidency;   // "gpu" or "cpu"
  std::string outputResidency;  // "gpu" or "cpu"
};

struct RenderPathDiagnostics {
  std::string probeId;
  std::optional<std::string> walker;
  std::vector<RenderPathRecord> effects;
  uint32_t cpuFallbacks = 0;
  uint32_t cpuToGpuLayerTransitions = 0;
  uint32_t gpuToCpuIntermediateTransitions = 0;
  uint32_t rgbaReadbacks = 0;
  uint32_t tailReadbacks = 0;
  uint32_t recoverableWalkerFallbacks = 0;
};

// The JSON form of the diagnostics, found by lookup in the records' own namespace.
inline const auto& describe(json::tag<RenderPathRecord>) {
  using R = RenderPathRecord;
  static const auto desc = json::record<R>("RenderPathRecord")
                               .field("effectId", &R::effectId)
                               .field("effectType", &R::effectType)
                               .field("path", &R::path)
                               .field("inputResidency", &R::inputResidency)
                               .field("outputResidency", &R::outputResidency);
  return desc;
}
inline const auto& describe(json::tag<RenderPathDiagnostics>) {
  using R = RenderPathDiagnostics;
  static const auto desc =
      json::record<R>("RenderPathDiagnostics")
          .field("probeId", &R::probeId)
          .field("walker", &R::walker)
          .field("effects", &R::effects)
          .field("cpuFallbacks", &R::cpuFallbacks)
          .field("cpuToGpuLayerTransitions", &R::cpuToGpuLayerTransitions)
          .field("gpuToCpuIntermediateTransitions", &R::gpuToCpuIntermediateTransitions)
          .field("rgbaReadbacks", &R::rgbaReadbacks)
          .field("tailReadbacks", &R::tailReadbacks)
          .field("recoverableWalkerFallbacks", &R::recoverableWalkerFallbacks);
  return desc;
}

// One probed render's collection; the walk fills `diagnostics` under `mutex`.
struct RenderPathProbe {
  std::string id;
  uint64_t sequence = 0;
  std::mutex mutex;
  RenderPathDiagnostics diagnostics;
};

// Names the walker that ran ("cpu", "gpuResident", "bareVideo"), replacing an earlier name.
inline void record_render_path_walker(RenderPathProbe* probe, std::string_view walker) {
  if (probe == nullptr) return;
  std::lock_guard lock(probe->mutex);
  probe->diagnostics.walker = std::string(walker);
}

// Appends the record of one effect run.
inline void record_render_path(RenderPathProbe* probe, std::string_view effect_id,
                               std::string_view effect_type, bool input_on_gpu,
                               bool output_on_gpu) {
  if (probe == nullptr) return;
  std::lock_guard lock(probe->mutex);
  probe->diagnostics.effects.push_back(RenderPathRecord{
      std::string(effect_id), std::string(effect_type), output_on_gpu ? "gpuResident" : "cpuBytes",
      input_on_gpu ? "gpu" : "cpu", output_on_gpu ? "gpu" : "cpu"});
}

}  // namespace quorvane::renderer
