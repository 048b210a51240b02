/*
 * Recolours a frame by looking up each pixel's luminance in a gradient table built from the
 * record's stops. Both arms parse the record, limit the strength and build the same kind of table.
 * The CPU-visible arm then calls a replaceable GPU function and falls back to the CPU loop, while
 * the resident arm records a pass on the layer buffer and declines when it cannot. The one piece
 * of shared state that steers the result is the atomic pointer to the replacement function.
 */
#include "effects/gradient_map/gradient_map.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>

#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/parameter_errors.h"
#include "effects/dispatch/resident_dispatch.h"
#include "effects/dispatch/gpu_layer_buffer.h"
#include "effects/runtime/parallel.h"
#include "gpu/context/gpu_context.h"
#include "gpu/gradient_map/gradient_map_pass.h"
#include "logging/log.h"

namespace quorvane::effects {

namespace {

// Null selects the default pass. The pointer is stored without ownership, so a replacement must
// outlive every call that may load it.
std::atomic<const GradientMapGpuFn*> g_gpu{nullptr};

// The cast truncates, so adding 0.5 first rounds to nearest: 124.6 becomes 125.1 and then 125. The
// clamp comes before the cast because converting an out-of-range float is undefined.
uint8_t round_byte(float v) {
  return static_cast<uint8_t>(std::clamp(v + 0.5f, 0.0f, 255.0f));
}

}  // namespace

namespace gradient {

std::vector<GradientStop> gradient_map_stops(const GradientMapParameters& p) {
  if (p.preset != "custom") {
    if (auto s = gradient_preset_stops(p.preset)) return std::move(*s);
    if (auto s = preset_color_stops(p.preset)) return std::move(*s);
  }
  return resolve_color_stops(p.stops);
}

GradientLutParams gradient_lut_params(const GradientMapParameters& p) {
  GradientLutParams g;
  g.smoothing = p.smoothing;
  g.cycles = p.cycles;
  g.offset = p.offset;
  // Unrecognised text is not an error: it means plain RGB here and no looping on the next line.
  g.color_space = p.colorSpace == "oklab" ? kSpaceOklab : p.colorSpace == "hsl" ? kSpaceHsl : kSpaceRgb;
  g.loop_mode = p.loopMode == "repeat" ? kLoopRepeat : p.loopMode == "mirror" ? kLoopMirror : kLoopNone;
  return g;
}

}  // namespace gradient

const GradientMapGpuFn& default_gradient_map_gpu() {
  // A function-local static, so the returned reference stays valid and its address can be used as
  // the fallback pointer.
  static const GradientMapGpuFn fn = gpu::gpu_gradient_map;
  return fn;
}

void set_gradient_map_gpu(const GradientMapGpuFn* fn) {
  g_gpu.store(fn);
}

std::vector<uint8_t> gradient_map_cpu(std::span<const uint8_t> px, const gradient::GradientLut& table, bool cutout,
                                      float s) {
  // The range a to b counts pixels, not bytes, hence the i * 4.
  return runtime::map_pixel_copy(px, 16384, [&](uint8_t* out, size_t a, size_t b) {
    for (size_t i = a; i < b; ++i) {
      uint8_t* p = &out[i * 4];
      // Luminance is read before the loop below overwrites the channels it depends on. Pure green
      // gives 0.7152 x 255 = 182.4, which picks entry 182.
      const float l = 0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2];
      const size_t idx = static_cast<size_t>(std::clamp(std::floor(l + 0.5f), 0.0f, 255.0f));
      const auto e = gradient::lut_entry(table, idx);
      const float q = e[3] / 255.0f;
      for (int c = 0; c < 3; ++c) {
        const float d = static_cast<float>(e[c]) - static_cast<float>(p[c]);
        // In opacity mode a transparent table entry moves the colour less; in cutout mode the
        // colour moves by strength alone and the transparency goes to alpha. From 100 towards 200
        // with q and s at 0.5, opacity gives 125 and cutout 150.
        p[c] = round_byte(p[c] + (cutout ? d * s : d * q * s));
      }
      // An opaque entry (q = 1) keeps the source alpha. With q = 0 and s = 0.5, an alpha of 200
      // drops to 100.
      if (cutout) p[3] = round_byte(p[3] * (1.0f - s * (1.0f - q)));
    }
  });
}

std::expected<std::vector<uint8_t>, std::string> apply_gradient_map(std::span<const uint8_t> px, uint32_t w,
                                                                    uint32_t h, const GradientMapParameters& p) {
  if (px.size() % 4 != 0) {
    return std::unexpected("Gradient Map: buffer length " + std::to_string(px.size()) + " is not a multiple of 4");
  }
  // Widened before multiplying, because 65536 x 65536 would already wrap to 0 in 32 bits.
  const uint64_t want = static_cast<uint64_t>(w) * h * 4;
  if (px.size() != want) {
    return std::unexpected("Gradient Map: buffer length " + std::to_string(px.size()) + " does not match " +
                           std::to_string(w) + "x" + std::to_string(h) + " RGBA (" + std::to_string(want) +
                           " bytes)");
  }
  // NaN is tested first since std::clamp would return it unchanged; it counts as strength 0 and
  // gives back the source.
  const float s = std::isnan(p.strength) ? 0.0f : std::clamp(p.strength, 0.0f, 1.0f);
  if (s <= 0.0f) return std::vector<uint8_t>(px.begin(), px.end());
  const std::vector<gradient::GradientStop> stops = gradient::gradient_map_stops(p);
  const gradient::GradientLut table = gradient::build_gradient_lut(stops, gradient::gradient_lut_params(p));
  const bool cutout = p.alphaMode == "cutout";
  // Logged once per process. Calls that leave at strength 0 above do not use up the one message.
  static std::once_flag first;
  std::call_once(first, [&] {
    QV_INFO("quorvane::effects::gradient_map", "first Gradient Map dispatch", {"preset", p.preset},
            {"stop_count", stops.size()}, {"smoothing", p.smoothing}, {"strength", s});
  });
  if (w == 0 || h == 0) return std::vector<uint8_t>();
  const GradientMapGpuFn* gpu = g_gpu.load();
  if (gpu == nullptr) gpu = &default_gradient_map_gpu();
  // An empty function tests false and goes straight to the CPU loop.
  if (*gpu) {
    if (auto out = (*gpu)(px, w, h, table, s, cutout)) return std::move(*out);
  }
  return gradient_map_cpu(px, table, cutout, s);
}

std::expected<CpuArmResult, std::string> run_gradient_map_arm(const CpuArmCall& call) {
  auto record = parse_gradient_map_parameters(call.parameters);
  if (!record) return std::unexpected(parameter_error(ParameterError::gradient_map, std::move(record.error())));
  const DispatchRequest& r = call.request;
  auto out = apply_gradient_map(r.pixels, r.width, r.height, *record);
  if (!out) return std::unexpected(std::move(out.error()));
  return CpuArmResult{CpuFrame{std::move(*out), r.width, r.height}};
}

ResidentResult run_gradient_map_resident_arm(const ResidentArmCall& call) {
  auto record = parse_gradient_map_parameters(call.parameters);
  if (!record) return std::unexpected(parameter_error(ParameterError::gradient_map, std::move(record.error())));
  const uint32_t w = call.request.input.width, h = call.request.input.height;
  const ResidentFrame input{w, h, nullptr, call.input_buffer};
  const float s = std::isnan(record->strength) ? 0.0f : std::clamp(record->strength, 0.0f, 1.0f);
  // Decided before the buffer is looked up, so strength 0 reports an unchanged frame even for
  // input that has no layer buffer.
  if (s <= 0.0f) return ResidentOutcome::unchanged(input);
  const gpu::LayerBuffer* buffer = layer_buffer_of(input);
  if (buffer == nullptr || w == 0 || h == 0) return ResidentOutcome::not_resident();
  const gradient::GradientLut table = gradient::build_gradient_lut(gradient::gradient_map_stops(*record),
                                                                   gradient::gradient_lut_params(*record));
  ArmBatch arm_batch(call);
  auto out =
      gpu::gradient_map_resident(arm_batch.batch(), {w, h, s, record->alphaMode == "cutout" ? 1u : 0u}, *buffer, table);
  // A failed pass declines instead of failing the effect, and its error text is dropped.
  if (!out) return ResidentOutcome::not_resident();
  return ResidentOutcome::new_frame(resident_frame_of(std::make_shared<const gpu::LayerBuffer>(std::move(*out)), w, h));
}

}  // namespace quorvane::effects
