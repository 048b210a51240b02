/*
 * Joins two sources into one summary: id, kind, description and tags come from the catalogue row,
 * name and thumbnail from the manifest.
 */
#include "project/example_manifest.h"

#include "project/manifest_peek.h"

namespace quorvane::project {

std::optional<ExampleProjectSummary> read_example_manifest_info(
    const BuiltinExampleProject& example) {
  auto text = peek_manifest_text(example.archive);
  if (!text) return std::nullopt;
  auto value = qj::parse(*text);
  if (!value || !value->is_object()) return std::nullopt;
  const auto name = value->find("name");
  // An empty name passes; only a missing one or another type gives none.
  if (name == value->end() || !name->is_string()) return std::nullopt;
  ExampleProjectSummary summary;
  summary.id = std::string(example.id);
  summary.name = name->get<std::string>();
  summary.kind = example.kind;
  summary.description = std::string(example.description);
  summary.tags.assign(example.tags.begin(), example.tags.end());
  // Unlike the name, a missing, empty or non-string thumbnail does not fail the call.
  const auto thumbnail = value->find("thumbnail");
  if (thumbnail != value->end() && thumbnail->is_string() &&
      !thumbnail->get_ref<const std::string&>().empty()) {
    summary.thumbnail = thumbnail->get<std::string>();
  }
  return summary;
}

}  // namespace quorvane::project
