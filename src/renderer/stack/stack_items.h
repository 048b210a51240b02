// The layer stack as data: the list of stack items that the front end sends with its render
// commands, that a project stores in its manifest and that the stack renderer walks.
//
// A `StackItem` holds one of four descriptors, told apart in JSON by its member "kind":
// "effect" (`EffectDescriptor`), "group" (`GroupDescriptor`), "scene3d"
// (`Scene3DDescriptor`) and "portal" (`PortalDescriptor`), in that order (their numbers 0..3).
// Groups hold child items and every item may carry a mask (`MaskGroup`) whose children are
// items again, so the stack is a tree.
//
// Reading (four input forms, one description): JSON text (the project manifest), a JSON
// value owned by the reader or borrowed from the caller (command arguments), and the
// buffered content of an enclosing item (a group's children, the children of an item's
// mask). The kind may stand anywhere in an item's object; an item may also be an array whose
// first element is the kind and whose other elements are the descriptor's members by
// position. Only among the children of an enclosing item may the kind also be the variant's
// number. Descriptors are lenient: keys they do not know are skipped and gone after a write.
// Nesting counts like the manifest reader: input that enters a 128th level of arrays and
// objects fails with "recursion limit exceeded", from a JSON value as from text.
//
// Writing (compact text, indented text, JSON value): "kind" first, then the members in
// declaration order; channelOpacity, an effect's name, mask and macro are left out when
// absent, locked is written only when true, resolutionSource only when it is not "auto",
// a group's renderLocalOutput (a flag of the render request) never; blendMode and opacity
// are null when absent (opacity also when not finite). No writer produces the positional
// form.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/record.h"
#include "renderer/stack/composite.h"
#include "renderer/stack/scene3d.h"

namespace quorvane::renderer {

namespace qj = quorvane::json;

struct StackItem;

enum class PortalRole : uint8_t { input, output };
enum class ResolutionSource : uint8_t { automatic, canvas, media };  // "auto", "canvas", "media"
// The frame over which a mask's children are rendered.
enum class MaskSource : uint8_t { transparent, image };
// How the rendered mask frame becomes one value per pixel.
enum class MaskInterpretation : uint8_t { luminance, alpha };
// What a scalar field stands for.
enum class FieldSemantic : uint8_t { opacity, height, depth, luminance, edge };

struct MaskOutputMetadata {
  FieldSemantic semantic = FieldSemantic::opacity;
  bool operator==(const MaskOutputMetadata&) const = default;
};

// The mask tree of an item (and the embedded field stack of a 3D scene's image field): a
// small layer stack of its own, drawn into a frame that becomes one value per pixel. Only
// `id` is required. `disabled` is carried through reading and writing; the renderer treats
// an item with a disabled mask as unmasked.
struct MaskGroup {
  std::string id;
  std::vector<StackItem> children;
  MaskSource source = MaskSource::transparent;
  MaskInterpretation interpretation = MaskInterpretation::luminance;
  MaskOutputMetadata output;
  bool invert = false;
  bool disabled = false;
  bool operator==(const MaskGroup&) const;
};

// One effect, named by its type, with its parameters (read later by effect dispatch as the
// parameter record of that type). In the array form blendMode and opacity must be given
// (null for absent): the shortest array has 7 elements.
struct EffectDescriptor {
  std::string id;
  std::string type;
  bool enabled = false;
  qj::Value parameters;
  int32_t order = 0;
  std::optional<std::string> blendMode;
  std::optional<float> opacity;
  std::optional<pixel::ChannelOpacity> channelOpacity;
  std::optional<std::string> name;
  std::optional<MaskGroup> mask;
  bool locked = false;
  bool operator==(const EffectDescriptor&) const;
};

// A group of child items. `children` is required (an array of 15 elements is the shortest
// positional form). `renderLocalOutput` is read and written back (only when true).
struct GroupDescriptor {
  std::string id;
  std::string name;
  bool enabled = false;
  int32_t order = 0;
  std::optional<std::string> blendMode;
  std::optional<float> opacity;
  std::optional<pixel::ChannelOpacity> channelOpacity;
  bool collapsed = false;
  std::optional<MaskGroup> mask;
  bool selfContained = false;
  ResolutionSource resolutionSource = ResolutionSource::automatic;
  bool renderLocalOutput = false;
  bool locked = false;
  std::optional<qj::Value> macro;  // null reads as none
  std::vector<StackItem> children;
  bool operator==(const GroupDescriptor&) const;
};

// A whole 3D scene in the stack: its nodes, the camera to look through (`cameraId`, a node
// among `children`), its render settings and environment.
struct Scene3DDescriptor {
  std::string id;
  std::string name;
  bool enabled = true;
  int32_t order = 0;
  std::optional<std::string> blendMode;
  std::optional<float> opacity;
  std::optional<pixel::ChannelOpacity> channelOpacity;
  std::optional<MaskGroup> mask;
  bool collapsed = false;
  bool locked = false;
  std::string cameraId;
  Scene3DRenderSettings render;
  Scene3DEnvironment environment;
  std::vector<Scene3DNode> children;
  bool operator==(const Scene3DDescriptor&) const;
};

// One end of a portal pair. The shortest positional form has 9 elements.
struct PortalDescriptor {
  std::string id;
  PortalRole role = PortalRole::input;
  std::string pairId;
  std::string name;
  bool enabled = false;
  int32_t order = 0;
  std::string colorId;
  std::optional<std::string> blendMode;
  std::optional<float> opacity;
  std::optional<MaskGroup> mask;
  bool locked = false;
  bool operator==(const PortalDescriptor&) const;
};

struct StackItem {
  using Variant =
      std::variant<EffectDescriptor, GroupDescriptor, Scene3DDescriptor, PortalDescriptor>;
  Variant value;
  bool operator==(const StackItem&) const;
};

const qj::EnumDesc<PortalRole>& describe(qj::tag<PortalRole>);
const qj::EnumDesc<ResolutionSource>& describe(qj::tag<ResolutionSource>);
const qj::EnumDesc<MaskSource>& describe(qj::tag<MaskSource>);
const qj::EnumDesc<MaskInterpretation>& describe(qj::tag<MaskInterpretation>);
const qj::EnumDesc<FieldSemantic>& describe(qj::tag<FieldSemantic>);
const qj::RecordDesc<MaskOutputMetadata>& describe(qj::tag<MaskOutputMetadata>);
const qj::RecordDesc<MaskGroup>& describe(qj::tag<MaskGroup>);
const qj::RecordDesc<EffectDescriptor>& describe(qj::tag<EffectDescriptor>);
const qj::RecordDesc<GroupDescriptor>& describe(qj::tag<GroupDescriptor>);
const qj::RecordDesc<Scene3DDescriptor>& describe(qj::tag<Scene3DDescriptor>);
const qj::RecordDesc<PortalDescriptor>& describe(qj::tag<PortalDescriptor>);
const qj::TaggedDesc<StackItem, StackItem::Variant>& describe(qj::tag<StackItem>);

// --- Reading -----------------------------------------------------------------------------

// One item from a JSON value (an object, or the positional array) or buffered content.
std::expected<StackItem, std::string> deserialize_stack_item(const qj::Value& v);
std::expected<StackItem, std::string> deserialize_stack_item(qj::Value&& v);
std::expected<StackItem, std::string> deserialize_stack_item(const qj::Content& c);
// A list of items (a JSON array), in array order; the first failing item fails the list.
std::expected<std::vector<StackItem>, std::string> stack_items_from_text(std::string_view text);
std::expected<std::vector<StackItem>, std::string> stack_items_from_value(const qj::Value& v);
std::expected<std::vector<StackItem>, std::string> stack_items_from_value(qj::Value&& v);
std::expected<std::vector<StackItem>, std::string> stack_items_from_content(const qj::Content& c);

// The descriptor readers take an item's content without its "kind".
std::expected<EffectDescriptor, std::string> parse_effect_descriptor(const qj::Content& c);
std::expected<GroupDescriptor, std::string> parse_group_descriptor(const qj::Content& c);
std::expected<PortalDescriptor, std::string> parse_portal_descriptor(const qj::Content& c);
std::expected<Scene3DDescriptor, std::string> parse_scene3d_descriptor(const qj::Content& c);
std::expected<Scene3DDescriptor, std::string> parse_scene3d_descriptor(const qj::Value& v);

std::expected<MaskGroup, std::string> parse_mask_group(const qj::Value& v);
std::expected<MaskGroup, std::string> parse_mask_group(qj::Value&& v);
std::expected<MaskGroup, std::string> parse_mask_group(const qj::Content& c);
std::expected<MaskOutputMetadata, std::string> parse_mask_output_metadata(const qj::Value& v);
std::expected<PortalRole, std::string> parse_portal_role(const qj::Value& v);
std::expected<ResolutionSource, std::string> parse_resolution_source(const qj::Value& v);
std::expected<MaskSource, std::string> parse_mask_source(const qj::Value& v);
std::expected<MaskInterpretation, std::string> parse_mask_interpretation(const qj::Value& v);
std::expected<FieldSemantic, std::string> parse_field_semantic(const qj::Value& v);

// The variant number of a kind text: "effect" 0, "group" 1, "scene3d" 2, "portal" 3.
std::expected<size_t, std::string> parse_stack_item_kind(std::string_view kind);

// Member position of a key (declaration order), or the member count for an ignored key.
size_t effect_descriptor_field_for_key(std::string_view key);
size_t group_descriptor_field_for_key(std::string_view key);
size_t portal_descriptor_field_for_key(std::string_view key);
size_t scene3d_descriptor_field_for_key(std::string_view key);

// --- Writing -----------------------------------------------------------------------------

// JSON text of one item or a list (an array; [] when empty), compact or indented.
std::string serialize_stack_item(const StackItem& item, qj::Layout layout = qj::Layout::compact);
std::string serialize_stack_items(const std::vector<StackItem>& items,
                                  qj::Layout layout = qj::Layout::compact);
// Into a writer that is building an enclosing document (its layout and indentation).
void write_stack_items(const std::vector<StackItem>& items, qj::Output& out);
// The same items as JSON values (object members sorted by key, floats widened to 64 bits).
qj::Value stack_item_to_json_value(const StackItem& item);
qj::Value stack_items_to_json_value(const std::vector<StackItem>& items);
qj::Value serialize_mask_group(const MaskGroup& mask);

}  // namespace quorvane::renderer
