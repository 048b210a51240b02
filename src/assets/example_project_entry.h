#pragma once
// One entry of the built-in example list that get_example_projects answers, and its writer.
// The members are written in the order id, name, kind, description, tags, thumbnail; all six
// always, `thumbnail` as null when absent.

#include <optional>
#include <string>
#include <vector>

#include "json/record.h"

namespace quorvane::assets {

namespace qj = quorvane::json;

// What an example shows off: "still", "animation" or "live".
enum class ExampleKind : uint8_t { still, animation, live };
inline const auto& describe(qj::tag<ExampleKind>) {
  static const auto desc = qj::enumeration<ExampleKind>({"still", "animation", "live"});
  return desc;
}

struct ExampleProjectEntry {
  std::string id;
  std::string name;
  ExampleKind kind = ExampleKind::still;
  std::string description;
  std::vector<std::string> tags;
  std::optional<std::string> thumbnail;
  bool operator==(const ExampleProjectEntry&) const = default;
};
inline const auto& describe(qj::tag<ExampleProjectEntry>) {
  using R = ExampleProjectEntry;
  static const auto desc = qj::record<R>("ExampleProjectEntry")
                               .field("id", &R::id)
                               .required()
                               .field("name", &R::name)
                               .required()
                               .field("kind", &R::kind)
                               .required()
                               .field("description", &R::description)
                               .required()
                               .field("tags", &R::tags)
                               .required()
                               .field("thumbnail", &R::thumbnail);
  return desc;
}

// Appends the entry as one compact JSON object (a text writer) or value.
void serialize_example_project_entry(const ExampleProjectEntry& entry, qj::Output& out);

}  // namespace quorvane::assets
