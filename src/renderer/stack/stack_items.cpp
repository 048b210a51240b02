/*
 * Maps the layer stack between JSON and the descriptor types. Each enum, record and the tagged
 * item has one description, and the readers and writers are thin calls into the generic JSON
 * layer, which finds these descriptions through the describe overloads. The descriptions refer to
 * each other as the data does: an item leads to a group, its children and masks, and these lead
 * back to items. Member order and the modifier after a member are therefore part of the format:
 * they decide positions in the array form, the order of written text, and what may be missing or
 * left out.
 */
#include "renderer/stack/stack_items.h"

namespace quorvane::renderer {

// These comparisons are defaulted here and not in the class bodies because the types are
// recursive: MaskGroup holds a vector of StackItem, which is only forward-declared where MaskGroup
// is defined. The comparison goes deep, through children and masks. As floats compare by value, an
// item whose opacity is NaN is not equal to its own copy.
bool MaskGroup::operator==(const MaskGroup&) const = default;
bool EffectDescriptor::operator==(const EffectDescriptor&) const = default;
bool GroupDescriptor::operator==(const GroupDescriptor&) const = default;
bool Scene3DDescriptor::operator==(const Scene3DDescriptor&) const = default;
bool PortalDescriptor::operator==(const PortalDescriptor&) const = default;
bool StackItem::operator==(const StackItem&) const = default;

// Built on the first call and kept for the life of the program, so the returned reference stays
// valid; the language makes this first initialization thread-safe. The other descriptions work the
// same way.
const qj::EnumDesc<PortalRole>& describe(qj::tag<PortalRole>) {
  static const auto desc = qj::enumeration<PortalRole>({"input", "output"});
  return desc;
}
// The texts stand in enumerator order, so the first one, "auto", belongs to automatic. A new
// enumerator needs its text at the same position.
const qj::EnumDesc<ResolutionSource>& describe(qj::tag<ResolutionSource>) {
  static const auto desc = qj::enumeration<ResolutionSource>({"auto", "canvas", "media"});
  return desc;
}
const qj::EnumDesc<MaskSource>& describe(qj::tag<MaskSource>) {
  static const auto desc = qj::enumeration<MaskSource>({"transparent", "image"});
  return desc;
}
const qj::EnumDesc<MaskInterpretation>& describe(qj::tag<MaskInterpretation>) {
  static const auto desc = qj::enumeration<MaskInterpretation>({"luminance", "alpha"});
  return desc;
}
// Paired by position as well: "depth" is the third text and FieldSemantic::depth has the value 2.
// Reordering one list alone would change the meaning of stored data without any error.
const qj::EnumDesc<FieldSemantic>& describe(qj::tag<FieldSemantic>) {
  static const auto desc =
      qj::enumeration<FieldSemantic>({"opacity", "height", "depth", "luminance", "edge"});
  return desc;
}

const qj::RecordDesc<MaskOutputMetadata>& describe(qj::tag<MaskOutputMetadata>) {
  static const auto desc = qj::record<MaskOutputMetadata>("MaskOutputMetadata")
                               .field("semantic", &MaskOutputMetadata::semantic);
  return desc;
}

// Members without a modifier fall back to the struct's initial values when missing. Reading an
// object with only an id gives no children, a transparent source, luminance interpretation,
// opacity as the output semantic, and both flags false. Writing that mask back spells out all
// seven members.
const qj::RecordDesc<MaskGroup>& describe(qj::tag<MaskGroup>) {
  using M = MaskGroup;
  static const auto desc = qj::record<M>("MaskGroup")
                               .field("id", &M::id)
                               .required()
                               .field("children", &M::children)
                               .field("source", &M::source)
                               .field("interpretation", &M::interpretation)
                               .field("output", &M::output)
                               .field("invert", &M::invert)
                               .field("disabled", &M::disabled);
  return desc;
}

// A modifier applies to the member named just before it. The two kinds of absent member differ in
// the output: blendMode and opacity appear as null, while channelOpacity, name and mask leave no
// key at all. An enabled effect with nothing optional set is written with kind, id, type, enabled,
// parameters, order, and null for blendMode and opacity.
const qj::RecordDesc<EffectDescriptor>& describe(qj::tag<EffectDescriptor>) {
  using E = EffectDescriptor;
  static const auto desc = qj::record<E>("EffectDescriptor")
                               .field("id", &E::id)
                               .required()
                               .field("type", &E::type)
                               .required()
                               .field("enabled", &E::enabled)
                               .required()
                               .field("parameters", &E::parameters)
                               .required()
                               .field("order", &E::order)
                               .required()
                               .field("blendMode", &E::blendMode)
                               .optional()
                               .field("opacity", &E::opacity)
                               .optional()
                               .field("channelOpacity", &E::channelOpacity)
                               .omit_none()
                               .field("name", &E::name)
                               .omit_none()
                               .field("mask", &E::mask)
                               .omit_none()
                               .field("locked", &E::locked)
                               .omit_false();
  return desc;
}

// As children is required and comes last, a positional array must fill the 14 places before it.
// Adding a member ahead of it shifts the later positions and so breaks existing arrays. Since
// renderLocalOutput is read but not written, a group that had it set no longer equals itself after
// a write and a new read.
const qj::RecordDesc<GroupDescriptor>& describe(qj::tag<GroupDescriptor>) {
  using G = GroupDescriptor;
  static const auto desc = qj::record<G>("GroupDescriptor")
                               .field("id", &G::id)
                               .required()
                               .field("name", &G::name)
                               .required()
                               .field("enabled", &G::enabled)
                               .required()
                               .field("order", &G::order)
                               .required()
                               .field("blendMode", &G::blendMode)
                               .optional()
                               .field("opacity", &G::opacity)
                               .optional()
                               .field("channelOpacity", &G::channelOpacity)
                               .omit_none()
                               .field("collapsed", &G::collapsed)
                               .field("mask", &G::mask)
                               .omit_none()
                               .field("selfContained", &G::selfContained)
                               .field("resolutionSource", &G::resolutionSource)
                               .omit_default()
                               .field("renderLocalOutput", &G::renderLocalOutput)
                               .never_written()
                               .field("locked", &G::locked)
                               .omit_false()
                               .field("macro", &G::macro)
                               .omit_none()
                               .field("children", &G::children)
                               .required();
  return desc;
}

// Unlike in the other three descriptors, enabled may be missing here and is then true, the
// struct's initial value. The required cameraId is the 11th member, so a positional array needs at
// least 11 elements, although several members before it may be missing from an object.
const qj::RecordDesc<Scene3DDescriptor>& describe(qj::tag<Scene3DDescriptor>) {
  using S = Scene3DDescriptor;
  static const auto desc = qj::record<S>("Scene3DDescriptor")
                               .field("id", &S::id)
                               .required()
                               .field("name", &S::name)
                               .required()
                               .field("enabled", &S::enabled)
                               .field("order", &S::order)
                               .required()
                               .field("blendMode", &S::blendMode)
                               .optional()
                               .field("opacity", &S::opacity)
                               .optional()
                               .field("channelOpacity", &S::channelOpacity)
                               .omit_none()
                               .field("mask", &S::mask)
                               .omit_none()
                               .field("collapsed", &S::collapsed)
                               .field("locked", &S::locked)
                               .omit_false()
                               .field("cameraId", &S::cameraId)
                               .required()
                               .field("render", &S::render)
                               .field("environment", &S::environment)
                               .field("children", &S::children);
  return desc;
}

// A portal has no channelOpacity member, so such a key in its object is skipped like an unknown
// one. The ninth member, opacity, is the last that an array must give; mask and locked may be cut
// off.
const qj::RecordDesc<PortalDescriptor>& describe(qj::tag<PortalDescriptor>) {
  using P = PortalDescriptor;
  static const auto desc = qj::record<P>("PortalDescriptor")
                               .field("id", &P::id)
                               .required()
                               .field("role", &P::role)
                               .required()
                               .field("pairId", &P::pairId)
                               .required()
                               .field("name", &P::name)
                               .required()
                               .field("enabled", &P::enabled)
                               .required()
                               .field("order", &P::order)
                               .required()
                               .field("colorId", &P::colorId)
                               .required()
                               .field("blendMode", &P::blendMode)
                               .optional()
                               .field("opacity", &P::opacity)
                               .optional()
                               .field("mask", &P::mask)
                               .omit_none()
                               .field("locked", &P::locked)
                               .omit_false();
  return desc;
}

// The variants are listed in the same order as the alternatives of StackItem::Variant, and
// parse_stack_item_kind returns positions in this list. Append new kinds at the end of both: one
// put in the middle would renumber the later kinds, and buffered children may name their kind by
// number, where 1 means a group.
const qj::TaggedDesc<StackItem, StackItem::Variant>& describe(qj::tag<StackItem>) {
  static const auto desc = qj::tagged<StackItem>("StackItem", "kind", &StackItem::value)
                               .record_variant<EffectDescriptor>("effect")
                               .record_variant<GroupDescriptor>("group")
                               .record_variant<Scene3DDescriptor>("scene3d")
                               .record_variant<PortalDescriptor>("portal")
                               .numbered_in_content();
  return desc;
}

// --- Reading -----------------------------------------------------------------------------

std::expected<StackItem, std::string> deserialize_stack_item(const qj::Value& v) {
  return qj::from_value<StackItem>(v);
}
// Takes over the caller's value, which should not be relied on afterwards. The std::move is needed
// because v, being a named parameter, is an lvalue here; without it the call would treat the value
// as borrowed.
std::expected<StackItem, std::string> deserialize_stack_item(qj::Value&& v) {
  return qj::from_value<StackItem>(std::move(v));
}
std::expected<StackItem, std::string> deserialize_stack_item(const qj::Content& c) {
  return qj::from_content<StackItem>(c);
}
std::expected<std::vector<StackItem>, std::string> stack_items_from_text(std::string_view text) {
  return qj::from_text<std::vector<StackItem>>(text);
}
std::expected<std::vector<StackItem>, std::string> stack_items_from_value(const qj::Value& v) {
  return qj::from_value<std::vector<StackItem>>(v);
}
std::expected<std::vector<StackItem>, std::string> stack_items_from_value(qj::Value&& v) {
  return qj::from_value<std::vector<StackItem>>(std::move(v));
}
std::expected<std::vector<StackItem>, std::string> stack_items_from_content(const qj::Content& c) {
  return qj::from_content<std::vector<StackItem>>(c);
}

// The descriptor readers bypass the tagged description, so the caller must already know the kind
// and pick the matching function. parse_stack_item_kind gives the number to choose by.
std::expected<EffectDescriptor, std::string> parse_effect_descriptor(const qj::Content& c) {
  return qj::from_content<EffectDescriptor>(c);
}
std::expected<GroupDescriptor, std::string> parse_group_descriptor(const qj::Content& c) {
  return qj::from_content<GroupDescriptor>(c);
}
std::expected<PortalDescriptor, std::string> parse_portal_descriptor(const qj::Content& c) {
  return qj::from_content<PortalDescriptor>(c);
}
std::expected<Scene3DDescriptor, std::string> parse_scene3d_descriptor(const qj::Content& c) {
  return qj::from_content<Scene3DDescriptor>(c);
}
std::expected<Scene3DDescriptor, std::string> parse_scene3d_descriptor(const qj::Value& v) {
  return qj::from_value<Scene3DDescriptor>(v);
}

std::expected<MaskGroup, std::string> parse_mask_group(const qj::Value& v) {
  return qj::from_value<MaskGroup>(v);
}
std::expected<MaskGroup, std::string> parse_mask_group(qj::Value&& v) {
  return qj::from_value<MaskGroup>(std::move(v));
}
std::expected<MaskGroup, std::string> parse_mask_group(const qj::Content& c) {
  return qj::from_content<MaskGroup>(c);
}
std::expected<MaskOutputMetadata, std::string> parse_mask_output_metadata(const qj::Value& v) {
  return qj::from_value<MaskOutputMetadata>(v);
}
std::expected<PortalRole, std::string> parse_portal_role(const qj::Value& v) {
  return qj::from_value<PortalRole>(v);
}
std::expected<ResolutionSource, std::string> parse_resolution_source(const qj::Value& v) {
  return qj::from_value<ResolutionSource>(v);
}
std::expected<MaskSource, std::string> parse_mask_source(const qj::Value& v) {
  return qj::from_value<MaskSource>(v);
}
std::expected<MaskInterpretation, std::string> parse_mask_interpretation(const qj::Value& v) {
  return qj::from_value<MaskInterpretation>(v);
}
std::expected<FieldSemantic, std::string> parse_field_semantic(const qj::Value& v) {
  return qj::from_value<FieldSemantic>(v);
}

// Takes the names from the item's description, so this function needs no change when a kind is
// added. The match is exact: "group" gives 1, while "Group" or an empty text fails.
std::expected<size_t, std::string> parse_stack_item_kind(std::string_view kind) {
  const auto& variants = describe(qj::tag<StackItem>{}).info().variants;
  // Gathered only for the error message: when the loop ends without a match, the list holds all
  // kind names in order. The views point into the static description, so they stay valid while the
  // message is built.
  std::vector<std::string_view> names;
  for (size_t i = 0; i < variants.size(); ++i) {
    if (variants[i].name == kind) return i;
    names.emplace_back(variants[i].name);
  }
  return std::unexpected(qj::unknown_variant(kind, names));
}

namespace {
template <class T>
size_t field_for_key(std::string_view key) {
  const auto& info = describe(qj::tag<T>{}).info();
  int f = info.lookup(key);
  // The lookup reports an unknown key as a negative number, which must not be cast to size_t
  // directly, as it would become a huge index. The member count is returned instead, one past the
  // last valid position. For an effect with its 11 members, "mask" gives 9 and an unknown key
  // gives 11.
  return f < 0 ? info.fields.size() : static_cast<size_t>(f);
}
}  // namespace

size_t effect_descriptor_field_for_key(std::string_view key) {
  return field_for_key<EffectDescriptor>(key);
}
size_t group_descriptor_field_for_key(std::string_view key) {
  return field_for_key<GroupDescriptor>(key);
}
size_t portal_descriptor_field_for_key(std::string_view key) {
  return field_for_key<PortalDescriptor>(key);
}
// The count that marks an ignored key differs by type: 14 here, 15 for a group, and 11 for an
// effect or a portal. Callers must compare with the count of the same descriptor.
size_t scene3d_descriptor_field_for_key(std::string_view key) {
  return field_for_key<Scene3DDescriptor>(key);
}

// --- Writing -----------------------------------------------------------------------------

std::string serialize_stack_item(const StackItem& item, qj::Layout layout) {
  return qj::to_text(item, layout);
}
std::string serialize_stack_items(const std::vector<StackItem>& items, qj::Layout layout) {
  return qj::to_text(items, layout);
}
// Appends to an output that the caller has already opened, so there is no layout parameter as in
// the text functions above.
void write_stack_items(const std::vector<StackItem>& items, qj::Output& out) {
  qj::write_to(items, out);
}
// Key order differs from the text writers: sorted members put "blendMode" ahead of "kind". Opacity
// 0.1 is stored as a 32-bit float and becomes about 0.10000000149 when widened, so compare such
// values with a tolerance or after narrowing them back to float.
qj::Value stack_item_to_json_value(const StackItem& item) {
  return qj::to_value(item);
}
qj::Value stack_items_to_json_value(const std::vector<StackItem>& items) {
  return qj::to_value(items);
}
// A mask is not a stack item, so the result carries no "kind" of its own; the items among its
// children do.
qj::Value serialize_mask_group(const MaskGroup& mask) {
  return qj::to_value(mask);
}

}  // namespace quorvane::renderer
