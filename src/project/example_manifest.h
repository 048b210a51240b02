#pragma once
// The built-in example catalogue's entry and the peek that turns one into the summary the
// examples list shows. The archive's "manifest.json" is read in place (nothing is copied
// but the manifest text) and parsed as a generic JSON value, so a manifest that the project
// reader would refuse still gives a summary as long as it is an object with a string "name".

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "assets/example_project_entry.h"

namespace quorvane::project {

using quorvane::assets::ExampleKind;
using ExampleProjectSummary = quorvane::assets::ExampleProjectEntry;

// One row of the compiled-in catalogue; every view points at constant data.
struct BuiltinExampleProject {
  std::string_view id;
  std::span<const uint8_t> archive;  // a complete project archive
  std::string_view description;
  std::span<const std::string_view> tags;
  ExampleKind kind = ExampleKind::still;
};

// The summary {id, manifest name, kind, description, tags, thumbnail} of `example`, or none
// when its archive cannot be opened, has no readable UTF-8 "manifest.json", does not parse
// as JSON, or the value is not an object with a string "name". `thumbnail` is the
// manifest's "thumbnail" when it is a non-empty string. Nothing is logged.
std::optional<ExampleProjectSummary> read_example_manifest_info(
    const BuiltinExampleProject& example);

}  // namespace quorvane::project
