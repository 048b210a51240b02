/*
 * Renders presets and effects to WebP and answers them as a data URL, raw bytes or a JSON object.
 * A preset preview tries the disk cache, looks the preset up, sizes the job with
 * preset_preview_plan, encodes it and stores the result. An effect preview is built from its
 * preview spec and is not cached. catalog_preview picks one of the two by kind. Both renderers get
 * their encoder environment from encoder_of.
 */
#include "commands/preview/preset_preview.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>

#include "base/atomic_file.h"
#include "commands/assets/asset_commands.h"
#include "commands/presets/demo_photos.h"
#include "commands/presets/preset_catalog.h"
#include "commands/presets/preset_commands.h"
#include "commands/preview/preview_specs.h"
#include "platform/folders.h"

namespace quorvane::commands::preview {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kPreviewBackground = 0x1a1a1a;  // red, green, blue 26
constexpr uint32_t kFallbackRate = 12;

// The preset's `animation` member as the preview reads it.
struct PresetAnim {
  // None makes preset_preview_plan take the time of the latest keyframe.
  std::optional<double> duration;
  std::vector<quorvane::animation::AnimationTrack> tracks;
};
const auto& describe(qj::tag<PresetAnim>) {
  // Neither member is marked required, so an animation may give tracks without a duration.
  static const auto desc = qj::record<PresetAnim>("PresetAnim")
                               .field("duration", &PresetAnim::duration)
                               .field("tracks", &PresetAnim::tracks);
  return desc;
}

// Tells whether an id can serve as a file name. One with a slash, backslash, colon or NUL, or an
// empty one, is still rendered but neither read from nor written to the cache.
bool cacheable_id(std::string_view id) {
  // The explicit length 4 keeps the NUL as one of the characters searched for; without it the view
  // would end before it.
  return !id.empty() && id.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

// Any failure is none: an unreadable cache entry is rendered anew.
std::optional<std::vector<uint8_t>> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  try {
    // The extra parentheses around the first iterator are needed: without them the line would
    // declare a function named `bytes`.
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return bytes;
  } catch (const std::ios_base::failure&) {  // a read error (a folder, for one)
    return std::nullopt;
  }
}

// Works on a copy, so the context is not changed. An empty base picture is filled with the
// compiled-in one; effect previews depend on this, as they set no base image of their own.
quorvane::preview::PreviewEnvironment encoder_of(const PreviewContext& ctx) {
  quorvane::preview::PreviewEnvironment env = ctx.encoder;
  if (env.builtin_base.empty()) env.builtin_base = presets::preview_base_png();
  return env;
}

}  // namespace

std::string webp_data_url(std::span<const uint8_t> bytes) {
  return std::string(kWebpDataUrlPrefix) + assets::base64_encode(bytes);
}

// Chooses size, frame count, quality and duration. With tracks it plans 24 frames a second, held
// between 2 and 240: 2 s give 48 frames, 0.01 s gives ceil(0.24) = 1, raised to 2, and 20 s give
// 480, cut to 240 while the duration stays 20. Without tracks the defaults of PresetPreviewPlan
// stand.
PresetPreviewPlan preset_preview_plan(std::span<const quorvane::animation::AnimationTrack> tracks,
                                      std::optional<double> duration, bool thumbnail) {
  PresetPreviewPlan plan;
  if (!tracks.empty()) {
    double d = 0.0;
    if (duration) {
      d = *duration;
    } else {
      for (const auto& t : tracks) {
        // Searches all keyframes of all tracks, so their order does not matter: last keyframes at
        // 0.5 and 1.5 give 1.5 s, hence 36 frames.
        for (const auto& k : t.keyframes) d = std::max(d, k.timestamp);
      }
    }
    // Lifts a zero or negative duration, and tracks without keyframes, to one millisecond, so that
    // the duration stays above zero.
    d = std::max(d, 0.001);
    const double frames = std::ceil(24.0 * d);
    // The clamp is done on the double, before the cast: converting a double too large for uint32_t
    // is undefined behaviour.
    plan = {768, static_cast<uint32_t>(std::clamp(frames, 2.0, 240.0)), 90, d};
  }
  // Comes last so that it overrides both cases above. Only the duration survives from the animated
  // plan.
  if (thumbnail) {
    plan.size = 256;
    plan.frames = 1;
    plan.quality = 80;
  }
  return plan;
}

// `force` skips reading the cache but still writes it, so the next plain call gets the new
// picture. An entry is found by id and folder alone, and a hit answers without loading the
// presets. A preset or a rendering setting that has changed therefore shows only with `force` or
// under a new folder name.
std::expected<std::string, std::string> render_preset_preview(const PreviewContext& ctx,
                                                              const std::string& preset_id,
                                                              bool force, bool thumbnail) {
  auto cache = platform::known_folder(platform::KnownFolder::AppCache, ctx.presets.env);
  if (!cache) return std::unexpected("no app cache dir: " + cache.error());
  const fs::path folder = *cache / "previews" / (thumbnail ? "thumbnails-v1" : "v4");
  const bool cacheable = cacheable_id(preset_id);
  // Use this path only when `cacheable` is true: joining a folder with an absolute path drops the
  // folder, so the id "/x/y" would give "/x/y.webp".
  const fs::path file = folder / (preset_id + ".webp");
  if (cacheable && !force) {
    if (auto cached = read_file(file)) return webp_data_url(*cached);
  }

  auto all = presets::load_builtin_preset_catalogs(ctx.presets);
  if (!all) return std::unexpected(std::move(all.error()));
  auto it = std::find_if(all->begin(), all->end(),
                         [&](const presets::EffectPreset& p) { return p.id == preset_id; });
  if (it == all->end()) return std::unexpected("preset " + preset_id + " not found");
  auto items = renderer::stack_items_from_value(it->items);
  if (!items) return std::unexpected("preset items deserialize failed: " + items.error());
  PresetAnim anim;
  // An animation that does not read is dropped as a whole and the preset is drawn as a still,
  // whereas unreadable items, just above, fail the call.
  if (it->animation) {
    if (auto read = qj::from_value<PresetAnim>(*it->animation)) anim = std::move(*read);
  }
  const PresetPreviewPlan plan = preset_preview_plan(anim.tracks, anim.duration, thumbnail);
  auto base = presets::demo_image_by_name(*it);
  if (!base) return std::unexpected(std::move(base.error()));

  quorvane::preview::AnimatedPreviewOptions options;
  // Copied because the options own their bytes, while the demo image is a view of compiled-in
  // data.
  options.base_image = std::vector<uint8_t>(base->bytes.begin(), base->bytes.end());
  options.size = plan.size;
  options.frame_count = anim.tracks.empty() ? 1 : plan.frames;
  options.fps = kFallbackRate;
  options.background = kPreviewBackground;
  options.quality = plan.quality;
  std::expected<std::vector<uint8_t>, std::string> webp;
  // An exception from the encoder becomes an ordinary error string, so callers have one way of
  // failing to handle.
  try {
    webp = quorvane::preview::encode_animated_preview(*items, anim.tracks, plan.duration, options,
                                                      encoder_of(ctx));
  } catch (const std::exception& e) {
    return std::unexpected("preset preview task panicked: " + std::string(e.what()));
  }
  if (!webp) return std::unexpected(std::move(webp.error()));
  // Reached only after a successful encode, so failed renders leave no entry. The picture is
  // answered even if it cannot be stored.
  if (cacheable) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    (void)base::atomic_write_file(file, std::as_bytes(std::span(*webp)));  // failures ignored
  }
  return webp_data_url(*webp);
}

// Lists what catalog_preview can be asked for: `effects` is an array of preview keys, `presets` an
// array of objects with `id` and `name`. An error in reading either source fails the whole answer.
std::expected<json::Value, std::string> preview_catalog(const PreviewContext& ctx) {
  auto records = parse_preview_specs();
  if (!records) return std::unexpected(std::move(records.error()));
  auto all = presets::load_builtin_preset_catalogs(ctx.presets);
  if (!all) return std::unexpected(std::move(all.error()));
  json::Value effects = json::Value::array();
  for (const auto& s : *records) effects.push_back(s.previewKey);
  json::Value list = json::Value::array();
  for (const auto& p : *all) {
    json::Value entry = json::Value::object();
    entry["id"] = p.id;
    entry["name"] = p.name;
    list.push_back(std::move(entry));
  }
  json::Value answer = json::Value::object();
  answer["effects"] = std::move(effects);
  answer["presets"] = std::move(list);
  return answer;
}

// Answers the WebP bytes, not a data URL, and renders on each call. The key must match a spec's
// `previewKey` exactly.
std::expected<std::vector<uint8_t>, std::string> render_effect_preview(const PreviewContext& ctx,
                                                                       std::string_view key) {
  auto records = parse_preview_specs();
  if (!records) return std::unexpected(std::move(records.error()));
  auto it = std::find_if(records->begin(), records->end(),
                         [&](const PreviewSpec& s) { return s.previewKey == key; });
  if (it == records->end()) return std::unexpected(std::string("Unknown effect preview"));
  auto [tracks, duration] = build_preview_tracks(*it);
  quorvane::preview::AnimatedPreviewOptions options;
  options.size = 512;
  // An effect without tracks does not move, so one frame is enough; otherwise 20 frames are made
  // whatever the duration.
  options.frame_count = tracks.empty() ? 1 : 20;
  options.fps = kFallbackRate;
  options.background = kPreviewBackground;
  options.quality = 80;
  try {
    return quorvane::preview::encode_animated_preview(build_preview_stack(*it), tracks, duration,
                                                      options, encoder_of(ctx));
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

// Answers one preview as `mimeType` and bare base64 `data`. For the kind "effect", `id` is the
// preview key.
std::expected<json::Value, std::string> catalog_preview(const PreviewContext& ctx,
                                                        std::string_view kind,
                                                        const std::string& id) {
  std::string url;
  if (kind == "preset") {
    // Forced and full size: a cached picture is not used, but the cache entry is renewed on the
    // way.
    auto rendered = render_preset_preview(ctx, id, true, false);
    if (!rendered) return std::unexpected(std::move(rendered.error()));
    url = std::move(*rendered);
  } else if (kind == "effect") {
    auto webp = render_effect_preview(ctx, id);
    if (!webp) return std::unexpected(std::move(webp.error()));
    url = webp_data_url(*webp);
  } else {
    return std::unexpected(std::string("Unknown preview kind"));
  }
  // The cut below removes a fixed number of characters, which is right only if the prefix is
  // really there.
  if (!url.starts_with(kWebpDataUrlPrefix)) {
    return std::unexpected(std::string("Invalid preview encoding"));
  }
  json::Value answer = json::Value::object();
  answer["mimeType"] = "image/webp";
  answer["data"] = url.substr(kWebpDataUrlPrefix.size());
  return answer;
}

}  // namespace quorvane::commands::preview
