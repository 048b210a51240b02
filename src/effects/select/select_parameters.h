// Parameter record of the "select" effect: it builds a selection mask from its regions (in
// list order), inverts it when asked, feathers it, and applies it in its mode ("cutout",
// "mask", "fill" with `fillColor`, or "preview"; any other text leaves the frame
// unchanged; `previewActive` forces "preview"). The tool settings (method, tolerance,
// contiguity, magnet radius, edge sensitivity, anti-aliasing) travel with the record and
// are not read by the renderer. The reader clamps nothing and checks no text.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "effects/smart_mask/selection_regions.h"
#include "json/record.h"

namespace quorvane::effects {

namespace qj = quorvane::json;

struct SelectParameters {
  std::string effectType = "magic_wand";
  uint32_t tolerance = 32;
  bool contiguous = true;
  std::string mode = qj::default_mode_cutout();
  uint32_t feather = 0;  // when not 0: two box blurs of 2 * feather + 1 pixels
  std::string fillColor = qj::default_effect_color();
  bool antiAlias = true;
  double magnetRadius = 10.0;
  double edgeSensitivity = 0.5;
  bool invert = false;
  std::vector<SelectRegion> regions;
  bool previewActive = false;
};

inline const auto& describe(qj::tag<SelectParameters>) {
  using R = SelectParameters;
  static const auto desc = qj::record<R>("SelectParameters")
                               .field("effectType", &R::effectType)
                               .field("tolerance", &R::tolerance)
                               .with(qj::read_lenient_u32)
                               .field("contiguous", &R::contiguous)
                               .field("mode", &R::mode)
                               .field("feather", &R::feather)
                               .with(qj::read_lenient_u32)
                               .field("fillColor", &R::fillColor)
                               .field("antiAlias", &R::antiAlias)
                               .field("magnetRadius", &R::magnetRadius)
                               .field("edgeSensitivity", &R::edgeSensitivity)
                               .field("invert", &R::invert)
                               .field("regions", &R::regions)
                               .field("previewActive", &R::previewActive);
  return desc;
}

std::expected<SelectParameters, std::string> parse_select_parameters(const qj::Value& v);

}  // namespace quorvane::effects
