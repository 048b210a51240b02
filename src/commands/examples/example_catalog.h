#pragma once
// The built-in example catalogue: eleven rows in the order of the examples list, each with
// its compiled-in archive. A row whose archive is missing from the build has empty bytes
// (and so is left out of the list like a damaged one).

#include <span>

#include "project/example_manifest.h"

namespace quorvane::commands::examples {

std::span<const project::BuiltinExampleProject> builtin_example_projects();

}  // namespace quorvane::commands::examples
