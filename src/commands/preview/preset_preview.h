#pragma once
// Previews of presets and of the effect catalogue as animated WebP images.
//
// A preset preview renders the preset's stack over its demo photograph, animated by its own
// tracks (a still without them), and is kept in the application cache folder under
// "previews/v4" (or "previews/thumbnails-v1" for the small stills) as the preset id +
// ".webp"; later requests answer the file until `force` renders it again. Cache files are
// replaced atomically. Ids that cannot be file names (empty, or holding "/", "\", ":" or a
// NUL) are rendered on every request and never cached.
//
// An effect preview renders one catalogue record over the built-in base picture and is
// never cached.
#include <expected>
#include <string>
#include <string_view>

#include "commands/presets/preset_store.h"
#include "json/value.h"
#include "preview/animated_preview.h"

namespace quorvane::commands::preview {

inline constexpr std::string_view kWebpDataUrlPrefix = "data:image/webp;base64,";

struct PreviewContext {
  presets::PresetContext presets = presets::application_preset_context();
  // The encoder's environment; its built-in base picture is filled in when empty.
  quorvane::preview::PreviewEnvironment encoder;
};

// The render options of a preset preview.
struct PresetPreviewPlan {
  uint32_t size = 1024;
  uint32_t frames = 1;
  uint8_t quality = 92;
  double duration = 0.0;
};
// From the preset's tracks (empty: the still) and its `duration` member, if any.
PresetPreviewPlan preset_preview_plan(std::span<const quorvane::animation::AnimationTrack> tracks,
                                      std::optional<double> duration, bool thumbnail);

std::string webp_data_url(std::span<const uint8_t> bytes);

// The data URL of the preset's preview, or the failure's text.
std::expected<std::string, std::string> render_preset_preview(const PreviewContext& ctx,
                                                              const std::string& preset_id,
                                                              bool force, bool thumbnail);

// {"effects": [keys...], "presets": [{"id", "name"}...]}.
std::expected<json::Value, std::string> preview_catalog(const PreviewContext& ctx);
// The WebP bytes of the effect preview of `key`, or "Unknown effect preview" and the other
// failures' texts.
std::expected<std::vector<uint8_t>, std::string> render_effect_preview(const PreviewContext& ctx,
                                                                       std::string_view key);
// generate_catalog_preview: {"mimeType": "image/webp", "data": base64} for kind "preset" or
// "effect"; "Unknown preview kind" for any other kind.
std::expected<json::Value, std::string> catalog_preview(const PreviewContext& ctx,
                                                        std::string_view kind,
                                                        const std::string& id);

}  // namespace quorvane::commands::preview
