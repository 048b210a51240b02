/*
 * Writes an example entry through the JSON description declared beside its type.
 */
#include "assets/example_project_entry.h"

namespace quorvane::assets {

void serialize_example_project_entry(const ExampleProjectEntry& entry, qj::Output& out) {
  qj::write_to(entry, out);
}

}  // namespace quorvane::assets
