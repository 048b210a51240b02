// Small records that exercise every field kind of the record engine.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "json/record.h"

namespace fixtures {

namespace qj = quorvane::json;

// All four fields are required when read, so the zeros serve records built in code, not keys left
// out of the JSON.
struct ChannelMixerOutput {
  float red = 0, green = 0, blue = 0, constant = 0;
  bool operator==(const ChannelMixerOutput&) const = default;
};
// The engine finds describe() through the namespace of the type inside the tag, so it must stand
// beside that type. The description is built on the first call and shared from then on. As the
// return type is deduced, the body has to come before its use, which is why member types are
// described ahead of the records that hold them. Calls such as required() act on the field named
// just before them.
inline const auto& describe(qj::tag<ChannelMixerOutput>) {
  static const auto desc = qj::record<ChannelMixerOutput>("ChannelMixerOutput")
                               .field("red", &ChannelMixerOutput::red)
                               .required()
                               .field("green", &ChannelMixerOutput::green)
                               .required()
                               .field("blue", &ChannelMixerOutput::blue)
                               .required()
                               .field("constant", &ChannelMixerOutput::constant)
                               .required();
  return desc;
}

enum class BlendOp { add, subtract };
inline const auto& describe(qj::tag<BlendOp>) {
  // Names and enumerators are matched by position, "subtract" being 1, so both lists must keep the
  // same order.
  static const auto desc = qj::enumeration<BlendOp>({"add", "subtract"});
  return desc;
}

// Every member has a default.
struct Params {
  float amount = 0.5f;
  double time = 0;
  uint32_t count = 4;
  int32_t offset = 0;
  uint8_t level = 10;
  std::optional<uint32_t> texture;
  std::vector<float> gains;
  bool enabled = true;
  std::string unit = qj::default_unit_px();
  std::string color = qj::default_color_white();
  BlendOp op = BlendOp::add;
  float angle = 0;
  std::array<uint8_t, 4> tint{255, 255, 255, 255};
  std::optional<ChannelMixerOutput> mixer;
  // Members are compared one by one, so a NaN in a float makes a record unequal even to its own
  // copy.
  bool operator==(const Params&) const = default;
};
// No field is required, since each member has an initialiser or an empty state to fall back on.
// with() swaps in another reader for one field: `level` turns 300 into 255 and 2.5 into 3,
// `texture` takes null as none, and `gains` also accepts an object with numeric keys. `rotation`
// is a second name for `angle`.
inline const auto& describe(qj::tag<Params>) {
  static const auto desc = qj::record<Params>("Params")
                               .field("amount", &Params::amount)
                               .field("time", &Params::time)
                               .field("count", &Params::count)
                               .field("offset", &Params::offset)
                               .field("level", &Params::level)
                               .with(qj::read_lenient_u8)
                               .field("texture", &Params::texture)
                               .with(qj::read_lenient_number_texture)
                               .field("gains", &Params::gains)
                               .with(qj::read_numeric_list)
                               .field("enabled", &Params::enabled)
                               .field("unit", &Params::unit)
                               .field("color", &Params::color)
                               .field("op", &Params::op)
                               .field("angle", &Params::angle)
                               .alias("rotation")
                               .field("tint", &Params::tint)
                               .field("mixer", &Params::mixer);
  return desc;
}

// Unlike Params, this record has initialisers that don't excuse a missing key: all three fields
// are marked required. It serves as a list element in Holder and as the content of a FillSize.
struct InputLevel {
  std::string id;
  double gain = 1;
  bool muted = false;
  bool operator==(const InputLevel&) const = default;
};
inline const auto& describe(qj::tag<InputLevel>) {
  static const auto desc = qj::record<InputLevel>("InputLevel")
                               .field("id", &InputLevel::id)
                               .required()
                               .field("gain", &InputLevel::gain)
                               .required()
                               .field("muted", &InputLevel::muted)
                               .required();
  return desc;
}

// A target without `index` is valid and stays distinct from index 0.
struct ParameterTarget {
  std::string layerId;
  std::string parameter;
  std::optional<uint32_t> index;
  bool operator==(const ParameterTarget&) const = default;
};
inline const auto& describe(qj::tag<ParameterTarget>) {
  static const auto desc = qj::record<ParameterTarget>("ParameterTarget")
                               .field("layerId", &ParameterTarget::layerId)
                               .required()
                               .field("parameter", &ParameterTarget::parameter)
                               .required()
                               .field("index", &ParameterTarget::index);
  return desc;
}
struct TransportTarget {
  BlendOp action = BlendOp::add;
  bool operator==(const TransportTarget&) const = default;
};
inline const auto& describe(qj::tag<TransportTarget>) {
  static const auto desc = qj::record<TransportTarget>("TransportTarget")
                               .field("action", &TransportTarget::action)
                               .required();
  return desc;
}
// Starts out as a ParameterTarget with empty strings, because a variant begins with its first
// alternative.
struct ControlTarget {
  std::variant<ParameterTarget, TransportTarget> value;
  bool operator==(const ControlTarget&) const = default;
};
// The string under "kind" chooses the alternative, so the two records need no field that tells
// them apart. A further alternative needs both a type in the variant and a name here.
inline const auto& describe(qj::tag<ControlTarget>) {
  static const auto desc = qj::tagged<ControlTarget>("ControlTarget", "kind", &ControlTarget::value)
                               .variant<ParameterTarget>("parameter", "Parameter")
                               .variant<TransportTarget>("transport", "Transport");
  return desc;
}

struct Choice {
  std::variant<double, std::string> value;
  bool operator==(const Choice&) const = default;
};
// No key names the alternative, so the JSON value itself has to decide: 2.5 fits the double and
// "a" the string. The name handed to the engine is separate from the C++ type name and need not
// match it.
inline const auto& describe(qj::tag<Choice>) {
  static const auto desc =
      qj::untagged<Choice>("ControlChoiceValue", &Choice::value).alt<double>().alt<std::string>();
  return desc;
}

struct ControlBinding {
  std::string id;
  bool enabled = true;
  ControlTarget target;
  std::optional<double> range;
  std::optional<std::string> midi;
  std::optional<std::string> osc;
  bool operator==(const ControlBinding&) const = default;
};
// Two ways of declaring a std::optional member stand side by side: `range` as a plain field,
// `midi` and `osc` marked optional(). An empty plain one is written as null, as `clip` shows in
// the record rules test.
inline const auto& describe(qj::tag<ControlBinding>) {
  static const auto desc = qj::record<ControlBinding>("ControlBinding")
                               .field("id", &ControlBinding::id)
                               .required()
                               .field("enabled", &ControlBinding::enabled)
                               .field("target", &ControlBinding::target)
                               .required()
                               .field("range", &ControlBinding::range)
                               .field("midi", &ControlBinding::midi)
                               .optional()
                               .field("osc", &ControlBinding::osc)
                               .optional();
  return desc;
}

struct Strict {
  std::string channel;
  uint8_t note = 0;
  bool operator==(const Strict&) const = default;
};
// A key other than `channel` and `note` is refused here; records without this mark let unknown
// keys pass. `note` has no lenient reader either, unlike Params::level.
inline const auto& describe(qj::tag<Strict>) {
  static const auto desc = qj::record<Strict>("Strict")
                               .field("channel", &Strict::channel)
                               .field("note", &Strict::note)
                               .deny_unknown_fields();
  return desc;
}

struct Holder {
  // Keeps whatever JSON value stood under the key, with no record type to check it against.
  qj::Value any;
  std::vector<InputLevel> inputs;
  std::vector<Choice> choices;
  bool operator==(const Holder&) const = default;
};
inline const auto& describe(qj::tag<Holder>) {
  static const auto desc = qj::record<Holder>("Holder")
                               .field("any", &Holder::any)
                               .field("inputs", &Holder::inputs)
                               .field("choices", &Holder::choices);
  return desc;
}

// An enumeration whose names may carry content: plain "auto" and "off", "fixed" with a
// number, "level" with a record.
struct AutoSize {
  // Empty types give each plain name an alternative of its own. Two of them always compare equal,
  // so for these the choice of alternative is the whole value.
  bool operator==(const AutoSize&) const = default;
};
struct NoSize {
  bool operator==(const NoSize&) const = default;
};
struct FillSize {
  std::variant<AutoSize, double, NoSize, InputLevel> value;
  bool operator==(const FillSize&) const = default;
};
// The calls follow the order of the variant: "auto" is AutoSize, "fixed" the double, "off" NoSize
// and "level" InputLevel. plain() names no type, so position alone ties it to its alternative, and
// moving one line without the other would swap meanings.
inline const auto& describe(qj::tag<FillSize>) {
  static const auto desc = qj::enumeration_with_content<FillSize>("FillSize", &FillSize::value)
                               .plain("auto")
                               .with_content<double>("fixed")
                               .plain("off")
                               .with_content<InputLevel>("level");
  return desc;
}
// The variant itself described (found through its alternatives' namespace).
struct Unbounded {
  bool operator==(const Unbounded&) const = default;
};
using Limit = std::variant<Unbounded, uint32_t>;
// No member pointer is passed, as the variant is itself the value and not a member of a struct.
// Lookup works because Unbounded belongs to this namespace; a variant of built-in types alone
// would not lead here.
inline const auto& describe(qj::tag<Limit>) {
  static const auto desc =
      qj::enumeration_with_content<Limit>("Limit").plain("unbounded").with_content<uint32_t>("at");
  return desc;
}

// By default the width is "auto", the height is absent and the limit is unbounded. An absent
// height and an "auto" height are different states and compare unequal.
struct Layout {
  FillSize width;
  std::optional<FillSize> height;
  Limit limit;
  qj::usize count = 3;
  std::vector<qj::usize> sizes;
  bool operator==(const Layout&) const = default;
};
inline const auto& describe(qj::tag<Layout>) {
  static const auto desc = qj::record<Layout>("Layout")
                               .field("width", &Layout::width)
                               .field("height", &Layout::height)
                               .field("limit", &Layout::limit)
                               .field("count", &Layout::count)
                               .field("sizes", &Layout::sizes);
  return desc;
}

}  // namespace fixtures
