// The smart mask row of the CPU-visible dispatch: the record is read (failing with its
// parameter line), the render-time matte is made or reused when the record asks for one, and
// the effect is composited with the returned asset id and cache key in place of the
// record's, for this render only. The effect has no GPU-resident arm.
#include "assets/asset_store.h"
#include "smart_mask/smart_mask_models.h"
#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/parameter_errors.h"
#include "effects/smart_mask/smart_mask_composite.h"
#include "effects/runtime/units.h"
#include "effects/smart_mask/smart_mask_render.h"

namespace quorvane::effects {

std::expected<CpuArmResult, std::string> run_smart_mask_arm(const CpuArmCall& call) {
  auto record = read_effect_parameters(
      static_cast<std::expected<smart_mask::SmartMaskParameters, std::string> (*)(
          const qj::Value&)>(smart_mask::parse_smart_mask_parameters),
      call.parameters, ParameterError::smart_mask);
  if (!record) return std::unexpected(std::move(record.error()));
  const DispatchRequest& r = call.request;
  const auto& store = quorvane::assets::managed_asset_store();
  auto matte = render_smart_mask_params(*record, r.pixels.data(), r.pixels.size(), r.width,
                                        r.height, quorvane::smart_mask::managed_smart_mask_app(),
                                        store);
  if (!matte) return std::unexpected(std::move(matte.error()));
  if (*matte) {
    record->assetId = std::move((*matte)->assetId);
    record->lastCacheKey = std::move((*matte)->cacheKey);
  }
  // The matte's shaping lengths are pixels: drawn at the render scale.
  const float factor = runtime::pixel_length_factor(r.render_scale);
  record->featherPx *= factor;
  record->cleanupRadiusPx *= factor;
  auto out = apply_smart_mask_effect(r.pixels.data(), r.pixels.size(), r.width, r.height,
                                     *record, store);
  return CpuArmResult{CpuFrame{std::move(out), r.width, r.height}};
}

}  // namespace quorvane::effects
