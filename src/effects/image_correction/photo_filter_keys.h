// Key maps of the photo filter and vibrance adjustments of the image-correction record: the
// field a JSON key names, by its position in declaration order (the order of the array form).
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace quorvane::effects {

// PhotoFilterParameters: 0 tintRed, 1 tintGreen, 2 tintBlue, 3 density,
// 4 preserveLuminosity. Keys are compared byte for byte (case-sensitive, untrimmed); any
// other key names no field.
std::optional<std::size_t> match_photo_filter_parameters_field(std::string_view key);

// VibranceParameters: 0 vibrance, 1 saturation; any other key names no field.
std::optional<std::size_t> match_vibrance_parameters_field(std::string_view key);

}  // namespace quorvane::effects
