#pragma once
// measure_text_alignment_bounds: a text layer's parameters laid out by the text renderer for
// a canvas, answered as the size of the laid-out text ({"width", "height"}) or null when the
// renderer lays nothing out (empty text or family, a family the font cache lacks, font data
// that cannot be read).
#include <cstdint>
#include <expected>
#include <string>

#include "effects/text/text_parameters.h"
#include "json/value.h"
#include "shell/dispatcher.h"

namespace quorvane::commands::text_bounds {

inline constexpr uint32_t kMaxTextCanvasEdge = 16384;

// "Invalid canvas dimensions for text alignment" for a side outside 1..16384.
std::expected<json::Value, std::string> measure_text_alignment_bounds(
    uint32_t width, uint32_t height, const effects::TextParameters& parameters);

// Registers measure_text_alignment_bounds (run on the blocking pool).
void register_text_bounds_command(shell::Dispatcher& dispatcher);

}  // namespace quorvane::commands::text_bounds
