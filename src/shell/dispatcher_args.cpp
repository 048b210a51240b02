// Argument reading shared by every command: members of the JSON payload under their keys,
// read and reported by the JSON reading engine.
#include <utility>

#include "json/errors.h"
#include "shell/dispatcher.h"

namespace quorvane::shell {

CommandCall::CommandCall(std::string name, std::string window_label,
                         std::variant<std::string, RawBody> payload)
    : name_(std::move(name)),
      window_label_(std::move(window_label)),
      payload_(std::move(payload)) {}

std::string CommandCall::args_error(std::string_view key, std::string_view reason) const {
  return json::invalid_args(key, name_, reason);
}

std::expected<const json::Value*, std::string> CommandCall::arguments(std::string_view key) {
  if (parsed_) return &*parsed_;
  const auto* text = std::get_if<std::string>(&payload_);
  if (text == nullptr) return std::unexpected(json::bytes_payload_arg_error(name_, key));
  if (text->find_first_not_of(" \t\r\n") == std::string::npos) {
    parsed_.emplace(json::Value::object());
    return &*parsed_;
  }
  auto value = json::Value::parse(*text, nullptr, false);
  if (value.is_discarded()) {
    return std::unexpected(args_error(key, "the arguments are not a JSON text"));
  }
  parsed_.emplace(std::move(value));
  return &*parsed_;
}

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
