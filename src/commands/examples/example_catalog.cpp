#include "commands/examples/example_catalog.h"

#include <array>
#include <string_view>

#include "commands/examples/example_archives.h"

namespace quorvane::commands::examples {
namespace {

using project::BuiltinExampleProject;
using project::ExampleKind;

struct Row {
  std::string_view id;
  ExampleKind kind;
  std::string_view description;
  std::span<const std::string_view> tags;
};

constexpr std::string_view kCymaticTags[] = {"live",        "audio reactive", "particles",
                                             "heat mirage", "spectral smear", "procedural"};
constexpr std::string_view kDitherVizTags[] = {"live",   "audio reactive", "3d",
                                               "dither", "sonification",   "screens"};
constexpr std::string_view kVisualizerTags[] = {"live",       "audio reactive", "shapes",
                                                "flow field", "dither",         "particles"};
constexpr std::string_view kEnergyTags[] = {"live",   "audio reactive", "3d",  "refraction",
                                            "dither", "screens",        "midi"};
constexpr std::string_view kSpaceTags[] = {"procedural", "animation", "liquify", "halation"};
constexpr std::string_view kImpastoTags[] = {"3d", "oil painter", "pixel sort", "procedural",
                                             "keyframed"};
constexpr std::string_view kDisplayTags[] = {"3d", "screens", "flow warp", "dither", "keyframed"};
constexpr std::string_view kCarFireTags[] = {"ai video", "screens", "pixel sort",
                                             "dither",   "bloom",   "keyframed"};
constexpr std::string_view kRetroTypeTags[] = {"text",  "refraction", "dither",
                                               "ascii", "fft eq",     "halation"};
constexpr std::string_view kPixelSortTags[] = {"pixel sort", "ascii",     "motion blur",
                                               "fft eq",     "wind sway", "keyframed"};
constexpr std::string_view kChemicalTags[] = {
    "reaction diffusion", "pixel sort", "sonification", "fft eq", "halation", "keyframed"};

constexpr Row kRows[] = {
    {"audio-reactive-cymatic-sand", ExampleKind::live,
     "Live audio-reactive cymatic waves with Heat Mirage, wax optics, and Spectral Smear.",
     kCymaticTags},
    {"dither-viz", ExampleKind::live,
     "Live audio-driven 3D SVG over a liquid field with modulated dither, Sonification, and "
     "CRT/NTSC texture.",
     kDitherVizTags},
    {"visualizer", ExampleKind::live,
     "Live frequency-band bars over a flowing, dithered background with audio-driven particle "
     "trails.",
     kVisualizerTags},
    {"energy", ExampleKind::live,
     "Audio-driven chrome 3D SVG with Refraction, Dither, Glow, chromatic aberration, and NTSC "
     "texture.",
     kEnergyTags},
    {"space-example", ExampleKind::animation,
     "Blank-canvas procedural liquid field with NTSC drift, halation, and bloom.", kSpaceTags},
    {"3d-impasto-drift", ExampleKind::animation,
     "Procedural paint study with Pixel Sort, Oil Painter, and 3D Augment.", kImpastoTags},
    {"3d-display-feedback", ExampleKind::animation,
     "Keyframed display pass with Scene3D flow warp, LED/LCD, dither, and optics.", kDisplayTags},
    {"car-fire-at-night", ExampleKind::animation,
     "Embedded AI video source with NTSC, Pixel Sort trails, Dither, and Bloom.", kCarFireTags},
    {"retro-type-signal", ExampleKind::still,
     "Blank-canvas text stack with Refraction, Dither, ASCII, FFT EQ, and Halation.",
     kRetroTypeTags},
    {"pixel-sort-bloom", ExampleKind::animation,
     "Embedded-media animation with Pixel Sort, ASCII, Motion Blur, FFT EQ, Optics, and "
     "keyframed Wind Sway.",
     kPixelSortTags},
    {"chemical-feed", ExampleKind::animation,
     "Blank-canvas media stack with Reaction Diffusion, Pixel Sort motion, Sonification, FFT EQ, "
     "and Halation.",
     kChemicalTags},
};

std::span<const uint8_t> archive_of(std::string_view id) {
  for (const ExampleArchive& archive : example_archives()) {
    if (archive.id == id) return archive.bytes;
  }
  return {};
}

}  // namespace

std::span<const BuiltinExampleProject> builtin_example_projects() {
  static const auto table = [] {
    std::array<BuiltinExampleProject, std::size(kRows)> rows{};
    for (size_t i = 0; i < rows.size(); ++i) {
      rows[i] = {kRows[i].id, archive_of(kRows[i].id), kRows[i].description, kRows[i].tags,
                 kRows[i].kind};
    }
    return rows;
  }();
  return table;
}

}  // namespace quorvane::commands::examples
