// Reading a record argument that refuses a member written twice.
//
// A parsed argument value keeps only the later of two members with one key, so a repeat is
// seen only in the argument text. Read from the text alone, though, the members come in the
// order they were written and the text reader's own wording, not as the value is read (in
// key order, with the value reader's texts). The argument is therefore read from both: a
// fault the parsed value holds as well is reported as the value's reader reports it, and
// only a fault that exists in the text alone, a member written twice, is the text's.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "shell/dispatcher.h"

namespace quorvane::shell {

template <class T>
std::expected<T, std::string> read_strict_arg(CommandCall& call, std::string_view key) {
  auto from_text = call.strict_arg<T>(key);
  if (from_text) return from_text;
  auto from_value = call.arg<T>(key);
  if (!from_value) return from_value;
  return from_text;
}

}  // namespace quorvane::shell
