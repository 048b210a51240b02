#pragma once
// The system reads a path up to its first NUL byte: a path holding one would reach the file
// that the text before it names, while the rest of the code judged the whole text (its
// extension, its folder). Such a path names no file; its users refuse it as EINVAL
// ("Invalid argument") before any open, stat, copy or write.

#include <string_view>

namespace quorvane::base {

inline bool path_holds_nul(std::string_view path) {
  return path.find('\0') != std::string_view::npos;
}

}  // namespace quorvane::base
