#pragma once
// The compiled-in demo photographs of the presets: 41 progressive JPEGs of 1440 x 1440 with
// the sRGB ICC profile, looked up by name, and the 512 x 512 RGBA PNG shown for presets that
// name none. The bytes are static read-only data, generated at build time
// (tools/demo_photos) and placed into the program; nothing here copies or decodes them.

#include <cstdint>
#include <span>
#include <string_view>

namespace quorvane::commands::presets {

struct DemoPhoto {
  std::string_view name;
  std::span<const uint8_t> jpeg;
};

// The 41 photographs, in a fixed order.
std::span<const DemoPhoto> demo_photos();
// The default picture, "preview-base.png".
std::span<const uint8_t> preview_base_png();

}  // namespace quorvane::commands::presets
