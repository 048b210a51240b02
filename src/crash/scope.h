#pragma once
// A working scope of crash-report tags: the changes one configure step makes, applied to the
// process-wide client as one step (crash/client.h, `configure_scope`), so that a report sent
// meanwhile carries all of them or none.
//
// Header-only over the standard library, so that the start-up code that decides the tags
// needs no link to the crash client.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvane::crash {

class Scope {
public:
  using Tags = std::vector<std::pair<std::string, std::string>>;

  // Inserts the tag, or replaces the value of a key set before; both texts are copied.
  void set_tag(std::string_view key, std::string_view value) {
    for (auto& [k, v] : tags_) {
      if (k == key) {
        v = std::string(value);
        return;
      }
    }
    tags_.emplace_back(std::string(key), std::string(value));
  }

  // In the order the keys were first set.
  const Tags& tags() const { return tags_; }

private:
  Tags tags_;
};

}  // namespace quorvane::crash
