/*
 * Renders a layer stack on the CPU: the walk takes the items in order, turns the current frame
 * into a layer, masks it, composites it and passes the result to the next item. Groups and mask
 * stacks recurse into the same walk, groups sharing the caller's portal checkpoints and mask
 * stacks starting fresh ones. A running key state grows with the items, so a cached frame stands
 * for the list up to its item. Portal inputs record checkpoints that later portal outputs read,
 * which makes item order matter. Finished frames are shared bytes, so a step that changes pixels
 * works in its own buffer.
 */
#include "renderer/render/stack_walk.h"

#include <fmt/format.h>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/unicode_text.h"
#include "effects/dispatch/parameter_errors.h"
#include "effects/effect_field/effect_field_resolve.h"
#include "effects/effect_field_input/effect_field_input.h"
#include "effects/image_layer/image_parameters.h"
#include "effects/image_layer/video_frame.h"
#include "effects/runtime/render_progress.h"
#include "effects/transform/crop_parameters.h"
#include "effects/transform/translate_parameters.h"
#include "logging/log.h"
#include "pixel/frame_pool.h"
#include "renderer/render/cancellation.h"
#include "renderer/render/render_path.h"
#include "renderer/render/video_shortcut.h"
#include "renderer/render/walk_support.h"
#include "renderer/stack/stack_normalize.h"

namespace quorvane::renderer {
using namespace walk;
namespace {

// What one item drew, before its mask and composite. `partial` marks a layer that does not cover
// the frame by itself, so it must be laid over the base even at full opacity and normal blend;
// `local_output` makes that base an empty frame of the layer's size instead of the current one.
struct Layer {
  SharedBytes bytes;
  uint32_t width = 0;
  uint32_t height = 0;
  bool partial = false;
  bool local_output = false;  // self-contained group with renderLocalOutput
};

// Text that is not valid UTF-8 cannot be trimmed by character, so it counts as visible when it has
// at least one byte.
bool has_visible_character(std::string_view text) {
  return base::is_valid_utf8(text) ? !base::trim_unicode_whitespace(text).empty() : !text.empty();
}

// Each "_"-separated piece with its first letter in upper case, joined by single spaces.
std::string type_label(std::string_view type) {
  // "long_shadow" becomes "Long Shadow": the first piece ends at 4, the next starts at 5. An empty
  // piece still gets its separator, so "a__b" has two spaces between its letters.
  std::string out;
  size_t start = 0;
  for (;;) {
    const size_t end = type.find('_', start);
    std::string piece(type.substr(start, end == std::string_view::npos ? end : end - start));
    if (!piece.empty() && piece[0] >= 'a' && piece[0] <= 'z') {
      piece[0] = static_cast<char>(piece[0] - 'a' + 'A');
    }
    if (start > 0) out += ' ';
    out += piece;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

}  // namespace

std::string stack_item_label(const StackItem& item) {
  if (const auto* effect = std::get_if<EffectDescriptor>(&item.value)) {
    if (effect->name && has_visible_character(*effect->name)) return *effect->name;
    return type_label(effect->type);
  }
  if (const auto* group = std::get_if<GroupDescriptor>(&item.value)) {
    return has_visible_character(group->name) ? group->name : "Group";
  }
  if (const auto* scene = std::get_if<Scene3DDescriptor>(&item.value)) {
    return has_visible_character(scene->name) ? scene->name : "3D Scene";
  }
  const auto& portal = std::get<PortalDescriptor>(item.value);
  if (has_visible_character(portal.name)) return portal.name;
  return portal.role == PortalRole::output ? "Portal Output" : "Portal Input";
}

std::optional<effects::RenderProgressReporter> item_progress_scope(const StackWalkContext& ctx,
                                                                   const StackItem& item,
                                                                   size_t index) {
  if (ctx.progress == nullptr) return std::nullopt;
  // An item count of 0 is treated as 1, so the divisions below are defined; an index at or past
  // the count gets an empty range at the end.
  const uint32_t n = std::max<uint32_t>(ctx.item_count, 1);
  effects::RenderProgressReporter scope = *ctx.progress;
  const float a = std::clamp(static_cast<float>(static_cast<double>(index) / n), 0.0f, 1.0f);
  const float b = std::clamp(static_cast<float>(static_cast<double>(index + 1) / n), a, 1.0f);
  const float s = ctx.progress->range_start;
  const float e = ctx.progress->range_end;
  // The item's share is mapped into the parent's range, so nested stacks subdivide it further. The
  // item at index 1 of 4 in a range 0.2 to 0.6 has a = 0.25 and b = 0.5 and reports within 0.3 to
  // 0.4.
  scope.range_start = s + (e - s) * a;
  scope.range_end = s + (e - s) * b;
  scope.effect_index = static_cast<uint32_t>(std::min<size_t>(index + 1, UINT32_MAX));
  scope.effect_total = n;
  scope.effect_name = stack_item_label(item);
  return scope;
}

// Takes the buffer over; once shared, the bytes are read by the cache, checkpoints and later
// items, so they must not be written again.
SharedBytes share_bytes(std::vector<uint8_t> bytes) {
  return pixel::frame_pool().share(std::move(bytes));
}

WalkFrame transparent_frame(uint32_t width, uint32_t height) {
  return WalkFrame{share_bytes(pixel::frame_pool().acquire_zeroed(pixel::rgba_frame_bytes(width, height))), width,
                   height};
}

std::vector<uint8_t> fill_canvas_pixels(const std::optional<image::RgbaColor>& background,
                                        uint32_t width, uint32_t height) {
  const size_t n = pixel::rgba_frame_bytes(width, height);
  // The four channels are tested together: a background that is wholly zero is the same as none,
  // while a colour with zero alpha and a nonzero channel is still written.
  if (!background ||
      ((*background)[0] | (*background)[1] | (*background)[2] | (*background)[3]) == 0) {
    return pixel::frame_pool().acquire_zeroed(n);
  }
  // Every byte is written: a kept buffer needs no clearing first.
  std::vector<uint8_t> out = pixel::frame_pool().acquire(n);
  uint32_t pixel;
  std::memcpy(&pixel, background->data(), 4);
  uint8_t* p = out.data();
  for (size_t i = 0; i < n; i += 4) std::memcpy(p + i, &pixel, 4);
  return out;
}

uint64_t mix_temporal_salt(uint64_t seed, uint64_t salt) {
  return salt_cache_key(seed, salt);
}

// --- Item facts -----------------------------------------------------------------------------

bool item_contains_portal(const StackItem& item) {
  // Structure alone counts here: disabled items, disabled groups and disabled masks are searched
  // too. The answer tells the checkpoints whether they must keep pixels, so a false positive costs
  // memory while a miss would lose a portal's source.
  if (std::holds_alternative<PortalDescriptor>(item.value)) return true;
  if (const auto* g = std::get_if<GroupDescriptor>(&item.value)) {
    if (std::any_of(g->children.begin(), g->children.end(), item_contains_portal)) return true;
  }
  const auto& mask = mask_of(item);
  return mask && std::any_of(mask->children.begin(), mask->children.end(), item_contains_portal);
}

bool stack_contains_portal(const std::vector<StackItem>& items) {
  return std::any_of(items.begin(), items.end(), item_contains_portal);
}

std::string local_transform_dimensions_error() {
  return "Invalid local Free Transform dimensions";
}

bool stack_item_has_enabled_content(const StackItem& item) {
  if (!enabled_of(item)) return false;
  if (const auto* g = std::get_if<GroupDescriptor>(&item.value)) {
    return std::any_of(g->children.begin(), g->children.end(), stack_item_has_enabled_content);
  }
  return true;
}

bool item_uses_temporal_frames(const StackItem& item) {
  if (!enabled_of(item)) return false;
  if (const auto* e = std::get_if<EffectDescriptor>(&item.value)) {
    if (is_temporal_effect(*e)) return true;
  } else if (const auto* g = std::get_if<GroupDescriptor>(&item.value)) {
    if (std::any_of(g->children.begin(), g->children.end(), item_uses_temporal_frames)) {
      return true;
    }
  }
  const auto& mask = mask_of(item);
  return mask_has_enabled_content(mask) &&
         std::any_of(mask->children.begin(), mask->children.end(), item_uses_temporal_frames);
}

bool item_has_portal_output(const StackItem& item) {
  if (!enabled_of(item)) return false;
  if (const auto* p = std::get_if<PortalDescriptor>(&item.value)) {
    if (p->role == PortalRole::output) return true;
  } else if (const auto* g = std::get_if<GroupDescriptor>(&item.value)) {
    if (std::any_of(g->children.begin(), g->children.end(), item_has_portal_output)) return true;
  }
  const auto& mask = mask_of(item);
  return mask_has_enabled_content(mask) &&
         std::any_of(mask->children.begin(), mask->children.end(), item_has_portal_output);
}

bool stack_uses_live_source(const StackItem& item) {
  if (!enabled_of(item)) return false;
  if (const auto* e = std::get_if<EffectDescriptor>(&item.value)) {
    // Live sources are recognised on the `image` type alone, from the raw parameters. A true
    // answer turns caching off for this item and those after it in the walk.
    if (e->type == "image" && e->parameters.is_object()) {
      auto it = e->parameters.find("sourceKind");
      if (it != e->parameters.end() && it->is_string() &&
          it->get_ref<const std::string&>() == "live") {
        return true;
      }
    }
  } else if (const auto* g = std::get_if<GroupDescriptor>(&item.value)) {
    if (std::any_of(g->children.begin(), g->children.end(), stack_uses_live_source)) return true;
  }
  const auto& mask = mask_of(item);
  return mask && !mask->disabled &&
         std::any_of(mask->children.begin(), mask->children.end(), stack_uses_live_source);
}

void record_checkpoint(StackCheckpoints& store, const StackItem& item, const WalkFrame& frame,
                       const std::string& key) {
  // Pixels are kept only when the list holds a portal that could read them; otherwise the entry
  // has its key and size with a null frame, and the finished frame is not held alive by the
  // checkpoints.
  SharedBytes kept = store.has_portal ? frame.bytes : nullptr;
  record_checkpoint_entry(store, item, key, [&](std::string k) {
    return LayerCheckpoint{std::move(k), kept, frame.width, frame.height};
  });
}

void hash_portal_outputs(const StackItem& item, const StackCheckpoints& store, base::SipHasher& h,
                         bool& found) {
  hash_checkpoint_reads(item, store, h, found);
}

void hash_item_time_dependencies(const StackItem& item, double time, const WalkServices& services,
                                 base::SipHasher& hasher, bool& used) {
  // Adds the video frame numbers that the item would show at `time` to the key. Two times that
  // fall on the same source frame hash alike and can share a cached result; `used` tells the
  // caller that the time mattered at all.
  if (!enabled_of(item)) return;
  if (const auto* e = std::get_if<EffectDescriptor>(&item.value)) {
    if (e->type == "image" || e->type == "ai_image" || e->type == "ai_video") {
      auto p = effects::parse_image_parameters(e->parameters);
      if (p && p->sourceKind == effects::ImageSourceKind::video) {
        std::optional<uint64_t> frame;
        if (services.video_frame_for_time) {
          frame = services.video_frame_for_time(*e, time);
        } else {
          // The frame rate and count the record leaves at 0 are the source's, as when the
          // layer draws its frame.
          std::optional<effects::VideoSourceTiming> timing;
          const auto videos = effects::video_frame_services();
          if (p->videoId && videos && videos->timing) timing = videos->timing(*p->videoId);
          frame = effects::video_frame_for_time(*p, time, timing);
        }
        used = true;
        hasher.write_text(e->id);
        if (frame) {
          // The leading byte separates having no frame from frame 0 and keeps the hashed sequence
          // unambiguous.
          hasher.write_u8(1);
          hasher.write_u64(*frame);
        } else {
          hasher.write_u8(0);
        }
      }
    }
  } else if (const auto* g = std::get_if<GroupDescriptor>(&item.value)) {
    for (const StackItem& c : g->children) {
      hash_item_time_dependencies(c, time, services, hasher, used);
    }
  }
  const auto& mask = mask_of(item);
  if (mask_has_enabled_content(mask)) {
    for (const StackItem& c : mask->children) {
      hash_item_time_dependencies(c, time, services, hasher, used);
    }
  }
}

// --- Field stacks ---------------------------------------------------------------------------

std::expected<std::optional<MaskGroup>, std::string> resolve_field_targets(
    const std::vector<Scene3DNode>& nodes) {
  // Finds the embedded stack that feeds the scene's image field. The first enabled image field
  // that is targeted and has the source `embeddedStack` decides the result, and later ones are not
  // looked at; success with an empty optional means the scene needs no such image.
  auto text_of = [](const qj::Value& params, const char* key) -> const std::string* {
    if (!params.is_object()) return nullptr;
    auto it = params.find(key);
    return it != params.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
  };
  auto is_enabled_object = [&](const std::string& id) {
    return std::any_of(nodes.begin(), nodes.end(), [&](const Scene3DNode& n) {
      return n.enabled && n.kind == "object" && n.id == id;
    });
  };
  const bool has_image_plane = std::any_of(nodes.begin(), nodes.end(), [](const Scene3DNode& n) {
    return n.enabled && n.kind == "object" && n.nodeType == "imagePlane";
  });
  for (const Scene3DNode& f : nodes) {
    if (!f.enabled || f.kind != "field" || f.nodeType != "imageField") continue;
    // One enabled image plane targets each image field; without one, an enabled `flowWarp`
    // operator must name the field and an enabled object.
    bool targeted = has_image_plane;
    for (const Scene3DNode& o : nodes) {
      if (targeted) break;
      if (!o.enabled || o.kind != "operator" || o.nodeType != "flowWarp" ||
          !o.parameters.is_object()) {
        continue;
      }
      const std::string* field_id = text_of(o.parameters, "fieldId");
      auto strength = o.parameters.find("strength");
      // The comparison is negated so that a NaN strength is rejected along with one of 0.0001 or
      // less, which counts as no warp.
      if (field_id == nullptr || *field_id != f.id || strength == o.parameters.end() ||
          !strength->is_number() || !(strength->get<double>() > 0.0001)) {
        continue;
      }
      // "target" when present (a non-text target does not fall back to "targetId").
      const std::string* target = o.parameters.contains("target")
                                      ? text_of(o.parameters, "target")
                                      : text_of(o.parameters, "targetId");
      if (target != nullptr && is_enabled_object(*target)) targeted = true;
    }
    // Asked before the stack is read, so a field that nothing uses cannot fail the scene with a
    // missing or broken `fieldStack`.
    if (!targeted) continue;
    const std::string* source = text_of(f.parameters, "source");
    if (source == nullptr || *source != "embeddedStack") continue;
    auto it = f.parameters.find("fieldStack");
    if (it == f.parameters.end()) {
      return std::unexpected(
          fmt::format("scene3d imageField `{}` is missing embedded fieldStack", f.id));
    }
    auto group = parse_mask_group(*it);
    if (!group) {
      return std::unexpected(fmt::format(
          "scene3d imageField `{}` has invalid embedded fieldStack: {}", f.id, group.error()));
    }
    return std::optional<MaskGroup>(std::move(*group));
  }
  return std::optional<MaskGroup>{};
}

uint64_t mask_host_source_key(uint32_t width, uint32_t height, std::span<const uint8_t> bytes) {
  base::SipHasher h;
  // The label keeps this key apart from other hashes over the same bytes, and the size keeps apart
  // hosts of equal length: 2x8 and 4x4 both have 64 bytes.
  h.write_text("mask-host-source-v1");
  h.write_u32(width);
  h.write_u32(height);
  h.write_u64(bytes.size());
  h.write_u64(bytes.size());
  h.write_bytes(bytes);
  return h.finish();
}

std::vector<uint8_t> neutral_field_frame(uint32_t width, uint32_t height) {
  std::vector<uint8_t> out(size_t{width} * height * 4);
  for (size_t i = 0; i < out.size(); i += 4) {
    out[i] = out[i + 1] = out[i + 2] = 128;
    out[i + 3] = 255;
  }
  return out;
}

// Renders a mask's child stack at exactly the host's size and reduces it to one byte a pixel. The
// children start on the host pixels for an image source and on a transparent frame otherwise; the
// finished picture is then read as alpha or luminance and inverted on request.
std::expected<RenderedMask, std::string> render_field_stack_source(
    const MaskGroup& group, uint32_t width, uint32_t height, const StackWalkContext& ctx,
    std::optional<std::string_view> label, const std::vector<uint8_t>* host) {
  const size_t n = size_t{width} * height;
  auto constant = [&]() -> std::expected<RenderedMask, std::string> {
    // With nothing to draw the mask is uniformly 0, or 255 when inverted.
    auto mask = pixel::mask_from_bytes(width, height, std::vector<uint8_t>(n, group.invert ? 255 : 0));
    if (!mask) return std::unexpected(mask.error());
    return RenderedMask{std::move(*mask), group.output.semantic};
  };
  if (group.children.empty()) return constant();
  std::vector<StackItem> children = normalize_stack_items(group.children);
  if (children.empty()) return constant();

  // `nested` refers into this object, so it must outlive the render below.
  MaskChildren mask_children;
  prepare_mask_children(mask_children, ctx, label, children.size(),
                        group.source == MaskSource::image && ctx.temporal_input);
  const StackWalkContext& nested = mask_children.ctx;

  WalkFrame canvas;
  std::string key;
  // A host of the wrong length is not used: the children then start on the transparent frame, as
  // for the other sources.
  if (group.source == MaskSource::image && host != nullptr && host->size() == n * 4) {
    canvas = WalkFrame{share_bytes(*host), width, height};
    // The text seeds the children's cache keys. It carries a hash of the host pixels because the
    // children draw on them, so equal stacks over different hosts must not share a frame. Without
    // caching or with a live source, hashing the whole host would bring nothing.
    key = ctx.use_cache && !ctx.live_source
              ? fmt::format("mask-{}-{}-{}", "img",
                            base::hex_key16(mask_host_source_key(width, height, *host)), group.id)
              : fmt::format("mask-{}-{}", "img-uncached", group.id);
  } else {
    canvas = transparent_frame(width, height);
    key = fmt::format("mask-{}-{}", "tr", group.id);
  }
  auto rendered = render_nested_stack_cached(children, canvas, nested, key);
  if (!rendered) return std::unexpected(std::move(rendered.error()));
  // A child such as a crop can change the frame size. The mask is applied pixel by pixel, so
  // another size is an error and is not resampled.
  if (rendered->width != width || rendered->height != height) {
    return std::unexpected(
        fmt::format("Mask group {} rendered at {}x{} but host mask expects {}x{}", group.id,
                    rendered->width, rendered->height, width, height));
  }
  std::vector<uint8_t> values(n, 0);
  const std::vector<uint8_t>& px = *rendered->bytes;
  const size_t count = std::min(n, px.size() / 4);
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* p = &px[i * 4];
    uint8_t v;
    if (group.interpretation == MaskInterpretation::alpha) {
      v = p[3];
    } else {
      // Weighted luminance times alpha, truncated: (200, 100, 50) with alpha 128 gives 117.65 x
      // 128 / 255 = 59.06, stored as 59, or 196 when inverted. Transparent pixels thus count as
      // black.
      const float y = (0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2]) * p[3] / 255.0f;
      v = static_cast<uint8_t>(std::clamp(y, 0.0f, 255.0f));
    }
    values[i] = group.invert ? static_cast<uint8_t>(255 - v) : v;
  }
  auto mask = pixel::mask_from_bytes(width, height, std::move(values));
  if (!mask) return std::unexpected(std::move(mask.error()));
  return RenderedMask{std::move(*mask), group.output.semantic};
}

// --- Effect fields --------------------------------------------------------------------------

namespace {

// The parameter value of a requirement, when the parameters are a non-empty object.
const qj::Value* field_parameter(const qj::Value& parameters, std::string_view name) {
  if (!parameters.is_object() || parameters.empty()) return nullptr;
  auto it = parameters.find(name);
  return it == parameters.end() ? nullptr : &*it;
}

bool is_layer_mask_value(const qj::Value* value) {
  if (value == nullptr || !value->is_object()) return false;
  auto source = value->find("source");
  if (source == value->end() || !source->is_object()) return false;
  auto kind = source->find("kind");
  return kind != source->end() && kind->is_string() &&
         kind->get_ref<const std::string&>() == "layerMask";
}

}  // namespace

bool fields_use_layer_mask(const std::vector<effects::EffectFieldRequirement>& requirements,
                           const qj::Value& parameters) {
  return std::any_of(requirements.begin(), requirements.end(),
                     [&](const effects::EffectFieldRequirement& r) {
                       return is_layer_mask_value(field_parameter(parameters, r.name));
                     });
}

effects::EffectFieldInput default_effect_field_input(const effects::EffectFieldRequirement& req,
                                                     std::string_view plan_kind) {
  using effects::EffectFieldSemantic;
  effects::EffectFieldInput in;
  in.semantic = req.semantic;
  switch (req.semantic) {
    case EffectFieldSemantic::opacity:
    case EffectFieldSemantic::height:
      in.source.value = effects::SourceAlpha{};
      break;
    case EffectFieldSemantic::depth: {
      effects::EffectFieldSource::Procedural shape;
      shape.shape.value = effects::ShapeField::Radial{0.5f, 0.5f, 0.5f};
      shape.feather = 0.05f;
      in.source.value = shape;
      break;
    }
    case EffectFieldSemantic::luminance:
    case EffectFieldSemantic::edge:
      in.source.value = effects::SourceLuminance{};
      break;
  }
  // Runs after the switch because it replaces the choice made by semantic: the caster is inverted
  // luminance, so dark pixels give high values.
  if (plan_kind == "long_shadow" && req.name == "casterField") {
    in.source.value = effects::SourceLuminance{};
    in.invert = true;
  }
  return in;
}

std::expected<std::optional<effects::ResolvedEffectFields>, std::string> resolve_effect_fields(
    const EffectDescriptor& effect, std::span<const uint8_t> pixels, uint32_t width,
    uint32_t height, const StackWalkContext& ctx, const effects::RenderProgressReporter* progress,
    bool temporal_input) {
  const WalkServices& s = services_of(ctx);
  const effects::DispatchServices& d =
      s.dispatch != nullptr ? *s.dispatch : effects::default_dispatch_services();
  // Three cases end early: no plan builder or no plan for the effect gives an empty optional, and
  // a plan without fields is returned with nothing resolved.
  if (d.build_plan == nullptr) return std::optional<effects::ResolvedEffectFields>{};
  auto plan = d.build_plan(effect.type, effect.parameters, effects::quality_tier(ctx.scale));
  if (!plan) return std::unexpected(std::move(plan.error()));
  if (!*plan) return std::optional<effects::ResolvedEffectFields>{};
  effects::ResolvedEffectFields out;
  out.plan = std::move(**plan);
  if (out.plan.fields.empty()) return std::optional<effects::ResolvedEffectFields>{std::move(out)};

  // The layer mask: rendered at most once, when a requirement reads it and the effect has a
  // mask with enabled content.
  std::optional<pixel::TaggedMask> layer_mask;
  if (fields_use_layer_mask(out.plan.fields, effect.parameters) &&
      mask_has_enabled_content(effect.mask)) {
    // The mask renders with a context of its own. The target size is dropped because it belongs to
    // the outer stack's closing translate, while the mask must keep the layer's size.
    StackWalkContext mctx = ctx;
    mctx.target_size.reset();
    mctx.progress = progress;
    mctx.temporal_input = temporal_input;
    const std::vector<uint8_t> host(pixels.begin(), pixels.end());
    auto rendered = render_field_stack_source(*effect.mask, width, height, mctx, effect.id, &host);
    if (!rendered) return std::unexpected(std::move(rendered.error()));
    auto tagged = pixel::layer_mask_from_bytes(width, height, std::move(rendered->mask.bytes),
                                        static_cast<uint8_t>(effect.mask->output.semantic));
    if (!tagged) return std::unexpected(std::move(tagged.error()));
    layer_mask = std::move(*tagged);
  }

  std::vector<std::pair<std::string, effects::EffectFieldWarning>> warnings;
  for (const effects::EffectFieldRequirement& req : out.plan.fields) {
    std::optional<effects::EffectFieldInput> input;
    // A requirement takes its value from the parameters first; a missing optional one stays out of
    // the result, and a missing required one gets a default. A value that is present but
    // unreadable fails the effect even for an optional field.
    if (const qj::Value* value = field_parameter(effect.parameters, req.name)) {
      auto read = effects::parse_effect_field_input(qj::Value(*value));
      if (!read) {
        return std::unexpected("Invalid " + out.plan.kind + " field input `" + req.name +
                               "`: " + read.error());
      }
      // The plan decides what the field means, whatever semantic the parameters carried, and
      // lengths are brought to the render scale before the input is used.
      read->semantic = req.semantic;
      effects::scale_field_input_lengths(*read, ctx.scale);
      input = std::move(*read);
    } else if (req.optional) {
      continue;
    } else {
      input = default_effect_field_input(req, out.plan.kind);
    }

    std::optional<FieldAsset> asset;
    if (const auto* a = std::get_if<effects::EffectFieldSource::Asset>(&input->source.value)) {
      if (s.field_asset) {
        asset = s.field_asset(a->assetId);
        if (asset && !asset->image) asset.reset();
      }
    }

    ResolvedFieldResult resolved;
    // The walk's resolver comes first since it alone receives the layer mask and the asset; the
    // dispatch resolver is the fallback, and with neither the field is absent from the result.
    if (s.resolve_field) {
      const EffectFieldSources sources{layer_mask ? &*layer_mask : nullptr,
                                       asset ? &*asset : nullptr};
      auto field = s.resolve_field(req, *input, pixels, width, height, out.plan.kind, sources);
      if (!field) return std::unexpected(std::move(field.error()));
      resolved = std::move(*field);
    } else if (d.resolve_field != nullptr) {
      auto field = d.resolve_field(req, input, pixels, width, height, out.plan.kind);
      if (!field) return std::unexpected(std::move(field.error()));
      // The warning is taken out before the field is moved away, so it is reported once and not
      // carried along in the field.
      resolved.warning = std::move(field->warning);
      field->warning.reset();
      resolved.field = std::move(*field);
    } else {
      continue;
    }
    if (resolved.warning) warnings.emplace_back(req.name, *resolved.warning);
    out.fields.insert_or_assign(req.name, std::move(resolved.field));
  }
  for (auto& [field, w] : warnings) {
    QV_WARN("quorvane::effects::fields", "effect field resolved with a nonfatal warning",
            {"effect_id", effect.id}, {"effect_type", effect.type}, {"field", field},
            {"code", w.code}, {"message", w.message});
    out.warnings.push_back(std::move(w));
  }
  return std::optional<effects::ResolvedEffectFields>{std::move(out)};
}

std::expected<ResolvedFieldResult, std::string> resolve_field_with_sources(
    const effects::EffectFieldRequirement& requirement, const effects::EffectFieldInput& input,
    std::span<const uint8_t> pixels, uint32_t width, uint32_t height, std::string_view,
    const EffectFieldSources& sources) {
  effects::EffectFieldInput in = input;
  in.semantic = requirement.semantic;
  effects::FieldContext context;
  context.frame = pixels;
  context.width = width;
  context.height = height;
  // The context points at the caller's mask, which must therefore stay alive until the field is
  // resolved.
  if (sources.layer_mask != nullptr) context.layer_mask = &sources.layer_mask->mask;
  if (sources.asset != nullptr && sources.asset->image) {
    const image::RgbaFrame& image = *sources.asset->image;
    context.asset_image = std::make_shared<const effects::FieldAssetImage>(
        effects::FieldAssetImage{image.width, image.height, image.pixels});
    context.asset_digest = sources.asset->descriptor;
  }
  auto field = effects::resolve_effect_field(in, context);
  if (!field) return std::unexpected(std::move(field.error()));
  ResolvedFieldResult out;
  out.field = effects::ResolvedEffectField{std::move(field->mask.bytes), width, height,
                                           field->semantic};
  if (field->warning) {
    out.warning = effects::EffectFieldWarning{field->warning->code, field->warning->message};
  }
  return out;
}

std::expected<effects::CpuFrame, std::string> dispatch_walk_effect(
    const EffectDescriptor& effect, std::span<const uint8_t> pixels, uint32_t width,
    uint32_t height, const StackWalkContext& ctx, const effects::RenderProgressReporter* scope,
    const std::optional<std::string>& site_key, bool upstream_temporal) {
  // Fields are resolved first, on the same input pixels, since the effect reads them through the
  // request; a field error ends the item before the effect runs.
  auto fields = resolve_effect_fields(effect, pixels, width, height, ctx, scope, upstream_temporal);
  if (!fields) return std::unexpected(std::move(fields.error()));
  // The request points into `history` and `fields`, so both must live until the dispatch returns.
  std::vector<effects::CpuFrame> history;
  // History is fetched for an effect with a site key and a temporal context in CPU mode; otherwise
  // the effect sees no earlier frames.
  if (site_key && ctx.temporal != nullptr && ctx.temporal->mode() == TemporalMode::cpu) {
    history = history_frames(ctx.temporal->history(*site_key));
  }
  effects::DispatchRequest req;
  req.effect_type = effect.type;
  req.pixels = pixels;
  req.width = width;
  req.height = height;
  req.canvas_width = ctx.canvas_width;
  req.canvas_height = ctx.canvas_height;
  req.parameters = &effect.parameters;
  req.app = ctx.app;
  req.progress = scope;
  req.effect_id = effect.id;
  req.render_scale = ctx.scale;
  req.source_frame = ctx.source_frame;
  req.timeline_time = ctx.time;
  req.previous_output = history.empty() ? nullptr : &history.front();
  req.history = history;
  req.resolved_fields = *fields ? &**fields : nullptr;
  const WalkServices& services = services_of(ctx);
  return services.dispatch != nullptr ? effects::dispatch_effect(req, *services.dispatch)
                                      : effects::dispatch_effect(req);
}

std::expected<std::optional<std::vector<uint8_t>>, std::string> scene_field_image(
    const Scene3DDescriptor& scene, uint32_t width, uint32_t height, const StackWalkContext& ctx,
    const effects::RenderProgressReporter* scope, const std::vector<uint8_t>* frame) {
  using Image = std::optional<std::vector<uint8_t>>;
  // There are three results: no image when no field stack is targeted, neutral grey when the stack
  // is disabled, and otherwise the stack's mask spread to opaque grey pixels.
  auto field_stack = resolve_field_targets(scene.children);
  if (!field_stack) return std::unexpected(std::move(field_stack.error()));
  if (!*field_stack) return Image{};
  if ((*field_stack)->disabled) return Image{neutral_field_frame(width, height)};
  StackWalkContext item_ctx = ctx;
  item_ctx.progress = scope;
  auto rendered =
      render_field_stack_source(**field_stack, width, height, item_ctx, std::nullopt, frame);
  if (!rendered) return std::unexpected(std::move(rendered.error()));
  std::vector<uint8_t> grey(rendered->mask.bytes.size() * 4);
  for (size_t k = 0; k < rendered->mask.bytes.size(); ++k) {
    const uint8_t v = rendered->mask.bytes[k];
    grey[k * 4] = grey[k * 4 + 1] = grey[k * 4 + 2] = v;
    grey[k * 4 + 3] = 255;
  }
  return Image{std::move(grey)};
}

// --- Groups: keys and placement -------------------------------------------------------------

std::string group_input_cache_key(std::string_view group_id, const std::string* salt,
                                  const std::vector<StackItem>& items, size_t n, uint64_t key_input,
                                  uint32_t width, uint32_t height, float scale, uint64_t seed) {
  base::SipHasher h;
  if (salt != nullptr) h.write_text(*salt);
  // At least one item is hashed when the list has one, and no more than it holds: with three
  // items, n = 0 hashes one and n = 5 hashes three.
  for (size_t i = 0; i < std::min(std::max<size_t>(n, 1), items.size()); ++i) {
    hash_stack_item(items[i], h);
  }
  h.write_u64(key_input);
  h.write_u32(width);
  h.write_u32(height);
  h.write_f32(scale);
  h.write_u64(seed);
  return fmt::format("group-in-{}-{}", group_id, base::hex_key(h.finish()));
}

bool contains_crop_or_resolution(const StackItem& item) {
  // Disabled items count too, so the answer errs towards saying that the size may change.
  auto in_list = [](const std::vector<StackItem>& list) {
    return std::any_of(list.begin(), list.end(), contains_crop_or_resolution);
  };
  if (const auto* e = std::get_if<EffectDescriptor>(&item.value)) {
    if (e->type == "crop" || e->type == "resolution") return true;
  } else if (const auto* g = std::get_if<GroupDescriptor>(&item.value)) {
    if (in_list(g->children)) return true;
  }
  const auto& mask = mask_of(item);
  return mask && in_list(mask->children);
}

namespace {
int64_t round_to_i64(double v) {
  // Casting a NaN or an out-of-range double to an integer is undefined, so NaN becomes 0 and
  // values near the limits of 64 bits saturate.
  if (std::isnan(v)) return 0;
  if (v >= 9.2e18) return INT64_MAX;
  if (v <= -9.2e18) return INT64_MIN;
  return static_cast<int64_t>(std::round(v));
}
}  // namespace

// Finds where a group's finished layer goes on the canvas. Cropping changes the frame and loses
// where it sat, so the list's own crops are replayed to find the offset within the working area.
// What the replay cannot follow, such as a resolution change or a rotation, falls back to centring
// the layer.
std::pair<int64_t, int64_t> crop_placement_offset(const std::vector<StackItem>& items,
                                                  uint32_t layer_width, uint32_t layer_height,
                                                  uint32_t working_width, uint32_t working_height,
                                                  uint32_t canvas_width, uint32_t canvas_height) {
  // Signed, so a layer wider than the canvas gets a negative offset: canvas 100 and layer 160 give
  // -30.
  const std::pair<int64_t, int64_t> centred{(int64_t{canvas_width} - int64_t{layer_width}) / 2,
                                            (int64_t{canvas_height} - int64_t{layer_height}) / 2};
  bool has_crop = false;
  for (const StackItem& item : items) {
    if (const auto* e = std::get_if<EffectDescriptor>(&item.value)) {
      if (e->enabled && e->type == "crop") has_crop = true;
    }
  }
  int64_t W = working_width, H = working_height, dx = 0, dy = 0;
  for (const StackItem& item : items) {
    if (!enabled_of(item)) continue;
    if (const auto* g = std::get_if<GroupDescriptor>(&item.value)) {
      // A group that is not self-contained passes its frame size on to the next item, so a crop
      // inside it would change the size without this loop seeing it. Crops inside masks lead to
      // centring in the same way.
      if (!g->selfContained &&
          std::any_of(g->children.begin(), g->children.end(), contains_crop_or_resolution)) {
        return centred;
      }
    }
    const auto& mask = mask_of(item);
    if (mask &&
        std::any_of(mask->children.begin(), mask->children.end(), contains_crop_or_resolution)) {
      return centred;
    }
    const auto* e = std::get_if<EffectDescriptor>(&item.value);
    if (e == nullptr) continue;
    if (e->type == "resolution") return centred;
    if (e->type != "crop") continue;
    // Only an upright, unmirrored crop can be tracked as a shift and a size; with rotation, flips
    // or negative scale the corner arithmetic below would not hold.
    auto crop = effects::parse_crop_parameters(e->parameters);
    if (!crop || crop->canvasRotate != effects::CanvasRotation::none || crop->flipHorizontal ||
        crop->flipVertical || std::fabs(crop->transform.rotate) > 0.001f ||
        crop->transform.scale.x < 0 || crop->transform.scale.y < 0) {
      return centred;
    }
    const auto& t = crop->transform;
    // The crop's top left corner in the frame it starts from, so it is added before the width and
    // height take their new size. For a width of 100, scale 0.5, anchor 0.5 and translate 0.25 the
    // shift is 25 - 25 = 0 and the width becomes 50.
    dx += round_to_i64(double(W) * t.translate.x - double(t.scale.x) * double(W) * t.anchor.x);
    dy += round_to_i64(double(H) * t.translate.y - double(t.scale.y) * double(H) * t.anchor.y);
    if (W == 0 || H == 0) {
      W = std::max<int64_t>(W, 1);
      H = std::max<int64_t>(H, 1);
    } else {
      W = std::clamp<int64_t>(round_to_i64(std::fabs(t.scale.x) * double(W)), 1, 16384);
      H = std::clamp<int64_t>(round_to_i64(std::fabs(t.scale.y) * double(H)), 1, 16384);
    }
  }
  // The replayed shift counts from the working area, itself centred on the canvas. With a canvas
  // of 200, the crop of 100 to 50 with shift 0 lands at 50, where plain centring of the layer
  // would give 75. A layer larger than the working area is centred instead.
  if (has_crop && working_width >= layer_width && working_height >= layer_height) {
    return {(int64_t{canvas_width} - int64_t{working_width}) / 2 + dx,
            (int64_t{canvas_height} - int64_t{working_height}) / 2 + dy};
  }
  return centred;
}

std::vector<uint8_t> place_at(std::span<const uint8_t> layer, uint32_t layer_width,
                              uint32_t layer_height, const std::vector<StackItem>& items,
                              uint32_t working_width, uint32_t working_height,
                              uint32_t canvas_width, uint32_t canvas_height) {
  const auto [x, y] = crop_placement_offset(items, layer_width, layer_height, working_width,
                                            working_height, canvas_width, canvas_height);
  std::vector<uint8_t> canvas =
      pixel::frame_pool().acquire_zeroed(size_t{canvas_width} * canvas_height * 4);
  // Layer columns c0 up to c1 fall on the canvas. A layer of 160 at x = -30 on a canvas of 100
  // gives c0 = 30 and c1 = 130, so 100 columns are copied.
  const int64_t c0 = std::max<int64_t>(0, -x);
  const int64_t c1 = std::min<int64_t>(layer_width, int64_t{canvas_width} - x);
  if (c1 <= c0) return canvas;
  for (int64_t r = 0; r < layer_height; ++r) {
    const int64_t cy = y + r;
    if (cy < 0 || cy >= canvas_height) continue;
    // Guards the read when the layer buffer is shorter than its stated size; the remaining rows
    // stay transparent.
    if (size_t((r * layer_width + c1) * 4) > layer.size()) break;
    std::memcpy(&canvas[size_t((cy * canvas_width + x + c0) * 4)],
                &layer[size_t((r * layer_width + c0) * 4)], size_t((c1 - c0) * 4));
  }
  return canvas;
}

std::pair<uint32_t, uint32_t> self_contained_group_size(const GroupDescriptor& g,
                                                        uint32_t current_width,
                                                        uint32_t current_height,
                                                        uint32_t canvas_width,
                                                        uint32_t canvas_height, float scale) {
  // The order decides: canvas wins outright, then the size of media among the children, even when
  // the source is not set to media. The current frame's size is the last resort, for a source that
  // is neither canvas nor media.
  if (g.resolutionSource == ResolutionSource::canvas) return {canvas_width, canvas_height};
  if (auto media = group_media_size(g.children)) return scale_media_size(*media, scale);
  if (g.resolutionSource == ResolutionSource::media) return {canvas_width, canvas_height};
  return {current_width, current_height};
}

// --- The walk -------------------------------------------------------------------------------

std::expected<WalkFrame, std::string> render_nested_stack_cached(
    const std::vector<StackItem>& items, const WalkFrame& input, const StackWalkContext& ctx,
    const std::optional<std::string>& salt) {
  // A nested list gets checkpoints of its own, so its portals pair among themselves and not with
  // those of the surrounding stack.
  StackCheckpoints checkpoints(stack_contains_portal(items));
  return render_stack_cached(items, input, ctx, salt, checkpoints);
}

// Returns the frame after the last item, or the first error, which ends the walk. The input may
// come without bytes; they are filled in when an item has to be drawn, so a run of cache hits does
// not pay for a canvas.
std::expected<WalkFrame, std::string> render_stack_cached(const std::vector<StackItem>& items,
                                                          const WalkFrame& input,
                                                          const StackWalkContext& ctx,
                                                          const std::optional<std::string>& salt,
                                                          StackCheckpoints& checkpoints) {
  // The input's bytes, made now when it came without (the lazy base canvas).
  const auto with_bytes = [&ctx](WalkFrame& f) {
    if (!f.bytes) f.bytes = share_bytes(fill_canvas_pixels(ctx.input_fill, f.width, f.height));
  };
  if (items.empty()) {
    WalkFrame out = input;
    with_bytes(out);
    return out;
  }
  const WalkServices& services = services_of(ctx);
  const bool caching = ctx.use_cache && ctx.cache != nullptr && ctx.cache->is_enabled();
  KeyState st;
  // The salt seeds the key state, so equal item lists under different parents or inputs get
  // different keys.
  if (caching && salt) st.prefix.write_text(*salt);
  const std::string salt_text = salt.value_or("root");
  const bool collects = ctx.temporal != nullptr && ctx.temporal->collects_captures();

  WalkFrame current = input;
  // Stays set once a live source appears: the items after it draw on its changing pixels, so
  // neither they nor their children may be cached.
  bool live_seen = ctx.live_source;
  bool earlier_temporal = false;  // any of items 0..i-1 is temporal

  for (size_t i = 0; i < items.size(); ++i) {
    const StackItem& item = items[i];
    if (!live_seen && stack_uses_live_source(item)) live_seen = true;
    const bool child_cache = ctx.use_cache && !live_seen;

    if (auto c = check_render_cancelled("render aborted before effect " + std::to_string(i)); !c) {
      return std::unexpected(std::move(c.error()));
    }

    const bool temporal = item_uses_temporal_frames(item);
    std::optional<std::string> site_key;
    // The site key names the effect's history across frames. It stays empty for other items, which
    // then neither read history nor are captured.
    if (const auto* e = std::get_if<EffectDescriptor>(&item.value)) {
      if (e->type.starts_with("temporal_") || effect_uses_temporal_frames(e->parameters)) {
        site_key = "effect:" + e->id;
      }
    }

    std::optional<KeyState> before;
    // The state advances for each item, also when no key is made for it, because later keys must
    // cover what lies below them. The result is handed on when a group's entry text is built.
    if (caching) before = advance_key_state(st, item, ctx, temporal);

    std::optional<std::string> key;
    // A temporal item gets no key while captures are collected: a hit would skip the drawing and
    // with it the capture that the history needs.
    if (caching && !live_seen && !(temporal && collects)) {
      key = list_cache_key(st, ctx, items, i + 1, checkpoints, current.width, current.height);
    }

    const std::optional<effects::RenderProgressReporter> scope = item_progress_scope(ctx, item, i);
    const effects::RenderProgressReporter* scope_ptr = scope ? &*scope : nullptr;

    // A hit skips the item's children, so a portal input nested in them would not record its
    // checkpoint and a later output would find nothing. Such an item is drawn even when its frame
    // is cached.
    if (key && !(checkpoints.has_portal && item_nests_portal_input(item))) {
      if (auto hit = ctx.cache->get(*key)) {
        std::optional<WalkFrame> found;
        if (hit->bytes) {
          found = WalkFrame{hit->bytes, hit->width, hit->height};
        } else if (hit->gpu) {
          // A hit that lives on the GPU is read back, since this walk works on CPU bytes. When
          // that fails the item is drawn like a miss.
          auto back = hit->gpu->read_back();
          if (back) {
            found = WalkFrame{share_bytes(std::move(*back)), hit->width, hit->height};
          } else {
            QV_WARN("quorvane::render",
                    "cached GPU buffer readback failed; treating entry as a miss",
                    {"error", back.error()}, {"cache_key", *key});
          }
        }
        if (found) {
          ctx.cache->hits.fetch_add(1, std::memory_order_relaxed);
          current = std::move(*found);
          // A hit leaves the same traces as a drawn item: checkpoint, finished progress and the
          // temporal flag.
          record_checkpoint(checkpoints, item, current, *key);
          report(scope, 1.0f);
          earlier_temporal = earlier_temporal || temporal;
          continue;
        }
      }
      ctx.cache->misses.fetch_add(1, std::memory_order_relaxed);
    }
    report(scope, 0.0f);
    with_bytes(current);

    const Composite comp = composite_of(item);
    Layer layer;
    const std::optional<MaskGroup>& mask = mask_of(item);

    if (const auto* p = std::get_if<PortalDescriptor>(&item.value)) {
      // A portal input draws nothing: it records the frame as it stands for its output and passes
      // it on, skipping mask and composite.
      if (p->role == PortalRole::input) {
        if (key) {
          if (!ctx.cache_read_only && media_frames_exact(ctx)) {
            ctx.cache->insert(*key,
                              CachedFrame{current.bytes, nullptr, current.width, current.height});
          }
          record_checkpoint(checkpoints, item, current, *key);
        } else {
          record_checkpoint(checkpoints, item, current,
                            fmt::format("uncached-{}-{}x{}", p->id, current.width, current.height));
        }
        report(scope, 1.0f);
        earlier_temporal = earlier_temporal || temporal;
        continue;
      }
      auto it = checkpoints.entries.find(p->pairId);
      // The output needs a checkpoint of its pair with pixels and the current size. Otherwise it
      // draws a transparent layer and logs why; the render goes on.
      if (it != checkpoints.entries.end() && it->second.frame &&
          it->second.width == current.width && it->second.height == current.height) {
        layer.bytes = it->second.frame;
      } else {
        if (it != checkpoints.entries.end()) {
          QV_WARN(
              "quorvane::effects::portals",
              "portal checkpoint dimensions differ from current stack; output renders transparent",
              {"portal_id", p->id}, {"pair_id", p->pairId}, {"source_width", it->second.width},
              {"source_height", it->second.height}, {"current_width", current.width},
              {"current_height", current.height});
        } else {
          QV_WARN("quorvane::effects::portals",
                  "portal input checkpoint is unavailable; output renders transparent",
                  {"portal_id", p->id}, {"pair_id", p->pairId});
        }
        layer.bytes = transparent_frame(current.width, current.height).bytes;
      }
      layer.width = current.width;
      layer.height = current.height;
      layer.partial = true;
    } else if (const auto* e = std::get_if<EffectDescriptor>(&item.value)) {
      const bool last = i + 1 == items.size();
      // A closing translate in a stack that is meant for another size draws straight into that
      // size, so the layer leaves here at the target size and not the current one.
      if (e->type == "translate" && last && ctx.target_size &&
          *ctx.target_size != std::pair{current.width, current.height}) {
        auto params = effects::parse_translate_parameters(qj::Value(e->parameters));
        if (!params) return std::unexpected(effects::translate_parameters_error(params.error()));
        const auto [tw, th] = *ctx.target_size;
        if (services.translate_layer) {
          auto moved = services.translate_layer(*current.bytes, current.width, current.height,
                                                e->parameters, tw, th);
          if (!moved) return std::unexpected(std::move(moved.error()));
          layer = Layer{share_bytes(std::move(moved->pixels)), moved->width, moved->height};
        } else {
          layer = Layer{share_bytes(place_at(*current.bytes, current.width, current.height, {},
                                             current.width, current.height, tw, th)),
                        tw, th};
        }
      } else {
        auto out = dispatch_walk_effect(*e, *current.bytes, current.width, current.height, ctx,
                                        scope_ptr, site_key, ctx.temporal_input || earlier_temporal);
        if (!out) return std::unexpected(std::move(out.error()));
        layer = Layer{share_bytes(std::move(out->pixels)), out->width, out->height};
      }
      record_render_path(ctx.diagnostics, e->id, e->type, false, false);
    } else if (const auto* s = std::get_if<Scene3DDescriptor>(&item.value)) {
      if (!services.render_scene3d) {
        return std::unexpected(std::string("3D scene rendering is unavailable"));
      }
      auto source_image =
          scene_field_image(*s, current.width, current.height, ctx, scope_ptr, current.bytes.get());
      if (!source_image) return std::unexpected(std::move(source_image.error()));
      auto out = services.render_scene3d(*s, *current.bytes, current.width, current.height,
                                         ctx.scale, *source_image ? &**source_image : nullptr);
      if (!out) return std::unexpected(std::move(out.error()));
      layer = Layer{share_bytes(std::move(out->pixels)), out->width, out->height};
    } else {
      const auto& g = std::get<GroupDescriptor>(item.value);
      QV_DEBUG("quorvane::effects::groups", "rendering group", {"group_id", g.id},
               {"group_name", g.name}, {"children", g.children.size()},
               {"self_contained", g.selfContained});
      // Holds the context, size and key prefix that the recursion below refers to, so it must stay
      // alive until that returns.
      GroupChildren child;
      prepare_group_children(child, g, ctx, scope, child_cache, current.width, current.height,
                             ctx.temporal_input || earlier_temporal,
                             group_entry_text(g, caching, i, salt_text, before, ctx, items,
                                              checkpoints, current.width, current.height));
      // A self-contained group starts on an empty frame of its own size; another group goes on
      // drawing on the current frame.
      const WalkFrame child_input =
          g.selfContained ? transparent_frame(child.own.first, child.own.second) : current;
      const auto& own = child.own;
      // The group's children write into the caller's checkpoints, so a portal input inside a group
      // can feed an output after it.
      auto out = render_stack_cached(g.children, child_input, child.ctx, child.prefix, checkpoints);
      if (!out) return std::unexpected(std::move(out.error()));
      layer = Layer{out->bytes, out->width, out->height};
      if (g.selfContained) {
        layer.partial = true;
        layer.local_output = g.renderLocalOutput;
        // A local output keeps its own size here; otherwise a group of another size is placed on a
        // frame of the current size, so the composite sees equal sizes.
        if (!g.renderLocalOutput &&
            (layer.width != current.width || layer.height != current.height)) {
          layer.bytes = share_bytes(place_at(*layer.bytes, layer.width, layer.height, g.children,
                                             own.first, own.second, current.width, current.height));
          layer.width = current.width;
          layer.height = current.height;
        }
      }
    }

    // Mask.
    if (mask_has_enabled_content(mask)) {
      // This item's own `temporal` flag counts here, unlike for the layer, because the mask can
      // draw on the layer the item has just made.
      const StackWalkContext mctx = mask_walk_context(
          ctx, *mask, scope_ptr, child_cache, ctx.temporal_input || earlier_temporal || temporal);
      auto rendered = render_field_stack_source(*mask, layer.width, layer.height, mctx, id_of(item),
                                                layer.bytes.get());
      if (!rendered) return std::unexpected(std::move(rendered.error()));
      // The layer bytes may be shared with the cache or a checkpoint, so the mask is applied to a
      // copy.
      std::vector<uint8_t> masked = pixel::frame_pool().acquire(layer.bytes->size());
      std::copy(layer.bytes->begin(), layer.bytes->end(), masked.begin());
      const auto* e = std::get_if<EffectDescriptor>(&item.value);
      // A masked matte mixes its result with the current frame, so it already contains the base
      // and is not marked partial.
      if (e != nullptr && e->type == "matte") {
        auto mixed = pixel::apply_masked_matte(*current.bytes, current.width, current.height, masked,
                                        layer.width, layer.height, rendered->mask.bytes);
        if (!mixed) return std::unexpected(std::move(mixed.error()));
      } else {
        // A failed multiply fails the item: drawing the layer unmasked would show what the
        // mask was meant to hide.
        auto mult = pixel::multiply_alpha_by_mask(masked, layer.width, layer.height, rendered->mask.bytes);
        if (!mult) return std::unexpected(std::move(mult.error()));
        // Pixels that the mask made transparent must show the frame below, so the layer can no
        // longer replace it.
        layer.partial = true;
      }
      layer.bytes = share_bytes(std::move(masked));
    }

    // Composite.
    WalkFrame base = current;
    // Local output drops the frame below: the stack goes on with the group alone, at the group's
    // size.
    if (layer.local_output) base = transparent_frame(layer.width, layer.height);
    const bool normal = !comp.blend || *comp.blend == "normal";
    const bool channels_full = !comp.channels || pixel::channel_opacity_is_full(*comp.channels);
    WalkFrame next;
    // A layer that covers the frame at full strength replaces it, so its bytes are passed on
    // without a copy.
    if (normal && !(comp.opacity < 1.0f) && !layer.partial && channels_full) {
      next = WalkFrame{layer.bytes, layer.width, layer.height};
    } else {
      std::optional<std::string_view> blend;
      if (comp.blend) blend = *comp.blend;
      // A channel opacity that is not full forces the composite, as on the GPU: the layer is
      // laid over the base before each channel is mixed with the base.
      const bool forced = layer.partial || !channels_full;
      // The result has the layer's size; a kept buffer of that size is written over.
      std::vector<uint8_t> out = pixel::frame_pool().acquire(size_t{layer.width} * layer.height * 4);
      auto done = pixel::composite_layer_bytes_into(*base.bytes, base.width, base.height,
                                                    *layer.bytes, layer.width, layer.height, blend,
                                                    comp.opacity, forced, comp.channels, out);
      if (!done) {
        pixel::frame_pool().release(std::move(out));
        return std::unexpected(std::move(done.error()));
      }
      next = WalkFrame{share_bytes(std::move(out)), layer.width, layer.height};
    }

    current = std::move(next);
    // The site is captured after mask and composite, so its history holds the frame as the next
    // item sees it.
    if (site_key)
      capture_temporal_site(ctx.temporal, *site_key, *current.bytes, current.width, current.height);
    if (key) {
      // An effect that finds its render cancelled hands back its input or a part of its
      // work: nothing made after the cancellation is cached, also when no check follows;
      // nor is a frame drawn from a substitute video frame.
      if (!ctx.cache_read_only && !render_cancelled() && media_frames_exact(ctx)) {
        ctx.cache->insert(*key, CachedFrame{current.bytes, nullptr, current.width, current.height});
      }
      // The key is recorded even when the frame was not inserted, since a later portal output
      // reads the checkpoint and not the cache.
      record_checkpoint(checkpoints, item, current, *key);
    } else {
      record_checkpoint(
          checkpoints, item, current,
          fmt::format("uncached-{}-{}x{}", id_of(item), current.width, current.height));
    }
    report(scope, 1.0f);
    earlier_temporal = earlier_temporal || temporal;
  }
  return current;
}

}  // namespace quorvane::renderer
