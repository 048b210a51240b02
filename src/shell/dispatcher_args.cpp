// Argument reading shared by every command: members of the JSON payload under their keys,
// read and reported by the JSON reading engine.
#include <algorithm>
#include <iterator>
#include <utility>

#include "json/errors.h"
#include "shell/dispatcher.h"

namespace quorvane::shell {

// The headers end up in one of two places. For a raw body they are appended after those the body
// already carries; for JSON text they go to json_headers_. headers() makes the same choice by
// payload type, so the two must change together.
CommandCall::CommandCall(std::string name, std::string window_label,
                         std::variant<std::string, RawBody> payload, std::vector<Header> headers)
    : name_(std::move(name)), window_label_(std::move(window_label)), payload_(std::move(payload)) {
  if (auto* raw = std::get_if<RawBody>(&payload_)) {
    raw->headers.insert(raw->headers.end(), std::make_move_iterator(headers.begin()),
                        std::make_move_iterator(headers.end()));
  } else {
    json_headers_ = std::move(headers);
  }
}

const std::vector<Header>& CommandCall::headers() const {
  if (const auto* raw = std::get_if<RawBody>(&payload_)) return raw->headers;
  return json_headers_;
}

std::string CommandCall::args_error(std::string_view key, std::string_view reason) const {
  return json::invalid_args(key, name_, reason);
}

// Parses the payload on first use and keeps the result in parsed_, so later keys cost no second
// parse. The returned pointer leads into this object and must not outlive it. Failures are not
// kept: each further call tests the text again and names the key it was asked for.
std::expected<const json::Value*, std::string> CommandCall::arguments(std::string_view key) {
  if (parsed_) return &*parsed_;
  const auto* text = std::get_if<std::string>(&payload_);
  if (text == nullptr) return std::unexpected(json::bytes_payload_arg_error(name_, key));
  // A NUL byte stands inside a JSON text only as the escape \u0000; the parser would stop at
  // a raw one and read the text before it as the whole body.
  if (text->find('\0') != std::string::npos) {
    return std::unexpected(args_error(key, "the arguments are not a JSON text"));
  }
  // An empty or blank body counts as an object without members, so a required key is reported as
  // missing and not as a parse failure.
  if (text->find_first_not_of(" \t\r\n") == std::string::npos) {
    parsed_.emplace(json::Value::object());
    return &*parsed_;
  }
  // The last argument turns exceptions off; a malformed text comes back as a discarded value,
  // which has to be tested before it is stored.
  auto value = json::Value::parse(*text, nullptr, false);
  if (value.is_discarded()) {
    return std::unexpected(args_error(key, "the arguments are not a JSON text"));
  }
  parsed_.emplace(std::move(value));
  return &*parsed_;
}

// Returns a reader standing at the value of the last occurrence of the key. With
// {"a":1,"b":2,"a":3} and key a, the first walk counts 2 and the second stops where 3 is next to
// be read. The first walk goes through the whole object, so a reading error behind the wanted
// member is reported too.
std::expected<std::unique_ptr<json::Input>, std::string> CommandCall::member_text(
    std::string_view key) {
  auto args = arguments(key);
  if (!args) return std::unexpected(std::move(args.error()));
  const json::Value& object = **args;
  if (!object.is_object() || !object.contains(key)) {
    return std::unexpected(args_error(
        key, "command " + name_ + " missing required key " + std::string(key)));
  }
  // A present key means the arguments came as (non-blank) JSON text.
  const std::string& text = std::get<std::string>(payload_);
  // Walks the top-level members up to the `wanted`-th occurrence of `key` (0: count them all).
  auto walk = [&](std::size_t wanted, std::size_t& seen) -> std::unique_ptr<json::Input> {
    // Each walk needs an input of its own, because counting has already consumed the text up to
    // its end.
    auto in = json::make_text_input(text);
    json::Kind kind{};
    if (!in->peek(kind) || !in->begin_object()) return in;
    for (;;) {
      bool more = false;
      std::string_view k;
      if (!in->next_key(more, k) || !more) return in;
      // seen grows only on a matching key and is at least 1 when compared, so a wanted of 0 never
      // stops the walk.
      if (k == key && ++seen == wanted) return in;
      if (!in->skip()) return in;
    }
  };
  std::size_t count = 0;
  if (auto in = walk(0, count); !in->error.empty()) {
    return std::unexpected(args_error(key, without_text_position(std::move(in->error))));
  }
  std::size_t seen = 0;
  return walk(count, seen);
}

std::string CommandCall::without_text_position(std::string error) {
  static constexpr std::string_view line = " at line ";
  const std::size_t at = error.rfind(line);
  if (at == std::string::npos) return error;
  const std::size_t column = error.find(" column ", at + line.size());
  // An empty range does not count as digits, so a message that lacks either number is returned
  // whole.
  auto digits = [&](std::size_t from, std::size_t to) {
    return from < to && std::all_of(error.begin() + static_cast<std::ptrdiff_t>(from),
                                    error.begin() + static_cast<std::ptrdiff_t>(to),
                                    [](char c) { return c >= '0' && c <= '9'; });
  };
  if (column == std::string::npos || !digits(at + line.size(), column) ||
      !digits(column + 8, error.size())) {
    return error;
  }
  error.resize(at);
  return error;
}

// Has three outcomes: an error, a null pointer for an absent key, or a pointer into the cached
// arguments. A member that is present with the value null gives a non-null pointer, so callers can
// tell it from an absent one.
std::expected<const json::Value*, std::string> CommandCall::member(std::string_view key) {
  auto args = arguments(key);
  if (!args) return std::unexpected(std::move(args.error()));
  const json::Value& object = **args;
  if (!object.is_object()) {
    return std::unexpected(args_error(key, json::invalid_type_of(object, "a map")));
  }
  auto it = object.find(key);
  if (it == object.end()) return nullptr;
  return &*it;
}

// This and the readers below only fix the type for arg and optional_arg; a change to how arguments
// are read belongs in those templates.
std::expected<json::Value, std::string> CommandCall::value(std::string_view key) {
  return arg<json::Value>(key);
}

std::expected<std::optional<json::Value>, std::string> CommandCall::optional_value(
    std::string_view key) {
  return optional_arg<json::Value>(key);
}

std::expected<std::uint64_t, std::string> CommandCall::u64(std::string_view key) {
  return arg<std::uint64_t>(key);
}

std::expected<bool, std::string> CommandCall::boolean(std::string_view key) {
  return arg<bool>(key);
}

std::expected<std::string, std::string> CommandCall::text(std::string_view key) {
  return arg<std::string>(key);
}

std::expected<std::optional<std::string>, std::string> CommandCall::optional_text(
    std::string_view key) {
  return optional_arg<std::string>(key);
}

}  // namespace quorvane::shell
