// deps: qv_json
// max_len: 1024
// libFuzzer target for the JSON reader and the record engine's text form: any bytes are
// parsed as a JSON value, as buffered content and as a small family of described records
// (nested records, an enumeration, a tagged union, optional, list, map, tuple, array and
// JSON-value members, lenient readers). Failures from text carry their position; a value
// that reads is written and reads back equal; a record read from text reads the same from
// its JSON value and from its written text.
// Inputs stop at 1 KiB: that holds every construct, the nesting limit of 128 levels and each
// record member several times over, while longer texts only made every run slower.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "fuzz/fuzz_checks.h"
#include "fuzz/shallow_allocation_stacks.h"
#include "json/lenient.h"
#include "json/record.h"

namespace {

namespace qj = quorvane::json;
using fuzz_checks::ends_with_position;
using fuzz_checks::require;

enum class Mode { add, subtract, multiply };
struct Leaf {
  std::string id;
  float gain = 1.0f;
  std::optional<uint32_t> texture;
  uint8_t level = 0;
  Mode op = Mode::add;
  std::vector<double> points;
  std::map<std::string, int32_t> named;
  bool operator==(const Leaf&) const = default;
};
struct ParamTarget {
  std::string layerId;
  std::string parameter;
  bool operator==(const ParamTarget&) const = default;
};
struct TransportTarget {
  std::string action;
  bool operator==(const TransportTarget&) const = default;
};
struct Target {
  std::variant<ParamTarget, TransportTarget> value;
  bool operator==(const Target&) const = default;
};
struct Doc {
  uint64_t version = 0;
  std::vector<Leaf> leaves;
  std::optional<Target> target;
  std::tuple<int16_t, std::string> pair;
  std::array<float, 3> rgb{};
  qj::Value extra;
  bool operator==(const Doc&) const = default;
};

const auto& describe(qj::tag<Mode>) {
  static const auto desc = qj::enumeration<Mode>({"add", "subtract", "multiply"});
  return desc;
}
const auto& describe(qj::tag<Leaf>) {
  static const auto desc = qj::record<Leaf>("Leaf")
                               .field("id", &Leaf::id)
                               .required()
                               .field("gain", &Leaf::gain)
                               .alias("volume")
                               .field("texture", &Leaf::texture)
                               .with(qj::read_lenient_number_texture)
                               .field("level", &Leaf::level)
                               .with(qj::read_lenient_u8)
                               .field("op", &Leaf::op)
                               .field("points", &Leaf::points)
                               .field("named", &Leaf::named);
  return desc;
}
const auto& describe(qj::tag<ParamTarget>) {
  static const auto desc = qj::record<ParamTarget>("ParamTarget")
                               .field("layerId", &ParamTarget::layerId)
                               .required()
                               .field("parameter", &ParamTarget::parameter)
                               .required();
  return desc;
}
const auto& describe(qj::tag<TransportTarget>) {
  static const auto desc = qj::record<TransportTarget>("TransportTarget")
                               .field("action", &TransportTarget::action)
                               .required()
                               .deny_unknown_fields();
  return desc;
}
const auto& describe(qj::tag<Target>) {
  static const auto desc = qj::tagged<Target>("Target", "kind", &Target::value)
                               .variant<ParamTarget>("parameter", "Parameter")
                               .variant<TransportTarget>("transport", "Transport");
  return desc;
}
const auto& describe(qj::tag<Doc>) {
  static const auto desc = qj::record<Doc>("Doc")
                               .field("version", &Doc::version)
                               .field("leaves", &Doc::leaves)
                               .field("target", &Doc::target)
                               .field("pair", &Doc::pair)
                               .field("rgb", &Doc::rgb)
                               .field("extra", &Doc::extra);
  return desc;
}

// Floats read from any number may overflow to infinity, which JSON cannot hold.
bool finite(const Doc& d) {
  for (float c : d.rgb)
    if (!std::isfinite(c)) return false;
  for (const Leaf& l : d.leaves) {
    if (!std::isfinite(l.gain)) return false;
    for (double p : l.points)
      if (!std::isfinite(p)) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  auto value = qj::parse(text);
  require(value || ends_with_position(value.error()), "value parse error carries a position");
  if (value) {
    const std::string written = qj::to_text(*value);
    auto back = qj::parse(written);
    require(back && *back == *value, "a parsed value written reads back equal");
    auto content = qj::content_from_value(*value);
    require(qj::value_from_content(content) == *value, "value and content agree");
  }
  auto content = qj::parse_content(text);
  require(content.has_value() == value.has_value(), "content and value parse the same texts");
  if (content && value) {
    require((content->type == qj::Content::Type::map) == value->is_object(),
            "content and value are the same kind");
  }

  auto doc = qj::from_text<Doc>(text);
  require(doc || ends_with_position(doc.error()), "record error from text carries a position");
  if (doc) {
    require(value.has_value(), "a record that reads is a JSON value");
    auto from_value = qj::from_value<Doc>(*value);
    require(from_value && *from_value == *doc, "text and value read the same record");
    if (finite(*doc)) {
      auto again = qj::from_text<Doc>(qj::to_text(*doc));
      require(again && *again == *doc, "a written record reads back equal");
      auto via_value = qj::from_value<Doc>(qj::to_value(*doc));
      require(via_value && *via_value == *doc, "a record's JSON value reads back equal");
    }
  }
  auto leaf = qj::from_text<Leaf>(text);
  require(leaf || ends_with_position(leaf.error()), "leaf error from text carries a position");
  if (content) {
    auto from_content = qj::from_content<Leaf>(*content);
    if (leaf) require(from_content && *from_content == *leaf, "text and content read the same leaf");
  }
  return 0;
}
